// Fail-safe answers, the built-in guards on a raw payload, failure rows, the
// malformed-payload counter, the broken-settings marker, and the checks the
// fail-safe path asks (prompt origin, the mode of an unreadable call).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "quelt_local/base/paths.h"
#include "quelt_local/config/config.h"
#include "quelt_local/hook/hook.h"
#include "quelt_local/hook/hook_internal.h"
#include "quelt_local/hook/risk_checks.h"
#include "quelt_local/hook/rule_checks.h"
#include "quelt_local/store/store.h"
#include "support/deadline.h"
#include "support/json.h"
#include "test_support/helpers.h"

namespace quelt_local::hook {
namespace {

using test_support::ScopedEnvironment;
using test_support::TemporaryFolder;

// Each test gets a data folder of its own and has desktop notifications switched off, so the code
// under test opens a fresh log there and shows nothing on the screen.
class HookFailsafe : public ::testing::Test {
protected:
    // The folder must be declared before the environment variable that points to it: members are
    // built in this order and destroyed in reverse, so the variable is put back before the folder
    // goes.
    TemporaryFolder folder;
    ScopedEnvironment home{"QUELT_HOME", folder.path().c_str()};
    ScopedEnvironment alerts{"QUELT_NOTIFY", "off"};

    std::string db() const { return (folder.path() / "local.db").string(); }
    // Opens a handle of its own for each look, so it sees what the code under test has committed.
    // It also works when nothing was recorded, and then gives an empty list.
    std::vector<sqlite::Row> actions() {
        store::Store handle(db());
        return handle.read_all("SELECT * FROM actions ORDER BY id");
    }
};

// tool_input stays unset. Tests that need a summary made from the input fill it in themselves.
HookCall tool_call(std::string tool = "Bash", std::string command = "ls") {
    HookCall call("claude", "PreToolUse", std::string(PRE), "s1", "/work");
    call.tool = std::move(tool);
    call.command = std::move(command);
    return call;
}

// default_mode holds for the categories that modes does not name, so one entry in modes is enough
// to make a single category stricter than the rest.
config::Config settings(bool fail_closed, std::string default_mode, config::ModeMap modes = {}) {
    config::Config cfg;
    cfg.fail_closed = fail_closed;
    cfg.default_mode = std::move(default_mode);
    cfg.modes = std::move(modes);
    return cfg;
}

TEST(HookFailsafeAnswer, DeniesOnlyAToolCallAboutToRunUnderFailClosedWithSomeBlock) {
    const std::string allow = "Quelt could not check this action (why); allowed (fail-open).";
    const std::string deny = "Quelt could not check this action (why) and fail_closed is on.";
    HookCall pre = tool_call();
    HookCall post = tool_call();
    post.kind = POST;
    HookCall prompt("claude", "UserPromptSubmit", std::string(PROMPT), "s1", "/w");
    // Here a single category set to block is enough, although the default is observe. In the next
    // settings ask is the strictest mode, which does not count as a block, and in the third the
    // block is there but fail_closed is off.
    config::Config closed_block = settings(true, "observe", {{"egress", "block"}});
    config::Config closed_ask = settings(true, "ask", {{"egress", "observe"}});
    config::Config open_block = settings(false, "block");
    struct Case {
        const HookCall* call;
        const config::Config* cfg;
        std::string decision;
        std::string reason;
    };
    // The first line meets all the conditions and is denied. Each later one misses just one of
    // them: the block, fail_closed, the kind of call, the call itself or the settings.
    for (const Case& c : std::vector<Case>{{&pre, &closed_block, "deny", deny},
                                           {&pre, &closed_ask, "allow", allow},
                                           {&pre, &open_block, "allow", allow},
                                           {&post, &closed_block, "allow", allow},
                                           {&prompt, &closed_block, "allow", allow},
                                           {nullptr, &closed_block, "allow", allow},
                                           {&pre, nullptr, "allow", allow}}) {
        Outcome outcome = failsafe(c.call, c.cfg, "why");
        EXPECT_EQ(outcome.decision, c.decision);
        EXPECT_EQ(outcome.reason, c.reason);
        EXPECT_TRUE(outcome.failsafe);
        // failsafe only builds the answer and writes no row, so there is no id to point to. The
        // row comes from log_failure, which is handed this outcome.
        EXPECT_FALSE(outcome.action_id.has_value());
    }
}

// ---- Guards on the raw payload ------------------------------------------------------------

std::optional<rules::Hit> bait_hit(HookCall&, const support::Json&, std::string_view) {
    // The blocking flag is left at its default, which blocks: the outcome built from this hit is a
    // deny.
    return rules::Hit("L6", "touches a Quelt bait file", "file://h/home/u/.aws/bait", true, true);
}
std::optional<rules::Hit> decoys_cut_short(HookCall& call, const support::Json&, std::string_view) {
    // A guard reports an incomplete look by setting unchecked on the call and returning no hit. An
    // empty return alone would read as a call that was looked at in full.
    call.unchecked = std::string(DECOYS_UNCHECKED);
    return std::nullopt;
}
std::optional<rules::Hit> past_parse_limit(HookCall& call, const support::Json&, std::string_view) {
    call.unchecked = "12 characters past the parse limit";
    return std::nullopt;
}
std::optional<rules::Hit> overrun_inside(HookCall&, const support::Json&, std::string_view) {
    // This type does not derive from std::exception, so a handler for ordinary failures would let
    // it through.
    throw BudgetExceeded{};
}

class RawGuardInPlace {
public:
    explicit RawGuardInPlace(RawGuard guard) : previous_(set_raw_guard(guard)) {}
    ~RawGuardInPlace() { set_raw_guard(previous_); }

private:
    RawGuard previous_;
};

const support::Json& object_payload() {
    // Kept static because callers pass the payload's address on; a value made anew for each call
    // would have no lasting address.
    static const support::Json payload = support::parse_json(R"({"hook_event_name": "PreToolUse"})");
    return payload;
}

TEST_F(HookFailsafe, GuardsLookOnlyAtAToolCallAboutToRunWithAnObjectPayload) {
    // This guard reports a hit for whatever it is asked about, so an empty answer below means that
    // its verdict was not used at all.
    RawGuardInPlace guard(bait_hit);
    config::Config cfg;
    HookCall pre = tool_call();
    HookCall post = tool_call();
    post.kind = POST;
    // An array, a string and a number are valid JSON, but they have no members in which a tool
    // call could be described.
    for (const char* text : {"[1]", "\"text\"", "3"}) {
        support::Json payload = support::parse_json(text);
        EXPECT_FALSE(unparsed_rules(&pre, &payload, &cfg, "claude", 0).has_value()) << text;
    }
    EXPECT_FALSE(unparsed_rules(&pre, nullptr, &cfg, "claude", 0).has_value());
    EXPECT_FALSE(unparsed_rules(nullptr, &object_payload(), &cfg, "claude", 0).has_value());
    EXPECT_FALSE(unparsed_rules(&post, &object_payload(), &cfg, "claude", 0).has_value());
    EXPECT_TRUE(actions().empty());
}

TEST(HookSessionKey, IsTheAgentIdOfTheCall) {
    const std::string prefix = "local:claude-code:" + paths::hostname() + ":";
    struct Case {
        std::string session;
        std::string part;
    };
    // An empty session becomes unknown. In the third case the space, the slash and the colon each
    // turn into a dash, which keeps the colon as the key's own separator. The long one is cut from
    // 300 to 160 characters.
    const Case cases[] = {
        {"s1", "s1"},
        {"", "unknown"},
        {"a b/c:d", "a-b-c-d"},
        {std::string(300, 'x'), std::string(160, 'x')},
    };
    for (const Case& test : cases) {
        HookCall call("claude", "PreToolUse", std::string(PRE), test.session, "/work");
        EXPECT_EQ(session_key(call), prefix + test.part) << test.session;
    }
    // Of the two agents only claude is written differently in the key, as claude-code; codex keeps
    // its name.
    HookCall codex("codex", "PreToolUse", std::string(PRE), "s1", "/work");
    EXPECT_EQ(session_key(codex), "local:codex:" + paths::hostname() + ":s1");
}

TEST_F(HookFailsafe, ARecordedBaitHitDeniesAndPointsToItsRow) {
    RawGuardInPlace guard(bait_hit);
    config::Config cfg;
    HookCall call = tool_call("Bash", "cat ~/.aws/bait --token s3cr3t");
    std::optional<Outcome> outcome = unparsed_rules(&call, &object_payload(), &cfg, "claude", monotonic_seconds());
    ASSERT_TRUE(outcome.has_value());
    // The id is dereferenced in the expected reason and in the row check, so the test has to stop
    // here if there is none.
    ASSERT_TRUE(outcome->action_id.has_value());
    EXPECT_EQ(outcome->decision, "deny");
    // A hit that was recorded counts as a regular guard answer. The same hit with the log locked
    // is marked as failsafe, as the next test shows.
    EXPECT_FALSE(outcome->failsafe);
    EXPECT_EQ(outcome->reason,
              "Quelt (bait): touches a Quelt bait file. (Checked without reading the whole call: it could not be "
              "judged in time.) See `quelt why " +
                  std::to_string(*outcome->action_id) + "`.");
    auto rows = actions();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].integer("id"), outcome->action_id);
    EXPECT_EQ(rows[0].text("judged_by"), "rule:L6");
    EXPECT_EQ(rows[0].text("decision"), "deny");
    // The mode column says always because the built-in guard blocks whatever modes the settings
    // give; the settings here are plain defaults.
    EXPECT_EQ(rows[0].text("mode"), "always");
    // The command as every guard-hit row keeps it: its secret-looking parts redacted.
    EXPECT_EQ(rows[0].text("summary"), recorded_command(call, call.command));
    EXPECT_EQ(rows[0].text("session_key"), session_key(call));
    EXPECT_EQ(rows[0].text("resource"), "file://h/home/u/.aws/bait");
    EXPECT_FALSE(rows[0].text("verb").has_value());
    support::Json detail = support::parse_json(*rows[0].text("detail_json"));
    // Both sides are compared as parsed JSON, so the order of the members plays no part. unparsed
    // marks that the guard saw the raw payload, and path is null because no action was worked out.
    EXPECT_EQ(detail, support::parse_json(R"({"path": null, "phase": "pre", "rule": "L6", "unparsed": true})"));
    store::Store handle(db());
    EXPECT_TRUE(handle.tainted(session_key(call)));
    // The session is recorded in the same batch, and the decoy's alert record is queued.
    EXPECT_TRUE(handle.session(session_key(call)).has_value());
    std::vector<store::Row> alerts = handle.pending("alert");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(support::parse_json(*alerts[0].text("body"))["kind"], "local_bait");
}

