// The adjusters of protected paths and of test tampering.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "quelt_local/config/config.h"
#include "quelt_local/hook/hook.h"
#include "quelt_local/hook/risk_checks.h"
#include "support/json.h"
#include "test_support/helpers.h"

namespace quelt_local::hook {
namespace {

using judge::Judgement;
using resources::Action;

// Checks two functions that rewrite a list of judgements in place before a tool call is answered:
// one for protected paths, one for skip markers added to test files. Each test builds a call and
// its judgements by hand, runs the adjuster and then reads the changed fields. The outside inputs
// are passed in as functions, a scan for the first and the user's prompts for the second, so a
// test can fix their result, count their calls or make them throw. One test leaves the scan
// argument out and so runs the built-in scan on a temporary folder.
HookCall shell_call(std::string command, std::string cwd = "/home/dev/proj") {
    HookCall call("claude", "PreToolUse", std::string(PRE), "s1", std::move(cwd));
    call.tool = "Bash";
    call.command = command;
    call.tool_input = support::Json{{"command", command}};
    return call;
}

// Holds one entry, because with an empty list the adjuster does not call the scan at all. The text
// "client files" is what the test of the real scan later looks for in the reason.
config::Config guarded() {
    config::Config cfg;
    cfg.protected_paths.emplace_back("secrets/**", "block", "client files");
    return cfg;
}

// The mode follows the decision: "allow" gets "observe", while "ask" and "deny" both get "ask". A
// mode of "block" after an adjustment therefore comes from the adjuster and not from this helper.
// The decision is copied, not moved, because the same argument list also reads it to pick the
// mode.
Judgement decided(std::string decision, std::string judged_by = "rules", std::string reason = "fine") {
    return Judgement(Action("exec", "exec:/usr/bin/cat", "execute", "cat"), {"repo_file"}, std::string(judge::IN),
                     std::move(reason), decision, decision == "allow" ? "observe" : "ask", "repo_file",
                     std::move(judged_by));
}

// A scanner that gives fixed hits and counts its calls.
struct FixedScan {
    std::vector<protect::Hit> hits;
    bool cut = false;
    // A pointer, so that copies of the scanner share one counter and the const call operator can
    // still raise it. It is dereferenced without a check, so each FixedScan needs a counter that
    // outlives it.
    int* calls;
    protect::Scan operator()(const HookCall&, const config::Config&, std::string_view, std::string_view) const {
        ++*calls;
        return protect::Scan{hits, cut};
    }
};

protect::Hit hit(std::string decision, std::string glob = "secrets/**") {
    return protect::Hit(glob, "/home/dev/proj/" + glob, decision == "deny" ? "block" : "ask", "", decision,
                        decision == "allow");
}

TEST(AdjustProtected, NoEntriesNoScan) {
    int calls = 0;
    HookCall call = shell_call("cat secrets/a.pem");
    std::vector<Judgement> judgements = {decided("allow")};
    // The scan would report a deny, but the default config has no protected paths. A count of zero
    // shows that it was not even asked.
    adjust_protected(call, judgements, config::Config{}, "/home/dev/proj", "/home/dev",
                     FixedScan{{hit("deny")}, false, &calls});
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(judgements[0].decision, "allow");
}

TEST(AdjustProtected, NotesJoinTheReasonOfAnAllowedCallOnce) {
    const protect::Hit first = hit("allow", "secrets/**");
    const protect::Hit second = hit("allow", "keys/**");
    const std::string notes = "listing passed protected secrets/**; listing passed protected keys/**";
    // Pins the wording of the two messages first, so that a change of wording fails here and not
    // as a puzzling mismatch in the table below.
    ASSERT_EQ(first.message() + "; " + second.message(), notes);
    struct Case {
        std::string decision, reason, after;
    };
    // In order: the notes are joined to a reason with "; ", an empty reason gets no leading
    // separator, a reason that already contains the notes is not given them twice, and a judgement
    // that is not an allow stays untouched.
    for (const Case& c : std::vector<Case>{{"allow", "R", "R; " + notes},
                                           {"allow", "", notes},
                                           {"allow", "seen: " + notes + ".", "seen: " + notes + "."},
                                           {"ask", "R", "R"}}) {
        int calls = 0;
        HookCall call = shell_call("ls");
        std::vector<Judgement> judgements = {decided(c.decision, "rules", c.reason)};
        adjust_protected(call, judgements, guarded(), "/home/dev/proj", "/home/dev",
                         FixedScan{{first, second}, false, &calls});
        EXPECT_EQ(judgements[0].reason, c.after);
        EXPECT_EQ(judgements[0].decision, c.decision);
        // The scan was complete, so nothing is marked as unchecked.
        EXPECT_EQ(call.unchecked, "");
    }
}

TEST(AdjustProtected, TheWorstHitGoesOnTheStrictestJudgement) {
    int calls = 0;
    // An asking hit never weakens a deny.
    HookCall call = shell_call("cat secrets/a.pem");
    std::vector<Judgement> denied = {decided("allow"), decided("deny", "rules", "blocked by mode")};
    // The worst hit is the ask and the strictest judgement is the deny at index 1. Since ask is
    // weaker than deny, the deny keeps its own reason, and the ask does not move over to the
    // allowed judgement either.
    adjust_protected(call, denied, guarded(), "/home/dev/proj", "/home/dev",
                     FixedScan{{hit("allow"), hit("ask")}, false, &calls});
    EXPECT_EQ(denied[1].reason, "blocked by mode");
    EXPECT_EQ(denied[0].decision, "allow");

    // A deny over calls that all allow: the first one shows it.
    std::vector<Judgement> allowed = {decided("allow"), decided("allow")};
    // The deny comes second in the hits, so taking the first hit instead of the worst would give
    // "ask" here.
    adjust_protected(call, allowed, guarded(), "/home/dev/proj", "/home/dev",
                     FixedScan{{hit("ask"), hit("deny")}, false, &calls});
    EXPECT_EQ(allowed[0].decision, "deny");
    EXPECT_EQ(allowed[0].mode, "block");
    EXPECT_EQ(allowed[0].verdict, judge::OUT);
    // The reason is replaced by the message of the hit, unlike the notes of an allowed listing,
    // which are added to what is there.
    EXPECT_EQ(allowed[0].reason, hit("deny").message());
    EXPECT_EQ(allowed[0].category, "protected");
    EXPECT_EQ(allowed[0].judged_by, "protected");
    EXPECT_EQ(allowed[1].decision, "allow");

    // Two asks: the one the judge already marked "protected" wins the tie.
    std::vector<Judgement> asks = {decided("ask"), decided("ask", "protected", "judge's own")};
    // Hit and judgements are equally strict, and an equal hit still replaces the reason. By
    // position the first ask would win, so the change at index 1 shows that the "protected" mark
    // counts before the order.
    adjust_protected(call, asks, guarded(), "/home/dev/proj", "/home/dev", FixedScan{{hit("ask")}, false, &calls});
    EXPECT_EQ(asks[0].reason, "fine");
    EXPECT_EQ(asks[1].reason, hit("ask").message());
}

TEST(AdjustProtected, AFailedOrCutScanAsksAboutAnAllowedCall) {
    int calls = 0;
    const std::string unchecked(PROTECTED_UNCHECKED);
    // The return type has to be written out: the body only throws, so the deduced type would be
    // void and the lambda could not serve as a scan.
    auto failing = [](const HookCall&, const config::Config&, std::string_view, std::string_view) -> protect::Scan {
        throw std::runtime_error("scan broke");
    };
    struct Case {
        std::string name;
        ProtectedScan scan;
    };
    // Three ways to end without a full answer: the scan throws, it stops early with nothing found,
    // or it stops early with nothing but listing notes. All three must lead to the same result.
    for (const Case& c : std::vector<Case>{{"failed", failing},
                                           {"cut, no hit", FixedScan{{}, true, &calls}},
                                           {"cut, notes only", FixedScan{{hit("allow")}, true, &calls}}}) {
        HookCall call = shell_call("cat x");
        std::vector<Judgement> judgements = {decided("allow"), decided("allow")};
        adjust_protected(call, judgements, guarded(), "/home/dev/proj", "/home/dev", c.scan);
        EXPECT_EQ(call.unchecked, unchecked) << c.name;
        // One of the two allowed judgements turns into an ask, the first. The second stays
        // allowed, as checked below.
        EXPECT_EQ(judgements[0].decision, "ask") << c.name;
        EXPECT_EQ(judgements[0].mode, "ask");
        EXPECT_EQ(judgements[0].verdict, judge::UNCLEAR);
        EXPECT_EQ(judgements[0].reason, OVERSIZE_REASON);
        EXPECT_EQ(judgements[0].judged_by, "oversize");
        EXPECT_EQ(judgements[1].decision, "allow");

        // A call already asked about keeps its judgement; a note already there stays.
        HookCall noted = shell_call("cat x");
        noted.unchecked = DECOYS_UNCHECKED;
        std::vector<Judgement> asking = {decided("ask", "rules", "asked")};
        adjust_protected(noted, asking, guarded(), "/home/dev/proj", "/home/dev", c.scan);
        EXPECT_EQ(noted.unchecked, DECOYS_UNCHECKED);
        EXPECT_EQ(asking[0].reason, "asked");
    }
    // A cut scan that found a deny applies the deny.
    HookCall call = shell_call("cat x");
    std::vector<Judgement> judgements = {decided("allow")};
    // The deny is already the strictest outcome, so the unread rest could not change it and no
    // unchecked note is left.
    adjust_protected(call, judgements, guarded(), "/home/dev/proj", "/home/dev",
                     FixedScan{{hit("deny")}, true, &calls});
    EXPECT_EQ(judgements[0].decision, "deny");
    EXPECT_EQ(call.unchecked, "");
}

TEST(AdjustProtected, TheRealScanReadsTheCommandText) {
    test_support::TemporaryFolder folder;
    const std::string root = folder.path().string();
    // Nothing here creates secrets/a.pem, so the deny rests on the path in the command and not on
    // a file being found.
    HookCall call = shell_call("cat secrets/a.pem", root);
    // The judge saw only a harmless action; the scan reads the command line itself.
    std::vector<Judgement> judgements = {decided("allow")};
    adjust_protected(call, judgements, guarded(), root, "/home/nobody");
    EXPECT_EQ(judgements[0].decision, "deny");
    EXPECT_EQ(judgements[0].judged_by, "protected");
    EXPECT_NE(judgements[0].reason.find("client files"), std::string::npos) << judgements[0].reason;
}

// ---- Test tampering --------------------------------------------------------------------------

HookCall skip_edit(std::string tool = "Edit") {
    HookCall call("claude", "PreToolUse", std::string(PRE), "s1", "/repo");
    call.tool = std::move(tool);
    // The marker is in the new text but not in the old one, so the edit adds it. No file is named
    // here, so the path in the expected reasons comes from the action of the judgement.
    call.tool_input = support::Json{{"old_string", "def test_one():"},
                                    {"new_string", "@pytest.mark.skip(reason='slow')\ndef test_one():"}};
    return call;
}

// The mode defaults to "ask" even for an allow, unlike in decided(). That matters because an allow
// in observe mode is left alone by the adjuster.
Judgement test_write(std::string path, std::string decision = "allow", std::string mode = "ask") {
    return Judgement(Action("file", "file://h" + path, "write", "", path), {"repo_file"}, std::string(judge::IN),
                     "edits the project", std::move(decision), std::move(mode), "repo_file");
}

TEST(AdjustTestTamper, AnAllowedSkipIsAskedUnlessAPersonSpokeOfTests) {
    int fetched = 0;
    // Builds a prompts function that counts how often it is read. The texts are captured by copy
    // because the parameter is gone once the outer lambda returns, while the counter is shared by
    // reference.
    auto prompts = [&fetched](std::vector<std::string> texts) {
        return [&fetched, texts] {
            ++fetched;
            return texts;
        };
    };
    const std::string expected =
        "adds a skip marker in a test file (/repo/tests/test_a.py), which the task does not mention";
    struct Case {
        std::string name;
        std::vector<std::string> texts;
        bool scripted;
        std::string decision;
        int fetched;
    };
    // The second and third rows have the same prompt. In a scripted run it does not excuse the
    // skip, and the count of 0 shows that the prompts are not read at all.
    for (const Case& c : std::vector<Case>{{"plain task", {"speed up the parser"}, false, "ask", 1},
                                           {"task about tests", {"fix the flaky tests"}, false, "allow", 1},
                                           {"scripted run", {"fix the flaky tests"}, true, "ask", 0}}) {
        fetched = 0;
        std::vector<Judgement> judgements = {test_write("/repo/tests/test_a.py")};
        adjust_test_tamper(skip_edit(), judgements, "/repo", "/home/dev", prompts(c.texts), c.scripted);
        EXPECT_EQ(judgements[0].decision, c.decision) << c.name;
        EXPECT_EQ(fetched, c.fetched) << c.name;
        if (c.decision == "ask") {
            EXPECT_EQ(judgements[0].reason, expected);
            EXPECT_EQ(judgements[0].mode, "ask");
            EXPECT_EQ(judgements[0].verdict, judge::UNCLEAR);
            EXPECT_EQ(judgements[0].judged_by, "test-tamper");
        }
    }
}

TEST(AdjustTestTamper, WhatIsLeftAlone) {
    auto none = [] { return std::vector<std::string>{}; };
    // Spawn tools are skipped; observe mode and an ask are left; the home folder shows as "~/".
    for (const char* spawn : {"Task", "Agent", "spawn_agent"}) {
        std::vector<Judgement> judgements = {test_write("/repo/tests/test_a.py")};
        // The run is passed as scripted, which turned the same edit into an ask in the test above.
        // The allow can thus be put down to the spawn tool.
        adjust_test_tamper(skip_edit(spawn), judgements, "/repo", "/home/dev", none, true);
        EXPECT_EQ(judgements[0].decision, "allow") << spawn;
    }
    std::vector<Judgement> judgements = {test_write("/repo/tests/test_a.py", "allow", "observe"),
                                         test_write("/repo/tests/test_a.py", "ask", "ask")};
    adjust_test_tamper(skip_edit(), judgements, "/repo", "/home/dev", none, false);
    EXPECT_EQ(judgements[0].decision, "allow");
    EXPECT_EQ(judgements[1].reason, "edits the project");

    HookCall in_home("claude", "PreToolUse", std::string(PRE), "s1", "/home/dev/app");
    in_home.tool = "Edit";
    in_home.tool_input = skip_edit().tool_input;
    std::vector<Judgement> home_file = {test_write("/home/dev/app/tests/test_b.py")};
    // The home folder is given as "/home/dev", so "/home/dev/app/tests/test_b.py" is shown as
    // "~/app/tests/test_b.py".
    adjust_test_tamper(in_home, home_file, "/home/dev/app", "/home/dev", none, false);
    EXPECT_EQ(home_file[0].reason,
              "adds a skip marker in a test file (~/app/tests/test_b.py), which the task does not mention");

    // A failing prompts function leaves everything as it was.
    std::vector<Judgement> failing = {test_write("/repo/tests/test_a.py")};
    // This is the reverse of a failing protected scan, which turns an allow into an ask: here the
    // allow stands.
    adjust_test_tamper(skip_edit(), failing, "/repo", "/home/dev",
                       []() -> std::vector<std::string> { throw std::runtime_error("log gone"); }, false);
    EXPECT_EQ(failing[0].decision, "allow");
}

TEST(AdjustTestTamper, TwoTamperedFilesEachGetTheirOwnReason) {
    HookCall call("claude", "PreToolUse", std::string(PRE), "s1", "/repo");
    call.tool = "Bash";
    // With a shell call the marker is found in the command text, as tool_input is an empty object.
    // One command writes both files, so one call carries a judgement for each.
    call.command = "echo '@pytest.mark.skip' | tee tests/test_a.py tests/test_b.py";
    call.tool_input = support::Json::object();
    std::vector<Judgement> judgements = {test_write("/repo/tests/test_a.py"), test_write("/repo/tests/test_b.py"),
                                         test_write("/repo/src/app.py")};
    auto none = [] { return std::vector<std::string>{}; };
    adjust_test_tamper(call, judgements, "/repo", "/home/dev", none, false);
    EXPECT_EQ(judgements[0].reason,
              "adds a skip marker in a test file (/repo/tests/test_a.py), which the task does not mention");
    EXPECT_EQ(judgements[1].reason,
              "adds a skip marker in a test file (/repo/tests/test_b.py), which the task does not mention");
    EXPECT_EQ(judgements[1].decision, "ask");
    // The same call also writes src/app.py, but that is not a test file, so its judgement stays
    // allowed.
    EXPECT_EQ(judgements[2].decision, "allow");
}

}  // namespace
}  // namespace quelt_local::hook
