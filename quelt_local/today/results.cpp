// Result labels of the day view: commits, pull requests and test runs.

#include "quelt_local/today/results.h"

#include <vector>

#include "quelt_local/today/internal.h"
#include "quelt_local/today/shell.h"
#include "quelt_local/today/texts.h"
#include "support/json.h"
#include "support/text.h"

namespace quelt_local::today {

namespace {

// A git object id standing alone as a word.
constinit const support::Regex OBJECT_ID{R"(\b[0-9a-f]{7,40}\b)"};
// An outcome that is a successful exit and nothing else.
constinit const support::Regex EXIT_OK{R"(\s*exit (?:code )?0\s*)"};

bool present_field(const Json& record, std::string_view key) { return present(internal::member(record, key)); }

std::string field_text(const Json& record, std::string_view key) { return text_of(internal::member(record, key)); }

// One test outcome in words: its result words, "passed" for a plain
// successful exit, else the outcome on one line.
std::string outcome_words(const Json& outcome) {
    // Result words come first. The exit pattern must cover the whole outcome, so " exit code 0 "
    // becomes "passed" while "exit 0, 3 skipped" stays as it is, on one line.
    std::string words = result_label(outcome);
    if (!words.empty()) return words;
    if (internal::full_match(EXIT_OK, internal::valid_text(text_of(outcome)))) return "passed";
    return one_line(outcome);
}

}  // namespace

namespace internal {

// The pointers lead to constants of this file with static lifetime, so the list may keep them for
// as long as the program runs.
void add_result_patterns(std::vector<const support::Regex*>& out) { out.insert(out.end(), {&OBJECT_ID, &EXIT_OK}); }

}  // namespace internal

std::string commit_label(const Json& commit) {
    if (!commit.is_object()) return present(commit) ? "commit " + one_line(commit) : std::string();
    if (!present_field(commit, "sha")) return {};
    // A full 40-digit id is shortened to its first 12 characters; commit_sha, in contrast, returns
    // the id uncut.
    std::string text = "commit " + support::cut_code_points(field_text(commit, "sha"), 12);
    if (present_field(commit, "branch")) text += " on " + field_text(commit, "branch");
    // Force is tested before pushed, so a record with both set reads ", force-pushed". With
    // neither set, or both missing, the label says ", not pushed".
    if (present_field(commit, "force"))
        text += ", force-pushed";
    else if (present_field(commit, "pushed"))
        text += ", pushed";
    else
        text += ", not pushed";
    return text;
}

std::string pr_label(const Json& pull_request) {
    if (!pull_request.is_object()) return present(pull_request) ? "PR " + one_line(pull_request) : std::string();
    const Json& number = internal::member(pull_request, "number");
    // Only a null number ends the label here; the test is not present(), so any other value is
    // printed after "#".
    if (number.is_null()) return {};
    std::string text = "PR #" + text_of(number);
    std::vector<std::string> notes;
    if (present_field(pull_request, "draft")) notes.emplace_back("draft");
    if (present_field(pull_request, "state")) notes.push_back(field_text(pull_request, "state"));
    // The brackets appear only when there is a note: a state of "open" without draft gives "PR #12
    // (open)", and neither gives plain "PR #12".
    if (!notes.empty()) text += " (" + support::join(notes, ", ") + ")";
    return text;
}

std::string commit_sha(const Json& commit) {
    std::string text;
    if (commit.is_object())
        text = present_field(commit, "sha") ? field_text(commit, "sha") : std::string();
    else
        text = present(commit) ? text_of(commit) : std::string();
    text = internal::valid_text(std::move(text));
    // The word boundaries at both ends reject longer runs instead of cutting them: 41 hexadecimal
    // digits in a row give no match, and neither do six. In a sentence with several ids the first
    // one is returned.
    auto match = internal::search(OBJECT_ID, text);
    return match ? std::string(match->group()) : std::string();
}

std::string tests_label(const Json& tests) {
    if (!tests.is_object()) return present(tests) ? one_line(tests) : std::string();
    const Json& words = internal::member(tests, "words");
    // Ready words replace everything worked out below. Words that are only white space don't
    // count, and the label is then built from the outcomes.
    if (words.is_string() && !support::trim(words.get_ref<const std::string&>()).empty()) return one_line(words);

    std::vector<std::string> parts;
    if (present_field(tests, "before") || present_field(tests, "after")) {
        std::vector<std::string> outcomes;
        // The order is fixed as before, then after, whatever the order in the record. A single
        // outcome stands alone without ", then ".
        for (std::string_view key : {"before", "after"})
            if (present_field(tests, key)) outcomes.push_back(outcome_words(internal::member(tests, key)));
        parts.push_back(support::join(outcomes, ", then "));
    }
    // What was weakened forms a part of its own, so it shows even when no outcome is recorded: an
    // after outcome worded "passed" with weakened elements t1 and t2 gives "passed; weakened: t1,
    // t2".
    if (present_field(tests, "weakened")) {
        std::vector<std::string> weakened;
        for (const Json& element : items(internal::member(tests, "weakened"))) weakened.push_back(one_line(element));
        parts.push_back("weakened: " + support::join(weakened, ", "));
    }
    return support::join(parts, "; ");
}

}  // namespace quelt_local::today
