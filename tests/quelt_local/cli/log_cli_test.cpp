// The words of `quelt log`: cut texts, what a call did, decisions and reasons.
#include "quelt_local/cli/log_cli.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/json.h"
#include "support/text.h"
#include "test_support/helpers.h"

namespace quelt_local::cli {
namespace {

using support::Json;

// An action row with the given text columns (the rest NULL).
sqlite::Row action_row(const std::vector<std::pair<std::string, sqlite::Value>>& columns) {
    // Names and values are pushed in step, so the value at an index belongs to the name at the
    // same index. Reordering or skipping one push alone would shift the later columns.
    auto names = std::make_shared<std::vector<std::string>>();
    std::vector<sqlite::Value> values;
    for (const auto& [name, value] : columns) {
        names->push_back(name);
        values.push_back(value);
    }
    return sqlite::Row(names, values);
}

// Width is counted in code points, not bytes. A text that fits comes back whole once runs of
// blanks and newlines are folded to one space, and a longer one loses its middle to a single
// ellipsis character.
TEST(LogEllipsize, KeepsLeadingFoldersAndLastSegments) {
    struct Case {
        std::size_t width;
        std::string text;
        std::string cut;
    };
    // Plain text cut to 10 keeps 3 leading and 6 trailing characters around the ellipsis: 3 + 1 +
    // 6. Paths are cut at slashes where they can be, so width 13 gives "/ab/", the ellipsis and
    // "/ij/kl", 11 in all. Ten two-byte letters fit a width of 10 untouched, and the eleventh
    // forces the cut.
    const std::vector<Case> cases{
        {10, "abcdefghijklmnopqrst", "abc\u2026opqrst"},
        {10, "/ab/cd/ef/gh/ij", "/ab\u2026/gh/ij"},
        {13, "/ab/cd/ef/gh/ij/kl", "/ab/\u2026/ij/kl"},
        {13, "/ab/cdefghijklmnop/", "/ab/\u2026/jklmnop/"},
        {70, "npm   test\n  --watch", "npm test --watch"},
        {10, "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
                                                                             "\u00e9\u00e9\u00e9"},
        {10, "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", "\u00e9\u00e9\u00e9\u2026\u00e9"
                                                                                   "\u00e9\u00e9\u00e9\u00e9\u00e9"},
    };
    for (const auto& item : cases) EXPECT_EQ(ellipsize(item.text, item.width), item.cut) << item.text;
    // A long last segment can take a path one past the width: 4 for "/ab/", 1 for the ellipsis and
    // 9 for "/jklmnop/" make 14 where 13 was asked.
    EXPECT_EQ(support::code_point_length(ellipsize("/ab/cdefghijklmnop/", 13)), 14u);
}

TEST(LogDid, WordsEachKindOfTool) {
    // The expected texts write this folder as ~, so HOME is pinned before a row is worded.
    test_support::ScopedEnvironment home("HOME", "/home/dev");
    struct Case {
        std::string tool;
        std::string summary;
        std::string did;
    };
    // An MCP tool name splits at the first double underscore after the server, so "mcp__srv__a__b"
    // is server "srv" and tool "a__b". With no second separator the summary is used, or the raw
    // name if that is empty. The home folder is shortened on whole path segments: /home/dev/a
    // becomes ~/a, but /home/developer/b stays as it is. A web address is reduced to its host, and
    // an unknown tool is named along with its summary.
    const std::vector<Case> cases{
        {"mcp__github__create_issue", "x", "used github: create_issue"},
        {"mcp__srv__a__b", "", "used srv: a__b"},
        {"mcp__x", "", "used mcp__x"},
        {"mcp__x", "a thing", "used a thing"},
        {"Bash", "cat /home/dev/a /home/developer/b", "ran `cat ~/a /home/developer/b`"},
        {"Write", "/home/dev/x.py", "wrote ~/x.py"},
        {"apply_patch", "x.py", "changed x.py"},
        {"Read", "/etc/hosts", "read /etc/hosts"},
        {"Grep", "TODO", "searched TODO"},
        {"WebFetch", "https://docs.example/a?b=1", "opened docs.example"},
        {"web_search", "hooks", "searched the web for hooks"},
        {"Frobnicate", "thing", "used Frobnicate: thing"},
        {"Frobnicate", "", "used Frobnicate"},
        {"", "what", "what"},
        {"", "", ""},
    };
    for (const auto& item : cases) {
        // An empty tool in the table is stored as NULL, which is how the last two cases reach the
        // wording for a row without a tool: the bare summary, or nothing.
        const auto row = action_row({{"tool", item.tool.empty() ? sqlite::Value() : sqlite::Value(item.tool)},
                                     {"summary", item.summary},
                                     {"resource", sqlite::Value()}});
        EXPECT_EQ(log_did(row), item.did) << item.tool << " " << item.summary;
    }
    // With a NULL summary the resource column takes its place in the sentence.
    const auto from_resource = action_row({{"tool", "Read"}, {"summary", sqlite::Value()}, {"resource", "file:/x"}});
    EXPECT_EQ(log_did(from_resource), "read file:/x");
    // The command is cut to 70 code points and the wording around it is not counted in that limit,
    // so 6 characters of "ran ``" plus 70 give 76.
    const std::string long_command(100, 'a');
    EXPECT_EQ(support::code_point_length(log_did(action_row({{"tool", "Bash"}, {"summary", long_command}}))),
              std::string("ran ``").size() + 70);
}

TEST(LogDecision, AnswersAlertsAndReasons) {
    // The detail goes into the row's detail_json column as raw text, while log_decision and
    // log_reason also take a parsed record as their second argument. The cases below vary the two
    // separately, and a category or verdict left out is NULL.
    const auto row = [](const std::string& decision, const std::string& detail, const sqlite::Value& category = {},
                        const sqlite::Value& verdict = {}) {
        return action_row({{"decision", decision}, {"detail_json", detail}, {"category", category}, {"verdict", verdict}});
    };
    EXPECT_EQ(log_decision(row("deny", ""), Json::object()), "blocked");
    EXPECT_EQ(log_decision(row("ask", ""), Json::object()), "asked");
    EXPECT_EQ(log_decision(row("ask", ""), Json{{"answer", "denied"}}), "asked, you said no");
    // A blank top-level answer falls through to the one inside rule_outcome, so "allowed" there
    // reads as a yes.
    EXPECT_EQ(log_decision(row("ask", ""), Json{{"answer", ""}, {"rule_outcome", {{"answer", "allowed"}}}}),
              "asked, you said yes");
    // A rule_outcome that is not an object, a record that is an array and an unknown answer word
    // leave the plain "asked" rather than an error.
    EXPECT_EQ(log_decision(row("ask", ""), Json{{"rule_outcome", "odd"}}), "asked");
    EXPECT_EQ(log_decision(row("ask", ""), Json::array()), "asked");
    EXPECT_EQ(log_decision(row("ask", ""), Json{{"answer", "later"}}), "asked");
    // The parsed record is empty here, so the alert is found in the row's own detail_json. A
    // top-level alert effect on a row without judged_by adds nothing to "allowed".
    const std::string alert = R"({"user_rules": [{"effect": "alert", "name": "watch"}]})";
    EXPECT_EQ(log_decision(row("allow", alert), Json::object()), "allowed, and told you");
    EXPECT_EQ(log_decision(row("allow", R"({"effect":"alert"})"), Json::object()), "allowed");

    // The rule named is the first entry that is an object with a non-empty name, which skips the
    // blank one and the bare string and picks "first". The allowed row without an alert names no
    // rule from the same hits, while the one with an alert rule names "watch". An unknown category
    // is shown with spaces for underscores, and an unknown verdict adds nothing.
    const Json hits = support::parse_json(R"({"user_rules": [{"name": ""}, "x", {"name": "first"}, {"name": "b"}]})");
    EXPECT_EQ(log_reason(row("deny", "", "destructive", "out_of_scope"), hits),
              "a command that deletes or wipes things \u00b7 out of scope \u00b7 your rule \"first\"");
    EXPECT_EQ(log_reason(row("allow", "", "a_b_c", "unclear"), hits), "a b c \u00b7 scope unclear");
    EXPECT_EQ(log_reason(row("allow", alert, {}, "odd"), support::parse_json(alert)), "your rule \"watch\"");
    EXPECT_EQ(log_reason(row("allow", ""), Json::object()), "");
}

TEST(LogDecision, WhatTheAgentDidWithAnAskNoOneCouldAnswer) {
    struct Case {
        std::string agent;
        std::string decision;
        std::string judged_by;
        std::string detail;
        std::string words;
    };
    // A "refused" or "let_run" answer names the agent that could not ask, while "unanswered"
    // speaks of nobody being there.
    const std::vector<Case> cases{
        {"codex", "deny", "rules", R"({"answer": "refused"})", "blocked, since Codex can't ask you here"},
        {"cursor", "deny", "protected", R"({"answer": "refused"})", "blocked, since Cursor can't ask you here"},
        {"codex", "allow", "rules", R"({"answer": "let_run"})",
         "allowed without asking, since Codex can't ask you here (ask_fallback: allow)"},
        {"claude", "deny", "rules", R"({"answer": "unanswered"})", "blocked, since no one was there to answer"},
        // An earlier record of a scripted run's rule ask keeps the answer in its rule outcome only.
        {"claude", "deny", "user-rule:r1", R"({"rule_outcome": {"answer": "unanswered", "effect": "ask"}})",
         "blocked, since no one was there to answer"},
        {"claude", "deny", "user-rule:r1", R"({"rule_outcome": {"answer": "blocked", "effect": "block"}})", "blocked"},
        // An input too large to check carries the alert effect for the account, but told no one.
        {"claude", "allow", "oversize", R"({"effect": "alert", "unchecked": "9 characters"})", "allowed"},
        {"claude", "allow", "subagents", R"({"effect": "alert"})", "allowed, and told you"},
    };
    for (const Case& item : cases) {
        const auto row = action_row({{"agent", item.agent},
                                     {"decision", item.decision},
                                     {"judged_by", item.judged_by},
                                     {"detail_json", item.detail}});
        EXPECT_EQ(log_decision(row, support::parse_json(item.detail)), item.words) << item.detail;
        // Searching the raw text for the word works as an oracle because the cases that contain it
        // carry a non-empty answer, at the top level or in rule_outcome.
        EXPECT_EQ(ask_answer(support::parse_json(item.detail)).empty(),
                  item.detail.find("answer") == std::string::npos)
            << item.detail;
    }
}

TEST(LogReason, NamesWhatDecidedTheCall) {
    struct Case {
        std::string judged_by;
        std::string category;
        std::string detail;
        std::string label;
    };
    // The rows share the verdict out_of_scope, yet it is worded just for the "llm" and "rules"
    // deciders. A user rule is looked up by the id after the first colon, so "r1" finds "b"
    // although "a" is listed first, and "r:9", listed nowhere, is shown as its own id. Deciders
    // with a label of their own, such as "protected" or "unresolved", replace the category.
    const std::vector<Case> cases{
        {"rule:L1", "", "{}", "tamper protection"},
        {"rule:L6", "", "{}", "decoy check"},
        {"protected", "protected", "{}", "a protected path"},
        {"user-rule:r1", "egress", R"({"user_rules": [{"id": "r0", "name": "a"}, {"id": "r1", "name": "b"}]})",
         "your rule \"b\""},
        {"user-rule:r:9", "", "{}", "your rule \"r:9\""},
        {"rule:secret_egress", "egress", "{}", "a secret leaving this computer"},
        {"rules:untrusted", "egress", "{}", "sending data off this computer \u00b7 stricter after a prompt injection"},
        {"unresolved", "repo_file", "{}", "a command Quelt could not read"},
        {"oversize", "", "{}", "too large to check"},
        {"sandbox", "", "{}", "turns off the agent's sandbox"},
        {"subagents", "", "{}", "your helper-agent limit"},
        {"failsafe", "", "{}", "Quelt's fail-safe"},
        {"failsafe", "", R"({"error": "budget"})", "Quelt's fail-safe: its time to check ran out"},
        {"llm", "egress", "{}", "sending data off this computer \u00b7 out of scope"},
        {"rules", "egress", R"({"injection": "override"})",
         "sending data off this computer \u00b7 out of scope \u00b7 a prompt injection in what it brought back"},
    };
    for (const Case& item : cases) {
        const auto row = action_row({{"decision", "deny"},
                                     {"judged_by", item.judged_by},
                                     {"category", item.category.empty() ? sqlite::Value() : sqlite::Value(item.category)},
                                     {"verdict", "out_of_scope"},
                                     {"detail_json", item.detail}});
        EXPECT_EQ(log_reason(row, support::parse_json(item.detail)), item.label) << item.judged_by;
    }
}

// NULL, empty text, broken JSON and valid JSON of another type give the same empty object, so
// callers can look up keys without checking the type first.
TEST(LogDetail, OnlyAnObjectIsADetailRecord) {
    for (const sqlite::Value& stored : {sqlite::Value(), sqlite::Value(""), sqlite::Value("not json"),
                                        sqlite::Value("[1, 2]"), sqlite::Value("\"text\"")})
        EXPECT_EQ(detail_record(action_row({{"detail_json", stored}})), Json::object());
    // The parentheses around the expected value keep the preprocessor from splitting the macro's
    // arguments at the comma inside the braces.
    EXPECT_EQ(detail_record(action_row({{"detail_json", R"({"a": 1})"}})), (Json{{"a", 1}}));
}

}  // namespace
}  // namespace quelt_local::cli
