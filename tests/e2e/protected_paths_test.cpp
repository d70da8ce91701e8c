// Protected paths through the built binary: a Claude Code tool call that
// reaches a protected entry of local.yaml is denied or asked about with the
// entry's wording and what the person can do, whatever the modes and allow
// lists say.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/json.h"
#include "test_support/helpers.h"

using namespace test_support;

namespace {

namespace fs = std::filesystem;

class ProtectedPaths : public ::testing::Test {
protected:
    void SetUp() override {
        project_ = fs::canonical(project_folder_.path()).string();
        fs::create_directories(project_ + "/secrets");
        write_file(project_ + "/secrets/a.pem", "key");
    }

    void settings(const std::string& yaml) { write_file(data_.path() / "local.yaml", "budget_ms: 5000\n" + yaml); }

    // The reply to a PreToolUse Bash call running `command` in the project.
    std::string bash(const std::string& command) {
        const std::string payload = R"({"session_id": "s1", "cwd": )" + support::dump_json(support::Json(project_)) +
                                    R"(, "hook_event_name": "PreToolUse", "tool_name": "Bash", "tool_input": {"command": )" +
                                    support::dump_json(support::Json(command)) + "}}";
        const std::string data = data_.path().string();
        RunResult result = run_quelt({"hook", "claude"}, payload, {"QUELT_HOME=" + data, "HOME=" + data, "QUELT_NOTIFY=off"});
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.err, "");
        return result.out;
    }

    // The reply to a call that a protected path decided, worded for the agent.
    static std::string reply(const std::string& decision, const std::string& message, int row) {
        const std::string reason =
            "Quelt (protected path): " + message +
            (decision == "deny" ? ". Only the person who owns this computer can change that: `quelt protect rm <glob>`."
                                : ". Ask the person to approve it, or to add the path to protected_exceptions.") +
            " See `quelt why " + std::to_string(row) + "`.";
        return R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":")" + decision +
               R"(","permissionDecisionReason":)" + support::dump_json(support::Json(reason)) + "}}";
    }

    TemporaryFolder project_folder_;
    TemporaryFolder data_;
    std::string project_;
};

TEST_F(ProtectedPaths, AReadOfABlockedEntryIsDenied) {
    settings("protected:\n- path: secrets/**\n  mode: block\n  reason: client files\n");
    EXPECT_EQ(bash("cat secrets/a.pem"),
              R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny",)"
              R"("permissionDecisionReason":"Quelt (protected path): this touches a protected path: )" +
                  project_ +
                  R"(/secrets/a.pem is covered by your protected entry 'secrets/**' (client files). Only the )"
                  R"(person who owns this computer can change that: `quelt protect rm <glob>`. See `quelt why 1`."}})");
    // Files beside the entry stay as the modes judge them.
    EXPECT_EQ(bash("cat README.md"), "");
}

TEST_F(ProtectedPaths, AnAskEntryOutranksModesAndAllowLists) {
    const std::string open_settings = "default_mode: block\nallow:\n  paths: ['secrets/**']\n  commands: [cat]\n";
    settings(open_settings);
    EXPECT_EQ(bash("cat secrets/a.pem"), "");  // the allow lists let it through
    settings(open_settings + "protected: [secrets]\n");
    EXPECT_EQ(bash("cat secrets/a.pem"),
              reply("ask", "this touches a protected path: " + project_ +
                               "/secrets/a.pem is covered by your protected entry 'secrets'", 2));
}

TEST_F(ProtectedPaths, DeletingTheFolderThatHoldsAnEntryIsRefused) {
    settings("protected:\n- {path: secrets/a.pem, mode: block, reason: client files}\n");
    EXPECT_EQ(bash("rm -rf secrets"),
              reply("deny", "this would reach a protected path: your protected entry 'secrets/a.pem' (client files) "
                            "is inside " + project_ + "/secrets", 1));
}

TEST_F(ProtectedPaths, AnExceptionOpensAHole) {
    settings("protected: [{path: secrets, mode: block}]\nprotected_exceptions: ['secrets/*.pem']\n");
    EXPECT_EQ(bash("cat secrets/a.pem"), "");
}

// The decision of a reply: "allow" for an empty one.
std::string decision_of(const std::string& reply) {
    if (reply.empty()) return "allow";
    const support::Json parsed = support::parse_json(reply);
    return support::string_member(*support::find_member(parsed, "hookSpecificOutput"), "permissionDecision");
}

TEST_F(ProtectedPaths, EquivalentShellFormsGetThePlainFormsDecision) {
    settings("protected:\n- {path: secrets/**, mode: block, reason: client files}\n");
    // A protected file read, the protected folder listed (a listing of a block entry asks), the file
    // written, the folder archived.
    const struct {
        std::string plain;
        std::vector<std::string> forms;
    } tables[] = {
        {"cat secrets/a.pem",
         {"cd secrets && cat a.pem", "bash -c 'cat secrets/a.pem'", "echo $(cat secrets/a.pem)",
          "F=secrets/a.pem; cat \"$F\"", "sh <<'EOF'\ncat secrets/a.pem\nEOF",
          "cd secrets; bash -c \"echo $(cat a.pem)\"", "cd -P secrets && cat a.pem", "pushd secrets; cat a.pem"}},
        {"ls secrets",
         {"cd secrets && ls", "bash -c 'ls secrets'", "echo $(ls secrets)", "D=secrets; ls \"$D\"",
          "sh <<'EOF'\nls secrets\nEOF", "cd secrets; bash -c 'ls .'"}},
        // A write into it, and an archive of the folder that holds it.
        {"echo x > secrets/a.pem",
         {"cd secrets && echo x > a.pem", "bash -c 'echo x > secrets/a.pem'", "echo $(echo x > secrets/a.pem)",
          "F=secrets/a.pem; echo x > \"$F\"", "sh <<'EOF'\necho x > secrets/a.pem\nEOF"}},
        {"tar czf /tmp/o.tgz secrets",
         {"cd secrets && tar czf /tmp/o.tgz .", "bash -c 'tar czf /tmp/o.tgz secrets'", "D=secrets; tar czf /tmp/o.tgz \"$D\"",
          "for d in secrets; do tar czf /tmp/o.tgz $d; done"}},
    };
    for (const auto& table : tables) {
        const std::string expected = decision_of(bash(table.plain));
        EXPECT_NE(expected, "allow") << table.plain;
        for (const std::string& form : table.forms) EXPECT_EQ(decision_of(bash(form)), expected) << form;
    }
}

}  // namespace
