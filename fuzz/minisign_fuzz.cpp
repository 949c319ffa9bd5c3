// Feeds arbitrary bytes to the minisign public-key and signature readers,
// and through the whole check of an update with a fixed key. Nothing may
// crash; what reads as a signature keeps its trusted comment on one line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "update/minisign.h"

namespace {

// The public-key file of a key made for these runs, as Base64.
constexpr std::string_view kPubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNjdGNDcxN0RDMTBGMDQ4OQpSV1NKQkEvQmZYSDBa"
    "MmJURXk2RG8zVGxuZFVBUGFPMzJmdE40UnNYNDhQRG9iamNoK3BCck56Swo=";

std::string base64(std::string_view bytes) {
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        for (int k = 18; k >= 0; k -= 6) out += digits[(n >> k) & 63];
    }
    if (i + 1 == bytes.size()) {
        const unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
        out += digits[(n >> 18) & 63];
        out += digits[(n >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += digits[(n >> 18) & 63];
        out += digits[(n >> 12) & 63];
        out += digits[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    if (auto key = update::read_public_key(input)) {
        (void)update::verify(*key, update::Signature{}, input);
    }
    if (auto sig = update::read_signature(input)) {
        if (sig->trusted_comment.find('\n') != std::string::npos) __builtin_trap();
        (void)update::signed_version(sig->trusted_comment);
    }
    if (auto bytes = update::decode_base64(input)) {
        if (base64(*bytes) != input) __builtin_trap();  // one spelling per byte string
    }
    auto checked = update::verify_update(kPubkey, base64(input), "archive", "0.3.0");
    if (checked) __builtin_trap();  // nobody here holds the secret key
    return 0;
}
