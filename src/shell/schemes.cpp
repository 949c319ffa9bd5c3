// The program's three URL schemes: its pages, its images and the page calls.
#include "shell/web_schemes.h"

#include <nlohmann/json.hpp>

#include <utility>

#include "shell/impl.h"

namespace shell {

namespace {

// A response header as a name and value pair; the fields point at string literals, so a Header
// keeps nothing alive.
struct Header {
    const char* name;
    const char* value;
};

// Sent with every image and call answer, so only pages of this one origin may read them; pages get
// no such header.
constexpr Header kAllowOrigin{"Access-Control-Allow-Origin", "tamberlyn://app"};
constexpr Header kNoStore{"Cache-Control", "no-store"};

// Frees the heap string that finish hands to GBytes, once the bytes' last reference is dropped.
void free_string(gpointer data) { delete static_cast<std::string*>(data); }

// Answers a request with `status`, `body` and `headers`: the body moves into a heap string that
// the GBytes owns, so it stays valid for as long as the response's stream reads it, however long
// after this function returns.
void finish(WebKitURISchemeRequest* request, guint status, std::string_view type,
            std::string body, std::initializer_list<Header> headers = {}) {
    auto* held = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(held->data(), held->size(), free_string, held);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    std::string content_type(type);
    // The page reads the headers given here, so the type is among them too;
    // an answer without a type has no such header.
    SoupMessageHeaders* extra = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (!content_type.empty()) {
        soup_message_headers_replace(extra, "Content-Type", content_type.c_str());
    }
    for (const Header& h : headers) soup_message_headers_append(extra, h.name, h.value);
    webkit_uri_scheme_response_set_http_headers(response, extra);
    // The reason phrase comes from libsoup's table for the code, for example "Not Found" for 404.
    webkit_uri_scheme_response_set_status(response, status, soup_status_get_phrase(status));
    if (!content_type.empty()) {
        webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    }
    webkit_uri_scheme_request_finish_with_response(request, response);
    // Only this function's own references are dropped here; the body string lives on until the
    // bytes' last reference goes.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// The encoded path and the host of a request's address.
struct Address {
    // Null-terminated host as g_uri gives it, or empty when the address has none.
    std::string host;
    std::string path;
};

std::optional<Address> address_of(WebKitURISchemeRequest* request) {
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request),
                            static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_NON_DNS),
                            nullptr);
    if (!uri) return std::nullopt;
    Address a;
    if (const char* host = g_uri_get_host(uri)) a.host = host;
    a.path = g_uri_get_path(uri);
    g_uri_unref(uri);
    return a;
}

// A request that reports no method is treated as a GET.
std::string_view method_of(WebKitURISchemeRequest* request) {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    return method ? method : "GET";
}

// True only when the request comes from one of the shell's windows and the page that window shows
// now passes is_own_page; a foreign page in a program window gets false.
bool from_own_page(const GtkShell::Impl* impl, WebKitURISchemeRequest* request) {
    WindowEntry* entry = impl->find_view(webkit_uri_scheme_request_get_web_view(request));
    if (!entry) return false;
    const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(entry->view));
    return uri && is_own_page(uri);
}

// ---- calls ----------------------------------------------------------------

void finish_answer(WebKitURISchemeRequest* request, app::Answer answer) {
    // A failed answer becomes a 500 whose body is the error text; a raw answer goes out as bytes,
    // any other as JSON.
    if (!answer.ok) {
        finish(request, 500, "text/plain; charset=utf-8", std::move(answer.body),
               {kAllowOrigin, kNoStore});
    } else if (answer.raw) {
        finish(request, 200, "application/octet-stream", std::move(answer.body),
               {kAllowOrigin, kNoStore});
    } else {
        // An empty JSON answer becomes "null", so the page always receives a document it can
        // parse.
        if (answer.body.empty()) answer.body = "null";
        finish(request, 200, "application/json", std::move(answer.body), {kAllowOrigin, kNoStore});
    }
}

// Every call error carries the same CORS and no-store headers as a success, so the page can read
// the error text.
void fail_call(WebKitURISchemeRequest* request, guint status, std::string text) {
    finish(request, status, "text/plain; charset=utf-8", std::move(text), {kAllowOrigin, kNoStore});
}

// Runs `task` on the main thread even when the shell is gone: answering a
// request needs nothing of the shell.
void on_main_always(std::function<void()> task) {
    // One shared flag that is never cleared, so post_main always runs the task, even after the
    // shell has gone.
    static const auto always = std::make_shared<std::atomic<bool>>(true);
    post_main(always, std::move(task));
}

