/*
 * Checks SHA-256 and HMAC-SHA-256 first against fixed digests and then against OpenSSL on
 * generated input, and checks the comparison of two digests. The fixed texts pin the absolute
 * result, while the generated ones sweep the lengths at which padding and key handling change.
 */
#include "support/digest.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <random>
#include <string>

#include "support/text.h"

namespace support {
namespace {

TEST(Digest, Sha256HexOfKnownTexts) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // These 56 bytes, the padding byte and the eight length bytes make 65, one more than a block,
    // so the padding spills into a second block.
    EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(sha256_hex(std::string(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    // The view holds a zero byte in the middle. Just the length of the result is checked: 32 bytes
    // give 64 hex digits.
    EXPECT_EQ(sha256_hex(std::string_view("a\0b", 3)).size(), 64u);
}

// RFC 4231 test cases 1, 2 and 6 (a key longer than a block).
TEST(Digest, HmacSha256OfKnownTexts) {
    EXPECT_EQ(hex_digits(hmac_sha256(std::string(20, '\x0b'), "Hi There")),
              "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
    EXPECT_EQ(hex_digits(hmac_sha256("Jefe", "what do ya want for nothing?")),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_EQ(hex_digits(hmac_sha256(std::string(131, '\xaa'),
                                     "Test Using Larger Than Block-Size Key - Hash Key First")),
              "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

// Every length around the block and padding edges, and random keys of every
// size class, agree with OpenSSL.
TEST(Digest, AgreesWithOpenSsl) {
    // The fixed seed gives the same messages and keys on each run, so a failing length can be
    // reproduced.
    std::mt19937 random(20240617);
    auto random_bytes = [&random](std::size_t length) {
        std::string bytes(length, '\0');
        for (char& byte : bytes) byte = static_cast<char>(random() & 0xff);
        return bytes;
    };
    for (std::size_t length = 0; length <= 300; ++length) {
        const std::string message = random_bytes(length);
        unsigned char expected[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        ASSERT_EQ(EVP_Digest(message.data(), message.size(), expected, &size, EVP_sha256(), nullptr), 1);
        EXPECT_EQ(sha256(message), std::string(reinterpret_cast<const char*>(expected), size)) << length;

        // Key lengths run from 0 to 149 and start again at message length 150. That covers empty
        // keys, keys up to the 64-byte block and longer ones, which HMAC hashes first.
        const std::string key = random_bytes(length % 150);
        HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(message.data()), message.size(), expected, &size);
        EXPECT_EQ(hmac_sha256(key, message), std::string(reinterpret_cast<const char*>(expected), size)) << length;
    }
}

TEST(Digest, SameInConstantTime) {
    EXPECT_TRUE(same_in_constant_time("", ""));
    EXPECT_TRUE(same_in_constant_time("abc", "abc"));
    EXPECT_FALSE(same_in_constant_time("abc", "abd"));
    EXPECT_FALSE(same_in_constant_time("abc", "ab"));
    // The two bytes differ in the top bit alone, so a comparison that lost that bit while
    // gathering differences would call them equal.
    EXPECT_FALSE(same_in_constant_time(std::string_view("\0", 1), std::string_view("\x80", 1)));
}

}  // namespace
}  // namespace support
