#pragma once
// Texts given to the TOML reader (toml++). Debian's toml++ 3.3 reaches a
// point it marks unreachable, which is undefined behaviour, when it tests any
// of the code points U+FAE6 to U+FEFE for white space (the last block of its
// white-space table, U+FEFF aside). So before a text is read those code points
// move to the private-use block at U+E000, where they take the same three
// bytes of UTF-8 and are read just as before (never white space, never part of
// a bare key, kept as they are in texts and comments), and every key and text
// read from such a text moves them back.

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
// block they move to, which could then not be told apart: such a text is read
// as one that is not TOML.
std::optional<TomlText> toml_input(std::string_view text);

// A key or text read from a shifted input, with the moved code points back.
std::string toml_restored(std::string_view text);

}  // namespace support
