#pragma once
// The `quelt rules` command: its branch of the command line, its dispatch and
// the steps its handlers share (printing, reading the rules file, asking,
// stamping, saving with the sync note, the one-line rule row), the listing
// and showing of rules, the change of a rule's effect and the removal of
// rules, the test of a command and the replay of the local log.
//
// Every line the handlers print goes to standard output, refusals after which
// a subcommand ends with 1 included ("No rule ...", "Not saved: ..."). A step
// that cannot go on stops the whole command with cli::ExitRequest carrying
// its "quelt: ..." message, which the program entry writes on standard error
// before it ends with 1.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/cli/cli.h"
#include "quelt_local/base/cli_grammar.h"
#include "quelt_local/rule_examples/samples.h"
#include "quelt_local/rules_draft/rules_draft.h"
#include "quelt_local/user_rules/pending.h"
#include "support/json.h"

namespace quelt_local::rules_cli {

using support::Json;

// ---- Constants -----------------------------------------------------------------------

// The default look-back of the replay of the local log, in days.
inline constexpr int HISTORY_DAYS = 14;
// The four effects of a rule, in the order of their options and subcommands.
using cli::EFFECT_FLAGS;

// A target option of `add` and the rule kind it makes.
struct TargetFlag {
    std::string_view option;
    std::string_view kind;
};
inline constexpr std::array<TargetFlag, 8> TARGET_FLAGS = {{{"path", "files"},
                                                           {"host", "web"},
                                                           {"cloud", "cloud"},
                                                           {"git", "git"},
                                                           {"install", "installs"},
                                                           {"mcp", "mcp"},
                                                           {"command", "commands"},
                                                           {"resource", "any"}}};

// The most logged actions one replay re-checks.
inline constexpr std::int64_t HISTORY_LIMIT = 200000;
// The most example lines kept per rule by one replay.
inline constexpr std::size_t PER_RULE = 3;
// The most example lines of a whole replay.
inline constexpr std::size_t REPLAY_EXAMPLES = 5;
// The longest text of an example line, in characters.
inline constexpr std::size_t EXAMPLE_WIDTH = 90;

// ---- The command line ----------------------------------------------------------------

// Runs one parsed `quelt rules` command (its grammar is the `rules` branch of
// the command tree, base/quelt_grammar.h; the chosen action is in `rules_cmd`) and returns its exit code.
int cmd_rules(const cli::ParsedArgs& args);

// ---- Shared steps ----------------------------------------------------------------------

// The column label of an effect: BLOCK, ASK, ALERT, OFF; any other word as it stands.
std::string label(std::string_view effect);

// The width of a rule row's id column.
inline constexpr std::size_t ID_COLUMN = 12;

// `text` padded with blanks on the right to `width` characters; never cut.
std::string padded(std::string_view text, std::size_t width);

// "0 rules", "1 rule", "2 rules".
std::string count_of(std::int64_t count, std::string_view noun);

// Writes one line to standard output (or to `stream`), made one clean line by
// terminal::single_line: rule names and the server's texts in it can neither
// steer the terminal nor begin a line of their own.
void out(std::string_view line = {}, std::FILE* stream = stdout);

// Every rule of the rules file in file order, deletion markers included; a
// missing file gives none. Stops the command when the file cannot be read.
std::vector<Json> read_rules();

// The rules that are not deletion markers, in order.
std::vector<Json> live(const std::vector<Json>& rules);

// True to go ahead: at once with `yes`; false without a terminal (after the
// line "<not done>: add -y ...", `not_done` saying what did not happen, such
// as "Not removed"); else the answer to the question with " [Y/n] ".
bool confirm(std::string_view question, bool yes, std::string_view not_done = "Not saved",
             const cli::Console& console = {});

// Every comma-separated piece of every value, trimmed, empty pieces dropped.
std::vector<std::string> split(const std::vector<std::string>& values);

// Sets the rule's updated_at (now, UTC, to the second, "+00:00") and
// updated_via ("cli:" and this computer's host name); returns the same rule.
Json& stamp(Json& rule);

// The one read-modify-save of the rules file: under the rules lock `change`
// gets the stored rules and gives back the whole new list (and the rules it
// may carry though they fail validation), which is saved with its sync
// changes queued; then, with the lock released, the sync note is printed.
// A refused list stops the command ("quelt: not saved: ..."), as do a lock or
// a file that cannot be taken or written and a rules file that cannot be
// read; nothing is written then. A stop or any other
// exception thrown by `change` passes through with nothing written.
void save(const std::function<user_rules::RuleChange(const std::vector<Json>&)>& change);

// The conflict question of the sync: "mine" keeps the local version, "theirs"
// takes the account's. `theirs` is null when the account deleted the rule.
// Without a terminal it answers "theirs" without reading.
std::string decide(const Json& ours, const Json* theirs, const cli::Console& console = {});

// Pushes every pending change now and reports the outcome in at most a few lines.
void sync_note();

// The rule's row: id in 12 columns, label in 6, name, agents in parentheses.
std::string row(const Json& rule);

// ---- The replay of the local log ---------------------------------------------------------

// How much of the local log the replay covered.
struct Coverage {
    double days = 0.0;                 // the span read, in days
    bool partial = false;              // HISTORY_LIMIT actions were read; older ones not checked
    std::optional<std::string> error;  // the kind of database error that stopped the read
};

// What one replay found.
struct Replay {
    std::map<std::string, std::int64_t> counts;                   // every rule id given, 0 when unmatched
    std::vector<std::string> examples;                            // the first REPLAY_EXAMPLES lines
    std::map<std::string, std::vector<std::string>> by_rule;      // at most PER_RULE lines per rule
    Coverage coverage;
};

// Replays the last `days` days of the local log against the rules (off rules
// as block). Never creates the database; a database error is recorded in
// the coverage.
Replay history(const std::vector<Json>& rules, std::int64_t days = HISTORY_DAYS);

// The coverage in words: "3 days of history on this laptop".
std::string span(double days);

// The history note of a rule that matched `count` times in the replay of `coverage`.
std::string note(const Json& rule, std::int64_t count, const Coverage& coverage);

// `quelt rules test`.
int test(const cli::ParsedArgs& args);
// The report of `quelt rules test --history`.
int test_history(const std::vector<Json>& rules, std::int64_t days);

// ---- Listing and showing -------------------------------------------------------------------

// Prints the blocks of the rules: row with its notes, description, optional
// examples and history note, then the replay's example lines. New rules that
// this run will not save show "new" where the id stands: a rule gets its id
// when it is saved, so no id is shown that the rule will not have.
void show(const std::vector<Json>& rules, bool with_history = true, bool with_examples = false, bool unsaved = false);

// The rules that the rule set refuses: rule id to reason.
std::map<std::string, std::string> skipped(const std::vector<Json>& rules);

// The advice for a rule the rule set does not check.
std::string fix(std::string_view id, std::string_view why);

// How the sample computer reads a command; never fails on a command.
rule_examples::View laptop_view();

// Prints the checked examples of a rule; nothing when they cannot be made.
void print_examples(const Json& rule);

// `quelt rules`, `quelt rules list`.
int list(const cli::ParsedArgs& args);
// The line on the team's rules that do not apply to this computer, if any.
void elsewhere();
// `quelt rules show <id>`.
int show_one(const cli::ParsedArgs& args);

// ---- Changing and removing ------------------------------------------------------------------

// `quelt rules block|ask|alert|off <id>...`.
int set_effect(const std::vector<std::string>& ids, std::string_view effect);
// `quelt rules rm <id>...`.
int remove_rules(const cli::ParsedArgs& args);

// ---- Presets and adding ------------------------------------------------------------------

// The rules that the presets and target flags of `quelt rules add` describe:
// every preset's rules in the order given, then one rule per target flag in
// TARGET_FLAGS order, each validated and offered similar spellings. Stops the
// command on an unknown preset, --force without --git, or a refused rule.
std::vector<Json> built(const cli::ParsedArgs& args, const cli::Console& console = {});
// A files rule with the similar spellings of its names that the user accepts
// (asked at a terminal unless --variants or -y) after its own targets; any
// other rule, an --exact one, or one the spellings would take past
// MAX_TARGETS, unchanged.
Json spellings(const Json& rule, const cli::ParsedArgs& args, const cli::Console& console = {});
// `quelt rules presets`.
int presets(const cli::ParsedArgs& args);
// How a drafted rule is shown: its row, checked examples and history note.
rules_draft::Display draft_display();
// `quelt rules add`: from plain words, or from flags and presets.
int add(const cli::ParsedArgs& args);

// ---- Export and import ------------------------------------------------------------------

// The members an import compares: name, effect, agents, kind, verbs, targets,
// force, unless_asked (null when absent).
Json core(const Json& rule);
// The export document of the live rules: sorted keys, indent 2, ASCII only,
// one line end at the end.
std::string export_text(const std::vector<Json>& rules);
// `quelt rules export [file]`.
int export_rules(const cli::ParsedArgs& args);
// `quelt rules import <file> [--replace] [-y]`.
int import_rules(const cli::ParsedArgs& args);

// ---- Syncing -------------------------------------------------------------------------------

// `quelt rules sync`: pushes the pending changes now, then fetches the signed
// rule pack, stores it as the background agent does and takes in the
// account's rules.
int sync(const cli::ParsedArgs& args);

}  // namespace quelt_local::rules_cli
