#include "util/linux/resident_pages.h"

#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "util/linux/fd.h"

namespace util::pages {

namespace {

// /proc/self/pagemap: one 64-bit entry per virtual page.
constexpr std::uint64_t kPresent = 1ULL << 63;
constexpr std::uint64_t kFileOrShared = 1ULL << 61;

std::uintptr_t page_size() {
    static const auto size = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    return size;
}

struct Range {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    std::uint64_t inode = 0;
};

// The file mappings without write access, from /proc/self/maps.
std::vector<Range> read_only_file_mappings() {
    std::vector<Range> out;
    std::FILE* maps = std::fopen("/proc/self/maps", "re");
    if (!maps) return out;
    char* line = nullptr;
    std::size_t capacity = 0;
    while (getline(&line, &capacity, maps) > 0) {
        unsigned long long start = 0, end = 0, offset = 0, inode = 0;
        char perms[5] = {};
        unsigned major = 0, minor = 0;
        int path_at = 0;
        if (std::sscanf(line, "%llx-%llx %4s %llx %x:%x %llu %n", &start, &end, perms, &offset,
                        &major, &minor, &inode, &path_at) < 7) {
            continue;
        }
        const char* path = line + path_at;
        if (perms[1] == 'w' || inode == 0 || path[0] != '/' || std::strncmp(path, "/dev/", 5) == 0) {
            continue;
        }
        out.push_back(Range{static_cast<std::uintptr_t>(start), static_cast<std::uintptr_t>(end),
                            inode});
    }
    std::free(line);
    std::fclose(maps);
    return out;
}

struct Walk {
    std::function<void(const Range&)> visit;
    std::optional<std::vector<Range>> mappings;
};

int visit_object(dl_phdr_info* info, std::size_t, void* data) {
    auto& walk = *static_cast<Walk*>(data);
    // Read inside the loader's lock: the objects' mappings cannot change.
    if (!walk.mappings) walk.mappings = read_only_file_mappings();
    const std::uintptr_t page = page_size();
    // The segments are read before any page is dropped: the program headers
    // lie in the object's first page, which a visit may drop.
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> segments;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD || (ph.p_flags & PF_W) || ph.p_memsz == 0) continue;
        segments.emplace_back((info->dlpi_addr + ph.p_vaddr) & ~(page - 1),
                              (info->dlpi_addr + ph.p_vaddr + ph.p_memsz + page - 1) & ~(page - 1));
    }
    for (const auto& [from, to] : segments) {
        // Only what is mapped read-only from a file: a page the segment
        // shares with a writable neighbour is mapped writable and left out.
        for (const Range& m : *walk.mappings) {
            const std::uintptr_t start = std::max(from, m.start);
            const std::uintptr_t end = std::min(to, m.end);
            if (start < end) walk.visit(Range{start, end, m.inode});
        }
    }
    return 0;
}

// Calls `visit` for each read-only file-backed range of every loaded object,
// all of it while the dynamic loader's object list is locked: an object is
// listed only once its segments are mapped, and unmapped only after it left
// the list, so nothing else can be mapped in a visited range meanwhile.
void for_each_loaded_range(std::function<void(const Range&)> visit) {
    Walk walk{std::move(visit), std::nullopt};
    dl_iterate_phdr(visit_object, &walk);
}

// Which pages of `range` are resident and backed by its file (not a private
// copy).
std::optional<std::vector<bool>> file_pages(int pagemap, const Range& range) {
    const std::uintptr_t page = page_size();
    const std::size_t count = (range.end - range.start) / page;
    std::vector<std::uint64_t> entries(count);
    const std::size_t bytes = count * sizeof(std::uint64_t);
    std::size_t done = 0;
    while (done < bytes) {
        const ssize_t n = pread(pagemap, reinterpret_cast<char*>(entries.data()) + done,
                                bytes - done,
                                static_cast<off_t>(range.start / page * sizeof(std::uint64_t) + done));
        if (n <= 0) return std::nullopt;
        done += static_cast<std::size_t>(n);
    }
    std::vector<bool> resident(count);
    for (std::size_t i = 0; i < count; ++i) {
        resident[i] = (entries[i] & kPresent) && (entries[i] & kFileOrShared);
    }
    return resident;
}

bool was_resident(const Snapshot& snapshot, std::uintptr_t address, std::uint64_t inode) {
    auto it = snapshot.upper_bound(address);
    if (it == snapshot.begin()) return false;
    --it;
    const Pages& pages = it->second;
    if (address >= pages.end || pages.inode != inode) return false;
    const std::size_t index = (address - it->first) / page_size();
    return index < pages.resident.size() && pages.resident[index];
}

}  // namespace

Snapshot resident_now() {
    Snapshot snapshot;
    Fd pagemap(open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC));
    if (!pagemap) return snapshot;
    for_each_loaded_range([&](const Range& range) {
        if (auto pages = file_pages(pagemap.get(), range)) {
            snapshot[range.start] = Pages{range.end, range.inode, std::move(*pages)};
        }
    });
    return snapshot;
}

std::size_t drop_all_but(const Snapshot& baseline) {
    Fd pagemap(open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC));
    if (!pagemap) return 0;
    const std::uintptr_t page = page_size();
    std::size_t dropped = 0;
    for_each_loaded_range([&](const Range& range) {
        auto pages = file_pages(pagemap.get(), range);
        if (!pages) return;
        const auto drop = [&](std::size_t i) {
            return (*pages)[i] && !was_resident(baseline, range.start + i * page, range.inode);
        };
        // Runs of pages to drop, one call each. The range is not writable,
        // so a page its entry showed as the file's is still the file's.
        for (std::size_t i = 0; i < pages->size();) {
            if (!drop(i)) {
                ++i;
                continue;
            }
            std::size_t j = i;
            while (j < pages->size() && drop(j)) ++j;
            if (madvise(reinterpret_cast<void*>(range.start + i * page), (j - i) * page,
                        MADV_DONTNEED) == 0) {
                dropped += (j - i) * page;
            }
            i = j;
        }
    });
    return dropped;
}

namespace {

std::mutex baseline_mutex;
std::optional<Snapshot>& process_baseline() {
    static auto* baseline = new std::optional<Snapshot>();
    return *baseline;
}

}  // namespace

void mark_baseline() {
    Snapshot now = resident_now();
    std::lock_guard lock(baseline_mutex);
    process_baseline() = std::move(now);
}

std::size_t give_back() {
    std::lock_guard lock(baseline_mutex);
    if (!process_baseline()) return 0;
    return drop_all_but(*process_baseline());
}

}  // namespace util::pages
