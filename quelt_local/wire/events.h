#pragma once
// The records that leave the computer and the reading of prompts into turns:
// agent, user and event identifiers and the time text of the wire records
// (events_ids.cpp); the action event and task-assignment records
// (events_records.cpp); a prompt's asked and forbidden turn flags
// (events_flags.cpp), its task title (events_titles.cpp) and its turn and
// topic (events_turns.cpp); wire names of agents, git commit commands and
// labels for turns and topics (events.cpp).

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contracts/event.h"
#include "contracts/time.h"
#include "support/json_fwd.h"

namespace support {
class Regex;
}  // namespace support

namespace quelt_local::events {

// The agent name the hook records, mapped to the name used on the wire. An
// agent without a row ("codex", "cursor") is its own wire name.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 1> WIRE_AGENT{{
    {"claude", "claude-code"},
}};

// The wire name of `agent`: its WIRE_AGENT row, else the name itself.
std::string_view wire_agent(std::string_view agent);

// The most characters a topic or turn label holds.
inline constexpr std::size_t TOPIC_LABEL_MAX = 80;

// The first non-blank line of `text` with every run of white space made one
// blank; a line longer than TOPIC_LABEL_MAX characters is cut to its first 79,
// trailing white space removed, and "…" appended. Absent when every line is
// blank. Never fails.
std::optional<std::string> turn_label(std::string_view text);

// True when the command line runs a git commit (options such as -C or -c may
// stand before the subcommand) and "--dry-run" does not occur after it up to
// the first "&&". Never fails.
bool is_commit(std::string_view command);

// The label of the message of the first git commit of the command line: the
// value of its first -m / --message option (quoted, a "$(cat <<EOF" heredoc,
// or one unquoted word), through turn_label. Absent when there is none.
// Never fails.
std::optional<std::string> commit_message(std::string_view command);


// ---- Identifiers and the time text of the wire records ----------------------------

// The tenant of every record built on this computer.
inline constexpr std::string_view TENANT = "local";
// The sensor of task-assignment records, and of action events unless the caller names another.
inline constexpr std::string_view SENSOR = "local-hook";
// The most characters the session part of an agent id keeps.
inline constexpr std::size_t SESSION_PART_MAX = 160;

// The task-scope flags that count on the wire, each with its wire name.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 12> SCOPE_FLAGS{{
    {"cloud_cli", "cloud_cli"},
    {"infra_ci", "infra_ci"},
    {"credential", "credential"},
    {"destructive", "destructive"},
    {"package_install", "package_install"},
    {"egress", "egress"},
    {"outside_repo", "outside_repo_file"},
    {"git_push", "git_push"},
    {"deploy", "deploy"},
    {"publish", "publish"},
    {"pr", "pr"},
    {"commit", "commit"},
}};

// The distinct wire names of SCOPE_FLAGS in ascending order: the vocabulary of
// a prompt's asked and forbidden flags, of a turn's tags and of turn artifacts.
inline constexpr std::array<std::string_view, 12> TURN_FLAGS = {
    "cloud_cli", "commit",          "credential", "deploy", "destructive", "egress",
    "git_push",  "infra_ci",        "outside_repo_file", "package_install", "pr", "publish"};

// The wire name of a task-scope flag; absent for a flag SCOPE_FLAGS lacks.
std::optional<std::string_view> wire_flag(std::string_view flag);
// True when `flag` is one of TURN_FLAGS.
bool is_turn_flag(std::string_view flag);

// "local:<wire agent>:<host>:<session part>": the session id ("unknown" when
// empty) with every character that is not a letter, a numeral, "-", "_" or "."
// replaced by "-", cut to SESSION_PART_MAX characters. A helper agent passes
// its root's session id, a dot and its own id as `session`. The host and the
// agent name stay as they are. It is also the session key of the local log.
std::string agent_id(std::string_view agent, std::string_view host, std::string_view session);

