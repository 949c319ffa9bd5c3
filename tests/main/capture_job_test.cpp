// The capture job: a saved capture from end to end, every failure with its
// text, the clipboard, and the crop of a drawn region.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "flow/flow.h"
#include "main/capture_fixture.h"
#include "util/json.h"

namespace app::test {
namespace {

using capture::Mode;

// A member of a parsed JSON object, by a path of keys.
const util::json::Value* member(const util::json::Value& v, std::initializer_list<const char*> path) {
    // Walks the key path one level at a time; an empty path returns `v` itself, and any missing
    // key gives nullptr. Within one object the scan does not stop at a match, so when a key
    // repeats, its last value is the one followed.
    const util::json::Value* at = &v;
    for (const char* key : path) {
        const util::json::Value* next = nullptr;
        for (const auto& m : at->members) {
            if (m.key == key) next = &m.value;
        }
        if (!next) return nullptr;
        at = next;
    }
    return at;
}

// Gives "<missing>" rather than null for an absent path, so a failed EXPECT_EQ prints a readable
// value instead of dereferencing nothing.
std::string text_at(const util::json::Value& v, std::initializer_list<const char*> path) {
    const util::json::Value* found = member(v, path);
    return found ? found->text : "<missing>";
}

// A display capture as the freeze makes it, from tool run `n`.
capture::Capture frozen_display(int n = 9) {
    // The area and the monitor are the same global rectangle as the fake shell's display, and the
    // 64 x 48 picture matches it one to one. The region test below relies on this: a cut at image
    // (10, 5) reads back 10, 5 and the run number 9 in its first pixel.
    capture::Capture c;
    c.png = FakeDesktop::picture(64, 48, n);
    c.app_name = "Notes";
    c.exe_name = "app4242";
    c.window_title = "Draft";
    c.pid = 4242;
    c.area = {20, 40, 64, 48};
    c.monitor = {20, 40, 64, 48};
    c.scale_factor = 2;
    c.monitor_id = 101;
    c.mode = Mode::Region;
    return c;
}

using CaptureJob = CaptureTest;

// trigger goes through the whole workflow; settle then alternates spawned workers and main-thread
// tasks until both are empty, so every step of the job has run before the checks.
TEST_F(CaptureJob, AScreenCaptureIsSavedWithItsFooterRecordAndClipboardImage) {
    trigger(app(), Mode::Screen);
    settle();

    const std::string id = saved_id();
    // The id names both saved files, and saved_id() finds it from the one .json in the save
    // folder.
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(files(save_), (std::vector<std::string>{id + ".json", id + ".png"}));
    // The capture passed through staging on its way to the save folder, and nothing may remain
    // there once it is saved.
    EXPECT_TRUE(files(staging()).empty());
    EXPECT_EQ(status(), "Saved " + id + ".png, copied to the clipboard");
    EXPECT_EQ(phase(), Previewing);  // its preview opened while it was saved

    // The record binds the rendered PNG and the texts that were read.
    const std::string png = read_file(save_ / (id + ".png"));
    auto record = util::json::parse(read_file(save_ / (id + ".json")));
    ASSERT_TRUE(record.has_value()) << record.error();
    EXPECT_EQ(text_at(*record, {"id"}), id);
    EXPECT_EQ(text_at(*record, {"captured_by"}), "Jo");
    EXPECT_EQ(text_at(*record, {"mode"}), "monitor");
    EXPECT_EQ(text_at(*record, {"source", "app_name"}), "Notes");
    // The reader answered "a\r\nb"; the record holds "a\nb", so the URL's CRLF is stored as a
    // single LF.
    EXPECT_EQ(text_at(*record, {"url"}), "https://example.org/a\nb");
    EXPECT_EQ(text_at(*record, {"a11y_text"}), "window text");
    EXPECT_EQ(text_at(*record, {"ocr_text"}), "recognized");
    // The hash is checked against the PNG bytes read back from disk, tying the record to the file
    // actually written.
    EXPECT_EQ(text_at(*record, {"png_sha256"}), record::sha256_hex(png));

    // The renderer page was a hidden window, asked once, closed afterwards.
    EXPECT_EQ(renderers_, std::vector<std::string>{"renderer-0"});
    // The renderer window is gone, closed exactly once, and the shared render job slot is empty
    // again, so a later capture starts clean.
    EXPECT_FALSE(shell().has_window("renderer-0"));
    EXPECT_EQ(std::count(shell().closed.begin(), shell().closed.end(), "renderer-0"), 1);
    EXPECT_FALSE(state().render_job.with([](auto& job) { return job.has_value(); }));
    ASSERT_EQ(page_opts.size(), 1u);
    // capturedAt must equal the record's timestamp, scale 2.0 comes from the display, and the
    // URL's newline appears JSON-escaped; highlightedAt is empty for a screen capture.
    EXPECT_EQ(page_opts[0], R"({"capturedBy":"Jo","capturedAt":")" +
                                text_at(*record, {"captured_at_utc"}) +
                                R"(","appName":"Notes","windowTitle":"Draft",)"
                                R"("url":"https://example.org/a\nb","scale":2.0,)"
                                R"("highlightedAt":""})");
    // The rendered PNG is what was written, and what the clipboard holds.
    auto img = flowtest::decode(png);
    ASSERT_TRUE(img.has_value());
    // 48 captured rows plus the 6-row band that with_footer adds gives 54; the width stays 64.
    EXPECT_EQ(std::pair(img->width, img->height), std::pair(64u, 54u));
    EXPECT_EQ(shell().clipboard, png);

