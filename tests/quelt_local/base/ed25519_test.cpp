/*
 * Holds Ed25519 key derivation, signing and verifying to published vectors, to edge encodings
 * built with OpenSSL big numbers, and to OpenSSL's own results for random seeds. Points and
 * scalars are 32-byte little-endian strings and a signature is R followed by S, so tests cut at
 * byte 32 to replace one half. Deriving a key or signing throws on a seed of the wrong length,
 * while verify answers false to bad input.
 */
#include "quelt_local/base/ed25519.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <string>

#include "support/codecs.h"
#include "support/text.h"
#include "test_support/helpers.h"

namespace ed25519 = quelt_local::ed25519;

namespace {

std::string bytes_of(std::string_view hex) { return support::hex_decode(hex).value(); }

// p = 2^255 - 19 and L, little-endian, for building edge encodings.
std::string little_endian_of(const char* decimal, int add = 0) {
    BIGNUM* number = nullptr;
    BN_dec2bn(&number, decimal);
    // The word functions take unsigned values, so a negative offset is subtracted by its size: -1
    // on L gives L - 1.
    if (add >= 0) BN_add_word(number, static_cast<BN_ULONG>(add)); else BN_sub_word(number, static_cast<BN_ULONG>(-add));
    std::string bytes(32, '\0');
    BN_bn2lebinpad(number, reinterpret_cast<unsigned char*>(bytes.data()), 32);
    BN_free(number);
    return bytes;
}
const char* const P = "57896044618658097711785492504343953926634992332820282019728792003956564819949";
const char* const L = "7237005577332262213973186563042994240857116359379907606001950938285454250989";

struct Vector {
    std::string_view seed, public_key, message, signature;
};

// RFC 8032 section 7.1, tests 1 and 2.
constexpr Vector RFC_VECTORS[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe2"
     "4655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302ae"
     "eb00d291612bb0c00"},
};

// Output is compared with fixed values, not just fed back to verify, so a mistake shared by sign
// and verify would still show.
TEST(Ed25519, ReproducesTheRfcVectors) {
    for (const Vector& vector : RFC_VECTORS) {
        std::string seed = bytes_of(vector.seed);
        std::string message = bytes_of(vector.message);
        EXPECT_EQ(support::hex_digits(ed25519::public_key(seed)), vector.public_key);
        EXPECT_EQ(support::hex_digits(ed25519::sign(seed, message)), vector.signature);
        EXPECT_TRUE(ed25519::verify(bytes_of(vector.public_key), message, bytes_of(vector.signature)));
    }
}

TEST(Ed25519, AnyChangedBitFailsAndBadLengthsAreFalse) {
    std::string seed = bytes_of(RFC_VECTORS[1].seed);
    std::string key = ed25519::public_key(seed);
    std::string message = "release manifest";
    std::string signature = ed25519::sign(seed, message);
    ASSERT_TRUE(ed25519::verify(key, message, signature));
    for (std::size_t bit : {0u, 7u, 100u}) {
        std::string changed = message;
        // Bit 100 is bit 4 of byte 12 in this 16-byte message. The modulo keeps the index inside
        // the text if the message is made shorter.
        changed[bit / 8 % changed.size()] ^= static_cast<char>(1 << (bit % 8));
        EXPECT_FALSE(ed25519::verify(key, changed, signature));
    }
    for (std::size_t at : {0u, 31u, 32u, 63u}) {  // R and S
        std::string changed = signature;
        changed[at] ^= 1;
        EXPECT_FALSE(ed25519::verify(key, message, changed)) << at;
    }
    std::string other_key = key;
    other_key[0] ^= 1;
    EXPECT_FALSE(ed25519::verify(other_key, message, signature));
    EXPECT_FALSE(ed25519::verify(key.substr(0, 31), message, signature));
    EXPECT_FALSE(ed25519::verify(key + "x", message, signature));
    // Adding one byte before cutting lets the same expression give an empty, a one-short and a
    // one-long signature.
    for (std::size_t size : {0u, 63u, 65u}) EXPECT_FALSE(ed25519::verify(key, message, (signature + "x").substr(0, size)));
    for (std::size_t size : {31u, 33u}) {
        EXPECT_EQ(test_support::value_error_message([&] { ed25519::public_key(std::string(size, 'k')); }),
                  "an Ed25519 private key (seed) is 32 bytes");
        EXPECT_EQ(test_support::value_error_message([&] { ed25519::sign(std::string(size, 'k'), "m"); }),
                  "an Ed25519 private key (seed) is 32 bytes");
    }
}

