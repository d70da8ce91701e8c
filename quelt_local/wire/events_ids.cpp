// Identifiers of the records that leave the computer, and their time text.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "quelt_local/wire/events.h"
#include "support/accounts.h"
#include "support/digest.h"
#include "support/errors.h"
#include "support/text.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace quelt_local::events {

namespace {

// Letters, numerals, "-", "_" and "." stay; every other character becomes one "-".
std::string safe_characters(std::string_view text) {
    // An empty text gives an empty result. Since each refused character becomes its own "-", runs
    // are not merged: "a b/c" gives "a-b-c", and two blanks in a row give "--".
    std::string out;
    out.reserve(text.size());
    for (std::size_t position = 0; position < text.size();) {
        // The loop header has no step of its own: decode_utf8 moves `position` past the character
        // it reads. `start` keeps where that character began, so that a multi-byte letter is
        // copied with its bytes unchanged.
        const std::size_t start = position;
        const char32_t character = support::decode_utf8(text, position);
        if (character == U'-' || character == U'_' || character == U'.' || support::is_alnum(character)) {
            out.append(text.substr(start, position - start));
        } else {
            out += '-';
        }
    }
    return out;
}

// An unset variable and one set to nothing both come back as empty, so callers need a single test.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

// The name of this process's user in the user database; empty when there is none.
std::string account_name() {
#ifdef _WIN32
    return {};
#else
    std::optional<support::Account> account = support::account_of(::getuid());
    return account ? account->name : std::string();
#endif
}

// The environment comes first, in the order listed, then the user database, then the fixed word
// "user", so the result is never empty. On Windows the database step gives nothing and the fixed
// word follows directly.
std::string login_name() {
    for (const char* name : {"LOGNAME", "USER", "LNAME", "USERNAME"}) {
        std::string value = environment(name);
        if (!value.empty()) return value;
    }
    std::string name = account_name();
    return name.empty() ? std::string("user") : name;
}

}  // namespace

// No match is an ordinary answer here: scope_artifact relies on it to drop flags that have no wire
// name.
std::optional<std::string_view> wire_flag(std::string_view flag) {
    for (const auto& [scope_flag, wire] : SCOPE_FLAGS)
        if (scope_flag == flag) return wire;
    return std::nullopt;
}

bool is_turn_flag(std::string_view flag) {
    return std::find(TURN_FLAGS.begin(), TURN_FLAGS.end(), flag) != TURN_FLAGS.end();
}

// Only the session part is cleaned and cut; `host` goes in as given. Sessions that differ only in
// replaced characters or beyond the cut share one id.
std::string agent_id(std::string_view agent, std::string_view host, std::string_view session) {
    // The replacement is one character for one, so cutting first gives the same part.
    const std::string part =
        safe_characters(support::cut_code_points(session.empty() ? "unknown" : session, SESSION_PART_MAX));
    return "local:" + std::string(wire_agent(agent)) + ":" + std::string(host) + ":" + part;
}

std::string event_id(std::span<const std::string_view> parts) {
    std::string joined;
    for (std::size_t index = 0; index < parts.size(); ++index) {
        // The separator makes the borders between parts count: without it, "ab", "c" and "a", "bc"
        // would hash alike. Order counts too.
        if (index > 0) joined += '\x1f';
        joined += parts[index];
    }
    // 32 hex digits keep 128 bits of the hash.
    return support::sha256_hex(joined).substr(0, 32);
}

std::string event_id(std::initializer_list<std::string_view> parts) {
    return event_id(std::span<const std::string_view>(parts.begin(), parts.size()));
}

std::string user_id(std::string_view host) {
    return "local:user:" + std::string(host) + ":" + safe_characters(login_name());
}

// White space is evened out before hashing, so "fix  the\nbug" and "fix the bug" get the same
// hash. Case and punctuation still change it.
std::string objective_hash(std::string_view prompt) {
    return support::sha256_hex(support::join(support::split_white_space(prompt), " "));
}

std::string scope_artifact(std::span<const std::string_view> flags) {
    std::vector<std::string_view> names;
    for (std::string_view flag : flags) {
        if (std::optional<std::string_view> wire = wire_flag(flag)) names.push_back(*wire);
    }
    // Sorting the wire names makes the text independent of the order of the flags. Repeated names
    // stay, and with no known flag the result is just "scope:v1:".
    std::sort(names.begin(), names.end());
    std::string artifact = "scope:v1:";
    for (std::size_t index = 0; index < names.size(); ++index) {
        if (index > 0) artifact += ',';
        artifact += names[index];
    }
    return artifact;
}

std::string scope_artifact(std::initializer_list<std::string_view> flags) {
    return scope_artifact(std::span<const std::string_view>(flags.begin(), flags.size()));
}

std::string scope_artifact(const std::set<std::string>& flags) {
    // The views point into the caller's strings, which outlive this call; only the list of views
    // is built here.
    const std::vector<std::string_view> views(flags.begin(), flags.end());
    return scope_artifact(std::span<const std::string_view>(views));
}

std::string scope_artifact(const std::vector<std::string>& flags) {
    const std::vector<std::string_view> views(flags.begin(), flags.end());
    return scope_artifact(std::span<const std::string_view>(views));
}

std::string iso(const contracts::DateTime& time) {
    if (!time.is_aware()) throw support::ValueError("a wire time must be timezone-aware");
    // The instant stays the same while the offset becomes zero: 14:00 at +02:00 is written as
    // 12:00.
    return time.with_offset(std::chrono::seconds{0}).iso();
}

}  // namespace quelt_local::events
