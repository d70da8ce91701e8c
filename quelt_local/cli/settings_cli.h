#pragma once
// `quelt mode`, `quelt share-titles` and `quelt settings`: reading and
// changing a few choices of local.yaml without editing it. Every line they
// write goes to standard output, the error messages included; every change
// goes through the settings' locked read-modify-write.

#include "quelt_local/base/cli_grammar.h"

namespace quelt_local::cli {

// Sets the mode of every category (dropping the per-category modes) or, with
// --category, of one. 0 after a change; 1 for a category that has no mode of
// its own or a settings file that cannot be loaded.
int cmd_mode(const ParsedArgs& args);

// Shows, or switches on or off, the sharing of short task titles. 0; 1 for a
// settings file that cannot be loaded.
int cmd_share_titles(const ParsedArgs& args);

// Shows upload_earlier and auto_update, or changes one of them. 0; 2 for a key
// or value it does not take; 1 for a settings file that cannot be loaded
// while a value is changed.
int cmd_settings(const ParsedArgs& args);

}  // namespace quelt_local::cli
