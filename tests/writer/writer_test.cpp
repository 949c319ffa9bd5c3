/*
 * Checks the writer's file operations against a real temporary folder, with no system call
 * intercepted. The tests follow the order in which the program uses these operations: one synced
 * file, a PNG and JSON pair placed under final names, the stage pair and its finalizing into the
 * save folder, highlight pairs, removals, the sweep of leftover part files, and recovery at
 * start-up. The recovery tests lay out on disk what an interrupted capture would leave. They then
 * run recover_all through the recover helper, whose callback records each stage handed over and
 * whether it was claimed and locked at that moment, and may finalize it.
 */
#include "writer/writer.h"

#include <fcntl.h>
#include <sys/file.h>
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

// Each byte goes through unsigned char before std::toupper, because passing a negative char value
// to it is undefined. The tests use this to build ids that differ only in the case of their
// letters.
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
    // The mask is changed only around the call and restored at once, so the rest of the process
    // keeps its own. 027 clears group write and every bit for others, so a file created with 0666
    // ends as the 0640 checked below.
    const mode_t old_mask = ::umask(027);
    auto created = writer::write_synced(dir / "a", "hello");
    ::umask(old_mask);
    ASSERT_TRUE(created) << created.error().text;
    EXPECT_EQ(get(dir / "a"), "hello");
    struct stat st;
    ASSERT_EQ(::lstat((dir / "a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // A 5000-byte file overwritten with five bytes must read back as exactly those five, so the
    // old tail is cut rather than left behind. The empty write that follows shows that zero bytes
    // also truncate.
    put(dir / "b", std::string(5000, 'x'));
    ASSERT_TRUE(writer::write_synced(dir / "b", "short"));
    EXPECT_EQ(get(dir / "b"), "short");
    ASSERT_TRUE(writer::write_synced(dir / "b", ""));
    EXPECT_EQ(get(dir / "b"), "");
}

TEST(WriteSynced, ReturnsTheSystemFailureWithItsText) {
    TempDir dir;
    // Each case pairs a path with the errno and the strerror text expected. On Linux, writes to
    // /dev/full fail with ENOSPC, so that case gets past the open and fails in the write itself.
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
    // A successful write leaves no part file behind: the name set must hold exactly the two final
    // files.
    ASSERT_TRUE(writer::write_pair(dir.path(), "base", "png bytes", "{}\n"));
    EXPECT_EQ(names(dir.path()), (std::set<std::string>{"base.png", "base.json"}));
    EXPECT_EQ(get(dir / "base.png"), "png bytes");
    EXPECT_EQ(get(dir / "base.json"), "{}\n");
}

TEST(WritePair, RefusesAnExistingFinalFileAndLeavesOnlyIt) {
    // A dangling symbolic link counts as an existing final file, just as a regular one does, so
    // what matters is the name itself and not what it points to.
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
        // Stale part files of the same base are removed even though the write is refused, so after
        // the call only the file that stood at the final name remains.
        put(dir / "b.json.tamberlyn-part", "stale");

        auto r = writer::write_pair(dir.path(), "b", "new png", "new json");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, EEXIST);
        EXPECT_EQ(r.error().text, (dir / c.existing).string() + " already exists");
        EXPECT_EQ(names(dir.path()), std::set<std::string>{c.existing});
        // In the link cases the target path is read back, to show that the link was neither
        // replaced nor followed.
        if (c.dangling_link)
            EXPECT_EQ(fs::read_symlink(dir / c.existing), dir / "nowhere");
        else
            EXPECT_EQ(get(dir / c.existing), "earlier");
    }
}

TEST(WritePair, ShowsAFolderThatIsNotUtf8WithReplacementCharacters) {
    TempDir dir;
    // The 0xff byte makes the folder name invalid UTF-8. The expected message shows the
    // replacement sequence in its place, while the rest of the path is given unchanged.
    const fs::path folder = dir / "caf\xff";
    fs::create_directory(folder);
    put(folder / "b.png", "earlier");
    auto r = writer::write_pair(folder, "b", "png", "json");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, dir.path().string() + "/caf\xEF\xBF\xBD/b.png already exists");
}

