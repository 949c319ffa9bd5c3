// The resident pages of the read-only parts of the program and its loaded
// libraries: their code and read-only data.
//
// Such a page is a page of the file's cache, only mapped into the process;
// taking it out of the address space loses nothing, and the next touch maps
// it again from the cache (or reads it from the file). Once a window or a
// recognition is over, the program drops the pages they brought in (the web
// engine's and the recognizer's code above all), so that what the idle tray
// program keeps resident returns to what it kept before its first window.
//
// Only the segments the dynamic loader maps without write access are looked
// at, while the loader's list of objects is locked, so no library can be
// mapped or unmapped meanwhile. Pages such a segment holds privately
// (anything written before it was made read-only) are never dropped: their
// content exists nowhere else. Writable segments (relocated data included),
// the heap, other mapped files and the kernel's own areas are left alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace util::pages {

// Which pages of a page-aligned, read-only, file-backed part of a loaded
// object were resident and backed by the file (the part starts at the key
// of its Snapshot entry).
struct Pages {
    std::uintptr_t end = 0;
    std::uint64_t inode = 0;  // of the file it is mapped from
    std::vector<bool> resident;
};
using Snapshot = std::map<std::uintptr_t, Pages>;

// The resident file-backed pages of the loaded objects' read-only segments.
Snapshot resident_now();

// Drops every resident file-backed page of a loaded object's read-only
// segment that was not resident in `baseline` (a page of a library loaded
// since counts as not resident). Returns the bytes dropped.
std::size_t drop_all_but(const Snapshot& baseline);

// The process-wide baseline: marked once the program has settled, given back
// to whenever windows or engines were let go. Both may be called from any
// thread; give_back does nothing before the mark.
void mark_baseline();
std::size_t give_back();

}  // namespace util::pages