// The first 32 hexadecimal digits of the SHA-256 of the parts joined by
// U+001F; the same happening seen twice gets the same id. No parts give the
// digest of the empty text.
std::string event_id(std::span<const std::string_view> parts);
std::string event_id(std::initializer_list<std::string_view> parts);

// "local:user:<host>:<login part>": the login name of LOGNAME, USER, LNAME or
// USERNAME (the first set and not empty), else of the user database, else
// "user"; unsafe characters replaced as in agent_id, no length limit.
std::string user_id(std::string_view host);

// The SHA-256 (64 hexadecimal digits) of the prompt with its white space runs
// made single blanks and trimmed.
std::string objective_hash(std::string_view prompt);

// "scope:v1:" and the wire names of the given task-scope flags (unknown ones
// dropped), sorted, repeats kept, joined by ",".
std::string scope_artifact(std::span<const std::string_view> flags);
std::string scope_artifact(std::initializer_list<std::string_view> flags);
std::string scope_artifact(const std::set<std::string>& flags);
std::string scope_artifact(const std::vector<std::string>& flags);

// The time text of the wire records: the instant in UTC as
// YYYY-MM-DDTHH:MM:SS, ".ffffff" only when the microseconds are not zero, and
// "+00:00". A time without an offset throws support::ValueError.
std::string iso(const contracts::DateTime& time);

// ---- Action events ------------------------------------------------------------------

// The named options of an action event, with their defaults. Empty texts,
// lists and objects count as not given, except `content_fingerprint`, which is
// sent as it is.
struct ActionOptions {
    std::string result = "unknown";                   // success, denied, error or unknown
    std::optional<contracts::DateTime> at{};          // when it happened; absent: now
    std::string event_id{};                           // empty: the correlation id's first 32 digits
    std::optional<std::string> request_id{};          // cut to contracts::MAX_REQUEST_ID characters
    std::optional<std::string> content_fingerprint{};
    std::string sensor = std::string(SENSOR);
    std::string attribution = "agent";                // agent, instance, principal or inferred
    std::optional<std::string> decided_by{};
    std::optional<std::string> action_summary{};
    std::optional<std::string> outcome{};
    std::vector<std::string> flags{};                 // event flags; repeats dropped
    std::optional<contracts::LooseValue> session_state{};
    contracts::StrictOptional<std::int64_t> turn{};
    std::optional<contracts::LooseValue> rule_outcome{};
};

// The action event wire record of one thing an agent did: the fourteen fixed
// keys, then decided_by, action_summary, outcome, flags, session_state, turn
// and rule_outcome when given. The values pass the event contract's checks
// first; a refused value throws support::ValueError (a
// contracts::ResourceURIError for the address) with the contract's message,
// and no record is made. `agent` is the agent's name, `aid` its agent id; the
// native text is checked (cut to 200 characters) but not sent.
support::Json action_event(std::string_view agent, std::string_view aid, std::string_view resource,
                           std::string_view verb, std::string_view native, const ActionOptions& options = {});

// The most characters of the native text that the event contract sees.
inline constexpr std::size_t NATIVE_ACTION_MAX = 200;

// ---- Task-assignment records --------------------------------------------------------

// The task-assignment workflow record: the person at this computer (user_id of
// `host`) set a task for the agent session `aid`. Fourteen keys, `sensor`
// last. `artifacts` absent gives the single "objective:sha256:<prompt_hash>";
// an empty `event_id` gives "<aid>:prompt:<seq>"; an empty session gives a
// null task_id. A value the workflow contract refuses throws
// support::ValueError with its message.
support::Json assignment_event(std::string_view aid, std::string_view host, std::string_view session,
                               std::string_view prompt_hash, std::int64_t seq,
                               const std::optional<std::vector<std::string>>& artifacts = std::nullopt,
                               std::string_view event_id = {});

// ---- Prompt request flags -------------------------------------------------------------

