// The guide on the real shell and the real GTK panel, driven line by line
// from standard input, reporting on standard output what the panel and the
// guide do, each line led by the milliseconds since the probe began. The
// permissions count as granted while a file exists, so a run can grant them
// at will; the settings program is whatever runs as gnome-control-center.
//
//   guide_probe <grant file> <payload file>
//
// Commands:
//   start <permission>        the page command "start_guide": "answer ok" or
//                             "answer error <text>"
//   phase <n>                 sets the capture phase
//   capture                   hides the panel as a capture does
//   open <permission>         a panel without a guide ("action close|dropped")
//   show <mode> <x> <y>       shows that panel (mode: instruct, nudge, allowed)
//   quit
// Reports: "panel open", "panel show <x> <y> <mode>" (when the place or mode
// changes or the panel was hidden), "panel hide" (when it was shown),
// "panel close", "guide <waiting|dropped|granted> run <n>", "guide none",
// "dark <0|1>" once the first panel exists.
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "capture/capture.h"
#include "config/product_config.h"
#include "guide/gtk/desktop.h"
#include "main/app.h"
#include "main/guide_run.h"
#include "main/parts.h"
#include "main/state.h"
#include "main/workflow.h"
#include "permission/linux/checks.h"
#include "shell/gtk_shell.h"

namespace {

const auto kBegan = std::chrono::steady_clock::now();

void report(const std::string& line) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - kBegan)
                        .count();
    std::printf("%lld %s\n", static_cast<long long>(ms), line.c_str());
    std::fflush(stdout);
}

const char* mode_name(guide::PanelMode m) {
    switch (m) {
        case guide::PanelMode::Instruct: return "instruct";
        case guide::PanelMode::Nudge: return "nudge";
        case guide::PanelMode::Allowed: return "allowed";
    }
    return "?";
}

// The real desktop, with what it is asked to do reported.
class ReportingDesktop final : public guide::Desktop {
public:
    explicit ReportingDesktop(guide::gtk::Desktop& inner) : inner_(inner) {}

    guide::SettingsApp settings_app() override { return inner_.settings_app(); }
    std::vector<guide::Rect> screens() override { return inner_.screens(); }
    guide::Time now() override { return inner_.now(); }
    void sleep(std::chrono::milliseconds p) override { inner_.sleep(p); }
    bool on_main_thread() override { return inner_.on_main_thread(); }

    void open(permission::Permission p, guide::ActionCallback action) override {
        inner_.open(p, std::move(action));
        shown_.reset();
        report("panel open");
        if (!dark_reported_ && inner_.panel()) {
            dark_reported_ = true;
            report(std::string("dark ") + (inner_.panel()->dark() ? "1" : "0"));
        }
    }
    void show(const guide::Rect& r, guide::PanelMode mode) override {
        inner_.show(r, mode);
        std::ostringstream line;
        line << "panel show " << r.x << " " << r.y << " " << mode_name(mode);
        if (shown_ != line.str()) report(line.str());
        shown_ = line.str();
    }
    void hide() override {
        inner_.hide();
        if (shown_) report("panel hide");
        shown_.reset();
    }
    void close() override {
        inner_.close();
        shown_.reset();
        report("panel close");
    }

private:
    guide::gtk::Desktop& inner_;
    std::optional<std::string> shown_;
    bool dark_reported_ = false;
};

std::optional<permission::Permission> permission_named(const std::string& word) {
    if (word == "screen_recording") return permission::Permission::ScreenRecording;
    if (word == "accessibility") return permission::Permission::Accessibility;
    return std::nullopt;
}

std::optional<guide::PanelMode> mode_named(const std::string& word) {
    if (word == "instruct") return guide::PanelMode::Instruct;
    if (word == "nudge") return guide::PanelMode::Nudge;
    if (word == "allowed") return guide::PanelMode::Allowed;
    return std::nullopt;
}

struct Probe {
    app::App* app;
    ReportingDesktop* desktop;
    std::string pending;
    std::string last_guide = "guide none";
};

