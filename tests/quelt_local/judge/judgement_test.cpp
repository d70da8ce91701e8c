/*
 * Checks the small rules beneath a judgement: how a mode and a verdict become a decision, what a
 * fresh Judgement holds, and how combine() picks one from several. Decisions are ranked first,
 * verdicts settle ties between them, and the earliest wins if both are equal.
 */
#include "quelt_local/judge/judgement.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

using namespace quelt_local::judge;
using quelt_local::resources::Action;

// The combine tests use the reason as a label that tells which of several judgements was picked.
Judgement made(std::string_view verdict, std::string_view decision, std::string reason = "") {
    return Judgement(Action("file", "file:/x", "read"), {"repo_file"}, std::string(verdict), std::move(reason),
                     std::string(decision));
}

TEST(Decide, ModeThenVerdict) {
    struct Row {
        std::string_view verdict, mode, decision;
    };
    // "observe" allows whatever the verdict, and IN is allowed even under "block". Blocking
    // softens to "ask" when the verdict is UNCLEAR. Unknown texts fall on the careful side: the
    // verdict "odd" is denied under "block", and the mode "other" asks.
    const Row rows[] = {
        {OUT, "ask", "ask"},      {OUT, "block", "deny"},    {UNCLEAR, "block", "ask"}, {IN, "block", "allow"},
        {IN, "observe", "allow"}, {UNCLEAR, "observe", "allow"}, {OUT, "observe", "allow"}, {UNCLEAR, "ask", "ask"},
        {"odd", "block", "deny"}, {OUT, "other", "ask"}};
    for (const Row& row : rows) EXPECT_EQ(decide(row.verdict, row.mode), row.decision) << row.verdict << " " << row.mode;
}

TEST(Judgement, DefaultsAndPrintedForm) {
    const Judgement judgement(Action("file", "file:/x", "read"), {}, std::string(IN), "nothing to judge");
    EXPECT_EQ(judgement.decision, "allow");
    EXPECT_EQ(judgement.mode, "observe");
    EXPECT_EQ(judgement.category, "");
    EXPECT_EQ(judgement.judged_by, "rules");
    EXPECT_TRUE(judgement.per_category.empty());
    Judgement other = judgement;
    EXPECT_EQ(other, judgement);
    other.per_category.set("egress", {std::string(OUT), "why"});
    other.per_category.set("credential", {std::string(IN), "ok"});
    // Setting a key again replaces its pair but keeps its place, so egress is still printed before
    // credential.
    other.per_category.set("egress", {std::string(UNCLEAR), "again"});
    EXPECT_NE(other, judgement);
    EXPECT_EQ(other.per_category.repr(), "{'egress': ('unclear', 'again'), 'credential': ('in_scope', 'ok')}");
    EXPECT_NE(judgement.repr().find("judged_by='rules', per_category={}"), std::string::npos) << judgement.repr();
}

TEST(Combine, StrictestFirstOfEquals) {
    EXPECT_EQ(combine(std::vector<Judgement>{}), nullptr);
    // Three judgements ask. OUT outranks UNCLEAR, which drops "a", and "b" comes before its equal
    // "c".
    const std::vector<Judgement> asks = {made(UNCLEAR, "ask", "a"), made(OUT, "ask", "b"), made(OUT, "ask", "c"),
                                         made(IN, "allow", "d")};
    EXPECT_EQ(combine(asks)->reason, "b");
    std::vector<Judgement> with_deny = asks;
    // "e" wins with the mildest verdict, because a denial outranks an "ask" before verdicts are
    // compared.
    with_deny.push_back(made(IN, "deny", "e"));
    EXPECT_EQ(combine(with_deny)->reason, "e");
    const std::vector<Judgement> equal = {made(IN, "allow", "first"), made(IN, "allow", "second")};
    EXPECT_EQ(combine(equal)->reason, "first");
}

TEST(Combine, UnknownValuesFail) {
    // Even a lone judgement has its verdict looked up, so an unknown value throws instead of
    // passing through unranked.
    EXPECT_THROW(combine(std::vector<Judgement>{made("maybe", "allow")}), std::out_of_range);
    EXPECT_THROW(combine(std::vector<Judgement>{made(IN, "allow"), made(IN, "perhaps")}), std::out_of_range);
}

}  // namespace
