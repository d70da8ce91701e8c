// `quelt log`: recent tool calls as plain sentences or technical columns.

#include "quelt_local/cli/log_cli.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <span>
#include <vector>

#include "quelt_local/base/paths.h"
#include "quelt_local/base/terminal.h"
#include "quelt_local/cli/decision_kinds.h"
#include "quelt_local/cli/rules_cli.h"
#include "quelt_local/cli/status_cli.h"
#include "quelt_local/resources/tool_inputs.h"
#include "quelt_local/store/store.h"
#include "quelt_local/today_report/line_writer.h"
#include "quelt_local/today/clock_times.h"
#include "quelt_local/today/folder_words.h"
#include "quelt_local/today/log_words.h"
#include "quelt_local/today/resume_find.h"
#include "quelt_local/today/resume_plan.h"
#include "quelt_local/today/shell.h"
#include "quelt_local/today/texts.h"
#include "support/json.h"
#include "support/text.h"

namespace quelt_local::cli {

namespace {

using support::Json;
using today::WordPair;

// Words for a scope verdict.
constexpr std::array<WordPair, 3> SCOPE_WORDS{{
    {"in_scope", "in scope"},
    {"out_of_scope", "out of scope"},
    {"unclear", "scope unclear"},
}};
// Words for how an ask was answered.
constexpr std::array<WordPair, 3> ASK_ANSWERS{{
    {"denied", "asked, you said no"},
    {"allowed", "asked, you said yes"},
    {"unanswered", "asked, nobody answered"},
}};
// The characters a user rule with the effect alert leaves in the stored
// detail text (written with sorted keys and ": " between key and value).
constexpr std::string_view ALERT_EFFECT = "\"effect\": \"alert\"";
// The widest description column of the plain layout, in characters.
constexpr std::size_t LOG_DESCRIPTION_MAX = 100;
// The width of a shown description, and of one used only to tell repeats.
constexpr std::size_t LOG_SHOWN_WIDTH = 70;
constexpr std::size_t LOG_REPEAT_WIDTH = 10000;
// Calls at most this many seconds after the previous one fold into its line.
constexpr double LOG_FOLD_SECONDS = 2.0;

// True when a user rule (or a helper-agent limit) told the person of the
// call with a desktop alert. An input too large to check is marked with the
// alert effect too, for the account's alerts, but raises no desktop alert.
bool told(const sqlite::Row& row) {
    return column_text(row, "detail_json").find(ALERT_EFFECT) != std::string::npos &&
           column_text(row, "judged_by") != "oversize";
}

char decision_mark(const sqlite::Row& row) {
    const std::string decision = column_text(row, "decision");
    if (decision == "ask") return '?';
    if (decision == "deny") return 'x';
    return told(row) ? '!' : ' ';
}

std::string details_row(const sqlite::Row& row) {
    std::string verdict = column_text(row, "verdict");
    const std::string short_verdict = verdict.empty() ? "-" : support::replace_all(verdict, "_scope", "");
    const std::string category = column_text(row, "category");
    const std::string hook = column_text(row, "hook");
    std::string what = column_text(row, "summary");
    if (what.empty()) what = column_text(row, "resource");
    char id[32];
    std::snprintf(id, sizeof id, "%5lld", static_cast<long long>(row["id"].as_integer()));
    const std::string helper = column_text(row, "helper");
    return std::string(id) + " " + when(row["ts"].as_real()) + " " + decision_mark(row) + " " +
           rules_cli::padded(column_text(row, "agent"), 6) + " " +
           rules_cli::padded(category.empty() ? "-" : category, 17) + " " + rules_cli::padded(short_verdict, 7) + " " +
           rules_cli::padded(column_text(row, "decision"), 5) + " " + ellipsize(what, LOG_SHOWN_WIDTH) + "   [" +
           (hook.empty() ? "-" : hook) + ", verdict " + (verdict.empty() ? "-" : verdict) +
           (helper.empty() ? "" : ", helper " + helper) + "]";
}

// Who made the call: the agent in words, "helper" after it for a call of one of its helper agents.
std::string log_who(const sqlite::Row& row) {
    const std::string who = today::agent_word(column_text(row, "agent"));
    return column_text(row, "helper").empty() ? who : who + " helper";
}

// One printed line of the plain layout: a call, or a run of repeats.
struct LogLine {
    std::int64_t id = 0;
    double ts = 0;
    std::string who;
    std::string full;
    std::string did;
    std::string verdict;
    std::string reason;
    bool repeatable = false;  // a call that may fold with a repeat of itself
    std::int64_t count = 1;
    double last = 0;
};

// One tool call: its action rows in order, with their detail records, and
// which of them decided the call.
struct LoggedCall {
    std::vector<sqlite::Row> rows;
    std::vector<Json> details;
    std::size_t deciding = 0;
    bool whole = false;  // its first row was read