// Answers one call once, from any thread. A call whose answer is never given
// is answered with an error when the last copy of its Respond goes.
struct Responder {
    // Taken in the constructor and given back only through a task posted to the main thread,
    // because the last Respond copy may be dropped on any thread.
    WebKitURISchemeRequest* request;  // one reference, released on the main thread
    // Atomic, because handlers may answer from several threads; exchange lets exactly one answer
    // through.
    std::atomic<bool> answered{false};

    explicit Responder(WebKitURISchemeRequest* r)
        : request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))) {}
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    // When no answer came, the page still gets one (a 500 with the text below) before the
    // reference is released, so no call stays open forever.
    ~Responder() {
        WebKitURISchemeRequest* r = request;
        bool unanswered = !answered.load();
        on_main_always([r, unanswered] {
            if (unanswered) {
                finish_answer(r, app::Answer::error("the command gave no answer"));
            }
            g_object_unref(r);
        });
    }

    // A second answer, or any later one, is ignored. The extra reference keeps the request alive
    // until the posted task has finished it, even if the Responder is destroyed first.
    void answer(app::Answer a) {
        if (answered.exchange(true)) return;
        auto* r = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
        on_main_always([r, a = std::move(a)]() mutable {
            finish_answer(r, std::move(a));
            g_object_unref(r);
        });
    }
};

// A call whose body is being read.
struct PendingCall {
    // Weak, so a body still being read does not keep the shell alive; on_body_read checks it
    // before dispatching.
    std::weak_ptr<GtkShell::Impl> impl;
    WebKitURISchemeRequest* request = nullptr;
    GInputStream* body_stream = nullptr;
    // A window with the same label may since hold a different view; listen compares this to tell a
    // reopened window apart.
    const void* view = nullptr;  // compared only, never used: it may be gone
    std::string label;
    std::string command;
    bool raw = false;
    std::string body;
    // Upper bound for body.size(); taken from the shell's options when the call starts.
    std::size_t max_body = 0;

    ~PendingCall() {
        if (body_stream) g_object_unref(body_stream);
        if (request) g_object_unref(request);
    }
};

// Consumes call.body, which is moved into the app::Call. The listen command is answered by the
// shell itself; every other command goes to command_handler, which must answer through the Respond
// it receives.
void dispatch_call(PendingCall& call, GtkShell::Impl& impl) {
    // Listen is checked before `ended`, so a window can still register events while the program
    // shuts down.
    if (call.command == kListenCommand) {
        WindowEntry* entry = impl.find(call.label);
        // Example: the window "main" was closed and reopened, so its label now maps to a new view;
        // the old page's listen gets 410.
        if (!entry || entry->view != call.view) {
            fail_call(call.request, 410, "the window " + call.label + " is closed");
            return;
        }
        if (call.raw) {
            fail_call(call.request, 400,
                      "command listen expected a value for key event but the IPC call used a "
                      "bytes payload");
            return;
        }
        // Parsing does not throw: invalid JSON yields a discarded value, which fails the object
        // test below and gives a 400. A body of {"event":"x"} adds "x".
        nlohmann::json args = nlohmann::json::parse(call.body, nullptr, false);
        if (!args.is_object() || !args.contains("event") || !args["event"].is_string()) {
            fail_call(call.request, 400, "command listen needs the key event holding a string");
            return;
        }
        entry->events.insert(args["event"].get<std::string>());
        finish_answer(call.request, app::Answer::json("null"));
        return;
    }
    // Checked only after listen, so shutdown refuses every other command.
    if (impl.ended) {
        fail_call(call.request, 503, "the program is shutting down");
        return;
    }
    if (!impl.command_handler) {
        fail_call(call.request, 404, "Command " + call.command + " not found");
        return;
    }
    // The Responder lives as long as any copy of `respond`; when the handler drops the last copy
    // without answering, its destructor answers with an error.
    auto responder = std::make_shared<Responder>(call.request);
    app::Respond respond = [responder](app::Answer a) { responder->answer(std::move(a)); };
    app::Call c{call.label, call.command, call.raw, std::move(call.body)};
    // The handler is copied, so the call runs on its own copy even if command_handler is replaced
    // while it runs.
    auto handler = impl.command_handler;
    handler(c, std::move(respond));
}

void read_body(PendingCall* call);

