/*
 * Gives the tests their own PNG writer and reader built on libpng, plus helpers that assemble raw
 * chunk bytes by hand. encode spreads Image samples into one contiguous byte buffer with a table
 * of row pointers and hands it to write_png. decode runs read_head for the header, sizes a buffer
 * from the row width libpng reports after its transforms, runs read_body, then gathers the bytes
 * back into one value per sample. Both directions pass an Io through libpng's user I/O callbacks.
 * Any libpng error longjmps back to the setjmp of whichever helper is running, and that helper
 * then returns false.
 */
#include "flow/png_codec.h"

#include <csetjmp>
#include <cstring>
#include <stdexcept>

namespace flowtest {

namespace {

// Shared cursor for the I/O callbacks: decode sets in and advances pos, while encode sets only
// out.
struct Io {
    const std::string* in = nullptr;
    std::size_t pos = 0;
    std::string* out = nullptr;
};

// Error callback: drops libpng's message and jumps to the setjmp of the running helper, so the
// failing libpng call never returns.
void fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
// Warnings are discarded.
void quiet(png_structp, png_const_charp) {}

void read_fn(png_structp png, png_bytep out, std::size_t n) {
    auto* io = static_cast<Io*>(png_get_io_ptr(png));
    // pos never exceeds the input size, so the subtraction cannot wrap. A read past the end raises
    // a libpng error, which longjmps and skips the copy.
    if (n > io->in->size() - io->pos) png_error(png, "short");
    std::memcpy(out, io->in->data() + io->pos, n);
    io->pos += n;
}

void write_fn(png_structp png, png_bytep data, std::size_t n) {
    static_cast<Io*>(png_get_io_ptr(png))->out->append(reinterpret_cast<char*>(data), n);
}

void flush_fn(png_structp) {}

// Sub-byte depths are also stored one sample per byte, so only 16-bit samples take two bytes.
std::size_t sample_bytes(int bit_depth) { return bit_depth == 16 ? 2 : 1; }

// rows: one byte (or two, big-endian) per sample.
bool write_png(png_structp png, png_infop info, Io* io, const Image* img, png_bytepp rows) {
    // Each helper sets its own jump target and holds no objects with destructors, since the
    // longjmp from fail would skip them; a jump lands here and the helper reports false.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, io, write_fn, flush_fn);
    png_set_IHDR(png, info, img->width, img->height, img->bit_depth, img->color_type,
                 img->interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!img->palette.empty()) {
        png_set_PLTE(png, info, img->palette.data(), static_cast<int>(img->palette.size()));
    }
    // A palette's alpha list takes precedence; a single transparent colour is written only when
    // that list is empty.
    if (!img->trans_alpha.empty()) {
        png_set_tRNS(png, info, img->trans_alpha.data(), static_cast<int>(img->trans_alpha.size()),
                     nullptr);
    } else if (img->trans_color) {
        png_color_16 c = *img->trans_color;
        png_set_tRNS(png, info, nullptr, 1, &c);
    }
    png_write_info(png, info);
    // Set after the header is written: rows hold one sample per byte, and libpng packs them down
    // to the header's depth.
    if (img->bit_depth < 8) png_set_packing(png);
    png_write_image(png, rows);
    png_write_end(png, info);
    return true;
}

// The pointers filled by libpng point into its info struct and stay valid only until
// png_destroy_read_struct, so decode copies what they point to before that call.
struct Raw {
    png_uint_32 w = 0, h = 0;
    int depth = 0, type = 0, interlace = 0, channels = 0;
    png_colorp palette = nullptr;
    int num_palette = 0;
    png_bytep alpha = nullptr;
    int num_trans = 0;
    png_color_16p color = nullptr;
};

bool read_head(png_structp png, png_infop info, Io* io, Raw* raw) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, io, read_fn);
    // Raises libpng's width and height limits to 2^31-1, so that large headers are read here
    // rather than refused.
    png_set_user_limits(png, 0x7fffffffU, 0x7fffffffU);
    png_read_info(png, info);
    png_get_IHDR(png, info, &raw->w, &raw->h, &raw->depth, &raw->type, &raw->interlace, nullptr,
                 nullptr);
    raw->channels = png_get_channels(png, info);
    png_get_PLTE(png, info, &raw->palette, &raw->num_palette);
    png_get_tRNS(png, info, &raw->alpha, &raw->num_trans, &raw->color);
    // Packing widens sub-byte samples to one per byte, and interlace handling makes png_read_image
    // deliver whole deinterlaced rows; png_read_update_info applies both, so png_get_rowbytes
    // afterwards reports the unpacked width.
    if (raw->depth < 8) png_set_packing(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    return true;
}

bool read_body(png_structp png, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_image(png, rows);
    // A null info struct lets libpng skip the chunks after the image data instead of storing them.
    png_read_end(png, nullptr);
    return true;
}

}  // namespace

// Palette images have one channel, the index; colour types not listed, RGBA included, count as
// four.
int Image::channels() const {
    switch (color_type) {
        case PNG_COLOR_TYPE_GRAY:
        case PNG_COLOR_TYPE_PALETTE:
            return 1;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            return 2;
        case PNG_COLOR_TYPE_RGB:
            return 3;
        default:
            return 4;
    }
}

