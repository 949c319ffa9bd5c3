/*
 * Checks an archive's entry list and turns it into a plan of relative paths, permissions and link
 * targets before anything is written. plan_unpack() makes one pass in entry order. place()
 * normalizes each path and drops the top folder, and a map of nodes records every path seen so
 * far, whether named or only implied as a folder. Clashes, kinds and hard links are checked
 * against that map. A second pass resolves every symbolic link through the finished map with
 * resolve(), so a link may point at an entry that comes later; the first problem ends the plan
 * with a refusal text.
 */
#include "update/archive_plan.h"

#include <map>
#include <optional>

namespace update {

namespace {

using Kind = ArchiveEntry::Kind;

// The hops of one whole resolution, nested ones included, so a cycle such as a -> b, b -> a ends
// as "link loop".
constexpr int kMaxLinkHops = 40;

// Empty and "." parts are dropped: "top//a/./b/" gives {"top","a","b"} and "" gives {}. The loop
// runs while start equals the size, so a last part without a trailing slash is kept.
std::vector<std::string> split(const std::string& path) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        std::string part = path.substr(start, slash - start);
        if (!part.empty() && part != ".") out.push_back(std::move(part));
        start = slash + 1;
    }
    return out;
}

// The first `count` parts joined by "/", the key form of the node map.
std::string join(const std::vector<std::string>& parts, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i) out.push_back('/');
        out += parts[i];
    }
    return out;
}

// A refusal: its reason first, so that a shortened line still tells it,
// then what it is about.
std::string refused(const std::string& reason, const std::string& what) { return reason + ": " + what; }

// The path below the new folder, or the reason it is refused.
util::Expected<std::vector<std::string>, std::string> place(const std::string& path) {
    // ".." is checked only after splitting, so "a/../b" is refused rather than collapsed to "b".
    if (path.empty()) return util::unexpected(std::string("empty name"));
    if (path.front() == '/') return util::unexpected(std::string("absolute path"));
    std::vector<std::string> parts = split(path);
    for (const std::string& p : parts) {
        if (p == "..") return util::unexpected(std::string("\"..\" in the path"));
    }
    // Drops the top folder's name: "pkg/bin/x" gives {"bin","x"}, while "pkg" and "pkg/" give {}.
    if (!parts.empty()) parts.erase(parts.begin());
    return parts;
}

struct Node {
    Kind kind;
    std::string link;
    bool implicit = false;  // a folder made only because something lies below it
};

// Follows `target` from the folder `at` (components below the new folder)
// through the archive's own links, and gives the place it leads to, or why
// it leads out of the folder.
util::Expected<std::vector<std::string>, std::string> resolve(
    const std::map<std::string, Node>& nodes, std::vector<std::string> at, const std::string& target,
    int& hops) {
    // Each target part is appended to `at`; when the path reached is a recorded symbolic link,
    // that link's own target is resolved from the link's folder and replaces `at`. For example,
    // "bin/sh" -> "../lib/x" starts at {"bin"}: ".." gives {}, then "lib" and "x" give
    // {"lib","x"}. Paths not in the map pass as plain components.
    if (!target.empty() && target.front() == '/') {
        return util::unexpected(std::string("absolute link target"));
    }
    for (const std::string& part : split(target)) {
        if (part == "..") {
            // A ".." at the new folder's root would leave it.
            if (at.empty()) return util::unexpected(std::string("link leads out of the folder"));
            at.pop_back();
            continue;
        }
        at.push_back(part);
        auto it = nodes.find(join(at, at.size()));
        if (it == nodes.end() || it->second.kind != Kind::Symlink) continue;
        // `hops` is shared by reference with the nested calls, so the limit covers the whole
        // chain.
        if (++hops > kMaxLinkHops) return util::unexpected(std::string("link loop"));
        at.pop_back();
        auto inner = resolve(nodes, std::move(at), it->second.link, hops);
        if (!inner) return inner;
        at = std::move(*inner);
    }
    return at;
}

}  // namespace