    const sqlite::Row& deciding_row() const { return rows[deciding]; }
    const Json& deciding_detail() const { return details[deciding]; }
};

// The id of the call's first row a row names (CALL_KEY), else its own id.
std::int64_t call_key(const sqlite::Row& row, const Json& detail) {
    const std::int64_t id = row["id"].as_integer();
    const Json& call = support::member_or_null(detail, store::CALL_KEY);
    if (!call.is_number_integer()) return id;
    const std::int64_t first = call.get<std::int64_t>();
    return first > 0 && first < id ? first : id;
}

// How strict a row's decision is: allow (or anything else) 0, ask 1, deny 2.
int strictness(const sqlite::Row& row) {
    const std::string decision = column_text(row, "decision");
    if (decision == "deny") return 2;
    return decision == "ask" ? 1 : 0;
}

// The row that decided the call: the one marked so (DECIDING_KEY), else the
// first of its strictest rows.
std::size_t deciding_place(const LoggedCall& call) {
    std::size_t chosen = 0;
    for (std::size_t index = 0; index < call.rows.size(); ++index) {
        if (support::member_or_null(call.details[index], store::DECIDING_KEY) == true) return index;
        if (strictness(call.rows[index]) > strictness(call.rows[chosen])) chosen = index;
    }
    return chosen;
}

// Rows read per query: a page of rows older than those read so far.
constexpr std::int64_t PAGE_LEAST = 90;
constexpr std::int64_t PAGE_MOST = 5000;

// The newest `limit` calls, oldest first, each with all of its rows: the rows
// are read newest first, page by page, until the newest `limit` calls all
// have their first row (or no older row is left). After-the-fact rows
// (PostToolUse) are left out unless `all`.
std::vector<LoggedCall> newest_calls(store::Store& store, const std::optional<std::string>& session,
                                     std::int64_t limit, bool all) {
    const std::int64_t page = std::clamp(limit > PAGE_MOST ? PAGE_MOST : limit * 3, PAGE_LEAST, PAGE_MOST);
    // By first row id, newest first; each call's rows newest first while they are read.
    std::map<std::int64_t, LoggedCall, std::greater<>> calls;
    std::optional<std::int64_t> before;
    for (;;) {
        const std::vector<sqlite::Row> rows = store.actions(session, page, before);
        for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
            if (!all && column_text(*row, "hook") == "PostToolUse") continue;
            Json detail = detail_record(*row);
            const std::int64_t key = call_key(*row, detail);
            LoggedCall& call = calls[key];
            call.rows.push_back(*row);
            call.details.push_back(std::move(detail));
            call.whole = call.whole || (*row)["id"].as_integer() == key;
        }
        if (rows.size() < static_cast<std::uint64_t>(page)) break;
        before = rows.front()["id"].as_integer();
        std::int64_t newest = 0;
        bool whole = true;
        for (const auto& [key, call] : calls) {
            if (newest++ == limit) break;
            whole = whole && call.whole;
        }
        if (whole && newest >= limit) break;
    }
    std::vector<LoggedCall> newest;
    for (auto& [key, call] : calls) {
        if (static_cast<std::int64_t>(newest.size()) == limit) break;
        std::reverse(call.rows.begin(), call.rows.end());
        std::reverse(call.details.begin(), call.details.end());
        call.deciding = deciding_place(call);
        newest.push_back(std::move(call));
    }
    std::reverse(newest.begin(), newest.end());
    return newest;
}

// The name of the user rule whose alert told the person of the call, when
// the call was stopped or paused all the same; empty otherwise.
std::string alert_beside(const LoggedCall& call) {
    if (column_text(call.deciding_row(), "decision") == "allow") return {};
    for (const Json& detail : call.details) {
        const Json& outcome = support::member_or_null(detail, "rule_outcome");
        if (support::member_or_null(outcome, "answer") == "notified")
            return today::text_of(support::member_or_null(outcome, "rule"));
    }
    return {};
}

// What the call did, in words. A file an edit moved is named by where it
// went, after where it came from (the path of the row before it); any other
// call is told as its deciding row tells it.
std::string call_did(const LoggedCall& call, std::size_t most) {
    const sqlite::Row& row = call.deciding_row();
    if (today::is_one_of(today::EDIT_TOOLS, Json(column_text(row, "tool"))))
        for (std::size_t index = 1; index < call.rows.size(); ++index) {
            const Json& facts = support::member_or_null(call.details[index], "detail");
            if (support::member_or_null(facts, resources::MOVED_HERE) != true) continue;
            const std::string from = today::text_of(support::member_or_null(call.details[index - 1], "path"));
            const std::string to = today::text_of(support::member_or_null(call.details[index], "path"));
            if (from.empty() || to.empty()) break;
            return "moved " + ellipsize(today::plain_path(from), most / 2) + " to " +
                   ellipsize(today::plain_path(to), most / 2);
        }
    return log_did(row, most);
}

std::vector<LogLine> log_lines(const std::vector<LoggedCall>& calls) {
    std::vector<LogLine> lines;
    for (const LoggedCall& call : calls) {
        const sqlite::Row& row = call.deciding_row();
        const Json& detail = call.deciding_detail();
        const double ts = row["ts"].as_real();
        std::string verdict = log_decision(row, detail);
        if (verdict == "allowed" && std::any_of(call.rows.begin(), call.rows.end(), [](const sqlite::Row& other) {
                return told(other);
            }))
            verdict = "allowed, and told you";
        std::string reason = log_reason(row, detail);
        if (const std::string rule = alert_beside(call); !rule.empty())
            reason += std::string(reason.empty() ? "" : " \u00b7 ") + "your rule \"" + rule + "\" told you too";
        // Only a plain allowed call folds into a quick repeat: the reply to
        // any other named its own number, and an edit's change is not in
        // the log, so two edits of one file may differ.
        const bool repeatable =
            verdict == "allowed" && !today::is_one_of(today::EDIT_TOOLS, Json(column_text(row, "tool")));
        LogLine line{.id = row["id"].as_integer(),
                     .ts = ts,
                     .who = log_who(row),
                     .full = call_did(call, LOG_REPEAT_WIDTH),
                     .did = {},
                     .verdict = std::move(verdict),
                     .reason = std::move(reason),
                     .repeatable = repeatable,
                     .count = 1,
                     .last = ts};
        if (!lines.empty()) {
            LogLine& previous = lines.back();
            const double gap = ts - previous.last;
            if (line.repeatable && previous.repeatable && previous.who == line.who && previous.full == line.full &&
                previous.verdict == line.verdict && previous.reason == line.reason && gap >= 0 &&
                gap <= LOG_FOLD_SECONDS) {
                ++previous.count;
                previous.last = ts;
                continue;
            }
        }
        line.did = call_did(call, LOG_SHOWN_WIDTH);
        lines.push_back(std::move(line));
    }
    return lines;
}

void print_log_lines(const std::vector<LogLine>& lines, const checks::LineWriter& out) {
    const std::string today_date = month_day(store::wall_clock());
    std::vector<std::string> descriptions;
    std::size_t width = 0;
    for (const auto& line : lines) {
        std::string description = line.who + " " + line.did;
        if (line.count > 1) description += " \u00d7" + std::to_string(line.count);
        width = std::max(width, support::code_point_length(description));
        descriptions.push_back(std::move(description));
    }
    width = std::min(width, LOG_DESCRIPTION_MAX);
    for (std::size_t index = 0; index < lines.size(); ++index) {
        const LogLine& line = lines[index];
        const std::string day = month_day(line.ts);
        const std::string time = day == today_date ? clock_time(line.ts) : day + " " + clock_time(line.ts);
        std::string text = rules_cli::padded(" #" + std::to_string(line.id), 6) + " " + time + "  " +
                           rules_cli::padded(descriptions[index], width) + "   " + line.verdict;
        if (!line.reason.empty()) text += " \u00b7 " + line.reason;
        out(text);
    }
}

// The prefix of Cursor's name for a call of an MCP server's tool ("mcp:github").
constexpr std::string_view CURSOR_MCP_TOOL = "mcp:";

// An MCP tool call as "server: tool", the same for every agent: from the
// server and tool the call's reading recorded, else from the tool name
// (Claude Code and Codex name it "mcp__server__tool"); none when neither names both.
std::optional<std::string> mcp_words(const sqlite::Row& row, const std::string& tool) {
    const Json detail = support::member_or_null(detail_record(row), "detail");
    const std::string server = today::text_of(support::member_or_null(detail, "server"));
    const std::string name = today::text_of(support::member_or_null(detail, "tool"));
    if (!server.empty() && !name.empty()) return server + ": " + name;
    const auto pieces = support::split(tool, "__");
    if (pieces.size() >= 3)
        return pieces[1] + ": " + support::join(std::vector<std::string>(pieces.begin() + 2, pieces.end()), "__");
    return std::nullopt;
}

}  // namespace

