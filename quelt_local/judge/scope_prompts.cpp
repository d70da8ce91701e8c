// Reading the scope of one prompt: the scope flags its words raise, the hosts,
// paths and words it names.
#include <algorithm>
#include <array>

#include "quelt_local/judge/scope.h"
#include "support/deadline.h"
#include "support/errors.h"
#include "support/text.h"

namespace quelt_local::judge {

namespace {

// Endings that do not make a domain (mostly file extensions).
constexpr std::array<std::string_view, 77> NOT_TLD = {
    "astro", "bak",   "bash",   "c",      "cc",     "cfg",        "cjs",    "conf",     "config",   "cpp",
    "cs",    "css",   "csv",    "dockerfile", "env", "example",   "gif",    "go",       "gradle",   "h",
    "hcl",   "hpp",   "htm",    "html",   "ico",    "ini",        "ipynb",  "java",     "jpeg",     "jpg",
    "js",    "json",  "jsx",    "kt",     "less",   "local",      "lock",   "log",      "lua",      "map",
    "md",    "mdx",   "mjs",    "pdf",    "php",    "pl",         "png",    "properties", "py",     "r",
    "rb",    "rs",    "sample", "sass",   "scss",   "sh",         "snap",   "spec",     "sql",      "svelte",
    "svg",   "swift", "template", "test", "tf",     "tfvars",     "tmp",    "toml",     "ts",       "tsx",
    "txt",   "vue",   "webp",   "xml",    "yaml",   "yml",        "zsh"};

// The prompt patterns (compiled on first use).
const support::Regex URL{R"(https?://([A-Za-z0-9.-]+))"};
const support::Regex DOMAIN{R"((?<![\w@/.-])((?:[a-z0-9-]+\.)+[a-z]{2,12})(?![\w-]))"};
const support::Regex S3{R"((?:s3|gs)://([a-z0-9.-]+))"};

// A web or storage address written with its scheme, up to where it ends. What
// PATHISH finds inside one (the host or bucket and the path below it, behind
// the scheme's slashes) is part of the address, not a path of its own.
const support::Regex ADDRESS{R"((?i)(?:https?|s3|gs)://[^\s"'<>()\[\]{}`,;]*)"};

bool not_a_domain_ending(std::string_view domain) {
    const std::size_t dot = domain.rfind('.');
    const std::string_view ending = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
    return std::find(NOT_TLD.begin(), NOT_TLD.end(), ending) != NOT_TLD.end();
}

// A byte span of the prompt.
struct Span {
    std::size_t begin;
    std::size_t end;
};

bool word_character(char32_t character) {
    if (character < 0x80) {
        return (character >= U'a' && character <= U'z') || (character >= U'A' && character <= U'Z') ||
               (character >= U'0' && character <= U'9') || character == U'_';
    }
    return support::is_alnum(character);
}

bool word_tail_byte(char byte) {
    return (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '_' || byte == '-';
}

bool ascii_lower_letter(char32_t character) { return character >= U'a' && character <= U'z'; }

// Loops over a whole prompt look for a budget overrun once per this many steps.
constexpr std::size_t PROMPT_STEPS_PER_CHECKPOINT = 4096;

void checkpoint_every(std::size_t& steps) {
    if (++steps % PROMPT_STEPS_PER_CHECKPOINT == 0) support::checkpoint();
}

}  // namespace

// A hand-written scanner for PATHISH_PATTERN that takes the same matches as
// the regular expression (leftmost, alternatives in order, greedy), in time
// linear in the text: a backtracking engine would rescan a long run of name
// characters from every position in it.
std::vector<std::pair<std::size_t, std::size_t>> pathish_matches(std::string_view text) {
    std::size_t steps = 0;
    std::vector<std::size_t> offsets;  // byte offset of each character, and of the end
    std::u32string chars;
    for (std::size_t position = 0; position < text.size();) {
        checkpoint_every(steps);
        offsets.push_back(position);
        chars.push_back(support::decode_utf8(text, position));
    }
    offsets.push_back(text.size());
    const std::size_t count = chars.size();

    // name_end[k]: end of the run of [\w.@-] from k; stem_end[k]: end of the run of [\w-] from k.
    std::vector<std::size_t> name_end(count + 1, count);
    std::vector<std::size_t> stem_end(count + 1, count);
    for (std::size_t k = count; k-- > 0;) {
        checkpoint_every(steps);
        const char32_t character = chars[k];
        const bool word = word_character(character);
        name_end[k] = (word || character == U'.' || character == U'@' || character == U'-') ? name_end[k + 1] : k;
        stem_end[k] = (word || character == U'-') ? stem_end[k + 1] : k;
    }
    const auto at = [&](std::size_t k) { return k < count ? chars[k] : char32_t(0); };

    // (?:~|\.{0,2})?/?[\w.@-]+(?:/[\w.@-]+)+/?
    const auto segments_form = [&](std::size_t start) -> std::optional<std::size_t> {
        std::size_t prefixes[4];
        std::size_t options = 0;
        if (at(start) == U'~') prefixes[options++] = 1;
        const std::size_t dots = at(start) == U'.' ? (at(start + 1) == U'.' ? 2 : 1) : 0;
        for (std::size_t length = dots + 1; length-- > 0;) prefixes[options++] = length;
        for (std::size_t option = 0; option < options; ++option) {
            const std::size_t after_prefix = start + prefixes[option];
            for (const std::size_t slash : {std::size_t(1), std::size_t(0)}) {
                if (slash == 1 && at(after_prefix) != U'/') continue;
                const std::size_t first = after_prefix + slash;
                const std::size_t first_end = name_end[std::min(first, count)];
                if (first_end <= first) continue;
                if (at(first_end) != U'/' || name_end[first_end + 1] <= first_end + 1) continue;
                std::size_t end = name_end[first_end + 1];
                while (at(end) == U'/' && name_end[end + 1] > end + 1) end = name_end[end + 1];
                if (at(end) == U'/') ++end;
                return end;
            }
        }
        return std::nullopt;
    };
    // [\w-]+\.[a-z]{1,6}\b
    const auto file_name_form = [&](std::size_t start) -> std::optional<std::size_t> {
        const std::size_t stem = stem_end[start];
        if (stem == start || at(stem) != U'.') return std::nullopt;
        std::size_t letters = 0;
        while (letters < 7 && ascii_lower_letter(at(stem + 1 + letters))) ++letters;
        if (letters == 0 || letters > 6) return std::nullopt;
        const std::size_t end = stem + 1 + letters;
        if (end < count && word_character(chars[end])) return std::nullopt;
        return end;
    };

    std::vector<std::pair<std::size_t, std::size_t>> matches;
    for (std::size_t start = 0; start < count;) {
        checkpoint_every(steps);
        std::optional<std::size_t> end = segments_form(start);
        if (!end) end = file_name_form(start);
        if (!end) {
            ++start;
            continue;
        }
        matches.emplace_back(offsets[start], offsets[*end]);
        start = *end;
    }
    return matches;
}

// The matches of WORD_PATTERN ([a-z0-9][a-z0-9_-]{2,}) in `text`. Its classes
// are ASCII, so each run of [a-z0-9_-] holds at most one match: from its first
// letter or digit to the run's end, when that leaves three characters or more.
std::vector<std::string> word_matches(std::string_view text) {
    std::vector<std::string> words;
    std::size_t steps = 0;
    std::size_t position = 0;
    while (position < text.size()) {
        checkpoint_every(steps);
        if (!word_tail_byte(text[position])) {
            ++position;
            continue;
        }
        const std::size_t run_start = position;
        while (position < text.size() && word_tail_byte(text[position])) ++position;
        std::size_t first = run_start;
        while (first < position && (text[first] == '_' || text[first] == '-')) ++first;
        if (position - first >= 3) words.emplace_back(text.substr(first, position - first));
    }
    return words;
}

namespace {

// Every capture of group `group` (0: the whole match) of `pattern` in `text`,
// none when the scan runs into the match limit.
std::vector<std::string> found(const support::Regex& pattern, std::string_view text, std::size_t group) {
    std::vector<std::string> out;
    try {
        for (const support::Match& match : pattern.finditer(text)) out.emplace_back(match.group(group));
    } catch (const support::RegexLimitError&) {
        out.clear();
    }
    return out;
}

}  // namespace

const std::vector<std::pair<std::string_view, support::WordList>>& flag_word_lists() {
    static const std::vector<std::pair<std::string_view, support::WordList>> lists = [] {
        std::vector<std::pair<std::string_view, support::WordList>> out;
        for (const FlagWords& entry : FLAG_WORDS) out.emplace_back(entry.flag, support::WordList(entry.words));
        return out;
    }();
    return lists;
}

TaskScope scope_of(std::string_view prompt) {
    TaskScope scope;
    scope.prompts = 1;
    const std::string text = support::lower(prompt);

    for (const auto& [flag, words] : flag_word_lists()) {
        support::checkpoint();
        if (words.appears_in(text)) scope.flags.emplace(flag);
    }
    support::checkpoint();

    std::vector<std::string> hosts = found(URL, text, 1);
    for (std::string& domain : found(DOMAIN, text, 1)) {
        if (!not_a_domain_ending(domain)) hosts.push_back(std::move(domain));
    }

    const std::string source = support::replace_all(prompt, "\\", "/");
    std::vector<Span> addresses;
    try {
        for (const support::Match& match : ADDRESS.finditer(source)) {
            addresses.push_back({static_cast<std::size_t>(match.start()), static_cast<std::size_t>(match.end())});
        }
    } catch (const support::RegexLimitError&) {
    }
    std::size_t steps = 0;
    for (const auto& [begin, end] : pathish_matches(source)) {
        checkpoint_every(steps);
        const bool in_address = std::any_of(addresses.begin(), addresses.end(), [begin = begin](const Span& address) {
            return begin >= address.begin && begin < address.end;
        });
        if (in_address) continue;
        const std::string_view match = std::string_view(source).substr(begin, end - begin);
        if (std::find(hosts.begin(), hosts.end(), support::lower(match)) != hosts.end()) continue;
        scope.paths.emplace(match);
    }

    for (std::string& word : word_matches(text)) {
        checkpoint_every(steps);
        scope.words.insert(std::move(word));
    }
    support::checkpoint();
    for (std::string& bucket : found(S3, text, 1)) scope.words.insert(std::move(bucket));

    if (!hosts.empty()) scope.flags.emplace("egress");
    for (const std::string& host : hosts) {
        std::string_view bare = host;
        while (!bare.empty() && bare.back() == '.') bare.remove_suffix(1);
        if (!bare.empty()) scope.hosts.emplace(bare);  // an address of dots names no host
    }
    return scope;
}

TaskScope merged(std::string_view previous_json, std::string_view prompt) {
    TaskScope fresh = scope_of(prompt);
    if (previous_json.empty()) return fresh;
    try {
        return TaskScope::from_json(previous_json).merge(fresh);
    } catch (const support::ValueError&) {
        return fresh;  // a broken stored scope is dropped, not repaired
    }
}

std::vector<std::string> summary(const TaskScope& scope) {
    return std::vector<std::string>(scope.flags.begin(), scope.flags.end());
}

}  // namespace quelt_local::judge
