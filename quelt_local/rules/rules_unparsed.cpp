// The guard check of a tool call the hook could not judge: the few places of
// the raw payload where a command or a file path stands, checked for the
// product's own files and commands and for the decoys, with every step bounded.
#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "contracts/user_rules_case.h"
#include "quelt_local/judge/agent_words.h"
#include "quelt_local/resources/pathnorm.h"
#include "quelt_local/resources/tables.h"
#include "quelt_local/rules/rules.h"
#include "quelt_local/rules/rules_decoys.h"
#include "quelt_local/rules/rules_mentions.h"
#include "quelt_local/rules/rules_pack.h"
#include "quelt_local/rules/rules_shell.h"
#include "quelt_local/rules/rules_text.h"
#include "quelt_local/base/hk.h"
#include "quelt_local/wire/device.h"
#include "support/json.h"
#include "support/json_box.h"
#include "support/regex.h"
#include "support/text.h"

namespace quelt_local::rules {

using support::Json;

namespace {

// A word that looks like a path: "~", "$HOME" or "${HOME}", or a run of word
// characters, dots and hyphens ending in "/", up to white space, a quote or a
// shell operator; not glued to a word, a dot, a colon or a hyphen before it.
constinit const support::Regex PATH_WORD{R"re((?<![\w.:-])(?:~|\$HOME\b|\$\{HOME\}|[\w.-]*/)[^\s'"<>|;&()`]*)re"};

// The payload's tool input as an object: a text stands for a command; any
// other value that is no object is an empty object. `made` holds what is not
// the payload's own object.
const Json& tool_input_of(const Json& payload, Json& made) {
    const Json* input = support::find_member(payload, "tool_input");
    if (input != nullptr && input->is_object()) return *input;
    made = Json::object();
    if (input != nullptr && input->is_string()) made["command"] = *input;
    return made;
}

// A command candidate's text: a list's items in their text form joined by
// blanks; a text as it stands; nothing for any other value.
std::string command_text(const Json* value) {
    if (value == nullptr) return {};
    if (value->is_string()) return value->get<std::string>();
    if (!value->is_array()) return {};
    std::string out;
    for (std::size_t index = 0; index < value->size(); ++index) {
        if (index > 0) out += ' ';
        out += support::python_str((*value)[index]);
    }
    return out;
}

// The finding of a named path in the product's data folders.
constexpr std::string_view UNREADABLE_OWN_FILES_REASON = "touches Quelt's own files (~/.quelt)";

void note_unless_noted(hook::HookCall& call, std::string_view note) {
    if (call.unchecked.empty()) call.unchecked = std::string(note);
}

// The byte length of the white-space character at `at`, or 0.
std::size_t white_space_at(std::string_view text, std::size_t at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) return byte == ' ' || (byte >= 0x09 && byte <= 0x0D) || (byte >= 0x1C && byte <= 0x1F) ? 1 : 0;
    std::size_t next = at;
    char32_t code_point = support::decode_utf8(text, next);
    return support::is_white_space(code_point) ? next - at : 0;
}

// Adds the path words of a shell text to `words` until they number
// PATH_WORDS_MAX; false when it stopped there. A path word holds no white
// space and needs a "/", "~" or "$", so each run between white space is
// searched on its own, and only when it holds one of them: the look-behind
// and "\b" see white space or an end at a run's edges either way.
bool add_path_words(std::string_view shell_text, std::vector<std::string>& words) {
    std::string text = support::cut_code_points(shell_text, SCAN_MAX);
    std::replace(text.begin(), text.end(), '\\', '/');
    if (!support::is_valid_utf8(text)) text = support::make_valid_utf8(text);
    const std::string_view whole(text);
    std::size_t at = 0;
    while (at < whole.size()) {
        if (std::size_t blank = white_space_at(whole, at)) {
            at += blank;
            continue;
        }
        std::size_t end = at;
        while (end < whole.size() && white_space_at(whole, end) == 0) {
            if (static_cast<unsigned char>(whole[end]) < 0x80) {
                ++end;
            } else {
                support::decode_utf8(whole, end);
            }
        }
        const std::string_view run = whole.substr(at, end - at);
        at = end;
        if (run.find_first_of("/~$") == std::string_view::npos) continue;
        std::size_t position = 0;
        while (position < run.size()) {
            std::optional<support::Match> found = PATH_WORD.search_valid(run, position);
            if (!found) break;
            words.emplace_back(found->group());
            if (words.size() >= PATH_WORDS_MAX) return false;
            // Every form takes at least one character, so a match is never empty.
            position = static_cast<std::size_t>(found->end());
        }
    }
    return true;
}

// The most distinct account names of "~name" words looked up in the account
// database for one call; a word past them is not looked at.
constexpr std::size_t ACCOUNT_LOOKUPS_MAX = 64;

// Account homes looked up for "~name" words, by name (none: no such account).
using AccountHomes = std::unordered_map<std::string, std::optional<std::string>>;

// The path word with a "~name" start replaced by that account's home folder,
// or as a relative path when there is no such account (as abspath reads it);
// none when the word would need one lookup more than ACCOUNT_LOOKUPS_MAX.
std::optional<std::string> with_account_home(const std::string& word, AccountHomes& homes) {
    if (!support::starts_with(word, "~") || resources::home_rest(word)) return word;
    std::size_t slash = word.find('/');
    std::string name = word.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    std::string rest = slash == std::string::npos ? std::string() : word.substr(slash);
    auto found = homes.find(name);
    if (found == homes.end()) {
        if (homes.size() >= ACCOUNT_LOOKUPS_MAX) return std::nullopt;
        found = homes.emplace(name, resources::user_home("~" + name)).first;
    }
    return found->second ? *found->second + rest : "./" + word;
}

}  // namespace

std::vector<const support::Regex*> unparsed_expressions() { return {&PATH_WORD}; }

RawTexts raw_texts(const hook::HookCall& call, const Json& payload) {
    RawTexts texts;
    Json made;
    const Json& input = tool_input_of(payload, made);
    texts.shell = shell_tool(call.tool, call.agent, call.hook);
    if (texts.shell) {
        for (const Json* candidate : {support::find_member(input, "command"), support::find_member(input, "cmd"),
                                      support::find_member(payload, "command")}) {
            std::string text = command_text(candidate);
            if (!text.empty()) texts.shell_texts.push_back(std::move(text));
        }
        return texts;
    }
    for (const Json* place : {support::find_member(input, "file_path"), support::find_member(input, "notebook_path"),
                              support::find_member(input, "path"), support::find_member(payload, "file_path")}) {
        if (place != nullptr && place->is_string() && !place->get_ref<const std::string&>().empty()) {
            texts.named_paths.push_back(place->get<std::string>());
        }
    }
    return texts;
}

std::optional<Hit> raw_self_hit(const RawTexts& texts, std::string_view home, bool fold) {
    for (const std::string& text : texts.shell_texts) {
        if (std::optional<Hit> hit = text_hit(text, home, fold)) return hit;
    }
    if (texts.named_paths.empty()) return std::nullopt;
    const std::vector<std::string> roots = quelt_roots();
    const std::string normal_home = judge::norm(home);
    for (const std::string& path : texts.named_paths) {
        bool own = mentions_root(path, roots, normal_home, fold);
        const std::string normal = judge::norm(path);
        for (std::size_t at = 0; !own && at < roots.size(); ++at) own = under(normal, roots[at], fold);
        if (own) return Hit(std::string(L1), std::string(UNREADABLE_OWN_FILES_REASON), "", false, false, true, false,
                            std::string(CODE_FILES));
    }
    return std::nullopt;
}

std::optional<Hit> unparsed_hit(hook::HookCall& call, const Json& payload, std::string_view home,
                                std::optional<std::string_view> platform) {
    const bool fold = contracts::user_rules::folds_case(platform);
    Json made;
    const Json& input = tool_input_of(payload, made);
    const RawTexts raw = raw_texts(call, payload);
    if (std::optional<Hit> hit = raw_self_hit(raw, home, fold)) return hit;
    const std::vector<std::string>& shell_texts = raw.shell_texts;
    const std::vector<std::string>& named_paths = raw.named_paths;
    for (const std::string& text : shell_texts) {
        const std::size_t length = support::code_point_length(text);
        if (length > resources::PARSE_MAX) {
            call.unchecked = std::to_string(length - resources::PARSE_MAX) + " characters past the parse limit";
        }
    }

    const std::optional<std::string> key = device::fingerprint_key();
    if (!key) return std::nullopt;
    std::shared_ptr<const Pack> pack = load_pack();
    const std::string cwd = !call.cwd.empty() ? call.cwd : !call.roots.empty() ? call.roots.front() : std::string();

    if (!pack->bait_paths.empty()) {
        std::vector<std::string> words = named_paths;
        for (const std::string& text : shell_texts) {
            if (!add_path_words(text, words)) note_unless_noted(call, DECOYS_UNCHECKED);
        }
        // A word written twice is hashed once.
        std::unordered_set<std::string> checked;
        AccountHomes homes;
        for (const std::string& word : words) {
            if (!checked.insert(word).second) continue;
            std::optional<std::string> path = with_account_home(word, homes);
            if (!path) {
                note_unless_noted(call, DECOYS_UNCHECKED);
                continue;
            }
            if (bait_path(*key, pack->bait_paths, *path, cwd, home)) {
                return Hit(std::string(L6), std::string(BAIT_FILE_REASON), "", true, true, true, false,
                           std::string(CODE_BAIT_FILE));
            }
        }
    }

    if (pack->bait_hashes.empty()) return std::nullopt;
    std::vector<std::string> texts;
    const std::ptrdiff_t left = strings(input, texts, SCAN_BUDGET);
    for (std::string_view place : {"command", "content"}) {
        const Json* value = support::find_member(payload, place);
        if (value == nullptr || !value->is_string()) continue;
        const std::string& text = value->get_ref<const std::string&>();
        if (std::find(texts.begin(), texts.end(), text) != texts.end()) continue;
        texts.push_back(support::cut_code_points(text, SCAN_MAX));
    }
    hk::ScanResult look = hk::scan(*key, token_hashes(*pack), texts);
    if (look.found) {
        return Hit(std::string(L6), std::string(BAIT_TOKEN_REASON), "", true, true, true, false,
                   std::string(CODE_BAIT_TOKEN));
    }
    if (!look.conclusive || left <= 0) note_unless_noted(call, DECOYS_UNCHECKED);
    return std::nullopt;
}

}  // namespace quelt_local::rules
