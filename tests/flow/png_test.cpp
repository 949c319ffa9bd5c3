/*
 * Checks flow's PNG crop, size reading, full RGBA decode and check against images built with the
 * libpng-based test codec. make_image fills each colour type and depth listed in kKinds with
 * samples from a fixed formula, and encode turns them into files. Each test then compares what
 * flow returns either with the source samples or, for failures, with exact error texts. The
 * failure tests use damaged or hand-made files: truncated prefixes, a flipped byte inside the
 * first IDAT chunk, and headers from header_only_png whose dimensions reach the decoded-size
 * limit.
 */
#include <gtest/gtest.h>

#include <array>
#include <limits>

#include "flow/flow.h"
#include "flow/png_codec.h"

namespace {

using capture::PixelRect;
using flowtest::Image;

// One image variant under test; transparency adds a tRNS chunk, either as a palette alpha list or
// as a single colour.
struct Kind {
    const char* name;
    int color_type;
    int bit_depth;
    bool interlaced = false;
    bool transparency = false;
};

// A picture whose every sample differs from its neighbours in a known way.
Image make_image(const Kind& k, std::uint32_t w, std::uint32_t h) {
    Image img;
    img.width = w;
    img.height = h;
    img.bit_depth = k.bit_depth;
    img.color_type = k.color_type;
    img.interlaced = k.interlaced;
    // Samples range over 0..levels-1: two values for 1-bit, 65536 for 16-bit.
    std::uint32_t levels = 1u << k.bit_depth;
    if (k.color_type == PNG_COLOR_TYPE_PALETTE) {
        // The palette is capped at 200 entries, so an 8-bit palette image uses indices 0..199,
        // each of which has an entry.
        levels = std::min(levels, 200u);
        for (std::uint32_t i = 0; i < levels; ++i) {
            img.palette.push_back(png_color{static_cast<png_byte>(i * 3),
                                            static_cast<png_byte>(255 - i),
                                            static_cast<png_byte>(i * 7)});
        }
        if (k.transparency) {
            // At most five alpha entries (0, 50, 100, 150, 200); higher indices stay opaque.
            for (std::uint32_t i = 0; i < std::min(levels, 5u); ++i) {
                img.trans_alpha.push_back(static_cast<png_byte>(i * 50));
            }
        }
    } else if (k.transparency) {
        png_color_16 c{};
        // The transparent colour lies inside the sample range: for 8 bits, grey is 254 and red,
        // green and blue are 85, 51 and 255.
        c.gray = static_cast<png_uint_16>(levels - 2);
        c.red = static_cast<png_uint_16>(levels / 3);
        c.green = static_cast<png_uint_16>(levels / 5);
        c.blue = static_cast<png_uint_16>(levels - 1);
        img.trans_color = c;
    }
    int ch = img.channels();
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            for (int c = 0; c < ch; ++c) {
                // Trace for 8-bit grey at x=2, y=1, c=0: 2062 + 4099 + 0 + 6 = 6167, and 6167 mod
                // 256 = 23.
                std::uint32_t v = x * 1031u + y * 4099u + static_cast<std::uint32_t>(c) * 16411u +
                                  x * y * 3u;
                img.samples.push_back(static_cast<std::uint16_t>(v % levels));
            }
        }
    }
    return img;
}

