// The phrase of a shell command that matters, and whether a command failed.

#include "quelt_local/today/counted_sentence.h"

#include <algorithm>
#include <vector>

#include "quelt_local/today/actions.h"
#include "quelt_local/today/folder_words.h"
#include "quelt_local/today/internal.h"
#include "quelt_local/today/shell.h"
#include "quelt_local/today/texts.h"
#include "support/json.h"
#include "support/regex.h"
#include "support/text.h"

namespace quelt_local::today {

namespace {

// The exit status stated in an outcome text.
constinit const support::Regex EXIT_STATUS{R"(exit (?:code )?(-?\d+))"};
// A pull request's number: in a pull URL, after "#", or after a gh verb.
constinit const support::Regex PR_NUMBER{
    R"(/pull/(\d+)|#(\d+)|\b(?:merge|edit|ready|review|comment|close|reopen)\s+(\d+))"};
// A pull-request command at the start of a segment.
constinit const support::Regex PR_COMMAND{R"((?:gh\s+pr|glab\s+mr)\b)"};
// Only the whole word counts: "gh pr create" matches, "created" does not.
constinit const support::Regex CREATES{R"(\bcreate\b)"};
// There are no word boundaries here, so "publish" inside a longer word such as "prepublish" counts
// too.
constinit const support::Regex PUBLISHES{R"(publish|upload|gist\s+create)"};

// The widths of the quoted parts of a key phrase.
constexpr std::size_t KEY_QUOTE_WIDTH = 60;

// True when a run of digits (of any script, "-" allowed in front) reads as a
// number other than 0.
bool nonzero(std::string_view digits) {
    if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
    // The digits are looked at one by one and never joined into a number, so a long run cannot
    // overflow: "00" gives false, "-1" and "010" give true. decode_utf8 moves `position` forward,
    // which ends the loop.
    for (std::size_t position = 0; position < digits.size();)
        if (support::decimal_value(support::decode_utf8(digits, position)) != 0) return true;
    return false;
}

std::string commit_phrase(const std::string& command) {
    const std::string message = commit_message(command);
    if (message.empty()) return "made a commit";
    return "committed \"" + one_line(message, KEY_QUOTE_WIDTH) + "\"";
}

std::string push_phrase(const std::string& segment) {
    const std::vector<std::string> words = support::split_white_space(segment);
    const auto push = std::find(words.begin(), words.end(), "push");
    // An empty segment, which class_segment can return, has no words and ends here.
    if (push == words.end()) return "pushed";
    std::vector<std::string> targets;
    // Options are skipped and the first two other words kept: "git push -u origin main" gives
    // "pushed to origin/main", "git push origin" gives "pushed to origin".
    for (auto word = std::next(push); word != words.end() && targets.size() < 2; ++word)
        if (!support::starts_with(*word, "-")) targets.push_back(*word);
    if (targets.empty()) return "pushed";
    return "pushed to " + support::join(targets, "/");
}

std::string pr_phrase(const Json& action, const std::string& command, const std::string& segment) {
    if (!internal::match_start(PR_COMMAND, segment))
        return "ran `" + one_line(segment, KEY_QUOTE_WIDTH) + "`";
    // The command stands before the outcome and the leftmost match counts, so a number in the
    // command wins. A bare "gh pr create" has none, and "/pull/42" in its outcome then gives
    // "opened PR #42".
    const std::string searched =
        internal::valid_text(command + " " + text_of(internal::member(action, "outcome")));
    std::string number;
    // Each alternative of PR_NUMBER has its own group, so a match fills just one of the three; the
    // loop finds which.
    if (auto found = internal::search(PR_NUMBER, searched))
        for (std::size_t group = 1; group <= found->group_count() && number.empty(); ++group)
            if (found->matched(group)) number = std::string(found->group(group));
    const std::string what = number.empty() ? std::string("a pull request") : "PR #" + number;
    // Only the segment is searched, so "create" elsewhere on the command line does not turn the
    // work into "opened".
    return (internal::search(CREATES, segment) ? "opened " : "worked on ") + what;
}

std::string deploy_phrase(const std::string& segment) {
    std::vector<std::string> words = support::split_white_space(segment);
    if (words.size() > 3) words.resize(3);
    // The verb is tested on the full segment, not on the three words kept: "npm publish --access
    // public" reads "published (npm publish --access)", and a fourth word could still decide the
    // verb.
    const char* verb = internal::search(PUBLISHES, segment) ? "published" : "deployed";
    return std::string(verb) + " (" + support::join(words, " ") + ")";
}

}  // namespace

namespace internal {

// Hands out the addresses of all the patterns above; they have static storage, so the pointers
// stay valid while the program runs.
void add_counted_sentence_patterns(std::vector<const support::Regex*>& out) {
    out.insert(out.end(), {&EXIT_STATUS, &PR_NUMBER, &PR_COMMAND, &CREATES, &PUBLISHES});
}

}  // namespace internal

std::string class_segment(std::string_view command, std::string_view shell_class) {
    for (const ShellClass& known : shell_classes()) {
        if (known.name != shell_class) continue;
        for (const std::string& piece : segments(command))
            if (internal::match_start(*known.pattern, piece)) return piece;
        break;
    }
    // The fallback gives key_phrase something to quote when the destructive part does not begin a
    // segment.
    return shell_class == DESTRUCTIVE ? internal::valid_text(std::string(command)) : std::string();
}

std::string key_phrase(const Json& action, std::string_view shell_class) {
    const std::string command = internal::valid_text(text_of(internal::member(action, "summary")));
    // A commit is worded from the whole command, before any segment is chosen or home folder
    // shortened.
    if (shell_class == COMMIT) return commit_phrase(command);
    // No working folder is passed, so shorten only replaces home folders with "~".
    const std::string segment = shorten(Json(class_segment(command, shell_class)));
    if (shell_class == PUSH) return push_phrase(segment);
    if (shell_class == PR) return pr_phrase(action, command, segment);
    if (shell_class == DEPLOY) return deploy_phrase(segment);
    return "ran a destructive command: " + one_line(segment, KEY_QUOTE_WIDTH);
}

bool command_failed(const Json& action) {
    const Json& outcome = internal::member(action, "outcome");
    const std::string text = internal::valid_text(text_of(outcome));
    // A zero status does not settle the matter: "exit code 1" returns true here, while "exit 0"
    // goes on to the label test below.
    if (auto status = internal::search(EXIT_STATUS, text); status && nonzero(status->group(1))) return true;
    return support::lower(result_label(Json(text))).find("fail") != std::string::npos;
}

}  // namespace quelt_local::today
