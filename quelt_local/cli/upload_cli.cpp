// `quelt upload --earlier | --discard-previous`.
#include "quelt_local/cli/upload_cli.h"

#include <filesystem>
#include <set>

#include "quelt_local/account/earlier.h"
#include "quelt_local/base/paths.h"
#include "quelt_local/base/terminal.h"
#include "quelt_local/onboard/onboard.h"
#include "quelt_local/store/store.h"
#include "quelt_local/wire/device.h"
#include "support/json.h"
#include "support/numbers.h"

namespace quelt_local::cli {

namespace {

namespace earlier = account::earlier;

constexpr std::string_view UPLOAD_USAGE =
    "usage: quelt upload --earlier | --discard-previous [--yes]  (new activity is uploaded automatically)";
constexpr std::string_view DISCARD_QUESTION = "Delete them from this laptop? They can't be recovered.";
constexpr std::string_view DISCARD_REASON = "discarded: held for a previous account";

// Resolves an empty callback to the terminal printer. A callback that is already set comes back
// unchanged, so discard_previous can resolve again what upload_command passes it.
account::Out upload_lines(const account::Out& out) {
    if (out) return out;
    return [](const std::string& line) { terminal::print_single_line(line); };
}

// A stored device record counts as signed in unless its "revoked" member is present and truthy; a
// record without that member passes.
bool signed_in_now() {
    const std::optional<support::Json> record = device::load();
    if (!record) return false;
    const support::Json* revoked = support::find_member(*record, "revoked");
    return revoked == nullptr || !support::is_truthy(*revoked);
}

std::string held_line(const earlier::KeptOwner& entry) {
    std::string line = "  " + entry.owner + ": " + support::with_commas(entry.count) + " event(s), " +
                       earlier::day(entry.first) + " - " + earlier::day(entry.last);
    if (entry.legacy) {
        line += " (recorded before this version tracked uploads: if it is not a real account of yours, `quelt upload "
                "--earlier --from " + entry.owner + "` sends them here instead)";
    }
    return line;
}

}  // namespace

// Lists, asks, then deletes. Returns 0 when nothing is held or once the deletion step has run, and
// 1 when the answer is missing or not yes.
int discard_previous(store::Store& store, bool yes, const account::Out& given_out, const account::Ask& ask) {
    const account::Out out = upload_lines(given_out);
    const std::vector<earlier::KeptOwner> held = earlier::survey(store).kept.detail;
    if (held.empty()) {
        out("Nothing is held for a previous account on this laptop.");
        return 0;
    }
    std::int64_t total = 0;
    for (const earlier::KeptOwner& entry : held) total += entry.count;
    out(support::with_commas(total) + " event(s) held for a previous account (never uploaded to this one):");
    for (const earlier::KeptOwner& entry : held) out(held_line(entry));
    // With --yes the question is skipped. Otherwise a supplied `ask` comes before the terminal
    // check, so a caller with its own prompt needs no terminal.
    if (!yes) {
        std::optional<bool> answer;
        if (ask) {
            answer = ask(std::string(DISCARD_QUESTION), false);
        } else if (!onboard::interactive()) {
            out("Nothing deleted: not a terminal. Run `" + std::string(earlier::DISCARD) + " --yes` to delete them.");
            return 1;
        } else {
            answer = onboard::tty_ask(std::string(DISCARD_QUESTION), false);
        }
        // An empty optional also differs from true, so a missing answer deletes nothing.
        if (answer != true) {
            out("Nothing deleted.");
            return 1;
        }
    }
    std::vector<std::pair<std::string, std::int64_t>> deleted;
    {
        // Taken only after the question, so it is not held while a person decides. It spans both
        // the second survey and the deletions, and is released before the results are printed.
        device::IdentityLock lock;
        // Held for a previous account of the account signed in now, not when the listing was made.
        std::set<std::string> still_held;
        for (const earlier::KeptOwner& entry : earlier::survey(store).kept.detail) still_held.insert(entry.owner);
        // Only owners in both surveys are deleted. If the listing showed A and B and the second
        // survey finds B and C, B goes, A is skipped as no longer held, and C stays because the
        // person never saw it.
        for (const earlier::KeptOwner& entry : held) {
            if (still_held.count(entry.owner) == 0) continue;
            // The count reported later is the one drop_owner returns, not the one listed before
            // the question.
            deleted.emplace_back(entry.owner, store.drop_owner(entry.owner, std::string(DISCARD_REASON)));
        }
    }
    for (const auto& [owner, count] : deleted)
        out("Deleted " + support::with_commas(count) + " event(s) of " + owner + ".");
    // `held` is not empty here, so an empty `deleted` means that none of the listed owners was
    // still held.
    if (deleted.empty()) out("Nothing deleted: the account signed in changed meanwhile; run it again.");
    return 0;
}

int upload_command(const UploadOptions& options, const account::Out& given_out, const account::Ask& ask) {
    const account::Out out = upload_lines(given_out);
    // Equal flags mean both or neither were given; exactly one must be set.
    if (options.earlier == options.discard_previous) {
        out(std::string(UPLOAD_USAGE));
        return 2;
    }
    if (!signed_in_now()) {
        out("Not signed in: run `quelt login` first.");
        return 1;
    }
    // Checked before the store is constructed, so a laptop with no log returns without opening
    // one.
    if (!paths::local_log_exists()) {
        out("Nothing recorded on this laptop yet.");
        return 0;
    }
    store::Store store;
    if (options.discard_previous) {
        // The code is kept in a variable because discard_previous leaves the store open and it has
        // to be closed before returning.
        const int code = discard_previous(store, options.yes, out, ask);
        store.close();
        return code;
    }
    std::int64_t moved = 0;
    // An empty --from value is treated like an absent one and takes the plain adopt path.
    if (options.from_owner && !options.from_owner->empty()) {
        moved = earlier::adopt_legacy(store, *options.from_owner);
        // Moving nothing is a failure only for a named owner; plain --earlier with nothing to move
        // still returns 0.
        if (moved == 0) {
            store.close();
            out("Nothing moved: " + *options.from_owner +
                " is not an earlier sign-in listed by `quelt status` (one Quelt acknowledged on this laptop is never "
                "moved).");
            return 1;
        }
    } else {
        moved = earlier::adopt(store);
    }
    // Surveyed after the adoption, so it counts what is still held then, and before the close,
    // since it reads the store.
    const std::int64_t kept = earlier::survey(store).kept.count;
    store.close();
    out(moved > 0 ? "Uploading " + support::with_commas(moved) +
                        " earlier event(s) recorded while signed out (within a minute)."
                  : std::string("No earlier events to upload."));
    if (kept > 0)
        out(support::with_commas(kept) + " event(s) from a previous account stay on this laptop (never sent to this "
                                         "account).");
    return 0;
}

int cmd_upload(const ParsedArgs& args) {
    // The values fill UploadOptions by position, so their order must match its fields; two swapped
    // flags would still compile.
    return upload_command(
        UploadOptions{args.flag("earlier"), args.flag("discard_previous"), args.flag("yes"), args.text("from_owner")});
}

}  // namespace quelt_local::cli
