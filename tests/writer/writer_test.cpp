#include "writer/writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "files.h"

namespace {

using namespace writer_test;

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

// A 36-character UUID of version 4, the kind the sweep must leave alone.
const std::string kV4Id = "018bcfe5-687b-4abc-8def-000000000001";

// ---------------------------------------------------------------- write_synced

TEST(WriteSynced, CreatesOrEmptiesTheFileWithTheModeLeftByTheMask) {
    TempDir dir;
    const mode_t old_mask = ::umask(027);
    auto created = writer::write_synced(dir / "a", "hello");
    ::umask(old_mask);
    ASSERT_TRUE(created) << created.error().text;
    EXPECT_EQ(get(dir / "a"), "hello");
    struct stat st;
    ASSERT_EQ(::lstat((dir / "a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    put(dir / "b", std::string(5000, 'x'));
    ASSERT_TRUE(writer::write_synced(dir / "b", "short"));
    EXPECT_EQ(get(dir / "b"), "short");
    ASSERT_TRUE(writer::write_synced(dir / "b", ""));
    EXPECT_EQ(get(dir / "b"), "");
}

TEST(WriteSynced, ReturnsTheSystemFailureWithItsText) {
    TempDir dir;
    struct Case {
        fs::path path;
        int code;
        std::string text;
    } cases[] = {
        {dir / "missing" / "a", ENOENT, "No such file or directory"},
        {dir.path(), EISDIR, "Is a directory"},
        {"/dev/full", ENOSPC, "No space left on device"},
    };
    for (const auto& c : cases) {
        auto r = writer::write_synced(c.path, "bytes");
        ASSERT_FALSE(r) << c.path;
        EXPECT_EQ(r.error().code, c.code) << c.path;
        EXPECT_EQ(r.error().text, c.text) << c.path;
    }
}

// ---------------------------------------------------------------- write_pair

TEST(WritePair, WritesBothFinalFilesAndNoPartFile) {
    TempDir dir;
    ASSERT_TRUE(writer::write_pair(dir.path(), "base", "png bytes", "{}\n"));
    EXPECT_EQ(names(dir.path()), (std::set<std::string>{"base.png", "base.json"}));
    EXPECT_EQ(get(dir / "base.png"), "png bytes");
    EXPECT_EQ(get(dir / "base.json"), "{}\n");
}

TEST(WritePair, RefusesAnExistingFinalFileAndLeavesOnlyIt) {
    struct Case {
        std::string existing;
        bool dangling_link;
    } cases[] = {
        {"b.png", false},
        {"b.json", false},
        {"b.png", true},
        {"b.json", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.existing + (c.dangling_link ? " (dangling link)" : ""));
        TempDir dir;
        if (c.dangling_link)
            fs::create_symlink(dir / "nowhere", dir / c.existing);
        else
            put(dir / c.existing, "earlier");
        // Part files of the same base from an earlier attempt go as well.
        put(dir / "b.png.tamberlyn-part", "stale");
        put(dir / "b.json.tamberlyn-part", "stale");

        auto r = writer::write_pair(dir.path(), "b", "new png", "new json");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, EEXIST);
        EXPECT_EQ(r.error().text, (dir / c.existing).string() + " already exists");
        EXPECT_EQ(names(dir.path()), std::set<std::string>{c.existing});
        if (c.dangling_link)
            EXPECT_EQ(fs::read_symlink(dir / c.existing), dir / "nowhere");
        else
            EXPECT_EQ(get(dir / c.existing), "earlier");
    }
}

TEST(WritePair, ShowsAFolderThatIsNotUtf8WithReplacementCharacters) {
    TempDir dir;
    const fs::path folder = dir / "caf\xff";
    fs::create_directory(folder);
    put(folder / "b.png", "earlier");
    auto r = writer::write_pair(folder, "b", "png", "json");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, dir.path().string() + "/caf\xEF\xBF\xBD/b.png already exists");
}

TEST(WritePair, IntoAMissingFolderFailsWithoutCreatingIt) {
    TempDir dir;
    auto r = writer::write_pair(dir / "gone", "b", "png", "json");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ENOENT);
    EXPECT_EQ(r.error().text, "No such file or directory");
    EXPECT_FALSE(present(dir / "gone"));
}

// Part-file names are predictable, so anyone who can write the folder can
// plant something there before a write. A link must never carry the bytes
// elsewhere, and a FIFO must not stall the write.
TEST(WritePair, WritesThroughNothingPlantedAtAPartFileName) {
    enum Kind { kLinkOutside, kDanglingLink, kFifo };
    struct Case {
        const char* what;
        Kind kind;
        std::string part;  // the part file planted
    } cases[] = {
        {"link to a file outside, PNG part", kLinkOutside, "b.png.tamberlyn-part"},
        {"link to a file outside, JSON part", kLinkOutside, "b.json.tamberlyn-part"},
        {"dangling link, PNG part", kDanglingLink, "b.png.tamberlyn-part"},
        {"FIFO without a reader, PNG part", kFifo, "b.png.tamberlyn-part"},
        {"FIFO without a reader, JSON part", kFifo, "b.json.tamberlyn-part"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir outside, dir;
        const fs::path victim = outside / "victim";
        put(victim, "precious");
        const fs::path planted = dir / c.part;
        if (c.kind == kLinkOutside) fs::create_symlink(victim, planted);
        if (c.kind == kDanglingLink) fs::create_symlink(outside / "created-by-us", planted);
        if (c.kind == kFifo) {
            ASSERT_EQ(::mkfifo(planted.c_str(), 0600), 0);
        }

        // Should the write block on the FIFO, a reader frees it so the test
        // ends with a failure instead of hanging.
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        bool freed = false;
        std::thread watchdog([&] {
            std::unique_lock lock(m);
            if (cv.wait_for(lock, std::chrono::seconds(20), [&] { return done; })) return;
            freed = true;
            const int fd = ::open(planted.c_str(), O_RDONLY | O_NONBLOCK);
            std::this_thread::sleep_for(std::chrono::seconds(1));
            if (fd >= 0) ::close(fd);
        });
        auto r = writer::write_pair(dir.path(), "b", "png bytes", "{}\n");
        {
            std::lock_guard lock(m);
            done = true;
        }
        cv.notify_one();
        watchdog.join();
        EXPECT_FALSE(freed) << "the write waited for a reader of the FIFO";

        ASSERT_TRUE(r) << r.error().text;
        EXPECT_EQ(names(dir.path()), (std::set<std::string>{"b.png", "b.json"}));
        EXPECT_EQ(get(dir / "b.png"), "png bytes");
        EXPECT_EQ(get(dir / "b.json"), "{}\n");
        EXPECT_FALSE(fs::is_symlink(dir / "b.png"));
        EXPECT_FALSE(fs::is_symlink(dir / "b.json"));
        EXPECT_EQ(names(outside.path()), std::set<std::string>{"victim"});
        EXPECT_EQ(get(victim), "precious");
    }
}

// A folder in the way cannot be cleared: the write fails with the system's
// reason, leaves that folder alone and places nothing.
TEST(WritePair, FailsOnAFolderPlantedAtAPartFileName) {
    for (const std::string part : {"b.png.tamberlyn-part", "b.json.tamberlyn-part"}) {
        SCOPED_TRACE(part);
        TempDir dir;
        fs::create_directory(dir / part);
        put(dir / part / "inside", "theirs");
        auto r = writer::write_pair(dir.path(), "b", "png bytes", "{}\n");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, EISDIR);
        EXPECT_EQ(r.error().text, "Is a directory");
        EXPECT_EQ(names(dir.path()), std::set<std::string>{part});
        EXPECT_EQ(get(dir / part / "inside"), "theirs");
    }
}

// ---------------------------------------------------------------- stage / finalize

TEST(Stage, CreatesTheStagingFolderAndWritesMetaBesideThePng) {
    TempDir dir;
    const fs::path staging = dir / "data" / "app" / "staging";
    const auto m = meta(id(1));
    ASSERT_TRUE(writer::stage(staging, m, "captured"));
    EXPECT_EQ(names(staging),
              (std::set<std::string>{id(1) + ".stage.png", id(1) + ".stage.json"}));
    EXPECT_EQ(get(staging / (id(1) + ".stage.png")), "captured");
    EXPECT_EQ(get(staging / (id(1) + ".stage.json")), record::to_json(m));

    // An existing staging folder is fine; the same id is not staged twice.
    ASSERT_TRUE(writer::stage(staging, meta(id(2)), "other"));
    auto again = writer::stage(staging, m, "replaced?");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, EEXIST);
    EXPECT_EQ(get(staging / (id(1) + ".stage.png")), "captured");
}