    // The accessibility reader was asked about the captured display area.
    std::lock_guard lock(calls_->mutex);
    ASSERT_EQ(calls_->a11y.size(), 1u);
    const text::SourceDescription& d = calls_->a11y[0];
    EXPECT_EQ(d.pid, 4242);
    EXPECT_EQ(d.window_title, "Draft");
    // For a screen capture the reader gets the whole display in global pixels: origin (20, 40),
    // size 64 x 48, scale 2.
    EXPECT_EQ(std::tuple(d.x, d.y, d.width, d.height, d.scale),
              std::tuple(20.0, 40.0, 64.0, 48.0, 2.0));
    EXPECT_FALSE(d.window_capture);
}

// on_open is replaced so the spec can be inspected; it still plays the page so the job can finish.
// shoot is called directly, with no trigger.
TEST_F(CaptureJob, TheRendererWindowIsHiddenAndRunsTheRendererPage) {
    WindowSpec seen;
    shell().on_open = [&](const WindowSpec& spec) {
        seen = spec;
        play_renderer(spec.label);
    };
    shoot(app(), shot::Now{Mode::Screen});
    EXPECT_EQ(seen.label, "renderer-0");
    EXPECT_EQ(seen.page, "renderer.html");
    EXPECT_EQ(seen.kind, WindowSpec::Kind::Hidden);
    // The counter counts renders started; one shot gives 1 and the label suffix renderer-0.
    EXPECT_EQ(state().render_counter.load(), 1u);
}

// The footer needs no recognized text, so the renderer page is asked while
// recognition still runs: here recognition ends only once a renderer window
// was opened (or after two minutes without one).
TEST_F(CaptureJob, TheFooterIsDrawnWhileRecognitionRuns) {
    // Shared through a shared_ptr because the recognizer runs on a text-extraction thread that may
    // outlive the test body.
    struct Opened {
        std::mutex mutex;
        std::condition_variable changed;
        bool renderer = false;
    };
    auto opened = std::make_shared<Opened>();
    shell().on_open = [this, opened](const WindowSpec& spec) {
        if (!spec.label.starts_with("renderer-")) return;
        {
            std::lock_guard lock(opened->mutex);
            opened->renderer = true;
        }
        opened->changed.notify_all();
        play_renderer(spec.label);
    };
    app().services.extractors.recognize = [opened](const std::string&) {
        std::unique_lock lock(opened->mutex);
        const bool first =
            opened->changed.wait_for(lock, std::chrono::minutes(2), [&] { return opened->renderer; });
        return text::OcrResult{first ? "renderer asked first" : "no renderer while recognizing",
                               record::Ocr{"tesseract", {"en-US"}, ""}};
    };

    trigger(app(), Mode::Screen);
    settle();

    const std::string id = saved_id();
    ASSERT_FALSE(id.empty());
    auto record = util::json::parse(read_file(save_ / (id + ".json")));
    ASSERT_TRUE(record.has_value()) << record.error();
    EXPECT_EQ(text_at(*record, {"ocr_text"}), "renderer asked first");
    EXPECT_EQ(text_at(*record, {"url"}), "https://example.org/a\nb");
    EXPECT_EQ(text_at(*record, {"png_sha256"}),
              record::sha256_hex(read_file(save_ / (id + ".png"))));
    EXPECT_EQ(renderers_, std::vector<std::string>{"renderer-0"});
    EXPECT_EQ(status(), "Saved " + id + ".png, copied to the clipboard");
}

