// The actions of a prompt as one line each, or as a few counted phrases.

#include "quelt_local/today/phrases.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <variant>

#include "quelt_local/today/actions.h"
#include "quelt_local/today/counted_sentence.h"
#include "quelt_local/today/folder_words.h"
#include "quelt_local/today/internal.h"
#include "quelt_local/today/shell.h"
#include "quelt_local/today/texts.h"
#include "support/json.h"
#include "support/text.h"

namespace quelt_local::today {

namespace {

using internal::member;

// Edit tools that write a whole file.
constexpr std::array<std::string_view, 2> WRITE_TOOLS{"Write", "write"};
// Web tools that search rather than fetch a page.
constexpr std::array<std::string_view, 2> WEB_SEARCH_TOOLS{"WebSearch", "web_search"};
// The hook by which Cursor reports an MCP call.
constexpr std::string_view MCP_HOOK = "beforeMCPExecution";
constexpr std::string_view MCP_PREFIX = "mcp__";

// The widths to which the parts of a line are cut.
constexpr std::size_t COMMAND_WIDTH = 400;
constexpr std::size_t SHORT_WIDTH = 40;
constexpr std::size_t QUERY_WIDTH = 60;
// How the line of an MCP call or any other tool begins.
constexpr std::string_view USED = "used ";

// What the phrases read of one action entry.
struct Action {
    const Json& entry;
    const Json& tool;
    std::string tool_name;  // the empty text for a missing or empty name
    std::string summary;
    bool helper;

    explicit Action(const Json& action)
        : entry(action),
          tool(member(action, "tool")),
          tool_name(present(tool) ? text_of(tool) : std::string()),
          summary(text_of(member(action, "summary"))),
          helper(present(member(action, "sub"))) {}

    // The file of a file action: its path when set, else its summary.
    const Json& file() const {
        const Json& path = member(entry, "path");
        return present(path) ? path : member(entry, "summary");
    }

    bool is(std::span<const std::string_view> names) const { return is_one_of(names, tool); }

    bool is_mcp_call() const {
        if (support::starts_with(tool_name, MCP_PREFIX)) return true;
        const Json& hook = member(entry, "hook");
        return hook.is_string() && hook.get_ref<const std::string&>() == MCP_HOOK;
    }
};

// " (" text ")" when the text is not empty.
std::string bracketed(const std::string& text, std::size_t most) {
    return text.empty() ? std::string() : " (" + one_line(text, most) + ")";
}

std::string action_line(const Action& action, std::string_view cwd) {
    const std::string prefix = action.helper ? std::string(HELPER_PREFIX) : std::string();
    const std::string& summary = action.summary;
    if (is_shell(action.entry)) return prefix + command_phrase(action.entry, COMMAND_WIDTH);
    if (action.is(EDIT_TOOLS))
        return prefix + (action.is(WRITE_TOOLS) ? "wrote " : "edited ") + relative_path(action.file(), cwd) +
               line_counts(member(action.entry, "detail"));
    if (action.is(READ_TOOLS)) return prefix + "read " + relative_path(action.file(), cwd);
    if (action.is(SEARCH_TOOLS)) return prefix + "searched " + one_line(shorten(Json(summary), cwd), SHORT_WIDTH);
    if (action.is(WEB_SEARCH_TOOLS)) return prefix + "searched the web: \"" + one_line(summary, QUERY_WIDTH) + "\"";
    if (action.is(WEB_TOOLS)) return prefix + "fetched " + host_of(member(action.entry, "summary"));
    if (action.is_mcp_call()) return prefix + mcp_phrase(action.tool_name, member(action.entry, "summary"));
    if (action.is(SPAWN_TOOLS)) return "started a helper agent" + bracketed(summary, SHORT_WIDTH);
    return prefix + std::string(USED) + one_line(action.tool_name, SHORT_WIDTH) + bracketed(summary, QUERY_WIDTH);
}

// ---- The counted form ------------------------------------------------------------------------

// The kinds of counted actions. MCP servers and other tools are counted per name.
enum class Kind { wrote, changed, read, search, web, spawn, ran, mcp, tool };

// One kind of action counted: its distinct files with the line counts of each
// file's first action, how many actions, and how many of them failed.
struct Counter {
    Kind kind;
    std::string name;  // the server or tool of mcp and tool
    std::vector<std::string> items;
    std::map<std::string, std::string> lines;
    std::int64_t count = 0;
    std::int64_t failed = 0;
};

// The parts of the sentence in the order of their first action: a finished
// phrase of a command that matters, or a counter.
using Part = std::variant<std::string, Counter>;

class Tally {
public:
    void add_phrase(std::string phrase) { parts_.emplace_back(std::move(phrase)); }

    void count(Kind kind, std::string name = {}, bool failed = false, std::optional<std::string> item = {},
               std::string lines = {}) {
        Counter& counter = counter_of(kind, std::move(name));
        ++counter.count;
        if (failed) ++counter.failed;
        if (item && !counter.lines.contains(*item)) {
            counter.items.push_back(*item);
            counter.lines.emplace(std::move(*item), std::move(lines));
        }
    }

