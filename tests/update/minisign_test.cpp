// The signature check against keys and signatures made by the minisign tool.
#include <gtest/gtest.h>

#include <string>

#include "signer.h"
#include "support/temp_dir.h"
#include "update/minisign.h"

namespace update {
namespace {

using update_test::base64;
using update_test::Minisign;

// Two separate key pairs made by the tool in one temp folder; "other" is used only to sign with
// the wrong key.
class Signatures : public ::testing::Test {
protected:
    test_support::TempDir dir;
    Minisign key{dir / "key"};
    Minisign other{dir / "other"};
    // The length 27 is passed so the string keeps the zero byte and the 16 characters after it;
    // built from the literal alone it would end at the NUL and hold only "an archive".
    const std::string archive = std::string("an archive\0with a zero byte", 27);
};

// Each case gives a feed-form signature (Base64 of the file), the bytes to check, the version on
// offer, and the error expected.
TEST_F(Signatures, OneArchiveAgainstEachWayOfSigningIt) {
    struct Case {
        const char* what;
        std::string signature;
        std::string data;
        std::string offered;
        std::string error;  // empty: verifies
    };
    // This trusted comment has no version field, so a signature carrying it verifies whatever
    // version is offered.
    const std::string tc = "timestamp:1700000000\tfile:app.tar.gz\thashed";
    // A version field is compared after leading v's are stripped from both sides, so "v0.3.0+b.1"
    // matches "vv0.3.0+b.1". The build part still counts, text that is no version matches by equal
    // text, and only the first version field is read.
    const Case cases[] = {
        {"prehashed (ED)", key.signature(archive, tc), archive, "0.3.0", ""},
        {"legacy (Ed)", key.signature(archive, tc, true), archive, "0.3.0", ""},
        {"version field that matches", key.signature(archive, tc + "\tversion:0.3.0"), archive, "0.3.0", ""},
        {"version field with v", key.signature(archive, "version:v0.3.0+b.1"), archive, "vv0.3.0+b.1", ""},
        {"version field naming another version", key.signature(archive, tc + "\tversion:0.3.0"), archive,
         "0.3.1", "the signature is for version 0.3.0, not 0.3.1"},
        {"build part differs", key.signature(archive, "version:0.3.0+a"), archive, "0.3.0+b",
         "the signature is for version 0.3.0+a, not 0.3.0+b"},
        {"field that is no version, same text", key.signature(archive, "version:nightly"), archive, "nightly", ""},
        {"only the first version field counts", key.signature(archive, "version:0.3.0\tversion:0.3.1"), archive,
         "0.3.1", "the signature is for version 0.3.0, not 0.3.1"},
        {"another key", other.signature(archive, tc), archive, "0.3.0", "the signature was made with another key"},
        {"changed archive", key.signature(archive, tc), archive + "x", "0.3.0",
         "the signature does not match the archive"},
        {"changed archive, legacy", key.signature(archive, tc, true), "x" + archive.substr(1), "0.3.0",
         "the signature does not match the archive"},
    };
    // Every case is checked against key's public key, so the case signed by other fails on its key
    // id.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // verify_update takes the public key and signature in their Base64 forms, plus the raw
        // archive and the offered version.
        const auto ok = verify_update(key.pubkey(), c.signature, c.data, c.offered);
        if (c.error.empty()) {
            EXPECT_TRUE(ok) << ok.error();
        } else {
            ASSERT_FALSE(ok);
            EXPECT_EQ(ok.error(), c.error);
        }
    }
}

// The version is edited in the plain signature file and only then Base64-encoded. The error is
// about the trusted comment, not a version mismatch, because the global signature over the comment
// is checked before the version field is used.
TEST_F(Signatures, AChangedTrustedCommentFailsTheGlobalSignature) {
    std::string file = key.sign(archive, "timestamp:1\tversion:0.3.0");
    const std::string from = "version:0.3.0";
    // find locates the version inside the trusted comment line, the only place that text occurs.
    file.replace(file.find(from), from.size(), "version:0.3.1");
    const auto ok = verify_update(key.pubkey(), base64(file), archive, "0.3.1");
    ASSERT_FALSE(ok);
    EXPECT_EQ(ok.error(), "the trusted comment's signature does not verify");
}

// read_public_key and read_signature take the files' plain text, not Base64. The key id in the
// signature must equal the key's, and the default signing gives algorithm "ED".
TEST_F(Signatures, ReadsWhatTheToolWrites) {
    auto pub = read_public_key(key.public_key_file());
    ASSERT_TRUE(pub) << pub.error();
    auto sig = read_signature(key.sign(archive, "a comment\twith a tab"));
    ASSERT_TRUE(sig) << sig.error();
    EXPECT_EQ(sig->trusted_comment, "a comment\twith a tab");
    EXPECT_EQ(sig->key_id, pub->key_id);
    // Only the first two bytes of algorithm are compared, as a two-character id.
    EXPECT_EQ(std::string(sig->algorithm.data(), 2), "ED");
    // Carriage returns before the line feeds are allowed, so is a missing last one.
    std::string crlf;
    // Each line feed becomes carriage return plus line feed, so every line, the last one included,
    // ends in CRLF.
    for (char c : key.public_key_file()) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_TRUE(read_public_key(crlf));
    std::string no_end = key.public_key_file();
    // pop_back drops the file's final line feed.
    no_end.pop_back();
    EXPECT_TRUE(read_public_key(no_end));
}

// Each case breaks one part of an otherwise good key or signature file, so the message shows which
// check caught it.
TEST_F(Signatures, MalformedKeysAndSignaturesAreRefused) {
    const std::string good_sig = key.sign(archive, "t");
    const std::string good_key = key.public_key_file();
    // line(text, n) skips n line feeds and returns line n (0-based) without its line feed; on
    // "a\nb\nc\n", n = 1 gives "b".
    const auto line = [](const std::string& text, int n) {
        std::size_t pos = 0;
        for (int i = 0; i < n; ++i) pos = text.find('\n', pos) + 1;
        return text.substr(pos, text.find('\n', pos) - pos);
    };
    // with_line replaces only line n's text and keeps its line feed, so the file's line count
    // stays the same.
    const auto with_line = [&](const std::string& text, int n, const std::string& replacement) {
        std::string out = text;
        std::size_t pos = 0;
        for (int i = 0; i < n; ++i) pos = out.find('\n', pos) + 1;
        return out.replace(pos, out.find('\n', pos) - pos, replacement);
    };
    // A signature line with the algorithm id changed to "EX".
    auto raw = decode_base64(line(good_sig, 1));
    ASSERT_TRUE(raw);
    raw->replace(0, 2, "EX");

    struct Case {
        const char* what;
        std::string key;  // Base64 of the key file
        std::string sig;  // Base64 of the signature file
        std::string error;
    };
    const Case cases[] = {
        {"key not Base64", "not base64!", base64(good_sig), "the public key is not Base64"},
        {"signature not Base64", base64(good_key), "%%%", "the signature is not Base64"},
        {"key without comment line", base64(line(good_key, 1) + "\n"), base64(good_sig),
         "the public key is not a minisign public-key file"},
        {"key line cut short", base64(with_line(good_key, 1, line(good_key, 1).substr(0, 40))),
         base64(good_sig), "the public key line is malformed"},
        {"key with text after it", base64(good_key + "more\n"), base64(good_sig),
         "the public key is not a minisign public-key file"},
        {"signature without trusted comment", base64(good_key),
         base64(with_line(good_sig, 2, "comment: t")), "the signature is not a minisign signature file"},
        {"signature missing its last line", base64(good_key),
         base64(good_sig.substr(0, good_sig.rfind('\n', good_sig.size() - 2) + 1)),
         "the signature is not a minisign signature file"},
        {"global signature not Base64", base64(good_key), base64(with_line(good_sig, 3, "!!")),
         "the global signature line is malformed"},
        {"unknown algorithm", base64(good_key), base64(with_line(good_sig, 1, base64(*raw))),
         "unsupported signature algorithm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The archive and version are fixed, so the malformed key or signature is the only thing
        // that can fail.
        const auto ok = verify_update(c.key, c.sig, archive, "0.3.0");
        ASSERT_FALSE(ok);
        EXPECT_EQ(ok.error(), c.error);
    }
}

// Full groups, one or two padding characters, and the empty string decode; the loop below holds
// inputs that must all be refused.
TEST(Base64, OnlyTheStandardAlphabetWithItsPadding) {
    EXPECT_EQ(decode_base64("QUJD").value(), "ABC");
    EXPECT_EQ(decode_base64("QUI=").value(), "AB");
    EXPECT_EQ(decode_base64("QQ==").value(), "A");
    EXPECT_EQ(decode_base64("").value(), "");
    // Bytes outside the alphabet once decoded as if they were in it.
    for (const std::string& text : {std::string(124, '\xda'), std::string("QUJ\xc4"), std::string("QU-D"),
                                   std::string("QUJD\n"), std::string("QQ"), std::string("QR=="),
                                   std::string("Q==="), std::string("=QQ="), std::string("QQ==QQ==")}) {
        // These are bytes outside the alphabet (124 of them, a multiple of four, so the length
        // alone passes), the URL-safe '-', a trailing line feed, missing padding, non-canonical
        // unused bits, too much padding, and padding at the start or in the middle.
        EXPECT_FALSE(decode_base64(text)) << text;
    }
}

// Only a tab ends a field, and the field must begin with "version:". "version:" with nothing after
// it gives an empty string, not nullopt.
TEST(SignedVersion, FirstTabSeparatedFieldThatBeginsWithVersion) {
    EXPECT_EQ(signed_version("timestamp:1\tversion:0.3.0\tfile:x"), "0.3.0");
    EXPECT_EQ(signed_version("version:"), "");
    EXPECT_EQ(signed_version("timestamp:1 version:0.3.0"), std::nullopt);
    EXPECT_EQ(signed_version("xversion:0.3.0"), std::nullopt);
    EXPECT_EQ(signed_version(""), std::nullopt);
}

}  // namespace
}  // namespace update
