// The capture workflow: every transition of the capture phase, the late
// results it drops, the live-capture step and the countdown's place.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

#include "main/capture_fixture.h"
#include "main/preview.h"
#include "main/settings_window.h"
#include "main/tray.h"

namespace app::test {
namespace {

using capture::Mode;

// A drag on overlay 0 from view point (5, 3) to (20, 18): the display's view
// is 32 x 24 points over a 64 x 48 image, so the region is (10, 6, 30, 30).
const char* const kDrag = R"({"m":0,"from":[5,3],"to":[20,18],"view":[32,24]})";
// Both axes scale by 2 (64 / 32 and 48 / 24). The from point (5, 3) becomes (10, 6), and the size
// is (20 - 5) * 2 = 30 by (18 - 3) * 2 = 30.
const capture::PixelRect kDragRect{10, 6, 30, 30};

// Starts a capture of the given mode through trigger(), as a hotkey press would.
void press(CaptureTest& t, Mode mode) { trigger(t.app(), mode); }

// A region capture with its overlays up.
void selecting(CaptureTest& t) {
    press(t, Mode::Region);
    // Settling runs the freeze worker and its main-thread result, which opens the overlays. The
    // ASSERT below returns from this helper only; PhaseTable checks HasFatalFailure afterwards.
    t.settle();
    ASSERT_EQ(t.phase(), Selecting);
}

void counting_down(CaptureTest& t, Mode mode) {
    // Turns the delay setting on, which makes the capture count down.
    t.write_settings(true);
    press(t, mode);
    // Nothing is settled, so the countdown timer stays in spawned for the test to run.
    ASSERT_EQ(t.phase(), CountingDown);
}

void set_phase(CaptureTest& t, std::uint8_t phase) {
    // Writes the phase alone: no window, hotkey or worker comes with it.
    t.state().workflow.with([phase](Flow& f) { f.phase = phase; });
}

void overlay_done(CaptureTest& t, const std::string& body) {
    // The page call is answered before its work runs (see
    // OverlayDoneAfterOverlayCancelChangesNothing); drain runs the work it posted.
    t.call("overlay-0", "overlay_done", body);
    t.shell().drain();
}

void escape(CaptureTest& t) { on_hotkey_press(t.app(), escape_hotkey()); }

// Per the rows, the escape hotkey is registered while overlays or a countdown are up and released
// otherwise.
bool esc_held(CaptureTest& t) { return t.shell().hotkey_registered(escape_hotkey()); }

// The capture's final files were written and nothing else is left.
void expect_saved(CaptureTest& t) {
    const std::string id = t.saved_id();
    ASSERT_FALSE(id.empty());
    // Only the record and the image remain in the save folder, and staging is empty again.
    EXPECT_EQ(t.files(t.save_), (std::vector<std::string>{id + ".json", id + ".png"}));
    EXPECT_TRUE(t.files(t.staging()).empty());
    EXPECT_EQ(t.status(), "Saved " + id + ".png, copied to the clipboard");
}

// Nothing was captured, staged or written.
void expect_nothing_written(CaptureTest& t) {
    EXPECT_TRUE(t.files(t.save_).empty());
    EXPECT_TRUE(t.files(t.staging()).empty());
    EXPECT_FALSE(t.shell().clipboard.has_value());
}

// arrange builds the starting state and event is the step under test. to is the phase required
// afterwards; check runs only once that holds.
struct Row {
    const char* name;
    std::function<void(CaptureTest&)> arrange;
    std::function<void(CaptureTest&)> event;
    std::uint8_t to;
    std::function<void(CaptureTest&)> check;
};

const Row kRows[] = {
    {"IdleTriggerWithoutSaveFolder",
     [](CaptureTest& t) { std::filesystem::remove(t.save_); },
     [](CaptureTest& t) { press(t, Mode::Screen); }, Idle,
     [](CaptureTest& t) {
         // No worker starts and the mode is left unset.
         EXPECT_EQ(t.status(), "Error: Save folder does not exist: " + t.save_.string());
         EXPECT_TRUE(t.shell().spawned.empty());
         EXPECT_FALSE(t.state().workflow.copy().mode.has_value());
     }},
    {"PreviewingTriggerWithoutSaveFolderClosesThePreviewFirst",
     [](CaptureTest& t) {
         // The phase is set directly, so the preview here belongs to no capture; a trigger still
         // closes it before failing.
         set_phase(t, Previewing);
         ASSERT_TRUE(t.open_window("preview"));
         std::filesystem::remove(t.save_);
     },
     [](CaptureTest& t) { press(t, Mode::Region); }, Idle,
     [](CaptureTest& t) {
         EXPECT_EQ(t.shell().closed, std::vector<std::string>{"preview"});
         EXPECT_EQ(t.status(), "Error: Save folder does not exist: " + t.save_.string());
         EXPECT_TRUE(t.shell().spawned.empty());
     }},
    {"IdleTriggerRegionFreezes",
     [](CaptureTest&) {},
     [](CaptureTest& t) { press(t, Mode::Region); }, Selecting,
     [](CaptureTest& t) {
         // The first trigger raises generation from 0 to 1 and records the mode without a delay.
         const Flow f = t.state().workflow.copy();
         EXPECT_EQ(f.generation, 1u);
         EXPECT_EQ(f.mode, Mode::Region);
         EXPECT_FALSE(f.delay);
         EXPECT_TRUE(esc_held(t));
         // The freeze runs on a worker; nothing is captured before it runs.
         EXPECT_EQ(t.shell().spawned.size(), 1u);
         // The freeze has not yet taken an image: the tool runs only when the worker does.
         EXPECT_EQ(t.desktop_->runs, 0);
         t.shell().run_spawned();
         EXPECT_EQ(t.desktop_->runs, 1);
     }},
    {"PreviewingTriggerRegionClosesThePreviewAndResetsTheFlow",
     [](CaptureTest& t) {
         ASSERT_TRUE(t.open_window("preview"));
         // Leftovers of a previous capture in the flow.
         t.state().workflow.with([](Flow& f) {
             f.phase = Previewing;
             f.generation = 5;
             f.captures.resize(2);
             f.shutter = record::Shutter::at(0);
             f.pending_region = std::pair{1u, capture::PixelRect{1, 2, 3, 4}};
         });
     },
     [](CaptureTest& t) { press(t, Mode::Region); }, Selecting,
     [](CaptureTest& t) {
         EXPECT_EQ(t.shell().closed, std::vector<std::string>{"preview"});
         const Flow f = t.state().workflow.copy();
         // A new capture raises generation from 5 to 6 and clears every leftover.
         EXPECT_EQ(f.generation, 6u);
         EXPECT_TRUE(f.captures.empty());
         EXPECT_FALSE(f.shutter.has_value());
         EXPECT_FALSE(f.pending_region.has_value());
     }},
    {"IdleTriggerWindowWithDelayCountsDown",
     [](CaptureTest& t) { t.write_settings(true); },
     [](CaptureTest& t) { press(t, Mode::Window); }, CountingDown,
     [](CaptureTest& t) {
         // The countdown panel is a 120 x 120 panel that ignores the mouse and never takes the
         // keyboard (keyed 0). Its one worker is the timer, and nothing has been captured yet.
         const Flow f = t.state().workflow.copy();
         EXPECT_TRUE(f.delay);
         EXPECT_EQ(f.mode, Mode::Window);
         ASSERT_TRUE(t.shell().has_window("countdown"));
         const auto& w = t.shell().windows.at("countdown");
         EXPECT_EQ(w.spec.page, "countdown.html");
         EXPECT_EQ(w.spec.kind, WindowSpec::Kind::Panel);
         EXPECT_EQ(w.spec.width, 120);
         EXPECT_EQ(w.spec.height, 120);
         EXPECT_TRUE(w.ignores_mouse);
         EXPECT_TRUE(w.visible);
         EXPECT_EQ(w.keyed, 0);
         EXPECT_TRUE(esc_held(t));
         EXPECT_EQ(t.shell().spawned.size(), 1u);  // the timer
         EXPECT_EQ(t.desktop_->runs, 0);
     }},
    {"IdleTriggerScreenWithoutDelayShoots",
     [](CaptureTest&) {},
     [](CaptureTest& t) { press(t, Mode::Screen); }, Shooting,
     [](CaptureTest& t) {
         // Screen without a delay goes straight to Shooting, with no escape hotkey and no
         // countdown.
         EXPECT_FALSE(esc_held(t));
         EXPECT_FALSE(t.shell().has_window("countdown"));
         ASSERT_EQ(t.shell().spawned.size(), 1u);
         t.settle();
         expect_saved(t);
         // A screen capture's record gives its mode as "monitor".
         EXPECT_NE(t.read_file(t.save_ / (t.saved_id() + ".json")).find("\"mode\": \"monitor\""),
                   std::string::npos);
     }},
    {"SelectingTriggerCancels",
     [](CaptureTest& t) { selecting(t); },
     [](CaptureTest& t) { press(t, Mode::Screen); }, Idle,
     [](CaptureTest& t) {
         // A trigger while selecting cancels rather than starting the new mode: overlays close and
         // generation moves to 2.
         EXPECT_FALSE(t.shell().has_window("overlay-0"));
         EXPECT_EQ(t.state().workflow.copy().generation, 2u);
         EXPECT_TRUE(t.state().workflow.copy().captures.empty());
         EXPECT_FALSE(esc_held(t));
         // Settling runs the cancelled capture's freeze, whose result is dropped, so nothing is
         // written.
         t.settle();
         expect_nothing_written(t);
     }},
    {"CountingDownTriggerCancels",
     [](CaptureTest& t) { counting_down(t, Mode::Window); },
     [](CaptureTest& t) { press(t, Mode::Region); }, Idle,
     [](CaptureTest& t) {
         EXPECT_FALSE(t.shell().has_window("countdown"));
         EXPECT_FALSE(esc_held(t));
         // existing comment aside, the dropped timer leaves the phase at Idle.
         t.settle();  // the timer still ends, and changes nothing
         EXPECT_EQ(t.phase(), Idle);
         expect_nothing_written(t);
     }},
    {"ShootingTriggerDoesNothing",
     [](CaptureTest& t) { press(t, Mode::Screen); },
     [](CaptureTest& t) { press(t, Mode::Region); }, Shooting,
     [](CaptureTest& t) {
         // While shooting, a trigger changes nothing: generation stays 1 and no second worker
         // starts.
         EXPECT_EQ(t.state().workflow.copy().generation, 1u);
         EXPECT_EQ(t.shell().spawned.size(), 1u);
     }},
    {"InstallingTriggerDoesNothing",
     [](CaptureTest& t) { set_phase(t, Installing); },
     [](CaptureTest& t) { press(t, Mode::Window); }, Installing,
     [](CaptureTest& t) {
         // While installing, a trigger is ignored before any capture starts: generation stays 0
         // and nothing opens.
         EXPECT_EQ(t.state().workflow.copy().generation, 0u);
         EXPECT_TRUE(t.shell().spawned.empty());
         EXPECT_TRUE(t.shell().opened.empty());
     }},
    {"FreezeResultOpensOneOverlayPerDisplay",
     [](CaptureTest& t) {
         // A second display of 40 x 30 pixels at scale 1, right of the first.
         t.desktop_->displays.push_back({{42, 20, 40, 30}, 40, 102});
         press(t, Mode::Region);
     },
     [](CaptureTest& t) { t.settle(); }, Selecting,
     [](CaptureTest& t) {
         const Flow f = t.state().workflow.copy();
         // One capture per display; the second one carries the added display's monitor id 102.
         ASSERT_EQ(f.captures.size(), 2u);
         EXPECT_EQ(f.captures[1].monitor_id, 102u);
         EXPECT_TRUE(f.shutter.has_value());
         ASSERT_TRUE(t.shell().has_window("overlay-0"));
         ASSERT_TRUE(t.shell().has_window("overlay-1"));
         const auto& o0 = t.shell().windows.at("overlay-0");
         const auto& o1 = t.shell().windows.at("overlay-1");
         EXPECT_EQ(o0.spec.page, "overlay.html?m=0");
         EXPECT_EQ(o1.spec.page, "overlay.html?m=1");
         EXPECT_EQ(o0.spec.kind, WindowSpec::Kind::Panel);
         // Each covers its display, in points.
         EXPECT_EQ(std::tuple(*o0.spec.x, *o0.spec.y, o0.spec.width, o0.spec.height),
                   std::tuple(10.0, 20.0, 32.0, 24.0));
         EXPECT_EQ(std::tuple(*o1.spec.x, *o1.spec.y, o1.spec.width, o1.spec.height),
                   std::tuple(42.0, 20.0, 40.0, 30.0));
         // Only the first takes the keyboard.
         EXPECT_TRUE(o0.visible && o1.visible);
         EXPECT_EQ(o0.keyed, 1);
         EXPECT_EQ(o1.keyed, 0);
         EXPECT_TRUE(esc_held(t));
     }},
    {"FreezeResultCaptureError",
     [](CaptureTest& t) {
         // A nonzero tool exit makes the freeze fail; its exit status appears in the status text.
         t.desktop_->tool_exit = 1;
         press(t, Mode::Region);
     },
     [](CaptureTest& t) { t.settle(); }, Idle,
     [](CaptureTest& t) {
         EXPECT_EQ(t.status(), "Error: Capture failed: screencapture exited with exit status: 1");
         // The failure leaves no window open and releases escape.
         EXPECT_TRUE(t.shell().windows.empty());
         EXPECT_FALSE(esc_held(t));
     }},
    {"FreezeResultCaptureErrorGoesToAPreviewStillSaving",
     [](CaptureTest& t) {
         t.desktop_->tool_exit = 1;
         press(t, Mode::Region);
         // A preview of an earlier capture is still saving when this freeze fails.
         t.open_preview_of("earlier");
     },
     [](CaptureTest& t) { t.settle(); }, Previewing,
     [](CaptureTest& t) {
         const std::string text = "Capture failed: screencapture exited with exit status: 1";
         EXPECT_EQ(t.status(), "Error: " + text);
         t.state().preview.with([&](std::optional<OpenPreview>& open) {
             ASSERT_TRUE(open.has_value());
             // The error goes to that preview's Saving entry, and the preview gets a
             // "preview-state" event, so the phase stays Previewing.
             EXPECT_EQ(std::get<Saving>(open->capture).error, text);
         });
         EXPECT_EQ(t.shell().events,
                   (std::vector<FakeShell::Event>{{"preview", "preview-state", "null"}}));
     }},
    {"FreezeResultWithoutScreenRecordingOpensTheSettings",
     [](CaptureTest& t) {
         // Screen Recording off stops the freeze before the tool runs.
         t.perms_.screen_recording = false;
         press(t, Mode::Region);
     },
     [](CaptureTest& t) { t.settle(); }, Idle,
     [](CaptureTest& t) {
         EXPECT_EQ(t.status(), "Screen Recording is off. Allow it in Settings.");
         ASSERT_TRUE(t.shell().has_window("settings"));
         EXPECT_EQ(t.shell().windows.at("settings").spec.page, "settings.html");
         EXPECT_EQ(t.shell().windows.at("settings").spec.title, "Tamberlyn Screenshot settings");
         EXPECT_EQ(t.shell().windows.at("settings").spec.height, 640);
         // The tool never ran.
         EXPECT_EQ(t.desktop_->runs, 0);
     }},
    {"AnOverlayThatCannotOpenEndsTheCapture",
     [](CaptureTest& t) {
         t.desktop_->displays.push_back({{42, 20, 40, 30}, 40, 102});
         // Only the second display's overlay fails to open.
         t.shell().open_errors["overlay-1"] = "no room";
         press(t, Mode::Region);
     },
     [](CaptureTest& t) { t.settle(); }, Idle,
     [](CaptureTest& t) {
         EXPECT_EQ(t.status(), "Error: Region overlay: no room");
         EXPECT_EQ(t.shell().opened, std::vector<std::string>{"overlay-0"});
         // The first overlay was opened, then closed when the second failed, and the frozen
         // captures were dropped.
         EXPECT_EQ(t.shell().closed, std::vector<std::string>{"overlay-0"});
         EXPECT_TRUE(t.state().workflow.copy().captures.empty());
     }},
    {"OverlayDoneShootsTheFrozenRegion",
     [](CaptureTest& t) { selecting(t); },
     [](CaptureTest& t) { overlay_done(t, kDrag); }, Shooting,
     [](CaptureTest& t) {
         EXPECT_FALSE(t.shell().has_window("overlay-0"));
         EXPECT_FALSE(esc_held(t));
         // The frozen captures and shutter are handed to the shooting job and cleared from the
         // flow; generation is unchanged.
         const Flow f = t.state().workflow.copy();
         EXPECT_TRUE(f.captures.empty());
         EXPECT_FALSE(f.shutter.has_value());
         EXPECT_EQ(f.generation, 1u);
         // The job crops the frozen image (tool run 1) and captures nothing.
         t.settle();
         expect_saved(t);
         // The freeze's single run is the only one: the job crops the frozen image.
         EXPECT_EQ(t.desktop_->runs, 1);
     }},
    {"OverlayDoneWithDelayCountsDown",
     [](CaptureTest& t) {
         t.write_settings(true);
         selecting(t);
     },
     [](CaptureTest& t) { overlay_done(t, kDrag); }, CountingDown,
     [](CaptureTest& t) {
         EXPECT_FALSE(t.shell().has_window("overlay-0"));
         EXPECT_TRUE(t.shell().has_window("countdown"));
         EXPECT_TRUE(esc_held(t));
         // With a delay the frozen images are dropped and only the region is kept, to be shot
         // again live after the countdown.
         const Flow f = t.state().workflow.copy();
         EXPECT_TRUE(f.captures.empty());
         EXPECT_FALSE(f.shutter.has_value());
         ASSERT_TRUE(f.pending_region.has_value());
         // Overlay 0's monitor id (101 here) is paired with kDragRect.
         EXPECT_EQ(f.pending_region->first, 101u);
         EXPECT_EQ(f.pending_region->second, kDragRect);
     }},
    {"OverlayDoneWithoutADragCancels",
     [](CaptureTest& t) { selecting(t); },
     [](CaptureTest& t) { overlay_done(t, R"({"m":0,"from":[5,3],"to":[5,3],"view":[32,24]})"); },
     Idle,
     [](CaptureTest& t) {
         EXPECT_FALSE(t.shell().has_window("overlay-0"));
         EXPECT_TRUE(t.shell().spawned.empty());
         expect_nothing_written(t);
     }},
    {"OverlayDoneOnAnOverlayThatIsNotThereCancels",
     [](CaptureTest& t) { selecting(t); },
     [](CaptureTest& t) { overlay_done(t, R"({"m":1,"from":[5,3],"to":[20,18],"view":[32,24]})"); },
     Idle, [](CaptureTest& t) { EXPECT_TRUE(t.shell().spawned.empty()); }},
    {"OverlayCancelCancels",
     [](CaptureTest& t) { selecting(t); },
     [](CaptureTest& t) {
         t.call("overlay-0", "overlay_cancel");
         t.shell().drain();
     },
     Idle, [](CaptureTest& t) { EXPECT_FALSE(t.shell().has_window("overlay-0")); }},
    {"EscapeWhileSelectingCancels",
     [](CaptureTest& t) { selecting(t); },
     [](CaptureTest& t) { escape(t); }, Idle,
     [](CaptureTest& t) {
         EXPECT_FALSE(t.shell().has_window("overlay-0"));
         EXPECT_FALSE(esc_held(t));
     }},
    {"ACountdownPanelThatCannotOpenEndsTheCapture",
     [](CaptureTest& t) {
         t.write_settings(true);
         // The countdown panel fails to open while the delay is on.
         t.shell().open_errors["countdown"] = "no room";
     },
     [](CaptureTest& t) { press(t, Mode::Window); }, Idle,
     [](CaptureTest& t) {
         EXPECT_EQ(t.status(), "Error: Countdown: no room");
         // The failed panel means no timer is started.
         EXPECT_TRUE(t.shell().spawned.empty());
         EXPECT_FALSE(esc_held(t));
     }},
    {"CountdownDoneShootsNow",
     [](CaptureTest& t) { counting_down(t, Mode::Window); },
     [](CaptureTest& t) {
         // Runs the timer, then its main-thread result, which starts the live shot.
         t.shell().run_spawned();
         t.shell().drain();
     },
     Shooting,
     [](CaptureTest& t) {
         EXPECT_FALSE(esc_held(t));
         // The panel stays until the capture is saved; the live capture hid it.
         EXPECT_TRUE(t.shell().has_window("countdown"));
         t.settle();
         expect_saved(t);
         EXPECT_FALSE(t.shell().has_window("countdown"));
         // A window capture's record gives its mode as "window".
         EXPECT_NE(t.read_file(t.save_ / (t.saved_id() + ".json")).find("\"mode\": \"window\""),
                   std::string::npos);
     }},
    {"CountdownDoneShootsTheDrawnRegionAgainLive",
     [](CaptureTest& t) {
         t.write_settings(true);
         selecting(t);
         overlay_done(t, kDrag);
     },
     [](CaptureTest& t) {
         t.shell().run_spawned();
         t.shell().drain();
     },
     Shooting,
     [](CaptureTest& t) {
         t.settle();
         expect_saved(t);
         // The display was captured again (tool run 2) and cut to the region.
         EXPECT_EQ(t.desktop_->runs, 2);
         auto img = flowtest::decode(t.read_file(t.save_ / (t.saved_id() + ".png")));
         ASSERT_TRUE(img.has_value());
         EXPECT_EQ(img->width, 30u);
         EXPECT_EQ(img->height, 36u);  // 30 rows and the band
         // The test expects the first pixel's first two channels to equal kDragRect's origin (10,
         // 6), so the crop starts at the drawn corner.
         EXPECT_EQ(std::tuple(img->at(0, 0, 0), img->at(0, 0, 1), img->at(0, 0, 2)),
                   std::tuple(10, 6, 2));
     }},
    {"EscapeWhileCountingDownCancels",
     [](CaptureTest& t) { counting_down(t, Mode::Screen); },
     [](CaptureTest& t) { escape(t); }, Idle,
     [](CaptureTest& t) {
         EXPECT_FALSE(t.shell().has_window("countdown"));
         EXPECT_FALSE(esc_held(t));
     }},
    {"SavedWhileItsPreviewIsOpen",
     [](CaptureTest& t) {
         press(t, Mode::Screen);
         // Runs the job; its main-thread results stay queued until the event drains them.
         t.shell().run_spawned();
     },
     [](CaptureTest& t) { t.shell().drain(); }, Previewing,
     [](CaptureTest& t) {
         const std::string id = t.saved_id();
         EXPECT_EQ(t.status(), "Saved " + id + ".png, copied to the clipboard");
         EXPECT_EQ(t.shell().events,
                   (std::vector<FakeShell::Event>{{"preview", "preview-state", "null"}}));
         t.state().preview.with([&](std::optional<OpenPreview>& open) {
             ASSERT_TRUE(open.has_value());
             // The preview now holds the saved capture: record, png bytes and folder, with no
             // clipboard or highlight entry.
             auto* saved = std::get_if<std::unique_ptr<Saved>>(&open->capture);
             ASSERT_TRUE(saved != nullptr && *saved);
             EXPECT_EQ((*saved)->record.id, id);
             EXPECT_EQ((*saved)->png, t.read_file(t.save_ / (id + ".png")));
             EXPECT_EQ((*saved)->folder, t.save_);
             EXPECT_FALSE((*saved)->clipboard.has_value());
             EXPECT_FALSE((*saved)->highlight.has_value());
         });
     }},
    {"SavedWithAnotherCapturesPreviewOpen",
     [](CaptureTest& t) {
         press(t, Mode::Screen);
         t.shell().run_spawned();
         // The job's own preview opens, then another capture's takes the slot.
         t.shell().main_queue.front()();
         t.shell().main_queue.pop_front();
         // Another capture's preview takes the slot before the job's result arrives.
         t.state().preview.set(OpenPreview{"another", Saving{"staged", std::nullopt}});
     },
     [](CaptureTest& t) { t.shell().drain(); }, Idle,
     [](CaptureTest& t) {
         expect_saved(t);
         // The job saves as usual, but leaves the other preview untouched and sends it no event.
         EXPECT_TRUE(t.shell().events.empty());
         t.state().preview.with([](std::optional<OpenPreview>& open) {
             ASSERT_TRUE(open.has_value());
             EXPECT_TRUE(std::holds_alternative<Saving>(open->capture));
         });
     }},
    {"JobWithoutScreenRecordingOpensTheSettings",
     [](CaptureTest& t) {
         press(t, Mode::Screen);
         // Permission is withdrawn after the trigger, so the job's own check finds it off.
         t.perms_.screen_recording = false;
     },
     [](CaptureTest& t) { t.settle(); }, Idle,
     [](CaptureTest& t) {
         EXPECT_EQ(t.status(), "Screen Recording is off. Allow it in Settings.");
         EXPECT_TRUE(t.shell().has_window("settings"));
         expect_nothing_written(t);
     }},
    {"JobFailureGoesToThePreviewWhileItIsSaving",
     [](CaptureTest& t) {
         press(t, Mode::Screen);
         t.page = Page::Fail;
         // The page reports this failure while the footer is drawn.
         t.page_failure = R"({"error":"canvas is tainted"})";
     },
     [](CaptureTest& t) { t.settle(); }, Previewing,
     [](CaptureTest& t) {
         EXPECT_EQ(t.status(), "Error: Footer not drawn: canvas is tainted");
         EXPECT_EQ(t.shell().events,
                   (std::vector<FakeShell::Event>{{"preview", "preview-state", "null"}}));
         t.state().preview.with([](std::optional<OpenPreview>& open) {
             ASSERT_TRUE(open.has_value());
             // The failure goes to the open preview's Saving entry, so the phase becomes
             // Previewing.
             EXPECT_EQ(std::get<Saving>(open->capture).error, "Footer not drawn: canvas is tainted");
         });
         // Nothing else of the flow is reset.
         EXPECT_EQ(t.state().workflow.copy().mode, Mode::Screen);
     }},
    {"JobFailureWithoutPreview",
     [](CaptureTest& t) {
         // Without a preview window, the failure returns straight to Idle and clears the mode.
         t.shell().open_errors["preview"] = "no web view";
         press(t, Mode::Screen);
         t.page = Page::Fail;
         t.page_failure = R"({"error":"canvas is tainted"})";
     },
     [](CaptureTest& t) { t.settle(); }, Idle,
     [](CaptureTest& t) {
         EXPECT_EQ(t.status(), "Error: Footer not drawn: canvas is tainted");
         EXPECT_FALSE(t.state().workflow.copy().mode.has_value());
         EXPECT_TRUE(t.shell().events.empty());
     }},
};

// Rows show by name in test output.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class PhaseTable : public CaptureTest, public ::testing::WithParamInterface<Row> {};

TEST_P(PhaseTable, Transition) {
    const Row& row = GetParam();
    row.arrange(*this);
    // A failed ASSERT in arrange returns only from the helper, so the test stops here rather than
    // run the event on a broken setup.
    if (HasFatalFailure()) return;
    row.event(*this);
    ASSERT_EQ(phase(), row.to);
    // The web process is kept exactly while a capture is under way, whose
    // windows follow one another with gaps.
    EXPECT_EQ(shell().web_kept, row.to == Selecting || row.to == CountingDown || row.to == Shooting);
    row.check(*this);
}

// Each instance is named after its row.
INSTANTIATE_TEST_SUITE_P(Rows, PhaseTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.name);
                         });

