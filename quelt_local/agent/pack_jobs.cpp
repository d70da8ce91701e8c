// The rules sync job, which sends the user's waiting rule changes to the
// account, and the rule pack job, which keeps pack.json and the account's copy
// of the rules fresh; save_pack is the one writer of pack.json.
//
// Both jobs wait for the rules file's lock only RULES_LOCK_WAIT seconds: a
// `quelt rules` question at a terminal may hold it for as long as nobody
// answers, and the round must not stall on it. A busy file skips the job
// until its next regular time, with no error record and no back-off.
#include <string>

#include "quelt_local/agent/agent.h"
#include "quelt_local/base/atomic.h"
#include "quelt_local/base/paths.h"
#include "quelt_local/rules/rules_pack.h"
#include "quelt_local/rules_sync/rules_sync.h"
#include "quelt_local/store/store.h"
#include "quelt_local/user_rules/pending.h"
#include "quelt_local/user_rules/rules_file.h"
#include "quelt_local/wire/device.h"
#include "support/json.h"
#include "support/json_box.h"

namespace quelt_local::agent {

namespace {

using support::Json;

constexpr std::string_view CHANGED_ELSEWHERE_TITLE = "Quelt: a rule changed elsewhere";

void log_busy(std::string_view job) { log(std::string(job) + ": the rules file is busy; skipped"); }

// A rule id as the log lines show it.
std::string id_text(const Json& id) { return support::python_str(id); }

Json sync_json(const rules_sync::SyncResult& result) {
    Json invalid = Json::array();
    for (const rules_sync::Refused& refused : result.invalid)
        invalid.push_back(Json{{"id", refused.id}, {"reason", refused.reason}});
    return Json{{"applied", result.applied},
                {"conflicts", result.conflicts},
                {"kept_mine", result.kept_mine},
                {"took_theirs", result.took_theirs},
                {"invalid", invalid}};
}

// A member in Python's str() form; "None" when it is missing.
std::string member_or_none(const Json& object, std::string_view key) {
    const Json* value = support::find_member(object, key);
    return support::python_str(value != nullptr ? *value : Json(nullptr));
}

}  // namespace

std::optional<Json> Agent::rules(uplink::Uplink& up, store::Store&) {
    if (user_rules::pending().empty()) return Json::object();
    rules_sync::SyncResult result;
    try {
        result = rules_sync::push(up, {}, RULES_LOCK_WAIT);
    } catch (const user_rules::RulesBusy&) {
        log_busy("rules");
        return std::nullopt;
    }
    for (const Json& id : result.took_theirs) {
        const std::string rule = id_text(id);
        log("rules: your change to " + rule + " here was older than one on your account; kept the account's");
        show(std::string(CHANGED_ELSEWHERE_TITLE),
             "Your change to " + rule +
                 " on this computer was older than one made elsewhere; kept the newer one. See `quelt rules`.");
    }
    for (const rules_sync::Refused& refused : result.invalid)
        log("rules: Quelt refused " + id_text(refused.id) + ": " + support::python_str(refused.reason));
    next["pack"] = 0;
    return sync_json(result);
}

std::optional<Json> Agent::pack(uplink::Uplink& up, store::Store&) {
    // After a skipped account copy the whole pack is asked for again, so the copy comes back.
    const std::string have = pack_refetch ? std::string() : rules::load_pack()->version;
    std::optional<Json> fresh = up.pack(have);
    if (!fresh) return Json("unchanged");
    {
        device::IdentityLock identity;
        if (!up.current()) return Json("stale");
        save_pack(*fresh);
    }
    pack_refetch = false;
    const Json* user = support::find_member(*fresh, "user_rules");
    bool took = false;
    try {
        took = rules_sync::take_pack(user != nullptr ? *user : Json(nullptr), rules_sync::tenant_of(up),
                                     RULES_LOCK_WAIT);
    } catch (const user_rules::RulesBusy&) {
        pack_refetch = true;
        log_busy("pack");
        return std::nullopt;
    }
    const Json* baits = support::find_member(*fresh, "bait_hashes");
    const std::size_t bait_count = baits != nullptr && (baits->is_array() || baits->is_object()) ? baits->size() : 0;
    std::string line = "pack " + member_or_none(*fresh, "version") + ": " + std::to_string(bait_count) + " bait hashes";
    if (took) line += "; your rules now at revision " + member_or_none(*user, "rev");
    log(line);
    return Json(member_text_or(*fresh, "version"));
}

void Agent::save_pack(const Json& pack) {
    // A fresh, exclusively created temporary file per save (never one shared
    // name), so two writers at once can never move a half-written file into place.
    atomic::write_file(paths::pack_path(), support::dump_json(pack));
}

}  // namespace quelt_local::agent
