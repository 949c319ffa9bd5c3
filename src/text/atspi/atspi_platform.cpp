#include "text/atspi/atspi_platform.h"

#include <atspi/atspi.h>
#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "text/atspi/app_id.h"
#include "text/atspi/glib_owned.h"
#include "text/atspi/status.h"
#include "util/owned.h"

namespace text::atspi {
namespace {

struct ObjectRef {
    std::string dest;
    std::string path;
    bool operator==(const ObjectRef&) const = default;
};

// A group of calls of `Bus::call_each` on their way, and one of them.
struct Batch {
    std::vector<Variant>* replies;
    std::size_t left;
};
struct Pending {
    Batch* batch;
    std::size_t index;
};

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    (*pending->batch->replies)[pending->index] =
        Variant{g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr)};
    --pending->batch->left;
}

}  // namespace

// A private connection to the accessibility bus for one read.
class Bus {
public:
    Bus(Connection conn, Deadline deadline, int timeout_ms)
        : conn_(std::move(conn)), deadline_(deadline), timeout_ms_(timeout_ms) {}
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;
    ~Bus() { g_dbus_connection_close_sync(conn_.get(), nullptr, nullptr); }

    void set_timeout(int ms) { timeout_ms_ = ms; }

    // The reply of a method call; null when the call failed or timed out.
    // Each call waits at most the time-out, and all calls together end at
    // most one time-out after the deadline: a call that would end later
    // waits less, and none is made once that time is used up. Takes `args`.
    Variant call(const std::string& dest, const std::string& path, const char* interface,
                 const char* method, GVariant* args, const char* reply_type) {
        const int wait_ms = wait();
        if (wait_ms <= 0) {
            Variant dropped{args ? g_variant_ref_sink(args) : nullptr};
            return nullptr;
        }
        return Variant{g_dbus_connection_call_sync(
            conn_.get(), dest.c_str(), path.c_str(), interface, method, args,
            reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
            wait_ms, nullptr, nullptr)};
    }

    // The replies of one method without arguments called on each of
    // `targets`, null as for `call`. The calls are sent together, up to
    // kBatch at a time, and their replies awaited together: each group
    // costs one wait instead of one per call, and keeps the bounds of `call`.
    std::vector<Variant> call_each(const std::vector<ObjectRef>& targets, const char* interface,
                                   const char* method, const char* reply_type) {
        constexpr std::size_t kBatch = 256;
        std::vector<Variant> replies(targets.size());
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        for (std::size_t first = 0; first < targets.size(); first += kBatch) {
            const int wait_ms = wait();
            if (wait_ms <= 0) break;
            const std::size_t end = std::min(targets.size(), first + kBatch);
            Batch batch{&replies, end - first};
            for (std::size_t i = first; i < end; ++i) {
                g_dbus_connection_call(conn_.get(), targets[i].dest.c_str(),
                                       targets[i].path.c_str(), interface, method, nullptr,
                                       G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                       wait_ms, nullptr, on_reply, new Pending{&batch, i});
            }
            // Every call ends in its callback: with its reply, an error or
            // its time-out.
            while (batch.left > 0) g_main_context_iteration(context, TRUE);
        }
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
        return replies;
    }

    // The value of a property; null as for `call`.
    Variant property(const std::string& dest, const std::string& path, const char* interface,
                     const char* name) {
        Variant r = call(dest, path, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", interface, name), "(v)");
        if (!r) return nullptr;
        GVariant* v = nullptr;
        g_variant_get(r.get(), "(v)", &v);
        return Variant{v};
    }

private:
    // How long the next call may wait, in ms; 0 or less once the time after
    // the deadline is used up.
    int wait() const {
        return static_cast<int>(request_wait(deadline_, std::chrono::milliseconds(timeout_ms_),
                                             std::chrono::steady_clock::now())
                                    .count());
    }

    Connection conn_;
    Deadline deadline_;
    int timeout_ms_;
};

std::chrono::milliseconds request_wait(Deadline deadline, std::chrono::milliseconds timeout,
                                       std::chrono::steady_clock::time_point now) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline + timeout - now);
    if (left.count() <= 0) return std::chrono::milliseconds(0);
    return left < timeout ? left : timeout;
}

