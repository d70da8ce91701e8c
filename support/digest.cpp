/*
 * Computes SHA-256 and HMAC-SHA-256, and compares strings without stopping at the first
 * difference. Input gathers in a 64-byte block; each full block is mixed into eight state words,
 * and finish() adds the padding and writes those words out. A hash object serves one message:
 * update() as often as needed, then finish() once, because finishing changes the state.
 */
#include "support/digest.h"

#include <array>
#include <cstdint>

#include "support/text.h"

namespace support {
namespace {

constexpr std::size_t SHA256_BLOCK = 64;

// Fixed by the SHA-256 standard; the order matters, since round i takes entry i.
constexpr std::array<std::uint32_t, 64> ROUND_CONSTANTS = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr std::array<std::uint32_t, 8> INITIAL_STATE = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// Needs bits from 1 to 31: with 0 or 32 one of the shifts would be by the full width, which is
// undefined.
constexpr std::uint32_t rotate_right(std::uint32_t value, int bits) {
    return (value >> bits) | (value << (32 - bits));
}

class Sha256 {
public:
    // A full block is compressed at once, so between calls filled_ stays below 64. After 100
    // bytes, 64 have been compressed and 36 wait in the block.
    void update(std::string_view bytes) {
        length_ += bytes.size();
        while (!bytes.empty()) {
            std::size_t taken = std::min(SHA256_BLOCK - filled_, bytes.size());
            for (std::size_t i = 0; i < taken; ++i) block_[filled_ + i] = static_cast<unsigned char>(bytes[i]);
            filled_ += taken;
            bytes.remove_prefix(taken);
            if (filled_ == SHA256_BLOCK) {
                compress();
                filled_ = 0;
            }
        }
    }

    std::string finish() {
        const std::uint64_t bits = static_cast<std::uint64_t>(length_) * 8;
        // There is always room for this marker byte, because update() never leaves the block full.
        block_[filled_++] = 0x80;
        // The last eight bytes are kept for the length. With 55 bytes waiting, the marker makes 56
        // and all fits; with 56 it makes 57, so this block is filled with zeros and the length
        // goes into another.
        if (filled_ > SHA256_BLOCK - 8) {
            while (filled_ < SHA256_BLOCK) block_[filled_++] = 0;
            compress();
            filled_ = 0;
        }
        while (filled_ < SHA256_BLOCK - 8) block_[filled_++] = 0;
        // The message length in bits, highest byte first, fills places 56 to 63 and completes the
        // block.
        for (int i = 7; i >= 0; --i) block_[filled_++] = static_cast<unsigned char>(bits >> (8 * i));
        compress();
        std::string digest(32, '\0');
        for (std::size_t i = 0; i < 8; ++i)
            for (std::size_t j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<char>(state_[i] >> (24 - 8 * j));
        return digest;
    }

private:
    // Reads all 64 bytes of block_ whatever filled_ says, so callers fill the block first and
    // reset filled_ themselves if more is to come.
    void compress() {
        std::array<std::uint32_t, 64> words{};
        for (std::size_t i = 0; i < 16; ++i) {
            words[i] = (std::uint32_t{block_[4 * i]} << 24) | (std::uint32_t{block_[4 * i + 1]} << 16) |
                       (std::uint32_t{block_[4 * i + 2]} << 8) | std::uint32_t{block_[4 * i + 3]};
        }
        // Stretches the 16 words of the block to 64, one for each round; each new word depends on
        // four earlier ones, so the loop must run upwards.
        for (std::size_t i = 16; i < 64; ++i) {
            std::uint32_t s0 = rotate_right(words[i - 15], 7) ^ rotate_right(words[i - 15], 18) ^ (words[i - 15] >> 3);
            std::uint32_t s1 = rotate_right(words[i - 2], 17) ^ rotate_right(words[i - 2], 19) ^ (words[i - 2] >> 10);
            words[i] = words[i - 16] + s0 + words[i - 7] + s1;
        }
        std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
        std::uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
        // The sums wrap modulo 2^32, as the algorithm requires, which is why the words are
        // unsigned. The shift from h up to a must keep this order, or a value would be overwritten
        // before it is copied.
        for (std::size_t i = 0; i < 64; ++i) {
            std::uint32_t s1 = rotate_right(e, 6) ^ rotate_right(e, 11) ^ rotate_right(e, 25);
            std::uint32_t choice = (e & f) ^ (~e & g);
            std::uint32_t first = h + s1 + choice + ROUND_CONSTANTS[i] + words[i];
            std::uint32_t s0 = rotate_right(a, 2) ^ rotate_right(a, 13) ^ rotate_right(a, 22);
            std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
            std::uint32_t second = s0 + majority;
            h = g;
            g = f;
            f = e;
            e = d + first;
            d = c;
            c = b;
            b = a;
            a = first + second;
        }
        // Added to the old state rather than replacing it, so the result depends on all the blocks
        // so far.
        state_[0] += a;
        state_[1] += b;
        state_[2] += c;
        state_[3] += d;
        state_[4] += e;
        state_[5] += f;
        state_[6] += g;
        state_[7] += h;
    }

    std::array<std::uint32_t, 8> state_ = INITIAL_STATE;
    std::array<unsigned char, SHA256_BLOCK> block_{};
    std::size_t filled_ = 0;
    std::size_t length_ = 0;
};

}  // namespace

std::string sha256(std::string_view bytes) {
    Sha256 hash;
    hash.update(bytes);
    return hash.finish();
}

std::string sha256_hex(std::string_view text) { return hex_digits(sha256(text)); }

// Brings the key to exactly one block: a 100-byte key becomes its 32-byte hash and 32 zeros, while
// one of 64 bytes is used as it is.
std::string hmac_sha256(std::string_view key, std::string_view message) {
    std::string block_key = key.size() > SHA256_BLOCK ? sha256(key) : std::string(key);
    block_key.resize(SHA256_BLOCK, '\0');
    std::string inner_pad(SHA256_BLOCK, '\0');
    std::string outer_pad(SHA256_BLOCK, '\0');
    for (std::size_t i = 0; i < SHA256_BLOCK; ++i) {
        inner_pad[i] = static_cast<char>(block_key[i] ^ 0x36);
        outer_pad[i] = static_cast<char>(block_key[i] ^ 0x5c);
    }
    Sha256 inner;
    inner.update(inner_pad);
    inner.update(message);
    Sha256 outer;
    outer.update(outer_pad);
    // The outer hash takes the raw 32-byte inner digest, not its hexadecimal form.
    outer.update(inner.finish());
    return outer.finish();
}

// The time depends on the lengths, not on where the contents differ: unequal lengths return at
// once, equal ones are read to the end.
bool same_in_constant_time(std::string_view left, std::string_view right) {
    if (left.size() != right.size()) return false;
    // Being volatile, it must be read and written on each pass, which keeps the compiler from
    // leaving the loop early.
    volatile unsigned char difference = 0;
    for (std::size_t i = 0; i < left.size(); ++i)
        difference = difference | static_cast<unsigned char>(left[i] ^ right[i]);
    return difference == 0;
}

}  // namespace support
