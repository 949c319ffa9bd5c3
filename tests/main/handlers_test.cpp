// The program's command handlers behind the command table.
#include <gtest/gtest.h>

#include "main/app_fixture.h"
#include "main/commands.h"
#include "main/handlers.h"
#include "main/setup.h"

namespace app::test {
namespace {

// Runs each command through handle_command as the command table would, with main-thread work
// queued on the fake shell instead of run at once.
class Handlers : public AppTest {
protected:
    // Builds a fresh AppHandlers for every call and dispatches a Call carrying the window label,
    // command, raw flag and body. It then drains the shell's main queue, so tasks the handler
    // posted through on_main run before the answer is read. A missing answer fails the test, and
    // the returned error Answer "no answer" still gives the caller a value to check.
    Answer call(const std::string& window, const std::string& command, std::string body = "{}",
                bool raw = false) {
        AppHandlers handlers(app());
        std::optional<Answer> answer;
        handle_command(
            handlers, [this](std::function<void()> task) { shell().on_main(std::move(task)); },
            Call{window, command, raw, std::move(body)}, [&](Answer a) { answer = std::move(a); });
        shell().drain();
        EXPECT_TRUE(answer.has_value());
        return answer.value_or(Answer::error("no answer"));
    }
};

TEST_F(Handlers, GetSettingsAnswersTheDefaultsForABrokenFile) {
    // The settings file repeats the "delay" key. get_settings still answers successfully, and the
    // body is the defaults in compact JSON.
    write_file(config_dir() / "settings.json", "{\"delay\": true, \"delay\": false}");
    const Answer a = call("settings", "get_settings");
    ASSERT_TRUE(a.ok) << a.body;
    EXPECT_EQ(a.body, settings::to_compact_json(settings::Settings::defaults()));
}

TEST_F(Handlers, SetSettingsAnswersWhatWasStored) {
    // Runs setup first. The last check reads the "delay" item's checked state from the shell,
    // which the stored settings must have updated.
    ASSERT_TRUE(setup(app()));
    const Answer a = call("settings", "set_settings",
                          R"({"settings":{"captured_by":"  Bo ","save_folder":"/tmp","delay":true,)"
                          R"("daily_update_check":false}})");
    ASSERT_TRUE(a.ok) << a.body;
    // The stored captured_by has lost the spaces around it, and the answer echoes the stored
    // settings rather than the request.
    EXPECT_EQ(a.body,
              R"({"captured_by":"Bo","save_folder":"/tmp","delay":true,"daily_update_check":false})");
    EXPECT_EQ(shell().item_checked("delay"), true);
}

TEST_F(Handlers, SetSettingsWithoutItsArgumentSavesNothing) {
    // captured_by sits at the top level instead of under "settings". The required key is therefore
    // missing, the answer is an error, and no settings file is created.
    const Answer a = call("settings", "set_settings", R"({"captured_by":"Bo"})");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.body, "command set_settings missing required key settings");
    EXPECT_FALSE(std::filesystem::exists(config_dir() / "settings.json"));
}

TEST_F(Handlers, PermissionStatusAsksBothTests) {
    perms_ = {true, false, 0};
    const Answer a = call("settings", "permission_status");
    EXPECT_EQ(a.body, R"({"screen_recording":true,"accessibility":false})");
}

TEST_F(Handlers, FinishPermissionSetupWritesTheMarkerAndClosesTheCallingWindow) {
    // The calling window is opened first so that closing it can succeed; a successful finish
    // answers the JSON text "null".
    ASSERT_TRUE(open_window("settings"));
    const Answer a = call("settings", "finish_permission_setup");
    ASSERT_TRUE(a.ok) << a.body;
    EXPECT_EQ(a.body, "null");
    EXPECT_TRUE(std::filesystem::is_regular_file(config_dir() / "permission-setup-complete"));
    EXPECT_EQ(shell().closed, std::vector<std::string>{"settings"});
}

TEST_F(Handlers, FinishPermissionSetupReportsAWindowThatCannotBeClosed) {
    // No window is open here, so closing "settings" fails and the error names the window.
    const Answer a = call("settings", "finish_permission_setup");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.body, "no window settings");
    // The marker written before stays.
    EXPECT_TRUE(std::filesystem::exists(config_dir() / "permission-setup-complete"));
}

TEST_F(Handlers, OverlayCancelCancelsOnlyWhileSelecting) {
    // Starts every phase at generation 3. Only Selecting is cancelled: it goes to Idle and its
    // generation goes to 4. Every other phase keeps both values, and every call answers "null".
    for (std::uint8_t phase : {Idle, Selecting, CountingDown, Shooting}) {
        state().workflow.with([&](Flow& f) {
            f.phase = phase;
            f.generation = 3;
        });
        const Answer a = call("overlay-0", "overlay_cancel");
        EXPECT_EQ(a.body, "null");
        const Flow flow = state().workflow.copy();
        EXPECT_EQ(flow.phase, phase == Selecting ? std::uint8_t{Idle} : phase) << static_cast<int>(phase);
        EXPECT_EQ(flow.generation, phase == Selecting ? 4u : 3u);
    }
}

}  // namespace
}  // namespace app::test
