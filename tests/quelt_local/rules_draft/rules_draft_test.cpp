// The pieces of the drafting of rules: the error detail, the question and
// choice prompts, the account line and the check of a reply's shape.
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>

#include "quelt_local/rules_draft/rules_draft.h"
#include "test_support/helpers.h"

using namespace quelt_local;
using namespace quelt_local::rules_draft;

namespace {

// Typed answers on one side, what the prompt wrote on the other.
struct TypedConsole {
    // Both streams are unnamed temporary files, which the C library removes when they are closed.
    std::FILE* in = std::tmpfile();
    std::FILE* out = std::tmpfile();
    explicit TypedConsole(const std::string& typed) {
        std::fputs(typed.c_str(), in);
        // The text was written through the same stream the prompt reads from. Going back to the
        // start is needed before reading, or the prompt would begin at the end of the answers.
        std::rewind(in);
    }
    ~TypedConsole() {
        std::fclose(in);
        std::fclose(out);
    }
    // The console gets the plain stream pointers, which this object closes at its end, so the
    // object must outlive each prompt that uses them.
    Console console() const { return {.in = in, .out = out}; }
    std::string shown() const { return test_support::read_stream(out); }
};

Json json_of(const char* text) { return support::parse_json(text); }

// The part after the first ": " is read as JSON. If that gives an object with a detail that is not
// empty, the detail is shown; in the other cases the user sees the full error text. Cut JSON, a
// list and plain words all take that second way, and a detail that is a number is written as text.
TEST(DraftDetail, TakesTheServersDetailOrTheWholeText) {
    struct Case {
        const char* error;
        const char* shown;
    };
    const Case cases[] = {
        {R"(/v1/device/rules/draft returned 429: {"detail": "Too many drafts today"})", "Too many drafts today"},
        {R"(/v1/device/rules/draft returned 500: {"detail": ""})",
         R"(/v1/device/rules/draft returned 500: {"detail": ""})"},
        {R"(/v1/device/rules/draft returned 502: {"detail": "cut sh)",
         R"(/v1/device/rules/draft returned 502: {"detail": "cut sh)"},
        {"/v1/device/rules/draft returned 503: [1, 2]", "/v1/device/rules/draft returned 503: [1, 2]"},
        {"/v1/device/rules/draft: 401 bad signature", "/v1/device/rules/draft: 401 bad signature"},
        {"Connection refused", "Connection refused"},
        // The body is what follows the first ": ".
        {R"(a: b: {"detail": "x"})", R"(a: b: {"detail": "x"})"},
        {R"(x: {"detail": 5})", "5"},
    };
    for (const Case& item : cases) EXPECT_EQ(detail(std::runtime_error(item.error)), item.shown) << item.error;
}

// Answers count from 1 and must consist of plain digits once the blanks around them are gone: "02"
// is 2 and picks the second option, "production". A sign, a decimal point or digits outside ASCII
// make the answer invalid, and a number too long for an integer picks nothing instead of failing.
TEST(DraftQuestion, OnlyANumberOfAnOptionPicksIt) {
    const std::vector<std::string> options = {"staging", "production", "both"};
    struct Case {
        const char* typed;
        // Empty for each answer that picks nothing. Enter alone and the end of the input, the ""
        // case, are treated alike.
        std::optional<std::string> picked;
    };
    const Case cases[] = {
        {"2\n", "production"}, {" 3 \n", "both"}, {"02\n", "production"}, {"1", "staging"},
        {"0\n", std::nullopt}, {"4\n", std::nullopt}, {"+1\n", std::nullopt}, {"-1\n", std::nullopt},
        {"1.0\n", std::nullopt}, {"\n", std::nullopt}, {"", std::nullopt}, {"two\n", std::nullopt},
        {"99999999999999999999999\n", std::nullopt}, {"\xd9\xa1\n", std::nullopt},
    };
    for (const Case& item : cases) {
        TypedConsole typed(item.typed);
        EXPECT_EQ(ask_option("Which one?", options, typed.console()), item.picked) << item.typed;
    }
    TypedConsole typed("1\n");
    ask_option("Which one?", options, typed.console());
    // The whole output is compared, so the numbering and the range in the last line must both
    // follow the number of options.
    EXPECT_EQ(typed.shown(), "\n? Which one?\n  1. staging\n  2. production\n  3. both\nPick 1-3 (Enter to skip): ");
    TypedConsole none("1\n");
    // With no options there is no valid number, so even "1" picks nothing, although the question
    // is still printed.
    EXPECT_EQ(ask_option("Anything?", {}, none.console()), std::nullopt);
    EXPECT_EQ(none.shown(), "\n? Anything?\nPick 1-0 (Enter to skip): ");
}

// The first letter decides, in either case. Alert and ask share theirs, so alert needs "l" or the
// whole word: "alarm" starts with "a" and means ask. Enter keeps the effect the rule came with.
TEST(DraftChoice, WholeWordsAndFirstLettersChooseTheEffect) {
    const Json rule = json_of(R"({"id": "r-0000abcd", "name": "No destroy", "effect": "block"})");
    struct Case {
        const char* typed;
        // Empty means the rule is not taken. Skipping, an unknown letter and the end of the input
        // all lead there, so input that breaks off never accepts a rule.
        std::optional<std::string> chosen;
    };
    const Case cases[] = {
        {"\n", "block"},  {"l\n", "alert"}, {"L\n", "alert"}, {"alert\n", "alert"}, {" ASK \n", "ask"},
        {"a\n", "ask"},   {"b\n", "block"}, {"block\n", "block"}, {"alarm\n", "ask"}, {"blah\n", "block"},
        {"x\n", std::nullopt}, {"s\n", std::nullopt}, {"skip\n", std::nullopt}, {"", std::nullopt},
    };
    for (const Case& item : cases) {
        TypedConsole typed(item.typed);
        EXPECT_EQ(choose(rule, typed.console()), item.chosen) << item.typed;
    }
    TypedConsole typed("\n");
    choose(rule, typed.console());
    // The capital letter in the brackets marks what Enter would choose, here the B of the rule's
    // own "block".
    EXPECT_EQ(typed.shown(), "  r-0000abcd No destroy: [b]lock, [a]sk, a[l]ert or [s]kip? (B/a/l/s) ");

    // An off rule keeps every letter in lower case, and Enter keeps it off.
    const Json off = json_of(R"({"id": "r-0000abcd", "name": "N", "effect": "off"})");
    TypedConsole enter("\n");
    EXPECT_EQ(choose(off, enter.console()), "off");
    EXPECT_TRUE(enter.shown().ends_with("(b/a/l/s) "));
}

