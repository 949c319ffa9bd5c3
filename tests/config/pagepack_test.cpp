/*
 * Tests pagepack's image helpers and page keys. encode builds real PNG bytes through libpng's
 * simplified write API, so decode_png is fed genuine files; for formats without alpha it must
 * return RGBA with alpha 255. scale_rgba is checked for alpha-weighted averaging, exact
 * downscaling of aligned blocks, and filling on enlargement. page_key turns a file under a root
 * into a key with a leading "/".
 */
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <string>

#include "pack.h"

namespace {

using pagepack::Image;

// Encodes 8-bit pixels of the given libpng format as a PNG.
std::string encode(std::uint32_t w, std::uint32_t h, png_uint_32 format, const std::string& pixels) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = format;
    png_alloc_size_t size = 0;
    // The first call, with a null buffer, only reports the size needed. The second writes into a
    // buffer of that size and may lower size, hence the resize afterwards.
    EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr));
    std::string out(size, '\0');
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr));
    out.resize(size);
    return out;
}

// Packs one pixel as four chars, so expected buffers can be built by concatenation.
std::string rgba(unsigned char r, unsigned char g, unsigned char b, unsigned char a) {
    return {static_cast<char>(r), static_cast<char>(g), static_cast<char>(b), static_cast<char>(a)};
}

TEST(Pagepack, DecodesGreyAndRgbPngsAsRgba) {
    auto grey = pagepack::decode_png(encode(2, 1, PNG_FORMAT_GRAY, std::string("\x10\xf0", 2)));
    ASSERT_TRUE(grey) << grey.error();
    EXPECT_EQ(grey->width, 2u);
    EXPECT_EQ(grey->rgba, rgba(0x10, 0x10, 0x10, 255) + rgba(0xf0, 0xf0, 0xf0, 255));

    auto rgb = pagepack::decode_png(encode(1, 1, PNG_FORMAT_RGB, std::string("\x01\x02\x03", 3)));
    ASSERT_TRUE(rgb) << rgb.error();
    EXPECT_EQ(rgb->rgba, rgba(1, 2, 3, 255));
}

TEST(Pagepack, RefusesWhatIsNotAPng) {
    EXPECT_FALSE(pagepack::decode_png("GIF89a"));
    EXPECT_FALSE(pagepack::decode_png(""));
    const std::string png = encode(4, 4, PNG_FORMAT_RGBA, std::string(64, '\x7f'));
    // A PNG cut in half must fail rather than return a partial image.
    EXPECT_FALSE(pagepack::decode_png(png.substr(0, png.size() / 2)));
}

TEST(Pagepack, ScalingAveragesAreasWeightedByAlpha) {
    // Opaque red beside a transparent green: the colour stays red, the
    // coverage halves.
    Image two{2, 1, rgba(255, 0, 0, 255) + rgba(0, 255, 0, 0)};
    // Colour is weighted by alpha: red at 255 plus green at 0, over a total alpha of 255, stays
    // pure red. Alpha itself averages (255 + 0) / 2 = 127.5, which comes out as 128.
    EXPECT_EQ(pagepack::scale_rgba(two, 1, 1).rgba, rgba(255, 0, 0, 128));

    // 256 x 256 quadrants down to 128 x 128 keep their colours exactly.
    Image big{256, 256, {}};
    for (int y = 0; y < 256; ++y) {
        for (int x = 0; x < 256; ++x) {
            big.rgba += y < 128 ? (x < 128 ? rgba(200, 10, 10, 255) : rgba(0, 0, 0, 0))
                                : rgba(10, 20, 250, 255);
        }
    }
    // Each output pixel covers a 2x2 block lying wholly inside one quadrant, so colours come out
    // unchanged. The top-right quadrant is transparent, so only its alpha byte is checked.
    const Image small = pagepack::scale_rgba(big, 128, 128);
    ASSERT_EQ(small.rgba.size(), 65536u);
    auto at = [&](int x, int y) { return small.rgba.substr((y * 128 + x) * 4, 4); };
    EXPECT_EQ(at(0, 0), rgba(200, 10, 10, 255));
    EXPECT_EQ(at(63, 63), rgba(200, 10, 10, 255));
    EXPECT_EQ(at(64, 0)[3], '\0');
    EXPECT_EQ(at(127, 127), rgba(10, 20, 250, 255));

    // Enlarging a single pixel fills the icon with it.
    const Image dot = pagepack::scale_rgba(Image{1, 1, rgba(1, 2, 3, 4)}, 128, 128);
    std::string filled;
    for (int i = 0; i < 128 * 128; ++i) filled += rgba(1, 2, 3, 4);
    EXPECT_EQ(dot.rgba, filled);
}

TEST(Pagepack, KeysArePathsBelowTheRoot) {
    // A trailing slash on the root and "." segments are normalised away. A file outside the root,
    // or the root itself, has no key.
    EXPECT_EQ(*pagepack::page_key("/p/ui", "/p/ui/settings.html"), "/settings.html");
    EXPECT_EQ(*pagepack::page_key("/p/ui/", "/p/ui/js/./footer.js"), "/js/footer.js");
    EXPECT_FALSE(pagepack::page_key("/p/ui", "/p/other.html"));
    EXPECT_FALSE(pagepack::page_key("/p/ui", "/p/ui"));
}

}  // namespace
