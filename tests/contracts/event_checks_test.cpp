/*
 * Pins down which session states, rule outcomes and turn numbers the contract checks accept, and
 * the exact message of each refusal. Most tests run a table of JSON values through refusal(),
 * which hands back the error text, with "" read as acceptance. Messages are compared whole, so
 * rewording one in the checks means changing it here too. The last two tests hold the constant
 * tables to fixed facts and compare the time zone name check with a regular expression on random
 * input.
 */
#include "contracts/event_checks.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/errors.h"
#include "support/json.h"
#include "support/regex.h"
#include "support/text.h"
#include "test_support/helpers.h"

namespace {

using support::Json;
using support::parse_json;

std::string refusal(void (*check)(const Json&), const Json& value) {
    return test_support::value_error_message([&] { check(value); });
}

using test_support::repeated;

// Wraps a value made in code, such as a string of an exact length, which would be awkward to spell
// out in a JSON literal.
Json state_with(std::string_view key, const Json& value) {
    Json state = Json::object();
    state[std::string(key)] = value;
    return state;
}

// An unknown key, a bare string and an array in place of the object all give this one text. Key
// names are matched with case, so "Branch" is unknown.
const char* const KEYS_MESSAGE =
    "session_state must be an object with keys from ['branch', 'running', 'tz', 'uncommitted', 'unpushed']";
// A wrong name, a bad port, a missing or extra key and an entry that is not an object share this
// text, so it does not tell which part failed.
const char* const RUNNING_ENTRY_MESSAGE =
    "session_state.running holds {\"name\": <a known dev tool>, \"port\": int} only";
const char* const TZ_MESSAGE = "session_state.tz must be an IANA time zone name of at most 64 characters";
const char* const BRANCH_MESSAGE = "session_state.branch must be one line of at most 200 characters";

TEST(SessionState, AcceptsWellFormedStates) {
    // No key is required, and null is accepted as a value. A branch may be empty or padded with
    // blanks, and both ends of the port range, 0 and 65535, are valid.
    const char* const accepted[] = {
        R"({})",
        R"({"uncommitted": null})",
        R"({"uncommitted": 0, "unpushed": 7})",
        R"({"branch": ""})",
        R"({"branch": "  feature/x  "})",
        R"({"running": []})",
        R"({"running": [{"name": "node", "port": 0}, {"name": "vite", "port": 65535}]})",
        R"({"running": [{"name": "kubectl port-forward", "port": 8001}]})",
        R"({"tz": "UTC"})",
        R"({"tz": "Europe/Paris"})",
        R"({"tz": "Etc/GMT+5"})",
        R"({"tz": "America/Argentina/Buenos_Aires"})",
        R"({"tz": null, "branch": null, "running": null})",
    };
    for (const char* text : accepted) {
        EXPECT_NO_THROW(contracts::check_session_state(parse_json(text))) << text;
    }
    EXPECT_NO_THROW(contracts::check_session_state(state_with("branch", repeated("b", 200))));
    // Ten is the longest list accepted. The entries are identical, so this also shows that
    // repeated tools are not refused.
    Json ten = Json::array();
    for (int index = 0; index < 10; ++index) ten.push_back(parse_json(R"({"name": "redis", "port": 6379})"));
    EXPECT_NO_THROW(contracts::check_session_state(state_with("running", ten)));
}

TEST(SessionState, RefusesEachBadFieldWithItsMessage) {
    struct Case {
        Json state;
        std::string message;
    };
    // One entry over the limit, each valid by itself, so only the length can cause the refusal.
    Json eleven = Json::array();
    for (int index = 0; index < 11; ++index) eleven.push_back(parse_json(R"({"name": "redis", "port": 6379})"));
    // The JSON type counts, not just the numeric value: true, 1.0 and "3" are refused where an int
    // is required. In the raw strings \n is a JSON escape, which the parser turns into a real line
    // feed. Cases made for one rule keep the rest of the state valid, so the message can be put
    // down to that rule.
    const Case cases[] = {
        {parse_json(R"({"Branch": "main"})"), KEYS_MESSAGE},
        {parse_json(R"("branch")"), KEYS_MESSAGE},
        {parse_json(R"([["branch", "main"]])"), KEYS_MESSAGE},
        {parse_json(R"({"uncommitted": -1})"), "session_state.uncommitted must be a non-negative int"},
        {parse_json(R"({"uncommitted": true})"), "session_state.uncommitted must be a non-negative int"},
        {parse_json(R"({"uncommitted": 1.0})"), "session_state.uncommitted must be a non-negative int"},
        {parse_json(R"({"unpushed": "3"})"), "session_state.unpushed must be a non-negative int"},
        {state_with("branch", repeated("b", 201)), BRANCH_MESSAGE},
        {parse_json(R"({"branch": "main\n"})"), BRANCH_MESSAGE},
        {parse_json(R"({"branch": 5})"), BRANCH_MESSAGE},
        {state_with("running", eleven), "session_state.running must be a list of at most 10 tools"},
        {parse_json(R"({"running": {"name": "node", "port": 1}})"),
         "session_state.running must be a list of at most 10 tools"},
        {parse_json(R"({"running": [{"name": "node", "port": 65536}]})"), RUNNING_ENTRY_MESSAGE},
        {parse_json(R"({"running": [{"name": "node", "port": -1}]})"), RUNNING_ENTRY_MESSAGE},
        {parse_json(R"({"running": [{"name": "node", "port": true}]})"), RUNNING_ENTRY_MESSAGE},
        {parse_json(R"({"running": [{"name": "node", "port": 80.0}]})"), RUNNING_ENTRY_MESSAGE},
        {parse_json(R"({"running": [{"name": "Node", "port": 80}]})"), RUNNING_ENTRY_MESSAGE},
        {parse_json(R"({"running": [{"name": "node"}]})"), RUNNING_ENTRY_MESSAGE},
        {parse_json(R"({"running": [{"port": 80}]})"), RUNNING_ENTRY_MESSAGE},
        {parse_json(R"({"running": [{"name": "node", "port": 80, "pid": 5}]})"), RUNNING_ENTRY_MESSAGE},
        {parse_json(R"({"running": ["node"]})"), RUNNING_ENTRY_MESSAGE},
        {parse_json(R"({"tz": "Europe/"})"), TZ_MESSAGE},
        {parse_json(R"({"tz": "/UTC"})"), TZ_MESSAGE},
        {parse_json(R"({"tz": "Europe//Paris"})"), TZ_MESSAGE},
        {parse_json(R"({"tz": "1UTC"})"), TZ_MESSAGE},
        {parse_json(R"({"tz": "Europe/Par is"})"), TZ_MESSAGE},
        {parse_json(R"({"tz": "UTC\n"})"), TZ_MESSAGE},
        {parse_json(R"({"tz": ""})"), TZ_MESSAGE},
        {parse_json(R"({"tz": 3})"), TZ_MESSAGE},
        {state_with("tz", repeated("A", 65)), TZ_MESSAGE},
        // The first failing step decides.
        {parse_json(R"({"tz": "", "uncommitted": -1})"), "session_state.uncommitted must be a non-negative int"},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(refusal(contracts::check_session_state, test.state), test.message) << test.state.dump();
    }
    // The limit of 64 is inclusive, since 65 is refused in the table above. The name is just a run
    // of letters, so the check judges the form and does not look the zone up.
    EXPECT_EQ(refusal(contracts::check_session_state, state_with("tz", repeated("A", 64))), "");
}

TEST(RuleOutcome, AcceptsEveryAllowedAnswer) {
    // Walks the table of allowed pairs itself, so an answer added there is tested without a change
    // here.
    for (const auto& entry : contracts::RULE_ANSWERS_FOR) {
        for (const std::string_view answer : entry.answers) {
            Json outcome = {{"rule", "no-push"}, {"effect", entry.effect}, {"answer", answer}};
            EXPECT_NO_THROW(contracts::check_rule_outcome(outcome)) << outcome.dump();
        }
    }
    // "é" takes two bytes in UTF-8, so this name is 240 bytes but 120 characters long: the limit
    // counts characters.
    Json long_name = {{"rule", repeated("é", 120)}, {"effect", "block"}, {"answer", "blocked"}};
    EXPECT_NO_THROW(contracts::check_rule_outcome(long_name));
}

TEST(RuleOutcome, RefusesEachBadFieldWithItsMessage) {
    const std::string shape = "rule_outcome must be an object with exactly rule, effect and answer";
    const std::string rule = "rule_outcome.rule must be one line of 1 to 120 characters";
    struct Case {
        Json outcome;
        std::string message;
    };
    const Case cases[] = {
        {parse_json(R"({"rule": "no-push", "effect": "ask"})"), shape},
        {parse_json(R"({"rule": "no-push", "effect": "ask", "answer": "allowed", "at": 1})"), shape},
        {parse_json(R"(["rule", "effect", "answer"])"), shape},
        {parse_json(R"({"rule": "", "effect": "ask", "answer": "allowed"})"), rule},
        {Json{{"rule", repeated("r", 121)}, {"effect", "ask"}, {"answer", "allowed"}}, rule},
        {parse_json(R"({"rule": "a\u2028b", "effect": "ask", "answer": "allowed"})"), rule},
        {parse_json(R"({"rule": 7, "effect": "ask", "answer": "allowed"})"), rule},
        {parse_json(R"({"rule": "no-push", "effect": "deny", "answer": "denied"})"),
         "rule_outcome.effect must be one of ['block', 'ask', 'alert']"},
        {parse_json(R"({"rule": "no-push", "effect": "Ask", "answer": "denied"})"),
         "rule_outcome.effect must be one of ['block', 'ask', 'alert']"},
        {parse_json(R"({"rule": "no-push", "effect": "ask", "answer": "blocked"})"),
         "rule_outcome.answer for ask must be one of ['allowed', 'denied', 'unanswered']"},
        {parse_json(R"({"rule": "no-push", "effect": "block", "answer": "allowed"})"),
         "rule_outcome.answer for block must be one of ['blocked']"},
        {parse_json(R"({"rule": "no-push", "effect": "alert", "answer": null})"),
         "rule_outcome.answer for alert must be one of ['notified']"},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(refusal(contracts::check_rule_outcome, test.outcome), test.message) << test.outcome.dump();
    }
}

TEST(Turn, AcceptsWholeNumbersFromOne) {
    // The last value is 2^64 - 1, which does not fit a signed 64-bit integer; converted to one it
    // would become -1 and be refused.
    for (const char* text : {"1", "10000", "18446744073709551615"}) {
        EXPECT_EQ(refusal(contracts::check_turn, parse_json(text)), "") << text;
    }
    for (const char* text : {"0", "-3", "true", "\"2\"", "2.0", "null"}) {
        EXPECT_EQ(refusal(contracts::check_turn, parse_json(text)), "turn must be an int >= 1") << text;
    }
    // This zero is built in code from an unsigned int, so the lower bound is also tested on a
    // value that did not come from the parser.
    EXPECT_EQ(refusal(contracts::check_turn, Json(0u)), "turn must be an int >= 1");
}

TEST(EventTables, MatchTheirDocumentedContents) {
    // Fixes the count and the two ends, so adding a tool or changing the first or last one needs
    // an edit here.
    EXPECT_EQ(contracts::DEV_TOOLS.size(), 16u);
    EXPECT_EQ(contracts::DEV_TOOLS.front(), "node");
    EXPECT_EQ(contracts::DEV_TOOLS.back(), "ngrok");
    // An unknown effect gives an empty list of answers rather than an error.
    EXPECT_TRUE(contracts::rule_answers_for("deny").empty());
    // An answer added to an effect's list but not to RULE_ANSWERS, or the other way round, makes
    // the two counts differ.
    std::size_t answers = 0;
    for (const auto& entry : contracts::RULE_ANSWERS_FOR) answers += entry.answers.size();
    EXPECT_EQ(answers, contracts::RULE_ANSWERS.size());
}

TEST(TimeZoneName, AgreesWithItsRegularExpression) {
    // The first part must begin with a letter, while parts after a slash may begin with a digit or
    // a sign. The pattern has no length limit, which does not matter here: at most 7 pieces of at
    // most 2 bytes give 14 bytes, well below 64.
    const support::Regex pattern("^[A-Za-z][A-Za-z0-9_+-]*(?:/[A-Za-z0-9_+-]+)*$");
    // "//" makes empty parts common, and a final "\n" is worth trying because `$` in many regex
    // dialects also matches just before it.
    const std::vector<std::string> pieces = {"E", "u", "7", "_", "+", "-", "/", "//", " ", "\n", ".", "\xc3\xa9"};
    // The fixed seed gives the same names on each run, so a failing round can be repeated. The
    // remainders below keep this true across standard libraries, whose distributions may differ.
    std::mt19937 random(64);
    for (int round = 0; round < 3000; ++round) {
        std::string name;
        for (std::size_t count = random() % 8; count > 0; --count) name += pieces[random() % pieces.size()];
        EXPECT_EQ(contracts::is_time_zone_name(name), pattern.fullmatch(name).has_value()) << support::quoted(name);
    }
}

}  // namespace
