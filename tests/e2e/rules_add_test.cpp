// `quelt rules presets`, `add`, `export` and `import` through the built
// binary, with a fresh data folder that is also the home folder; drafting
// from plain words against a real HTTPS server on 127.0.0.1, answered at a
// pseudo-terminal.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <regex>

#include "support/text.h"
#include "test_support/helpers.h"
#include "test_support/servers.h"

namespace fs = std::filesystem;
using namespace test_support;
using nlohmann::json;

namespace {

// Printed just before the closing line when rules are saved without a device.json. Signed-in runs
// print a sync line in its place.
constexpr std::string_view NOT_LOGGED_IN =
    "(Not synced yet: not logged in: your rules work here and will sync after `quelt login`.)";

// The accented name and target test the escaping on export and the plain display on import. The
// rule also carries `source`, which an export keeps, and `rev` and the two update fields, which it
// drops.
const char* const CAFE_RULE =
    R"({"id": "r-0000cafe", "name": "Café", "effect": "ask", "agents": ["*"], "kind": "files",
        "targets": ["~/café/**"], "source": "ai", "rev": 4, "updated_at": "2026-01-02T03:04:05+00:00",
        "updated_via": "cli:desk"})";
// It has a revision but no update fields, so a stamp found on it after an import must have been
// put there by that import.
const char* const DESTROY_RULE =
    R"({"id": "r-00000001", "name": "No terraform destroy", "effect": "block", "agents": ["claude"],
        "kind": "commands", "targets": ["terraform destroy"], "rev": 2})";

// The test framework builds a new fixture for each test, so every test starts with its own empty
// folder and no rules file.
class RulesAdd : public ::testing::Test {
protected:
    // The data folder and the home folder are the same place, so rules.json and the files that `~`
    // points to stay inside the temporary folder. The fixed settings follow the caller's, which
    // lets the drafting tests add what the HTTPS server needs.
    std::vector<std::string> environment(std::vector<std::string> extra = {}) const {
        extra.insert(extra.end(), {"QUELT_HOME=" + folder_.path().string(), "HOME=" + folder_.path().string(),
                                   "TZ=UTC", "QUELT_NOTIFY=off"});
        return extra;
    }
    // Runs without a terminal: questions can't be answered here, and saving needs -y.
    RunResult run(std::vector<std::string> words, const std::string& input = "") const {
        words.insert(words.begin(), "rules");
        return run_quelt(words, input, environment());
    }
    // Replaces the whole file, so pending changes from an earlier command in the same test are
    // gone too.
    void write_rules(const json& rules) const {
        write_file(rules_path(), json{{"format", 1}, {"rules", rules}}.dump() + "\n");
    }
    // `count` valid rules with ids r-1000000 and up, `deleted` of them deletion markers after them.
    json many_rules(int count, int markers = 0) const {
        json rules = json::array();
        for (int index = 0; index < count + markers; ++index) {
            // Eight decimal digits also pass as the eight hex digits of a rule id. Index 0 gives
            // r-10000000 and index 204 gives r-10000204.
            std::string id = "r-" + std::to_string(10000000 + index);
            if (index >= count) {
                // A marker has no name, kind or targets: it just records that the id was deleted
                // and at which revision.
                rules.push_back({{"id", id}, {"deleted", true}, {"rev", 1}});
            } else {
                // The index in the name and the target keeps the rules distinct from one another.
                rules.push_back({{"id", id}, {"name", "Rule " + std::to_string(index)}, {"effect", "alert"},
                                 {"agents", {"*"}}, {"kind", "commands"}, {"targets", {"tool" + std::to_string(index)}}});
            }
        }
        return rules;
    }
    fs::path rules_path() const { return folder_.path() / "rules.json"; }
    // Reads the file again on each call, so a test sees what the last command wrote and must call
    // it again after the next one.
    json stored() const { return json::parse(read_file(rules_path())); }
    json stored_rules() const { return stored()["rules"]; }

    TemporaryFolder folder_;
};

// Compares whole lines, so a wanted text with something before or after it does not count. Tests
// that look for a fragment use `find` on the output instead.
bool has_line(const std::string& text, const std::string& wanted) {
    for (const std::string& line : support::split_lines(text))
        if (line == wanted) return true;
    return false;
}

// Checks the form of the stamp and not its age: a UTC time to the second, such as
// 2026-01-02T03:04:05+00:00, and a source that begins with "cli:". A missing field reads as empty
// text and fails the match without throwing.
bool is_stamp(const json& rule) {
    return std::regex_match(rule.value("updated_at", ""), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00)")) &&
           rule.value("updated_via", "").starts_with("cli:");
}

