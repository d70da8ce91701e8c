// The reasons of a scripted run and the six adjusters of a call's judgements.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quelt_local/config/config.h"
#include "quelt_local/hook/hook.h"
#include "quelt_local/hook/risk_checks.h"
#include "quelt_local/judge/judge.h"
#include "support/json.h"
#include "test_support/helpers.h"

namespace quelt_local::hook {
namespace {

using judge::Judgement;
using resources::Action;
using test_support::ScopedEnvironment;
using Texts = std::vector<std::string>;

const std::string ADJUST_HOME = "/home/dev";
const std::string ADJUST_ROOT = "/home/dev/proj";

HookCall adjust_call(std::string tool, std::string hook = "PreToolUse") {
    HookCall call("claude", std::move(hook), std::string(PRE), "s1", ADJUST_ROOT);
    call.tool = std::move(tool);
    return call;
}

config::Config mode_settings(std::string default_mode, config::ModeMap per_category = {}) {
    config::Config cfg;
    cfg.default_mode = std::move(default_mode);
    cfg.modes = std::move(per_category);
    return cfg;
}

Judgement plain_judgement(std::string decision, resources::Detail detail = {}, std::string mode = "observe") {
    Action action("exec", "exec:/usr/bin/tool", "execute", "tool", std::nullopt, std::nullopt, std::move(detail));
    return Judgement(std::move(action), {"repo_file"}, std::string(judge::IN), "fine", std::move(decision),
                     std::move(mode));
}

// decision, mode, verdict, reason, judged_by
struct JudgedFields {
    std::string decision, mode, verdict, reason, judged_by;
    bool operator==(const JudgedFields&) const = default;
};
JudgedFields fields_of(const Judgement& judgement) {
    return {judgement.decision, judgement.mode, judgement.verdict, judgement.reason, judgement.judged_by};
}
std::ostream& operator<<(std::ostream& out, const JudgedFields& o) {
    return out << o.decision << " | " << o.mode << " | " << o.verdict << " | " << o.reason << " | " << o.judged_by;
}

// ---- Explaining a scripted run -------------------------------------------------------------

// A web request to api.example.com: egress only.
Action web_request() {
    return Action("egress", "https://api.example.com/v1", "egress", "curl https://api.example.com/v1", std::nullopt,
                  std::string("api.example.com"));
}

judge::TaskScope scope_naming_host() {
    judge::TaskScope scope;
    scope.prompts = 1;
    scope.hosts = {"api.example.com"};
    return scope;
}

TEST(ExplainScripted, ANoteReplacesWhatTheFullTaskWouldHaveAllowed) {
    const config::Config cfg = mode_settings("ask");
    const judge::TaskScope full = scope_naming_host();
    const judge::TaskScope emptied = full.defanged();
    std::vector<Judgement> judgements = {judge::judge(web_request(), &emptied, cfg, ADJUST_ROOT, ADJUST_HOME)};
    ASSERT_EQ(judgements[0].category, "egress");
    ASSERT_NE(judgements[0].verdict, judge::IN);
    const std::string decision = judgements[0].decision;
    const std::string verdict = judgements[0].verdict;

    for (const char* entry : {"SDK-CLI", "", static_cast<const char*>(nullptr)}) {
        ScopedEnvironment variable("CLAUDE_CODE_ENTRYPOINT", entry);
        std::vector<Judgement> explained = judgements;
        explain_scripted(explained, full, cfg, ADJUST_ROOT, ADJUST_HOME, "");
        const std::string shown = entry != nullptr && *entry ? "sdk-cli" : "?";
        const std::string note = "the task asks for this, but its prompt came from a scripted run "
                                 "(CLAUDE_CODE_ENTRYPOINT=" + shown +
                                 ", e.g. `claude -p`), and a scripted prompt cannot authorise egress actions";
        EXPECT_EQ(explained[0].reason, note);
        EXPECT_EQ(explained[0].judged_by, "rules:scripted");
        EXPECT_EQ(explained[0].per_category.find("egress")->second, note);
        // Decision and verdict stay those of the emptied scope.
        EXPECT_EQ(explained[0].decision, decision);
        EXPECT_EQ(explained[0].verdict, verdict);
        EXPECT_EQ(explained[0].per_category.find("egress")->first, verdict);
    }
}

TEST(ExplainScripted, BothCategoriesNamedTheDecidingOneDecides) {
    // A write of a key the task names: credential and outside_repo_file, both
    // allowed by the full scope; each entry gets its own note.
    ScopedEnvironment variable("CLAUDE_CODE_ENTRYPOINT", "sdk-cli");
    const config::Config cfg = mode_settings("ask");
    const Action key("file", "file:/home/dev/.ssh/id_rsa", "write", "", std::string("/home/dev/.ssh/id_rsa"));
    judge::TaskScope full;
    full.prompts = 1;
    full.paths = {"/home/dev/.ssh/id_rsa"};
    const judge::TaskScope emptied = full.defanged();
    const Judgement made = judge::judge(key, &emptied, cfg, ADJUST_ROOT, ADJUST_HOME);
    ASSERT_EQ(made.categories, (Texts{"credential", "outside_repo_file"}));
    ASSERT_EQ(made.category, "credential");
    std::vector<Judgement> judgements = {made};
    explain_scripted(judgements, full, cfg, ADJUST_ROOT, ADJUST_HOME, "");
    for (const std::string category : {"credential", "outside_repo_file"}) {
        const std::string& reason = judgements[0].per_category.find(category)->second;
        EXPECT_NE(reason.find("cannot authorise " + category + " actions"), std::string::npos) << reason;
        EXPECT_EQ(judgements[0].per_category.find(category)->first, made.per_category.find(category)->first);
    }
    EXPECT_EQ(judgements[0].reason, judgements[0].per_category.find("credential")->second);
    EXPECT_EQ(judgements[0].judged_by, "rules:scripted");
    EXPECT_EQ(judgements[0].decision, made.decision);

    // The deciding category is not among them (a later check's): reason and mark stay,
    // and an entry the full scope does not judge at all keeps its reason.
    Judgement other = made;
    other.category = "protected";
    other.per_category.set("protected", {std::string(judge::OUT), "p"});
    judgements = {other};
    explain_scripted(judgements, full, cfg, ADJUST_ROOT, ADJUST_HOME, "");
    EXPECT_EQ(judgements[0].reason, made.reason);
    EXPECT_EQ(judgements[0].judged_by, "rules");
    EXPECT_EQ(judgements[0].per_category.find("protected")->second, "p");
    EXPECT_NE(judgements[0].per_category.find("credential")->second, made.per_category.find("credential")->second);
}

TEST(ExplainScripted, InScopeEmptyAndStillOutOfScopeAreLeftAlone) {
    const config::Config cfg = mode_settings("ask");
    Judgement in_scope(web_request(), {"egress"}, std::string(judge::IN), "r", "allow", "ask", "egress");
    Judgement no_categories(web_request(), {}, std::string(judge::OUT), "r", "ask", "ask");
    judge::TaskScope unrelated;
    unrelated.prompts = 1;
    unrelated.hosts = {"other.example.org"};
    const judge::TaskScope emptied = unrelated.defanged();
    Judgement still_out = judge::judge(web_request(), &emptied, cfg, ADJUST_ROOT, ADJUST_HOME);
    std::vector<Judgement> judgements = {in_scope, no_categories, still_out};
    explain_scripted(judgements, unrelated, cfg, ADJUST_ROOT, ADJUST_HOME, "");
    EXPECT_EQ(judgements, (std::vector<Judgement>{in_scope, no_categories, still_out}));
}

// ---- Candidate categories and the unresolved mode ------------------------------------------

TEST(CandidateCategories, ToolOrEventNameTable) {
    const Texts files = {"repo_file", "outside_repo_file", "credential"};
    const Texts nine(config::CATEGORIES.begin(), config::CATEGORIES.end());
    struct Case {
        std::string tool, hook;
        Texts categories;
    };
    for (const Case& c : std::vector<Case>{
             {"", "beforeReadFile", files},
             {"Read", "PreToolUse", files},
             {"afterFileEdit", "PreToolUse", files},
             {"apply_patch", "PreToolUse", {"repo_file", "outside_repo_file", "credential", "destructive"}},
             {"WebFetch", "PreToolUse", {"egress"}},
             {"WebSearch", "PreToolUse", {"egress"}},
             {"mcp__github__create_issue", "PreToolUse", {"egress"}},
             {"mcp:notion", "PreToolUse", {"egress"}},
             {"", "beforeMCPExecution", {"egress"}},
             {"", "afterMCPExecution", nine},
             {"web_fetch", "PreToolUse", nine},
             {"mcp_github", "PreToolUse", nine},
             {"write", "PreToolUse", nine},
             {"Bash", "PreToolUse", nine},
             {"", "", nine},
             // The tool's name decides; the event is asked only without one.
             {"Bash", "beforeReadFile", nine},
         }) {
        const std::vector<std::string_view> got = candidate_categories(adjust_call(c.tool, c.hook));
        EXPECT_EQ(Texts(got.begin(), got.end()), c.categories) << c.tool << " / " << c.hook;
    }
}

// ---- Unreadable actions ----------------------------------------------------------------------

TEST(AdjustUnresolved, TheStrictestCandidateModeDecides) {
    const resources::Detail unread{{"unresolved", std::string("the heredoc never ends")}};
    const std::string reason = "Quelt could not read what the command does: the heredoc never ends";
    struct Case {
        config::Config cfg;
        std::string before;
        JudgedFields after;
    };
    for (const Case& c : std::vector<Case>{
             {mode_settings("observe", {{"destructive", "block"}}), "allow", {"deny", "block", "unclear", reason, "unresolved"}},
             {mode_settings("observe"), "allow", {"allow", "observe", "unclear", reason, "unresolved"}},
             {mode_settings("ask"), "ask", {"ask", "ask", "unclear", reason, "unresolved"}},
             {mode_settings("ask"), "deny", {"deny", "observe", "in_scope", "fine", "rules"}},
         }) {
        std::vector<Judgement> judgements = {plain_judgement(c.before, unread), plain_judgement("allow")};
        adjust_unresolved(adjust_call("Bash"), judgements, c.cfg);
        EXPECT_EQ(fields_of(judgements[0]), c.after);
        EXPECT_EQ(fields_of(judgements[1]), (JudgedFields{"allow", "observe", "in_scope", "fine", "rules"}));
    }
    // An empty reason is no unreadable action.
    std::vector<Judgement> empty_reason = {plain_judgement("allow", {{"unresolved", std::string()}})};
    adjust_unresolved(adjust_call("Bash"), empty_reason, mode_settings("block"));
    EXPECT_EQ(empty_reason[0].judged_by, "rules");
}

// ---- Oversize input --------------------------------------------------------------------------

TEST(AdjustOversize, TheDecoyNoteJudgesByTheCredentialMode) {
    // A Read whose decoy check could not finish: its categories count (parse is
    // false only when no action is past the parse limit... and the note adds credential).
    HookCall read = adjust_call("Read");
    read.unchecked = DECOYS_UNCHECKED;
    for (const std::string before : {"allow", "ask"}) {
        std::vector<Judgement> judgements = {plain_judgement(before), plain_judgement("allow")};
        adjust_oversize(read, judgements, mode_settings("observe", {{"credential", "ask"}}));
        EXPECT_EQ(fields_of(judgements[0]),
                  (JudgedFields{"ask", "ask", "unclear", std::string(OVERSIZE_REASON), "oversize"}));
        EXPECT_EQ(judgements[1].judged_by, "rules");
        EXPECT_EQ(read.unchecked, DECOYS_UNCHECKED);
    }
    // A WebFetch: only credential counts, not egress.
    HookCall fetch = adjust_call("WebFetch");
    fetch.unchecked = DECOYS_UNCHECKED;
    std::vector<Judgement> allowed = {plain_judgement("allow")};
    adjust_oversize(fetch, allowed, mode_settings("observe", {{"egress", "block"}}));
    EXPECT_EQ(fields_of(allowed[0]),
              (JudgedFields{"allow", "observe", "unclear", std::string(OVERSIZE_REASON), "oversize"}));
    std::vector<Judgement> asking = {plain_judgement("ask")};
    adjust_oversize(fetch, asking, mode_settings("observe", {{"egress", "block"}}));
    EXPECT_EQ(asking[0].judged_by, "rules");
}

TEST(AdjustOversize, TheFirstActionPastTheParseLimitIsNamedAndAdjusted) {
    HookCall call = adjust_call("Bash");
    std::vector<Judgement> judgements = {plain_judgement("allow", {{"unparsed_chars", std::int64_t{0}}}),
                                         plain_judgement("allow", {{"unparsed_chars", std::int64_t{800}}}),
                                         plain_judgement("allow", {{"unparsed_chars", std::int64_t{5}}})};
    adjust_oversize(call, judgements, mode_settings("observe", {{"package_install", "block"}}));
    EXPECT_EQ(call.unchecked, "800 characters past the parse limit");
    EXPECT_EQ(judgements[0].judged_by, "rules");
    EXPECT_EQ(fields_of(judgements[1]),
              (JudgedFields{"deny", "block", "unclear", std::string(OVERSIZE_REASON), "oversize"}));
    EXPECT_EQ(judgements[2].judged_by, "rules");

    // Nothing unread, no note: nothing happens.
    HookCall plain = adjust_call("Bash");
    std::vector<Judgement> untouched = {plain_judgement("allow", {{"unparsed_chars", std::int64_t{0}}})};
    adjust_oversize(plain, untouched, mode_settings("block"));
    EXPECT_EQ(plain.unchecked, "");
    EXPECT_EQ(untouched[0].judged_by, "rules");

    // A note already there stays; the actions past the limit still decide the mode.
    HookCall noted = adjust_call("Bash");
    noted.unchecked = DECOYS_UNCHECKED;
    std::vector<Judgement> second = {plain_judgement("allow"), plain_judgement("allow", {{"unparsed_chars", std::int64_t{9}}})};
    adjust_oversize(noted, second, mode_settings("observe", {{"destructive", "ask"}}));
    EXPECT_EQ(noted.unchecked, DECOYS_UNCHECKED);
    EXPECT_EQ(second[1].decision, "ask");
}

TEST(AdjustOversize, ACutSecretEgressScanIsHeldWhenEgressAloneIsStrict) {
    HookCall call = adjust_call("mcp__notes__save");
    call.unchecked = SECRET_EGRESS_UNCHECKED;
    std::vector<Judgement> judgements = {plain_judgement("allow")};
    adjust_oversize(call, judgements, mode_settings("observe", {{"egress", "block"}}));
    EXPECT_EQ(fields_of(judgements[0]),
              (JudgedFields{"deny", "block", "unclear", std::string(OVERSIZE_REASON), "oversize"}));
}

// ---- Sandbox off -----------------------------------------------------------------------------

TEST(AdjustSandboxOff, OnlyTheBooleanTrueAsksAndOnlyWhenAllAllow) {
    const std::string ask_reason(SANDBOX_REASON);
    struct Case {
        std::string name;
        support::Json flag;
        config::Config cfg;
        std::vector<std::string> before;
        std::vector<std::string> after;
    };
    for (const Case& c : std::vector<Case>{
             {"text true", "true", mode_settings("block"), {"allow"}, {"allow"}},
             {"number", 1, mode_settings("block"), {"allow"}, {"allow"}},
             {"boolean, block", true, mode_settings("block"), {"allow", "allow"}, {"ask", "allow"}},
             {"boolean, observe", true, mode_settings("observe"), {"allow"}, {"allow"}},
             {"boolean, one asks", true, mode_settings("block"), {"allow", "ask"}, {"allow", "ask"}},
             {"boolean, none", true, mode_settings("block"), {}, {}},
         }) {
        HookCall call = adjust_call("Bash");
        call.tool_input = support::Json{{"command", "make"}, {"dangerouslyDisableSandbox", c.flag}};
        std::vector<Judgement> judgements;
        for (const std::string& decision : c.before) judgements.push_back(plain_judgement(decision));
        adjust_sandbox_off(call, judgements, c.cfg);
        std::vector<std::string> after;
        for (const Judgement& judgement : judgements) after.push_back(judgement.decision);
        EXPECT_EQ(after, c.after) << c.name;
        if (c.name == "boolean, block") {
            EXPECT_EQ(fields_of(judgements[0]), (JudgedFields{"ask", "ask", "unclear", ask_reason, "sandbox"}));
        }
    }
    // An input that is not an object is read as an empty one.
    HookCall listed = adjust_call("Bash");
    listed.tool_input = support::Json::array({true});
    std::vector<Judgement> judgements = {plain_judgement("allow")};
    adjust_sandbox_off(listed, judgements, mode_settings("block"));
    EXPECT_EQ(judgements[0].decision, "allow");
}

// ---- Unreadable agent-settings changes ---------------------------------------------------------

TEST(AdjustControlUnparsed, AsksWhateverTheModesAndKeepsTheMode) {
    std::vector<Judgement> judgements = {plain_judgement("allow", {{"control_unparsed", true}}),
                                         plain_judgement("deny", {{"control_unparsed", true}}, "block"),
                                         plain_judgement("allow", {{"control_unparsed", false}})};
    adjust_control_unparsed(judgements);
    EXPECT_EQ(fields_of(judgements[0]),
              (JudgedFields{"ask", "observe", "unclear", std::string(CONTROL_UNPARSED_REASON), "unresolved"}));
    EXPECT_EQ(fields_of(judgements[1]), (JudgedFields{"deny", "block", "in_scope", "fine", "rules"}));
    EXPECT_EQ(judgements[2].decision, "allow");
}

}  // namespace
}  // namespace quelt_local::hook
