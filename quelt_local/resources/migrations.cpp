/*
 * Judges already split command words by fixed word lists, without running anything.
 * orm_destructive() answers with a label or nothing, comparing in lower case but quoting the words
 * as typed. windows_delete() reads all switches first and then builds one file action per target,
 * so a switch applies to every target wherever it stands.
 */
#include "quelt_local/resources/migrations.h"

#include <algorithm>
#include <array>
#include <string>

#include "quelt_local/resources/operands.h"
#include "quelt_local/resources/tables.h"
#include "support/text.h"

namespace quelt_local::resources {

namespace {

// Options that lose data by themselves.
constexpr std::array<std::string_view, 2> DATA_LOSS_OPTIONS = {"--accept-data-loss", "--force-reset"};
// Subcommand words that make "--force" destructive.
constexpr WordSet<4> FORCED_SUBCOMMANDS{{"drop", "migrate", "push", "reset"}};
// Pieces of a subcommand that drop, reset or rewind data.
constexpr WordSet<10> DESTRUCTIVE_WORDS{
    {"clean", "destroy", "downgrade", "drop", "flush", "purge", "reset", "rollback", "truncate", "wipe"}};

// Switches of the Windows delete commands.
constexpr WordSet<3> WINDOWS_RECURSIVE_SWITCHES{{"-r", "-recurse", "/s"}};
constexpr WordSet<3> FORCE_SWITCHES{{"-force", "/f", "/q"}};
// Bare cmd.exe switches that are never targets.
constexpr WordSet<6> FLAGS{{"/a", "/f", "/p", "/q", "/r", "/s"}};

bool holds(const std::vector<std::string>& words, std::string_view word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// Expects lower-cased words. Three tests in turn: an option that loses data alone, "--force"
// beside a listed subcommand, then a destructive piece in any word that is not an option.
bool destructive_run(const std::vector<std::string>& lowered) {
    for (const std::string_view option : DATA_LOSS_OPTIONS) {
        if (holds(lowered, option)) return true;
    }
    if (holds(lowered, "--force") &&
        std::any_of(lowered.begin(), lowered.end(), [](const std::string& word) {
            // Compares whole words, unlike the piecewise test below. "push --force" matches, while
            // "push" without the option does not.
            return FORCED_SUBCOMMANDS.contains(word);
        })) {
        return true;
    }
    // The pieces of the subcommand words: "migrate:rollback" is "migrate" and "rollback".
    for (const std::string& word : lowered) {
        // Only subcommand words and their operands are taken apart; an option such as "--clean" is
        // not destructive by its name here.
        if (word.starts_with("-")) continue;
        for (const std::string& piece : support::split_white_space(support::replace_all(word, ":", " "))) {
            if (DESTRUCTIVE_WORDS.contains(piece)) return true;
        }
    }
    return false;
}

}  // namespace

std::optional<std::string> orm_destructive(std::string_view program, const std::vector<std::string>& args) {
    if (!contains(tables::ORM_TOOLS, program)) return std::nullopt;
    std::vector<std::string> lowered;
    lowered.reserve(args.size());
    // Lower-cased into a copy so that `args` keeps its spelling for the label: "Migrate Reset" is
    // recognised and returned in that form.
    for (const std::string& word : args) lowered.push_back(support::lower(word));
    if (!destructive_run(lowered)) return std::nullopt;
    return join_first(args, 3);
}

std::vector<Action> windows_delete(std::string_view program, const std::vector<std::string>& args,
                                   const Context& context) {
    bool recursive = false;
    bool force = false;
    std::vector<std::string_view> targets;
    for (const std::string& word : args) {
        const std::string lowered = support::lower(word);
        // The prefix test also takes the form with a value, such as "-Recurse:$true".
        recursive = recursive || WINDOWS_RECURSIVE_SWITCHES.contains(lowered) || lowered.starts_with("-recurse");
        force = force || FORCE_SWITCHES.contains(lowered);
        // Only the listed slash words are dropped, so a path such as "/tmp/x" stays a target. For
        // "-Path build" the option goes and "build" is kept. The list holds views into `args`, not
        // copies.
        if (!word.starts_with("-") && !FLAGS.contains(lowered)) targets.push_back(word);
    }
    if (targets.empty()) targets.push_back(context.cwd().empty() ? std::string_view(".") : context.cwd());

    std::vector<Action> actions;
    actions.reserve(targets.size());
    for (const std::string_view target : targets) {
        Action action = file(target, "delete", context, program);
        // "recursive" is stored even when false, whereas "force" is absent unless given; readers
        // of the details must allow for both forms.
        action.detail.set(detail_key::RECURSIVE, recursive);
        if (force) action.detail.set(detail_key::FORCE, true);
        actions.push_back(std::move(action));
    }
    return actions;
}

}  // namespace quelt_local::resources
