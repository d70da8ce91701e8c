/*
 * Builds sentences from general rules on argument words instead of one program's own syntax.
 * generic reads all the words through Args and keeps the hosts, paths and output files among them.
 * interp first walks the leading flags to learn whether the code is inline, on standard input or
 * in a script, and only then parses the words after the script. Inline shell code is handed to
 * shell one level deeper, under the caller's context with the line's settings laid over it.
 */
#include "quelt_local/summary/generic.h"

#include <algorithm>

#include "quelt_local/resources/tables.h"
#include "quelt_local/summary/command_line.h"
#include "quelt_local/summary/flags.h"
#include "quelt_local/summary/patterns.h"
#include "quelt_local/summary/tables.h"
#include "support/text.h"

namespace quelt_local::summary {

namespace {

bool is_script_word(std::string_view word) {
    return is_pathish(word) || is_one_of(SCRIPT_NAMES, word) ||
           std::any_of(std::begin(SCRIPT_ENDINGS), std::end(SCRIPT_ENDINGS),
                       [word](std::string_view ending) { return word.ends_with(ending); });
}

bool is_class_name(std::string_view word) { return matches_whole(JAVA_CLASS, word); }

bool is_subcommand_word(std::string_view word) { return matches_at_start(SUBCOMMAND_WORD, word); }

std::string first_names(const std::vector<std::string>& names, std::size_t most) {
    // The min keeps the end iterator inside the list when there are fewer names than asked for.
    return support::join(std::vector<std::string>(names.begin(), names.begin() + std::min(most, names.size())), " ");
}

}  // namespace

Sentence generic(std::string_view prog, const std::vector<std::string>& args, const Where& where, std::size_t depth) {
    // A plain word after a flag may be that flag's value, so it is not accepted as a subcommand.
    // Guessing lets such a long flag be left out of the flags shown.
    const Args read(args, {.depth = depth, .words_after_flags = false, .prog = prog, .guess = true});
    Sentence sentence(read.head(prog));
    sentence.flags = read.shown();
    for (const std::string& operand : read.rest) {
        // The host test comes first, so a word that passes both tests is listed as a host. An
        // operand that is neither host nor path is left out.
        if (std::optional<std::string> name = host(operand)) {
            sentence.target.push_back(std::move(*name));
        } else if (is_pathish(operand)) {
            sentence.target.push_back(where.path(operand));
        }
    }
    for (const std::string_view flag : GENERIC_OUTPUT_FLAGS) {
        const std::optional<std::string> value = read.val({flag});
        // "-" and "/dev/null" leave no file behind, so neither is listed as a write.
        if (value && !value->empty() && *value != "-" && *value != "/dev/null" && is_pathish(*value)) {
            sentence.writes.push_back(where.path(*value));
        }
    }
    return sentence;
}

namespace {

// The call's context with the line's settings so far added to its environment.
resources::Context with_settings(const resources::Context& context, const resources::Environment& env) {
    if (env.empty()) return context;
    // Works on a copy, so the caller's context stays as it was. A setting on the line replaces an
    // inherited one of the same name.
    resources::Environment inherited = context.env();
    for (const auto& [name, value] : env) inherited[name] = value;
    return resources::Context(context.host(), context.cwd(), context.home(), context.aws_account(),
                              context.aws_region(), std::move(inherited));
}

}  // namespace

// The stages depend on their order: inline code or "-" returns from inside the loop, a line of
// flags alone returns right after it, and so everything below can rely on args[index] being the
// script.
Sentence interp(std::string_view prog, const std::vector<std::string>& args, const Where& where,
                const resources::Environment& env, int depth) {
    const bool is_shell = resources::tables::SHELLS.contains(prog);
    std::vector<std::string_view> inline_flags;
    if (const resources::tables::InterpreterOptions* row = resources::tables::inline_options(prog)) {
        inline_flags.assign(row->options.begin(), row->options.end());
    }
    // Added for each shell, so "-c" is known even when the options table has no row for it.
    if (is_shell) inline_flags.push_back("-c");

    std::size_t index = 0;
    for (; index < args.size(); ++index) {
        const std::string& word = args[index];
        // Shells let "c" be bundled with other letters, as in "bash -lc". Words with two dashes
        // are excluded, or "--rcfile" would count because of its "c".
        const bool shell_cluster =
            is_shell && word.starts_with("-") && !word.starts_with("--") && word.find('c', 1) != std::string::npos;
        if (is_one_of(inline_flags, word) || shell_cluster) {
            // The level check bounds the recursion when one "bash -c" holds another. At the limit,
            // or with no word after the flag, the short inline form below is used.
            if (is_shell && index + 1 < args.size() && depth < MAX_NESTED_LEVEL) {
                std::string line = shell(args[index + 1], with_settings(where.context(), env), where.cwd(), depth + 1);
                // An empty result says nothing about the command, so it too falls back to the
                // inline form.
                if (!line.empty()) return Sentence(std::move(line));
            }
            // The code itself is never put in this form, only the flag, with a single-dash one cut
            // to two characters.
            const std::string shown = word.starts_with("--") ? word : support::cut_code_points(word, 2);
            return Sentence(std::string(prog) + " " + shown + std::string(INLINE_CODE));
        }
        if (word == "-") return Sentence(std::string(prog) + " -" + std::string(INLINE_SCRIPT));
        // The first word without a leading dash is taken as the script and ends the walk.
        if (!word.starts_with("-")) break;
    }

    // There were only flags, or no words at all: "python --version" becomes a head with the flag
    // in it, and a bare "python" stays as it is.
    if (index == args.size()) {
        std::string head(prog);
        if (!args.empty()) head += " " + first_names(Args(args, {.depth = 0, .prog = prog}).shown(), MAX_BARE_INTERPRETER_FLAGS);
        return Sentence(std::move(head));
    }

    Sentence sentence{std::string(prog)};
    const std::string& script = args[index];
    if (is_script_word(script)) {
        std::string shown = where.path(script);
        // TASK_SCRIPTS is matched by file name alone: for "app/run.py" the slash is at 3 and the
        // base starts at 4. Without a slash the whole word is the base.
        const std::size_t slash = script.rfind('/');
        const std::string_view base = slash == std::string::npos ? std::string_view(script)
                                                                 : std::string_view(script).substr(slash + 1);
        if (is_one_of(TASK_SCRIPTS, base) && index + 1 < args.size() && is_subcommand_word(args[index + 1])) {
            // For such a script the next word says which task is run, so it is shown beside the
            // path as one target.
            shown += " " + args[index + 1];
        }
        sentence.target.push_back(std::move(shown));
    } else if (prog == "java") {
        sentence.target.push_back(is_class_name(script) ? script : std::string());
    }

    // The script is at index, which is below the size here, so the start is at most the end and
    // rest may be empty.
    const std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(index) + 1, args.end());
    // Each "--" flag is assumed to take the next word, except "--no-" ones, so both "--out x" and
    // "--out=x" reach val below.
    const Args read(rest, {.depth = 0, .long_valued = true, .prog = prog, .guess = true});
    const std::vector<std::string> shown = read.shown();
    sentence.flags.assign(shown.begin(), shown.begin() + static_cast<std::ptrdiff_t>(std::min(MAX_SCRIPT_FLAGS, shown.size())));
    for (const std::string_view flag : SCRIPT_OUTPUT_FLAGS) {
        const std::optional<std::string> value = read.val({flag});
        if (value && !value->empty() && is_pathish(*value) && *value != "/dev/null") {
            sentence.writes.push_back(where.path(*value));
        }
    }
    // A fallback on the raw words, used only when no output flag gave a path; otherwise the same
    // file could be listed twice.
    if (sentence.writes.empty()) {
        // Written as position + 1 so that an empty rest does not wrap the unsigned size below
        // zero, and so that the last word is never read as having a follower.
        for (std::size_t position = 0; position + 1 < rest.size(); ++position) {
            if (is_one_of(SCRIPT_OUTPUT_WORDS, rest[position]) && is_pathish(rest[position + 1])) {
                sentence.writes.push_back(where.path(rest[position + 1]));
            }
        }
    }
    return sentence;
}

}  // namespace quelt_local::summary