// Called once for each chunk. Every ending path (error, end of stream, too large) answers the
// request and deletes the PendingCall; only the append path keeps it for the next read.
void on_body_read(GObject* source, GAsyncResult* result, gpointer data) {
    auto* call = static_cast<PendingCall*>(data);
    GError* error = nullptr;
    GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
    // A failed read answers 400 and adds GLib's message when there is one.
    if (!bytes) {
        std::string text = "the call body could not be read";
        if (error) text += std::string(": ") + error->message;
        g_clear_error(&error);
        fail_call(call->request, 400, text);
        delete call;
        return;
    }
    gsize size = 0;
    const auto* data_ptr = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // A read of zero bytes marks the end of the body; the call is dispatched only if the shell
    // still exists.
    if (size == 0) {
        g_bytes_unref(bytes);
        auto impl = call->impl.lock();
        if (impl) {
            dispatch_call(*call, *impl);
        } else {
            fail_call(call->request, 503, "the program is shutting down");
        }
        delete call;
        return;
    }
    // Checked before appending, so a body exactly max_body long passes. Example: max_body 1000,
    // 900 bytes held, a 200-byte chunk: 1100 > 1000 gives 413.
    if (call->body.size() + size > call->max_body) {
        g_bytes_unref(bytes);
        fail_call(call->request, 413, "the call body is too large");
        delete call;
        return;
    }
    call->body.append(data_ptr, size);
    g_bytes_unref(bytes);
    // Reads the next chunk; this chain ends only through one of the returns above.
    read_body(call);
}

// Asks for up to 1 << 20 bytes per step; the PendingCall travels as the callback's data and is
// owned by that chain until it ends.
void read_body(PendingCall* call) {
    g_input_stream_read_bytes_async(call->body_stream, 1 << 20, G_PRIORITY_DEFAULT, nullptr,
                                    on_body_read, call);
}

void serve_page(WebKitURISchemeRequest* request, gpointer data);
void serve_image(WebKitURISchemeRequest* request, gpointer data);
void serve_call(WebKitURISchemeRequest* request, gpointer data);

}  // namespace

// The context is ephemeral, so it stores no site data on disk. It is registered with `&impl` and
// no destroy function, so impl must outlive the context.
WebKitWebContext* make_web_context(GtkShell::Impl& impl) {
    // Made with the first view: the web processes start only when a window
    // is opened, not while the program idles in the tray.
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_set_spell_checking_enabled(context, FALSE);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    const std::string page(kPageScheme), image(kImageScheme), call(kCallScheme);
    // All three schemes count as secure contexts for the pages.
    for (const std::string& scheme : {page, image, call}) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    }
    // Only images and calls are CORS-enabled; pages are not, so they are not fetched across
    // origins.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, image.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, call.c_str());
    // Every handler receives the same Impl pointer as its data argument.
    webkit_web_context_register_uri_scheme(context, page.c_str(), serve_page, &impl, nullptr);
    webkit_web_context_register_uri_scheme(context, image.c_str(), serve_image, &impl, nullptr);
    webkit_web_context_register_uri_scheme(context, call.c_str(), serve_call, &impl, nullptr);
    return context;
}

namespace {

// Serves the program's pages: GET only, only for kPageHost, with the path percent-decoded before
// the pages callback looks it up.
void serve_page(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<GtkShell::Impl*>(data);
    const auto text = "text/plain; charset=utf-8";
    if (method_of(request) != "GET") {
        finish(request, 405, text, "pages are read with GET");
        return;
    }
    std::optional<Address> address = address_of(request);
    if (!address || address->host != kPageHost) {
        finish(request, 404, text, "not found");
        return;
    }
    std::optional<std::string> path = decode_path(address->path);
    if (!path) {
        finish(request, 400, text, "malformed address");
        return;
    }
    // With no pages callback every page is not found.
    std::optional<std::string> file = impl->pages ? impl->pages(*path) : std::nullopt;
    if (!file) {
        finish(request, 404, text, "not found");
        return;
    }
    // The type is chosen from the decoded path, and unlike call and image answers a page gets no
    // CORS or no-store header.
    finish(request, 200, content_type_for(*path), std::move(*file));
}

void finish_image(WebKitURISchemeRequest* request, app::SchemeReply reply) {
    // A status outside 100..599 becomes 500; for example a handler status of 0 is sent as 500.
    if (reply.status < 100 || reply.status > 599) reply.status = 500;
    finish(request, static_cast<guint>(reply.status), reply.content_type, std::move(reply.body),
           {kAllowOrigin, kNoStore});
}

void serve_image(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<GtkShell::Impl*>(data);
    const std::initializer_list<Header> headers{kAllowOrigin, kNoStore};
    // Screen images are for the program's own pages only.
    if (!from_own_page(impl, request)) {
        // A refused image gets an empty body but the same headers as a served one.
        finish(request, 403, "text/plain; charset=utf-8", "", headers);
        return;
    }
    // The handler gets the path as requested: still percent-encoded, with its
    // leading slashes, without the query.
    std::optional<Address> address = address_of(request);
    if (!address) {
        finish(request, 400, "text/plain; charset=utf-8", "", headers);
        return;
    }
    // Once the shell has ended, images are answered as not found instead of reaching the handler.
    if (!impl->image_handler || impl->ended) {
        finish(request, 404, "text/plain; charset=utf-8", "", headers);
        return;
    }
    app::SchemeReply reply = impl->image_handler(address->path);
    // A handler that sets `later` answers through the callback it is given, at any time and any
    // number of times; only the first answer counts.
    if (reply.later) {
        // The request stays open until the image is there; it is answered
        // once, with 404 when nobody answers it.
        struct Open {
            // Holds its own reference to the request until the last copy of the later callback is
            // gone.
            explicit Open(WebKitURISchemeRequest* r)
                : request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))) {}
            Open(const Open&) = delete;
            Open& operator=(const Open&) = delete;
            WebKitURISchemeRequest* request;
            // Keeps a second answer from finishing the same request twice.
            bool answered = false;
            void answer(app::SchemeReply r) {
                if (answered) return;
                answered = true;
                finish_image(request, std::move(r));
            }
            // Answers 404 when the handler dropped every callback copy without answering, then
            // releases the request.
            ~Open() {
                answer(app::SchemeReply{404, "", ""});
                g_object_unref(request);
            }
        };
        // Shared, so every copy of the lambda points at one Open; the destructor runs when the
        // last copy goes.
        auto open = std::make_shared<Open>(request);
        reply.later([open](app::SchemeReply r) { open->answer(std::move(r)); });
        return;
    }
    finish_image(request, std::move(reply));
}