TEST_F(RulesAdd, PresetsAreListedInTheirThreeGroups) {
    RunResult result = run({"presets"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    std::vector<std::string> lines = support::split_lines(result.out);
    std::vector<std::string> titles, ids;
    for (const std::string& line : lines) {
        // Titles are told from preset rows by their first column. The closing hint also starts
        // there, which is why it is the fourth entry expected below.
        if (!line.empty() && line[0] != ' ') titles.push_back(line);
        // A preset row has exactly two leading spaces and then the id. Continuation lines are
        // indented further, so the test on `line[2]` drops them. For a row that begins "  fly ",
        // the next space is at index 5, and three characters from index 2 give "fly".
        if (line.size() > 23 && line.starts_with("  ") && line[2] != ' ') ids.push_back(line.substr(2, line.find(' ', 2) - 2));
    }
    EXPECT_EQ(titles, (std::vector<std::string>{
                          "Recommended for everyone (not switched on until you add them):", "For your stack:",
                          "More ready-made rules:",
                          "Add one with `quelt rules add --preset <id>` (add --alert or --block to change what it "
                          "does); the recommended ones together: `quelt rules add --preset prod-deploys --preset "
                          "publishes --preset public-uploads --preset ci-edits --preset test-config`."}));
    // The ids are compared in printed order, so a preset that moves to another place in the list
    // fails here as surely as a missing one.
    EXPECT_EQ(ids, (std::vector<std::string>{"prod-deploys", "publishes", "public-uploads", "ci-edits", "test-config",
                                             "fly", "vercel", "eas", "prisma", "shopify", "huggingface",
                                             "terraform-destroy", "cloud-deletes", "azure", "gcp", "aws",
                                             "kubernetes-deletes", "git-force-push", "push-to-main", "secrets",
                                             "paste-sites", "disk-wipes", "database-drops"}));
    // Each group ends with an empty line; the why starts under the label (column 31).
    EXPECT_EQ(std::count(lines.begin(), lines.end(), ""), 3);
    std::size_t first = 1;
    // Index 22 must be a space and the label must start at index 23. The explanation on the
    // following line starts at index 30, counted from zero.
    EXPECT_EQ(lines[first].find_first_not_of(' ', 22), 22u + 1) << lines[first];
    EXPECT_EQ(lines[first + 1].find_first_not_of(' '), 30u) << lines[first + 1];
    EXPECT_NE(result.out.find("\n" + std::string(30, ' ') + "would have caught: "), std::string::npos);
    // Listing presets must not create the rules file.
    EXPECT_FALSE(fs::exists(rules_path()));
}

TEST_F(RulesAdd, FlagsMakeOneRulePerKindAndSaveThemStamped) {
    // The flags are given with the command first, but the git rule is stored first: the order of
    // the rules follows their kinds and not the command line. --force belongs to the git rule
    // alone.
    RunResult result = run({"add", "--command", "docker system prune", "--git", "*/main", "--force", "-y"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    std::vector<std::string> lines = support::split_lines(result.out);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], NOT_LOGGED_IN);
    EXPECT_EQ(lines.back(), "Saved. Your agents are checked against 2 rule(s) from their next action.");
    json rules = stored_rules();
    // Stops the test here on a wrong count, because the lines below index both entries.
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0]["name"], "Block */main (git)");
    EXPECT_EQ(rules[0]["kind"], "git");
    EXPECT_EQ(rules[0]["force"], true);
    EXPECT_EQ(rules[1]["name"], "Block docker system prune (command)");
    EXPECT_EQ(rules[1]["kind"], "commands");
    EXPECT_FALSE(rules[1].contains("force"));
    for (const json& rule : rules) {
        // Even without an account each rule gets its time and source at once, so that they are
        // there when the rules sync later.
        EXPECT_TRUE(is_stamp(rule)) << rule.dump();
        EXPECT_TRUE(std::regex_match(rule["id"].get<std::string>(), std::regex("r-[0-9a-f]{8}")));
        EXPECT_EQ(rule["agents"], json::array({"*"}));
        EXPECT_EQ(rule["effect"], "block");
    }
    // Each rule was shown with its row before the question was skipped.
    EXPECT_TRUE(result.out.starts_with(rules[0]["id"].get<std::string>())) << result.out;
    // Nothing could be sent without an account, so both new rules wait in the file for a later
    // sync.
    EXPECT_EQ(stored()["pending"].size(), 2u);
}

TEST_F(RulesAdd, NamesAgentsAndTargetsFollowTheFlags) {
    // `words` follows the common start of the command. `names` and `targets` line up by index with
    // the stored rules, and `agents` is the same for all the rules of one case.
    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> names;
        json agents;
        std::vector<std::size_t> targets;
    };
    // An empty --name counts as none, and the name is built from the effect and the target. A
    // given name gets the kind added when it has to serve two rules, as in "Stay out (path)".
    // Agents from repeated and comma-separated flags are merged, trimmed and ordered:
    // "codex,claude" and " cursor " give claude, codex, cursor.
    const Case cases[] = {
        {{"--git", "*/main", "--path", "~/x", "--force"}, {"Block ~/x (path)", "Block */main (git)"}, {"*"}, {1, 1}},
        {{"--name", "", "--command", "make deploy", "--agent", "codex,claude", "--agent", " cursor "},
         {"Block make deploy"}, {"claude", "codex", "cursor"}, {1}},
        {{"--name", "Stay out", "--path", "~/a,~/b", "--host", "evil.example"}, {"Stay out (path)", "Stay out (host)"},
         {"*"}, {2, 1}},
        {{"--alert", "--command", "docker system prune"}, {"Alert docker system prune"}, {"*"}, {1}},
    };
    for (const Case& item : cases) {
        // Every case starts without a rules file, so the counts below are those of this command
        // alone. Removing a file that isn't there is no error.
        fs::remove(rules_path());
        // --exact keeps similar spellings from being added, which would raise the expected numbers
        // of targets, and -y saves without a terminal.
        std::vector<std::string> words = {"add", "--exact", "-y"};
        words.insert(words.end(), item.words.begin(), item.words.end());
        RunResult result = run(words);
        ASSERT_EQ(result.exit_code, 0) << result.err;
        json rules = stored_rules();
        ASSERT_EQ(rules.size(), item.names.size());
        for (std::size_t index = 0; index < rules.size(); ++index) {
            EXPECT_EQ(rules[index]["name"], item.names[index]);
            EXPECT_EQ(rules[index]["agents"], item.agents);
            EXPECT_EQ(rules[index]["targets"].size(), item.targets[index]);
            // The one case with a git rule passes --force, so the field must be on that rule and
            // absent from the path rule made by the same command.
            EXPECT_EQ(rules[index].contains("force"), rules[index]["kind"] == "git") << rules[index].dump();
        }
    }
}

