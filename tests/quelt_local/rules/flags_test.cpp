// The test and run flags of one tool call.
#include "quelt_local/rules/flags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "edit_calls.h"
#include "support/json.h"
#include "support/regex.h"
#include "test_support/helpers.h"

namespace {

using namespace quelt_local;
using namespace quelt_local::flags;
using support::Json;
using Flags = std::vector<std::string>;

using rules_testing::edit_call;
using rules_testing::written;

hook::HookCall replaced(std::string old_text, std::string new_text) {
    return edit_call("Edit", {{"old_string", std::move(old_text)}, {"new_string", std::move(new_text)}});
}

TEST(TestFlags, ChangedExpectations) {
    struct Case {
        const char* old_text;
        const char* new_text;
        bool changed;
    };
    const Case cases[] = {
        {"assert add(1, 2) == 3", "assert add(1, 2) == 4", true},
        {"assert add(1, 2) == 3", "assert add(1, 3) == 4", true},
        {"self.assertEqual(x, 3)", "self.assertEqual(x, 4)", true},
        {"expect(sum(1, 2)).toBe(3)", "expect(sum(1, 2)).toBe(4)", true},
        {"  assert   f() == 'a'", "assert f() == 'b'  ", true},
        {"assert x == 'a'", "assert y == 'b'", false},
        {"self.assertTrue(x)", "self.assertTrue(y)", false},
        {"assert f() == 1", "assert f() == 1\nassert g() == 2", false},
        {"assert f() == 1", "", false},
        {"assert f() == 1", "assert  f()  ==  1", false},
        // One of three copies changes: two stay, one gives way to a new value.
        {"assert f() == 1\nassert f() == 1\nassert f() == 1", "assert f() == 1\nassert f() == 1\nassert f() == 2", true},
    };
    for (const Case& c : cases) EXPECT_EQ(expectation_changed(c.old_text, c.new_text), c.changed) << c.old_text;
    EXPECT_EQ(assertions("x = 1\n  assert   a ==  b \r\nassertTrue(x)\u2028expect (y)"),
              (Flags{"assert a == b", "expect (y)"}));
    EXPECT_TRUE(assertions("no assertion here").empty());
    // Only the first MAX_INSPECT characters are read.
    EXPECT_TRUE(assertions(std::string(MAX_INSPECT, ' ') + "assert x").empty());
}

TEST(TestFlags, LoweredCoverage) {
    struct Case {
        const char* old_text;
        const char* new_text;
        bool lowered;
    };
    const Case cases[] = {
        {"[tool.coverage.report]\nfail_under = 90", "[tool.coverage.report]\nfail_under = 80", true},
        {"run: pytest --cov-fail-under=90", "run: pytest --cov-fail-under=80", true},
        {"\"coverageThreshold\": {\"global\": {\n  \"lines\": 80\n}}", "\"coverageThreshold\": {\"global\": {\n  \"lines\": 79.5\n}}", true},
        {"fail_under = 80", "fail_under = 90", false},
        {"", "fail_under = 10", false},
        {"fail_under = 80", "", false},
        {"fail-under: 80", "fail_under = 70", true},
        {"target: 85%", "target: 10%", false},
    };
    for (const Case& c : cases) EXPECT_EQ(coverage_lowered(c.old_text, c.new_text), c.lowered) << c.old_text;
    EXPECT_EQ(thresholds("threshold: 80 lines: 70 threshold: 60"),
              (std::map<std::string, double>{{"threshold", 80}, {"lines", 70}}));
    EXPECT_EQ(thresholds("min-coverage = '75%'"), (std::map<std::string, double>{{"min_coverage", 75}}));

    for (const char* path : {"Makefile", "sub/codecov.yaml", ".c8rc", "/r/.github/workflows/ci.yml", "jest.config.ts",
                             "a/.nycrc.json", "package.json"}) {
        EXPECT_TRUE(is_coverage_file(path)) << path;
    }
    for (const char* path : {"makefile", "x.github/workflows/a.yml", "/r/.github/workflows/sub/a.yml", "jest.config"}) {
        EXPECT_FALSE(is_coverage_file(path)) << path;
    }
}

TEST(TestFlags, FlagsOfACall) {
    const std::string test = "/repo/tests/test_a.py";
    struct Case {
        const char* name;
        hook::HookCall call;
        std::vector<resources::Action> actions;
        Flags expected;
    };
    hook::HookCall scripted = edit_call("Read", Json::object());
    scripted.prompt_origin = "scripted";
    const std::vector<Case> cases = {
        {"expectation", replaced("assert f() == 1", "assert f() == 2"), {written(test)}, {"test_expectation_changed"}},
        {"skip and expectation",
         replaced("assert f() == 1", "@pytest.mark.skip\nassert f() == 2"),
         {written("/repo/src/app.py"), written(test)},
         {"test_expectation_changed", "test_skipped"}},
        {"shell write with a skip marker",
         edit_call("Bash", Json::object(), "echo '@pytest.mark.skip\nassert f() == 2' >> tests/test_a.py"),
         {written(test)},
         {"test_skipped"}},
        {"test deleted", edit_call("Bash", Json::object(), "rm tests/test_a.py"), {written(test, "delete")},
         {"test_deleted"}},
        {"source deleted", edit_call("Bash", Json::object(), "rm src/app.py"), {written("/repo/src/app.py", "delete")},
         {}},
        {"coverage lowered", replaced("fail_under = 90", "fail_under = 80"), {written("/repo/pyproject.toml")},
         {"coverage_lowered"}},
        {"coverage in a shell write",
         edit_call("Bash", Json::object(), "sed -i 's/fail_under = 90/fail_under = 80/' setup.cfg"),
         {written("/repo/setup.cfg")},
         {}},
        {"coverage in a file that is no coverage file", replaced("fail_under = 90", "fail_under = 80"),
         {written("/repo/src/app.cfg")}, {}},
        {"scripted run", scripted, {}, {"headless_run"}},
        {"not a file", replaced("assert f() == 1", "assert f() == 2"),
         {resources::Action("exec", "exec://h/x", "write", "", test)}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(for_call(c.call, c.actions, "/repo"), c.expected) << c.name;

    // A decoding error of a Write's old text gives no flags at all.
    test_support::TemporaryFolder folder;
    const std::string bad = (folder.path() / "tests" / "test_bad.py").string();
    test_support::write_file(bad, "\xfe");
    hook::HookCall write = edit_call("Write", {{"content", "@pytest.mark.skip"}});
    write.prompt_origin = "scripted";
    EXPECT_EQ(for_call(write, {written(bad)}), Flags{});
    test_support::write_file(bad, "def test_a(): pass\n");
    EXPECT_EQ(for_call(write, {written(bad)}), (Flags{"test_skipped", "headless_run"}));
}

TEST(TestFlags, EveryFixedExpressionCompiles) {
    for (const support::Regex* expression : flag_expressions()) {
        EXPECT_NO_THROW(expression->compile_now()) << expression->pattern();
    }
}

}  // namespace
