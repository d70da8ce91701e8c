/*
 * Checks how a list of user rules is compiled and then matched against what an agent does. Rules
 * start as JSON text, which the helpers split into records and hand to a RuleSet; it keeps the
 * usable rules and notes the refused ones in skipped. check() takes the agent, its resolved
 * actions, the command text and options, while check_event() takes a recorded agent id, verb and
 * resource. Both give RuleHit values, which the tests compare by count, id or printed form. Rules
 * of kind commands are matched on the command text, and a cloud rule can also give an unresolved
 * hit when that text cannot be read reliably.
 */
#include "quelt_local/user_rules/rule_set.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "quelt_local/resources/model.h"
#include "quelt_local/resources/shell_walker.h"
#include "rule_fixture.h"
#include "support/deadline.h"
#include "support/json.h"

namespace {

using quelt_local::resources::Action;
using quelt_local::resources::Detail;
using quelt_local::user_rules::CheckOptions;
using quelt_local::user_rules::RuleHit;
using quelt_local::user_rules::RuleSet;
using support::Json;
using user_rules_test::action;

// The records are passed on without validation, so malformed entries reach the RuleSet
// constructor, which has to cope with them.
std::vector<Json> records(const std::string& list) {
    const Json parsed = support::parse_json(list);
    return {parsed.begin(), parsed.end()};
}

// Leaving out the platform lets RuleSet use that of the build; naming one lets a test try another
// system's path rules anywhere.
RuleSet rule_set(const std::string& list, std::optional<std::string> home = std::nullopt,
                 std::optional<std::string_view> platform = std::nullopt) {
    return RuleSet(records(list), std::move(home), platform);
}

// The printed form holds the id, effect, resource and unresolved mark, but not the rule's name, so
// renaming a rule in a test does not alter these results.
std::vector<std::string> printed(const std::vector<RuleHit>& hits) {
    std::vector<std::string> out;
    for (const RuleHit& hit : hits) out.push_back(hit.repr());
    return out;
}

using Printed = std::vector<std::string>;

CheckOptions forms(std::vector<std::string> texts) {
    CheckOptions options;
    options.forms = std::move(texts);
    return options;
}

CheckOptions asked(std::vector<std::string> flags) {
    CheckOptions options;
    options.asked = std::move(flags);
    return options;
}

// Marks the command as one that only reads, which changes which rules of kind commands apply to
// it.
CheckOptions reading() {
    CheckOptions options;
    options.read_only = true;
    return options;
}

TEST(RuleSet, CompilesLiveRulesAndListsRefusedOnes) {
    // Of the eight entries one is compiled, two are left out silently because they are deleted or
    // off, and five are refused with a message.
    const RuleSet rules = rule_set(R"([
        {"id":"r-00000001","name":"ok","kind":"git","targets":"*"},
        {"id":"r-00000002","deleted":true},
        {"id":"r-00000003","name":"off","effect":"off","kind":"git","targets":"*","unless_asked":"deploy"},
        {"id":"r-1a2b3c4d","name":"bad","kind":"folders","targets":"/x"},
        {"name":"no id","kind":"git","targets":"*"},
        {"id":null,"name":"null id","kind":"git","targets":"*"},
        {"id":5,"name":"number id"},
        "not a rule"
    ])");
    EXPECT_EQ(rules.size(), 1u);
    // Messages keep the order of the list. A missing id and a null id both print as None, and an
    // entry that is not an object has no id to show, hence the question mark.
    EXPECT_EQ(rules.skipped, (std::vector<std::string>{
                                 "r-1a2b3c4d: kind must be one of files, web, cloud, git, installs, mcp, commands, any",
                                 "None: id must look like r-1a2b3c4d",
                                 "None: id must look like r-1a2b3c4d",
                                 "5: id must look like r-1a2b3c4d",
                                 "?: a rule must be an object",
                             }));
    // The switched-off rule has an unless_asked flag, yet it does not make the set want the turn;
    // a live rule with such a flag does.
    EXPECT_FALSE(rules.wants_turn());
    EXPECT_TRUE(rule_set(R"([{"id":"r-00000001","name":"a","kind":"git","targets":"*","unless_asked":"git_push"}])")
                    .wants_turn());
}

