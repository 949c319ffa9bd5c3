#include "text/a11y.h"

#include "util/total_order.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <utility>

#include "text/normalize_ws.h"
#include "text/url.h"

namespace text::a11y {
namespace {

constexpr int kWalkDepth = 64;
constexpr int kFindDepth = 12;
constexpr double kFrameSlack = 2.0;

bool reached(Deadline deadline) { return std::chrono::steady_clock::now() >= deadline; }

Rect area_of(const SourceDescription& s) { return {s.x, s.y, s.width, s.height}; }

bool within_slack(double a, double b) { return std::fabs(a - b) <= kFrameSlack; }

int title_rank(const std::string& title, const std::string& source_title) {
    if (source_title.empty()) return 2;
    if (title == source_title) return 0;
    if (title.size() > source_title.size() + 2 && title.starts_with(source_title) &&
        std::string_view(title).substr(source_title.size(), 3) == " - ") {
        return 1;
    }
    return 2;
}

// The element's own text: the first of its value, title and description
// that is a text and not blank, untrimmed.
std::optional<std::string> own_text(Element& e) {
    for (std::string_view name : {"AXValue", "AXTitle", "AXDescription"}) {
        auto s = string(e, name);
        if (s && !is_blank(*s)) return s;
    }
    return std::nullopt;
}

bool is_secure(Element& e) {
    for (std::string_view name : {"AXRole", "AXSubrole"}) {
        auto s = string(e, name);
        if (s && *s == "AXSecureTextField") return true;
    }
    return false;
}

bool is_page_tab(Element& e) {
    auto role = string(e, "AXRole");
    return role && *role == kPageTabRole;
}

bool known_and_not_empty(const std::optional<Rect>& r) { return r && r->width > 0 && r->height > 0; }

Rect united(const Rect& a, const Rect& b) {
    const double left = std::fmin(a.x, b.x);
    const double top = std::fmin(a.y, b.y);
    return {left, top, std::fmax(a.x + a.width, b.x + b.width) - left,
            std::fmax(a.y + a.height, b.y + b.height) - top};
}

ElementPtr element_attr(Element& e, std::string_view name) {
    auto v = attr(e, name);
    if (!v) return nullptr;
    if (auto* p = std::get_if<ElementPtr>(&*v)) return std::move(*p);
    return nullptr;
}

}  // namespace

std::optional<Value> attr(Element& e, std::string_view name) { return e.attr(name); }

std::optional<std::string> string(Element& e, std::string_view name) {
    auto v = e.attr(name);
    if (!v) return std::nullopt;
    if (auto* s = std::get_if<std::string>(&*v)) return std::move(*s);
    return std::nullopt;
}

Elements children(Element& e, std::string_view name) {
    auto v = e.attr(name);
    if (!v) return {};
    if (auto* list = std::get_if<Elements>(&*v)) {
        Elements out;
        out.reserve(list->size());
        for (auto& c : *list) {
            if (c) out.push_back(std::move(c));
        }
        return out;
    }
    return {};
}

std::optional<Rect> frame(Element& e, double scale) {
    auto pos = e.attr("AXPosition");
    if (!pos) return std::nullopt;
    const Point* p = std::get_if<Point>(&*pos);
    if (!p) return std::nullopt;
    auto size = e.attr("AXSize");
    if (!size) return std::nullopt;
    const Size* s = std::get_if<Size>(&*size);
    if (!s) return std::nullopt;
    return Rect{p->x * scale, p->y * scale, s->width * scale, s->height * scale};
}

ElementPtr find(Element& start, std::initializer_list<std::string_view> roles, Deadline deadline,
                const std::function<bool(Element&)>& accept) {
    std::deque<std::pair<ElementPtr, int>> queue;
    for (auto& c : children(start)) queue.emplace_back(std::move(c), 1);
    while (!queue.empty()) {
        if (reached(deadline)) return nullptr;
        auto [e, depth] = std::move(queue.front());
        queue.pop_front();
        auto role = string(*e, "AXRole");
        if (role && std::find(roles.begin(), roles.end(), *role) != roles.end() &&
            (!accept || accept(*e))) {
            return std::move(e);
        }
        if (depth < kFindDepth) {
            for (auto& c : children(*e)) queue.emplace_back(std::move(c), depth + 1);
        }
    }
    return nullptr;
}

double intersection_area(const Rect& a, const Rect& b) {
    double w = std::fmin(a.x + a.width, b.x + b.width) - std::fmax(a.x, b.x);
    double h = std::fmin(a.y + a.height, b.y + b.height) - std::fmax(a.y, b.y);
    return std::fmax(w, 0.0) * std::fmax(h, 0.0);
}

PickKey pick(const Candidate& c, const SourceDescription& source) {
    const Rect area = area_of(source);
    PickKey k;
    k.title_rank = title_rank(c.title, source.window_title);
    k.overlap = intersection_area(c.frame, area);
    if (source.window_capture && within_slack(c.frame.x, area.x) &&
        within_slack(c.frame.y, area.y) && within_slack(c.frame.width, area.width) &&
        within_slack(c.frame.height, area.height)) {
        k.frame_rank = 0;
    } else if (k.overlap > 0) {
        k.frame_rank = 1;
    } else {
        k.frame_rank = 2;
    }
    k.focus = c.focus;
    return k;
}

bool better(const PickKey& a, const PickKey& b) {
    if (a.title_rank != b.title_rank) return a.title_rank < b.title_rank;
    if (a.frame_rank != b.frame_rank) return a.frame_rank < b.frame_rank;
    if (a.focus != b.focus) return a.focus < b.focus;
    return util::total_order_key(a.overlap) > util::total_order_key(b.overlap);
}

std::optional<std::size_t> choose(const std::vector<Candidate>& candidates,
                                  const SourceDescription& source) {
    std::optional<std::size_t> best;
    PickKey best_key;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        PickKey k = pick(candidates[i], source);
        if (k.title_rank != 0 && k.frame_rank >= 2) continue;
        if (!best || better(k, best_key)) {
            best = i;
            best_key = k;
        }
    }
    return best;
}

