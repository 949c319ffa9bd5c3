/*
 * Tests text::extract, which runs an accessibility reader and an image recognizer for one capture
 * under a time budget and merges their outputs into one record. Each test passes its own reader
 * and recognizer lambdas, so it controls their output and timing. It then checks the returned
 * texts and reasons, and uses Gate to check the order in which reader, callback and recognition
 * run. The Gates live in shared_ptrs copied into the recognizer lambdas, so a recognition thread
 * that extract leaves behind past the budget can still reach them after the test body has
 * returned.
 */
#include "text/extract.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A one-way signal that outlives the test: detached recognition threads may
// still hold it.
class Gate {
public:
    // The flag is set under the lock, so a waiter that has just found it false is already waiting
    // before the notify. Notifying after the lock is released spares the woken thread from
    // blocking on the mutex at once.
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        cv_.notify_all();
    }
    // Returns true at once if the gate was opened before the call, and false only when `limit`
    // passes with it still closed. The predicate also absorbs spurious wake-ups.
    bool wait(Clock::duration limit) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    // Once set, it stays set: nothing closes a gate again.
    bool open_ = false;
};

// A pid of nullopt means no source process, which makes extract skip the reader and report
// "no_source_window". The title and the scale factor 2.0 are checked again on the reader's side.
record::Meta meta_with_source(std::optional<std::uint32_t> pid, std::string mode = "region") {
    record::Meta m;
    m.mode = std::move(mode);
    m.source.process.pid = pid;
    m.source.window_title = "Rechnung 2023 - Editor";
    m.monitor.scale_factor = 2.0;
    return m;
}

// The shape of a successful recognition: engine "tesseract", both language tags and an empty
// reason.
text::OcrResult recognized(std::string t) {
    return text::OcrResult{std::move(t), record::Ocr{"tesseract", {"de-DE", "en-US"}, ""}};
}

// The negative x checks that a negative coordinate reaches the reader's description unchanged,
// converted to double.
const capture::PixelRect kArea{-1920, 40, 800, 600};

// Any call records a test failure but still returns an empty Source, so the test runs on to its
// other checks.
text::A11yReader unused_reader() {
    return [](const text::SourceDescription&, text::Deadline) -> text::Source {
        ADD_FAILURE() << "the accessibility reader must not run";
        return {};
    };
}

// A callback that ignores the texts read before recognition ends.
void ignore_texts(const record::Text&) {}

// Far beyond any wait of these tests on a loaded machine: reached only when
// something hangs.
constexpr auto kHang = std::chrono::minutes(5);

// The recognizer echoes the bytes it was given, so "gesehen: png" proves the image reached it
// unchanged. The callback still runs once even though no reader ran.
TEST(Extract, WithoutSourceProcessOnlyRecognitionRuns) {
    int callbacks = 0;
    const auto out = text::extract(
        meta_with_source(std::nullopt), "png", kArea, kHang,
        [&](const record::Text&) { ++callbacks; },
        {unused_reader(), [](const std::string& png) { return recognized("gesehen: " + png); }});
    EXPECT_EQ(callbacks, 1);
    EXPECT_EQ(out.a11y_text, "");
    EXPECT_EQ(out.a11y.reason, "no_source_window");
    EXPECT_EQ(out.url, "");
    EXPECT_EQ(out.url_source, "none");
    EXPECT_EQ(out.url_reason, "not_browser");
    EXPECT_EQ(out.ocr_text, "gesehen: png");
    EXPECT_EQ(out.ocr.engine, "tesseract");
    EXPECT_EQ(out.ocr.languages, (std::vector<std::string>{"de-DE", "en-US"}));
    EXPECT_EQ(out.ocr.reason, "");
}

