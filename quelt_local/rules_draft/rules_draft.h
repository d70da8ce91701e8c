#pragma once
// Drafting rules from plain words: `quelt rules add "<words>"` has the
// product's server draft rules from the user's sentence (the words leave the
// computer only through the signed client, which masks secret-looking values),
// puts the server's clarifying questions to the user in at most MAX_ROUNDS
// drafting calls, shows every drafted rule with its reason, checked examples
// and history, and lets the user keep, re-label or skip each one. Nothing is
// saved here: the caller saves what draft() returns.
//
// The rules command owns the pieces of a rule's display (its row, its checked
// examples, its history note); it hands them in as a Display.

#include <array>
#include <cstdio>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"

#ifndef QUELT_PRIVACY_URL
#define QUELT_PRIVACY_URL "https://quelt-local.example/privacy"
#endif

namespace quelt_local::uplink {
class Uplink;
}

namespace quelt_local::rules_draft {

using support::Json;

// The most drafting calls of one draft().
inline constexpr int MAX_ROUNDS = 3;

inline constexpr std::string_view NOTICE =
    "Drafted by Anthropic's Claude via Quelt: when drafting is available, Quelt forwards your text and answers (with "
    "Quelt's drafting instructions) to Anthropic. Anything that looks like a secret is masked first, but describe the "
    "rule without pasting passwords, keys or customer details.";
inline constexpr std::string_view MODEL_NOTE =
    " Model: Claude Sonnet 5.5 by default; the server operator may configure another model, and Anthropic's "
    "server-side fallback model runs if it declines. See ";
// The product's privacy page named at the end of the notice (a build setting:
// define QUELT_PRIVACY_URL).
inline constexpr std::string_view PRIVACY_URL = QUELT_PRIVACY_URL;

// An answer letter at the choice of a drafted rule and what it chooses; an
// empty effect skips the rule.
struct Choice {
    std::string_view letter;
    std::string_view word;
    std::string_view effect;
};
inline constexpr std::array<Choice, 4> CHOICES = {{
    {"b", "block", "block"},
    {"a", "ask", "ask"},
    {"l", "alert", "alert"},
    {"s", "skip", ""},
}};

// This computer cannot draft; the text is a whole sentence for the user.
class DraftError : public std::runtime_error {
public:
    explicit DraftError(const std::string& message) : std::runtime_error(message) {}
};

// Writes one line of output (without its line end).
using LineWriter = std::function<void(std::string_view line)>;

// The pieces of a drafted rule's display that the rules command owns.
struct Display {
    // The rule's one-line row.
    std::function<std::string(const Json& rule)> row;
    // The rule's checked example lines; a failure shows none.
    std::function<std::vector<std::string>(const Json& rule)> examples;
    // The history note of each rule (same order) from one replay of this computer's log.
    std::function<std::vector<std::string>(const std::vector<Json>& rules)> notes;
};

// Where the questions are put and answered.
struct Console {
    std::FILE* in = stdin;
    std::FILE* out = stdout;
};

// Drafts rules from `text` with the server and returns the rules to add: the
// validated rules as drafted (with `yes`, or without a terminal and with
// `yes`), or those the user kept with the chosen effects; none when drafting
// ended with a message, nothing was drafted, or nothing was kept. `effect`
// (empty for none) is sent to the server as the effect the user named.
std::optional<std::vector<Json>> draft(const std::string& text, std::string_view effect, bool yes,
                                       const LineWriter& out, const Display& display, const Console& console = {});

// The signed client of this computer's device record and secret; DraftError
// when signed out, revoked or without a secret.
uplink::Uplink device_client();

// The text shown for a failed drafting call: the "detail" of a JSON object
// after the first ": " of the error's text when there is a non-empty one,
// else the whole text.
std::string detail(const std::exception& error);

// Puts one clarifying question; the chosen option, or none when skipped.
std::optional<std::string> ask_option(const std::string& question, const std::vector<std::string>& options,
                                      const Console& console = {});

// Asks for the effect of one validated rule; none when the rule is skipped.
std::optional<std::string> choose(const Json& rule, const Console& console = {});

// The line on what the rule would have matched across the account's uploads
// (four blanks first), from its entry of the reply's "history"; none when
// there is nothing to say.
std::optional<std::string> account_line(const Json& entry);

// Why a reply cannot be shown by this version ("a question without options",
// ...); none when its shape is one the display reads.
std::optional<std::string> malformed(const Json& reply);

}  // namespace quelt_local::rules_draft
