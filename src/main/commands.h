// The command table: the one handler the shell calls for every page command
// that passed the access check. It finds the command by name, reads its
// arguments from the call, runs the native handler and turns the result into
// the answer.
//
// Twelve commands run on the calling (main) thread inside the call;
// "overlay_done" and "overlay_cancel" read their arguments, post their work
// to the main thread and answer null at once.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/shell.h"
#include "permission/permission.h"
#include "record/record.h"
#include "settings/settings.h"
#include "util/expected.h"

namespace app {

// The page commands, matched exactly and case-sensitively.
inline constexpr std::array<std::string_view, 14> kCommandNames{
    "render_opts",     "render_input",   "render_output",  "preview_state",
    "preview_original", "highlight_start", "highlight_save", "overlay_done",
    "overlay_cancel",  "get_settings",   "set_settings",   "permission_status",
    "start_guide",     "finish_permission_setup",
};

// The arguments of "overlay_done": the overlay's number and the drag in the
// overlay's view coordinates.
struct OverlayDrag {
    std::uint32_t m = 0;
    std::array<double, 2> from{};
    std::array<double, 2> to{};
    std::array<double, 2> view{};
    bool operator==(const OverlayDrag&) const = default;
};

// A handler's JSON answer (compact JSON text) or its error text.
using JsonResult = util::Expected<std::string, std::string>;
// A handler's raw answer (the bytes as they are) or its error text.
using BytesResult = util::Expected<std::string, std::string>;
// A handler without a result: answered as null.
using NullResult = util::Expected<void, std::string>;
using SettingsResult = util::Expected<settings::Settings, std::string>;

// The native side of the commands, implemented by the application. Every
// function except the two overlay ones runs on the main thread inside the
// call; `call` names the calling window and carries the request as it came.
class Handlers {
public:
    virtual ~Handlers() = default;

    // Renderer pages ("renderer-<n>").
    virtual JsonResult render_opts(const Call& call) = 0;      // FooterOpts
    virtual BytesResult render_input(const Call& call) = 0;    // the capture PNG
    virtual NullResult render_output(const Call& call) = 0;    // body: PNG bytes or {"error":..}

    // The preview page.
    virtual JsonResult preview_state(const Call& call, const std::string& id) = 0;  // PreviewStatus
    virtual BytesResult preview_original(const Call& call) = 0;  // the PNG without footer
    virtual JsonResult highlight_start(const Call& call,
                                       const std::vector<record::Rect>& rects) = 0;  // FooterOpts
    virtual JsonResult highlight_save(const Call& call) = 0;  // body: the marked PNG; HighlightSaved

    // Overlay pages: the work posted to the main thread after the call was
    // answered null.
    virtual void overlay_done(const OverlayDrag& drag) = 0;
    virtual void overlay_cancel() = 0;

    // The settings and permission-setup pages.
    virtual SettingsResult get_settings(const Call& call) = 0;
    virtual SettingsResult set_settings(const Call& call, const settings::Settings& s) = 0;
    // None where the permissions cannot be tested (answered null).
    virtual std::optional<permission::PermissionStatus> permission_status(const Call& call) = 0;
    virtual NullResult start_guide(const Call& call, permission::Permission p) = 0;
    virtual NullResult finish_permission_setup(const Call& call) = 0;
};

// Posts a task to the main thread without waiting for it (`Shell::on_main`).
using PostToMain = std::function<void(std::function<void()>)>;

// Handles one call and answers it exactly once through `respond`: JSON for
// every command but "render_input" and "preview_original", which answer raw
// bytes; an error text for an unknown command ("Command {} not found"), an
// argument that cannot be read, or a handler's failure. `handlers` must
// outlive the tasks posted for the overlay commands.
void handle_command(Handlers& handlers, const PostToMain& on_main, const Call& call,
                    const Respond& respond);

}  // namespace app
