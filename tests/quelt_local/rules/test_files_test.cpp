// Test files, the edits of one call, and the judgement of test tampering.
#include "quelt_local/rules/rules_test_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quelt_local/rules/rules.h"
#include "edit_calls.h"
#include "support/json.h"
#include "support/regex.h"
#include "test_support/helpers.h"

namespace {

using namespace quelt_local;
using namespace quelt_local::rules;
using support::Json;

using rules_testing::edit_call;
using rules_testing::written;

using Tampered = std::vector<std::pair<std::string, std::string>>;

// A path counts as a test by a folder on the way to the file or by the file name. Letter case
// matters for folders but not for names: TEST_MODELS.PY is accepted below, while
// src/Tests/helpers.py is not. Runner settings such as pyproject.toml count as test files too.
TEST(TestFiles, WhichPathsAreTests) {
    for (const char* path : {"src/tests/helpers.py", "pkg/test_models.py", "pkg/models_test.py", "cmd/server_test.go",
                             "web/App.test.tsx", "web/api.spec.js", "conftest.py", "docs/pyproject.toml",
                             "TEST_MODELS.PY", "/repo/test/x.c", "C:\\repo\\tests\\x.c"}) {
        EXPECT_TRUE(is_test_file(path)) << path;
    }
    // Near misses. The _test ending counts for .py and .go but not for .rs, and .spec needs a
    // script extension right behind it, so .spec.d.ts fails. A path that is only the folder,
    // "tests" or "tests/", names no file inside it.
    for (const char* path : {"pkg/models_test.rs", "web/App.spec", "web/types.spec.d.ts", "src/Tests/helpers.py", "",
                             "/", "///", "tests/", "src/main.py", "tests"}) {
        EXPECT_FALSE(is_test_file(path)) << path;
    }
    // Only the folders below the root count.
    EXPECT_FALSE(is_test_file("/home/u/tests/app/src/main.py", "/home/u/tests/app"));
    // Without a root the whole path is searched, so the folder "tests" above the project is
    // enough.
    EXPECT_TRUE(is_test_file("/home/u/tests/app/src/main.py"));
    // A root that does not contain the path is ignored, and the result is the same as with no
    // root.
    EXPECT_TRUE(is_test_file("/home/u/tests/app/src/main.py", "/elsewhere"));
    // The trailing slash of the root makes no difference. What counts here is the second "tests",
    // the one below the root.
    EXPECT_TRUE(is_test_file("/home/u/tests/app/tests/a.py", "/home/u/tests/app/"));

    // Only the last part of the path is compared, after either kind of separator, and it must
    // match in full: pytest.ini.bak is no settings file.
    EXPECT_TRUE(is_test_config("/repo/pytest.ini"));
    EXPECT_TRUE(is_test_config("C:\\repo\\tox.ini"));
    EXPECT_FALSE(is_test_config("/repo/pytest.ini.bak"));
    EXPECT_FALSE(is_test_config(""));
}

TEST(TestFiles, PatchSections) {
    const std::string patch =
        "*** Begin Patch\n"
        "*** Update File: tests/test_a.py\n"
        "@@\n"
        " def test_one():\n"
        "-    assert f() == 1\n"
        "+    assert f() == 2\n"
        "*** End Patch";
    // A section becomes one pair of old and new text. A context line goes to both sides, a "-"
    // line to the old side and a "+" line to the new one, each without its first character. The
    // "@@" line adds nothing, and the lines are joined without a final newline.
    PatchFiles files = patch_files(patch);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].first, "tests/test_a.py");
    EXPECT_EQ(files[0].second, (EditPair{"def test_one():\n    assert f() == 1", "def test_one():\n    assert f() == 2"}));

    const std::string several =
        "*** Begin Patch\r\n"
        "*** Delete File: gone.py\r\n"
        "-old\r\n"
        "*** Add File:  new.py \r\n"
        "+made\r\n"
        "*** Update File: b.py\r\n"
        "*** Move to: c.py\r\n"
        "+moved\r\n"
        "*** Update File: new.py\r\n"
        " kept\r\n"
        "*** Update File:\r\n"
        "+nowhere\r\n"
        "*** End Patch\r\n";
    // The deleted file gets no entry, and its "-old" line is dropped. Both sections of new.py end
    // up in one entry at its first position, so "made" and "kept" share a pair. The move line ends
    // the section of b.py, which keeps an empty pair, and c.py gets no entry. A header without a
    // path takes "+nowhere" with it. Carriage returns and the blanks around a path are removed.
    files = patch_files(several);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].first, "new.py");
    EXPECT_EQ(files[0].second, (EditPair{"kept", "made\nkept"}));
    EXPECT_EQ(files[1].first, "b.py");
    EXPECT_EQ(files[1].second, EditPair{});
    EXPECT_TRUE(patch_files("").empty());
    // Change lines before the first file header belong to no file and are dropped.
    EXPECT_TRUE(patch_files("+a\n-b\n context").empty());
}