TEST_F(HookFailsafe, ABaitHitWithTheLogLockedStillDeniesWithoutAPointer) {
    RawGuardInPlace guard(bait_hit);
    store::Store holder(db());
    // The open transaction holds the database for writing, so the guard's row cannot be stored
    // while it lasts.
    ASSERT_TRUE(holder.begin());
    config::Config cfg;
    HookCall call = tool_call();
    std::optional<Outcome> outcome = unparsed_rules(&call, &object_payload(), &cfg, "claude", monotonic_seconds());
    // The lock is given back before the first assertion, so it is released even when one of them
    // ends the test early.
    holder.db.execute("ROLLBACK");
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->decision, "deny");
    EXPECT_TRUE(outcome->failsafe);
    EXPECT_FALSE(outcome->action_id.has_value());
    // Without a stored row there is no number for the quelt why hint, so the sentence is left out
    // and the rest of the reason stays the same.
    EXPECT_EQ(outcome->reason,
              "Quelt (bait): touches a Quelt bait file. (Checked without reading the whole call: it could not be "
              "judged in time.)");
}

TEST_F(HookFailsafe, AnUncheckedCallTakesTheStrictestModeItMayTouch) {
    HookCall call = tool_call();
    {
        RawGuardInPlace guard(decoys_cut_short);
        // A look cut short for decoys concerns credentials. That category is set to block here, so
        // the call is denied although the default mode is observe; with ask in its place the
        // answer becomes ask.
        config::Config cfg = settings(false, "observe", {{"credential", "block"}});
        std::optional<Outcome> outcome = unparsed_rules(&call, &object_payload(), &cfg, "claude", 0);
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(outcome->decision, "deny");
        EXPECT_EQ(outcome->reason,
                  "Quelt: input too large for Quelt to check; split it (input too large to check fully for decoys).");
        EXPECT_TRUE(outcome->failsafe);
        config::Config asks = settings(false, "observe", {{"credential", "ask"}});
        EXPECT_EQ(unparsed_rules(&call, &object_payload(), &asks, "claude", 0)->decision, "ask");
    }
    {
        RawGuardInPlace guard(past_parse_limit);
        // Where the categories in question are only observed, an unfinished check gives no answer
        // at all, and the call is not held up for its size.
        config::Config observe;
        EXPECT_FALSE(unparsed_rules(&call, &object_payload(), &observe, "claude", 0).has_value());
    }
    // The answers for an unfinished check are returned without a row of their own.
    EXPECT_TRUE(actions().empty());
}

