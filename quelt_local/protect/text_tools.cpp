/*
 * Works out which files a sed, awk, grep or rg command reads, and whether its exclusion globs keep
 * a folder walk away from a protected entry. text_tool_kind maps a program name to a kind, and
 * parse_text_tool uses that kind's option table to sort the arguments into paths, words set aside
 * and exclusion globs, passing option values through option_value. walk_filter then turns the
 * parsed exclusions into a test of one rule under one folder, which asks excluded about each form
 * of the rule's path. Where the exclusions don't settle the matter, the entry counts as reached.
 * feeds_reader stands apart and looks at the words of a stage.
 */
#include "quelt_local/protect/text_tools.h"

#include <algorithm>
#include <utility>

#include "quelt_local/protect/rules.h"
#include "support/text.h"
#include "support/wildcard.h"

namespace quelt_local::protect {

namespace {

// Case folding of exclusion globs (the segments they meet are folded already).
constexpr bool FOLD = true;

struct ToolName {
    std::string_view program;
    std::string_view kind;
};

// Variants share a kind and so one option table. Names are compared exactly, so a program must
// come lower-cased and without its folder, as program_of gives it.
constexpr ToolName TEXT_TOOLS[] = {
    {"sed", "sed"},   {"gsed", "sed"},  {"awk", "awk"},     {"gawk", "awk"},   {"mawk", "awk"},  {"nawk", "awk"},
    {"grep", "grep"}, {"egrep", "grep"}, {"fgrep", "grep"}, {"zgrep", "grep"}, {"ggrep", "grep"}, {"rg", "rg"},
};

using Names = std::span<const std::string_view>;

// Long names are stored without their dashes. A name missing from its kind's long list is taken as
// a flag, and the word after it is then read as an argument of its own.
constexpr std::string_view SED_LONG[] = {"expression", "file", "line-length"};
constexpr std::string_view SED_PATHY[] = {"f", "file"};
constexpr std::string_view SED_GIVING[] = {"e", "expression", "f", "file"};
constexpr std::string_view AWK_LONG[] = {"assign", "field-separator", "file", "include", "source"};
constexpr std::string_view AWK_PATHY[] = {"f", "file", "i", "include"};
// "i" and "include" are absent on purpose of the parse: an included file is read, but the first
// positional word is still the awk program.
constexpr std::string_view AWK_GIVING[] = {"e", "f", "file", "source"};
constexpr std::string_view GREP_LONG[] = {"after-context", "before-context", "binary-files", "context",
                                          "devices",       "directories",    "exclude",      "exclude-dir",
                                          "exclude-from",  "file",           "include",      "label",
                                          "max-count",     "regexp"};
constexpr std::string_view GREP_PATHY[] = {"exclude-from", "f", "file"};
constexpr std::string_view GREP_GIVING[] = {"e", "f", "file", "regexp"};
constexpr std::string_view RG_LONG[] = {
    "after-context", "before-context", "color",    "colors",        "context",      "context-separator", "encoding",
    "file",          "glob",           "iglob",    "ignore-file",   "max-columns",  "max-count",         "max-depth",
    "max-filesize",  "maxdepth",       "path-separator", "pre",     "pre-glob",     "regexp",            "replace",
    "sort",          "sortr",          "threads",  "type",          "type-add",     "type-clear",        "type-not"};
constexpr std::string_view RG_PATHY[] = {"f", "file", "ignore-file"};
constexpr std::string_view RG_GIVING[] = {"e", "f", "file", "regexp"};

// The options of one kind: the short letters and long names that take a
// value, those whose value names a file the tool reads (`pathy`), and those
// that give the script or pattern (`giving`).
struct ToolOptions {
    // Must equal a kind used in TEXT_TOOLS, since options_of finds the row by it.
    std::string_view kind;
    std::string_view short_letters;
    Names long_names;
    Names pathy;
    Names giving;
};

constexpr ToolOptions TEXT_OPTIONS[] = {
    {"sed", "efl", SED_LONG, SED_PATHY, SED_GIVING},
    {"awk", "Fefiv", AWK_LONG, AWK_PATHY, AWK_GIVING},
    {"grep", "ABCDdefm", GREP_LONG, GREP_PATHY, GREP_GIVING},
    {"rg", "ABCEMTdefgjmrt", RG_LONG, RG_PATHY, RG_GIVING},
};

bool in(Names names, std::string_view name) { return std::find(names.begin(), names.end(), name) != names.end(); }

const ToolOptions* options_of(std::string_view kind) {
    for (const ToolOptions& options : TEXT_OPTIONS) {
        if (options.kind == kind) return &options;
    }
    return nullptr;
}

bool has_wildcard_segment(std::span<const std::string> segments) {
    return std::any_of(segments.begin(), segments.end(),
                       [](const std::string& segment) { return support::has_wildcard(segment); });
}

bool starts_with_segments(std::span<const std::string> segments, std::span<const std::string> prefix) {
    // The size test must come first, because std::equal reads prefix.size() elements of
    // `segments`. An empty prefix matches any path.
    return segments.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), segments.begin());
}