TEST_F(RulesAdd, FlagFailuresStopBeforeAnythingIsSaved) {
    struct Case {
        std::vector<std::string> words;
        std::string err;
    };
    // The order of the checks shows in the first two cases. With a known preset the misplaced
    // --force is reported, but with an unknown preset that name is reported first, although
    // --force is there too. The unknown agent is reported with the flag in front when a flag makes
    // the rule, and without one when a preset does.
    const Case cases[] = {
        {{"add", "--preset", "git-force-push", "--force"}, "quelt: --force goes with --git\n"},
        {{"add", "--preset", "nope", "--force"},
         "quelt: no preset 'nope'; choose from aws, azure, ci-edits, cloud-deletes, database-drops, disk-wipes, eas, "
         "fly, gcp, git-force-push, huggingface, kubernetes-deletes, paste-sites, prisma, prod-deploys, "
         "public-uploads, publishes, push-to-main, secrets, shopify, terraform-destroy, test-config, vercel\n"},
        {{"add", "--agent", "robot", "--path", "~/x"},
         "quelt: --path: agents: unknown robot; use * or some of claude, codex, cursor\n"},
        {{"add", "--agent", "robot", "--preset", "aws"},
         "quelt: agents: unknown robot; use * or some of claude, codex, cursor\n"},
        {{"add", "--command", "x", "--force"}, "quelt: --force goes with --git\n"},
    };
    for (const Case& item : cases) {
        RunResult result = run(item.words);
        // The third word labels a failed case, so each case needs at least three words.
        EXPECT_EQ(result.exit_code, 1) << item.words[2];
        EXPECT_EQ(result.err, item.err);
        EXPECT_EQ(result.out, "");
    }
    // With nothing to add, the help goes to standard output and not to standard error as in the
    // cases above, but the exit code is still 1.
    RunResult nothing = run({"add"});
    EXPECT_EQ(nothing.exit_code, 1);
    EXPECT_EQ(nothing.out,
              "Nothing to add. Describe it in your own words (`quelt rules add \"never destroy terraform\"`), with flags "
              "(`--path`, `--host`, `--cloud`, `--git`, `--command`, ...) or with `--preset`; see `quelt rules add -h`.\n");
    EXPECT_FALSE(fs::exists(rules_path()));
}

