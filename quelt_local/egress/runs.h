#pragma once
// Runs of one ASCII character class in agent text, found in one linear pass:
// the candidate tokens of the secret-egress check and the encoded runs that
// its decoders and the injection detector read. A pattern of the form
// "[class]{n,}" finds exactly these runs, left to right, each as long as the
// run goes; bytes outside ASCII never belong to a class, so the runs of the
// UTF-8 bytes are those of the characters.

#include <array>
#include <cstddef>
#include <string_view>

namespace quelt_local::egress::runs {

using CharClass = std::array<bool, 256>;

// The class of the characters listed (an ASCII range is written out whole).
constexpr CharClass char_class(std::string_view members) {
    CharClass table{};
    for (char c : members) table[static_cast<unsigned char>(c)] = true;
    return table;
}

// Letters, digits and + / _ . ~ - : the characters of a token that may be a secret.
inline constexpr CharClass TOKEN = char_class("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/_.~-");
// The standard and the URL-safe base64 alphabets together.
inline constexpr CharClass BASE64_ANY = char_class("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/_-");
// The standard base64 alphabet.
inline constexpr CharClass BASE64_STANDARD = char_class("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
// Hexadecimal digits of either case.
inline constexpr CharClass HEX = char_class("0123456789abcdefABCDEF");

inline bool member(const CharClass& members, char c) { return members[static_cast<unsigned char>(c)]; }

// Calls visit(start, length) for each maximal run of class members of at
// least `minimum` characters, left to right, until visit returns true.
// Returns whether a visit did.
template <typename Visit>
bool for_each_run(std::string_view text, const CharClass& members, std::size_t minimum, Visit&& visit) {
    std::size_t at = 0;
    while (at < text.size()) {
        if (!member(members, text[at])) {
            ++at;
            continue;
        }
        const std::size_t start = at;
        while (at < text.size() && member(members, text[at])) ++at;
        if (at - start >= minimum && visit(start, at - start)) return true;
    }
    return false;
}

}  // namespace quelt_local::egress::runs
