// Task assignments: the per-call key holder, the text a Write call writes, and
// the assignment record queued for upload.
#include "quelt_local/base/hk.h"
#include "quelt_local/hook/recording.h"
#include "quelt_local/judge/scope.h"
#include "quelt_local/wire/device.h"
#include "quelt_local/wire/events.h"
#include "support/json.h"
#include "support/text.h"

namespace quelt_local::hook {

// The key is loaded on first use and then kept. loaded_ is separate from the key so that an absent
// key is remembered too and not looked up again. A loader given to the holder takes the place of
// the device lookup. The reference returned points into this object and must not outlive it.
const std::optional<std::string>& Keys::get() {
    if (!loaded_) {
        key_ = loader_ != nullptr ? loader_() : device::fingerprint_key();
        loaded_ = true;
    }
    return key_;
}

// Only the tool named exactly "Write" qualifies, and its content must be a text. An empty content
// is returned as an empty text, which differs from none.
std::optional<std::string> written_text(const HookCall& call, const resources::Action& action) {
    if (action.verb != "write" || call.tool != "Write" || !call.tool_input || !call.tool_input->is_object())
        return std::nullopt;
    const support::Json* content = support::find_member(*call.tool_input, "content");
    if (content == nullptr || !content->is_string()) return std::nullopt;
    return content->get<std::string>();
}

// The objective and title need a non-empty prompt, while scope, task and revision are present
// every time. Because of the joined white space, "fix  the bug" and "fix the bug" hash the same
// under one key.
std::vector<std::string> assignment_artifacts(const AssignmentFacts& facts, const std::optional<std::string>& key) {
    std::vector<std::string> artifacts;
    const bool has_task = facts.prompt && !facts.prompt->empty();
    if (has_task) {
        // The task text never leaves: a keyed hash of it with its white space
        // made single blanks, or a placeholder while signed out.
        artifacts.push_back(key ? "objective:" + hk::hk1(*key, support::join(support::split_white_space(*facts.prompt), " "))
                                : "objective:pre:unknown");
    }
    // Without a scope, an artifact for an empty flag list is still added, so the list keeps its
    // scope entry.
    artifacts.push_back(facts.scope != nullptr ? events::scope_artifact(facts.scope->flags)
                                               : events::scope_artifact(std::vector<std::string>{}));
    artifacts.push_back("task:" + facts.session);
    artifacts.push_back("rev:" + std::to_string(facts.rev));
    if (facts.parent && !facts.parent->empty()) artifacts.push_back("parent:" + *facts.parent);
    for (std::string& text : events::turn_artifacts(facts.turn)) artifacts.push_back(std::move(text));
    // The title is readable text taken from the prompt, so it needs both the title flag and a key;
    // while signed out only the objective placeholder stands for the task.
    if (facts.title && has_task && key) {
        if (std::optional<std::string> title = events::task_title(*facts.prompt); title && !title->empty())
            artifacts.push_back("title:" + *title);
    }
    return artifacts;
}

// The revision is part of the event id, so a later revision for the same agent key gets an id from
// different parts. The caller must supply a fresh one.
void assignment(Writer& write, Keys& keys, const AssignmentFacts& facts) {
    const std::string revision = std::to_string(facts.rev);
    support::Json record =
        events::assignment_event(facts.aid, facts.host, facts.session, "", facts.rev,
                                 assignment_artifacts(facts, keys.get()),
                                 events::event_id({facts.aid, "assignment", revision}));
    record.erase("sensor");
    write(&store::Store::enqueue, "workflow", record, std::optional<std::string>(facts.aid), std::nullopt,
          std::nullopt);
}

}  // namespace quelt_local::hook