TEST(WritePair, IntoAMissingFolderFailsWithoutCreatingIt) {
    TempDir dir;
    // The save folder is never created on demand: ENOENT comes back and the folder must still be
    // absent afterwards.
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
    // There are three kinds of planting. One is a link to a file in another temporary folder.
    // Another is a link to a name that does not exist yet, which an open could create. The last is
    // a FIFO with no reader, on which a plain open for writing would block.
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
        // The watchdog waits up to 20 seconds for done. If the write has not returned by then, it
        // sets freed and opens the FIFO for reading without blocking, which lets a writer blocked
        // in open go on. It holds that end for a second and then closes it.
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
            // done is set under the mutex before notify_one, so the watchdog's predicate sees it
            // even if the thread had not begun waiting. freed is read only after join, which
            // orders that read after the thread's write.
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
        // Nothing may appear in the outside folder, which catches a write through the dangling
        // link to the created-by-us name. The victim must also keep its bytes.
        EXPECT_EQ(names(outside.path()), std::set<std::string>{"victim"});
        EXPECT_EQ(get(victim), "precious");
    }
}

// A folder in the way cannot be cleared: the write fails with the system's
// reason, leaves that folder alone and places nothing.
TEST(WritePair, FailsOnAFolderPlantedAtAPartFileName) {
    // A non-empty folder at either part name is left as it is, with its contents. The pair fails
    // with EISDIR and no final file is placed.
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
    // The staging path lies three levels below the temporary folder and none of those levels
    // exists yet, so stage must create every missing parent.
    const fs::path staging = dir / "data" / "app" / "staging";
    const auto m = meta(id(1));
    ASSERT_TRUE(writer::stage(staging, m, "captured"));
    EXPECT_EQ(names(staging),
              (std::set<std::string>{id(1) + ".stage.png", id(1) + ".stage.json"}));
    EXPECT_EQ(get(staging / (id(1) + ".stage.png")), "captured");
    EXPECT_EQ(get(staging / (id(1) + ".stage.json")), record::to_json(m));

    // An existing staging folder is fine; the same id is not staged twice.
    ASSERT_TRUE(writer::stage(staging, meta(id(2)), "other"));
    // A second stage of the same id fails with EEXIST and must leave the first stage's PNG bytes
    // untouched.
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
    // Links at both stage part names point at one outside file. Staging must write through neither
    // of them, so the victim keeps its bytes.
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
    // A regular file at the staging path gives EEXIST, as creating a folder over it would. A file
    // standing as a parent gives ENOTDIR. Either way the file stays as it was, which is checked
    // after the loop.
    for (const auto& c : cases) {
        auto r = writer::stage(c.staging, meta(id(1)), "png");
        ASSERT_FALSE(r) << c.staging;
        EXPECT_EQ(r.error().code, c.code) << c.staging;
        EXPECT_EQ(r.error().text, c.text) << c.staging;
    }
    EXPECT_EQ(names(dir.path()), std::set<std::string>{"file"});
    EXPECT_EQ(get(dir / "file"), "mine");
}

// Fills every text field a record carries, including an OCR text with a CRLF line break, so that
// the finalize and highlight tests compare records built from non-empty input.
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
    // The expected record is rebuilt separately from the same Meta, text and final PNG. Equal
    // digests show that finalize built the record from the footer PNG passed to it, not from the
    // staged bytes.
    const auto expected = record::Record::build(m, sample_text(), "with footer");
    EXPECT_EQ(rec->record_sha256, expected.record_sha256);
    EXPECT_EQ(names(save.path()), (std::set<std::string>{id(1) + ".png", id(1) + ".json"}));
    EXPECT_EQ(get(save / (id(1) + ".png")), "with footer");
    EXPECT_EQ(get(save / (id(1) + ".json")), record::to_json(expected));
    // Once the pair is placed, finalizing drops both stage files and leaves the staging folder
    // empty.
    EXPECT_TRUE(names(staging.path()).empty());
}

TEST(Finalize, KeepsTheStageWhenThePairIsRefused) {
    TempDir staging, save;
    const auto m = meta(id(1));
    ASSERT_TRUE(writer::stage(staging.path(), m, "captured"));
    // An earlier file at the final PNG name makes finalize fail. The stage must then stay whole,
    // so that a later start can try again.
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
    // An id with a parent-folder step would put the pair outside save/inner. finalize must reject
    // it with EINVAL before writing anything, so neither inner nor its parent gains a file.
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
        // Each case lists the suffixes already taken after the capture id, and the base the next
        // highlight must get. A base is free only when both its PNG name and its JSON name are
        // free. So an existing JSON alone, or a dangling link at the PNG name, moves the choice to
        // -2. With .highlight taken and -2's JSON taken as well, the choice moves to -3.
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

        // The highlight record is checked by rebuilding it from the same parent, time, rectangles
        // and chosen PNG name. This means the file name inside the record must match the base
        // actually used.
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
        // The count is the earlier files, plus the dangling link when there is one, plus the new
        // pair. For example, the last case gives 3 + 0 + 2 = 5 names.
        EXPECT_EQ(names(save.path()).size(), c.existing.size() + (c.first_png_dangling ? 1 : 0) + 2);
    }
}