std::string column_text(const sqlite::Row& row, std::string_view name) {
    return row.has(name) ? row[name].text().value_or("") : std::string();
}

Json detail_record(const sqlite::Row& row) { return support::parse_json_object(column_text(row, "detail_json")); }

std::optional<std::string> non_empty(const std::optional<std::string>& session) {
    return session && !session->empty() ? session : std::nullopt;
}

std::string for_session_or_yet(const std::optional<std::string>& session) {
    return session ? " for session " + *session + "." : std::string(" yet.");
}

std::string clock_time(double ts) { return today::when(ts); }

std::string month_day(double ts) {
    const today::CivilTime time = today::civil_time(ts);
    char text[16];
    std::snprintf(text, sizeof text, "%02d-%02d", time.month, time.day);
    return text;
}

std::string ellipsize(std::string_view text, std::size_t width) {
    const std::u32string line = support::to_code_points(today::collapse(text));
    if (line.size() <= width) return support::from_code_points(line);
    const std::size_t keep = width == 0 ? 0 : width - 1;
    const std::size_t head_max = keep / 3;
    std::ptrdiff_t cut = -1;
    for (std::size_t position = 1; position < head_max; ++position)
        if (line[position] == U'/') cut = static_cast<std::ptrdiff_t>(position);
    const std::u32string head = cut > 0 ? line.substr(0, static_cast<std::size_t>(cut) + 1) : line.substr(0, head_max);
    std::u32string tail = line.substr(line.size() - (keep - head.size()));
    const std::size_t slash = tail.find(U'/');
    if (cut > 0 && slash != std::u32string::npos && slash + 1 < tail.size()) tail = tail.substr(slash + 1);
    std::u32string result = head + U"\u2026";
    if (cut > 0 && slash != std::u32string::npos) result += U'/';
    return support::from_code_points(result + tail);
}

