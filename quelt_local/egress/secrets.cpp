#include "quelt_local/egress/secrets.h"

#include <algorithm>
#include <span>

#include "quelt_local/egress/key.h"
#include "quelt_local/egress/runs.h"
#include "quelt_local/base/redact.h"
#include "support/codecs.h"
#include "support/deadline.h"
#include "support/files.h"
#include "support/regex.h"
#include "support/text.h"

namespace quelt_local::egress {

namespace {

using support::Regex;
using support::RegexFlags;

// A key-name prefix: an optional export word, the key name (group 1) in
// optional quotation marks, a colon or equals sign and the blanks after it.
constinit const Regex LINE_KEY{R"re(^\s*(?:export\s+)?["']?([A-Za-z_][\w.\-]*)["']?\s*[:=]\s*)re"};
// Prefixes under which front-end build tools publish variables to the browser.
constinit const Regex PUBLIC_KEY{R"re((?i)^(?:NEXT_PUBLIC_|VITE_|REACT_APP_|EXPO_PUBLIC_|PUBLIC_|NUXT_PUBLIC_|GATSBY_))re"};
// A cloud resource id: a type word, a hyphen, 6 to 32 letters and digits.
constinit const Regex RESOURCE_ID{
    R"re(^(?:subnet|vpc|sg|i|ami|vol|snap|eni|igw|rtb|acl|nat|eipalloc|eipassoc|lt|tgw|pcx|vpce|dopt|cgw|vgw|fs|fsmt|r|db|cluster)-[0-9a-zA-Z]{6,32}$)re"};
constinit const Regex UUID{R"re(^[0-9a-fA-F]{8}(?:-[0-9a-fA-F]{4}){3}-[0-9a-fA-F]{12}$)re"};
// 16 to 40 hexadecimal digits: a hash or an identifier.
constinit const Regex SHORT_HEX{R"re(^[0-9a-fA-F]{16,40}$)re"};
// Key names that speak of a credential.
constinit const Regex CRED_KEY{R"re((?i)TOKEN|SECRET|KEY|PASS|AUTH|CREDENTIAL|PRIVATE|SIGNING|SALT)re"};
// Key names that hold an address.
constinit const Regex URL_PATH_KEY{R"re((?i)(?:_URL|_URI|_ENDPOINT)$)re"};
// Key names that hold an identifier, an address or a version rather than a secret.
constinit const Regex ID_KEY{
    R"re((?i)(?:_ID|_URL|_URI|_HOST|_REGION|_SHA|_VERSION|_DSN|_ENDPOINT|_DOMAIN|_BUCKET|_PROJECT)$)re"};
// Key names of a data source name.
constinit const Regex DSN_KEY{R"re((?i)_DSN$)re"};
// A dotted host name.
constinit const Regex DOMAIN{R"re(^[A-Za-z0-9\-]+(?:\.[A-Za-z0-9\-]+)+\.?$)re"};
// The two pieces of the credential-identifier test (see credential_id_key).
constinit const Regex CRED_ID_WORD{R"re((?i)SECRET|TOKEN|PASSWORD|PRIVATE|KEY)re"};
constinit const Regex ID_ENDING{R"re((?i)_ID)re"};

// The token kinds that count as a credential whatever the key name says.
constexpr std::string_view KNOWN_SECRET[] = {
    "secret_key",
    "payment_restricted_key",
    "payment_publishable_key_live",
    "github_personal_access_token",
    "github_oauth_token",
    "github_user_to_server_token",
    "github_server_to_server_token",
    "github_refresh_token",
    "github_fine_grained_token",
    "slack_bot_token",
    "slack_user_token",
    "slack_workspace_token",
    "slack_refresh_token",
    "slack_session_token",
    "slack_configuration_token",
    "aws_access_key_id",
    "aws_temporary_access_key_id",
    "gitlab_personal_access_token",
    "npm_access_token",
    "pypi_api_token",
    "hugging_face_access_token",
    "json_web_token",
    "sendgrid_api_key",
    "shopify_admin_access_token",
    "digitalocean_personal_access_token",
};
// Publishable (client-side) payment keys, live or test.
constexpr std::string_view PUBLISHABLE[] = {"payment_publishable_key_live", "payment_publishable_key_test"};

constexpr double LEAST_ENTROPY = 3.0;
constexpr std::size_t LONGEST_NAME_WORD = 12;
constexpr std::size_t ZERO_SHARE_WINDOW = 256;
constexpr std::size_t SHORTEST_UNMARKED_UTF16 = 8;
// Lines read between two checks of the time budget.
constexpr std::size_t LINES_PER_CHECKPOINT = 1024;

// Line starts of comments, section heads and the marker lines of key blocks.
constexpr std::string_view SKIPPED_STARTS[] = {"#", ";", "// ", "-----", "["};

bool is_ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

bool is_word_char(char32_t c) { return c == U'_' || support::is_alnum(c); }

// Python's str.islower / isupper for one character.
bool is_lower_char(char32_t c) {
    if (c < 0x80) return c >= U'a' && c <= U'z';
    const std::string one = support::encode_utf8(c);
    return support::lower(one) == one && support::upper(one) != one;
}
bool is_upper_char(char32_t c) {
    if (c < 0x80) return c >= U'A' && c <= U'Z';
    const std::string one = support::encode_utf8(c);
    return support::upper(one) == one && support::lower(one) != one;
}

// "^(?:[A-Za-z][a-z]*|[A-Z]+|\d+)$" on one part of a value: a word, an
// all-capitals word or a number.
bool wordish(std::string_view part) {
    if (part.ends_with('\n')) part.remove_suffix(1);  // "$" also matches before a final line feed
    const std::u32string characters = support::to_code_points(part);
    if (characters.empty()) return false;
    bool lower_tail = is_ascii_letter(characters[0]);
    bool capitals = true;
    bool digits = true;
    for (std::size_t index = 0; index < characters.size(); ++index) {
        const char32_t c = characters[index];
        if (index > 0 && !(c >= U'a' && c <= U'z')) lower_tail = false;
        if (!(c >= U'A' && c <= U'Z')) capitals = false;
        if (!support::is_decimal(c)) digits = false;
    }
    return lower_tail || capitals || digits;
}

// The non-empty parts of `value` cut at any of `separators`.
std::vector<std::string_view> parts_of(std::string_view value, std::string_view separators) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t at = 0; at <= value.size(); ++at) {
        if (at == value.size() || separators.find(value[at]) != std::string_view::npos) {
            if (at > start) parts.push_back(value.substr(start, at - start));
            start = at + 1;
        }
    }
    return parts;
}

