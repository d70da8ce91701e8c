/*
 * Checks what rule validation gives back, for accepted and for refused input. Most of the work is
 * one table: rule JSON is parsed, validated and dumped again as compact JSON, and that text, or
 * the message of the ValueError, must equal the expected string. Small builders supply the members
 * that stay the same, so a row shows just what differs. Separate tests cover what such a table
 * can't hold: freshly made ids, whole lists with their positions and limits, and the case-folding
 * helpers called directly. The tests share no state and can run in any order.
 */
#include "contracts/user_rules_validation.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "contracts/user_rules_vocabulary.h"
#include "support/errors.h"
#include "support/json.h"
#include "support/text.h"

namespace {

using namespace contracts::user_rules;
using support::Json;
using support::parse_json;

// Either the canonical rule (compact JSON) or the message of the refusal.
struct Case {
    // Parsed before validation, so this must be well-formed JSON even in a row that expects a
    // refusal.
    std::string rule;
    // Compared as text, so member order counts: id, name, effect, agents, kind, verbs, targets,
    // then optional members such as force or source, then rev, then updated_at and updated_via.
    std::string outcome;
};

// Folds success and refusal into one string, so a row that expects JSON but is refused shows the
// refusal message in the test output. An exception of another type is not caught here and fails
// the whole test.
std::string outcome_of(const Json& rule) {
    try {
        // With a single argument the validator demands an id; NewIdOnlyWhenAsked covers the call
        // that makes one.
        return support::dump_json_compact(validate_rule(rule));
    } catch (const support::ValueError& error) {
        return error.what();
    }
}

// A live rule of the kind with the given targets (JSON list text), plus extra members.
std::string rule_of(const std::string& kind, const std::string& targets, const std::string& extra = "") {
    // The pieces are pasted in as raw JSON. The targets text brings its own quotes or brackets,
    // and extra must start with a comma. Passing 5 gives "targets":5, which is how the type check
    // is reached.
    return R"({"id":"r-1a2b3c4d","name":"n","kind":")" + kind + R"(","targets":)" + targets + extra + "}";
}

// Expected output for a rule_of rule that leaves out effect, agents and verbs: they come back as
// block, ["*"] and an empty list, and rev as 0. The tail lands between targets and rev, where
// force, unless_asked and source belong. Rows with another rev, other agents or an updated_at
// therefore spell out the whole text.
std::string canonical(const std::string& kind, const std::string& targets, const std::string& tail = "") {
    return R"({"id":"r-1a2b3c4d","name":"n","effect":"block","agents":["*"],"kind":")" + kind +
           R"(","verbs":[],"targets":)" + targets + tail + R"(,"rev":0})";
}

