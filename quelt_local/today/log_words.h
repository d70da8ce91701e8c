#pragma once
// Words that the commands reading the local log (`quelt log`, `quelt why`,
// `quelt agents`) and the day report share: plain words for a risk category,
// the display names of the coding agents, the agent behind a session key, and
// a text with the user's home folder written "~". Pure: they read only their
// arguments and the user's home folder.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace quelt_local::today {

// A stored name and the words printed for it.
using WordPair = std::pair<std::string_view, std::string_view>;

// The words `table` gives `name`, if it names it.
std::optional<std::string_view> word_of(std::span<const WordPair> table, std::string_view name);

// Plain words for a risk category as the local log stores it. A category that
// is not here (agent_memory, or any other) is worded by each reader itself.
inline constexpr std::array<WordPair, 10> CATEGORY_WORDS{{
    {"repo_file", "a file in your project"},
    {"outside_repo_file", "a file outside your project"},
    {"credential", "credentials (keys, passwords or tokens)"},
    {"cloud_cli", "a cloud command (aws, gcloud, az...)"},
    {"infra_ci", "infrastructure or CI settings"},
    {"destructive", "a command that deletes or wipes things"},
    {"package_install", "installing a package"},
    {"egress", "sending data off this computer"},
    {"agent_config", "an AI agent's own settings"},
    {"protected", "a protected path"},
}};

// Words for a file category when the action runs a command in that folder
// (`npm test` runs in the project; it touches no one file of it).
inline constexpr std::array<WordPair, 2> COMMAND_CATEGORY_WORDS{{
    {"repo_file", "a command run in your project"},
    {"outside_repo_file", "a command run outside your project"},
}};

// The name of the check of each risk category, as a phrase that reads in a
// sentence ("Quelt blocked it (the delete-and-wipe check)").
inline constexpr std::array<WordPair, 10> CHECK_WORDS{{
    {"repo_file", "the project-files check"},
    {"outside_repo_file", "the files-outside-your-project check"},
    {"credential", "the credentials check"},
    {"cloud_cli", "the cloud-commands check"},
    {"infra_ci", "the infrastructure-and-CI check"},
    {"destructive", "the delete-and-wipe check"},
    {"package_install", "the package-install check"},
    {"egress", "the sending-data-off-this-computer check"},
    {"agent_config", "the agent-settings check"},
    {"protected", "the protected-paths check"},
}};

// The display names of the coding agents, by wire name and by the name the
// hook command knows (claude).
inline constexpr std::array<WordPair, 4> AGENT_WORDS{{
    {"claude-code", "Claude Code"},
    {"claude", "Claude Code"},
    {"codex", "Codex"},
    {"cursor", "Cursor"},
}};

// What an agent with no name reads as.
inline constexpr std::string_view UNNAMED_AGENT = "An agent";

// What decided a recorded action, read from who judged it (`judged_by`): the
// task-scope judge, a user rule, a protected path, a built-in guard, secret
// egress, the stricter checks after a prompt injection, a call Quelt could
// not read or check whole, the helper-agent limits, the fail-safe.
enum class Decider {
    scope_judge,        // the task-scope judge (and the model's second opinion), by category and mode
    user_rule,          // one of the user's rules
    protected_path,     // a protected path
    tamper_protection,  // the built-in guard that keeps agents off Quelt itself
    decoys,             // the built-in guard of bait files and tokens
    guard,              // another built-in guard
    secret_egress,      // a secret read earlier, on its way out
    egress_check,       // the secret-egress check going off or coming back
    injection_taint,    // checked one step stricter after a prompt injection
    unreadable,         // a command (or agent settings change) Quelt could not read
    oversize,           // input too large to check whole
    sandbox_off,        // a call that turns the agent's sandbox off
    rules_file,         // a call asked about while the user's rules file can't be read
    test_tamper,        // a change that weakens tests
    spawn_limit,        // the helper-agent spawn limits
    fail_safe,          // the answer given when checking failed
    account_alert,      // an alert of the user's Quelt account
};

// The kind of decision of a stored `judged_by`; the task-scope judge for a
// judge the table does not know (its own "rules", "rules:scripted", "llm").
Decider decider_of(std::string_view judged_by);

// The short words that name a kind of decision ("tamper protection", "your
// helper-agent limit"); empty for the task-scope judge and the user rules, whose
// words are built from the record.
std::string_view decider_label(Decider decider);

// The words of a category, or none when the table has no entry.
std::optional<std::string_view> category_words(std::string_view category);

// The display name of an agent: its table entry, else the name itself, else
// (empty name) "An agent".
std::string agent_word(std::string_view name);

// The agent behind a session key "local:<agent>:<host>:<session>": its display
// name; "An agent" for a key of another form.
std::string agent_of(std::string_view session_key);

// The text with the user's home folder written "~": "<home>/" becomes "~/"
// everywhere, and a remaining "<home>" becomes "~" where the text ends after
// it or a backslash, white space, a quote, ";", "&", "|" or ")" follows. A home
// that is unknown, empty or "/" changes nothing.
std::string plain_path(std::string_view text);
std::string plain_path(std::string_view text, std::string_view home);

}  // namespace quelt_local::today
