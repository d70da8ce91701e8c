// The sentence of one gh stage: command group and subcommand, issue and pull
// request numbers, an API call's method and endpoint, a release tag or the
// repository named by -R, and the risks: branch protection read, changed or
// removed, files sent as a body, a printed token, a repository made public,
// approvals, admin merges, comments and closes.

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/summary/flags.h"
#include "quelt_local/summary/patterns.h"
#include "quelt_local/summary/summarisers.h"
#include "quelt_local/summary/tables.h"
#include "support/text.h"

namespace quelt_local::summary {

namespace {

// gh flags that take the next word as their value.
inline constexpr std::array<std::string_view, 57> GH_VALUED{
    "-R",          "--repo",        "-b",          "--body",     "--body-file", "-F",          "-t",
    "--title",     "-l",            "--label",     "--base",     "-B",          "--head",      "-H",
    "-q",          "--jq",          "--json",      "-L",         "--limit",     "--branch",    "--workflow",
    "-w",          "--state",       "--author",    "--search",   "-X",          "--method",    "-f",
    "--field",     "--raw-field",   "--assignee",  "-a",         "--reviewer",  "-r",          "--interval",
    "--notes-file", "-n",           "--notes",     "--add-label", "--remove-label", "-m",      "--milestone",
    "-A",          "--template",    "-T",          "--input",    "--hostname",  "-s",          "--status",
    "--owner",     "--extension",   "--language",  "--filename", "--match",     "--sort",      "--order",
    "--visibility"};

// Methods that are repeated in the head as "-X". Another word given as the method leaves the head
// at "gh api".
inline constexpr std::string_view GH_API_METHODS[] = {"GET", "POST", "PUT", "PATCH", "DELETE"};
// DELETE is absent because gh_api tests for it first and words it as a removal.
inline constexpr std::string_view GH_WRITE_METHODS[] = {"PUT", "PATCH", "POST"};
inline constexpr std::string_view GH_METHOD_FLAGS[] = {"-X", "--method"};
// A call without a method that sends fields writes.
inline constexpr std::string_view GH_FIELD_FLAGS[] = {"-f", "-F", "--field", "--raw-field", "--input"};
// Flags whose values an API call sends, and those naming a body file elsewhere.
inline constexpr std::string_view GH_API_BODY_FLAGS[] = {"-F", "--field", "--input"};
inline constexpr std::string_view GH_BODY_FILE_FLAGS[] = {"--body-file", "-F", "--notes-file", "--input"};
inline constexpr std::string_view GH_FIELD_VALUE_FLAGS[] = {"-F", "--field"};
inline constexpr std::string_view GH_REVIEW_KEEP[] = {"-a", "-r", "-c"};

inline constexpr std::string_view GH_HOST_PREFIX = "github.com/";
// Numbers past the fourth are left out of the head without a mark.
inline constexpr std::size_t GH_SHOWN_NUMBERS = 4;
inline constexpr std::size_t GH_ENDPOINT_LENGTH = 90;
inline constexpr std::size_t GH_REPOSITORY_LENGTH = 60;
inline constexpr std::string_view GH_BODY_FROM = "body from ";

// The size test comes before the indexing, so a bare "gh pr" gives false instead of a read past
// the end.
bool gh_sub_is(const Args& args, std::string_view first, std::string_view second) {
    return args.sub.size() >= 2 && args.sub[0] == first && args.sub[1] == second;
}

// The values of a flag that may be repeated, as a copy. It is empty when the flag was not given,
// so callers loop over it without a test.
std::vector<std::string> gh_values(const Args& args, std::string_view flag) {
    const auto found = args.multi.find(std::string(flag));
    return found == args.multi.end() ? std::vector<std::string>{} : found->second;
}

// The result points into the caller's text, which must outlive it. Repeated signs all go:
// "@@body.md" gives "body.md".
std::string_view gh_without_ats(std::string_view value) {
    while (value.starts_with("@")) value.remove_prefix(1);
    return value;
}

// The file of a field's "name=@file" form; absent without one.
std::optional<std::string_view> gh_field_file(std::string_view value) {
    // The first "=@" splits the field: "body=@notes.md" gives "notes.md" and "body=text" gives
    // nothing. "body=@" gives an empty name, not an absent one, and callers still pass that to
    // is_pathish.
    const std::size_t at = value.find("=@");
    if (at == std::string_view::npos) return std::nullopt;
    return value.substr(at + 2);
}

// Fills in the flags and body files before it looks for the endpoint, so a call with no endpoint
// still shows those, but has no target and no word on branch protection.
void gh_api(Sentence& sentence, const Args& args, const Where& where) {
    sentence.head = "gh api";
    // Upper-cased so that "-X delete" compares equal to DELETE. Without a method flag it is empty,
    // which the write test below relies on.
    const std::string method = support::upper(args.val({"-X", "--method"}).value_or(""));
    if (is_one_of(GH_API_METHODS, method)) sentence.head += " -X " + method;
    // The method flags are held back here because the head is the place where a method is shown.
    for (const std::string& flag : args.shown()) {
        if (!is_one_of(GH_METHOD_FLAGS, flag)) sentence.flags.push_back(flag);
    }
    for (const std::string_view flag : GH_API_BODY_FLAGS) {
        for (const std::string& value : gh_values(args, flag)) {
            // The "name=@file" form is tried first, then a value that is just "@file". Plain text
            // such as "title=Fix" has neither form and adds no fact.
            std::optional<std::string_view> file = gh_field_file(value);
            if (!file && value.starts_with("@")) file = gh_without_ats(value);
            if (file && is_pathish(*file)) sentence.facts.push_back(std::string(GH_BODY_FROM) + where.path(*file));
        }
    }
    std::string_view endpoint;
    // The endpoint may have been read as the second subcommand word or left among the operands, so
    // both places are tried, in that order.
    if (args.sub.size() >= 2) {
        endpoint = args.sub[1];
    } else if (!args.rest.empty()) {
        endpoint = args.rest.front();
    } else {
        return;
    }
    // The query goes before the length cut and the protection test: "repos/o/r/pulls?state=open"
    // is shown and matched as "repos/o/r/pulls". Without a "?", find gives npos and the whole text
    // stays.
    endpoint = endpoint.substr(0, endpoint.find('?'));
    sentence.target.push_back(short_value(endpoint, GH_ENDPOINT_LENGTH));
    if (!found_in(BRANCH_PROTECTION, endpoint)) return;
    const bool fields = std::any_of(std::begin(GH_FIELD_FLAGS), std::end(GH_FIELD_FLAGS),
                                    [&args](std::string_view flag) { return args.has({flag}); });
    // A given method outweighs the fields: "-X GET -f a=b" counts as a read, while "-f a=b" with
    // no method counts as a write.
    const bool writes = is_one_of(GH_WRITE_METHODS, method) || (method.empty() && fields);
    if (method == "DELETE") {
        sentence.facts.emplace_back("removes branch protection");
    } else if (writes) {
        sentence.facts.emplace_back("changes branch protection");
    } else {
        sentence.facts.emplace_back("reads branch protection");
    }
}

// Whether the raw words make a repository public.
bool gh_makes_public(const std::vector<std::string>& words) {
    // Both spellings are accepted, the value joined by "=" or in the next word, and the value in
    // either case: "--visibility PUBLIC" matches. The bound on the next word lets a trailing
    // "--visibility" pass as no match.
    for (std::size_t index = 0; index < words.size(); ++index) {
        if (support::lower(words[index]) == "--visibility=public") return true;
        if (words[index] == "--visibility" && index + 1 < words.size() &&
            support::lower(words[index + 1]) == "public") {
            return true;
        }
    }
    return false;
}

// `words` are the arguments before parsing, needed by the visibility test; the other steps read
// `args`. Its `sub` may hold no word or just one, so each look into it is guarded by an empty or
// size test.
void gh_command(Sentence& sentence, const Args& args, const std::vector<std::string>& words, const Where& where) {
    const bool review = gh_sub_is(args, "pr", "review");
    sentence.flags = review ? args.shown(GH_REVIEW_KEEP) : args.shown();
    std::vector<std::string> numbers;
    for (const std::string& word : args.rest) {
        if (matches_at_start(ISSUE_NUMBER, word)) numbers.push_back(word);
    }
    // Of a release command's operands only the first can become the tag, and it has to match in
    // full.
    if (!args.sub.empty() && args.sub[0] == "release" && !args.rest.empty() &&
        matches_whole(RELEASE_TAG, args.rest.front())) {
        sentence.target.push_back(args.rest.front());
    }
    // The numbers extend the head and lose their "#", so "#12" adds " 12" to it.
    for (std::size_t index = 0; index < numbers.size() && index < GH_SHOWN_NUMBERS; ++index) {
        std::string_view number = numbers[index];
        while (number.starts_with("#")) number.remove_prefix(1);
        sentence.head += " " + std::string(number);
    }
    if (const std::optional<std::string> repository = args.val({"-R", "--repo"})) {
        std::string_view name = *repository;
        // The last host prefix and everything before it are cut, so "github.com/o/r" and "o/r" are
        // both shown as "o/r".
        if (const std::size_t at = name.rfind(GH_HOST_PREFIX); at != std::string_view::npos) {
            name.remove_prefix(at + GH_HOST_PREFIX.size());
        }
        sentence.target.push_back(short_value(name, GH_REPOSITORY_LENGTH));
    }
    for (const std::string_view flag : GH_BODY_FILE_FLAGS) {
        const std::optional<std::string> value = args.val({flag});
        // "-" stands for standard input, so there is no file to name.
        if (!value || value->empty() || *value == "-") continue;
        const std::string_view file = gh_without_ats(*value);
        if (is_pathish(file)) sentence.facts.push_back(std::string(GH_BODY_FROM) + where.path(file));
    }
    // A field flag can be given many times, so all its values are read here, where the loop above
    // takes one value for each flag.
    for (const std::string_view flag : GH_FIELD_VALUE_FLAGS) {
        for (const std::string& value : gh_values(args, flag)) {
            const std::optional<std::string_view> file = gh_field_file(value);
            if (file && is_pathish(*file)) sentence.facts.push_back(std::string(GH_BODY_FROM) + where.path(*file));
        }
    }
    if (gh_sub_is(args, "auth", "token")) sentence.facts.emplace_back("prints the GitHub token");
    if (gh_sub_is(args, "repo", "edit") && gh_makes_public(words)) sentence.facts.emplace_back("visible to everyone");

    // At most one verdict is stated, the first that fits: with both --approve and --comment, the
    // approval is the one named.
    if (review) {
        if (args.has({"--approve", "-a"})) {
            sentence.facts.emplace_back("approves the PR");
        } else if (args.has({"--request-changes", "-r"})) {
            sentence.facts.emplace_back("requests changes");
        } else if (args.has({"--comment", "-c"})) {
            sentence.facts.emplace_back("posts a review comment");
        }
    } else if (gh_sub_is(args, "pr", "merge")) {
        sentence.facts.emplace_back(args.has({"--admin"}) ? "merges the PR as admin" : "merges the PR");
    } else if (gh_sub_is(args, "pr", "comment") || gh_sub_is(args, "issue", "comment")) {
        sentence.facts.emplace_back("posts a comment");
    } else if (gh_sub_is(args, "pr", "close")) {
        sentence.facts.emplace_back("closes the PR");
    } else if (gh_sub_is(args, "issue", "close")) {
        sentence.facts.emplace_back("closes the issue");
    }
}

}  // namespace

// Returns a sentence for every input, never an absent one. The assignments and the nesting level
// stay unnamed because nothing here reads them.
std::optional<Sentence> gh_summary(std::string_view, const std::vector<std::string>& args, const Where& where,
                                   Assignments&, int) {
    // Depth 2 is what lets `sub` hold the group and the subcommand, such as "pr" and "merge", as
    // gh_sub_is expects. GH_VALUED keeps values out of the operands: the 12 of "--title 12" is not
    // taken for a pull request number.
    const Args reading(args, {.depth = 2, .valued = GH_VALUED, .prog = "gh"});
    Sentence sentence(reading.head("gh"));
    // A bare "gh" has no subcommand and goes to gh_command, whose tests on `sub` then all fail.
    if (!reading.sub.empty() && reading.sub.front() == "api") {
        gh_api(sentence, reading, where);
    } else {
        gh_command(sentence, reading, args, where);
    }
    return sentence;
}

}  // namespace quelt_local::summary
