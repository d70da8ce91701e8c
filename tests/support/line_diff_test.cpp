#include "support/line_diff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/text.h"

namespace {

using Lines = std::vector<std::string>;

// Lines "1" to "<count>".
Lines numbered(int count) {
    Lines lines;
    for (int number = 1; number <= count; ++number) lines.push_back(std::to_string(number));
    return lines;
}

std::string diff(const Lines& old_lines, const Lines& new_lines) {
    return support::unified_diff(old_lines, new_lines, "a (now)", "a (after)");
}

// The hunk headers of a diff, in order.
Lines headers(const std::string& text) {
    Lines found;
    for (const std::string& line : support::split(text, "\n")) {
        if (line.starts_with("@@")) found.push_back(line);
    }
    return found;
}

TEST(LineDiff, ANewFileIsOneHunkOfAddedLines) {
    EXPECT_EQ(diff({}, {"{", "  \"a\": 1", "}"}),
              "--- a (now)\n+++ a (after)\n@@ -0,0 +1,3 @@\n+{\n+  \"a\": 1\n+}");
    EXPECT_EQ(diff({"x", "y"}, {}), "--- a (now)\n+++ a (after)\n@@ -1,2 +0,0 @@\n-x\n-y");
}

TEST(LineDiff, OneChangedLineShowsThreeLinesAroundIt) {
    Lines changed = numbered(20);
    changed[7] = "eight";
    EXPECT_EQ(diff(numbered(20), changed),
              "--- a (now)\n+++ a (after)\n@@ -5,7 +5,7 @@\n 5\n 6\n 7\n-8\n+eight\n 9\n 10\n 11");
    EXPECT_EQ(diff({"old"}, {"new"}), "--- a (now)\n+++ a (after)\n@@ -1 +1 @@\n-old\n+new");
    // At the top and the bottom fewer unchanged lines are left to show.
    Lines edges = numbered(20);
    edges[0] = "one";
    edges[19] = "twenty";
    EXPECT_EQ(headers(diff(numbered(20), edges)), (Lines{"@@ -1,4 +1,4 @@", "@@ -17,4 +17,4 @@"}));
}

TEST(LineDiff, ChangesSixLinesApartShareAHunkAndSevenApartDoNot) {
    Lines six = numbered(20);
    six[4] = "five";
    six[11] = "twelve";  // lines 6 to 11 between them
    EXPECT_EQ(headers(diff(numbered(20), six)), (Lines{"@@ -2,14 +2,14 @@"}));
    Lines seven = numbered(20);
    seven[4] = "five";
    seven[12] = "thirteen";  // lines 6 to 12 between them
    EXPECT_EQ(headers(diff(numbered(20), seven)), (Lines{"@@ -2,7 +2,7 @@", "@@ -10,7 +10,7 @@"}));
}

TEST(LineDiff, RemovedLinesComeBeforeAddedOnesAndInsertionsNameTheLineBefore) {
    EXPECT_EQ(diff({"a", "b", "c", "d"}, {"a", "x", "y", "d"}),
              "--- a (now)\n+++ a (after)\n@@ -1,4 +1,4 @@\n a\n-b\n-c\n+x\n+y\n d");
    EXPECT_EQ(headers(diff(numbered(10), [] {
                  Lines lines = numbered(10);
                  lines.insert(lines.begin() + 5, "new");
                  return lines;
              }())),
              (Lines{"@@ -3,6 +3,7 @@"}));
    // Lines added to an empty-looking object after its first line: the longest equal runs pair up.
    EXPECT_EQ(diff({"{}"}, {"{", "  \"hooks\": {}", "}"}),
              "--- a (now)\n+++ a (after)\n@@ -1 +1,3 @@\n-{}\n+{\n+  \"hooks\": {}\n+}");
    EXPECT_EQ(diff({"a", "b", "c"}, {"a", "b", "c", "d"}),
              "--- a (now)\n+++ a (after)\n@@ -1,3 +1,4 @@\n a\n b\n c\n+d");
    EXPECT_EQ(diff({"a"}, {"b", "a"}), "--- a (now)\n+++ a (after)\n@@ -1 +1,2 @@\n+b\n a");
}

TEST(LineDiff, EqualListsGiveNothing) {
    EXPECT_EQ(diff({}, {}), "");
    EXPECT_EQ(diff(numbered(5), numbered(5)), "");
}

TEST(LineDiff, ThePairingFollowsTheLongestRunOfEqualLines) {
    // "b c d" is the longest run; the lone "a" before it on the new side is added, not paired.
    EXPECT_EQ(diff({"a", "x", "b", "c", "d"}, {"b", "c", "d", "a"}),
              "--- a (now)\n+++ a (after)\n@@ -1,5 +1,4 @@\n-a\n-x\n b\n c\n d\n+a");
}

}  // namespace
