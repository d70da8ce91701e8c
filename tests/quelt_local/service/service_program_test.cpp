/*
 * Checks what a service definition is told to run: the command line, the variables handed on to
 * the agent, and the folders in which an app bundle is looked for. The folder test builds a small
 * Homebrew tree out of real links and then changes where they lead.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "quelt_local/base/runtime.h"
#include "quelt_local/service/service.h"
#include "test_support/helpers.h"

namespace fs = std::filesystem;
namespace service = quelt_local::service;
using test_support::ScopedEnvironment;
using test_support::TemporaryFolder;

namespace {

TEST(AgentProgram, IsTheRunningExecutableAndTheWordAgent) {
    std::vector<std::string> argv = service::program();
    ASSERT_EQ(argv.size(), 2u);
    // If the running binary cannot be found, the expected first word is empty.
    EXPECT_EQ(argv[0], quelt_local::runtime::running_binary().value_or(""));
    EXPECT_EQ(argv[1], "agent");
}

TEST(AgentEnvironment, HandsOnPathAndTheSetVariablesInOrder) {
    struct Case {
        const char* path;
        const char* home;
        const char* ingest;
        service::Environment expected;
    };
    // The order is part of the comparison. Empty and unset differ for PATH: an empty one is handed
    // on as it is, an unset one gets the standard folders. An empty QUELT_HOME is left out.
    const Case cases[] = {
        {"/bin", "/data", "https://x", {{"PATH", "/bin"}, {"QUELT_HOME", "/data"}, {"QUELT_INGEST_URL", "https://x"}}},
        {"", "", "https://x", {{"PATH", ""}, {"QUELT_INGEST_URL", "https://x"}}},
        {nullptr, nullptr, nullptr, {{"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"}}},
    };
    for (const Case& c : cases) {
        ScopedEnvironment path("PATH", c.path);
        ScopedEnvironment home("QUELT_HOME", c.home);
        ScopedEnvironment ingest("QUELT_INGEST_URL", c.ingest);
        EXPECT_EQ(service::environment(), c.expected);
    }
}

TEST(AgentProgram, BundleFoldersFollowHomebrewsOptLink) {
    TemporaryFolder folder;
    // The resolved folder is among the expected results, so the base must hold no links of its
    // own.
    fs::path top = fs::canonical(folder.path());
    fs::path version = top / "Cellar" / "quelt" / "1.2.3" / "bin";
    fs::create_directories(version);
    test_support::write_file(version / "quelt", "");
    fs::create_directories(top / "bin");
    fs::create_directories(top / "opt");
    fs::create_directory_symlink(top / "Cellar" / "quelt" / "1.2.3", top / "opt" / "quelt");
    fs::create_symlink(version / "quelt", top / "bin" / "quelt");
    // The order is the folder of the path as given, then the opt folder, then the folder the link
    // resolves to. The opt folder stays the same across upgrades, whereas the Cellar one names a
    // version.
    EXPECT_EQ(service::app_dirs((top / "bin" / "quelt").string()),
              (std::vector<std::string>{(top / "bin").string(), (top / "opt" / "quelt" / "bin").string(),
                                        version.string()}));

    // The opt link leads to another version: not offered.
    fs::create_directories(top / "Cellar" / "quelt" / "2.0.0" / "bin");
    // Removes the link itself and not the folder it leads to.
    fs::remove(top / "opt" / "quelt");
    fs::create_directory_symlink(top / "Cellar" / "quelt" / "2.0.0", top / "opt" / "quelt");
    EXPECT_EQ(service::app_dirs((top / "bin" / "quelt").string()),
              (std::vector<std::string>{(top / "bin").string(), version.string()}));

    // Too few folders after Cellar, and no Cellar at all.
    EXPECT_EQ(service::app_dirs("/usr/local/Cellar/quelt/quelt"),
              (std::vector<std::string>{"/usr/local/Cellar/quelt", "/usr/local/Cellar/quelt"}));
    EXPECT_EQ(service::app_dirs("/no/such/quelt"), (std::vector<std::string>{"/no/such", "/no/such"}));
    // None of these folders holds an app bundle, so there is no launcher to offer.
    EXPECT_EQ(service::app_launcher((top / "bin" / "quelt").string()), std::nullopt);
}

}  // namespace
