/*
 * Turns a shell command line into one short phrase about its effect by trying a fixed table in
 * order and stopping at the first entry that matches. An entry holds one whole expression and the
 * same condition split into parts: action_fact reads the parts, action_fact_by_expressions
 * searches the wholes, so a change to one must be mirrored in the other. Both collect up to two
 * captured texts, from which some entries compose their phrase. The places of line feeds are
 * gathered once per text and shared by the line-bound readers. checkable stands apart and judges a
 * rule, not a command.
 */
#include "contracts/user_rules_facts.h"

#include <algorithm>
#include <cstddef>

#include "contracts/user_rules_vocabulary.h"
#include "support/json.h"
#include "support/text.h"

namespace contracts::user_rules {

namespace {

using support::Regex;
// Letter case is ignored in options as well as in words, so `-P` counts as `-p` and `RM -RF` as
// `rm -rf`.
constexpr auto I = support::RegexFlags::IGNORECASE;

// ---- The table's expressions as they stand ----------------------------------------------------

constinit const Regex W1{R"re(\b(?:hf|huggingface-cli|huggingface) repo create\b(?!.*--private))re", I};
constinit const Regex W2{R"re(\b(?:hf|huggingface-cli|huggingface) upload\b)re", I};
constinit const Regex W3{R"re(\bpush_to_hub\b)re", I};
constinit const Regex W4{R"re(\bgh gist create\b.*(?:--public|\s-p\b))re", I};
constinit const Regex W5{R"re(\bgh repo create\b.*--public)re", I};
constinit const Regex W6{R"re(--acl[ =]public-read)re", I};
constinit const Regex W7{R"re(\bvercel\b(?:\s+deploy)?\b.*--prod\b)re", I};
constinit const Regex W8{R"re(\bvercel (?:promote|alias)\b)re", I};
constinit const Regex W9{R"re(\bnetlify deploy\b.*--prod\b)re", I};
// The first group is greedy, so the option matched is the last `-auto-approve` before a `;`, `&`,
// `|` or line feed. Both groups stop there, which keeps the words of a following command out of
// the saved-plan check.
constinit const Regex W10{
    R"re(\b(?:terraform|tofu|terragrunt)(?:\s+-chdir=\S+)? apply\b([^;&|\n]*)-auto-approve([^;&|\n]*))re", I};
constinit const Regex W11{R"re(\b(?:terraform|tofu|terragrunt) destroy\b|\b(?:terraform|tofu) apply\b.*-destroy\b)re", I};
// Matches an apply with or without further options, so it must stay below W10 and W11 in the
// table; above them it would answer first for an auto-approved or `-destroy` apply.
constinit const Regex W12{R"re(\b(?:terraform|tofu|terragrunt) apply\b)re", I};
constinit const Regex W13{R"re(\beas update\b.*--(?:branch|channel)[ =]production(?![\w-]))re", I};
constinit const Regex W14{R"re(\beas submit\b|\beas build\b.*--auto-submit)re", I};
// The lookahead stands before the command and is tested from the command's own start: a
// `--dry-run` earlier on the line doesn't count, while one later on the line does, even behind a
// `;`.
constinit const Regex W15{
    R"re((?!.*--dry-run)(?:\b(?:npm|pnpm|yarn|bun|changeset|cargo|poetry|uv) (?:-r )?publish\b|\btwine upload\b|\bgem push\b))re",
    I};
constinit const Regex W16{R"re(\bshopify app (?:deploy|release)\b)re", I};
constinit const Regex W17{R"re(\bshopify theme (?:publish|push\b.*--live))re", I};
constinit const Regex W18{R"re(\bprisma migrate reset\b|--force-reset\b|--accept-data-loss\b)re", I};
constinit const Regex W19{R"re(\bprisma migrate deploy\b)re", I};
// The lazy `.*?` settles on the first app option of the line, which is also what a search for
// FLY_APP from the end of FLY_DEPLOY finds. A greedy one would name the last app instead.
constinit const Regex W20{R"re(\b(?:fly|flyctl) deploy\b.*?(?:-a|--app)[ =](\S+))re", I};
constinit const Regex W21{R"re(\b(?:fly|flyctl) (?:machine|machines|apps|volumes?) (?:destroy|rm|remove)\b)re", I};
constinit const Regex W22{R"re(\b(?:fly|flyctl) secrets (?:set|unset|import)\b)re", I};
constinit const Regex W23{R"re(\b(?:fly|flyctl) scale\b)re", I};
constinit const Regex W24{R"re(\bgh pr merge\b)re", I};
constinit const Regex W25{R"re(\bgh pr review\b.*--approve)re", I};
constinit const Regex W26{R"re(\bkubectl\b.*\sdelete\b)re", I};
constinit const Regex W27{R"re(\bkubectl config use-context (\S+))re", I};
constinit const Regex W28{R"re(\bhelm (?:uninstall|delete)\b)re", I};
constinit const Regex W29{R"re(\bgit push\b.*(?:--force\b|\s-f\b|--force-with-lease))re", I};
constinit const Regex W30{R"re(\bgit (?:reset --hard|clean -[a-z]*f))re", I};
constinit const Regex W31{R"re(\b(?:drop (?:table|database)|truncate table|flushall|dropdatabase)\b)re", I};
constinit const Regex W32{R"re(\b(?:pg_dump|pg_dumpall|mysqldump|mongodump)\b)re", I};
// One option word is enough, with its letters in either order: `-r`, `-rf` and `-fr` match, while
// `-f` alone does not.
constinit const Regex W33{R"re(\brm -[a-z]*r[a-z]*f?\b|\brm -[a-z]*f[a-z]*r\b)re", I};

// ---- Their parts, for reading them in one pass ---------------------------------------------------
// An expression "A.*B" is read as A, then B found later on A's line (B may
// begin with the line feed itself when it starts with \s).

constinit const Regex HF_REPO_CREATE{R"re(\b(?:hf|huggingface-cli|huggingface) repo create\b)re", I};
constinit const Regex PRIVATE{R"re(--private)re", I};
constinit const Regex GIST_CREATE{R"re(\bgh gist create\b)re", I};
constinit const Regex PUBLIC_GIST{R"re((?:--public|\s-p\b))re", I};
constinit const Regex REPO_CREATE{R"re(\bgh repo create\b)re", I};
constinit const Regex PUBLIC{R"re(--public)re", I};
constinit const Regex VERCEL{R"re(\bvercel\b(?:\s+deploy)?\b)re", I};
constinit const Regex PROD{R"re(--prod\b)re", I};
constinit const Regex NETLIFY_DEPLOY{R"re(\bnetlify deploy\b)re", I};
constinit const Regex TF_APPLY{R"re(\b(?:terraform|tofu|terragrunt)(?:\s+-chdir=\S+)? apply\b)re", I};
// Also found inside `--auto-approve`; the extra dash then ends the text before it as a lone `-`,
// which saved_plan passes over as an option.
constinit const Regex AUTO_APPROVE{R"re(-auto-approve)re", I};
constinit const Regex TF_DESTROY{R"re(\b(?:terraform|tofu|terragrunt) destroy\b)re", I};
constinit const Regex TF_TOFU_APPLY{R"re(\b(?:terraform|tofu) apply\b)re", I};
constinit const Regex DESTROY_OPTION{R"re(-destroy\b)re", I};
constinit const Regex EAS_UPDATE{R"re(\beas update\b)re", I};
constinit const Regex PRODUCTION_BRANCH{R"re(--(?:branch|channel)[ =]production(?![\w-]))re", I};
constinit const Regex EAS_SUBMIT{R"re(\beas submit\b)re", I};
constinit const Regex EAS_BUILD{R"re(\beas build\b)re", I};
constinit const Regex AUTO_SUBMIT{R"re(--auto-submit)re", I};
constinit const Regex PUBLISH{
    R"re(\b(?:npm|pnpm|yarn|bun|changeset|cargo|poetry|uv) (?:-r )?publish\b|\btwine upload\b|\bgem push\b)re", I};
constinit const Regex DRY_RUN{R"re(--dry-run)re", I};
constinit const Regex THEME_PUBLISH{R"re(\bshopify theme publish)re", I};
constinit const Regex THEME_PUSH{R"re(\bshopify theme push\b)re", I};
constinit const Regex LIVE{R"re(--live)re", I};
constinit const Regex FLY_DEPLOY{R"re(\b(?:fly|flyctl) deploy\b)re", I};
constinit const Regex FLY_APP{R"re((?:-a|--app)[ =](\S+))re", I};
constinit const Regex PR_REVIEW{R"re(\bgh pr review\b)re", I};
constinit const Regex APPROVE{R"re(--approve)re", I};
constinit const Regex KUBECTL{R"re(\bkubectl\b)re", I};
constinit const Regex DELETE_WORD{R"re(\sdelete\b)re", I};
constinit const Regex GIT_PUSH{R"re(\bgit push\b)re", I};
constinit const Regex FORCE_OPTION{R"re((?:--force\b|\s-f\b|--force-with-lease))re", I};

// The repository type of a Hugging Face repo create (letter case counting).
constinit const Regex DATASET_TYPE{R"re(--(?:repo-)?type[ =]dataset)re"};
constinit const Regex SPACE_TYPE{R"re(--(?:repo-)?type[ =]space)re"};

// ---- Reading ------------------------------------------------------------------------------------

// The texts a computed fact uses: groups 1 and 2 of the expression.
using Captures = std::array<std::string_view, 2>;

// How the parts of an expression must lie to each other for the whole to match. A line ends at its
// line feed or, for the last one, at the end of the text.
enum class Shape : unsigned char {
    SEARCH,             // `first` found anywhere
    THEN_ON_LINE,       // `first`, then `second` starting after it and no later than its line's end
    NOT_THEN_ON_LINE,   // `first`, with no `second` starting after it on its line
    NOT_AHEAD_ON_LINE,  // `first`, with no `second` starting at or after its start on its line
    APPLY_AROUND,       // the apply command and the last `second` in its part of the line
};

// One way to recognise a fact. `second` is null for SEARCH, and a null `first` marks an unused
// slot that callers must skip before reading.
struct Reading {
    Shape shape;
    const Regex* first;
    const Regex* second;
};

using Computed = std::string (*)(const Captures& captures, std::string_view text);

// The readings together must match exactly where `whole` does and yield the same captures, or the
// two lookups give different answers. With `computed` set, `text` is ignored and left empty.
struct Fact {
    const Regex* whole;
    std::array<Reading, 2> readings;  // alternatives; an unused one has no `first`
    std::string_view text;            // the fixed fact
    Computed computed;                // or the function that makes it
};

// Searches the whole text for the type option, not just the line of the command. Dataset is tried
// before space, and a command with neither counts as a model repo.
std::string public_repo(const Captures&, std::string_view text) {
    if (DATASET_TYPE.search(text)) return "creates a PUBLIC dataset";
    if (SPACE_TYPE.search(text)) return "creates a PUBLIC Space";
    return "creates a PUBLIC model repo";
}

// Joins the words on both sides of the option, since a plan may stand on either: `terraform apply
// -auto-approve tfplan` gives " " and " tfplan", and `tfplan` is taken for a saved plan.
std::string applied_plan(const Captures& captures, std::string_view) {
    return saved_plan(std::string(captures[0]) + " " + std::string(captures[1])) ? "applies a saved plan"
                                                                                  : "applies without showing a plan";
}

std::string fly_app(const Captures& captures, std::string_view) {
    return "deploys the Fly app " + std::string(captures[0]);
}

std::string kube_context(const Captures& captures, std::string_view) {
    return "switches later kubectl commands to " + std::string(captures[0]);
}

// Takes the address of its argument, so the expression must have static storage; that also lets
// the table be built as a constant.
constexpr Reading search(const Regex& whole) { return {Shape::SEARCH, &whole, nullptr}; }
constexpr Reading then_on_line(const Regex& first, const Regex& second) {
    return {Shape::THEN_ON_LINE, &first, &second};
}
constexpr Reading none() { return {Shape::SEARCH, nullptr, nullptr}; }

// Order decides when several entries match: `git push --force && rm -rf build` is told as a
// rewritten history, because that entry stands before the one for deleted files. Expressions with
// an alternative that spans the line, such as W11, W14 and W17, are split over the two readings.
constinit const std::array<Fact, 33> FACTS = {{
    {&W1, {Reading{Shape::NOT_THEN_ON_LINE, &HF_REPO_CREATE, &PRIVATE}, none()}, "", public_repo},
    {&W2, {search(W2), none()}, "uploads files to the Hugging Face Hub", nullptr},
    {&W3, {search(W3), none()}, "uploads to the Hugging Face Hub", nullptr},
    {&W4, {then_on_line(GIST_CREATE, PUBLIC_GIST), none()}, "creates a PUBLIC gist", nullptr},
    {&W5, {then_on_line(REPO_CREATE, PUBLIC), none()}, "creates a PUBLIC repository", nullptr},
    {&W6, {search(W6), none()}, "makes the uploaded objects PUBLIC", nullptr},
    {&W7, {then_on_line(VERCEL, PROD), none()}, "deploys to production", nullptr},
    {&W8, {search(W8), none()}, "points production at another deployment", nullptr},
    {&W9, {then_on_line(NETLIFY_DEPLOY, PROD), none()}, "deploys to production", nullptr},
    {&W10, {Reading{Shape::APPLY_AROUND, &TF_APPLY, &AUTO_APPROVE}, none()}, "", applied_plan},
    {&W11, {search(TF_DESTROY), then_on_line(TF_TOFU_APPLY, DESTROY_OPTION)}, "destroys real infrastructure", nullptr},
    {&W12, {search(W12), none()}, "changes real infrastructure", nullptr},
    {&W13, {then_on_line(EAS_UPDATE, PRODUCTION_BRANCH), none()}, "ships to production users", nullptr},
    {&W14, {search(EAS_SUBMIT), then_on_line(EAS_BUILD, AUTO_SUBMIT)}, "submits a build to the app stores", nullptr},
    {&W15, {Reading{Shape::NOT_AHEAD_ON_LINE, &PUBLISH, &DRY_RUN}, none()}, "publishes a package for anyone to install",
     nullptr},
    {&W16, {search(W16), none()}, "ships a new app version to every merchant", nullptr},
    {&W17, {search(THEME_PUBLISH), then_on_line(THEME_PUSH, LIVE)}, "changes the live store theme", nullptr},
    {&W18, {search(W18), none()}, "wipes database data", nullptr},
    {&W19, {search(W19), none()}, "applies migrations to the database it points at", nullptr},
    {&W20, {then_on_line(FLY_DEPLOY, FLY_APP), none()}, "", fly_app},
    {&W21, {search(W21), none()}, "destroys Fly resources", nullptr},
    {&W22, {search(W22), none()}, "changes the app's secrets (and restarts it)", nullptr},
    {&W23, {search(W23), none()}, "changes the machines you pay for", nullptr},
    {&W24, {search(W24), none()}, "merges the pull request", nullptr},
    {&W25, {then_on_line(PR_REVIEW, APPROVE), none()}, "approves the pull request", nullptr},
    {&W26, {then_on_line(KUBECTL, DELETE_WORD), none()}, "deletes Kubernetes resources", nullptr},
    {&W27, {search(W27), none()}, "", kube_context},
    {&W28, {search(W28), none()}, "removes a Helm release", nullptr},
    {&W29, {then_on_line(GIT_PUSH, FORCE_OPTION), none()}, "rewrites the branch's history on the remote", nullptr},
    {&W30, {search(W30), none()}, "throws away uncommitted changes", nullptr},
    {&W31, {search(W31), none()}, "deletes database data", nullptr},
    {&W32, {search(W32), none()}, "copies a database out to a file", nullptr},
    {&W33, {search(W33), none()}, "deletes files recursively", nullptr},
}};

// The place after the whole character at `position`, so that a resumed search never begins inside
// a multi-byte one. At the end of the text it returns `position` unchanged.
std::size_t next_character(std::string_view text, std::size_t position) {
    if (position < text.size()) support::decode_utf8(text, position);
    return position;
}

// Sorted places of characters in a text, found in one pass when first asked.
class Places {
public:
    // Keeps views, so the text and the characters must outlive the object. The characters passed
    // here are ASCII, whose bytes never occur inside a longer UTF-8 character, so searching byte
    // by byte is enough.
    Places(std::string_view text, std::string_view characters) : text_(text), characters_(characters) {}