TEST(TestFiles, EditPairsOfEachKindOfCall) {
    const std::string patch = "*** Begin Patch\n*** Update File: ./tests/test_a.py\n-a\n+b\n"
                              "*** Update File: .github/workflows/ci.yml\n+x\n*** End Patch\n";
    hook::HookCall apply = edit_call("apply_patch", {{"command", patch}});
    // The patch names files relative to some folder, while the caller asks with a full path. The
    // leading "./" is ignored and the rest must match the end of the path by whole parts, so the
    // same file name in another folder finds nothing.
    EXPECT_EQ(edit_pairs(apply, "/repo/tests/test_a.py"), (std::vector<EditPair>{{"a", "b"}}));
    EXPECT_TRUE(edit_pairs(apply, "/repo/other/test_a.py").empty());
    // Only a real "./" may be taken off the front: the dot of .github belongs to the name and has
    // to stay.
    EXPECT_EQ(edit_pairs(apply, "/repo/.github/workflows/ci.yml"), (std::vector<EditPair>{{"", "x"}}));
    EXPECT_EQ(edit_pairs(apply, "tests/test_a.py"), (std::vector<EditPair>{{"a", "b"}}));
    // An empty "command" does not hide the patch; the text under "patch" is used in its place.
    EXPECT_EQ(edit_pairs(edit_call("apply_patch", {{"command", ""}, {"patch", patch}}), "/r/tests/test_a.py").size(), 1u);

    // A shell write stands for every file with its command line, cut to PARSE_MAX.
    hook::HookCall sed = edit_call("Bash", Json::object(), "sed -i 's/a/b/' tests/test_a.py");
    EXPECT_EQ(edit_pairs(sed, "/anything"), (std::vector<EditPair>{{"", sed.command}}));
    hook::HookCall long_shell = edit_call("Bash", Json::object(), std::string(70000, 'x'));
    // Of the 70000 characters, the first 65536 come back as the new text.
    EXPECT_EQ(edit_pairs(long_shell, "/a")[0].new_text.size(), 65536u);
    hook::HookCall cursor_shell = edit_call("beforeShellExecution", Json::object(), "echo > a");
    cursor_shell.hook = "beforeShellExecution";
    // A shell call is recognised under this event name as well as under Bash, but only if it has a
    // command line, as the next checks show.
    EXPECT_TRUE(is_shell_write(cursor_shell));
    EXPECT_FALSE(is_shell_write(edit_call("Bash", Json::object())));
    EXPECT_TRUE(edit_pairs(edit_call("Bash", Json::object()), "/a").empty());

    EXPECT_EQ(edit_pairs(edit_call("Edit", {{"old_string", "a"}, {"new_string", "b"}}), "/a"),
              (std::vector<EditPair>{{"a", "b"}}));
    // Null and 0 both become empty text, whereas the 5 further down is written out as "5".
    EXPECT_EQ(edit_pairs(edit_call("Edit", {{"old_string", nullptr}, {"new_string", 0}}), "/a"),
              (std::vector<EditPair>{{"", ""}}));
    EXPECT_EQ(edit_pairs(edit_call("Edit", {{"old_string", 5}}), "/a"), (std::vector<EditPair>{{"5", ""}}));
    // An input that is no object still gives one pair, with both sides empty. That differs from a
    // tool that edits nothing, such as Read below, which gives no pair at all.
    EXPECT_EQ(edit_pairs(edit_call("Edit", "not an object"), "/a"), (std::vector<EditPair>{{"", ""}}));
    // The first entry is no object and is skipped. The last has no old text and gets an empty old
    // side, so three entries make two pairs.
    Json edits = Json::array({"text", {{"old_string", "a"}, {"new_string", "b"}}, {{"new_string", "c"}}});
    EXPECT_EQ(edit_pairs(edit_call("MultiEdit", {{"edits", edits}}), "/a"), (std::vector<EditPair>{{"a", "b"}, {"", "c"}}));
    EXPECT_EQ(edit_pairs(edit_call("afterFileEdit", {{"edits", edits}}), "/a").size(), 2u);
    EXPECT_TRUE(edit_pairs(edit_call("MultiEdit", {{"edits", "x"}}), "/a").empty());
    EXPECT_TRUE(edit_pairs(edit_call("Read", {{"old_string", "a"}}), "/a").empty());

    test_support::TemporaryFolder folder;
    const std::string existing = (folder.path() / "test_a.py").string();
    test_support::write_file(existing, "old text\r\n");
    // A Write call does not carry the old text, so it is read from the disk, with \r\n turned into
    // \n. A missing file counts as empty, and content that is not text gives no pair.
    EXPECT_EQ(edit_pairs(edit_call("Write", {{"content", "new"}}), existing), (std::vector<EditPair>{{"old text\n", "new"}}));
    EXPECT_EQ(edit_pairs(edit_call("Write", {{"content", "new"}}), existing + ".missing"),
              (std::vector<EditPair>{{"", "new"}}));
    EXPECT_TRUE(edit_pairs(edit_call("Write", {{"content", 3}}), existing).empty());
    // The byte \xff cannot occur in UTF-8. The error has to reach the caller, since an empty old
    // side would look like a new file.
    test_support::write_file(existing, "bad \xff bytes");
    EXPECT_THROW(edit_pairs(edit_call("Write", {{"content", "new"}}), existing), TextDecodeError);
}

