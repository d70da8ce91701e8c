// `quelt rules` through the built binary, with a fresh data folder that is
// also the home folder and no device record (so every save is "not synced").
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <regex>

#include "test_support/helpers.h"

namespace fs = std::filesystem;
using namespace test_support;

namespace {

// Expected right after a run queues a change for the account; runs that queue nothing must print
// no such line. It ends in a newline so it can be joined into whole-output comparisons.
constexpr std::string_view NOT_SYNCED =
    "(Not synced yet: not logged in: your rules work here and will sync after `quelt login`.)\n";

// A rule of each shape the cases need: two valid ones, and one whose file
// target the rule model refuses (it is skipped by the rule set).
const char* const FINANCE =
    R"({"id": "r-1a2b3c4d", "name": "Stay out of finance", "effect": "block", "agents": ["*"], "kind": "files",
        "targets": ["~/finance/**"]})";
// Covers two of the agents by their stored names, which the output prints as "Claude Code, Codex",
// so a test with another agent falls outside it. Like the finance rule it has no "rev", which
// matters when it is removed.
const char* const DESTROY =
    R"({"id": "r-00000001", "name": "No terraform destroy", "effect": "block", "agents": ["claude", "codex"],
        "kind": "commands", "targets": ["terraform destroy"]})";
// The lone * in "targets" is what gets it refused for files; the tests rely on it still being
// valid JSON with an id, so it can be listed and switched off.
const char* const EVERY_FILE =
    R"({"id": "r-00000002", "name": "Every file", "effect": "alert", "agents": ["*"], "kind": "files",
        "targets": ["*"]})";

// Each test writes a rules file, runs the binary as a user would, then checks exit code, both
// output streams and what is left on disk. GoogleTest builds a new fixture object per test, so
// rules never carry over between tests, while several runs inside one test share the same folder
// and see each other's saves.
class RulesCommand : public ::testing::Test {
protected:
    RunResult run(const std::vector<std::string>& arguments, const std::string& input = "") {
        std::vector<std::string> words = {"rules"};
        words.insert(words.end(), arguments.begin(), arguments.end());
        return run_quelt(words, input,
                         {"QUELT_HOME=" + folder_.path().string(), "HOME=" + folder_.path().string(), "TZ=UTC"});
    }

    // Splices the rule texts in unparsed, so a test can store duplicates or rules the program
    // refuses. Two rules A and B give {"format": 1, "rules": [A, B]}. No "pending" key is written,
    // so a queue found later was put there by the command under test.
    void write_rules(const std::vector<const char*>& rules) {
        std::string text = R"({"format": 1, "rules": [)";
        // The first index is 0, so no comma precedes the first rule. One side of the + must be a
        // std::string, as two character pointers can't be added.
        for (std::size_t index = 0; index < rules.size(); ++index) text += (index ? ", " : "") + std::string(rules[index]);
        write_file(rules_path(), text + "]}\n");
    }

    fs::path rules_path() const { return folder_.path() / "rules.json"; }
    // Reads the disk again on each call, so call it after the run whose effect is being checked; a
    // value kept from earlier won't change.
    nlohmann::json stored() const { return nlohmann::json::parse(read_file(rules_path())); }
    // Returns a copy of the first rule with this id, or a JSON null if there is none. Reading a
    // key of that null gives null again, so comparing a field fails the test rather than throwing.
    nlohmann::json stored_rule(const std::string& id) const {
        // The parsed file needs a name: looping straight over `stored()["rules"]` would refer into
        // a temporary already destroyed.
        nlohmann::json file = stored();
        for (const auto& rule : file["rules"])
            if (rule["id"] == id) return rule;
        return nullptr;
    }

    TemporaryFolder folder_;
};

