#pragma once
// `quelt upload`: the queued records that do not belong to the signed-in
// account. --earlier hands the activity recorded while signed out (or, with
// --from, one legacy earlier sign-in's) to the account, and the background
// agent sends it with its next upload; --discard-previous lists what is held
// for a previous account, asks, and deletes it from this computer. Nothing is
// sent here. Every line goes to standard output.

#include <optional>
#include <string>

#include "quelt_local/account/account.h"
#include "quelt_local/cli/cli_grammar.h"

namespace quelt_local::store {
class Store;
}

namespace quelt_local::cli {

// The options of `quelt upload`.
struct UploadOptions {
    bool earlier = false;
    bool discard_previous = false;
    bool yes = false;                       // with discard_previous: don't ask
    std::optional<std::string> from_owner{};  // with earlier: the legacy owner key to adopt
};

// The whole command: 2 for both or neither branch, 1 when signed out, when
// --from moved nothing or when the deletion was not confirmed, else 0.
// `out` (none: standard output) takes each line; `ask` (none: the terminal,
// when standard input and output are one) answers the deletion question.
int upload_command(const UploadOptions& options, const account::Out& out = {}, const account::Ask& ask = {});
int cmd_upload(const ParsedArgs& args);

// The --discard-previous branch on an open store, which it leaves open.
int discard_previous(store::Store& store, bool yes, const account::Out& out = {}, const account::Ask& ask = {});

}  // namespace quelt_local::cli