namespace {

// Reads an "(so)" object reference; none for the null object.
std::optional<ObjectRef> object_ref(GVariant* so) {
    const char* dest = nullptr;
    const char* path = nullptr;
    g_variant_get(so, "(&s&o)", &dest, &path);
    if (!dest || !*dest || !path || std::string_view(path) == ATSPI_DBUS_PATH_NULL) {
        return std::nullopt;
    }
    return ObjectRef{dest, path};
}

std::optional<std::string> string_of(GVariant* v) {
    if (!v || !g_variant_is_of_type(v, G_VARIANT_TYPE_STRING)) return std::nullopt;
    return std::string(g_variant_get_string(v, nullptr));
}

// The object replacement character stands in a text for a child element,
// which the reader visits on its own.
std::string without_embedded_objects(std::string_view s) {
    constexpr std::string_view kObject = "\xEF\xBF\xBC";
    std::string out;
    out.reserve(s.size());
    while (!s.empty()) {
        auto at = s.find(kObject);
        out.append(s.substr(0, at));
        if (at == std::string_view::npos) break;
        out.push_back(' ');
        s.remove_prefix(at + kObject.size());
    }
    return out;
}

class Element : public a11y::Element {
public:
    Element(std::shared_ptr<Bus> bus, ObjectRef ref, bool is_application = false)
        : bus_(std::move(bus)), ref_(std::move(ref)), is_application_(is_application) {}

    std::optional<a11y::Value> attr(std::string_view name) override {
        if (!bus_) return std::nullopt;
        if (name == "AXRole") {
            auto r = role();
            if (!r) return std::nullopt;
            return role_word(*r);
        }
        if (name == "AXTitle") return text_property("Name");
        if (name == "AXDescription") return text_property("Description");
        if (name == "AXValue") return value();
        if (name == "AXPosition" || name == "AXSize") return extent(name == "AXPosition");
        if (name == "AXChildren") return children();
        if (name == "AXDocument") return document();
        if (name == "AXURL") {
            auto url = document_url(ref_);
            if (!url) return std::nullopt;
            return a11y::Url{std::move(*url)};
        }
        if (is_application_) {
            if (name == "AXWindows") return windows();
            if (name == "AXFocusedWindow" || name == "AXMainWindow") return active_window();
        }
        return std::nullopt;
    }

    bool set(std::string_view name, bool value) override {
        if (name != "AXManualAccessibility" || !value) return false;
        enable_accessibility();
        return true;
    }

    bool equals(const a11y::Element& other) const override {
        auto* o = dynamic_cast<const Element*>(&other);
        return o && bus_ && o->bus_ && o->ref_ == ref_;
    }

private:
    struct Window {
        ObjectRef ref;
        bool active = false;
    };

    a11y::ElementPtr wrap(ObjectRef r) const { return std::make_unique<Element>(bus_, std::move(r)); }

    Variant call(const ObjectRef& r, const char* interface, const char* method, GVariant* args,
                 const char* reply_type) {
        return bus_->call(r.dest, r.path, interface, method, args, reply_type);
    }

    std::optional<unsigned> role_of(const ObjectRef& r) {
        Variant v{call(r, ATSPI_DBUS_INTERFACE_ACCESSIBLE, "GetRole", nullptr, "(u)")};
        if (!v) return std::nullopt;
        guint32 role = 0;
        g_variant_get(v.get(), "(u)", &role);
        return role;
    }

    std::optional<unsigned> role() {
        if (!role_) role_ = role_of(ref_);
        return role_;
    }

    // The names of the interfaces the element offers, read once.
    const std::set<std::string>& interfaces() {
        if (!interfaces_) {
            interfaces_.emplace();
            Variant v{call(ref_, ATSPI_DBUS_INTERFACE_ACCESSIBLE, "GetInterfaces", nullptr, "(as)")};
            if (v) {
                GVariantIter* iter = nullptr;
                const char* name = nullptr;
                g_variant_get(v.get(), "(as)", &iter);
                VariantIter it{iter};
                while (g_variant_iter_loop(it.get(), "&s", &name)) interfaces_->insert(name);
            }
        }
        return *interfaces_;
    }