// What a prompt asks for and what it forbids, as turn flags: each list sorted,
// without repeats, and no flag in both (asked wins).
struct TurnFlags {
    std::vector<std::string> asked;
    std::vector<std::string> forbidden;
    friend bool operator==(const TurnFlags&, const TurnFlags&) = default;
};

// Reads a prompt into its asked and forbidden turn flags. Never fails on any
// text; a safe point of a running time budget.
TurnFlags turn_flags(std::string_view prompt);

// The turn flags one piece of lower-cased text names: those its words ask for
// (explicit) and those it only implies, the two disjoint.
struct RequestFlags {
    std::set<std::string> explicit_flags;
    std::set<std::string> implied;
    friend bool operator==(const RequestFlags&, const RequestFlags&) = default;
};
RequestFlags request_flags(std::string_view text);

// The text with deploy, release and rollout words used as nouns masked: "_",
// or "pipeline" before a configuration word.
std::string mask_nouns(std::string_view text);

// The text with fly, vercel and netlify named as platforms made "cloud", API
// keys made "apikey" and API words that are not the object of a call made "_".
std::string turn_words(std::string_view text);

// ---- Task titles ------------------------------------------------------------------------

// The most intent labels a title holds.
inline constexpr std::size_t TITLE_MAX_INTENTS = 5;

// A short label of the work a prompt asks for, made of its intent labels each
// followed by a full stop ("Fix. Push."): do-labels first, then look-labels,
// each once, in the order they first occur. Absent when none is found. It
// never quotes the prompt.
std::optional<std::string> task_title(std::string_view prompt);

// The latest prompt that is present, not empty and not a continuation.
std::optional<std::string> task_prompt(const std::vector<std::optional<std::string>>& prompts);

// True when the prompt only says "go on": at most six words, each a filler
// word, once punctuation is stripped (no word at all counts as well).
bool is_continuation(std::string_view prompt);

// The forms of one lower-cased clause, the clause itself first: after a
// leading "keep" (not "keep going", "keep at"), the forms of the rest; a
// first word in "-ing" or a plural "-s" gives its stems.
std::vector<std::string> lemmas(std::string_view clause);

// The intent of the first form that an intent row matches at its start: the
// do-rows over every form first, then the look-rows.
struct Intent {
    std::string_view label;
    bool do_work = false;  // a do-label (work to be done), else a look-label
    friend bool operator==(const Intent&, const Intent&) = default;
};
std::optional<Intent> intent_of(std::span<const std::string> forms);

// ---- Prompt turns and topics ----------------------------------------------------------

// A pause longer than this opens a new topic.
inline constexpr double TOPIC_GAP_S = 2700;

// The turn record of a prompt: {"turn", "ts", "tags", "negated", "topic",
// "topic_label", "branch"}. `previous` is the turn before it (nullptr for the
// first prompt), `count` the prompts already recorded, `now` the prompt's time
// in seconds since the epoch. A previous "ts" or "topic" that does not read as
// a number throws support::ValueError.
support::Json next_turn(const support::Json* previous, std::string_view prompt, std::int64_t count, double now,
                        const std::optional<std::string>& branch = std::nullopt, bool committed = false);

// "turn:<n>", "tscope:v1:<tags>", "tneg:v1:<negated>" and, for a topic other
// than 0, "topic:<n>"; empty for an absent turn or one numbered 0. A "turn" or
// "topic" that does not read as a whole number throws support::ValueError.
std::vector<std::string> turn_artifacts(const support::Json* turn);

// True when the prompt is one to six continuation words once punctuation is stripped.
bool is_turn_continuation(std::string_view prompt);

// True when the prompt opens with a switch phrase ("new task", "moving on", ...).
bool opens_topic(std::string_view prompt);

// ---- Patterns ---------------------------------------------------------------------------

// Every regular expression of the module (built, not compiled): a test
// compiles them all, and a benchmark measures what the first prompt of a
// process pays for them.
std::vector<const support::Regex*> patterns();

}  // namespace quelt_local::events
