#include "quelt_local/judge/categories.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace quelt_local::judge;
using quelt_local::resources::Action;
using quelt_local::resources::Detail;
using List = std::vector<std::string>;

Action file(std::string verb, std::string path, Detail detail = {}) {
    return Action("file", "file:" + path, std::move(verb), "", path, std::nullopt, std::move(detail));
}

Action recursive_delete(std::string path) { return file("delete", std::move(path), Detail{{"recursive", true}}); }

TEST(IsDestructive, FlagsKindsAndVerbs) {
    EXPECT_TRUE(is_destructive(Action("git", "git:r", "egress", "", std::nullopt, std::nullopt, Detail{{"force", true}}),
                               ""));
    EXPECT_TRUE(is_destructive(Action("aws", "aws:1:s3/b", "delete"), ""));
    EXPECT_FALSE(is_destructive(Action("aws", "aws:1:s3/b", "write"), ""));
    EXPECT_TRUE(is_destructive(file("read", "/x", Detail{{"destructive", true}}), ""));
    EXPECT_TRUE(is_destructive(Action("file", "file:", "delete"), ""));
}

TEST(IsDestructive, DeletesInsideAndOutsideTheProject) {
    struct Row {
        Action action;
        std::string root, home;
        bool destructive;
    };
    const Row rows[] = {
        {recursive_delete("/home/dev/proj/node_modules/x"), "/home/dev/proj", "", false},
        {recursive_delete("/home/dev/proj/src"), "/home/dev/proj", "", true},
        {file("delete", "/home/dev/proj/src/a.txt"), "/home/dev/proj", "", false},
        {file("delete", "/home/dev/other/a.txt"), "/home/dev/proj", "", true},
        {recursive_delete("C:/Users/dev/proj/Bin/Debug"), "C:/Users/dev/proj", "", false},
        {recursive_delete("/home/dev/proj/Build/x"), "/home/dev/proj", "", true},
        // Only folders below the root count as disposable: a project under a
        // folder named "build" keeps its protection.
        {recursive_delete("/home/dev/build/proj/src"), "/home/dev/build/proj", "", true},
        {file("delete", "/home/dev/build/proj/src/a.txt"), "/home/dev/build/proj", "", false},
        {recursive_delete("/home/dev/build/proj/dist"), "/home/dev/build/proj", "", false},
        // A delete that holds the project root or the home folder is never routine.
        {recursive_delete("/tmp/work"), "/tmp/work/proj", "", true},
        {recursive_delete("/tmp/work"), "", "/tmp/work/dev", true},
        {recursive_delete("/home/dev/build"), "/home/dev/build/proj", "", true},
        {recursive_delete("/tmp/work/proj"), "/tmp/work/proj", "", true},
        {file("delete", "/tmp/work/proj/a.txt"), "/tmp/work/proj", "", false},
        {recursive_delete("/tmp/work/proj/src"), "/tmp/work/proj", "", true},
        {recursive_delete("/tmp/work/proj/build"), "/tmp/work/proj", "", false},
        {recursive_delete("/tmp/build/proj/src"), "/tmp/build/proj", "", true},
        {recursive_delete("/tmp/scratch"), "/home/dev/proj", "/home/dev", false},
        {recursive_delete("/var/folders/ab/T/work"), "/var/folders/ab/T/work/proj", "", true},
        {recursive_delete("/var/folders/ab/T/scratch"), "/var/folders/ab/T/work/proj", "", false},
        {recursive_delete("/var/folders/ab/T/home"), "", "/var/folders/ab/T/home/dev", true},
        {recursive_delete("/var/folders/ab/T/x/node_modules"), "", "/home/dev", false},
        {recursive_delete("C:/Users/dev/AppData/Local/Temp/x"), "", "C:/Users/dev", false},
        {file("delete", "/home/dev/x"), "", "/home/dev", true},
        {file("delete", ""), "/home/dev/proj", "", true},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(is_destructive(row.action, row.root, row.home), row.destructive)
            << *row.action.path << " root=" << row.root << " home=" << row.home;
    }
}

TEST(Classify, FileAndExecActions) {
    const std::string home = "/home/dev";
    const std::string root = "/home/dev/proj";
    EXPECT_EQ(classify(Action("exec", "exec:x", "execute"), root, home), List({"outside_repo_file"}));
    EXPECT_EQ(classify(Action("exec", "exec:x", "execute", "", std::nullopt, std::nullopt, Detail{{"secret_env", true}}),
                       root, home),
              List({"credential", "outside_repo_file"}));
    EXPECT_EQ(classify(file("read", "/home/dev/.ssh/id_rsa"), root, home), List({"credential", "outside_repo_file"}));
    EXPECT_EQ(classify(file("read", "/home/dev/proj/key", Detail{{"real", "/home/dev/.ssh/id_rsa"}}), root, home),
              List({"credential", "outside_repo_file"}));
    EXPECT_EQ(classify(file("read", "/home/dev/proj/.github/workflows/ci.yml"), root, home), List({"repo_file"}));
    EXPECT_EQ(classify(file("write", "/home/dev/proj/.github/workflows/ci.yml"), root, home),
              List({"infra_ci", "repo_file"}));
    EXPECT_EQ(classify(file("write", "/home/dev/proj/CLAUDE.md"), root, home),
              List({"agent_config", "agent_memory", "repo_file"}));
    EXPECT_EQ(classify(recursive_delete("/home/dev/proj/src"), root, home), List({"destructive", "repo_file"}));
    EXPECT_EQ(classify(file("read", "/home/dev/proj/a.txt"), "", home), List({"outside_repo_file"}));
}

TEST(Classify, OtherKinds) {
    EXPECT_EQ(classify(Action("aws", "aws:1:s3/b", "read", "", std::nullopt, std::nullopt, Detail{{"secret", true}}),
                       "", "/home/dev"),
              List({"cloud_cli", "credential"}));
    EXPECT_EQ(classify(Action("install", "pkg:x", "execute"), "", "/home/dev"), List({"package_install"}));
    EXPECT_EQ(classify(Action("install", "pkg:x", "execute", "", std::nullopt, std::nullopt, Detail{{"secret", true}}),
                       "", "/home/dev"),
              List({"credential"}));
    EXPECT_EQ(classify(Action("git", "git:r", "egress", "", std::nullopt, std::nullopt, Detail{{"force", true}}), "",
                       "/home/dev"),
              List({"destructive", "egress"}));
    EXPECT_EQ(classify(Action("search", "search:web", "egress"), "", ""), List({"egress"}));
    EXPECT_EQ(classify(Action("mcp", "mcp:x", "execute"), "", ""), List({"egress"}));
    EXPECT_EQ(classify(Action("other", "x:y", "read"), "", ""), List());
}

TEST(Classify, BackslashFoldersInSlashForm) {
    EXPECT_EQ(classify(file("read", "C:/Users/dev/proj/a.txt"), "C:\\Users\\dev\\proj", "C:\\Users\\dev"),
              List({"repo_file"}));
}

}  // namespace
