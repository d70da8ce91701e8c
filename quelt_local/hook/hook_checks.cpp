// The hook's checks that the runner and the fail-safe path call: where the
// session's prompt came from, and the mode that applies to a call the hook
// could not read.
#include <cstdlib>
#include <vector>

#include "quelt_local/config/config.h"
#include "quelt_local/hook/hook.h"
#include "support/text.h"

namespace quelt_local::hook {
namespace {

// Tools that reach the web; MCP tools are told by their name or event.
constexpr std::array<std::string_view, 4> WEB_TOOLS = {"WebFetch", "WebSearch", "web_search", "web_fetch"};
constexpr std::array<std::string_view, 2> MCP_EVENTS = {"beforeMCPExecution", "afterMCPExecution"};

int mode_rank(std::string_view mode) { return mode == "block" ? 2 : mode == "ask" ? 1 : 0; }

bool names_file_tool(const HookCall& call) {
    for (std::string_view name : {std::string_view(call.tool), std::string_view(call.hook)})
        if (contains(READ_TOOLS, name) || contains(WRITE_TOOLS, name)) return true;
    return false;
}

}  // namespace

std::string prompt_origin(const HookCall& call) {
    const char* entry = std::getenv("CLAUDE_CODE_ENTRYPOINT");
    if (entry == nullptr) return "unknown";
    std::string value = support::lower(entry);
    if (contains(SCRIPTED_ENTRYPOINTS, value)) return "scripted";
    if (contains(INTERACTIVE_ENTRYPOINTS, value) && !contains(SCRIPTED_PERMISSION_MODES, call.permission_mode))
        return "human";
    return "unknown";
}

std::string unresolved_mode(const HookCall& call, const config::Config& cfg, bool parse) {
    std::vector<std::string_view> categories;
    if (parse) {
        if (names_file_tool(call)) {
            categories.assign(FILE_CATS.begin(), FILE_CATS.end());
        } else if (call.tool == "apply_patch") {
            categories.assign(FILE_CATS.begin(), FILE_CATS.end());
            categories.push_back("destructive");
        } else if (contains(WEB_TOOLS, call.tool) || call.tool.starts_with("mcp__") || contains(MCP_EVENTS, call.hook)) {
            categories.push_back("egress");
        } else {
            categories.assign(config::CATEGORIES.begin(), config::CATEGORIES.end());
        }
    }
    if (call.unchecked == DECOYS_UNCHECKED || (!parse && !call.unchecked.empty())) categories.push_back("credential");
    std::string strictest = "observe";
    for (std::string_view category : categories) {
        std::string mode = cfg.mode_for(category);
        if (mode_rank(mode) > mode_rank(strictest)) strictest = mode;
    }
    return strictest;
}

}  // namespace quelt_local::hook
