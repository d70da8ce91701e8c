#pragma once
// The recording layer of a hook call: everything the hook learns goes into
// the local log and the upload queue without ever changing or failing the
// answer.
//
// - `Writer`, the write proxy: one per call, the gate of every write. A
//   database error clears its `ok` flag, costs the rest of the call's records
//   and is never raised; `Batch` groups writes into one immediate transaction,
//   a batch opened inside another joining the outermost, which rolls back
//   whole on any error (the budget overrun included).
// - `Held`, the holder of batches kept open until the answer is known, and
//   `frame`, which runs the decision pipeline with one.
// - `Getter`, guarded store calls whose database error costs only their own
//   statement.
// - Sessions and the helper-agent tree, task assignments with their per-call
//   key holder, and prompt turns.
// - Pending asks and rule outcomes: the ask key of a held call, the asks no
//   one can answer, and the settling of held calls allowed or denied.
// - Upload forms: a call's summary and resource addresses scrubbed of its
//   literal values, the work-tree files a shell call changed, its project root.
// - The stop record: a snapshot of the session's surroundings at a stop, or
//   at most every STATE_EVERY_S seconds for agents that send no stop event.
// - Alert records: one builder per kind, queued in the caller's batch.

#include <cstdint>
#include <map>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "quelt_local/base/sqlite.h"
#include "quelt_local/hook/hook.h"
#include "quelt_local/scrub/value_sets.h"
#include "quelt_local/store/store.h"
#include "support/json_fwd.h"

namespace quelt_local::judge {
struct TaskScope;
struct Judgement;
}
namespace quelt_local::user_rules {
struct RuleHit;
}

namespace quelt_local::hook {

// What a guarded store operation gives: its result, or none when it was
// skipped or failed; for an operation without a result, whether it ran.
template <typename Result>
struct WrittenOf {
    using type = std::optional<Result>;
};
template <>
struct WrittenOf<void> {
    using type = bool;
};
template <typename Result>
using Written = typename WrittenOf<Result>::type;

// Runs `operation` on `store` and wraps its result as Written.
template <typename Operation, typename... Arguments>
auto written_call(store::Store& store, Operation&& operation, Arguments&&... arguments) {
    using Result = std::invoke_result_t<Operation, store::Store&, Arguments...>;
    if constexpr (std::is_void_v<Result>) {
        std::invoke(std::forward<Operation>(operation), store, std::forward<Arguments>(arguments)...);
        return Written<Result>(true);
    } else {
        return Written<Result>(
            std::invoke(std::forward<Operation>(operation), store, std::forward<Arguments>(arguments)...));
    }
}

// ---- The write proxy ----------------------------------------------------------------------

class Batch;

class Writer {
public:
    explicit Writer(store::Store& store) : store_(&store) {}
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    store::Store& store() const { return *store_; }
    // False from the first database error of any write, begin or commit of the call; never true again.
    bool ok() const { return ok_; }
    // `row`, a row this call wrote, when it outlasts the call: none once a
    // write failed, and none in the in-memory log that stands in for a local
    // log that could not be opened. A reply points only at a row kept so.
    std::optional<std::int64_t> kept(std::optional<std::int64_t> row) const {
        if (!ok_ || store_->path() == store::IN_MEMORY) return std::nullopt;
        return row;
    }
    // Batches open now, the outermost included.
    int depth() const { return depth_; }

