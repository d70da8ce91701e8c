// The hook's checks that the runner and the fail-safe path call: where the
// session's prompt came from, and the mode that applies to a call the hook
// could not read.
#include <cstdlib>
#include <vector>

#include "quelt_local/adapters/adapters.h"
#include "quelt_local/config/config.h"
#include "quelt_local/hook/hook.h"
#include "quelt_local/hook/recording.h"
#include "quelt_local/hook/risk_checks.h"
#include "support/text.h"

namespace quelt_local::hook {
namespace {

// Tool names whose calls reach the network or an MCP server only.
constexpr std::array<std::string_view, 2> WEB_TOOLS = {"WebFetch", "WebSearch"};
constexpr std::string_view MCP_EVENT = "beforeMCPExecution";

int mode_rank(std::string_view mode) { return mode == "block" ? 2 : mode == "ask" ? 1 : 0; }

}  // namespace

std::string prompt_origin(const HookCall& call) {
    // A prompt the agent's client wrote is no person's, whoever runs the agent.
    if (adapters::client_made_prompt(call)) return std::string(CLIENT_ORIGIN);
    const char* entry = std::getenv("CLAUDE_CODE_ENTRYPOINT");
    std::string value = support::lower(entry == nullptr ? "" : entry);
    if (contains(SCRIPTED_ENTRYPOINTS, value)) return "scripted";
    if (contains(INTERACTIVE_ENTRYPOINTS, value))
        return contains(SCRIPTED_PERMISSION_MODES, call.permission_mode) ? "unknown" : "human";
    return "unknown";
}

std::vector<std::string_view> candidate_categories(const HookCall& call) {
    std::string_view name = call.tool.empty() ? std::string_view(call.hook) : std::string_view(call.tool);
    std::vector<std::string_view> categories;
    if (contains(WRITE_TOOLS, name) || contains(READ_TOOLS, name)) {
        categories.assign(FILE_CATS.begin(), FILE_CATS.end());
    } else if (name == "apply_patch") {
        categories.assign(FILE_CATS.begin(), FILE_CATS.end());
        categories.push_back("destructive");
    } else if (contains(WEB_TOOLS, name) || name.starts_with("mcp__") || name.starts_with("mcp:") ||
               name == MCP_EVENT) {
        categories.push_back("egress");
    } else {
        categories.assign(config::CATEGORIES.begin(), config::CATEGORIES.end());
    }
    return categories;
}

std::string unresolved_mode(const HookCall& call, const config::Config& cfg, bool parse) {
    std::vector<std::string_view> categories;
    if (parse) categories = candidate_categories(call);
    if (call.unchecked == DECOYS_UNCHECKED || (!parse && !call.unchecked.empty())) categories.push_back("credential");
    // A secret-egress scan cut short may have missed a secret on its way out.
    if (call.unchecked == SECRET_EGRESS_UNCHECKED) categories.push_back("egress");
    std::string strictest = "observe";
    for (std::string_view category : categories) {
        std::string mode = cfg.mode_for(category);
        if (mode_rank(mode) > mode_rank(strictest)) strictest = mode;
    }
    return strictest;
}

std::optional<Outcome> unreadable_decision(const HookCall& call, const config::Config& cfg, std::string_view reason) {
    if (call.kind != PRE || unresolved_mode(call, cfg) == "observe") return std::nullopt;
    Outcome outcome;
    if (prompt_origin(call) == "scripted") {
        outcome = headless_ask(reason);
    } else if (cannot_pause(call)) {
        outcome.decision = "deny";
        outcome.reason = std::string(reason) + " " + std::string(CANNOT_ASK_NOTE);
        outcome.strict_ask = true;
    } else {
        outcome.decision = "ask";
        outcome.reason = std::string(reason);
        outcome.strict_ask = true;
    }
    outcome.failsafe = true;
    return outcome;
}

std::optional<std::string_view> rules_unreadable_decision(const config::Config& cfg) {
    if (!cfg.any_block()) return std::nullopt;
    return "ask";
}

std::string rules_unreadable_reason(std::string_view error) {
    return "your rules file can't be read (" + std::string(error) +
           "); no rule of yours applies until it is fixed, so Quelt asks before every action in block mode. "
           "`quelt doctor` shows how to mend it";
}

}  // namespace quelt_local::hook