std::string log_did(const sqlite::Row& row, std::size_t most) {
    const std::string tool = column_text(row, "tool");
    std::string what = column_text(row, "summary");
    if (what.empty()) what = column_text(row, "resource");
    what = today::plain_path(what);
    const Json tool_name(tool);
    if (support::starts_with(tool, "mcp__") || support::starts_with(tool, CURSOR_MCP_TOOL)) {
        if (const std::optional<std::string> words = mcp_words(row, tool)) return "used " + *words;
        return "used " + ellipsize(what.empty() ? tool : what, most);
    }
    if (today::is_one_of(today::SHELL_TOOLS, tool_name))
        return what.empty() ? std::string("ran a command") : "ran `" + ellipsize(what, most) + "`";
    if (today::is_one_of(today::EDIT_TOOLS, tool_name)) {
        // The file the row is about, rather than the call's summary, which
        // for a patch begins with the tool's name and names its first file.
        const std::string file = today::text_of(support::member_or_null(detail_record(row), "path"));
        return (tool == "Write" || tool == "write" ? "wrote " : "changed ") +
               ellipsize(file.empty() ? what : today::plain_path(file), most);
    }
    if (today::is_one_of(today::READ_TOOLS, tool_name)) return "read " + ellipsize(what, most);
    if (today::is_one_of(today::SEARCH_TOOLS, tool_name)) return "searched " + ellipsize(what, most);
    if (tool == "WebFetch" || tool == "web_fetch") return "opened " + ellipsize(today::host_of(Json(what)), most);
    if (tool == "WebSearch" || tool == "web_search") return "searched the web for " + ellipsize(what, most);
    if (!tool.empty() && !what.empty()) return "used " + tool + ": " + ellipsize(what, most);
    if (!tool.empty()) return "used " + tool;
    return ellipsize(what, most);
}

std::string ask_answer(const Json& detail) {
    const auto text = [](const Json& value) { return value.is_string() ? value.get<std::string>() : std::string(); };
    std::string answer = text(support::member_or_null(detail, store::ANSWER_KEY));
    if (answer.empty())
        answer = text(support::member_or_null(support::member_or_null(detail, "rule_outcome"), "answer"));
    return answer;
}

