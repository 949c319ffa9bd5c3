// The preview window and its commands: opening and closing the window, the
// status the page reads, the capture without footer, and saving a marked
// copy beside the capture.
#include <gtest/gtest.h>

#include <regex>

#include "flow/png_codec.h"
#include "main/capture_fixture.h"
#include "main/preview.h"
#include "util/json.h"

namespace app::test {
namespace {

using capture::Mode;

// Scans the members in order and keeps the last match, so a repeated key yields its final value.
// The result is nullptr when the key is absent.
const util::json::Value* member(const util::json::Value& v, const char* key) {
    const util::json::Value* found = nullptr;
    for (const auto& m : v.members) {
        if (m.key == key) found = &m.value;
    }
    return found;
}

// Returns marker strings instead of failing, so an EXPECT_EQ on the result shows whether the JSON
// was unreadable or only lacked the key.
std::string text_of(const std::string& json, const char* key) {
    auto v = util::json::parse(json);
    if (!v) return "<not json: " + v.error() + ">";
    const util::json::Value* found = member(*v, key);
    return found ? found->text : "<missing>";
}

class Preview : public CaptureTest {
protected:
    // A screen capture saved through the whole job, with its preview open
    // (phase Previewing). Its id.
    std::string saved_capture() {
        // Triggers a screen capture and settles it through the whole job, then reads its saved id.
        // The preview window must be open and the phase Previewing.
        trigger(app(), Mode::Screen);
        settle();
        const std::string id = saved_id();
        EXPECT_EQ(phase(), Previewing);
        EXPECT_TRUE(shell().has_window("preview"));
        return id;
    }

    // Sends the command as if it came from the "preview" window.
    Answer page(const std::string& command, std::string body = "{}", bool raw = false) {
        return call("preview", command, std::move(body), raw);
    }

    // Runs `f` on the open preview's saved capture.
    template <class F>
    void with_saved(F&& f) {
        // Runs under the preview lock. The ASSERTs return only from this lambda, so f is skipped
        // when no preview is open or its capture is not yet Saved.
        state().preview.with([&](std::optional<OpenPreview>& open) {
            ASSERT_TRUE(open.has_value());
            auto* saved = std::get_if<std::unique_ptr<Saved>>(&open->capture);
            ASSERT_NE(saved, nullptr);
            f(**saved);
        });
    }

    std::optional<std::string> slot_id() {
        return state().preview.with([](std::optional<OpenPreview>& open) {
            // Copies the id under the lock, so callers never hold a reference into the slot.
            return open ? std::optional<std::string>(open->id) : std::nullopt;
        });
    }

