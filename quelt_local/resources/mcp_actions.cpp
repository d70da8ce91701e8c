/*
 * Turns one tool call, given as a server name, a tool name and optional JSON arguments, into a
 * single action. mcp_action() first judges the tool name for a verb, then walks the texts of the
 * arguments, which can change the verb to "delete" and add flags. Places, the repository and the
 * URL host are read from members with known names instead. Doubt leans to caution: a search that
 * hits its limit counts as a hit, while a value that may be a secret is left out of the places.
 */
#include "quelt_local/resources/mcp_actions.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "quelt_local/base/input_limits.h"
#include "quelt_local/base/redact.h"
#include "quelt_local/resources/addresses.h"
#include "quelt_local/resources/hosts.h"
#include "support/json.h"
#include "support/regex.h"
#include "support/text.h"

namespace quelt_local::resources {
namespace {

using support::Json;

// A place: an optional "#", then up to 80 ASCII letters, digits and "_.:@/-",
// starting with a letter or digit.
constinit const support::Regex PLACE{"^#?[A-Za-z0-9][A-Za-z0-9_.:@/-]{0,79}$"};
// SQL that destroys tables, databases or rows.
constinit const support::Regex DESTRUCTIVE_SQL{
    R"((?i)\b(drop\s+(table|database|schema)|truncate\s|delete\s+from|alter\s+table)\b)"};

bool has_part(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Whether the pattern finds a match in the text. A text that is not valid
// UTF-8 is searched in its repaired form; a search that runs away counts as a
// match, so that an argument the reader could not finish is never taken as
// harmless.
bool searches(const support::Regex& pattern, std::string_view text) {
    try {
        if (!support::is_valid_utf8(text)) {
            const std::string repaired = support::make_valid_utf8(text);
            return pattern.search(repaired).has_value();
        }
        return pattern.search(text).has_value();
    } catch (const support::RegexLimitError&) {
        return true;
    }
}

bool is_text(const Json* value) { return value != nullptr && value->is_string(); }

const std::string& text_of(const Json& value) { return value.get_ref<const std::string&>(); }

// The value of `first`, or the value of `second` when `first` is missing or
// empty (none, false, zero, or an empty text, list or map); null when neither is there.
const Json* first_truthy(const Json& map, std::string_view first, std::string_view second) {
    // With "owner" empty and "org" set to "acme" this gives "acme". The second value is returned
    // untested, so it may itself be empty or of another type, and callers still check it.
    const Json* value = support::find_member(map, first);
    if (value != nullptr && support::is_truthy(*value)) return value;
    return support::find_member(map, second);
}

bool place_pattern(std::string_view text) {
    try {
        return PLACE.match(text).has_value();
    } catch (const support::RegexError&) {
        return false;  // not valid UTF-8, so not a plain ASCII place either
    }
}

bool is_ascii_digit(char character) { return character >= '0' && character <= '9'; }
bool is_place_separator(char character) {
    return character == '#' || character == '_' || character == '.' || character == '/' || character == ':' ||
           character == '@' || character == '-';
}

// The run must be unbroken: with a length of 4, "v2024" matches, but "v20-24" does not, since "-"
// sets the count back to zero.
bool has_digit_run(std::string_view text, std::size_t length) {
    std::size_t run = 0;
    for (char character : text) {
        run = is_ascii_digit(character) ? run + 1 : 0;
        if (run >= length) return true;
    }
    return false;
}

// Whether one part between separators mixes lower case, upper case and digits.
bool has_mixed_part(std::string_view text) {
    // The three flags cover one part only. "teamA/x9" is not mixed, because "/" clears them before
    // the digit comes, while "teamA9" is.
    bool lower = false;
    bool upper = false;
    bool digit = false;
    for (char character : text) {
        if (is_place_separator(character)) {
            lower = upper = digit = false;
            continue;
        }
        lower = lower || (character >= 'a' && character <= 'z');
        upper = upper || (character >= 'A' && character <= 'Z');
        digit = digit || is_ascii_digit(character);
        if (lower && upper && digit) return true;
    }
    return false;
}

bool starts_with_any(std::string_view text, std::span<const std::string_view> prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](std::string_view prefix) { return text.starts_with(prefix); });
}

// Expects a lower-cased name. Besides the prefixes, "delete" counts as a whole word between
// underscores: "bulk_delete_rows" matches, "undelete_item" does not.
bool is_destructive_name(std::string_view name) {
    if (starts_with_any(name, MCP_DESTRUCTIVE)) return true;
    for (const std::string& word : support::split(name, "_")) {
        if (word == "delete") return true;
    }
    return false;
}

bool is_sending_name(std::string_view name) {
    for (std::string_view prefix : MCP_EGRESS) {
        std::string_view stem = prefix;
        while (stem.ends_with('_')) stem.remove_suffix(1);
        // The prefix "send_" has the stem "send", so both "send_mail" and "message_send" match. No
        // word boundary is asked before the stem.
        if (name.starts_with(prefix) || name.ends_with(stem)) return true;
    }
    return false;
}

// The host of the first URL-valued argument that holds "://" (absent when
// that URL gives no host; later names are then not tried).
std::optional<std::string> url_host(const Json& args) {
    for (std::string_view key : MCP_URL_KEYS) {
        const Json* value = support::find_member(args, key);
        // A value without "://" does not end the search: a "url" of "/home" is passed over and
        // "uri" is tried next.
        if (!is_text(value) || !has_part(text_of(*value), "://")) continue;
        std::optional<std::string> host = host_of(text_of(*value));
        if (host && !host->empty()) return host;
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

void collect_strings(const Json& value, std::vector<std::string>& out, std::size_t limit) {
    // The limit counts what `out` already holds, so a caller that passes a filled list gets fewer
    // new texts or none.
    if (out.size() >= limit) return;
    support::for_each_text(value, [&](const std::string& text) {
        out.emplace_back(input_head(text));
        // A false result ends the walk, so a huge argument is not read further once the list is
        // full.
        return out.size() < limit;
    });
}

bool has_secret(std::string_view whole) {
    // A text longer than the checks read is searched in its first characters only.
    const std::string_view text = input_head(whole);
    if (text.empty()) return false;
    try {
        if (!support::is_valid_utf8(text)) return redact::has_credential(support::make_valid_utf8(text));
        return redact::has_credential(text);
    } catch (const support::RegexLimitError&) {
        return true;  // a search that ran away may have been on a secret
    }
}

bool plain_place(std::string_view value) {
    // The pattern alone lets through 80 characters and a leading "#"; the second test lowers that
    // to 64. Bytes can be counted as characters because the pattern has already ruled out anything
    // but ASCII.
    if (!place_pattern(value) || value.size() > MCP_PLACE_LENGTH) return false;  // a place is ASCII
    // Turns away URLs and the "user:word@host" shape. A ":" or an "@" alone is still accepted.
    if (has_part(value, "://") || (has_part(value, ":") && has_part(value, "@"))) return false;
    // "team-42" passes, but "build-2024" holds four digits in a row and is refused, as is a purely
    // numeric id of that length.
    if (has_digit_run(value, 4) || redact::high_entropy(value) || has_secret(value)) return false;
    return !has_mixed_part(value);
}

std::vector<std::string> repo_segments(const Json* owner, const Json* repo) {
    std::vector<std::string> segments;
    for (const Json* value : {owner, repo}) {
        // Both values or nothing: an early return also drops an owner segment already added, so
        // the result has either two segments or none.
        if (!is_text(value)) return {};
        const std::string& text = text_of(*value);
        const std::string stripped = support::trim(text);
        // The trimmed copy serves these tests only; the segment is made from the text as given.
        // The NUL needs its explicit length of 1: a plain "\0" would make an empty view, which is
        // found in every text, and every name would be refused.
        if (stripped.empty() || stripped == "." || stripped == ".." || has_part(text, std::string_view("\0", 1))) {
            return {};
        }
        // A slash inside a value must not add a level to the address, so a repository given as
        // "a/b" stays one segment.
        segments.push_back(support::replace_all(seg(support::lower(text)), "/", "%2F"));
    }
    return segments;
}

std::vector<std::string> mcp_places(const Json& args) {
    std::vector<std::string> places;
    if (!args.is_object()) return places;
    for (std::string_view key : MCP_PLACE_KEYS) {
        const Json* value = support::find_member(args, key);
        if (!is_text(value)) continue;
        const std::string& text = text_of(*value);
        // A text given under two keys is kept once, at the position of the earlier key.
        if (plain_place(text) && std::find(places.begin(), places.end(), text) == places.end()) {
            places.push_back(text);
        }
    }
    const Json* owner = first_truthy(args, "owner", "org");
    const Json* repo = first_truthy(args, "repo", "repository");
    // The repository is joined with its owner only if its bare name was already accepted as a
    // place; otherwise the owner is not used. With channel "dev", owner "acme" and repo "api" the
    // list ["dev", "api"] becomes ["dev", "acme/api"]. The joined text is held to the pattern's
    // length, not to MCP_PLACE_LENGTH.
    if (is_text(owner) && is_text(repo) && place_pattern(text_of(*owner))) {
        auto found = std::find(places.begin(), places.end(), text_of(*repo));
        std::string joined = text_of(*owner) + "/" + text_of(*repo);
        if (found != places.end() && place_pattern(joined)) *found = std::move(joined);
    }
    // Cut after the join, so that the search above sees the whole list. The places of the first
    // keys survive.
    if (places.size() > MCP_MAX_PLACES) places.resize(MCP_MAX_PLACES);
    return places;
}

Action mcp_action(std::string_view server, std::string_view tool, const Json* args) {
    const std::string tool_word = tool.empty() ? std::string("unknown") : std::string(tool);
    const std::string lowered = support::lower(tool_word);
    const std::string server_scope = scope(server);

    Detail detail;
    detail.set(detail_key::SERVER, server);
    detail.set(detail_key::TOOL, tool);

    std::vector<std::string> repository;
    const bool is_map = args != nullptr && args->is_object();
    // Compares the scope form of the server name, not the name as given, so this test and the
    // resource use the same spelling.
    if (is_map && std::find(std::begin(MCP_GITHUB), std::end(MCP_GITHUB), server_scope) != std::end(MCP_GITHUB)) {
        repository = repo_segments(first_truthy(*args, "owner", "org"), first_truthy(*args, "repo", "repository"));
    }

    std::string verb = "execute";
    // Destroying is tested before sending, so "delete_comment", which also ends in a sending stem,
    // becomes "delete" and gets no upload flag from its name.
    if (is_destructive_name(lowered)) {
        verb = "delete";
        detail.set(detail_key::DESTRUCTIVE, true);
    } else if (is_sending_name(lowered)) {
        verb = "egress";
        detail.set(detail_key::UPLOAD, true);
    }

    // Arguments that are a list or a bare text are searched too; only the readers of named members
    // need a map.
    if (args != nullptr && !args->is_null()) {
        std::vector<std::string> texts;
        collect_strings(*args, texts);
        // A secret in the arguments marks the call as an upload but leaves the verb alone: a tool
        // named "get_page" stays "execute" with both flags set.
        if (std::any_of(texts.begin(), texts.end(), [](const std::string& text) { return has_secret(text); })) {
            detail.set(detail_key::SECRET_ARGS, true);
            detail.set(detail_key::UPLOAD, true);
        }
        if (std::any_of(texts.begin(), texts.end(),
                        [](const std::string& text) { return searches(DESTRUCTIVE_SQL, text); })) {
            // Overrides a verb of "egress" taken from the name. An upload flag set earlier stays,
            // so one action can carry both marks.
            verb = "delete";
            detail.set(detail_key::DESTRUCTIVE, true);
            detail.set(detail_key::SQL, true);
        }
        std::vector<std::string> places = mcp_places(*args);
        if (!places.empty()) detail.set(detail_key::PLACES, std::move(places));
        if (is_map) {
            if (std::optional<std::string> host = url_host(*args)) detail.set(detail_key::URL_HOST, *host);
        }
    }

    std::string resource = join("mcp:" + server_scope, {std::string_view(tool_word)});
    // The segments come encoded from repo_segments(), so they are appended as they are. For the
    // scope "github", tool "create_issue", owner "Acme" and repo "Web" the address ends in
    // "/acme/web".
    for (const std::string& segment : repository) {
        resource += '/';
        resource += segment;
    }
    std::string native = "mcp ";
    native += server;
    native += '.';
    native += tool;
    return Action(std::string(kind::MCP), std::move(resource), std::move(verb), std::move(native), std::nullopt,
                  std::string(server), std::move(detail));
}

}  // namespace quelt_local::resources
