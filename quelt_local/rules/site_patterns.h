#pragma once
// Regular-expression texts built at compile time from the product's settings
// (its web domain, its service label), so that the patterns that name them
// stay plain constants compiled on first use.

#include <algorithm>
#include <cstddef>
#include <span>
#include <string_view>

#include "contracts/install.h"

namespace quelt_local::rules::site {

// A piece of a pattern: regular-expression text, or a setting whose dots are
// matched as dots.
struct Piece {
    std::string_view text;
    bool literal_dots;
};

template <std::size_t N>
struct PatternText {
    char text[N];
};

consteval std::size_t pattern_size(std::span<const Piece> pieces) {
    std::size_t size = 1;  // the final NUL
    for (const Piece& piece : pieces) {
        size += piece.text.size();
        if (piece.literal_dots) size += static_cast<std::size_t>(std::count(piece.text.begin(), piece.text.end(), '.'));
    }
    return size;
}

template <std::size_t N>
consteval PatternText<N> pattern_text(std::span<const Piece> pieces) {
    PatternText<N> out{};
    std::size_t at = 0;
    for (const Piece& piece : pieces) {
        for (const char character : piece.text) {
            if (piece.literal_dots && character == '.') out.text[at++] = '\\';
            out.text[at++] = character;
        }
    }
    out.text[at] = '\0';
    return out;
}

// The host of the product's web site, which serves its install scripts.
consteval std::string_view install_host() {
    std::string_view site = contracts::SITE_URL;
    site.remove_prefix(site.find("://") + 3);
    return site.substr(0, site.find('/'));
}

}  // namespace quelt_local::rules::site