    bool offers(const char* interface) { return interfaces().count(interface) != 0; }

    std::optional<a11y::Value> text_property(const char* name) {
        Variant v{bus_->property(ref_.dest, ref_.path, ATSPI_DBUS_INTERFACE_ACCESSIBLE, name)};
        auto s = string_of(v.get());
        if (!s) return std::nullopt;
        return std::move(*s);
    }

    std::optional<a11y::Value> value() {
        if (offers(ATSPI_DBUS_INTERFACE_TEXT)) {
            Variant v{call(ref_, ATSPI_DBUS_INTERFACE_TEXT, "GetText", g_variant_new("(ii)", 0, -1),
                              "(s)")};
            if (!v) return std::nullopt;
            const char* s = nullptr;
            g_variant_get(v.get(), "(&s)", &s);
            return without_embedded_objects(s ? s : "");
        }
        if (offers(ATSPI_DBUS_INTERFACE_VALUE)) {
            // Only a value the element states as text counts as text; a bare
            // number is a value of another kind.
            Variant v{bus_->property(ref_.dest, ref_.path, ATSPI_DBUS_INTERFACE_VALUE, "Text")};
            auto s = string_of(v.get());
            if (s && !s->empty()) return std::move(*s);
            return a11y::OtherValue{};
        }
        return std::nullopt;
    }

    std::optional<a11y::Value> extent(bool position) {
        if (!extents_read_) {
            extents_read_ = true;
            if (offers(ATSPI_DBUS_INTERFACE_COMPONENT)) {
                Variant v{call(ref_, ATSPI_DBUS_INTERFACE_COMPONENT, "GetExtents",
                                  g_variant_new("(u)", guint32(ATSPI_COORD_TYPE_SCREEN)),
                                  "((iiii))")};
                if (v) {
                    gint32 x = 0, y = 0, w = 0, h = 0;
                    g_variant_get(v.get(), "((iiii))", &x, &y, &w, &h);
                    extents_ = {x, y, w, h};
                }
            }
        }
        if (!extents_) return std::nullopt;
        if (position) return a11y::Point{double((*extents_)[0]), double((*extents_)[1])};
        return a11y::Size{double((*extents_)[2]), double((*extents_)[3])};
    }

    std::optional<std::vector<ObjectRef>> child_refs(const ObjectRef& r) {
        Variant v{call(r, ATSPI_DBUS_INTERFACE_ACCESSIBLE, "GetChildren", nullptr, "(a(so))")};
        if (!v) return std::nullopt;
        std::vector<ObjectRef> out;
        Variant list{g_variant_get_child_value(v.get(), 0)};
        const gsize n = g_variant_n_children(list.get());
        out.reserve(n);
        for (gsize i = 0; i < n; ++i) {
            Variant so{g_variant_get_child_value(list.get(), i)};
            if (auto ref = object_ref(so.get())) out.push_back(std::move(*ref));
        }
        return out;
    }

    // The state set of an element from its "GetState" reply, as words of
    // 32 bits; none when the request failed.
    static std::optional<std::vector<guint32>> states_in(const Variant& v) {
        if (!v) return std::nullopt;
        Variant words{g_variant_get_child_value(v.get(), 0)};
        std::vector<guint32> out(g_variant_n_children(words.get()));
        for (gsize i = 0; i < out.size(); ++i) g_variant_get_child(words.get(), i, "u", &out[i]);
        return out;
    }

    static bool has_state(const std::vector<guint32>& words, unsigned bit) {
        return bit / 32 < words.size() && ((words[bit / 32] >> (bit % 32)) & 1u) != 0;
    }

    std::optional<std::vector<guint32>> states_of(const ObjectRef& r) {
        return states_in(call(r, ATSPI_DBUS_INTERFACE_ACCESSIBLE, "GetState", nullptr, "(au)"));
    }

    // Whether an element is on screen as far as its state tells. An element
    // whose state cannot be read is taken as shown.
    static bool shown(const Variant& state_reply) {
        auto states = states_in(state_reply);
        return !states ||
               (has_state(*states, ATSPI_STATE_SHOWING) && has_state(*states, ATSPI_STATE_VISIBLE));
    }

