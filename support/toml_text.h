#pragma once
// Texts given to the TOML reader (toml++). Debian's toml++ 3.3 reaches a
// point it marks unreachable, which is undefined behaviour, when it tests some
// code points for white space: U+00A1 to U+0499, U+2C5E to U+2FFF, U+3001 to
// U+3057 and U+FB26 to U+FEFE (the blocks of its white-space table with no
// case of their own). Any of them between tokens sets it off: an accented
// letter or a Cyrillic one will do. So before a text is read those code points
// move, in order, to the private-use area from U+E000, which the reader takes
// just as it took them (never white space, never part of a bare key, kept as
// they are in texts and comments), and every key and text read from such a
// text moves them back.

#include <optional>
#include <string>
#include <string_view>

namespace support {

// A text ready for the TOML reader.
struct TomlText {
    std::string text;      // what the reader is given
    bool shifted = false;  // whether code points were moved; then keys and texts read need toml_restored
};

// Absent when the text holds both code points to move and code points of the
// private-use stretch they move to, which could then not be told apart: such
// a text is read as one that is not TOML.
std::optional<TomlText> toml_input(std::string_view text);

// A key or text read from a shifted input, with the moved code points back.
std::string toml_restored(std::string_view text);

}  // namespace support