// The stage pair is written the same way as the final pair.
TEST(Stage, WritesThroughNoLinkPlantedAtAPartFileName) {
    TempDir outside, staging;
    put(outside / "victim", "precious");
    const auto m = meta(id(1));
    for (const char* ending : {".stage.png.tamberlyn-part", ".stage.json.tamberlyn-part"})
        fs::create_symlink(outside / "victim", staging / (id(1) + ending));

    ASSERT_TRUE(writer::stage(staging.path(), m, "captured"));
    EXPECT_EQ(names(staging.path()),
              (std::set<std::string>{id(1) + ".stage.png", id(1) + ".stage.json"}));
    EXPECT_EQ(get(staging / (id(1) + ".stage.png")), "captured");
    EXPECT_EQ(get(staging / (id(1) + ".stage.json")), record::to_json(m));
    EXPECT_EQ(get(outside / "victim"), "precious");
}

TEST(Stage, FailsWhenAFileStandsWhereTheFolderMustBe) {
    TempDir dir;
    put(dir / "file", "mine");
    struct Case {
        fs::path staging;
        int code;
        std::string text;
    } cases[] = {
        {dir / "file", EEXIST, "File exists"},
        {dir / "file" / "staging", ENOTDIR, "Not a directory"},
    };
    for (const auto& c : cases) {
        auto r = writer::stage(c.staging, meta(id(1)), "png");
        ASSERT_FALSE(r) << c.staging;
        EXPECT_EQ(r.error().code, c.code) << c.staging;
        EXPECT_EQ(r.error().text, c.text) << c.staging;
    }
    EXPECT_EQ(names(dir.path()), std::set<std::string>{"file"});
    EXPECT_EQ(get(dir / "file"), "mine");
}

