// The embedded page store: Brotli data compiled in by the build, decompressed
// on every lookup.
#include <brotli/decode.h>

#include "config/product_config.h"

namespace config {

// The same file is reached by several spellings: "./preview.html?id", "/preview.html" and
// "preview.html" all give "/preview.html". Only one leading "./" or "/" is dropped.
std::string PageStore::key(std::string_view path) {
    // Without a "?", find gives npos and substr keeps the whole path.
    path = path.substr(0, path.find('?'));
    if (path.starts_with("./")) {
        path.remove_prefix(2);
    } else if (path.starts_with("/")) {
        path.remove_prefix(1);
    }
    return "/" + std::string(path);
}

std::optional<std::string> PageStore::get(std::string_view path) const {
    const std::string wanted = key(path);
    for (const PageFile& f : files_) {
        if (f.path != wanted) continue;
        // Sized to the recorded length; decoded goes in as that capacity and comes back as the
        // bytes written, so a short result counts as a failure.
        std::string out(f.original_size, '\0');
        std::size_t decoded = out.size();
        // An empty file still needs a valid output pointer.
        unsigned char dummy = 0;
        auto* dst = out.empty() ? &dummy : reinterpret_cast<std::uint8_t*>(out.data());
        if (BrotliDecoderDecompress(f.size, f.data, &decoded, dst) != BROTLI_DECODER_RESULT_SUCCESS ||
            decoded != f.original_size) {
            return std::nullopt;
        }
        return out;
    }
    return std::nullopt;
}

// Compares keys only and decompresses nothing, so it can be true for a file whose get returns
// none.
bool PageStore::has(std::string_view path) const {
    const std::string wanted = key(path);
    for (const PageFile& f : files_) {
        if (f.path == wanted) return true;
    }
    return false;
}

std::vector<std::string> PageStore::paths() const {
    std::vector<std::string> out;
    out.reserve(files_.size());
    for (const PageFile& f : files_) out.emplace_back(f.path);
    return out;
}

}  // namespace config
