// Feeds arbitrary page calls to the bridge's call decoding and the command
// table: the call address's path gives the command, the rest is the body.
// Every call is answered exactly once; a refusal always says why, a JSON
// answer is JSON, and an unknown command is answered as one.
//
// Input: one flag byte, then the encoded path up to the first newline, then
// the body. Bit 0 of the flag marks the body raw bytes; with bit 1 set the
// command is one of the table's, picked by the flag's upper bits, and the
// path is not read.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/commands.h"
#include "shell/protocol.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

// Handlers that answer a fixed value, and check what the table read for them.
class Handlers : public app::Handlers {
public:
    app::JsonResult render_opts(const app::Call&) override { return std::string("{}"); }
    app::BytesResult render_input(const app::Call&) override { return std::string("\x89PNG"); }
    app::NullResult render_output(const app::Call&) override { return {}; }
    app::JsonResult preview_state(const app::Call&, const std::string& id) override {
        return nlohmann::json(id).dump();
    }
    app::BytesResult preview_original(const app::Call&) override { return std::string(); }
    app::JsonResult highlight_start(const app::Call&, const std::vector<record::Rect>&) override {
        return std::string("{}");
    }
    app::JsonResult highlight_save(const app::Call&) override {
        return util::unexpected(std::string("no capture"));
    }
    void overlay_done(const app::OverlayDrag&) override {}
    void overlay_cancel() override {}
    app::SettingsResult get_settings(const app::Call&) override {
        return settings::Settings::defaults();
    }
    app::SettingsResult set_settings(const app::Call&, const settings::Settings& s) override {
        // What the table read must write and read back the same.
        auto back = settings::from_json(settings::to_compact_json(s));
        check(back && *back == s);
        return s;
    }
    std::optional<permission::PermissionStatus> permission_status(const app::Call&) override {
        return std::nullopt;
    }
    app::NullResult start_guide(const app::Call&, permission::Permission) override { return {}; }
    app::NullResult finish_permission_setup(const app::Call&) override { return {}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t flag = data[0];
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t nl = rest.find('\n');
    const std::string_view path = rest.substr(0, nl);
    const std::string_view body =
        nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);

    app::Call call;
    call.window = "fuzz";
    call.raw = (flag & 1) != 0;
    call.body = std::string(body);
    if ((flag & 2) != 0) {
        call.command = std::string(app::kCommandNames[(flag >> 2) % app::kCommandNames.size()]);
    } else {
        const auto command = shell::call_command(path);
        if (!command) return 0;
        check(!command->empty() && command->find('\0') == std::string::npos);
        call.command = *command;
    }

    Handlers handlers;
    std::vector<std::function<void()>> posted;
    std::vector<app::Answer> answers;
    app::handle_command(
        handlers, [&](std::function<void()> task) { posted.push_back(std::move(task)); }, call,
        [&](app::Answer a) { answers.push_back(std::move(a)); });
    for (auto& task : posted) task();

    check(answers.size() == 1);
    const app::Answer& answer = answers[0];
    if (!answer.ok) {
        check(!answer.body.empty());
    } else if (!answer.raw) {
        check(nlohmann::json::accept(answer.body));
    }
    bool known = false;
    for (std::string_view name : app::kCommandNames) known = known || name == call.command;
    if (!known) check(!answer.ok && answer.body == "Command " + call.command + " not found");
    return 0;
}
