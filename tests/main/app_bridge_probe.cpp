// The program's command handling on the real shell, driven by test pages that
// exist only in this probe: refused callers, malformed, unknown and oversized
// calls, and a broken settings file. Runs on a harness desktop; exits 0 when
// every answer was as expected and the program lived through all of them.
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/product_config.h"
#include "main/app.h"
#include "main/parts.h"
#include "main/setup.h"
#include "shell/gtk_shell.h"

namespace {

// Each page runs its calls and leaves its findings, as JSON, in the address's
// fragment, where the probe reads them. Pages run only scripts of the page
// store, so every script is a file of its own.
const char* const kReport = R"(
const b = window.__TAMBERLYN__;
const out = {};
async function call(key, cmd, args) {
  try { out[key] = { ok: await b.invoke(cmd, args) }; } catch (e) { out[key] = { error: e }; }
}
async function raw(key, path, body) {
  const r = await fetch('tamberlyn-call://call/' + path, {
    method: 'POST', body, headers: { 'Content-Type': 'application/json', 'X-Tamberlyn-Body': 'json' } });
  out[key] = { status: r.status, text: await r.text() };
}
async function listen(key, event) {
  try { await b.listen(event, () => {}); out[key] = { ok: true }; } catch (e) { out[key] = { error: e }; }
}
window.report = () => { location.hash = encodeURIComponent(JSON.stringify(out)); };
window.probe = { call, raw, listen };
)";

// The shared report script is listed before the page's own. Module scripts run in document order,
// so window.probe exists when the page script starts.
std::string page_of(const std::string& label) {
    return "<!doctype html>\n<script type=\"module\" src=\"/probe-report.js\"></script>\n"
           "<script type=\"module\" src=\"/probe-" + label + ".js\"></script>\n";
}

// Served by path; options.pages looks here before the product's own pages.
const std::map<std::string, std::string> kPages = {
    {"/probe-report.js", kReport},
    {"/probe-preview.html", page_of("preview")},
    {"/probe-stranger.html", page_of("stranger")},
    {"/probe-settings.html", page_of("settings")},
    {"/probe-preview.js", R"(
const { call, listen } = window.probe;
await call('get_settings', 'get_settings');
await call('set_settings', 'set_settings', { settings: { delay: true } });
await listen('listen', 'preview-state');
await call('preview_state', 'preview_state', { id: 'x' });
window.report();
)"},
    {"/probe-stranger.js", R"(
const { call, listen } = window.probe;
await call('get_settings', 'get_settings');
await call('permission_status', 'permission_status');
await listen('listen', 'delay');
window.report();
)"},
    {"/probe-settings.js", R"(
const { call, raw, listen } = window.probe;
await call('get_settings', 'get_settings');
await raw('malformed', 'set_settings', '{not json');
await call('wrong_type', 'set_settings', { settings: 5 });
await call('missing', 'set_settings', { folder: '/tmp' });
await call('bytes', 'set_settings', new Uint8Array([1, 2, 3]));
await call('bad_permission', 'start_guide', { permission: 'camera' });
await call('unknown', 'quit');
await call('empty_name', '');
await raw('bad_path', '%ZZ', '{}');
await call('oversized_json', 'set_settings', { settings: { captured_by: 'x'.repeat(2 << 20) } });
await call('oversized_body', 'set_settings', new Uint8Array(9 << 20));
await listen('listen', 'delay');
await call('permission_status', 'permission_status');
await call('get_settings_again', 'get_settings');
window.report();
)"},
};

// Decodes %XX only when two hex digits follow; any other % is kept, so a fragment of any shape
// decodes without throwing.
std::string percent_decode(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// Every mismatch found, printed at the end; any entry makes the exit status 1.
std::vector<std::string> failures;

void expect_eq(const std::string& what, const nlohmann::json& got, const nlohmann::json& want) {
    if (got != want) failures.push_back(what + ": got " + got.dump() + ", want " + want.dump());
}

// The entry must be exactly {"error": want}; a missing key reads as null and fails.
void expect_error(const nlohmann::json& report, const std::string& key, const std::string& want) {
    expect_eq(key, report.value(key, nlohmann::json()), nlohmann::json{{"error", want}});
}

// For errors whose tail varies; an empty prefix only asks that some string error came back.
void expect_error_prefix(const nlohmann::json& report, const std::string& key,
                         const std::string& prefix) {
    const nlohmann::json entry = report.value(key, nlohmann::json());
    if (!entry.is_object() || !entry.contains("error") || !entry["error"].is_string() ||
        !entry["error"].get<std::string>().starts_with(prefix)) {
        failures.push_back(key + ": got " + entry.dump() + ", want an error starting with " +
                           prefix);
    }
}

}  // namespace