void handle(Probe& probe, const std::string& line) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    app::App& app = *probe.app;
    if (word == "start") {
        std::string what;
        in >> what;
        auto p = permission_named(what);
        if (!p) return report("bad permission " + what);
        auto started = app::start_guide(app, *p);
        report(started ? std::string("answer ok") : "answer error " + started.error());
    } else if (word == "phase") {
        int phase = 0;
        in >> phase;
        app.state.workflow.with([phase](app::Flow& f) { f.phase = static_cast<std::uint8_t>(phase); });
    } else if (word == "capture") {
        app::hide_guide_panel(app);
    } else if (word == "open") {
        std::string what;
        in >> what;
        auto p = permission_named(what);
        if (!p) return report("bad permission " + what);
        probe.desktop->open(*p, [](guide::Action a) {
            report(a == guide::Action::Close ? "action close" : "action dropped");
        });
    } else if (word == "show") {
        std::string mode;
        double x = 0, y = 0;
        in >> mode >> x >> y;
        auto m = mode_named(mode);
        if (!m) return report("bad mode " + mode);
        probe.desktop->show({x, y, guide::kPanelWidth, guide::kPanelHeight}, *m);
    } else if (word == "quit") {
        app.shell.exit(0);
    } else if (!word.empty()) {
        report("bad command " + word);
    }
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer data) {
    auto& probe = *static_cast<Probe*>(data);
    gchar* text = nullptr;
    gsize length = 0;
    const GIOStatus status = g_io_channel_read_line(channel, &text, &length, nullptr, nullptr);
    if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
        probe.app->shell.exit(0);
        return G_SOURCE_REMOVE;
    }
    std::string line(text ? text : "", length);
    g_free(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    handle(probe, line);
    return G_SOURCE_CONTINUE;
}

// Reports the guide's phase whenever it changes.
gboolean watch_state(gpointer data) {
    auto& probe = *static_cast<Probe*>(data);
    const std::string now = probe.app->state.guide.with([](const std::optional<app::Guide>& g) {
        if (!g) return std::string("guide none");
        static const char* phases[] = {"waiting", "dropped", "granted"};
        std::string at;
        if (g->phase.kind == guide::GuidePhase::Dropped) {
            at = " at " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             g->phase.at - g->started)
                                             .count());
        }
        return std::string("guide ") + phases[g->phase.kind] + " run " +
               std::to_string(g->generation) + at;
    });
    if (now != probe.last_guide) report(now);
    probe.last_guide = now;
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: guide_probe <grant file> <payload file>\n");
        return 2;
    }
    const std::filesystem::path grant = argv[1];
    const config::ProductConfig& config = config::product_config();

    auto granted = [grant] {
        std::error_code ec;
        return std::filesystem::exists(grant, ec);
    };
    permission::Platform permissions;
    permissions.window_list = nullptr;
    permissions.preflight = granted;
    permissions.trusted = granted;
    permissions.own_pid = [] { return static_cast<std::int32_t>(::getpid()); };
    permissions.panes = permission::desktop::gnome_settings_panes();
    app::PartsOptions options;
    options.app_id = config.bundle_identifier + ".guide_probe";
    options.permissions = std::move(permissions);
    auto built = app::build_parts(std::move(options));
    if (!built) {
        std::fprintf(stderr, "guide_probe: %s\n", built.error().c_str());
        return 2;
    }
    shell::GtkShell& shell = built->shell;
    app::App* application = &built->app;

    // The program's panel, with the payload given here and what it is asked
    // to do reported.
    auto desktop_options = guide::gtk::Desktop::options_for(config);
    desktop_options.payload = std::filesystem::path(argv[2]);
    auto* real = new guide::gtk::Desktop(desktop_options, built->desktop);
    auto* desktop = new ReportingDesktop(*real);
    application->guide_desktop = desktop;

    auto* probe = new Probe{application, desktop, {}, "guide none"};
    auto ran = shell.run([probe]() -> app::Status {
        GIOChannel* input = g_io_channel_unix_new(STDIN_FILENO);
        g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, probe);
        g_timeout_add(20, watch_state, probe);
        report("ready");
        return {};
    });
    if (!ran) {
        std::fprintf(stderr, "guide_probe: %s\n", ran.error().c_str());
        return 2;
    }
    return *ran;
}