TEST_F(HookFailsafe, AGuardThatFailsInAnyWayGivesNoAnswer) {
    // The overrun must end inside unparsed_rules as an empty answer. If it got out, it would end
    // the test.
    RawGuardInPlace guard(overrun_inside);
    config::Config cfg;
    HookCall call = tool_call();
    EXPECT_FALSE(unparsed_rules(&call, &object_payload(), &cfg, "claude", 0).has_value());
}

// ---- Failure rows, counter and marker ------------------------------------------------------

TEST_F(HookFailsafe, FailureRowWithoutACall) {
    Outcome outcome = failsafe(nullptr, nullptr, "over the 300 ms budget");
    // With no call to read from, the agent comes from the argument and the other columns get fixed
    // fillers: unknown for the session, a question mark for the hook, null for the tool and an
    // empty summary.
    log_failure(nullptr, "codex", "budget", outcome);
    auto rows = actions();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].text("agent"), "codex");
    EXPECT_EQ(rows[0].text("session_key"), "unknown");
    EXPECT_EQ(rows[0].text("hook"), "?");
    EXPECT_FALSE(rows[0].text("tool").has_value());
    EXPECT_EQ(rows[0].text("summary"), "");
    EXPECT_EQ(rows[0].text("decision"), "allow");
    EXPECT_EQ(rows[0].text("reason"), outcome.reason);
    EXPECT_EQ(rows[0].text("judged_by"), "failsafe");
    EXPECT_EQ(rows[0].text("detail_json"), R"({"error": "budget"})");
    store::Store handle(db());
    // The row just written is what the failsafe count finds, and the reason it reports is the
    // short cause budget and not the whole sentence kept in the row's reason column.
    store::FailsafeCount count = handle.failsafes(0);
    EXPECT_EQ(count.count, 1);
    EXPECT_EQ(count.reason, "budget");
}

