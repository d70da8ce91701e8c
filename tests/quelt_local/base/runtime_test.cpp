/*
 * Checks how a path is made absolute and how the program's own binary is found. The lookup cases
 * pass the executable, first argument, search path and working folder as plain arguments, so their
 * results come from literals and a temporary folder, not from the environment. The last test asks
 * the real process instead, with no arguments.
 */
#include "quelt_local/base/runtime.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "test_support/helpers.h"

namespace {

namespace runtime = quelt_local::runtime;
namespace fs = std::filesystem;

// The file has to exist before its mode can change, so the write comes first. owner_all includes
// the execute bit, which makes the script a runnable program.
void make_program(const fs::path& path) {
    test_support::write_file(path, "#!/bin/sh\n");
    fs::permissions(path, fs::perms::owner_all);
}

TEST(Runtime, MakeAbsolute) {
    EXPECT_EQ(runtime::make_absolute("bin/../quelt", "/home/a"), "/home/a/quelt");
    EXPECT_EQ(runtime::make_absolute("/usr//bin/./quelt", "/x"), "/usr/bin/quelt");
    EXPECT_EQ(runtime::make_absolute(".", "/x/y/"), "/x/y");
}

TEST(Runtime, ExecutableNamedQueltWins) {
    EXPECT_EQ(runtime::locate_binary("/opt/quelt/bin/quelt", "whatever", "", "/"), "/opt/quelt/bin/quelt");
    EXPECT_EQ(runtime::locate_binary("/opt/q/quelt.exe", "", "", "/"), "/opt/q/quelt.exe");
}

TEST(Runtime, FirstArgumentIsSearchedAlongPath) {
    test_support::TemporaryFolder folder;
    fs::path bin = folder.path() / "bin";
    fs::create_directories(bin);
    make_program(bin / "quelt");
    // The missing folder comes first, so the lookup has to go on past it to reach the real one.
    std::string search = "/nonexistent:" + bin.string();
    EXPECT_EQ(runtime::locate_binary("/usr/bin/python3", "quelt", search, "/"), (bin / "quelt").string());
    // A relative name with a folder part is tested where it stands.
    EXPECT_EQ(runtime::locate_binary("/usr/bin/python3", "bin/quelt", "", folder.path().string()),
              (bin / "quelt").string());
    // Not found: the process's own executable.
    EXPECT_EQ(runtime::locate_binary("/usr/bin/python3", "quelt", "/nonexistent", "/"), "/usr/bin/python3");
    // With no executable to fall back on, a failed search gives an absent value.
    EXPECT_EQ(runtime::locate_binary(std::nullopt, "quelt", "/nonexistent", "/"), std::nullopt);
}

TEST(Runtime, LetterCaseCountsInTheName) {
    test_support::TemporaryFolder folder;
    make_program(folder.path() / "Quelt.exe");
    EXPECT_EQ(runtime::locate_binary("/x/Quelt.exe", (folder.path() / "Quelt.exe").string(), "", "/"),
              "/x/Quelt.exe");
}

TEST(Runtime, RunningBinaryIsThisProcess) {
    ASSERT_TRUE(runtime::frozen());
    std::optional<std::string> binary = runtime::running_binary();
    ASSERT_TRUE(binary.has_value());
    // This is the file name of the test program itself, so renaming its build target means
    // changing this line.
    EXPECT_EQ(fs::path(*binary).filename(), "quelt_local_base_tests");
    EXPECT_TRUE(fs::path(*binary).is_absolute());
}

}  // namespace
