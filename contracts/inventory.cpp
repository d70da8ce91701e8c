/*
 * Turns a raw JSON inventory into a cleaned copy built from checked fields, or refuses it.
 * validate_inventory checks the outer values, then runs each list through its row in LISTS; the
 * item check named there reads raw members with the check helpers and builds a new object, so
 * unknown members are dropped. The helpers throw Bad, which costs one item or, in strict mode, the
 * call, while a plain ValueError from the outer checks ends the call in both modes. Free text such
 * as names and packages passes a hand-written matcher and then privacy_problem.
 */
#include "contracts/inventory.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <vector>

#include "contracts/word_lists.h"
#include "support/errors.h"
#include "support/json.h"
#include "support/regex.h"
#include "support/text.h"

namespace contracts::inventory {

namespace {

using support::Json;

// A refused value inside one item: costs the item, or in strict mode the call.
class Bad : public support::ValueError {
public:
    using support::ValueError::ValueError;
};

// ---- Privacy patterns ------------------------------------------------------------------

// Searched anywhere in a text, first to last; the first found decides.
const support::Regex* secret_patterns(std::size_t& count) {
    // Built once, on the first call, and shared by privacy_problem and compile_privacy_patterns.
    // The order shows in the result: "token=x" meets the assignment pattern before the one for
    // "=", so the message quotes the former.
    static const support::Regex PATTERNS[] = {
        // AWS access key ids: long-term, temporary, service bearer token, context-specific.
        "(?:AKIA|ASIA|ABIA|ACCA)[A-Z0-9]{16}",
        // GitHub personal access, OAuth, user-to-server, server-to-server and refresh tokens.
        "gh[pousr]_[A-Za-z0-9]{20,}",
        // GitHub fine-grained personal access tokens.
        "github_pat_[A-Za-z0-9_]{20,}",
        // GitLab personal access tokens.
        "glpat-[A-Za-z0-9_-]{20,}",
        // Slack tokens.
        "xox[abposr]-[A-Za-z0-9-]{10,}",
        // Secret API keys of the OpenAI / Anthropic form, with the Anthropic or project marker.
        "sk-(?:ant-|proj-)?[A-Za-z0-9_-]{16,}",
        // JSON Web Tokens.
        "eyJ[A-Za-z0-9_-]{6,}\\.eyJ",
        // HTTP authorization values.
        "(?i)\\b(?:bearer|basic)\\s+\\S",
        // Secret-named assignments.
        "(?i)(?:pass(?:word|wd)?|secret|token|api[_-]?key|access[_-]?key)\\w*\\s*[=:]",
        // PEM boundary lines.
        "-----BEGIN",
        // Address schemes.
        "://",
        // Query and fragment marks.
        "[?#&=]",
        // E-mail addresses.
        "[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(?:\\.[A-Za-z0-9-]+)*\\.[A-Za-z]{2,}(?![A-Za-z0-9-])",
    };
    count = std::size(PATTERNS);
    return PATTERNS;
}

constexpr std::size_t LONG_TOKEN = 32;

bool is_ascii_digit(char32_t character) { return character >= '0' && character <= '9'; }
bool is_ascii_upper(char32_t character) { return character >= 'A' && character <= 'Z'; }
bool is_ascii_lower(char32_t character) { return character >= 'a' && character <= 'z'; }
bool is_ascii_alnum(char32_t character) {
    return is_ascii_digit(character) || is_ascii_upper(character) || is_ascii_lower(character);
}
// "/" and "-" belong to the alphabet, so path steps joined by slashes form one run, while a dot, a
// colon or a space ends it.
bool is_token_alphabet(char character) {
    return is_ascii_alnum(static_cast<unsigned char>(character)) || character == '+' || character == '/' ||
           character == '_' || character == '-';
}

// A maximal run of 32 or more token characters holding a digit, a capital
// and a small letter.
bool has_random_token(std::string_view text) {
    // One pass: each outer turn skips a foreign character or swallows a whole run. The three flags
    // belong to that run and start afresh with the next. A run of 31 mixed characters does not
    // count, one of 32 does; the 64 hex digits of a keyed id hold no capital and so never count.
    std::size_t position = 0;
    while (position < text.size()) {
        if (!is_token_alphabet(text[position])) {
            ++position;
            continue;
        }
        const std::size_t start = position;
        bool digit = false;
        bool upper = false;
        bool lower = false;
        while (position < text.size() && is_token_alphabet(text[position])) {
            const auto character = static_cast<unsigned char>(text[position]);
            digit = digit || is_ascii_digit(character);
            upper = upper || is_ascii_upper(character);
            lower = lower || is_ascii_lower(character);
            ++position;
        }
        if (position - start >= LONG_TOKEN && digit && upper && lower) return true;
    }
    return false;
}

// ---- Value patterns (each matched against the whole text) ----------------------------------

// "hk1:[0-9a-f]{64}"
bool is_keyed_id(std::string_view text) {
    // 68 is the 4 characters of the prefix plus 64 digits. The size test also makes the step past
    // the prefix valid for short input.
    if (text.size() != 68 || !support::starts_with(text, "hk1:")) return false;
    return std::all_of(text.begin() + 4, text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Reads `count` decimal digits of any script.
bool take_digits(const std::u32string& text, std::size_t& position, std::size_t count) {
    // On failure `position` stays at the character that failed instead of going back, so callers
    // give up at once and try no other form.
    for (std::size_t index = 0; index < count; ++index, ++position) {
        if (position >= text.size() || !support::is_decimal(text[position])) return false;
    }
    return true;
}

// Moves on only when the character matches, which lets is_iso_time use it to probe for optional
// parts.
bool take(const std::u32string& text, std::size_t& position, char32_t expected) {
    if (position >= text.size() || text[position] != expected) return false;
    ++position;
    return true;
}

// "\d{4}-\d{2}-\d{2}" at `position`.
bool take_day(const std::u32string& text, std::size_t& position) {
    return take_digits(text, position, 4) && take(text, position, U'-') && take_digits(text, position, 2) &&
           take(text, position, U'-') && take_digits(text, position, 2);
}

// Checks the form, not the calendar: "2024-13-45" matches. The end test refuses anything after the
// day, such as a time.
bool is_day(std::string_view text) {
    const std::u32string characters = support::to_code_points(text);
    std::size_t position = 0;
    return take_day(characters, position) && position == characters.size();
}

// "\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(?:\.\d+)?(?:Z|[+-]\d{2}:\d{2})?"
bool is_iso_time(std::string_view text) {
    const std::u32string characters = support::to_code_points(text);
    std::size_t position = 0;
    if (!take_day(characters, position) || !take(characters, position, U'T') || !take_digits(characters, position, 2) ||
        !take(characters, position, U':') || !take_digits(characters, position, 2) ||
        !take(characters, position, U':') || !take_digits(characters, position, 2)) {
        return false;
    }
    // A point needs at least one digit after it; further digits are taken without a limit here.
    if (take(characters, position, U'.')) {
        if (!take_digits(characters, position, 1)) return false;
        while (position < characters.size() && support::is_decimal(characters[position])) ++position;
    }
    // The zone may be "Z", an offset such as "+02:00", or left out. Unread characters fail the end
    // test, so a text ending in "Zx" is refused on this line.
    if (take(characters, position, U'Z')) return position == characters.size();
    if (take(characters, position, U'+') || take(characters, position, U'-')) {
        if (!take_digits(characters, position, 2) || !take(characters, position, U':') ||
            !take_digits(characters, position, 2)) {
            return false;
        }
    }
    return position == characters.size();
}

// "[A-Za-z0-9][A-Za-z0-9._+()-]{0,39}"
bool is_version(std::string_view text) {
    if (text.empty() || text.size() > 40 || !is_ascii_alnum(static_cast<unsigned char>(text[0]))) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return is_ascii_alnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '+' || c == '(' ||
               c == ')' || c == '-';
    });
}

// 1 to 64 characters, none a control, zero-width, direction or invisible character.
bool is_name(std::string_view text) {
    // Decoded first so that the limit of 64 counts characters rather than bytes and the ranges
    // below compare whole code points.
    const std::u32string characters = support::to_code_points(text);
    if (characters.empty() || characters.size() > 64) return false;
    return std::none_of(characters.begin(), characters.end(), [](char32_t c) {
        return c <= 0x1f || (c >= 0x7f && c <= 0x9f) || (c >= 0x200b && c <= 0x200f) ||
               (c >= 0x202a && c <= 0x202e) || (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x2069) ||
               c == 0xfeff;
    });
}

// "[A-Za-z0-9@][A-Za-z0-9@._/:+~^<>*-]{0,199}"
bool is_package(std::string_view text) {
    if (text.empty() || text.size() > 200) return false;
    const auto first = static_cast<unsigned char>(text[0]);
    if (!is_ascii_alnum(first) && first != '@') return false;
    constexpr std::string_view MARKS = "@._/:+~^<>*-";
    return std::all_of(text.begin(), text.end(), [&](char c) {
        return is_ascii_alnum(static_cast<unsigned char>(c)) || MARKS.find(c) != std::string_view::npos;
    });
}

// "(?:[A-Za-z0-9](?:[A-Za-z0-9-]{0,62})\.?)+|\[[0-9A-Fa-f:.]+\]", decided in one pass.
bool is_host(std::string_view text) {
    if (text.empty()) return false;
    // The bracketed form checks only the characters inside, not their grouping: "[::1]" passes,
    // and "[]" is too short.
    if (text.front() == '[') {
        if (text.size() < 3 || text.back() != ']') return false;
        return std::all_of(text.begin() + 1, text.end() - 1, [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
        });
    }
    if (!is_ascii_alnum(static_cast<unsigned char>(text.front()))) return false;
    // Stands in for the repeated groups of the pattern. A group starts with a letter or digit and
    // takes up to 62 more characters, but a new group may start at any letter or digit. Only an
    // unbroken run of hyphens can therefore overflow a group: 62 pass, 63 do not. A hyphen right
    // after a dot is refused because no group can start with one.
    std::size_t hyphens = 0;
    char previous = '\0';
    for (const char c : text) {
        if (c == '-') {
            if (previous == '.' || ++hyphens > 62) return false;
        } else if (c == '.') {
            if (previous == '.') return false;
            hyphens = 0;
        } else if (is_ascii_alnum(static_cast<unsigned char>(c))) {
            hyphens = 0;
        } else {
            return false;
        }
        previous = c;
    }
    return true;
}

// "(?:~|<project>|/Library/Application Support|/etc|/Library/Managed Preferences)(?:/[A-Za-z0-9._ -]{1,80}){1,8}"
bool is_source(std::string_view text) {
    constexpr std::string_view ROOTS[] = {"~", "<project>", "/Library/Application Support", "/etc",
                                          "/Library/Managed Preferences"};
    for (const std::string_view root : ROOTS) {
        if (!support::starts_with(text, root)) continue;
        std::string_view rest = text.substr(root.size());
        // A root counts only when a slash follows it, so "/etcetera/x" is not taken for "/etc".
        if (rest.empty() || rest.front() != '/') continue;
        std::size_t steps = 0;
        bool well_formed = true;
        // Each turn drops the slash and takes one step, up to the next slash or the end: "~/a/b"
        // gives "a" and "b". A trailing slash leaves an empty step, which fails.
        while (!rest.empty() && well_formed) {
            rest.remove_prefix(1);  // the "/"
            // With no further slash find returns npos, and the minimum turns that into the length
            // of what is left.
            const std::size_t length = std::min(rest.find('/'), rest.size());
            const std::string_view step = rest.substr(0, length);
            well_formed = !step.empty() && step.size() <= 80 && std::all_of(step.begin(), step.end(), [](char c) {
                return is_ascii_alnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == ' ' || c == '-';
            });
            rest.remove_prefix(length);
            ++steps;
        }
        if (well_formed && steps <= 8) return true;
    }
    return false;
}

// "^[A-Za-z]:[\\/]|^\\\\" at the start of the text.
bool starts_with_windows_path(std::string_view text) {
    if (text.size() >= 3 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':' &&
        (text[2] == '\\' || text[2] == '/')) {
        return true;
    }
    return support::starts_with(text, "\\\\");
}

using Pattern = bool (*)(std::string_view);

// ---- Field checks ---------------------------------------------------------------------------

bool is_absent(const Json* value) { return value == nullptr || value->is_null(); }

const Json* member(const Json& object, std::string_view key) { return support::find_member(object, key); }

using word_lists::is_one_of;
using word_lists::joined;

// An absent optional value becomes a JSON null; a required one that is missing or null is refused.
// The message lists the allowed words and not the value received.
template <std::size_t Count>
Json check_enum(const Json* value, const std::array<std::string_view, Count>& allowed, std::string_view what,
                bool optional = false) {
    if (is_absent(value) && optional) return nullptr;
    if (value == nullptr || !value->is_string() || !is_one_of(allowed, value->get_ref<const std::string&>())) {
        throw Bad(std::string(what) + " must be one of " + joined(allowed));
    }
    return *value;
}

// `fallback` is tested for being set, not for being true, so a fallback of false also fills in an
// absent value. Without one the member is required.
Json check_bool(const Json* value, std::string_view what, std::optional<bool> fallback = std::nullopt) {
    if (is_absent(value) && fallback) return *fallback;
    if (value == nullptr || !value->is_boolean()) throw Bad(std::string(what) + " must be true or false");
    return *value;
}

Json check_str(const Json* value, Pattern pattern, std::string_view what, bool optional = true, bool check = true) {
    if (is_absent(value) && optional) return nullptr;
    if (value == nullptr || !value->is_string()) throw Bad(std::string(what) + " is not a valid value");
    const std::string& text = value->get_ref<const std::string&>();
    // The encoding is tested before the text is counted and decoded, and the length before the
    // pattern runs.
    if (!support::is_valid_utf8(text) || support::code_point_length(text) > MAX_STR || !pattern(text)) {
        throw Bad(std::string(what) + " is not a valid value");
    }
    // is_package admits ":" and "/", so "C:/tools/x" fits its pattern and has to be refused here.
    // Comparing the function pointer limits this step to package fields.
    if (pattern == is_package &&
        (starts_with_windows_path(text) || (!text.empty() && (text[0] == '/' || text[0] == '~' || text[0] == '.')))) {
        throw Bad(std::string(what) + " is a path, not a package");
    }
    // Callers switch this off for keyed ids, whose matcher already fixes the text to a prefix and
    // lowercase hex digits.
    if (check) {
        if (const std::optional<std::string> problem = privacy_problem(text)) {
            throw Bad(std::string(what) + " " + *problem);
        }
    }
    return *value;
}

Json check_day(const Json* value, std::string_view what) {
    if (is_absent(value)) return nullptr;
    if (!value->is_string() || !is_day(value->get_ref<const std::string&>())) {
        throw Bad(std::string(what) + " must be a day (YYYY-MM-DD)");
    }
    return *value;
}

// Absent counts as zero. Both integer kinds are held to 0 through 10000, each read in its own
// type; a float or a string leaves `within` false.
Json check_count(const Json* value, std::string_view what) {
    if (is_absent(value)) return 0;
    bool within = false;
    if (value->is_number_unsigned()) {
        within = value->get<std::uint64_t>() <= 10000;
    } else if (value->is_number_integer()) {
        const std::int64_t number = value->get<std::int64_t>();
        within = number >= 0 && number <= 10000;
    }
    if (!within) throw Bad(std::string(what) + " must be a count");
    return *value;
}

// Writes a usage day only when it is present, so a missing one leaves no member at all, unlike the
// null that check_str gives for an absent optional field. A malformed day throws Bad and so costs
// the whole item.
void add_usage(const Json& raw, Json& out) {
    for (const std::string_view key : {std::string_view("last_used"), std::string_view("watch_since")}) {
        const Json* value = member(raw, key);
        if (!is_absent(value)) out[std::string(key)] = check_day(value, key);
    }
}

// ---- Item checks ----------------------------------------------------------------------------

Json check_agent(const Json& raw) {
    if (!raw.is_object()) throw Bad("an agent must be an object");
    const Json agent = check_enum(member(raw, "agent"), AGENTS, "agent");
    const Json* found = member(raw, "found_by");
    const std::string found_rule = "found_by must list some of " + joined(FOUND_BY);
    if (!is_absent(found)) {
        if (!found->is_array()) throw Bad(found_rule);
        for (const Json& way : *found) {
            if (!way.is_string() || !is_one_of(FOUND_BY, way.get_ref<const std::string&>())) throw Bad(found_rule);
        }
    }
    // Without a value of its own, an agent counts as hookable when its id is in HOOKABLE. The id
    // has passed check_enum by now, so it can be read as a string.
    const Json hookable =
        check_bool(member(raw, "hookable"), "hookable", is_one_of(HOOKABLE, agent.get_ref<const std::string&>()));
    const Json hooked = check_bool(member(raw, "hooked"), "hooked", false);
    const Json version = check_str(member(raw, "version"), is_version, "version");
    Json found_by = Json::array();
    // Rebuilt by walking FOUND_BY instead of copying the input, which puts the ways in table order
    // and drops repeats from the input.
    for (const std::string_view way : FOUND_BY) {
        if (!is_absent(found) && std::find(found->begin(), found->end(), Json(way)) != found->end()) {
            found_by.push_back(way);
        }
    }
    const Json hooks_disabled = check_bool(member(raw, "hooks_disabled"), "hooks_disabled", false);

    Json item = Json::object();
    item["agent"] = agent;
    item["version"] = version;
    item["found_by"] = std::move(found_by);
    item["hookable"] = hookable;
    item["hooked"] = hooked;
    item["hooks_disabled"] = hooks_disabled;
    if (const Json* state = member(raw, "hook_state"); !is_absent(state)) {
        item["hook_state"] = check_enum(state, HOOK_STATES, "hook_state");
    }
    add_usage(raw, item);
    return item;
}

// Fields are checked one by one first; the rules that tie them together run on the filled item,
// where absent optional fields are already null.
Json check_server(const Json& raw) {
    if (!raw.is_object()) throw Bad("an MCP server must be an object");
    const Json transport = check_enum(member(raw, "transport"), TRANSPORTS, "transport");
    Json item = Json::object();
    item["id"] = check_str(member(raw, "id"), is_keyed_id, "id", false, false);
    item["def"] = check_str(member(raw, "def"), is_keyed_id, "def", true, false);
    item["agent"] = check_enum(member(raw, "agent"), AGENTS, "agent");
    item["name"] = check_str(member(raw, "name"), is_name, "name", false);
    item["scope"] = check_enum(member(raw, "scope"), SCOPES, "scope");
    item["source"] = check_str(member(raw, "source"), is_source, "source");
    item["project"] = check_str(member(raw, "project"), is_keyed_id, "project", true, false);
    item["transport"] = transport;
    item["launcher"] = check_enum(member(raw, "launcher"), LAUNCHERS, "launcher", true);
    item["package"] = check_str(member(raw, "package"), is_package, "package");
    item["pin"] = check_enum(member(raw, "pin"), PINS, "pin", true);
    item["exe_dir"] = check_enum(member(raw, "exe_dir"), EXE_DIRS, "exe_dir", true);
    item["url_scheme"] = check_enum(member(raw, "url_scheme"), URL_SCHEMES, "url_scheme", true);
    item["url_host"] = check_str(member(raw, "url_host"), is_host, "url_host");
    item["local_host"] = check_bool(member(raw, "local_host"), "local_host", false);
    item["env_keys"] = check_count(member(raw, "env_keys"), "env_keys");
    item["credential_hint"] = check_bool(member(raw, "credential_hint"), "credential_hint", false);
    item["enabled"] = check_bool(member(raw, "enabled"), "enabled", true);

    // is_source allows dots, so "~/../x" fits its pattern and is caught here. The search takes two
    // dots anywhere, so a step named "a..b" is refused too.
    if (item["source"].is_string() && item["source"].get_ref<const std::string&>().find("..") != std::string::npos) {
        throw Bad("source may not climb out of its folder");
    }
    // Any transport other than "stdio" counts as remote. A stdio server with a `url_host`, or a
    // remote one with a `package`, is refused as a whole; the odd field is not just dropped.
    if (transport == "stdio") {
        if (!item["url_scheme"].is_null() || !item["url_host"].is_null()) throw Bad("a stdio server has no URL");
    } else if (!item["package"].is_null() || !item["exe_dir"].is_null()) {
        throw Bad("a remote server has no package or executable");
    }
    add_usage(raw, item);
    return item;
}

// Shared by the two group checks, with `rule` as the message to throw. A list outside 2 to 10
// entries refuses the group; it is not shortened.
const Json* server_list(const Json& raw, const char* rule) {
    const Json* servers = member(raw, "servers");
    if (servers == nullptr || !servers->is_array() || servers->size() < 2 || servers->size() > 10) throw Bad(rule);
    return servers;
}

Json check_shadow(const Json& raw) {
    if (!raw.is_object()) throw Bad("a shadowed tool must be an object");
    const Json* servers = server_list(raw, "servers must list 2 to 10 server names");
    Json item = Json::object();
    item["tool"] = check_str(member(raw, "tool"), is_name, "tool", false);
    Json names = Json::array();
    // A null or malformed name throws out of the loop, so a group is never kept with fewer names
    // than it came with.
    for (const Json& name : *servers) names.push_back(check_str(&name, is_name, "server", false));
    item["servers"] = std::move(names);
    return item;
}

Json check_shared(const Json& raw) {
    if (!raw.is_object()) throw Bad("a shared credential group must be an object");
    const Json* servers = server_list(raw, "servers must list 2 to 10 server ids");
    Json ids = Json::array();
    for (const Json& id : *servers) ids.push_back(check_str(&id, is_keyed_id, "server id", false, false));
    Json item = Json::object();
    item["servers"] = std::move(ids);
    return item;
}

// Ties a list's key, the same in input and output, to the check for its items and to the number of
// items looked at.
struct ListRule {
    std::string_view key;
    Json (*check)(const Json&);
    std::size_t cap;
};

constexpr ListRule LISTS[] = {
    {"agents", check_agent, MAX_AGENTS},
    {"mcp", check_server, MAX_MCP},
    {"shadowed", check_shadow, MAX_SHADOWED},
    {"shared_creds", check_shared, MAX_SHARED},
};

// A float equal to VERSION is accepted as well as an integer; a string or a boolean is not.
bool equals_version(const Json* value) {
    if (value == nullptr) return false;
    if (value->is_number_unsigned()) return value->get<std::uint64_t>() == static_cast<std::uint64_t>(VERSION);
    if (value->is_number_integer()) return value->get<std::int64_t>() == VERSION;
    if (value->is_number_float()) return value->get<double>() == static_cast<double>(VERSION);
    return false;
}

// Anything but a whole number from 0 to 9999 gives 0 instead of an error, so a malformed count
// does not cost the inventory.
std::int64_t carried_rejected(const Json* value) {
    if (value == nullptr) return 0;
    if (value->is_number_unsigned()) {
        const std::uint64_t number = value->get<std::uint64_t>();
        return number < 10000 ? static_cast<std::int64_t>(number) : 0;
    }
    if (value->is_number_integer()) {
        const std::int64_t number = value->get<std::int64_t>();
        return number >= 0 && number < 10000 ? number : 0;
    }
    return 0;
}

// Each row pairs a matcher above with the regular expression it stands for, so a change to one
// side needs the same change in the other.
constexpr detail::ValuePattern VALUE_PATTERNS[] = {
    {"hk1", "hk1:[0-9a-f]{64}", is_keyed_id},
    {"day", "\\d{4}-\\d{2}-\\d{2}", is_day},
    {"iso", "\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(?:\\.\\d+)?(?:Z|[+-]\\d{2}:\\d{2})?", is_iso_time},
    {"version", "[A-Za-z0-9][A-Za-z0-9._+()-]{0,39}", is_version},
    {"name", "[^\\x00-\\x1f\\x7f-\\x9f\\u200b-\\u200f\\u202a-\\u202e\\u2060-\\u2064\\u2066-\\u2069\\ufeff]{1,64}",
     is_name},
    {"package", "[A-Za-z0-9@][A-Za-z0-9@._/:+~^<>*-]{0,199}", is_package},
    {"host", "(?:[A-Za-z0-9](?:[A-Za-z0-9-]{0,62})\\.?)+|\\[[0-9A-Fa-f:.]+\\]", is_host},
    {"source",
     "(?:~|<project>|/Library/Application Support|/etc|/Library/Managed Preferences)(?:/[A-Za-z0-9._ -]{1,80}){1,8}",
     is_source},
};

}  // namespace

std::span<const detail::ValuePattern> detail::value_patterns() { return VALUE_PATTERNS; }

// The fixed patterns run before the token search, so a text that breaks both rules is reported by
// the pattern. The message quotes at most 24 characters of the pattern and nothing of the value,
// so it does not repeat a secret it found.
std::optional<std::string> privacy_problem(std::string_view value) {
    std::size_t count = 0;
    const support::Regex* patterns = secret_patterns(count);
    for (std::size_t index = 0; index < count; ++index) {
        if (patterns[index].search(value)) {
            const std::string_view text = patterns[index].pattern();
            return "looks like a secret or URL (" + std::string(text.substr(0, 24)) + ")";
        }
    }
    if (has_random_token(value)) return std::string("contains a long random-looking token");
    return std::nullopt;
}

// Works on the same static objects that privacy_problem searches, and returns how many there are.
std::size_t compile_privacy_patterns() {
    std::size_t count = 0;
    const support::Regex* patterns = secret_patterns(count);
    for (std::size_t index = 0; index < count; ++index) patterns[index].compile_now();
    return count;
}

std::optional<Json> validate_inventory(const Json& raw, bool strict) {
    // Null and false both mean that there is no inventory, which is not an error; true goes on and
    // fails the object test.
    if (raw.is_null() || (raw.is_boolean() && !raw.get<bool>())) return std::nullopt;
    const std::string version_rule = "inventory must be an object with v=" + std::to_string(VERSION);
    if (!raw.is_object() || !equals_version(member(raw, "v"))) throw support::ValueError(version_rule);
    const Json* scanned_at = member(raw, "scanned_at");
    // The cap of 40 also bounds the fraction digits, for which is_iso_time has no limit. The
    // string test comes first because the others read the text.
    if (scanned_at == nullptr || !scanned_at->is_string() ||
        support::code_point_length(scanned_at->get_ref<const std::string&>()) > 40 ||
        !is_iso_time(scanned_at->get_ref<const std::string&>())) {
        throw support::ValueError("inventory scanned_at must be an ISO time");
    }

    const Json* truncated_in = member(raw, "truncated");
    // Taken over from the input, so an inventory that was cut once stays marked. A value that is
    // not a boolean counts as false.
    bool truncated = truncated_in != nullptr && truncated_in->is_boolean() && truncated_in->get<bool>();
    std::int64_t rejected = 0;

    Json result = Json::object();
    result["v"] = VERSION;
    result["scanned_at"] = *scanned_at;
    for (const ListRule& list : LISTS) {
        const std::string key(list.key);
        const Json* items = member(raw, key);
        Json cleaned = Json::array();
        if (!is_absent(items)) {
            if (!items->is_array()) throw support::ValueError("inventory " + key + " must be a list");
            // The cap counts items looked at, not items accepted, so a bad one within it is not
            // made up for by one beyond it. Cutting only sets the flag, even in strict mode.
            std::size_t kept = items->size();
            if (kept > list.cap) {
                kept = list.cap;
                truncated = true;
            }
            for (std::size_t position = 0; position < kept; ++position) {
                try {
                    cleaned.push_back(list.check((*items)[position]));
                } catch (const Bad& bad) {
                    // Only Bad is caught. Strict mode turns it into a plain ValueError that names
                    // the place, such as "inventory mcp[2]: ..."; otherwise the item is dropped
                    // and counted.
                    if (strict) {
                        throw support::ValueError("inventory " + key + "[" + std::to_string(position) +
                                                  "]: " + bad.what());
                    }
                    ++rejected;
                }
            }
        }
        if (key == "agents") {
            // One item per agent id: the first stays.
            Json unique = Json::array();
            std::vector<std::string> seen;
            for (Json& item : cleaned) {
                // Refers into the item, so the id is copied into `seen` before the item is moved
                // away. Repeats are dropped without being counted as rejected.
                const std::string& agent = item["agent"].get_ref<const std::string&>();
                if (std::find(seen.begin(), seen.end(), agent) != seen.end()) continue;
                seen.push_back(agent);
                unique.push_back(std::move(item));
            }
            cleaned = std::move(unique);
        }
        result[key] = std::move(cleaned);
    }
    result["truncated"] = truncated;
    // An input that carries 3 and has two bad items gives 5, so passing a result through again
    // keeps its earlier count.
    result["rejected"] = rejected + carried_rejected(member(raw, "rejected"));
    return result;
}

}  // namespace contracts::inventory
