/*
 * Checks a downloaded update against a minisign key and signature using libsodium's Ed25519.
 * verify_update drives the path. Each Base64 input is decoded into the text of its file, and
 * lines_of splits that text into a fixed number of lines. The Base64 lines are decoded again and
 * cut into fixed-size fields by copy_to. verify then checks both signatures, and signed_version
 * with parse_semver matches the version named in the trusted comment. libsodium is started once,
 * on the first verify.
 */
#include "update/minisign.h"

#include <sodium.h>

#include <cstring>
#include <optional>
#include <vector>

#include "update/semver.h"

namespace update {

namespace {

// Both prefixes are matched with starts_with, so any text may follow them; only the text after the
// trusted prefix is kept.
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// sodium_init runs once, in the first call, through a function-local static; every later call
// reuses that result, so a failed start is not retried.
bool sodium_ready() {
    static const bool ok = sodium_init() >= 0;
    return ok;
}

// The file's lines without their line ends; line ends after the last line
// are allowed, text after it is not.
std::optional<std::vector<std::string_view>> lines_of(std::string_view text, std::size_t count) {
    std::vector<std::string_view> lines;
    std::size_t pos = 0;
    while (lines.size() < count) {
        // Running out of text before `count` lines fails: with count 2, "a\n" ends at pos 2 and
        // yields no second line, while "a\nb" yields both.
        if (pos >= text.size()) return std::nullopt;
        std::size_t end = text.find('\n', pos);
        std::string_view line = text.substr(pos, end == std::string_view::npos ? text.npos : end - pos);
        // One CR before the LF is dropped, so CRLF files read the same as LF files.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        pos = end == std::string_view::npos ? text.size() : end + 1;
    }
    // Past the wanted lines only CR and LF may remain; any other byte, a further line included,
    // makes the file invalid.
    for (; pos < text.size(); ++pos) {
        if (text[pos] != '\n' && text[pos] != '\r') return std::nullopt;
    }
    return lines;
}

// Callers check the decoded length first; offset plus N must lie within `bytes`, since memcpy
// reads exactly N bytes from there.
template <std::size_t N>
void copy_to(std::array<std::uint8_t, N>& out, std::string_view bytes, std::size_t offset) {
    std::memcpy(out.data(), bytes.data() + offset, N);
}

}  // namespace

// Shifts each character's 6-bit value into `acc` and emits a byte whenever 8 or more bits are
// held; the bits above are masked off by & 0xFF, so the growth of `acc` does not matter.
util::Expected<std::string, std::string> decode_base64(std::string_view text) {
    const auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    const auto fail = [] { return util::unexpected(std::string("not Base64")); };
    // The length must be a multiple of 4, so unpadded Base64 is refused; empty text passes and
    // decodes to an empty string.
    if (text.size() % 4 != 0) return fail();
    std::size_t pad = 0;
    while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t acc = 0;
    int bits = 0;
    // Only up to two trailing '=' count as padding; an '=' anywhere else has no value and fails.
    for (std::size_t i = 0; i + pad < text.size(); ++i) {
        const int v = value(text[i]);
        if (v < 0) return fail();
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        // A last group of two characters and two '=' carries 12 bits: one byte is emitted and 4
        // bits remain, which the check after the loop requires to be zero. With one character and
        // three '=', the third '=' from the end is read as data and fails.
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    // What is left over must be padding bits, all zero; one spelling per byte string.
    if (bits >= 6 || (acc & ((1u << bits) - 1)) != 0) return fail();
    return out;
}

// Needs exactly two lines. The second must decode to 42 bytes: 2 for the algorithm, 8 for the key
// id and 32 for the key, which copy_to takes from offsets 2 and 10.
util::Expected<PublicKey, std::string> read_public_key(std::string_view file_text) {
    auto lines = lines_of(file_text, 2);
    if (!lines || !(*lines)[0].starts_with(kUntrusted)) {
        return util::unexpected(std::string("the public key is not a minisign public-key file"));
    }
    auto bytes = decode_base64((*lines)[1]);
    if (!bytes || bytes->size() != 42) {
        return util::unexpected(std::string("the public key line is malformed"));
    }
    // Keys must carry "Ed"; the prehashed "ED" id is accepted only on signatures, by verify.
    if (bytes->compare(0, 2, "Ed") != 0) {
        return util::unexpected(std::string("the public key is not an Ed25519 key"));
    }
    PublicKey key;
    copy_to(key.key_id, *bytes, 2);
    copy_to(key.key, *bytes, 10);
    return key;
}

// Needs exactly four lines. The 74 bytes of the signature line are 2 for the algorithm, 8 for the
// key id and 64 for the signature. The fourth line must decode to the 64-byte global signature.
// The algorithm bytes are only stored here and are judged by verify.
util::Expected<Signature, std::string> read_signature(std::string_view file_text) {
    auto lines = lines_of(file_text, 4);
    if (!lines || !(*lines)[0].starts_with(kUntrusted) || !(*lines)[2].starts_with(kTrusted)) {
        return util::unexpected(std::string("the signature is not a minisign signature file"));
    }
    auto bytes = decode_base64((*lines)[1]);
    if (!bytes || bytes->size() != 74) {
        return util::unexpected(std::string("the signature line is malformed"));
    }
    auto global = decode_base64((*lines)[3]);
    if (!global || global->size() != 64) {
        return util::unexpected(std::string("the global signature line is malformed"));
    }
    Signature sig;
    sig.algorithm = {(*bytes)[0], (*bytes)[1]};
    copy_to(sig.key_id, *bytes, 2);
    copy_to(sig.signature, *bytes, 10);
    // The trusted comment is kept byte for byte after its prefix, the CR already dropped by
    // lines_of, because the global signature covers exactly these bytes.
    sig.trusted_comment = std::string((*lines)[2].substr(kTrusted.size()));
    copy_to(sig.global_signature, *global, 0);
    return sig;
}

util::Expected<void, std::string> verify(const PublicKey& key, const Signature& sig,
                                         std::string_view data) {
    // A key-id mismatch is reported before any cryptography runs, so a signature from another key
    // gets its own message.
    if (!sodium_ready()) return util::unexpected(std::string("libsodium could not start"));
    if (sig.key_id != key.key_id) {
        return util::unexpected(std::string("the signature was made with another key"));
    }
    // Case matters here. "ED" means the signature covers the 64-byte BLAKE2b hash of `data`, made
    // by crypto_generichash at its largest output size. "Ed" means it covers the raw data, and any
    // other id fails.
    const bool prehashed = sig.algorithm == std::array<char, 2>{'E', 'D'};
    if (!prehashed && sig.algorithm != std::array<char, 2>{'E', 'd'}) {
        return util::unexpected(std::string("unsupported signature algorithm"));
    }
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    const unsigned char* message = reinterpret_cast<const unsigned char*>(data.data());
    unsigned long long message_len = data.size();
    if (prehashed) {
        crypto_generichash(hash.data(), hash.size(), message, message_len, nullptr, 0);
        message = hash.data();
        message_len = hash.size();
    }
    if (crypto_sign_verify_detached(sig.signature.data(), message, message_len, key.key.data()) != 0) {
        return util::unexpected(std::string("the signature does not match the archive"));
    }
    // The global signature covers the 64 signature bytes followed by the trusted comment, so the
    // comment and the version in it cannot change without the key; both checks must pass.
    std::string global(sig.signature.begin(), sig.signature.end());
    global += sig.trusted_comment;
    if (crypto_sign_verify_detached(sig.global_signature.data(),
                                    reinterpret_cast<const unsigned char*>(global.data()),
                                    global.size(), key.key.data()) != 0) {
        return util::unexpected(std::string("the trusted comment's signature does not verify"));
    }
    return {};
}

// Splits at each TAB and returns the rest of the first field starting with "version:" as a view
// into `comment`, which must outlive it. "timestamp:1\tversion:v2.0.1" gives "v2.0.1"; an empty
// comment gives none.
std::optional<std::string_view> signed_version(std::string_view comment) {
    constexpr std::string_view kField = "version:";
    std::size_t pos = 0;
    while (true) {
        const std::size_t tab = comment.find('\t', pos);
        const std::string_view field = comment.substr(pos, tab == std::string_view::npos ? comment.npos : tab - pos);
        if (field.starts_with(kField)) return field.substr(kField.size());
        if (tab == std::string_view::npos) return std::nullopt;
        pos = tab + 1;
    }
}

// Each step returns at once with the first problem found. The version is compared only after both
// signatures verified, so it comes from the signed trusted comment.
util::Expected<void, std::string> verify_update(std::string_view pubkey_base64,
                                                std::string_view signature_base64,
                                                std::string_view data,
                                                std::string_view offered_version) {
    auto key_text = decode_base64(pubkey_base64);
    if (!key_text) return util::unexpected(std::string("the public key is not Base64"));
    auto key = read_public_key(*key_text);
    if (!key) return util::unexpected(key.error());
    auto sig_text = decode_base64(signature_base64);
    if (!sig_text) return util::unexpected(std::string("the signature is not Base64"));
    auto sig = read_signature(*sig_text);
    if (!sig) return util::unexpected(sig.error());
    if (auto ok = verify(*key, *sig, data); !ok) return ok;

    // With no version field, no version check is made. Otherwise both sides lose their leading
    // "v"s. If both then parse, SemVer equality applies, build part included; if not, plain text
    // equality does. So "v1.2.3" matches "1.2.3", while "1.02.3" does not parse and, as text,
    // differs from "1.2.3".
    if (auto named = signed_version(sig->trusted_comment)) {
        const std::string_view a = strip_v(*named);
        const std::string_view b = strip_v(offered_version);
        const auto va = parse_semver(a);
        const auto vb = parse_semver(b);
        const bool same = va && vb ? *va == *vb : a == b;
        if (!same) {
            return util::unexpected("the signature is for version " + std::string(*named) +
                                    ", not " + std::string(offered_version));
        }
    }
    return {};
}

}  // namespace update