TEST(RuleSet, ActionsMeetRulesOncePerRuleInRuleOrder) {
    const RuleSet rules = rule_set(R"([
        {"id":"r-0000000a","name":"hosts","kind":"files","targets":["/etc/*"],"effect":"alert"},
        {"id":"r-0000000b","name":"any etc","kind":"any","targets":["file:*/etc/*"],"verbs":["write"]},
        {"id":"r-0000000c","name":"web","kind":"web","targets":["example.com"]}
    ])");
    const std::vector<Action> actions = {action("file:laptop/etc/hosts", "write", "/etc/hosts"),
                                         action("file:laptop/etc/passwd", "write", "/etc/passwd")};
    // Both actions match the first two rules, which could give four hits. Each of these rules
    // reports its first matching action, hosts, and then stops, so there are two, in rule order.
    EXPECT_EQ(printed(rules.check("claude", actions)),
              (Printed{"RuleHit(r-0000000a, alert, 'file:laptop/etc/hosts')",
                       "RuleHit(r-0000000b, block, 'file:laptop/etc/hosts')"}));
    // A verb outside the rule's verbs, and an action of another scheme.
    EXPECT_EQ(printed(rules.check("claude", std::vector<Action>{action("file:laptop/etc/hosts", "read", "/etc/hosts")})),
              Printed{"RuleHit(r-0000000a, alert, 'file:laptop/etc/hosts')"});
    // The resource contains /etc/, but the second rule's target begins with file: and so cannot
    // match a git resource.
    EXPECT_TRUE(rules.check("claude", std::vector<Action>{action("git:github.com/x/etc/y", "write")}).empty());
}

TEST(RuleSet, AgentsAndPromptFlags) {
    const RuleSet rules = rule_set(R"([
        {"id":"r-0000000a","name":"claude only","agents":["claude"],"kind":"git","targets":"*"},
        {"id":"r-0000000b","name":"unless push","kind":"git","targets":"*","unless_asked":"git_push"}
    ])");
    const std::vector<Action> push = {action("git:github.com/o/r/main", "write")};
    // Without any flags both rules apply to claude. For codex the first drops out, as its agents
    // list names claude alone.
    EXPECT_EQ(rules.check("claude", push).size(), 2u);
    EXPECT_EQ(printed(rules.check("codex", push)), Printed{"RuleHit(r-0000000b, block, 'git:github.com/o/r/main')"});
    // The flag must equal the rule's unless_asked value: git_push sets the second rule aside,
    // while deploy or an empty list leaves both in place.
    EXPECT_EQ(rules.check("claude", push, "", asked({"git_push"})).size(), 1u);
    EXPECT_EQ(rules.check("claude", push, "", asked({"deploy"})).size(), 2u);
    EXPECT_EQ(rules.check("claude", push, "", asked({})).size(), 2u);
    // Standing aside also means no unresolved hit.
    const RuleSet cloud = rule_set(
        R"([{"id":"r-0000000c","name":"c","kind":"cloud","targets":"aws:*","unless_asked":"cloud_cli"}])");
    // No actions are passed, so this hit comes from the command text alone: the aws call sits
    // inside an eval string.
    EXPECT_EQ(cloud.check("claude", {}, "eval 'aws s3 ls'").size(), 1u);
    EXPECT_TRUE(cloud.check("claude", {}, "eval 'aws s3 ls'", asked({"cloud_cli"})).empty());
}

TEST(RuleSet, ForceRulesNeedAForcedPush) {
    const RuleSet rules = rule_set(R"([{"id":"r-0000000a","name":"f","kind":"git","targets":"*","force":true}])");
    Detail forced;
    // A force rule looks for this entry in the action's detail; the same write without it is not a
    // match.
    forced.set("force", true);
    EXPECT_EQ(rules.check("claude", std::vector<Action>{action("git:h/o/r/main", "write", std::nullopt, std::nullopt, forced)})
                  .size(),
              1u);
    EXPECT_TRUE(rules.check("claude", std::vector<Action>{action("git:h/o/r/main", "write")}).empty());
    // A recorded event is checked by agent, verb and resource, with no detail to show a forced
    // push, so the force rule gives no hit.
    EXPECT_TRUE(rules.check_event("local:claude-code:host:abc", "write", "git:h/o/r/main").empty());
}