TEST_F(HookFailsafe, FailureRowOfACallCarriesItsScrubbedSummary) {
    // The secret stands in an assignment before the program and in a header, and the address ends
    // in 600 filler characters. The summary has to begin with the program itself, so the leading
    // assignment must go along with its value.
    HookCall call = tool_call("Bash", "API_TOKEN=s3cr3t curl -H 'Authorization: Bearer s3cr3t' "
                                      "https://api.example.com/" + test_support::repeated("x", 600));
    call.tool_input = support::Json{{"command", call.command}};
    log_failure(&call, "claude", "ValueError: bad", failsafe(&call, nullptr, "ValueError: bad"));
    auto rows = actions();
    ASSERT_EQ(rows.size(), 1u);
    // This row carries the bare session id, unlike a guard-hit row, whose key is the longer one
    // made by session_key.
    EXPECT_EQ(rows[0].text("session_key"), "s1");
    EXPECT_EQ(rows[0].text("hook"), "PreToolUse");
    EXPECT_EQ(rows[0].text("tool"), "Bash");
    const std::string summary = rows[0].text("summary").value_or("");
    EXPECT_TRUE(summary.starts_with("curl")) << summary;
    EXPECT_EQ(summary.find("s3cr3t"), std::string::npos) << summary;
    // The long path is dropped as data of the call and not merely shortened, so not even a short
    // run of it may remain.
    EXPECT_EQ(summary.find("xxxx"), std::string::npos) << summary;
}