record::Text sample_text() {
    record::Text t;
    t.url = "https://example.org/a";
    t.url_source = "accessibility";
    t.ocr_text = "line one\r\nline two";
    t.ocr.engine = "tesseract";
    t.ocr.languages = {"en"};
    t.a11y_text = "body text";
    return t;
}

TEST(Finalize, WritesTheEvidencePairAndDropsTheStage) {
    TempDir staging, save;
    const auto m = meta(id(1));
    ASSERT_TRUE(writer::stage(staging.path(), m, "captured"));

    auto rec = writer::finalize(staging.path(), save.path(), m, sample_text(), "with footer");
    ASSERT_TRUE(rec) << rec.error().text;
    const auto expected = record::Record::build(m, sample_text(), "with footer");
    EXPECT_EQ(rec->record_sha256, expected.record_sha256);
    EXPECT_EQ(names(save.path()), (std::set<std::string>{id(1) + ".png", id(1) + ".json"}));
    EXPECT_EQ(get(save / (id(1) + ".png")), "with footer");
    EXPECT_EQ(get(save / (id(1) + ".json")), record::to_json(expected));
    EXPECT_TRUE(names(staging.path()).empty());
}

TEST(Finalize, KeepsTheStageWhenThePairIsRefused) {
    TempDir staging, save;
    const auto m = meta(id(1));
    ASSERT_TRUE(writer::stage(staging.path(), m, "captured"));
    put(save / (id(1) + ".png"), "earlier");

    auto rec = writer::finalize(staging.path(), save.path(), m, sample_text(), "with footer");
    ASSERT_FALSE(rec);
    EXPECT_EQ(rec.error().text, (save / (id(1) + ".png")).string() + " already exists");
    EXPECT_EQ(names(save.path()), std::set<std::string>{id(1) + ".png"});
    EXPECT_EQ(get(save / (id(1) + ".png")), "earlier");
    EXPECT_EQ(names(staging.path()),
              (std::set<std::string>{id(1) + ".stage.png", id(1) + ".stage.json"}));
}

TEST(Finalize, RefusesAnIdThatWouldLeaveTheSaveFolder) {
    TempDir staging, save;
    fs::create_directory(save / "inner");
    auto m = meta(id(1));
    m.id = "../" + id(1);

    auto rec = writer::finalize(staging.path(), save / "inner", m, sample_text(), "with footer");
    ASSERT_FALSE(rec);
    EXPECT_EQ(rec.error().code, EINVAL);
    EXPECT_EQ(rec.error().text, "invalid file name ../" + id(1));
    EXPECT_EQ(names(save.path()), std::set<std::string>{"inner"});
    EXPECT_TRUE(names(save / "inner").empty());
}

// ---------------------------------------------------------------- write_highlight

