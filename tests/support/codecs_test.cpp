#include "support/codecs.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace support {
namespace {

using namespace std::string_literals;

TEST(Base64, RoundTripsTheStandardVectors) {
    const std::vector<std::pair<std::string, std::string>> vectors = {
        {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(base64_encode(plain), encoded);
        EXPECT_EQ(base64_decode(encoded), plain) << encoded;
    }
    const std::string bytes = "\xfb\xff\xfe"s;
    EXPECT_EQ(base64_encode(bytes), "+//+");
    EXPECT_EQ(base64_encode(bytes, Base64Alphabet::URL_SAFE), "-__-");
    EXPECT_EQ(base64_decode("-__-", Base64Alphabet::URL_SAFE), bytes);
}

// The lenient reading of Python's binascii.a2b_base64.
TEST(Base64, ReadsLenientlyLikePython) {
    struct Case {
        std::string text;
        Base64Alphabet alphabet;
        std::optional<std::string> bytes;
    };
    const std::vector<Case> cases = {
        {"Zm9v\nYmFy", Base64Alphabet::STANDARD, "foobar"},       // characters outside the alphabet are skipped
        {"Zm9vYg==junk", Base64Alphabet::STANDARD, "foob"},       // the completing pad ends the decoding
        {"Zg=x=", Base64Alphabet::STANDARD, "f\x0c"s},           // a pad that completes nothing is skipped
        {"Zm9v====", Base64Alphabet::STANDARD, "foo"},            // pads after a whole group are skipped
        {"Zm9vYmF", Base64Alphabet::STANDARD, std::nullopt},      // three data characters, no padding
        {"Zm9vY", Base64Alphabet::STANDARD, std::nullopt},        // one more than a multiple of four
        {"Zm9vYg=", Base64Alphabet::STANDARD, std::nullopt},      // padding that does not complete the group
        {"Zm9v\xc3\xa9", Base64Alphabet::STANDARD, std::nullopt},  // a character outside ASCII
        {"Zh==", Base64Alphabet::STANDARD, "f"},                  // left-over bits are ignored
        {"-_-_", Base64Alphabet::STANDARD, ""},                   // "-" and "_" are not standard letters
        {"+/-_", Base64Alphabet::URL_SAFE, "\xfb\xff\xbf"s},      // the URL-safe reading keeps "+" and "/"
    };
    for (const Case& c : cases) EXPECT_EQ(base64_decode(c.text, c.alphabet), c.bytes) << c.text;
}

TEST(Hex, DecodesPairsOfEitherCase) {
    EXPECT_EQ(hex_decode("48656c6C6F"), "Hello");
    EXPECT_EQ(hex_decode(""), "");
    EXPECT_EQ(hex_decode("00ff"), "\x00\xff"s);
    EXPECT_EQ(hex_decode("abc"), std::nullopt);
    EXPECT_EQ(hex_decode("zz"), std::nullopt);
    EXPECT_EQ(hex_decode("0x"), std::nullopt);
}

TEST(Utf16, DecodesEitherByteOrderStrictly) {
    EXPECT_EQ(utf16_decode("h\0i\0"s, ByteOrder::LITTLE), "hi");
    EXPECT_EQ(utf16_decode("\0h\0i"s, ByteOrder::BIG), "hi");
    EXPECT_EQ(utf16_decode("\x3d\xd8\x00\xde"s, ByteOrder::LITTLE), "\xf0\x9f\x98\x80");  // a surrogate pair
    EXPECT_EQ(utf16_decode("\xff\xfeh\0"s, ByteOrder::LITTLE), "\xef\xbb\xbfh");          // a mark stays U+FEFF
    EXPECT_EQ(utf16_decode("h\0i"s, ByteOrder::LITTLE), std::nullopt);                     // odd byte count
    EXPECT_EQ(utf16_decode("\x00\xd8h\0"s, ByteOrder::LITTLE), std::nullopt);              // lone high surrogate
    EXPECT_EQ(utf16_decode("\x00\xdc"s, ByteOrder::LITTLE), std::nullopt);                 // lone low surrogate
}

// Python's utf-16 codecs with the "replace" handler give these texts.
TEST(Utf16, ReplacesFaultsLikePython) {
    const std::string fffd = "\xef\xbf\xbd";
    struct Case {
        std::string bytes;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"\x00\xd8"s "A\x00"s, fffd + "A"},             // high surrogate, then a plain unit read again
        {"\x00\xd8"s "A"s, fffd},                        // high surrogate at the end takes the odd byte along
        {"A\x00\x00\xdc"s "B"s, "A" + fffd + fffd},      // lone low surrogate, then an odd byte
        {"A\x00"s, "A"},
    };
    for (const Case& c : cases) EXPECT_EQ(utf16_decode_replacing(c.bytes, ByteOrder::LITTLE), c.text);
    EXPECT_EQ(utf16_decode_replacing("\xd8\x00\x00"s "A"s, ByteOrder::BIG), fffd + "A");
}

}  // namespace
}  // namespace support
