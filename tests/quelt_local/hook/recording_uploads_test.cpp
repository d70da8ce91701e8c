// Upload forms of a tool call: scrubbed resource addresses and summaries kept
// for the call, the work-tree files a shell call changed, the project root.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "quelt_local/hook/recording.h"
#include "support/json.h"
#include "support/process.h"
#include "support/text.h"
#include "test_support/git.h"
#include "test_support/helpers.h"
#include "tests/quelt_local/hook/recording_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace hook = quelt_local::hook;
using hook::HookCall;
using support::Json;
using test_support::TemporaryFolder;
using test_support::write_file;
using test_support::git;


HookCall shell_call(const std::string& command, const std::string& cwd = "/work") {
    HookCall call("claude", "PreToolUse", "pre", "s-1", cwd);
    call.tool = "Bash";
    call.command = command;
    call.tool_input = Json{{"command", command}};
    return call;
}

HookCall file_call(const std::string& tool, const std::string& path) {
    HookCall call("claude", "PreToolUse", "pre", "s-1", "/");
    call.tool = tool;
    call.command = tool + " " + path;
    call.tool_input = Json{{"file_path", path}};
    return call;
}

TEST(UploadResource, AnArgumentSecretGoesInEitherCase) {
    const HookCall call = shell_call("mysql -pS3cretPw9 shop");
    hook::UploadForms forms(call, nullptr);
    EXPECT_EQ(forms.resource("mysql://db.internal/shop?password=S3cretPw9"), "mysql://db.internal/shop?password=<arg>");
    EXPECT_EQ(forms.resource("mysql://db.internal/shop?password=S3CRETPW9"), "mysql://db.internal/shop?password=<arg>");
    EXPECT_EQ(forms.resource("mysql://db.internal/shop"), "mysql://db.internal/shop");
    EXPECT_EQ(forms.resource(std::string()), "");
    EXPECT_EQ(forms.resource(std::nullopt), std::nullopt);
}

TEST(UploadResource, AFileThatIsNotThereLosesGuessedNamesUnlessWrittenOrDeleted) {
    TemporaryFolder folder;
    const std::string missing = fs::canonical(folder.path()).string() + "/drafts/secret-plan.md";
    const std::string address = "file:laptop" + missing;
    const HookCall call = file_call("Write", missing);
    hook::UploadForms forms(call, nullptr);
    EXPECT_EQ(forms.resource(address, "write"), address);
    EXPECT_EQ(forms.resource(address, "delete"), address);
    EXPECT_EQ(forms.resource(address, "read"), "file:laptop<arg>");

    const std::string present = fs::canonical(folder.path()).string() + "/present-notes.md";
    write_file(present, "x");
    const HookCall read = file_call("Read", present);
    hook::UploadForms read_forms(read, nullptr);
    EXPECT_EQ(read_forms.resource("file:laptop" + present, "read"), "file:laptop" + present);
}

TEST(UploadSummary, IsWorkedOutOnceAndCutTo240) {
    std::string command = "git status";
    for (const char* stage : {"log --oneline", "diff --stat", "branch -a", "remote -v", "tag -l", "stash list",
                              "fetch --all", "status --short", "reflog", "shortlog -sn", "describe --tags",
                              "ls-files", "count-objects -v", "fsck", "show-branch", "worktree list",
                              "config --list", "gc --auto", "diff --cached", "log --graph"})
        command += std::string(" && git ") + stage;
    HookCall call = shell_call(command);
    hook::UploadForms forms(call, nullptr);
    const std::optional<std::string> summary = forms.summary();
    ASSERT_TRUE(summary);
    EXPECT_EQ(support::code_point_length(*summary), 240u) << *summary;
    EXPECT_TRUE(summary->ends_with("…")) << *summary;

    call.command = "ls";  // the memo does not look again
    EXPECT_EQ(forms.summary(), summary);
}

TEST(UploadSummary, OneOfOnlyLiteralWordsIsNone) {
    const HookCall call = shell_call("RELEASE_CHANNEL=nightly-preview");
    hook::UploadForms forms(call, nullptr);
    EXPECT_EQ(forms.summary(), std::nullopt);
    EXPECT_EQ(forms.summary(), std::nullopt);
}

