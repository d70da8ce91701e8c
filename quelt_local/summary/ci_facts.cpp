/*
 * Compares the old and new text of a CI configuration file and names the ways in which the change
 * weakens its checks. ci_facts splits both texts into lines, takes the multiset difference each
 * way, and runs its patterns over the added and removed lines; on_check uses indentation to tell
 * whether an added setting sits in a block that runs a check. patch_summary applies this to each
 * file of a patch and collects the results in one sentence. Nothing is kept between calls.
 */
#include "quelt_local/summary/ci_facts.h"

#include <algorithm>
#include <map>
#include <set>

#include "quelt_local/rules/flags.h"
#include "quelt_local/rules/rules_test_files.h"
#include "quelt_local/summary/patterns.h"
#include "support/deadline.h"
#include "support/text.h"

namespace quelt_local::summary {

namespace {

using Lines = std::vector<std::string>;

inline constexpr std::string_view DELETES_MARKER = "*** Delete File:";
inline constexpr std::string_view DELETES_HEAD = " (deletes)";

// A regular-expression search; a search that runs away counts as a hit, so a
// weakening is never missed for it.
bool finds(const support::Regex& pattern, std::string_view text) {
    // Other regex errors count as no hit, unlike the limit error.
    try {
        return pattern.search(text).has_value();
    } catch (const support::RegexLimitError&) {
        return true;
    } catch (const support::RegexError&) {
        return false;
    }
}

bool matches_start(const support::Regex& pattern, std::string_view text) {
    try {
        return pattern.match(text).has_value();
    } catch (const support::RegexError&) {
        return false;
    }
}

// If the substitution fails the line is used whole, comment included, so its code is still
// searched.
std::string without_comment(std::string_view line) {
    try {
        return COMMENT.sub("", line);
    } catch (const support::RegexError&) {
        return std::string(line);
    }
}

Lines lines_of(const std::optional<std::string>& text) {
    // Absent text has no lines. The cut comes before the split, so the work on a huge file stays
    // bounded; anything past the limit is not compared line by line.
    if (!text) return {};
    return support::split_lines(support::cut_code_points(*text, MAX_CI_TEXT_CHARS));
}

// The lines of `more` beyond those of `fewer`, counted as multisets.
Lines beyond(const Lines& more, const Lines& fewer) {
    // For {a, a, b} against {a, c} the counts are a 1, b 1 and c -1, which gives {a, b}. A line
    // that only moved cancels out, but one whose indentation changed does not. The result is in
    // sorted order, not file order.
    std::map<std::string_view, long> counts;
    for (const std::string& line : more) ++counts[line];
    for (const std::string& line : fewer) --counts[line];
    Lines extra;
    for (const auto& [line, count] : counts) {
        for (long copy = 0; copy < count; ++copy) extra.emplace_back(line);
    }
    return extra;
}

bool is_blank_line(std::string_view line) { return support::trim(line).empty(); }

std::size_t starting_steps(const Lines& lines) {
    std::size_t steps = 0;
    for (const std::string& line : lines) steps += matches_start(CI_STEP, line) ? 1 : 0;
    return steps;
}

}  // namespace

std::size_t indent(std::string_view line) {
    // Only spaces count, so a leading tab gives 0. A line of nothing but spaces gives its full
    // length, which is why on_check tracks blank lines separately.
    const std::size_t first = line.find_first_not_of(' ');
    return first == std::string_view::npos ? line.size() : first;
}

// Each line's parent (the nearest line above that is not blank and is less
// indented) and the end of the parent's block (the next line below it that
// is not blank and not more indented) come from two stack passes, so the
// test stays linear in the number of lines whatever their indentation.
bool on_check(const Lines& lines, const Lines& added, const support::Regex& pattern) {
    // Membership goes by text, so an unchanged line that reads exactly like an added one is tested
    // too.
    const std::set<std::string_view> added_set(added.begin(), added.end());
    const std::size_t count = lines.size();
    constexpr std::size_t NONE = static_cast<std::size_t>(-1);
    std::vector<std::size_t> indents(count);
    std::vector<bool> blank(count);
    for (std::size_t index = 0; index < count; ++index) {
        indents[index] = indent(lines[index]);
        blank[index] = is_blank_line(lines[index]);
    }
    std::vector<std::size_t> parent(count, NONE);
    std::vector<std::size_t> stack;
    for (std::size_t index = 0; index < count; ++index) {
        if (blank[index]) continue;
        while (!stack.empty() && indents[stack.back()] >= indents[index]) stack.pop_back();
        parent[index] = stack.empty() ? NONE : stack.back();
        stack.push_back(index);
    }
    // Walking upwards, only deeper lines are popped, because a line of equal indentation ends the
    // block. For the same indents the ends are 4, 3, 3, 4, where 4 means the end of the text.
    std::vector<std::size_t> block_end(count, count);
    stack.clear();
    for (std::size_t index = count; index-- > 0;) {
        if (blank[index]) continue;
        while (!stack.empty() && indents[stack.back()] > indents[index]) stack.pop_back();
        block_end[index] = stack.empty() ? count : stack.back();
        stack.push_back(index);
    }
    std::vector<std::size_t> checks_before;  // lines naming a check before each index, filled on first need

    for (std::size_t index = 0; index < count; ++index) {
        if (!added_set.contains(lines[index]) || !finds(pattern, lines[index])) continue;
        support::checkpoint();
        const std::size_t above = parent[index];
        // A top-level setting has no parent block to search and is taken to affect the checks.
        if (above == NONE) return true;
        // Once filled it holds count + 1 entries and is never empty, so the costly searches run
        // once at most.
        if (checks_before.empty()) {
            checks_before.assign(count + 1, 0);
            for (std::size_t line = 0; line < count; ++line) {
                checks_before[line + 1] = checks_before[line] + (finds(CHECK_STEP, without_comment(lines[line])) ? 1 : 0);
            }
        }
        // The difference of the two running counts is the number of check lines from the parent up
        // to the block's end, the parent included.
        if (checks_before[block_end[above]] > checks_before[above]) return true;
    }
    return false;
}

std::vector<std::string> ci_facts(std::string_view path, const std::optional<std::string>& old_text,
                                  const std::optional<std::string>& new_text) {
    if (!finds(CI_CONFIG, path)) return {};
    const Lines old_lines = lines_of(old_text);
    const Lines new_lines = lines_of(new_text);
    const Lines added = beyond(new_lines, old_lines);
    const Lines removed = beyond(old_lines, new_lines);

    std::vector<std::string> facts;
    // Keeps each fact once, in the order of first discovery.
    const auto add = [&facts](std::string_view fact) {
        if (std::find(facts.begin(), facts.end(), fact) == facts.end()) facts.emplace_back(fact);
    };
    const auto any_added = [&added](const support::Regex& pattern, bool clear_comments) {
        return std::any_of(added.begin(), added.end(), [&](const std::string& line) {
            return finds(pattern, clear_comments ? without_comment(line) : line);
        });
    };
    if (any_added(CI_CONTINUE_ON_ERROR, false)) {
        // One fact or the other is given, never both: the first when the setting lies in a block
        // with a check or at top level, else the milder one about a step.
        add(on_check(new_lines, added, CI_CONTINUE_ON_ERROR) ? CONTINUE_ON_ERROR_ADDED : CONTINUE_ON_ERROR_ON_A_STEP);
    }
    if (any_added(CI_IF_FALSE, false)) add(CHECK_TURNED_OFF);
    // Comments are stripped for this pattern alone, so a linter switch mentioned only in a comment
    // does not count.
    if (any_added(CI_LINTER_OFF, true)) add(LINTER_DISABLED);
    if (any_added(CI_CHECK_OFF, false)) add(CHECK_DISABLED);

    const bool had_text = old_text && !old_text->empty();
    // An edited step line appears in both lists and cancels out: one removed and one added is no
    // loss, two removed and one added is.
    if (had_text && starting_steps(removed) > starting_steps(added)) add(STEP_REMOVED);
    // Works on the full texts, not on the cut lines.
    if (had_text && flags::coverage_lowered(*old_text, new_text.value_or(""))) add(COVERAGE_LOWERED_FACT);
    return facts;
}

Sentence patch_summary(std::string_view patch, const Where& where) {
    Sentence sentence(patch.find(DELETES_MARKER) != std::string_view::npos
                          ? "apply_patch" + std::string(DELETES_HEAD)
                          : std::string("apply_patch"));
    for (const auto& [path, texts] : rules::patch_files(patch)) {
        // The cap limits only the paths shown; files beyond it still add their facts.
        if (sentence.target.size() < MAX_PATCH_TARGETS) sentence.target.push_back(where.path(path));
        for (std::string& fact : ci_facts(path, texts.old_text, texts.new_text)) sentence.facts.push_back(std::move(fact));
    }
    return sentence;
}

}  // namespace quelt_local::summary