TEST(RuleSet, UnreadableCommandsAskInsteadOfBlocking) {
    const RuleSet rules = rule_set(R"([
        {"id":"r-0000000a","name":"b","kind":"cloud","targets":"aws:*","verbs":"delete"},
        {"id":"r-0000000b","name":"a","kind":"cloud","targets":"aws:*","verbs":"delete","effect":"alert"}
    ])");
    // The walker's own reading of a command whose program is built at run time.
    const quelt_local::resources::Context context("laptop", "/home/bob/app", "/home/bob");
    const std::string command = "$CMD aws s3 rb s3://b";
    const std::vector<Action> actions = quelt_local::resources::shell_actions(command, context, 0, "bash");
    // The program name is a variable, so the target cannot be established. The blocking rule is
    // softened to ask, while the alert rule keeps its effect.
    EXPECT_EQ(printed(rules.check("claude", actions, command)),
              (Printed{"RuleHit(r-0000000a, ask, '', unresolved)", "RuleHit(r-0000000b, alert, '', unresolved)"}));
    // Forms replace the command; forms that are all empty give nothing.
    EXPECT_EQ(rules.check("claude", actions, command, forms({"aws s3 rb s3://b"})).size(), 2u);
    EXPECT_TRUE(rules.check("claude", actions, command, forms({"", ""})).empty());
    EXPECT_TRUE(rules.check("claude", actions, "").empty());
}

TEST(RuleSet, CommandsRulesSearchTheForms) {
    const RuleSet rules = rule_set(R"([
        {"id":"r-0000000a","name":"push","kind":"commands","targets":"git push --force"},
        {"id":"r-0000000b","name":"deletes","kind":"commands","targets":"kubectl","verbs":["delete"]},
        {"id":"r-0000000c","name":"prod","kind":"commands","targets":["--profile prod"]},
        {"id":"r-0000000d","name":"reads","kind":"commands","targets":["cat"],"verbs":["read"]}
    ])");
    // Passes no actions, so the hits can come only from the command text or its forms.
    auto hit_ids = [&](const std::string& command, const CheckOptions& options) {
        std::vector<std::string> ids;
        for (const RuleHit& hit : rules.check("codex", {}, command, options)) ids.push_back(hit.id());
        return ids;
    };
    using Ids = std::vector<std::string>;
    EXPECT_EQ(hit_ids("git push --force origin", {}), Ids{"r-0000000a"});
    // Forms stand in for the command. Here one of two forms matches although the command does not;
    // on the next line the command would match but its form does not.
    EXPECT_EQ(hit_ids("ls", forms({"x", "git push --force"})), Ids{"r-0000000a"});
    EXPECT_TRUE(hit_ids("git push --force", forms({"ls"})).empty());
    // The rule covers delete only, so a reading command that names kubectl is left alone.
    EXPECT_TRUE(hit_ids("kubectl get pods", reading()).empty());
    EXPECT_EQ(hit_ids("kubectl delete pod x", {}), Ids{"r-0000000b"});
    // This rule lists no verbs, and for the commands kind that does not include reading: the ls
    // call passes, while the rb call below is a hit.
    EXPECT_TRUE(hit_ids("aws --profile prod s3 ls", reading()).empty());
    EXPECT_EQ(hit_ids("aws --profile prod s3 rb s3://b", {}), Ids{"r-0000000c"});
    EXPECT_EQ(hit_ids("cat x", reading()), Ids{"r-0000000d"});
    // The rule is limited to read. Without the read_only option this command, which also writes to
    // y, does not count as reading.
    EXPECT_TRUE(hit_ids("cat x > y", {}).empty());
}

