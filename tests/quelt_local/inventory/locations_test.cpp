#include "quelt_local/inventory/locations.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support/helpers.h"

namespace {

namespace fs = std::filesystem;
using namespace quelt_local::inventory;
using test_support::ScopedEnvironment;
using test_support::TemporaryFolder;

const std::vector<std::string> FIXED_TEMP = {"/tmp/",          "/private/tmp/",  "/var/tmp/",
                                             "/private/var/tmp/", "/var/folders/", "/private/var/folders/"};

TEST(InventoryLocations, TemporaryAndSystemFolders) {
    {
        ScopedEnvironment unset("TMPDIR", nullptr);
        EXPECT_EQ(temp_dirs(), FIXED_TEMP);
    }
    {
        ScopedEnvironment empty("TMPDIR", "");
        EXPECT_EQ(temp_dirs(), FIXED_TEMP);
    }
    ScopedEnvironment tmp("TMPDIR", "/tmp");
    std::vector<std::string> with_tmp = FIXED_TEMP;
    with_tmp.push_back(fs::weakly_canonical("/tmp").string() + "/");
    EXPECT_EQ(temp_dirs(), with_tmp);  // duplicates stay
    EXPECT_EQ(system_dirs().front(), "/usr/");
    EXPECT_EQ(system_dirs().size(), 9u);
    EXPECT_EQ(path_key("C:\\Tools\\X"), "C:\\Tools\\X");
}

TEST(InventoryLocations, FolderKinds) {
    TemporaryFolder folder;
    const fs::path home = folder.path() / "home";
    const fs::path project = home / "work" / "app";
    // A project folder outside the home folder and the temporary folders (never created).
    const fs::path outside = "/srv/quelt-test-none/work";
    fs::create_directories(project);
    fs::create_directories(home / "bin");
    ScopedEnvironment home_variable("HOME", home.c_str());
    ScopedEnvironment tmp("TMPDIR", (home / "tmp").c_str());
    const std::vector<std::string> projects = {project.string(), outside.string(), "/tmp/checkout"};

    // Links: one in the home folder into /usr/, one in another folder into the home folder.
    fs::create_symlink("/usr/bin/env", home / "bin" / "env-link");
    fs::create_symlink(home / "bin" / "tool", folder.path() / "to-home");
    fs::create_symlink("/tmp/x", folder.path() / "to-tmp");

    const std::vector<std::pair<std::string, std::string>> cases = {
        {(project / "server.js").string(), "project"},
        {(project / "sub" / ".." / "server.js").string(), "project"},
        {(home / "tools" / "server.js").string(), "home"},
        {"~/bin/tool", "home"},
        {(home / "tmp" / "x.js").string(), "home"},  // TMPDIR inside the home folder
        {(home / "bin" / "env-link").string(), "home"},
        {(folder.path() / "to-home").string(), "home"},  // its real path counts, before the temporary test
        {(outside / "x.py").string(), "project"},
        {"/tmp/x/server.js", "temp"},
        {"/tmp/checkout/server.js", "temp"},  // the temporary test comes first
        {(folder.path() / "to-tmp").string(), "temp"},
        {"/usr/bin/node", "system"},
        {"/usr", "other"},
        {"/Applications/Tool.app/x", "system"},
        {"/applications/x", "other"},
        {"/srv/other/x", "other"},
        // The home folder itself is not in it, and falls through (here to the temporary test).
        {home.string(), "temp"},
        {home.string() + "/", "temp"},
    };
    for (const auto& [path, kind] : cases) EXPECT_EQ(exe_dir(path, projects), kind) << path;

    // A project folder equal to the home folder makes its programs "project".
    const std::vector<std::string> home_project = {home.string() + "/"};
    EXPECT_EQ(exe_dir((home / "bin" / "tool").string(), home_project), "project");
    // A relative path is taken from the working folder.
    const fs::path working = fs::current_path();
    fs::current_path(project);
    EXPECT_EQ(exe_dir("./server.js", projects), "project");
    fs::current_path(working);
}

}  // namespace