int main() {
    // A private configuration home with a damaged settings file.
    std::string tmpl = (std::filesystem::temp_directory_path() / "tamberlyn-probe-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place; failing to create the home exits with 2.
    if (!::mkdtemp(tmpl.data())) return 2;
    const std::filesystem::path home = tmpl;
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    const config::ProductConfig& config = config::product_config();
    // The settings file the program reads, under the new XDG_CONFIG_HOME and the bundle
    // identifier.
    const std::filesystem::path settings_file = home / "config" / config.bundle_identifier /
                                                "settings.json";
    // Cut off mid-object. It must read as defaults, and it must still be byte for byte this text
    // at the end.
    const std::string broken = "{\"captured_by\": \"Ann\", \"delay\": true,";
    std::filesystem::create_directories(settings_file.parent_path());
    std::ofstream(settings_file) << broken;

    // Every call that passed the access check, by window and command.
    auto* seen = new std::set<std::pair<std::string, std::string>>();
    app::PartsOptions options;
    options.app_id = config.bundle_identifier + ".probe";
    // 8 MiB: the 9 MiB oversized_body call is over it. The oversized_json call, about 2 MiB, is
    // under it and must fail on its arguments instead.
    options.max_body = std::size_t{8} << 20;
    options.pages = [&config](std::string_view path) -> std::optional<std::string> {
        if (auto it = kPages.find(std::string(path)); it != kPages.end()) return it->second;
        return config.page(path);
    };
    // Records each call that passed the access check; check compares these against what each
    // window may call.
    options.on_call = [seen](const app::Call& call) { seen->insert({call.window, call.command}); };
    auto built = app::build_parts(std::move(options));
    if (!built) {
        std::fprintf(stderr, "probe: %s\n", built.error().c_str());
        return 2;
    }
    shell::GtkShell& shell = built->shell;
    app::App* application = &built->app;

    // Each label opens probe-<label>.html in a window, and its report is read back from that
    // window's address.
    const std::vector<std::string> labels = {"preview", "stranger", "settings"};
    auto* reports = new std::map<std::string, nlohmann::json>();
    // Returns false until all three pages have reported, so the poller keeps calling it. Once they
    // have, it checks everything once, asks the shell to exit with 0 or 1, and returns true.
    auto check = [&, reports, seen]() {
        for (const std::string& label : labels) {
            if (reports->count(label)) continue;
            const std::string uri = shell.page_uri(label);
            const auto hash = uri.find('#');
            // No fragment yet, or an empty one: that page has not reported.
            if (hash == std::string::npos || hash + 1 == uri.size()) continue;
            // Parsed without exceptions; a fragment that is not valid JSON is skipped and read
            // again on the next poll.
            auto parsed = nlohmann::json::parse(percent_decode(uri.substr(hash + 1)), nullptr, false);
            if (!parsed.is_discarded()) (*reports)[label] = parsed;
        }
        if (reports->size() < labels.size()) return false;

        const std::string acl = " not allowed by ACL";
        // preview may listen and may call preview_state, which errors because no preview is open;
        // its settings calls are refused.
        const nlohmann::json& preview = reports->at("preview");
        expect_error(preview, "get_settings", "Command get_settings" + acl);
        expect_error(preview, "set_settings", "Command set_settings" + acl);
        expect_eq("preview listen", preview["listen"], {{"ok", true}});
        expect_error(preview, "preview_state", "the preview is closed");

        // stranger is refused everything, listen included.
        const nlohmann::json& stranger = reports->at("stranger");
        expect_error(stranger, "get_settings", "Command get_settings" + acl);
        expect_error(stranger, "permission_status", "Command permission_status" + acl);
        expect_error(stranger, "listen", "Command listen" + acl);

        const nlohmann::json& s = reports->at("settings");
        // A broken file reads as these defaults, with the save folder under the private HOME.
        const nlohmann::json defaults = {{"captured_by", ""},
                                         {"save_folder", (home / "Downloads").string()},
                                         {"delay", false},
                                         {"daily_update_check", true}};
        expect_eq("get_settings of a broken file", s["get_settings"], {{"ok", defaults}});
        // raw bypasses invoke, so the answer is an HTTP status and text; any status of 400 or more
        // with this text passes.
        if (s["malformed"].value("status", 0) < 400 ||
            !s["malformed"].value("text", std::string()).starts_with(
                "invalid args `settings` for command `set_settings`: ")) {
            failures.push_back("malformed: " + s["malformed"].dump());
        }
        expect_error_prefix(s, "wrong_type", "invalid args `settings` for command `set_settings`: ");
        expect_error(s, "missing", "command set_settings missing required key settings");
        expect_error(s, "bytes",
                     "command set_settings expected a value for key settings but the IPC call "
                     "used a bytes payload");
        expect_error_prefix(s, "bad_permission",
                            "invalid args `permission` for command `start_guide`: ");
        expect_error(s, "unknown", "Command quit" + acl);
        // An empty command name must fail, with any message.
        expect_error_prefix(s, "empty_name", "");
        if (s["bad_path"].value("status", 0) < 400) failures.push_back("bad_path: " + s["bad_path"].dump());
        expect_error_prefix(s, "oversized_json", "invalid args `settings` for command `set_settings`: ");
        expect_error_prefix(s, "oversized_body", "");
        expect_eq("settings listen", s["listen"], {{"ok", true}});
        // Only the shape is checked, since permission state depends on the desktop.
        expect_eq("permission_status", s["permission_status"].contains("ok") &&
                                           s["permission_status"]["ok"].is_object(),
                  true);
        // After all the rejected writes, settings still read as defaults.
        expect_eq("get_settings after all that", s["get_settings_again"], {{"ok", defaults}});

        // Refused calls never reached a handler; nothing was written.
        for (const auto& [window, command] : *seen) {
            // settings may reach the handler with any non-empty command but quit, preview only
            // with preview_state, and stranger with nothing.
            const bool granted = window == "settings" ? command != "quit" && !command.empty()
                                                      : window == "preview" && command == "preview_state";
            if (!granted) failures.push_back("a refused call reached the handler: " + window + " " + command);
        }
        std::ifstream in(settings_file);
        std::stringstream text;
        text << in.rdbuf();
        // No call wrote: the file still holds the broken text.
        expect_eq("settings.json", text.str(), broken);

        for (const std::string& f : failures) std::fprintf(stderr, "FAILED: %s\n", f.c_str());
        // Only requests the exit; shell.run returns this code, and the cleanup after it still
        // runs.
        shell.exit(failures.empty() ? 0 : 1);
        return true;
    };

    // Runs the program's setup, opens the three 300 x 200 windows, then starts polling; a failing
    // status ends run with that error.
    auto ran = shell.run([&, application, check]() -> app::Status {
        if (app::Status ok = app::setup(*application); !ok) return ok;
        for (const std::string& label : labels) {
            app::WindowSpec spec;
            spec.label = label;
            spec.page = "probe-" + label + ".html";
            spec.title = "probe " + label;
            spec.width = 300;
            spec.height = 200;
            if (app::Status opened = shell.open_window(spec); !opened) return opened;
        }
        // Look for the reports on the main thread every 100 ms, for up to two
        // minutes: far more than pages need to load on a loaded machine.
        shell.spawn([&shell, check] {
            // Shared, so the flag outlives both the poller and any main-thread callbacks still
            // queued.
            auto done = std::make_shared<std::atomic<bool>>(false);
            // 1200 polls of 100 ms make the two minutes. check runs only on the main thread, and
            // done stops further checks once it has returned true.
            for (int i = 0; i < 1200 && !done->load(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                shell.on_main([check, done] {
                    if (!done->load() && check()) done->store(true);
                });
            }
            // A last pause lets the final queued check run before a timeout is declared with exit
            // code 3.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            shell.on_main([&shell, done] {
                if (done->load()) return;
                std::fprintf(stderr, "FAILED: the test pages did not report in time\n");
                shell.exit(3);
            });
        });
        return {};
    });
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing, and the home is removed
    // whatever the outcome.
    std::filesystem::remove_all(home, ec);
    if (!ran) {
        std::fprintf(stderr, "probe: %s\n", ran.error().c_str());
        return 2;
    }
    // Exit codes: 0 all as expected, 1 a check failed, 2 the probe could not start, 3 the pages
    // did not report.
    if (*ran == 0) std::printf("bridge: ok\n");
    return *ran;
}