// Removes every leading and trailing character of `characters`.
std::string_view strip(std::string_view text, std::string_view characters) {
    const std::size_t first = text.find_first_not_of(characters);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(characters) - first + 1);
}

// What worth_keeping asks of a key name, worked out once per line.
struct KeyFacts {
    bool public_key = false;     // published to the browser
    bool credential = false;     // speaks of a credential
    bool address = false;        // holds an address
    bool identifier = false;     // holds an identifier, address or version
    bool credential_id = false;  // the identifier of a credential
    bool dsn = false;            // a data source name

    explicit KeyFacts(std::string_view key)
        : public_key(PUBLIC_KEY.match(key).has_value()),
          credential(CRED_KEY.search(key).has_value()),
          address(URL_PATH_KEY.search(key).has_value()),
          identifier(ID_KEY.search(key).has_value()),
          credential_id(support::upper(key).ends_with("_ID") && detail::credential_id_key(key)),
          dsn(DSN_KEY.search(key).has_value()) {}
};

bool worth_keeping_with(std::string_view value, std::optional<std::string_view> key, const KeyFacts* facts,
                        bool password, bool user_only, bool url_path) {
    if (key && facts->public_key && redact::begins_with_issuer_prefix(value, PUBLISHABLE)) return false;
    if (redact::begins_with_issuer_prefix(value, KNOWN_SECRET) || password) return true;
    if (user_only) return !(key && facts->dsn);
    if (RESOURCE_ID.match(value)) return false;
    if (!key) return true;
    if (facts->public_key) return false;
    if ((UUID.match(value) || SHORT_HEX.match(value)) && !facts->credential) return false;
    if (url_path && facts->address) return true;
    if (!facts->identifier) return true;
    return facts->credential_id;
}

bool is_url_char(char32_t c) {
    return !support::is_white_space(c) && c != U'"' && c != U'\'' && c != U'<' && c != U'>';
}

bool is_scheme_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '.' ||
           c == '-';
}

// Calls visit(url) for each match of "[A-Za-z][A-Za-z0-9+.\-]*://[^\s\"'<>]+"
// in `line`, left to right. A scheme ends at the first character outside its
// class, so only the first letter of a run of scheme characters that "://"
// follows can start a match: one pass finds them all.
template <typename Visit>
void for_each_url(std::string_view line, Visit&& visit) {
    std::size_t at = 0;
    while (at < line.size()) {
        if (!is_scheme_char(line[at])) {
            ++at;
            continue;
        }
        const std::size_t run_start = at;
        while (at < line.size() && is_scheme_char(line[at])) ++at;
        std::size_t start = run_start;
        while (start < at && !is_ascii_letter(static_cast<unsigned char>(line[start]))) ++start;
        if (start == at || line.substr(at, 3) != "://") continue;
        std::size_t end = at + 3;
        while (end < line.size()) {
            std::size_t next = end;
            if (!is_url_char(support::decode_utf8(line, next))) break;
            end = next;
        }
        if (end == at + 3) continue;  // nothing after "://"
        visit(line.substr(start, end - start));
        at = end;
    }
}