    // One write: `operation` is a store member (or any callable taking the
    // store first) with its arguments. Once the proxy has failed, nothing runs
    // and none is given. Otherwise the store takes its write time-out and the
    // operation runs; a database error makes `ok` false and gives none. Any
    // other error passes unchanged and leaves `ok` alone.
    template <typename Operation, typename... Arguments>
    auto operator()(Operation&& operation, Arguments&&... arguments)
        -> Written<std::invoke_result_t<Operation, store::Store&, Arguments...>> {
        using Answer = Written<std::invoke_result_t<Operation, store::Store&, Arguments...>>;
        if (!ok_) return Answer{};
        try {
            store_->writes();
            return written_call(*store_, std::forward<Operation>(operation), std::forward<Arguments>(arguments)...);
        } catch (const sqlite::Error&) {
            ok_ = false;
            return Answer{};
        }
    }

private:
    friend class Batch;
    store::Store* store_;
    bool ok_ = true;
    int depth_ = 0;
};

// A batch of writes: entering begins an immediate transaction ("BEGIN
// IMMEDIATE" through the proxy, so skipped once the proxy has failed) or joins
// the one already open; the body runs either way. Leaving by any exception
// (std::uncaught_exceptions(), the budget overrun included) makes the proxy
// fail. Leaving the outermost batch commits when the proxy is still ok and
// rolls back otherwise; a failed commit makes the proxy fail and is rolled
// back. A nested batch sends nothing by itself.
class Batch {
public:
    explicit Batch(Writer& writer);
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    // Leaves now, as if by an exception when `failed`; later calls and the
    // destructor do nothing.
    void leave(bool failed) noexcept;

private:
    Writer* writer_;
    int uncaught_;
    bool outermost_;
    bool began_ = false;
    bool left_ = false;
};

// ---- The recording frame -------------------------------------------------------------------

// Batches a pipeline step keeps open until the call's answer is known. The
// holder owns what it entered and leaves it once, in reverse order of entry,
// when it is closed (or destroyed); it never swallows an error.
class Held {
public:
    Held() = default;
    ~Held();
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

    // Enters a batch of `writer` that stays open until the holder closes.
    Batch& enter(Writer& writer);
    // Leaves every batch held, the newest first; `failed` when the pipeline ended by an error.
    void close(bool failed) noexcept;
    std::size_t size() const { return guards_.size(); }

private:
    std::vector<std::unique_ptr<Batch>> guards_;
    int uncaught_ = std::uncaught_exceptions();
};

// The decision pipeline as the frame runs it: the call, the settings, the
// call's write proxy (its store is the runner's), the call's start on the
// monotonic clock and the holder.
using Pipeline = std::function<Outcome(HookCall&, const config::Config&, Writer&, double, Held&)>;

// Runs `pipeline` with a fresh proxy over `store` and an empty holder, then
// closes the holder: its batches commit when the pipeline answered and roll
// back when it failed. The answer is returned unchanged; an error (of any
// kind) passes on unchanged.
Outcome frame(HookCall& call, const config::Config& cfg, store::Store& store, double t0, const Pipeline& pipeline);

// ---- Guarded store calls -------------------------------------------------------------------

// Store calls whose database error costs only their own statement. Over the
// write proxy: nothing runs once it has failed; otherwise the store takes its
// write time-out and the call runs in a savepoint, rolled back on a database
// error, which gives none and leaves the proxy ok. Over a plain store: the
// call runs as it is and a database error gives none. Other errors pass.
class Getter {
public:
    explicit Getter(Writer& writer) : writer_(&writer), store_(&writer.store()) {}
    explicit Getter(store::Store& store) : store_(&store) {}

    store::Store& store() const { return *store_; }

