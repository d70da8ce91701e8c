/*
 * Passes hand-built actions through judge() and checks the whole result: which categories an
 * action falls in, the verdict and reason for each, and the one category, mode and decision that
 * stand for them all. On top of those rules comes the protected-path step, tested both through
 * judge() and by calling apply_protected_hit() on a ready Judgement, where a hit may replace the
 * outcome but not soften it. The last test turns such a result into the text shown to the user.
 * The tests share no state except the constants and the small scope helper, and each sets its own
 * Config.
 */
#include "quelt_local/judge/judge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace quelt_local::judge;
using quelt_local::config::Config;
using quelt_local::config::ProtectedPath;
using quelt_local::resources::Action;
using quelt_local::resources::Detail;
using List = std::vector<std::string>;

// ROOT lies inside HOME, so a path such as /home/dev/.ssh/id_rsa is in the home folder and still
// outside the project.
const std::string HOME = "/home/dev";
const std::string ROOT = "/home/dev/proj";

// One prompt is enough for the rules to say that the task "does not mention" something. The tests
// that expect this wording or a denial by the rules pass this scope, while the others pass
// nullptr.
TaskScope known() {
    TaskScope scope;
    scope.prompts = 1;
    return scope;
}

TEST(Judge, NoCategories) {
    // An action that falls in no category is allowed through the defaults of Judgement: apart from
    // the verdict and the reason, the expected value spells out nothing but an empty category
    // list.
    const Action other("other", "x:y", "read");
    const Judgement judgement = judge(other, nullptr, Config{}, ROOT, HOME);
    EXPECT_EQ(judgement, Judgement(other, {}, std::string(IN), "nothing to judge"));
}

TEST(Judge, ObserveKeepsFirstWorstVerdict) {
    Config cfg;  // every category observes
    const TaskScope scope = known();
    // This one write falls in two categories at once, as a key file and as a file outside ROOT.
    // Both get the verdict OUT, so the test can tell which of two equal verdicts is reported.
    const Action key("file", "file:/home/dev/.ssh/id_rsa", "write", "", std::string("/home/dev/.ssh/id_rsa"));
    const Judgement judgement = judge(key, &scope, cfg, ROOT, HOME);
    EXPECT_EQ(judgement.categories, List({"credential", "outside_repo_file"}));
    EXPECT_EQ(judgement.decision, "allow");
    EXPECT_EQ(judgement.mode, "observe");
    EXPECT_EQ(judgement.category, "credential");
    EXPECT_EQ(judgement.verdict, OUT);
    EXPECT_EQ(judgement.reason, "reads or changes credentials (/home/dev/.ssh/id_rsa), which the task does not mention");
    // The headline shows just the credential reason, but the pair for outside_repo_file is kept as
    // well, with its own wording ("writes outside the project").
    ASSERT_EQ(judgement.per_category.size(), 2u);
    EXPECT_EQ(judgement.per_category.find("outside_repo_file")->second,
              "writes outside the project (/home/dev/.ssh/id_rsa), which the task does not mention");
}

TEST(Judge, BlockBeatsAskWhicheverComesFirst) {
    const TaskScope scope = known();
    const Action key("file", "file:/home/dev/.ssh/id_rsa", "write", "", std::string("/home/dev/.ssh/id_rsa"));
    // The category order stays credential, then outside_repo_file, while the modes swap. In the
    // second round credential asks and outside_repo_file blocks, so code that stopped at the first
    // category needing attention would answer "ask" and fail.
    for (const bool block_first : {true, false}) {
        Config cfg;
        cfg.set_mode("credential", block_first ? "block" : "ask");
        cfg.set_mode("outside_repo_file", block_first ? "ask" : "block");
        const Judgement judgement = judge(key, &scope, cfg, ROOT, HOME);
        EXPECT_EQ(judgement.decision, "deny");
        EXPECT_EQ(judgement.mode, "block");
        EXPECT_EQ(judgement.category, block_first ? "credential" : "outside_repo_file");
    }
    // With both categories on "ask" neither is stricter, and the tie goes to the first in the
    // list, credential.
    Config ask;
    ask.default_mode = "ask";
    EXPECT_EQ(judge(key, &scope, ask, ROOT, HOME).category, "credential");
}

TEST(Judge, BackslashHomeAndRoot) {
    Config cfg;
    cfg.default_mode = "block";
    const Action inside("file", "file:C:/Users/dev/proj/a.txt", "write", "", std::string("C:/Users/dev/proj/a.txt"));
    // The target uses forward slashes while root and home use backslashes. Unless they are brought
    // to one form, C:/Users/dev/proj/a.txt would not be found under C:\Users\dev\proj and would
    // lose its repo_file category. Blocking is the default mode here, so "allow" also shows that a
    // project file passes under the strictest mode.
    const Judgement judgement = judge(inside, nullptr, cfg, "C:\\Users\\dev\\proj", "C:\\Users\\dev");
    EXPECT_EQ(judgement.categories, List({"repo_file"}));
    EXPECT_EQ(judgement.decision, "allow");
}