    // The parts in words; `one_file_form` allows "changed src/app.py (+3 −1)"
    // for a sentence made of one file counter alone.
    std::vector<std::string> words(bool one_file_form) const {
        std::vector<std::string> out;
        for (const Part& part : parts_) {
            if (const auto* phrase = std::get_if<std::string>(&part))
                out.push_back(*phrase);
            else
                out.push_back(counter_words(std::get<Counter>(part), one_file_form && parts_.size() == 1));
        }
        return out;
    }

private:
    Counter& counter_of(Kind kind, std::string name) {
        for (Part& part : parts_)
            if (auto* counter = std::get_if<Counter>(&part); counter && counter->kind == kind && counter->name == name)
                return *counter;
        return std::get<Counter>(parts_.emplace_back(Counter{kind, std::move(name), {}, {}, 0, 0}));
    }

    static std::string counter_words(const Counter& counter, bool alone) {
        switch (counter.kind) {
        case Kind::wrote:
        case Kind::changed:
        case Kind::read: {
            const std::string verb = counter.kind == Kind::wrote     ? "wrote"
                                     : counter.kind == Kind::changed ? "changed"
                                                                     : "read";
            if (alone && counter.items.size() == 1)
                return verb + " " + counter.items.front() + counter.lines.at(counter.items.front());
            return verb + " " + plural(static_cast<std::int64_t>(counter.items.size()), "file");
        }
        case Kind::search:
            return "searched the code";
        case Kind::web:
            return "looked something up on the web";
        case Kind::spawn:
            if (counter.count == 1) return "started a helper agent";
            return "started " + std::to_string(counter.count) + " helper agents";
        case Kind::ran:
            return "ran " + plural(counter.count, "command") +
                   (counter.failed > 0 ? " (" + std::to_string(counter.failed) + " failed)" : std::string());
        case Kind::mcp:
        case Kind::tool:
            return "used " + counter.name;
        }
        return {};
    }

    std::vector<Part> parts_;
};

// The MCP server an action called: the middle of mcp__server__tool, else its
// summary or tool name.
std::string mcp_server(const Action& action) {
    const std::vector<std::string> pieces = support::split(action.tool_name, "__");
    if (pieces.size() >= 3) return pieces[1];
    return one_line(action.summary.empty() ? action.tool_name : action.summary, SHORT_WIDTH);
}

void tally(Tally& out, const Action& action, std::string_view cwd) {
    if (action.is(QUIET_TOOLS)) return;
    if (is_shell(action.entry)) {
        if (auto shell = shell_class(internal::valid_text(action.summary)))
            out.add_phrase(key_phrase(action.entry, *shell));
        else
            out.count(Kind::ran, {}, command_failed(action.entry));
    } else if (action.is(EDIT_TOOLS)) {
        out.count(action.is(WRITE_TOOLS) ? Kind::wrote : Kind::changed, {}, false,
                  relative_path(action.file(), cwd), line_counts(member(action.entry, "detail")));
    } else if (action.is(READ_TOOLS)) {
        out.count(Kind::read, {}, false, relative_path(action.file(), cwd));
    } else if (action.is(SEARCH_TOOLS)) {
        out.count(Kind::search);
    } else if (action.is(WEB_TOOLS)) {
        out.count(Kind::web);
    } else if (action.is_mcp_call()) {
        out.count(Kind::mcp, mcp_server(action));
    } else if (action.is(SPAWN_TOOLS)) {
        out.count(Kind::spawn);
    } else {
        out.count(Kind::tool, one_line(action.tool_name, SHORT_WIDTH));
    }
}

}  // namespace

std::vector<std::string> phrases(const Json& actions, std::string_view cwd) {
    std::vector<std::string> out;
    if (!actions.is_array()) return out;
    for (const Json& entry : actions) {
        const Action action(entry);
        if (action.is(QUIET_TOOLS) || stopped(entry)) continue;
        out.push_back(action_line(action, cwd));
    }
    return out;
}

std::string attempt(const Json& entry, std::string_view cwd) {
    Action action(entry);
    action.helper = false;
    if (is_shell(entry)) return "ran " + one_line(Json(shorten(Json(action.summary))), COMMAND_WIDTH);
    if (action.is(SPAWN_TOOLS)) return "created a helper agent" + bracketed(action.summary, SHORT_WIDTH);
    return action_line(action, cwd);
}

std::vector<std::string> plain_phrases(const Json& actions, std::string_view cwd) {
    if (!actions.is_array()) return {};
    Tally own;
    Tally helpers;
    bool any_helper = false;
    for (const Json& entry : actions) {
        if (stopped(entry)) continue;
        const Action action(entry);
        any_helper = any_helper || action.helper;
        // A helper's actions are worded as if they were the main agent's.
        tally(action.helper ? helpers : own, action, cwd);
    }
    std::vector<std::string> out = own.words(!any_helper);
    if (const std::vector<std::string> helper_words = helpers.words(true); !helper_words.empty())
        out.push_back(std::string(HELPER_SUMMARY) + and_list(helper_words));
    return out;
}

}  // namespace quelt_local::today