// Recognition warm-up ------------------------------------------------------

struct WarmCase {
    const char* name;
    // Warm-ups are counted from before start, so start itself must warm nothing.
    std::function<void(CaptureTest&)> start;  // nothing is warmed by this yet
    std::function<void(CaptureTest&)> then;
    int warmed;  // warm-ups after `then`
};

// Each capture that takes an image warms once, at the time of taking. RegionCancelled shows that
// the freeze behind the overlays does not count. NoSaveFolder stops before any image is taken.
const WarmCase kWarmCases[] = {
    {"Screen", [](CaptureTest& t) { press(t, Mode::Screen); },
     [](CaptureTest& t) { t.settle(); }, 1},
    {"Window", [](CaptureTest& t) { press(t, Mode::Window); },
     [](CaptureTest& t) { t.settle(); }, 1},
    {"RegionOnceDrawn", [](CaptureTest& t) { selecting(t); },
     [](CaptureTest& t) {
         overlay_done(t, kDrag);
         t.settle();
     },
     1},
    {"DelayOnceCountedDown", [](CaptureTest& t) { counting_down(t, Mode::Screen); },
     [](CaptureTest& t) {
         t.shell().run_spawned();
         t.shell().drain();
         t.settle();
     },
     1},
    {"RegionCancelled", [](CaptureTest& t) { selecting(t); },
     [](CaptureTest& t) {
         press(t, Mode::Region);
         t.settle();
     },
     0},
    {"NoSaveFolder", [](CaptureTest& t) { std::filesystem::remove(t.save_); },
     [](CaptureTest& t) {
         press(t, Mode::Screen);
         t.settle();
     },
     0},
};