TEST(Ed25519, RefusesNonCanonicalEncodingsAndOutOfRangeScalars) {
    std::string seed = bytes_of(RFC_VECTORS[0].seed);
    std::string key = ed25519::public_key(seed);
    std::string signature = ed25519::sign(seed, "");
    // The valid R is kept, so the two checks below differ from a good signature in S alone.
    std::string r = signature.substr(0, 32);

    // S = L fails the range test; S = L - 1 passes it and the equation decides.
    EXPECT_FALSE(ed25519::verify(key, "", r + little_endian_of(L)));
    EXPECT_FALSE(ed25519::verify(key, "", r + little_endian_of(L, -1)));

    // In a little-endian point the top bit of byte 31 is the sign of x, and the 255 bits below it
    // are y.
    auto with_sign = [](std::string encoding) {
        encoding[31] = static_cast<char>(encoding[31] | 0x80);
        return encoding;
    };
    // y >= p, either sign: no point.
    for (const std::string& y : {little_endian_of(P), little_endian_of(P, 1), std::string(31, '\xff') + "\x7f"}) {
        // The values are p, p + 1 and 2^255 - 1. A decoder that reduced them modulo p would read
        // 0, 1 and 18, giving one y two spellings.
        EXPECT_FALSE(ed25519::verify(y, "", signature));
        EXPECT_FALSE(ed25519::verify(with_sign(y), "", signature));
        // The same encodings must also fail as R, where the key is good and S is unchanged.
        EXPECT_FALSE(ed25519::verify(key, "", y + signature.substr(32)));
    }
    // y = 1 and y = p - 1 have x = 0, which cannot carry the sign bit; a y
    // with no x on the curve (2) does not decode either.
    std::string one = little_endian_of("1");
    std::string minus_one = little_endian_of(P, -1);
    EXPECT_FALSE(ed25519::verify(with_sign(one), "", signature));
    EXPECT_FALSE(ed25519::verify(with_sign(minus_one), "", signature));
    EXPECT_FALSE(ed25519::verify(key, "", with_sign(one) + signature.substr(32)));
    EXPECT_FALSE(ed25519::verify(little_endian_of("2"), "", signature));
}

// SHA-512 of the parts as a number modulo L.
BIGNUM* hash_mod_l(std::initializer_list<std::string_view> parts, BN_CTX* context) {
    EVP_MD_CTX* digest_context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(digest_context, EVP_sha512(), nullptr);
    // Feeding the parts in turn gives the hash of their concatenation, so their order matters.
    for (std::string_view part : parts) EVP_DigestUpdate(digest_context, part.data(), part.size());
    unsigned char digest[64];
    unsigned int size = 0;
    EVP_DigestFinal_ex(digest_context, digest, &size);
    EVP_MD_CTX_free(digest_context);
    // Ed25519 reads the digest as a little-endian number; a big-endian read would give a different
    // scalar.
    BIGNUM* number = BN_lebin2bn(digest, 64, nullptr);
    BIGNUM* order = nullptr;
    BN_dec2bn(&order, L);
    BN_nnmod(number, number, order, context);
    BN_free(order);
    // The caller owns the result and must free it.
    return number;
}