// Only "window" mode sets window_capture. The deadline is extract's own clock reading plus the 7 s
// budget, taken inside the call, so it must lie between before + 7 s and after + 7 s.
TEST(Extract, ReaderGetsTheSourceAndItsResultFillsTheTexts) {
    for (const auto& [mode, window_capture] :
         {std::pair{"window", true}, std::pair{"region", false}, std::pair{"monitor", false}}) {
        SCOPED_TRACE(mode);
        text::SourceDescription seen;
        text::Deadline seen_deadline;
        const auto before = Clock::now();
        const auto out = text::extract(
            meta_with_source(4242, mode), "png", kArea, 7s, ignore_texts,
            {[&](const text::SourceDescription& d, text::Deadline deadline) {
                 seen = d;
                 seen_deadline = deadline;
                 return text::Source{"Summe 12,50 EUR", "", "https://example.org/rechnung",
                                     "address_bar", ""};
             },
             [](const std::string&) { return recognized("Summe"); }});
        const auto after = Clock::now();

        EXPECT_EQ(seen.pid, 4242);
        EXPECT_EQ(seen.window_title, "Rechnung 2023 - Editor");
        EXPECT_EQ(seen.x, -1920.0);
        EXPECT_EQ(seen.y, 40.0);
        EXPECT_EQ(seen.width, 800.0);
        EXPECT_EQ(seen.height, 600.0);
        EXPECT_EQ(seen.scale, 2.0);
        EXPECT_EQ(seen.window_capture, window_capture);
        EXPECT_GE(seen_deadline, before + 7s);
        EXPECT_LE(seen_deadline, after + 7s);

        EXPECT_EQ(out.a11y_text, "Summe 12,50 EUR");
        EXPECT_EQ(out.a11y.reason, "");
        EXPECT_EQ(out.url, "https://example.org/rechnung");
        EXPECT_EQ(out.url_source, "address_bar");
        EXPECT_EQ(out.url_reason, "");
        EXPECT_EQ(out.ocr_text, "Summe");
    }
}

// The recognizer blocks until the callback opens callback_done. So extract has to call the
// callback after the reader returns and before it waits for recognition; otherwise the result
// would be "no callback" after kHang.
TEST(Extract, CallbackGetsTheReadTextsOnceWhileRecognitionStillRuns) {
    std::mutex mutex;
    std::vector<std::string> log;
    record::Text read;
    auto callback_done = std::make_shared<Gate>();
    const auto out = text::extract(
        meta_with_source(7), "png", kArea, kHang,
        [&](const record::Text& so_far) {
            {
                std::lock_guard lock(mutex);
                log.push_back("callback");
                read = so_far;
            }
            callback_done->open();
        },
        {[&](const text::SourceDescription&, text::Deadline) {
             std::lock_guard lock(mutex);
             log.push_back("read");
             return text::Source{"Menü", "", "https://example.org/x", "address_bar", ""};
         },
         [callback_done](const std::string&) {
             // Recognition finishes only once the callback has run.
             return recognized(callback_done->wait(kHang) ? "after callback" : "no callback");
         }});
    EXPECT_EQ(log, (std::vector<std::string>{"read", "callback"}));
    EXPECT_EQ(out.ocr_text, "after callback");
    // The callback saw every text but the recognized one, as they end up.
    EXPECT_EQ(std::tie(read.url, read.url_source, read.url_reason, read.a11y_text, read.a11y.reason),
              std::tie(out.url, out.url_source, out.url_reason, out.a11y_text, out.a11y.reason));
    EXPECT_EQ(std::tie(read.url, read.a11y_text),
              std::tie("https://example.org/x", "Menü"));
    // The callback's copy is taken before recognition has filled in anything: ocr_text and even
    // the engine name are still empty.
    EXPECT_EQ(read.ocr_text, "");
    EXPECT_EQ(read.ocr.engine, "");
}

