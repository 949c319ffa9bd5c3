// The web engine module: WebKitGTK views for the shell's windows. The web
// context with the program's schemes is made with the first view, so WebKit's
// helper processes start only when a window is needed, and it goes a while
// after the last view (unless the shell holds it), so they end again when no
// window is left. The views share one web process; when it is given up, the
// views made afterwards share a fresh one.
#include "shell/web_engine.h"

#include <webkit2/webkit2.h>

#include "shell/appearance.h"
#include "shell/bridge_script.h"
#include "shell/impl.h"
#include "shell/web_schemes.h"

namespace shell {

namespace {

void add_script(WebKitUserContentManager* manager, const char* source) {
    WebKitUserScript* script =
        webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

// Tells the shell when the page's first frame has been drawn: the second
// animation frame after the load comes once the first one was drawn and
// handed over, and a page gets animation frames only while its window is
// mapped. The message travels behind the drawn frame.
constexpr const char* kPaintedHandler = "tamberlynPainted";
constexpr const char* kPaintedScript =
    "addEventListener('load', () => requestAnimationFrame(() => requestAnimationFrame(() =>"
    " window.webkit.messageHandlers.tamberlynPainted.postMessage(''))));";
// The same when the shell asks again, for a page meant to be drawn out of
// sight (WindowSpec::drawn_unseen) that is to show: the next frame drawn once
// the document has loaded (its scripts have run and set their images) and its
// images are decoded (or have failed). That frame is drawn and sent in the
// rendering update of the animation frame, before any task queued there, so
// a message from such a task travels behind it without waiting for another
// frame. The shell hears of the load (WebKit's) before the document's own
// load event when an image of the program's scheme is answered later, and
// the document's scripts may not have run yet then: hence the wait for the
// document. Its own handler, so that a late message of the load is not taken
// for it.
constexpr const char* kReportHandler = "tamberlynReported";
constexpr const char* kReportPainted =
    "(document.readyState === 'complete' ? Promise.resolve() : new Promise((loaded) =>"
    " addEventListener('load', loaded, {once: true}))).then(() =>"
    " Promise.all(Array.from(document.images).filter((i) => i.getAttribute('src')).map((i) =>"
    " (i.complete ? Promise.resolve() : new Promise((done) => {"
    " i.addEventListener('load', done, {once: true});"
    " i.addEventListener('error', done, {once: true}); }))"
    ".then(() => i.decode()).catch(() => null)))).then(() =>"
    " requestAnimationFrame(() => setTimeout(() =>"
    " window.webkit.messageHandlers.tamberlynReported.postMessage(''))));";

void on_painted(WebKitUserContentManager*, gpointer, gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    if (entry->page_painted) entry->page_painted(*entry);
}

void on_reported(WebKitUserContentManager*, gpointer, gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    if (entry->page_reported) entry->page_reported(*entry);
}

// Pages stay inside the program: no navigation elsewhere, no new windows, no
// downloads.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(navigation);
            const char* uri =
                webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (uri && navigation_allowed(uri)) {
                webkit_policy_decision_use(decision);
            } else {
                webkit_policy_decision_ignore(decision);
            }
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            if (webkit_response_policy_decision_is_mime_type_supported(response)) {
                webkit_policy_decision_use(decision);
            } else {
                webkit_policy_decision_ignore(decision);
            }
            return TRUE;
        }
        default:
            webkit_policy_decision_ignore(decision);
            return TRUE;
    }
}

// A new document listens to nothing until it asks; the shell hears when the
// page has loaded.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) entry->events.clear();
    if (event == WEBKIT_LOAD_FINISHED && entry->page_loaded) entry->page_loaded(*entry);
}

// The view's web process has ended (it crashed, ran out of memory or was
// ended on purpose): the shell loads the window's page again.
void on_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    if (entry->view == GTK_WIDGET(view) && entry->page_gone) entry->page_gone(*entry);
}

class Engine final : public WebEngine {
public:
    explicit Engine(GtkShell::Impl& impl) : impl_(impl) {
        settings_ = webkit_settings_new();
        g_object_set(settings_,
                     "allow-file-access-from-file-urls", FALSE,
                     "allow-universal-access-from-file-urls", FALSE,
                     "enable-developer-extras", FALSE,
                     "enable-write-console-messages-to-stdout", FALSE,
                     "javascript-can-open-windows-automatically", FALSE,
                     "enable-back-forward-navigation-gestures", FALSE,
                     "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER,
                     nullptr);
    }