void serve_call(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<GtkShell::Impl*>(data);
    std::string_view method = method_of(request);
    // A CORS preflight: it allows POST with the Content-Type and body-kind headers and carries no
    // body.
    if (method == "OPTIONS") {
        finish(request, 204, "text/plain", "",
               {kAllowOrigin,
                {"Access-Control-Allow-Methods", "POST"},
                {"Access-Control-Allow-Headers", "Content-Type, X-Tamberlyn-Body"}});
        return;
    }
    if (method != "POST") {
        fail_call(request, 405, "a call is a POST request");
        return;
    }
    // The view is also stored in the PendingCall, so listen can later tell whether its window is
    // still the same.
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    WindowEntry* entry = impl->find_view(view);
    if (!entry) {
        fail_call(request, 403, "the call comes from no window of the program");
        return;
    }
    std::optional<Address> address = address_of(request);
    // call_command derives the command name from the still-encoded path; with no parsable address
    // there is no command.
    std::optional<std::string> command = address ? call_command(address->path) : std::nullopt;
    if (!command) {
        fail_call(request, 400, "malformed call: no command name");
        return;
    }

    // Only a page served from the program's page store, talking from its own
    // origin, counts as the program's own.
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    const char* page_uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(entry->view));
    // Own means the window shows a page of the program and the request either sends no Origin or
    // exactly kPageOrigin; the access check decides what each case may run.
    bool own = page_uri && is_own_page(page_uri) && (!origin || origin == kPageOrigin);
    // Without an access callback every call is refused.
    if (!impl->access || !impl->access(*command, entry->label, own)) {
        fail_call(request, 403, "Command " + *command + " not allowed by ACL");
        return;
    }

    const char* kind = headers ? soup_message_headers_get_one(
                                     headers, std::string(kBodyKindHeader).c_str())
                               : nullptr;
    std::string_view kind_text = kind ? kind : "";
    // The body kind must be named exactly "json" or "raw"; anything else, a missing header
    // included, is a 400.
    if (kind_text != "json" && kind_text != "raw") {
        fail_call(request, 400, "malformed call: the kind of body is missing");
        return;
    }

    // Heap-allocated, because the body is read asynchronously; on_body_read deletes it.
    auto* call = new PendingCall;
    call->impl = impl->self;
    call->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
    call->view = view;
    call->label = entry->label;
    call->command = std::move(*command);
    call->raw = kind_text == "raw";
    call->max_body = impl->options.max_body;
    call->body_stream = webkit_uri_scheme_request_get_http_body(request);
    // With no body stream the call is dispatched at once with an empty body, and deleted here, not
    // by the read chain.
    if (!call->body_stream) {
        dispatch_call(*call, *impl);
        delete call;
        return;
    }
    // From here on the read chain owns `call`.
    read_body(call);
}

}  // namespace

}  // namespace shell