    // The marked copy as the page would send it: any PNG will do here.
    static std::string marked_png() { return FakeDesktop::picture(64, 48, 5); }
};

TEST(PreviewPage, AddressCarriesTheIdAndTheShortestScale) {
    // The scale is written in its shortest decimal form: 2.0 becomes "2" and 3e-7 becomes
    // "0.0000003", never an exponent. The id is form-encoded: a space becomes '+', '&', '=' and
    // '/' are percent-escaped, and a non-ASCII letter becomes its UTF-8 bytes escaped.
    const std::tuple<std::string, double, std::string> cases[] = {
        {"0198c2f0-0000-7000-8000-000000000001", 2.0,
         "preview.html?id=0198c2f0-0000-7000-8000-000000000001&scale=2"},
        {"X", 1.5, "preview.html?id=X&scale=1.5"},
        {"X", 1.0, "preview.html?id=X&scale=1"},
        {"X", 1.25, "preview.html?id=X&scale=1.25"},
        {"X", 0.1, "preview.html?id=X&scale=0.1"},
        {"X", 3e-7, "preview.html?id=X&scale=0.0000003"},
        {"a b&c=d/é", 2.0, "preview.html?id=a+b%26c%3Dd%2F%C3%A9&scale=2"},
    };
    for (const auto& [id, scale, address] : cases) {
        EXPECT_EQ(preview_page(id, scale), address) << id << " " << scale;
    }
}

TEST_F(Preview, OpensAFocusedWindowForTheCaptureWhileItIsSaving) {
    ASSERT_TRUE(open_window("countdown"));
    // An older preview with its own failure fills the slot beforehand, so the test can check that
    // the new one replaces it.
    state().preview.set(OpenPreview{"older", Saving{"old png", "old failure"}});

    // Opening the preview also closes the countdown window, as the next check shows.
    open_preview(app(), "0198-b", "staged png", 2.0);

    EXPECT_FALSE(shell().has_window("countdown"));
    ASSERT_TRUE(shell().has_window("preview"));
    const FakeShell::Window& w = shell().windows.at("preview");
    EXPECT_EQ(w.spec.page, "preview.html?id=0198-b&scale=2");
    EXPECT_EQ(w.spec.title, "Tamberlyn Screenshot");
    EXPECT_EQ(w.spec.kind, WindowSpec::Kind::Normal);
    // The window is 760 by 600, with no x or y, so its position is left to the shell.
    EXPECT_EQ(std::pair(w.spec.width, w.spec.height), std::pair(760.0, 600.0));
    EXPECT_FALSE(w.spec.x.has_value());  // centred
    EXPECT_FALSE(w.spec.y.has_value());
    EXPECT_TRUE(w.spec.focused);
    EXPECT_FALSE(w.spec.skip_taskbar);
    // The window was focused exactly once.
    EXPECT_EQ(w.focused, 1);
    // The older capture is gone; the new one shows its staged image.
    EXPECT_EQ(slot_id(), "0198-b");
    EXPECT_EQ(page("preview_state", R"({"id":"0198-b"})").body, R"({"state":"saving"})");
    EXPECT_EQ(serve_image(app(), "preview-0198-b").body, "staged png");
}

TEST_F(Preview, AWindowThatCannotOpenLeavesNoPreview) {
    // Makes opening the "preview" window fail with this text.
    shell().open_errors["preview"] = "no web view";
    open_preview(app(), "0198-b", "staged png", 1.0);
    EXPECT_EQ(slot_id(), std::nullopt);
    // The open error reaches the status line prefixed with "Error: preview:", and the slot stays
    // empty.
    EXPECT_EQ(status(), "Error: preview: no web view");
    EXPECT_EQ(page("preview_state", R"({"id":"0198-b"})").body, "the preview is closed");
}

TEST_F(Preview, OnlyItsOwnWindowsEndClosesAPreview) {
    struct Case {
        const char* name;
        std::uint8_t phase;
        bool older_window;  // the window of an earlier capture goes instead
        std::optional<std::string> slot_after;
        std::uint8_t phase_after;
    };
    // When its own window ends, the slot is cleared, and the phase drops to Idle only from
    // Previewing. When an older capture's window ends late, B's slot and the phase are left alone.
    const Case cases[] = {
        {"own window, previewing", Previewing, false, std::nullopt, Idle},
        {"own window, still shooting", Shooting, false, std::nullopt, Shooting},
        {"older window, previewing", Previewing, true, "B", Previewing},
        {"older window, shooting", Shooting, true, "B", Shooting},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the windows before each case so the previous case's preview window does not
        // collide with this one.
        shell().windows.clear();
        std::function<void()> older_end;
        if (c.older_window) {
            // Capture A's window was asked to close but goes only after B's
            // window opened, as the shell's deferred close allows.
            open_preview(app(), "A", "a", 1.0);
            // Keeps A's destroyed callback and removes the window without running it. This models
            // a close that lands after the next preview opened.
            older_end = std::move(shell().windows.at("preview").spec.on_destroyed);
            shell().windows.erase("preview");
        }
        open_preview(app(), "B", "b", 1.0);
        state().workflow.with([&](Flow& f) { f.phase = c.phase; });

        if (c.older_window) {
            // Runs A's end only now, after B took the slot.
            older_end();
        } else {
            ASSERT_TRUE(shell().close_window("preview"));
        }
        EXPECT_EQ(slot_id(), c.slot_after);
        EXPECT_EQ(phase(), c.phase_after);
    }
}

TEST_F(Preview, AScreenCaptureShowsSavingThenSaved) {
    std::vector<std::string> while_rendering;
    // Runs while the footer answer is pending. The drain runs the queued opening of the preview
    // window first.
    before_answer = [&] {
        // The preview opened before the footer is drawn.
        shell().drain();
        const std::string id = slot_id().value_or("");
        while_rendering = {shell().windows.count("preview") ? shell().windows.at("preview").spec.page
                                                            : "no window",
                           page("preview_state", R"({"id":")" + id + "\"}").body,
                           page("preview_original").body};
    };
    const std::string id = saved_capture();
    // During the render the page address carries scale 2 and the state is "saving".
    // preview_original is refused, because only a Saved capture has an original.
    EXPECT_EQ(while_rendering,
              (std::vector<std::string>{"preview.html?id=" + id + "&scale=2", R"({"state":"saving"})",
                                        "the preview is closed"}));

