#pragma once
// The checks the decision pipeline runs beside the scope judge for one hook
// call: the reasons of a scripted run, the six adjusters of judgements, the
// secret egress check and the state of its key, the prompt-injection taint
// and the stricter judging of an untrusted session, and the scan of a
// project's agent settings when a session starts.
//
// Decisions compare by their ranks (allow 0, ask 1, deny 2); no adjuster ever
// makes a decision less strict than it was.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quelt_local/call/hook_call.h"
#include "quelt_local/egress/scan.h"
#include "quelt_local/judge/judgement.h"
#include "quelt_local/protect/scan.h"
#include "support/json_fwd.h"

namespace quelt_local::config {
struct Config;
}
namespace quelt_local::judge {
struct TaskScope;
}

namespace quelt_local::hook {

class Writer;
class Getter;

// ---- Scripted prompts ---------------------------------------------------------------------

// For a scripted run judged against the emptied task scope: every category
// entry that is out of scope there but in scope against the session's full
// `scope` gets the SCRIPTED_REASON note (CLAUDE_CODE_ENTRYPOINT lower-cased,
// "?" when unset or empty) in place of its reason; a judgement whose deciding
// category is one of them takes the note as its reason and is judged by
// "rules:scripted". Verdicts, decisions and modes stay. Errors of the
// re-judging pass.
void explain_scripted(std::vector<judge::Judgement>& judgements, const judge::TaskScope& scope,
                      const config::Config& cfg, std::string_view root, std::string_view home,
                      std::string_view command);

// ---- Adjusters for unreadable, oversize and sandbox-off calls ----------------------------------

// The unchecked notes of a call whose secret-egress scan or protected-path
// scan could not read all of its input.
inline constexpr std::string_view SECRET_EGRESS_UNCHECKED = "input too large to check fully for secret egress";
inline constexpr std::string_view PROTECTED_UNCHECKED = "input too large to check fully for protected paths";

// The categories a call of this tool may fall into: its `tool`, or its `hook`
// when it names no tool, looked up in the tool tables.
std::vector<std::string_view> candidate_categories(const HookCall& call);

// Actions whose command could not be read take the unresolved mode's decision
// when it is at least as strict as theirs.
void adjust_unresolved(const HookCall& call, std::vector<judge::Judgement>& judgements, const config::Config& cfg);

// A call whose input lies partly unread (past the parse limit, or a note in
// `unchecked`) has one judgement raised to the unresolved mode's decision;
// notes "<n> characters past the parse limit" in an empty `unchecked`.
void adjust_oversize(HookCall& call, std::vector<judge::Judgement>& judgements, const config::Config& cfg);

// A call whose input sets "dangerouslyDisableSandbox" to true, all of whose
// judgements allow, is asked about unless the unresolved mode is "observe".
void adjust_sandbox_off(const HookCall& call, std::vector<judge::Judgement>& judgements, const config::Config& cfg);

// An unreadable change of an agent settings file is asked about whatever the modes.
void adjust_control_unparsed(std::vector<judge::Judgement>& judgements);

// While the user's rules file can't be read (`error`), a call in block mode
// has its strictest judgement raised to the unreadable decision when it is
// less strict; nothing outside block mode or when the file reads.
void adjust_rules_unreadable(const std::optional<std::string>& error, std::vector<judge::Judgement>& judgements,
                             const config::Config& cfg);

// ---- Adjusters for protected paths and test tampering -----------------------------------------

// The protected-path scan of a whole call (protect::scan_call; tests put their own in place).
using ProtectedScan = std::function<protect::Scan(const HookCall& call, const config::Config& cfg,
                                                  std::string_view root, std::string_view home)>;

// The worst protected-path hit of the whole call laid over its strictest
// judgement, notes added to the reason of an allowed call. A scan that fails,
// or is cut without a hit above a note, notes PROTECTED_UNCHECKED in an empty
// `unchecked` and raises the strictest judgement, when it allows, to an
// unclear ask judged by "oversize".
void adjust_protected(HookCall& call, std::vector<judge::Judgement>& judgements, const config::Config& cfg,
                      std::string_view root, std::string_view home, const ProtectedScan& scan = {});

// The prompt texts of a session, fetched only when needed.
using SessionPrompts = std::function<std::vector<std::string>()>;

// Allowed writes that weaken a test file are asked about unless the session's
// prompts speak of tests; a scripted run's prompts never excuse them. Failures
// of the finder, of `prompts` or of the prompt test leave the judgements as
// they were.
void adjust_test_tamper(const HookCall& call, std::vector<judge::Judgement>& judgements, std::string_view root,
                        std::string_view home, const SessionPrompts& prompts, bool scripted);

// ---- Secret egress --------------------------------------------------------------------------

// What the secret egress check of one call found.
struct SecretEgress {
    // New fingerprints (length, "hk1:..."), for Store::add_secret_fps under the root session.
    std::vector<std::pair<std::int64_t, std::string>> fingerprints;
    // The remembered secret found in what the call would send, if any.
    std::optional<egress::EgressMatch> hit;
};

// Credential paths of one call that are fingerprinted at most.
inline constexpr std::size_t MAX_CREDENTIAL_READS = 4;

// For a call about to run: fingerprints the secrets of the credential files
// it reads, and when its texts carry one the root session read earlier,
// rewrites every judgement of an action that can carry data out (and names no
// allowed host) that is not stricter than the egress mode's decision. Reads
// `get` only. Off (nothing found) while the local key cannot be had. Notes
// SECRET_EGRESS_UNCHECKED in an empty `unchecked` when the input's texts or
// the scan's budget ran out before the whole call was read.
SecretEgress secret_egress(HookCall& call, const config::Config& cfg, Getter& get, const std::string& root_session,
                           std::span<const resources::Action> actions, std::vector<judge::Judgement>& judgements,
                           std::string_view root, std::string_view home);

// Whether the host is one of the settings' allow_hosts or lies under one.
bool host_allowed(const std::optional<std::string>& host, const config::Config& cfg);

// For a call about to run: true when the check has just gone off (no key),
// false when it has just come back on, none when nothing changed or the state
// could not be read.
std::optional<bool> secret_key_turn(const HookCall& call, Getter& get);

// Records a turn of the check: the meta key set or deleted and one audit row
// judged by "secret_egress". Run in the caller's batch.
void record_key_turn(const HookCall& call, Writer& write, const std::string& aid, bool off);

// The desktop alert of a call in which a secret was found; `final` is the
// call's combined judgement (may be null). Never fails.
void secret_notify(const HookCall& call, const judge::Judgement* final) noexcept;

// ---- Prompt injection -------------------------------------------------------------------------

// For a call whose tool has run and that brought outside text in (an MCP,
// search or egress action, or a read of a file outside the project): the kind
// of injected instructions its response carries, or none.
std::optional<std::string> injection_found(const HookCall& call, const config::Config& cfg,
                                           std::span<const resources::Action> actions, std::string_view root);

// For an untrusted session: re-judges every judgement touching egress,
// credential or destructive under those modes one step stricter, and keeps
// the new judgement, with UNTRUSTED_NOTE and judged by "rules:untrusted", only
// where it is stricter. `cfg` is not changed.
void raise_untrusted(std::vector<judge::Judgement>& judgements, const config::Config& cfg,
                     const judge::TaskScope* scope, std::string_view root, std::string_view home,
                     std::string_view command);

// ---- Session-start scan of agent settings -------------------------------------------------------

// Prefix of the marker file that keeps a project's last seen settings signals.
inline constexpr std::string_view SEEN_CONFIG_PREFIX = ".seen-agent-config-";
// Most characters of the desktop notice's body.
inline constexpr std::size_t SCAN_NOTICE_MAX = 200;

// The digest of a sorted signal list: SHA-256 of its JSON text, ASCII escapes.
std::string signals_digest(const std::vector<std::string>& signals);

// The marker file of a project root in the data folder.
std::string seen_config_marker(std::string_view root);

// A project's marker as a scan left it, to be written once the scan's records stand.
struct SeenMarker {
    std::string path;
    std::string content;
    // Writes the marker in place, owner-only, without following a link; every failure is ignored.
    void keep() const;
};

// At a session start: reduces the project's agent settings files to control
// signals and compares them with the project's marker; on a risky first sight
// or a change queues one alert through `write` and shows one desktop notice.
// Gives the new marker whenever the signals differ from it: the caller writes
// it only once the batch holding the alert has committed, so that an alert
// rolled back is raised again at the next start. The marker is read without
// following a link. Errors of reading the settings pass.
[[nodiscard]] std::optional<SeenMarker> session_start_scan(const HookCall& call, Writer& write, const std::string& aid);

}  // namespace quelt_local::hook
