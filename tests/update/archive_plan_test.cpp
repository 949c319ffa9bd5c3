// The archive rules: where entries go once the top folder is dropped, and
// which archives are refused before anything is written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "update/archive_plan.h"

namespace update {
namespace {

using Kind = ArchiveEntry::Kind;

// Each helper fills the fields in the order path, kind, link target, mode: folders get 0755,
// symlinks 0777, hard links 0644, and files 0644 unless a mode is passed.
ArchiveEntry dir(std::string p) { return {std::move(p), Kind::Directory, "", 0755}; }
ArchiveEntry file(std::string p, unsigned mode = 0644) { return {std::move(p), Kind::File, "", mode}; }
ArchiveEntry link(std::string p, std::string to) { return {std::move(p), Kind::Symlink, std::move(to), 0777}; }
ArchiveEntry hard(std::string p, std::string to) { return {std::move(p), Kind::Hardlink, std::move(to), 0644}; }

// The top folder's own name is cut off every entry. A leading "./", a doubled slash and a "." part
// are cleaned away too, so "./app-0.3.0//share/./x" becomes "share/x" and the top folder itself
// becomes the empty path.
TEST(ArchivePlan, DropsTheTopFolder) {
    auto plan = plan_unpack({dir("app-0.3.0/"), dir("app-0.3.0/bin"), file("app-0.3.0/bin/prog", 04755),
                             file("./app-0.3.0//share/./x"), link("app-0.3.0/bin/alias", "prog"),
                             hard("app-0.3.0/bin/again", "app-0.3.0/bin/prog")});
    ASSERT_TRUE(plan) << plan.error();
    ASSERT_EQ(plan->size(), 6u);
    // The plan keeps the entries in the archive's order, one plan entry for each archive entry.
    const std::vector<std::string> paths = {"", "bin", "bin/prog", "share/x", "bin/alias", "bin/again"};
    for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ((*plan)[i].path, paths[i]);
    // 04755 comes back as 0755: the plan clears the 04000 bit and keeps the rest of the mode.
    EXPECT_EQ((*plan)[2].mode, 0755u);  // no set-user-id bit
    EXPECT_EQ((*plan)[4].link, "prog");
    // A symlink target is kept as written, relative to the link. A hard link target is written
    // from the archive's top and loses the top folder like any path.
    EXPECT_EQ((*plan)[5].link, "bin/prog");
}

// Targets are resolved against the link's own folder and through earlier links. For example,
// "here/sub/../x" follows "here" to the top and ends at "x". A target that names nothing, such as
// "nothing/here", is still accepted.
TEST(ArchivePlan, LinksThatStayInsideAreKept) {
    const std::vector<std::vector<ArchiveEntry>> archives = {
        {file("a/lib/x"), link("a/bin/x", "../lib/x")},
        {link("a/up", "sub/.."), dir("a/sub")},                  // the folder itself
        {link("a/here", "."), link("a/there", "here/sub/../x")},  // through another link
        {link("a/dangling", "nothing/here")},
        {link("a/l1", "l2"), link("a/l2", "lib"), file("a/lib/f"), link("a/bin/f", "../l1/f")},
    };
    for (const auto& entries : archives) {
        // The last entry's path names the archive in a failure message.
        SCOPED_TRACE(entries.back().path);
        auto plan = plan_unpack(entries);
        EXPECT_TRUE(plan) << plan.error();
    }
}

// Each archive must fail with exactly this message. Any ".." part in an entry path is refused,
// even one that stays inside, like "a/bin/../x". In the "a/s" case, "a/sub/sub2" leads out by
// itself too, yet "a/s" is named because it comes first. Order also decides between the two "bin"
// messages: a path below a file is refused, and so is a file that comes after something already
// below it. A hard link must point at a file that appears before it.
TEST(ArchivePlan, HostileArchivesAreRefused) {
    struct Case {
        std::vector<ArchiveEntry> entries;
        std::string error;
    };
    const Case cases[] = {
        {{file("/etc/passwd")}, "absolute path: /etc/passwd"},
        {{file("a/../../etc/passwd")}, "\"..\" in the path: a/../../etc/passwd"},
        {{file("a/bin/../x")}, "\"..\" in the path: a/bin/../x"},
        {{file("")}, "an entry has an empty name"},
        {{link("a/out", "../x")}, "link leads out of the folder: a/out"},
        {{link("a/bin/out", "../../x")}, "link leads out of the folder: a/bin/out"},
        {{link("a/abs", "/etc")}, "absolute link target: a/abs"},
        {{link("a/empty", "")}, "empty link target: a/empty"},
        // Each link stays inside alone; followed one after the other they lead out.
        {{link("a/d", "."), link("a/e", "d/..")}, "link leads out of the folder: a/e"},
        {{link("a/s", "sub/sub2"), link("a/sub/sub2", "../.."), dir("a/sub")},
         "link leads out of the folder: a/s"},
        {{link("a/l1", "l2"), link("a/l2", "l1")}, "link loop: a/l1"},
        {{{"a/dev", Kind::Other, "", 0644}}, "device nodes, FIFOs and sockets are refused: a/dev"},
        {{file("a/bin"), file("a/bin/x")}, "lies below bin, which is not a folder: a/bin/x"},
        {{link("a/bin", "lib"), file("a/bin/x")}, "lies below bin, which is not a folder: a/bin/x"},
        {{file("a/bin/x"), file("a/bin")}, "appears twice, or replaces a folder by a file: a/bin"},
        {{dir("a/bin"), link("a/bin", "lib")}, "appears twice, or replaces a folder by a file: a/bin"},
        {{file("a/x"), file("a/x")}, "appears twice, or replaces a folder by a file: a/x"},
        {{file("README")}, "the archive's top entry is not a folder: README"},
        {{hard("a/h", "a/missing")}, "hard link to something that is not a file before it: a/h"},
        {{hard("a/h", "a/bin"), dir("a/bin")}, "hard link to something that is not a file before it: a/h"},
        {{file("a/x"), hard("a/h", "../x")}, "hard link target: \"..\" in the path: a/h -> ../x"},
        {{file("a/x"), hard("a/h", "/etc/shadow")}, "hard link target: absolute path: a/h -> /etc/shadow"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        auto plan = plan_unpack(c.entries);
        // ASSERT stops the loop at the first archive that is wrongly accepted, so later cases are
        // not run after it.
        ASSERT_FALSE(plan);
        EXPECT_EQ(plan.error(), c.error);
    }
}

}  // namespace
}  // namespace update
