/*
 * Turns input files into generated C++ source text: pages are read, given a key from their path
 * below a root and Brotli-compressed, and the icon PNG is decoded to 8-bit RGBA and
 * area-resampled. pages_source and icon_source emit each blob through byte_array, and cxx_string
 * quotes the page keys. Failures come back as util::Expected error strings, which the caller
 * prints.
 */
#include "pack.h"

#include <brotli/encode.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace pagepack {

namespace {

// Larger pictures are not icons; the bound keeps the buffer sizes sane.
constexpr std::uint32_t kMaxSide = 8192;

// A C++ string literal for any bytes.
std::string cxx_string(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f && c != '?') {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            // Octal escapes take at most three digits, so always writing three keeps a following
            // digit out of the escape: byte 1 then '1' becomes \0011, not one escape.
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        }
    }
    return out + "\"";
}

void byte_array(std::ostringstream& out, std::string_view name, std::string_view bytes) {
    out << "alignas(16) const unsigned char " << name << "[] = {";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // A line break before every twentieth value puts 20 bytes on each generated line.
        if (i % 20 == 0) out << "\n   ";
        // The cast through unsigned char prints bytes above 127 as 128 to 255 rather than as
        // negative numbers.
        out << ' ' << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
    }
    out << "\n};\n";
}

}  // namespace

util::Expected<Image, std::string> decode_png(std::string_view bytes) {
    png_image image;
    // The simplified libpng API needs a zeroed png_image with only the version set before the read
    // begins.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        return util::unexpected(std::string("not a PNG: ") + image.message);
    }
    if (image.width == 0 || image.height == 0 || image.width > kMaxSide ||
        image.height > kMaxSide) {
        // Once begin_read has succeeded, every later exit must free the image, here and on a
        // failed finish.
        png_image_free(&image);
        return util::unexpected(std::string("PNG size out of range"));
    }
    // Asking for RGBA makes libpng convert palette, grey, 16-bit and alpha-less images, so
    // PNG_IMAGE_SIZE is width * height * 4 bytes.
    image.format = PNG_FORMAT_RGBA;
    Image out;
    out.width = image.width;
    out.height = image.height;
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    // A null background and a row stride of 0 give tightly packed rows, top row first.
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
        std::string message = std::string("PNG decode failed: ") + image.message;
        png_image_free(&image);
        return util::unexpected(std::move(message));
    }
    return out;
}

Image scale_rgba(const Image& in, std::uint32_t width, std::uint32_t height) {
    if (in.width == width && in.height == height) return in;
    Image out;
    out.width = width;
    out.height = height;
    out.rgba.assign(static_cast<std::size_t>(width) * height * 4, '\0');
    // Each target pixel covers a span of sx by sy source pixels; for 300 to 128, sx is 2.34375, so
    // target column 0 covers source columns [0, 2.34375).
    const double sx = static_cast<double>(in.width) / width;
    const double sy = static_cast<double>(in.height) / height;
    auto px = [&](std::uint32_t x, std::uint32_t y, int c) {
        return static_cast<double>(static_cast<unsigned char>(
            in.rgba[(static_cast<std::size_t>(y) * in.width + x) * 4 + c]));
    };
    for (std::uint32_t ty = 0; ty < height; ++ty) {
        const double y0 = ty * sy;
        const double y1 = (ty + 1) * sy;
        for (std::uint32_t tx = 0; tx < width; ++tx) {
            const double x0 = tx * sx;
            const double x1 = (tx + 1) * sx;
            double area = 0, alpha = 0, r = 0, g = 0, b = 0;
            // The ceiling of the span's end, capped at the image size, is one past the last source
            // row it touches.
            const auto ylast = std::min<std::uint32_t>(in.height, static_cast<std::uint32_t>(std::ceil(y1)));
            const auto xlast = std::min<std::uint32_t>(in.width, static_cast<std::uint32_t>(std::ceil(x1)));
            for (auto y = static_cast<std::uint32_t>(y0); y < ylast; ++y) {
                // The overlap of this source row with the span; in the 300 to 128 example, columns
                // 0 and 1 weigh 1 and column 2 weighs 0.34375.
                const double wy = std::min<double>(y + 1, y1) - std::max<double>(y, y0);
                if (wy <= 0) continue;
                for (auto x = static_cast<std::uint32_t>(x0); x < xlast; ++x) {
                    const double wx = std::min<double>(x + 1, x1) - std::max<double>(x, x0);
                    if (wx <= 0) continue;
                    const double w = wx * wy;
                    // Colour is summed times alpha, so a fully transparent pixel adds to the area
                    // but not to the colour.
                    const double a = px(x, y, 3) * w;
                    area += w;
                    alpha += a;
                    r += px(x, y, 0) * a;
                    g += px(x, y, 1) * a;
                    b += px(x, y, 2) * a;
                }
            }
            auto* dst = &out.rgba[(static_cast<std::size_t>(ty) * width + tx) * 4];
            auto put = [](double v) {
                // Rounded to the nearest integer and clamped to 0..255 before it is stored as a
                // byte.
                return static_cast<char>(static_cast<unsigned char>(std::clamp(std::lround(v), 0L, 255L)));
            };
            // With no alpha at all the colour stays 0, as assigned above.
            if (alpha > 0) {
                dst[0] = put(r / alpha);
                dst[1] = put(g / alpha);
                dst[2] = put(b / alpha);
            }
            // Alpha is the area-weighted mean of the source alpha values.
            dst[3] = area > 0 ? put(alpha / area) : 0;
        }
    }
    return out;
}