// One failure of the job: what makes it fail, the shot, the status text,
// and whether the capture stays staged for the next start.
struct JobFailure {
    // Each row names its step, changes the fixture so that step fails, builds the shot, gives the
    // expected status text, and says whether the capture reached staging.
    const char* name;
    std::function<void(CaptureTest&)> arrange;
    std::function<Shot(CaptureTest&)> shot;
    std::function<std::string(CaptureTest&)> status;
    bool staged;
};

// A live shot of the whole screen; most rows use it.
Shot screen(CaptureTest&) { return shot::Now{Mode::Screen}; }

// An empty `png` keeps the fixture picture; any other string replaces it. The rectangle is in
// image pixels of the frozen display.
Shot frozen_at(const capture::PixelRect& rect, std::string png = "") {
    capture::Capture c = frozen_display();
    if (!png.empty()) c.png = std::move(png);
    return shot::Frozen{record::Shutter::now(), c, rect};
}

// Keeps the header readable but XORs one byte of compressed data: find("IDAT") + 4 is the first
// byte after the chunk type, and the fourth byte from there is flipped. Only decoding the image
// data can fail.
std::string damaged_picture() {
    std::string png = FakeDesktop::picture(64, 48, 9);
    const std::size_t data = png.find("IDAT") + 4;
    png[data + 3] = static_cast<char>(png[data + 3] ^ 0x55);
    return png;
}

// Rows run in the order the job meets its steps. Failures before staging leave nothing staged.
// From the renderer on (staged = true), two files stay in staging and the preview stays open.
const JobFailure kFailures[] = {
    {"SaveFolderCheck", [](CaptureTest& t) { std::filesystem::remove(t.save_); }, screen,
     [](CaptureTest& t) { return "Error: Save folder does not exist: " + t.save_.string(); },
     false},
    {"LiveCapture", [](CaptureTest& t) { t.desktop_->tool_exit = 1; }, screen,
     [](CaptureTest&) {
         // The fake tool exits with status 1, and that exit status appears in the text.
         return std::string("Error: Capture failed: screencapture exited with exit status: 1");
     },
     false},
    {"NoWindowToCapture", [](CaptureTest& t) { t.desktop_->windows.clear(); },
     [](CaptureTest&) -> Shot { return shot::Now{Mode::Window}; },
     [](CaptureTest&) { return std::string("Error: No window of another app is on screen."); },
     false},
    {"CropOfNoPng", [](CaptureTest&) {},
     [](CaptureTest&) { return frozen_at({0, 0, 8, 8}, "not a png"); },
     [](CaptureTest&) { return std::string("Error: capture is not a PNG"); }, false},
    {"CropOutsideTheImage", [](CaptureTest&) {},
     [](CaptureTest&) { return frozen_at({64, 0, 8, 8}); },
     [](CaptureTest&) { return std::string("Error: the region is outside the monitor"); }, false},
    {"CropOfDamagedImageData", [](CaptureTest&) {},
     [](CaptureTest&) { return frozen_at({0, 0, 8, 8}, damaged_picture()); },
     [](CaptureTest&) {
         // The expected text is taken from crop_png on the same bytes, so the row does not depend
         // on the decoder's exact wording.
         return "Error: " + flow::crop_png(damaged_picture(), {0, 0, 8, 8}).error();
     },
     false},
    {"StagingFolder", [](CaptureTest& t) { t.shell().data_dir_error = "no data folder"; }, screen,
     [](CaptureTest&) { return std::string("Error: no data folder"); }, false},
    {"Staging", [](CaptureTest& t) { t.write_file(t.root_ / "data", "a file"); }, screen,
     [](CaptureTest&) { return std::string("Error: Capture not staged: Not a directory"); },
     false},
    {"RendererWindow", [](CaptureTest& t) { t.shell().open_errors["renderer-0"] = "no web view"; },
     screen, [](CaptureTest&) { return std::string("Error: Footer renderer: no web view"); },
     true},
    {"RendererNeverAnswers",
     [](CaptureTest& t) {
         // A silent page with a 30 ms wait makes the wait run out quickly instead of after the
         // fixture's two-minute ceiling.
         t.page = Page::Silent;
         t.app().timings.render_wait = std::chrono::milliseconds(30);
     },
     screen, [](CaptureTest&) { return std::string("Error: Footer renderer did not answer"); },
     true},
    {"RendererPageFailed",
     [](CaptureTest& t) {
         t.page = Page::Fail;
         t.page_failure = R"({"error":"canvas is tainted"})";
     },
     screen, [](CaptureTest&) { return std::string("Error: Footer not drawn: canvas is tainted"); },
     true},
    {"FinalWrite",
     [](CaptureTest& t) {
         // Runs when the renderer window opens, after staging, so the save folder vanishes just
         // before the final write. That write then fails with "No such file or directory".
         t.before_answer = [&t] { std::filesystem::remove_all(t.save_); };
     },
     screen,
     [](CaptureTest&) { return std::string("Error: Files not written: No such file or directory"); },
     true},
};