std::string log_decision(const sqlite::Row& row, const Json& detail) {
    const std::string decision = column_text(row, "decision");
    const std::string answer = ask_answer(detail);
    const std::string agent = today::agent_word(column_text(row, "agent"));
    if (decision == "deny") {
        if (answer == store::REFUSED_ANSWER) return "blocked, since " + agent + " can't ask you here";
        if (answer == store::UNANSWERED_ANSWER) return "blocked, since no one was there to answer";
        return "blocked";
    }
    if (decision == "ask") {
        if (auto words = today::word_of(ASK_ANSWERS, answer)) return std::string(*words);
        return "asked";
    }
    if (answer == store::LET_RUN_ANSWER)
        return "allowed without asking, since " + agent + " can't ask you here (ask_fallback: allow)";
    return told(row) ? "allowed, and told you" : "allowed";
}

std::string log_reason(const sqlite::Row& row, const Json& detail) {
    // Each call is labelled by what decided it; the scope judge by its category and verdict.
    const Decider decider = decider_of(row);
    if (decider == Decider::user_rule) return "your rule \"" + deciding_rule_name(row, detail) + "\"";
    if (decider == Decider::fail_safe && support::member_or_null(detail, "error") == "budget")
        return "Quelt's fail-safe: its time to check ran out";
    if (decider != Decider::scope_judge && decider != Decider::injection_taint)
        return std::string(decider_label(decider));
    std::vector<std::string> parts;
    if (const std::string category = column_text(row, "category"); !category.empty()) {
        std::optional<std::string_view> words = today::category_words(category);
        if (column_text(row, "verb") == "execute")
            if (const auto command = today::word_of(today::COMMAND_CATEGORY_WORDS, category)) words = command;
        parts.push_back(words ? std::string(*words) : support::replace_all(category, "_", " "));
    }
    if (decider == Decider::injection_taint) {
        parts.emplace_back(decider_label(decider));
        return support::join(parts, " \u00b7 ");
    }
    if (auto words = today::word_of(SCOPE_WORDS, column_text(row, "verdict"))) parts.emplace_back(*words);
    if (support::is_truthy(support::member_or_null(detail, "injection")))
        parts.emplace_back("a prompt injection in what it brought back");
    std::vector<std::string> names;
    const Json* hits = detail.is_object() ? support::find_member(detail, "user_rules") : nullptr;
    if (hits && hits->is_array())
        for (const auto& hit : *hits)
            if (hit.is_object())
                if (const Json* name = support::find_member(hit, "name"); name && support::is_truthy(*name))
                    names.push_back(today::text_of(*name));
    if (!names.empty() && (column_text(row, "decision") != "allow" || told(row)))
        parts.push_back("your rule \"" + names.front() + "\"");
    return support::join(parts, " \u00b7 ");
}

sqlite::Row deciding_row_of(store::Store& store, const sqlite::Row& row) {
    LoggedCall call;
    for (sqlite::Row& member : store.call_rows(call_key(row, detail_record(row)))) {
        call.details.push_back(detail_record(member));
        call.rows.push_back(std::move(member));
    }
    if (call.rows.empty()) return row;
    return call.rows[deciding_place(call)];
}

int cmd_log(const LogOptions& options, const checks::LineWriter& given_out) {
    const checks::LineWriter out = today_report::or_standard(given_out);
    if (!paths::local_log_exists()) {
        out(NOTHING_LOGGED);
        return 0;
    }
    std::optional<std::string> session = non_empty(options.session);
    const std::int64_t limit = std::max<std::int64_t>(options.limit, 1);
    store::Store store;
    // A session's number in `quelt today`'s list ("2" or "#2") names that
    // session; any other text is the session id as its agent gave it.
    if (session)
        if (const std::optional<std::int64_t> number = resume::day_number(*session)) {
            try {
                session = resume::by_number(*number, std::nullopt, nullptr, store).key;
            } catch (const resume::ResumeError&) {
                out("No session #" + std::to_string(*number) + " in today's list on this laptop (`quelt today` lists them).");
                return 1;
            }
        }
    // Both layouts count calls: the newest `limit` of them, each with all of its rows.
    const std::vector<LoggedCall> calls = newest_calls(store, session, limit, options.all);
    if (calls.empty()) {
        out("Nothing logged" + for_session_or_yet(non_empty(options.session)));
        return 0;
    }
    if (options.details) {
        for (const LoggedCall& call : calls)
            for (const sqlite::Row& row : call.rows) out(details_row(row));
        return 0;
    }
    print_log_lines(log_lines(calls), out);
    return 0;
}

int cmd_log(const ParsedArgs& args) {
    LogOptions options;
    options.session = args.text("session");
    options.limit = args.number("limit").value_or(30);
    options.all = args.flag("all");
    options.details = args.flag("details");
    return cmd_log(options);
}

}  // namespace quelt_local::cli
