#pragma once
// Writing a changed JSON document back over the text it was read from with
// the fewest changed bytes, so that a file a person laid out keeps its layout
// wherever its content stays the same.
//
// Every part of the original whose value the new document keeps stays byte
// for byte: its indentation, the order of its members, objects and arrays
// written on one line, number spellings (1.50 stays 1.50) and escapes. Where
// a value changes inside an object or array, only that member or item is
// written anew; members and items that the new document adds are written in
// the layout of their neighbours (their indentation, their separators, the
// file's indentation width and line ends), and what it drops goes with its
// separator. The order of the members the original already holds is the
// original's (JSON objects have no order); new members follow them in the
// new document's order.

#include <string>
#include <string_view>

#include "support/json.h"

namespace support {

// The text of `target` written over `original`, the text of a JSON document
// (a leading byte-order mark and the white space around the document are
// kept). Parsing `result` gives a document equal to `target` (same_json).
// Raises JsonError when `original` is not JSON.
std::string edit_json_text(std::string_view original, const Json& target);

}  // namespace support
