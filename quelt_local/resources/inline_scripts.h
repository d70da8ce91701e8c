#pragma once
// Inline snippets handed to an interpreter (node -e, perl -e, ruby -e,
// php -r, python -c) that only print literals and a few harmless facts.

#include <string_view>

namespace quelt_local::resources {

// True when the snippet (at most MAX_INLINE_CODE characters) of program `prog` (a program name as `prog` gives it)
// only prints or returns literal values. Empty, over-long and NUL-holding
// snippets, unknown interpreters and snippets the judge cannot read give false.
bool trivial_code(std::string_view prog, std::string_view code);

// True when every token of a JavaScript snippet is allowed: literals, a few
// punctuation marks, console.log / JSON.parse / JSON.stringify calls, a few
// runtime facts, plain property reads and object keys; and, when
// `allow_require` is set, require() of a JSON file inside the project.
bool js_inert(std::string_view code, bool allow_require);

// True when the text is a plain relative path inside the project whose file
// name is not a secret file's name.
bool repo_relative_literal(std::string_view text);

}  // namespace quelt_local::resources