// ---------------------------------------------------------------- drop_stage / remove_if_present

TEST(DropStage, RemovesTheStagePairAndIgnoresWhatIsMissing) {
    TempDir staging;
    put(staging / (id(1) + ".stage.png"), "png");
    put(staging / (id(1) + ".stage.json"), "json");
    put(staging / (id(2) + ".stage.png"), "other");
    // Only the named id's two stage files go; another id's stage PNG stays. Repeating the drop,
    // and dropping from a folder that does not exist, must leave everything as it was.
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
    // Removing a symbolic link removes only the link, and its target stays. A name that is already
    // gone counts as success, while a folder is refused with EISDIR and kept.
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
    // Part files whose names start with a capture id are removed, in either letter case and
    // whatever base suffix lies between the id and the part suffix, including none.
    const std::vector<std::string> removed = {
        id(1) + ".png.tamberlyn-part",
        upper(id(2)) + ".png.tamberlyn-part",
        id(3) + ".stage.png.tamberlyn-part",
        id(4) + ".highlight-2.png.tamberlyn-part",
        id(5) + ".tamberlyn-part",
    };
    // Kept are a version-4 id, a name too short for an id, a final PNG, a part suffix that is not
    // at the end, a non-UTF-8 byte after the id, a prefix before the id, underscores in place of
    // hyphens, and a last character that is not a hexadecimal digit.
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

// In this test, id 1's lone PNG goes with its JSON part. id 2's whole pair stays. For id 3, the
// dangling link counts as the JSON, so its PNG stays. id 4 shows the same rule for stage names. id
// 5's PNG part removes only itself.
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
    // There is a folder at id 1's part name and regular part files for ids 2 to 7. The error names
    // the folder by its full path, yet the sweep goes on, so only the folder remains.
    fs::create_directory(dir / (id(1) + ".png.tamberlyn-part"));
    for (int n = 2; n < 8; ++n) put(dir / (id(n) + ".png.tamberlyn-part"), "part");

    auto r = writer::sweep(dir.path());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, EISDIR);
    EXPECT_EQ(r.error().text, (dir / (id(1) + ".png.tamberlyn-part")).string() + " is a folder");
    EXPECT_EQ(names(dir.path()), std::set<std::string>{id(1) + ".png.tamberlyn-part"});
}

TEST(Sweep, AFolderThatCannotBeListedIsReported) {
    TempDir dir;
    put(dir / "file", "x");
    struct Case {
        fs::path folder;
        int code;
    } cases[] = {{dir / "missing", ENOENT}, {dir / "file", ENOTDIR}};
    // A folder that cannot be listed returns the listing's errno instead of an empty success.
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
    // Only the first '@' is replaced. A template without one would make find return npos, and
    // replace would then throw std::out_of_range.
    name.replace(name.find('@'), 1, capture_id);
    std::string bytes = "bytes of " + name;
    // Stage JSON files get a real Meta, so that recovery takes them as stages and not as broken
    // records.
    if (name.ends_with(".stage.json")) bytes = record::to_json(meta(capture_id));
    // The final JSON is built from the Meta, an empty Text and exactly the bytes lay writes for
    // "@.png". A laid pair is therefore the capture's own finished pair, and recovery drops the
    // stage for it without handing it over.
    if (name == capture_id + ".json") {
        bytes = record::to_json(
            record::Record::build(meta(capture_id), {}, "bytes of " + capture_id + ".png"));
    }
    put(folder / name, bytes);
}

std::set<std::string> expand(const std::vector<std::string>& tmpls, const std::string& capture_id) {
    std::set<std::string> out;
    // name is a fresh copy on each iteration, so replace edits that copy and the reference it
    // returns is what gets inserted.
    for (auto name : tmpls) out.insert(name.replace(name.find('@'), 1, capture_id));
    return out;
}

// What one stage looked like when the recovery handed it over.
struct Handed {
    record::Meta meta;
    std::string png;
    // held() reports the claim. The lock is tested through a separate open, so a lock this process
    // holds on another open of the file still shows.
    bool claimed;  // its claim held, and its stage JSON locked against every other opener
};