void PrintTo(const WarmCase& c, std::ostream* os) { *os << c.name; }

class RecognitionWarmUp : public CaptureTest, public ::testing::WithParamInterface<WarmCase> {};

// Text recognition is readied once per image taken, as the image is taken:
// never while the overlays or the countdown are loading, never for a capture
// that takes no image.
TEST_P(RecognitionWarmUp, StartsAsTheImageIsTaken) {
    int warmed = 0;
    // Counts every warm-up the app requests.
    app().services.warm_recognizer = [&warmed] { ++warmed; };
    GetParam().start(*this);
    EXPECT_EQ(warmed, 0);
    GetParam().then(*this);
    EXPECT_EQ(warmed, GetParam().warmed);
}

INSTANTIATE_TEST_SUITE_P(Presses, RecognitionWarmUp, ::testing::ValuesIn(kWarmCases),
                         [](const ::testing::TestParamInfo<WarmCase>& info) {
                             return std::string(info.param.name);
                         });

// Late results -------------------------------------------------------------

using LateResults = CaptureTest;

TEST_F(LateResults, AFreezeThatEndsAfterACancelChangesNothing) {
    // Escape comes before the freeze worker has run; settling then runs it, and its result is
    // dropped.
    press(*this, Mode::Region);
    escape(*this);
    settle();
    EXPECT_EQ(phase(), Idle);
    EXPECT_TRUE(state().workflow.copy().captures.empty());
    EXPECT_FALSE(state().workflow.copy().shutter.has_value());
    EXPECT_TRUE(shell().opened.empty());
}

