// The sentences of the language package managers: npm, pnpm, yarn and bun,
// cargo, go, and pip (with uv). Each names its subcommand, the flags worth
// showing and what the command acts on: the packages it adds, removes or
// inspects, the package it publishes (from the project's own manifest when
// the line does not say), the workspace filter and folder, the requirement
// file read and the file written. Registry addresses, tags, tokens and other
// option values stay out of the line.

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/resources/pathnorm.h"
#include "quelt_local/summary/flags.h"
#include "quelt_local/summary/lookups.h"
#include "quelt_local/summary/patterns.h"
#include "quelt_local/summary/summarisers.h"
#include "quelt_local/summary/tables.h"

namespace quelt_local::summary {

namespace {

// npm's "-p" is its long-listing switch; the other managers' takes a value.
inline constexpr auto PM_VALUED_WITH_P = flags_with(PM_VALUED, std::array<std::string_view, 1>{"-p"});

// These flags are declared as taking a value, so that a feature, path or token after one is not
// mistaken for a crate name.
inline constexpr std::string_view CARGO_VALUED[] = {"-p",      "--package", "--bin",   "--features",
                                                    "--target", "--manifest-path", "-j", "--jobs",
                                                    "--token", "--registry", "--index", "--color"};
inline constexpr std::string_view GO_VALUED[] = {"-run", "-count",    "-tags",    "-o",        "-timeout", "-bench",
                                                 "-p",   "-ldflags",  "-gcflags", "-mod",      "-C",       "-coverprofile",
                                                 "-skip", "-parallel", "-go",     "-toolchain"};
inline constexpr std::string_view PIP_VALUED[] = {"-r", "--requirement", "-c", "--constraint", "-i",
                                                  "--index-url", "--extra-index-url", "-t", "--target", "-e",
                                                  "--editable", "-o", "--output-file", "-p", "--python"};

inline constexpr WordSet<3> PM_PUBLISH_WORDS{{"publish", "pack", "version"}};
// Short forms such as "i", "rm" and "un" stand beside the full words because pm_summary looks up
// the subcommand word itself.
inline constexpr WordSet<18> PM_PACKAGE_WORDS{{"add", "install", "i", "remove", "rm", "uninstall", "un", "update",
                                               "up", "upgrade", "ci", "link", "why", "outdated", "ls", "list",
                                               "view", "info"}};
inline constexpr WordSet<2> PM_SCRIPT_WORDS{{"run", "run-script"}};
inline constexpr WordSet<2> PM_TEST_WORDS{{"test", "t"}};
inline constexpr std::string_view PM_SNAPSHOT_FLAGS[] = {"-u", "--updateSnapshot", "--update-snapshots",
                                                         "--snapshot-update"};
// Only these subcommands take crate names as operands. The operands of others, such as a filter
// after "cargo test", are not crates and stay out of the target.
inline constexpr WordSet<3> CARGO_NAMING_WORDS{{"install", "add", "search"}};
// These uv words only open a group; the word after them says what is done.
inline constexpr WordSet<3> UV_TWO_WORD{{"pip", "tool", "python"}};

// Targets collected at most.
inline constexpr std::size_t PM_MAX_PACKAGES = 4;
inline constexpr std::size_t PM_MAX_TEST_PATHS = 2;
inline constexpr std::size_t CARGO_MAX_CRATES = 3;
inline constexpr std::size_t GO_MAX_PACKAGES = 3;
inline constexpr std::size_t PIP_MAX_REQUIREMENTS = 4;

// The operands that match `pattern` whole, the first `most` of them.
std::vector<std::string> package_operands(const std::vector<std::string>& operands, const support::Regex& pattern,
                                           std::size_t most) {
    // The limit counts matches, not words read: with a limit of 2, a word that fails the pattern
    // is passed over and two later matches are still found. Order and duplicates are kept.
    std::vector<std::string> found;
    for (const std::string& word : operands) {
        if (found.size() == most) break;
        // matches_whole answers false when the regex gives up with an error, so such a word is
        // left out rather than ending the summary.
        if (matches_whole(pattern, word)) found.push_back(word);
    }
    return found;
}

// The first operand becomes a second subcommand word ("go mod tidy", "uv pip install").
void package_second_word(Args& args) {
    // "go mod" with nothing after it has no operand to move, and front() on an empty vector would
    // be undefined.
    if (args.rest.empty()) return;
    args.sub.push_back(args.rest.front());
    // The word is copied into sub before this erase destroys it. rest_at loses its first entry
    // too, so that the two lists stay in step.
    args.rest.erase(args.rest.begin());
    args.rest_at.erase(args.rest_at.begin());
}

// Looks on both sides of "--", because "npm test -- -u" hands the flag to the test runner and it
// then sits in after_dashes.
bool pm_updates_snapshots(const Args& args) {
    for (const std::string_view flag : PM_SNAPSHOT_FLAGS) {
        if (args.has({flag}) ||
            std::find(args.after_dashes.begin(), args.after_dashes.end(), flag) != args.after_dashes.end()) return true;
    }
    return false;
}

}  // namespace

// Reads the command line, settles the folder, then lets the subcommand pick one branch, the first
// that fits. The branch decides whether the target is a package, a test path or the workspace
// filter. A known subcommand without a branch of its own keeps just its head, flags and any folder
// fact.
std::optional<Sentence> pm_summary(std::string_view prog, const std::vector<std::string>& args, const Where& where,
                                   Assignments&, int) {
    // The two flag tables have different types, so both arms are turned into spans to give the
    // conditional one common type.
    const std::span<const std::string_view> valued =
        prog == "npm" ? std::span<const std::string_view>(PM_VALUED) : std::span<const std::string_view>(PM_VALUED_WITH_P);
    const Args read(args, {.depth = 1, .valued = valued, .prog = prog, .guess = true});
    const std::string sub = read.sub.empty() ? std::string() : read.sub.front();
    Sentence sentence(head_of(prog, read.sub));
    sentence.flags = read.shown();

    // Starts as the working folder and moves only when a folder option is given. A relative value
    // is resolved from where.cwd(): in /repo, "--prefix packages/web" gives /repo/packages/web.
    // This must come before the publish branch, which reads the manifest there.
    std::string folder = where.cwd();
    if (const std::optional<std::string> chosen = value_given(read, {"-C", "--dir", "--prefix", "--cwd"})) {
        const resources::Context& context = where.context();
        folder = resources::abspath(*chosen, resources::Context(context.host(), where.cwd(), context.home()));
        sentence.facts.push_back("in " + where.path(*chosen));
    }
    const std::optional<std::string> filter = value_given(read, {"--filter", "-F", "-w", "--workspace"});

    if (PM_PUBLISH_WORDS.contains(sub)) {
        if (sub == "version") {
            // The operand of "version" is the new version or the step, as in "npm version patch",
            // so it is shown instead of a package name.
            if (!read.rest.empty()) sentence.target.push_back(read.rest.front());
        } else {
            // A filter names the package directly, so it wins over the name in the folder's
            // manifest.
            sentence.target.push_back(filter ? *filter : package_json(folder).value_or(""));
        }
    } else if (PM_PACKAGE_WORDS.contains(sub)) {
        // A URL is left out here, since PACKAGE_NAME has no place for its ":".
        sentence.target = package_operands(read.rest, PACKAGE_NAME, PM_MAX_PACKAGES);
        if (filter) sentence.facts.push_back("filter " + *filter);
    } else if (PM_SCRIPT_WORDS.contains(sub)) {
        // The script name joins the head, so "npm run build" reads as one command. A word with "/"
        // or over 40 characters fails the pattern and is not shown.
        if (!read.rest.empty() && matches_at_start(SUBCOMMAND_WORD, read.rest.front())) {
            sentence.head += " " + read.rest.front();
        }
        if (filter) sentence.target.push_back(*filter);
    } else if (PM_TEST_WORDS.contains(sub)) {
        for (const std::string& word : read.rest) {
            // target is still empty when the loop starts, so its size counts test paths alone. The
            // filter added afterwards is outside this limit and can make a third entry.
            if (sentence.target.size() == PM_MAX_TEST_PATHS) break;
            if (is_pathish(word)) sentence.target.push_back(where.path(word));
        }
        if (filter) sentence.target.push_back(*filter);
        if (pm_updates_snapshots(read)) sentence.facts.emplace_back("updates snapshots");
    } else if ((!sub.empty() && !PM_SUBS.contains(sub)) || (sub.empty() && !read.rest.empty() && prog != "npm")) {
        // A script run by its name ("yarn build"), or a file run by bun.
        if (filter) sentence.target.push_back(*filter);
    }
    return sentence;
}

// Picks the target by rank: publish names the -p package or else the one in the manifest, then any
// -p package, then the crates listed. So "cargo add serde -p api" has the target "api", and "cargo
// add serde" has "serde".
std::optional<Sentence> cargo_summary(std::string_view prog, const std::vector<std::string>& args,
                                      const Where& where, Assignments&, int) {
    const Args read(args, {.depth = 1, .valued = CARGO_VALUED, .prog = prog});
    const std::string sub = read.sub.empty() ? std::string() : read.sub.front();
    Sentence sentence(head_of(prog, read.sub));
    sentence.flags = read.shown();
    const std::optional<std::string> package = value_given(read, {"-p", "--package"});
    if (sub == "publish") {
        sentence.target.push_back(package ? *package : cargo_toml(where.cwd()).value_or(""));
    } else if (package) {
        sentence.target.push_back(*package);
    } else if (CARGO_NAMING_WORDS.contains(sub)) {
        sentence.target = package_operands(read.rest, CRATE_NAME, CARGO_MAX_CRATES);
    }
    return sentence;
}

std::optional<Sentence> go_summary(std::string_view prog, const std::vector<std::string>& args, const Where& where,
                                   Assignments&, int) {
    Args read(args, {.depth = 1, .valued = GO_VALUED, .prog = prog});
    // Must run before the head and the target are built. Otherwise "tidy" in "go mod tidy" would
    // match GO_PACKAGE and be shown as a package.
    if (!read.sub.empty() && read.sub.front() == "mod") package_second_word(read);
    Sentence sentence(head_of(prog, read.sub));
    sentence.flags = read.shown();
    sentence.target = package_operands(read.rest, GO_PACKAGE, GO_MAX_PACKAGES);
    // Output sent to /dev/null is discarded, so it is not reported as a written file.
    if (const std::optional<std::string> output = value_given(read, {"-o"}); output && *output != "/dev/null") {
        sentence.writes.push_back(where.path(*output));
    }
    return sentence;
}

std::optional<Sentence> pip_summary(std::string_view prog, const std::vector<std::string>& args, const Where& where,
                                    Assignments&, int) {
    Args read(args, {.depth = 1, .valued = PIP_VALUED, .prog = prog});
    // Tied to uv because plain pip has a single subcommand word; moving its first operand would
    // turn a package name into part of the head.
    if (prog == "uv" && !read.sub.empty() && UV_TWO_WORD.contains(read.sub.front())) package_second_word(read);
    Sentence sentence(head_of(prog, read.sub));
    sentence.flags = read.shown();
    if (const std::optional<std::string> requirements = value_given(read, {"-r", "--requirement"})) {
        // The requirement file comes first and does not use up the limit on named requirements, so
        // the target can hold five entries.
        sentence.target.push_back(where.path(*requirements));
    }
    // The vector returned here lives until the loop ends and belongs to nobody else, so its
    // strings can be moved out.
    for (std::string& requirement : package_operands(read.rest, PIP_REQUIREMENT, PIP_MAX_REQUIREMENTS)) {
        sentence.target.push_back(std::move(requirement));
    }
    if (const std::optional<std::string> output = value_given(read, {"-o", "--output-file"})) {
        sentence.writes.push_back(where.path(*output));
    }
    return sentence;
}

}  // namespace quelt_local::summary