struct Outcome {
    writer::Recovered result;
    std::vector<Handed> handed;
};

// Whether another opener of the file would find it locked.
bool locked_elsewhere(const fs::path& p) {
    // A fresh descriptor is opened so that flock contends with a lock held through any other open
    // of the file, even in this process. A file that cannot be opened counts as unlocked. Only a
    // refusal with EWOULDBLOCK counts as locked, and other flock errors do not.
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return locked;
}

// The recovery with a finish that notes each stage and then does what
// `finish` says (by default it succeeds without writing anything).
Outcome recover(const fs::path& staging, const fs::path& save, writer::Finish finish = {}) {
    Outcome out;
    out.result = writer::recover_all(
        staging, save, [&](writer::Stage& s) -> util::Expected<void, std::string> {
            // The claim and the lock are sampled inside the callback, while recover_all still
            // holds the stage. After the callback returns, the earlier test shows, they are let
            // go.
            out.handed.push_back(Handed{
                s.meta, s.png,
                s.claim.held() && locked_elsewhere(staging / (s.meta.id + ".stage.json"))});
            // An empty finish succeeds without writing anything, so every handed stage stays in
            // the staging folder.
            if (finish) return finish(s);
            return {};
        });
    return out;
}

// The recovery that writes each stage's final pair, as the program does.
Outcome recover_and_finalize(const fs::path& staging, const fs::path& save) {
    // Each stage is finalized with an empty Text and its staged PNG. A failure comes back prefixed
    // "Files not written: ", and that message ends up inside the kept entry's text.
    return recover(staging, save, [&](writer::Stage& s) -> util::Expected<void, std::string> {
        auto rec = writer::finalize(staging, save, s.meta, record::Text{}, s.png);
        if (!rec) return util::unexpected("Files not written: " + rec.error().text);
        return {};
    });
}

std::vector<std::string> texts(const std::vector<writer::Error>& errors) {
    std::vector<std::string> out;
    for (const auto& e : errors) out.push_back(e.text);
    return out;
}

// Each row is what an interruption at one point of a capture leaves on disk,
// and what the next start must make of it.
TEST(RecoverAll, FinishesEveryInterruptedCaptureAsTheNextStartShould) {
    // Each row gives the point of interruption, the files laid in staging and save beforehand, the
    // names that must remain afterwards, and whether the stage is handed over to be finalized.
    struct Row {
        std::string interrupted;
        std::vector<std::string> staging_before, save_before;
        std::vector<std::string> staging_after, save_after;
        bool handed;
    } rows[] = {
        {"while the stage PNG part is written",
         {"@.stage.png.tamberlyn-part"}, {}, {}, {}, false},
        {"while the stage part files are written",
         {"@.stage.png.tamberlyn-part", "@.stage.json.tamberlyn-part"}, {}, {}, {}, false},
        {"between the stage's two renames",
         {"@.stage.png", "@.stage.json.tamberlyn-part"}, {}, {}, {}, false},
        {"after staging, before the final pair",
         {"@.stage.png", "@.stage.json"}, {}, {}, {"@.png", "@.json"}, true},
        {"while the final part files are written",
         {"@.stage.png", "@.stage.json"}, {"@.png.tamberlyn-part", "@.json.tamberlyn-part"},
         {}, {"@.png", "@.json"}, true},
        {"between the final renames",
         {"@.stage.png", "@.stage.json"}, {"@.png", "@.json.tamberlyn-part"},
         {}, {"@.png", "@.json"}, true},
        {"after both final renames, before the stage is removed",
         {"@.stage.png", "@.stage.json"}, {"@.png", "@.json"},
         {}, {"@.png", "@.json"}, false},
        {"between the two removals of the stage",
         {"@.stage.png"}, {"@.png", "@.json"},
         {"@.stage.png"}, {"@.png", "@.json"}, false},
    };
    // Take the row "between the final renames". The sweep of the save folder removes the JSON
    // part, and the lone PNG with it, so finalize writes both afresh and the stage goes. In the
    // row "between the stage's two renames", the staging sweep removes the stage PNG along with
    // its JSON part, so nothing is handed over.
    const std::string x = id(1);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.interrupted);
        TempDir staging, save;
        for (const auto& t : row.staging_before) lay(staging.path(), t, x);
        for (const auto& t : row.save_before) lay(save.path(), t, x);
        // A finished capture of another id is never touched.
        put(save / (id(9) + ".png"), "other png");
        put(save / (id(9) + ".json"), "other json");

        auto got = recover_and_finalize(staging.path(), save.path());
        // gtest evaluates the streamed message only when the check fails, so the first error is
        // indexed only when one exists.
        EXPECT_TRUE(got.result.errors.empty()) << got.result.errors[0].text;
        EXPECT_TRUE(got.result.kept.empty()) << got.result.kept[0].text;
        EXPECT_EQ(names(staging.path()), expand(row.staging_after, x));
        auto save_after = expand(row.save_after, x);
        save_after.insert({id(9) + ".png", id(9) + ".json"});
        EXPECT_EQ(names(save.path()), save_after);
        EXPECT_EQ(get(save / (id(9) + ".json")), "other json");

        ASSERT_EQ(got.handed.size(), row.handed ? 1u : 0u);
        // finished counts the stages whose finish succeeded. Every handed stage is finalized here,
        // so it equals the number handed.
        EXPECT_EQ(got.result.finished, got.handed.size());
        if (!row.handed) continue;
        EXPECT_EQ(record::to_json(got.handed[0].meta), record::to_json(meta(x)));
        EXPECT_EQ(got.handed[0].png, "bytes of " + x + ".stage.png");
        EXPECT_TRUE(got.handed[0].claimed);
    }
}

