#include "main/recovery.h"

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "main/app.h"
#include "main/capture_job.h"
#include "main/settings_window.h"
#include "main/tray.h"
#include "text/extract.h"
#include "writer/writer.h"

namespace app {

namespace {

constexpr const char* kRecovered = "recovered_after_restart";

}  // namespace

void start_recovery(App& app) {
    // Set before the thread starts, so that whatever races with the start
    // already sees the recovery running.
    app.state.recovering.store(true);
    spawn(app, recover);
}

namespace {

// The status line after a recovery: the stages kept win over an error that is
// no stage's, which wins over the count of those finished.
std::optional<std::string> recovery_status(const std::vector<writer::Kept>& kept,
                                           const std::optional<std::string>& error,
                                           std::size_t finished) {
    if (!kept.empty()) {
        const std::size_t n = kept.size();
        return "Error: recovery: " + std::to_string(n) +
               (n == 1 ? " staged capture kept: " : " staged captures kept: ") + kept[0].text +
               (n == 1 ? "" : ", …");
    }
    if (error) return "Error: recovery: " + *error;
    if (finished > 0) return "Recovered " + std::to_string(finished) + " unfinished capture(s)";
    return std::nullopt;
}

}  // namespace

void recover(App& app) {
    const settings::Settings loaded = load_settings(app);
    std::optional<std::string> error;
    std::vector<writer::Kept> kept;
    std::size_t finished = 0;

    if (auto staging = staging_dir(app); !staging) {
        error = staging.error();
        std::fprintf(stderr, "tamberlyn-screenshot: recovery: %s\n", error->c_str());
    } else {
        // One stage at a time: read, finished, dropped, then the next.
        const auto finish = [&app, &staging, &loaded](writer::Stage& stage)
            -> util::Expected<void, std::string> {
            // Without a source process there is no accessibility text and no
            // URL to read after a restart; the recognizer reads the image.
            record::Meta sourceless = stage.meta;
            sourceless.source.process.pid.reset();
            record::Text text = text::extract(sourceless, stage.png, capture::PixelRect{0, 0, 0, 0},
                                              app.timings.text_budget, {},
                                              app.services.extractors);
            text.url_reason = kRecovered;
            text.a11y.reason = kRecovered;
            auto done = finish_stage(app, *staging, loaded.save_folder, stage.meta,
                                     std::move(text), stage.png);
            if (!done) return util::unexpected(std::move(done.error()));
            return {};
        };
        writer::Recovered found = writer::recover_all(*staging, loaded.save_folder, finish);
        finished = found.finished;
        // Each once per start, by name, on standard error.
        for (const writer::Error& e : found.errors) {
            std::fprintf(stderr, "tamberlyn-screenshot: recovery: %s\n", e.text.c_str());
        }
        for (const writer::Kept& k : found.kept) {
            std::fprintf(stderr, "tamberlyn-screenshot: staged capture kept: %s\n", k.text.c_str());
        }
        if (!found.errors.empty()) error = found.errors.front().text;
        kept = std::move(found.kept);
    }

    app.state.recovering.store(false);
    if (auto status = recovery_status(kept, error, finished)) {
        on_main(app, [text = std::move(*status)](App& a) { set_status(a, text); });
    }
}

}  // namespace app
