// Reading the scope of one prompt: the scope flags its words raise, the hosts,
// paths and words it names.
#include <algorithm>
#include <array>

#include "quelt_local/judge/scope.h"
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
const support::Regex PATHISH{R"((?:~|\.{0,2})?/?[\w.@-]+(?:/[\w.@-]+)+/?|[\w-]+\.[a-z]{1,6}\b)"};
const support::Regex S3{R"((?:s3|gs)://([a-z0-9.-]+))"};
const support::Regex WORD{R"([a-z0-9][a-z0-9_-]{2,})"};

// A web or storage address written with its scheme, up to where it ends. What
// PATHISH finds inside one (the host or bucket and the path below it, behind
// the scheme's slashes) is part of the address, not a path of its own.
const support::Regex ADDRESS{R"((?i)(?:https?|s3|gs)://[^\s"'<>()\[\]{}`,;]*)"};

bool not_a_domain_ending(std::string_view domain) {
    const std::size_t dot = domain.rfind('.');
    const std::string_view ending = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
    return std::find(NOT_TLD.begin(), NOT_TLD.end(), ending) != NOT_TLD.end();
}

// ASCII characters that no PATHISH match can hold: anything but letters,
// digits and "_.@-/~". Other characters never end a run (a superset is safe).
bool ends_path_run(char character) {
    const auto byte = static_cast<unsigned char>(character);
    if (byte >= 0x80) return false;
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')) return false;
    return std::string_view("_.@-/~").find(character) == std::string_view::npos;
}

struct Span {
    std::size_t begin;
    std::size_t end;
};

// The PATHISH matches of `source` with their byte offsets. A match never
// crosses a character that ends a path run and the pattern looks at nothing
// outside its match but the character after it (never a word character
// there), so scanning run by run gives the matches of the whole text; runs
// with neither "/" nor "." cannot match and are skipped, which keeps long
// prompts cheap.
template <typename Visit>
void for_each_pathish(std::string_view source, Visit&& visit) {
    std::size_t start = 0;
    while (start < source.size()) {
        while (start < source.size() && ends_path_run(source[start])) ++start;
        std::size_t end = start;
        while (end < source.size() && !ends_path_run(source[end])) ++end;
        const std::string_view run = source.substr(start, end - start);
        if (run.find_first_of("/.") != std::string_view::npos) {
            try {
                for (const support::Match& match : PATHISH.finditer(run)) {
                    visit(start + static_cast<std::size_t>(match.start()), match.group());
                }
            } catch (const support::RegexLimitError&) {
                // A run so long that the scan was cut short: it names no usable path.
            }
        }
        start = end;
    }
}

// Every capture of group 1 (or the whole match) of `pattern` in `text`; a
// scan cut short by the match limit keeps what it found before.
std::vector<std::string> found(const support::Regex& pattern, std::string_view text, std::size_t group) {
    std::vector<std::string> out;
    std::size_t position = 0;
    try {
        while (position <= text.size()) {
            const std::optional<support::Match> match = pattern.search(text, position);
            if (!match) break;
            out.emplace_back(match->group(group));
            const auto end = static_cast<std::size_t>(match->end());
            position = end > static_cast<std::size_t>(match->start()) ? end : end + 1;  // no empty matches here
        }
    } catch (const support::RegexLimitError&) {
    }
    return out;
}

bool contains_pattern(const support::Regex& pattern, std::string_view text) {
    try {
        return pattern.search(text).has_value();
    } catch (const support::RegexLimitError&) {
        return false;
    }
}

}  // namespace

const std::vector<std::pair<std::string_view, support::Regex>>& flag_patterns() {
    static const std::vector<std::pair<std::string_view, support::Regex>> patterns = [] {
        std::vector<std::pair<std::string_view, support::Regex>> out;
        for (const FlagWords& entry : FLAG_WORDS) {
            std::vector<std::string_view> words(entry.words.begin(), entry.words.end());
            std::stable_sort(words.begin(), words.end(), [](std::string_view left, std::string_view right) {
                return support::code_point_length(left) > support::code_point_length(right);
            });
            std::string alternation;
            for (std::string_view word : words) {
                if (!alternation.empty()) alternation += '|';
                alternation += support::regex_escape(word);
            }
            out.emplace_back(entry.flag, support::Regex(R"((?<![\w.-])()" + alternation + R"()(?![\w-]))"));
        }
        return out;
    }();
    return patterns;
}

TaskScope scope_of(std::string_view prompt) {
    TaskScope scope;
    scope.prompts = 1;
    const std::string text = support::lower(prompt);

    for (const auto& [flag, pattern] : flag_patterns()) {
        if (contains_pattern(pattern, text)) scope.flags.emplace(flag);
    }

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
    for_each_pathish(source, [&](std::size_t offset, std::string_view match) {
        for (const Span& address : addresses) {
            if (offset >= address.begin && offset < address.end) return;
        }
        if (std::find(hosts.begin(), hosts.end(), support::lower(match)) != hosts.end()) return;
        scope.paths.emplace(match);
    });

    for (std::string& word : found(WORD, text, 0)) scope.words.insert(std::move(word));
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
