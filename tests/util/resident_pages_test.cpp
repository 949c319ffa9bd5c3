#include "util/linux/resident_pages.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace {

using util::pages::drop_all_but;
using util::pages::give_back;
using util::pages::mark_baseline;
using util::pages::resident_now;

const std::uintptr_t kPage = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));

// Whether a page of this process is mapped now.
bool mapped(const void* address) {
    const int fd = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    std::uint64_t entry = 0;
    const auto at = static_cast<off_t>(reinterpret_cast<std::uintptr_t>(address) / kPage * 8);
    const bool read = fd >= 0 && pread(fd, &entry, sizeof entry, at) == sizeof entry;
    if (fd >= 0) close(fd);
    return read && (entry >> 63);
}

unsigned char touch(const void* address) {
    return *static_cast<const volatile unsigned char*>(address);
}

// The fixture library: 64 read-only pages (the first byte 7, the rest 0) and
// 64 writable ones (the first byte 9).
struct Fixture {
    const unsigned char* (*blob)(int) = nullptr;
    unsigned char* (*data)(int) = nullptr;
};

Fixture load(const char* path) {
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(library, nullptr) << dlerror();
    if (!library) return {};
    return {reinterpret_cast<const unsigned char* (*)(int)>(dlsym(library, "fixture_blob_page")),
            reinterpret_cast<unsigned char* (*)(int)>(dlsym(library, "fixture_data_page"))};
}

// The kernel maps the neighbours of a faulting page that the file's cache
// holds along with it: only the first page stays mapped here.
void only_first_page_mapped(const Fixture& fixture) {
    touch(fixture.blob(0));
    ASSERT_EQ(madvise(const_cast<unsigned char*>(fixture.blob(1)), 63 * kPage, MADV_DONTNEED), 0);
}

TEST(ResidentPages, DropsOnlyTheReadOnlyLibraryPagesBroughtInSinceTheBaseline) {
    const Fixture before = load(FIXTURE_A);
    ASSERT_TRUE(before.blob && before.data);
    only_first_page_mapped(before);
    const auto baseline = resident_now();
    ASSERT_TRUE(mapped(before.blob(0)));

    const Fixture after = load(FIXTURE_B);
    ASSERT_TRUE(after.blob && after.data);
    touch(before.blob(32));
    touch(after.blob(0));
    touch(after.blob(32));
    // A read-only page written while it was writable (as the loader does to
    // relocated data): its content is in this process only.
    auto* written = const_cast<unsigned char*>(before.blob(48));
    ASSERT_EQ(mprotect(written, kPage, PROT_READ | PROT_WRITE), 0);
    written[1] = 0x55;
    ASSERT_EQ(mprotect(written, kPage, PROT_READ), 0);
    before.data(16)[1] = 0x66;
    touch(after.data(0));

    EXPECT_GE(drop_all_but(baseline), 3 * kPage);

    const struct {
        const char* what;
        const void* page;
        bool kept;
    } cases[] = {
        {"read-only page mapped at the baseline", before.blob(0), true},
        {"read-only page touched since", before.blob(32), false},
        {"library loaded since: read-only page", after.blob(0), false},
        {"library loaded since: another read-only page", after.blob(32), false},
        {"read-only page written before it was made read-only", written, true},
        {"writable page written since", before.data(16), true},
        {"writable page of a library loaded since", after.data(0), true},
    };
    for (const auto& c : cases) EXPECT_EQ(mapped(c.page), c.kept) << c.what;

    // Nothing is lost: dropped pages come back from the file.
    EXPECT_EQ(touch(before.blob(0)), 7);
    EXPECT_EQ(touch(after.blob(0)), 7);
    EXPECT_EQ(touch(before.blob(32) + 1), 0);
    EXPECT_EQ(written[1], 0x55);
    EXPECT_EQ(before.data(16)[1], 0x66);
    EXPECT_EQ(touch(after.data(0)), 9);
}

TEST(ResidentPages, TheProcessGivesBackNothingBeforeItsBaselineIsMarked) {
    const Fixture fixture = load(FIXTURE_A);
    ASSERT_TRUE(fixture.blob);
    only_first_page_mapped(fixture);
    EXPECT_EQ(give_back(), 0u);
    EXPECT_TRUE(mapped(fixture.blob(0)));

    mark_baseline();
    touch(fixture.blob(32));
    EXPECT_GE(give_back(), kPage);
    EXPECT_TRUE(mapped(fixture.blob(0)));
    EXPECT_FALSE(mapped(fixture.blob(32)));
}

}  // namespace
