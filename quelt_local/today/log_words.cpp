// Category and agent words, and home folders written "~", for the commands
// that read the local log.

#include "quelt_local/today/log_words.h"

#include <span>

#include "quelt_local/base/paths.h"
#include "support/text.h"

namespace quelt_local::today {

namespace {

// The characters, besides white space and the end of the text, after which a
// home folder that no "/" follows is still written "~".
constexpr std::string_view PLAIN_HOME_FOLLOWERS = "\\'\";&|)";

// Takes the byte position just after a home folder; the end of the text counts as an ending.
bool home_ends_here(std::string_view text, std::size_t position) {
    if (position >= text.size()) return true;
    std::size_t at = position;
    // Decodes a whole character, since white space may lie outside ASCII. The decoder gets its own
    // copy of the position.
    const char32_t next = support::decode_utf8(text, at);
    // The bound keeps the cast to char from cutting a wider character down to a listed one: U+0127
    // would become 0x27, the single quote.
    return support::is_white_space(next) ||
           (next < 0x80 && PLAIN_HOME_FOLLOWERS.find(static_cast<char>(next)) != std::string_view::npos);
}

}  // namespace

std::optional<std::string_view> word_of(std::span<const WordPair> table, std::string_view name) {
    // The first entry with the name wins. The result is a view of the table's own text, so it
    // stays good as long as that text does.
    for (const auto& [key, words] : table)
        if (key == name) return words;
    return std::nullopt;
}

std::optional<std::string_view> category_words(std::string_view category) {
    return word_of(CATEGORY_WORDS, category);
}

namespace {

// Who judged a row, to the kind of decision and its label. The first entry
// that matches holds: an entry ending in ":" matches every judge it begins.
struct DeciderEntry {
    std::string_view judged_by;
    Decider decider;
    std::string_view label;
};
// Order matters: the exact "rule:" entries stand before the prefix "rule:", which would otherwise
// take their judges. "rule:L10" is not "rule:L1" and so falls through to the built-in guard, while
// "rules:untrusted" does not begin with "rule:" at all. A new exact entry under a prefix belongs
// above it, and the array's size has to grow with it.
constexpr std::array<DeciderEntry, 16> DECIDERS{{
    {"user-rule:", Decider::user_rule, ""},
    {"protected", Decider::protected_path, "a protected path"},
    {"rule:L1", Decider::tamper_protection, "tamper protection"},
    {"rule:L6", Decider::decoys, "decoy check"},
    {"rule:secret_egress", Decider::secret_egress, "a secret leaving this computer"},
    {"rule:", Decider::guard, "built-in guard"},
    {"secret_egress", Decider::egress_check, "secret-egress check"},
    {"rules:untrusted", Decider::injection_taint, "stricter after a prompt injection"},
    {"unresolved", Decider::unreadable, "a command Quelt could not read"},
    {"oversize", Decider::oversize, "too large to check"},
    {"sandbox", Decider::sandbox_off, "turns off the agent's sandbox"},
    {"rules_file", Decider::rules_file, "your rules file can't be read"},
    {"test-tamper", Decider::test_tamper, "weakens tests"},
    {"subagents", Decider::spawn_limit, "your helper-agent limit"},
    {"failsafe", Decider::fail_safe, "Quelt's fail-safe"},
    {"cloud", Decider::account_alert, "an alert from your Quelt account"},
}};

// The entry's last character picks the test: "user-rule:" takes "user-rule:no-push", while
// "protected" takes that one word only.
bool judge_matches(std::string_view entry, std::string_view judged_by) {
    return entry.ends_with(':') ? judged_by.starts_with(entry) : judged_by == entry;
}

}  // namespace

Decider decider_of(std::string_view judged_by) {
    for (const DeciderEntry& entry : DECIDERS)
        if (judge_matches(entry.judged_by, judged_by)) return entry.decider;
    return Decider::scope_judge;
}

// Reads the table the other way round. Each kind stands in it once, so the first hit is the only
// one; the task-scope judge has no entry and ends at the empty result.
std::string_view decider_label(Decider decider) {
    for (const DeciderEntry& entry : DECIDERS)
        if (entry.decider == decider) return entry.label;
    return {};
}

std::string agent_word(std::string_view name) {
    if (auto words = word_of(AGENT_WORDS, name)) return std::string(*words);
    return name.empty() ? std::string(UNNAMED_AGENT) : std::string(name);
}

std::string agent_of(std::string_view session_key) {
    const auto parts = support::split(session_key, ":");
    // The size is tested before the parts are read. "local:codex:pc:ab12" gives "codex" and then
    // "Codex"; "local:codex" has too few parts, and its empty name becomes the words for an
    // unnamed agent.
    const std::string name = parts.size() > 2 && parts[0] == "local" ? parts[1] : std::string();
    return agent_word(name);
}

std::string plain_path(std::string_view text) {
    const std::string home = paths::home_dir();
    // A home folder given back as "~" counts as unknown.
    return home == "~" ? std::string(text) : plain_path(text, home);
}

std::string plain_path(std::string_view text, std::string_view home) {
    // With an empty home the replacement below would turn every "/" into "~/", and with "/" as
    // home it would do so to each "//".
    if (home.empty() || home == "/") return std::string(text);
    // Folders followed by "/" are done first, so the loop below only has to judge those followed
    // by something else or by nothing.
    const std::string slashed = support::replace_all(text, std::string(home) + "/", "~/");
    std::string out;
    std::size_t copied = 0;
    // The text itself stays unchanged while out is built; copied is the first byte not yet taken
    // over. For home "/home/ann", the text "cd /home/ann && ls /home/annex" matches at 3 and ends
    // at 12 before a space, so "cd " and "~" are added and copied becomes 12. The second match is
    // followed by "e" and stays.
    for (std::size_t position = slashed.find(home); position != std::string::npos;) {
        const std::size_t end = position + home.size();
        if (home_ends_here(slashed, end)) {
            out.append(slashed, copied, position - copied);
            out += '~';
            copied = end;
            position = slashed.find(home, end);
        } else {
            // Moves on by one byte, so that a match overlapping the rejected one is still found.
            // Nothing is copied here; the skipped text goes over with the next piece.
            position = slashed.find(home, position + 1);
        }
    }
    // Adds what follows the last replacement, or the whole text when there was none.
    out.append(slashed, copied);
    return out;
}

}  // namespace quelt_local::today