TEST_F(RulesAdd, PresetsAndFlagsTogetherWithoutATerminalSaveNothing) {
    // There is neither a terminal nor -y, so the rules are shown and then dropped.
    RunResult result = run({"add", "--preset", "aws", "--alert", "--agent", "codex", "--path", "~/finance"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(result.out.ends_with("Not saved: add -y to confirm when not running in a terminal.\n")) << result.out;
    EXPECT_FALSE(fs::exists(rules_path()));
    // Rules not saved have no id yet, and their cards show none.
    EXPECT_NE(result.out.find("\nnew          ALERT  Stay off AWS (aws)  (Codex)\n"), std::string::npos) << result.out;
    // Searches the whole output for the start of an id, so this also fails if an id turns up
    // outside the cards.
    EXPECT_EQ(result.out.find("r-"), std::string::npos) << result.out;

    RunResult saved = run({"add", "--preset", "aws", "--alert", "--agent", "codex", "--path", "~/finance", "-y"});
    EXPECT_EQ(saved.exit_code, 0) << saved.err;
    json rules = stored_rules();
    // The number of rules behind the preset is left open. The test needs at least one of them in
    // front of the flag rule, which it then reads from the back.
    ASSERT_GE(rules.size(), 2u);
    // The preset's rules come first, then the flag rule named from the effect and its first target.
    EXPECT_EQ(rules.back()["name"], "Alert ~/finance");
    EXPECT_EQ(rules.back()["kind"], "files");
    // --alert and --agent apply to the preset's rules as well as to the one made from --path.
    for (const json& rule : rules) {
        EXPECT_EQ(rule["effect"], "alert") << rule.dump();
        EXPECT_EQ(rule["agents"], json::array({"codex"}));
    }
    for (const json& rule : rules)
        EXPECT_NE(saved.out.find(rule["id"].get<std::string>() + "   ALERT  "), std::string::npos) << saved.out;
    EXPECT_TRUE(saved.out.ends_with("Saved. Your agents are checked against " + std::to_string(rules.size()) +
                                    " rule(s) from their next action.\n"))
        << saved.out;
}

TEST_F(RulesAdd, SimilarSpellingsAreOfferedAndTakenWithoutATerminal) {
    // With -y the offer is taken without asking, so the saved rule has more targets than the one
    // that was typed.
    RunResult result = run({"add", "--path", "~/Finance", "-y"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    json targets = stored_rules()[0]["targets"];
    ASSERT_GT(targets.size(), 1u) << result.out;
    EXPECT_TRUE(has_line(result.out, "Block ~/Finance: Quelt can also match similar spellings of the name.")) << result.out;
    EXPECT_NE(result.out.find("  ~/Finance also as: "), std::string::npos);

    // --exact suppresses the offer itself, not just its acceptance. The rule lands at index 1
    // because new rules are appended.
    RunResult exact = run({"add", "--path", "~/Ledger", "--exact", "-y"});
    EXPECT_EQ(exact.out.find("similar spellings"), std::string::npos) << exact.out;
    EXPECT_EQ(stored_rules()[1]["targets"].size(), 1u);

    // An offer that would take the rule past 24 targets is not made.
    std::string full = "~/Finance";
    // The loop adds d1 to d23 after the first target, which makes 24. The rule is valid but full,
    // so a single extra spelling would break the limit.
    for (int index = 1; index < 24; ++index) full += ",~/d" + std::to_string(index);
    RunResult crowded = run({"add", "--path", full, "-y"});
    EXPECT_EQ(crowded.exit_code, 0) << crowded.err;
    EXPECT_EQ(crowded.out.find("similar spellings"), std::string::npos) << crowded.out;
    // The typed targets are kept in full: the list is neither extended nor cut.
    EXPECT_EQ(stored_rules()[2]["targets"].size(), 24u);
}

TEST_F(RulesAdd, SimilarSpellingsAtATerminalFollowTheAnswer) {
    // Two questions are asked in a fixed order. "no" answers the spelling offer and "y" the save,
    // so turning down the offer does not stop the rule from being saved.
    RunResult declined = run_quelt_at_terminal({"rules", "add", "--path", "~/Finance"}, "no\ny\n", environment());
    EXPECT_EQ(declined.exit_code, 0) << declined.out << declined.err;
    // The typed answer is not part of the captured output, so the reply follows the question on
    // the same line.
    EXPECT_NE(declined.out.find("Also match these similar spellings? [Y/n] Matching the exact name only.\n"),
              std::string::npos)
        << declined.out;
    EXPECT_NE(declined.out.find("Save 1 rule(s)? [Y/n] "), std::string::npos);
    EXPECT_EQ(stored_rules()[0]["targets"].size(), 1u);

    // Two empty answers take the capitalised default, yes, both times. The same path is added
    // again as a second rule and is not merged into the first.
    RunResult taken = run_quelt_at_terminal({"rules", "add", "--path", "~/Finance"}, "\n\n", environment());
    EXPECT_EQ(taken.exit_code, 0) << taken.out << taken.err;
    EXPECT_GT(stored_rules()[1]["targets"].size(), 1u);

    // Declining the save keeps the file as it was.
    std::string before = read_file(rules_path());
    // No spellings are offered for this command, so the single answer reaches the save question.
    RunResult refused = run_quelt_at_terminal({"rules", "add", "--command", "make deploy"}, "n\n", environment());
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(read_file(rules_path()), before);
}

TEST_F(RulesAdd, TheLimitCountsLiveRulesOnly) {
    // The file holds 195 live rules and 10 markers, 205 entries in all. Five more make 210 entries
    // but exactly 200 live rules, which is still allowed. If markers counted, the limit would
    // already have been passed before the command ran.
    write_rules(many_rules(195, 10));
    // Five target flags make five rules (a comma only adds a target).
    RunResult five = run({"add", "--command", "a1,a2", "--host", "a.example", "--cloud", "terraform", "--mcp", "github/*",
                          "--resource", "k8s:prod/*", "-y"});
    EXPECT_EQ(five.exit_code, 0) << five.err;
    EXPECT_EQ(stored_rules().size(), 210u);
    EXPECT_TRUE(five.out.ends_with("Saved. Your agents are checked against 200 rule(s) from their next action.\n"))
        << five.out;

    // One more live rule at the start gives 196 + 5 = 201, just over the limit.
    write_rules(many_rules(196, 10));
    std::string full = read_file(rules_path());
    RunResult over = run({"add", "--command", "a1", "--host", "a.example", "--cloud", "terraform", "--mcp", "github/*",
                          "--resource", "k8s:prod/*", "-y"});
    EXPECT_EQ(over.exit_code, 1);
    EXPECT_EQ(over.err, "quelt: at most 200 rules\n");
    // The limit is checked before anything is shown: no cards are printed, and the file keeps its
    // exact bytes.
    EXPECT_EQ(over.out, "");
    EXPECT_EQ(read_file(rules_path()), full);
}

TEST_F(RulesAdd, ExportWritesSortedAsciiJsonAndImportsItBackUnchanged) {
    // The third entry is a deletion marker. It must not be exported, and it must still be in the
    // store after the import below.
    write_rules(json::array({json::parse(CAFE_RULE), json::parse(DESTROY_RULE), json{{"id", "r-0000dead"}, {"deleted", true}}}));
    RunResult exported = run({"export"});
    EXPECT_EQ(exported.exit_code, 0) << exported.err;
    EXPECT_EQ(exported.out,
              "{\n"
              "  \"format\": 1,\n"
              "  \"rules\": [\n"
              "    {\n"
              "      \"agents\": [\n"
              "        \"*\"\n"
              "      ],\n"
              "      \"effect\": \"ask\",\n"
              "      \"id\": \"r-0000cafe\",\n"
              "      \"kind\": \"files\",\n"
              "      \"name\": \"Caf\\u00e9\",\n"
              "      \"source\": \"ai\",\n"
              "      \"targets\": [\n"
              "        \"~/caf\\u00e9/**\"\n"
              "      ]\n"
              "    },\n"
              "    {\n"
              "      \"agents\": [\n"
              "        \"claude\"\n"
              "      ],\n"
              "      \"effect\": \"block\",\n"
              "      \"id\": \"r-00000001\",\n"
              "      \"kind\": \"commands\",\n"
              "      \"name\": \"No terraform destroy\",\n"
              "      \"targets\": [\n"
              "        \"terraform destroy\"\n"
              "      ]\n"
              "    }\n"
              "  ]\n"
              "}\n");

    fs::path file = folder_.path() / "out.json";
    RunResult to_file = run({"export", file.string()});
    EXPECT_EQ(to_file.out, "Wrote 2 rule(s) to " + file.string() + ".\n");
    // The file has the same bytes as the printed export, including the final line break.
    EXPECT_EQ(read_file(file), exported.out);

    std::string before = read_file(rules_path());
    // An import that changes nothing needs no confirmation, so this succeeds without -y and
    // without a terminal. The fields missing from the export must not count as changes.
    RunResult again = run({"import", file.string()});
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.out, "Nothing to change: you already have these rules.\n");
    EXPECT_EQ(read_file(rules_path()), before);

    // The missing folder is not created. The failure is reported on standard output with the
    // system's reason.
    RunResult nowhere = run({"export", (folder_.path() / "missing" / "x.json").string()});
    EXPECT_EQ(nowhere.exit_code, 1);
    EXPECT_EQ(nowhere.out, "Not exported: " + (folder_.path() / "missing" / "x.json").string() +
                               ": No such file or directory\n");
}

TEST_F(RulesAdd, ImportRefusesWhatIsNotAValidRuleList) {
    write_rules(json::array({json::parse(DESTROY_RULE)}));
    std::string before = read_file(rules_path());
    struct Case {
        std::string text;
        std::string shown;
    };
    // A rule may leave out its effect and its agents, so the duplicate case below fails because of
    // the repeated id and nothing else.
    const std::string rule = R"({"id": "r-00000002", "name": "N", "kind": "commands", "targets": ["x"]})";
    // Both an object with "rules" and a bare list are read. Rules are counted from 1 in the
    // messages, so a repeated id is reported at the second one. The broken JSON ends after three
    // characters: the offset counts from 0 and gives char 3, and the column counts from 1 and
    // gives column 4.
    const Case cases[] = {
        {R"({"format": 1})", "rules must be a list\n"},
        {"[" + rule + ", " + rule + "]", "rule 2: id r-00000002 is used twice\n"},
        {"\xEF\xBB\xBF[]", "Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)\n"},
        {R"([{"name": "No id", "kind": "commands", "targets": ["x"]}])",
         "rule 1 (No id): id must look like r-1a2b3c4d\n"},
        {"[1,", "Expecting value: line 1 column 4 (char 3)\n"},
    };
    fs::path file = folder_.path() / "in.json";
    for (const Case& item : cases) {
        write_file(file, item.text);
        // -y is given so that the refusal comes from the content and not from a missing
        // confirmation.
        RunResult result = run({"import", file.string(), "-y"});
        EXPECT_EQ(result.exit_code, 1) << item.text;
        // Every refusal names the file it could not take in.
        EXPECT_EQ(result.out, "Not imported: " + file.string() + ": " + item.shown);
        EXPECT_EQ(read_file(rules_path()), before);
    }
    RunResult missing = run({"import", (folder_.path() / "none.json").string()});
    EXPECT_EQ(missing.exit_code, 1);
    // Just the start is compared, which leaves the reason after the file name open.
    EXPECT_TRUE(missing.out.starts_with("Not imported: " + (folder_.path() / "none.json").string() + ": "))
        << missing.out;
}

TEST_F(RulesAdd, ImportAddsChangesAndWithReplaceDeletes) {
    json kept = json::parse(CAFE_RULE);
    json destroy = json::parse(DESTROY_RULE);
    json marker = {{"id", "r-0000dead"}, {"deleted", true}, {"rev", 6}};
    // The stored order is the rule to change, the rule to delete and the marker. The checks at the
    // end rely on these places.
    write_rules(json::array({destroy, kept, marker}));

    // The imported copy has a new effect and no revision, so the revision 2 expected later can
    // come from nowhere but the stored rule.
    json changed = destroy;
    changed["effect"] = "ask";
    changed.erase("rev");
    // Without an effect or agents the rule is taken as a block for all agents, as its line in the
    // plan shows.
    json fresh = {{"id", "r-0000beef"}, {"name", "No prune"}, {"kind", "commands"}, {"targets", {"docker system prune"}}};
    // The rule whose deletion marker is still stored comes back.
    json returning = {{"id", "r-0000dead"}, {"name", "Back again"}, {"kind", "commands"}, {"targets", {"rm -rf"}}};
    fs::path file = folder_.path() / "in.json";
    write_file(file, json{{"rules", {fresh, changed, returning}}}.dump());

    // Without -y the import shows its whole plan and stops. The run below then starts from the
    // same stored rules.
    RunResult asked = run({"import", file.string(), "--replace"});
    EXPECT_EQ(asked.exit_code, 1);
    EXPECT_TRUE(asked.out.starts_with("add    r-0000beef   BLOCK  No prune  (all agents)\n       Block ")) << asked.out;
    EXPECT_TRUE(has_line(asked.out, "add    r-0000dead   BLOCK  Back again  (all agents)")) << asked.out;
    EXPECT_TRUE(has_line(asked.out, "change r-00000001   ASK    No terraform destroy  (Claude Code)")) << asked.out;
    // The rule is deleted because it is missing from the imported file. Its name is shown with the
    // accent, unlike in an export.
    EXPECT_TRUE(has_line(asked.out, "delete r-0000cafe   ASK    Café  (all agents)")) << asked.out;
    EXPECT_TRUE(asked.out.ends_with("Not imported: add -y to confirm when not running in a terminal.\n")) << asked.out;

    RunResult applied = run({"import", file.string(), "--replace", "-y"});
    EXPECT_EQ(applied.exit_code, 0) << applied.err;
    EXPECT_TRUE(applied.out.ends_with(std::string(NOT_LOGGED_IN) + "\nImported.\n")) << applied.out;
    json rules = stored_rules();
    // Three entries remain out of four ids: the deleted r-0000cafe is gone from the list and
    // leaves no marker in it.
    ASSERT_EQ(rules.size(), 3u) << rules.dump();
    // The changed rule keeps its place and revision; the returning one takes its marker's place.
    EXPECT_EQ(rules[0]["id"], "r-00000001");
    EXPECT_EQ(rules[0]["effect"], "ask");
    EXPECT_EQ(rules[0]["rev"], 2);
    EXPECT_TRUE(is_stamp(rules[0]));
    EXPECT_EQ(rules[1]["id"], "r-0000dead");
    EXPECT_EQ(rules[1]["name"], "Back again");
    // The returning rule takes over revision 6 from its marker, where the new one below starts at
    // 0.
    EXPECT_EQ(rules[1]["rev"], 6);
    EXPECT_FALSE(rules[1].contains("deleted"));
    EXPECT_EQ(rules[2]["id"], "r-0000beef");
    EXPECT_EQ(rules[2]["rev"], 0);
    EXPECT_TRUE(is_stamp(rules[2]));

    // Without --replace nothing is deleted, and a rule equal in the compared fields is no change.
    write_rules(json::array({destroy, kept}));
    // The copy differs from the stored rule in its source and its revision, two fields that the
    // comparison leaves out.
    json same = kept;
    same["source"] = "code";
    same["rev"] = 99;
    write_file(file, json::array({same}).dump());
    RunResult unchanged = run({"import", file.string(), "-y"});
    EXPECT_EQ(unchanged.out, "Nothing to change: you already have these rules.\n");
    // The stored source stays "ai", so a rule found equal is left alone and not overwritten by the
    // file's version.
    EXPECT_EQ(stored_rules()[1]["source"], "ai");
}

// A signed-in computer whose account's server drafts from a script.
class RulesDraft : public RulesAdd {
protected:
    // Runs before each test body. The routes are set before the server starts, and device.json is
    // then written with its address, which makes the computer signed in for the commands that
    // follow.
    void SetUp() override {
        // Records the request, then sends the first queued reply and removes it, so a test scripts
        // a conversation by filling `replies_` in order. With the queue empty the answer is an
        // empty object.
        https_.routes().Post("/v1/device/rules/draft", [this](const httplib::Request& request, httplib::Response& res) {
            requests_.push_back(json::parse(request.body));
            res.status = status_;
            res.set_content(replies_.empty() ? std::string("{}") : replies_.front(), "application/json");
            if (!replies_.empty()) replies_.erase(replies_.begin());
        });
        // The account takes every change it is sent.
        https_.routes().Post("/v1/device/rules/sync", [](const httplib::Request& request, httplib::Response& res) {
            // Builds one result for each change received, so the number of results matches what
            // the client sent.
            json results = json::array();
            for (std::size_t index = 0; index < json::parse(request.body)["ops"].size(); ++index)
                results.push_back({{"status", "applied"}, {"rev", 1}});
            res.set_content(json{{"results", results}, {"rev", 1}}.dump(), "application/json");
        });
        https_.start();
        write_file(folder_.path() / "device.json",
                   json{{"collector_id", "c-0042"}, {"generation", 1}, {"ingest_url", https_.base()},
                        {"secret_store", "file"}, {"secret", "draft-s3cret"}, {"tenant_id", "t-17"}}
                       .dump());
    }
    std::vector<std::string> draft_environment() const { return environment(https_.trust_environment()); }

    // The handlers share these members with the test body. A test fills `replies_` and `status_`
    // before it runs the command and reads `requests_` once the command has ended. The status
    // applies to every draft reply until it is changed.
    TrustedHttpsServer https_;
    std::vector<std::string> replies_;
    std::vector<json> requests_;
    int status_ = 200;
};

// The order of the options matters: answering 1 picks "all" and 2 picks "production only".
const char* const QUESTION_REPLY =
    R"({"drafted": true, "questions": [{"question": "Which workspaces?", "options": ["all", "production only"]}]})";
// The history is matched to its rule by id. Its 2.5 days are shown as 2, so the part of a day is
// dropped. The "cannot" entry is reported but does not stop the rule from being saved.
const char* const RULE_REPLY =
    R"({"drafted": true,
        "rules": [{"rule": {"id": "r-0000d001", "name": "No terraform destroy", "effect": "block", "agents": ["*"],
                            "kind": "commands", "targets": ["terraform destroy"]},
                   "why": "You said never destroy."}],
        "history": {"r-0000d001": {"checkable": true, "count": 3, "days": 2.5}},
        "cannot": [{"text": "and be nice", "why": "not an action"}]})";

TEST_F(RulesDraft, TwoRoundsAtATerminalKeepTheChosenEffect) {
    replies_ = {QUESTION_REPLY, RULE_REPLY};
    // The first answer picks option 2 of the question and the second sets the effect of the
    // drafted rule. The preset's rules are saved without an answer of their own.
    RunResult result = run_quelt_at_terminal({"rules", "add", "never destroy terraform", "--preset", "aws"},
                                             "2\nalert\n", draft_environment());
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    ASSERT_EQ(requests_.size(), 2u);
    // Compares the whole body: the text is sent alone, without the preset, and without an effect
    // because no flag gave one.
    EXPECT_EQ(requests_[0], json({{"text", "never destroy terraform"}}));
    // The server gets no separate history of the talk. The question and the chosen option are
    // added to the original text, so each request stands on its own.
    EXPECT_EQ(requests_[1], json({{"text", "never destroy terraform (Clarified: Which workspaces? production only)"}}));

    std::vector<std::string> lines = support::split_lines(result.out);
    ASSERT_GT(lines.size(), 4u);
    EXPECT_TRUE(lines[0].starts_with("Drafted by Anthropic's Claude via Quelt: ")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" See https://quelt-local.example/privacy")) << lines[0];
    EXPECT_EQ(lines[1], "Drafting with Quelt...");
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], "? Which workspaces?");
    // The next message follows the question on the same line, as the typed answer is not in the
    // output.
    EXPECT_TRUE(has_line(result.out, "Pick 1-2 (Enter to skip): Drafting with Quelt...")) << result.out;
    EXPECT_TRUE(has_line(result.out, "r-0000d001   BLOCK  No terraform destroy  (all agents)")) << result.out;
    EXPECT_TRUE(has_line(result.out, "    why: You said never destroy.")) << result.out;
    EXPECT_TRUE(has_line(result.out, "    across your account: would have matched 3 action(s) (2 day(s) of uploads)"));
    EXPECT_TRUE(has_line(result.out, "- Can't be a rule: and be nice: not an action")) << result.out;
    // The capital B marks the drafted effect as the default. The test answers with the full word
    // "alert", which is taken like its letter l.
    EXPECT_NE(result.out.find("\n  r-0000d001 No terraform destroy: [b]lock, [a]sk, a[l]ert or [s]kip? (B/a/l/s) "),
              std::string::npos)
        << result.out;
    // The drafted rule first, the preset's two rules after it; nothing shown again or asked.
    json rules = stored_rules();
    // One drafted rule and two from the preset make three, the number named in the last line.
    ASSERT_EQ(rules.size(), 3u);
    EXPECT_EQ(rules[0]["id"], "r-0000d001");
    EXPECT_EQ(rules[0]["effect"], "alert");
    EXPECT_TRUE(is_stamp(rules[0]));
    EXPECT_TRUE(lines.back() == "Saved 3 rules. Your agents are checked against 3 rules from their next action.")
        << result.out;
}

