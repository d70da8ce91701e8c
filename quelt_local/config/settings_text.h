#pragma once
// Where the keys, values and entries of a settings document stand in its
// text, so that one key can be written back without touching the rest of the
// file (read in config_yaml.cpp, used by the settings editor).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/config/config_value.h"

namespace quelt_local::config {

struct TextNode {
    enum class Kind { Scalar, Sequence, Mapping, Alias };
    Kind kind = Kind::Scalar;
    bool block = false;      // a collection in block style (one entry per line)
    std::size_t begin = 0;   // the byte at which it starts (a block item's value, not its dash)
    std::size_t end = 0;     // just past its last byte of content (no comment or line end after it)
    std::vector<std::size_t> children;    // the items of a sequence, the values of a mapping (node indexes)
    std::vector<std::string> keys;        // a mapping's keys as read (a key that is no scalar: "")
    std::vector<std::size_t> key_begins;  // the byte at which each key starts
};

struct TextLayout {
    std::vector<TextNode> nodes;
    std::optional<std::size_t> root;  // none for an empty document
};

// The layout of the one YAML document in `text`. Throws ConfigError when the
// text is no single YAML document.
TextLayout text_layout(std::string_view text);

// The line (from 1) at which the value under `key_path` (default_mode,
// modes.egress, protected[2].mode, protected[0]) stands in `text`; 0 when it
// can't be found.
std::size_t line_of(std::string_view text, const TextLayout& layout, std::string_view key_path);

// A key written more than once in one mapping of the document (the reader
// keeps the last): its key path (protected, modes.egress, protected[0].mode)
// and the line (from 1) of each time it is written.
struct RepeatedKey {
    std::string key_path;
    std::vector<std::size_t> lines;
};
std::vector<RepeatedKey> repeated_keys(std::string_view text, const TextLayout& layout);

// The entry that one item of the list under `key_path` (protected,
// protected_exceptions, allow.hosts, allow.paths, allow.commands,
// subagents.allowed_types, subagents.denied_types) gives the settings, in the
// settings' own form (ProtectedPath::to_dict for protected, the text for the
// others, a host lower-cased), as the settings check reads it; none when the
// check leaves the item out, or for any other key.
std::optional<Value> read_list_entry(std::string_view key_path, const Value& item);

}  // namespace quelt_local::config