    const Answer state = page("preview_state", R"({"id":")" + id + "\"}");
    // clipboard null means the copy succeeded, and the folder is the save folder.
    EXPECT_EQ(state.body, R"({"state":"saved","folder":")" + save_.string() + R"(","clipboard":null})");
    // The page is told to ask again; the image is now the one with footer.
    EXPECT_EQ(shell().events, (std::vector<FakeShell::Event>{{"preview", "preview-state", "null"}}));
    // The "?saved" query is ignored, and the served image equals the PNG written to the save
    // folder.
    EXPECT_EQ(serve_image(app(), "preview-" + id + "?saved").body, read_file(save_ / (id + ".png")));

    // Closing the window ends the capture.
    ASSERT_TRUE(shell().close_window("preview"));
    EXPECT_EQ(phase(), Idle);
    EXPECT_EQ(slot_id(), std::nullopt);
}

TEST_F(Preview, StateAnswersForTheOpenCaptureOnly) {
    // Builds a Saved capture holding only a folder and an optional clipboard error.
    const auto saved = [](std::filesystem::path folder, std::optional<std::string> clipboard) {
        auto s = std::make_unique<Saved>();
        s->folder = std::move(folder);
        s->clipboard = std::move(clipboard);
        return PreviewCapture(std::move(s));
    };
    struct Case {
        const char* name;
        std::function<PreviewCapture()> capture;
        std::string asked;
        std::string answer;
        bool ok;
    };
    // A state answer is given only when the asked id equals the open one. A failure message is
    // JSON-escaped, quotes and newline included, and clipboard carries the copy error or null. The
    // invalid byte in the last folder path comes out as the Unicode replacement character.
    const Case cases[] = {
        {"saving", [] { return PreviewCapture(Saving{"png", std::nullopt}); }, "X",
         R"({"state":"saving"})", true},
        {"another id", [] { return PreviewCapture(Saving{"png", std::nullopt}); }, "Y",
         "the preview is closed", false},
        {"failed", [] { return PreviewCapture(Saving{"png", "Footer not drawn: \"x\"\n"}); }, "X",
         R"({"state":"failed","message":"Footer not drawn: \"x\"\n"})", true},
        {"saved and copied", [&] { return saved("/home/jo/Shots", std::nullopt); }, "X",
         R"({"state":"saved","folder":"/home/jo/Shots","clipboard":null})", true},
        {"saved, not copied",
         [&] { return saved("/home/jo/Sh\xffots", "no clipboard owner"); }, "X",
         "{\"state\":\"saved\",\"folder\":\"/home/jo/Sh\xef\xbf\xbdots\",\"clipboard\":\"no "
         "clipboard owner\"}",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state().preview.set(OpenPreview{"X", c.capture()});
        const Answer a = page("preview_state", R"({"id":")" + c.asked + "\"}");
        // State answers are never raw, whether they succeed or fail.
        EXPECT_EQ(std::tuple(a.ok, a.raw, a.body), std::tuple(c.ok, false, c.answer));
    }
    state().preview.set(std::nullopt);
    EXPECT_EQ(page("preview_state", R"({"id":"X"})").body, "the preview is closed");
}