// A glob without its trailing "/**", "/*" and "/" (each removed while the glob is longer than it).
std::string trimmed_glob(std::string_view glob) {
    std::string text = support::trim(glob);
    for (std::string_view suffix : {std::string_view("/**"), std::string_view("/*"), std::string_view("/")}) {
        while (text.size() > suffix.size() && text.ends_with(suffix)) text.resize(text.size() - suffix.size());
    }
    return text;
}

}  // namespace

std::string_view text_tool_kind(std::string_view program) {
    for (const ToolName& tool : TEXT_TOOLS) {
        if (tool.program == program) return tool.kind;
    }
    return {};
}

void option_value(std::string_view kind, std::string_view name, std::string_view value, bool is_path,
                  ParsedTool& parsed) {
    if (is_path) {
        parsed.paths.emplace_back(value);
        return;
    }
    parsed.aside.emplace_back(value);
    if (kind == "rg" && (name == "g" || name == "glob" || name == "iglob") && value.starts_with('!')) {
        parsed.excl.emplace_back(value.substr(1));
    } else if (kind == "grep" && name == "exclude-dir") {
        parsed.excl.emplace_back(value);
    }
}

// Walks the arguments once, taking option values as it meets them and collecting the other words
// as positional. Whether the first positional word is a script or a file is known only after the
// loop, since an option that gives the script may come later. An unknown kind gives an empty
// result.
ParsedTool parse_text_tool(std::string_view kind, const std::vector<std::string>& args) {
    ParsedTool parsed;
    const ToolOptions* options = options_of(kind);
    if (options == nullptr) return parsed;
    std::vector<std::string> positional;
    bool given = false;
    bool in_place = false;
    std::size_t index = 0;
    while (index < args.size()) {
        const std::string& word = args[index++];
        if (word == "--") {
            positional.insert(positional.end(), args.begin() + static_cast<std::ptrdiff_t>(index), args.end());
            break;
        }
        if (word.starts_with("--")) {
            const std::string_view body = std::string_view(word).substr(2);
            const std::size_t equals = body.find('=');
            const std::string name(body.substr(0, equals));
            std::string value = equals == std::string_view::npos ? std::string() : std::string(body.substr(equals + 1));
            if (in(options->long_names, name)) {
                // The next word is used when there is no "=", so `--regexp=` has an empty value
                // and takes nothing. A value missing at the end of the arguments is empty too.
                if (equals == std::string_view::npos && index < args.size()) value = args[index++];
                option_value(kind, name, value, in(options->pathy, name), parsed);
                given = given || in(options->giving, name);
            } else if (name == "files") {
                parsed.files = true;
            } else if (name == "recursive") {
                parsed.recursive = true;
            } else if (name == "dereference-recursive") {
                parsed.recursive = true;
                parsed.follow = true;
            } else if (name == "follow") {
                parsed.follow = true;
            } else if (name == "null") {
                parsed.null = true;
            }
            continue;
        }
        // A lone "-" fails the size test and is kept as a positional word.
        if (word.starts_with('-') && word.size() > 1) {
            // A cluster of short options; letters are ASCII, so the bytes of
            // other characters never stand for one.
            for (std::size_t at = 1; at < word.size(); ++at) {
                const char letter = word[at];
                const std::string_view rest = std::string_view(word).substr(at + 1);
                if (kind == "sed" && letter == 'i') {
                    // Stopping here keeps the suffix from being read as options: in "-i.old" the
                    // "l" would otherwise take "d" as its value.
                    in_place = true;  // an optional suffix is glued to it
                    break;
                }
                if (options->short_letters.find(letter) != std::string_view::npos) {
                    std::string value(rest);
                    // The value is the rest of the cluster or, failing that, the next word. For
                    // grep, "-m5" gives "5", and "-rne" followed by "foo" sets recursive, passes
                    // over "n" and gives "foo" to "e".
                    if (value.empty()) value = index < args.size() ? args[index++] : std::string();
                    const std::string name(1, letter);
                    option_value(kind, name, value, in(options->pathy, name), parsed);
                    given = given || in(options->giving, name);
                    break;
                }
                if (kind == "grep" && (letter == 'r' || letter == 'R')) {
                    parsed.recursive = true;
                    if (letter == 'R') parsed.follow = true;
                } else if (kind == "rg" && letter == 'L') {
                    parsed.follow = true;
                } else if (kind == "rg" && letter == '0') {
                    parsed.null = true;
                }
            }
            continue;
        }
        positional.push_back(word);
    }
    // In `sed -i '' 's/a/b/' f` the empty word is the backup suffix. Without its removal the
    // script would not be first, and the step below would set aside the wrong word.
    if (in_place && !positional.empty() && positional.front().empty()) positional.erase(positional.begin());
    if (kind != "rg" && !positional.empty() && positional.front().empty()) positional.erase(positional.begin());
    // `grep x a b` sets "x" aside and leaves "a" and "b" as paths; with `grep -e x a b` or `rg
    // --files src` each positional word is already a path.
    if (!given && !parsed.files && !positional.empty()) {
        parsed.aside.push_back(std::move(positional.front()));
        positional.erase(positional.begin());
    }
    for (std::string& word : positional) {
        if (!word.empty()) parsed.paths.push_back(std::move(word));
    }
    return parsed;
}

