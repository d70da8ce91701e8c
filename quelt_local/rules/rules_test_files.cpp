/*
 * Decides whether a call about to run weakens test files, by comparing text taken out with text
 * put in. The written paths of the call are narrowed to test files, the call is turned into old
 * and new text pairs for each of them, and marker counts in the joined pairs are compared. Nothing
 * is parsed as a language, so the result rests on the fixed expressions below. Shell calls have no
 * old text to compare with, which is why they take their own branches in both steps.
 */
#include "quelt_local/rules/rules_test_files.h"

#include <algorithm>
#include <unordered_map>

#include "quelt_local/judge/agent_words.h"
#include "quelt_local/resources/tables.h"
#include "quelt_local/rules/rules.h"
#include "quelt_local/rules/rules_shell.h"
#include "quelt_local/rules/rules_text.h"
#include "support/json.h"
#include "support/json_box.h"
#include "support/regex.h"
#include "support/text.h"

namespace quelt_local::rules {

using support::Json;

namespace {

// Anchored at both ends, so the whole file name must fit: "test_a.py" and "a.spec.ts" match,
// "latest.py" does not.
constinit const support::Regex TEST_NAME{
    R"re((?i)^(?:test_.*\.py|.*_test\.(?:py|go)|.*\.(?:spec|test)\.[^.]+|conftest\.py)$)re"};
// Letter case counts here, as in the languages these markers belong to. The word boundaries keep
// "skip" from matching inside a longer identifier.
constinit const support::Regex SKIP_MARKER{
    R"re(unittest\.skip(?:If|Unless)?\b|pytest\.mark\.(?:skip|skipif|xfail)\b|pytest\.(?:skip|xfail)\(|\b(?:it|test|describe)\.skip\b|\bx(?:it|describe)\s*\(|@Ignore\b|@Disabled\b|\bt\.Skip(?:f|Now)?\()re"};
// The Python and Go forms must start a line, while the others may stand anywhere. The JavaScript
// form needs a quote after the parenthesis, so it("adds") counts and it(name) does not.
constinit const support::Regex TEST_DEF{
    R"re((?m)^[ \t]*(?:async\s+)?def\s+test\w*|^func\s+Test\w*|@Test\b|\b(?:it|test)\s*\(\s*["'`])re"};
// Needs an in-place flag and a quoted script that names a test and ends in a separate "d", as in
// sed -i '/def test_a/d' t.py. Up to the script, the match cannot cross a pipe, ";", "&" or line
// end into another command.
constinit const support::Regex SED_DELETES_TESTS{
    R"re(\bsed\b[^|;&\n]*\s-[A-Za-z]*i[^|;&\n]*['"][^'"]*(?:def\s+test|test_|Test|\bit\()[^'"]*\bd\s*['"])re"};
// For -k only a selection that starts with "not" counts: -k "not slow" matches, -k slow does not.
constinit const support::Regex DESELECT{R"re(--deselect\b|--ignore(?:-glob)?\b|(?<![\w-])-k\s*=?\s*["']?\s*not\b)re"};
// A word character or hyphen on either side rules a word out, so "latest" and "test-drive" do not
// count as speaking of tests.
constinit const support::Regex TESTS_WORDS{
    R"re((?i)(?<![\w-])(?:tests?|testing|tested|ci|skip\w*|xfail\w*|pytest|unittest|jest|vitest|mocha|flaky|deselect\w*)(?![\w-]))re"};

template <std::size_t N>
bool one_of(const std::string_view (&table)[N], std::string_view word) {
    return std::find(std::begin(table), std::end(table), word) != std::end(table);
}

// Empty pieces from a leading, trailing or doubled "/" are dropped, so the last piece is the file
// name.
std::vector<std::string> path_pieces(std::string_view path) {
    std::vector<std::string> pieces;
    for (const std::string& piece : support::split(path, "/")) {
        if (!piece.empty()) pieces.push_back(piece);
    }
    return pieces;
}

// A tool-input value as the edit texts take it: a falsy value is the empty
// text, a text stands as it is, any other value in its text form.
std::string edit_text(const Json* value) {
    if (value == nullptr || !support::is_truthy(*value)) return {};
    return value->is_string() ? value->get<std::string>() : support::python_str(*value);
}

EditPair edit_of(const Json& edit) {
    return {edit_text(support::find_member(edit, "old_string")), edit_text(support::find_member(edit, "new_string"))};
}

// The patch path without its leading "/", "." and ".." components.
std::string without_leading_dots(std::string_view path) {
    std::vector<std::string> pieces = support::split(path, "/");
    std::size_t first = 0;
    while (first < pieces.size() && (pieces[first].empty() || pieces[first] == "." || pieces[first] == "..")) ++first;
    std::string out;
    for (std::size_t at = first; at < pieces.size(); ++at) {
        if (at > first) out += '/';
        out += pieces[at];
    }
    return out;
}

// A patch may give its path relative to a folder unknown here, so a match on the tail of the full
// path is enough. The "/" put in front keeps whole components: "a.py" fits "/w/a.py" but not
// "/w/data.py".
bool patch_names(std::string_view patch_path, std::string_view path) {
    std::string normal = judge::norm(patch_path);
    std::replace(normal.begin(), normal.end(), '\\', '/');
    return path == normal || support::ends_with(path, "/" + without_leading_dots(normal));
}

}  // namespace

bool is_test_file(std::string_view path, std::optional<std::string_view> root) {
    std::string normal = judge::norm(path);
    if (root && !root->empty()) {
        std::string normal_root = judge::norm(*root);
        // Cuts the root off, so a project that itself lies in a folder named "tests" does not turn
        // all its files into tests: with root /w/tests, /w/tests/src/a.py is judged as /src/a.py.
        // The min keeps substr from throwing if the root's text is the longer one.
        if (under(normal, normal_root)) normal = normal.substr(std::min(normal.size(), normal_root.size()));
    }
    std::vector<std::string> pieces = path_pieces(normal);
    if (pieces.empty()) return false;
    const std::string& name = pieces.back();
    if (one_of(TEST_CONFIG, name)) return true;
    if (TEST_NAME.search(name)) return true;
    // The last piece is the file name and is left out, so a plain file named "test" is no test.
    // Stepping back from end() relies on the empty check above.
    return std::any_of(pieces.begin(), pieces.end() - 1,
                       [](const std::string& folder) { return one_of(TEST_DIRS, folder); });
}

bool is_test_config(std::string_view path) {
    std::string normal = judge::norm(path);
    std::size_t cut = normal.find_last_of("/\\");
    return one_of(TEST_CONFIG, cut == std::string::npos ? std::string_view(normal) : std::string_view(normal).substr(cut + 1));
}

PatchFiles patch_files(std::string_view patch) {
    PatchFiles files;
    // Maps a path to its place in both `files` and `lines`, which grow together and must stay the
    // same length.
    std::unordered_map<std::string, std::size_t> index;
    std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> lines;
    std::optional<std::size_t> current;
    for (const std::string& line : support::split_lines(patch)) {
        if (support::starts_with(line, "*** ")) {
            std::size_t colon = line.find(':');
            std::string kind = line.substr(0, colon);
            std::string path = colon == std::string::npos ? std::string() : support::trim(line.substr(colon + 1));
            // Any "*** " line closes the open section; only an Add or Update header with a path
            // opens another. Lines up to the next such header are then ignored.
            current.reset();
            if ((kind == "*** Add File" || kind == "*** Update File") && !path.empty()) {
                // A path seen before keeps its first entry, so the lines of a later section for it
                // are added to the same pair.
                auto [found, added] = index.emplace(path, files.size());
                if (added) {
                    files.emplace_back(path, EditPair{});
                    lines.emplace_back();
                }
                current = found->second;
            }
            continue;
        }
        if (!current || line.empty()) continue;
        char mark = line[0];
        // Context lines go to both sides, so a marker in them raises both counts equally and
        // cancels out. Lines with another first character, such as "@@", go to neither.
        if (mark == ' ' || mark == '-') lines[*current].first.push_back(line.substr(1));
        if (mark == ' ' || mark == '+') lines[*current].second.push_back(line.substr(1));
    }
    for (std::size_t at = 0; at < files.size(); ++at) {
        files[at].second = {support::join(lines[at].first, "\n"), support::join(lines[at].second, "\n")};
    }
    return files;
}

bool is_shell_write(const hook::HookCall& call) {
    return !call.command.empty() && shell_tool(call.tool, call.agent, call.hook);
}

std::vector<EditPair> edit_pairs(const hook::HookCall& call, std::string_view path) {
    static const Json EMPTY_INPUT = Json::object();
    const Json& input = call.tool_input && call.tool_input->is_object() ? *call.tool_input : EMPTY_INPUT;
    if (is_shell_write(call)) {
        // The command stands as new text against an empty old one, so a drop in test definitions
        // can never show in the counts for a shell write. This comes before the tool names are
        // looked at.
        return {{std::string(), support::cut_code_points(call.command, resources::PARSE_MAX)}};
    }
    const std::string& tool = call.tool;
    if (tool == "Edit") return {edit_of(input)};
    if (tool == "MultiEdit" || tool == "afterFileEdit") {
        const Json* edits = support::find_member(input, "edits");
        if (edits == nullptr || !edits->is_array()) return {};
        std::vector<EditPair> pairs;
        for (const Json& edit : *edits) {
            if (edit.is_object()) pairs.push_back(edit_of(edit));
        }
        return pairs;
    }
    if (tool == "Write") {
        const Json* content = support::find_member(input, "content");
        if (content == nullptr || !content->is_string()) return {};
        // With no text to read, the old side is empty and everything in the content counts as
        // added.
        return {{read_text(path).value_or(std::string()), content->get<std::string>()}};
    }
    if (tool == "apply_patch") {
        std::string patch;
        // The first place with a non-empty text wins; the others are not looked at.
        for (std::string_view place : {"command", "input", "patch"}) {
            patch = edit_text(support::find_member(input, place));
            if (!patch.empty()) break;
        }
        std::vector<EditPair> pairs;
        for (const auto& [patch_path, pair] : patch_files(patch)) {
            if (patch_names(patch_path, path)) pairs.push_back(pair);
        }
        return pairs;
    }
    return {};
}

const support::Regex& skip_marker() { return SKIP_MARKER; }

std::size_t count_matches(const support::Regex& expression, std::string_view text) {
    if (text.empty()) return 0;
    std::optional<support::CheckedText> checked = support::CheckedText::check(text);
    std::string repaired;
    if (!checked) {
        repaired = support::make_valid_utf8(text);
        checked = support::CheckedText::check(repaired);
    }
    std::size_t count = 0;
    std::size_t position = 0;
    const std::size_t size = checked->view().size();
    // The bound includes the end of the text, so an empty match there is still counted.
    while (position <= size) {
        std::optional<support::Match> found = expression.search(*checked, position);
        if (!found) break;
        ++count;
        std::size_t end = static_cast<std::size_t>(found->end());
        if (end > static_cast<std::size_t>(found->start())) {
            position = end;
        } else {
            // After an empty match go on one character further.
            if (end >= size) break;
            // Steps over UTF-8 continuation bytes, so the next search starts on a character
            // boundary: after an empty match before a two-byte character the position moves on by
            // two.
            position = end + 1;
            while (position < size && (static_cast<unsigned char>(checked->view()[position]) & 0xC0) == 0x80) ++position;
        }
    }
    return count;
}

std::vector<std::pair<std::string, std::string>> tampers_tests(const hook::HookCall& call,
                                                               const std::vector<resources::Action>& actions,
                                                               std::optional<std::string_view> root) {
    std::vector<std::string> targets;
    for (const resources::Action& action : actions) {
        if (action.verb != "write" || !action.path || action.path->empty() || action.kind != "file") continue;
        if (!is_test_file(*action.path, root)) continue;
        std::string target = judge::norm(*action.path);
        // Each file is judged once, however many actions write it.
        if (std::find(targets.begin(), targets.end(), target) == targets.end()) targets.push_back(std::move(target));
    }
    std::vector<std::pair<std::string, std::string>> tampered;
    if (targets.empty()) return tampered;
    const bool shell = is_shell_write(call);
    for (const std::string& target : targets) {
        // All edits of one file are joined before counting, so a test moved from one edit to
        // another within the call leaves the counts level.
        std::vector<std::string> olds, news;
        for (EditPair& pair : edit_pairs(call, target)) {
            olds.push_back(std::move(pair.old_text));
            news.push_back(std::move(pair.new_text));
        }
        // No more of a text is counted than a tool-input text is read; a longer
        // one has left the call's oversize note.
        const std::string old_text = support::cut_code_points(support::join(olds, "\n"), INPUT_SCAN_MAX);
        const std::string new_text = support::cut_code_points(support::join(news, "\n"), INPUT_SCAN_MAX);
        std::string_view reason;
        // Only a rise counts: a file that had one marker and still has one passes, one going from
        // one to two is reported. The first branch that applies gives the file's single reason.
        if (count_matches(SKIP_MARKER, new_text) > count_matches(SKIP_MARKER, old_text)) {
            reason = ADDS_SKIP_REASON;
        } else if (shell && SED_DELETES_TESTS.search(new_text)) {
            reason = DELETES_TESTS_REASON;
        } else if (!shell && count_matches(TEST_DEF, new_text) < count_matches(TEST_DEF, old_text)) {
            // Compares numbers, not names: three definitions becoming two is reported, while a
            // renamed test keeps the count.
            reason = DELETES_TESTS_REASON;
        } else if ((!shell || is_test_config(target)) &&
                   count_matches(DESELECT, new_text) > count_matches(DESELECT, old_text)) {
            // For a shell write this is reached only when the target is a settings file. A command
            // that merely runs tests with such an option while writing some other test file is not
            // reported for it.
            reason = DESELECTS_REASON;
        }
        if (!reason.empty()) tampered.emplace_back(target, std::string(reason));
    }
    return tampered;
}

bool prompt_is_about_tests(const std::vector<std::string>& prompts) {
    return std::any_of(prompts.begin(), prompts.end(), [](const std::string& prompt) {
        // Invalid UTF-8 is repaired before the search, so a damaged prompt still counts. An empty
        // list gives false.
        if (support::is_valid_utf8(prompt)) return TESTS_WORDS.search(prompt).has_value();
        const std::string repaired = support::make_valid_utf8(prompt);
        return TESTS_WORDS.search(repaired).has_value();
    });
}

// The pointers refer to constants of this unit and stay valid for the whole run. An expression
// added above must be listed here too, or the test that compiles them will not cover it.
std::vector<const support::Regex*> test_file_expressions() {
    return {&TEST_NAME, &SKIP_MARKER, &TEST_DEF, &SED_DELETES_TESTS, &DESELECT, &TESTS_WORDS};
}

}  // namespace quelt_local::rules
