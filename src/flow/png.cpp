// Cropping a PNG and reading its size, with libpng working on memory.
//
// libpng reports errors by longjmp. Every function below that calls setjmp
// holds only plain values, and so do the callbacks that may jump; buffers and
// handles with destructors live in the callers, outside those frames.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "flow/flow.h"

namespace flow {

namespace {

constexpr std::size_t kTextSize = 512;

// The source bytes and the last error text of one read.
struct ReadIo {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    std::size_t pos = 0;
    char error[kTextSize] = {};
};

// The output and the last error text of one write.
struct WriteIo {
    std::string* out = nullptr;
    char error[kTextSize] = {};
};

// The header values a crop needs, copied out of the decoder.
struct Header {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bit_depth = 0;
    int color_type = 0;
    int channels = 0;
    png_color palette[PNG_MAX_PALETTE_LENGTH] = {};
    int num_palette = 0;
    png_byte trans_alpha[PNG_MAX_PALETTE_LENGTH] = {};
    int num_trans = 0;
    png_color_16 trans_color = {};
    bool has_trans = false;
};

void keep_text(char* buf, png_const_charp msg) {
    std::snprintf(buf, kTextSize, "%s", msg != nullptr ? msg : "libpng error");
}

void on_read_error(png_structp png, png_const_charp msg) {
    if (auto* io = static_cast<ReadIo*>(png_get_error_ptr(png))) keep_text(io->error, msg);
    png_longjmp(png, 1);
}

void on_write_error(png_structp png, png_const_charp msg) {
    if (auto* io = static_cast<WriteIo*>(png_get_error_ptr(png))) keep_text(io->error, msg);
    png_longjmp(png, 1);
}

// Warnings are not errors and are not shown anywhere.
void on_warning(png_structp, png_const_charp) {}

void read_bytes(png_structp png, png_bytep out, std::size_t n) {
    auto* io = static_cast<ReadIo*>(png_get_io_ptr(png));
    if (n > io->size - io->pos) png_error(png, "Read Error");
    std::memcpy(out, io->data + io->pos, n);
    io->pos += n;
}

bool append(std::string* out, const png_bytep data, std::size_t n) noexcept {
    try {
        out->append(reinterpret_cast<const char*>(data), n);
        return true;
    } catch (...) {
        return false;
    }
}

void write_bytes(png_structp png, png_bytep data, std::size_t n) {
    auto* io = static_cast<WriteIo*>(png_get_io_ptr(png));
    if (!append(io->out, data, n)) png_error(png, "Out of memory");
}

void flush_bytes(png_structp) {}

// Ancillary chunks that play no part in the pixels; they are skipped unread.
constexpr png_byte kSkippedChunks[] =
    "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0sBIT\0sCAL\0sPLT\0"
    "sRGB\0sTER\0tEXt\0tIME\0zTXt";
constexpr int kSkippedCount = static_cast<int>(sizeof kSkippedChunks / 5);

// Reads the chunks up to the image data. False with io->error set on failure.
bool read_header(png_structp png, png_infop info, ReadIo* io, Header* h) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, io, read_bytes);
    // No limit on width or height: the decoded size is what is limited.
    png_set_user_limits(png, 0x7fffffffU, 0x7fffffffU);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kSkippedChunks, kSkippedCount);
    png_read_info(png, info);

    int interlace = 0;
    png_get_IHDR(png, info, &h->width, &h->height, &h->bit_depth, &h->color_type, &interlace,
                 nullptr, nullptr);
    h->channels = png_get_channels(png, info);
    if (h->color_type == PNG_COLOR_TYPE_PALETTE) {
        png_colorp palette = nullptr;
        if (png_get_PLTE(png, info, &palette, &h->num_palette) != 0 && palette != nullptr) {
            std::memcpy(h->palette, palette, sizeof(png_color) * h->num_palette);
        } else {
            h->num_palette = 0;
        }
    }
    png_bytep alpha = nullptr;
    png_color_16p color = nullptr;
    if (png_get_tRNS(png, info, &alpha, &h->num_trans, &color) != 0) {
        h->has_trans = true;
        if (h->color_type == PNG_COLOR_TYPE_PALETTE) {
            if (alpha == nullptr || h->num_trans < 0 || h->num_trans > PNG_MAX_PALETTE_LENGTH) {
                h->has_trans = false;
            } else {
                std::memcpy(h->trans_alpha, alpha, static_cast<std::size_t>(h->num_trans));
            }
        } else if (color != nullptr) {
            h->trans_color = *color;
        } else {
            h->has_trans = false;
        }
    }
    return true;
}