std::string encode(const Image& img) {
    // Example: a 13-pixel-wide RGB image at 16 bits gives per_row 39 samples and row_bytes 78.
    std::size_t per_row = std::size_t{img.width} * img.channels();
    std::size_t row_bytes = per_row * sample_bytes(img.bit_depth);
    std::vector<png_byte> buf(row_bytes * img.height);
    std::vector<png_bytep> rows(img.height);
    for (std::uint32_t y = 0; y < img.height; ++y) {
        rows[y] = buf.data() + y * row_bytes;
        for (std::size_t i = 0; i < per_row; ++i) {
            std::uint16_t v = img.samples[y * per_row + i];
            // PNG stores 16-bit samples big-endian: 0x1234 becomes 0x12 followed by 0x34.
            if (img.bit_depth == 16) {
                rows[y][2 * i] = static_cast<png_byte>(v >> 8);
                rows[y][2 * i + 1] = static_cast<png_byte>(v & 0xff);
            } else {
                rows[y][i] = static_cast<png_byte>(v);
            }
        }
    }
    std::string out;
    Io io;
    io.out = &out;
    // fail drops libpng's message, so a failure surfaces only as the generic exception below.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, fail, quiet);
    png_infop info = png_create_info_struct(png);
    bool ok = write_png(png, info, &io, &img, rows.data());
    // Frees the libpng structs on both paths, before any throw.
    png_destroy_write_struct(&png, &info);
    if (!ok) throw std::runtime_error("test encoder failed");
    return out;
}

std::optional<Image> decode(const std::string& png_bytes) {
    Io io;
    io.in = &png_bytes;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, fail, quiet);
    png_infop info = png_create_info_struct(png);
    Raw raw;
    std::optional<Image> img;
    if (read_head(png, info, &io, &raw)) {
        Image out;
        out.width = raw.w;
        out.height = raw.h;
        out.bit_depth = raw.depth;
        out.color_type = raw.type;
        out.interlaced = raw.interlace != PNG_INTERLACE_NONE;
        // The palette and its alpha list are kept only for palette images, and a transparent
        // colour only for other types that carry a tRNS chunk.
        if (raw.type == PNG_COLOR_TYPE_PALETTE && raw.palette != nullptr) {
            out.palette.assign(raw.palette, raw.palette + raw.num_palette);
        }
        if (raw.type == PNG_COLOR_TYPE_PALETTE && raw.alpha != nullptr) {
            out.trans_alpha.assign(raw.alpha, raw.alpha + raw.num_trans);
        } else if (raw.type != PNG_COLOR_TYPE_PALETTE && raw.num_trans > 0 && raw.color) {
            out.trans_color = *raw.color;
        }
        // channels was read before the transforms, so a palette row holds one index per pixel.
        // After packing, row_bytes equals per_row times the sample width.
        std::size_t per_row = std::size_t{raw.w} * raw.channels;
        std::size_t row_bytes = png_get_rowbytes(png, info);
        std::vector<png_byte> buf(row_bytes * raw.h);
        std::vector<png_bytep> rows(raw.h);
        // Rows are carved from one buffer, row_bytes apart.
        for (std::uint32_t y = 0; y < raw.h; ++y) rows[y] = buf.data() + y * row_bytes;
        if (read_body(png, rows.data())) {
            out.samples.resize(per_row * raw.h);
            for (std::uint32_t y = 0; y < raw.h; ++y) {
                for (std::size_t i = 0; i < per_row; ++i) {
                    out.samples[y * per_row + i] =
                        raw.depth == 16
                            ? static_cast<std::uint16_t>(rows[y][2 * i] << 8 | rows[y][2 * i + 1])
                            : rows[y][i];
                }
            }
            img = std::move(out);
        }
    }
    // Runs on every path; img stays empty if either stage failed.
    png_destroy_read_struct(&png, &info, nullptr);
    return img;
}

std::uint32_t crc32(const std::string& bytes) {
    std::uint32_t crc = 0xffffffffU;
    for (unsigned char b : bytes) {
        crc ^= b;
        // 0U - (crc & 1U) is all ones when the bit shifted out was 1 and zero otherwise. The
        // polynomial is therefore XORed in only for set bits, one bit per pass, least significant
        // bit first.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320U & (0U - (crc & 1U)));
    }
    return crc ^ 0xffffffffU;
}

namespace {
// Big-endian, four bytes: 258 becomes 00 00 01 02.
std::string be32(std::uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (24 - 8 * i));
    return s;
}
}  // namespace

std::string chunk(const std::string& type, const std::string& data) {
    // The CRC covers type and data but not the length; chunk("IEND", "") gives 12 bytes: a zero
    // length, the type, and its CRC.
    std::string body = type + data;
    return be32(static_cast<std::uint32_t>(data.size())) + body + be32(crc32(body));
}

std::string ihdr(std::uint32_t w, std::uint32_t h, int bit_depth, int color_type,
                 int interlace) {
    std::string d = be32(w) + be32(h);
    d += static_cast<char>(bit_depth);
    d += static_cast<char>(color_type);
    // Compression and filter method, both 0.
    d += '\0';
    d += '\0';
    d += static_cast<char>(interlace);
    return d;
}

}  // namespace flowtest
