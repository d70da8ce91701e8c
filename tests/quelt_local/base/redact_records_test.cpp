#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quelt_local/base/redactor.h"
#include "support/json.h"
#include "support/text.h"

namespace quelt_local::redact {
namespace {

using support::Json;

const Redactor REDACTOR(std::nullopt);

Json parsed(std::string_view text) { return support::parse_json(text); }

// The event with one field set to the JSON value written in `value`.
Json event_with(std::string_view field, std::string_view value) {
    Json event = {{"action", "read"}};
    event[std::string(field)] = parsed(value);
    return event;
}

struct Cleaning {
    std::string in;
    std::string out;  // empty: the field is removed
};

// The field of an uploaded event holding each `in`, in its written form
// (so that key order and number kinds count), or removed.
void expect_cleaned(std::string_view field, const std::vector<Cleaning>& cases) {
    for (const auto& [in, out] : cases) {
        const Json uploaded = REDACTOR.event(event_with(field, in));
        if (out.empty()) {
            EXPECT_FALSE(uploaded.contains(field)) << in;
        } else {
            EXPECT_EQ(support::dump_json(uploaded[std::string(field)]), support::dump_json(parsed(out))) << in;
        }
    }
}

TEST(RedactRecords, EventTextFields) {
    const Json event = {{"resource", "file:///tmp/x?token=abc123"},
                        {"principal_id", "password=hunter22"},
                        {"action_summary", "curl -u admin:s3cr3t https://admin:s3cr3t@example.com/"},
                        {"outcome", "ok"},
                        {"extra", "password=untouched"},
                        {"count", 3}};
    const Json out = REDACTOR.event(event);
    EXPECT_EQ(out["resource"], "file:///tmp/x?token=<redacted>");
    EXPECT_EQ(out["principal_id"], "password=<redacted>");
    EXPECT_EQ(out["action_summary"], "curl -u admin:s3cr3t https://<redacted>@example.com/");
    EXPECT_EQ(out["outcome"], "ok");
    EXPECT_EQ(out["extra"], "password=untouched");  // fields not named pass as they are
    EXPECT_EQ(out["count"], 3);
    // A text field of another kind stays as it is.
    EXPECT_EQ(REDACTOR.event(event_with("outcome", "[1, 2]"))["outcome"], parsed("[1, 2]"));
}

TEST(RedactRecords, EventIsCopiedNeverChanged) {
    const Json event = parsed(R"({"action_summary": "token=abc123", "flags": ["test_skipped", "x"],
                                  "session_state": {"branch": "main", "bogus": 1}, "turn": 0})");
    const Json before = event;
    const Json out = REDACTOR.event(event);
    EXPECT_EQ(event, before);
    EXPECT_NE(out, before);
}

TEST(RedactRecords, SummaryAndOutcomeCuts) {
    const std::string ellipsis = "\u2026";
    const struct {
        std::string field;
        std::string in;
        std::string out;
    } cases[] = {
        {"action_summary", std::string(240, 'a'), std::string(240, 'a')},
        {"action_summary", std::string(241, 'a'), std::string(239, 'a') + ellipsis},
        {"action_summary", std::string(236, 'a') + "    b", std::string(236, 'a') + ellipsis},
        {"action_summary", std::string(239, 'a') + "\u00e9\u00e9", std::string(239, 'a') + ellipsis},
        {"outcome", std::string(160, 'a'), std::string(160, 'a')},
        {"outcome", std::string(161, 'a'), std::string(159, 'a') + ellipsis},
        // The cut counts the redacted text: the secret's placeholder is shorter.
        {"action_summary", "password=" + std::string(300, 'x'), "password=<redacted>"},
    };
    for (const auto& [field, in, out] : cases) {
        const Json uploaded = REDACTOR.event(Json{{field, in}});
        EXPECT_EQ(uploaded[field], out) << field << " " << in.size();
        EXPECT_LE(support::code_point_length(uploaded[field].get<std::string>()), field == "outcome" ? 160u : 240u);
    }
}

TEST(RedactRecords, EventFlags) {
    expect_cleaned("flags", {
        {R"(["test_skipped", "bogus", "test_skipped", 3, "headless_run"])", R"(["test_skipped", "headless_run"])"},
        {R"(["coverage_lowered"])", R"(["coverage_lowered"])"},
        {R"("test_skipped")", ""},
        {R"([])", ""},
        {R"(["TEST_SKIPPED", null])", ""},
    });
    EXPECT_EQ(upload_flags(parsed(R"({"a": 1})")), Json::array());
}

TEST(RedactRecords, EventTurn) {
    expect_cleaned("turn", {{"0", ""}, {"-1", ""}, {"true", ""}, {"false", ""}, {"1.0", ""}, {"\"3\"", ""}, {"null", ""},
                            {"[1]", ""}, {"1", "1"}, {"42", "42"}, {"18446744073709551615", "18446744073709551615"}});
}

TEST(RedactRecords, SessionState) {
    const std::string long_zone = "America/" + std::string(56, 'a');  // 64 characters
    expect_cleaned("session_state", {
        {R"({"uncommitted": 0, "unpushed": 2, "branch": "main", "tz": "Europe/Paris", "bogus": 1})",
         R"({"uncommitted": 0, "unpushed": 2, "branch": "main", "tz": "Europe/Paris"})"},
        // Keys come out in their fixed order.
        {R"({"tz": "UTC", "unpushed": 1, "uncommitted": 3})", R"({"uncommitted": 3, "unpushed": 1, "tz": "UTC"})"},
        {R"({"uncommitted": -1, "unpushed": false, "tz": "UTC"})", R"({"tz": "UTC"})"},
        {R"({"uncommitted": 1.0})", ""},
        {R"("main")", ""},
        {R"(null)", ""},
        {R"({"bogus": 1})", ""},
        // Branches: redacted and cut to 200; one with a control character is dropped whole.
        {R"({"branch": ")" + std::string(250, 'b') + R"("})", R"({"branch": ")" + std::string(200, 'b') + R"("})"},
        {R"({"branch": "feat\nx"})", ""},
        {R"({"branch": "feat\u2028x"})", ""},
        {R"({"branch": ""})", ""},
        {R"({"branch": "fix/token=abc123"})", R"({"branch": "fix/token=<redacted>"})"},
        // Running tools: known names, ports 0 to 65535, new maps of name and port, ten at most.
        {R"({"running": [{"name": "node", "port": 0, "pid": 7}, {"name": "redis", "port": 65535}]})",
         R"({"running": [{"name": "node", "port": 0}, {"name": "redis", "port": 65535}]})"},
        {R"({"running": [{"name": "node", "port": 65536}, {"name": "node", "port": "80"}, {"name": "Node", "port": 1},
                         {"name": "node", "port": true}, {"name": "node", "port": 80.0}, "node", {"port": 1}]})", ""},
        {R"({"running": [], "tz": "UTC"})", R"({"tz": "UTC"})"},
        {R"({"running": {"name": "node", "port": 3000}})", ""},
        // Time zones: at most 64 characters of the time-zone form, no line break.
        {R"({"tz": ")" + long_zone + R"("})", R"({"tz": ")" + long_zone + R"("})"},
        {R"({"tz": ")" + long_zone + R"(a"})", ""},
        {R"({"tz": "1Europe"})", ""},
        {R"({"tz": "UTC\n"})", ""},
    });
    // Twelve passing tools give the first ten.
    Json twelve = Json::array();
    for (int port = 5000; port < 5012; ++port) twelve.push_back(Json{{"name", "vite"}, {"port", port}});
    const std::optional<Json> state = REDACTOR.session_state(Json{{"running", twelve}});
    ASSERT_TRUE(state);
    ASSERT_EQ((*state)["running"].size(), 10u);
    EXPECT_EQ((*state)["running"][9]["port"], 5009);
}