TEST_F(LateResults, AFreezeOfAReplacedCaptureChangesNothing) {
    press(*this, Mode::Region);
    press(*this, Mode::Region);  // cancels
    press(*this, Mode::Region);  // a new capture
    // The cancelling press starts no worker, so there is one freeze for each capture.
    ASSERT_EQ(shell().spawned.size(), 2u);
    settle();
    // Only the second freeze opened its overlay; the first would have found
    // the label taken and ended the capture.
    EXPECT_EQ(phase(), Selecting);
    EXPECT_EQ(shell().opened, std::vector<std::string>{"overlay-0"});
    EXPECT_EQ(state().workflow.copy().captures.size(), 1u);
}

TEST_F(LateResults, TheTimerOfACancelledCountdownDoesNotDisturbTheNextOne) {
    counting_down(*this, Mode::Window);
    press(*this, Mode::Window);  // cancels
    press(*this, Mode::Window);  // counts down again
    ASSERT_EQ(shell().spawned.size(), 2u);
    // The timers are taken out so they can be run in a chosen order. A moved-from vector is valid
    // but unspecified, hence the clear.
    auto timers = std::move(shell().spawned);
    shell().spawned.clear();

    // The cancelled capture's timer ends without touching the new countdown: the phase holds and
    // nothing is spawned.
    timers[0]();  // the old timer ends first
    shell().drain();
    EXPECT_EQ(phase(), CountingDown);
    EXPECT_TRUE(shell().spawned.empty());
    EXPECT_TRUE(shell().has_window("countdown"));

    timers[1]();
    shell().drain();
    EXPECT_EQ(phase(), Shooting);
    EXPECT_EQ(shell().spawned.size(), 1u);
    settle();
    expect_saved(*this);
}

