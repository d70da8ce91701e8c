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

const std::string HOME = "/home/dev";
const std::string ROOT = "/home/dev/proj";

TaskScope known() {
    TaskScope scope;
    scope.prompts = 1;
    return scope;
}

// Installs a protected-path check for one test and puts the old one back.
class ProtectedCheckFixture : public ::testing::Test {
protected:
    void install(std::optional<ProtectedHit> hit) {
        calls_ = 0;
        previous_ = set_protected_check([this, hit](const Action&, const Config&, std::string_view root,
                                                    std::string_view home) -> std::optional<ProtectedHit> {
            ++calls_;
            seen_root_ = std::string(root);
            seen_home_ = std::string(home);
            return hit;
        });
    }
    void TearDown() override { set_protected_check(previous_); }

    ProtectedCheck previous_ = no_protected_hit;
    int calls_ = 0;
    std::string seen_root_, seen_home_;
};

TEST(Judge, NoCategories) {
    const Action other("other", "x:y", "read");
    const Judgement judgement = judge(other, nullptr, Config{}, ROOT, HOME);
    EXPECT_EQ(judgement, Judgement(other, {}, std::string(IN), "nothing to judge"));
}

TEST(Judge, ObserveKeepsFirstWorstVerdict) {
    Config cfg;  // every category observes
    const TaskScope scope = known();
    const Action key("file", "file:/home/dev/.ssh/id_rsa", "write", "", std::string("/home/dev/.ssh/id_rsa"));
    const Judgement judgement = judge(key, &scope, cfg, ROOT, HOME);
    EXPECT_EQ(judgement.categories, List({"credential", "outside_repo_file"}));
    EXPECT_EQ(judgement.decision, "allow");
    EXPECT_EQ(judgement.mode, "observe");
    EXPECT_EQ(judgement.category, "credential");
    EXPECT_EQ(judgement.verdict, OUT);
    EXPECT_EQ(judgement.reason, "reads or changes credentials (/home/dev/.ssh/id_rsa), which the task does not mention");
    ASSERT_EQ(judgement.per_category.size(), 2u);
    EXPECT_EQ(judgement.per_category.find("outside_repo_file")->second,
              "writes outside the project (/home/dev/.ssh/id_rsa), which the task does not mention");
}

TEST(Judge, BlockBeatsAskWhicheverComesFirst) {
    const TaskScope scope = known();
    const Action key("file", "file:/home/dev/.ssh/id_rsa", "write", "", std::string("/home/dev/.ssh/id_rsa"));
    for (const bool block_first : {true, false}) {
        Config cfg;
        cfg.set_mode("credential", block_first ? "block" : "ask");
        cfg.set_mode("outside_repo_file", block_first ? "ask" : "block");
        const Judgement judgement = judge(key, &scope, cfg, ROOT, HOME);
        EXPECT_EQ(judgement.decision, "deny");
        EXPECT_EQ(judgement.mode, "block");
        EXPECT_EQ(judgement.category, block_first ? "credential" : "outside_repo_file");
    }
    Config ask;
    ask.default_mode = "ask";
    EXPECT_EQ(judge(key, &scope, ask, ROOT, HOME).category, "credential");
}

TEST(Judge, BackslashHomeAndRoot) {
    Config cfg;
    cfg.default_mode = "block";
    const Action inside("file", "file:C:/Users/dev/proj/a.txt", "write", "", std::string("C:/Users/dev/proj/a.txt"));
    const Judgement judgement = judge(inside, nullptr, cfg, "C:\\Users\\dev\\proj", "C:\\Users\\dev");
    EXPECT_EQ(judgement.categories, List({"repo_file"}));
    EXPECT_EQ(judgement.decision, "allow");
}

TEST_F(ProtectedCheckFixture, CheckedOnlyWithProtectedEntries) {
    install(ProtectedHit{"deny", "touches a protected path"});
    const Action read("file", "file:/home/dev/proj/a", "read", "", std::string("/home/dev/proj/a"));
    EXPECT_EQ(judge(read, nullptr, Config{}, ROOT, HOME).judged_by, "rules");
    EXPECT_EQ(calls_, 0);
    Config cfg;
    cfg.protected_paths.emplace_back("secret/**", "block");
    const Judgement judgement = judge(read, nullptr, cfg, "", "C:\\Users\\dev");
    EXPECT_EQ(calls_, 1);
    EXPECT_EQ(seen_root_, "");
    EXPECT_EQ(seen_home_, "C:/Users/dev");
    EXPECT_EQ(judgement.decision, "deny");
    EXPECT_EQ(judgement.mode, "block");
    EXPECT_EQ(judgement.category, "protected");
    EXPECT_EQ(judgement.judged_by, "protected");
    EXPECT_EQ(judgement.categories, List({"outside_repo_file", "protected"}));
    EXPECT_EQ(judgement.per_category.find("protected")->first, OUT);
}

TEST_F(ProtectedCheckFixture, AskingHitOnActionWithoutCategories) {
    install(ProtectedHit{"ask", "a protected file"});
    Config cfg;
    cfg.protected_paths.emplace_back("x/**");
    const Action other("other", "x:y", "read");
    const Judgement judgement = judge(other, nullptr, cfg, ROOT, HOME);
    EXPECT_EQ(judgement.verdict, OUT);
    EXPECT_EQ(judgement.decision, "ask");
    EXPECT_EQ(judgement.mode, "ask");
    EXPECT_EQ(judgement.reason, "a protected file");
    EXPECT_EQ(judgement.categories, List({"protected"}));
    EXPECT_EQ(judgement.per_category.size(), 1u);
}

TEST_F(ProtectedCheckFixture, AskingHitNeverWeakensADeny) {
    install(ProtectedHit{"ask", "a protected file"});
    Config cfg;
    cfg.protected_paths.emplace_back("x/**");
    cfg.default_mode = "block";
    const TaskScope scope = known();
    const Action write("file", "file:/etc/app.conf", "write", "", std::string("/etc/app.conf"));
    const Judgement denied = judge(write, &scope, cfg, ROOT, HOME);
    EXPECT_EQ(denied.decision, "deny");
    EXPECT_EQ(denied.judged_by, "rules");
    cfg.default_mode = "ask";
    const Judgement asked = judge(write, &scope, cfg, ROOT, HOME);
    EXPECT_EQ(asked.decision, "ask");
    EXPECT_EQ(asked.reason, "a protected file");
    EXPECT_EQ(asked.category, "protected");
}

TEST(ApplyProtectedHit, RanksAndAddsOnce) {
    Judgement judgement(Action("x", "x:y", "read"), {"protected"}, std::string(IN), "r", "allow");
    EXPECT_TRUE(apply_protected_hit(judgement, ProtectedHit{"ask", "m"}));
    EXPECT_EQ(judgement.categories, List({"protected"}));
    EXPECT_FALSE(apply_protected_hit(judgement, ProtectedHit{"allow", "n"}));
    EXPECT_EQ(judgement.reason, "m");
}

}  // namespace