    template <typename Operation, typename... Arguments>
    auto operator()(Operation&& operation, Arguments&&... arguments)
        -> Written<std::invoke_result_t<Operation, store::Store&, Arguments...>> {
        using Answer = Written<std::invoke_result_t<Operation, store::Store&, Arguments...>>;
        if (writer_ != nullptr && !writer_->ok()) return Answer{};
        try {
            if (writer_ == nullptr)
                return written_call(*store_, std::forward<Operation>(operation),
                                    std::forward<Arguments>(arguments)...);
            store_->writes();
            Answer answer{};
            store_->atomic([&] {
                answer = written_call(*store_, std::forward<Operation>(operation),
                                      std::forward<Arguments>(arguments)...);
            });
            return answer;
        } catch (const sqlite::Error&) {
            return Answer{};
        }
    }

private:
    Writer* writer_ = nullptr;
    store::Store* store_;
};

// ---- Task assignments ------------------------------------------------------------------------

// The device's content-fingerprint key for one hook call: looked up on the
// first get() only (none while signed out), then the same answer every time.
class Keys {
public:
    using Loader = std::optional<std::string> (*)();
    // `loader` replaces the device record's key (device::fingerprint_key) in tests.
    explicit Keys(Loader loader = nullptr) : loader_(loader) {}
    const std::optional<std::string>& get();

private:
    Loader loader_;
    bool loaded_ = false;
    std::optional<std::string> key_;
};

// The text a Write call puts into its file, for its write action: the input's
// "content" when the action writes, the tool is "Write" and the content is a
// text; none otherwise.
std::optional<std::string> written_text(const HookCall& call, const resources::Action& action);

// What an assignment says about a session.
struct AssignmentFacts {
    std::string aid;                    // the session key
    std::string host;                   // this computer's host name
    std::string session;                // the session's own id (a helper agent: root id, ".", its id)
    const judge::TaskScope* scope = nullptr;  // the scope whose flags it carries; none: no flags
    std::int64_t rev = 0;               // the assignment's revision
    std::optional<std::string> prompt;  // the task text
    std::optional<std::string> parent;  // the root session's key of a helper agent
    bool title = false;                 // whether a short task title may go with it
    const support::Json* turn = nullptr;  // the turn of the task's prompt
};

// The artifacts of an assignment: the objective (keyed hash of the task text
// with its white space made single blanks, or "objective:pre:unknown"
// without a key), the scope, task, revision, parent, the turn's texts and the
// title.
std::vector<std::string> assignment_artifacts(const AssignmentFacts& facts, const std::optional<std::string>& key);

// Queues the assignment through `write` as one "workflow" upload row of the
// session, named by the event id of (aid, "assignment", rev) and without a
// sensor field. A record the workflow contract refuses throws its
// support::ValueError.
void assignment(Writer& write, Keys& keys, const AssignmentFacts& facts);

// ---- Sessions and the helper-agent tree ---------------------------------------------------------

// Most characters of the prompt a spawn keeps, and of its helper-agent type.
inline constexpr std::size_t SPAWN_PROMPT_MAX = 20000;
inline constexpr std::size_t AGENT_TYPE_MAX = 128;

// The session id of the call's own session: the agent's session id, with a
// helper agent's own id after a dot.
std::string own_session(const HookCall& call);

// The call's place among the sessions of the local log.
struct SessionPlace {
    std::string aid;                    // the call's session key
    std::optional<std::string> parent;  // the root session's key of a helper agent
    bool is_new = false;                // a helper agent's first recorded call
};
// Reads `store` only.
SessionPlace session_of(const HookCall& call, store::Store& store, std::string_view host);

// Records the call's session and, on a helper agent's first call, its root,
// parent, agent row (with its lineage), scope and assignment. Counts a helper
// agent's tool calls about to run.
void record_session(const HookCall& call, Writer& write, Keys& keys, std::string_view host, const SessionPlace& place);

// The helper-agent type a spawn tool's input asks for (`fallback` when none).
std::string spawn_type(const support::Json& tool_input, std::string_view fallback = DEFAULT_AGENT_TYPE);
// The helper-agent type a spawn call asks for, and the type of the helper
// agent making a call: the type named, else the one the call's agent gives a
// helper that names none.
std::string spawn_type(const HookCall& call);
std::string helper_type(const HookCall& call);

// Keeps a let-through spawn call waiting to be claimed by its helper agent.
void remember_spawn(Writer& write, const std::string& root, const std::string& caller, const HookCall& call);

// Where a new helper agent of `root` comes from.
struct Lineage {
    std::string parent;               // the spawner's session key
    std::int64_t depth = 1;           // 1 to MAX_DEPTH
    std::string confidence;           // "exact", "inferred" or "unknown"
    std::optional<std::string> call_id;
    std::optional<double> spawned;
    std::optional<std::string> prompt;
    std::optional<std::int64_t> spawn_id;
};
Lineage lineage(Getter& get, const std::string& root, std::string_view agent_type);

// The scope JSON that applies to the session `key` of the tree under `root`.
std::optional<std::string> spawner_scope(Getter& get, const std::string& key, const std::string& root);

// A helper agent's scope JSON from its spawner's scope JSON and the prompt it
// was handed: narrowed by the prompt, or the prompt's defanged scope when the
// spawner has none readable; none without a prompt.
std::optional<std::string> child_scope(const std::optional<std::string>& parent_json,
                                       const std::optional<std::string>& prompt);

// The judging scope of a helper agent that has none stored; writes nothing.
std::optional<std::string> subagent_judge_scope(store::Store& store, const HookCall& call, const std::string& aid,
                                                const std::string& root, bool is_new);

// ---- Prompt turns ------------------------------------------------------------------------------

// The turn record of the prompt of `call` from the session's last stored
// prompt row (`last`, none for the session's first prompt) and the number of
// its stored prompts (`count`), the prompt itself not among them; none on any
// failure. The flags come from the prompt as written, the topic's label from
// `kept`, the prompt as it is kept (without its secrets; none: as written).
std::optional<support::Json> prompt_turn(store::Store& store, const HookCall& call, const std::string& aid,
                                         const std::optional<store::Row>& last, std::int64_t count,
                                         std::optional<std::string_view> kept = std::nullopt);

// The task of a session: the text of its latest prompt that is no mere
// continuation (none without one), as the session row keeps it. A row that
// keeps none yet (a log written before) has its prompts read once: `keep` is
// then the prompt row to keep as the task (0: none).
struct SessionTask {
    std::optional<std::string> text;
    std::optional<std::int64_t> keep;
};
SessionTask session_task(store::Store& store, const std::string& aid);

// ---- Pending asks and rule outcomes -------------------------------------------------------------

// The most characters of a rule name in a rule outcome.
inline constexpr std::size_t RULE_NAME_MAX = 120;
// The `judged_by` prefix of a judgement a user rule decided.
inline constexpr std::string_view USER_RULE_JUDGE = store::USER_RULE_JUDGE;

// The rule outcome {"rule", "effect", "answer"}: the rule's name made one line
// (white-space runs one blank, characters that do not print dropped, at most
// RULE_NAME_MAX characters; "rule" when nothing is left).
support::Json rule_outcome(const std::optional<std::string>& rule, std::string_view effect, std::string_view answer);

// True when the upload takes the event field `field` now (the base fields and
// those the rule pack accepts); false on any error.
bool upload_accepts(std::string_view field);

// The rule outcome when it may go up with an uploaded event: none for an
// empty one or while the upload does not take "rule_outcome".
std::optional<support::Json> uploaded_rule_outcome(const std::optional<support::Json>& outcome);

// Rule id to rule name (the id when the name is empty) over the call's user-rule hits, the later hit winning.
std::map<std::string, std::string> rule_names(const std::vector<user_rules::RuleHit>& hits);

// The name of the user rule whose ask decided `judgement`; none unless its
// decision is "ask" and it was judged by "user-rule:<id>". An id missing from
// the hits, or without a name, gives the id.
std::optional<std::string> ask_rule(const judge::Judgement& judgement, const std::vector<user_rules::RuleHit>& hits);

// The text that pairs a held call with its after-event: the request id, else
// Cursor's shell or MCP command key; none otherwise.
std::optional<std::string> ask_key(const HookCall& call);

// True when the agent cannot hold this call for the person's answer: a call
// about to run of Codex, or of Cursor before a file read.
bool cannot_pause(const HookCall& call);

// The denial of an ask no one can answer: `reason`, a blank and HEADLESS_NOTE, marked strict.
Outcome headless_ask(std::string_view reason);

// Settles the pending asks of the session `aid` as `answer` ("allowed" or
// "denied"): the one held under `request_id`, or with none every ask of the
// session and of its direct helper agents, oldest first. Each held call's
// action row gets its rule outcome; while the upload takes rule outcomes, each
// row with a resource and a verb also queues an answer event. Runs in the
// caller's batch.
void settle_asks(Writer& write, const std::string& aid, std::string_view answer,
                 const std::optional<std::string>& request_id = std::nullopt);

// ---- Upload forms -----------------------------------------------------------------------------

// The upload forms of one hook call: made from what the agent typed, scrubbed
// of the call's literal values. The literal values and the summary are worked
// out once and kept for the whole hook call (a summary worked out as none
// stays none). Lives no longer than the call it reads.
class UploadForms {
public:
    // `cfg` (may be none) only gives the AWS account and region of the call's context.
    // The newest forms of a call are those its local records read (call_secrets).
    UploadForms(const HookCall& call, const config::Config* cfg);
    ~UploadForms();
    UploadForms(const UploadForms&) = delete;
    UploadForms& operator=(const UploadForms&) = delete;