TEST_F(LateResults, OverlayDoneAfterOverlayCancelChangesNothing) {
    selecting(*this);
    call("overlay-0", "overlay_cancel");
    // The page's call after its cancel still gets an answer, but its work changes nothing:
    // generation stays at the cancel's 2.
    const Answer late = call("overlay-0", "overlay_done", kDrag);
    EXPECT_EQ(late.body, "null");  // answered before the work runs
    shell().drain();
    EXPECT_EQ(phase(), Idle);
    EXPECT_EQ(state().workflow.copy().generation, 2u);
    EXPECT_TRUE(shell().spawned.empty());
    expect_nothing_written(*this);
}

// The three seconds are the ones the panel shows: the timer starts when the
// panel reaches the screen, which is once its page has loaded.
TEST_F(LateResults, TheCountdownTimerStartsWhenItsPanelIsOnScreen) {
    write_settings(true);
    // Holds page loads, so the countdown panel is shown but its page has not loaded.
    shell().hold_pages = true;
    press(*this, Mode::Window);
    EXPECT_EQ(phase(), CountingDown);
    EXPECT_TRUE(shell().windows.at("countdown").visible);
    EXPECT_TRUE(shell().spawned.empty()) << "no timer while the page loads";

    // The load is what starts the single timer.
    shell().load_page("countdown");
    ASSERT_EQ(shell().spawned.size(), 1u);
    shell().run_spawned();
    shell().drain();
    EXPECT_EQ(phase(), Shooting);
    settle();
    expect_saved(*this);
}