const Kind kKinds[] = {
    {"grey 1-bit", PNG_COLOR_TYPE_GRAY, 1},
    {"grey 2-bit", PNG_COLOR_TYPE_GRAY, 2},
    {"grey 4-bit", PNG_COLOR_TYPE_GRAY, 4},
    {"grey 8-bit", PNG_COLOR_TYPE_GRAY, 8},
    {"grey 16-bit", PNG_COLOR_TYPE_GRAY, 16},
    {"grey 8-bit with tRNS", PNG_COLOR_TYPE_GRAY, 8, false, true},
    {"grey 16-bit with tRNS", PNG_COLOR_TYPE_GRAY, 16, false, true},
    {"grey+alpha 8-bit", PNG_COLOR_TYPE_GRAY_ALPHA, 8},
    {"grey+alpha 16-bit", PNG_COLOR_TYPE_GRAY_ALPHA, 16},
    {"RGB 8-bit", PNG_COLOR_TYPE_RGB, 8},
    {"RGB 16-bit", PNG_COLOR_TYPE_RGB, 16},
    {"RGB 8-bit with tRNS", PNG_COLOR_TYPE_RGB, 8, false, true},
    {"RGBA 8-bit", PNG_COLOR_TYPE_RGBA, 8},
    {"RGBA 16-bit", PNG_COLOR_TYPE_RGBA, 16},
    {"palette 1-bit", PNG_COLOR_TYPE_PALETTE, 1},
    {"palette 2-bit", PNG_COLOR_TYPE_PALETTE, 2},
    {"palette 4-bit with tRNS", PNG_COLOR_TYPE_PALETTE, 4, false, true},
    {"palette 8-bit with tRNS", PNG_COLOR_TYPE_PALETTE, 8, false, true},
    {"interlaced RGBA 8-bit", PNG_COLOR_TYPE_RGBA, 8, true},
    {"interlaced RGB 16-bit", PNG_COLOR_TYPE_RGB, 16, true},
    {"interlaced grey 2-bit", PNG_COLOR_TYPE_GRAY, 2, true},
    {"interlaced palette 4-bit", PNG_COLOR_TYPE_PALETTE, 4, true, true},
};