// Rows with more than one fault pin the order of the checks. The rule with id "bad" and two
// unknown keys reports the keys, sorted with capitals first (Zed, colour). A rule with a control
// character in its name and no kind reports the name. Only a boolean true in deleted makes a
// tombstone, which drops the name unchecked and keeps the bookkeeping members; 1 or "true" leaves
// the rule live, so it is refused for its missing or blank name.
TEST(ValidateRule, CanonicalFormsAndMessages) {
    // One character over the limit for a target; the refusal quotes the first 40. Lengths are
    // taken at different stages elsewhere in the table: a name of 120 letters and a trailing blank
    // passes, because it is trimmed first, while a source of 1000 blanks and an x is refused,
    // because its 1001 characters are counted before trimming.
    const std::string long_target(301, 'x');
    const std::vector<Case> cases = {
        // Shape, unknown keys, id.
        {"[]", "a rule must be an object"},
        {R"({"id":"bad","colour":1,"Zed":2})", "unknown fields: Zed, colour"},
        {R"({"name":"n"})", "id must look like r-1a2b3c4d"},
        {R"({"id":"r-1a2b3c4"})", "id must look like r-1a2b3c4d"},
        {R"({"id":"r-1A2B3C4D"})", "id must look like r-1a2b3c4d"},
        {R"({"id":"r-1a2b3c4d\n"})", "id must look like r-1a2b3c4d"},
        {R"({"id":"r-1a2b3c4d5e6f7a8b9c0d1e2f3a4b5c6d7"})", "id must look like r-1a2b3c4d"},
        {R"({"id":5})", "id must look like r-1a2b3c4d"},
        // Tombstones.
        {R"({"id":"r-1a2b3c4d","deleted":true,"name":5})", R"({"id":"r-1a2b3c4d","deleted":true,"rev":0})"},
        {R"({"id":"r-1a2b3c4d","deleted":true,"updated_at":null,"rev":3,"updated_via":"cli:x"})",
         R"({"id":"r-1a2b3c4d","deleted":true,"rev":3,"updated_at":null,"updated_via":"cli:x"})"},
        {R"({"id":"r-1a2b3c4d","deleted":true,"rev":"3"})", "rev must be a non-negative integer"},
        {R"({"id":"r-1a2b3c4d","deleted":1})", "give the rule a name"},
        {R"({"id":"r-1a2b3c4d","deleted":"true","name":" "})", "give the rule a name"},
        // Name.
        {R"({"id":"r-1a2b3c4d","name":"  No   force\tpushes ","kind":"git","targets":["*"],"force":true})",
         R"({"id":"r-1a2b3c4d","name":"No force pushes","effect":"block","agents":["*"],"kind":"git","verbs":[],"targets":["*"],"force":true,"rev":0})"},
        {R"({"id":"r-1a2b3c4d","name":["x"]})", "give the rule a name"},
        // Nothing that steers a terminal: escape, bell, a C1 control, DEL (line breaks fold to blanks).
        {R"({"id":"r-1a2b3c4d","name":"No \u001b[2Jpushes"})", "the name holds a control character; use plain text"},
        {R"({"id":"r-1a2b3c4d","name":"ring\u0007"})", "the name holds a control character; use plain text"},
        {R"({"id":"r-1a2b3c4d","name":"csi \u009b31m"})", "the name holds a control character; use plain text"},
        {R"({"id":"r-1a2b3c4d","name":"del\u007f"})", "the name holds a control character; use plain text"},
        {R"({"id":"r-1a2b3c4d","name":")" + std::string(121, 'n') + R"("})", "name is longer than 120 characters"},
        {R"({"id":"r-1a2b3c4d","name":")" + std::string(120, 'n') + R"( ","kind":"any","targets":"*"})",
         R"({"id":"r-1a2b3c4d","name":")" + std::string(120, 'n') +
             R"(","effect":"block","agents":["*"],"kind":"any","verbs":[],"targets":["*"],"rev":0})"},
        // Effect and kind are compared exactly.
        {R"({"id":"r-1a2b3c4d","name":"n","effect":"Block"})", "effect must be one of block, ask, alert, off"},
        {R"({"id":"r-1a2b3c4d","name":"n","effect":null})", "effect must be one of block, ask, alert, off"},
        {R"({"id":"r-1a2b3c4d","name":"n","kind":"Files"})",
         "kind must be one of files, web, cloud, git, installs, mcp, commands, any"},
        // Agents.
        {rule_of("any", R"("*")", R"(,"agents":["Claude","codex"])"),
         R"({"id":"r-1a2b3c4d","name":"n","effect":"block","agents":["claude","codex"],"kind":"any","verbs":[],"targets":["*"],"rev":0})"},
        {rule_of("any", R"("*")", R"(,"agents":["cursor","*"])"), canonical("any", R"(["*"])")},
        {rule_of("any", R"("*")", R"(,"agents":[])"), canonical("any", R"(["*"])")},
        {rule_of("any", R"("*")", R"(,"agents":["Claude","claude"])"),
         R"({"id":"r-1a2b3c4d","name":"n","effect":"block","agents":["claude","claude"],"kind":"any","verbs":[],"targets":["*"],"rev":0})"},
        {rule_of("any", R"("*")", R"(,"agents":["claude","codex","cursor","x","y"])"), "agents: at most 4"},
        {rule_of("any", R"("*")", R"(,"agents":["claude","claude","x","y"])"),
         "agents: unknown x, y; use * or some of claude, codex, cursor"},
        {rule_of("any", R"("*")", R"(,"agents":{"claude":1})"), "agents must be a list of strings"},
        {rule_of("any", R"("*")", R"(,"agents":["claude",1])"), "agents must be a list of strings"},
        {rule_of("any", R"("*")", R"(,"agents":["a-very-long-agent-name-x"])"),
         "agents: 'a-very-long-agent-name-x'... is longer than 20 characters"},
        // Verbs.
        {rule_of("any", R"("*")", R"(,"verbs":"Write")"), support::replace_all(canonical("any", R"(["*"])"), R"("verbs":[])", R"("verbs":["write"])")},
        {rule_of("any", R"("*")", R"(,"verbs":["write","bogus"])"),
         "verbs: unknown bogus; use some of read, write, delete, list, execute, auth, egress, grant"},
        {rule_of("any", R"("*")", R"(,"verbs":["write","read","delete"])"),
         support::replace_all(canonical("any", R"(["*"])"), R"("verbs":[])", R"("verbs":["delete","read","write"])")},
        // Targets: list reader.
        {R"({"id":"r-1a2b3c4d","name":"n","kind":"any"})", "give at least one target (a path, host, resource or command)"},
        {rule_of("any", R"(["  ", ""])"), "give at least one target (a path, host, resource or command)"},
        {rule_of("any", R"(5)"), "targets must be a list of strings"},
        {rule_of("commands", "[\"" + long_target + "\"]"),
         "targets: '" + std::string(40, 'x') + "'... is longer than 300 characters"},
        {rule_of("commands", R"(["a","b","c","d","e","f","g","h","i","j","k","l","m","n","o","p","q","r","s","t","u","v","w","x","y"])"),
         "targets: at most 24"},
        // Files targets.
        {rule_of("files", R"(["~","~/x/","///","**/.env","/Etc/Hosts"])"),
         canonical("files", R"(["~","~/x","/","**/.env","/Etc/Hosts"])")},
        {rule_of("files", R"(["~root/x"])"), "file target '~root/x': only your own home (~/...) is supported"},
        {rule_of("files", R"(["*.env"])"),
         "file target '*.env': give a full path, or start it with ~ (your home) or ** (anywhere)"},
        {rule_of("files", R"(["*"])"), "file target '*' matches no file; use ** to mean every file"},
        {rule_of("files", R"(["it's"])"),
         "file target \"it's\": give a full path, or start it with ~ (your home) or ** (anywhere)"},
        // Web targets.
        {rule_of("web", R"(["HTTPS://Example.COM:443/docs"])"), canonical("web", R"(["example.com"])")},
        {rule_of("web", R"(["localhost:3000","http://localhost:3000/x"])"), canonical("web", R"(["localhost:3000"])")},
        {rule_of("web", R"(["example.com:80","ws://example.com:80"])"), canonical("web", R"(["example.com"])")},
        {rule_of("web", R"(["http://example.com:443"])"), canonical("web", R"(["http://example.com:443"])")},
        {rule_of("web", R"(["ftp://files.example.com:21"])"), canonical("web", R"(["files.example.com:21"])")},
        {rule_of("web", R"(["example.com."])"), canonical("web", R"(["example.com"])")},
        {rule_of("web", R"(["Example.com","example.com/x"])"), canonical("web", R"(["example.com"])")},
        {rule_of("web", R"(["[::1]:8080","[FE80::1]","[::1]:443"])"), canonical("web", R"(["--1:8080","fe80--1","--1"])")},
        {rule_of("web", R"(["fe80::1"])"), "web target 'fe80::1': a port goes after one colon, as digits (localhost:3000)"},
        {rule_of("web", R"(["https://"])"), "web target '' is not a host name"},
        {rule_of("web", R"(["a b.com"])"), "web target 'a b.com' is not a host name"},
        {rule_of("web", R"(["[::g]"])"),
         "web target '[::g]': an IPv6 address goes in brackets, then an optional port ([::1]:8080)"},
        // Cloud targets.
        {rule_of("cloud", R"(["AWS","Kubectl","aws:S3:eu-west-1/MyBucket"])"),
         canonical("cloud", R"(["aws:*","k8s:*","aws:s3:eu-west-1/MyBucket"])")},
        {rule_of("cloud", R"(["s3://bucket"])"),
         "cloud target 's3://bucket': start it with one of terraform:, pulumi:, k8s:, gcp:, az:, aws: or name a tool "
         "(amazon, aws, az, azure, gcloud, gcp, google, google-cloud, helm, k8s, kubectl, kubernetes, opentofu, "
         "pulumi, terraform, terragrunt, tofu)"},
        // Git, MCP, installs, any, commands targets.
        {rule_of("git", R"(["GIT:Example.COM/Org/Repo/Main"])"), canonical("git", R"(["example.com/Org/Repo/Main"])")},
        {rule_of("mcp", R"(["mcp:Tracker/Create_Issue","MCP:Srv/Tool/X"])"),
         canonical("mcp", R"(["tracker/Create_Issue","srv/Tool/x"])")},
        {rule_of("installs", R"(["PKG:Public/npm/Lodash","pkg:corp/npm/X"])"),
         canonical("installs", R"(["npm/Lodash","pkg:corp/npm/X"])")},
        {rule_of("any", R"(["file:/etc","*","AWS:S3/MyBucket"])"), canonical("any", R"(["file:/etc","*","aws:s3/MyBucket"])")},
        {rule_of("any", R"(["etc"])"), "target 'etc': give a whole resource address (scheme:...)"},
        {rule_of("commands", R"([" git  push --force "])"), canonical("commands", R"(["git  push --force"])")},
        // Force.
        {rule_of("files", R"(["/x"])", R"(,"force":true)"), "force applies to git rules only"},
        {rule_of("git", R"(["*"])", R"(,"force":1)"), "force must be true or false"},
        {rule_of("git", R"(["*"])", R"(,"force":false)"), canonical("git", R"(["*"])")},
        // Prompt flag.
        {rule_of("git", R"(["*"])", R"(,"unless_asked":"")"), canonical("git", R"(["*"])")},
        {rule_of("git", R"(["*"])", R"(,"unless_asked":null)"), canonical("git", R"(["*"])")},
        {rule_of("git", R"(["*"])", R"(,"unless_asked":"deploy")"), canonical("git", R"(["*"])", R"(,"unless_asked":"deploy")")},
        {rule_of("git", R"(["*"])", R"(,"unless_asked":["deploy"])"),
         "unless_asked must be one of cloud_cli, infra_ci, credential, destructive, package_install, egress, "
         "outside_repo_file, git_push, deploy, publish, pr, commit"},
        // Source.
        {rule_of("git", R"(["*"])", R"(,"source":"   ")"), canonical("git", R"(["*"])")},
        {rule_of("git", R"(["*"])", R"(,"source":" why ")"), canonical("git", R"(["*"])", R"(,"source":"why")")},
        {rule_of("git", R"(["*"])", R"(,"source":")" + std::string(1000, ' ') + "x\""),
         "source must be text of at most 1000 characters"},
        {rule_of("git", R"(["*"])", R"(,"source":5)"), "source must be text of at most 1000 characters"},
        // Bookkeeping.
        {rule_of("git", R"(["*"])", R"(,"rev":true)"), "rev must be a non-negative integer"},
        {rule_of("git", R"(["*"])", R"(,"rev":-1)"), "rev must be a non-negative integer"},
        {rule_of("git", R"(["*"])", R"(,"rev":2.0)"), "rev must be a non-negative integer"},
        {rule_of("git", R"(["*"])", R"(,"rev":7,"updated_at":"2024-01-01T00:00:00Z","updated_via":null)"),
         R"({"id":"r-1a2b3c4d","name":"n","effect":"block","agents":["*"],"kind":"git","verbs":[],"targets":["*"],"rev":7,"updated_at":"2024-01-01T00:00:00Z"})"},
        {rule_of("git", R"(["*"])", R"(,"updated_at":")" + std::string(121, '1') + "\""),
         "updated_at must be text of at most 120 characters"},
        {rule_of("git", R"(["*"])", R"(,"updated_via":5)"), "updated_via must be text of at most 120 characters"},
    };
    // A mismatch doesn't stop the loop, so the input is printed to tell which row failed. The list
    // members follow different rules: targets keep their input order, and web targets that fold to
    // the same host give one entry; the verbs write, read, delete come back as delete, read,
    // write; a repeated agent stays twice, but a "*" among the agents replaces the whole list.
    for (const Case& c : cases) EXPECT_EQ(outcome_of(parse_json(c.rule)), c.outcome) << c.rule;
}

// The second argument of validate_rule decides what a missing id means: by default it is an error,
// and with false a fresh id is filled in.
TEST(ValidateRule, NewIdOnlyWhenAsked) {
    const Json rule = parse_json(R"({"name":"n","kind":"git","targets":["*"]})");
    // Everything but the id is valid here, so the id alone can cause the throw.
    EXPECT_THROW(validate_rule(rule), support::ValueError);
    const Json made = validate_rule(rule, false);
    // The new id can't be known beforehand, so its form is checked instead of its text.
    EXPECT_TRUE(is_rule_id(made["id"].get<std::string>()));
    // Still name, kind and targets: the new id goes into the returned rule, and a caller who wants
    // to keep it must take it from there.
    EXPECT_EQ(rule.size(), 3u);  // the input is not changed
    // A null id counts as absent in this mode, rather than as an id of the wrong form.
    const Json null_id = parse_json(R"({"id":null,"name":"n","kind":"git","targets":["*"]})");
    EXPECT_TRUE(is_rule_id(validate_rule(null_id, false)["id"].get<std::string>()));
}

// The counterpart of outcome_of for a whole list. It takes the text itself, so parsing happens
// inside the try as well.
std::string rules_outcome(const std::string& text) {
    try {
        return support::dump_json_compact(validate_rules(parse_json(text)));
    } catch (const support::ValueError& error) {
        return error.what();
    }
}

// A fault in one rule is reported with its position, counted from 1, and where there is one a
// label in brackets: the name, or the id if the name is empty. A fault of the list as a whole has
// no such prefix.
TEST(ValidateRules, PositionsLabelsAndLimits) {
    EXPECT_EQ(rules_outcome(R"("x")"), "rules must be a list");
    EXPECT_EQ(rules_outcome(R"([5])"), "rule 1: a rule must be an object");
    // The tombstone takes position 1, so the faulty rule is number 2. Both rules have the same id,
    // yet the message is about force: a rule's own checks come before the search for repeated ids.
    EXPECT_EQ(rules_outcome(R"([{"id":"r-1a2b3c4d","deleted":true},{"id":"r-1a2b3c4d","name":"No force pushes","kind":"files","targets":"/x","force":true}])"),
              "rule 2 (No force pushes): force applies to git rules only");
    // The empty name can't serve as a label, so the id steps in. The unknown kind goes unreported,
    // as the name is checked first.
    EXPECT_EQ(rules_outcome(R"([{"id":"r-1a2b3c4d","name":"","kind":"x"}])"), "rule 1 (r-1a2b3c4d): give the rule a name");
    // The label is made from the raw input, before it is known to be valid. A name of 0 counts as
    // empty, so the label is the number 7.
    EXPECT_EQ(rules_outcome(R"([{"id":7,"name":0}])"), "rule 1 (7): id must look like r-1a2b3c4d");
    // A list that isn't empty does count as a name for the label, and is printed with single
    // quotes instead of as JSON.
    EXPECT_EQ(rules_outcome(R"([{"id":"x","name":["a"]}])"), "rule 1 (['a']): id must look like r-1a2b3c4d");
    // Ids must differ among tombstones too, not just among live rules.
    EXPECT_EQ(rules_outcome(R"([{"id":"r-1a2b3c4d","deleted":true},{"id":"r-1a2b3c4d","deleted":true}])"),
              "rule 2: id r-1a2b3c4d is used twice");

    // Builds the live rules first and the tombstones after them, so each count can be varied
    // alone.
    auto rule_list = [](int live, int tombstones) {
        Json list = Json::array();
        for (int index = 0; index < live + tombstones; ++index) {
            char id[16];
            // Eight padded hex digits fit the id pattern, and the index keeps ids apart: index 200
            // gives r-000000c8. With equal ids the refusal for repeats would get in the way of the
            // limit being tested.
            std::snprintf(id, sizeof id, "r-%08x", index);
            Json rule = {{"id", id}};
            if (index < live) {
                rule["name"] = "n";
                rule["kind"] = "commands";
                // A plain string is accepted in place of a list with one entry.
                rule["targets"] = "x";
            } else {
                rule["deleted"] = true;
            }
            list.push_back(rule);
        }
        return list;
    };
    // Only live rules count towards the limit, so 200 of them pass along with 30 tombstones, and
    // all 230 come back.
    EXPECT_EQ(validate_rules(rule_list(200, 30)).size(), 230u);
    try {
        validate_rules(rule_list(201, 0));
        // Reached only if nothing was thrown; without it the test would pass when the limit is not
        // enforced.
        ADD_FAILURE();
    } catch (const support::ValueError& error) {
        EXPECT_STREQ(error.what(), "at most 200 rules");
    }
}

// The two helpers lower-case different parts. fold_head changes what comes before the first slash
// and leaves the rest alone. fold_mcp also lower-cases what follows the second segment, so only
// Create_Issue keeps its capitals.
TEST(FoldTargets, HeadAndMcpSegments) {
    EXPECT_EQ(fold_head("AWS:S3/MyBucket"), "aws:s3/MyBucket");
    // Without a slash the whole text is the head.
    EXPECT_EQ(fold_head("AWS:S3"), "aws:s3");
    EXPECT_EQ(fold_mcp("Tracker/Create_Issue/X"), "tracker/Create_Issue/x");
    EXPECT_EQ(fold_mcp("Tracker"), "tracker");
}

}  // namespace