// Sets up one byte or more per sample and checks the row size libpng expects.
bool start_rows(png_structp png, png_infop info, ReadIo* io, const Header* h,
                std::size_t row_bytes, int* passes) {
    if (setjmp(png_jmpbuf(png))) return false;
    if (h->bit_depth < 8) png_set_packing(png);
    *passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != row_bytes) {
        keep_text(io->error, "unexpected row size");
        return false;
    }
    return true;
}

// Decodes every row; rows first..first+count-1 land in keep, one after the
// other, all others in scratch. Then reads the rest of the file up to IEND.
bool read_rows(png_structp png, int passes, png_uint_32 height, png_uint_32 first,
               png_uint_32 count, png_bytep keep, std::size_t row_bytes, png_bytep scratch) {
    if (setjmp(png_jmpbuf(png))) return false;
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < height; ++y) {
            bool kept = y >= first && y - first < count;
            png_bytep row = kept ? keep + static_cast<std::size_t>(y - first) * row_bytes : scratch;
            png_read_row(png, row, nullptr);
        }
    }
    png_read_end(png, nullptr);
    return true;
}

// Sets up the conversion of every kind of image to 8-bit RGBA and checks the
// row size libpng expects.
bool start_rgba_rows(png_structp png, png_infop info, ReadIo* io, std::size_t row_bytes,
                     int* passes) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_expand(png);  // palette to RGB, grey below 8 bits to 8, tRNS to alpha
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);  // only where there is no alpha yet
    *passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != row_bytes) {
        keep_text(io->error, "unexpected row size");
        return false;
    }
    return true;
}

// Encodes count rows of width pixels, each starting at first + i * stride.
bool write_image(png_structp png, png_infop info, WriteIo* io, const Header* h,
                 png_uint_32 width, png_uint_32 count, png_bytep first, std::size_t stride) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, io, write_bytes, flush_bytes);
    png_set_IHDR(png, info, width, count, h->bit_depth, h->color_type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (h->color_type == PNG_COLOR_TYPE_PALETTE) {
        png_set_PLTE(png, info, h->palette, h->num_palette);
    }
    if (h->has_trans) {
        if (h->color_type == PNG_COLOR_TYPE_PALETTE) {
            png_set_tRNS(png, info, h->trans_alpha, h->num_trans, nullptr);
        } else {
            png_color_16 color = h->trans_color;
            png_set_tRNS(png, info, nullptr, 1, &color);
        }
    }
    png_write_info(png, info);
    if (h->bit_depth < 8) png_set_packing(png);
    for (png_uint_32 i = 0; i < count; ++i) {
        png_write_row(png, first + static_cast<std::size_t>(i) * stride);
    }
    png_write_end(png, info);
    return true;
}

struct ReadHandle {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ReadIo io;

    explicit ReadHandle(std::string_view bytes) {
        io.data = reinterpret_cast<const unsigned char*>(bytes.data());
        io.size = bytes.size();
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &io, on_read_error, on_warning);
        if (png != nullptr) info = png_create_info_struct(png);
    }
    ~ReadHandle() { png_destroy_read_struct(&png, &info, nullptr); }
    ReadHandle(const ReadHandle&) = delete;
    ReadHandle& operator=(const ReadHandle&) = delete;
    bool ok() const { return png != nullptr && info != nullptr; }
};

struct WriteHandle {
    png_structp png = nullptr;
    png_infop info = nullptr;
    WriteIo io;

    explicit WriteHandle(std::string* out) {
        io.out = out;
        png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &io, on_write_error, on_warning);
        if (png != nullptr) info = png_create_info_struct(png);
    }
    ~WriteHandle() { png_destroy_write_struct(&png, &info); }
    WriteHandle(const WriteHandle&) = delete;
    WriteHandle& operator=(const WriteHandle&) = delete;
    bool ok() const { return png != nullptr && info != nullptr; }
};

std::unique_ptr<unsigned char[]> allocate(std::size_t n) {
    return std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[n == 0 ? 1 : n]);
}

util::Unexpected<std::string> failure(const char* text) { return {std::string(text)}; }

}  // namespace

std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(std::string_view png) {
    ReadHandle r(png);
    if (!r.ok()) return std::nullopt;
    auto h = std::make_unique<Header>();
    if (!read_header(r.png, r.info, &r.io, h.get())) return std::nullopt;
    return std::make_pair(std::uint32_t{h->width}, std::uint32_t{h->height});
}