// Compares only the fields the colour type uses: gray for grey images, and red, green and blue
// otherwise.
bool same_color16(const png_color_16& a, const png_color_16& b, int color_type) {
    if (color_type == PNG_COLOR_TYPE_GRAY) return a.gray == b.gray;
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

TEST(CropPng, KeepsColourTypeDepthAndExactPixels) {
    // Every case below crops the 13x11 image, so the rects reach its right and bottom edges.
    const PixelRect rects[] = {
        {3, 2, 7, 5},    // odd offsets cut through packed bytes
        {0, 0, 13, 11},  // the whole image
        {12, 10, 1, 1},  // the last pixel
        {0, 5, 13, 1},   // one full row
        {5, 0, 1, 11},   // one full column
    };
    for (const Kind& k : kKinds) {
        // Odd dimensions make packed rows end part-way through a byte.
        Image src = make_image(k, 13, 11);
        std::string png = flowtest::encode(src);
        for (const PixelRect& r : rects) {
            SCOPED_TRACE(std::string(k.name) + " " + capture::debug(r));
            auto cropped = flow::crop_png(png, r);
            ASSERT_TRUE(cropped.has_value()) << cropped.error();
            auto out = flowtest::decode(*cropped);
            ASSERT_TRUE(out.has_value());
            EXPECT_EQ(out->width, r.width);
            EXPECT_EQ(out->height, r.height);
            EXPECT_EQ(out->color_type, src.color_type);
            EXPECT_EQ(out->bit_depth, src.bit_depth);
            // The crop is expected to be non-interlaced even when the source was interlaced.
            EXPECT_FALSE(out->interlaced);
            ASSERT_EQ(out->palette.size(), src.palette.size());
            for (std::size_t i = 0; i < src.palette.size(); ++i) {
                EXPECT_EQ(out->palette[i].red, src.palette[i].red);
                EXPECT_EQ(out->palette[i].green, src.palette[i].green);
                EXPECT_EQ(out->palette[i].blue, src.palette[i].blue);
            }
            EXPECT_EQ(out->trans_alpha, src.trans_alpha);
            ASSERT_EQ(out->trans_color.has_value(), src.trans_color.has_value());
            if (src.trans_color) {
                EXPECT_TRUE(same_color16(*out->trans_color, *src.trans_color, src.color_type));
            }
            // Counting mismatches keeps a failing case to one line instead of one line per sample.
            int mismatches = 0;
            for (std::uint32_t y = 0; y < r.height; ++y) {
                for (std::uint32_t x = 0; x < r.width; ++x) {
                    for (int c = 0; c < src.channels(); ++c) {
                        // Cropped pixel (x, y) must equal source pixel (x + r.x, y + r.y).
                        if (out->at(x, y, c) != src.at(x + r.x, y + r.y, c)) ++mismatches;
                    }
                }
            }
            EXPECT_EQ(mismatches, 0);
        }
    }
}

TEST(CropPng, CropOfACropIsTheSameRegion) {
    Image src = make_image({"RGBA", PNG_COLOR_TYPE_RGBA, 8}, 64, 48);
    auto once = flow::crop_png(flowtest::encode(src), {8, 4, 40, 30});
    ASSERT_TRUE(once.has_value());
    auto twice = flow::crop_png(*once, {10, 6, 20, 10});
    ASSERT_TRUE(twice.has_value());
    // The second crop's offset adds to the first: 8 + 10 = 18 and 4 + 6 = 10, with the inner size
    // of 20x10.
    auto direct = flow::crop_png(flowtest::encode(src), {18, 10, 20, 10});
    ASSERT_TRUE(direct.has_value());
    EXPECT_EQ(flowtest::decode(*twice)->samples, flowtest::decode(*direct)->samples);
}

TEST(CropPng, RegionMustLieWhollyInsideTheImage) {
    constexpr std::int32_t kMaxI = std::numeric_limits<std::int32_t>::max();
    constexpr std::uint32_t kMaxU = std::numeric_limits<std::uint32_t>::max();
    std::string png = flowtest::encode(make_image({"grey", PNG_COLOR_TYPE_GRAY, 8}, 100, 100));
    // Each case crosses one limit: a negative x; 90 + 11 = 101 past the right edge; 99 + 2 = 101
    // past the bottom; a zero width; a start at x = 100; and x plus width beyond the 32-bit range,
    // which is still expected to be refused.
    const std::pair<PixelRect, const char*> cases[] = {
        {{-10, 5, 30, 10},
         "region PixelRect { x: -10, y: 5, width: 30, height: 10 } is outside the 100x100 image"},
        {{90, 0, 11, 1},
         "region PixelRect { x: 90, y: 0, width: 11, height: 1 } is outside the 100x100 image"},
        {{0, 99, 1, 2},
         "region PixelRect { x: 0, y: 99, width: 1, height: 2 } is outside the 100x100 image"},
        {{0, 0, 0, 5},
         "region PixelRect { x: 0, y: 0, width: 0, height: 5 } is outside the 100x100 image"},
        {{100, 0, 1, 1},
         "region PixelRect { x: 100, y: 0, width: 1, height: 1 } is outside the 100x100 image"},
        {{kMaxI, 0, kMaxU, 1},
         "region PixelRect { x: 2147483647, y: 0, width: 4294967295, height: 1 } is outside the "
         "100x100 image"},
    };
    for (const auto& [rect, want] : cases) {
        auto got = flow::crop_png(png, rect);
        ASSERT_FALSE(got.has_value()) << want;
        EXPECT_EQ(got.error(), want);
    }
}

TEST(CropPng, BytesThatAreNoPngGiveTheDecodersText) {
    // An empty input and a bare signature both end in a read error, and a signature with CR and LF
    // swapped is reported as ASCII conversion damage.
    const std::pair<std::string, const char*> cases[] = {
        {"", "Read Error"},
        {"hello, this is text and not an image", "Not a PNG file"},
        {std::string("\x89PNG\r\n\x1a\n", 8), "Read Error"},
        {std::string("\x89PNG\n\r\x1a\n", 8), "PNG file corrupted by ASCII conversion"},
    };
    for (const auto& [bytes, want] : cases) {
        auto got = flow::crop_png(bytes, {0, 0, 1, 1});
        ASSERT_FALSE(got.has_value()) << want;
        EXPECT_EQ(got.error(), want);
        // png_size must fail on the same inputs.
        EXPECT_FALSE(flow::png_size(bytes).has_value()) << want;
    }
}

// Offset of the first IDAT chunk of a PNG.
std::size_t idat_offset(const std::string& png) {
    // Backs up over the four-byte length field in front of the type; npos is returned unchanged
    // when there is no IDAT.
    auto at = png.find("IDAT");
    return at == std::string::npos ? at : at - 4;
}

TEST(CropPng, EveryTruncationFails) {
    std::string png = flowtest::encode(make_image({"RGB", PNG_COLOR_TYPE_RGB, 8}, 9, 7));
    // Every proper prefix, n = 0 included, must fail with a message, while the whole file must
    // succeed.
    for (std::size_t n = 0; n < png.size(); ++n) {
        auto got = flow::crop_png(png.substr(0, n), {0, 0, 9, 7});
        EXPECT_FALSE(got.has_value()) << "prefix of " << n << " bytes";
        if (!got.has_value()) {
            EXPECT_FALSE(got.error().empty());
        }
    }
    EXPECT_TRUE(flow::crop_png(png, {0, 0, 9, 7}).has_value());
}

TEST(CropPng, DamagedImageDataFailsBeforeTheRegionIsJudged) {
    std::string png = flowtest::encode(make_image({"RGB", PNG_COLOR_TYPE_RGB, 8}, 9, 7));
    // Skips the length and type fields to the first byte of compressed data, then flips bits in
    // its fourth byte.
    std::size_t data = idat_offset(png) + 8;
    png[data + 3] = static_cast<char>(png[data + 3] ^ 0x55);
    auto inside = flow::crop_png(png, {0, 0, 9, 7});
    ASSERT_FALSE(inside.has_value());
    EXPECT_TRUE(inside.error().starts_with("IDAT: ")) << inside.error();
    // A region one column too wide gets the same IDAT error, so the image data is decoded before
    // the region is checked.
    auto outside = flow::crop_png(png, {0, 0, 10, 7});
    ASSERT_FALSE(outside.has_value());
    EXPECT_EQ(outside.error(), inside.error());
    // The size comes from the header chunks alone.
    EXPECT_EQ(flow::png_size(png), std::make_pair(9u, 7u));
}

TEST(PngSize, ReadsWidthAndHeightFromTheHeader) {
    for (const Kind& k : kKinds) {
        std::string png = flowtest::encode(make_image(k, 13, 11));
        EXPECT_EQ(flow::png_size(png), std::make_pair(13u, 11u)) << k.name;
    }
    // A 1x300 image checks that the height is read independently of the width.
    EXPECT_EQ(flow::png_size(flowtest::encode(make_image({"g", PNG_COLOR_TYPE_GRAY, 8}, 1, 300))),
              std::make_pair(1u, 300u));
}

TEST(PngSize, NeedsEveryChunkUpToTheImageData) {
    // A palette image with transparency puts PLTE and tRNS chunks between IHDR and IDAT, and
    // png_size must read all of them.
    Kind k{"palette", PNG_COLOR_TYPE_PALETTE, 8, false, true};
    std::string png = flowtest::encode(make_image(k, 5, 4));
    std::size_t needed = idat_offset(png) + 8;  // up to the IDAT chunk's length and type
    for (std::size_t n = 0; n <= png.size(); ++n) {
        // Exactly the prefixes of at least needed bytes succeed, the whole file at n = png.size()
        // included.
        EXPECT_EQ(flow::png_size(png.substr(0, n)).has_value(), n >= needed) << n << " bytes";
    }
}

const std::string kSignature("\x89PNG\r\n\x1a\n", 8);

// A PNG with the given header and a few bytes of image data, far too few for
// a big image: enough to get past the header.
std::string header_only_png(std::uint32_t w, std::uint32_t h, int depth, int type) {
    static const std::string kDeflatedZeros("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9);
    std::string png = kSignature + flowtest::chunk("IHDR", flowtest::ihdr(w, h, depth, type));
    // A palette header needs a PLTE chunk, here with one entry; without it the file fails before
    // the size check, as the palette case in HostileHeadersGiveErrors shows.
    if (type == PNG_COLOR_TYPE_PALETTE) png += flowtest::chunk("PLTE", std::string(3, '\0'));
    return png + flowtest::chunk("IDAT", kDeflatedZeros) + flowtest::chunk("IEND", "");
}

TEST(CropPng, DecodedSizeIsLimitedBeforeAnythingIsAllocated) {
    struct Case {
        const char* name;
        std::uint32_t w, h;
        int depth, type;
        bool over;
    };
    // The limit is 536870912 bytes, exactly 16384 x 8192 x 4, so the first case sits on it and
    // passes the check, while one more row goes over. The 16-bit case is over only at eight bytes
    // a pixel: 8192 x 8193 x 8 = 536936448. The 1-bit case is over at one byte a pixel: 65536 x
    // 8193 = 536936448. So crop_png is expected to count decoded bytes at the file's depth, with
    // sub-byte samples taking a whole byte.
    const Case cases[] = {
        {"RGBA 8-bit at the limit", 16384, 8192, 8, PNG_COLOR_TYPE_RGBA, false},
        {"RGBA 8-bit one row over", 16384, 8193, 8, PNG_COLOR_TYPE_RGBA, true},
        {"RGBA 16-bit one row over", 8192, 8193, 16, PNG_COLOR_TYPE_RGBA, true},
        {"1-bit grey counted a byte a pixel", 65536, 8193, 1, PNG_COLOR_TYPE_GRAY, true},
        {"palette one row over", 65536, 8193, 8, PNG_COLOR_TYPE_PALETTE, true},
        {"widest legal image", 0x7fffffff, 1, 8, PNG_COLOR_TYPE_RGB, true},
        {"tallest legal image", 1, 0x7fffffff, 8, PNG_COLOR_TYPE_GRAY, true},
        {"largest legal image", 0x7fffffff, 0x7fffffff, 16, PNG_COLOR_TYPE_RGBA, true},
    };
    for (const auto& c : cases) {
        std::string png = header_only_png(c.w, c.h, c.depth, c.type);
        auto got = flow::crop_png(png, {0, 0, 1, 1});
        ASSERT_FALSE(got.has_value()) << c.name;
        std::string limit_text = "decoded image of " + std::to_string(c.w) + "x" +
                                 std::to_string(c.h) +
                                 " pixels exceeds the limit of 536870912 bytes";
        if (c.over) {
            EXPECT_EQ(got.error(), limit_text) << c.name;
        } else {
            // The at-limit case still fails, since its few bytes of image data cannot fill it, but
            // not with the limit message.
            EXPECT_NE(got.error(), limit_text) << c.name;
        }
        // The size needs no decoding and so no limit.
        EXPECT_EQ(flow::png_size(png), std::make_pair(c.w, c.h)) << c.name;
    }
}

TEST(CropPng, HostileHeadersGiveErrors) {
    struct Case {
        const char* name;
        std::string png;
        bool size_readable = false;  // the fault lies past the header chunks
    };
    // Valid image data follows each bad header, so only the header is at fault.
    std::string ok_idat = flowtest::chunk("IDAT", std::string("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9));
    // Only the last case, whose declared IDAT length runs far past the file's end, leaves the
    // header chunks intact for png_size.
    const Case cases[] = {
        {"width 0", kSignature + flowtest::chunk("IHDR", flowtest::ihdr(0, 1, 8, 0)) + ok_idat},
        {"width above 2^31-1",
         kSignature + flowtest::chunk("IHDR", flowtest::ihdr(0x80000000u, 1, 8, 0)) + ok_idat},
        {"bit depth 3", kSignature + flowtest::chunk("IHDR", flowtest::ihdr(1, 1, 3, 0)) + ok_idat},
        {"palette without PLTE",
         kSignature + flowtest::chunk("IHDR", flowtest::ihdr(1, 1, 8, 3)) + ok_idat},
        {"IDAT before IHDR", kSignature + ok_idat},
        {"chunk length past the end",
         kSignature + flowtest::chunk("IHDR", flowtest::ihdr(1, 1, 8, 0)) +
             std::string("\x7f\xff\xff\xff" "IDAT", 8),
         true},
    };
    for (const auto& c : cases) {
        auto got = flow::crop_png(c.png, {0, 0, 1, 1});
        EXPECT_FALSE(got.has_value()) << c.name;
        EXPECT_EQ(flow::png_size(c.png).has_value(), c.size_readable) << c.name;
    }
}

// What an 8-bit RGBA decoder must give for one pixel of `img`, worked out
// from the samples the test encoder was handed.
std::array<std::uint8_t, 4> expected_rgba(const Image& img, std::uint32_t x, std::uint32_t y) {
    // Scales low depths to the full byte range: a 2-bit 2 gives 2 x 255 / 3 = 170 and a 1-bit 1
    // gives 255; 16-bit samples keep their high byte.
    const auto to8 = [&](std::uint16_t v) -> std::uint8_t {
        if (img.bit_depth == 16) return static_cast<std::uint8_t>(v >> 8);
        if (img.bit_depth == 8) return static_cast<std::uint8_t>(v);
        return static_cast<std::uint8_t>(v * 255u / ((1u << img.bit_depth) - 1u));
    };
    const auto s = [&](int c) { return img.at(x, y, c); };
    switch (img.color_type) {
        case PNG_COLOR_TYPE_GRAY: {
            const std::uint8_t g = to8(s(0));
            // The transparent colour is compared with the raw sample, before scaling.
            const bool clear = img.trans_color && img.trans_color->gray == s(0);
            return {g, g, g, static_cast<std::uint8_t>(clear ? 0 : 255)};
        }
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            return {to8(s(0)), to8(s(0)), to8(s(0)), to8(s(1))};
        case PNG_COLOR_TYPE_RGB: {
            const bool clear = img.trans_color && img.trans_color->red == s(0) &&
                               img.trans_color->green == s(1) && img.trans_color->blue == s(2);
            return {to8(s(0)), to8(s(1)), to8(s(2)), static_cast<std::uint8_t>(clear ? 0 : 255)};
        }
        case PNG_COLOR_TYPE_RGBA:
            return {to8(s(0)), to8(s(1)), to8(s(2)), to8(s(3))};
        // Palette: at() throws if the index has no entry, and indices past the alpha list are
        // opaque.
        default: {
            const png_color& p = img.palette.at(s(0));
            const std::uint8_t a = s(0) < img.trans_alpha.size() ? img.trans_alpha[s(0)] : 255;
            return {p.red, p.green, p.blue, a};
        }
    }
}

TEST(DecodeRgba, EveryKindBecomesEightBitRgba) {
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        const Image src = make_image(k, 13, 11);
        const std::string png = flowtest::encode(src);
        EXPECT_TRUE(flow::check_png(png));
        auto got = flow::decode_rgba(png);
        ASSERT_TRUE(got.has_value()) << got.error();
        ASSERT_EQ(got->width, 13u);
        ASSERT_EQ(got->height, 11u);
        // 13 x 11 pixels at four bytes each gives 572 bytes.
        ASSERT_EQ(got->pixels.size(), 13u * 11u * 4u);
        int mismatches = 0;
        for (std::uint32_t y = 0; y < src.height; ++y) {
            for (std::uint32_t x = 0; x < src.width; ++x) {
                const auto want = expected_rgba(src, x, y);
                for (int c = 0; c < 4; ++c) {
                    const auto byte =
                        static_cast<std::uint8_t>(got->pixels[(y * src.width + x) * 4 + c]);
                    if (byte != want[c]) ++mismatches;
                }
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST(DecodeRgba, FailuresGiveTheDecodersText) {
    const std::string rgb = flowtest::encode(make_image({"RGB", PNG_COLOR_TYPE_RGB, 8}, 9, 7));
    std::string damaged = rgb;
    // idat_offset + 11 is the same fourth byte of compressed data that the crop test damages.
    damaged[idat_offset(rgb) + 11] = static_cast<char>(damaged[idat_offset(rgb) + 11] ^ 0x55);
    // The limit cases count four bytes a pixel whatever the depth: 16384 x 8193 x 4 = 536936448,
    // which is over 536870912 even for a 1-bit grey file. Dropping the last 20 bytes removes at
    // least the whole IEND chunk.
    const std::pair<std::string, std::string> cases[] = {
        {"", "Read Error"},
        {"hello, this is text and not an image", "Not a PNG file"},
        {rgb.substr(0, rgb.size() - 20), "Read Error"},
        // Every pixel counts four bytes, whatever the file's own depth.
        {header_only_png(16384, 8193, 8, PNG_COLOR_TYPE_RGBA),
         "decoded image of 16384x8193 pixels exceeds the limit of 536870912 bytes"},
        {header_only_png(16384, 8193, 1, PNG_COLOR_TYPE_GRAY),
         "decoded image of 16384x8193 pixels exceeds the limit of 536870912 bytes"},
        {header_only_png(0x7fffffff, 0x7fffffff, 16, PNG_COLOR_TYPE_RGBA),
         "decoded image of 2147483647x2147483647 pixels exceeds the limit of 536870912 bytes"},
    };
    // The check that keeps no pixels fails in the same way.
    for (const auto& [bytes, want] : cases) {
        auto got = flow::decode_rgba(bytes);
        ASSERT_FALSE(got.has_value()) << want;
        EXPECT_EQ(got.error(), want);
        auto checked = flow::check_png(bytes);
        ASSERT_FALSE(checked) << want;
        EXPECT_EQ(checked.error(), want);
    }
    auto bad = flow::decode_rgba(damaged);
    ASSERT_FALSE(bad.has_value());
    // Damaged compressed data yields an error prefixed with the chunk name, and check_png must
    // report the identical text.
    EXPECT_TRUE(bad.error().starts_with("IDAT: ")) << bad.error();
    auto checked = flow::check_png(damaged);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), bad.error());
}

}  // namespace