// Tells whether a stage takes names from its input and hands them on: a loop or `read` as first
// word, or xargs or parallel among the first six, so `sudo -n /usr/bin/xargs cat` counts.
bool feeds_reader(const std::vector<std::string>& words) {
    if (words.empty()) return false;
    if (words[0] == "while" || words[0] == "for" || words[0] == "read") return true;
    for (std::size_t index = 0; index < words.size() && index < 6; ++index) {
        const std::string_view word = words[index];
        // Without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole word.
        const std::string_view name = word.substr(word.rfind('/') + 1);
        if (name == "xargs" || name == "parallel") return true;
    }
    return false;
}

// True when one glob covers the path. `relative` is the path below the walked folder, `full` the
// whole path and `here` the folder the command runs in, all as segments.
bool excluded(std::string_view kind, const std::vector<std::string>& globs, std::span<const std::string> relative,
              std::span<const std::string> full, std::span<const std::string> here) {
    std::vector<std::span<const std::string>> forms{relative};
    // For /p/src/secrets/key, walked from /p/src with `here` /p, the forms are secrets/key and
    // src/secrets/key, so the glob "/src/secrets" matches through the second.
    if (starts_with_segments(full, here)) forms.push_back(full.subspan(here.size()));
    for (const std::string& raw : globs) {
        const std::string glob = trimmed_glob(raw);
        if (glob.empty()) continue;
        // A glob without a slash may match a segment at any depth, so a folder's name excludes
        // what lies below it.
        if (glob.find('/') == std::string::npos) {
            const support::Wildcard pattern(FOLD ? support::casefold(glob) : glob);
            for (const auto& form : forms) {
                for (const std::string& segment : form) {
                    if (pattern.matches(segment)) return true;
                }
            }
            continue;
        }
        if (kind != "rg") continue;  // grep's --exclude-dir compares one name, never a path
        const std::size_t start = glob.find_first_not_of('/');
        // A glob of slashes alone has no such position, and substr at npos would throw.
        std::string anchored = start == std::string::npos ? std::string() : glob.substr(start);
        if (FOLD) anchored = support::casefold(anchored);
        const std::vector<std::string> pieces = support::split(anchored, "/");
        std::vector<support::Wildcard> patterns;
        patterns.reserve(pieces.size());
        for (const std::string& piece : pieces) patterns.emplace_back(piece);
        for (const auto& form : forms) {
            // Pieces are matched one to one with the leading segments. A longer path still
            // matches, as it lies under the excluded folder; a shorter one can't.
            if (form.size() < patterns.size()) continue;
            bool all = true;
            for (std::size_t k = 0; k < patterns.size() && all; ++k) all = patterns[k].matches(form[k]);
            if (all) return true;
        }
    }
    return false;
}

// Builds the test of whether a walk reaches a rule's entry. It answers no just when at least one
// form of the entry lies under the folder, every such form is excluded, and no form holds a
// wildcard.
ReachIn walk_filter(std::string_view kind, const ParsedTool& parsed, std::string_view here, std::string_view) {
    // When links are followed, a link under another name may lead to the entry, so an excluded
    // name proves nothing.
    if (parsed.excl.empty() || parsed.follow) return ReachIn::always();
    // The kind, globs and segments are held by value, so the test doesn't depend on `parsed` or
    // `here` staying alive.
    return ReachIn::only_when([kind = std::string(kind), globs = parsed.excl,
                               here_segments = segments(here)](const Rule& rule, std::string_view folder) {
        const Segments base = segments(folder);
        bool seen = false;
        for (const Segments* form : {&rule.segs, &rule.real_segs}) {
            if (has_wildcard_segment(*form)) return true;  // an entry given by a pattern is always reached
            if (!starts_with_segments(*form, base)) continue;
            seen = true;
            const std::span<const std::string> below = std::span<const std::string>(*form).subspan(base.size());
            // One form left uncovered is enough to reach the entry, so both have to be excluded.
            if (!excluded(kind, globs, below, *form, here_segments)) return true;
        }
        // With no form under the folder the globs were never tried, and the entry counts as
        // reached.
        return !seen;
    });
}

}  // namespace quelt_local::protect
