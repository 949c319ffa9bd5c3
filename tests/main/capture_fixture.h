// An application that can capture: the fake shell and desktop, fake text
// readers, a renderer page played by the test, and a real save folder and
// data folder (with the real writer) inside the test's temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "flow/png_codec.h"
#include "main/app_fixture.h"
#include "main/capture_job.h"
#include "main/commands.h"
#include "main/fake_desktop.h"
#include "main/handlers.h"
#include "main/workflow.h"
#include "writer/writer.h"

namespace app::test {

// What the fake text readers were asked, shared with the threads that text
// extraction starts (they may outlive a test).
struct TextCalls {
    std::mutex mutex;
    std::vector<text::SourceDescription> a11y;
    int recognized = 0;
};

// How the test's renderer page answers.
enum class Page {
    Draw,    // fetches its job and answers a PNG with a footer band
    Fail,    // answers the JSON body in `page_failure`
    Silent,  // never answers
    Cut,     // answers the PNG with a footer band cut short: its image data ends early
};

class CaptureTest : public AppTest {
public:
    using AppTest::app;
    using AppTest::config_dir;
    using AppTest::open_window;
    using AppTest::perms_;
    using AppTest::read_file;
    using AppTest::root_;
    using AppTest::shell;
    using AppTest::state;
    using AppTest::write_file;

    void SetUp() override {
        AppTest::SetUp();
        save_ = root_ / "save";
        std::filesystem::create_directories(save_);
        shell().data_folder = root_ / "data";
        write_settings(false);
        desktop_ = std::make_unique<FakeDesktop>(shell());
        // One display of 64 x 48 pixels at scale 2, with its origin away from
        // (0, 0) so that global and image pixels differ.
        desktop_->displays = {{{10, 20, 32, 24}, 64, 101}};
        desktop_->windows = {{"Notes", std::string("Draft"), {12, 22, 16, 12}, 7, 4242, 0}};
        shell().displays = {{20, 40, 64, 48, 2}};
        calls_ = std::make_shared<TextCalls>();
        // The status line without the rest of the start-up.
        shell().items = {MenuItem{"status", "Ready", MenuItem::Kind::Plain, false, false}};
        app().tray = Tray{};
        wire();
    }

    // Hands the fakes to the application.
    void wire() {
        handlers_ = std::make_unique<AppHandlers>(app());
        app().services.desktop = desktop_.get();
        auto calls = calls_;
        app().services.extractors.read_a11y = [calls](const text::SourceDescription& d,
                                                      text::Deadline) {
            std::lock_guard lock(calls->mutex);
            calls->a11y.push_back(d);
            return text::Source{"window text", "", "https://example.org/a\r\nb", "browser", ""};
        };
        app().services.extractors.recognize = [calls](const std::string&) {
            {
                std::lock_guard lock(calls->mutex);
                ++calls->recognized;
            }
            return text::OcrResult{"recognized", record::Ocr{"tesseract", {"en-US"}, ""}};
        };
        app().timings.settle = std::chrono::milliseconds(0);
        app().timings.countdown = std::chrono::milliseconds(0);
        // The stand-ins answer at once: the render's and the texts' waits are
        // ceilings that only a hang reaches, however slowly the machine runs
        // (a test of a wait that runs out sets its own).
        app().timings.render_wait = std::chrono::minutes(2);
        app().timings.text_budget = std::chrono::minutes(2);
        shell().on_open = [this](const WindowSpec& spec) {
            if (spec.label.starts_with("renderer-")) play_renderer(spec.label);
        };
    }

    void write_settings(bool delay, const std::string& captured_by = "Jo") {
        write_file(config_dir() / "settings.json",
                   std::string("{\"captured_by\":\"") + captured_by + "\",\"save_folder\":\"" +
                       save_.string() + "\",\"delay\":" + (delay ? "true" : "false") + "}");
    }

    // One command of a page, through the command table; the answer. The two
    // overlay commands leave their work on the main thread's queue.
    Answer call(const std::string& window, const std::string& command, std::string body = "{}",
                bool raw = false) {
        std::optional<Answer> answer;
        handle_command(
            *handlers_, [this](std::function<void()> task) { shell().on_main(std::move(task)); },
            Call{window, command, raw, std::move(body)}, [&](Answer a) { answer = std::move(a); });
        return answer.value_or(Answer::error("no answer"));
    }

    // The renderer page: reads its job and answers as `page` says.
    void play_renderer(const std::string& label) {
        renderers_.push_back(label);
        if (before_answer) before_answer();
        if (page == Page::Silent) return;
        if (page == Page::Fail) {
            call(label, "render_output", page_failure);
            return;
        }
        const Answer opts = call(label, "render_opts");
        const Answer input = call(label, "render_input");
        page_opts.push_back(opts.body);
        std::string drawn = with_footer(input.body);
        if (page == Page::Cut) drawn.resize(drawn.size() - 20);
        call(label, "render_output", drawn, true);
    }

    // The PNG with a band of 6 rows in the footer colour below it.
    static std::string with_footer(const std::string& png) {
        auto img = flowtest::decode(png);
        if (!img) return "not a png";
        const int channels = img->channels();
        for (std::uint32_t y = 0; y < 6; ++y) {
            for (std::uint32_t x = 0; x < img->width; ++x) {
                const std::uint16_t band[] = {0x49, 0x5d, 0xcc, 0xff};
                for (int c = 0; c < channels; ++c) img->samples.push_back(band[c]);
            }
        }
        img->height += 6;
        return flowtest::encode(*img);
    }

    // Runs workers and main-thread tasks until neither is left.
    void settle() {
        while (!shell().spawned.empty() || !shell().main_queue.empty()) {
            shell().run_spawned();
            shell().drain();
        }
    }

    std::uint8_t phase() { return state().workflow.copy().phase; }
    // The last status text, whole (the tooltip's line under the product
    // name; the status item may show it cut).
    std::string status() {
        const std::string& tip = shell().tooltip;
        const auto line = tip.find('\n');
        return line == std::string::npos ? "" : tip.substr(line + 1);
    }

    std::vector<std::string> files(const std::filesystem::path& folder) const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    std::filesystem::path staging() const { return root_ / "data" / "staging"; }

    // The id of the one capture in the save folder, or "".
    std::string saved_id() const {
        for (const std::string& name : files(save_)) {
            if (name.ends_with(".json")) return name.substr(0, name.size() - 5);
        }
        return "";
    }

    // Puts a preview of this capture id in the slot, still saving, and opens
    // its window.
    void open_preview_of(const std::string& id) {
        state().preview.set(OpenPreview{id, Saving{"staged", std::nullopt}});
        ASSERT_TRUE(open_window("preview"));
    }

    std::filesystem::path save_;
    std::unique_ptr<AppHandlers> handlers_;
    std::unique_ptr<FakeDesktop> desktop_;
    std::shared_ptr<TextCalls> calls_;
    Page page = Page::Draw;
    std::string page_failure;
    std::function<void()> before_answer;  // runs when a renderer window opens
    std::vector<std::string> renderers_;   // renderer windows, in order
    std::vector<std::string> page_opts;    // what "render_opts" answered them
};

}  // namespace app::test
