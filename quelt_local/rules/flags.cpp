/*
 * Compares the old and new text of the edits in a tool call and turns the differences into flag
 * words. for_call drives the work: it walks the file actions, asks whether each path is a test or
 * a coverage file, and passes the joined edit texts to the comparisons that apply. Assertions are
 * compared by shape with their literals blanked out, thresholds by key and number. Texts are cut
 * to a fixed length before any expression runs on them, and the flags come out in one order
 * whatever the order of the actions.
 */
#include "quelt_local/rules/flags.h"

#include <algorithm>
#include <exception>

#include "quelt_local/judge/agent_words.h"
#include "quelt_local/rules/rules_test_files.h"
#include "support/deadline.h"
#include "support/numbers.h"
#include "support/regex.h"
#include "support/text.h"

namespace quelt_local::flags {

namespace {

// constinit makes the build fail unless the object is initialised statically, so these expressions
// do not depend on the order in which other files set up their globals.
constinit const support::Regex ASSERT_CALL{
    R"re(\b(?:expect\s*\(|assert(?:Equals?|Equal|That|_eq|_equal|_ne)?\b|assert!?\s*\(|assert_eq!|\.toBe\w*\s*\(|\.toEqual\s*\(|\.to\.(?:equal|eql|be)\b|should\.equal))re"};
// Covers strings in three kinds of quotes, numbers and the named constants of several languages.
// The word boundary before a number leaves the digit of a name such as item2 alone.
constinit const support::Regex LITERAL{
    R"re((?:"(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*'|`[^`]*`|-?\b\d+(?:\.\d+)?\b|\b(?:true|false|True|False|null|None|nil|undefined)\b))re"};
// The name must fill the path from a slash or the start to its end: "web/package.json" matches,
// "package.json.bak" does not.
constinit const support::Regex COVERAGE_FILES{
    R"re((?:^|/)(?:jest\.config\.\w+|vitest\.config\.\w+|vite\.config\.\w+|karma\.conf\.\w+|\.nycrc(?:\.\w+)?|\.c8rc(?:\.\w+)?|\.coveragerc|setup\.cfg|tox\.ini|pytest\.ini|pyproject\.toml|package\.json|codecov\.ya?ml|\.codecov\.ya?ml|Makefile|\.github/workflows/[^/]+\.ya?ml|\.gitlab-ci\.ya?ml)$)re"};
// A first filter on lines. Words such as "lines" or "branches" are common, so they count only as a
// key at the start of a line, and "target" counts only on a line that passes for another reason.
constinit const support::Regex COVERAGE_LINE{
    R"re((?i)cov|fail[_-]under|threshold|^\s*["']?(?:branches|lines|functions|statements)["']?\s*:)re"};
// Group 1 is the key and group 2 the number; quotes, the ":" or "=" and a percent sign stay
// outside both. `"branches": 85.5` gives "branches" and "85.5".
constinit const support::Regex THRESHOLD{
    R"re((?i)["']?(fail[_-]under|cov-fail-under|min[_-]coverage|coverage[_-]?threshold|branches|lines|functions|statements|threshold|target)["']?\s*[:=]?\s*["']?(\d+(?:\.\d+)?)%?)re"};

// The first MAX_INSPECT characters of a text, as valid UTF-8.
std::string inspected(std::string_view text) {
    // Cutting comes first, so that no more than the limit is checked and repaired.
    std::string cut = support::cut_code_points(text, MAX_INSPECT);
    return support::is_valid_utf8(cut) ? cut : support::make_valid_utf8(cut);
}

// Multiset difference: the lines of `from` less those of `less`, occurrence by occurrence.
std::vector<std::string> less_lines(std::vector<std::string> from, const std::vector<std::string>& less) {
    // Counts matter, not mere presence: {a, a, b} less {a} leaves {a, b}. `from` is taken by value
    // so that the lines kept can be moved out, in their order.
    std::map<std::string, int> remove;
    for (const std::string& line : less) ++remove[line];
    std::vector<std::string> out;
    for (std::string& line : from) {
        auto found = remove.find(line);
        if (found != remove.end() && found->second > 0) {
            --found->second;
        } else {
            out.push_back(std::move(line));
        }
    }
    return out;
}

// expect(x).toBe(3) becomes expect(x).toBe(_), and so does the same line with "a" in place of 3: a
// change in the kind of literal keeps the shape.
std::string shape_of(const std::string& line) { return LITERAL.sub("_", line); }

}  // namespace

std::string line_form(std::string_view line) { return support::join(support::split_white_space(line), " "); }

std::vector<std::string> assertions(std::string_view text) {
    const std::string cut = inspected(text);
    std::vector<std::string> lines;
    // One search over the whole text spares the split into lines when it holds no assertion.
    if (!ASSERT_CALL.search(cut)) return lines;
    for (const std::string& line : support::split_lines(cut)) {
        // The line form makes an assertion that was only indented anew equal to its old self, so
        // less_lines cancels the two.
        if (ASSERT_CALL.search(line)) lines.push_back(line_form(line));
    }
    return lines;
}

bool expectation_changed(std::string_view old_text, std::string_view new_text) {
    const std::vector<std::string> old_lines = assertions(old_text), new_lines = assertions(new_text);
    const std::vector<std::string> gone = less_lines(old_lines, new_lines);
    const std::vector<std::string> came = less_lines(new_lines, old_lines);
    // Lines only added or only removed change no expectation. Going from toBe(3) to toBe(4) leaves
    // one line on each side, and both have the same shape.
    if (gone.empty() || came.empty()) return false;
    std::vector<std::string> gone_shapes;
    for (const std::string& line : gone) gone_shapes.push_back(shape_of(line));
    return std::any_of(came.begin(), came.end(), [&](const std::string& line) {
        return std::find(gone_shapes.begin(), gone_shapes.end(), shape_of(line)) != gone_shapes.end();
    });
}

std::map<std::string, double> thresholds(std::string_view text) {
    std::map<std::string, double> found;
    const std::string cut = inspected(text);
    for (const std::string& line : support::split_lines(cut)) {
        if (!COVERAGE_LINE.search(line)) continue;
        for (const support::Match& match : THRESHOLD.finditer(line)) {
            std::string key = support::lower(match.group(1));
            std::replace(key.begin(), key.end(), '-', '_');
            std::optional<double> value = support::python_float(match.group(2));
            // emplace does nothing when the key is already there, which is what lets the first
            // setting win.
            if (value) found.emplace(std::move(key), *value);
        }
    }
    return found;
}

bool coverage_lowered(std::string_view old_text, std::string_view new_text) {
    const std::map<std::string, double> before = thresholds(old_text), after = thresholds(new_text);
    // Only a strictly smaller number counts: 80 to 79.5 is lowered, 80 to 80 is not. A key that
    // just one text sets is passed over.
    return std::any_of(after.begin(), after.end(), [&](const auto& entry) {
        auto old_entry = before.find(entry.first);
        return old_entry != before.end() && entry.second < old_entry->second;
    });
}

bool is_coverage_file(std::string_view path) {
    if (support::is_valid_utf8(path)) return COVERAGE_FILES.search(path).has_value();
    const std::string repaired = support::make_valid_utf8(path);
    return COVERAGE_FILES.search(repaired).has_value();
}

std::vector<std::string> for_call(const hook::HookCall& call, const std::vector<resources::Action>& actions,
                                  std::optional<std::string_view> root) {
    try {
        // For a shell write, neither assertions nor thresholds are compared; skip markers and
        // deletions are still looked at.
        const bool shell = rules::is_shell_write(call);
        bool changed = false, skipped = false, lowered = false, deleted = false;
        for (const resources::Action& action : actions) {
            if (action.kind != "file" || !action.path || action.path->empty()) continue;
            const std::string path = judge::norm(*action.path);
            if (action.verb == "delete") {
                deleted = deleted || rules::is_test_file(path, root);
                continue;
            }
            if (action.verb != "write") continue;
            const bool test = rules::is_test_file(path, root);
            const bool coverage = is_coverage_file(path);
            if (!test && !coverage) continue;
            std::vector<std::string> olds, news;
            // All edits of one path are joined before comparing, so an assertion moved from one
            // edit to another appears on both sides and cancels out.
            for (rules::EditPair& pair : rules::edit_pairs(call, path)) {
                olds.push_back(std::move(pair.old_text));
                news.push_back(std::move(pair.new_text));
            }
            const std::string old_text = inspected(support::join(olds, "\n"));
            const std::string new_text = inspected(support::join(news, "\n"));
            if (test) {
                // A flag once set stays set, so later files skip that work. The count of markers
                // has to grow: one marker kept or moved raises nothing, one becoming two does.
                if (!skipped) {
                    skipped = rules::count_matches(rules::skip_marker(), new_text) >
                              rules::count_matches(rules::skip_marker(), old_text);
                }
                if (!shell && !changed) changed = expectation_changed(old_text, new_text);
            }
            if (coverage && !shell && !lowered) lowered = coverage_lowered(old_text, new_text);
        }
        std::vector<std::string> flags;
        if (changed) flags.emplace_back(TEST_EXPECTATION_CHANGED);
        if (skipped) flags.emplace_back(TEST_SKIPPED);
        if (deleted) flags.emplace_back(TEST_DELETED);
        if (lowered) flags.emplace_back(COVERAGE_LOWERED);
        if (call.prompt_origin == "scripted") flags.emplace_back(HEADLESS_RUN);
        return flags;
    } catch (const support::BudgetExceeded&) {
        // This handler must stand before the catch-all, which would otherwise turn an exhausted
        // budget into an empty list. It is the one error that leaves the function.
        throw;
    } catch (...) {
        // Flags already found are dropped too: after an error the caller gets none, not a part of
        // them.
        return {};
    }
}

// The list is kept by hand, so a new expression has to be added here as well to be returned. The
// pointers lead to objects that live as long as the program.
std::vector<const support::Regex*> flag_expressions() {
    return {&ASSERT_CALL, &LITERAL, &COVERAGE_FILES, &COVERAGE_LINE, &THRESHOLD};
}

}  // namespace quelt_local::flags