util::Expected<std::string, std::string> crop_png(std::string_view png,
                                                  const capture::PixelRect& rect) {
    auto h = std::make_unique<Header>();
    std::unique_ptr<unsigned char[]> kept;
    std::size_t row_bytes = 0;
    std::size_t pixel_bytes = 0;
    bool inside = false;
    {
        ReadHandle r(png);
        if (!r.ok()) return failure("Out of memory");
        if (!read_header(r.png, r.info, &r.io, h.get())) return failure(r.io.error);

        // One byte per sample below 8 bits, two at 16 bits.
        pixel_bytes = static_cast<std::size_t>(h->channels) * (h->bit_depth == 16 ? 2 : 1);
        std::uint64_t row = std::uint64_t{h->width} * pixel_bytes;
        if (h->height == 0 || row > kMaxDecodedBytes / h->height) {
            return util::unexpected(
                "decoded image of " + std::to_string(h->width) + "x" + std::to_string(h->height) +
                " pixels exceeds the limit of " + std::to_string(kMaxDecodedBytes) + " bytes");
        }
        row_bytes = static_cast<std::size_t>(row);
        int passes = 0;
        if (!start_rows(r.png, r.info, &r.io, h.get(), row_bytes, &passes)) {
            return failure(r.io.error);
        }

        auto clamped = clamp_to_image(rect, h->width, h->height);
        inside = clamped && *clamped == rect;
        png_uint_32 first = inside ? static_cast<png_uint_32>(rect.y) : 0;
        png_uint_32 count = inside ? rect.height : 0;
        kept = allocate(static_cast<std::size_t>(count) * row_bytes);
        auto scratch = allocate(row_bytes);
        if (!kept || !scratch) return failure("Out of memory");
        if (!read_rows(r.png, passes, h->height, first, count, kept.get(), row_bytes,
                       scratch.get())) {
            return failure(r.io.error);
        }
    }
    if (!inside) {
        return util::unexpected("region " + capture::debug(rect) + " is outside the " +
                                std::to_string(h->width) + "x" + std::to_string(h->height) +
                                " image");
    }

    std::string out;
    WriteHandle w(&out);
    if (!w.ok()) return failure("Out of memory");
    png_bytep first_pixel = kept.get() + static_cast<std::size_t>(rect.x) * pixel_bytes;
    if (!write_image(w.png, w.info, &w.io, h.get(), rect.width, rect.height, first_pixel,
                     row_bytes)) {
        return failure(w.io.error);
    }
    return out;
}

namespace {

// Decodes every row of a PNG into 8-bit RGBA: into out->pixels when `keep`,
// else into one row that each next row overwrites.
util::Expected<void, std::string> decode_rows(std::string_view png, bool keep, Rgba* out) {
    ReadHandle r(png);
    if (!r.ok()) return failure("Out of memory");
    auto h = std::make_unique<Header>();
    if (!read_header(r.png, r.info, &r.io, h.get())) return failure(r.io.error);

    const std::uint64_t row = std::uint64_t{h->width} * 4;
    if (h->height == 0 || row > kMaxDecodedBytes / h->height) {
        return util::unexpected("decoded image of " + std::to_string(h->width) + "x" +
                                std::to_string(h->height) + " pixels exceeds the limit of " +
                                std::to_string(kMaxDecodedBytes) + " bytes");
    }
    const auto row_bytes = static_cast<std::size_t>(row);
    int passes = 0;
    if (!start_rgba_rows(r.png, r.info, &r.io, row_bytes, &passes)) return failure(r.io.error);

    out->width = h->width;
    out->height = h->height;
    if (keep) {
        try {
            out->pixels.resize(row_bytes * h->height);
        } catch (const std::bad_alloc&) {
            return failure("Out of memory");
        }
    }
    auto scratch = allocate(row_bytes);
    if (!scratch) return failure("Out of memory");
    if (!read_rows(r.png, passes, h->height, 0, keep ? h->height : 0,
                   reinterpret_cast<png_bytep>(out->pixels.data()), row_bytes, scratch.get())) {
        return failure(r.io.error);
    }
    return {};
}

}  // namespace

util::Expected<Rgba, std::string> decode_rgba(std::string_view png) {
    Rgba out;
    if (auto decoded = decode_rows(png, true, &out); !decoded) {
        return util::unexpected(std::move(decoded.error()));
    }
    return out;
}

util::Expected<void, std::string> check_png(std::string_view png) {
    Rgba out;
    return decode_rows(png, false, &out);
}

}  // namespace flow