TEST(RecoverAll, FirstStartWithNothingOnDiskIsQuiet) {
    TempDir dir;
    fs::create_directory(dir / "save");
    // Without a staging folder, recovery finds nothing and must not create one.
    auto got = recover(dir / "staging", dir / "save");
    EXPECT_TRUE(got.handed.empty());
    EXPECT_TRUE(got.result.kept.empty());
    EXPECT_TRUE(got.result.errors.empty());
    EXPECT_FALSE(present(dir / "staging"));

    // No save folder either, or a file where the staging folder should be.
    put(dir / "file", "x");
    // A file at the staging path with a missing save folder also gives no errors, and the file
    // keeps its bytes.
    got = recover(dir / "file", dir / "missing");
    EXPECT_TRUE(got.handed.empty());
    EXPECT_TRUE(got.result.kept.empty());
    EXPECT_TRUE(got.result.errors.empty());
    EXPECT_EQ(get(dir / "file"), "x");
}

TEST(RecoverAll, SweepsTheSaveFolderEvenWithoutAStagingFolder) {
    TempDir dir, save;
    put(save / (id(1) + ".png.tamberlyn-part"), "part");
    put(save / (id(2) + ".png"), "keep");
    // The save folder's part files are swept even though there is no staging folder.
    auto got = recover(dir / "staging", save.path());
    EXPECT_TRUE(got.result.errors.empty());
    EXPECT_EQ(names(save.path()), std::set<std::string>{id(2) + ".png"});
}

// Stages come one at a time, in listing order, each claimed while it is
// finished and let go before the next: a later one finds the earlier one's
// lock free.
TEST(RecoverAll, HandsStagesOverOneAtATimeInListingOrder) {
    TempDir staging, save;
    // Six stages made through stage, plus one laid by hand with an upper-case id, give seven
    // stages and fourteen files.
    for (int n = 1; n <= 6; ++n)
        ASSERT_TRUE(writer::stage(staging.path(), meta(id(n)), "png " + std::to_string(n)));
    // Either case of the hexadecimal digits names a stage.
    put(staging / (upper(id(7)) + ".stage.json"), record::to_json(meta(upper(id(7)))));
    put(staging / (upper(id(7)) + ".stage.png"), "png 7");

    std::vector<std::string> expected_ids;
    // The expected order is the folder's listing order, not a sorted one. The first 36 characters
    // of each stage JSON name are its id.
    for (const auto& name : listing(staging.path()))
        if (name.ends_with(".stage.json")) expected_ids.push_back(name.substr(0, 36));

    std::vector<std::string> earlier_still_locked;
    std::vector<std::string> ids;
    auto got = recover(staging.path(), save.path(), [&](writer::Stage& s) {
        // Before each new stage is recorded, every earlier id's stage JSON is probed. Any that is
        // still locked shows a claim kept past its finish.
        for (const auto& earlier : ids) {
            if (locked_elsewhere(staging / (earlier + ".stage.json")))
                earlier_still_locked.push_back(earlier);
        }
        ids.push_back(s.meta.id);
        return util::Expected<void, std::string>{};
    });
    EXPECT_TRUE(got.result.errors.empty());
    EXPECT_TRUE(got.result.kept.empty());
    EXPECT_EQ(ids, expected_ids);
    EXPECT_EQ(got.result.finished, 7u);
    EXPECT_TRUE(earlier_still_locked.empty());
    for (const auto& h : got.handed) {
        // The test relies on the id's characters from position 24 onward parsing as the n it was
        // made from, which is how the PNG bytes staged for that n are checked.
        const int n = std::stoi(h.meta.id.substr(24));
        EXPECT_EQ(h.png, "png " + std::to_string(n));
        EXPECT_EQ(record::to_json(h.meta), record::to_json(meta(h.meta.id)));
        EXPECT_TRUE(h.claimed) << h.meta.id;
    }
    // The finish wrote nothing, so every stage is still there.
    EXPECT_EQ(names(staging.path()).size(), 14u);
}