// Builds a signature by hand from the seed, since sign() cannot be made to use another R. With T =
// (0, -1), R' is [r]B + T but [S']B is [r]B + [k']A, so the plain equation misses by T.
// Multiplying by 8 removes T, because 2T is zero, so a verifier using that form would accept.
TEST(Ed25519, ASignatureThatHoldsOnlyWithTheCofactorFails) {
    // R' = [r]B + (0, -1), a point of order 2 added: negating both coordinates.
    // S' = r + k'a over that R' satisfies only the equation multiplied by 8.
    std::string seed = bytes_of(RFC_VECTORS[0].seed);
    std::string message = "small order";
    std::string key = ed25519::public_key(seed);
    std::string r_bytes = ed25519::sign(seed, message).substr(0, 32);

    BN_CTX* context = BN_CTX_new();
    BIGNUM* p = nullptr;
    BN_dec2bn(&p, P);
    std::string y_bytes = r_bytes;
    // The sign bit must be cleared before the bytes are read as y, or the number would be 2^255
    // too large.
    y_bytes[31] = static_cast<char>(y_bytes[31] & 0x7f);
    BIGNUM* y = BN_lebin2bn(reinterpret_cast<const unsigned char*>(y_bytes.data()), 32, nullptr);
    BN_sub(y, p, y);
    std::string negated(32, '\0');
    BN_bn2lebinpad(y, reinterpret_cast<unsigned char*>(negated.data()), 32);
    // p is odd, so x and p - x have opposite parity and negating x flips the sign bit: 0x80
    // becomes 0 and 0 becomes 0x80.
    negated[31] = static_cast<char>(negated[31] | ((r_bytes[31] & 0x80) ^ 0x80));

    std::string digest(64, '\0');
    unsigned int size = 0;
    EVP_Digest(seed.data(), seed.size(), reinterpret_cast<unsigned char*>(digest.data()), &size, EVP_sha512(), nullptr);
    std::string low = digest.substr(0, 32);
    // Repeats the standard derivation of the secret scalar from the first half of the seed's hash:
    // the low three bits are cleared, making it a multiple of 8, then bit 255 is cleared and bit
    // 254 set.
    low[0] = static_cast<char>(low[0] & 0xf8);
    low[31] = static_cast<char>((low[31] & 0x7f) | 0x40);
    BIGNUM* a = BN_lebin2bn(reinterpret_cast<const unsigned char*>(low.data()), 32, nullptr);
    // The second half of the hash and the message give the same r that sign() used, so it matches
    // the point in r_bytes.
    BIGNUM* r = hash_mod_l({digest.substr(32), message}, context);
    // The changed R must be hashed here, because a verifier computes k from the R it is handed.
    // With r_bytes instead, the signature would fail for the wrong reason.
    BIGNUM* k = hash_mod_l({negated, key, message}, context);
    BIGNUM* order = nullptr;
    BN_dec2bn(&order, L);
    BIGNUM* s = BN_new();
    // S' = (k'a + r) mod L. Reducing keeps it below L, so the range test passes and the equation
    // alone must refuse the signature.
    BN_mod_mul(s, k, a, order, context);
    BN_mod_add(s, s, r, order, context);
    std::string s_bytes(32, '\0');
    BN_bn2lebinpad(s, reinterpret_cast<unsigned char*>(s_bytes.data()), 32);
    for (BIGNUM* number : {p, y, a, r, k, order, s}) BN_free(number);
    BN_CTX_free(context);

    EXPECT_FALSE(ed25519::verify(key, message, negated + s_bytes));
}

TEST(Ed25519, AgreesWithOpenSslOnRandomKeys) {
    for (int round = 0; round < 8; ++round) {
        std::string seed(32, '\0');
        RAND_bytes(reinterpret_cast<unsigned char*>(seed.data()), 32);
        // Lengths run from 0 to 259 bytes in steps of 37, covering the empty message and ones
        // longer than a 128-byte SHA-512 block.
        std::string message(static_cast<std::size_t>(round * 37), static_cast<char>('a' + round));
        EVP_PKEY* private_key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                                             reinterpret_cast<const unsigned char*>(seed.data()), 32);
        std::string expected_key(32, '\0');
        std::size_t key_size = 32;
        EVP_PKEY_get_raw_public_key(private_key, reinterpret_cast<unsigned char*>(expected_key.data()), &key_size);
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        // No digest is named because Ed25519 does its own hashing; OpenSSL then requires the
        // one-shot EVP_DigestSign rather than update calls.
        EVP_DigestSignInit(context, nullptr, nullptr, nullptr, private_key);
        std::string expected_signature(64, '\0');
        std::size_t signature_size = 64;
        EVP_DigestSign(context, reinterpret_cast<unsigned char*>(expected_signature.data()), &signature_size,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size());
        EVP_MD_CTX_free(context);
        EVP_PKEY_free(private_key);

        EXPECT_EQ(ed25519::public_key(seed), expected_key);
        // Ed25519 signatures are deterministic, so two correct implementations must agree byte for
        // byte.
        EXPECT_EQ(ed25519::sign(seed, message), expected_signature);
        EXPECT_TRUE(ed25519::verify(expected_key, message, expected_signature));
    }
}

}  // namespace
