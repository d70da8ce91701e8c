// Numbering the day's sessions.
#include "quelt_local/today/numbering.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>

#include "quelt_local/today/internal.h"
#include "quelt_local/today/keys.h"
#include "quelt_local/today/texts.h"
#include "support/text.h"

namespace quelt_local::today {

namespace {

// The number after any leading "#" when the rest is decimal digits that fit;
// none otherwise.
std::optional<std::int64_t> number_of_ref(std::string_view ref) {
    while (!ref.empty() && ref.front() == '#') ref.remove_prefix(1);
    // A reference that is empty or only "#" signs carries no number, so the caller falls back to
    // its own count.
    if (ref.empty()) return std::nullopt;
    std::int64_t value = 0;
    // A twentieth of the maximum leaves room for one more step of value * 10 + digit before the
    // check below, so the multiplication can't overflow, and numbering can still go on upwards
    // from the highest value accepted.
    constexpr std::int64_t LIMIT = std::numeric_limits<std::int64_t>::max() / 20;
    for (char32_t code_point : support::to_code_points(ref)) {
        if (!support::is_decimal(code_point)) return std::nullopt;
        value = value * 10 + support::decimal_value(code_point);
        if (value > LIMIT) return std::nullopt;
    }
    return value;
}

// The local session matches by its own key or by the key of one of its subagents, so a server
// agent that ran as a helper is tied to the session holding it.
bool session_matches(const Json& local, const Json& cloud_session) {
    if (matches(text_of(internal::member(local, "session_key")), cloud_session)) return true;
    const Json& subagents = internal::member(local, "subagents");
    if (!subagents.is_array()) return false;
    for (const Json& key : subagents)
        if (matches(text_of(key), cloud_session)) return true;
    return false;
}

Json entry(std::int64_t n, std::string ref, Json agent, Json local, bool shared) {
    Json record = Json::object();
    record["n"] = n;
    record["ref"] = std::move(ref);
    record["agent"] = std::move(agent);
    record["local"] = std::move(local);
    record["shared"] = shared;
    return record;
}

}  // namespace

Json numbered(const Json& view, const Json& local) {
    Json result = Json::array();
    std::set<std::string> claimed;
    // A view that isn't a map, or a local value that isn't a list, counts as empty, so either side
    // alone still gets numbered.
    Json agents = view.is_object() ? items(internal::member(view, "agents")) : Json::array();
    const Json locals = local.is_array() ? local : Json::array();
    std::int64_t position = 0;
    for (const Json& agent : agents) {
        if (!agent.is_object()) continue;
        // Only agents that are maps advance the position; a malformed element leaves no gap.
        ++position;
        const Json& given = internal::member(agent, "ref");
        // A reference heads printed lines: the server's text is read as one line.
        std::string ref = present(given) ? one_line(given) : "#" + std::to_string(position);
        // The number falls back to the position while the reference keeps its text: a second agent
        // with ref "x" gets n 2 and still shows "x".
        std::int64_t n = number_of_ref(ref).value_or(position);
        const Json* found = nullptr;
        bool shared = false;
        // The first matching session nobody has claimed wins and ends the search. If every match
        // is already claimed, the last one is kept and marked shared, so two agents can point to
        // one local session.
        for (const Json& session : locals) {
            if (!session_matches(session, internal::member(agent, "session"))) continue;
            found = &session;
            if (!claimed.contains(text_of(internal::member(session, "session_key")))) {
                shared = false;
                break;
            }
            shared = true;
        }
        if (found && !shared) claimed.insert(text_of(internal::member(*found, "session_key")));
        result.push_back(entry(n, std::move(ref), agent, found ? *found : Json(), shared));
    }
    // Local sessions continue from the highest number, not from the count: agents numbered 2 and 5
    // are followed by #6. Without agents they start at #1.
    std::int64_t top = 0;
    for (const Json& numbered_entry : result) top = std::max(top, numbered_entry["n"].get<std::int64_t>());
    for (const Json& session : locals) {
        if (claimed.contains(text_of(internal::member(session, "session_key")))) continue;
        // Sessions with neither turns nor earlier content are dropped before the increment, so
        // they use up no number.
        if (!present(internal::member(session, "turns")) && !present(internal::member(session, "before"))) continue;
        ++top;
        result.push_back(entry(top, "#" + std::to_string(top), Json(), session, false));
    }
    return result;
}

}  // namespace quelt_local::today