ElementPtr source_window(Element& app, const SourceDescription& source) {
    Elements windows = children(app, "AXWindows");
    ElementPtr focused = element_attr(app, "AXFocusedWindow");
    ElementPtr main = element_attr(app, "AXMainWindow");
    std::vector<Candidate> candidates;
    candidates.reserve(windows.size());
    for (auto& w : windows) {
        Candidate c;
        c.title = string(*w, "AXTitle").value_or("");
        c.frame = frame(*w, source.scale).value_or(Rect{});
        if (focused && w->equals(*focused)) {
            c.focus = 0;
        } else if (main && w->equals(*main)) {
            c.focus = 1;
        } else {
            c.focus = 2;
        }
        candidates.push_back(std::move(c));
    }
    auto i = choose(candidates, source);
    if (!i) return nullptr;
    return std::move(windows[*i]);
}

Gathered walk(Element& window, const SourceDescription& source, Deadline deadline) {
    struct Entry {
        ElementPtr owned;  // empty for the window itself, which the caller owns
        Element* element;
        int depth;
    };
    const Rect area = area_of(source);
    Gathered out;
    std::vector<Entry> stack;
    stack.push_back({nullptr, &window, 0});
    while (!stack.empty()) {
        if (reached(deadline)) {
            out.timed_out = true;
            break;
        }
        Entry entry = std::move(stack.back());
        stack.pop_back();
        Element& e = *entry.element;

        auto f = frame(e, source.scale);
        const bool overlaps = f && intersection_area(*f, area) > 0;
        Elements kids;
        bool kids_read = false;
        if (known_and_not_empty(f) && !overlaps) {
            // A notebook page's tab reports the extent of its tab alone while
            // the page it holds lies below; it stays in the walk when the
            // union of its children's extents reaches into the area.
            if (!is_page_tab(e)) continue;
            kids = children(e);
            kids_read = true;
            std::optional<Rect> reach;
            for (auto& kid : kids) {
                auto kf = frame(*kid, source.scale);
                if (known_and_not_empty(kf)) reach = reach ? united(*reach, *kf) : *kf;
            }
            if (!reach || intersection_area(*reach, area) <= 0) continue;
        }
        if (is_secure(e)) continue;
        if (overlaps) {
            if (auto t = own_text(e)) out.texts.push_back(std::move(*t));
        }
        if (entry.depth < kWalkDepth) {
            if (!kids_read) kids = children(e);
            for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
                Element* raw = it->get();
                stack.push_back({std::move(*it), raw, entry.depth + 1});
            }
        }
    }
    return out;
}

Source read_with(Platform& platform, const SourceDescription& source, Deadline deadline) {
    std::optional<url::Kind> kind;
    if (auto id = platform.identifier(source.pid)) kind = url::browser(*id);

    if (!platform.trusted()) {
        return Source::empty("no_accessibility_permission",
                             kind ? "no_accessibility_permission" : "not_browser");
    }
    platform.set_timeout(1.0);

    ElementPtr app = platform.application(source.pid);
    ElementPtr window;
    if (app) {
        (void)app->set("AXManualAccessibility", true);
        window = source_window(*app, source);
    }
    if (!window) {
        return Source::empty("no_source_window", kind ? "address_bar_unreadable" : "not_browser");
    }

    url::Resolved u = url::resolve(kind, *window, deadline);
    if (kind && u.url.empty() && reached(deadline)) u.url_reason = "timeout";

    Gathered g = walk(*window, source, deadline);
    std::string joined;
    for (const auto& t : g.texts) {
        if (!joined.empty()) joined.push_back(' ');
        joined += t;
    }

    Source out;
    out.text = normalize_ws(joined);
    if (g.timed_out) {
        out.reason = "timeout";
    } else if (out.text.empty()) {
        out.reason = "no_text_in_area";
    }
    out.url = std::move(u.url);
    out.url_source = std::move(u.url_source);
    out.url_reason = std::move(u.url_reason);
    return out;
}

}  // namespace text::a11y
