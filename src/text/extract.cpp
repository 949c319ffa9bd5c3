/*
 * Extracts one capture's texts under a single deadline. Recognition runs on a detached thread and
 * reports through a one-shot channel, while the accessibility read runs on the caller's thread.
 * Its fields are handed to after_a11y, and then the recognition result is awaited until the same
 * deadline. A sender dropped without sending means "failed"; a deadline passed with nothing sent
 * means "timeout".
 */
#include "text/extract.h"

#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "util/one_shot.h"

namespace text {

record::Text extract(const record::Meta& meta, std::string_view png, const capture::PixelRect& area,
                     std::chrono::steady_clock::duration budget,
                     const std::function<void(const record::Text&)>& after_a11y,
                     const Extractors& extractors) {
    const Deadline deadline = std::chrono::steady_clock::now() + budget;
    auto [sender, receiver] = util::OneShot<OcrResult>::make();

    {
        // The task owns the sender and its own copy of the PNG, since the detached thread may
        // outlive the caller's buffer.
        auto task = [sender = std::move(sender), png = std::string(png), deadline,
                     recognize = extractors.recognize]() mutable {
            try {
                // A task that only starts after the deadline skips recognition and sends the
                // timeout result instead.
                sender.send(std::chrono::steady_clock::now() < deadline ? recognize(png)
                                                                        : timeout_ocr());
            } catch (...) {
                // The thread ends without sending: the extraction reports "failed".
            }
        };
        try {
            // Detached, so extract never joins the thread; a result sent after the wait has ended
            // is not read.
            std::thread(std::move(task)).detach();
        } catch (const std::system_error&) {
            // No thread could be started. The task's sender is dropped with it
            // and the recognition counts as failed.
        }
    }

    Source source;
    // Without a source pid no reader is asked, and both reasons record why the texts are empty.
    if (meta.source.process.pid) {
        SourceDescription desc;
        desc.pid = static_cast<std::int32_t>(*meta.source.process.pid);
        desc.window_title = meta.source.window_title;
        desc.x = static_cast<double>(area.x);
        desc.y = static_cast<double>(area.y);
        desc.width = static_cast<double>(area.width);
        desc.height = static_cast<double>(area.height);
        desc.scale = meta.monitor.scale_factor;
        // Only the mode word "window" marks a window capture; every other mode counts as an area.
        desc.window_capture = meta.mode == "window";
        source = extractors.read_a11y(desc, deadline);
    } else {
        source = Source::empty("no_source_window", "not_browser");
    }

    record::Text out;
    out.url = std::move(source.url);
    out.url_source = std::move(source.url_source);
    out.url_reason = std::move(source.url_reason);
    out.a11y_text = std::move(source.text);
    out.a11y.reason = std::move(source.reason);
    // The callback sees the URL and accessibility fields, while ocr_text is still empty.
    if (after_a11y) after_a11y(out);

    // A result already waiting is taken even when the deadline has passed.
    using Missing = util::OneShot<OcrResult>::Missing;
    auto received = receiver.wait_until(deadline);
    // A dropped sender means the thread never started or the recognizer threw, which gives
    // "failed". Any other missing result means the deadline passed, which gives "timeout".
    OcrResult ocr = received                               ? std::move(*received)
                    : received.error() == Missing::dropped ? failed_ocr()
                                                           : timeout_ocr();
    out.ocr_text = std::move(ocr.text);
    out.ocr = std::move(ocr.ocr);
    return out;
}

}  // namespace text
