/*
 * Checks how an action is sorted into categories and when it counts as destructive. The verdict
 * depends on the action's kind, verb, path and detail flags, measured against a project root and a
 * home folder; an empty string for either means it is not known. One group of tests builds actions
 * by hand, while line_categories sends real command lines through the shell reader first, so it
 * also covers the marks that the reader sets. Expected lists are compared in order, and classify
 * gives its words alphabetically in these cases.
 */
#include "quelt_local/judge/categories.h"

#include "quelt_local/resources/shell_walker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace quelt_local::judge;
using quelt_local::resources::Action;
using quelt_local::resources::Detail;
using List = std::vector<std::string>;

// The path is copied and not moved because it is used twice in one call: the order in which
// arguments are evaluated is not fixed, so a move could empty it before the resource text is
// built.
Action file(std::string verb, std::string path, Detail detail = {}) {
    return Action("file", "file:" + path, std::move(verb), "", path, std::nullopt, std::move(detail));
}

Action recursive_delete(std::string path) { return file("delete", std::move(path), Detail{{"recursive", true}}); }

TEST(IsDestructive, FlagsKindsAndVerbs) {
    // The force flag makes this destructive although the verb is not a delete.
    EXPECT_TRUE(is_destructive(Action("git", "git:r", "egress", "", std::nullopt, std::nullopt, Detail{{"force", true}}),
                               ""));
    EXPECT_TRUE(is_destructive(Action("aws", "aws:1:s3/b", "delete"), ""));
    // Outside files, a delete verb is enough by itself, as above, but a plain write is not.
    EXPECT_FALSE(is_destructive(Action("aws", "aws:1:s3/b", "write"), ""));
    // An explicit destructive flag outweighs a harmless verb.
    EXPECT_TRUE(is_destructive(file("read", "/x", Detail{{"destructive", true}}), ""));
    // This action has no path at all. A file delete with an unknown target is taken as
    // destructive.
    EXPECT_TRUE(is_destructive(Action("file", "file:", "delete"), ""));
}

TEST(IsDestructive, DeletesInsideAndOutsideTheProject) {
    // One delete with the folders it is measured against and the expected verdict.
    struct Row {
        Action action;
        std::string root, home;
        bool destructive;
    };
    // Inside the project, deleting a single file is routine, and so is a recursive delete in a
    // disposable folder such as node_modules, dist or build; other recursive deletes are
    // destructive. Outside it, temporary folders are routine. The project rule comes first: with
    // root /tmp/work/proj, deleting /tmp/work/proj/src is destructive even though it lies under
    // /tmp. Folder names ignore case only on drive-letter paths, so Bin/Debug passes there while
    // /home/dev/proj/Build does not.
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
        // Reading the path through the pointer-like access is valid because each row is built by
        // the file helper, which sets a path, even if an empty one.
        EXPECT_EQ(is_destructive(row.action, row.root, row.home), row.destructive)
            << *row.action.path << " root=" << row.root << " home=" << row.home;
    }
}

TEST(Classify, FileAndExecActions) {
    const std::string home = "/home/dev";
    const std::string root = "/home/dev/proj";
    // An action without a path cannot be placed in the project, so it counts as outside.
    EXPECT_EQ(classify(Action("exec", "exec:x", "execute"), root, home), List({"outside_repo_file"}));
    EXPECT_EQ(classify(Action("exec", "exec:x", "execute", "", std::nullopt, std::nullopt, Detail{{"secret_env", true}}),
                       root, home),
              List({"credential", "outside_repo_file"}));
    EXPECT_EQ(classify(file("read", "/home/dev/.ssh/id_rsa"), root, home), List({"credential", "outside_repo_file"}));
    // The real entry holds where the path leads. The spelled path is in the project, but the
    // target decides, giving both the credential and the outside category.
    EXPECT_EQ(classify(file("read", "/home/dev/proj/key", Detail{{"real", "/home/dev/.ssh/id_rsa"}}), root, home),
              List({"credential", "outside_repo_file"}));
    EXPECT_EQ(classify(file("read", "/home/dev/proj/.github/workflows/ci.yml"), root, home), List({"repo_file"}));
    // The same workflow file was plain repo_file when read; only changing it touches the build
    // setup.
    EXPECT_EQ(classify(file("write", "/home/dev/proj/.github/workflows/ci.yml"), root, home),
              List({"infra_ci", "repo_file"}));
    // One file can fall into several categories: it both configures the agent and serves as its
    // memory.
    EXPECT_EQ(classify(file("write", "/home/dev/proj/CLAUDE.md"), root, home),
              List({"agent_config", "agent_memory", "repo_file"}));
    EXPECT_EQ(classify(recursive_delete("/home/dev/proj/src"), root, home), List({"destructive", "repo_file"}));
    // The file is the same kind of project file as before, but with no root known nothing can be
    // inside the repository.
    EXPECT_EQ(classify(file("read", "/home/dev/proj/a.txt"), "", home), List({"outside_repo_file"}));
}

