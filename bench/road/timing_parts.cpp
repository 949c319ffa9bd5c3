// The program as bench/road_bench.sh measures it: the same program with
// time stamps at the borders of a capture's stages. Each stamp is one line
// "<event> <seconds>" (steady clock, the clock of Python's time.monotonic())
// appended to the file named by TAMBERLYN_BENCH_TIMES. Events:
//   tool_start, tool_end       the capture tool's run
//   a11y_start, a11y_end       the accessibility read
//   ocr_start, ocr_end         text recognition
//   page <path>                a page or module served to a window; the
//                              renderer page and the footer module are served
//                              with imports of "/bench-mark-<step>.mjs" after
//                              each of their steps (opts, input, decoded,
//                              drawn, encoded), so the served marks time them
//   create <name>, moved <name>
//                              a file created in, or renamed into, one of the
//                              folders in TAMBERLYN_BENCH_WATCH (":"-separated)
// Only this benchmark build has these hooks; the program has none.
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "main/program_parts.h"

namespace {

void stamp(const std::string& event) {
    static std::mutex mutex;
    static const char* path = std::getenv("TAMBERLYN_BENCH_TIMES");
    if (!path || !*path) return;
    const double now =
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    char line[512];
    const int n = std::snprintf(line, sizeof line, "%s %.6f\n", event.c_str(), now);
    std::lock_guard lock(mutex);
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    (void)!::write(fd, line, static_cast<std::size_t>(n));
    ::close(fd);
}

class TimedDesktop final : public capture::Platform {
public:
    explicit TimedDesktop(capture::Platform& inner) : inner_(inner) {}
    util::Expected<std::vector<capture::WindowRecord>, std::string> window_list(
        std::uint32_t options) override {
        return inner_.window_list(options);
    }
    util::Expected<std::vector<capture::DisplayInfo>, std::int32_t> active_displays() override {
        return inner_.active_displays();
    }
    std::optional<capture::Point> pointer() override { return inner_.pointer(); }
    std::optional<std::string> exe_name(std::int32_t pid) override { return inner_.exe_name(pid); }
    capture::ToolRun run_tool(const std::vector<std::string>& args) override {
        stamp("tool_start");
        capture::ToolRun run = inner_.run_tool(args);
        stamp("tool_end");
        return run;
    }
    std::int32_t own_pid() override { return inner_.own_pid(); }
    util::Expected<std::string, std::string> take_tool_output(const std::string& path) override {
        return inner_.take_tool_output(path);
    }

private:
    capture::Platform& inner_;
};

// Stamps files created in and renamed into the watched folders.
void watch_folders() {
    const char* list = std::getenv("TAMBERLYN_BENCH_WATCH");
    if (!list || !*list) return;
    const int fd = ::inotify_init1(IN_CLOEXEC);
    if (fd < 0) return;
    std::stringstream folders(list);
    for (std::string folder; std::getline(folders, folder, ':');) {
        if (!folder.empty()) ::inotify_add_watch(fd, folder.c_str(), IN_CREATE | IN_MOVED_TO);
    }
    std::thread([fd] {
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got <= 0) return;
            for (ssize_t at = 0; at < got;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                const char* kind = e->mask & IN_CREATE ? "create " : "moved ";
                if (e->len > 0) stamp(kind + std::string(e->name));
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
    }).detach();
}

struct Mark {
    std::string_view path;
    std::string_view after;  // the statement the mark follows
    std::string_view step;
};

constexpr Mark kMarks[] = {
    {"/renderer.js", "await bridge.invoke('render_opts');", "opts"},
    {"/renderer.js", "await bridge.invoke('render_input');", "input"},
    {"/footer.mjs", "await decodePng(bytes);", "decoded"},
    {"/footer.mjs",
     "ctx.fillText(FOOTER_LINK, layout.canvasWidth - layout.pad, centre(layout.linkLine));",
     "drawn"},
    {"/footer.mjs", "await encodePng(canvas);", "encoded"},
};

// The page with its marks; a statement that is not found gets none.
std::string with_marks(std::string_view path, std::string page) {
    for (const Mark& m : kMarks) {
        if (m.path != path) continue;
        const std::size_t at = page.find(m.after);
        if (at == std::string::npos) continue;
        page.insert(at + m.after.size(),
                    " await import('/bench-mark-" + std::string(m.step) + ".mjs');");
    }
    return page;
}

}  // namespace

namespace app {

std::optional<std::string> program_page(const config::ProductConfig& config,
                                        std::string_view path) {
    stamp("page " + std::string(path));
    if (path.starts_with("/bench-mark-")) return std::string("export {};\n");
    std::optional<std::string> page = config.page(path);
    if (page) *page = with_marks(path, std::move(*page));
    return page;
}

void program_services(Services& services) {
    if (services.desktop) services.desktop = new TimedDesktop(*services.desktop);
    text::Extractors inner = services.extractors;
    services.extractors.read_a11y = [inner](const text::SourceDescription& d, text::Deadline by) {
        stamp("a11y_start");
        text::Source source = inner.read_a11y(d, by);
        stamp("a11y_end");
        return source;
    };
    services.extractors.recognize = [inner](const std::string& png) {
        stamp("ocr_start");
        text::OcrResult result = inner.recognize(png);
        stamp("ocr_end");
        return result;
    };
    watch_folders();
}

}  // namespace app