// Every text of the drafts holds characters that would steer a terminal or
// start a forged line: each printed line stays one clean line.
TEST_F(RulesDraft, ServerTextsArePrintedAsCleanLines) {
    // Holds an escape sequence that clears the screen, a bell, a one-character control sequence
    // start in UTF-8, and a line break before a false success message. The literal is split before
    // "31m" because a hex escape would otherwise take in the digits 3 and 1.
    const std::string forged = "\x1b[2J\x07\xc2\x9b" "31m\r\nSaved 9 rules.";
    json question = json::parse(QUESTION_REPLY);
    question["questions"][0]["question"] = "Which workspaces?" + forged;
    question["questions"][0]["options"] = {"all" + forged, "production only"};
    json rules = json::parse(RULE_REPLY);
    rules["rules"][0]["why"] = "You said never destroy." + forged;
    rules["cannot"][0]["why"] = "not an action" + forged;
    // Copied after its reason was changed, so the second rule carries the forged text in both its
    // reason and its name.
    json steering = rules["rules"][0];
    steering["rule"]["id"] = "r-0000d002";
    steering["rule"]["name"] = "No destroy" + forged;
    rules["rules"].push_back(steering);
    replies_ = {question.dump(), rules.dump()};
    // "1" picks the option that carries the forged text, and "b" accepts the first rule.
    RunResult result =
        run_quelt_at_terminal({"rules", "add", "never destroy terraform"}, "1\nb\n", draft_environment());
    // Bytes from 0x80 up are let through because they can belong to normal UTF-8 letters. The
    // two-byte control character is therefore covered by the exact lines below and not by this
    // loop.
    for (unsigned char c : result.out) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7f)) << int(c) << result.out;
    // Each control character turns into one space and the rest stays. The escape gives the space
    // before "[2J", the bell and the two-byte character give the two before "31m", and the
    // carriage return and line feed give the two before "Saved".
    const std::string clean = " [2J  31m  Saved 9 rules.";
    EXPECT_TRUE(has_line(result.out, "? Which workspaces?" + clean)) << result.out;
    EXPECT_TRUE(has_line(result.out, "  1. all" + clean)) << result.out;
    EXPECT_TRUE(has_line(result.out, "    why: You said never destroy." + clean)) << result.out;
    EXPECT_TRUE(has_line(result.out, "- Can't be a rule: and be nice: not an action" + clean)) << result.out;
    for (const std::string& line : support::split_lines(result.out)) EXPECT_FALSE(line.starts_with("Saved 9")) << line;
    // The rule named so is refused by the rule check, and nothing is saved.
    EXPECT_TRUE(result.out.ends_with("Quelt sent a rule this version cannot use (the name holds a control character; "
                                     "use plain text); update Quelt Local.\n"))
        << result.out;
    // One unusable rule drops the whole draft, including the first rule, which was fine by itself.
    EXPECT_FALSE(fs::exists(rules_path()));
}

