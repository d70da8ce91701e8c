// Tool-name sets, shell command classes and outcome words of the day view.

#include "quelt_local/today/shell.h"

#include <algorithm>

#include "quelt_local/today/internal.h"
#include "quelt_local/today/texts.h"
#include "support/json.h"
#include "support/text.h"

namespace quelt_local::today {

namespace {

using support::RegexFlags;

// Where a command line splits into segments.
constinit const support::Regex SEPARATOR{R"(&&|\|\||[;|\n])"};

// A run of wrappers at the start of a segment: launcher words, "pnpm dlx" and
// the like, "pipx run", NAME=value assignments, each followed by white space.
constinit const support::Regex WRAP{
    R"(^(?:(?:sudo|time|nohup|npx|bunx|uvx|env|command|exec)\s+|(?:pnpm|yarn)\s+(?:dlx|exec)\s+|pipx\s+run\s+|[A-Za-z_][A-Za-z0-9_]*=\S*\s+)+)"};

// Tried only at the start of a segment, through match_start. The [^|;&]* runs let options and
// names stand between the tool and its verb without reaching into the next command, so "docker
// compose rm web" matches on "docker" and "rm".
constinit const support::Regex DESTROY{
    R"(\brm\s+-[a-zA-Z]*[rRf])"
    R"(|\bgit\s+reset\s+--hard\b)"
    R"(|\bgit\s+clean\s+-[a-zA-Z]*f)"
    R"(|\bgit\s+push\b[^|;&]*(?:--force\b|--force-with-lease\b|\s-f\b))"
    R"(|\bgit\s+branch\s+-D\b)"
    R"(|\b(?:fly(?:ctl)?|terraform|pulumi|vagrant|docker|kubectl|helm|gcloud|aws|az)\b[^|;&]*\b(?:destroy|delete|uninstall|rm|rb|terminate-instances)\b)"
    R"(|\bgit\s+checkout\s+--\s)"
    R"(|\bgit\s+restore\b)"
    R"(|\bdropdb\b)"
    R"(|\bflushall\b)",
    RegexFlags::IGNORECASE};

// A bare "vercel" or "vercel --prod" counts, because the lookahead rules out just the listed
// subcommands, such as "vercel ls" or "vercel env pull". Some lines, such as "terraform destroy",
// fit DESTROY as well; the order of CLASSES settles those.
constinit const support::Regex SHIP{
    R"(\bvercel\b(?!\s+(?:ls|list|logs|inspect|whoami|env\s+(?:ls|pull)|pull|dev|link|login|help|--version)\b))"
    R"(|\bfly(?:ctl)?\s+(?:deploy|releases\s+rollback|scale|secrets\s+set)\b)"
    R"(|\bterraform\s+(?:apply|destroy|import)\b)"
    R"(|\bkubectl\b[^|;&]*\b(?:apply|delete|rollout|scale|set|patch|replace|create)\b)"
    R"(|\bhelm\s+(?:install|upgrade|uninstall|rollback)\b)"
    R"(|\beas(?:-cli)?\s+(?:update|submit|build)\b)"
    R"(|\b(?:npm|pnpm|yarn|bun)\s+publish\b)"
    R"(|\btwine\s+upload\b)"
    R"(|\bcargo\s+publish\b)"
    R"(|\bpoetry\s+publish\b)"
    R"(|\b(?:huggingface-cli|hf)\s+(?:upload|repo\s+create)\b)"
    R"(|\bfirebase\s+deploy\b)"
    R"(|\bnetlify\s+deploy\b)"
    R"(|\bwrangler\s+(?:deploy|publish)\b)"
    R"(|\bgcloud\b[^|;&]*\bdeploy\b)"
    R"(|\b(?:sls|serverless)\s+deploy\b)"
    R"(|\bdocker\s+push\b)"
    R"(|\bheroku\b[^|;&]*\b(?:release|deploy|push)\b)"
    R"(|\bprisma\s+migrate\s+deploy\b)"
    R"(|\bsupabase\s+(?:db\s+push|functions\s+deploy)\b)"
    R"(|\baws\s+\S+\s+(?:deploy|update-\S+|put-\S+|create-\S+|delete-\S+|cp|sync|rm|mb|rb)\b)"
    R"(|\bgit\s+push\s+heroku\b)"
    R"(|\bgh\s+gist\s+create\b)",
    RegexFlags::IGNORECASE};

// Takes the subcommands that change something; reading ones such as "gh pr list" or "gh pr view"
// stay without a class.
constinit const support::Regex PR_WORK{
    R"(\bgh\s+(?:pr\s+(?:create|ready|merge|edit|review|comment|close|reopen)|issue\s+(?:create|comment|close|edit)|release\s+(?:create|upload|edit|delete))\b|\bglab\s+mr\s+(?:create|merge|approve)\b)"};

// Allows one -C option with its path before the verb, as in "git -C app push".
constinit const support::Regex GIT_PUSH{R"(\bgit\s+(?:-C\s+\S+\s+)?push\b)"};

constinit const support::Regex GIT_COMMIT{R"(\bgit\b[^;&|]*\bcommit\b)"};

// Kept out of CLASSES because SQL mostly stands inside an argument, as in psql -c "drop table
// users", where a match at the start of a segment would miss it. shell_class searches the whole
// line for it.
constinit const support::Regex SQL_DROP{R"(\b(?:drop\s+(?:table|database|schema)|truncate\s+table)\b)",
                                        RegexFlags::IGNORECASE};

// The order is part of the result. "git push --force" fits both DESTROY and GIT_PUSH and must come
// out destructive; "git push heroku main" fits SHIP and GIT_PUSH and must come out as deploy.
constinit const std::array<ShellClass, 5> CLASSES{{
    {DESTRUCTIVE, &DESTROY},
    {DEPLOY, &SHIP},
    {PR, &PR_WORK},
    {PUSH, &GIT_PUSH},
    {COMMIT, &GIT_COMMIT},
}};

// An outcome part that states the exit code.
constinit const support::Regex EXIT_PART{R"(exit (?:code )?(-?\d+))"};
// Go test counts of one outcome part.
constinit const support::Regex PACKAGES{R"((\d+) packages ok(?:, (\d+) failed)?)"};

// The decimal form, without leading zeros, of a run of digits of any script
// (as \d takes them) with an optional minus in front: Python's int() written
// out, exact whatever its length. "-0" is "0".
std::string decimal(std::string_view digits) {
    // The sign comes off first, since the loop below reads each remaining character as a digit.
    bool negative = !digits.empty() && digits.front() == '-';
    if (negative) digits.remove_prefix(1);
    std::string out;
    for (std::size_t position = 0; position < digits.size();) {
        // decode_utf8 moves position past the character it reads, which is why the loop header has
        // no step of its own.
        int value = support::decimal_value(support::decode_utf8(digits, position));
        // Zeros are skipped only while nothing has been written: "007" gives "7", while "100"
        // keeps both of its zeros.
        if (out.empty() && value == 0) continue;
        out += static_cast<char>('0' + value);
    }
    // All zeros, or no digits, give a plain "0" without a sign, so callers can test for zero by
    // comparing with "0".
    if (out.empty()) return "0";
    return negative ? "-" + out : out;
}

// "N package(s) <what>" for a decimal count.
std::string counted(const std::string& count, std::string_view what) {
    // Comparing with "1" as text is enough because decimal() has already turned a form like "01"
    // into "1".
    return count + (count == "1" ? " package " : " packages ") + std::string(what);
}

// True for the blank and brackets that are trimmed from a segment's ends.
bool is_trimmed(char character) { return character == ' ' || character == '(' || character == ')'; }

}  // namespace

namespace internal {

void add_shell_patterns(std::vector<const support::Regex*>& out) {
    out.insert(out.end(), {&SEPARATOR, &WRAP, &DESTROY, &SHIP, &PR_WORK, &GIT_PUSH, &GIT_COMMIT, &SQL_DROP,
                           &EXIT_PART, &PACKAGES});
}

}  // namespace internal

bool is_one_of(std::span<const std::string_view> names, const Json& name) {
    // The type is checked first because get_ref throws on a value that is not a string.
    if (!name.is_string()) return false;
    const auto& text = name.get_ref<const std::string&>();
    return std::find(names.begin(), names.end(), text) != names.end();
}

bool is_shell(const Json& entry) {
    // A tool that is missing or has another name does not settle it; the hook below can still make
    // the entry a shell command.
    if (const Json* tool = support::find_member(entry, "tool"); tool && is_one_of(SHELL_TOOLS, *tool)) return true;
    const Json* hook = support::find_member(entry, "hook");
    return hook != nullptr && is_one_of(SHELL_HOOKS, *hook);
}

std::span<const ShellClass> shell_classes() { return CLASSES; }

// commits() in topics.cpp searches this pattern anywhere in a summary, while shell_class wants it
// at the start of a segment.
const support::Regex& commit_pattern() { return GIT_COMMIT; }

std::vector<std::string> segments(std::string_view command) {
    const std::string text = internal::valid_text(std::string(command));
    std::vector<std::string> out;
    // "(cd app && sudo rm -rf build)" splits into "(cd app " and " sudo rm -rf build)", which end
    // as "cd app" and "rm -rf build".
    for (const std::string& piece : SEPARATOR.split(text)) {
        if (support::trim(piece).empty()) continue;
        // A view into piece, good for this round of the loop only; emplace_back stores a copy.
        std::string_view trimmed = piece;
        while (!trimmed.empty() && is_trimmed(trimmed.front())) trimmed.remove_prefix(1);
        while (!trimmed.empty() && is_trimmed(trimmed.back())) trimmed.remove_suffix(1);
        // Must follow the bracket trimming, since WRAP is anchored at the start. "CI=1 npx vercel
        // --prod" becomes "vercel --prod", which lets the class patterns match the real command.
        if (auto wrappers = internal::match_start(WRAP, trimmed)) trimmed.remove_prefix(wrappers->group().size());
        out.emplace_back(trimmed);
    }
    return out;
}

std::optional<std::string_view> shell_class(std::string_view command) {
    const std::vector<std::string> pieces = segments(command);
    // Classes are the outer loop, so rank beats position: "git commit -m x && git push" is a push
    // although the commit comes first.
    for (const ShellClass& shell : CLASSES) {
        for (const std::string& piece : pieces)
            if (internal::match_start(*shell.pattern, piece)) return shell.name;
        // Checked within the destructive round, after its segments and before any other class, so
        // a SQL drop outranks a deploy in the same line.
        if (shell.name == DESTRUCTIVE &&
            internal::search(SQL_DROP, internal::valid_text(std::string(command))))
            return DESTRUCTIVE;
    }
    return std::nullopt;
}

std::string readable(std::string_view part) {
    const std::string text = internal::valid_text(std::string(part));
    // The whole part has to fit; "3 packages ok, 1 failed, 2 skipped" is returned as it stands.
    auto match = internal::full_match(PACKAGES, text);
    if (!match) return std::string(part);
    const std::string oks = decimal(match->group(1));
    // The failed count is optional in the pattern, so group 2 is read only if it took part. "0
    // packages ok, 2 failed" gives "2 packages failed".
    const std::string fails = match->matched(2) ? decimal(match->group(2)) : std::string("0");
    std::vector<std::string> phrases;
    if (oks != "0") phrases.push_back(counted(oks, "ok"));
    if (fails != "0") phrases.push_back(counted(fails, "failed"));
    // With both counts zero there is no phrase left, and the original wording is kept instead of
    // an empty text.
    if (phrases.empty()) return std::string(part);
    return support::join(phrases, ", ");
}

std::string result_label(const Json& outcome) {
    if (!present(outcome)) return {};
    std::optional<std::string> code;
    std::vector<std::string> others;
    // "exit 1; 4 packages ok" leaves code "1" and one other part, and reads "4 packages ok (exit
    // 1)". If several parts state an exit code, the last one counts.
    for (const std::string& piece : support::split(internal::valid_text(text_of(outcome)), ";")) {
        const std::string part = support::trim(piece);
        if (auto exit = internal::full_match(EXIT_PART, part))
            code = decimal(exit->group(1));
        else if (!part.empty())
            others.push_back(part);
    }
    // The code is in decimal() form, so "exit 00" is a success, and a negative code is a failure.
    const bool failing = code && *code != "0";
    if (!others.empty()) {
        std::vector<std::string> words;
        for (const std::string& part : others) words.push_back(readable(part));
        std::string text = support::join(words, ", ");
        // Looks for "fail" in lower case in the joined text, so "FAIL" or "failure" in one part
        // also keeps the code from being added.
        if (failing && support::lower(text).find("fail") == std::string::npos) text += " (exit " + *code + ")";
        return text;
    }
    return failing ? "failed (exit " + *code + ")" : std::string();
}

}  // namespace quelt_local::today