    // The children that are shown. Toolkits keep hidden elements in the tree,
    // some with places on the screen (a browser's background tabs and its
    // hidden menu bar); the reader is to see only what is on screen, so a
    // child that is not showing or not visible is left out, and with it all
    // below it.
    std::optional<a11y::Value> children() {
        auto refs = child_refs(ref_);
        if (!refs) return std::nullopt;
        // The states are asked for all at once: one wait for all children.
        auto states = bus_->call_each(*refs, ATSPI_DBUS_INTERFACE_ACCESSIBLE, "GetState", "(au)");
        a11y::Elements out;
        out.reserve(refs->size());
        for (std::size_t i = 0; i < refs->size(); ++i) {
            if (shown(states[i])) out.push_back(wrap(std::move((*refs)[i])));
        }
        return out;
    }

    // "DocURL", else "URI", of an element's document interface.
    std::optional<std::string> document_url(const ObjectRef& r) {
        if (r == ref_ ? !offers(ATSPI_DBUS_INTERFACE_DOCUMENT) : !offers_document(r)) {
            return std::nullopt;
        }
        for (const char* key : {"DocURL", "URI"}) {
            Variant v{call(r, ATSPI_DBUS_INTERFACE_DOCUMENT, "GetAttributeValue",
                              g_variant_new("(s)", key), "(s)")};
            if (!v) continue;
            const char* s = nullptr;
            g_variant_get(v.get(), "(&s)", &s);
            if (s && *s) return std::string(s);
        }
        return std::nullopt;
    }

    bool offers_document(const ObjectRef& r) {
        Variant v{call(r, ATSPI_DBUS_INTERFACE_ACCESSIBLE, "GetInterfaces", nullptr, "(as)")};
        if (!v) return false;
        bool found = false;
        GVariantIter* iter = nullptr;
        const char* name = nullptr;
        g_variant_get(v.get(), "(as)", &iter);
        VariantIter it{iter};
        while (g_variant_iter_loop(it.get(), "&s", &name)) {
            if (std::string_view(name) == ATSPI_DBUS_INTERFACE_DOCUMENT) found = true;
        }
        return found;
    }

    // The element's own document address, or for a window the address of the
    // document it embeds (the page a browser window shows).
    std::optional<a11y::Value> document() {
        if (auto url = document_url(ref_)) return std::move(*url);
        Variant v{call(ref_, ATSPI_DBUS_INTERFACE_ACCESSIBLE, "GetRelationSet", nullptr,
                          "(a(ua(so)))")};
        if (!v) return std::nullopt;
        std::vector<ObjectRef> embedded;
        Variant list{g_variant_get_child_value(v.get(), 0)};
        const gsize n = g_variant_n_children(list.get());
        for (gsize i = 0; i < n; ++i) {
            Variant rel{g_variant_get_child_value(list.get(), i)};
            guint32 type = 0;
            GVariant* target_list = nullptr;
            g_variant_get(rel.get(), "(u@a(so))", &type, &target_list);
            Variant targets{target_list};
            if (type == ATSPI_RELATION_EMBEDS) {
                const gsize m = g_variant_n_children(targets.get());
                for (gsize t = 0; t < m; ++t) {
                    Variant so{g_variant_get_child_value(targets.get(), t)};
                    if (auto ref = object_ref(so.get())) embedded.push_back(std::move(*ref));
                }
            }
        }
        for (const auto& r : embedded) {
            if (auto url = document_url(r)) return std::move(*url);
        }
        return std::nullopt;
    }

    // The application's top-level windows with their active state, read once.
    const std::optional<std::vector<Window>>& window_list() {
        if (windows_read_) return windows_;
        windows_read_ = true;
        auto refs = child_refs(ref_);
        if (!refs) return windows_;
        std::vector<Window> list;
        for (auto& r : *refs) {
            auto role = role_of(r);
            if (!role || (*role != ATSPI_ROLE_FRAME && *role != ATSPI_ROLE_WINDOW &&
                          *role != ATSPI_ROLE_DIALOG)) {
                continue;
            }
            Window w;
            auto states = states_of(r);
            w.active = states && has_state(*states, ATSPI_STATE_ACTIVE);
            w.ref = std::move(r);
            list.push_back(std::move(w));
        }
        windows_ = std::move(list);
        return windows_;
    }

