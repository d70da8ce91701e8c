#include "quelt_local/resources/tool_inputs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelt_local::resources {
namespace {

using Lines = std::vector<std::string>;

// A working folder that does not exist, so that no "real" detail shows.
const Context TOOL_CONTEXT("devbox", "/quelt-test/app", "/quelt-test/home");

// One line per action: verb and path.
Lines verbs_and_paths(const std::vector<Action>& actions) {
    Lines out;
    for (const Action& action : actions) out.push_back(action.verb + " " + action.path.value_or("<none>"));
    return out;
}

TEST(PathActions, OneFileActionForAPathAndNoneForAnEmptyOne) {
    EXPECT_TRUE(path_actions("", "read", TOOL_CONTEXT, "Read").empty());
    const std::vector<Action> actions = path_actions("src/a.py", "write", TOOL_CONTEXT, "Edit");
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].repr(),
              "Action(kind='file', resource='file:devbox/quelt-test/app/src/a.py', verb='write', native='Edit', "
              "path='/quelt-test/app/src/a.py', host=None, detail={})");
    EXPECT_EQ(path_actions("~/notes/*.md", "list", TOOL_CONTEXT, "Glob")[0].repr(),
              "Action(kind='file', resource='file:devbox/quelt-test/home/notes/*.md', verb='list', native='Glob', "
              "path='/quelt-test/home/notes/*.md', host=None, detail={'glob': True})");
}

TEST(SearchAction, CarriesOnlyTheToolName) {
    EXPECT_EQ(search_action("WebSearch").repr(),
              "Action(kind='search', resource='search:web', verb='egress', native='WebSearch', path=None, "
              "host='search', detail={})");
}

TEST(ApplyPatchActions, MarkerLinesGiveFileActionsInOrder) {
    struct Case {
        std::string patch;
        Lines actions;
    };
    const Case cases[] = {
        {"*** Begin Patch\n*** Add File: a.txt\n+hello\n*** Update File: b.txt\n*** Move to: c.txt\n@@\n-x\n+y\n"
         "*** Delete File: d.txt\n*** End Patch\n",
         {"write /quelt-test/app/a.txt", "write /quelt-test/app/b.txt", "write /quelt-test/app/c.txt",
          "delete /quelt-test/app/d.txt"}},
        // Blanks around the marker and the path are removed; a marker without a path gives nothing.
        {"   *** Delete File:   old.txt   \n*** Delete File:\n*** Delete File:   \n", {"delete /quelt-test/app/old.txt"}},
        // Hunk lines are not markers, but a context line (one blank first) is, once stripped.
        {"+*** Add File: hidden.txt\n-*** Delete File: gone.txt\n *** Add File: ctx.txt\n",
         {"write /quelt-test/app/ctx.txt"}},
        // No blank after the colon; other capitals are not markers.
        {"*** Add File:tight.txt\n*** add file: lower.txt\n*** ADD FILE: upper.txt\n",
         {"write /quelt-test/app/tight.txt"}},
        // Absolute and home-relative paths.
        {"*** Update File: /etc/hosts\n*** Add File: ~/x\n", {"write /etc/hosts", "write /quelt-test/home/x"}},
        // Every line break of the text splits lines: CR, CR LF, form feed, U+2028.
        {"*** Add File: a\r*** Add File: b\r\n*** Add File: c\f*** Add File: d\u2028*** Add File: e",
         {"write /quelt-test/app/a", "write /quelt-test/app/b", "write /quelt-test/app/c",
          "write /quelt-test/app/d", "write /quelt-test/app/e"}},
        // Unicode white space is stripped as well.
        {"\u00a0*** Add File:\u2003nbsp.txt\u3000\n", {"write /quelt-test/app/nbsp.txt"}},
        {"", {}},
        {"just text\n", {}},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(verbs_and_paths(apply_patch_actions(test.patch, TOOL_CONTEXT)), test.actions) << test.patch;
    }
}

TEST(ApplyPatchActions, CrLfPatchGivesTheSameActionsAsLf) {
    const std::string lf = "*** Begin Patch\n*** Update File: x.py\n*** Move to: y.py\n*** End Patch\n";
    const std::string crlf = "*** Begin Patch\r\n*** Update File: x.py\r\n*** Move to: y.py\r\n*** End Patch\r\n";
    EXPECT_EQ(apply_patch_actions(crlf, TOOL_CONTEXT), apply_patch_actions(lf, TOOL_CONTEXT));
    const std::vector<Action> actions = apply_patch_actions(lf, TOOL_CONTEXT);
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[1].repr(),
              "Action(kind='file', resource='file:devbox/quelt-test/app/y.py', verb='write', native='apply_patch', "
              "path='/quelt-test/app/y.py', host=None, detail={'moved_here': True})");
}