TEST(WriteHighlight, TakesTheFirstBaseWhosePngAndJsonAreBothFree) {
    const std::string x = id(1);
    struct Case {
        std::vector<std::string> existing;  // suffixes after the id
        bool first_png_dangling;
        std::string base_suffix;
    } cases[] = {
        {{}, false, ".highlight"},
        {{".highlight.png", ".highlight.json"}, false, ".highlight-2"},
        {{".highlight.json"}, false, ".highlight-2"},
        {{}, true, ".highlight-2"},
        {{".highlight.png", ".highlight.json", ".highlight-2.json"}, false, ".highlight-3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base_suffix);
        TempDir save;
        for (const auto& s : c.existing) put(save / (x + s), "earlier " + s);
        if (c.first_png_dangling)
            fs::create_symlink(save / "nowhere", save / (x + ".highlight.png"));
        const auto parent = record::Record::build(meta(x), sample_text(), "final png");
        const std::vector<record::Rect> rects{{10, 20, 30, 40}};

        auto rec = writer::write_highlight(save.path(), parent, "2024-01-01T00:00:00.000Z",
                                           rects, "marked");
        ASSERT_TRUE(rec) << rec.error().text;
        const std::string base = x + c.base_suffix;
        EXPECT_EQ(rec->highlight_png_file, base + ".png");
        const auto expected = record::HighlightRecord::build(
            parent, "2024-01-01T00:00:00.000Z", rects, base + ".png", "marked");
        EXPECT_EQ(get(save / (base + ".json")), record::to_json(expected));
        EXPECT_EQ(get(save / (base + ".png")), "marked");
        for (const auto& s : c.existing) EXPECT_EQ(get(save / (x + s)), "earlier " + s);
        EXPECT_EQ(names(save.path()).size(), c.existing.size() + (c.first_png_dangling ? 1 : 0) + 2);
    }
}

// ---------------------------------------------------------------- drop_stage / remove_if_present

TEST(DropStage, RemovesTheStagePairAndIgnoresWhatIsMissing) {
    TempDir staging;
    put(staging / (id(1) + ".stage.png"), "png");
    put(staging / (id(1) + ".stage.json"), "json");
    put(staging / (id(2) + ".stage.png"), "other");
    writer::drop_stage(staging.path(), id(1));
    EXPECT_EQ(names(staging.path()), std::set<std::string>{id(2) + ".stage.png"});
    writer::drop_stage(staging.path(), id(1));
    writer::drop_stage(staging / "missing", id(1));
    EXPECT_EQ(names(staging.path()), std::set<std::string>{id(2) + ".stage.png"});
}

TEST(RemoveIfPresent, RemovesAFileAndAcceptsOneThatIsGone) {
    TempDir dir;
    put(dir / "a", "x");
    fs::create_symlink(dir / "a", dir / "link");
    EXPECT_TRUE(writer::remove_if_present(dir / "link"));
    EXPECT_TRUE(present(dir / "a"));
    EXPECT_TRUE(writer::remove_if_present(dir / "a"));
    EXPECT_FALSE(present(dir / "a"));
    EXPECT_TRUE(writer::remove_if_present(dir / "a"));

    fs::create_directory(dir / "d");
    auto r = writer::remove_if_present(dir / "d");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, EISDIR);
    EXPECT_EQ(r.error().text, "Is a directory");
    EXPECT_TRUE(present(dir / "d"));
}

// ---------------------------------------------------------------- sweep

TEST(Sweep, RemovesPartFilesOfCaptureIdsOnly) {
    TempDir dir;
    const std::vector<std::string> removed = {
        id(1) + ".png.tamberlyn-part",
        upper(id(2)) + ".png.tamberlyn-part",
        id(3) + ".stage.png.tamberlyn-part",
        id(4) + ".highlight-2.png.tamberlyn-part",
        id(5) + ".tamberlyn-part",
    };
    const std::vector<std::string> kept = {
        kV4Id + ".png.tamberlyn-part",
        "short.tamberlyn-part",
        id(6) + ".png",
        id(7) + ".png.tamberlyn-part.old",
        id(8) + "\xff.png.tamberlyn-part",
        "x" + id(9) + ".png.tamberlyn-part",
        "018bcfe5_687b_7abc_8def_000000000010.png.tamberlyn-part",
        "018bcfe5-687b-7abc-8def-00000000001g.png.tamberlyn-part",
    };
    for (const auto& n : removed) put(dir / n, "part");
    for (const auto& n : kept) put(dir / n, "keep");

    ASSERT_TRUE(writer::sweep(dir.path()));
    EXPECT_EQ(names(dir.path()), std::set<std::string>(kept.begin(), kept.end()));
}

TEST(Sweep, AJsonPartTakesThePngOfAPairWhoseJsonIsMissing) {
    TempDir dir;
    // id 1: the final JSON never landed, so its PNG goes too.
    put(dir / (id(1) + ".json.tamberlyn-part"), "part");
    put(dir / (id(1) + ".png"), "orphan");
    // id 2: a whole pair stays.
    put(dir / (id(2) + ".json.tamberlyn-part"), "part");
    put(dir / (id(2) + ".png"), "png");
    put(dir / (id(2) + ".json"), "json");
    // id 3: a dangling link as the final JSON counts as present.
    put(dir / (id(3) + ".json.tamberlyn-part"), "part");
    put(dir / (id(3) + ".png"), "png");
    fs::create_symlink(dir / "nowhere", dir / (id(3) + ".json"));
    // id 4: a stage PNG whose stage JSON never landed.
    put(dir / (id(4) + ".stage.json.tamberlyn-part"), "part");
    put(dir / (id(4) + ".stage.png"), "orphan");
    // id 5: a PNG part alone takes nothing else.
    put(dir / (id(5) + ".png.tamberlyn-part"), "part");
    put(dir / (id(5) + ".json"), "json");

    ASSERT_TRUE(writer::sweep(dir.path()));
    EXPECT_EQ(names(dir.path()),
              (std::set<std::string>{id(2) + ".png", id(2) + ".json", id(3) + ".png",
                                     id(3) + ".json", id(5) + ".json"}));
}

