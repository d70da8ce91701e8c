#pragma once
// Sample actions for one user rule and their check. The rules command shows,
// for a rule, actions it would cover and near misses it would leave alone;
// every sample is proposed by the maker of the rule's kind and then run
// through the real rule-set check on a fixed, made-up computer, so that only
// proven samples are shown.
//
// The module reads the rule model and the rule-set check only; the program's
// command reader reaches it through a `View` passed by the caller.

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "quelt_local/resources/model.h"
#include "quelt_local/user_rules/rule_set.h"
#include "support/json_fwd.h"
#include "support/regex.h"

namespace quelt_local::rule_examples {

// ---- The sample computer ----------------------------------------------------------------------

inline constexpr std::string_view HOST = "laptop";               // host name in file addresses
inline constexpr std::string_view HOME = "/Users/you";           // the home folder, "~" of a sample
inline constexpr std::string_view PROJECT = "/Users/you/project";  // the working folder

// ---- Samples --------------------------------------------------------------------------------------

// One sample action for a rule.
struct Candidate {
    std::string verb;  // read, write, delete, ...; the check ignores it for git and commands samples
    std::string what;  // the subject in the form of the rule's kind
    bool want = false;  // true: the rule must cover it; false: a near miss it must leave alone
    std::optional<std::string> agent = std::nullopt;  // none: the rule's own agent (`sample_agent`)
    bool read_only = false;       // a command sample that only reads (used without a view)
    bool force = false;           // a git sample: the push is forced
    std::string source = "code";  // "code" for the program's makers, "ai" for drafted samples

    // Two samples with equal keys are the same example; want, read_only and
    // source take no part.
    using Key = std::tuple<std::string, std::string, std::optional<std::string>, bool>;
    Key key() const { return {verb, what, agent, force}; }

    // Candidate(read, '~/.ssh/config', want=True, code)
    std::string repr() const;

    friend bool operator==(const Candidate&, const Candidate&) = default;
};
std::ostream& operator<<(std::ostream& out, const Candidate& candidate);

// How the program reads a command for rule matching: its normalised forms
// and whether it only reads.
struct CommandReading {
    std::vector<std::string> forms;
    bool read_only = false;
};
using View = std::function<CommandReading(const std::string& command)>;

// What the rule did with a sample: `clear` when the sample gave a clear
// reading, `effect` the rule's effect (block, ask, alert) or none when the
// rule does not cover it.
struct SampleOutcome {
    bool clear = false;
    std::optional<std::string> effect;

    friend bool operator==(const SampleOutcome&, const SampleOutcome&) = default;
};
std::ostream& operator<<(std::ostream& out, const SampleOutcome& outcome);

// ---- The check ------------------------------------------------------------------------------------

// Runs one sample through a rule set of that one rule on the sample computer
// (a new rule set every call). A rule that validation refuses, a sample that
// gives no action and a hit marked unresolved give (false, none); a rule that
// is off is tried as block. Errors of the rule-set check and of the view
// reach the caller. An empty `view` means none.
SampleOutcome outcome(const support::Json& rule, const Candidate& candidate, const View& view = {});

// Whether a command's raw text cannot stand in for the way the rule view reads
// it: quotes, variables, message flags, wrapper programs. An absent command
// counts as empty.
bool reads_differently(std::optional<std::string_view> command);

// ---- Pieces of the check, shared with the makers ------------------------------------------------

// The absolute path of a file sample: "~" stands for HOME, a relative path
// lies under PROJECT; none for a blank text or one holding "*" or "?".
std::optional<std::string> absolute_path(std::string_view what);

// The action a sample of the rule kind `kind` is checked as, and the command
// text (commands samples only; they give no action). A sample that cannot be
// used gives (none, "").
std::pair<std::optional<resources::Action>, std::string> sample_action(std::string_view kind,
                                                                        const Candidate& candidate);

// The reading of a rule-set check's hits: (true, first effect), (true, none)
// without hits, (false, none) when some hit is unresolved.
SampleOutcome reading_of(const std::vector<user_rules::RuleHit>& hits);

// The agent a sample runs under: "claude" for a rule of every agent, else the
// first agent the rule names.
std::string sample_agent(const support::Json& rule);

// One path-glob segment as a concrete name. "*" alone is "app" for a folder
// and "notes" for a file. Otherwise "?" becomes "x"; a leading "*" becomes
// "server" before a "." and "web" elsewhere; a trailing "*" becomes "local"
// after the "." of a segment starting with ".env", "js" after any other "."
// and nothing after another character; any other "*" becomes "x"
// ("*.ts" gives "server.ts", ".env.*" ".env.local", "test*" "test").
std::string fill_segment(std::string_view segment, bool folder);

// Whether a glob segment names something: not empty, "*" or "**".
bool is_named(std::string_view segment);

// Whether the text holds a wildcard character ("*" or "?").
bool has_wildcard(std::string_view text);

// Whether the character is one of A to Z and a to z.
bool is_ascii_letter(char character);

// Whether the text ends in ":" and one or more digits; then `name` is the text
// before that ":" and `port` the digits, else `name` is the whole text.
struct HostPort {
    std::string_view name;
    std::string_view port;
};
HostPort split_port(std::string_view text);

// The text after the first "://", or the whole text when it holds none.
std::string_view after_scheme(std::string_view text);

// The fixed expressions of the module, for a test that compiles them all.
std::vector<const support::Regex*> sample_expressions();

}  // namespace quelt_local::rule_examples