TEST_F(RulesDraft, ThreeCallsAtMostAndTheLastQuestionsArePassedOver) {
    // The third reply has both rules and a question. As no fourth call is made, the question is
    // dropped and the rules are used.
    json last = json::parse(RULE_REPLY);
    last["questions"] = json::parse(QUESTION_REPLY)["questions"];
    replies_ = {QUESTION_REPLY, QUESTION_REPLY, last.dump()};
    // The answers cover two questions and one effect. " 02 " shows that spaces and a leading zero
    // are accepted for option 2, and the empty line takes the drafted effect.
    RunResult result = run_quelt_at_terminal({"rules", "add", "never destroy terraform"}, "1\n 02 \n\n",
                                             draft_environment());
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    ASSERT_EQ(requests_.size(), 3u);
    // The clarifications pile up in the order they were given, so the last request still contains
    // the first answer.
    EXPECT_EQ(requests_[2]["text"], "never destroy terraform (Clarified: Which workspaces? all) (Clarified: Which "
                                    "workspaces? production only)");
    // Adds 1 for each line that is exactly the question. Three replies contain it, but it is asked
    // twice.
    std::size_t asked = 0;
    for (const std::string& line : support::split_lines(result.out)) asked += line == "? Which workspaces?";
    EXPECT_EQ(asked, 2u) << result.out;
    EXPECT_EQ(result.out.find("Not drafted"), std::string::npos);
    EXPECT_EQ(stored_rules()[0]["effect"], "block");

    // Skipping the only question ends the rounds with that reply.
    fs::remove(rules_path());
    requests_.clear();
    // The second reply stays in the queue: with no answer to add, the command makes no further
    // call and ends with the first reply, which has no rules.
    replies_ = {QUESTION_REPLY, RULE_REPLY};
    RunResult skipped = run_quelt_at_terminal({"rules", "add", "never destroy terraform"}, "\n", draft_environment());
    EXPECT_EQ(skipped.exit_code, 1);
    EXPECT_EQ(requests_.size(), 1u);
    EXPECT_TRUE(skipped.out.ends_with("No rules drafted.\n")) << skipped.out;
}

