// Removing a tree and giving it an owner never reaches through a link to
// what lies outside the tree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "install_fixture.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"
#include "util/linux/fd.h"
#include "update/linux/tree.h"

namespace update::sys {
namespace {

using util::Fd;

namespace fs = std::filesystem;
using namespace update_test;
using test_support::TempDir;
using test_support::as_unprivileged;
using test_support::give_to_unprivileged;
using test_support::kNobody;
using test_support::running_as_root;

// A tree with links out of it, to a folder and to a file, and folders its
// owner may not change or even list.
void hostile_tree(const fs::path& dir) {
    // keep lies outside the tree and must survive. a/b is read and execute only, so entries in it
    // cannot be removed without changing its mode, and closed, with mode 0, cannot even be listed.
    write_text(dir / "outside/keep", "not part of the tree");
    write_text(dir / "tree/a/b/file", "x");
    fs::create_directory_symlink(dir / "outside", dir / "tree/a/to-folder");
    fs::create_symlink(dir / "outside/keep", dir / "tree/a/b/to-file");
    fs::create_directories(dir / "tree/closed");
    fs::permissions(dir / "tree/a/b", fs::perms(0555));
    fs::permissions(dir / "tree/closed", fs::perms(0));
}

// The three paths are the tree, a link to a folder outside it, and a path that does not exist; all
// three must report removed, so a missing path counts as done.
TEST(RemoveTree, RemovesLinksNotWhatTheyPointTo) {
    TempDir dir;
    hostile_tree(dir.path());
    fs::create_directory_symlink(dir / "outside", dir / "link-to-outside");
    // The folder is handed to the unprivileged user and removal runs as that user, so the closed
    // folders cannot be passed by root's rights.
    give_to_unprivileged(dir.path());
    const auto outcome = as_unprivileged([&] {
        std::string out;
        for (const fs::path& p : {dir / "tree", dir / "link-to-outside", dir / "missing"}) {
            auto removed = remove_tree(p);
            // Each path adds one line, either "removed" or its error text.
            out += (removed ? std::string("removed") : removed.error()) + "\n";
        }
        return out;
    });
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, "removed\nremoved\nremoved\n");
    // Only outside is left and its file is unchanged, so neither link was followed during removal.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"outside"});
    EXPECT_EQ(read_text(dir / "outside/keep"), "not part of the tree");
}

TEST(ChownTree, LinksGetTheOwnerThemselves) {
    if (!running_as_root()) GTEST_SKIP() << "giving files to another user needs root";
    TempDir dir;
    hostile_tree(dir.path());
    // chown_tree_at works from an open folder descriptor and a name relative to it.
    Fd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
    auto done = chown_tree_at(folder.get(), "tree", kNobody, kNobody);
    ASSERT_TRUE(done) << done.error();
    // lstat checks each link itself; the links, the read-only folder, and the unlistable folder
    // must all have the new owner.
    for (const fs::path& p : {dir / "tree", dir / "tree/a", dir / "tree/a/to-folder", dir / "tree/a/b",
                              dir / "tree/a/b/file", dir / "tree/a/b/to-file", dir / "tree/closed"}) {
        struct stat st{};
        ASSERT_EQ(::lstat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, kNobody) << p;
        EXPECT_EQ(st.st_gid, kNobody) << p;
    }
    for (const fs::path& p : {dir / "outside", dir / "outside/keep"}) {
        struct stat st{};
        ASSERT_EQ(::lstat(p.c_str(), &st), 0);
        // Files outside the tree keep uid 0, the user that made them, since this test runs only as
        // root.
        EXPECT_EQ(st.st_uid, 0u) << p;
    }
}

}  // namespace
}  // namespace update::sys
