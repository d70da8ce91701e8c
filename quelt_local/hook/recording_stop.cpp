// The stop record: the session's surroundings at a stop, and the fallback
// snapshot for agents that send no stop event.
#include <charconv>
#include <exception>

#include "quelt_local/hook/recording.h"
#include "quelt_local/resources/addresses.h"
#include "quelt_local/resources/git_repository.h"
#include "quelt_local/session_state/session_state.h"
#include "quelt_local/uplink/uplink.h"
#include "quelt_local/wire/events.h"
#include "support/errors.h"
#include "support/json.h"
#include "support/text.h"

namespace quelt_local::hook {

namespace {

// A state the server would not see whole: one holding nothing but the time zone.
bool only_time_zone(const support::Json& state) {
    // An empty object would also pass as true, but record_stop has returned by then when the state
    // is empty.
    for (const auto& [key, value] : state.items())
        if (key != "tz") return false;
    return true;
}

// The whole text must read as a number: "12.5" gives 12.5, while "12.5s", " 12.5" and an empty
// text give none. from_chars ignores the locale, so a decimal comma setting cannot change the
// result.
std::optional<double> seconds_of(const std::string& text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

// Outside a repository the working folder itself is used. The slash is put in front where the path
// lacks one, so "C:/work" becomes "/C:/work".
std::string project_address(const HookCall& call, std::string_view host) {
    std::string folder = resources::repo_root(call.cwd).value_or(call.cwd);
    if (!support::starts_with(folder, "/")) folder.insert(0, "/");
    return resources::file_resource(host, folder);
}

void record_stop(const HookCall& call, Writer& write, const std::string& aid, std::string_view host,
                 const StateProbe& probe) {
    // Only a real stop leaves this mark, which state_fallback reads to keep quiet for agents that
    // send stops. It is set before the state is read, so a stop with nothing to record still
    // counts.
    if (call.kind == STOP)
        write(&store::Store::set_meta, std::string(STOP_SEEN_META) + call.agent, std::optional<std::string>("1"));
    const std::optional<support::Json> state = probe ? probe(call.cwd) : session_state::read(call.cwd);
    if (!state || state->empty()) return;
    const std::string address = project_address(call, host);

    const uplink::FieldSet accepted = uplink::accepted_fields();
    // A state of just "tz" is uploaded only if the server also accepts session_state.tz. The local
    // row is written whatever the answer.
    const bool upload = accepted.contains("session_state") && (!only_time_zone(*state) || accepted.contains("session_state.tz"));

    UploadForms forms(call, nullptr);
    const std::string resource = forms.resource(address, "list").value_or("");
    // Read once, so the time in the event id and the time of the row are the same.
    const double now = write.store().now();
    events::ActionOptions options;
    options.result = "success";
    options.action_summary = "session state";
    options.session_state = contracts::LooseValue(*state);
    if (auto turn = write(&store::Store::turn_number, aid)) options.turn = *turn;
    options.event_id = events::event_id({aid, "stop", support::float_repr(now)});
    support::Json event;
    try {
        event = events::action_event(call.agent, aid, resource.empty() ? address : resource, "list",
                                     call.hook.empty() ? "Stop" : call.hook, options);
    } catch (const support::ValueError&) {
        // The row stores the event as well, so when the contract refuses a value neither the row
        // nor the upload is written.
        return;
    }

    // Opened after the last early return, so it spans just the action row and the queued record
    // that belongs to it.
    Batch batch(write);
    support::Json columns = support::Json::object();
    columns["ts"] = now;
    columns["agent"] = call.agent;
    columns["session_key"] = aid;
    columns["hook"] = std::string(store::STATE_HOOK);
    columns["tool"] = "";
    columns["summary"] = "session state";
    columns["resource"] = address;
    columns["verb"] = "list";
    columns["decision"] = "allow";
    columns["latency_ms"] = 0.0;
    columns["event_json"] = event;
    columns["detail_json"] = support::Json{{"session_state", *state}, {"phase", std::string(STOP)}};
    add_action_row(write, call, columns);
    if (upload) {
        // The mark goes on a copy, so the event stored in the local row does not carry it.
        support::Json record = event;
        record["_m"] = false;  // never merged with its neighbours by the upload's compaction
        write(&store::Store::enqueue, "event", record, std::optional<std::string>(aid),
              std::optional<std::string>("allow"), std::nullopt);
    }
}

// Runs the same recording as a stop, but only for a root session, only while no stop has been seen
// from this agent, and at most once per STATE_EVERY_S for each agent key.
void state_fallback(const HookCall& call, store::Store& store, Writer& write, const std::string& aid,
                    std::string_view host, const StateProbe& probe) {
    try {
        if (!call.subagent.empty()) return;
        if (!store.meta(std::string(STOP_SEEN_META) + call.agent).value_or("").empty()) return;
        const double now = store.now();
        // No stored time means no snapshot was tried yet for this key, so the wait is skipped.
        if (const std::optional<std::string> at = store.meta(std::string(STATE_AT_META) + aid)) {
            const std::optional<double> last = seconds_of(*at);
            if (!last) return;  // a time that does not read as a number ends it, as any failure does
            if (now - *last < STATE_EVERY_S) return;
        }
        if (!uplink::accepted_fields().contains("session_state")) return;
        // The time is stored before the attempt, so an empty state or a refused event also waits
        // out the interval instead of being tried again at the next call.
        write(&store::Store::set_meta, std::string(STATE_AT_META) + aid,
              std::optional<std::string>(support::float_repr(now)));
        record_stop(call, write, aid, host, probe);
    } catch (const std::exception&) {
        // The snapshot is a courtesy: nothing of it may disturb the call.
    }
}

}  // namespace quelt_local::hook
