/*
 * Checks when unresolved() says that a command's raw text points at something a rule covers
 * although the classified actions do not account for it. Cloud rules are matched by tool names and
 * verb words, files rules by the fixed start of a target, and the other kinds tried here answer
 * no. Each table row is compiled into a rule, run against its actions, command and read-only flag,
 * and compared with the expected answer. A last test feeds a long run of repeated tool names.
 */
#include "quelt_local/user_rules/unreadable.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "rule_fixture.h"

namespace {

using quelt_local::resources::Action;
using quelt_local::user_rules::unresolved;
using user_rules_test::action;
using user_rules_test::compiled;

// The rule text holds only the inner fields of a JSON object, without braces; compiled() takes it
// in that form.
struct Case {
    std::string rule;
    std::string command;
    std::vector<Action> actions;
    bool read_only;
    bool answer;
};

// With delete as the verb, "aws s3 rb" answers yes because rb counts as a delete word, while a
// rule for read answers no to the same text. A rule without verbs needs only the tool name. Tool
// names match in exact case, so AWS is no tool, but verb words do not, so RM still counts.
TEST(Unresolved, CloudRulesLookForToolsAndVerbWords) {
    const std::vector<Action> none;
    // A file action says nothing about the cloud, so it leaves the answer at yes, unlike the aws
    // action below.
    const std::vector<Action> unreadable = {action("file:pc/home/bob/app", "execute", "/home/bob/app")};
    const std::vector<Action> aws = {action("aws:s3/b", "delete")};
    const std::string aws_delete = R"("kind":"cloud","targets":["aws:*"],"verbs":["delete"])";
    const std::vector<Case> cases = {
        {aws_delete, R"(eval "aws s3 rb s3://b")", unreadable, false, true},
        {R"("kind":"cloud","targets":["aws:*"],"verbs":["read"])", R"(eval "aws s3 rb s3://b")", unreadable, false, false},
        {R"("kind":"cloud","targets":["aws:*"])", R"(eval "aws s3 rb s3://b")", none, false, true},
        // An action for the cloud means the classifier read that part.
        {aws_delete, R"(eval "aws s3 rb s3://b")", aws, false, false},
        // The tool name as an option's value is no tool; after "=" or a code option it is.
        {R"("kind":"cloud","targets":["aws:*"])", "kubectl --context aws get pods", none, false, false},
        {R"("kind":"cloud","targets":["aws:*"])", "kubectl --context=aws get pods", none, false, true},
        {aws_delete, "bash -c aws s3 rm s3://b/k", none, false, true},
        {aws_delete, "/usr/local/bin/aws s3 rm s3://b/k", none, false, false},
        {aws_delete, "my-aws s3 rm x; awsx rm", none, false, false},
        {aws_delete, "aws.x rm", none, false, true},
        {aws_delete, "AWS s3 rm x", none, false, false},
        {aws_delete, "aws s3 RM x", none, false, true},
        {aws_delete, "aws s3 rm-rf x; aws form", none, false, false},
        {aws_delete, "aws s3 cp --recursive x/rm y", none, false, true},
        // A hidden first name does not hide a later one.
        {aws_delete, "x --profile aws ; aws s3 rb s3://b", none, false, true},
        {R"("kind":"cloud","targets":["terraform:*"],"verbs":["delete"])", "sh -c 'terraform apply -destroy'", none,
         false, true},
        {R"("kind":"cloud","targets":["k8s:*","aws:*"],"verbs":["delete"])", "echo x | oc delete pod y", none, false,
         true},
        // A command that only reads never does what a rule of other verbs covers.
        {R"("kind":"cloud","targets":["aws:*"],"verbs":["delete","write"])", "aws s3 rb s3://b", none, true, false},
        {R"("kind":"cloud","targets":["aws:*"],"verbs":["delete","read"])", "aws s3 rb s3://b", none, true, true},
        {R"("kind":"cloud","targets":["aws:*"],"verbs":["auth"])", "aws sso login", none, false, true},
    };
    for (const Case& c : cases) {
        // All rows share this one assertion, so the rule and command are printed to tell which row
        // failed.
        EXPECT_EQ(unresolved(compiled(c.rule), c.actions, c.command, c.read_only), c.answer) << c.rule << " / " << c.command;
    }
}

// The text search uses the part of a target before its wildcard and accepts any longer name, while
// an action settles the matter only at a folder boundary. For /var/log/app*.log the fixed part is
// /var/log/app: the command's /var/log/apps/x contains it, an action on /var/log/app/x lies inside
// it and gives no, but one on /var/log/apps/x lies outside and leaves yes.
TEST(Unresolved, FilesRulesLookForTheFixedFolder) {
    const std::vector<Action> none;
    const std::string ssh = R"("kind":"files","targets":["~/.ssh/**"])";
    const std::vector<Case> cases = {
        {ssh, "cat $HOME/.ssh/id_* | base64", none, false, true},
        {ssh, "cat ${HOME}/.ssh/id_* | base64", none, false, true},
        {ssh, "cat ~/.ssh/id_* | base64", none, false, true},
        {ssh, "cat /home/bob/.ssh/id_*", none, false, true},
        {ssh, "cat $HOME/.ssh/id_* | base64", {action("file:pc/home/bob/.ssh/id_ed25519", "read", "/home/bob/.ssh/id_ed25519")}, false, false},
        {ssh, "cat $HOME/.ssh/id_* | base64", {action("file:pc/home/bob/.ssh", "read")}, false, false},
        {ssh, "cat $HOME/.sshx", {action("file:pc/home/bob/.sshx", "read", "/home/bob/.sshx")}, false, true},
        {ssh, "cat notes.txt", none, false, false},
        // With `fold`, letter case does not count.
        {ssh, "cat /HOME/BOB/.SSH/x", none, false, true},
        {R"("kind":"files","targets":["/var/log/app*.log"])", "tail /var/log/apps/x", none, false, true},
        {R"("kind":"files","targets":["/var/log/app*.log"])", "tail /var/log/apps/x",
         {action("file:pc/var/log/app/x", "read", "/var/log/app/x")}, false, false},
        {R"("kind":"files","targets":["/var/log/app*.log"])", "tail /var/log/apps/x",
         {action("file:pc/var/log/apps/x", "read", "/var/log/apps/x")}, false, true},
        {R"("kind":"files","targets":["/etc/**","**/secrets"])", "cat /etc/shadow secrets", none, false, false},
    };
    for (const Case& c : cases) {
        // Rows share the home /home/bob, which is what lets "~", $HOME and the written-out folder
        // all stand for the same target.
        EXPECT_EQ(unresolved(compiled(c.rule, "/home/bob", true), c.actions, c.command, c.read_only), c.answer)
            << c.rule << " / " << c.command;
    }
    // Without fold, case counts.
    EXPECT_FALSE(unresolved(compiled(ssh, "/home/bob", false), none, "cat /HOME/BOB/.SSH/x"));
    // Without a home, "~" targets are never looked for.
    EXPECT_FALSE(unresolved(compiled(ssh, std::nullopt, true), none, "cat ~/.ssh/x"));
}

// The command names example.com, git push and an npm install on purpose, so a text search wrongly
// applied to these kinds would show up as a yes.
TEST(Unresolved, OtherKindsNeverAnswerYes) {
    for (const char* rule : {R"("kind":"web","targets":["example.com"])", R"("kind":"git","targets":["*"])",
                             R"("kind":"installs","targets":["npm/*"])", R"("kind":"mcp","targets":["github"])",
                             R"("kind":"any","targets":["*"])"}) {
        EXPECT_FALSE(unresolved(compiled(rule), {}, "curl example.com; git push; npm i x; aws s3 rb x")) << rule;
    }
}

// Many occurrences of a tool name, each hidden or with no verb word after
// it, read in one pass.
TEST(Unresolved, RepeatedToolNamesReadInOnePass) {
    // Each added piece is 14 characters, so the loop stops after 4682 copies, at 65548 characters.
    std::string command;
    while (command.size() < 65536) command += "--profile aws ";
    // The rule has no verbs, so one visible tool name would be enough for yes; every aws here is
    // the value of --profile and stays hidden.
    EXPECT_FALSE(unresolved(compiled(R"("kind":"cloud","targets":["aws:*"])"), {}, command));
    // The text before ends in a complete "--profile aws ", so this aws follows a value, not an
    // option, and counts as a tool. The search must get past all the hidden names to reach it.
    command += "aws s3 rb s3://b";
    EXPECT_TRUE(unresolved(compiled(R"("kind":"cloud","targets":["aws:*"],"verbs":["delete"])"), {}, command));
}

}  // namespace
