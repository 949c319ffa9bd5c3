// minisign public keys and signature files, and the check of an update
// archive against them (Ed25519, libsodium).
//
// Public-key file: an untrusted-comment line, then the key line: Base64 of
// the algorithm id "Ed", the 8-byte key id and the 32-byte public key.
// Signature file: an untrusted-comment line; the signature line (Base64 of
// the algorithm id, the key id and the 64-byte signature); "trusted
// comment: " and the trusted comment; the global signature line (Base64 of
// the 64-byte signature over the signature bytes followed by the trusted
// comment). With the id "ED" the signature covers the BLAKE2b-512 hash of
// the data, with "Ed" the data itself.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/expected.h"

namespace update {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    std::array<char, 2> algorithm{};  // 'E','D' or 'E','d'
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// Lines end with LF (a CR before it is dropped); the last line may lack it;
// nothing may follow the last line but line ends.
util::Expected<PublicKey, std::string> read_public_key(std::string_view file_text);
util::Expected<Signature, std::string> read_signature(std::string_view file_text);

// Standard Base64 (RFC 4648 alphabet, with padding) to bytes.
util::Expected<std::string, std::string> decode_base64(std::string_view text);

// The key id must match, the algorithm be "ED" or "Ed", and both the
// signature over `data` and the global signature must verify.
util::Expected<void, std::string> verify(const PublicKey& key, const Signature& sig,
                                         std::string_view data);

// The value after the first TAB-separated field of the trusted comment that
// begins with "version:"; none when there is no such field.
std::optional<std::string_view> signed_version(std::string_view trusted_comment);

// The whole check of a downloaded archive: the configured key and the
// feed's signature text (each Base64 of its file), the signature, and the
// signed version, which must equal `offered_version` (both without leading
// "v" characters: as semantic versions in every part, or as text when
// either is not one) when the trusted comment names one.
util::Expected<void, std::string> verify_update(std::string_view pubkey_base64,
                                                std::string_view signature_base64,
                                                std::string_view data,
                                                std::string_view offered_version);

}  // namespace update