TEST(UploadForms, PlacesOfMcpActionsInOrder) {
    HookCall call("claude", "PreToolUse", "pre", "s-1", "/work");
    quelt_local::resources::Detail first;
    first.set("places", std::vector<std::string>{"#general", "#ops"});
    quelt_local::resources::Detail second;
    second.set("places", std::vector<std::string>{"#general"});
    call.actions.emplace_back("mcp", "mcp:slack/post", "write", "", std::nullopt, std::nullopt, first);
    call.actions.emplace_back("file", "file:laptop/a", "read", "", std::nullopt, std::nullopt, first);
    call.actions.emplace_back("mcp", "mcp:slack/post", "write", "", std::nullopt, std::nullopt, second);
    EXPECT_EQ(hook::UploadForms(call, nullptr).places(), (std::vector<std::string>{"#general", "#ops", "#general"}));
}

class FilesChanged : public recording_test::RecordingFixture {
protected:
    void SetUp() override {
        RecordingFixture::SetUp();
        repository = fs::canonical(work.path());
        git(repository, {"init", "-q", "-b", "main"});
        write_file(repository / "tracked.txt", "a\n");
        write_file(repository / "dirty.txt", "a\n");
        git(repository, {"add", "."});
        git(repository, {"commit", "-q", "-m", "one"});
        write_file(repository / "dirty.txt", "changed before\n");
    }
    HookCall install(const std::string& kind, const std::string& id = "toolu_01") {
        HookCall call = shell_call("npm install left-pad", repository.string());
        call.kind = kind;
        call.request_id = id;
        return call;
    }
    // Runs the call's meta write in a batch, as the recording step does.
    hook::FilesChanged run(const HookCall& call, std::string_view decision = "allow") {
        hook::FilesChanged changed = hook::files_changed(call, *store, decision);
        if (changed.meta) {
            hook::Batch batch(*write);
            hook::keep_tree_state(*write, *changed.meta);
        }
        return changed;
    }
    TemporaryFolder work;
    fs::path repository;
};

TEST_F(FilesChanged, CountsNewAndNewlyChangedFilesAndDropsTheKey) {
    open();
    const hook::FilesChanged before = run(install("pre"));
    EXPECT_FALSE(before.count);
    ASSERT_TRUE(before.meta);
    EXPECT_EQ(before.meta->first, "tree:toolu_01");
    EXPECT_TRUE(store->meta("tree:toolu_01"));

    write_file(repository / "new-one.txt", "n\n");
    write_file(repository / "new-two.txt", "n\n");
    write_file(repository / "tracked.txt", "b\n");
    write_file(repository / "dirty.txt", "changed again\n");  // already changed before: not counted
    const hook::FilesChanged after = run(install("post"));
    EXPECT_EQ(after.count, 3u);
    EXPECT_FALSE(store->meta("tree:toolu_01"));
}

TEST_F(FilesChanged, NothingForDeniedOrOtherCalls) {
    open();
    EXPECT_FALSE(run(install("pre"), "deny").meta);
    EXPECT_FALSE(run(install("post")).meta);  // no state was kept
    HookCall listing = install("pre");
    listing.command = "ls -la";
    EXPECT_FALSE(run(listing).meta);
    HookCall without_id = install("pre");
    without_id.request_id.reset();
    EXPECT_FALSE(run(without_id).meta);
    HookCall prompt = install("prompt");
    EXPECT_FALSE(run(prompt).meta);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM meta WHERE k LIKE 'tree:%'"), 0);
}

TEST_F(FilesChanged, TheHundredAndFirstKeyDropsTheOldest) {
    open();
    store->set_meta("tree:toolu_0", "[]");
    store->set_meta("other", "kept");
    for (int index = 1; index <= 99; ++index) {
        hook::Batch batch(*write);
        hook::keep_tree_state(*write, {"tree:toolu_" + std::to_string(index), "[]"});
    }
    EXPECT_TRUE(store->meta("tree:toolu_0"));
    run(install("pre", "toolu_100"));
    EXPECT_EQ(rows("SELECT COUNT(*) FROM meta WHERE k LIKE 'tree:%'"), 100);
    EXPECT_FALSE(store->meta("tree:toolu_0"));
    EXPECT_TRUE(store->meta("tree:toolu_1"));
    EXPECT_TRUE(store->meta("tree:toolu_100"));
    EXPECT_EQ(store->meta("other"), "kept");
}

TEST(ProjectRoot, FirstWorkspaceRootElseTheWorkingFolder) {
    TemporaryFolder folder;
    const fs::path repository = fs::canonical(folder.path());
    git(repository, {"init", "-q"});
    fs::create_directories(repository / "src" / "deep");
    TemporaryFolder loose;
    const std::string outside = fs::canonical(loose.path()).string();

    HookCall call("claude", "PreToolUse", "pre", "s-1", (repository / "src" / "deep").string());
    EXPECT_EQ(hook::project_root(call), repository.string());
    call.roots = {outside, repository.string()};
    EXPECT_EQ(hook::project_root(call), outside);
}

}  // namespace
