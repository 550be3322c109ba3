#include "core/sha256.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace sonavel::core {
namespace {

struct DigestCase {
    std::string message;
    std::string digest;
};

// The examples of FIPS 180-4 and NIST's test vectors: a message that ends in
// every part of a block, and one that needs a second padding block.
class KnownDigests : public ::testing::TestWithParam<DigestCase> {};

TEST_P(KnownDigests, MatchWhetherAddedAtOnceOrByteByByte) {
    const auto& [message, digest] = GetParam();
    Sha256 whole;
    whole.add(message);
    EXPECT_EQ(whole.hex_digest(), digest);
    Sha256 bytes;
    for (const char c : message) bytes.add(std::string_view(&c, 1));
    EXPECT_EQ(bytes.hex_digest(), digest);
}

INSTANTIATE_TEST_SUITE_P(
    Sha256, KnownDigests,
    ::testing::Values(
        DigestCase{"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        DigestCase{"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        DigestCase{"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                   "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        DigestCase{std::string(1000000, 'a'),
                   "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}));

TEST(FingerprintFile, IsTheSizeAndDigestOfEveryByteOrNothingForAMissingFile) {
    sonavel::testing::TempDir dir;
    // Longer than the one read buffer, so that the file is read in parts.
    const std::string bytes = std::string(1000000, 'a') + std::string(1000000, 'a');
    sonavel::testing::write_file(dir.path() / "a.wav", bytes);
    Sha256 expected;
    expected.add(bytes);
    const auto fingerprint = fingerprint_file((dir.path() / "a.wav").string());
    ASSERT_TRUE(fingerprint);
    EXPECT_EQ(fingerprint->size_bytes, bytes.size());
    EXPECT_EQ(fingerprint->sha256, expected.hex_digest());
    EXPECT_FALSE(fingerprint_file((dir.path() / "missing.wav").string()));
}

}  // namespace
}  // namespace sonavel::core