TEST(RedactRecords, RuleOutcome) {
    expect_cleaned("rule_outcome", {
        {R"({"answer": "denied", "rule": "No prod deploys", "effect": "ask", "extra": 1})",
         R"({"rule": "No prod deploys", "effect": "ask", "answer": "denied"})"},
        {R"({"rule": "r", "effect": "block", "answer": "blocked"})", R"({"rule": "r", "effect": "block", "answer": "blocked"})"},
        {R"({"rule": "r", "effect": "alert", "answer": "notified"})", R"({"rule": "r", "effect": "alert", "answer": "notified"})"},
        {R"({"rule": "r", "effect": "ask", "answer": "blocked"})", ""},  // an answer of another effect
        {R"({"rule": "r", "effect": "deny", "answer": "blocked"})", ""},
        {R"({"rule": 5, "effect": "ask", "answer": "allowed"})", ""},
        {R"({"rule": " \t\u0007\n ", "effect": "ask", "answer": "allowed"})", ""},
        {R"({"rule": "  no\tprod\u0085 \u0001 deploys  ", "effect": "ask", "answer": "allowed"})",
         R"({"rule": "no prod deploys", "effect": "ask", "answer": "allowed"})"},
        {R"({"rule": "use token=abc123", "effect": "ask", "answer": "allowed"})",
         R"({"rule": "use token=<redacted>", "effect": "ask", "answer": "allowed"})"},
        {R"({"rule": ")" + std::string(150, 'r') + R"(", "effect": "ask", "answer": "allowed"})",
         R"({"rule": ")" + std::string(120, 'r') + R"(", "effect": "ask", "answer": "allowed"})"},
        {R"(["r", "ask", "allowed"])", ""},
    });
}