TEST_F(Preview, OriginalIsTheCaptureWithoutFooterAsRawBytes) {
    // A saving capture, failed or not, has no original yet, so the answer is the closed message.
    state().preview.set(OpenPreview{"X", Saving{"png", std::nullopt}});
    EXPECT_EQ(page("preview_original").body, "the preview is closed");
    state().preview.set(OpenPreview{"X", Saving{"png", "failed"}});
    EXPECT_EQ(page("preview_original").body, "the preview is closed");

    const std::string id = saved_capture();
    const Answer a = page("preview_original");
    ASSERT_TRUE(a.ok) << a.body;
    // raw means the PNG bytes are the body as they are, not wrapped in JSON.
    EXPECT_TRUE(a.raw);
    with_saved([&](Saved& s) { EXPECT_EQ(a.body, s.original); });
    auto img = flowtest::decode(a.body);
    ASSERT_TRUE(img.has_value());
    // The original decodes to 64 by 48, the same bounds the highlight rectangles are checked
    // against below.
    EXPECT_EQ(std::pair(img->width, img->height), std::pair(64u, 48u));  // no footer band
    (void)id;
}

TEST_F(Preview, HighlightStartChecksTheRectanglesAndAnswersTheFooterWithItsTime) {
    // Refused both with no preview and with a preview still saving.
    EXPECT_EQ(page("highlight_start", R"({"rects":[[0,0,1,1]]})").body, "the preview is closed");
    state().preview.set(OpenPreview{"X", Saving{"png", std::nullopt}});
    EXPECT_EQ(page("highlight_start", R"({"rects":[[0,0,1,1]]})").body, "the preview is closed");

    const std::string id = saved_capture();
    std::string footer;
    // Keeps the stored footer as JSON so the answer can later be compared against it.
    with_saved([&](Saved& s) { footer = to_json(s.footer); });

    // Each rectangle must lie wholly inside 64x48, and one bad rectangle refuses the whole list,
    // naming that rectangle. 60+5 ends at 65 and 47+2 ends at 49, both past the edge. A zero width
    // is refused, and a huge x does not wrap round. The full-size [0,0,64,48] is accepted later,
    // so ending exactly on the edge is allowed.
    const std::pair<const char*, const char*> refused[] = {
        {"[]", "no rectangle"},
        {"[[60,0,5,5]]", "rectangle 60,0,5,5 is outside the 64x48 capture"},
        {"[[0,0,64,48],[0,47,1,2]]", "rectangle 0,47,1,2 is outside the 64x48 capture"},
        {"[[10,10,0,5]]", "rectangle 10,10,0,5 is outside the 64x48 capture"},
        {"[[4294967295,0,1,1]]", "rectangle 4294967295,0,1,1 is outside the 64x48 capture"},
    };
    for (const auto& [rects, text] : refused) {
        const Answer a = page("highlight_start", std::string(R"({"rects":)") + rects + "}");
        EXPECT_EQ(std::pair(a.ok, a.body), std::pair(false, std::string(text))) << rects;
        // A refused list sets no pending highlight.
        with_saved([](Saved& s) { EXPECT_FALSE(s.highlight.has_value()); });
    }

    const Answer a = page("highlight_start", R"({"rects":[[0,0,64,48],[3,4,5,6]]})");
    ASSERT_TRUE(a.ok) << a.body;
    const std::string at = text_of(a.body, "highlightedAt");
    // The time is UTC in ISO form with milliseconds.
    EXPECT_TRUE(std::regex_match(at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)"))) << at;
    // The capture's own footer options, with the highlight time.
    const std::string empty_time = R"("highlightedAt":"")";
    // The stored footer has an empty highlightedAt. The expected answer is that footer with the
    // empty value replaced by the returned time.
    std::string expected = footer;
    expected.replace(expected.find(empty_time), empty_time.size(), R"("highlightedAt":")" + at + "\"");
    EXPECT_EQ(a.body, expected);
    with_saved([&](Saved& s) {
        ASSERT_TRUE(s.highlight.has_value());
        EXPECT_EQ(s.highlight->rects, (std::vector<record::Rect>{{0, 0, 64, 48}, {3, 4, 5, 6}}));
        EXPECT_EQ(s.highlight->highlighted_at, at);
        EXPECT_EQ(to_json(s.footer), footer);  // the stored footer keeps no time
    });

    // A refused list leaves the pending highlight as it was; a new one
    // replaces it.
    EXPECT_EQ(page("highlight_start", R"({"rects":[]})").body, "no rectangle");
    // The earlier two-rectangle highlight is still pending after the refusal.
    with_saved([](Saved& s) { EXPECT_EQ(s.highlight->rects.size(), 2u); });
    ASSERT_TRUE(page("highlight_start", R"({"rects":[[1,1,1,1]]})").ok);
    with_saved([](Saved& s) {
        EXPECT_EQ(s.highlight->rects, (std::vector<record::Rect>{{1, 1, 1, 1}}));
    });
    (void)id;
}