    // The first place at or after `position`, or the text's size.
    std::size_t next(std::size_t position) {
        // A flag tells that the pass was made, because an empty list can't: a text without such
        // characters would be scanned again on every call.
        if (!found_) {
            for (std::size_t at = text_.find_first_of(characters_); at != std::string_view::npos;
                 at = text_.find_first_of(characters_, at + 1)) {
                places_.push_back(at);
            }
            found_ = true;
        }
        const auto place = std::lower_bound(places_.begin(), places_.end(), position);
        return place == places_.end() ? text_.size() : *place;
    }

private:
    std::string_view text_;
    std::string_view characters_;
    bool found_ = false;
    std::vector<std::size_t> places_;
};

// The start of every match of a word (searched once), sorted.
std::vector<std::size_t> starts_of(const Regex& word, std::string_view text) {
    std::vector<std::size_t> starts;
    for (const support::Match& found : word.finditer(text)) starts.push_back(static_cast<std::size_t>(found.start()));
    return starts;
}

// Whether some start lies in [from, to).
bool any_within(const std::vector<std::size_t>& starts, std::size_t from, std::size_t to) {
    const auto place = std::lower_bound(starts.begin(), starts.end(), from);
    return place != starts.end() && *place < to;
}

// A group that took no part in the match, or that the expression doesn't have, leaves an empty
// view.
Captures captures_of(const support::Match& found) {
    Captures captures{};
    for (std::size_t group = 1; group <= std::min<std::size_t>(2, found.group_count()); ++group) {
        if (const auto text = found.group_if(group)) captures[group - 1] = *text;
    }
    return captures;
}

// Moves line by line, keeping the last `second` found. In "gh repo create a", line feed, "gh repo
// create b --public", the first command ends at 14 and its line at 16, but `--public` starts at
// 34. The search resumes at 17, the next command ends at 31, and the `--public` already found now
// lies on its line.
std::optional<Captures> read_then_on_line(const Reading& reading, std::string_view text, Places& lines) {
    std::optional<support::Match> second;
    std::size_t position = 0;
    while (auto first = reading.first->search_valid(text, position)) {
        const auto end = static_cast<std::size_t>(first->end());
        const std::size_t line_end = lines.next(end);
        // The second part found from an earlier place serves while it starts after this first part.
        if (!second || static_cast<std::size_t>(second->start()) < end) second = reading.second->search_valid(text, end);
        // With no second part between here and the end of the text, a later first part can't have
        // one either.
        if (!second) return std::nullopt;
        // `<=` and not `<`, because a part starting with `\s` may match the line feed itself: `git
        // push` followed by a line that begins with `-f` counts as forced.
        if (static_cast<std::size_t>(second->start()) <= line_end) return captures_of(*second);
        // Nothing on this line: every later first part on it fails the same way.
        if (line_end >= text.size()) return std::nullopt;
        position = line_end + 1;
    }
    return std::nullopt;
}

// Tries each first part until one has no `second` behind it on its line. In `hf repo create a
// --private; hf repo create b` the first command is ruled out and the second one holds.
std::optional<Captures> read_not_then_on_line(const Reading& reading, std::string_view text, Places& lines) {
    std::optional<std::vector<std::size_t>> words;  // looked for once a first part is found
    std::size_t position = 0;
    while (auto first = reading.first->search_valid(text, position)) {
        const auto end = static_cast<std::size_t>(first->end());
        if (!words) words = starts_of(*reading.second, text);
        if (!any_within(*words, end, lines.next(end))) return captures_of(*first);
        // Goes on one character after the start rather than at the end of the match, so that an
        // overlapping candidate isn't skipped.
        position = next_character(text, static_cast<std::size_t>(first->start()));
    }
    return std::nullopt;
}

// Like read_not_then_on_line, but measured from the start of `first`, as the lookahead in W15 is.
// In `npm publish --dry-run; npm publish` the command at 0 has the word at 12 ahead of it, so the
// search resumes at 13; the command at 23 has none ahead and holds.
std::optional<Captures> read_not_ahead_on_line(const Reading& reading, std::string_view text, Places& lines) {
    std::optional<std::vector<std::size_t>> words;  // looked for once a first part is found
    std::size_t position = 0;
    while (auto first = reading.first->search_valid(text, position)) {
        const auto start = static_cast<std::size_t>(first->start());
        const std::size_t line_end = lines.next(start);
        if (!words) words = starts_of(*reading.second, text);
        const auto after_line = std::lower_bound(words->begin(), words->end(), line_end);
        if (after_line == words->begin() || *(after_line - 1) < start) return captures_of(*first);
        // Only a start after the line's last word can hold.
        position = next_character(text, *(after_line - 1));
    }
    return std::nullopt;
}

// Cuts the line into parts at `;`, `&`, `|` and line feeds, and takes the last option in the
// command's own part, as the greedy group of W10 does. For `terraform apply -auto-approve tfplan |
// tee log` the texts are " " and " tfplan ", so `tee` and `log` aren't mistaken for a plan.
std::optional<Captures> read_apply_around(const Reading& reading, std::string_view text) {
    Places separators(text, ";&|\n");
    std::optional<std::vector<std::size_t>> words;
    std::size_t position = 0;
    while (auto first = reading.first->search_valid(text, position)) {
        const auto end = static_cast<std::size_t>(first->end());
        const std::size_t part_end = separators.next(end);
        if (!words) words = starts_of(*reading.second, text);
        // The last option in the part (each of its matches lies inside the part).
        const auto after_part = std::lower_bound(words->begin(), words->end(), part_end);
        if (after_part != words->begin() && *(after_part - 1) >= end) {
            const std::size_t option = *(after_part - 1);
            // The list holds starts only, so the option is matched once more at its place to learn
            // where it ends.
            const auto option_end = static_cast<std::size_t>(reading.second->match(text, option)->end());
            return Captures{text.substr(end, option - end), text.substr(option_end, part_end - option_end)};
        }
        position = next_character(text, static_cast<std::size_t>(first->start()));
    }
    return std::nullopt;
}

// Captures come from the part that carries the groups: `first` for a plain search, `second` for
// THEN_ON_LINE, and slices of the text for APPLY_AROUND.
std::optional<Captures> read(const Reading& reading, std::string_view text, Places& lines) {
    switch (reading.shape) {
        case Shape::SEARCH:
            if (auto found = reading.first->search_valid(text)) return captures_of(*found);
            return std::nullopt;
        case Shape::THEN_ON_LINE:
            return read_then_on_line(reading, text, lines);
        case Shape::NOT_THEN_ON_LINE:
            return read_not_then_on_line(reading, text, lines);
        case Shape::NOT_AHEAD_ON_LINE:
            return read_not_ahead_on_line(reading, text, lines);
        case Shape::APPLY_AROUND:
            return read_apply_around(reading, text);
    }
    return std::nullopt;
}

std::string fact_of(const Fact& fact, const Captures& captures, std::string_view text) {
    return fact.computed != nullptr ? fact.computed(captures, text) : std::string(fact.text);
}

}  // namespace

// An expression can be listed more than once: PROD serves two entries, and a plain search repeats
// its whole as its reading. The two repository types are added separately because the table
// doesn't point to them.
std::vector<const support::Regex*> fact_expressions() {
    std::vector<const Regex*> expressions;
    for (const Fact& fact : FACTS) {
        expressions.push_back(fact.whole);
        for (const Reading& reading : fact.readings) {
            if (reading.first != nullptr) expressions.push_back(reading.first);
            if (reading.second != nullptr) expressions.push_back(reading.second);
        }
    }
    expressions.push_back(&DATASET_TYPE);
    expressions.push_back(&SPACE_TYPE);
    return expressions;
}

// Outside the table's order nothing ranks the facts: the first entry with a reading that holds
// gives the answer, wherever in the text its command stands.
std::optional<std::string> action_fact(std::optional<std::string_view> given) {
    std::string_view text = given.value_or("");
    if (text.empty()) return std::nullopt;
    // Declared outside the `if` because `text` points into it from then on. The readers use
    // search_valid, so broken UTF-8 has to be repaired before the first of them runs.
    std::string repaired;
    if (!support::is_valid_utf8(text)) text = repaired = support::make_valid_utf8(text);
    Places lines(text, "\n");
    for (const Fact& fact : FACTS) {
        for (const Reading& reading : fact.readings) {
            if (reading.first == nullptr) continue;
            if (const auto captures = read(reading, text, lines)) return fact_of(fact, *captures, text);
        }
    }
    return std::nullopt;
}

// Uses the groups of the whole expressions, which therefore must be numbered like those of the
// readings: the app or context name in group 1, the two sides of the auto-approve option in 1 and
// 2. It searches the text as given, without the UTF-8 repair of action_fact.
std::optional<std::string> action_fact_by_expressions(std::string_view text) {
    for (const Fact& fact : FACTS) {
        if (const auto found = fact.whole->search(text)) return fact_of(fact, captures_of(*found), text);
    }
    return std::nullopt;
}

// Only the word just before decides whether a word is a value. In `-var-file prod.tfvars tfplan`,
// `prod.tfvars` follows an option from TF_VALUED and is skipped, while `tfplan` follows
// `prod.tfvars` and is the plan. An option written with `=` is one word and leaves the next word
// free to be a plan.
bool saved_plan(std::string_view words) {
    std::string previous;
    for (const std::string& word : support::split_white_space(words)) {
        if (!word.starts_with('-') && !holds(TF_VALUED, previous)) return true;
        previous = word;
    }
    return false;
}

// The kind is looked at first, so a commands rule that also has `force` gets the sentence about
// commands. A `force` that is missing or falsy doesn't stand in the way of counting.
std::pair<bool, std::string> checkable(const support::Json& rule) {
    if (support::string_member(rule, "kind") == "commands") {
        return {false, "commands never leave your laptop, so past matches can't be counted"};
    }
    const support::Json* force = support::find_member(rule, "force");
    if (force != nullptr && support::is_truthy(*force)) {
        return {false, "uploads don't say whether a push was forced, so past matches can't be counted"};
    }
    return {true, ""};
}

}  // namespace contracts::user_rules