TEST(RedactRecords, Workflow) {
    const Json workflow = parsed(R"({"id": "w1", "task_id": "task password=hunter22",
        "artifacts": ["objective:password=kept", "scope:v1:a,b", "rev:3", "parent:w0", "turn:12", "topic:7",
                      "tscope:v1:,auth_flow", "tneg:v1:", "turn:123456789", "title:rotate token=abc123",
                      "task:password=hunter22", 42, 1.5, true, null, "tscope:v1:a,,b", "turn:12\n"]})");
    const Json before = workflow;
    const Json out = REDACTOR.workflow(workflow);
    EXPECT_EQ(workflow, before);
    EXPECT_EQ(out["id"], "w1");
    EXPECT_EQ(out["task_id"], "task password=<redacted>");
    EXPECT_EQ(out["artifacts"],
              parsed(R"(["objective:password=kept", "scope:v1:a,b", "rev:3", "parent:w0", "turn:12", "topic:7",
                         "tscope:v1:,auth_flow", "tneg:v1:", "turn:123456789", "title:rotate token=<redacted>",
                         "task:password=<redacted>", "42", "1.5", "True", "None", "tscope:v1:a,,b", "turn:12\n"])"));
    // Without artifacts (or with a value that is not a list) the copy has an empty list.
    for (const char* record : {R"({"id": "w2"})", R"({"artifacts": "objective:x"})", R"({"artifacts": null})"}) {
        EXPECT_EQ(REDACTOR.workflow(parsed(record))["artifacts"], Json::array()) << record;
    }
    EXPECT_EQ(REDACTOR.workflow(parsed(R"({"task_id": 7})"))["task_id"], 7);
}

TEST(RedactRecords, Alert) {
    const Json alert = parsed(R"({"resource": "https://bob:pw1234@example.com/", "title": "token=abc123"})");
    const Json out = REDACTOR.alert(alert);
    EXPECT_EQ(out["resource"], "https://<redacted>@example.com/");
    EXPECT_EQ(out["title"], "token=abc123");
    EXPECT_EQ(REDACTOR.alert(parsed(R"({"resource": ""})")), parsed(R"({"resource": ""})"));
    EXPECT_EQ(REDACTOR.alert(parsed(R"({"resource": null})")), parsed(R"({"resource": null})"));
}

TEST(RedactRecords, ARecordThatIsNoObjectGivesAnEmptyOne) {
    for (const char* record : {"null", "[1]", "\"token=abc123\""}) {
        EXPECT_EQ(REDACTOR.event(parsed(record)), Json::object()) << record;
        EXPECT_EQ(REDACTOR.workflow(parsed(record)), Json::object()) << record;
        EXPECT_EQ(REDACTOR.alert(parsed(record)), Json::object()) << record;
    }
}

}  // namespace
}  // namespace quelt_local::redact