// An "unavailable" text that is not empty wins over everything else, even a count. After that the
// entry must be checkable, and a count of zero, or a missing one, is worth a line only if the
// uploads were read in part.
TEST(DraftAccountLine, SaysWhatTheUploadsShow) {
    struct Case {
        const char* entry;
        // Empty when there is nothing to say, so that the caller can leave the line out.
        std::optional<std::string> line;
    };
    const std::string at = "    across your account: ";
    // Days are rounded to the nearest whole number with halves going to the even one: 2.5 gives 2
    // and 3.5 gives 4. A value of 0.4 is worded as less than a day, while 0 or no value falls back
    // to the last 14 days. A partial count is a lower bound and therefore says "at least".
    const Case cases[] = {
        {R"({"unavailable": "timeout", "checkable": true, "count": 4})",
         at + "unavailable, couldn't read the upload history (timeout)"},
        {R"({"checkable": true, "count": 0, "partial": true})",
         at + "no matches observed in the newest uploads read (partial: older ones were not checked)"},
        {R"({"checkable": true, "partial": true})",
         at + "no matches observed in the newest uploads read (partial: older ones were not checked)"},
        {R"({"checkable": true, "count": 3, "days": 2.5})", at + "would have matched 3 action(s) (2 day(s) of uploads)"},
        {R"({"checkable": true, "count": 3, "days": 3.5})", at + "would have matched 3 action(s) (4 day(s) of uploads)"},
        {R"({"checkable": true, "count": 1, "days": 0.4})", at + "would have matched 1 action(s) (less than a day of uploads)"},
        {R"({"checkable": true, "count": 1, "days": 0})", at + "would have matched 1 action(s) (the last 14 days)"},
        {R"({"checkable": true, "count": 7})", at + "would have matched 7 action(s) (the last 14 days)"},
        {R"({"checkable": true, "count": 12, "partial": true, "days": 30})",
         at + "would have matched at least 12 action(s) (30 day(s) of uploads; partial, only the newest uploads were read)"},
        {R"({"checkable": true, "count": 0})", std::nullopt},
        {R"({"checkable": false, "count": 9})", std::nullopt},
        {R"({"unavailable": ""})", std::nullopt},
        {"{}", std::nullopt},
    };
    for (const Case& item : cases) EXPECT_EQ(account_line(json_of(item.entry)), item.line) << item.entry;
}

// The check looks at the shape before anything is shown, so that later steps can read the reply
// without testing each field. Lists that are missing or empty are fine, and so is a null history.
TEST(DraftReplyShape, NamesWhatThisVersionCannotShow) {
    struct Case {
        const char* reply;
        // The text of the fault found, or empty when the reply can be shown.
        std::optional<std::string> fault;
    };
    // A draft entry must be an object that holds a rule object, and the rule needs an id, but a
    // missing name passes, as the third case shows. In a question both the text and the options
    // are required, and one option that is not text spoils it.
    const Case cases[] = {
        {R"({"drafted": true})", std::nullopt},
        {R"({"drafted": true, "questions": [{"question": "Q", "options": ["a", "b"]}], "rules": [],
             "history": {}, "cannot": [{"text": "t", "why": "w"}]})",
         std::nullopt},
        {R"({"drafted": true, "rules": [{"rule": {"id": "r-00000001", "kind": "commands", "targets": ["x"]}}],
             "history": null})",
         std::nullopt},
        {R"({"drafted": true, "rules": [{"why": "w"}]})", "a draft entry without a rule"},
        {R"({"drafted": true, "rules": [{"rule": "no"}]})", "a draft entry without a rule"},
        {R"({"drafted": true, "rules": ["no"]})", "a draft entry without a rule"},
        {R"({"drafted": true, "rules": [{"rule": {"name": "N", "kind": "commands", "targets": ["x"]}}]})",
         "a rule without an id"},
        {R"({"drafted": true, "questions": [{"options": ["a"]}]})", "a question without its question"},
        {R"({"drafted": true, "questions": [{"question": "Q"}]})", "a question without options"},
        {R"({"drafted": true, "questions": [{"question": "Q", "options": ["a", 2]}]})", "an option that is not text"},
        {R"({"drafted": true, "questions": "Q"})", "questions that is not a list"},
        {R"({"drafted": true, "history": []})", "a history that is not an object"},
        {R"({"drafted": true, "cannot": ["x"]})", "a refusal that is not an object"},
        // A rule the description cannot read is named by what validation says of it.
        {R"({"drafted": true, "rules": [{"rule": {"id": "r-00000001", "name": "N"}}]})",
         "kind must be one of files, web, cloud, git, installs, mcp, commands, any"},
    };
    for (const Case& item : cases) EXPECT_EQ(malformed(json_of(item.reply)), item.fault) << item.reply;
}

}  // namespace