TEST_F(RulesDraft, ARefusedCallShowsTheServersDetail) {
    // The queued reply now goes out with an error status, so its "detail" is shown as the reason.
    status_ = 429;
    replies_ = {R"({"detail": "Drafting is paused for your team"})"};
    RunResult result = run({"add", "never destroy terraform", "-y"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(result.out.ends_with("Drafting with Quelt...\nQuelt could not draft rules: Drafting is paused for your "
                                     "team\n"))
        << result.out;
}

TEST_F(RulesDraft, WithoutATerminalTheDraftIsShownButOnlySavedWithYes) {
    // Without a terminal the question can't be put, so the command prints it with its options and
    // ends after one call.
    replies_ = {QUESTION_REPLY};
    RunResult shown = run({"add", "never destroy terraform", "--ask"});
    EXPECT_EQ(shown.exit_code, 1);
    ASSERT_EQ(requests_.size(), 1u);
    // --ask travels with the text as the wanted effect, where the requests without such a flag
    // have no effect field.
    EXPECT_EQ(requests_[0], json({{"text", "never destroy terraform"}, {"effect", "ask"}}));
    EXPECT_TRUE(has_line(shown.out, "? Not drafted, Quelt needs an answer: Which workspaces? (all / production only). "
                                    "Run it again in a terminal, or say which in your text."))
        << shown.out;
    EXPECT_TRUE(shown.out.ends_with("No rules drafted.\n")) << shown.out;

    // The queue has to be filled again before each run, because a served reply is removed.
    replies_ = {RULE_REPLY};
    RunResult unsaved = run({"add", "never destroy terraform"});
    EXPECT_EQ(unsaved.exit_code, 1);
    EXPECT_TRUE(unsaved.out.ends_with("Not saved: add -y to save these when not running in a terminal.\n"))
        << unsaved.out;
    EXPECT_FALSE(fs::exists(rules_path()));

    replies_ = {RULE_REPLY};
    RunResult saved = run({"add", "never destroy terraform", "-y"});
    EXPECT_EQ(saved.exit_code, 0) << saved.out << saved.err;
    // This computer is signed in, so the save is followed by a sync through the second route, and
    // the line about not being logged in does not appear.
    EXPECT_TRUE(saved.out.ends_with("\nSynced with your Quelt account.\n"
                                    "Saved 1 rule. Your agents are checked against 1 rule from their next action.\n"))
        << saved.out;
    EXPECT_EQ(stored_rules()[0]["effect"], "block");
}

TEST_F(RulesDraft, ARefusedOrMalformedReplyKeepsNothing) {
    struct Case {
        std::string reply;
        std::string last_line;
    };
    // The first two replies claim success but hold something that can't be used, an entry without
    // a rule and a file target that matches nothing. They blame the version, while a refusal by
    // the server shows its reason and points to flags and presets.
    const Case cases[] = {
        {R"({"drafted": true, "rules": [{"why": "no rule here"}]})",
         "Quelt sent a rule this version cannot use (a draft entry without a rule); update Quelt Local."},
        {R"({"drafted": true, "rules": [{"rule": {"id": "r-0000d001", "name": "Every file", "kind": "files",
                                                  "targets": ["*"]}}]})",
         "Quelt sent a rule this version cannot use (file target '*' matches no file; use ** to mean every file); "
         "update Quelt Local."},
        {R"({"drafted": false, "reason": "too vague"})",
         "Quelt could not draft rules: too vague. Add them with flags or a preset instead (`quelt rules add -h`)."},
        {"", "Quelt could not draft rules: no answer. Add them with flags or a preset instead (`quelt rules add -h`)."},
    };
    for (const Case& item : cases) {
        replies_ = {item.reply};
        // The preset could be added without the server, but it belongs to the same command, so a
        // failed draft must leave it unsaved too.
        RunResult result = run_quelt_at_terminal({"rules", "add", "never destroy terraform", "--preset", "aws"}, "\n",
                                                 draft_environment());
        EXPECT_EQ(result.exit_code, 1) << item.reply;
        std::vector<std::string> lines = support::split_lines(result.out);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), item.last_line);
        EXPECT_FALSE(fs::exists(rules_path()));
    }
}

TEST_F(RulesDraft, SignedOutNothingIsSent) {
    // Undoes the sign-in made by `SetUp`. The server keeps running, so the empty request list
    // below shows that the command stopped before calling it.
    fs::remove(folder_.path() / "device.json");
    RunResult signed_out = run({"add", "never destroy terraform"});
    EXPECT_EQ(signed_out.exit_code, 1);
    EXPECT_EQ(signed_out.out,
              "Describing a rule in your own words needs Quelt's cloud: run `quelt login` first. Without it, use flags "
              "(`quelt rules add -h`) or a preset (`quelt rules presets`).\n");
    EXPECT_TRUE(requests_.empty());
}

}  // namespace