TEST_F(HookFailsafe, AFailureRowAfterAGuardsRowOfTheSameCallNamesThatRow) {
    // The guard checked the raw call after the overrun and left row 7: the failure row is part of that call.
    HookCall call = tool_call("Bash", "rm -rf ~/.quelt");
    // The outcome is put together by hand, and the log holds no row 7. log_failure takes the id as
    // it is given and writes it as the call member of the detail.
    Outcome outcome;
    outcome.decision = "deny";
    outcome.reason = "Quelt (tamper protection): deletes Quelt's own files.";
    outcome.action_id = 7;
    log_failure(&call, "claude", "budget", outcome);
    // This outcome comes from failsafe and has no action id, so the detail holds the error alone.
    log_failure(&call, "claude", "budget", failsafe(&call, nullptr, "budget"));
    auto rows = actions();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].text("detail_json"), R"({"call": 7, "error": "budget"})");
    EXPECT_EQ(rows[0].text("decision"), "deny");
    EXPECT_EQ(rows[1].text("detail_json"), R"({"error": "budget"})");
}

TEST_F(HookFailsafe, ACallCutShortBeforeItsInputWasReadIsCompletedForItsRow) {
    // The overrun came after the call's head (tool known) and before its input was read.
    HookCall call = tool_call("Bash", "");
    const support::Json payload = support::Json{{"tool_input", {{"command", "mysql -u root -pS3cretPw9 shop"}}}};
    // The completer fills in tool_input and leaves the command field empty. A summary that begins
    // with mysql can therefore only have been made from the input supplied here.
    const CallCompleter complete = [&payload](HookCall& partial) {
        partial.tool_input = support::JsonBox(*support::find_member(payload, "tool_input"));
    };
    log_failure(&call, "claude", "budget", failsafe(&call, nullptr, "budget"), nullptr, complete);
    // A completer that fails or overruns leaves what was read: the row is still written.
    const CallCompleter failing = [](HookCall&) { throw support::BudgetExceeded{}; };
    // The overrun thrown by the completer must not cost the row. The summary is then made from
    // what was read before, which is nothing, so it is empty.
    log_failure(&call, "claude", "budget", failsafe(&call, nullptr, "budget"), nullptr, failing);
    auto rows = actions();
    ASSERT_EQ(rows.size(), 2u);
    const std::string summary = rows[0].text("summary").value_or("");
    EXPECT_TRUE(summary.starts_with("mysql")) << summary;
    EXPECT_EQ(summary.find("S3cretPw9"), std::string::npos) << summary;
    EXPECT_EQ(rows[1].text("summary").value_or(""), "");
    // The completer takes its call by reference and changes it, so log_failure has to hand it a
    // copy.
    EXPECT_EQ(call.tool_input.has_value(), false);  // the caller's call is left as it was
}

