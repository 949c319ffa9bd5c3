// Keys and signatures made by the minisign tool, so that the verifier is
// checked against a signer that is not our own code.
#pragma once

#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "run.h"

namespace update_test {

inline std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_text(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

inline std::string base64(const std::string& bytes) {
    if (sodium_init() < 0) throw std::runtime_error("sodium_init");
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

// A key pair of its own in `dir`.
class Minisign {
public:
    explicit Minisign(std::filesystem::path dir) : dir_(std::move(dir)) {
        std::filesystem::create_directories(dir_);
        const RunResult r = run({"minisign", "-G", "-W", "-p", pub().string(), "-s", sec().string()});
        if (r.status != 0) throw std::runtime_error("minisign -G: " + r.out);
    }

    std::string public_key_file() const { return read_text(pub()); }
    // The form the configuration holds: Base64 of the public-key file.
    std::string pubkey() const { return base64(public_key_file()); }

    // The signature file for `data`; `legacy`: the "Ed" form over the data
    // itself instead of "ED" over its hash.
    std::string sign(const std::string& data, const std::string& trusted_comment,
                     bool legacy = false) const {
        const auto file = dir_ / "data";
        const auto sig = dir_ / "data.minisig";
        write_text(file, data);
        std::vector<std::string> args = {"minisign", "-S", "-s", sec().string(), "-m", file.string(),
                                         "-x", sig.string(), "-t", trusted_comment};
        if (legacy) args.push_back("-l");
        const RunResult r = run(args);
        if (r.status != 0) throw std::runtime_error("minisign -S: " + r.out);
        return read_text(sig);
    }
    // The form a feed holds: Base64 of the signature file.
    std::string signature(const std::string& data, const std::string& trusted_comment,
                          bool legacy = false) const {
        return base64(sign(data, trusted_comment, legacy));
    }

private:
    std::filesystem::path pub() const { return dir_ / "key.pub"; }
    std::filesystem::path sec() const { return dir_ / "key.sec"; }
    std::filesystem::path dir_;
};

}  // namespace update_test
