// Feeds arbitrary bytes to png_size and crop_png.
//
// Input: one flag byte, then x, y, width and height of the rectangle as four
// little-endian 32-bit numbers, then the PNG bytes. With bit 0 of the flag set
// the rectangle is first folded into the image so that most crops succeed;
// with bit 1 set every chunk's CRC is rewritten first, so that changes inside
// chunks reach the code behind the CRC check.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "flow/flow.h"

namespace {

std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

std::uint32_t crc32(const char* p, std::size_t n) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320U ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xffffffffU;
    for (std::size_t i = 0; i < n; ++i) {
        c = table[(c ^ static_cast<std::uint8_t>(p[i])) & 0xff] ^ (c >> 8);
    }
    return c ^ 0xffffffffU;
}

// Rewrites the CRC of every whole chunk after the signature.
void fix_crcs(std::string& png) {
    std::size_t pos = 8;
    while (pos + 12 <= png.size()) {
        auto* p = reinterpret_cast<const std::uint8_t*>(png.data() + pos);
        std::uint64_t len = std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 |
                            std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
        if (len > png.size() - pos - 12) break;
        std::uint32_t crc = crc32(png.data() + pos + 4, static_cast<std::size_t>(len) + 4);
        std::size_t at = pos + 8 + static_cast<std::size_t>(len);
        for (int i = 0; i < 4; ++i) png[at + i] = static_cast<char>(crc >> (24 - 8 * i));
        pos = at + 4;
    }
}

void check(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kHead = 17;
    if (size < kHead) return 0;
    capture::PixelRect r;
    r.x = static_cast<std::int32_t>(le32(data + 1));
    r.y = static_cast<std::int32_t>(le32(data + 5));
    r.width = le32(data + 9);
    r.height = le32(data + 13);
    std::string bytes(reinterpret_cast<const char*>(data + kHead), size - kHead);
    if ((data[0] & 2) != 0) fix_crcs(bytes);
    std::string_view png(bytes);

    auto dims = flow::png_size(png);
    if (dims && (data[0] & 1) != 0 && dims->first > 0 && dims->second > 0) {
        auto [w, h] = *dims;
        std::uint32_t x = static_cast<std::uint32_t>(r.x) % w;
        std::uint32_t y = static_cast<std::uint32_t>(r.y) % h;
        r.x = static_cast<std::int32_t>(x);
        r.y = static_cast<std::int32_t>(y);
        r.width = 1 + r.width % (w - x);
        r.height = 1 + r.height % (h - y);
    }

    auto cropped = flow::crop_png(png, r);
    if (!cropped) {
        check(!cropped.error().empty());
        return 0;
    }
    // A crop exists only for a rectangle wholly inside a readable image.
    check(dims.has_value());
    check(flow::clamp_to_image(r, dims->first, dims->second) == r);
    auto out = flow::png_size(*cropped);
    check(out.has_value() && out->first == r.width && out->second == r.height);
    // Cropping the crop to itself encodes the same pixels the same way.
    auto again = flow::crop_png(*cropped, {0, 0, r.width, r.height});
    check(again.has_value() && *again == *cropped);
    return 0;
}
