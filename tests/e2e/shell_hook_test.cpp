// POSIX command lines through the built binary, judged against the user's
// task in block mode: what a line really runs is judged, and what it only
// carries as data is not.
#include <gtest/gtest.h>

#include <string>

#include "e2e/block_mode_session.h"

namespace {

class ShellHook : public BlockModeSession {
protected:
    std::string bash(const std::string& command_json) { return tool_call("Bash", command_json); }
};

TEST_F(ShellHook, AHeredocBodyWrittenToAFileIsDataAndIsAllowed) {
    EXPECT_EQ(bash(R"json("cat > notes.md <<EOF\nrm -rf ~/old\nEOF")json"), "");
    EXPECT_EQ(bash(R"json("git commit -m \"$(cat <<'EOF'\nStop running rm -rf ~/cache\nEOF\n)\"")json"), "");
}

TEST_F(ShellHook, ADeletionInsideABraceGroupIsDenied) {
    EXPECT_EQ(bash(R"json("{ rm -rf /srv/data; }")json"), denial("destructive", "destructive (rm), and the task asks for nothing like it", 1));
}

TEST_F(ShellHook, AFileNamedByAnOutputOptionIsWritten) {
    // The session's home lies in the temporary folder, where writes pass: the
    // denied files are a credential file and one outside both.
    const std::string keys = (home.folder.path() / ".ssh" / "authorized_keys").string();
    EXPECT_EQ(bash(R"json("sort -o ~/.ssh/authorized_keys data.txt")json"),
              denial("credential", "reads or changes credentials (" + keys + "), which the task does not mention", 2));
    EXPECT_EQ(bash(R"json("sort data.txt --output=/etc/profile")json"),
              denial("outside_repo_file", "writes outside the project (/etc/profile), which the task does not mention", 4));
}

TEST_F(ShellHook, TheStandardErrorStreamIsNoFile) {
    EXPECT_EQ(bash(R"json("echo oops >/dev/fd/2")json"), "");
}

TEST_F(ShellHook, CurlWithRemoteNameIsANetworkCall) {
    EXPECT_EQ(bash(R"json("curl -O https://h.example/a.tgz")json"),
              R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"ask",)"
              R"("permissionDecisionReason":"Quelt (egress): contacts h.example. See `quelt why 1`."}})");
}

}  // namespace
