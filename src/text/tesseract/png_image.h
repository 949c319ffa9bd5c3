// Decoding a PNG into 8-bit pixels for the recognizer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace text::tesseract {

// The most memory a decode may take: the image as 8-bit RGBA.
inline constexpr std::uint64_t kMaxDecodedBytes = 512ull * 1024 * 1024;

// One channel of 8-bit gray per pixel, rows top to bottom without padding.
struct GrayImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<unsigned char> pixels;
};

// Decodes PNG bytes to gray, transparent parts composited onto white. No value
// for bytes that are no complete PNG, for an image without pixels, and for
// one whose decoded size (from its header, before anything is decoded) passes
// kMaxDecodedBytes.
std::optional<GrayImage> decode_png_gray(std::string_view png);

}  // namespace text::tesseract