    std::optional<a11y::Value> windows() {
        const auto& list = window_list();
        if (!list) return std::nullopt;
        a11y::Elements out;
        for (const auto& w : *list) out.push_back(wrap(w.ref));
        return out;
    }

    std::optional<a11y::Value> active_window() {
        const auto& list = window_list();
        if (!list) return std::nullopt;
        for (const auto& w : *list) {
            if (w.active) return a11y::ElementPtr(wrap(w.ref));
        }
        return std::nullopt;
    }

    std::shared_ptr<Bus> bus_;
    ObjectRef ref_;
    bool is_application_ = false;
    std::optional<unsigned> role_;
    std::optional<std::set<std::string>> interfaces_;
    bool extents_read_ = false;
    std::optional<std::array<gint32, 4>> extents_;
    bool windows_read_ = false;
    std::optional<std::vector<Window>> windows_;
};

}  // namespace

std::string role_word(unsigned atspi_role) {
    switch (atspi_role) {
        case ATSPI_ROLE_FRAME:
        case ATSPI_ROLE_WINDOW:
            return "AXWindow";
        case ATSPI_ROLE_DOCUMENT_WEB:
            return "AXWebArea";
        case ATSPI_ROLE_TOOL_BAR:
            return "AXToolbar";
        case ATSPI_ROLE_ENTRY:
        case ATSPI_ROLE_TEXT:
            return "AXTextField";
        case ATSPI_ROLE_COMBO_BOX:
            return "AXComboBox";
        case ATSPI_ROLE_PASSWORD_TEXT:
            return "AXSecureTextField";
        case ATSPI_ROLE_PAGE_TAB:
            return std::string(a11y::kPageTabRole);
        default:
            break;
    }
    // Other roles keep the accessibility service's own name.
    util::Owned<gchar, g_free> n{atspi_role_get_name(static_cast<AtspiRole>(atspi_role))};
    return n ? n.get() : "";
}

Platform::Platform(Deadline deadline) : deadline_(deadline) {}

Platform::~Platform() = default;

bool Platform::trusted() {
    auto address = enabled_bus_address();
    if (!address) return false;
    Connection conn{g_dbus_connection_new_for_address_sync(
        address->c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr)};
    if (!conn) return false;
    g_dbus_connection_set_exit_on_close(conn.get(), FALSE);
    bus_ = std::make_shared<Bus>(std::move(conn), deadline_, timeout_ms_);
    return true;
}

void Platform::set_timeout(double seconds) {
    timeout_ms_ = static_cast<int>(seconds * 1000.0);
    if (bus_) bus_->set_timeout(timeout_ms_);
}

a11y::ElementPtr Platform::application(std::int32_t pid) {
    std::optional<ObjectRef> found;
    if (bus_ && pid > 0) {
        Variant apps{bus_->call(ATSPI_DBUS_NAME_REGISTRY, ATSPI_DBUS_PATH_ROOT,
                                   ATSPI_DBUS_INTERFACE_ACCESSIBLE, "GetChildren", nullptr,
                                   "(a(so))")};
        if (apps) {
            Variant list{g_variant_get_child_value(apps.get(), 0)};
            const gsize n = g_variant_n_children(list.get());
            for (gsize i = 0; i < n && !found; ++i) {
                auto ref = object_ref(Variant{g_variant_get_child_value(list.get(), i)}.get());
                if (!ref) continue;
                Variant owner{bus_->call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                            g_variant_new("(s)", ref->dest.c_str()), "(u)")};
                if (!owner) continue;
                guint32 app_pid = 0;
                g_variant_get(owner.get(), "(u)", &app_pid);
                if (app_pid == static_cast<guint32>(pid)) found = std::move(ref);
            }
        }
    }
    // An application that is not found still gets an element; its reads fail.
    std::shared_ptr<Bus> bus = found ? bus_ : nullptr;
    return std::make_unique<Element>(std::move(bus), found.value_or(ObjectRef{}), true);
}

std::optional<std::string> Platform::identifier(std::int32_t pid) { return app_identifier(pid); }

}  // namespace text::atspi