// Overlays built while the displays freeze ----------------------------------------

using BuiltOverlays = CaptureTest;

// A region capture whose freeze has taken its image, with the overlay panels
// built meanwhile; the freeze's result still waits on the main thread.
void freeze_before_result(CaptureTest& t) {
    // Runs the freeze. Two main-thread tasks follow: the overlay build first, then the freeze
    // result. Only the build runs here.
    press(t, Mode::Region);
    t.shell().run_spawned();
    ASSERT_EQ(t.desktop_->runs, 1);
    ASSERT_EQ(t.shell().main_queue.size(), 2u);
    auto build = std::move(t.shell().main_queue.front());
    t.shell().main_queue.pop_front();
    build();
}

// What the overlay page's request for its frozen image is answered, once.
struct ImageRequest {
    // answer holds the first reply; answers counts every reply, so a second reply to the same
    // request shows.
    std::optional<SchemeReply> answer;
    int answers = 0;
};

std::shared_ptr<ImageRequest> ask_frozen(CaptureTest& t, const std::string& path) {
    // serve_image either answers at once or returns a reply whose `later` takes a callback for a
    // deferred answer.
    auto request = std::make_shared<ImageRequest>();
    SchemeReply reply = serve_image(t.app(), path);
    if (!reply.later) {
        request->answer = std::move(reply);
        request->answers = 1;
        return request;
    }
    reply.later([request](SchemeReply a) {
        request->answer = std::move(a);
        ++request->answers;
    });
    return request;
}

