// The start-up recovery of staged captures, and its footer renders taking
// turns with a capture's.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <set>
#include <sstream>
#include <thread>

#include "flow/flow.h"
#include "host/host.h"
#include "main/capture_fixture.h"
#include "main/recovery.h"
#include "util/json.h"

namespace app::test {
namespace {

class Recovery : public CaptureTest {
public:
    // Stages a capture as an earlier run would have left it; its id.
    std::string stage_one() {
        // Builds a 40x30 screen capture with fixed source details and stages it through
        // writer::stage. Its pid of 4242 is checked later in the record.
        capture::Capture c;
        c.png = FakeDesktop::picture(40, 30, 5);
        c.app_name = "Notes";
        c.window_title = "Draft";
        c.pid = 4242;
        c.monitor = {0, 0, 40, 30};
        c.area = c.monitor;
        c.monitor_id = 101;
        c.mode = capture::Mode::Screen;
        // The meta supplies the id that names both stage files and the later saved files.
        const record::Meta meta =
            flow::meta(record::Shutter::now(), c, "Jo", host::client("Tamberlyn Screenshot", "0.2.0"));
        EXPECT_TRUE(writer::stage(staging(), meta, c.png));
        return meta.id;
    }

    // Walks nested object keys from the saved record. A number comes back prefixed with '#' so it
    // cannot be mistaken for a string, and marker strings report an unreadable record or a missing
    // key.
    std::string record_text(const std::string& id, std::initializer_list<const char*> path) {
        auto v = util::json::parse(read_file(save_ / (id + ".json")));
        if (!v) return "<unreadable>";
        const util::json::Value* at = &*v;
        for (const char* key : path) {
            const util::json::Value* next = nullptr;
            for (const auto& m : at->members) {
                if (m.key == key) next = &m.value;
            }
            if (!next) return "<missing>";
            at = next;
        }
        return at->kind == util::json::Value::Kind::Number ? "#" + at->text : at->text;
    }

