/*
 * Decodes PNG bytes into 8-bit gray with libpng's simplified API, turning away headers without
 * pixels or too large before anything is decoded.
 */
#include "text/tesseract/png_image.h"

#include <png.h>

#include <cstring>

namespace text::tesseract {

std::optional<GrayImage> decode_png_gray(std::string_view png) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
        png_image_free(&image);
        return std::nullopt;
    }
    const std::uint64_t w = image.width;
    const std::uint64_t h = image.height;
    // Counted at four bytes a pixel in 64 bits, so it cannot wrap: 16384x8192 makes exactly 512
    // MiB and passes, while one more row fails.
    if (w == 0 || h == 0 || w * h * 4 > kMaxDecodedBytes) {
        png_image_free(&image);
        return std::nullopt;
    }

    GrayImage out;
    out.width = image.width;
    out.height = image.height;
    image.format = PNG_FORMAT_GRAY;
    out.pixels.assign(static_cast<std::size_t>(w * h), 0xFF);
    png_color white{0xFF, 0xFF, 0xFF};
    // The stride is the width, since gray is one byte a pixel, and transparent parts are
    // composited onto the white given here.
    if (!png_image_finish_read(&image, &white, out.pixels.data(), static_cast<png_int_32>(w),
                               nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return out;
}

}  // namespace text::tesseract
