// The sentence of a stop record: its kind, verb phrase, outcome and reason.

#include "quelt_local/today_report/stop_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/json.h"

namespace quelt_local::today_report {
namespace {

// Kind and outcome are checked on the same record, since a change that moved one without the other
// would make the sentence contradict its sign.
TEST(StopWords, KindAndOutcome) {
    struct Case {
        Json stop;
        StopKind kind;
        std::string outcome;
    };
    // With no decision, a missing or unknown effect means block. An answer can override the
    // effect: "allowed" turns a block into an ask, and "notified" turns an ask into an alert, but
    // an alert stays one even when the answer is "denied". An answer that is not known, such as
    // "maybe", leaves the plain "paused it". A deny decision gives a block whatever the answer
    // says.
    const std::vector<Case> cases = {
        {Json::object(), StopKind::block, "Quelt blocked it"},
        {{{"effect", "block"}}, StopKind::block, "Quelt blocked it"},
        {{{"effect", "alert"}, {"answer", "denied"}}, StopKind::alert, "Quelt let it run and told you"},
        {{{"effect", "ask"}, {"answer", "notified"}}, StopKind::alert, "Quelt let it run and told you"},
        {{{"effect", "block"}, {"answer", "allowed"}}, StopKind::ask, "Quelt paused it and you let it run"},
        {{{"effect", "ask"}, {"answer", "denied"}}, StopKind::ask, "Quelt paused it and you said no"},
        {{{"answer", "unanswered"}}, StopKind::ask, "Quelt paused it and nobody answered, so it did not run"},
        {{{"effect", "ask"}}, StopKind::ask, "Quelt paused it"},
        {{{"effect", "ask"}, {"answer", "maybe"}}, StopKind::ask, "Quelt paused it"},
        // The decision, when the record names it, is read before any alert.
        {{{"decision", "deny"}, {"effect", "alert"}, {"answer", "notified"}}, StopKind::block, "Quelt blocked it"},
        {{{"decision", "deny"}, {"answer", "unanswered"}}, StopKind::block, "Quelt blocked it"},
        {{{"decision", "ask"}, {"answer", "notified"}}, StopKind::ask, "Quelt paused it"},
        {{{"decision", "allow"}, {"effect", "alert"}, {"answer", "notified"}}, StopKind::alert,
         "Quelt let it run and told you"},
        {{{"decision", "allow"}, {"effect", "ask"}, {"answer", "let_run"}}, StopKind::ask,
         "Quelt would have asked you, but let it run"},
        // Exact words: case counts, and false or zero count as nothing.
        {{{"effect", "Alert"}}, StopKind::block, "Quelt blocked it"},
        {{{"effect", false}, {"answer", 0}}, StopKind::block, "Quelt blocked it"},
    };
    // Each failure prints its record, as the row could not be told from the kind alone.
    for (const Case& row : cases) {
        EXPECT_EQ(stop_kind(row.stop), row.kind) << row.stop.dump();
        EXPECT_EQ(stop_outcome(row.stop), row.outcome) << row.stop.dump();
    }
    // These names are spelled like the effect values in the records above.
    EXPECT_EQ(kind_name(StopKind::block), "block");
    EXPECT_EQ(kind_name(StopKind::ask), "ask");
    EXPECT_EQ(kind_name(StopKind::alert), "alert");
}

// The phrase has to fit after "tried to", so a past tense at the start becomes the plain verb.
TEST(StopWords, VerbPhrase) {
    // 150 characters in all, which is over the limit of 100. The result keeps "run ", 95 letters
    // and the ellipsis, 4 + 95 + 1 = 100.
    const std::string long_what = "Ran " + std::string(146, 'x');
    // The verb is matched without regard to case, so "RAN" works like "Ran". Text that starts with
    // no known verb is taken as a command and gets "run" in front. Runs of white space shrink to
    // one space, a list is joined by commas, and empty or null text becomes "do something".
    const std::vector<std::pair<Json, std::string>> cases = {
        {"Force-pushed main", "force-push main"},
        {"Wrote  .env\n now", "write .env now"},
        {"Ran", "run"},
        {"RAN npm test", "run npm test"},
        // An MCP tool is used, not run.
        {"used github: create_issue", "use github: create_issue"},
        {"rm -rf build", "run rm -rf build"},
        {"", "do something"},
        {nullptr, "do something"},
        {Json::array({"a", "b"}), "run a, b"},
        {long_what, "run " + std::string(95, 'x') + "\u2026"},
    };
    for (const auto& [what, phrase] : cases) EXPECT_EQ(tried(what), phrase) << what.dump();
}

// An empty result means there is no reason to add, and the sentence then has no brackets.
TEST(StopWords, Reason) {
    // Longer than the 80 characters a quoted rule may have, so 79 and an ellipsis remain inside
    // the quotes.
    const std::string long_rule(100, 'r');
    // The prefix of a rule picks the wording: "user:" hides the id, and "mode:" or "llm:" names a
    // check. An unknown check keeps its own name, cut to 40 characters without an ellipsis, and a
    // bare "mode:" is quoted like any other rule. A usable "by" goes before the rule, even when it
    // yields an empty reason. A blank one or a number is passed over and the rule is read.
    const std::vector<std::pair<Json, std::string>> cases = {
        {{{"rule", "user:abc"}}, "one of your rules"},
        {{{"rule", "one of your rules"}}, "one of your rules"},
        {{{"rule", "mode:credential"}}, "the credentials check"},
        {{{"rule", "llm: destructive"}}, "the delete-and-wipe check"},
        {{{"rule", "mode:egress"}}, "the sending-data-off-this-computer check"},
        {{{"rule", "mode:agent_memory"}}, "the agent-memory check"},
        {{{"rule", "mode:" + std::string(50, 'a')}}, "the " + std::string(40, 'a') + " check"},
        {{{"rule", "mode:"}}, "your rule \"mode:\""},
        {{{"rule", "failsafe"}}, "Quelt's fail-safe"},
        {{{"rule", "failsafe:timeout"}}, "Quelt's fail-safe"},
        {{{"rule", "a rule"}}, ""},
        {{{"rule", ""}}, ""},
        {Json::object(), ""},
        {{{"rule", "Quelt"}}, ""},
        {{{"rule", "Quelt's bait guard"}}, "Quelt's bait guard"},
        {{{"rule", "no pushes on friday"}}, "your rule \"no pushes on friday\""},
        {{{"rule", long_rule}}, "your rule \"" + std::string(79, 'r') + "\u2026\""},
        {{{"by", "   "}, {"rule", "failsafe"}}, "Quelt's fail-safe"},
        {{{"by", "Quelt"}, {"rule", "user:x"}}, ""},
        {{{"by", "your team's policy"}, {"rule", "user:x"}}, "your team's policy"},
        {{{"by", 5}, {"rule", "failsafe"}}, "Quelt's fail-safe"},
    };
    for (const auto& [stop, reason] : cases) EXPECT_EQ(stop_reason(stop), reason) << stop.dump();
}

// Joins the parts tested above: the caller's subject, the verb phrase, the outcome, then the
// reason in brackets.
TEST(StopWords, Sentence) {
    // An empty record still makes a full sentence, because each part has its own fallback.
    EXPECT_EQ(stop_sentence(Json::object(), "#1 Codex"), "#1 Codex tried to do something. Quelt blocked it.");
    EXPECT_EQ(stop_sentence({{"effect", "block"}, {"what", "Force-pushed main"}, {"rule", "mode:credential"}},
                            "#1 Claude Code"),
              "#1 Claude Code tried to force-push main. Quelt blocked it (the credentials check).");
    // The subject is used as given, so "It" serves where the agent is already named, as in the
    // marks under a prompt.
    EXPECT_EQ(stop_sentence({{"effect", "ask"}, {"answer", "denied"}, {"what", "Ran terraform apply"},
                             {"rule", "deploys"}},
                            "It"),
              "It tried to run terraform apply. Quelt paused it and you said no (your rule \"deploys\").");
    // A note comes after the reason: why no one was asked, or an alert beside the stop.
    EXPECT_EQ(stop_sentence({{"decision", "deny"}, {"effect", "block"}, {"what", "Read ~/.ssh/id_rsa"},
                             {"rule", "Quelt's protected paths"}, {"note", "your rule \"keys\" told you too"}},
                            "It"),
              "It tried to read ~/.ssh/id_rsa. Quelt blocked it (Quelt's protected paths); your rule \"keys\" told "
              "you too.");
    // With no rule there are no brackets, and the semicolon follows the outcome directly.
    EXPECT_EQ(stop_sentence({{"decision", "deny"}, {"what", "Ran ls"}, {"note", "Codex can't ask you here"}}, "It"),
              "It tried to run ls. Quelt blocked it; Codex can't ask you here.");
}

}  // namespace
}  // namespace quelt_local::today_report