    // The call's literal values, secrets and paths. Errors pass.
    const scrub::ValueSets& values();
    // The places the call's MCP actions name, in action order, repeats kept.
    std::vector<std::string> places() const;
    // The upload form of the resource address `resource` of an action with
    // `verb`: the call's secrets in it scrubbed and, for a file that is not
    // there and is not being written or deleted, also the values that look
    // like guessed names. Empty or none comes back as it is; never fails (an
    // error gives the address unchanged).
    std::optional<std::string> resource(const std::optional<std::string>& resource, std::string_view verb = {});
    // The call's one-line summary scrubbed of its values (those inside an
    // uploaded address or a place kept), tidied and cut to MAX_SUMMARY
    // characters; none when there is none or it cannot be made. Never fails.
    std::optional<std::string> summary();
    // The call's one-line summary as the agent's words give it (summary::for_call), worked out once.
    const std::optional<std::string>& plain_summary();
    // `text` scrubbed of the call's values (those inside an uploaded address
    // or a place kept), tidied and cut to `most` characters; none for none or
    // when it cannot be made. Never fails.
    std::optional<std::string> scrubbed(const std::optional<std::string>& text, std::size_t most);

private:
    friend scrub::TextSet call_secrets(const HookCall& call);
    const HookCall* call_;
    const config::Config* cfg_;
    UploadForms* previous_;  // the forms that were the newest before these
    std::optional<scrub::ValueSets> values_;
    std::optional<std::optional<std::string>> plain_;    // outer: worked out; inner: the summary
    std::optional<std::optional<std::string>> summary_;  // outer: worked out; inner: the summary
};

// The secrets of the value sets of `call`: those of its newest upload forms
// still alive (worked out once for all its records), else worked out now.
// Errors pass.
scrub::TextSet call_secrets(const HookCall& call);

// What a shell call did to its work tree: the number of files it created or
// changed, and the meta write the caller makes in its recording transaction
// (a value of none deletes the key).
struct FilesChanged {
    std::optional<std::size_t> count;
    std::optional<std::pair<std::string, std::optional<std::string>>> meta;
};

// Before a shell call that may change files (and is not denied): its git
// status lines to keep under "tree:<request id>"; after it: how many status
// lines are new, and the key to delete. Nothing for other calls. Database
// errors and a stored state that is not a JSON array pass.
FilesChanged files_changed(const HookCall& call, store::Store& store, std::string_view decision = "allow");

// Most "tree:" keys kept: a tool call whose after-event never comes leaves its key behind.
inline constexpr std::int64_t TREE_KEYS_KEPT = 100;

// Makes the meta write of files_changed through `write`; storing a state also
// drops the "tree:" keys beyond the newest TREE_KEYS_KEPT. Run in the caller's batch.
void keep_tree_state(Writer& write, const std::pair<std::string, std::optional<std::string>>& meta);

// The call's project folder: the repository root holding its first workspace
// root (its working folder when it reported none), else that folder itself.
std::string project_root(const HookCall& call);

// ---- The stop record ----------------------------------------------------------------------------

// Meta key prefixes: an agent name that sent a stop event ("1"), and a
// session key's last fallback snapshot (seconds since the epoch).
inline constexpr std::string_view STOP_SEEN_META = "stop_seen:";
inline constexpr std::string_view STATE_AT_META = "state_at:";

// The session state probe of a working folder (session_state::read by default).
using StateProbe = std::function<std::optional<support::Json>(std::string_view cwd)>;

// The address of the call's project for the session-state row: the file
// address on `host` of the repository root holding the working folder, else
// of the folder itself (each segment percent-encoded).
std::string project_address(const HookCall& call, std::string_view host);

// Records the session's surroundings: a stop call first marks its agent as
// one that sends stop events; then, when the probe finds anything, one
// "quelt-state" row and, when the upload takes session state (a state of
// only a time zone needs "session_state.tz" too), its action event, in one
// batch. An event the contract refuses ends it quietly; other errors pass.
// Run after the time budget was stopped: the probe may take its 1.5 s.
void record_stop(const HookCall& call, Writer& write, const std::string& aid, std::string_view host,
                 const StateProbe& probe = {});

// For agents that send no stop event: after a finished tool call of a main
// agent, the same record at most every STATE_EVERY_S seconds per session,
// while the upload takes session state. Reads its meta values straight from
// `store`; every failure is ignored. Run after the time budget was stopped.
void state_fallback(const HookCall& call, store::Store& store, Writer& write, const std::string& aid,
                    std::string_view host, const StateProbe& probe = {});

// ---- Alert records --------------------------------------------------------------------------------

// Most characters of the command a scripted-run alert keeps, and most "why" lines of a settings alert.
inline constexpr std::size_t ALERT_COMMAND_MAX = 200;
inline constexpr std::size_t ALERT_WHY_MAX = 20;

// A decoy the call touched (a built-in guard hit with the alert mark).
// `resource` is the hit's address; `first_row` the id of the first action row
// written for the hit, which names the alert when the call has no request id.
support::Json bait_alert(const HookCall& call, const std::string& aid, const std::string& resource,
                         std::optional<std::int64_t> first_row, const contracts::DateTime& detected);

// What a scripted run was let through.
struct ScriptedAction {
    std::string resource;                   // the action's raw resource address
    std::optional<std::string> uploaded;    // its scrubbed upload form
    std::optional<std::int64_t> row;        // the action's row id
    std::string category;                   // the judgement's deciding category (may be empty)
    std::string reason;                     // the judgement's reason
};
support::Json scripted_alert(const HookCall& call, const std::string& aid, const ScriptedAction& action,
                             const contracts::DateTime& detected);

// What the session-start scan found in a project's agent settings.
struct SettingsRisks {
    std::string project_root;
    std::string signals_digest;        // SHA-256 hex digest of the sorted settings signals found
    std::vector<std::string> added;    // risk names, sorted
    std::vector<std::string> removed;  // risk names, sorted (empty for risky settings seen first)
    std::vector<std::string> why;      // "<file relative to the root>: <reason>" of the added risks
};
// `changed` gives "agent_config_changed", else "agent_config_risky".
support::Json settings_alert(const std::string& aid, const SettingsRisks& risks, bool changed,
                             const contracts::DateTime& detected);

// Queues an alert record through `write` under its actor: decision "deny" for
// a decoy, "allow" for the other kinds. Run in the caller's batch.
void queue_alert(Writer& write, const support::Json& record);

}  // namespace quelt_local::hook
