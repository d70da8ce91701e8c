// The day report of `quelt today` on any day view the server might send: the
// input is read as the view's JSON (input that is no JSON is dropped), then
// the report and its parts run on it, without local sessions and with a small
// fixed set of them. Nothing may escape but the commit diff's TodayError, and
// every line the report writes is one line of valid UTF-8 once the line
// writer has tidied it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "quelt_local/base/terminal.h"
#include "quelt_local/today/clock_times.h"
#include "quelt_local/today/numbering.h"
#include "quelt_local/today_report/attention.h"
#include "quelt_local/today_report/commit_diff.h"
#include "quelt_local/today_report/report.h"
#include "quelt_local/today_report/stop_words.h"
#include "quelt_local/today_report/today_command.h"
#include "quelt_local/today_report/turn_lines.h"
#include "quelt_local/today_report/waiting_section.h"
#include "support/json.h"
#include "support/text.h"

namespace {

namespace report = quelt_local::today_report;
using support::Json;

// 2026-03-02 00:00 UTC, the day of the seed views.
constexpr double DAY = 1772409600;

Json action(std::int64_t id, double ts, std::int64_t turn, const std::string& tool, const std::string& summary,
            const std::string& path = "") {
    return {{"id", id},          {"ts", ts},         {"turn", turn},    {"tool", tool},
            {"hook", "PreToolUse"}, {"summary", summary}, {"detail", nullptr}, {"outcome", nullptr},
            {"sub", nullptr},    {"path", path.empty() ? Json() : Json(path)}};
}

Json prompt_turn(std::int64_t number, double ts, const std::string& prompt, Json actions) {
    return {{"turn", number}, {"ts", ts}, {"prompt", prompt}, {"actions", std::move(actions)}};
}

Json local_session(const std::string& key, const std::string& agent, const std::string& session_id,
                   const std::string& cwd, double start, Json turns) {
    Json prompts = Json::array();
    for (const Json& turn : turns) prompts.push_back(turn["turn"]);
    return {{"session_key", key},
            {"agent", agent},
            {"cwd", cwd},
            {"started", start},
            {"session_id", session_id},
            {"running", false},
            {"last", start + 3600},
            {"info", {{"agent", agent}, {"session_id", session_id}, {"cwd", cwd}}},
            {"subagents", Json::array()},
            {"turns", std::move(turns)},
            {"before", Json::array()},
            {"prompts", std::move(prompts)},
            {"commands", Json::array()},
            {"session_state", nullptr}};
}

Json negating(Json turn, const std::string& flag) {
    turn["negated"] = Json::array({flag});
    return turn;
}

// Two local sessions whose keys the seed views name, with pushes, a force
// push, a pull request, edits, quiet prompts, prompts that said not to
// commit or push, and a recorded state with work left.
Json build_local_sessions() {
    Json sessions = Json::array({
        local_session(
            "local:claude-code:laptop:aaaa-1111", "claude-code", "aaaa-1111", "/work/shop", DAY + 9 * 3600,
            Json::array({prompt_turn(1, DAY + 9 * 3600, "fix the login page",
                                     {action(1, DAY + 9 * 3600 + 10, 1, "Edit", "src/login.ts", "/work/shop/src/login.ts"),
                                      action(2, DAY + 9 * 3600 + 20, 1, "Bash", "npm test")}),
                         prompt_turn(2, DAY + 9.5 * 3600, "ok", Json::array()),
                         negating(prompt_turn(3, DAY + 10 * 3600, "don't commit yet", Json::array()), "commit"),
                         negating(prompt_turn(4, DAY + 11 * 3600, "push it, no, hold the push",
                                     {action(3, DAY + 11 * 3600 + 5, 4, "Bash", "git commit -m \"fix login\""),
                                      action(4, DAY + 11 * 3600 + 9, 4, "Bash", "git push --force origin main"),
                                      action(5, DAY + 11 * 3600 + 30, 4, "Bash", "gh pr create --fill")}),
                                  "git_push")})),
        local_session("s-1", "codex", "bbbb-2222", "/home/me/api", DAY + 13 * 3600,
                      Json::array({prompt_turn(1, DAY + 13 * 3600, "deploy the api",
                                               {action(6, DAY + 13 * 3600 + 40, 1, "Bash", "kubectl apply -f deploy.yaml"),
                                                action(7, DAY + 13 * 3600 + 50, 1, "Bash", "git push origin main")})})),
    });
    sessions[0]["session_state"] = {{"branch", "fix-login"}, {"uncommitted", 2}, {"unpushed", 1},
                                    {"running", Json::array({{{"name", "vite"}, {"port", 5173}}})}};
    return sessions;
}

const Json& local_sessions() {
    static const Json* const sessions = new Json(build_local_sessions());
    return *sessions;
}

// The writer that checks each line, as tidied for the terminal, and drops it.
void check_line(std::string_view line) {
    const std::string tidied = quelt_local::terminal::tidy_line(line);
    FUZZ_REQUIRE(support::is_valid_utf8(tidied), "a tidied line is valid UTF-8");
    FUZZ_REQUIRE(tidied.find('\n') == std::string::npos, "a line holds no line break");
}

void check_strings(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) check_line(line);
}

void run_parts(const Json& view, const Json& local) {
    const report::LineWriter writer = check_line;
    const std::string label = "2026-03-02 (this computer's time)";
    report::render(view, local, label, "", writer);
    report::render(view, local, label, "", writer, std::string("1"), std::nullopt, true);
    report::render(view, local, label, "", writer, std::string("#2"), 1);

    const Json every = quelt_local::today::numbered(view, local);
    if (view.is_object()) {
        for (const report::AttentionItem& item : report::look(view, every)) {
            if (item.turn) report::culprits(*item.turn, item.item);
        }
    }
    check_strings(report::waiting(view, every));
    for (const Json& entry : every) {
        if (!entry.is_object()) continue;
        const auto agent = entry.find("agent");
        if (agent == entry.end()) continue;
        for (const auto& [turn, lines] : report::marks(view, *agent)) check_strings(lines);
    }

    for (const std::string n : {"1", "#2", "api", "3", ""}) {
        try {
            report::diff_target(view, local, n);
        } catch (const report::TodayError& refused) {
            check_line(refused.what());
        }
    }

    if (view.is_object()) {
        const auto stopped = view.find("stopped");
        if (stopped != view.end() && stopped->is_array()) {
            for (const Json& stop : *stopped) {
                report::kind_name(report::stop_kind(stop));
                check_line(report::tried(stop.is_object() && stop.contains("what") ? stop["what"] : Json()));
                check_line(report::stop_outcome(stop));
                check_line(report::stop_reason(stop));
                check_line(report::stop_sentence(stop, "#1 Claude Code"));
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Json view;
    try {
        view = support::parse_json(fuzz::text_of(data, size));
    } catch (const support::JsonError&) {
        return 0;
    }
    run_parts(view, Json::array());
    run_parts(view, local_sessions());
    // The report sets the display zone from the view: start the next input afresh.
    quelt_local::today::set_display_zone(std::nullopt);
    return 0;
}