// The JSON of a Meta without its last member, `client`.
std::string meta_json_without_client(const std::string& capture_id) {
    std::string json = record::to_json(meta(capture_id));
    // Erases from the comma before the client key to the end of the text. This works only if
    // to_json writes that key last, on its own line with a two-space indent. The closing brace and
    // newline are then put back.
    json.erase(json.find(",\n  \"client\""));
    return json + "\n}\n";
}

void sparse(const fs::path& p, off_t size) {
    // Writes a few bytes, and then truncate extends the file to size as a hole. A file reported as
    // 64 GiB thus takes little space on file systems that keep sparse files.
    put(p, "\x89PNG\r\n\x1a\n");
    ASSERT_EQ(::truncate(p.c_str(), size), 0);
}

// Whatever lies in the staging folder under a stage's names, the start goes
// on: the stage is reported by the name of the file at fault, kept for the
// next start and not finished, and the other stages are handed over.
TEST(RecoverAll, KeepsAndNamesEveryStageThatBreaksARule) {
    const std::string x = id(1);
    const std::string json_name = x + ".stage.json", png_name = x + ".stage.png";
    struct Case {
        std::string what;
        std::function<void(const fs::path& staging)> lay;  // over a well-formed stage
        // A text ending in "…" is matched as a prefix. That character is three bytes in UTF-8,
        // hence size() - 3 at the check.
        std::string text;  // the whole reason; its start when it ends in "…"
    } cases[] = {
        {"stage PNG of 64 GiB, sparse",
         [&](const fs::path& d) { sparse(d / png_name, off_t{64} << 30); },
         png_name + " is larger than a capture can be (68719476736 bytes)"},
        {"stage PNG one byte over the bound",
         [&](const fs::path& d) {
             // The bound plus one is reported as 134217729 bytes, so max_stage_png_bytes is
             // 134217728.
             sparse(d / png_name, static_cast<off_t>(writer::max_stage_png_bytes) + 1);
         },
         png_name + " is larger than a capture can be (134217729 bytes)"},
        {"stage JSON of 2 MiB, sparse",
         [&](const fs::path& d) { sparse(d / json_name, off_t{2} << 20); },
         json_name + " is larger than a stage record can be (2097152 bytes)"},
        {"stage JSON is a FIFO",
         [&](const fs::path& d) {
             fs::remove(d / json_name);
             ASSERT_EQ(::mkfifo((d / json_name).c_str(), 0600), 0);
         },
         json_name + " is not a regular file"},
        {"stage PNG is a FIFO",
         [&](const fs::path& d) {
             fs::remove(d / png_name);
             ASSERT_EQ(::mkfifo((d / png_name).c_str(), 0600), 0);
         },
         png_name + " is not a regular file"},
        {"stage JSON links to a file elsewhere",
         [&](const fs::path& d) {
             fs::remove(d / json_name);
             fs::create_symlink("/etc/passwd", d / json_name);
         },
         json_name + " is a symbolic link"},
        {"stage PNG links to a file elsewhere",
         [&](const fs::path& d) {
             fs::remove(d / png_name);
             fs::create_symlink("/etc/passwd", d / png_name);
         },
         png_name + " is a symbolic link"},
        {"a folder named like a stage JSON",
         [&](const fs::path& d) {
             fs::remove(d / json_name);
             fs::create_directory(d / json_name);
         },
         json_name + " is a folder"},
        {"a folder named like a stage PNG",
         [&](const fs::path& d) {
             fs::remove(d / png_name);
             fs::create_directory(d / png_name);
         },
         png_name + " is a folder"},
        {"stage PNG missing", [&](const fs::path& d) { fs::remove(d / png_name); },
         png_name + " is missing"},
        {"the Meta names another capture",
         [&](const fs::path& d) { put(d / json_name, record::to_json(meta(id(3)))); },
         json_name + " names another capture"},
        {"the Meta's id differs in case",
         [&](const fs::path& d) { put(d / json_name, record::to_json(meta(upper(x)))); },
         json_name + " names another capture"},
        {"missing key",
         [&](const fs::path& d) { put(d / json_name, meta_json_without_client(x)); },
         json_name + " is not a stage record: missing field `client` at line …"},
        {"not JSON", [&](const fs::path& d) { put(d / json_name, "not json"); },
         json_name + " is not a stage record: …"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir staging, save;
        ASSERT_TRUE(writer::stage(staging.path(), meta(x), "png"));
        c.lay(staging.path());
        // The good stage is staged after the broken one, so the test shows that one broken stage
        // does not stop later ones. before holds every staging name, so the check below proves
        // nothing was removed or added.
        ASSERT_TRUE(writer::stage(staging.path(), meta(id(2)), "good"));
        const auto before = names(staging.path());

        auto got = recover(staging.path(), save.path());
        EXPECT_TRUE(got.result.errors.empty()) << got.result.errors[0].text;
        ASSERT_EQ(got.result.kept.size(), 1u);
        const std::string& text = got.result.kept[0].text;
        if (c.text.ends_with("…")) {
            // rfind(prefix, 0) returns 0 exactly when text starts with prefix.
            EXPECT_EQ(text.rfind(c.text.substr(0, c.text.size() - 3), 0), 0u) << text;
        } else {
            EXPECT_EQ(text, c.text);
        }
        EXPECT_EQ(names(staging.path()), before);
        EXPECT_TRUE(names(save.path()).empty());
        ASSERT_EQ(got.handed.size(), 1u);
        // Only the well-formed stage of id 2 is handed over.
        EXPECT_EQ(got.handed[0].meta.id, id(2));
    }
}

// The largest stage PNG is read whole; it is the bound, not a byte less.
TEST(RecoverAll, ReadsAStagePngAtTheBound) {
    TempDir staging, save;
    const std::string x = id(1);
    ASSERT_TRUE(writer::stage(staging.path(), meta(x), "png"));
    // The size is exactly max_stage_png_bytes, one byte under the size refused in the test above.
    sparse(staging / (x + ".stage.png"), static_cast<off_t>(writer::max_stage_png_bytes));
    std::size_t size = 0;
    auto got = recover(staging.path(), save.path(), [&](writer::Stage& s) {
        size = s.png.size();
        return util::Expected<void, std::string>{};
    });
    EXPECT_TRUE(got.result.kept.empty()) << got.result.kept[0].text;
    EXPECT_EQ(size, writer::max_stage_png_bytes);
}

// Every stage kept is reported, in the order met (the sweep's leftovers
// first); what is no stage's (a leftover in the save folder) comes apart,
// named by its path.
TEST(RecoverAll, ReportsEveryStageKeptAndEveryOtherError) {
    TempDir staging, save;
    put(staging / (id(1) + ".stage.json"), "bad");
    put(staging / (id(2) + ".stage.json"), "bad");
    // Folders sit at part names in both staging and save, and the sweep removes neither. The
    // staging one is reported among the kept entries by its bare name. The save one is reported
    // among the errors by its full path.
    fs::create_directory(staging / (id(3) + ".json.tamberlyn-part"));
    fs::create_directory(save / (id(4) + ".png.tamberlyn-part"));
    std::vector<std::string> bad_in_order;
    // The two bad stage JSONs are expected in listing order.
    for (const auto& name : listing(staging.path()))
        if (name.ends_with(".stage.json")) bad_in_order.push_back(name);

    auto got = recover(staging.path(), save.path());
    EXPECT_EQ(texts(got.result.errors),
              std::vector<std::string>{(save / (id(4) + ".png.tamberlyn-part")).string() +
                                       " is a folder"});
    ASSERT_EQ(got.result.kept.size(), 3u);
    // The staging sweep's leftover comes first, ahead of the stages found after it.
    EXPECT_EQ(got.result.kept[0].text, id(3) + ".json.tamberlyn-part is a folder");
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(got.result.kept[i + 1].name, bad_in_order[i]);
        EXPECT_EQ(got.result.kept[i + 1].text.rfind(bad_in_order[i] + " is not a stage record: ", 0),
                  0u)
            << got.result.kept[i + 1].text;
    }
}