TEST(HookScrubbedTexts, TheSummaryKeepsTheShapeAndNoData) {
    // The context the runner builds for the call's folder, home folder included.
    const resources::Context context = context_for("/work", nullptr);
    struct Case {
        std::string command;
        std::string summary;
    };
    // The expected texts are only beginnings, since the summary may go on behind them. That the
    // rest gives nothing away is checked by the two searches: the password and the file name must
    // both be missing.
    for (const Case& c : std::vector<Case>{
             {"git push origin main", "git push"},
             {"cat " + paths::home_dir() + "/project/src/auth.py", "cat"},
             {"cat /work/src/auth.py", "cat"},
             {"mysql -u root -pS3cretPw9 shop", "mysql"},
             {"", ""},
         }) {
        HookCall call = tool_call("Bash", c.command);
        call.tool_input = support::Json{{"command", c.command}};
        const std::string summary = scrubbed(&call, context, "reason", "why").summary;
        EXPECT_TRUE(summary.starts_with(c.summary)) << c.command << " -> " << summary;
        EXPECT_EQ(summary.find("S3cretPw9"), std::string::npos) << summary;
        EXPECT_EQ(summary.find("auth.py"), std::string::npos) << summary;
    }
    EXPECT_EQ(scrubbed(nullptr, context, "r", "w").summary, "");
    // Text without a secret must come back exactly as it was, even with no call to take known
    // passwords from.
    FailureTexts texts = scrubbed(nullptr, context, "Quelt could not check this action (budget).", "budget");
    EXPECT_EQ(texts.reason, "Quelt could not check this action (budget).");
    EXPECT_EQ(texts.why, "budget");
    // The cause of a failure can quote the input that broke the code. The password is recognised
    // here by the word in front of it, as there is no call that would name it.
    FailureTexts quoted = scrubbed(nullptr, context, "r", "ValueError: bad value password=hunter2hunter2");
    EXPECT_EQ(quoted.why.find("hunter2hunter2"), std::string::npos) << quoted.why;
}

TEST_F(HookFailsafe, MalformedCounterGrowsByOneEachTime) {
    count_malformed();
    count_malformed();
    store::Store handle(db());
    // The counter is kept as text in the log's meta table, so the second call has to read the
    // stored 1 back and write 2.
    EXPECT_EQ(handle.meta(std::string(MALFORMED_KEY)), "2");
}

TEST_F(HookFailsafe, FailureRecordsAreSkippedWhenTheLogCannotBeOpened) {
    // The data folder is a file: nothing can be opened, nothing fails.
    TemporaryFolder other;
    // A plain file stands where the data folder should be, so no database or marker can be created
    // below it.
    std::string blocked = (other.path() / "not-a-folder").string();
    test_support::write_file(blocked, "x");
    ScopedEnvironment broken("QUELT_HOME", blocked.c_str());
    // These calls have no result to compare. The test passes when none of them throws, because a
    // failure to record must not disturb the answer to the call. Only record_unparsed_hit reports
    // back, with false.
    count_malformed();
    log_failure(nullptr, "claude", "budget", Outcome{});
    HookCall call = tool_call();
    EXPECT_FALSE(record_unparsed_hit(call, *bait_hit(call, object_payload(), ""), 0));
    warn_broken_config();
}

TEST_F(HookFailsafe, BrokenSettingsAreNotedOncePerVersion) {
    std::filesystem::path yaml = folder.path() / "local.yaml";
    std::filesystem::path marker = folder.path() / ".config-error-notified";
    // The unclosed bracket makes the settings unreadable, and the text is 15 bytes long. That
    // number returns below as the part of the marker after its first colon.
    test_support::write_file(yaml, "default_mode: [");
    warn_broken_config();
    ASSERT_TRUE(std::filesystem::exists(marker));
    std::string first = test_support::read_file(marker);
    EXPECT_EQ(first.find('\n'), std::string::npos);
    std::string size = first.substr(first.find(':') + 1);
    EXPECT_EQ(size, "15");
    // The time of the last write shows whether the marker was written again, which comparing its
    // content could not tell for an equal version.
    auto written = std::filesystem::last_write_time(marker);
    // The same version: the marker is left alone.
    warn_broken_config();
    EXPECT_EQ(std::filesystem::last_write_time(marker), written);
    // One more bracket makes the file 16 bytes long. The marker holds the size, so it differs even
    // if the file's time has not moved on between the two writes.
    test_support::write_file(yaml, "default_mode: [[");
    warn_broken_config();
    EXPECT_NE(test_support::read_file(marker), first);
}

// ---- Checks --------------------------------------------------------------------------------

