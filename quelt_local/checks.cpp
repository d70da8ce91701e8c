/*
 * Compares the Quelt hooks found in an agent's config with those its adapter asks for, and words
 * the first shortfall as a Check. entries() flattens the config into Entry records, keeping just
 * the handlers whose command is_ours accepts. fires() then gives a reason why one entry would not
 * do its job, or nothing when it would, and check_coverage() joins the two and ranks the findings.
 * No state is kept between calls, so each one reads the config again.
 */
#include "quelt_local/checks.h"

#include <algorithm>
#include <iterator>
#include <set>

#include "quelt_local/adapters/adapters.h"
#include "quelt_local/hook.h"
#include "quelt_local/install.h"
#include "support/json.h"
#include "support/text.h"

namespace quelt_local::checks {

namespace {

template <class Table>
bool listed(const Table& table, std::string_view word) {
    return std::find(std::begin(table), std::end(table), word) != std::end(table);
}

// Falls back to the agent's id as given when NAMES has no row for it, so messages always have a
// name to start with.
std::string display_name(std::string_view agent) {
    for (const AgentName& row : NAMES) {
        if (row.agent == agent) return std::string(row.name);
    }
    return std::string(agent);
}

// The agent's first row in MATCHED decides. An agent without a row gives false, which makes
// fires() skip the matcher test for all its events.
bool matched(std::string_view agent, std::string_view event) {
    for (const MatchedEvents& row : MATCHED) {
        if (row.agent == agent) return listed(row.events, event);
    }
    return false;
}

// A value in its printed literal form; an absent value as None.
std::string literal(const support::JsonBox& value) { return value ? support::python_repr(*value) : "None"; }
std::string literal(std::optional<std::string_view> value) {
    return value ? support::quoted(*value) : std::string("None");
}

// A null member counts as absent.
support::JsonBox member(const support::Json& object, std::string_view key) {
    const support::Json* value = support::find_member(object, key);
    if (value == nullptr || value->is_null()) return {};
    return support::JsonBox(*value);
}

// Adds nothing when the command is not Quelt's. That test must come first, because
// get<std::string>() throws on a JSON value that is not a string.
void add_handler(std::vector<Entry>& out, const std::string& event, const support::JsonBox& matcher,
                 const support::Json& handler) {
    support::Json command = install::entry_command(handler);
    if (!install::is_ours(command)) return;
    Entry entry;
    entry.event = event;
    entry.matcher = matcher;
    entry.type = member(handler, "type");
    entry.async = member(handler, "async");
    entry.command = install::unguard(command.get<std::string>());
    // The adapter is the last word of the unguarded command: one ending in `hook cursor` gives
    // `cursor`. The empty check matters, since back() on an empty vector is undefined.
    std::vector<std::string> words = argv(entry.command);
    entry.adapter = words.empty() ? "" : words.back();
    out.push_back(std::move(entry));
}

}  // namespace

std::vector<std::string> argv(std::string_view command) { return install::command_argv(command); }

// Returns the entries in config order with no error, or an empty list with the message when
// read_config throws ConfigFileError. Parts of an unexpected shape are skipped without an error.
std::pair<std::vector<Entry>, std::optional<std::string>> entries(std::string_view agent) {
    support::Json document;
    try {
        document = install::read_config(install::config_file(agent)).first;
    } catch (const install::ConfigFileError& error) {
        return {{}, std::string(error.what())};
    }
    std::vector<Entry> out;
    const support::Json* hooks = support::find_member(document, "hooks");
    if (hooks == nullptr || !hooks->is_object()) return {out, std::nullopt};
    for (auto member_at = hooks->begin(); member_at != hooks->end(); ++member_at) {
        const std::string& event = member_at.key();
        const support::Json& items = member_at.value();
        if (!items.is_array()) continue;
        for (const support::Json& item : items) {
            if (!item.is_object()) continue;
            // A flat item is its own handler and is stored with an absent matcher, which
            // catch_all() accepts. Other items are groups, where one matcher applies to every
            // handler in the inner "hooks" list.
            if (agent == "cursor" || item.contains("command")) {
                add_handler(out, event, {}, item);
                continue;
            }
            const support::Json* group = support::find_member(item, "hooks");
            if (group == nullptr || !group->is_array()) continue;
            support::JsonBox matcher;
            if (const support::Json* value = support::find_member(item, "matcher")) matcher = support::JsonBox(*value);
            for (const support::Json& handler : *group) {
                if (handler.is_object()) add_handler(out, event, matcher, handler);
            }
        }
    }
    return {out, std::nullopt};
}

// An absent or null matcher counts as matching everything; a matcher of another non-string type
// never does.
bool catch_all(std::string_view event, const support::Json* matcher) {
    if (matcher == nullptr || matcher->is_null()) return true;
    if (!matcher->is_string()) return false;
    const std::string& text = matcher->get_ref<const std::string&>();
    if (listed(CATCH_ALL, text)) return true;
    if (event != "SessionStart") return false;
    // A SessionStart matcher also passes when its alternatives name every session source, in any
    // order and with extras allowed. If the sources were a and b, `b|a|c` would pass and `a` would
    // not.
    std::vector<std::string> parts = support::split(text, "|");
    return std::all_of(std::begin(SESSION_SOURCES), std::end(SESSION_SOURCES), [&](std::string_view source) {
        return std::find(parts.begin(), parts.end(), source) != parts.end();
    });
}

// Returns nothing when the entry works, otherwise the first reason found. The tests run from wrong
// adapter through handler type and async to matcher, so an entry with several faults reports just
// the earliest.
std::optional<std::string> fires(std::string_view agent, const Entry& entry,
                                 std::optional<std::string_view> want_matcher) {
    if (entry.adapter != agent) {
        return entry.event + " runs `quelt hook " + entry.adapter + "`, which reads another agent's input";
    }
    bool command_type = entry.type && entry.type->is_string() && entry.type->get<std::string>() == "command";
    if (agent != "cursor" && !command_type) {
        return entry.event + " has handler type " + literal(entry.type) + "; only \"command\" hooks run Quelt";
    }
    // Only a literal JSON true counts as async; an absent, null or non-boolean value passes.
    if (entry.async && entry.async->is_boolean() && entry.async->get<bool>()) {
        return entry.event + " runs in the background (async), so it can't stop anything";
    }
    if (!matched(agent, entry.event) || catch_all(entry.event, entry.matcher.get())) return std::nullopt;
    // No wanted matcher, an empty one and `*` all ask for every call, and the entry has already
    // failed catch_all(), so it is too narrow.
    if (!want_matcher || want_matcher->empty() || *want_matcher == "*") {
        std::string missed = listed(TOOL_EVENTS, entry.event) ? "tool" : "call";
        return entry.event + " only matches " + literal(entry.matcher) + ", so Quelt misses every other " + missed;
    }
    // Compared as whole text, not as a pattern: with `A` wanted, `A|B` is reported as different
    // although it includes `A`. A catch-all matcher never gets here.
    bool same = entry.matcher && entry.matcher->is_string() && entry.matcher->get<std::string>() == *want_matcher;
    if (!same) return entry.event + " matches " + literal(entry.matcher) + ", not " + literal(want_matcher);
    return std::nullopt;
}

// Returns one Check at most, the most serious first: missing hooks, hooks that won't fire, mixed
// commands, then absent optional hooks as a NOTE. Nothing is returned when all four are clear.
std::optional<Check> check_coverage(std::string_view agent) {
    const std::vector<Entry> found = entries(agent).first;
    const std::string name = display_name(agent);
    const std::string fix =
        "Run `quelt init --agents " + std::string(agent) + "` in your terminal (it rewrites only Quelt's entries).";
    std::vector<std::string> missing, optional_missing, wrong;
    for (const adapters::HookEntry& hook : hook::adapter_for(agent).hooks) {
        // These pointers stay valid because `found` is const and never grows.
        std::vector<const Entry*> of_event;
        for (const Entry& entry : found) {
            if (entry.event == hook.event) of_event.push_back(&entry);
        }
        if (of_event.empty()) {
            (listed(OPTIONAL_EVENTS, hook.event) ? optional_missing : missing).emplace_back(hook.event);
            continue;
        }
        std::optional<std::string> first_reason;
        bool one_fires = false;
        // One working entry is enough for a hook, so faulty duplicates of the same event go
        // unreported. If none works, the first entry's reason stands for them all.
        for (const Entry* entry : of_event) {
            std::optional<std::string> reason = fires(agent, *entry, hook.matcher);
            if (!reason) {
                one_fires = true;
                break;
            }
            if (!first_reason) first_reason = reason;
        }
        // The reason is set here: of_event is not empty, and each entry that does not fire
        // supplies one.
        if (!one_fires) wrong.push_back(*first_reason);
    }
    if (!missing.empty()) {
        return Check(std::string(PROBLEM),
                     name + ": some of Quelt's hooks are missing (" + support::join(missing, ", ") + ")",
                     "Without them Quelt misses part of what the agent does.", fix);
    }
    if (!wrong.empty()) {
        return Check(std::string(PROBLEM), name + ": some of Quelt's hooks won't see every call",
                     support::join(wrong, "; ") + ".", fix);
    }
    // Compares the unguarded command text of all entries found, including those for events the
    // adapter does not list. Two paths to the program count as two commands, and the set lists
    // them in sorted order.
    std::set<std::string> commands;
    for (const Entry& entry : found) commands.insert(entry.command);
    if (commands.size() > 1) {
        return Check(std::string(PROBLEM), name + ": Quelt's hooks run different programs",
                     "Some events use another Quelt: " +
                         support::join(std::vector<std::string>(commands.begin(), commands.end()), "; "),
                     fix);
    }
    if (!optional_missing.empty()) {
        return Check(std::string(NOTE),
                     name + ": the end-of-turn hook (" + support::join(optional_missing, ", ") +
                         ") is not installed yet",
                     "Quelt still guards every call; it reads what a session left behind (uncommitted files, "
                     "unpushed commits, dev servers) from the agent's tool calls instead.",
                     fix);
    }
    return std::nullopt;
}

}  // namespace quelt_local::checks