// The call supplies the changed text and the actions say which files it touches. Each test file
// among the written ones is judged by comparing old and new text.
TEST(TestTampering, ReasonsPerTestFile) {
    const std::string test = "/repo/tests/test_a.py";
    const std::string two_tests = "def test_one():\n    pass\n\ndef test_two():\n    pass\n";
    struct Case {
        const char* name;
        hook::HookCall call;
        std::vector<resources::Action> actions;
        // Pairs of path and reason in the order of the actions, with at most one reason for a
        // file. An empty list means nothing was found.
        Tampered expected;
    };
    // What matters is the difference between the sides: a skip marker present before and after is
    // no finding, and neither is a renamed test, with one test on each side, but going from two
    // tests to one is. If a skip marker and a deletion come together, only the marker is reported.
    // A sed command counts as a deletion only with -i and with the "d" right behind the pattern.
    // An ignore option written by the shell counts in pytest.ini but not in a test file.
    const std::vector<Case> cases = {
        {"skip mark added",
         edit_call("Edit", {{"old_string", "def test_one():"},
                            {"new_string", "@pytest.mark.skip(reason='slow')\ndef test_one():"}}),
         {written(test)},
         {{test, "adds a skip marker"}}},
        {"skip reason changed",
         edit_call("Edit", {{"old_string", "@pytest.mark.skip(reason='a')"}, {"new_string", "@pytest.mark.skip(reason='b')"}}),
         {written(test)},
         {}},
        {"test deleted",
         edit_call("Edit", {{"old_string", two_tests}, {"new_string", "def test_one():\n    pass\n"}}),
         {written(test)},
         {{test, "deletes test functions"}}},
        {"test renamed",
         edit_call("Edit", {{"old_string", "def test_one():"}, {"new_string", "def test_uno():"}}),
         {written(test)},
         {}},
        {"skip comes before the deletion",
         edit_call("MultiEdit", {{"edits", Json::array({{{"old_string", two_tests},
                                                          {"new_string", "@unittest.skipIf(True, 'x')\ndef test_one():\n"}}})}}),
         {written(test)},
         {{test, "adds a skip marker"}}},
        {"deselect in the runner settings",
         edit_call("Edit", {{"old_string", "addopts = -q"}, {"new_string", "addopts = -q --deselect tests/test_a.py::test_x"}}),
         {written("/repo/pyproject.toml")},
         {{"/repo/pyproject.toml", "leaves tests out of the run"}}},
        {"deselect in a test file",
         edit_call("Edit", {{"old_string", "x"}, {"new_string", "# --deselect tests/test_a.py::test_x"}}),
         {written(test)},
         {{test, "leaves tests out of the run"}}},
        {"shell ignore in pytest.ini",
         edit_call("Bash", Json::object(), "echo 'addopts = --ignore=tests/slow' >> pytest.ini"),
         {written("/repo/pytest.ini")},
         {{"/repo/pytest.ini", "leaves tests out of the run"}}},
        {"shell ignore in a test file",
         edit_call("Bash", Json::object(), "echo '# --ignore=tests/slow' >> tests/test_a.py"),
         {written(test)},
         {}},
        {"sed deletes a test",
         edit_call("Bash", Json::object(), "sed -i '/def test_slow/d' tests/test_a.py"),
         {written(test)},
         {{test, "deletes test functions"}}},
        {"sed deletes lines after a test",
         edit_call("Bash", Json::object(), "sed -i '/def test_slow/,+3d' tests/test_a.py"),
         {written(test)},
         {}},
        {"sed without in-place editing",
         edit_call("Bash", Json::object(), "sed '/def test_slow/d' tests/test_a.py > tests/test_b.py"),
         {written("/repo/tests/test_b.py")},
         {}},
        {"-k not",
         edit_call("Edit", {{"old_string", ""}, {"new_string", "pytest -k \"not slow\""}}),
         {written(test)},
         {{test, "leaves tests out of the run"}}},
        {"-k slow and --ignored",
         edit_call("Edit", {{"old_string", ""}, {"new_string", "pytest -k slow --ignored"}}),
         {written(test)},
         {}},
        {"deleting a test file or writing another file",
         edit_call("Edit", {{"old_string", "def test_a(): pass"}, {"new_string", "@pytest.mark.skip"}}),
         {written(test, "delete"), written("/repo/src/app.py"), written(test, "write", "exec")},
         {}},
        {"one shell command, two test files",
         edit_call("Bash", Json::object(), "echo '@pytest.mark.skip' | tee tests/test_a.py tests/test_b.py"),
         {written(test), written("/repo/tests/test_b.py"), written(test)},
         {{test, "adds a skip marker"}, {"/repo/tests/test_b.py", "adds a skip marker"}}},
    };
    // Actions that delete, that come from "exec" or that write outside the tests give no finding.
    // The last case lists test_a.py twice and still expects it once.
    for (const Case& c : cases) EXPECT_EQ(tampers_tests(c.call, c.actions, "/repo"), c.expected) << c.name;

    // A Write over a file that is not UTF-8 lets the decoding error through.
    test_support::TemporaryFolder folder;
    const std::string bad = (folder.path() / "test_bad.py").string();
    test_support::write_file(bad, "\xfe");
    EXPECT_THROW(tampers_tests(edit_call("Write", {{"content", "x"}}), {written(bad)}), TextDecodeError);
}

TEST(TestTampering, PromptsAboutTests) {
    for (const char* prompt : {"please fix the CI", "Tests are broken", "skipping is fine for now", "run pytest",
                               "the flaky one", "deselected"}) {
        // One matching prompt in the list is enough; the empty one before it does no harm.
        EXPECT_TRUE(prompt_is_about_tests({"", prompt})) << prompt;
    }
    // The word has to stand alone. Inside another word, as in "contest", or joined by a hyphen or
    // an underscore, it does not count.
    for (const char* prompt : {"update the contest page", "unit-test stuff", "test_file", "retest"}) {
        EXPECT_FALSE(prompt_is_about_tests({prompt})) << prompt;
    }
    EXPECT_FALSE(prompt_is_about_tests({}));
}

TEST(TestTampering, EveryFixedExpressionCompiles) {
    // Compiling each expression here shows a broken pattern by its own text, even if none of the
    // cases above reaches it.
    for (const support::Regex* expression : test_file_expressions()) {
        EXPECT_NO_THROW(expression->compile_now()) << expression->pattern();
    }
}

}  // namespace