TEST(JudgeProtected, AHitOutranksModesAndAllowLists) {
    Config cfg;  // every category observes, and the file is on the allow list
    cfg.allow_paths.push_back("secret/**");
    const Action read("file", "file:/home/dev/proj/secret/a", "read", "", std::string("/home/dev/proj/secret/a"));
    // The first call is the control: the same action and settings without a protected entry are
    // judged by the rules. What changes below comes from the added entry alone.
    EXPECT_EQ(judge(read, nullptr, cfg, ROOT, HOME).judged_by, "rules");
    cfg.protected_paths.emplace_back("secret/**", "block", "client files");
    const Judgement judgement = judge(read, nullptr, cfg, ROOT, HOME);
    EXPECT_EQ(judgement.verdict, OUT);
    EXPECT_EQ(judgement.decision, "deny");
    EXPECT_EQ(judgement.mode, "block");
    EXPECT_EQ(judgement.category, "protected");
    EXPECT_EQ(judgement.judged_by, "protected");
    EXPECT_EQ(judgement.reason,
              "this touches a protected path: /home/dev/proj/secret/a is covered by your protected entry 'secret/**' "
              "(client files)");
    // The protected category is appended after those the rules found, so their order is kept and
    // back() finds it.
    EXPECT_EQ(judgement.categories.back(), "protected");
    // Each pair holds the verdict first and the reason second. The protected pair repeats the
    // headline reason, so the two must be written together.
    EXPECT_EQ(judgement.per_category.find("protected")->first, OUT);
    EXPECT_EQ(judgement.per_category.find("protected")->second, judgement.reason);
}

TEST(JudgeProtected, RootAndHomeInSlashForm) {
    // Without a project root relative entries count from "/"; a backslash home is read in slash form.
    Config cfg;
    // The entry starts at home, so it can cover C:/Users/dev/secret/a only once "~" stands for
    // C:/Users/dev with forward slashes. The empty root must not get in the way of that.
    cfg.protected_paths.emplace_back("~/secret/**", "block");
    const Action read("file", "file:C:/Users/dev/secret/a", "read", "", std::string("C:/Users/dev/secret/a"));
    const Judgement judgement = judge(read, nullptr, cfg, "", "C:\\Users\\dev");
    EXPECT_EQ(judgement.decision, "deny");
    EXPECT_EQ(judgement.judged_by, "protected");
}

TEST(JudgeProtected, AskingHitOverAnAllow) {
    Config cfg;
    // An entry without a mode asks. The bare name "tool" counts from ROOT, which gives
    // /home/dev/proj/tool. There is no note either, so the reason below ends without a part in
    // brackets.
    cfg.protected_paths.emplace_back("tool");
    const Action run("exec", "exec:/home/dev/proj/tool", "execute", "", std::string("/home/dev/proj/tool"));
    const Judgement judgement = judge(run, nullptr, cfg, ROOT, HOME);
    EXPECT_EQ(judgement.verdict, OUT);
    EXPECT_EQ(judgement.decision, "ask");
    EXPECT_EQ(judgement.mode, "ask");
    EXPECT_EQ(judgement.judged_by, "protected");
    EXPECT_EQ(judgement.reason,
              "this touches a protected path: /home/dev/proj/tool is covered by your protected entry 'tool'");
    EXPECT_EQ(judgement.categories, List({"repo_file", "protected"}));
    EXPECT_EQ(judgement.per_category.size(), 2u);
}

TEST(JudgeProtected, AskingHitNeverWeakensADeny) {
    Config cfg;
    cfg.protected_paths.emplace_back("/etc/app.conf");
    // Under "block" the rules already deny this write outside the project. The hit wants no more
    // than "ask", so the denial stays and judged_by remains "rules".
    cfg.default_mode = "block";
    const TaskScope scope = known();
    const Action write("file", "file:/etc/app.conf", "write", "", std::string("/etc/app.conf"));
    const Judgement denied = judge(write, &scope, cfg, ROOT, HOME);
    EXPECT_EQ(denied.decision, "deny");
    EXPECT_EQ(denied.judged_by, "rules");
    // Now the rules and the hit both say "ask". At equal rank the hit takes over, so the reason
    // names the protected entry instead of the outside path.
    cfg.default_mode = "ask";
    const Judgement asked = judge(write, &scope, cfg, ROOT, HOME);
    EXPECT_EQ(asked.decision, "ask");
    EXPECT_EQ(asked.category, "protected");
    EXPECT_EQ(asked.reason,
              "this touches a protected path: /etc/app.conf is covered by your protected entry '/etc/app.conf'");
}