TEST(HookChecks, PromptOriginFollowsTheEntryPointAndPermissionMode) {
    // entry is a pointer so that a null can stand for a missing variable, apart from one that is
    // set but empty.
    struct Case {
        const char* entry;
        std::string permission_mode;
        std::string origin;
    };
    // The entry point is compared without regard to case, while the permission mode must match
    // exactly. A scripted entry point decides by itself; bypassPermissions only turns what would
    // be human into unknown.
    for (const Case& c : std::vector<Case>{{"sdk-cli", "", "scripted"},
                                           {"SDK-CLI", "", "scripted"},
                                           {"sdk-cli", "bypassPermissions", "scripted"},
                                           {"Claude-Code-GitHub-Action", "", "scripted"},
                                           {"cli", "default", "human"},
                                           {"CLI", "", "human"},
                                           {" cli", "", "unknown"},  // not trimmed
                                           {"cli", "bypassPermissions", "unknown"},
                                           {"cli", "BypassPermissions", "human"},  // compared exactly
                                           {"vscode", "", "unknown"},
                                           {"", "", "unknown"},
                                           {nullptr, "bypassPermissions", "unknown"},
                                           {nullptr, "", "unknown"}}) {
        // Made inside the loop, so the variable is put back before the next case sets its own.
        ScopedEnvironment entry("CLAUDE_CODE_ENTRYPOINT", c.entry);
        HookCall call = tool_call();
        call.permission_mode = c.permission_mode;
        EXPECT_EQ(prompt_origin(call), c.origin) << (c.entry ? c.entry : "(none)");
    }
}

TEST(HookChecks, UnresolvedModeAsksTheCategoriesTheToolMayTouch) {
    // The cases differ in three inputs: the tool, what a check left undone, and whether the parse
    // itself is in doubt. modes gives the settings to ask, and mode is the strictest one expected
    // among the categories concerned.
    struct Case {
        std::string tool;
        std::string unchecked;
        bool parse;
        config::ModeMap modes;
        std::string mode;
    };
    // In the first case egress is set to block, but Read is only asked about credentials, so the
    // answer is ask. With the parse flag off, the tool's own categories no longer count: Bash with
    // a blocked egress gives observe, unless an unchecked note brings a category in.
    for (const Case& c : std::vector<Case>{
             {"Read", "", true, {{"credential", "ask"}, {"egress", "block"}}, "ask"},
             {"Read", "", true, {{"egress", "block"}}, "observe"},
             {"apply_patch", "", true, {{"destructive", "block"}}, "block"},
             {"WebFetch", "", true, {{"egress", "ask"}, {"credential", "block"}}, "ask"},
             {"mcp__github__create_issue", "", true, {{"egress", "block"}}, "block"},
             {"Bash", "", true, {{"package_install", "block"}}, "block"},
             {"WebFetch", std::string(DECOYS_UNCHECKED), true, {{"credential", "block"}}, "block"},
             {"Bash", "5 characters past the parse limit", false, {{"credential", "ask"}, {"egress", "block"}}, "ask"},
             {"Bash", "", false, {{"credential", "block"}}, "observe"},
             {"Read", std::string(DECOYS_UNCHECKED), true, {{"egress", "block"}}, "observe"},
             // A cut secret-egress scan also asks the egress mode.
             {"Read", std::string(SECRET_EGRESS_UNCHECKED), false, {{"egress", "block"}}, "block"},
             {"Read", std::string(SECRET_EGRESS_UNCHECKED), false, {{"credential", "ask"}}, "ask"},
             // The tool's name, else the event's, picks the categories.
             {"", std::string(DECOYS_UNCHECKED), true, {{"egress", "block"}}, "block"},
             {"afterMCPExecution", "", true, {{"destructive", "block"}}, "block"},
             {"mcp:notion", "", true, {{"destructive", "block"}, {"egress", "ask"}}, "ask"},
             {"Bash", "", false, {{"egress", "block"}}, "observe"},
         }) {
        HookCall call = tool_call(c.tool);
        call.unchecked = c.unchecked;
        // The default mode is observe, so a category that should not have been asked shows up as a
        // stricter mode than expected, and one that was missed shows up as observe.
        EXPECT_EQ(unresolved_mode(call, settings(false, "observe", c.modes), c.parse), c.mode) << c.tool;
    }
}

}  // namespace
}  // namespace quelt_local::hook
