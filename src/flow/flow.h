// Geometry and PNG operations between the platform capture and the record.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "capture/types.h"
#include "record/record.h"
#include "util/expected.h"

namespace flow {

struct Point {
    double x = 0;
    double y = 0;
};

std::optional<capture::PixelRect> drag_to_rect(std::uint32_t image_w, std::uint32_t image_h,
                                               Point start, Point end, double view_w,
                                               double view_h);
std::optional<capture::PixelRect> clamp_to_image(const capture::PixelRect& r, std::uint32_t w,
                                                 std::uint32_t h);
util::Expected<std::string, std::string> crop_png(std::string_view png,
                                                  const capture::PixelRect& r);
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(std::string_view png);

// The most bytes a decoded image may take; a larger one is refused before
// anything is allocated for it.
inline constexpr std::uint64_t kMaxDecodedBytes = 536870912;

// An image as 8-bit RGBA pixels, rows top to bottom, no padding.
struct Rgba {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string pixels;  // width * height * 4 bytes
};

// Decodes a PNG of any colour type, bit depth and interlacing into 8-bit
// RGBA: palettes and grey are expanded, transparency becomes alpha, 16-bit
// samples keep their high byte, an image without alpha is opaque. An image
// whose RGBA pixels would take more than kMaxDecodedBytes is refused before
// anything is allocated for it. The error is the decoder's text.
util::Expected<Rgba, std::string> decode_rgba(std::string_view png);
// Decodes a PNG as decode_rgba does, with its limit and its errors, and keeps
// no pixels: whether decode_rgba would succeed, without the memory.
util::Expected<void, std::string> check_png(std::string_view png);

// A highlight rectangle as the page sends it: x, y, w, h.
using HighlightRect = std::array<std::uint32_t, 4>;
util::Expected<std::vector<record::Rect>, std::string> highlight_rects(
    const std::vector<HighlightRect>& rects, std::uint32_t w, std::uint32_t h);

// "region", "window" or "monitor".
const char* mode_word(capture::Mode mode);

record::Meta meta(const record::Shutter& shutter, const capture::Capture& cap,
                  const std::string& captured_by, const record::Client& client);

}  // namespace flow