TEST_F(Preview, HighlightStartRefusesACaptureThatIsNotAPng) {
    saved_capture();
    // With the original no longer a PNG, highlight_start answers "capture is not a PNG" instead of
    // checking the rectangle.
    with_saved([](Saved& s) { s.original = "not a png"; });
    EXPECT_EQ(page("highlight_start", R"({"rects":[[0,0,1,1]]})").body, "capture is not a PNG");
}

TEST_F(Preview, HighlightSaveWritesTheMarkedCopyBesideTheCapture) {
    const std::string id = saved_capture();
    // Clears the clipboard that the capture's own save filled, so the later check sees only the
    // highlight's copy.
    shell().clipboard.reset();
    const Answer started = page("highlight_start", R"({"rects":[[2,3,10,20],[30,4,5,6]]})");
    ASSERT_TRUE(started.ok) << started.body;
    const std::string marked = marked_png();

    // The marked PNG goes as a raw body, but the answer is JSON naming the two files written.
    const Answer a = page("highlight_save", marked, true);
    ASSERT_TRUE(a.ok) << a.body;
    EXPECT_FALSE(a.raw);
    EXPECT_EQ(a.body, R"({"png":")" + id + R"(.highlight.png","json":")" + id +
                          R"(.highlight.json","clipboard":null})");
    // The names are sorted: the highlight pair now stands beside the capture's png and record.
    EXPECT_EQ(files(save_), (std::vector<std::string>{id + ".highlight.json", id + ".highlight.png",
                                                      id + ".json", id + ".png"}));
    EXPECT_EQ(read_file(save_ / (id + ".highlight.png")), marked);

    // The record links to the capture's record by its digest.
    const std::string record = read_file(save_ / (id + ".highlight.json"));
    // The highlight record's parent digest equals the capture record's own record_sha256.
    EXPECT_EQ(text_of(record, "parent_record_sha256"),
              text_of(read_file(save_ / (id + ".json")), "record_sha256"));
    EXPECT_EQ(text_of(record, "highlighted_at_utc"), text_of(started.body, "highlightedAt"));
    EXPECT_EQ(text_of(record, "highlight_png_sha256"), record::sha256_hex(marked));
    // The second rectangle's x of 30 appears in the record.
    EXPECT_NE(record.find(R"("x": 30)"), std::string::npos) << record;

    // The marked copy is on the clipboard.
    EXPECT_EQ(shell().clipboard, marked);

    // The pending highlight was used up; a new one gets the next name.
    EXPECT_EQ(page("highlight_save", marked, true).body, "no highlight started");
    // The first names are taken, so the next highlight is written as ".highlight-2".
    ASSERT_TRUE(page("highlight_start", R"({"rects":[[0,0,1,1]]})").ok);
    EXPECT_EQ(text_of(page("highlight_save", marked, true).body, "png"), id + ".highlight-2.png");
    EXPECT_TRUE(std::filesystem::exists(save_ / (id + ".highlight-2.json")));
}