TEST_F(BuiltOverlays, AreOutOfSightUntilTheFreezeResultThenShownWithTheFrozenImage) {
    freeze_before_result(*this);
    ASSERT_TRUE(shell().has_window("overlay-0"));
    const auto& built = shell().windows.at("overlay-0");
    // The built panel stays out of sight until it is shown: drawn_unseen is set and it is not
    // visible.
    EXPECT_TRUE(built.spec.drawn_unseen);
    EXPECT_EQ(built.spec.page, "overlay.html?m=0");
    EXPECT_EQ(built.spec.x, 10);
    EXPECT_EQ(built.spec.width, 32);
    EXPECT_FALSE(built.visible);

    // The page asks for its image before the result: the answer waits.
    auto image = ask_frozen(*this, "/frozen-0");
    EXPECT_EQ(image->answers, 0);
    // Another number is no display of this capture.
    EXPECT_EQ(ask_frozen(*this, "frozen-1")->answer->status, 404);

    // Draining runs the freeze result: the waiting request gets the first capture's png with
    // status 200.
    shell().drain();
    EXPECT_EQ(phase(), Selecting);
    ASSERT_EQ(image->answers, 1);
    EXPECT_EQ(image->answer->status, 200);
    EXPECT_EQ(image->answer->body, state().workflow.copy().captures.at(0).png);
    // The same panel shows, with the keyboard; none is opened again.
    EXPECT_EQ(shell().opened, std::vector<std::string>{"overlay-0"});
    EXPECT_TRUE(shell().windows.at("overlay-0").visible);
    EXPECT_EQ(shell().windows.at("overlay-0").keyed, 1);
}

// The capture ends before its overlays were shown: they go, never shown, and
// their pages get no image.
void expect_built_overlays_gone(CaptureTest& t, const std::shared_ptr<ImageRequest>& image) {
    // Draining runs the freeze result or the cancel. The built overlay is closed unseen, and the
    // waiting page gets a single 404.
    t.shell().drain();
    EXPECT_EQ(t.phase(), Idle);
    EXPECT_TRUE(t.shell().windows.empty());
    EXPECT_EQ(t.shell().closed, std::vector<std::string>{"overlay-0"});
    ASSERT_EQ(image->answers, 1);
    EXPECT_EQ(image->answer->status, 404);
}

TEST_F(BuiltOverlays, GoWithAnEscapeDuringTheFreeze) {
    freeze_before_result(*this);
    auto image = ask_frozen(*this, "frozen-0");
    ASSERT_EQ(image->answers, 0);
    escape(*this);
    expect_built_overlays_gone(*this, image);
}

TEST_F(BuiltOverlays, GoWithAFailedFreeze) {
    desktop_->tool_exit = 1;
    freeze_before_result(*this);
    auto image = ask_frozen(*this, "frozen-0");
    ASSERT_EQ(image->answers, 0);
    expect_built_overlays_gone(*this, image);
    EXPECT_EQ(status(), "Error: Capture failed: screencapture exited with exit status: 1");
}

