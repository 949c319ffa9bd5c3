/*
 * Gives the capture code its view of the desktop: the application's desktop when one was given,
 * else a desktop from which every read fails. The Screen Recording test travels in the context as
 * a function, so it is asked each time a capture calls it, not when the context is built.
 */
#include "main/services.h"

#include <unistd.h>

#include "main/app.h"

namespace app {

namespace {

// The desktop of an application that was given none: nothing can be read and
// the capture tool never runs.
class NoDesktop final : public capture::Platform {
public:
    // Every desktop read fails or finds nothing, and run_tool reports "no desktop" without running
    // anything; only the process id and the reading of a tool's output file still work.
    util::Expected<std::vector<capture::WindowRecord>, std::string> window_list(
        std::uint32_t) override {
        return util::unexpected(std::string("no desktop"));
    }
    util::Expected<std::vector<capture::DisplayInfo>, std::int32_t> active_displays() override {
        return util::unexpected(std::int32_t{-1});
    }
    std::optional<capture::Point> pointer() override { return std::nullopt; }
    std::optional<std::string> exe_name(std::int32_t) override { return std::nullopt; }
    capture::ToolRun run_tool(const std::vector<std::string>&) override {
        return capture::ToolRun{std::string("no desktop"), 0};
    }
    std::int32_t own_pid() override { return static_cast<std::int32_t>(::getpid()); }
    util::Expected<std::string, std::string> take_tool_output(const std::string& path) override {
        return capture::take_file(path);
    }
};

}  // namespace

capture::Context capture_context(App& app) {
    // Static, so it outlives every Context built from it.
    static NoDesktop none;
    App* handle = &app;
    return capture::Context{
        app.services.desktop != nullptr ? *app.services.desktop : none, [handle] {
            return permission::granted(handle->permissions,
                                       permission::Permission::ScreenRecording);
        }};
}

}  // namespace app
