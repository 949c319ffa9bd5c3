// A small PNG encoder and decoder for the tests, written straight on libpng so
// that the crop is checked against an independent reading of its output.
#pragma once

#include <png.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace flowtest {

struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bit_depth = 8;
    int color_type = PNG_COLOR_TYPE_RGBA;
    bool interlaced = false;
    std::vector<png_color> palette;              // palette images only
    std::vector<png_byte> trans_alpha;           // tRNS of a palette image
    std::optional<png_color_16> trans_color;     // tRNS of a grey or RGB image
    std::vector<std::uint16_t> samples;          // row by row, channel by channel

    int channels() const;
    std::uint16_t at(std::uint32_t x, std::uint32_t y, int c) const {
        return samples[(static_cast<std::size_t>(y) * width + x) * channels() + c];
    }
};

// Encodes with libpng's defaults; throws std::runtime_error on failure.
std::string encode(const Image& img);
// Decodes to one value per sample; nothing on failure.
std::optional<Image> decode(const std::string& png);

// CRC-32 as PNG chunks use it.
std::uint32_t crc32(const std::string& bytes);
// One chunk: length, type, data, CRC.
std::string chunk(const std::string& type, const std::string& data);
// The IHDR chunk's data.
std::string ihdr(std::uint32_t w, std::uint32_t h, int bit_depth, int color_type,
                 int interlace = 0);

}  // namespace flowtest