    void run_recovery() {
        // Sets recovering before the run, and recover must clear it. The drain then runs the
        // main-thread tasks recovery posted, such as the status update.
        state().recovering.store(true);
        recover(app());
        EXPECT_FALSE(state().recovering.load());
        shell().drain();
    }
};

TEST_F(Recovery, FinishesAStageWithOnlyTheRecognizedText) {
    const std::string id = stage_one();
    // Generation 4 lets the test check that recovery leaves the workflow untouched.
    state().workflow.with([](Flow& f) { f.generation = 4; });
    run_recovery();

    EXPECT_EQ(files(save_), (std::vector<std::string>{id + ".json", id + ".png"}));
    EXPECT_TRUE(files(staging()).empty());
    EXPECT_EQ(status(), "Recovered 1 unfinished capture(s)");
    // URL and accessibility text are not read again; they are empty and carry the reason
    // "recovered_after_restart". Only OCR runs again, once.
    EXPECT_EQ(record_text(id, {"url"}), "");
    EXPECT_EQ(record_text(id, {"url_source"}), "none");
    EXPECT_EQ(record_text(id, {"url_reason"}), "recovered_after_restart");
    EXPECT_EQ(record_text(id, {"a11y_text"}), "");
    EXPECT_EQ(record_text(id, {"a11y", "reason"}), "recovered_after_restart");
    EXPECT_EQ(record_text(id, {"ocr_text"}), "recognized");
    // The record keeps the staged source, process included.
    EXPECT_EQ(record_text(id, {"source", "process", "pid"}), "#4242");
    {
        std::lock_guard lock(calls_->mutex);
        EXPECT_TRUE(calls_->a11y.empty());
        EXPECT_EQ(calls_->recognized, 1);
    }
    // Drawn through a renderer page like any capture; nothing on the
    // clipboard, no preview, the workflow left alone.
    EXPECT_EQ(renderers_, std::vector<std::string>{"renderer-0"});
    EXPECT_FALSE(shell().clipboard.has_value());
    EXPECT_FALSE(state().preview.with([](auto& p) { return p.has_value(); }));
    EXPECT_EQ(state().workflow.copy().generation, 4u);
    EXPECT_EQ(phase(), Idle);
}

TEST_F(Recovery, ReportsKeptStagesOverOtherErrorsOverTheCount) {
    struct Case {
        const char* name;
        // Each arrange stages what it needs and returns the status wanted; finished is how many
        // captures end up in the save folder.
        std::function<std::string(Recovery&)> arrange;  // the status text wanted
        std::size_t finished;
    };
    // When a stage is kept, the status reports the kept stages. Failing that it reports another
    // error, and only otherwise the recovered count. Nothing staged leaves the status empty.
    const Case cases[] = {
        {"nothing staged",
         [](Recovery&) { return std::string(); }, 0},
        {"two finished",
         [](Recovery& t) {
             t.stage_one();
             t.stage_one();
             return std::string("Recovered 2 unfinished capture(s)");
         },
         2},
        {"one of two cannot be written",
         [](Recovery& t) {
             t.stage_one();
             const std::string id = t.stage_one();
             // A file already at the capture's PNG name is not overwritten, so that stage is kept
             // while the other one finishes.
             t.write_file(t.save_ / (id + ".png"), "already here");
             return "Error: recovery: 1 staged capture kept: " + id +
                    " not finished: Files not written: " + (t.save_ / (id + ".png")).string() +
                    " already exists";
         },
         1},
        {"one of two cannot be read",
         [](Recovery& t) {
             t.stage_one();
             const std::string id = t.stage_one();
             // An empty JSON object is not a stage record, because it has no "id".
             t.write_file(t.staging() / (id + ".stage.json"), "{}");
             return "Error: recovery: 1 staged capture kept: " + id +
                    ".stage.json is not a stage record: missing field `id` at line 1 column 2";
         },
         1},
        {"the renderer page fails",
         [](Recovery& t) {
             const std::string id = t.stage_one();
             // A failing renderer page keeps the only stage, and the page's error text becomes
             // "Footer not drawn: no canvas".
             t.page = Page::Fail;
             t.page_failure = R"({"error":"no canvas"})";
             return "Error: recovery: 1 staged capture kept: " + id +
                    " not finished: Footer not drawn: no canvas";
         },
         0},
        {"no data folder",
         [](Recovery& t) {
             t.shell().data_dir_error = "no data folder";
             return std::string("Error: recovery: no data folder");
         },
         0},
        {"a leftover in the save folder that cannot be removed, and a stage finished",
         [](Recovery& t) {
             t.stage_one();
             const auto folder = t.save_ / "018bcfe5-687b-7abc-8def-000000000001.png.tamberlyn-part";
             std::filesystem::create_directory(folder);
             // A leftover part path in the save folder that is a folder cannot be cleared. Its
             // error takes the status, yet the staged capture still finishes.
             return "Error: recovery: " + folder.string() + " is a folder";
         },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Resets the folders, data-folder error, renderer page and status before each case so
        // cases do not leak into one another.
        std::filesystem::remove_all(save_);
        std::filesystem::create_directories(save_);
        std::filesystem::remove_all(staging());
        shell().data_dir_error.reset();
        page = Page::Draw;
        shell().tooltip.clear();

        const std::string want = c.arrange(*this);
        const std::size_t before = files(save_).size();
        run_recovery();
        EXPECT_EQ(status(), want);
        // Each finished capture adds a png and a record, so the file count grows by two per
        // capture.
        EXPECT_EQ((files(save_).size() - before) / 2, c.finished);
    }
}

// The stages a planted or damaged staging folder can hold: each is kept and
// named once, on standard error and in the count of the status line, and the
// start goes on to finish the good one.
TEST_F(Recovery, NamesEachStageItKeepsOnce) {
    std::vector<std::string> ids;
    for (int i = 0; i < 9; ++i) ids.push_back(stage_one());
    const std::string good = stage_one();
    const auto json = [&](int i) { return staging() / (ids[i] + ".stage.json"); };
    const auto png = [&](int i) { return staging() / (ids[i] + ".stage.png"); };
    const auto replace = [](const std::filesystem::path& p, const std::function<void()>& make) {
        std::filesystem::remove(p);
        make();
    };
    // The truncate makes the file sparse at 64<<30 = 68719476736 bytes without writing them, which
    // is the size the message reports.
    ASSERT_EQ(::truncate(png(0).c_str(), off_t{64} << 30), 0);
    // FIFOs take the place of a regular file, one for each of the two stage files.
    replace(json(1), [&] { ASSERT_EQ(::mkfifo(json(1).c_str(), 0600), 0); });
    replace(png(2), [&] { ASSERT_EQ(::mkfifo(png(2).c_str(), 0600), 0); });
    replace(json(3), [&] { std::filesystem::create_symlink("/etc/passwd", json(3)); });
    replace(png(4), [&] { std::filesystem::create_symlink("/etc/passwd", png(4)); });
    replace(json(5), [&] { std::filesystem::create_directory(json(5)); });
    // ids[6] has only a folder at its png part name, with no json or png left.
    std::filesystem::remove(json(6));
    std::filesystem::remove(png(6));
    std::filesystem::create_directory(staging() / (ids[6] + ".stage.png.tamberlyn-part"));
    // json(7) now holds ids[8]'s record, so it names another capture. json(8) is then grown to
    // 2<<20 = 2097152 bytes.
    write_file(json(7), read_file(json(8)));
    ASSERT_EQ(::truncate(json(8).c_str(), off_t{2} << 20), 0);

    const std::set<std::string> wanted = {
        ids[0] + ".stage.png is larger than a capture can be (68719476736 bytes)",
        ids[1] + ".stage.json is not a regular file",
        ids[2] + ".stage.png is not a regular file",
        ids[3] + ".stage.json is a symbolic link",
        ids[4] + ".stage.png is a symbolic link",
        ids[5] + ".stage.json is a folder",
        ids[6] + ".stage.png.tamberlyn-part is a folder",
        ids[7] + ".stage.json names another capture",
        ids[8] + ".stage.json is larger than a stage record can be (2097152 bytes)",
    };
    // Captures standard error to check that each kept stage is named once.
    testing::internal::CaptureStderr();
    run_recovery();
    const std::string err = testing::internal::GetCapturedStderr();

    const std::string prefix = "tamberlyn-screenshot: staged capture kept: ";
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
        // Every line must start with the prefix. The min keeps substr in range for a shorter line.
        EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
        lines.push_back(line.substr(std::min(prefix.size(), line.size())));
    }
    ASSERT_EQ(lines.size(), 9u) << err;
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), wanted);
    // The status gives the count and only the first named stage, followed by an ellipsis.
    EXPECT_EQ(status(), "Error: recovery: 9 staged captures kept: " + lines[0] + ", …");
    EXPECT_EQ(files(save_), (std::vector<std::string>{good + ".json", good + ".png"}));
    // 17 entries stay: two files for each of stages 0–5, 7 and 8, plus ids[6]'s part folder. The
    // good stage is gone.
    EXPECT_EQ(files(staging()).size(), 17u);
}