// A stage is dropped only for its own finished pair in the save folder.
// Anything else that stands at the final names keeps the stage, and
// finishing it then fails: reported, never a capture lost.
TEST(RecoverAll, DropsAStageOnlyForItsOwnFinishedPair) {
    const std::string x = id(1);
    const std::string final_png = "final png";
    // This is the finished record, built from the Meta, an empty Text and final_png. Only this
    // record, beside exactly final_png at the PNG name, lets the stage be dropped.
    const std::string own_record =
        record::to_json(record::Record::build(meta(x), {}, final_png));
    struct Case {
        std::string what;
        std::function<void(const fs::path& save)> lay;
        // Only the capture's own pair counts as finished, whether it stands there directly or
        // through links to files holding it. In every other case the stage is handed over, and
        // finalize then fails because something stands at a final name.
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
        {"its record beside a FIFO for the PNG",
         [&](const fs::path& d) {
             ASSERT_EQ(::mkfifo((d / (x + ".png")).c_str(), 0600), 0);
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

        auto got = recover_and_finalize(staging.path(), save.path());
        EXPECT_TRUE(got.result.errors.empty());
        // The save folder must be unchanged in every case: recovery neither removes nor replaces
        // what stands there.
        EXPECT_EQ(names(save.path()), save_before);
        if (c.finished) {
            EXPECT_TRUE(got.handed.empty());
            EXPECT_TRUE(got.result.kept.empty());
            EXPECT_TRUE(names(staging.path()).empty());
            continue;
        }
        ASSERT_EQ(got.handed.size(), 1u);
        EXPECT_EQ(got.result.finished, 0u);
        ASSERT_EQ(got.result.kept.size(), 1u);
        EXPECT_EQ(got.result.kept[0].name, x);
        const std::string& text = got.result.kept[0].text;
        // The kept text is the id, then " not finished: ", then the finish's message, which here
        // carries finalize's "already exists" text.
        EXPECT_EQ(text.rfind(x + " not finished: Files not written: ", 0), 0u) << text;
        EXPECT_TRUE(text.ends_with(" already exists")) << text;
        // Both stage files remain for the next start.
        EXPECT_EQ(names(staging.path()).size(), 2u);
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
    // The path is the Evidence folder followed by a NUL byte and "/x". The length-taking string
    // constructor is needed, because a C string would stop at the NUL.
    const fs::path save = (root / "Evidence").native() + std::string("\0/x", 3);

    auto got = recover(staging.path(), save);
    ASSERT_EQ(got.result.errors.size(), 1u);
    EXPECT_EQ(got.result.errors[0].code, ENOENT);
    // One ENOENT error names the full path, NUL included, and no stage is handed over. The staging
    // folder's id 2 part file is still swept, while the part file in Evidence is left alone.
    EXPECT_EQ(got.result.errors[0].text, "Save folder does not exist: " + save.native());
    EXPECT_TRUE(got.handed.empty());
    EXPECT_EQ(names(staging.path()), (std::set<std::string>{x + ".stage.json", x + ".stage.png"}));
    EXPECT_EQ(names(root / "Evidence"), std::set<std::string>{x + ".json.tamberlyn-part"});

    // Nor is anything written there.
    auto done = writer::finalize(staging.path(), save, meta(x), {}, "png");
    // finalize applies the same check and writes nothing into the folder the path would name if it
    // were cut at the NUL.
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text, "Save folder does not exist: " + save.native());
    EXPECT_EQ(names(root / "Evidence"), std::set<std::string>{x + ".json.tamberlyn-part"});
}

TEST(RecoverAll, LeavesNamesThatAreNotStageJsonAlone) {
    TempDir staging, save;
    // Each name breaks one rule for a stage JSON: a version-4 id, a stage PNG alone, an extra
    // suffix, an upper-case suffix, a plain final JSON, and a prefix before the id. Each holds a
    // valid Meta, so only the name can keep it from being taken as a stage.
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

    auto got = recover(staging.path(), save.path());
    EXPECT_TRUE(got.result.errors.empty());
    EXPECT_TRUE(got.result.kept.empty());
    EXPECT_TRUE(got.handed.empty());
    EXPECT_EQ(names(staging.path()), std::set<std::string>(kept.begin(), kept.end()));
}

}  // namespace
