// The guide's desktop for tests: a clock the test moves, a sleep that moves
// it and lets the fake shell's main thread catch up, scripted samples of the
// settings program, and a panel that only records what was asked of it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "guide/desktop.h"
#include "main/fake_shell.h"

namespace app::test {

class FakeGuideDesktop final : public guide::Desktop {
public:
    explicit FakeGuideDesktop(FakeShell& shell) : shell_(shell) {}

    guide::SettingsApp settings_app() override {
        ++samples;
        return settings ? settings(elapsed()) : guide::SettingsApp{};
    }
    std::vector<guide::Rect> screens() override { return displays; }
    guide::Time now() override { return clock; }
    // The watcher sleeps; meanwhile the main thread runs what was posted.
    void sleep(std::chrono::milliseconds period) override {
        shell_.drain();
        clock += period;
    }
    bool on_main_thread() override { return main_thread; }

    void open(permission::Permission p, guide::ActionCallback callback) override {
        log.push_back(std::string("open ") + std::string(permission::name(p)));
        action = std::move(callback);
    }
    void show(const guide::Rect& r, guide::PanelMode mode) override {
        static const char* modes[] = {"instruct", "nudge", "allowed"};
        log.push_back("show " + std::to_string(int(r.x)) + "," + std::to_string(int(r.y)) + " " +
                      modes[static_cast<int>(mode)]);
    }
    void hide() override { log.push_back("hide"); }
    void close() override {
        log.push_back("close");
        closed_at = elapsed();
    }

    // Time since the clock's start.
    std::chrono::milliseconds elapsed() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock - start);
    }
    // The log without repeats of the same entry in a row.
    std::vector<std::string> changes() const {
        std::vector<std::string> out;
        for (const std::string& entry : log) {
            if (out.empty() || out.back() != entry) out.push_back(entry);
        }
        return out;
    }

    const guide::Time start = guide::Time{} + std::chrono::hours(1);
    guide::Time clock = start;
    // The settings program at a time after the clock's start; none: not running.
    std::function<guide::SettingsApp(std::chrono::milliseconds)> settings;
    std::vector<guide::Rect> displays{{0, 0, 1440, 900}};
    bool main_thread = true;
    int samples = 0;
    std::optional<std::chrono::milliseconds> closed_at;
    std::vector<std::string> log;
    guide::ActionCallback action;

private:
    FakeShell& shell_;
};

}  // namespace app::test