// Python's str.strip("= ").
std::string_view strip_equals_and_blanks(std::string_view text) { return strip(text, "= "); }

bool skipped_line(std::string_view line) {
    if (line.empty() || line == "//") return true;
    for (std::string_view start : SKIPPED_STARTS) {
        if (line.starts_with(start)) return true;
    }
    return false;
}

}  // namespace

namespace detail {

bool credential_id_key(std::string_view key) {
    // "(?i)(?:SECRET|TOKEN|PASSWORD|PRIVATE|KEY)\w*_ID$" holds when the key ends
    // with "_ID" and one of the words lies in the run of word characters just
    // before it. Searched that way, a long key costs one pass instead of one
    // pass for every word in it.
    std::size_t ending = key.size();
    for (int count = 0; count < 3; ++count) {
        if (ending == 0) return false;
        do {
            --ending;
        } while (ending > 0 && (static_cast<unsigned char>(key[ending]) & 0xC0) == 0x80);
    }
    if (!ID_ENDING.fullmatch(key.substr(ending))) return false;
    std::size_t run_start = ending;
    while (run_start > 0) {
        std::size_t before = run_start - 1;
        while (before > 0 && (static_cast<unsigned char>(key[before]) & 0xC0) == 0x80) --before;
        std::size_t at = before;
        if (!is_word_char(support::decode_utf8(key, at))) break;
        run_start = before;
    }
    return CRED_ID_WORD.search(key.substr(run_start, ending - run_start)).has_value();
}

std::vector<const support::Regex*> patterns() {
    return {&LINE_KEY, &PUBLIC_KEY, &RESOURCE_ID, &UUID,   &SHORT_HEX,    &CRED_KEY,  &URL_PATH_KEY,
            &ID_KEY,   &DSN_KEY,    &DOMAIN,      &CRED_ID_WORD, &ID_ENDING};
}

}  // namespace detail

std::optional<std::string> read_file(const std::string& path) {
    const std::optional<support::BoundedRead> read = support::read_regular_file(path, MAX_FILE);
    if (!read) return std::nullopt;
    return decode_file(read->bytes);
}

std::string decode_file(std::string_view data) {
    if (data.starts_with("\xFF\xFE")) return support::utf16_decode_replacing(data.substr(2), support::ByteOrder::LITTLE);
    if (data.starts_with("\xFE\xFF")) return support::utf16_decode_replacing(data.substr(2), support::ByteOrder::BIG);
    if (data.size() >= SHORTEST_UNMARKED_UTF16) {
        const std::size_t window = std::min(data.size(), ZERO_SHARE_WINDOW);
        std::size_t zeros = 0;
        for (std::size_t at = 0; at < window; ++at) zeros += data[at] == '\0' ? 1 : 0;
        if (zeros >= window / 4) {
            return support::utf16_decode_replacing(
                data, data[1] == '\0' ? support::ByteOrder::LITTLE : support::ByteOrder::BIG);
        }
    }
    return support::make_valid_utf8(data);
}

UrlParts url_parts(std::string_view line) {
    UrlParts parts;
    for_each_url(line, [&](std::string_view url) {
        const std::string_view rest = url.substr(url.find("://") + 3);
        const std::size_t slash = rest.find('/');
        const std::string_view authority = rest.substr(0, slash);
        const std::string_view tail = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        const std::size_t at_sign = authority.rfind('@');
        if (at_sign != std::string_view::npos) {
            const std::string_view info = authority.substr(0, at_sign);
            const std::size_t colon = info.find(':');
            if (colon != std::string_view::npos) {
                parts.passwords.emplace(info.substr(colon + 1));
            } else {
                parts.users.emplace(info);
            }
        }
        std::string_view path = tail.substr(0, tail.find('?'));
        path = path.substr(0, path.find('#'));
        for (const std::string& piece : support::split(path, "/")) {
            if (support::code_point_length(piece) >= MIN_LEN) parts.path_segments.insert(piece);
        }
    });
    return parts;
}

