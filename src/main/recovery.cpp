#include "main/recovery.h"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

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

void recover(App& app) {
    const settings::Settings loaded = load_settings(app);
    std::optional<std::string> error;
    std::size_t finished = 0;

    if (auto staging = staging_dir(app); !staging) {
        error = staging.error();
    } else {
        writer::Recovered found = writer::recover_all(*staging, loaded.save_folder);
        if (found.error) error = found.error->text;
        for (writer::Stage& stage : found.stages) {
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
            if (done) {
                ++finished;
            } else {
                error = std::move(done.error());
            }
        }
    }

    app.state.recovering.store(false);
    on_main(app, [error, finished](App& a) {
        if (error) {
            set_status(a, "Error: recovery: " + *error);
        } else if (finished > 0) {
            set_status(a, "Recovered " + std::to_string(finished) + " unfinished capture(s)");
        }
    });
}

}  // namespace app
