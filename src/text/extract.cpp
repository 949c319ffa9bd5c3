#include "text/extract.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace text {
namespace {

// A channel that carries one recognition result from the recognition thread
// to the extraction.
struct Channel {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<OcrResult> result;
    bool sender_gone = false;
    bool receiver_gone = false;
};

// The sending end, owned by the recognition thread. Dropping it without a send
// tells the receiver that no result will come.
class Sender {
public:
    explicit Sender(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&&) = delete;
    Sender(const Sender&) = delete;
    ~Sender() { close(); }

    // Hands the result over; when nobody waits any more it is dropped.
    void send(OcrResult result) {
        if (!channel_) return;
        {
            std::lock_guard lock(channel_->mutex);
            if (!channel_->receiver_gone) channel_->result = std::move(result);
        }
        close();
    }

private:
    void close() {
        if (!channel_) return;
        {
            std::lock_guard lock(channel_->mutex);
            channel_->sender_gone = true;
        }
        channel_->changed.notify_all();
        channel_.reset();
    }

    std::shared_ptr<Channel> channel_;
};

// Waits for the result until the deadline; a result already waiting is taken
// even when the deadline has passed. Afterwards the receiving end is gone.
OcrResult receive(Channel& channel, Deadline deadline) {
    std::unique_lock lock(channel.mutex);
    channel.changed.wait_until(lock, deadline,
                               [&] { return channel.result.has_value() || channel.sender_gone; });
    OcrResult out = channel.result        ? std::move(*channel.result)
                    : channel.sender_gone ? failed_ocr()
                                          : timeout_ocr();
    channel.result.reset();
    channel.receiver_gone = true;
    return out;
}

}  // namespace

record::Text extract(const record::Meta& meta, std::string_view png, const capture::PixelRect& area,
                     std::chrono::steady_clock::duration budget,
                     const std::function<void(const record::Text&)>& after_a11y,
                     const Extractors& extractors) {
    const Deadline deadline = std::chrono::steady_clock::now() + budget;
    auto channel = std::make_shared<Channel>();

    {
        auto task = [sender = Sender(channel), png = std::string(png), deadline,
                     recognize = extractors.recognize]() mutable {
            try {
                sender.send(std::chrono::steady_clock::now() < deadline ? recognize(png)
                                                                        : timeout_ocr());
            } catch (...) {
                // The thread ends without sending: the extraction reports "failed".
            }
        };
        try {
            std::thread(std::move(task)).detach();
        } catch (const std::system_error&) {
            // No thread could be started. The task's sender is dropped with it
            // and the recognition counts as failed.
        }
    }

    Source source;
    if (meta.source.process.pid) {
        SourceDescription desc;
        desc.pid = static_cast<std::int32_t>(*meta.source.process.pid);
        desc.window_title = meta.source.window_title;
        desc.x = static_cast<double>(area.x);
        desc.y = static_cast<double>(area.y);
        desc.width = static_cast<double>(area.width);
        desc.height = static_cast<double>(area.height);
        desc.scale = meta.monitor.scale_factor;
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
    if (after_a11y) after_a11y(out);

    OcrResult ocr = receive(*channel, deadline);
    out.ocr_text = std::move(ocr.text);
    out.ocr = std::move(ocr.ocr);
    return out;
}

}  // namespace text