// Rows show by name in test output.
void PrintTo(const JobFailure& row, std::ostream* os) { *os << row.name; }

class JobFailures : public CaptureTest, public ::testing::WithParamInterface<JobFailure> {};

// Sets the phase and mode that a trigger would set, then calls shoot directly. Only main-thread
// tasks are drained afterwards.
TEST_P(JobFailures, EndTheCaptureWithTheirText) {
    const JobFailure& f = GetParam();
    f.arrange(*this);
    state().workflow.with([](Flow& flow) {
        flow.phase = Shooting;
        flow.mode = Mode::Screen;
    });
    shoot(app(), f.shot(*this));
    shell().drain();

    EXPECT_EQ(status(), f.status(*this));
    // A capture that got as far as its stage has its preview open, which
    // now shows the failure.
    EXPECT_EQ(phase(), f.staged ? Previewing : Idle);
    EXPECT_TRUE(files(save_).empty());
    EXPECT_FALSE(shell().clipboard.has_value());
    // Staged failures leave two files in staging for the next start; earlier ones leave none.
    EXPECT_EQ(files(staging()).size(), f.staged ? 2u : 0u);
    // No renderer window or job is left behind.
    EXPECT_FALSE(state().render_job.with([](auto& job) { return job.has_value(); }));
    // Whatever the failure, no window labelled renderer- may still exist.
    for (const auto& [label, w] : shell().windows) EXPECT_FALSE(label.starts_with("renderer-"));
}

// Uses each row's name as the test name, so a failure reports the step by name.
INSTANTIATE_TEST_SUITE_P(Steps, JobFailures, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<JobFailure>& info) {
                             return std::string(info.param.name);
                         });

// A renderer page that has not answered by the retry (its web process may
// have been ended without a word) is loaded again once, in a fresh process,
// and has the rest of the wait.
struct RetryCase {
    const char* name;
    bool answers_again;
    std::chrono::milliseconds wait;
    // Null means the expected status is the one for a saved capture, built from its id.
    const char* status;  // none: the saved capture's
};

void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }

class RendererRetry : public CaptureTest, public ::testing::WithParamInterface<RetryCase> {};

// Both cases load the same label twice: the shell records one restart of renderer-0, and
// renderers_ records two openings.
TEST_P(RendererRetry, LoadsASilentRendererAgainOnceInAFreshProcess) {
    const RetryCase& c = GetParam();
    page = Page::Silent;
    if (c.answers_again) {
        // Only the second opening, the reload, switches the page to draw, so any answer must come
        // from the fresh load.
        before_answer = [this] {
            if (renderers_.size() == 2) page = Page::Draw;
        };
    }
    // The retry comes after 10 ms. The wait is the overall ceiling: 20 s leaves the reload plenty
    // of time, while 30 ms lets the silent case fail fast.
    app().timings.render_retry = std::chrono::milliseconds(10);
    app().timings.render_wait = c.wait;
    state().workflow.with([](Flow& f) {
        f.phase = Shooting;
        f.mode = Mode::Screen;
    });
    shoot(app(), shot::Now{Mode::Screen});
    shell().drain();

    EXPECT_EQ(shell().restarted, std::vector<std::string>{"renderer-0"});
    EXPECT_EQ(renderers_, (std::vector<std::string>{"renderer-0", "renderer-0"}));
    EXPECT_EQ(status(), c.status ? std::string(c.status)
                                 : "Saved " + saved_id() + ".png, copied to the clipboard");
    // A saved capture is its .json and .png; a failed one leaves the save folder empty.
    EXPECT_EQ(files(save_).size(), c.answers_again ? 2u : 0u);
    EXPECT_FALSE(shell().has_window("renderer-0"));
}