TEST(Sweep, ReportsTheFirstRemovalErrorAndRemovesTheRest) {
    TempDir dir;
    fs::create_directory(dir / (id(1) + ".png.tamberlyn-part"));
    for (int n = 2; n < 8; ++n) put(dir / (id(n) + ".png.tamberlyn-part"), "part");

    auto r = writer::sweep(dir.path());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, EISDIR);
    EXPECT_EQ(r.error().text, "Is a directory");
    EXPECT_EQ(names(dir.path()), std::set<std::string>{id(1) + ".png.tamberlyn-part"});
}

TEST(Sweep, AFolderThatCannotBeListedIsReported) {
    TempDir dir;
    put(dir / "file", "x");
    struct Case {
        fs::path folder;
        int code;
    } cases[] = {{dir / "missing", ENOENT}, {dir / "file", ENOTDIR}};
    for (const auto& c : cases) {
        auto r = writer::sweep(c.folder);
        ASSERT_FALSE(r) << c.folder;
        EXPECT_EQ(r.error().code, c.code) << c.folder;
    }
}

// ---------------------------------------------------------------- recover_all

// Puts a file named after a template in which "@" stands for the capture id;
// stage JSON files get the capture's real Meta, a final JSON the real record
// of the final PNG that this function lays.
void lay(const fs::path& folder, const std::string& tmpl, const std::string& capture_id) {
    std::string name = tmpl;
    name.replace(name.find('@'), 1, capture_id);
    std::string bytes = "bytes of " + name;
    if (name.ends_with(".stage.json")) bytes = record::to_json(meta(capture_id));
    if (name == capture_id + ".json") {
        bytes = record::to_json(
            record::Record::build(meta(capture_id), {}, "bytes of " + capture_id + ".png"));
    }
    put(folder / name, bytes);
}

std::set<std::string> expand(const std::vector<std::string>& tmpls, const std::string& capture_id) {
    std::set<std::string> out;
    for (auto name : tmpls) out.insert(name.replace(name.find('@'), 1, capture_id));
    return out;
}

// Each row is what an interruption at one point of a capture leaves on disk,
// and what the next start must make of it.
TEST(RecoverAll, FinishesEveryInterruptedCaptureAsTheNextStartShould) {
    struct Row {
        std::string interrupted;
        std::vector<std::string> staging_before, save_before;
        std::vector<std::string> staging_after, save_after;
        bool returned;
    } rows[] = {
        {"while the stage PNG part is written",
         {"@.stage.png.tamberlyn-part"}, {}, {}, {}, false},
        {"while the stage part files are written",
         {"@.stage.png.tamberlyn-part", "@.stage.json.tamberlyn-part"}, {}, {}, {}, false},
        {"between the stage's two renames",
         {"@.stage.png", "@.stage.json.tamberlyn-part"}, {}, {}, {}, false},
        {"after staging, before the final pair",
         {"@.stage.png", "@.stage.json"}, {},
         {"@.stage.png", "@.stage.json"}, {}, true},
        {"while the final part files are written",
         {"@.stage.png", "@.stage.json"}, {"@.png.tamberlyn-part", "@.json.tamberlyn-part"},
         {"@.stage.png", "@.stage.json"}, {}, true},
        {"between the final renames",
         {"@.stage.png", "@.stage.json"}, {"@.png", "@.json.tamberlyn-part"},
         {"@.stage.png", "@.stage.json"}, {}, true},
        {"after both final renames, before the stage is removed",
         {"@.stage.png", "@.stage.json"}, {"@.png", "@.json"},
         {}, {"@.png", "@.json"}, false},
        {"between the two removals of the stage",
         {"@.stage.png"}, {"@.png", "@.json"},
         {"@.stage.png"}, {"@.png", "@.json"}, false},
    };
    const std::string x = id(1);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.interrupted);
        TempDir staging, save;
        for (const auto& t : row.staging_before) lay(staging.path(), t, x);
        for (const auto& t : row.save_before) lay(save.path(), t, x);
        // A finished capture of another id is never touched.
        put(save / (id(9) + ".png"), "other png");
        put(save / (id(9) + ".json"), "other json");

        auto got = writer::recover_all(staging.path(), save.path());
        EXPECT_FALSE(got.error) << got.error->text;
        EXPECT_EQ(names(staging.path()), expand(row.staging_after, x));
        auto save_after = expand(row.save_after, x);
        save_after.insert({id(9) + ".png", id(9) + ".json"});
        EXPECT_EQ(names(save.path()), save_after);
        EXPECT_EQ(get(save / (id(9) + ".json")), "other json");

        ASSERT_EQ(got.stages.size(), row.returned ? 1u : 0u);
        if (!row.returned) continue;
        EXPECT_EQ(record::to_json(got.stages[0].meta), record::to_json(meta(x)));
        EXPECT_EQ(got.stages[0].png, "bytes of " + x + ".stage.png");

        // The returned stage can be finished, which removes it.
        auto rec = writer::finalize(staging.path(), save.path(), got.stages[0].meta,
                                    record::Text{}, got.stages[0].png);
        ASSERT_TRUE(rec) << rec.error().text;
        EXPECT_TRUE(names(staging.path()).empty());
        EXPECT_TRUE(present(save / (x + ".png")));
        EXPECT_TRUE(present(save / (x + ".json")));
    }
}