util::Expected<std::string, std::string> compress(std::string_view data) {
    // This bound sizes the output buffer; 0 means the input length is beyond what Brotli can take.
    std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
    if (size == 0) return util::unexpected(std::string("input too large for Brotli"));
    std::string out(size, '\0');
    // size goes in as the buffer capacity and comes back as the compressed length, which the
    // resize below keeps.
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               data.size(), reinterpret_cast<const std::uint8_t*>(data.data()),
                               &size, reinterpret_cast<std::uint8_t*>(out.data()))) {
        return util::unexpected(std::string("Brotli compression failed"));
    }
    out.resize(size);
    return out;
}

util::Expected<std::string, std::string> page_key(const std::filesystem::path& root,
                                                  const std::filesystem::path& file) {
    // The paths are compared lexically only, without touching the filesystem: root "web" and file
    // "web/a/../b.html" give "b.html" and the key "/b.html", while "other/x" gives "../other/x"
    // and is rejected.
    const auto rel = file.lexically_normal().lexically_relative(root.lexically_normal());
    if (rel.empty() || rel == "." || *rel.begin() == "..") {
        return util::unexpected("not inside " + root.string() + ": " + file.string());
    }
    return "/" + rel.generic_string();
}

std::string pages_source(std::string_view ns, std::vector<Page> pages) {
    // Sorting makes the emitted table independent of the order of the command-line files.
    std::sort(pages.begin(), pages.end(),
              [](const Page& a, const Page& b) { return a.key < b.key; });
    std::ostringstream out;
    out << "// Generated by tamberlyn_pagepack: the pages, compressed with Brotli.\n"
        << "#include <span>\n\n#include \"config/product_config.h\"\n\n"
        << "namespace " << ns << " {\n\n";
    if (pages.empty()) {
        // C++ allows no zero-length array, so an empty store is an empty span rather than an empty
        // kPages.
        out << "std::span<const config::PageFile> pages() { return {}; }\n";
    } else {
        out << "namespace {\n\n";
        for (std::size_t i = 0; i < pages.size(); ++i) {
            // The key is quoted, so control bytes become escapes and the comment stays on one
            // line.
            out << "// " << cxx_string(pages[i].key) << "\n";
            byte_array(out, "kPage" + std::to_string(i), pages[i].compressed);
        }
        out << "\nconst config::PageFile kPages[] = {\n";
        for (std::size_t i = 0; i < pages.size(); ++i) {
            // Each entry is the key, the compressed array, its compressed length taken by sizeof,
            // and the uncompressed size.
            out << "    {" << cxx_string(pages[i].key) << ", kPage" << i << ", sizeof kPage" << i
                << ", " << pages[i].original_size << "u},\n";
        }
        out << "};\n\n}  // namespace\n\n"
            << "std::span<const config::PageFile> pages() { return kPages; }\n";
    }
    out << "\n}  // namespace " << ns << "\n";
    return out.str();
}

std::string icon_source(std::string_view ns, const Image& icon) {
    std::ostringstream out;
    out << "// Generated by tamberlyn_pagepack: the default icon, " << icon.width << " x "
        << icon.height << " RGBA.\n"
        << "#include <string_view>\n\n"
        << "namespace " << ns << " {\n\nnamespace {\n\n";
    // icon_rgba returns a view of this array, 65536 bytes for a 128 x 128 icon.
    byte_array(out, "kIcon", icon.rgba);
    out << "\n}  // namespace\n\n"
        << "std::string_view icon_rgba() {\n"
        << "    return {reinterpret_cast<const char*>(kIcon), sizeof kIcon};\n}\n\n"
        << "}  // namespace " << ns << "\n";
    return out.str();
}

util::Expected<std::string, std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return util::unexpected("cannot open " + path.string());
    std::ostringstream s;
    // Streaming the whole buffer reads to the end; an empty file yields an empty string.
    s << in.rdbuf();
    // Only bad() counts as a read error, so a failbit from the stream alone is not reported.
    if (in.bad()) return util::unexpected("cannot read " + path.string());
    return s.str();
}

}  // namespace pagepack