// One page answers after the reload and is saved. The other stays silent and ends with the
// renderer's failure text.
const RetryCase kRetryCases[] = {
    {"AnswersOnceLoadedAgain", true, std::chrono::seconds(20), nullptr},
    {"StaysSilent", false, std::chrono::milliseconds(30), "Error: Footer renderer did not answer"},
};

INSTANTIATE_TEST_SUITE_P(Pages, RendererRetry, ::testing::ValuesIn(kRetryCases),
                         [](const ::testing::TestParamInfo<RetryCase>& info) {
                             return std::string(info.param.name);
                         });

// The clipboard refuses every copy. The capture is still saved, and its status names both the
// refusal and the saved file.
TEST_F(CaptureJob, AClipboardThatRefusesTheImageDoesNotFailTheCapture) {
    shell().clipboard_error = "no clipboard owner";
    trigger(app(), Mode::Screen);
    shell().run_spawned();
    // After one pass of the workers the files are already in the save folder. The status waits for
    // the main queue.
    const std::string id = saved_id();
    shell().drain();

    EXPECT_EQ(status(), "Error: clipboard: no clipboard owner. Saved " + id + ".png");
    EXPECT_EQ(files(save_), (std::vector<std::string>{id + ".json", id + ".png"}));
    EXPECT_FALSE(shell().clipboard.has_value());
    EXPECT_EQ(phase(), Previewing);
    state().preview.with([](std::optional<OpenPreview>& open) {
        ASSERT_TRUE(open.has_value());
        // Once written, the preview's capture holds a Saved, which keeps the clipboard's error
        // text.
        const auto& saved = std::get<std::unique_ptr<Saved>>(open->capture);
        EXPECT_EQ(saved->clipboard, "no clipboard owner");
    });
}

// The Cut page drops the last 20 bytes of the drawn PNG. The file is still saved as drawn, but the
// clipboard step rejects it with the decoder's "Read Error".
TEST_F(CaptureJob, AFooterImageThatDoesNotDecodeIsSavedButNotCopied) {
    // The drawn PNG is checked on the footer's own thread while recognition
    // runs; its verdict still decides the clipboard.
    page = Page::Cut;

    trigger(app(), Mode::Screen);
    settle();
    // The id is read once the workers and tasks have settled; the extra drain lets any late status
    // update land.
    const std::string id = saved_id();
    shell().drain();

    EXPECT_EQ(status(), "Error: clipboard: Read Error. Saved " + id + ".png");
    EXPECT_EQ(files(save_), (std::vector<std::string>{id + ".json", id + ".png"}));
    EXPECT_FALSE(shell().clipboard.has_value());
}

// Each case must return the decoder's own text and leave the clipboard untouched.
TEST_F(CaptureJob, CopyPngGivesTheDecodersTextAndCopiesNothing) {
    // A PNG whose header reads well but whose image data is cut short fails
    // like one that is no PNG at all.
    const std::string png = FakeDesktop::picture(16, 16, 1);
    // The cut copy keeps a valid header but loses the end of the file, so it fails only when its
    // image data is read.
    const std::pair<std::string, std::string> cases[] = {
        {"not a png", "Not a PNG file"},
        {png.substr(0, png.size() - 20), "Read Error"},
    };
    for (const auto& [bytes, want] : cases) {
        auto copied = copy_png(app(), bytes);
        ASSERT_FALSE(copied) << want;
        EXPECT_EQ(copied.error(), want);
    }
    EXPECT_FALSE(shell().clipboard.has_value());
}