TEST_F(BuiltOverlays, APanelBuiltForAnotherFrameIsOpenedAnew) {
    freeze_before_result(*this);
    // The display was at another place when the panel was built.
    state().workflow.with([](Flow& f) { f.built.at(0).area.x = 0; });
    shell().drain();
    EXPECT_EQ(shell().closed, std::vector<std::string>{"overlay-0"});
    EXPECT_EQ(shell().opened, (std::vector<std::string>{"overlay-0", "overlay-0"}));
    // Opened anew, it too shows only with the frame its page reports.
    const auto& shown = shell().windows.at("overlay-0");
    EXPECT_TRUE(shown.spec.drawn_unseen);
    EXPECT_TRUE(shown.visible);
}

// The live-capture step -------------------------------------------------------

using LiveCapture = CaptureTest;

TEST_F(LiveCapture, HidesEveryWindowAndTheGuideThenCapturesThenShowsOnlySettingsAgain) {
    ASSERT_TRUE(open_window("preview"));
    ASSERT_TRUE(open_window("settings"));
    // The countdown panel is shown without the keyboard.
    ASSERT_TRUE(shell().open_window(panel_spec("countdown", "countdown.html", 0, 0, 120, 120)));
    ASSERT_TRUE(shell().show_panel("countdown", false));
    shell().log.clear();

    shoot(app(), shot::Now{Mode::Screen});

    // The window list and Hide on the main thread, the guide panel's hide on
    // the main thread (waited for), the capture, "settings" shown again.
    const std::vector<std::string> want = {
        "main-call", "hide:countdown", "hide:preview", "hide:settings",
        "main-call", "capture -D 1",   "main-call",    "show:settings",
    };
    ASSERT_GE(shell().log.size(), want.size());
    // Only the first entries are compared; what follows the capture is not pinned.
    EXPECT_EQ(std::vector<std::string>(shell().log.begin(), shell().log.begin() + want.size()), want);
    EXPECT_TRUE(shell().windows.at("settings").visible);
    EXPECT_FALSE(shell().windows.at("preview").visible);
    EXPECT_FALSE(shell().windows.at("countdown").visible);
}

TEST_F(LiveCapture, AHiddenSettingsWindowStaysHidden) {
    ASSERT_TRUE(open_window("preview"));
    ASSERT_TRUE(open_window("settings"));
    // Settings is hidden before the shot, so it is not shown again afterwards.
    ASSERT_TRUE(shell().hide_window("settings"));
    shell().log.clear();
    shoot(app(), shot::Now{Mode::Screen});
    EXPECT_EQ(std::count(shell().log.begin(), shell().log.end(), "show:settings"), 0);
    EXPECT_FALSE(shell().windows.at("settings").visible);
    EXPECT_FALSE(shell().windows.at("preview").visible);
}

TEST_F(LiveCapture, GoesOnWhenTheMainThreadIsGone) {
    ASSERT_TRUE(open_window("settings"));
    shell().main_gone = true;
    shoot(app(), shot::Now{Mode::Screen});
    // The capture itself still runs when the main thread is gone.
    EXPECT_EQ(desktop_->runs, 1);
    // Without the main thread no renderer window can be built either.
    shell().drain();
    EXPECT_EQ(status(), "Error: Footer renderer: the program is ending");
    // Both staged files are left in staging.
    EXPECT_EQ(files(staging()).size(), 2u);
}

// The countdown panel's place ---------------------------------------------------

TEST(CountdownPosition, CentredOnTheDisplayInPoints) {
    // Pixel areas are divided by their scale, and a 120-point panel is centred. On the second
    // display x is 1920/2 + 1280/2 - 60 = 1540 and y is 720/2 - 60 = 300. The result for no
    // display matches centring on an 800 x 600 area at the origin.
    const std::pair<std::optional<DisplayArea>, std::pair<double, double>> cases[] = {
        {DisplayArea{0, 0, 1920, 1080, 1}, {900, 480}},
        {DisplayArea{1920, 0, 2560, 1440, 2}, {1540, 300}},
        {DisplayArea{-1280, 0, 1280, 1024, 1}, {-700, 452}},
        {std::nullopt, {340, 240}},
    };
    for (const auto& [display, want] : cases) EXPECT_EQ(countdown_position(display), want);
}

TEST_F(LiveCapture, TheCountdownGoesToTheDisplayUnderThePointerElseThePrimaryOne) {
    shell().displays = {{0, 0, 200, 100, 1}, {200, 0, 400, 300, 2}};
    // With the pointer on the second display, x is 200/2 + 200/2 - 60 = 140 and y is 150/2 - 60 =
    // 15. The primary display gives 100/2 - 60 = 40 and 50/2 - 60 = -10.
    const std::pair<std::optional<PixelPoint>, std::pair<double, double>> cases[] = {
        {PixelPoint{250, 10}, {140, 15}},   // the second display
        {PixelPoint{5000, 10}, {40, -10}},  // under no display: the primary one
        {std::nullopt, {40, -10}},          // no pointer: the primary one
    };
    for (const auto& [pointer, want] : cases) {
        shell().pointer = pointer;
        start_countdown(app(), 0);
        const auto& spec = shell().windows.at("countdown").spec;
        EXPECT_EQ(std::pair(*spec.x, *spec.y), want);
        // The panel is closed so the next start opens a new one at the new place.
        close_window(app(), "countdown");
    }
    // With no displays known, the panel falls back to the same place as countdown_position gives
    // for no display.
    shell().displays.clear();
    start_countdown(app(), 0);
    EXPECT_EQ(std::pair(*shell().windows.at("countdown").spec.x,
                        *shell().windows.at("countdown").spec.y),
              std::pair(340.0, 240.0));
}

}  // namespace
}  // namespace app::test
