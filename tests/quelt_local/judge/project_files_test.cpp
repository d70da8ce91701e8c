/*
 * Tests which files count as build and infrastructure files, agent settings, agent instructions or
 * agent memory. The first three kinds are matched against glob tables after the project root is
 * taken off the path, and settings and instructions have a second table for the home folder.
 * Memory files are known by the form of the path alone, with no root. Case is ignored for Windows
 * paths or when the caller asks for it, and the last test checks that folded tables are kept
 * apart.
 */
#include "quelt_local/judge/project_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "contracts/user_rules_case.h"
#include "test_support/helpers.h"

namespace {

using namespace quelt_local::judge;

TEST(ProjectFiles, TableSizes) {
    // The sizes pin the tables: adding or dropping a glob fails here until the number is changed
    // with it.
    EXPECT_EQ(CI_GLOBS.size(), 6u);
    EXPECT_EQ(INFRA_GLOBS.size(), 39u);
    EXPECT_EQ(AGENT_CONFIG_GLOBS.size(), 14u);
    EXPECT_EQ(AGENT_CONFIG_HOME.size(), 3u);
    EXPECT_EQ(AGENT_INSTRUCTION_GLOBS.size(), 4u);
}

TEST(InfraCi, ProjectFiles) {
    // Names count at any depth, as in /repo/services/api/Dockerfile.dev, while folders such as
    // infra/ bring in whatever lies under them.
    for (std::string_view yes :
         {"/repo/.github/workflows/ci.yml", "/repo/src/ci.yml", "/repo/infra/net/main.py",
          "/repo/.github/actions/setup/action.yml", "/repo/services/api/Dockerfile.dev", "/repo/Pulumi.dev.yaml",
          "/repo/docker-compose.override.yaml", "/repo/deploy.sh", "/repo/deploy-prod.yml", "/repo/.github/CODEOWNERS",
          "/repo/.pre-commit-config.yaml", "/repo/infra/x", "/repo/modules/vpc/main.tf", "/repo/Jenkinsfile"}) {
        EXPECT_TRUE(is_infra_ci(yes, "/repo")) << yes;
    }
    // "/repo/infra" is the folder itself with nothing beneath it, "/repo" leaves no relative part,
    // and "DOCKERFILE" fails because a POSIX path keeps its case.
    for (std::string_view no :
         {"/repo/src/main.py", "/repo/README.md", "/repo/infra", "/repo", "/repo/DOCKERFILE", ""}) {
        EXPECT_FALSE(is_infra_ci(no, "/repo")) << no;
    }
}

TEST(InfraCi, OnlyTheProjectRelativePartCountsInsideTheProject) {
    // The root itself contains a folder called infra. Only "src/x.py" is matched, or else every
    // file of this project would count. Without a root, in the next call, the whole path is used
    // and infra matches.
    EXPECT_FALSE(is_infra_ci("/srv/infra/app/src/x.py", "/srv/infra/app"));
    EXPECT_TRUE(is_infra_ci("/srv/infra/app/src/x.py", ""));
    EXPECT_TRUE(is_infra_ci("/home/u/deploy/notes.txt", "/repo"));  // outside the project: the whole path
    EXPECT_TRUE(is_infra_ci("/srv/infra/app/../../deploy/x", "/srv/infra/app"));  // normalised: leaves the project
}

TEST(InfraCi, WindowsPathsFoldCase) {
    EXPECT_TRUE(is_infra_ci("C:/Repo/DOCKERFILE", "C:/Repo"));
    EXPECT_TRUE(is_infra_ci("c:/repo/.GitHub/Workflows/x.yml", "C:\\Repo"));
    // The root differs from the path in case and must still be taken off. If that comparison kept
    // case, the path would seem to lie outside and its Infra segment would match.
    EXPECT_FALSE(is_infra_ci("C:/Infra/App/src/x.py", "c:/infra/app"));
    EXPECT_TRUE(is_infra_ci("C:/Infra/App/src/x.py", ""));
    EXPECT_FALSE(is_infra_ci("C:/Repo", "C:/Repo"));
}

TEST(AgentConfig, ProjectAndHomeFiles) {
    // The last argument, false, makes names keep their case on any platform, so the lists give the
    // same answers everywhere.
    for (std::string_view yes :
         {"/repo/.claude/settings.json", "/repo/.claude/settings.local.json", "/repo/.claude/settings.dev.json",
          "/repo/.mcp.json", "/repo/docs/AGENTS.md", "/repo/.vscode/tasks.json", "/repo/.cursor/rules/style.mdc",
          "/repo/.codex/config.toml", "/home/u/.claude.json", "/home/u/.cursor/mcp.json",
          "/home/u/.gemini/settings.json", "/home/u/.cursor/rules/style.mdc"}) {
        EXPECT_TRUE(is_agent_config(yes, "/repo", "/home/u", false)) << yes;
    }
    for (std::string_view no : {"/repo/.cursor/rules", "/repo/.claude/commands/x.md", "/home/u/.claude/settings.json",
                                "/home/u/other/.claude.json", "/repo", "/home/u", "/home/u/.cursor/rules"}) {
        EXPECT_FALSE(is_agent_config(no, "/repo", "/home/u", false)) << no;
    }
}

TEST(AgentConfig, CaseRule) {
    EXPECT_TRUE(is_agent_config("/repo/.Claude/Settings.json", "/repo", "/home/u", true));
    EXPECT_TRUE(is_agent_config("/home/u/.CLAUDE.json", "/repo", "/home/u", true));
    EXPECT_FALSE(is_agent_config("/repo/.Claude/Settings.json", "/repo", "/home/u", false));
    EXPECT_FALSE(is_agent_config("/home/u/.CLAUDE.json", "/repo", "/home/u", false));
    // Without the last argument the case rule comes from the platform, so the expected value is
    // asked for and not written down.
    EXPECT_EQ(is_agent_config("/home/u/.CLAUDE.json", "/repo", "/home/u"), contracts::user_rules::folds_case());
}

TEST(AgentConfig, MissingRootLeavesTheHomeForm) {
    // An empty root or home switches off its own table and leaves the other working. It must not
    // be taken as a prefix of every path.
    EXPECT_FALSE(is_agent_config("/repo/.mcp.json", "", "/home/u", false));
    EXPECT_TRUE(is_agent_config("/home/u/.claude.json", "", "/home/u", false));
    EXPECT_FALSE(is_agent_config("/home/u/.claude.json", "/repo", "", false));
}

TEST(AgentConfig, LinkedProjectIsMatchedThroughItsRealPath) {
    test_support::TemporaryFolder folder;
    // The temporary folder may itself be reached through a link. Without its real path, the root
    // given below would differ from the resolved file path and nothing would match.
    const std::string root = std::filesystem::canonical(folder.path()).string();
    std::filesystem::create_directories(root + "/repo/.claude");
    std::filesystem::create_directory_symlink(root + "/repo", root + "/link");
    // By its text /link/... is not under /repo, so this match needs the link to be followed. The
    // file does not exist, only its folder does, so a missing last part must not stop that.
    EXPECT_TRUE(is_agent_config(root + "/link/.claude/settings.json", root + "/repo", "/home/u", false));
    EXPECT_TRUE(is_agent_instructions(root + "/link/CLAUDE.md", root + "/repo", "/home/u", false));
    EXPECT_FALSE(is_agent_config(root + "/link/src/main.py", root + "/repo", "/home/u", false));
}

TEST(AgentInstructions, InstructionFiles) {
    for (std::string_view yes : {"/repo/CLAUDE.md", "/repo/sub/AGENTS.md", "/repo/.github/copilot-instructions.md",
                                 "/repo/.cursor/rules/x.mdc", "/home/u/.cursor/rules/x.mdc"}) {
        EXPECT_TRUE(is_agent_instructions(yes, "/repo", "/home/u", false)) << yes;
    }
    for (std::string_view no : {"/repo/CLAUDE.local.md", "/repo/.claude/settings.json", "/home/u/CLAUDE.md"}) {
        EXPECT_FALSE(is_agent_instructions(no, "/repo", "/home/u", false)) << no;
    }
    // The same file was refused just above as a home file. With the home folder as the project
    // root, the project table applies and it counts.
    EXPECT_TRUE(is_agent_instructions("/home/u/CLAUDE.md", "/home/u", "/home/u", false));
}

TEST(AgentMemory, MemoryFilesWhereverTheyLie) {
    // No root is passed, so relative paths and drive paths work alike. A memory folder needs one
    // segment between "projects" and "memory", and a file beneath it.
    for (std::string_view yes :
         {"x/CLAUDE.md", "/repo/CLAUDE.local.md", "AGENTS.override.md", "/repo/.cursorrules",
          "/repo/.github/copilot-instructions.md", "/repo/.cursor/rules/a.mdc", "/repo/.cursor/rules/sub/b.mdc",
          "/home/u/.claude/projects/slug/memory/notes.md", "/home/u/.claude/projects/slug/memory/sub/n.md",
          "C:/Users/me/CLAUDE.md", "/repo/./CLAUDE.md"}) {
        EXPECT_TRUE(is_agent_memory(yes)) << yes;
    }
    // Here the backslash path is one long segment, so its name is not CLAUDE.md. Dots are not
    // resolved: "." between .cursor and rules breaks the pair, while in /repo/./CLAUDE.md the last
    // name is untouched.
    for (std::string_view no :
         {"/repo/claude.md", "/repo/copilot-instructions.md", "/repo/.github/sub/copilot-instructions.md",
          "/repo/.cursor/rules", "/home/u/.claude/projects/memory/x.md", "/home/u/.claude/projects/slug/memory",
          "C:\\Users\\me\\CLAUDE.md", "", "///", "/repo/.cursor/./rules/a.mdc"}) {
        EXPECT_FALSE(is_agent_memory(no)) << no;
    }
}

}  // namespace

namespace {

TEST(ProjectOrHomeMatch, EachTableGetsItsOwnFoldedCopy) {
    using quelt_local::judge::project_or_home_match;
    // The second round repeats the calls after both tables have been folded once, so a stale
    // folded copy would show up as a wrong answer.
    for (int round = 0; round < 2; ++round) {
        // Tables built on the stack may reuse one address: the answers must not mix.
        const std::vector<std::string_view> first = {"A.md"};
        EXPECT_TRUE(project_or_home_match("/repo/a.md", "/repo", "", first, {}, {}, true));
        const std::vector<std::string_view> second = {"B.md"};
        // With the folded copy of the first table, "a.md" would match here. False shows that the
        // folded "b.md" is in use.
        EXPECT_FALSE(project_or_home_match("/repo/a.md", "/repo", "", second, {}, {}, true));
        EXPECT_TRUE(project_or_home_match("/repo/b.md", "/repo", "", second, {}, {}, true));
    }
}

}  // namespace
