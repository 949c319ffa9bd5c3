#include "text/reading_order.h"

#include "util/total_order.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace text {
namespace {

// Unicode White_Space.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Decodes one UTF-8 sequence at `i`; an invalid byte decodes as a character
// that is never white space.
char32_t next_char(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    int len = 0;
    char32_t c = 0;
    if (b0 < 0x80) {
        ++i;
        return b0;
    } else if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        c = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        c = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        c = b0 & 0x07;
    } else {
        ++i;
        return 0xFFFD;
    }
    if (i + static_cast<std::size_t>(len) > s.size()) {
        ++i;
        return 0xFFFD;
    }
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        c = (c << 6) | (b & 0x3F);
    }
    i += static_cast<std::size_t>(len);
    return c;
}

bool is_blank(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        if (!is_white_space(next_char(s, i))) return false;
    }
    return true;
}

}  // namespace

std::string reading_order(std::vector<Item> items) {
    std::erase_if(items, [](const Item& it) { return is_blank(it.text); });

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
            if (!first_out) out += '\n';
            first_out = false;
            out += item.text;
        }
    }
    return out;
}

}  // namespace text
