// The stand-down marker: written, tested and deleted at the data folder's
// `removed`, following QUELT_HOME as it is at each call.
#include "quelt_local/install/farewell.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "test_support/helpers.h"

namespace {

using namespace quelt_local::farewell;
namespace fs = std::filesystem;

TEST(Farewell, StandDownWritesTheNoteAndClearingRemovesIt) {
    test_support::TemporaryFolder folder;
    const fs::path data = folder.path() / "new" / "data";
    test_support::ScopedEnvironment home("QUELT_HOME", data.c_str());
    EXPECT_FALSE(stood_down());
    clear_stand_down();  // nothing there: quiet

    stand_down(FAREWELL);
    stand_down(UNINSTALL);
    EXPECT_TRUE(stood_down());
    const std::string note = test_support::read_file(data / "removed");
    EXPECT_TRUE(std::regex_match(note, std::regex(R"(\{"why": "uninstall", "at": 1\d{9}\.\d+\})"))) << note;
    struct stat status {};
    ASSERT_EQ(::stat((data / "removed").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    clear_stand_down();
    EXPECT_FALSE(stood_down());
    EXPECT_FALSE(fs::exists(data / "removed"));
}

TEST(Farewell, AnythingAtTheMarkerCountsAndOnlyAMissingOneIsQuiet) {
    test_support::TemporaryFolder folder;
    test_support::ScopedEnvironment home("QUELT_HOME", folder.path().c_str());
    fs::create_directory(folder.path() / "removed");
    EXPECT_TRUE(stood_down());
    EXPECT_THROW(clear_stand_down(), fs::filesystem_error);
    stand_down(UNINSTALL);  // a folder in the way: nothing reported
    EXPECT_TRUE(fs::is_directory(folder.path() / "removed"));
    fs::remove(folder.path() / "removed");

    // A link is a marker too, and writing one never follows it.
    const fs::path elsewhere = folder.path() / "elsewhere";
    test_support::write_file(elsewhere, "keep");
    fs::create_symlink(elsewhere, folder.path() / "removed");
    EXPECT_TRUE(stood_down());
    stand_down(FAREWELL);
    EXPECT_EQ(test_support::read_file(elsewhere), "keep");
}

TEST(Farewell, StandDownWithoutADataFolderIsQuiet) {
    test_support::TemporaryFolder folder;
    test_support::write_file(folder.path() / "file", "");
    const fs::path data = folder.path() / "file" / "data";
    test_support::ScopedEnvironment home("QUELT_HOME", data.c_str());
    stand_down(FAREWELL);
    EXPECT_FALSE(stood_down());
}

}  // namespace