// The recognition cannot end before the extraction has returned: an
// extraction that waited for it past the budget would come back with its text
// (after the gate's ceiling) instead of "timeout".
TEST(Extract, RecognitionPastTheBudgetGivesTimeoutAndItsResultIsDropped) {
    // `release` holds the recognition well past the 300 ms budget; `finished` shows afterwards
    // that the abandoned thread still runs to its end.
    auto release = std::make_shared<Gate>();
    auto finished = std::make_shared<Gate>();
    const auto start = Clock::now();
    const auto out = text::extract(meta_with_source(std::nullopt), "png", kArea, 300ms, ignore_texts,
                                   {unused_reader(), [release, finished](const std::string&) {
                                        release->wait(kHang);
                                        finished->open();
                                        return recognized("too late");
                                    }});
    // The budget runs from the call, which came after `start`.
    EXPECT_GE(Clock::now() - start, 300ms);
    EXPECT_EQ(out.ocr_text, "");
    // On a timeout the engine name is still reported, but no languages, since none were settled.
    EXPECT_EQ(out.ocr.engine, "tesseract");
    EXPECT_TRUE(out.ocr.languages.empty());
    EXPECT_EQ(out.ocr.reason, "timeout");

    // The late result goes nowhere, and the recognition thread ends.
    release->open();
    EXPECT_TRUE(finished->wait(kHang));
}

// The budget is an hour: an extraction that waited for it instead of
// ending with the thread would run into the test's own time limit.
TEST(Extract, RecognitionThreadEndingWithoutResultGivesFailedAtOnce) {
    // The thrown exception ends the recognition thread without a result, and extract must notice
    // that rather than wait out the hour.
    const auto out = text::extract(meta_with_source(std::nullopt), "png", kArea, 1h, ignore_texts,
                                   {unused_reader(), [](const std::string&) -> text::OcrResult {
                                        throw std::runtime_error("engine broke");
                                    }});
    EXPECT_EQ(out.ocr_text, "");
    EXPECT_EQ(out.ocr.engine, "tesseract");
    EXPECT_TRUE(out.ocr.languages.empty());
    EXPECT_EQ(out.ocr.reason, "failed");
}

// The recognition has all of a budget of seconds to hand its result over;
// the reader returns only once it has, and after the deadline.
TEST(Extract, ResultSentBeforeTheDeadlineIsUsedAfterASlowReader) {
    // `sent` opens only once the recognizer has built its result. The reader waits for it, then
    // sleeps to 100 ms past the deadline, so extract gets to the recognition only after the
    // deadline. A result that was ready before the deadline still counts.
    auto sent = std::make_shared<Gate>();
    const auto out =
        text::extract(meta_with_source(7), "png", kArea, 3s, ignore_texts,
                      {[&](const text::SourceDescription&, text::Deadline deadline) {
                           sent->wait(kHang);
                           std::this_thread::sleep_until(deadline + 100ms);
                           // The reader itself reports a timeout, so the a11y reason is "timeout"
                           // while the OCR reason stays empty.
                           return text::Source{"", "timeout", "", "none", "not_browser"};
                       },
                       [sent](const std::string&) {
                           auto r = recognized("rechtzeitig");
                           sent->open();
                           return r;
                       }});
    EXPECT_EQ(out.ocr_text, "rechtzeitig");
    EXPECT_EQ(out.ocr.reason, "");
    EXPECT_EQ(out.a11y.reason, "timeout");
}

// With a 0 s budget the deadline has passed before the recognition thread can start, so it must
// not call the recognizer at all.
TEST(Extract, RecognitionThreadStartingAfterTheDeadlineDoesNotRecognize) {
    auto called = std::make_shared<std::atomic<bool>>(false);
    const auto out = text::extract(meta_with_source(std::nullopt), "png", kArea, 0s, ignore_texts,
                                   {unused_reader(), [called](const std::string&) {
                                        *called = true;
                                        return recognized("never");
                                    }});
    EXPECT_EQ(out.ocr_text, "");
    EXPECT_EQ(out.ocr.reason, "timeout");
    // Gives a thread that did call the recognizer late enough time to set the flag before it is
    // checked.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(*called);
}

}  // namespace