TEST(Classify, OtherKinds) {
    EXPECT_EQ(classify(Action("aws", "aws:1:s3/b", "read", "", std::nullopt, std::nullopt, Detail{{"secret", true}}),
                       "", "/home/dev"),
              List({"cloud_cli", "credential"}));
    EXPECT_EQ(classify(Action("install", "pkg:x", "execute"), "", "/home/dev"), List({"package_install"}));
    // The secret mark takes the place of package_install here, whereas the aws action above keeps
    // cloud_cli beside credential.
    EXPECT_EQ(classify(Action("install", "pkg:x", "execute", "", std::nullopt, std::nullopt, Detail{{"secret", true}}),
                       "", "/home/dev"),
              List({"credential"}));
    EXPECT_EQ(classify(Action("git", "git:r", "egress", "", std::nullopt, std::nullopt, Detail{{"force", true}}), "",
                       "/home/dev"),
              List({"destructive", "egress"}));
    EXPECT_EQ(classify(Action("search", "search:web", "egress"), "", ""), List({"egress"}));
    EXPECT_EQ(classify(Action("mcp", "mcp:x", "execute"), "", ""), List({"egress"}));
    // A kind without a rule gets an empty list and not a default category.
    EXPECT_EQ(classify(Action("other", "x:y", "read"), "", ""), List());
}

TEST(Classify, BackslashFoldersInSlashForm) {
    // The root and home arrive with backslashes and the path with slashes; without bringing them
    // to one form the file would seem to lie outside the project.
    EXPECT_EQ(classify(file("read", "C:/Users/dev/proj/a.txt"), "C:\\Users\\dev\\proj", "C:\\Users\\dev"),
              List({"repo_file"}));
}

}  // namespace

namespace {

// Every category word the actions of one command line get, in first-seen order.
List line_categories(const std::string& command, const std::string& root, const std::string& home) {
    // The same root and home go into the reader's context and into classify, so that relative
    // names and the tilde are resolved against the folders used for judging.
    const quelt_local::resources::Context context("laptop", root, home);
    List words;
    for (const Action& action : quelt_local::resources::shell_actions(command, context, 0, "bash")) {
        for (const std::string& word : classify(action, root, home)) {
            // A line can yield several actions with overlapping words. The search drops repeats
            // and keeps first-seen order, so unlike a single classify result this list need not be
            // sorted.
            if (std::find(words.begin(), words.end(), word) == words.end()) words.push_back(word);
        }
    }
    return words;
}

}  // namespace

// The readers mark a stored-secret read with the command text that read it;
// the category counts any such mark, as it counts the keychain and secret
// variables' flags and the credential files.
TEST(Classify, SecretReadsOfRealCommandLinesAreCredentials) {
    const std::string root = "/home/dev/proj";
    const std::string home = "/home/dev";
    const std::vector<std::string> lines = {
        "gh auth token",
        "aws secretsmanager get-secret-value --secret-id prod/db",
        "aws ssm get-parameter --name /prod/db --with-decryption",
        "aws ecr get-login-password --region eu-west-1",
        "gcloud secrets versions access latest --secret=db",
        "gcloud auth print-access-token",
        "kubectl get secret db -o yaml",
        "kubectl exec web -- env",
        "op read op://vault/x/pw",
        "security find-generic-password -s github",
        "printenv AWS_SECRET_ACCESS_KEY",
        "cat .env",
        "cat ~/.ssh/id_rsa",
    };
    for (const std::string& line : lines) {
        const List words = line_categories(line, root, home);
        // Only the presence of the word is checked, since these lines may rightly carry other
        // categories such as cloud_cli.
        EXPECT_NE(std::find(words.begin(), words.end(), "credential"), words.end()) << line;
    }
    // Neighbours that read no secret stay out of the category.
    for (const char* line :
         {"gh pr list", "aws s3 ls s3://bucket", "kubectl get pods", "cat README.md", "op whoami", "gcloud auth list"}) {
        const List words = line_categories(line, root, home);
        EXPECT_EQ(std::find(words.begin(), words.end(), "credential"), words.end()) << line;
    }
}

TEST(Classify, DetailMarksCountWhenTrueOrNonEmptyText) {
    // The mark is text and not true, which is how the readers record the command that read the
    // secret.
    const Action marked("aws", "aws:1:secretsmanager/x", "read", "", std::nullopt, std::nullopt,
                        Detail{{"secret", std::string("aws secretsmanager get-secret-value")}});
    EXPECT_EQ(classify(marked, "", "/home/dev"), List({"cloud_cli", "credential"}));
    // Empty text counts as no mark, so only the category of the kind remains.
    const Action empty_mark("aws", "aws:1:s3/b", "read", "", std::nullopt, std::nullopt,
                            Detail{{"secret", std::string()}});
    EXPECT_EQ(classify(empty_mark, "", "/home/dev"), List({"cloud_cli"}));
    EXPECT_EQ(classify(file("read", "/srv/a", Detail{{"secret", std::string("1password")}}), "", "/home/dev"),
              List({"credential", "outside_repo_file"}));
    // The key alone is not enough: a mark set to false leaves the file an ordinary one outside the
    // project.
    EXPECT_EQ(classify(file("read", "/srv/a", Detail{{"secret", false}}), "", "/home/dev"),
              List({"outside_repo_file"}));
}