// A copy of the program that starts while another copy's capture is still
// being recognized leaves that capture's stage alone and finishes only a
// stage that nobody holds. The recovery runs here in the same process as the
// capture, which holds its stage as any other copy would find it held.
TEST_F(Recovery, LeavesAStageBeingMadeToItsCapture) {
    const std::string earlier = stage_one();
    std::atomic<bool> recovered_once{false};
    // The first recognize call runs recover from inside the capture's OCR step. At that point the
    // capture holds its own stage, and only the earlier stage is free to finish.
    app().services.extractors.recognize = [this, &recovered_once](const std::string&) {
        if (!recovered_once.exchange(true)) recover(app());
        return text::OcrResult{"recognized", record::Ocr{"tesseract", {"en-US"}, ""}};
    };
    shoot(app(), shot::Now{capture::Mode::Screen});
    ASSERT_TRUE(recovered_once.load());

    std::vector<std::string> statuses;
    // Runs the main queue by hand and records the status after each task, so the intermediate
    // "Recovered" status can be found.
    while (!shell().main_queue.empty()) {
        auto task = std::move(shell().main_queue.front());
        shell().main_queue.pop_front();
        task();
        statuses.push_back(status());
    }
    std::string id;
    for (const std::string& name : files(save_)) {
        // The new capture's id is the first 36 characters of its record name.
        if (name.ends_with(".json") && !name.starts_with(earlier)) id = name.substr(0, 36);
    }
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(files(save_), (std::vector<std::string>{std::min(earlier, id) + ".json",
                                                      std::min(earlier, id) + ".png",
                                                      std::max(earlier, id) + ".json",
                                                      std::max(earlier, id) + ".png"}));
    EXPECT_TRUE(files(staging()).empty());
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Recovered 1 unfinished capture(s)"),
              statuses.end());
    // The final status belongs to the capture, not to the recovery.
    EXPECT_EQ(status(), "Saved " + id + ".png, copied to the clipboard");
    // The capture keeps what was read for it; only the earlier one is marked
    // as recovered.
    EXPECT_EQ(record_text(id, {"a11y_text"}), "window text");
    // The capture keeps the accessibility text and URL read for it; only the earlier stage gets
    // the recovered reasons.
    EXPECT_EQ(record_text(id, {"a11y", "reason"}), "");
    EXPECT_EQ(record_text(id, {"url"}), "https://example.org/a\nb");
    EXPECT_EQ(record_text(earlier, {"a11y", "reason"}), "recovered_after_restart");
    EXPECT_EQ(record_text(earlier, {"url_reason"}), "recovered_after_restart");
}

