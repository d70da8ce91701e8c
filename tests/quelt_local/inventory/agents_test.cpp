/*
 * Tests how agents on a machine are found and how their versions are learned. detect_agents
 * gathers evidence from folders and from program_lookup, takes a version from a folder name or by
 * running the program through version_runner, and keeps probed versions in the store under
 * inventory_versions. Tests steer it with a made-up home, environment variables and replacements
 * for those two hooks, which have to be in place before detection is called. The time is passed in
 * as a number, so cache ages can be checked without waiting.
 */
#include "quelt_local/inventory/agents.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "inventory_home.h"
#include "quelt_local/store/store.h"
#include "quelt_local/base/runtime.h"
#include "support/json.h"
#include "support/regex.h"

namespace {

namespace fs = std::filesystem;
using namespace quelt_local::inventory;
using inventory_test::InventoryHome;
using support::Json;
using test_support::ScopedEnvironment;

// A file that can't be opened reads as an empty string and raises no error.
std::string read_text(const fs::path& path) {
    std::ifstream stream(path);
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
}

// Counts the runs of the version runner and answers with `output`.
struct CountingRunner {
    // Counts probes, so a test can tell a cached answer from a fresh one.
    int runs = 0;
    std::string output;
    void install() {
        // The lambda holds a pointer to this object, so the object must outlive the calls and stay
        // where it is. It reads `output` at each call, which lets a test change the answer after
        // install().
        version_runner() = [this](const std::vector<std::string>&, const support::ProcessOptions&) {
            ++runs;
            support::ProcessResult result;
            result.status = 0;
            result.output = output;
            return result;
        };
    }
};

TEST(InventoryAgents, PatternsCompile) {
    // The sample text need not match; the check is that no expression throws when it is used.
    for (const support::Regex* expression : agent_expressions()) EXPECT_NO_THROW(expression->search("1.2.3"));
}

TEST(InventoryAgents, CopilotVersionComesFromTheLastExtensionFolderInTextOrder) {
    struct Case {
        std::vector<std::string> folders;
        std::optional<std::string> version;
    };
    // Text order is not version order: 1.99.0 comes after 1.250.0 because 9 sorts after 2, and the
    // chat folder comes last because c sorts after a digit. Case in the folder name is ignored. A
    // name without a version still proves the agent is there, with a null version.
    const Case cases[] = {
        {{"github.copilot-1.99.0", "github.copilot-1.250.0"}, "1.99.0"},
        {{"github.copilot-1.250.0", "github.copilot-chat-0.22.4"}, "0.22.4"},
        {{"GitHub.Copilot-1.2.3"}, "1.2.3"},
        {{"github.copilot-nightly"}, std::nullopt},
    };
    for (const Case& c : cases) {
        // A fresh home for each case keeps the folders of one from deciding the next.
        InventoryHome home;
        for (const std::string& folder : c.folders) home.folder_at(".vscode/extensions/" + folder);
        CountingRunner runner;
        runner.install();
        quelt_local::store::Store store(std::string(quelt_local::store::IN_MEMORY));
        // Turning versions off changes nothing here, since this version is read from the folder
        // name and needs no program run.
        for (bool versions : {true, false}) {
            AgentRecords records = detect_agents(&store, 1000.0, versions);
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].dump(), Json({{"agent", "vscode-copilot"},
                                               {"version", c.version ? Json(*c.version) : Json(nullptr)},
                                               {"found_by", {"dir"}}})
                                             .dump());
        }
        EXPECT_EQ(runner.runs, 0);
        // A version taken from a folder name is not cached; the entry is written as an empty
        // object.
        EXPECT_EQ(store.meta("inventory_versions"), "{}");
    }
}

