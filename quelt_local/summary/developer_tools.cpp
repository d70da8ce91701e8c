// The sentences of the tools beside a developer's code: the 1Password CLI
// (secret references up to the item, secret reads, the account), Homebrew
// (formulae), fastlane (lanes, revoked certificates), the Stripe CLI (the
// forwarding host, a key given on the line) and the desktop openers.

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/summary/flags.h"
#include "quelt_local/summary/patterns.h"
#include "quelt_local/summary/program_words.h"
#include "quelt_local/summary/summarisers.h"
#include "quelt_local/summary/tables.h"
#include "support/text.h"

namespace quelt_local::summary {

namespace {

// Builds sentences for local command-line tools, showing enough to tell what is touched while
// leaving out secret fields and keys. Apart from the openers, which walk the raw words, each
// summariser reads its words through Args and works from the subcommand, the remaining words and
// the option values. The functions share no mutable state and leave the assignments they are
// handed untouched. Lists of formulae and opened targets are cut at fixed limits.
inline constexpr std::string_view OP_VALUED[] = {"--account", "--vault", "--format", "-o", "--out-file", "--fields"};
inline constexpr std::string_view FASTLANE_VALUED[] = {"--app_identifier", "-a",        "-u",         "--username",
                                                       "--team_id",        "--app_name", "--git_url", "--readonly"};
// "--api-key" has to stay in this list: it marks the key as an option's value, which keeps it out
// of the plain words.
inline constexpr std::string_view STRIPE_VALUED[] = {"--forward-to", "-f",     "--api-key",      "--override", "--add",
                                                     "--remove",     "--events", "-e", "--project-name", "-p"};

// 1Password: the groups whose head keeps a second word, the secret
// reference's scheme, and the pieces of a reference shown (scheme, the empty
// piece between the slashes, vault, item).
inline constexpr WordSet<3> OP_GROUPS{{"item", "document", "vault"}};
inline constexpr std::string_view OP_REFERENCE_PREFIX = "op://";
inline constexpr std::size_t OP_SHOWN_PIECES = 4;
inline constexpr std::string_view OP_IDENTITY = "1password:";

inline constexpr std::size_t BREW_MOST_FORMULAE = 4;
inline constexpr std::size_t OPEN_MOST_TARGETS = 2;

// "op://vault/item" of a secret reference: the field never shows.
std::string op_reference_item(std::string_view reference) {
    const std::vector<std::string> pieces = support::split(reference, "/");
    const std::vector<std::string> shown(pieces.begin(),
                                         pieces.begin() + static_cast<std::ptrdiff_t>(
                                                              std::min(pieces.size(), OP_SHOWN_PIECES)));
    return short_value(support::join(shown, "/"));
}

}  // namespace

std::optional<Sentence> op_summary(std::string_view prog, const std::vector<std::string>& args, const Where& where,
                                   Assignments&, int) {
    // Reads two subcommand words so that "item get" can be recognised below; the head decides
    // separately whether the second is shown.
    const Args read(args, {.depth = 2, .valued = OP_VALUED, .prog = prog});
    std::string head(prog);
    if (!read.sub.empty()) head += " " + read.sub[0];
    // Outside these groups the second word may be an argument and not a command, so it is left out
    // of the head.
    if (read.sub.size() == 2 && OP_GROUPS.contains(read.sub[0])) head += " " + read.sub[1];
    Sentence sentence(std::move(head));
    sentence.flags = read.shown();
    // Takes the first secret reference and stops; other plain words are ignored, so an item given
    // by bare name adds no target.
    for (const std::string& word : read.rest) {
        if (!word.starts_with(OP_REFERENCE_PREFIX)) continue;
        sentence.target.push_back(op_reference_item(word));
        break;
    }
    // "vault get" is not counted, although "vault" is a group for the head.
    if (sub_word_is(read, 0, "read") ||
        ((sub_word_is(read, 0, "item") || sub_word_is(read, 0, "document")) && sub_word_is(read, 1, "get"))) {
        sentence.facts.emplace_back("reads a secret");
    }
    const std::optional<std::string> out = read.val({"-o", "--out-file"});
    // Output sent to /dev/null leaves no file behind, so it is not reported as a write.
    if (given(out) && *out != "/dev/null") sentence.writes.push_back(where.path(*out));
    const std::optional<std::string> account = read.val({"--account"});
    if (given(account)) sentence.ident = std::string(OP_IDENTITY) + *account;
    return sentence;
}

std::optional<Sentence> brew_summary(std::string_view prog, const std::vector<std::string>& args, const Where&,
                                     Assignments&, int) {
    Args read(args, {.depth = 1, .prog = prog});
    // "brew services start redis" is read with one subcommand word, leaving "start" and "redis" in
    // rest. Moving "start" into the subcommand keeps it from being tested as a formula. This has
    // to happen before the head is built.
    if (sub_word_is(read, 0, "services") && !read.rest.empty()) {
        read.sub.push_back(read.rest.front());
        read.rest.erase(read.rest.begin());
    }
    Sentence sentence = head_and_flags(prog, read);
    for (const std::string& word : read.rest) {
        // Checked before each word, so words that do not match FORMULA do not count towards the
        // limit.
        if (sentence.target.size() == BREW_MOST_FORMULAE) break;
        if (matches_whole(FORMULA, word)) sentence.target.push_back(word);
    }
    return sentence;
}

std::optional<Sentence> fastlane_summary(std::string_view prog, const std::vector<std::string>& args, const Where&,
                                         Assignments&, int) {
    const Args read(args, {.depth = 3, .valued = FASTLANE_VALUED, .prog = prog});
    std::string head(prog);
    // Words with a colon are lane parameters, whose values should not show: "fastlane ios beta
    // build:42" gives the head "fastlane ios beta".
    for (const std::string& word : read.sub) {
        if (word.find(':') == std::string::npos) head += " " + word;
    }
    Sentence sentence(std::move(head));
    sentence.flags = read.shown();
    // Tests the second word alone, as in "fastlane match nuke"; the first can be anything.
    if (sub_word_is(read, 1, "nuke")) sentence.facts.emplace_back("revokes signing certificates");
    return sentence;
}

std::optional<Sentence> stripe_summary(std::string_view prog, const std::vector<std::string>& args, const Where&,
                                       Assignments&, int) {
    const Args read(args, {.depth = 2, .valued = STRIPE_VALUED, .prog = prog});
    Sentence sentence = head_and_flags(prog, read);
    if (const std::optional<std::string> forward = read.val({"--forward-to", "-f"})) {
        // Keeps what host() finds in the forwarding address, not the address itself.
        sentence.target.push_back(host(*forward).value_or(""));
    }
    // Records that a key was given without copying its value into the sentence.
    if (given(read.val({"--api-key"}))) sentence.facts.emplace_back("api key given");
    return sentence;
}

std::optional<Sentence> open_summary(std::string_view prog, const std::vector<std::string>& args, const Where& where,
                                     Assignments&, int) {
    Sentence sentence{std::string(prog)};
    for (const std::string& word : args) {
        // Stops at two targets, however many words follow.
        if (sentence.target.size() == OPEN_MOST_TARGETS) break;
        if (word.starts_with("-")) continue;
        std::optional<std::string> address_host;
        // A word with "://" is shown by its host. A word without it, or one in which no host is
        // found, is resolved as a path instead.
        if (word.find("://") != std::string::npos) address_host = host(word);
        sentence.target.push_back(address_host ? *address_host : where.path(word));
    }
    return sentence;
}

}  // namespace quelt_local::summary