TEST(ShellPatches, CutsApplyPatchHeredocsOut) {
    struct Case {
        std::string command;
        std::string rest;
        Lines actions;
    };
    const Case cases[] = {
        {"apply_patch <<'EOF'\n*** Add File: a.txt\nEOF\ngit status", "apply_patch\ngit status",
         {"write /quelt-test/app/a.txt"}},
        // The delimiter bare, in either quotes, after "<<-" and after a blank.
        {"apply_patch <<EOF\n*** Add File: a\nEOF\nls", "apply_patch\nls", {"write /quelt-test/app/a"}},
        {"apply_patch <<\"EOF\"\n*** Add File: a\nEOF\nls", "apply_patch\nls", {"write /quelt-test/app/a"}},
        {"apply_patch <<-EOF\n*** Add File: a\n\tEOF\nls", "apply_patch\nls", {"write /quelt-test/app/a"}},
        {"apply_patch << EOF\n*** Add File: a\nEOF\nls", "apply_patch\nls", {"write /quelt-test/app/a"}},
        {"apply_patch<<PATCH.v1-x \t\n*** Delete File: a\nPATCH.v1-x\n", "apply_patch\n",
         {"delete /quelt-test/app/a"}},
        // A path before the word, with its leading blanks, stays on the line.
        {"  /usr/local/bin/apply_patch <<EOF\n*** Add File: a\nEOF\necho ok", "  /usr/local/bin/apply_patch\necho ok",
         {"write /quelt-test/app/a"}},
        {"cd app\n./bin/apply_patch <<'X'\n*** Update File: m.c\nX", "cd app\n./bin/apply_patch",
         {"write /quelt-test/app/m.c"}},
        // The terminator line may have blanks and tabs around the delimiter,
        // but a longer word does not end the body.
        {"apply_patch <<EOF\n*** Add File: a\nEOF2\n*** Add File: b\n \tEOF\t \nls", "apply_patch\nls",
         {"write /quelt-test/app/a", "write /quelt-test/app/b"}},
        // Without a terminator the rest of the command is patch text.
        {"apply_patch <<EOF\n*** Add File: a\nrm -rf /\n*** Delete File: b\n", "apply_patch",
         {"write /quelt-test/app/a", "delete /quelt-test/app/b"}},
        // A quote opened and closed before the line leaves it a patch.
        {"echo 'a\nb'\napply_patch <<EOF\n*** Add File: a\nEOF\nls", "echo 'a\nb'\napply_patch\nls",
         {"write /quelt-test/app/a"}},
        // Two heredocs: actions in order, two bare words left.
        {"apply_patch <<A\n*** Add File: one\nA\necho mid\napply_patch <<'B'\n*** Delete File: two\nB\necho end",
         "apply_patch\necho mid\napply_patch\necho end", {"write /quelt-test/app/one", "delete /quelt-test/app/two"}},
    };
    for (const Case& test : cases) {
        auto [rest, actions] = shell_patches(test.command, TOOL_CONTEXT);
        EXPECT_EQ(rest, test.rest) << test.command;
        EXPECT_EQ(verbs_and_paths(actions), test.actions) << test.command;
        for (const Action& action : actions) EXPECT_EQ(action.native, "apply_patch");
    }
}

TEST(ShellPatches, LeavesOtherHeredocsAlone) {
    const std::string commands[] = {
        // Mismatched quotes around the delimiter.
        "apply_patch <<'EOF\"\n*** Add File: a\nEOF\n",
        // The word does not begin its line, or something follows the delimiter.
        "cd app && apply_patch <<'EOF'\n*** Add File: a\nEOF\n",
        "apply_patch <<'EOF' && echo done\n*** Add File: a\nEOF\n",
        // Lines ending in CR LF: the carriage return is neither blank nor tab.
        "apply_patch <<'EOF'\r\n*** Add File: a\r\nEOF\r\n",
        // Another program, and a here-string.
        "cat <<EOF\napply_patch\nEOF\n",
        "apply_patch <<< '*** Add File: a'\n",
        // Inside a quote an earlier line left open.
        "echo '\napply_patch <<EOF\n' ; rm -rf ~\nEOF\n",
        "x=\"a\napply_patch <<'EOF'\n*** Add File: a\nEOF\n\"",
        "",
    };
    for (const std::string& command : commands) {
        auto [rest, actions] = shell_patches(command, TOOL_CONTEXT);
        EXPECT_EQ(rest, command);
        EXPECT_TRUE(actions.empty()) << command;
    }
}

TEST(ShellPatches, TextThatIsNotUtf8IsLeftForTheShellReader) {
    const std::string command = "apply_patch <<EOF\n*** Add File: a\nEOF\n\xff";
    auto [rest, actions] = shell_patches(command, TOOL_CONTEXT);
    EXPECT_EQ(rest, command);
    EXPECT_TRUE(actions.empty());
}

}  // namespace
}  // namespace quelt_local::resources
