// The archive rules: where entries go once the top folder is dropped, and
// which archives are refused before anything is written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "update/archive_plan.h"

namespace update {
namespace {

using Kind = ArchiveEntry::Kind;

ArchiveEntry dir(std::string p) { return {std::move(p), Kind::Directory, "", 0755}; }
ArchiveEntry file(std::string p, unsigned mode = 0644) { return {std::move(p), Kind::File, "", mode}; }
ArchiveEntry link(std::string p, std::string to) { return {std::move(p), Kind::Symlink, std::move(to), 0777}; }
ArchiveEntry hard(std::string p, std::string to) { return {std::move(p), Kind::Hardlink, std::move(to), 0644}; }

TEST(ArchivePlan, DropsTheTopFolder) {
    auto plan = plan_unpack({dir("app-0.3.0/"), dir("app-0.3.0/bin"), file("app-0.3.0/bin/prog", 04755),
                             file("./app-0.3.0//share/./x"), link("app-0.3.0/bin/alias", "prog"),
                             hard("app-0.3.0/bin/again", "app-0.3.0/bin/prog")});
    ASSERT_TRUE(plan) << plan.error();
    ASSERT_EQ(plan->size(), 6u);
    const std::vector<std::string> paths = {"", "bin", "bin/prog", "share/x", "bin/alias", "bin/again"};
    for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ((*plan)[i].path, paths[i]);
    EXPECT_EQ((*plan)[2].mode, 0755u);  // no set-user-id bit
    EXPECT_EQ((*plan)[4].link, "prog");
    EXPECT_EQ((*plan)[5].link, "bin/prog");
}

TEST(ArchivePlan, LinksThatStayInsideAreKept) {
    const std::vector<std::vector<ArchiveEntry>> archives = {
        {file("a/lib/x"), link("a/bin/x", "../lib/x")},
        {link("a/up", "sub/.."), dir("a/sub")},                  // the folder itself
        {link("a/here", "."), link("a/there", "here/sub/../x")},  // through another link
        {link("a/dangling", "nothing/here")},
        {link("a/l1", "l2"), link("a/l2", "lib"), file("a/lib/f"), link("a/bin/f", "../l1/f")},
    };
    for (const auto& entries : archives) {
        SCOPED_TRACE(entries.back().path);
        auto plan = plan_unpack(entries);
        EXPECT_TRUE(plan) << plan.error();
    }
}

TEST(ArchivePlan, HostileArchivesAreRefused) {
    struct Case {
        std::vector<ArchiveEntry> entries;
        std::string error;
    };
    const Case cases[] = {
        {{file("/etc/passwd")}, "/etc/passwd: absolute path"},
        {{file("a/../../etc/passwd")}, "a/../../etc/passwd: \"..\" in the path"},
        {{file("a/bin/../x")}, "a/bin/../x: \"..\" in the path"},
        {{file("")}, "an entry has an empty name"},
        {{link("a/out", "../x")}, "a/out: link leads out of the folder"},
        {{link("a/bin/out", "../../x")}, "a/bin/out: link leads out of the folder"},
        {{link("a/abs", "/etc")}, "a/abs: absolute link target"},
        {{link("a/empty", "")}, "a/empty: empty link target"},
        // Each link stays inside alone; followed one after the other they lead out.
        {{link("a/d", "."), link("a/e", "d/..")}, "a/e: link leads out of the folder"},
        {{link("a/s", "sub/sub2"), link("a/sub/sub2", "../.."), dir("a/sub")},
         "a/s: link leads out of the folder"},
        {{link("a/l1", "l2"), link("a/l2", "l1")}, "a/l1: link loop"},
        {{{"a/dev", Kind::Other, "", 0644}}, "a/dev: device nodes, FIFOs and sockets are refused"},
        {{file("a/bin"), file("a/bin/x")}, "a/bin/x: lies below bin, which is not a folder"},
        {{link("a/bin", "lib"), file("a/bin/x")}, "a/bin/x: lies below bin, which is not a folder"},
        {{file("a/bin/x"), file("a/bin")}, "a/bin: appears twice, or replaces a folder by a file"},
        {{dir("a/bin"), link("a/bin", "lib")}, "a/bin: appears twice, or replaces a folder by a file"},
        {{file("a/x"), file("a/x")}, "a/x: appears twice, or replaces a folder by a file"},
        {{file("README")}, "README: the archive's top entry is not a folder"},
        {{hard("a/h", "a/missing")}, "a/h: hard link to something that is not a file before it"},
        {{hard("a/h", "a/bin"), dir("a/bin")}, "a/h: hard link to something that is not a file before it"},
        {{file("a/x"), hard("a/h", "../x")}, "a/h: hard link to ../x: \"..\" in the path"},
        {{file("a/x"), hard("a/h", "/etc/shadow")}, "a/h: hard link to /etc/shadow: absolute path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        auto plan = plan_unpack(c.entries);
        ASSERT_FALSE(plan);
        EXPECT_EQ(plan.error(), c.error);
    }
}

}  // namespace
}  // namespace update