TEST(RuleSet, CheckEventMatchesARecordedAction) {
    const RuleSet rules = rule_set(R"([
        {"id":"r-0000000a","name":"claude","agents":"claude","kind":"web","targets":"example.com"},
        {"id":"r-0000000b","name":"all","kind":"web","targets":"example.com","verbs":"egress"},
        {"id":"r-0000000c","name":"cmd","kind":"commands","targets":"curl"}
    ])");
    // The agent is taken from the recorded id, where claude-code has to match a rule written for
    // claude. The commands rule stays out, as an event has no command text to search.
    EXPECT_EQ(printed(rules.check_event("local:claude-code:host:abc", "egress", "http:example.com")),
              (Printed{"RuleHit(r-0000000a, block, 'http:example.com')", "RuleHit(r-0000000b, block, 'http:example.com')"}));
    EXPECT_EQ(printed(rules.check_event("local:codex", "egress", "http:example.com")),
              Printed{"RuleHit(r-0000000b, block, 'http:example.com')"});
    // The second rule is limited to egress, so the single hit is the first rule, which lists no
    // verbs and therefore covers read here.
    EXPECT_EQ(rules.check_event("local:claude:h:s", "read", "http:example.com").size(), 1u);
}

TEST(RuleSet, PlatformsSetFoldingAndSeparators) {
    const std::string list = R"([{"id":"r-0000000a","name":"ssh","kind":"files","targets":"~/.ssh"}])";
    // The home folder turns ~/.ssh into /Users/Bob/.ssh, which matches .SSH only when case is
    // folded. The resource holds no such folder, so the match has to come from the path.
    const std::vector<Action> upper = {action("file:pc/x", "read", "/Users/Bob/.SSH/id_rsa")};
    const std::vector<Action> backslash = {action("file:pc/x", "read", "C:\\Users\\Bob\\.SSH\\id_rsa")};
    EXPECT_EQ(rule_set(list, "/Users/Bob", "darwin").check("claude", upper).size(), 1u);
    // Darwin folds case but does not treat a backslash as a separator, so the same path that
    // matches under win32 gives nothing here.
    EXPECT_TRUE(rule_set(list, "C:\\Users\\Bob", "darwin").check("claude", backslash).empty());
    EXPECT_EQ(rule_set(list, "C:\\Users\\Bob", "win32").check("claude", backslash).size(), 1u);
    // This build's own platform folds too.
    EXPECT_EQ(rule_set(list, "/Users/Bob").check("claude", upper).size(), 1u);
}

TEST(RuleHit, DictAndPrintedForms) {
    const RuleSet rules = rule_set(R"([{"id":"r-1a2b3c4d","name":"N","kind":"git","targets":"*"}])");
    // The effect is stored in the hit apart from the rule, which is how an unresolved hit can say
    // ask for a rule that blocks.
    const RuleHit plain{rules.rules[0].rule(), "block", "file:laptop/it's", false};
    // The resource contains a single quote, so the printed form switches to double quotes around
    // it.
    EXPECT_EQ(plain.repr(), "RuleHit(r-1a2b3c4d, block, \"file:laptop/it's\")");
    EXPECT_EQ(support::dump_json_compact(plain.as_dict()),
              R"({"id":"r-1a2b3c4d","name":"N","effect":"block","resource":"file:laptop/it's","unresolved":false})");
    const RuleHit unresolved{rules.rules[0].rule(), "ask", "", true};
    std::ostringstream out;
    out << unresolved;
    EXPECT_EQ(out.str(), "RuleHit(r-1a2b3c4d, ask, '', unresolved)");
    // An unresolved hit names no resource, which becomes null in the JSON instead of a string.
    EXPECT_EQ(support::dump_json_compact(unresolved.as_dict()),
              R"({"id":"r-1a2b3c4d","name":"N","effect":"ask","resource":null,"unresolved":true})");
    EXPECT_EQ(unresolved.name(), "N");
}

TEST(RuleSet, ChecksStopAtAPassedDeadline) {
    const RuleSet rules = rule_set(R"([{"id":"r-1a2b3c4d","name":"N","kind":"git","targets":"*"}])");
    // Leaves an overrun waiting for the next deadline check. That check throws even with no
    // actions to match, and throwing uses the overrun up, so the second call succeeds and later
    // tests are not affected.
    support::post_overrun();
    EXPECT_THROW(rules.check("claude", {}), support::BudgetExceeded);
    EXPECT_NO_THROW(rules.check("claude", {}));
}

}  // namespace
