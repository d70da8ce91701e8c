#include "quelt_local/base/redactor.h"

#include <algorithm>
#include <vector>

#include "quelt_local/base/hk.h"
#include "quelt_local/base/redact.h"
#include "quelt_local/base/redact_scan.h"
#include "support/deadline.h"
#include "support/text.h"

namespace quelt_local::redact {

constinit const support::Regex AWS_SECRET{R"re((?<![A-Za-z0-9/+=])[A-Za-z0-9/+]{40}(?![A-Za-z0-9/+=]))re"};
constinit const support::Regex CANDIDATE{R"re([A-Za-z0-9+/=_-]{24,})re"};

namespace {

// The keyed placeholder shows this many characters of the keyed hash ("hk1:" and 12 hex digits).
constexpr std::size_t PLACEHOLDER_HASH_LENGTH = 16;
// Name-like segments of fewer characters do not make a token path-like.
constexpr std::size_t SHORTEST_PATH_NAME = 4;
// The SPECIFIC shapes searched with their regular expressions; the last one,
// the private-key block, is found by find_private_key_block.
constexpr std::size_t REGEX_SHAPES = 7;
// The fewest characters CANDIDATE matches.
constexpr std::size_t SHORTEST_CANDIDATE = 24;

// Whether the text holds a run of CANDIDATE's characters as long as its
// shortest match (AWS_SECRET's runs are of fewer kinds and longer): a text
// without one holds neither, and neither pattern is compiled for it.
bool holds_candidate_run(std::string_view text) {
    std::size_t run = 0;
    for (const char byte : text) {
        const bool member = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '+' || byte == '/' || byte == '=' ||
                            byte == '_' || byte == '-';
        run = member ? run + 1 : 0;
        if (run >= SHORTEST_CANDIDATE) return true;
    }
    return false;
}

// Replaces every match that `find` gives, left to right, by what `replace` makes of it.
template <typename Find, typename Replace>
std::string replace_each(std::string_view text, Find&& find, Replace&& replace) {
    std::string out;
    std::size_t done = 0;
    for (std::optional<Found> found = find(text, 0); found; found = find(text, done)) {
        out.append(text.substr(done, found->whole.start - done));
        out += replace(*found);
        done = found->whole.end;
    }
    out.append(text.substr(done));
    return out;
}

bool path_like(std::string_view token) {
    return token.front() == '/' || token.back() == '/' || token.find("//") != std::string_view::npos;
}

}  // namespace

bool mixed(std::string_view token) {
    bool upper = false;
    bool lower = false;
    bool digit = false;
    for (char c : token) {
        upper = upper || (c >= 'A' && c <= 'Z');
        lower = lower || (c >= 'a' && c <= 'z');
        digit = digit || (c >= '0' && c <= '9');
    }
    return upper && lower && digit;
}

Redactor::Redactor(std::optional<std::string_view> key) : key_(key.value_or(std::string_view())) {}

std::string Redactor::placeholder(std::string_view secret) const {
    if (key_.empty()) return std::string(UNKEYED_PLACEHOLDER);
    return "<redacted:" + hk::hk1(key_, secret).substr(0, PLACEHOLDER_HASH_LENGTH) + ">";
}

std::string Redactor::text(std::string_view text) const {
    if (text.empty()) return std::string(text);
    std::string out = support::is_valid_utf8(text) ? std::string(text) : support::make_valid_utf8(text);
    // Each step reads `out` as the previous step left it and writes it anew.
    const auto whole_match = [this](const support::Match& match) { return placeholder(match.group()); };
    try {
        out = replace_each(out, find_url_credential, [this, &out](const Found& found) {
            return std::string(found.group(out, 1)) + placeholder(found.group(out, 2)) + "@";
        });
        support::checkpoint();
        if (may_hold_auth(out)) {
            out = AUTH.sub([this](const support::Match& match) {
                return std::string(match.group(1)) + std::string(match.group(2)) + placeholder(match.group(3));
            }, out);
        }
        support::checkpoint();
        out = replace_each(out, find_pair, [this, &out](const Found& found) {
            return std::string(found.group(out, 1)) + std::string(found.group(out, 2)) + placeholder(found.group(out, 3));
        });
        for (std::size_t shape = 0; shape < REGEX_SHAPES; ++shape) {
            support::checkpoint();
            if (may_hold_shape(shape, out)) out = SPECIFIC[shape].sub(whole_match, out);
        }
        for (const auto find : {find_private_key_block, find_issuer_token}) {
            support::checkpoint();
            out = replace_each(out, find, [this, &out](const Found& found) { return placeholder(found.group(out, 0)); });
        }
        support::checkpoint();
        if (!holds_candidate_run(out)) return out;
        out = AWS_SECRET.sub([&](const support::Match& match) {
            return mixed(match.group()) ? whole_match(match) : std::string(match.group());
        }, out);
        support::checkpoint();
        return CANDIDATE.sub([this](const support::Match& match) { return candidate(match.group()); }, out);
    } catch (const support::RegexError&) {
        // A search that ran into its limit: nothing of the text can be vouched for.
        return placeholder(text);
    }
}

std::string Redactor::candidate(std::string_view token) const {
    if (token.find('/') != std::string_view::npos) {
        const std::vector<std::string> segments = support::split(token, "/");
        std::vector<bool> hits(segments.size());
        bool any_hit = false;
        for (std::size_t index = 0; index < segments.size(); ++index) {
            hits[index] = high_entropy(segments[index]) && !is_name(segments[index]);
            any_hit = any_hit || hits[index];
        }
        bool is_path = path_like(token);
        if (!is_path && token.back() != '=' && token.find('+') == std::string_view::npos) {
            for (std::size_t index = 0; index < segments.size() && !is_path; ++index) {
                const std::string& segment = segments[index];
                is_path = !segment.empty() && !hits[index] &&
                          (is_word(segment) ||
                           (support::code_point_length(segment) >= SHORTEST_PATH_NAME && is_name(segment)));
            }
        }
        if (is_path) {
            if (!any_hit) return std::string(token);
            std::string out;
            for (std::size_t index = 0; index < segments.size(); ++index) {
                if (index > 0) out += '/';
                out += hits[index] ? placeholder(segments[index]) : segments[index];
            }
            return out;
        }
    }
    return high_entropy(token) ? placeholder(token) : std::string(token);
}

std::string without_secrets(std::string_view text) { return Redactor(std::nullopt).text(text); }

namespace {

// Characters that end a URL written in a line or a text.
constexpr std::string_view URL_END = " \t\r\n\"'<>`";

bool is_url_secret_key(std::string_view key) {
    const std::string lowered = support::ascii_lower(key);
    return std::find(std::begin(URL_SECRET_KEYS), std::end(URL_SECRET_KEYS), lowered) != std::end(URL_SECRET_KEYS);
}

// The query of one URL (from after its "?" to its end) with the value of
// each credential key replaced.
std::string without_query_secrets(std::string_view query) {
    std::string out;
    out.reserve(query.size());
    std::size_t at = 0;
    while (at <= query.size()) {
        std::size_t end = query.find_first_of("&;#", at);
        if (end == std::string_view::npos) end = query.size();
        const std::string_view parameter = query.substr(at, end - at);
        const std::size_t equals = parameter.find('=');
        if (equals != std::string_view::npos && equals + 1 < parameter.size() &&
            is_url_secret_key(parameter.substr(0, equals))) {
            out.append(parameter.substr(0, equals + 1));
            out.append(UNKEYED_PLACEHOLDER);
        } else {
            out.append(parameter);
        }
        if (end == query.size()) break;
        out += query[end];
        if (query[end] == '#') {
            out.append(query.substr(end + 1));
            break;
        }
        at = end + 1;
    }
    return out;
}

}  // namespace

std::string without_url_query_secrets(std::string_view text) {
    std::string out;
    std::size_t done = 0;  // the text before this is in `out`
    std::size_t from = 0;
    for (std::size_t scheme = text.find("://"); scheme != std::string_view::npos; scheme = text.find("://", from)) {
        support::checkpoint();
        std::size_t end = text.find_first_of(URL_END, scheme + 3);
        if (end == std::string_view::npos) end = text.size();
        // The query of this address: after its "?" and before any "#" (searched within the address only).
        const std::string_view address = text.substr(scheme + 3, end - scheme - 3);
        const std::size_t mark = address.find_first_of("?#");
        if (mark != std::string_view::npos && address[mark] == '?') {
            const std::size_t query = scheme + 3 + mark + 1;
            out.append(text.substr(done, query - done));
            out += without_query_secrets(text.substr(query, end - query));
            done = end;
        }
        from = std::max(end, scheme + 3);
    }
    if (done == 0) return std::string(text);
    out.append(text.substr(done));
    return out;
}

std::string without_secrets_here(std::string_view text) {
    std::string whole = text.find("://") == std::string_view::npos ? std::string(text) : without_url_query_secrets(text);
    if (whole.find("://:") == std::string::npos) return without_secrets(whole);
    return without_secrets(replace_each(whole, find_url_credential_of_any_user, [&whole](const Found& found) {
        return std::string(found.group(whole, 1)) + std::string(UNKEYED_PLACEHOLDER) + "@";
    }));
}

}  // namespace quelt_local::redact