TEST(RecoverAll, FirstStartWithNothingOnDiskIsQuiet) {
    TempDir dir;
    fs::create_directory(dir / "save");
    auto got = writer::recover_all(dir / "staging", dir / "save");
    EXPECT_TRUE(got.stages.empty());
    EXPECT_FALSE(got.error);
    EXPECT_FALSE(present(dir / "staging"));

    // No save folder either, or a file where the staging folder should be.
    put(dir / "file", "x");
    got = writer::recover_all(dir / "file", dir / "missing");
    EXPECT_TRUE(got.stages.empty());
    EXPECT_FALSE(got.error);
    EXPECT_EQ(get(dir / "file"), "x");
}

TEST(RecoverAll, SweepsTheSaveFolderEvenWithoutAStagingFolder) {
    TempDir dir, save;
    put(save / (id(1) + ".png.tamberlyn-part"), "part");
    put(save / (id(2) + ".png"), "keep");
    auto got = writer::recover_all(dir / "staging", save.path());
    EXPECT_FALSE(got.error);
    EXPECT_EQ(names(save.path()), std::set<std::string>{id(2) + ".png"});
}

TEST(RecoverAll, ReturnsStagesInListingOrderWithTheirMetaAndPng) {
    TempDir staging, save;
    for (int n = 1; n <= 6; ++n)
        ASSERT_TRUE(writer::stage(staging.path(), meta(id(n)), "png " + std::to_string(n)));
    // Either case of the hexadecimal digits names a stage.
    put(staging / (upper(id(7)) + ".stage.json"), record::to_json(meta(upper(id(7)))));
    put(staging / (upper(id(7)) + ".stage.png"), "png 7");

    std::vector<std::string> expected_ids;
    for (const auto& name : listing(staging.path()))
        if (name.ends_with(".stage.json")) expected_ids.push_back(name.substr(0, 36));

    auto got = writer::recover_all(staging.path(), save.path());
    EXPECT_FALSE(got.error);
    std::vector<std::string> ids;
    for (const auto& s : got.stages) {
        ids.push_back(s.meta.id);
        const int n = std::stoi(s.meta.id.substr(24));
        EXPECT_EQ(s.png, "png " + std::to_string(n));
        EXPECT_EQ(record::to_json(s.meta), record::to_json(meta(s.meta.id)));
    }
    EXPECT_EQ(ids, expected_ids);
    EXPECT_EQ(names(staging.path()).size(), 14u);
}

// The JSON of a Meta without its last member, `client`.
std::string meta_json_without_client(const std::string& capture_id) {
    std::string json = record::to_json(meta(capture_id));
    json.erase(json.find(",\n  \"client\""));
    return json + "\n}\n";
}

