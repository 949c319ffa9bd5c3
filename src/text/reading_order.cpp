/*
 * Groups recognized boxes into visual lines by top edge, sorts each line left to right and emits
 * one item per output line.
 */
#include "text/reading_order.h"

#include "util/total_order.h"

#include <algorithm>

#include "text/normalize_ws.h"

namespace text {

std::string reading_order(std::vector<Item> items) {
    std::erase_if(items, [](const Item& it) { return is_blank(it.text); });

    // Stable, so items with equal tops keep their input order.
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        return util::total_order_key(a.box.top) < util::total_order_key(b.box.top);
    });

    // A line is compared by its first item only.
    std::vector<std::vector<Item>> lines;
    for (auto& item : items) {
        if (!lines.empty()) {
            const auto& first = lines.back().front().box;
            const double first_bottom = first.top + first.height;
            const double centre = item.box.top + item.box.height / 2;
            // An item joins the current line when its vertical centre lies above the bottom of the
            // line's first item. For example, a first box with top 10 and height 20 has its bottom
            // at 30. An item with top 18 and height 20 has centre 28 and joins; with top 22, its
            // centre is 32 and it starts a new line.
            if (first_bottom > centre) {
                lines.back().push_back(std::move(item));
                continue;
            }
        }
        lines.emplace_back();
        lines.back().push_back(std::move(item));
    }

    std::string out;
    bool first_out = true;
    for (auto& line : lines) {
        std::stable_sort(line.begin(), line.end(), [](const Item& a, const Item& b) {
            return util::total_order_key(a.box.left) < util::total_order_key(b.box.left);
        });
        for (const auto& item : line) {
            // LF goes between items and never after the last one.
            if (!first_out) out += '\n';
            first_out = false;
            out += item.text;
        }
    }
    return out;
}

}  // namespace text