TEST_F(Preview, HighlightSaveRefusals) {
    EXPECT_EQ(page("highlight_save", marked_png(), true).body, "the preview is closed");
    state().preview.set(OpenPreview{"X", Saving{"png", std::nullopt}});
    EXPECT_EQ(page("highlight_save", marked_png(), true).body, "the preview is closed");

    const std::string id = saved_capture();
    EXPECT_EQ(page("highlight_save", marked_png(), true).body, "no highlight started");

    // A JSON body is refused before anything else; the pending highlight stays.
    ASSERT_TRUE(page("highlight_start", R"({"rects":[[0,0,1,1]]})").ok);
    // A JSON body sent without raw is refused with "no PNG in the request", and the pending
    // highlight stays. The raw save that follows succeeds and brings the folder to four files.
    const Answer json = page("highlight_save", R"({"png":"iVBORw0KGgo="})");
    EXPECT_EQ(std::pair(json.ok, json.body), std::pair(false, std::string("no PNG in the request")));
    EXPECT_TRUE(page("highlight_save", marked_png(), true).ok);
    EXPECT_EQ(files(save_).size(), 4u);
    (void)id;
}

TEST_F(Preview, AFailedHighlightWriteLeavesNothingAndNeedsANewStart) {
    const std::string id = saved_capture();
    ASSERT_TRUE(page("highlight_start", R"({"rects":[[0,0,1,1]]})").ok);
    shell().clipboard.reset();
    // The save folder went away after the capture was saved.
    const std::filesystem::path moved = root_ / "moved";
    // Moving the save folder away makes the highlight write fail with "No such file or directory".
    std::filesystem::rename(save_, moved);

    const Answer a = page("highlight_save", marked_png(), true);
    EXPECT_EQ(std::pair(a.ok, a.body),
              std::pair(false, std::string("Files not written: No such file or directory")));
    // The clipboard is not touched when the write fails.
    EXPECT_FALSE(shell().clipboard.has_value());
    std::filesystem::rename(moved, save_);
    // After the folder is restored, it holds only the capture's two files; no partial highlight
    // was left.
    EXPECT_EQ(files(save_), (std::vector<std::string>{id + ".json", id + ".png"}));
    // The pending highlight went with the failed attempt.
    EXPECT_EQ(page("highlight_save", marked_png(), true).body, "no highlight started");
    ASSERT_TRUE(page("highlight_start", R"({"rects":[[0,0,1,1]]})").ok);
    // Nothing was written before, so the first name ".highlight.png" is still free.
    EXPECT_EQ(text_of(page("highlight_save", marked_png(), true).body, "png"),
              id + ".highlight.png");
}

TEST_F(Preview, AClipboardFailureStillSavesTheMarkedCopy) {
    const std::string id = saved_capture();
    ASSERT_TRUE(page("highlight_start", R"({"rects":[[0,0,1,1]]})").ok);
    // A clipboard error does not fail the save; its text comes back in the clipboard field.
    shell().clipboard_error = "no clipboard owner";
    const Answer a = page("highlight_save", marked_png(), true);
    ASSERT_TRUE(a.ok) << a.body;
    EXPECT_EQ(a.body, R"({"png":")" + id + R"(.highlight.png","json":")" + id +
                          R"(.highlight.json","clipboard":"no clipboard owner"})");
    EXPECT_TRUE(std::filesystem::exists(save_ / (id + ".highlight.png")));
}

}  // namespace
}  // namespace app::test
