/*
 * Tests the path of one sample from its text to a verdict. A sample is first shaped into an action
 * or a command, which needs absolute paths, hosts and resource names for a fixed sample computer;
 * then outcome puts it to the rule and reports whether the result is clear and which effect
 * applied. The outcome tests give raw rules rather than validated ones, because refusing a bad
 * rule is part of what they check. The middle tests cover the helpers for comparing, printing and
 * filling samples.
 */
#include "quelt_local/rule_examples/samples.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "sample_fixture.h"
#include "support/json.h"

namespace {

using namespace quelt_local::rule_examples;
using quelt_local::resources::Action;
using rule_examples_test::covered;
using rule_examples_test::raw_rule;
using support::Json;

// Not clear means that no verdict could be reached. It is kept apart from LEFT_ALONE, where the
// rule was tried and did not apply.
const SampleOutcome NOT_CLEAR{false, std::nullopt};
const SampleOutcome LEFT_ALONE{true, std::nullopt};
SampleOutcome covered_as(std::string effect) { return {true, std::move(effect)}; }

TEST(RuleExamplesSamples, EveryExpressionCompiles) {
    // Each expression is compiled here by an explicit call, and a failure prints its pattern while
    // the loop goes on to the rest.
    for (const support::Regex* expression : sample_expressions()) {
        EXPECT_NO_THROW(expression->compile_now()) << expression->pattern();
    }
}

TEST(RuleExamplesSamples, AbsolutePathsOnTheSampleComputer) {
    // Surrounding blanks are trimmed first, so a text of blanks counts as empty and has no path.
    // The tilde stands for the home folder just when alone or before a slash; "~user/x" is
    // therefore an ordinary relative path below the project. A star or question mark gives no
    // path, since it names no single file.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"~", "/Users/you"},
        {"~/notes.md", "/Users/you/notes.md"},
        {"docs/a.md", "/Users/you/project/docs/a.md"},
        {"/etc/hosts", "/etc/hosts"},
        {"  /etc/hosts \t", "/etc/hosts"},
        {"./a/../b//c", "/Users/you/project/./a/../b//c"},  // no normalisation
        {"~user/x", "/Users/you/project/~user/x"},
        {"src/*.ts", std::nullopt},
        {"a?.md", std::nullopt},
        {" \t ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [what, expected] : cases) EXPECT_EQ(absolute_path(what), expected) << what;
}

// At most one of action and command is filled in a row. Both stay empty when the text cannot be
// turned into something to check.
struct ActionCase {
    std::string kind;
    Candidate candidate;
    std::optional<Action> action;
    std::string command;
};

// Builds the expected action with the two fields that stay empty here already set, so the rows
// give just the parts that vary by kind.
Action shaped(std::string resource, std::string verb, std::optional<std::string> path = std::nullopt,
              std::optional<std::string> host = std::nullopt, quelt_local::resources::Detail detail = {}) {
    return Action("", std::move(resource), std::move(verb), "", std::move(path), std::move(host), std::move(detail));
}

TEST(RuleExamplesSamples, EachKindGivesTheActionTheRuleSetChecks) {
    // The verb is read on purpose: the git rows expect write whatever the sample says.
    Candidate forced{.verb = "read", .what = "origin/main", .want = true, .force = true};
    const std::vector<ActionCase> cases = {
        {"commands", covered("execute", "  npm test "), std::nullopt, "npm test"},
        {"commands", covered("execute", " "), std::nullopt, ""},
        {"files", covered("read", "src/app.ts"),
         shaped("file:laptop/Users/you/project/src/app.ts", "read", "/Users/you/project/src/app.ts"), ""},
        {"files", covered("delete", " ~/.ssh/config"),
         shaped("file:laptop/Users/you/.ssh/config", "delete", "/Users/you/.ssh/config"), ""},
        {"files", covered("read", "src/*.ts"), std::nullopt, ""},
        {"web", covered("egress", "HTTPS://API.Example.COM:8443/v1/items?x=1"),
         shaped("http:api.example.com:8443", "egress", std::nullopt, "api.example.com"), ""},
        {"web", covered("read", "example.org"), shaped("http:example.org", "read", std::nullopt, "example.org"), ""},
        {"web", covered("read", "http://[::1]:3000"), shaped("http:[::1]:3000", "read", std::nullopt, "[::1]"), ""},
        {"web", covered("read", "https://"), std::nullopt, ""},
        {"web", covered("read", "https://:8080/x"), std::nullopt, ""},
        {"git", covered("read", "origin/main"),
         shaped("git:origin/main", "write", std::nullopt, std::nullopt, {{"force", false}}), ""},
        {"git", forced, shaped("git:origin/main", "write", std::nullopt, std::nullopt, {{"force", true}}), ""},
        {"installs", covered("write", "left-pad"), shaped("pkg:public/left-pad", "write"), ""},
        {"mcp", covered("execute", "github/create_issue"),
         shaped("mcp:github/create_issue", "execute", std::nullopt, "github"), ""},
        {"mcp", covered("execute", "github"), shaped("mcp:github", "execute", std::nullopt, "github"), ""},
        {"cloud", covered("write", "aws:s3:reports-bucket"), shaped("aws:s3:reports-bucket", "write"), ""},
        {"cloud", covered("write", "reports-bucket"), std::nullopt, ""},
        {"any", covered("bogus", "k8s:prod/default"), shaped("k8s:prod/default", "bogus"), ""},
    };
    for (const ActionCase& test : cases) {
        const auto [action, command] = sample_action(test.kind, test.candidate);
        EXPECT_EQ(action, test.action) << test.kind << " " << test.candidate;
        EXPECT_EQ(command, test.command) << test.kind << " " << test.candidate;
    }
}

TEST(RuleExamplesSamples, KeysIgnoreTheSideAndWhereASampleComesFrom) {
    const Candidate base = covered("read", ".env");
    Candidate other_side = base;
    // All three fields changed here must stay out of the key, so that the same sample proposed for
    // either side or by another source counts as a duplicate.
    other_side.want = false;
    other_side.read_only = true;
    other_side.source = "ai";
    EXPECT_EQ(base.key(), other_side.key());

    Candidate forced = base;
    forced.force = true;
    Candidate by_codex = base;
    by_codex.agent = "codex";
    // Force, agent and verb each change what is being checked, so samples that differ in one of
    // them must remain distinct.
    EXPECT_NE(base.key(), forced.key());
    EXPECT_NE(base.key(), by_codex.key());
    EXPECT_NE(base.key(), covered("write", ".env").key());

    EXPECT_EQ(base.repr(), "Candidate(read, '.env', want=True, code)");
    // The read_only flag set on this sample does not show in the printed form.
    EXPECT_EQ(other_side.repr(), "Candidate(read, '.env', want=False, ai)");
}

TEST(RuleExamplesSamples, CommandsThatReadDifferently) {
    // Upper case makes no difference, as ECHO and --TITLE show. Several entries have a near twin
    // in the second list: "git commit -m x" against "git commit --amend", "node build.js" against
    // "node-gyp rebuild", and "acme-cli deploy" against "cli deploy".
    for (const char* command : {"git commit -m x", "ECHO hi", "ls $HOME", "node build.js", "acme-cli deploy",
                                "git log --format='%h'", "cat a\\ b", "gh pr create --TITLE t", "Python3 x.py",
                                "find . -exec rm {} +", "sudo rm -rf /tmp/x", "caf\xC3\xA9-cli run"}) {
        EXPECT_TRUE(reads_differently(command)) << command;
    }
    for (const char* command : {"npm test", "git status", "terraform apply", "git commit --amend", "envsubst < a",
                                "node-gyp rebuild", "ls -me", "cli deploy", "x --cli", "kubectl get pods", ""}) {
        EXPECT_FALSE(reads_differently(command)) << command;
    }
    // No command at all is accepted and gives false, just as the empty string does.
    EXPECT_FALSE(reads_differently(std::nullopt));
    EXPECT_TRUE(reads_differently("echo \xFF"));  // not UTF-8: still read
}

TEST(RuleExamplesSamples, TheAgentOfASample) {
    EXPECT_EQ(sample_agent(rule_examples_test::rule(R"("kind": "files", "targets": ["~"])")), "claude");
    // The star wins over the agent listed beside it and leads to the default, claude.
    EXPECT_EQ(sample_agent(rule_examples_test::rule(R"("kind": "files", "targets": ["~"], "agents": ["*", "codex"])")),
              "claude");
    EXPECT_EQ(sample_agent(rule_examples_test::rule(R"("kind": "files", "targets": ["~"], "agents": ["cursor"])")),
              "cursor");
    EXPECT_EQ(sample_agent(Json::object()), "claude");
    // Without a star the first listed agent is taken. This rule skips validation, so the order is
    // the one written here.
    EXPECT_EQ(sample_agent(support::parse_json(R"({"agents": ["cursor", "codex"]})")), "cursor");
}

TEST(RuleExamplesSamples, FillSegmentsOfPathGlobs) {
    // The flag matters for a segment that is one star: app as a folder, notes as a file. Otherwise
    // the text around the star decides. Before an extension it becomes server, before
    // "-config.yml" it becomes web, at the end of "test*" it vanishes, and between letters it
    // becomes x. Square brackets are copied as they stand.
    const std::vector<std::tuple<std::string, bool, std::string>> cases = {
        {"*", true, "app"},
        {"*", false, "notes"},
        {"*.*", false, "server.js"},
        {".env*", false, ".env"},
        {".env.*", false, ".env.local"},
        {"*.ts", false, "server.ts"},
        {"*-config.yml", false, "web-config.yml"},
        {"app.*", false, "app.js"},
        {"test*", false, "test"},
        {"a*b", false, "axb"},
        {"file?.txt", false, "filex.txt"},
        {"**", true, "web"},
        {"[ab]*.c", false, "[ab]x.c"},
        {"", true, ""},
        {"plain", true, "plain"},
    };
    for (const auto& [segment, folder, expected] : cases) {
        EXPECT_EQ(fill_segment(segment, folder), expected) << segment << " folder=" << folder;
    }
    EXPECT_FALSE(is_named(""));
    EXPECT_FALSE(is_named("*"));
    EXPECT_FALSE(is_named("**"));
    // One character besides the stars is enough to count as named.
    EXPECT_TRUE(is_named("*.ts"));
    EXPECT_TRUE(is_named(".ssh"));
}

// ---- outcome ----------------------------------------------------------------------------------

TEST(RuleExamplesOutcome, ActionSamplesOnTheSampleComputer) {
    // The rule lists read alone, so the write sample below is left alone although its path
    // matches.
    const Json secrets = raw_rule(R"("kind": "files", "effect": "ask", "targets": ["~/.ssh/**"], "verbs": ["read"])");
    EXPECT_EQ(outcome(secrets, covered("read", "~/.ssh/id_rsa")), covered_as("ask"));
    EXPECT_EQ(outcome(secrets, covered("read", "~/.SSH/id_rsa")), covered_as("ask"));  // darwin: case folds
    EXPECT_EQ(outcome(secrets, covered("read", "/Users/you/.ssh/config")), covered_as("ask"));
    EXPECT_EQ(outcome(secrets, covered("write", "~/.ssh/id_rsa")), LEFT_ALONE);
    EXPECT_EQ(outcome(secrets, covered("read", "~/ssh-notes.md")), LEFT_ALONE);
    // A star in the sample gives no absolute path, hence no action to try, which must not be
    // mistaken for a sample the rule allows.
    EXPECT_EQ(outcome(secrets, covered("read", "~/.ssh/*")), NOT_CLEAR);

    const Json project = raw_rule(R"("kind": "files", "targets": ["**/*.ts"], "effect": "alert")");
    // No verbs are listed, so write is covered, and "**" also spans the project folders in front
    // of src/app.ts.
    EXPECT_EQ(outcome(project, covered("write", "src/app.ts")), covered_as("alert"));

    const Json web = raw_rule(R"("kind": "web", "targets": ["*.example.com"])");
    EXPECT_EQ(outcome(web, covered("read", "https://portal.EXAMPLE.com/a")), covered_as("block"));
    EXPECT_EQ(outcome(web, covered("read", "https://example-mirror.com")), LEFT_ALONE);
    EXPECT_EQ(outcome(web, covered("read", "https://")), NOT_CLEAR);

    const Json force = raw_rule(R"("kind": "git", "targets": ["origin/main"], "force": true)");
    Candidate forced{.verb = "read", .what = "origin/main", .want = true, .force = true};
    EXPECT_EQ(outcome(force, forced), covered_as("block"));
    // The unforced push carries force as false, which does not meet a rule that asks for true.
    EXPECT_EQ(outcome(force, covered("read", "origin/main")), LEFT_ALONE);

    const Json cloud = raw_rule(R"("kind": "cloud", "targets": ["aws"])");
    EXPECT_EQ(outcome(cloud, covered("write", "aws:s3:reports-bucket")), covered_as("block"));
    EXPECT_EQ(outcome(cloud, covered("write", "reports-bucket")), NOT_CLEAR);
}

TEST(RuleExamplesOutcome, ARuleThatIsOffIsTriedAsBlock) {
    // Without this, each sample of a disabled rule would seem to be left alone and its examples
    // could not be checked.
    const Json off = raw_rule(R"("kind": "files", "effect": "off", "targets": ["**/.env"])");
    EXPECT_EQ(outcome(off, covered("read", ".env")), covered_as("block"));
    EXPECT_EQ(outcome(off, covered("read", "src/env.ts")), LEFT_ALONE);
}

TEST(RuleExamplesOutcome, ARefusedRuleGivesNoReading) {
    Json no_id = raw_rule(R"("kind": "files", "targets": ["**/.env"])");
    // raw_rule fills in a missing id, so it has to be removed afterwards.
    no_id.erase("id");
    EXPECT_EQ(outcome(no_id, covered("read", ".env")), NOT_CLEAR);
    EXPECT_EQ(outcome(raw_rule(R"("kind": "files", "targets": ["*"])"), covered("read", ".env")), NOT_CLEAR);
    // Even a JSON value that is no object ends as not clear instead of throwing.
    EXPECT_EQ(outcome(Json("not a rule"), covered("read", ".env")), NOT_CLEAR);
}

TEST(RuleExamplesOutcome, AgentsOfTheRuleAndOfTheSample) {
    const Json cursor_only = raw_rule(R"("kind": "files", "targets": ["**/.env"], "agents": ["cursor"])");
    EXPECT_EQ(outcome(cursor_only, covered("read", ".env")), covered_as("block"));  // tried under cursor
    Candidate by_claude = covered("read", ".env");
    by_claude.agent = "claude";
    // The agent set on the sample takes precedence over the rule's own, so a rule for cursor is
    // tried under claude and does not apply.
    EXPECT_EQ(outcome(cursor_only, by_claude), LEFT_ALONE);

    const Json everyone = raw_rule(R"("kind": "files", "targets": ["**/.env"])");
    EXPECT_EQ(outcome(everyone, by_claude), covered_as("block"));
    Candidate by_nobody = covered("read", ".env");
    by_nobody.agent = "";  // no agent given: the rule's own
    EXPECT_EQ(outcome(cursor_only, by_nobody), covered_as("block"));
}

TEST(RuleExamplesOutcome, CommandSamplesWithAndWithoutAView) {
    const Json changing = raw_rule(R"("kind": "commands", "targets": ["terraform apply"], "verbs": ["write"])");
    EXPECT_EQ(outcome(changing, covered("execute", "terraform apply -auto-approve")), covered_as("block"));
    Candidate reading = covered("execute", "terraform apply");
    reading.read_only = true;
    // With no view given, the sample's own read_only flag decides whether the command counts as
    // reading.
    EXPECT_EQ(outcome(changing, reading), LEFT_ALONE);  // a reading command never meets a changing rule
    EXPECT_EQ(outcome(changing, covered("execute", "   ")), NOT_CLEAR);

    std::vector<std::string> asked;
    // Records what it is asked, so the test can see the text the view received. It holds asked by
    // reference.
    const View view = [&](const std::string& command) {
        asked.push_back(command);
        return CommandReading{{"terraform apply"}, false};
    };
    EXPECT_EQ(outcome(changing, covered("execute", "  TF_LOG=1 terraform apply "), view), covered_as("block"));
    // The view is called once, with the outer blanks trimmed and the TF_LOG=1 prefix still in
    // place. The rule then matches through the form that the view returned.
    EXPECT_EQ(asked, std::vector<std::string>{"TF_LOG=1 terraform apply"});

    // A view that reads the command as only reading; one with no forms leaves the raw text.
    const View reads = [](const std::string&) { return CommandReading{{"terraform apply"}, true}; };
    // The sample is not marked as reading, so it is the view's answer that keeps the rule from
    // applying.
    EXPECT_EQ(outcome(changing, covered("execute", "terraform apply"), reads), LEFT_ALONE);
    const View no_forms = [](const std::string&) { return CommandReading{{}, false}; };
    EXPECT_EQ(outcome(changing, covered("execute", "terraform apply"), no_forms), covered_as("block"));

    // The return type has to be written out, because a body that just throws would be deduced as
    // void and would not fit View.
    const View failing = [](const std::string&) -> CommandReading { throw std::runtime_error("cannot read"); };
    // The exception passes through to the caller and is not turned into an unclear outcome.
    EXPECT_THROW(outcome(changing, covered("execute", "terraform apply"), failing), std::runtime_error);
}

TEST(RuleExamplesOutcome, AnUnresolvedHitGivesNoReading) {
    using quelt_local::user_rules::RuleHit;
    const auto record = std::make_shared<const Json>(raw_rule(R"("kind": "cloud", "targets": ["aws"])"));
    const RuleHit clear{record, "block", "aws:s3:x", false};
    const RuleHit unresolved{record, "ask", "", true};
    EXPECT_EQ(reading_of({}), LEFT_ALONE);
    EXPECT_EQ(reading_of({clear}), covered_as("block"));
    // One unresolved hit is enough to spoil the result, even next to a hit that clearly blocks.
    EXPECT_EQ(reading_of({clear, unresolved}), NOT_CLEAR);
    EXPECT_EQ(reading_of({unresolved}), NOT_CLEAR);
}

TEST(RuleExamplesOutcome, PrintedForms) {
    std::ostringstream out;
    out << covered_as("ask") << " " << NOT_CLEAR;
    // The flag prints as a word and a missing effect as none, which keeps failure messages
    // readable.
    EXPECT_EQ(out.str(), "(true, ask) (false, none)");
}

}  // namespace
