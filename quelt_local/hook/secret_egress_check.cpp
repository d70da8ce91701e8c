// The secret egress check of a tool call about to run: the secrets of the
// credential files it reads are kept as keyed fingerprints under the root
// session, and a later call whose texts carry one out is judged by the egress
// mode. The check is off while the local key cannot be had; each turn of that
// state leaves one audit row.
#include "quelt_local/config/config.h"
#include "quelt_local/egress/key.h"
#include "quelt_local/egress/secrets.h"
#include "quelt_local/hook/hook.h"
#include "quelt_local/hook/recording.h"
#include "quelt_local/hook/risk_checks.h"
#include "quelt_local/hook/rule_checks.h"
#include "quelt_local/judge/allow_lists.h"
#include "quelt_local/rules/rules_pack.h"
#include "support/json.h"
#include "support/text.h"

namespace quelt_local::hook {
namespace {

// The texts a call would send: its command, then the texts of its tool input
// within the checks' budget. `cut` tells whether some input text went unread.
std::vector<std::string> outgoing_texts(const HookCall& call, bool& cut) {
    std::vector<std::string> texts{call.command};
    // Set before the input is looked at, so a call without tool input reports that nothing was
    // left unread.
    cut = false;
    if (const support::Json* input = call.tool_input.get())
        cut = support::collect_texts(*input, texts, rules::STRINGS_BUDGET).cut;
    return texts;
}

// Fingerprints of the secrets in the credential files the call reads.
std::vector<std::pair<std::int64_t, std::string>> credential_fingerprints(const HookCall& call,
                                                                          const std::vector<std::string>& paths,
                                                                          std::string_view key) {
    std::vector<std::pair<std::int64_t, std::string>> found;
    // Files past the first MAX_CREDENTIAL_READS are not opened, which bounds the disk work one
    // call can cause.
    const std::size_t count = std::min(paths.size(), MAX_CREDENTIAL_READS);
    for (std::size_t index = 0; index < count; ++index) {
        std::optional<std::string> text;
        // The content that came with the call can be matched to a file just when there is a single
        // path. With two or more paths it is unclear whose text it is, so the files are read from
        // disk.
        if (!call.content.empty() && paths.size() == 1)
            text = call.content;
        else
            text = egress::read_file(paths[index]);
        // A file that gave no text or an empty one adds no fingerprints, and the remaining paths
        // are still tried.
        if (!text || text->empty()) continue;
        for (const egress::ValueFingerprint& value :
             egress::fingerprints(support::cut_code_points(*text, egress::MAX_FILE), key))
            found.emplace_back(static_cast<std::int64_t>(value.length), value.fingerprint);
    }
    return found;
}

}  // namespace

// Answers false for a missing or empty host and for an empty allow list, so an action whose
// destination is unknown stays subject to the egress check.
bool host_allowed(const std::optional<std::string>& host, const config::Config& cfg) {
    if (!host || host->empty() || cfg.allow_hosts.empty()) return false;
    return judge::host_ok(*host, std::span<const std::string>(cfg.allow_hosts));
}

// Works in two halves: it fingerprints the secrets this call reads and hands them back, then scans
// the call's texts for fingerprints stored earlier under the root session. A hit rewrites the
// judgements of egress-capable actions in place. The table for the scan is filled from the store
// alone, not from the fingerprints just taken.
SecretEgress secret_egress(HookCall& call, const config::Config& cfg, Getter& get, const std::string& root_session,
                           std::span<const resources::Action> actions, std::vector<judge::Judgement>& judgements,
                           std::string_view root, std::string_view home) {
    SecretEgress result;
    if (call.kind != PRE) return result;
    const std::vector<std::string> reads = egress::credential_reads(actions, home);
    const std::string key = egress::local_key();
    if (key.empty()) return result;
    // Filled in before the early returns below, so a call that sends nothing out still gives its
    // caller the fingerprints of what it read.
    result.fingerprints = credential_fingerprints(call, reads, key);

    const std::optional<std::string_view> project = root.empty() ? std::nullopt : std::optional(root);
    // These pointers refer to elements of judgements, so the vector must not grow or be reordered
    // until the last loop is done with them.
    std::vector<judge::Judgement*> targets;
    for (judge::Judgement& judgement : judgements)
        if (egress::egress_capable(judgement.action, project, home) && !host_allowed(judgement.action.host, cfg))
            targets.push_back(&judgement);
    // Without an action that could carry data to a host outside the allow list, the store lookup
    // and the scan are skipped.
    if (targets.empty()) return result;

    const auto stored = get(&store::Store::secret_fps, root_session);
    if (!stored || stored->empty()) return result;
    egress::FingerprintTable known;
    // Lengths are stored signed; zero or less is dropped, since a negative value cast to size_t
    // would become an enormous length. Prints of equal length are merged into one set.
    for (const auto& [length, prints] : *stored)
        if (length > 0) known[static_cast<std::size_t>(length)].insert(prints.begin(), prints.end());

    bool cut = false;
    const std::vector<std::string> texts = outgoing_texts(call, cut);
    const egress::ScanResult scanned = egress::scan(texts, key, known);
    if (!scanned.found) {
        // Nothing found in what was read is no answer for what was not.
        if ((cut || !scanned.complete) && call.unchecked.empty()) call.unchecked = SECRET_EGRESS_UNCHECKED;
        return result;
    }
    result.hit = scanned.found;

    const std::string mode = cfg.mode_for("egress");
    const std::string decision = judge::decide(judge::OUT, mode);
    const std::string reason(egress::REASON);
    for (judge::Judgement* target : targets) {
        // A judgement whose decision ranks above the egress decision keeps its own reason and
        // category. On an equal rank the egress finding takes over.
        if (judge::decision_rank(target->decision) > judge::decision_rank(decision)) continue;
        target->verdict = judge::OUT;
        target->reason = reason;
        target->decision = decision;
        target->mode = mode;
        target->category = "egress";
        target->judged_by = "rule:" + std::string(egress::RULE);
        // The finding is added to a copy that then replaces the old table, so the results of other
        // categories stay beside the egress one.
        judge::PerCategory categories = target->per_category;
        categories.set(egress::RULE, judge::CategoryResult{std::string(judge::OUT), reason});
        target->per_category = std::move(categories);
    }
    return result;
}

// Compares whether the key can be had now with the state kept in the store. It gives true when the
// check has just gone off, false when it has just come back, and nothing when the state is
// unchanged or could not be learned.
std::optional<bool> secret_key_turn(const HookCall& call, Getter& get) {
    if (call.kind != PRE) return std::nullopt;
    try {
        const bool off = egress::local_key().empty();
        const auto stored = get(&store::Store::meta, std::string(SECRET_KEY_META));
        if (!stored) return std::nullopt;  // the state could not be read
        // The stored value is an optional inside an optional: the outer one is empty when the read
        // failed, the inner one when no state is set. An unset state counts as on, so a first run
        // with a readable key is no turn.
        const bool was_off = *stored == std::optional<std::string>("unreadable");
        if (off == was_off) return std::nullopt;
        return off;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void record_key_turn(const HookCall& call, Writer& write, const std::string& aid, bool off) {
    const std::string path = egress::key_path();
    // Saves the new state that secret_key_turn compares against, so the following calls see no
    // turn and add no further row. Coming back on clears the value instead of storing a second
    // word.
    write(&store::Store::set_meta, std::string(SECRET_KEY_META),
          off ? std::optional<std::string>("unreadable") : std::nullopt);
    const std::string reason =
        off ? std::string(SECRET_KEY_OFF) + " (" + path +
                  "); every other check runs. Fix: make it readable by you, or delete it and Quelt makes a new one"
            : "secret-egress check back on: its key is readable";
    // The row is about the check and not about the call, so its command is left empty and its
    // decision is allow.
    support::Json row = check_row(call, aid, "");
    row["decision"] = "allow";
    row["reason"] = reason;
    row["judged_by"] = "secret_egress";
    row["latency_ms"] = nullptr;
    row["request_id"] = call.request_id ? support::Json(*call.request_id) : support::Json(nullptr);
    row["detail_json"] = support::Json{{"secret_egress_key", off ? "unreadable" : "ok"}, {"path", path}};
    add_action_row(write, call, row);
}

void secret_notify(const HookCall& call, const judge::Judgement* final) noexcept {
    // Stays "Alert" when there is no final judgement or its decision is neither deny nor ask.
    std::string_view verb = "Alert";
    if (final != nullptr && final->decision == "deny") verb = "Blocked";
    if (final != nullptr && final->decision == "ask") verb = "Asked";
    desktop_alert(verb, "secret egress", call, egress::REASON);
}

}  // namespace quelt_local::hook