    ~Engine() override {
        if (release_) g_source_remove(release_);
        drop_host();
        g_object_unref(settings_);
        if (context_) g_object_unref(context_);
    }

    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    GtkWidget* make_view(WindowEntry& entry, const app::WindowSpec& spec) override {
        // Counted before the context is warmed, so that no release is
        // scheduled under it.
        ++views_;
        warm();
        entry.process = process_;
        WebKitUserContentManager* manager = webkit_user_content_manager_new();
        add_script(manager, bridge_script());
        if (!spec.init_script.empty()) add_script(manager, spec.init_script.c_str());
        add_script(manager, kPaintedScript);
        std::string signal = std::string("script-message-received::") + kPaintedHandler;
        g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_painted), &entry);
        webkit_user_content_manager_register_script_message_handler(manager, kPaintedHandler);
        signal = std::string("script-message-received::") + kReportHandler;
        g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_reported), &entry);
        webkit_user_content_manager_register_script_message_handler(manager, kReportHandler);
        std::string policy(content_policy());
        // Related to the host view: every window of the context runs in its
        // web process, which is already running when the window opens.
        auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,
                                                  "related-view", host_,
                                                  "user-content-manager", manager,
                                                  "settings", settings_,
                                                  "default-content-security-policy",
                                                  policy.c_str(),
                                                  nullptr));
        g_object_unref(manager);
        g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &entry);
        g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &entry);
        g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_process_terminated),
                         &entry);
        g_signal_connect(view, "destroy", G_CALLBACK(on_view_destroyed), this);
        return GTK_WIDGET(view);
    }

    void warm() override {
        if (!context_) context_ = make_web_context(impl_);
        // A host whose process ended starts none any more.
        if (host_ && host_gone_) drop_host();
        if (!host_) {
            // A view of no window, which never loads a page of the program;
            // its blank document is enough to start the web process.
            host_ = WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(
                WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "settings", settings_, nullptr)));
            g_signal_connect(host_, "web-process-terminated", G_CALLBACK(on_host_terminated),
                             this);
            webkit_web_view_load_uri(host_, "about:blank");
        }
        // No window may follow: the process goes again like the last window's.
        settle_release();
    }

    void load(GtkWidget* view, const std::string& uri) override {
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri.c_str());
    }

    void report_painted(GtkWidget* view) override { run_script(view, kReportPainted); }

    void run_script(GtkWidget* view, const std::string& script) override {
        webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script.c_str(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }

    std::string uri(GtkWidget* view) override {
        const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(view));
        return uri ? uri : "";
    }

    unsigned process() const override { return process_; }

    void renew_process(GtkWidget* stuck) override {
        // The number first: the views of the old process hear of its end
        // while it is ended, and find that it was already given up.
        ++process_;
        if (stuck) webkit_web_view_terminate_web_process(WEBKIT_WEB_VIEW(stuck));
        // The next view makes a new host, and with it a fresh process.
        drop_host();
    }

    void detach_view(GtkWidget* view, WindowEntry& entry) override {
        g_signal_handlers_disconnect_by_data(view, &entry);
        WebKitUserContentManager* manager =
            webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view));
        if (manager) g_signal_handlers_disconnect_by_data(manager, &entry);
    }

    void hold_changed() override { settle_release(); }

private:
    using GiveBack = void (*)();

    static void on_view_destroyed(GtkWidget*, gpointer data) {
        auto* engine = static_cast<Engine*>(data);
        --engine->views_;
        engine->settle_release();
    }

    static void on_host_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason,
                                   gpointer data) {
        auto* engine = static_cast<Engine*>(data);
        if (view == engine->host_) engine->host_gone_ = true;
    }

    // The context goes a while after nothing needs it any more: no view is
    // left and the shell does not hold it.
    bool needed() const { return views_ > 0 || impl_.web_held; }

    void settle_release() {
        if (needed()) {
            if (release_) g_source_remove(release_);
            release_ = 0;
            return;
        }
        if (release_ || !context_) return;
        release_ = g_timeout_add_seconds(impl_.options.web_release_delay, release_context, this);
    }

    void drop_host() {
        host_gone_ = false;
        if (!host_) return;
        g_signal_handlers_disconnect_by_data(host_, this);
        gtk_widget_destroy(GTK_WIDGET(host_));
        g_object_unref(host_);
        host_ = nullptr;
    }

    // The last view went a while ago: the context goes, and with it the web
    // and network processes and what WebKit keeps for them in this process.
    static gboolean release_context(gpointer data) {
        auto* engine = static_cast<Engine*>(data);
        engine->release_ = 0;
        if (!engine->needed() && engine->context_) {
            engine->drop_host();
            g_object_unref(engine->context_);
            engine->context_ = nullptr;
            // What the context and its views held went back to the heap in
            // pieces between blocks still in use, and the engine's code is
            // still mapped; once the main loop has nothing else to do, the
            // shell gives that memory back (see give_back_memory).
            g_idle_add_full(
                G_PRIORITY_LOW,
                [](gpointer data) -> gboolean {
                    if (auto give_back = *static_cast<GiveBack*>(data)) give_back();
                    return G_SOURCE_REMOVE;
                },
                new GiveBack(engine->impl_.give_back_memory),
                [](gpointer data) { delete static_cast<GiveBack*>(data); });
        }
        return G_SOURCE_REMOVE;
    }

    GtkShell::Impl& impl_;
    WebKitSettings* settings_ = nullptr;
    DarkPreference dark_;  // the pages follow the desktop's colour scheme
    WebKitWebContext* context_ = nullptr;
    WebKitWebView* host_ = nullptr;  // the context's first view, of no window
    bool host_gone_ = false;         // the host's web process has ended
    unsigned process_ = 0;           // the number of the views' web process
    unsigned views_ = 0;  // views made and not yet destroyed
    guint release_ = 0;   // the pending release of the context
};

}  // namespace

}  // namespace shell

extern "C" [[gnu::visibility("default")]] shell::WebEngine* tamberlyn_make_web_engine(
    shell::GtkShell::Impl& impl) {
    return new shell::Engine(impl);
}