// Whatever lies in the staging folder under a stage's names, the start goes
// on: the stage is reported, kept for the next start and not finished, and
// the other stages are returned.
TEST(RecoverAll, AStageThatCannotBeReadIsReportedAndStaysForTheNextStart) {
    const std::string x = id(1);
    const fs::path json_name = x + ".stage.json", png_name = x + ".stage.png";
    const auto sparse = [](const fs::path& p, off_t size) {
        put(p, "");
        ASSERT_EQ(::truncate(p.c_str(), size), 0);
    };
    struct Case {
        std::string what;
        std::function<void(const fs::path& staging)> lay;  // beside a well-formed stage JSON
        int code;
        std::string text;  // after "stage <id>: "; the start of it when it ends in "…"
    } cases[] = {
        {"missing key",
         [&](const fs::path& d) { put(d / json_name, meta_json_without_client(x)); },
         writer::invalid_data, "missing field `client` at line …"},
        {"not JSON", [&](const fs::path& d) { put(d / json_name, "not json"); },
         writer::invalid_data, "…"},
        {"stage PNG missing", [&](const fs::path& d) { fs::remove(d / png_name); }, ENOENT,
         "No such file or directory"},
        {"stage JSON is a folder",
         [&](const fs::path& d) {
             fs::remove(d / json_name);
             fs::create_directory(d / json_name);
         },
         EISDIR, "Is a directory"},
        {"the Meta names another capture",
         [&](const fs::path& d) { put(d / json_name, record::to_json(meta(id(3)))); },
         writer::invalid_data, "id does not match the file name"},
        {"the Meta's id differs in case",
         [&](const fs::path& d) { put(d / json_name, record::to_json(meta(upper(x)))); },
         writer::invalid_data, "id does not match the file name"},
        {"stage PNG of 64 GiB, sparse",
         [&](const fs::path& d) { sparse(d / png_name, off_t{64} << 30); }, EFBIG,
         "File too large"},
        {"stage JSON of 2 MiB, sparse",
         [&](const fs::path& d) { sparse(d / json_name, off_t{2} << 20); }, EFBIG,
         "File too large"},
        {"stage PNG is a FIFO",
         [&](const fs::path& d) {
             fs::remove(d / png_name);
             ASSERT_EQ(::mkfifo((d / png_name).c_str(), 0600), 0);
         },
         EINVAL, "not a regular file"},
        {"stage JSON is a FIFO",
         [&](const fs::path& d) {
             fs::remove(d / json_name);
             ASSERT_EQ(::mkfifo((d / json_name).c_str(), 0600), 0);
         },
         EINVAL, "not a regular file"},
        {"stage PNG is a link to a file",
         [&](const fs::path& d) {
             put(d / "elsewhere", "png");
             fs::remove(d / png_name);
             fs::create_symlink(d / "elsewhere", d / png_name);
         },
         ELOOP, "Too many levels of symbolic links"},
        {"stage JSON is a link to a Meta",
         [&](const fs::path& d) {
             fs::rename(d / json_name, d / "elsewhere");
             fs::create_symlink(d / "elsewhere", d / json_name);
         },
         ELOOP, "Too many levels of symbolic links"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir staging, save;
        ASSERT_TRUE(writer::stage(staging.path(), meta(x), "png"));
        c.lay(staging.path());
        ASSERT_TRUE(writer::stage(staging.path(), meta(id(2)), "good"));
        const auto before = names(staging.path());

        auto got = writer::recover_all(staging.path(), save.path());
        ASSERT_TRUE(got.error);
        EXPECT_EQ(got.error->code, c.code);
        const std::string want = "stage " + x + ": " + c.text;
        if (want.ends_with("…")) {
            EXPECT_EQ(got.error->text.rfind(want.substr(0, want.size() - 3), 0), 0u)
                << got.error->text;
        } else {
            EXPECT_EQ(got.error->text, want);
        }
        EXPECT_EQ(names(staging.path()), before);
        ASSERT_EQ(got.stages.size(), 1u);
        EXPECT_EQ(got.stages[0].meta.id, id(2));
    }
}

TEST(RecoverAll, KeepsOnlyTheFirstErrorMet) {
    TempDir staging, save;
    put(staging / (id(1) + ".stage.json"), "bad");
    put(staging / (id(2) + ".stage.json"), "bad");
    std::string first_bad;
    for (const auto& name : listing(staging.path())) {
        first_bad = name.substr(0, 36);
        break;
    }
    auto got = writer::recover_all(staging.path(), save.path());
    ASSERT_TRUE(got.error);
    EXPECT_EQ(got.error->text.rfind("stage " + first_bad + ": ", 0), 0u) << got.error->text;

    // A save-folder sweep error comes first of all.
    fs::create_directory(save / (id(3) + ".png.tamberlyn-part"));
    got = writer::recover_all(staging.path(), save.path());
    ASSERT_TRUE(got.error);
    EXPECT_EQ(got.error->code, EISDIR);
    EXPECT_EQ(got.error->text, "Is a directory");
}

// A stage is dropped only for its own finished pair in the save folder.
// Anything else that stands at the final names keeps the stage, and
// finishing it then fails: reported, never a capture lost.
TEST(RecoverAll, DropsAStageOnlyForItsOwnFinishedPair) {
    const std::string x = id(1);
    const std::string final_png = "final png";
    const std::string own_record =
        record::to_json(record::Record::build(meta(x), {}, final_png));
    struct Case {
        std::string what;
        std::function<void(const fs::path& save)> lay;
        bool finished;
    } cases[] = {
        {"its finished pair",
         [&](const fs::path& d) {
             put(d / (x + ".png"), final_png);
             put(d / (x + ".json"), own_record);
         },
         true},
        {"its finished pair, both through links",
         [&](const fs::path& d) {
             put(d / "a.png", final_png);
             put(d / "a.json", own_record);
             fs::create_symlink(d / "a.png", d / (x + ".png"));
             fs::create_symlink(d / "a.json", d / (x + ".json"));
         },
         true},
        {"an empty record", [&](const fs::path& d) { put(d / (x + ".json"), ""); }, false},
        {"an empty record beside the PNG",
         [&](const fs::path& d) {
             put(d / (x + ".png"), final_png);
             put(d / (x + ".json"), "");
         },
         false},
        {"its record without the PNG",
         [&](const fs::path& d) { put(d / (x + ".json"), own_record); }, false},
        {"its record beside another PNG",
         [&](const fs::path& d) {
             put(d / (x + ".png"), "another png");
             put(d / (x + ".json"), own_record);
         },
         false},
        {"the record of another capture",
         [&](const fs::path& d) {
             put(d / (x + ".png"), final_png);
             put(d / (x + ".json"),
                 record::to_json(record::Record::build(meta(id(2)), {}, final_png)));
         },
         false},
        {"a record of another schema",
         [&](const fs::path& d) {
             std::string json = own_record;
             json.replace(json.find("\"schema_version\": 2"), 20, "\"schema_version\": 3");
             put(d / (x + ".png"), final_png);
             put(d / (x + ".json"), json);
         },
         false},
        {"a garbled record",
         [&](const fs::path& d) {
             put(d / (x + ".png"), final_png);
             put(d / (x + ".json"), own_record.substr(0, own_record.size() / 2));
         },
         false},
        {"a dangling link for the record",
         [&](const fs::path& d) { fs::create_symlink(d / "nowhere", d / (x + ".json")); },
         false},
        {"a FIFO for the record",
         [&](const fs::path& d) { ASSERT_EQ(::mkfifo((d / (x + ".json")).c_str(), 0600), 0); },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir staging, save;
        ASSERT_TRUE(writer::stage(staging.path(), meta(x), "png"));
        c.lay(save.path());
        const auto save_before = names(save.path());

        auto got = writer::recover_all(staging.path(), save.path());
        EXPECT_FALSE(got.error);
        EXPECT_EQ(names(save.path()), save_before);
        if (c.finished) {
            EXPECT_TRUE(got.stages.empty());
            EXPECT_TRUE(names(staging.path()).empty());
            continue;
        }
        ASSERT_EQ(got.stages.size(), 1u);
        auto done = writer::finalize(staging.path(), save.path(), got.stages[0].meta,
                                     record::Text{}, got.stages[0].png);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().code, EEXIST);
        EXPECT_TRUE(done.error().text.ends_with(" already exists")) << done.error().text;
        EXPECT_EQ(names(staging.path()).size(), 2u);
        EXPECT_EQ(names(save.path()), save_before);
    }
}

// A save folder whose path holds a NUL byte names no folder on disk; cut at
// that byte it would name another one (here the parent, where a file of the
// stage's name could be taken for its record).
TEST(RecoverAll, ASaveFolderThatCannotBeNamedKeepsEveryStage) {
    const std::string x = id(1);
    TempDir staging, root;
    fs::create_directory(root / "Evidence");
    put(root / "Evidence" / (x + ".json.tamberlyn-part"), "part");
    ASSERT_TRUE(writer::stage(staging.path(), meta(x), "png"));
    put(staging / (id(2) + ".stage.json.tamberlyn-part"), "part");
    const fs::path save = (root / "Evidence").native() + std::string("\0/x", 3);

    auto got = writer::recover_all(staging.path(), save);
    ASSERT_TRUE(got.error);
    EXPECT_EQ(got.error->code, ENOENT);
    EXPECT_EQ(got.error->text, "Save folder does not exist: " + save.native());
    EXPECT_TRUE(got.stages.empty());
    EXPECT_EQ(names(staging.path()), (std::set<std::string>{x + ".stage.json", x + ".stage.png"}));
    EXPECT_EQ(names(root / "Evidence"), std::set<std::string>{x + ".json.tamberlyn-part"});

    // Nor is anything written there.
    auto done = writer::finalize(staging.path(), save, meta(x), {}, "png");
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text, "Save folder does not exist: " + save.native());
    EXPECT_EQ(names(root / "Evidence"), std::set<std::string>{x + ".json.tamberlyn-part"});
}

TEST(RecoverAll, LeavesNamesThatAreNotStageJsonAlone) {
    TempDir staging, save;
    const std::vector<std::string> kept = {
        kV4Id + ".stage.json",     // 47 bytes, version 4
        kV4Id + ".stage.png",
        id(1) + ".stage.png",      // a stage PNG without its JSON
        id(2) + ".stage.json.bak",
        id(3) + ".STAGE.JSON",
        id(4) + ".json",
        "x" + id(5) + ".stage.json",
    };
    for (const auto& n : kept) put(staging / n, record::to_json(meta(id(1))));

    auto got = writer::recover_all(staging.path(), save.path());
    EXPECT_FALSE(got.error);
    EXPECT_TRUE(got.stages.empty());
    EXPECT_EQ(names(staging.path()), std::set<std::string>(kept.begin(), kept.end()));
}

}  // namespace
