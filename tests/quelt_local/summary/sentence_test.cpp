#include "quelt_local/summary/sentence.h"

#include <gtest/gtest.h>

#include <string>

#include "quelt_local/summary/patterns.h"
#include "test_support/helpers.h"

namespace quelt_local::summary {
namespace {

TEST(SummaryPatterns, Compile) {
    for (const support::Regex* pattern : patterns()) EXPECT_NO_THROW(pattern->compile_now()) << pattern->pattern();
}

TEST(Sentence, WorkedExamples) {
    Sentence remove("rm");
    remove.flags = {"-r", "-f", "-r", ""};
    remove.target = {"src/", "build/", "dist/", "out/", "tmp/"};
    remove.facts = {"deletes many files"};
    EXPECT_EQ(remove.text(), "rm -r -f → src/, build/, dist/, +2 (deletes many files)");

    Sentence delete_all("kubectl delete");
    delete_all.ident = "ctx prod";
    EXPECT_EQ(delete_all.text(), "kubectl delete → ctx prod");

    Sentence delete_pod("kubectl delete");
    delete_pod.target = {"pod/web"};
    delete_pod.ident = "ctx prod";
    EXPECT_EQ(delete_pod.text(), "kubectl delete → pod/web @ ctx prod");

    Sentence fetch("curl");
    fetch.target = {"api host"};
    fetch.writes = {"out.json", "out.json"};
    EXPECT_EQ(fetch.text(), "curl → api host > out.json");
}

TEST(Sentence, Limits) {
    Sentence many("tool");
    for (int index = 0; index < 10; ++index) many.flags.push_back("-" + std::string(1, static_cast<char>('a' + index)));
    EXPECT_EQ(many.text(), "tool -a -b -c -d -e -f -g -h …");
    many.flags.resize(8);
    many.flags.push_back("-a");
    EXPECT_EQ(many.text(), "tool -a -b -c -d -e -f -g -h");

    Sentence targets("cp");
    targets.target = {"a", "b", "", "a", "c"};
    EXPECT_EQ(targets.text(), "cp → a, b, c");
    targets.target.push_back("d");
    EXPECT_EQ(targets.text(), "cp → a, b, c, +1");

    Sentence rest("scp");
    rest.arrow = std::string(ARROW_FROM);
    rest.target = {"host:path"};
    rest.ident = "";
    rest.writes = {"a", "b", "a"};
    rest.facts = {"x", "y", "x"};
    EXPECT_EQ(rest.text(), "scp ← host:path > a > b (x; y)");
    EXPECT_EQ(Sentence("ls").text(), "ls");
    EXPECT_EQ(Sentence("").text(), "");

    Sentence long_one(std::string(300, 'x'));
    EXPECT_EQ(long_one.text().size(), 300u);
}

TEST(Tidy, OneLine) {
    EXPECT_EQ(tidy("\ta\u2028b  "), "a b");
    EXPECT_EQ(tidy(""), "");
    EXPECT_EQ(tidy(" \t\n\r "), "");
    for (const char* gap : {"\t", "\n", "\u2028", "\u0085", "\u00a0", "\x7f", "\x01", "  \u3000 "}) {
        EXPECT_EQ(tidy(std::string("one") + gap + "two"), "one two") << gap;
    }
}

TEST(Clip, Cuts) {
    EXPECT_EQ(clip(std::nullopt, 5), std::nullopt);
    EXPECT_EQ(clip(std::string(), 5), "");
    const std::string exact = test_support::repeated("é", MAX_SUMMARY);
    EXPECT_EQ(clip(exact, MAX_SUMMARY), exact);
    EXPECT_EQ(clip(exact + "x", MAX_SUMMARY), test_support::repeated("é", MAX_SUMMARY - 1) + "…");
    EXPECT_EQ(clip("abc defg", 5), "abc…");
    EXPECT_EQ(clip("abcdefghij", 5), "abcd…");
    EXPECT_EQ(clip("  short \n", MAX_OUTCOME), "short");
}

TEST(Shorten, ValueAndPath) {
    EXPECT_EQ(short_value("abcdef", 4), "abc…");
    EXPECT_EQ(short_path("abcdef", 4), "…def");
    EXPECT_EQ(short_value("abcd", 4), "abcd");
    EXPECT_EQ(short_path("abcd", 4), "abcd");
    EXPECT_EQ(short_path("ééééé", 3), "…éé");
}

}  // namespace
}  // namespace quelt_local::summary
