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
    EXPECT_EQ(bash(R"json("{ rm -rf ~; }")json"), denial("destructive (rm), and the task asks for nothing like it"));
}

}  // namespace