// Nothing the recovery cannot make sense of costs a capture: the stage stays
// for a later start and the status line says why.
TEST_F(Recovery, KeepsAStageItCannotFinishAndSaysWhy) {
    struct Case {
        const char* name;
        std::function<std::string(Recovery&, const std::string& id)> arrange;  // the status
    };
    const Case cases[] = {
        {"the save folder's path holds a NUL byte",
         [](Recovery& t, const std::string&) {
             // What the settings page never writes, but the file can hold.
             t.write_file(t.config_dir() / "settings.json",
                          "{\"save_folder\":\"" + t.save_.string() + "\\u0000/x\"}");
             // The wanted status is built with an explicit length of 3 so that it keeps the NUL
             // byte; a plain C string would end at the NUL.
             return "Error: recovery: Save folder does not exist: " + t.save_.string() +
                    std::string("\0/x", 3);
         }},
        {"an empty record stands at the capture's name",
         [](Recovery& t, const std::string& id) {
             t.write_file(t.save_ / (id + ".json"), "");
             return "Error: recovery: 1 staged capture kept: " + id +
                    " not finished: Files not written: " + (t.save_ / (id + ".json")).string() +
                    " already exists";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(save_);
        std::filesystem::create_directories(save_);
        std::filesystem::remove_all(staging());
        // Rewrites the settings file so the first case's NUL path does not carry into the next.
        write_settings(false);
        shell().tooltip.clear();

        const std::string id = stage_one();
        const std::string want = c.arrange(*this, id);
        const auto save_before = files(save_);
        run_recovery();
        EXPECT_EQ(status(), want);
        // In every case both stage files stay and the save folder is unchanged.
        EXPECT_EQ(files(staging()),
                  (std::vector<std::string>{id + ".stage.json", id + ".stage.png"}));
        EXPECT_EQ(files(save_), save_before);
    }
}

// A capture whose footer is due while the recovery's renderer page is still
// drawing waits for it, then gets the next renderer window.
TEST_F(Recovery, ACaptureDuringTheRecoveryWaitsForItsRender) {
    stage_one();
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> opened;
    bool recognized = false;
    // The renderer pages answer only when the test says so.
    shell().on_open = [&](const WindowSpec& spec) {
        if (!spec.label.starts_with("renderer-")) return;
        std::lock_guard lock(mutex);
        opened.push_back(spec.label);
        changed.notify_all();
    };
    // Waits up to 20 seconds and returns whether the condition held.
    const auto wait_for = [&](auto done) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), done);
    };
    // The page answers the way the real one does: through the main thread.
    const auto answer = [&](const std::string& label) {
        // Posts the answer to the main thread and logs it before the page is played.
        shell().call_on_main([&] {
            shell().note("answer:" + label);
            play_renderer(label);
        });
    };

    // Recovery blocks on renderer-0 until that page is answered.
    std::thread recovery([this] { recover(app()); });
    ASSERT_TRUE(wait_for([&] { return opened.size() == 1; }));

    // The capture runs up to its render while renderer-0 still draws.
    app().services.extractors.recognize = [&mutex, &changed, &recognized](const std::string&) {
        std::lock_guard lock(mutex);
        recognized = true;
        changed.notify_all();
        return text::OcrResult{"recognized", record::Ocr{"tesseract", {"en-US"}, ""}};
    };
    std::thread job([this] { shoot(app(), shot::Now{capture::Mode::Screen}); });
    ASSERT_TRUE(wait_for([&] { return recognized; }));
    // The 100 ms pause gives the job time to open a second renderer; only renderer-0 may be open.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(opened, std::vector<std::string>{"renderer-0"});
    }

    answer("renderer-0");
    // Once renderer-0 answers, the job's render gets renderer-1.
    ASSERT_TRUE(wait_for([&] { return opened.size() == 2; }));
    answer("renderer-1");
    recovery.join();
    job.join();

    EXPECT_EQ(opened, (std::vector<std::string>{"renderer-0", "renderer-1"}));
    const auto& log = shell().log;
    const auto at = [&](const std::string& line) {
        return std::find(log.begin(), log.end(), line) - log.begin();
    };
    // renderer-1 opens only after renderer-0 was answered and closed, so the two renders take
    // turns.
    EXPECT_LT(at("answer:renderer-0"), at("open:renderer-1"));
    EXPECT_LT(at("close:renderer-0"), at("open:renderer-1"));
    EXPECT_EQ(files(save_).size(), 4u);  // the recovered capture and the new one
    EXPECT_TRUE(files(staging()).empty());
    EXPECT_TRUE(shell().clipboard.has_value());
}

}  // namespace
}  // namespace app::test
