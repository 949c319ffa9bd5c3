// Feeds arbitrary entry lists to the archive rules. Whatever they accept
// must stay inside the new folder: no absolute path or ".." component, no
// entry below a file or a link, no absolute link target, hard links only to
// files planned before them.
//
// Input: one entry a line, "<kind><path>\t<link>", kind one of f d l h o.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "update/archive_plan.h"

namespace {

using Kind = update::ArchiveEntry::Kind;

// Parses each line into one entry. For "lsub/x\t../y" the kind is Symlink, the path "sub/x" and
// the link "../y"; without a tab the link stays empty.
std::vector<update::ArchiveEntry> entries(std::string_view input) {
    std::vector<update::ArchiveEntry> out;
    while (!input.empty()) {
        const std::size_t nl = input.find('\n');
        std::string_view line = input.substr(0, nl);
        input = nl == std::string_view::npos ? std::string_view{} : input.substr(nl + 1);
        // Blank lines, as in "\n\n", add no entry.
        if (line.empty()) continue;
        update::ArchiveEntry e;
        switch (line[0]) {
            case 'd': e.kind = Kind::Directory; break;
            case 'l': e.kind = Kind::Symlink; break;
            case 'h': e.kind = Kind::Hardlink; break;
            case 'o': e.kind = Kind::Other; break;
            // Any other first byte, 'f' included, makes a File.
            default: e.kind = Kind::File; break;
        }
        line.remove_prefix(1);
        const std::size_t tab = line.find('\t');
        e.path = std::string(line.substr(0, tab));
        if (tab != std::string_view::npos) e.link = std::string(line.substr(tab + 1));
        // Every entry asks for 0777, so the mode check below tests only what plan_unpack sets.
        e.mode = 0777;
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace

// Lists that plan_unpack rejects return 0. Accepted plans are checked in plan order, with planned
// holding the kind of each path seen so far.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    const auto list = entries(std::string_view(reinterpret_cast<const char*>(data), size));
    auto plan = update::plan_unpack(list);
    if (!plan) return 0;
    // An accepted plan must keep exactly one entry per input entry.
    if (plan->size() != list.size()) __builtin_trap();
    std::map<std::string, Kind> planned;
    for (const update::PlannedEntry& p : *plan) {
        if (p.kind == Kind::Other || p.mode > 0777) __builtin_trap();
        // Only a directory may have an empty path.
        if (p.path.empty()) {
            if (p.kind != Kind::Directory) __builtin_trap();
            continue;
        }
        if (p.path.front() == '/' || p.path.back() == '/') __builtin_trap();
        // Walks the components: "a/b/c" checks "a", "b" and "c", and looks up the prefixes "a" and
        // "a/b" among earlier entries. A prefix not planned yet passes.
        std::size_t start = 0;
        while (true) {
            const std::size_t slash = p.path.find('/', start);
            // With slash at npos the length is npos, so the part is the rest of the path.
            const std::string part = p.path.substr(start, slash == std::string::npos ? slash : slash - start);
            if (part.empty() || part == "." || part == "..") __builtin_trap();
            if (slash == std::string::npos) break;
            auto above = planned.find(p.path.substr(0, slash));
            if (above != planned.end() && above->second != Kind::Directory) __builtin_trap();
            start = slash + 1;
        }
        if (p.kind == Kind::Symlink && (p.link.empty() || p.link.front() == '/')) __builtin_trap();
        if (p.kind == Kind::Hardlink) {
            // The target must match an earlier planned path exactly and be a File.
            auto target = planned.find(p.link);
            if (target == planned.end() || target->second != Kind::File) __builtin_trap();
        }
        // A path may repeat only when both entries are directories.
        auto seen = planned.find(p.path);
        if (seen != planned.end() && (seen->second != Kind::Directory || p.kind != Kind::Directory)) {
            __builtin_trap();
        }
        planned[p.path] = p.kind;
    }
    return 0;
}