// Region (10, 5) 30 x 30 in image pixels. The freeze's shutter id becomes the saved capture's id.
TEST_F(CaptureJob, ARegionOf30By30IsCutFromTheFrozenImage) {
    shot::Frozen frozen{record::Shutter::now(), frozen_display(), {10, 5, 30, 30}};
    const std::string id = frozen.shutter.id;
    state().workflow.with([](Flow& f) { f.phase = Shooting; });

    shoot(app(), frozen);
    shell().drain();

    EXPECT_EQ(saved_id(), id);
    // A frozen shot is cut from the picture it carries, so the fake tool never runs.
    EXPECT_EQ(desktop_->runs, 0);  // nothing captured again
    state().preview.with([&](std::optional<OpenPreview>& open) {
        ASSERT_TRUE(open.has_value());
        const auto& saved = std::get<std::unique_ptr<Saved>>(open->capture);
        auto original = flowtest::decode(saved->original);
        ASSERT_TRUE(original.has_value());
        EXPECT_EQ(std::pair(original->width, original->height), std::pair(30u, 30u));
        // The fake picture's pixels store their own coordinates. The cut's first pixel reads (10,
        // 5) and its last (39, 34), which is 10 + 29 and 5 + 29.
        EXPECT_EQ(std::tuple(original->at(0, 0, 0), original->at(0, 0, 1), original->at(0, 0, 2)),
                  std::tuple(10, 5, 9));
        EXPECT_EQ(std::tuple(original->at(29, 29, 0), original->at(29, 29, 1)),
                  std::tuple(39, 34));
        auto final_png = flowtest::decode(saved->png);
        ASSERT_TRUE(final_png.has_value());
        // 30 region rows plus the 6-row footer band gives 36.
        EXPECT_EQ(std::pair(final_png->width, final_png->height), std::pair(30u, 36u));
        EXPECT_EQ(saved->record.mode, "region");
        // The identity is the freeze's.
        EXPECT_EQ(saved->record.captured_at_utc, frozen.shutter.captured_at_utc);
    });
    // The texts were read from the region, in global pixels.
    std::lock_guard lock(calls_->mutex);
    ASSERT_EQ(calls_->a11y.size(), 1u);
    // Global = monitor origin + image offset: (20 + 10, 40 + 5) = (30, 45). The size stays 30 x 30
    // here because the monitor rectangle and the image have the same size.
    EXPECT_EQ(std::tuple(calls_->a11y[0].x, calls_->a11y[0].y, calls_->a11y[0].width,
                         calls_->a11y[0].height),
              std::tuple(30.0, 45.0, 30.0, 30.0));
}

TEST(Crop, ClipsTheRegionAndPlacesItInGlobalPixels) {
    struct Case {
        capture::PixelRect monitor;
        capture::PixelRect rect;
        std::optional<capture::PixelRect> area;  // none: "the region is outside the monitor"
        std::pair<std::uint32_t, std::uint32_t> size{};
    };
    // Second case: at x 60 only 4 of 10 columns fit in width 64, and at y 40 only 8 rows fit in
    // 48. It is placed at (80, 80). The third case has a negative monitor origin. In the last two
    // cases the region starts exactly at the image's right or bottom edge, which counts as
    // outside.
    const Case cases[] = {
        {{20, 40, 64, 48}, {10, 5, 30, 30}, capture::PixelRect{30, 45, 30, 30}, {30, 30}},
        {{20, 40, 64, 48}, {60, 40, 10, 10}, capture::PixelRect{80, 80, 4, 8}, {4, 8}},
        {{-64, -48, 64, 48}, {0, 0, 2, 2}, capture::PixelRect{-64, -48, 2, 2}, {2, 2}},
        {{20, 40, 64, 48}, {64, 0, 5, 5}, std::nullopt},
        {{20, 40, 64, 48}, {0, 48, 5, 5}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(capture::debug(c.rect));
        capture::Capture cap = frozen_display();
        cap.monitor = c.monitor;
        const capture::PixelRect before = cap.area;
        auto cut = crop(record::Shutter::at(0), cap, c.rect);
        if (!c.area) {
            ASSERT_FALSE(cut.has_value());
            EXPECT_EQ(cut.error(), (Failure{"the region is outside the monitor", false}));
            continue;
        }
        ASSERT_TRUE(cut.has_value()) << cut.error().message;
        EXPECT_EQ(cut->area, *c.area);
        EXPECT_EQ(flow::png_size(cut->capture.png), c.size);
        // crop leaves the capture's own area as it was. The placed region comes back separately in
        // cut->area, and the shutter passes through unchanged.
        EXPECT_EQ(cut->capture.area, before);
        EXPECT_EQ(cut->shutter.captured_at_utc, record::Shutter::at(0).captured_at_utc);
    }
    // Bytes that are not a PNG fail before any clipping, with their own text.
    capture::Capture not_png = frozen_display();
    not_png.png = "GIF89a";
    auto cut = crop(record::Shutter::at(0), not_png, {0, 0, 1, 1});
    ASSERT_FALSE(cut.has_value());
    EXPECT_EQ(cut.error(), (Failure{"capture is not a PNG", false}));
}

}  // namespace
}  // namespace app::test
