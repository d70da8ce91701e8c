// The doctor's inventory notes.
#include "quelt_local/inventory/notes.h"

#include <algorithm>

#include "contracts/inventory.h"
#include "quelt_local/inventory/agents.h"
#include "quelt_local/inventory/discovery.h"
#include "quelt_local/inventory/usage.h"
#include "quelt_local/store/store.h"
#include "support/json.h"
#include "support/text.h"

namespace quelt_local::inventory {
namespace {

// The key the notes' server identifiers are made with: no note shows them.
constexpr std::string_view DOCTOR_KEY = "quelt-doctor";
static_assert(DOCTOR_KEY.size() == 12);

// risky reads these two tables together: a launcher from the first is flagged only when its pin is
// in the second, so npx with pin "latest" counts and docker with pin "none" does not.
constexpr std::string_view UNPINNED_LAUNCHERS[] = {"npx", "uvx", "bunx"};
constexpr std::string_view UNPINNED_PINS[] = {"latest", "none"};

// A missing member and one that is not text both read as "", so the null members of a server
// record need no check of their own.
std::string text_of(const support::Json& record, const char* key) {
    auto found = record.find(key);
    return found != record.end() && found->is_string() ? found->get<std::string>() : "";
}

bool one_of(std::string_view value, std::span<const std::string_view> choices) {
    return std::find(choices.begin(), choices.end(), value) != choices.end();
}

// An agent absent from AGENT_NAMES is shown by its identifier, so its note still gets a title.
std::string display_name(std::string_view agent) {
    for (const AgentName& entry : AGENT_NAMES)
        if (entry.agent == agent) return std::string(entry.name);
    return std::string(agent);
}

}  // namespace

std::vector<std::string> risky(const support::Json& server) {
    std::vector<std::string> why;
    if (!server.is_object()) return why;
    if (text_of(server, "exe_dir") == "temp") why.emplace_back("runs from a temporary folder");
    auto has_text = [&](const char* key) {
        auto found = server.find(key);
        return found != server.end() && found->is_string();
    };
    if (has_text("launcher") && one_of(text_of(server, "launcher"), UNPINNED_LAUNCHERS) && has_text("pin") &&
        one_of(text_of(server, "pin"), UNPINNED_PINS))
        why.emplace_back("unpinned package");
    auto local = server.find("local_host");
    bool local_host = local != server.end() && local->is_boolean() && local->get<bool>();
    bool stdio = has_text("transport") && text_of(server, "transport") == "stdio";
    // Remote is the default reading: a record without a transport text lands here too, unless
    // local_host is true. For such a record a url_scheme of "ws" gives "plain-HTTP remote", while
    // "wss" or null gives "remote".
    if (!stdio && !local_host) {
        std::string scheme = has_text("url_scheme") ? text_of(server, "url_scheme") : "";
        why.emplace_back(has_text("url_scheme") && (scheme == "http" || scheme == "ws") ? "plain-HTTP remote" : "remote");
    }
    return why;
}

std::vector<Note> doctor_notes(store::Store* store) {
    const double now = store::wall_clock();
    std::vector<Note> notes;
    for (const support::Json& record : detect_agents(nullptr, now, false)) {
        const std::string agent = record.at("agent").get<std::string>();
        if (one_of(agent, contracts::inventory::HOOKABLE)) continue;
        notes.emplace_back(display_name(agent) + " is installed; Quelt can't guard it yet",
                           "Its actions are not checked or recorded. Quelt guards Claude Code, Codex and Cursor.");
    }
    // collect_servers is handed this list, but its entries become notes only after the server
    // note, which keeps the order the header promises.
    std::vector<std::string> errors;
    std::vector<std::string> flagged;
    for (const ServerRecord& server : collect_servers(DOCTOR_KEY, projects(store, now), errors)) {
        std::vector<std::string> why = risky(server.record);
        // Being remote is by itself no reason for a note. The erase matches the whole text, so
        // "plain-HTTP remote" stays and still flags the server.
        std::erase(why, "remote");
        auto enabled = server.record.find("enabled");
        // A server whose enabled member is missing or anything but true is passed over, whatever
        // its reasons.
        if (why.empty() || enabled == server.record.end() || *enabled != true) continue;
        flagged.push_back(text_of(server.record, "name") + " (" + display_name(text_of(server.record, "agent")) +
                          ", " + text_of(server.record, "source") + "): " + support::join(why, ", "));
    }
    if (!flagged.empty()) {
        // The title counts every flagged server while the detail spells out at most
        // MAX_FLAGGED_SHOWN: with 7 flagged, five are listed, followed by "; and 2 more".
        std::vector<std::string> shown(flagged.begin(),
                                       flagged.begin() + std::min(flagged.size(), MAX_FLAGGED_SHOWN));
        std::string detail = support::join(shown, "; ");
        if (flagged.size() > MAX_FLAGGED_SHOWN)
            detail += "; and " + std::to_string(flagged.size() - MAX_FLAGGED_SHOWN) + " more";
        notes.emplace_back(std::to_string(flagged.size()) + " MCP server(s) worth a look", detail);
    }
    for (std::size_t i = 0; i < errors.size() && i < MAX_FILE_NOTES; ++i)
        notes.emplace_back("An MCP config file could not be read", errors[i]);
    return notes;
}

}  // namespace quelt_local::inventory
