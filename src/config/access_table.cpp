// The access check run by the page bridge before a command reaches the
// command table, and the program's own table.
#include <utility>

#include "config/product_config.h"

namespace config {

bool glob_match(std::string_view pattern, std::string_view label) {
    // Greedy matching with one backtracking point: the last "*" seen.
    std::size_t p = 0;
    std::size_t l = 0;
    std::size_t star = std::string_view::npos;  // pattern index after the last "*"
    std::size_t star_l = 0;                     // label index that "*" resumes from
    while (l < label.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = ++p;
            star_l = l;
        } else if (p < pattern.size() && pattern[p] == label[l]) {
            ++p;
            ++l;
        } else if (star != std::string_view::npos) {
            p = star;
            l = ++star_l;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

AccessTable::AccessTable(std::vector<Entry> entries) : entries_(std::move(entries)) {}

bool AccessTable::allowed(std::string_view command, std::string_view label, bool own_page) const {
    // Every grant applies to the program's own pages only; there are no
    // explicit denials.
    if (!own_page) return false;
    for (const Entry& e : entries_) {
        if (e.command != command) continue;
        for (const std::string& pattern : e.patterns) {
            if (glob_match(pattern, label)) return true;
        }
    }
    return false;
}

util::Expected<void, std::string> AccessTable::check(std::string_view command,
                                                     std::string_view label,
                                                     bool own_page) const {
    if (allowed(command, label, own_page)) return {};
    return util::unexpected(refusal(command));
}

std::string AccessTable::refusal(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

AccessTable default_access_table() {
    return AccessTable({
        {"finish_permission_setup", {"settings"}},
        {"get_settings", {"settings"}},
        {"highlight_save", {"preview"}},
        {"highlight_start", {"preview"}},
        {"overlay_cancel", {"overlay-*"}},
        {"overlay_done", {"overlay-*"}},
        {"permission_status", {"settings"}},
        {"preview_original", {"preview"}},
        {"preview_state", {"preview"}},
        {"render_input", {"renderer-*"}},
        {"render_opts", {"renderer-*"}},
        {"render_output", {"renderer-*"}},
        {"set_settings", {"settings"}},
        {"start_guide", {"settings"}},
        // Pages receive events ("preview-state", "delay", "permissions") but
        // never emit them or end a subscription.
        {std::string(kListenCommand), {"preview", "settings"}},
    });
}

}  // namespace config
