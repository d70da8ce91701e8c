// A prompt's actions as one line each and as counted phrases.

#include "quelt_local/today/phrases.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quelt_local/today/counted_sentence.h"
#include "quelt_local/today/folder_words.h"
#include "quelt_local/today/shell.h"
#include "support/json.h"

namespace quelt_local::today {
namespace {

using Texts = std::vector<std::string>;

// Paths below this folder are shown relative to it; others, such as /srv/other/c.py, stay
// absolute.
constexpr const char* WORK_FOLDER = "/work/app";

// An action entry as the local log reader makes it.
Json tool_action(std::string tool, std::string summary, Json extra = Json::object()) {
    // A null outcome means no result is known, and a null "sub" means the main agent did the work.
    Json entry{{"tool", std::move(tool)}, {"summary", std::move(summary)},
               {"hook", "PreToolUse"},    {"path", ""},
               {"outcome", nullptr},      {"sub", nullptr},
               {"detail", Json::object()}};
    // Extra fields are written last so that they replace the defaults, as the Cursor cases do with
    // "hook".
    for (auto field = extra.begin(); field != extra.end(); ++field) entry[field.key()] = field.value();
    return entry;
}

// The command line travels in "summary", and the default outcome stands for a command whose result
// was never recorded.
Json shell_action(std::string command, Json outcome = nullptr) {
    return tool_action("Bash", std::move(command), {{"outcome", outcome}});
}

// The summary is left empty so that the file can only come from "path"; the line counts come from
// "detail".
Json edit_action(std::string tool, std::string path, int added, int removed) {
    return tool_action(std::move(tool), "",
                       {{"path", std::move(path)}, {"detail", {{"added", added}, {"removed", removed}}}});
}

// A non-null "sub" is what marks helper work. The entry is taken by value, so the caller's own one
// is not changed.
Json by_helper(Json entry) {
    entry["sub"] = "agent-7";
    return entry;
}

// A vector becomes a JSON array even when it is empty or holds a single entry.
Json actions_of(std::vector<Json> entries) { return Json(std::move(entries)); }

TEST(TodayPhrases, OneLinePerAction) {
    struct Case {
        // Printed on failure to tell which row went wrong.
        const char* what;
        std::vector<Json> actions;
        Texts lines;
    };
    // A read or edit without a path falls back to its summary. Search text is cut to 40
    // characters, so 50 letters become 39 and an ellipsis. For commands, exit 0 reads "done",
    // another code reads "failed" with the code, and any other result is shown as it is. Helper
    // lines carry a prefix, except where a helper starts another agent.
    const std::vector<Case> cases = {
        {"nothing", {}, {}},
        {"quiet tools, also a helper's",
         {tool_action("TodoWrite", "3 items"), tool_action("ExitPlanMode", ""),
          by_helper(tool_action("BashOutput", "shell 2"))},
         {}},
        {"writes and edits, each its own line",
         {edit_action("Write", "/work/app/src/new.py", 12, 0), edit_action("Edit", "/work/app/src/app.py", 3, 1),
          edit_action("Edit", "/work/app/src/app.py", 1, 1), tool_action("MultiEdit", "/work/app/b.py"),
          tool_action("apply_patch", "/srv/other/c.py")},
         {"wrote src/new.py (+12 −0)", "edited src/app.py (+3 −1)", "edited src/app.py (+1 −1)", "edited b.py",
          "edited /srv/other/c.py"}},
        {"a read without a path shows its summary",
         {tool_action("Read", "/work/app/README.md"), tool_action("Read", "x", {{"path", "/work/app/docs/a.md"}})},
         {"read README.md", "read docs/a.md"}},
        {"searches are shortened and cut",
         {tool_action("Grep", "TODO in /work/app/src"), tool_action("Glob", std::string(50, 'g'))},
         {"searched TODO in src", "searched " + std::string(39, 'g') + "…"}},
        {"a web search is quoted, a fetch shows its host",
         {tool_action("WebSearch", "sqlite wal mode"), tool_action("WebFetch", "https://docs.example.org:8443/a?b=c")},
         {"searched the web: \"sqlite wal mode\"", "fetched docs.example.org:8443"}},
        {"MCP calls, Cursor's by its hook",
         {tool_action("mcp__github__create_issue", "x"),
          tool_action("create_issue", "github issue", {{"hook", "beforeMCPExecution"}})},
         {"used github: create_issue", "used github issue"}},
        {"a helper agent started by a helper has no prefix",
         {tool_action("Task", "look for flaky tests"), by_helper(tool_action("Agent", "")),
          by_helper(edit_action("Edit", "/work/app/a.py", 1, 0))},
         {"started a helper agent (look for flaky tests)", "started a helper agent",
          "helper agent: edited a.py (+1 −0)"}},
        {"any other tool by name",
         {tool_action("NotebookSearch", ""), tool_action("Skill", "review the diff")},
         {"used NotebookSearch", "used Skill (review the diff)"}},
        {"shell commands with their results, Cursor's by its hook",
         {shell_action("git push origin main", "exit 1"), shell_action("git commit -m x", "exit 0"),
          tool_action("run", "ls -la", {{"hook", "beforeShellExecution"}}),
          by_helper(shell_action("make", "3 tests passed"))},
         {"$ git push origin main → failed (exit 1)", "$ git commit -m x → done", "$ ls -la",
          "helper agent: $ make → 3 tests passed"}},
    };
    for (const Case& row : cases) EXPECT_EQ(phrases(actions_of(row.actions), WORK_FOLDER), row.lines) << row.what;
}

TEST(TodayPhrases, LongCommandCutAt400) {
    // The command is 5 + 500 = 505 characters. Cut to 400 it keeps "echo ", 394 letters and the
    // ellipsis; the leading "$ " is not counted.
    const std::vector<std::string> lines =
        phrases(actions_of({shell_action("echo " + std::string(500, 'x'))}), WORK_FOLDER);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "$ echo " + std::string(394, 'x') + "…");
    // Anything but an array gives no lines instead of an error.
    EXPECT_TRUE(phrases(Json("not a list"), WORK_FOLDER).empty());
}

// Where phrases() writes a line per action, plain_phrases() groups like actions and counts them.
// Groups appear in the order of their first action, and helper work is summed up at the end.
TEST(TodayPlainPhrases, CountedSentence) {
    struct Case {
        const char* what;
        std::vector<Json> actions;
        Texts said;
    };
    // Passed as a command's result, this URL supplies the 42 for a newly created pull request. A
    // number in the command itself wins: commenting on #9 says PR #9, despite the /pull/3 in its
    // text and the 42 in its result.
    const Json pull_url = "https://github.com/o/r/pull/42";
    // Files are counted once each: a helper reading a.py, b.py and a.py again read 2 files. A
    // single file is named only when nothing else happened, and even a helper's quiet to-do entry
    // turns it into a count. Commits, pushes, publishing and destructive commands get phrases of
    // their own instead of joining "ran N commands", and a commit chained with a push is told as
    // the push. A missing result is not a failure, so of "exit 0", "exit code 2" and none, one
    // failed.
    const std::vector<Case> cases = {
        {"nothing", {}, {}},
        {"quiet tools only", {tool_action("TodoWrite", ""), by_helper(tool_action("KillShell", ""))}, {}},
        {"one edit names its file",
         {edit_action("Edit", "/work/app/src/app.py", 3, 1)},
         {"changed src/app.py (+3 −1)"}},
        {"one file twice keeps the first counts",
         {edit_action("Edit", "/work/app/src/app.py", 3, 1), edit_action("Edit", "/work/app/src/app.py", 9, 9)},
         {"changed src/app.py (+3 −1)"}},
        {"two files are counted",
         {edit_action("Edit", "/work/app/a.py", 1, 0), edit_action("MultiEdit", "/work/app/b.py", 1, 0)},
         {"changed 2 files"}},
        {"a read next to a commit is counted",
         {tool_action("Read", "/work/app/a.py"), shell_action("git commit -am 'Fix flaky login test'", "exit 0")},
         {"read 1 file", "committed \"Fix flaky login test\""}},
        {"a helper's to-do list stops the one-file form",
         {edit_action("Edit", "/work/app/a.py", 1, 0), by_helper(tool_action("TodoWrite", ""))},
         {"changed 1 file"}},
        {"writes and edits apart, in first-action order",
         {edit_action("Edit", "/work/app/a.py", 1, 0), edit_action("Write", "/work/app/b.py", 4, 0)},
         {"changed 1 file", "wrote 1 file"}},
        {"plain commands, one failed",
         {shell_action("ls", "exit 0"), shell_action("make", "exit code 2"), shell_action("pwd")},
         {"ran 3 commands (1 failed)"}},
        {"exit 0 with failed tests counts as failed",
         {shell_action("pytest", "exit 0; 2 tests failed"), shell_action("ls", "exit 0")},
         {"ran 2 commands (1 failed)"}},
        {"searches and web lookups once each",
         {tool_action("Grep", "a"), tool_action("WebSearch", "q"), tool_action("Glob", "b"),
          tool_action("WebFetch", "https://x.example/")},
         {"searched the code", "looked something up on the web"}},
        {"two commits, two phrases",
         {shell_action("git commit -m one"), shell_action("git commit --amend --no-edit")},
         {"committed \"one\"", "made a commit"}},
        {"commit and push is a push", {shell_action("git commit -m x && git push")}, {"pushed"}},
        {"push to a branch", {shell_action("git push -u origin feature")}, {"pushed to origin/feature"}},
        {"pull requests",
         {shell_action("gh pr create --fill", pull_url), shell_action("gh pr merge 17 --squash"),
          shell_action("gh pr comment #9 -b 'see /pull/3'", pull_url), shell_action("gh pr create --fill")},
         {"opened PR #42", "worked on PR #17", "worked on PR #9", "opened a pull request"}},
        {"an issue command is quoted", {shell_action("gh issue create -t bug")}, {"ran `gh issue create -t bug`"}},
        {"publish and deploy",
         {shell_action("npm publish"), shell_action("fly deploy --remote-only -a app"),
          shell_action("twine upload dist/*")},
         {"published (npm publish)", "deployed (fly deploy --remote-only)", "published (twine upload dist/*)"}},
        {"destructive, by segment or whole",
         {shell_action("cd /work/app && rm -rf build"), shell_action("psql -c 'DROP TABLE users'")},
         {"ran a destructive command: rm -rf build", "ran a destructive command: psql -c 'DROP TABLE users'"}},
        {"spawns, MCP servers and other tools",
         {tool_action("Task", "a"), tool_action("mcp__github__create_issue", ""), tool_action("Agent", "b"),
          tool_action("mcp__github__list_prs", ""), tool_action("mcp__x", "linear"), tool_action("Skill", "")},
         {"started 2 helper agents", "used github", "used linear", "used Skill"}},
        {"a helper's work is summed up last",
         {by_helper(tool_action("Read", "/work/app/a.py")), shell_action("ls"),
          by_helper(tool_action("Read", "/work/app/b.py")), by_helper(shell_action("make", "exit 0")),
          by_helper(tool_action("Read", "/work/app/a.py"))},
         {"ran 1 command", "a helper agent read 2 files and ran 1 command"}},
        {"a helper alone with one file names it",
         {by_helper(edit_action("Write", "/work/app/notes.md", 2, 0))},
         {"a helper agent wrote notes.md (+2 −0)"}},
    };
    // The whole list is compared, so a phrase too many or out of order fails as well.
    for (const Case& row : cases) EXPECT_EQ(plain_phrases(actions_of(row.actions), WORK_FOLDER), row.said) << row.what;
}

TEST(TodayKeyPhrase, SegmentOfAClass) {
    // The chain is split at "&&" and only the part that belongs to the class is returned, without
    // the harmless cd.
    EXPECT_EQ(class_segment("cd x && git push -f origin main", DESTRUCTIVE), "git push -f origin main");
    // Text inside quotes counts, and in lower case too, because the SQL handed to a program sits
    // there.
    EXPECT_EQ(class_segment("echo 'drop table t'", DESTRUCTIVE), "echo 'drop table t'");
    // An empty string means that no part belongs to the class.
    EXPECT_EQ(class_segment("echo hi", PUSH), "");
    // A leading sudo is dropped, so the phrase begins with the command that matters.
    EXPECT_EQ(class_segment("sudo npm publish", DEPLOY), "npm publish");
    EXPECT_EQ(key_phrase(shell_action("git push"), PUSH), "pushed");
    // An option is not a remote or a branch, so no target is named.
    EXPECT_EQ(key_phrase(shell_action("git push --force-with-lease"), PUSH), "pushed");
}

TEST(TodayPhrases, HomeFoldersWrittenWithTilde) {
    // The home is worked out from one folder seen in two forms: taking "/code/app" off the end of
    // both "~/code/app" and "/Users/bo/code/app" leaves "~" for "/Users/bo".
    learn_homes(Json::array({{{"agent", {{"folder", "~/code/app"}}}, {"local", {{"cwd", "/Users/bo/code/app"}}}}}));
    // Both paths are outside the work folder but under the learned home, so they get the tilde
    // instead of a relative path.
    EXPECT_EQ(phrases(actions_of({tool_action("Read", "/Users/bo/notes.txt"), shell_action("rm -rf /Users/bo/old")}),
                      "/Users/bo/code/app"),
              (Texts{"read ~/notes.txt", "$ rm -rf ~/old"}));
    EXPECT_EQ(plain_phrases(actions_of({shell_action("cd /Users/bo/code/app && rm -rf /Users/bo/old")}),
                            "/Users/bo/code/app"),
              Texts{"ran a destructive command: rm -rf ~/old"});
    // Learned homes outlive the call that taught them, and other tests in this program would see
    // /Users/bo shortened if they were kept.
    forget_homes();
}

TEST(TodayCommandFailed, ByExitOrResult) {
    struct Case {
        Json outcome;
        bool failed;
    };
    // Every exit code in the text is looked at, so "exit 0; exit 2" failed, and codes are read as
    // numbers, so "exit 00" is zero. The word "failed" in any case counts even beside exit 0,
    // while null and empty results do not.
    const std::vector<Case> cases = {
        {nullptr, false},         {"", false},
        {"exit 0", false},        {"exit 1", true},
        {"exit code -1", true},   {"exit 00", false},
        {"exit 0; FAILED", true}, {"3 tests passed; exit 0", false},
        {"exit 0; exit 2", true}, {"build failed", true},
    };
    // The outcome is the only field the check needs, so the entry can leave out the rest.
    for (const Case& row : cases)
        EXPECT_EQ(command_failed(Json{{"outcome", row.outcome}}), row.failed) << row.outcome.dump();
}

}  // namespace
}  // namespace quelt_local::today
