/*
 * Finds the program that a shell stage really runs and passes its words to the code that writes
 * the sentence. stage() separates the leading assignments and wrappers from the command, records
 * the assignments in env, and calls summarize(). That function tries its rules in order; the
 * runner rules call it again with the inner program and fewer words, while the later ones hand
 * over to a handler, the interpreter reader or the generic summary. The same env is passed by
 * reference through these calls, and a per-thread counter limits how deep they nest.
 */
#include "quelt_local/summary/dispatch.h"

#include <algorithm>

#include "quelt_local/resources/tables.h"
#include "quelt_local/resources/wrappers.h"
#include "quelt_local/summary/flags.h"
#include "quelt_local/summary/generic.h"
#include "quelt_local/summary/patterns.h"
#include "quelt_local/summary/tables.h"
#include "support/text.h"

namespace quelt_local::summary {

namespace {

using Words = std::vector<std::string>;

// Accepts a start past the end and returns an empty list, which callers rely on after skipping
// options.
Words words_after(const Words& words, std::size_t first) {
    if (first >= words.size()) return {};
    return Words(words.begin() + static_cast<std::ptrdiff_t>(first), words.end());
}

// Tries the name as written and then as reduced by resources::prog, so either form may be listed
// in BINS.
bool is_known_tool(std::string_view name) {
    return BINS.contains(name) || BINS.contains(resources::prog(name));
}

// Counts the nested dispatches of one stage.
thread_local std::size_t dispatch_nesting = 0;

// Holds one level of nesting for as long as a summarize() call runs.
class NestingGuard {
public:
    NestingGuard() {
        // Checks before counting. When a constructor throws, its destructor does not run, so an
        // increment made first would never be undone. Sixteen calls can be active at once; the
        // seventeenth throws.
        if (dispatch_nesting >= MAX_DISPATCH_NESTING) throw DispatchTooDeep();
        ++dispatch_nesting;
    }
    // Also runs while an exception unwinds, so a failed stage leaves the count at zero for the
    // next one on this thread.
    ~NestingGuard() { --dispatch_nesting; }
    // A copy would decrement a second time for a single increment.
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;
};

// Rule 1: npx, bunx, pnpx, and npm/pnpm/yarn/bun exec|dlx|x.
std::optional<Sentence> package_runner(std::string_view prog, const Words& args, const Where& where, Assignments& env,
                                       int depth, bool is_runner) {
    // For "npx" the words start with its options or the package; for "pnpm dlx" the run word comes
    // first and is dropped.
    Words rest = is_runner ? args : words_after(args, 1);
    // Counts the words to skip: two for an option with a value, one for any other. A value-taking
    // option at the very end moves this one past the list, which words_after turns into an empty
    // result.
    std::size_t first = 0;
    while (first < rest.size() && rest[first].starts_with("-")) first += RUNNER_VALUED.contains(rest[first]) ? 2 : 1;
    rest = words_after(rest, first);
    if (rest.empty()) return Sentence(std::string(prog));

    const std::string name = without_version(rest.front());
    std::string bare = name;
    // "foo-cli" becomes "foo" only if "foo" is a known tool or has a handler; otherwise the full
    // package name stays.
    if (name.ends_with("-cli")) {
        const std::string shorter = name.substr(0, name.size() - 4);
        if (BINS.contains(shorter) || handler_for(shorter) != nullptr) bare = shorter;
    }
    const Words package_args = words_after(rest, 1);
    // A known tool is summarised as if started directly, so the runner does not appear in its
    // head.
    if (is_known_tool(bare)) return summarize(resources::prog(bare), package_args, where, env, depth);

    std::optional<Sentence> sentence;
    if (DEPTH_PROGRAMS.contains(bare)) sentence = summarize(bare, package_args, where, env, depth);
    if (!sentence) sentence = generic(bare, package_args, where, 1);
    // For other packages the runner stays visible: "npx " or "pnpm dlx " goes in front of the
    // inner head. Reading args.front() relies on the caller having checked that a manager has a
    // run word.
    sentence->head = is_runner ? std::string(prog) + " " + sentence->head
                               : std::string(prog) + " " + args.front() + " " + sentence->head;
    return sentence;
}

}  // namespace

// Compares the count of "@" with the one a scope uses up: "@scope/name" has one and is returned
// unchanged, while "@scope/name@2" has two and is cut at the last.
std::string without_version(const std::string& name) {
    const auto ats = static_cast<std::size_t>(std::count(name.begin(), name.end(), '@'));
    const std::size_t scope = name.starts_with("@") ? 1 : 0;
    return ats > scope ? name.substr(0, name.rfind('@')) : name;
}

// The first rule that settles on a program returns, so their order is part of the behaviour. Rules
// 2, 4 and 5 fall through to later ones when they find no program to follow.
std::optional<Sentence> summarize(std::string_view prog, const std::vector<std::string>& args, const Where& where,
                                  Assignments& env, int depth) {
    // Stands before any rule so that every recursive call is counted.
    const NestingGuard guard;
    const bool is_manager = PACKAGE_MANAGERS.contains(prog);

    // 1. Package runners.
    if (RUNNERS.contains(prog) || (is_manager && !args.empty() && RUN_WORDS.contains(args.front()))) {
        return package_runner(prog, args, where, env, depth, RUNNERS.contains(prog));
    }

    // 2. Project runners.
    if (PROJECT_RUNNERS.contains(prog) && !args.empty() && PROJECT_RUN_WORDS.contains(args.front())) {
        std::size_t first = 1;
        while (first < args.size() && args[first].starts_with("-")) ++first;
        // With nothing but flags after the run word there is no inner program, and the project
        // runner itself is summarised further down.
        if (first < args.size()) {
            return summarize(resources::prog(args[first]), words_after(args, first + 1), where, env, depth);
        }
    }

    // 3. python -m <module>.
    if (MODULE_INTERPRETERS.contains(prog) && args.size() >= 2 && args[0] == "-m" &&
        PYTHON_MODULES.contains(args[1])) {
        // Python module names use underscores where the program tables use hyphens, so "foo_bar"
        // is looked up as "foo-bar". The HTTP server module has a name of its own.
        const std::string name = args[1] == HTTP_SERVER_MODULE ? std::string(HTTP_SERVER_PROGRAM)
                                                                : support::replace_all(args[1], "_", "-");
        return summarize(name, words_after(args, 2), where, env, depth);
    }

    // 4. A package manager with flags before its run word.
    if (is_manager && !args.empty() && args.front().starts_with("-")) {
        // Depth 0 takes no subcommand words, so the first plain word is at the front of rest and
        // rest_at holds its index in args.
        const Args read(args, {.depth = 0, .valued = PM_VALUED, .prog = prog});
        if (!read.rest.empty() && RUN_WORDS.contains(read.rest.front())) {
            // In "pnpm --filter web exec vitest" the run word has index 2, so the call restarts
            // with "exec vitest". Rule 1 then applies at once, since the run word is in front.
            std::optional<Sentence> sentence = summarize(prog, words_after(args, read.rest_at.front()), where, env, depth);
            if (!sentence) return sentence;
            // The skipped flags are put back as facts, such as "filter web", because the inner
            // sentence was built without them.
            for (const std::string_view flag : PM_PLACE_FLAGS) {
                const std::optional<std::string> value = read.val({flag});
                if (!value || value->empty()) continue;
                sentence->facts.push_back(flag == "--filter" || flag == "-F" ? "filter " + *value
                                                                             : "in " + where.path(*value));
            }
            return sentence;
        }
    }

    // 5. A known tool started by pnpm, yarn or bun.
    if (is_manager && prog != "npm" && !args.empty()) {
        const Args read(args, {.depth = 0, .valued = PM_VALUED, .prog = prog});
        const std::string first = read.rest.empty() ? std::string() : read.rest.front();
        // The manager's own subcommands are excluded first, so a tool that shares a name with one
        // does not hide it.
        if (!first.empty() && !PM_SUBS.contains(first) && is_known_tool(first)) {
            const auto at = std::find(args.begin(), args.end(), first);
            return summarize(resources::prog(first), Words(at + 1, args.end()), where, env, depth);
        }
    }

    // 6. The handler table.
    if (const Summariser summariser = handler_for(prog)) return summariser(prog, args, where, env, depth);

    // 7. Disk tools.
    if (prog.starts_with("mkfs") || DISK_TOOLS.contains(prog)) return generic(prog, args, where, 1);

    // 8. Interpreters.
    if (INTERPRETERS.contains(prog)) return interp(prog, args, where, env, depth);

    // 9. Build wrappers.
    if (std::any_of(std::begin(BUILD_WRAPPERS), std::end(BUILD_WRAPPERS),
                    [prog](std::string_view wrapper) { return prog.ends_with(wrapper); })) {
        // Matched by the end of the name, so a wrapper with something in front of it is recognised
        // too.
        return build_tool_summary(prog, args, where, env, depth);
    }

    // 10. Everything else.
    return generic(prog, args, where, generic_depth(prog));
}

std::optional<Sentence> stage(const std::vector<std::string>& argv, const Where& where, Assignments& env, int depth) {
    const Words stripped = resources::strip(argv);
    Words lead;
    // The lead is trusted only when stripped is an exact tail of argv; otherwise it stays empty,
    // and no assignment or sudo is noted. The size test comes first so that the iterator cannot
    // step before the beginning. For "sudo A=1 npm ci" stripped to "npm ci", the lead is "sudo"
    // and "A=1".
    if (!stripped.empty() && stripped.size() <= argv.size() &&
        std::equal(stripped.begin(), stripped.end(), argv.end() - static_cast<std::ptrdiff_t>(stripped.size()))) {
        lead.assign(argv.begin(), argv.end() - static_cast<std::ptrdiff_t>(stripped.size()));
    }
    bool under_sudo = false;
    for (const std::string& word : lead) {
        const std::string name = resources::prog(word);
        under_sudo = under_sudo || name == "sudo" || name == "doas";
        try {
            if (const std::optional<support::Match> found = ASSIGNMENT.match(word)) {
                // A later assignment to the same name replaces the earlier one, as in the shell.
                env[std::string(found->group(1))] = std::string(found->group(2));
            }
        } catch (const support::RegexError&) {
            // A word the pattern engine fails on is skipped, and the rest of the lead is still
            // read.
            continue;
        }
    }
    // Tested after the loop, so a stage made up of assignments alone still updates env although it
    // yields no sentence.
    if (stripped.empty()) return std::nullopt;

    const std::string prog = resources::prog(stripped.front());
    if (QUIET.contains(prog) || prog.starts_with(resources::SUBST_PLACEHOLDER)) return std::nullopt;
    std::optional<Sentence> sentence = summarize(prog, words_after(stripped, 1), where, env, depth);
    // "doas" is also shown as "sudo", and once only, however many such words lead the stage.
    if (sentence && under_sudo) sentence->head = "sudo " + sentence->head;
    return sentence;
}

}  // namespace quelt_local::summary
