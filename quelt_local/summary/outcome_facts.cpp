/*
 * Finds short facts in tool output by pattern and names where the output came from. test_line
 * tries the runner formats in turn and then Go's package lines, result_facts runs a fixed series
 * of independent checks, and origin goes by the call itself and not its output. Pattern searches
 * here go through all_matches or first_match, which report a regex failure as no match, so the
 * checks after it still run.
 */
#include "quelt_local/summary/outcome_facts.h"

#include <algorithm>
#include <functional>

#include "quelt_local/resources/hosts.h"
#include "quelt_local/summary/outcome_patterns.h"
#include "quelt_local/summary/sentence.h"
#include "quelt_local/summary/where.h"
#include "support/json.h"
#include "support/json_box.h"
#include "support/text.h"

namespace quelt_local::summary {

namespace {

using MatchList = std::vector<support::Match>;

// Every match of a pattern; none when the pattern cannot read the text
// through (a run-away search), so one odd line costs only its own fact.
MatchList all_matches(const support::Regex& pattern, std::string_view text) {
    try {
        return pattern.finditer(text);
    } catch (const support::RegexError&) {
        return {};
    }
}

std::optional<support::Match> first_match(const support::Regex& pattern, std::string_view text) {
    try {
        return pattern.search(text);
    } catch (const support::RegexError&) {
        return std::nullopt;
    }
}

std::string group_text(const support::Match& match, std::size_t number) { return std::string(match.group(number)); }

// Only an "s" is added, so the word needs a regular plural: 1 gives "1 package", while 0 and 3
// give "0 packages" and "3 packages".
std::string plural(std::size_t count, std::string_view word) {
    return std::to_string(count) + " " + std::string(word) + (count == 1 ? "" : "s");
}

// One runner format: its pattern and what the last match gives.
struct TestFormat {
    // The table holds addresses and owns nothing, so the patterns must outlive it.
    const support::Regex* pattern;
    std::optional<std::string> (*format)(const support::Match&);
};

std::optional<std::string> pytest_format(const support::Match& match) {
    // The matched counts can end in a separator: "3 passed, 1 failed, " becomes "3 passed, 1
    // failed".
    std::string counted = group_text(match, 1);
    while (!counted.empty() && (counted.back() == ',' || counted.back() == ' ')) counted.pop_back();
    return counted;
}
// Gives nullopt when no counted word is a known one, and test_line then goes on to the next
// format.
std::optional<std::string> counts_format(const support::Match& match) { return counts(match.group(1)); }
// These formatters rely on group numbers, so adding a group to a pattern means changing them too.
// Here groups 2 and 3 are read as the passed and failed counts.
std::optional<std::string> cargo_format(const support::Match& match) {
    return group_text(match, 2) + " passed, " + group_text(match, 3) + " failed";
}
std::optional<std::string> maven_format(const support::Match& match) {
    return group_text(match, 1) + " run, " + group_text(match, 2) + " failed, " + group_text(match, 3) + " errors";
}
std::optional<std::string> first_group_format(const support::Match& match) { return group_text(match, 1); }

// The order is a ranking: the first format that yields a non-empty line is the one reported, even
// if a later one would match as well.
const TestFormat TEST_FORMATS[] = {
    {&PYTEST_LINE, pytest_format},     {&JEST_LINE, counts_format},      {&VITEST_LINE, counts_format},
    {&CARGO_LINE, cargo_format},       {&MAVEN_LINE, maven_format},      {&GRADLE_LINE, first_group_format},
    {&RSPEC_LINE, first_group_format}, {&PLAYWRIGHT_LINE, first_group_format}, {&TESTS_COUNT_LINE, counts_format},
};

std::string forge_kind(std::string_view kind) {
    if (kind == "pull") return "PR #";
    if (kind == "issues") return "issue #";
    if (kind == "discussions") return "discussion #";
    // Whatever kind is not named above is worded as a release. The prefixes bring their own "#" or
    // space, so "pull" and "12" make "PR #12".
    return "release ";
}

// A JSON member as text: a text as it stands, another value in its printed
// form, nothing for an absent, empty or false value.
std::string member_text(const support::Json& map, const char* key) {
    if (!map.is_object()) return {};
    const auto found = map.find(key);
    if (found == map.end() || found->is_null()) return {};
    if (found->is_string()) return found->get<std::string>();
    // The number 0 is not among the values dropped here; it goes on to be printed.
    if ((found->is_boolean() && !found->get<bool>()) || (found->is_array() && found->empty()) ||
        (found->is_object() && found->empty())) {
        return {};
    }
    return support::python_str(*found);
}

}  // namespace

// Keeps the order of first appearance and drops words outside COUNT_WORDS. If "passed" and
// "failed" are both listed, "2 Passed, 1 failed, 2 passed" gives "2 passed, 1 failed", since the
// word is lower-cased before repeats are compared.
std::optional<std::string> counts(std::string_view text) {
    std::vector<std::string> found;
    for (const support::Match& match : all_matches(COUNT, text)) {
        const std::string word = support::lower(match.group(2));
        if (std::find(std::begin(COUNT_WORDS), std::end(COUNT_WORDS), word) == std::end(COUNT_WORDS)) continue;
        std::string count = group_text(match, 1) + " " + word;
        if (std::find(found.begin(), found.end(), count) == found.end()) found.push_back(std::move(count));
    }
    if (found.empty()) return std::nullopt;
    return support::join(found, ", ");
}

std::optional<std::string> test_line(std::string_view text) {
    for (const TestFormat& format : TEST_FORMATS) {
        const MatchList matches = all_matches(*format.pattern, text);
        if (matches.empty()) continue;
        // The last match is used, so output holding two runs of the same runner reports the later
        // one.
        std::optional<std::string> line = format.format(matches.back());
        if (line && !line->empty()) return line;
    }
    const std::size_t oks = all_matches(GO_OK, text).size();
    const std::size_t fails = all_matches(GO_FAILED_PACKAGE, text).size();
    // A Go failure line alone is enough to go on, and with no package counted it gives the bare
    // "FAIL" below. With 3 packages ok and 1 failed the result is "3 packages ok, 1 package
    // failed".
    if (oks == 0 && fails == 0 && !first_match(GO_FAIL, text)) return std::nullopt;
    std::vector<std::string> pieces;
    if (oks > 0) pieces.push_back(plural(oks, "package") + " ok");
    if (fails > 0) pieces.push_back(plural(fails, "package") + " failed");
    return pieces.empty() ? std::string("FAIL") : support::join(pieces, ", ");
}

// The facts follow the order of the checks below, not their order in the text.
std::vector<std::string> result_facts(std::string_view text, std::string_view summary) {
    std::vector<std::string> facts;
    // Adding through this helper keeps a fact from being repeated, for example when the same link
    // is printed twice.
    const auto add = [&facts](std::string fact) {
        if (std::find(facts.begin(), facts.end(), fact) == facts.end()) facts.push_back(std::move(fact));
    };
    // Decided from the summary and not from the output, so text that merely resembles a publishing
    // message gives no "published" fact.
    const bool publishing = summary.find("publish") != std::string_view::npos;

    for (const support::Match& match : all_matches(FORGE_LINK, text)) add(forge_kind(match.group(1)) + group_text(match, 2));
    for (const support::Match& match : all_matches(REVIEW_MESSAGE, text)) {
        add(support::lower(match.group(1)) + " #" + group_text(match, 2));
    }
    if (first_match(FORCED_UPDATE, text)) add("forced update");
    if (const auto commit = first_match(COMMIT_LINE, text)) add("commit " + group_text(*commit, 2));
    // A new branch already implies a push, so only one of the two facts is given.
    if (first_match(NEW_BRANCH, text)) {
        add("new branch");
    } else if (first_match(PUSHED, text)) {
        add("pushed");
    }
    // Both searches are needed, because "[remote rejected]" does not contain "[rejected]".
    if (text.find("[rejected]") != std::string_view::npos || text.find("! [remote rejected]") != std::string_view::npos) {
        add("push rejected");
    }
    if (const auto applied = first_match(APPLY_COMPLETE, text)) {
        std::string what = group_text(*applied, 1);
        // The mark is dropped because a colon follows: groups of "Apply complete!", 2, 1 and 0
        // give "Apply complete: 2 added, 1 changed, 0 destroyed".
        if (what.ends_with('!')) what.pop_back();
        add(what + ": " + group_text(*applied, 2) + " added, " + group_text(*applied, 3) + " changed, " +
            group_text(*applied, 4) + " destroyed");
    }
    if (const auto plan = first_match(PLAN_LINE, text)) {
        add("plan: +" + group_text(*plan, 1) + " ~" + group_text(*plan, 2) + " -" + group_text(*plan, 3));
    }
    // Both phrases are required, since "No changes." by itself is ordinary wording in the output
    // of many programs.
    if (text.find("No changes.") != std::string_view::npos && text.find("infrastructure") != std::string_view::npos) {
        add("no changes");
    }
    if (publishing) {
        if (const auto package = first_match(NPM_PUBLISHED, text)) add("published " + group_text(*package, 1));
        if (const auto crate = first_match(CRATE_PUBLISHED, text)) {
            add("published " + group_text(*crate, 1) + "@" + group_text(*crate, 2));
        }
    }
    if (const auto deploy = first_match(DEPLOY_LINE, text)) {
        // The trim removes the space left at the end when no host can be read from the link.
        add(support::trim(support::lower(deploy->group(1)) + " deploy " +
                          resources::host_of(deploy->group(2)).value_or("")));
    }
    if (const std::size_t removed = all_matches(REMOVED_FILE, text).size(); removed > 0) {
        add("deleted " + plural(removed, "file"));
    }
    if (const auto stat = first_match(DIFF_STAT, text)) add(group_text(*stat, 0));
    if (const auto packages = first_match(PACKAGE_COUNT, text)) {
        add(group_text(*packages, 1) + " " + group_text(*packages, 2) + " packages");
    }
    if (const auto installed = first_match(INSTALLED, text)) {
        // The group is a list of names parted by white space, and its words are counted: "a-1 b-2"
        // gives "installed 2 packages".
        add("installed " + plural(support::split_white_space(installed->group(1)).size(), "package"));
    }
    if (const auto build = first_match(BUILD_RESULT, text)) {
        // Only the start of the group is tested, and any other result counts as a failed build.
        add(build->group(1).starts_with("SUCCESS") ? "build ok" : "build failed");
    }
    if (first_match(SUBMITTED, text)) add("submitted");
    if (const auto revoked = first_match(REVOKED, text)) add(group_text(*revoked, 0));
    return facts;
}

// Tries the most telling source first: the file read, the web page, a search, the issue or pull
// request viewed, then the summary, and last the tool's name. Each branch has a fallback wording,
// so the injection note built from it does not end in nothing.
std::string origin(const hook::HookCall& call, const resources::Context& context,
                   const std::optional<std::string>& summary) {
    // Gives the reference below something lasting to bind to, so a missing input, or one that is
    // not an object, behaves like one without members.
    static const support::Json empty_map = support::Json::object();
    const support::Json& input =
        call.tool_input.has_value() && call.tool_input->is_object() ? *call.tool_input : empty_map;
    const Where where(context, call.cwd);

    if (call.tool == "Read" || call.tool == "NotebookRead" || call.hook == "beforeReadFile" ||
        call.hook == "beforeTabFileRead") {
        std::string path = member_text(input, "file_path");
        if (path.empty()) path = member_text(input, "notebook_path");
        if (path.empty()) path = call.command;
        return path.empty() ? "a file" : where.path(path);
    }
    if (call.tool == "WebFetch") {
        const std::optional<std::string> name = host(member_text(input, "url"));
        return name && !name->empty() ? *name : "a web page";
    }
    if (call.tool == "WebSearch") return "web search results";
    std::string command = member_text(input, "command");
    if (command.empty()) command = call.command;
    // Tested before the summary so that the number viewed is named. Anything but "issue" in the
    // first group is worded as a pull request.
    if (const auto view = first_match(GH_VIEW, command)) {
        return (view->group(1) == "issue" ? "GitHub issue #" : "GitHub PR #") + group_text(*view, 2);
    }
    if (summary && !summary->empty()) return short_value(*summary, SHORT_VALUE);
    return call.tool.empty() ? "tool output" : call.tool;
}

}  // namespace quelt_local::summary