TEST(InventoryAgents, VersionRunSeesOnlyTheAllowedEnvironmentInAFreshFolder) {
    InventoryHome home;
    fs::path bin = home.folder.path() / "bin";
    fs::path seen = home.folder.path() / "seen";
    fs::create_directories(bin);
    // The fake program reports through absolute paths because its working folder is gone by the
    // time the test looks. It calls env by its full path, so the reduced PATH doesn't matter.
    test_support::write_file(bin / "codex", "#!/bin/sh\n/usr/bin/env > '" + (seen / "env").string() + "'\npwd > '" +
                                                (seen / "pwd").string() + "'\necho 'codex-cli 0.46.0-alpha.3'\n");
    fs::create_directories(seen);
    fs::permissions(bin / "codex", fs::perms::owner_all);
    // The two relative entries must be missing from what the program sees.
    ScopedEnvironment path("PATH", (".:relative/bin:" + bin.string()).c_str());
    ScopedEnvironment secret("SECRET_TOKEN", "do-not-pass-me");
    ScopedEnvironment temp("TMP", "/tmp");
    // Answering for codex alone keeps programs installed on the test machine out of the records.
    program_lookup() = [&](std::string_view name) -> std::optional<std::string> {
        if (name == "codex") return (bin / "codex").string();
        return std::nullopt;
    };
    AgentRecords records = detect_agents(nullptr, 1000.0);
    ASSERT_EQ(records.size(), 1u);
    // The prerelease suffix belongs to the version, while the "codex-cli" before it is dropped.
    EXPECT_EQ(records[0].dump(), Json({{"agent", "codex"}, {"version", "0.46.0-alpha.3"}, {"found_by", {"path"}}}).dump());
    std::string environment = read_text(seen / "env");
    // An empty report would pass this check too; the positive checks that follow prove that the
    // program ran and wrote its environment.
    EXPECT_EQ(environment.find("SECRET_TOKEN"), std::string::npos);
    // The newline pins the end of the value, so bin must be the last entry.
    EXPECT_NE(environment.find("PATH=" + bin.string() + "\n"), std::string::npos) << environment;
    EXPECT_NE(environment.find("HOME=" + home.home.string() + "\n"), std::string::npos);
    EXPECT_NE(environment.find("TMP=/tmp\n"), std::string::npos);
    std::string folder = read_text(seen / "pwd");
    while (!folder.empty() && folder.back() == '\n') folder.pop_back();
    EXPECT_EQ(fs::path(folder).filename().string().rfind("quelt-version-", 0), 0u) << folder;
    // The folder made for the run is removed before detect_agents returns.
    EXPECT_FALSE(fs::exists(folder));
}

TEST(InventoryAgents, OnlyAnAbsoluteProgramOfTheRightNameIsRun) {
    InventoryHome home;
    CountingRunner runner;
    runner.output = "2.0.14 (build 7)";
    runner.install();
    // The program's file name is compared without its .cmd or .exe ending and without regard to
    // case.
    EXPECT_EQ(cli_version("claude", "/opt/tools/claude.cmd"), "2.0.14");
    EXPECT_EQ(cli_version("claude", "/opt/tools/CLAUDE.EXE"), "2.0.14");
    EXPECT_EQ(runner.runs, 2);
    // Other script endings, relative paths and longer names are refused before anything is run,
    // which is why the count below is still 2.
    for (std::string_view program : {"/opt/tools/codex.ps1", "/opt/tools/codex.bat", "bin/codex", "./codex",
                                     "/opt/tools/codex-helper"})
        EXPECT_EQ(cli_version("codex", program), std::nullopt) << program;
    // An absolute path with the matching name is not enough: this agent is not asked for a version
    // by running it.
    EXPECT_EQ(cli_version("claude-desktop", "/opt/claude-desktop"), std::nullopt);
    EXPECT_EQ(runner.runs, 2);
    runner.output = "no digits here";
    EXPECT_EQ(cli_version("claude", "/opt/claude"), std::nullopt);
}

TEST(InventoryAgents, ACodexFoundThroughARelativePathEntryIsNeverRun) {
    InventoryHome home;
    fs::path work = home.folder.path() / "work";
    fs::path marker = home.folder.path() / "ran";
    // Running this script would create the marker file, so its absence at the end proves that it
    // was not started.
    test_support::write_file(work / "bin" / "codex", "#!/bin/sh\n: > '" + marker.string() + "'\necho 9.9.9\n");
    fs::permissions(work / "bin" / "codex", fs::perms::owner_all);
    test_support::ScopedWorkingFolder here(work);
    ScopedEnvironment path("PATH", "bin");
    // The real lookup is used here, so the relative PATH entry does yield a hit. The agent is
    // reported as found by path, but its version stays null.
    program_lookup() = [](std::string_view name) -> std::optional<std::string> {
        return quelt_local::runtime::find_program(name);
    };
    quelt_local::store::Store store(std::string(quelt_local::store::IN_MEMORY));
    AgentRecords records = detect_agents(&store, 1000.0);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].dump(), Json({{"agent", "codex"}, {"version", nullptr}, {"found_by", {"path"}}}).dump());
    EXPECT_FALSE(fs::exists(marker));
    // The failure is cached as well, as a pair of null and the time of the attempt.
    EXPECT_EQ(store.meta("inventory_versions"), R"({"codex": [null, 1000.0]})");
}

