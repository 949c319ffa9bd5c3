// The build-time packing of the program's pages and default icon into C++
// sources: pages compressed with Brotli, the icon decoded from PNG into
// 128 x 128 RGBA.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/expected.h"

namespace pagepack {

struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string rgba;  // width * height * 4 bytes, straight (not premultiplied) alpha
};

// Any PNG (palette, grey, 16-bit, with or without alpha) as 8-bit RGBA.
util::Expected<Image, std::string> decode_png(std::string_view bytes);

// Area-averaged resampling to the given size; colour is weighted by alpha so
// transparent pixels do not darken the edges. The same size is a copy.
Image scale_rgba(const Image& in, std::uint32_t width, std::uint32_t height);

// Brotli at quality 11 with the default window.
util::Expected<std::string, std::string> compress(std::string_view data);

// A file's key in the store: its path below `root` with "/" separators and a
// leading "/". Fails for a file outside `root`.
util::Expected<std::string, std::string> page_key(const std::filesystem::path& root,
                                                  const std::filesystem::path& file);

struct Page {
    std::string key;         // "/settings.html"
    std::string compressed;  // Brotli data
    std::size_t original_size = 0;
};

// The source that defines `std::span<const config::PageFile> <ns>::pages()`,
// the pages sorted by key.
std::string pages_source(std::string_view ns, std::vector<Page> pages);

// The source that defines `std::string_view <ns>::icon_rgba()`.
std::string icon_source(std::string_view ns, const Image& icon);

// Reads a whole file.
util::Expected<std::string, std::string> read_file(const std::filesystem::path& path);

}  // namespace pagepack