bool secretish(std::string_view value) {
    if (!support::is_valid_utf8(value)) return secretish(support::make_valid_utf8(value));
    const std::u32string characters = support::to_code_points(value);
    if (characters.size() < MIN_LEN) return false;
    bool lower = false;
    bool upper = false;
    bool digit = false;
    for (char32_t c : characters) {
        lower = lower || is_lower_char(c);
        upper = upper || is_upper_char(c);
        digit = digit || support::is_decimal(c);
    }
    if (int{lower} + int{upper} + int{digit} < 2 || redact::entropy(value) < LEAST_ENTROPY) return false;
    if (DOMAIN.match(value)) {
        const std::size_t dot = value.rfind('.');
        const std::u32string last_label = support::to_code_points(value.substr(dot + 1));
        bool letters = !last_label.empty();
        for (char32_t c : last_label) letters = letters && support::is_alpha(c);
        if (letters) return false;  // a host name
    }
    const std::vector<std::string_view> words = parts_of(value, "-_.");
    if (words.size() > 1) {
        bool all_words = true;
        for (std::string_view part : words) {
            all_words = all_words && wordish(part) && support::code_point_length(part) <= LONGEST_NAME_WORD;
        }
        if (all_words) return false;  // a name built from words or numbers
    }
    if (value.find('/') != std::string_view::npos) {
        bool all_words = true;
        for (std::string_view part : parts_of(value, "-_./")) all_words = all_words && wordish(part);
        if (all_words) return false;  // a path of words
    }
    return true;
}

bool worth_keeping(std::string_view value, std::optional<std::string_view> key, bool password, bool user_only,
                   bool url_path) {
    if (!support::is_valid_utf8(value) || (key && !support::is_valid_utf8(*key))) {
        const std::string valid_key = key ? support::make_valid_utf8(*key) : std::string();
        return worth_keeping(support::make_valid_utf8(value), key ? std::optional<std::string_view>(valid_key) : std::nullopt,
                             password, user_only, url_path);
    }
    std::optional<KeyFacts> facts;
    if (key) facts.emplace(*key);
    return worth_keeping_with(value, key, facts ? &*facts : nullptr, password, user_only, url_path);
}

std::vector<std::string> secret_values(std::string_view text, std::size_t cap) {
    cap = std::max<std::size_t>(cap, 1);
    std::vector<std::string> found;
    std::set<std::string, std::less<>> taken;
    // Values stored with escaped line ends (a private key in one quoted line) fall apart into lines.
    const std::string unescaped = support::replace_all(support::make_valid_utf8(text), "\\n", "\n");
    std::size_t line_number = 0;
    for (const std::string& raw_line : support::split_lines(unescaped)) {
        if (++line_number % LINES_PER_CHECKPOINT == 0) support::checkpoint();
        const std::string stripped = support::trim(raw_line);
        if (skipped_line(stripped)) continue;
        std::string_view line = stripped;
        std::optional<std::string_view> key;
        if (const std::optional<support::Match> named = LINE_KEY.match(line)) {
            const std::string_view rest = line.substr(static_cast<std::size_t>(named->end()));
            if (!strip_equals_and_blanks(rest).empty()) {
                key = named->group(1);
                line = rest;
            }
        }
        std::optional<KeyFacts> facts;
        const UrlParts roles = line.find("://") != std::string_view::npos ? url_parts(line) : UrlParts{};
        auto consider = [&](std::string_view candidate) {
            if (taken.contains(candidate) || !secretish(candidate)) return false;
            if (key && !facts) facts.emplace(*key);
            const std::string value(candidate);
            if (!worth_keeping_with(candidate, key, facts ? &*facts : nullptr, roles.passwords.contains(value),
                                    roles.users.contains(value), roles.path_segments.contains(value))) {
                return false;
            }
            taken.insert(value);
            found.push_back(value);
            return found.size() >= cap;
        };
        const bool full = runs::for_each_run(line, runs::TOKEN, MIN_LEN, [&](std::size_t start, std::size_t length) {
            const std::string_view run = line.substr(start, length);
            if (consider(strip(run, "./"))) return true;
            if (run.find('/') == std::string_view::npos) return false;
            for (std::string_view piece : parts_of(run, "/")) {
                if (piece.size() >= MIN_LEN && consider(piece)) return true;
            }
            return false;
        });
        if (full) break;
    }
    return found;
}

std::vector<ValueFingerprint> fingerprints(std::string_view text, std::string_view key) {
    std::vector<ValueFingerprint> result;
    for (const std::string& value : secret_values(text)) result.push_back({value.size(), hk1(key, value)});
    return result;
}

}  // namespace quelt_local::egress