util::Expected<std::vector<PlannedEntry>, std::string> plan_unpack(
    const std::vector<ArchiveEntry>& entries) {
    std::vector<PlannedEntry> plan;
    plan.reserve(entries.size());
    std::map<std::string, Node> nodes;

    for (const ArchiveEntry& e : entries) {
        if (e.path.empty()) return util::unexpected(std::string("an entry has an empty name"));
        auto parts = place(e.path);
        if (!parts) return util::unexpected(refused(parts.error(), e.path));
        if (e.kind == Kind::Other) {
            return util::unexpected(refused("device nodes, FIFOs and sockets are refused", e.path));
        }
        PlannedEntry p;
        p.kind = e.kind;
        // Keeps only the rwx bits and drops group and other write: 04755 becomes 0755 and 0666
        // becomes 0644.
        p.mode = e.mode & 0755;
        // The top folder entry is planned with an empty path but never put in the node map.
        if (parts->empty()) {
            if (e.kind != Kind::Directory) {
                return util::unexpected(refused("the archive's top entry is not a folder", e.path));
            }
            plan.push_back(std::move(p));
            continue;
        }
        // Each ancestor of the entry is checked. A missing one is recorded as an implied folder,
        // and an existing file or link refuses the entry, so nothing can be placed below a
        // symbolic link.
        for (std::size_t n = 1; n < parts->size(); ++n) {
            const std::string prefix = join(*parts, n);
            auto it = nodes.find(prefix);
            if (it == nodes.end()) {
                nodes.emplace(prefix, Node{Kind::Directory, {}, true});
            } else if (it->second.kind != Kind::Directory) {
                return util::unexpected(refused("lies below " + prefix + ", which is not a folder", e.path));
            }
        }
        p.path = join(*parts, parts->size());
        // Naming a folder again, or naming one that was only implied, is accepted and marks it
        // explicit; any other repeat is refused.
        if (auto it = nodes.find(p.path); it != nodes.end()) {
            if (it->second.kind != Kind::Directory || e.kind != Kind::Directory) {
                return util::unexpected(refused("appears twice, or replaces a folder by a file", e.path));
            }
            it->second.implicit = false;
        }
        if (e.kind == Kind::Hardlink) {
            // The target goes through place() like an entry path, so it is relative to the top
            // folder. It must already be a File in the map, which is why only earlier entries can
            // be named.
            auto target = place(e.link);
            if (!target) {
                return util::unexpected(refused("hard link target: " + target.error(), e.path + " -> " + e.link));
            }
            const std::string to = join(*target, target->size());
            auto it = nodes.find(to);
            if (target->empty() || it == nodes.end() || it->second.kind != Kind::File) {
                return util::unexpected(refused("hard link to something that is not a file before it", e.path));
            }
            p.link = to;
        } else if (e.kind == Kind::Symlink) {
            if (e.link.empty()) return util::unexpected(refused("empty link target", e.path));
            p.link = e.link;
        }
        // Recorded so later entries and the second pass see it; this also replaces an implied
        // folder's node.
        nodes[p.path] = Node{e.kind, p.link, false};
        plan.push_back(std::move(p));
    }

    // plan[i] lines up with entries[i], because each accepted entry pushes exactly one planned
    // entry.
    for (std::size_t i = 0; i < plan.size(); ++i) {
        if (plan[i].kind != Kind::Symlink) continue;
        // Resolution starts in the link's folder: its path less the last component. The path is
        // never empty, because the top entry must be a folder.
        std::vector<std::string> at = split(plan[i].path);
        at.pop_back();
        int hops = 0;
        if (auto inside = resolve(nodes, std::move(at), plan[i].link, hops); !inside) {
            return util::unexpected(refused(inside.error(), entries[i].path));
        }
    }
    return plan;
}

}  // namespace update