TEST(InventoryAgents, VersionsAreCachedForADay) {
    InventoryHome home;
    home.folder_at(".claude");
    home.folder_at(".gemini");
    CountingRunner runner;
    runner.output = "7.0.0";
    runner.install();
    program_lookup() = [](std::string_view name) -> std::optional<std::string> {
        return name == "claude" ? std::optional<std::string>("/opt/claude") : std::nullopt;
    };
    quelt_local::store::Store store(std::string(quelt_local::store::IN_MEMORY));
    // At 100000 the claude entry is 100000 - 13601 = 86399 seconds old, one short of a day, and is
    // still used. The empty gemini list holds no usable answer and is replaced. The entry for
    // "gone", which is not found here, is kept.
    store.set_meta("inventory_versions", R"({"claude": ["1.2.3", 13601.0], "gemini": [], "gone": ["1", 5]})");
    AgentRecords records = detect_agents(&store, 100000.0);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["version"], "1.2.3");
    EXPECT_EQ(records[0]["found_by"], Json({"dir", "path"}));
    EXPECT_EQ(records[1]["version"], nullptr);  // gemini: nothing to ask, the null is cached
    EXPECT_EQ(runner.runs, 0);
    EXPECT_EQ(store.meta("inventory_versions"),
              R"({"claude": ["1.2.3", 13601.0], "gemini": [null, 100000.0], "gone": ["1", 5]})");
    // One second later the claude entry is a day old: probed again and replaced.
    records = detect_agents(&store, 100001.0);
    // The age is now exactly 86400 seconds, which already counts as expired. The gemini null is
    // one second old and stays.
    EXPECT_EQ(records[0]["version"], "7.0.0");
    EXPECT_EQ(runner.runs, 1);
    // Without the log every call probes and nothing is kept.
    detect_agents(nullptr, 100001.0);
    detect_agents(nullptr, 100001.0);
    // One earlier run plus one for each of the two calls without a store.
    EXPECT_EQ(runner.runs, 3);
    // Versions off: no probe, the cache written back unchanged.
    std::string before = *store.meta("inventory_versions");
    // The claude entry is long expired by now, yet nothing is run. The record shows null instead
    // of the cached 7.0.0.
    records = detect_agents(&store, 900000.0, false);
    EXPECT_EQ(records[0]["version"], nullptr);
    EXPECT_EQ(runner.runs, 3);
    EXPECT_EQ(store.meta("inventory_versions"), before);
}

TEST(InventoryAgents, ClaudeDesktopIsFoundByItsRoamingFolder) {
    InventoryHome home;
    ScopedEnvironment roaming("APPDATA", (home.folder.path() / "roaming").c_str());
    // The folder alone is enough evidence, and it carries no version, hence the null.
    fs::create_directories(home.folder.path() / "roaming" / "Claude");
    AgentRecords records = detect_agents(nullptr, 1.0);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].dump(), Json({{"agent", "claude-desktop"}, {"version", nullptr}, {"found_by", {"dir"}}}).dump());
}

TEST(InventoryAgents, VersionEnvironmentKeepsAbsolutePathEntriesOnly) {
    InventoryHome home;
    // The dot, bin, the empty entry and ~/bin are dropped. A tilde is not expanded, so it does not
    // make a path absolute. The two entries left keep their order.
    ScopedEnvironment path("PATH", ".:bin:/usr/bin::/opt/x/bin:~/bin");
    // A variable that is set but empty is left out, not passed on as an empty value.
    ScopedEnvironment empty("COMSPEC", "");
    auto environment = version_env();
    // Stops the test here if there are too few entries for the indexing that follows.
    ASSERT_GE(environment.size(), 2u);
    EXPECT_EQ(environment[0], std::make_pair(std::string("PATH"), std::string("/usr/bin:/opt/x/bin")));
    EXPECT_EQ(environment[1].first, "HOME");
    for (const auto& [name, value] : environment) EXPECT_NE(name, "COMSPEC");
}

TEST(InventoryAgents, BundleVersionFromEitherPlistForm) {
    InventoryHome home;
    fs::path bundle = home.folder.path() / "Cursor.app";
    // The name's string comes first and must not be taken for the version. Line breaks and blanks
    // may stand between the version key and its value.
    test_support::write_file(bundle / "Contents" / "Info.plist",
                             "<plist><dict><key>CFBundleName</key><string>Cursor</string>"
                             "<key>CFBundleShortVersionString</key>\n  <string>1.7.2</string></dict></plist>");
    EXPECT_EQ(app_version(bundle.string()), "1.7.2");
    // An empty version string counts as no version, the same as a bundle that doesn't exist.
    test_support::write_file(bundle / "Contents" / "Info.plist",
                             "<plist><dict><key>CFBundleShortVersionString</key><string></string></dict></plist>");
    EXPECT_EQ(app_version(bundle.string()), std::nullopt);
    EXPECT_EQ(app_version((home.folder.path() / "Missing.app").string()), std::nullopt);
}

}  // namespace