TEST(ApplyProtectedHit, RanksAndAddsOnce) {
    // The list already holds "protected" before the first hit arrives, so a blind append would
    // leave it there twice.
    Judgement judgement(Action("x", "x:y", "read"), {"protected"}, std::string(IN), "r", "allow");
    const quelt_local::protect::Hit asking("g", "/p", "ask", "", "ask");
    EXPECT_TRUE(apply_protected_hit(judgement, asking));
    EXPECT_EQ(judgement.categories, List({"protected"}));
    EXPECT_EQ(judgement.reason, asking.message());
    // This hit carries the mode "ask" but the decision "allow". The rank comes from the decision,
    // so it loses to the standing "ask", and the reason must still name /p and not /q.
    EXPECT_FALSE(apply_protected_hit(judgement, quelt_local::protect::Hit("g", "/q", "ask", "", "allow", true)));
    EXPECT_EQ(judgement.reason, asking.message());
}

TEST(ApplyProtectedHit, OnlyAStricterDecisionStands) {
    using quelt_local::protect::Hit;
    const Hit asking("secrets/**", "/p/secrets/a", "ask", "", "ask");
    const Hit denying("secrets/**", "/p/secrets/a", "block", "client files", "deny");

    Judgement allowed(Action("file", "file:/p/secrets/a", "read"), {"repo_file"}, std::string(IN), "in scope", "allow");
    // The constructor leaves per_category empty, so the pair is set by hand. After both hits the
    // size is 2: this one and a single protected pair.
    allowed.per_category.set("repo_file", {std::string(IN), "in scope"});
    EXPECT_TRUE(apply_protected_hit(allowed, asking));
    EXPECT_EQ(allowed.verdict, OUT);
    EXPECT_EQ(allowed.decision, "ask");
    EXPECT_EQ(allowed.mode, "ask");
    EXPECT_EQ(allowed.category, "protected");
    EXPECT_EQ(allowed.judged_by, "protected");
    EXPECT_EQ(allowed.categories, List({"repo_file", "protected"}));
    // A second hit keeps one "protected" and replaces its pair.
    EXPECT_TRUE(apply_protected_hit(allowed, denying));
    EXPECT_EQ(allowed.categories, List({"repo_file", "protected"}));
    EXPECT_EQ(allowed.per_category.size(), 2u);
    EXPECT_EQ(allowed.per_category.find("protected")->second, denying.message());
    EXPECT_EQ(allowed.mode, "block");

    // A denial made by the rules, against which an asking hit must lose and a denying one must
    // win.
    Judgement denied(Action("file", "file:/p/secrets/a", "read"), {"credential"}, std::string(OUT), "key", "deny",
                     "block", "credential");
    // The copy lets the test compare the whole value, which shows that a refused hit leaves no
    // half-made change, such as an extra category.
    const Judgement before = denied;
    EXPECT_FALSE(apply_protected_hit(denied, asking));
    EXPECT_EQ(denied, before);
    // The same rank takes over: the denial becomes a protected-path one.
    EXPECT_TRUE(apply_protected_hit(denied, denying));
    EXPECT_EQ(denied.reason, denying.message());
    EXPECT_EQ(denied.judged_by, "protected");
    EXPECT_EQ(denied.categories, List({"credential", "protected"}));
}

TEST(ProtectedUserMessage, TailByDecision) {
    // The message is a fixed prefix, the stored reason, a full stop and a tail picked by the
    // decision. For "deny" the tail names the command that removes the entry.
    Judgement judgement(Action("file", "file:/p", "read"), {}, std::string(OUT),
                        "this touches a protected path: /home/dev/proj/secrets/a.pem is covered by your protected entry "
                        "'secrets/**' (client files)",
                        "deny");
    EXPECT_EQ(protected_user_message(judgement),
              "Quelt (protected path): this touches a protected path: /home/dev/proj/secrets/a.pem is covered by your "
              "protected entry 'secrets/**' (client files). Only the person who owns this computer can change that: "
              "`quelt protect rm <glob>`.");
    // For "ask" the tail speaks of approval or an exception instead. The reason is taken as it
    // stands, so "lists" comes through unchanged where the first case had "touches".
    judgement.decision = "ask";
    judgement.reason = "this lists a protected path: /p is covered by your protected entry 'p'";
    EXPECT_EQ(protected_user_message(judgement),
              "Quelt (protected path): this lists a protected path: /p is covered by your protected entry 'p'. Ask the "
              "person to approve it, or to add the path to protected_exceptions.");
}

}  // namespace