// A mixed request succeeds in part: the known id is saved although the other is unknown, and the
// exit code still reports the failure.
TEST_F(RulesCommand, SettingAnEffectNamesTheMissingIdsSavesAndStampsTheRest) {
    write_rules({FINANCE, DESTROY});
    RunResult result = run({"ask", "r-00000001", "r-00000009"});
    EXPECT_EQ(result.exit_code, 1) << result.err;
    EXPECT_EQ(result.out, "No rule r-00000009. See `quelt rules`.\n" + std::string(NOT_SYNCED) +
                              "r-00000001   ASK    No terraform destroy  (Claude Code, Codex)\n");
    EXPECT_EQ(result.err, "");
    nlohmann::json rule = stored_rule("r-00000001");
    EXPECT_EQ(rule["effect"], "ask");
    // `regex_match` must cover the whole string, so 2025-01-02T03:04:05+00:00 passes, while a
    // trailing Z or fractions of a second would fail.
    EXPECT_TRUE(std::regex_match(rule["updated_at"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00)")));
    EXPECT_TRUE(rule["updated_via"].get<std::string>().starts_with("cli:"));
    // The rule that wasn't named must not be stamped just because the file was rewritten.
    EXPECT_FALSE(stored_rule("r-1a2b3c4d").contains("updated_at"));
    // ASSERT ends the test here on a wrong size, since the next line indexes the first entry.
    ASSERT_EQ(stored()["pending"].size(), 1u);
    EXPECT_EQ(stored()["pending"][0]["rule"]["id"], "r-00000001");
}

// The same missing id given twice is also named twice, so missing ids are reported as typed.
TEST_F(RulesCommand, EveryIdMissingLeavesTheFileUntouched) {
    write_rules({FINANCE});
    std::string before = read_file(rules_path());
    RunResult result = run({"block", "r-00000009", "r-00000009"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "No rule r-00000009, r-00000009. See `quelt rules`.\n");
    // Compares the raw text, so even a rewrite with the same rules in other formatting would fail.
    EXPECT_EQ(read_file(rules_path()), before);
}

// The finance rule is already "block", so asking for it again changes nothing. Unlike missing ids,
// a known id given twice is listed once.
TEST_F(RulesCommand, AnEffectAlreadySetIsSavedUnchangedAndUnstamped) {
    write_rules({FINANCE});
    RunResult result = run({"block", "r-1a2b3c4d", "r-1a2b3c4d"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // Nothing new is queued, so there is no sync note.
    EXPECT_EQ(result.out, "r-1a2b3c4d   BLOCK  Stay out of finance  (all agents)\n");
    EXPECT_FALSE(stored_rule("r-1a2b3c4d").contains("updated_at"));
}

// The two runs work on one file, and their order matters: the refused one must leave it intact for
// the second to start from.
TEST_F(RulesCommand, ASkippedRuleCanOnlyBeSwitchedOff) {
    write_rules({FINANCE, EVERY_FILE});
    std::string before = read_file(rules_path());
    // Even a rule met earlier in the file is not saved.
    RunResult refused = run({"block", "r-1a2b3c4d", "r-00000002"});
    EXPECT_EQ(refused.exit_code, 1);
    // The valid first id must not be reported as changed either, as the refusal covers the whole
    // request.
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err,
              "quelt: r-00000002 is not checked (file target '*' matches no file; use ** to mean every file). Remove "
              "it with `quelt rules rm r-00000002`, or re-add it with ** where it says *.\n");
    EXPECT_EQ(read_file(rules_path()), before);

    // Off is accepted although the target is still refused, so a rule that can't be checked can be
    // silenced without mending it first.
    RunResult off = run({"off", "r-00000002"});
    EXPECT_EQ(off.exit_code, 0) << off.err;
    EXPECT_EQ(off.out, std::string(NOT_SYNCED) + "r-00000002   OFF    Every file  (all agents)\n");
    nlohmann::json rule = stored_rule("r-00000002");
    EXPECT_EQ(rule["effect"], "off");
    EXPECT_EQ(rule["targets"], nlohmann::json::array({"*"}));  // carried as it stands
    EXPECT_TRUE(rule.contains("updated_at"));

    // A skipped rule stays in the listing with its reason. Only this part is searched for, because
    // the finance rule is listed too.
    RunResult listed = run({});
    EXPECT_NE(listed.out.find("r-00000002   OFF    Every file  (all agents)  (skipped: file target '*' matches no "
                              "file; use ** to mean every file)\n    not checked. Remove it with `quelt rules rm "
                              "r-00000002`, or re-add it with ** where it says *.\n"),
              std::string::npos)
        << listed.out;
}

TEST_F(RulesCommand, RemovingWithYesDeletesTheRulesOutright) {
    write_rules({FINANCE, DESTROY});
    // Without a terminal nothing is asked: it says what did not happen.
    RunResult unasked = run({"rm", "r-1a2b3c4d"});
    EXPECT_EQ(unasked.exit_code, 1);
    EXPECT_EQ(unasked.out, "r-1a2b3c4d   BLOCK  Stay out of finance  (all agents)\n"
                           "Not removed: add -y to confirm when not running in a terminal.\n");
    // The preview line above lists the rule, but both rules must still be in the file.
    EXPECT_EQ(stored()["rules"].size(), 2u);
    RunResult result = run({"rm", "r-1a2b3c4d", "r-00000001", "-y"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "r-1a2b3c4d   BLOCK  Stay out of finance  (all agents)\n"
                          "r-00000001   BLOCK  No terraform destroy  (Claude Code, Codex)\n"
                          "Deleted 2.\n");
    // The array is empty: no entry marked as deleted stays behind for rules without a "rev".
    EXPECT_EQ(stored()["rules"], nlohmann::json::array());
    // Neither rule ever reached the account, so nothing is queued for it.
    EXPECT_EQ(stored()["pending"], nlohmann::json::array());
}

// Also covers the longer spellings `remove` and `--yes`, and a request where one of two ids is
// unknown.
TEST_F(RulesCommand, RemovingAnAccountRuleQueuesItsDeletion) {
    // "rev" is what sets this rule apart from those in the previous test. It has no "effect"
    // either, and the listing below shows it as BLOCK.
    write_rules({R"({"id": "r-1a2b3c4d", "name": "Stay out of finance", "agents": ["*"], "kind": "files",
                    "targets": ["~/finance/**"], "rev": 4})",
                 DESTROY});
    RunResult result = run({"remove", "r-1a2b3c4d", "r-00000009", "--yes"});
    EXPECT_EQ(result.exit_code, 1) << result.err;
    EXPECT_EQ(result.out, "No rule r-00000009. See `quelt rules`.\n"
                          "r-1a2b3c4d   BLOCK  Stay out of finance  (all agents)\n" +
                              std::string(NOT_SYNCED) + "Deleted 1.\n");
    // The queued entry holds just the id and the revision the deletion is based on, here the
    // rule's own 4. Comparing the whole array also proves that the unnamed rule queued nothing.
    EXPECT_EQ(stored()["pending"],
              nlohmann::json::parse(R"([{"op": "delete", "id": "r-1a2b3c4d", "base_rev": 4}])"));
}

// Two rules sharing one id can be read but not saved, so the error is about the save and not about
// an unreadable file.
TEST_F(RulesCommand, ARefusedSaveStopsWithoutTouchingTheFile) {
    write_rules({FINANCE, FINANCE});
    std::string before = read_file(rules_path());
    RunResult result = run({"ask", "r-1a2b3c4d"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    // Only the opening is fixed; the reason after it is left free to change.
    EXPECT_TRUE(result.err.starts_with("quelt: not saved: ")) << result.err;
    EXPECT_EQ(read_file(rules_path()), before);
}

TEST_F(RulesCommand, ALockThatCannotBeTakenStopsTheSave) {
    write_rules({FINANCE});
    std::string before = read_file(rules_path());
    // A directory under the lock file's name makes opening it for writing fail, whichever user
    // runs the test. The system's own error text ends the message.
    fs::create_directory(folder_.path() / "rules.json.lock");
    RunResult result = run({"off", "r-1a2b3c4d"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "quelt: not saved: cannot open lock file " + (folder_.path() / "rules.json.lock").string() +
                              ": Is a directory\n");
    EXPECT_EQ(read_file(rules_path()), before);
}

// Every handler stops over a rules file that can't be read, with a way to
// mend it that keeps the person's rules: the copy last saved when there is one.
TEST_F(RulesCommand, AnUnreadableRulesFileStopsEveryHandler) {
    // This is valid JSON but an array, so it is the expected shape that fails here, not the
    // parsing.
    write_file(rules_path(), "[1]\n");
    const std::string path = rules_path().string();
    const std::string opening =
        "quelt: your rules file could not be read (" + path + R"(: expected {"format": 1, "rules": [...]}). )";
    const std::string aside = "Moving the file aside (mv " + path + " " + path + ".damaged) starts again with no rules.\n";
    // An empty rule list, hence the "(0 rules)" in the second expected message.
    const std::string saved = R"({"format": 1, "rules": []})";
    // The order is tied to the loop below: the first message is for a folder without a .bak copy,
    // the second for one that has it.
    const std::string expected[] = {
        opening + "Make " + path + " a readable rules file again. " + aside,
        opening + "Make " + path + " a readable rules file again; or put back the copy of your rules as Quelt last "
                  "saved them (0 rules): cp " + path + ".bak " + path + ". " + aside,
    };
    for (const std::string& said : expected) {
        // One call for each handler: listing, showing, testing, changing an effect and removing.
        // All must give the same message.
        for (const auto& arguments : std::vector<std::vector<std::string>>{
                 {}, {"show", "r-1a2b3c4d"}, {"test", "ls"}, {"off", "r-1a2b3c4d"}, {"rm", "r-1a2b3c4d", "-y"}}) {
            RunResult result = run(arguments);
            EXPECT_EQ(result.exit_code, 1);
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.err, said);
        }
        // No handler may repair or replace the damaged file by itself.
        EXPECT_EQ(read_file(rules_path()), "[1]\n");
        // Written at the end of the first pass, so the second finds a backup and expects the
        // longer advice.
        write_file(path + ".bak", saved);
    }
}

TEST_F(RulesCommand, TestingACommandShowsWhatItTouchesAndTheVerdict) {
    write_rules({FINANCE, DESTROY});
    // The working folder is the home folder itself, so the address below is a bare "~".
    RunResult blocked = run({"test", "terraform destroy", "--cwd", folder_.path().string()});
    EXPECT_EQ(blocked.exit_code, 0) << blocked.err;
    // Addresses of this computer's things without its name; paths with the home folder as "~".
    EXPECT_TRUE(blocked.out.starts_with("  touches terraform:~ (delete)\n"))
        << blocked.out;
    EXPECT_TRUE(blocked.out.ends_with("  BLOCK  r-00000001 No terraform destroy\nBLOCK: by your rules.\n"))
        << blocked.out;

    // Cursor is not among the rule's agents.
    RunResult other_agent = run({"test", "terraform destroy", "--agent", "cursor"});
    EXPECT_TRUE(other_agent.out.ends_with("ALLOW: none of your rules covers this (the task check still applies).\n"))
        << other_agent.out;

    // The folder is made absolute with ".." folded.
    fs::create_directories(folder_.path() / "finance");
    // `/` on paths keeps the "..", so the program receives it unfolded. "other" is never created,
    // so the folding can't depend on it existing. The relative q3.csv then lands in ~/finance and
    // meets the finance rule.
    RunResult folded = run({"test", "cat q3.csv", "--cwd", (folder_.path() / "other" / ".." / "finance").string()});
    EXPECT_TRUE(folded.out.starts_with("  touches ~/finance/q3.csv (read)\n")) << folded.out;
    EXPECT_TRUE(folded.out.ends_with("BLOCK: by your rules.\n")) << folded.out;

    // The finance rule names no verbs, so a plain read is blocked as well.
    RunResult reading = run({"test", "cat ~/finance/q3.csv"});
    EXPECT_EQ(reading.out, "  touches ~/finance/q3.csv (read)\n"
                           "  only reads (rules whose verbs leave out read skip it)\n"
                               "  BLOCK  r-1a2b3c4d Stay out of finance\nBLOCK: by your rules.\n");
}

// Every path on this computer reads the same way, the home folder as "~"; a
// program run in a folder is said to run there, not to touch the folder.
TEST_F(RulesCommand, TestingWritesEveryLocalAddressInOneStyle) {
    write_rules({FINANCE});
    const fs::path project = folder_.path() / "project";
    fs::create_directories(project);
    struct Case {
        std::string command;
        std::string lines;  // what the command does, before the verdict
    };
    // The last case shows that a `cd` inside the command wins over --cwd: git status is said to
    // run in /tmp, not in ~/project.
    const Case cases[] = {
        {"git prune", "  runs `git prune` in ~/project (execute)\n"},
        {"terraform destroy", "  touches terraform:~/project (delete)\n"},
        {"cat ~/finance/q3.csv /etc/hosts",
         "  touches ~/finance/q3.csv (read)\n  touches /etc/hosts (read)\n"},
        {"cd /tmp && git status", "  runs `git status` in /tmp (execute)\n"},
    };
    for (const Case& one : cases) {
        const RunResult result = run({"test", one.command, "--cwd", project.string()});
        // The cat case is covered by the finance rule and still exits with 0: the verdict is in
        // the text, not in the exit code.
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_TRUE(result.out.starts_with(one.lines)) << one.command << "\n" << result.out;
        // The full folder path must appear nowhere in the output, the verdict lines included.
        EXPECT_EQ(result.out.find(folder_.path().string()), std::string::npos) << result.out;
    }
}

// The rule's target matches the command exactly, so only its "off" effect can explain the ALLOW.
TEST_F(RulesCommand, TestingNeverHitsAnOffRule) {
    write_rules({R"({"id": "r-00000001", "name": "No terraform destroy", "effect": "off", "agents": ["*"],
                    "kind": "commands", "targets": ["terraform destroy"]})"});
    RunResult result = run({"test", "terraform destroy"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_TRUE(result.out.ends_with("ALLOW: none of your rules covers this (the task check still applies).\n"));
}

TEST_F(RulesCommand, ShowingARulePrintsItsExamplesHistoryNoteAndJson) {
    write_rules({R"({"id": "r-00000001", "name": "Keine Löschung", "effect": "block", "agents": ["claude"],
                    "kind": "commands", "targets": ["terraform destroy"]})"});
    RunResult result = run({"show", "r-00000001"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out,
              "r-00000001   BLOCK  Keine Löschung  (Claude Code)\n"
              "    Block Claude Code from running a command containing `terraform destroy`. (Checked on the laptop "
              "only: commands never leave it.)\n"
              "    What this rule will do (each example checked with your rule):\n"
              "      Would be blocked:\n"
              "        running `terraform destroy`\n"
              "        running `cd app && terraform destroy`\n"
              "      Would be allowed:\n"
              "        running `terraform`\n"
              "        Codex running `terraform destroy`\n"
              "        running `npm test`\n"
              "        running `git status`\n"
              "    no matches observed (no history on this laptop yet)\n"
              "{\n"
              "  \"agents\": [\n"
              "    \"claude\"\n"
              "  ],\n"
              "  \"effect\": \"block\",\n"
              "  \"id\": \"r-00000001\",\n"
              "  \"kind\": \"commands\",\n"
              "  \"name\": \"Keine L\\u00f6schung\",\n"
              "  \"targets\": [\n"
              "    \"terraform destroy\"\n"
              "  ]\n"
              "}\n");
}

// A deleted rule may stay in the file as an id with a "deleted" mark and no name or targets. It is
// left out of the count, and showing or changing it gets the same answer as an id that was never
// there.
TEST_F(RulesCommand, ListingSkipsDeletedRulesAndShowsNoHistory) {
    write_rules({FINANCE, R"({"id": "r-00000005", "deleted": true, "rev": 2})"});
    RunResult result = run({"ls"});
    EXPECT_EQ(result.out, "r-1a2b3c4d   BLOCK  Stay out of finance  (all agents)\n"
                          "    Block any agent from touching files in `~/finance/**`.\n\n"
                          "1 rule. Change one with `quelt rules block|ask|alert|off <id>`.\n");
    RunResult deleted = run({"show", "r-00000005"});
    EXPECT_EQ(deleted.exit_code, 1);
    EXPECT_EQ(deleted.out, "No rule r-00000005. See `quelt rules`.\n");
    RunResult off = run({"off", "r-00000005"});
    EXPECT_EQ(off.out, "No rule r-00000005. See `quelt rules`.\n");
}

}  // namespace
