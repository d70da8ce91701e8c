/*
 * Pins down the plain values the other protect tests build on, without touching the disk.
 * Hit::message() chooses its wording from the decision and the two flags, quotes the entry and
 * passes the path through short_path. Equality and hashing take in the flags too, so two findings
 * that differ in one flag stay apart.
 */
#include "quelt_local/protect/records.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

namespace quelt_local::protect {
namespace {

TEST(HitMessage, EachKindOfHit) {
    const std::string glob = "secrets/**";
    EXPECT_EQ(Hit(glob, "/home/dev/proj/secrets/a.pem", "block", "client files", "deny").message(),
              "this touches a protected path: /home/dev/proj/secrets/a.pem is covered by your protected entry "
              "'secrets/**' (client files)");
    // The final flag is inside. The sentence turns round: the entry is what lies in the path, not
    // the path in the entry.
    EXPECT_EQ(Hit(glob, "/home/dev/proj", "block", "client files", "deny", false, true).message(),
              "this would reach a protected path: your protected entry 'secrets/**' (client files) is inside "
              "/home/dev/proj");
    // The listing flag with "ask" gives a full sentence; the same flag with "allow" gives the
    // short note below.
    EXPECT_EQ(Hit(glob, "/home/dev/proj/secrets", "block", "client files", "ask", true).message(),
              "this lists a protected path: /home/dev/proj/secrets is covered by your protected entry 'secrets/**' "
              "(client files)");
    // A names-only note quotes nothing and gives no reason.
    EXPECT_EQ(Hit(glob, "/home/dev/proj", "block", "client files", "allow", true).message(),
              "listing passed protected secrets/**");
}

TEST(HitMessage, QuotingAndReason) {
    // Quoting goes by content: single quotes normally, double quotes when the text holds just a
    // single quote, and single quotes with a backslash escape when it holds both. An empty reason
    // leaves out the brackets.
    EXPECT_EQ(Hit("it's", "/p", "ask", "", "ask").message(),
              "this touches a protected path: /p is covered by your protected entry \"it's\"");
    EXPECT_EQ(Hit("a'b\"c", "/p", "ask", "", "ask").message(),
              "this touches a protected path: /p is covered by your protected entry 'a\\'b\"c'");
    // Control characters are written as escapes and backslashes doubled, so the message stays on
    // one line and the entry can be read back exactly.
    EXPECT_EQ(Hit("tab\there\\x", "/p", "ask", "r", "ask").message(),
              "this touches a protected path: /p is covered by your protected entry 'tab\\there\\\\x' (r)");
    EXPECT_EQ(Hit("akten/müller", "/p", "ask", "", "ask").message(),
              "this touches a protected path: /p is covered by your protected entry 'akten/müller'");
}

TEST(ShortPath, CutsPastNinetyCharacters) {
    const std::string ninety = "/" + std::string(89, 'x');
    EXPECT_EQ(short_path(ninety), ninety);
    const std::string longer = "/ab" + std::string(88, 'y');  // 91 characters
    // The three dots and the last 87 characters make 90 again. The end of the path is kept, since
    // it names the file.
    EXPECT_EQ(short_path(longer), "..." + std::string(87, 'y'));
    // Characters, not bytes: 90 two-byte letters stay whole.
    std::string wide;
    for (int k = 0; k < 90; ++k) wide += "é";
    EXPECT_EQ(short_path(wide), wide);
    // 91 letters of two bytes each: the last 87 stay, which is 174 bytes. Cutting by bytes could
    // split a letter.
    EXPECT_EQ(short_path(wide + "é"), "..." + wide.substr(0, 87 * 2));
    EXPECT_EQ(Hit("g", "/ab" + std::string(88, 'y'), "ask", "", "ask").message(),
              "this touches a protected path: ..." + std::string(87, 'y') + " is covered by your protected entry 'g'");
}

TEST(Records, CompareAndHashOverEveryField) {
    const Hit hit("g", "/p", "ask", "r", "ask");
    EXPECT_EQ(hit, Hit("g", "/p", "ask", "r", "ask"));
    EXPECT_NE(hit, Hit("g", "/p", "ask", "r", "ask", true));
    EXPECT_NE(hit, Hit("g", "/p", "ask", "r", "ask", false, true));
    // Two of the three are equal and collapse into one, which needs equal hits to hash equally.
    std::unordered_set<Hit, records::Hash> hits{hit, Hit("g", "/p", "ask", "r", "ask"), Hit("g", "/q", "ask", "r", "ask")};
    EXPECT_EQ(hits.size(), 2u);

    const Rule rule("s", {"a", "s"}, {"b"}, "block", "");
    EXPECT_EQ(rule, Rule("s", {"a", "s"}, {"b"}, "block", ""));
    // Only the second segment list differs, the one for the entry's real place.
    EXPECT_NE(rule, Rule("s", {"a", "s"}, {"a", "s"}, "block", ""));
}

TEST(DecisionRank, AllowAskDeny) {
    // Ranks grow with severity, so the stronger of two decisions is the larger number.
    EXPECT_EQ(decision_rank("allow"), 0);
    EXPECT_EQ(decision_rank("ask"), 1);
    EXPECT_EQ(decision_rank("deny"), 2);
}

}  // namespace
}  // namespace quelt_local::protect
