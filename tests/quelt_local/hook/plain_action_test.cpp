// The plain words of what a call a user rule covers would do.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "quelt_local/hook/rule_checks.h"
#include "quelt_local/user_rules/rule_set.h"
#include "support/json.h"
#include "tests/quelt_local/hook/user_rule_hits.h"

namespace {

namespace hook = quelt_local::hook;
using hook::HookCall;
using quelt_local::resources::Action;
using quelt_local::user_rules::RuleHit;

RuleHit hit_on(std::string resource) { return user_rule_hits::hit_of("r-0000000a", "n", "block", std::move(resource)); }

HookCall with(std::string command, std::vector<Action> actions = {}, std::string tool = "Bash") {
    HookCall call("claude", "PreToolUse", "pre", "s-1", "/work");
    call.tool = std::move(tool);
    call.command = std::move(command);
    call.actions = std::move(actions);
    return call;
}

TEST(PlainAction, ACommandIsShownCollapsedWithTheFactOfARiskyOne) {
    EXPECT_EQ(hook::plain_action(with("kubectl  delete \t\n  pod web-1 "), hit_on("")),
              "it runs `kubectl delete pod web-1`, which deletes Kubernetes resources");
    EXPECT_EQ(hook::plain_action(with("ls -la"), hit_on("")), "it runs `ls -la`");
}

TEST(PlainAction, LongCommandsAreCutTo160CharactersInAll) {
    const std::string exactly = "echo " + std::string(155, 'a');
    EXPECT_EQ(hook::plain_action(with(exactly), hit_on("")), "it runs `" + exactly + "`");
    const std::string longer = exactly + "b";
    EXPECT_EQ(hook::plain_action(with(longer), hit_on("")), "it runs `" + longer.substr(0, 157) + "...`");
    // Collapsing comes first: 200 characters of blanks between two words still fit.
    EXPECT_EQ(hook::plain_action(with("echo" + std::string(200, ' ') + "x"), hit_on("")), "it runs `echo x`");
}

TEST(PlainAction, ResourcesOfTheDescribedSchemesAreNamed) {
    const std::string file = "file:laptop/home/u/app.py";
    struct Case {
        HookCall call;
        std::string resource;
        std::string phrase;
    };
    const std::vector<Case> cases = {
        {with("sed -i s/a/b/ app.py", {Action("file", file, "write", "sed")}), file, "it edits /home/u/app.py"},
        {with("", {Action("file", file, "delete", "rm"), Action("file", file, "write", "x")}), file,
         "it deletes /home/u/app.py"},
        {with("", {Action("file", file, "read", "cat")}), file, "it reads /home/u/app.py"},
        {with("", {Action("file", file, "list", "ls")}), file, "it lists /home/u/app.py"},
        {with("", {Action("file", file, "execute", "x")}), file, "it touches /home/u/app.py"},
        {with("", {Action("file", "file:laptop/other", "write", "x")}), file, "it touches /home/u/app.py"},
        {with(""), "file:laptop", "it touches /laptop"},
        {with("curl https://api.example.com:8443/x"), "http:api.example.com:8443", "it reaches api.example.com:8443"},
        {with(""), "http:api.example.com/v1/x", "it reaches api.example.com"},
        {with("ssh deploy@host"), "ssh:host", "it reaches host"},
        {with("git push"), "git:github.com/team/app/main", "it pushes to github.com/team/app/main"},
        {with("", {}, "mcp__db__query"), "mcp:db/query/tables", "it calls the MCP tool db/query/tables"},
    };
    for (const Case& test : cases)
        EXPECT_EQ(hook::plain_action(test.call, hit_on(test.resource)), test.phrase) << test.resource;
}

TEST(PlainAction, OtherSchemesDescribeTheCommandOrWhatThereIs) {
    const std::string bucket = "aws:123456789012:s3:::prod-bucket";
    EXPECT_EQ(hook::plain_action(with("aws s3 ls s3://prod-bucket"), hit_on(bucket)),
              "it runs `aws s3 ls s3://prod-bucket`");
    EXPECT_EQ(hook::plain_action(with(""), hit_on(bucket)), "it touches " + bucket);
    EXPECT_EQ(hook::plain_action(with("", {}, "Write"), hit_on("")), "it touches Write");
    EXPECT_EQ(hook::plain_action(with("", {}, ""), hit_on("")), "it touches this action");
}

}  // namespace
