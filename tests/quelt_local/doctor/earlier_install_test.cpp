/*
 * Pins the checks for hooks of the form `python3 -m quelt_local`: which .pth files bring the
 * program in, and whether the interpreter's own copy reports a different version. A shell script
 * plays the interpreter and notes its words, working folder and QUELT_HOME in files that the test
 * reads afterwards. TMPDIR lies inside the fixture's folder, and the fixture fails a test that
 * leaves anything there, so the probe has to clean up even when it fails.
 */
#include "quelt_local/doctor/earlier_install.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "quelt_local/base/version.h"
#include "test_support/helpers.h"

namespace {

using namespace quelt_local::checks;
namespace fs = std::filesystem;

class EarlierInstall : public ::testing::Test {
protected:
    EarlierInstall() : temporary_("TMPDIR", (folder_.path() / "tmp").c_str()) {
        fs::create_directories(folder_.path() / "tmp");
    }
    ~EarlierInstall() override {
        // A destructor's body runs before the members are destroyed, so the folder still exists
        // here. Every leftover is reported, not just the first.
        for (const auto& item : fs::directory_iterator(folder_.path() / "tmp")) ADD_FAILURE() << "left: " << item.path();
    }

    // A stand-in interpreter in a virtual environment's bin folder; its shell body runs after it noted its words.
    std::string interpreter(const std::string& body) {
        const fs::path program = folder_.path() / "venv" / "bin" / "python3";
        fs::create_directories(program.parent_path());
        // The notes are taken before the body, so an `exit` in it can't skip them. Each run
        // overwrites them, so they describe the latest run.
        test_support::write_file(program, "#!/bin/sh\necho \"$@\" > '" + (folder_.path() / "words").string() +
                                              "'\npwd > '" + (folder_.path() / "folder").string() +
                                              "'\necho \"$QUELT_HOME\" > '" + (folder_.path() / "home").string() +
                                              "'\n" + body + "\n");
        ::chmod(program.c_str(), 0755);
        return program.string();
    }

    test_support::TemporaryFolder folder_;
    test_support::ScopedEnvironment temporary_;
};

TEST_F(EarlierInstall, WhichSearchPathFilesBelongToTheProgram) {
    const fs::path files = folder_.path() / "site-packages";
    fs::create_directories(files);
    const fs::path with_package = folder_.path() / "src";
    fs::create_directories(with_package / "quelt_local");
    // This folder and the next are named exactly like the lines of comments.pth. They would be
    // found if such lines were taken as paths, so the row proves that comments and imports are
    // skipped.
    fs::create_directories(folder_.path() / "# src" / "quelt_local");
    fs::create_directories(folder_.path() / "import src" / "quelt_local");
    fs::create_directories(folder_.path() / "other");
    // The line `src` in relative.pth is resolved from the working folder, so it must be the one
    // holding the package.
    const test_support::ScopedWorkingFolder here(folder_.path());
    // Spaces and a carriage return around a path are dropped, and the name check ignores case. In
    // late.pth the right path stands after 65536 other characters and isn't reached, so only the
    // start of a file is searched. A file that can't be read counts as not belonging.
    struct Case {
        std::string name;
        std::optional<std::string> content;  // none: no file at all
        bool belongs;
    } cases[] = {
        {"_QUELT_Local.pth", std::nullopt, true},  // the name decides; nothing is read
        {"editable.pth", "# comment\n\n  " + with_package.string() + "  \n", true},
        {"relative.pth", "src\r\n", true},
        {"comments.pth", "# src\nimport src\n", false},
        {"other.pth", (folder_.path() / "other").string() + "\n" + (folder_.path() / "gone").string(), false},
        {"late.pth", std::string(65536, 'x') + "\n" + with_package.string() + "\n", false},
        {"missing.pth", std::nullopt, false},
    };
    for (const Case& item : cases) {
        if (item.content) test_support::write_file(files / item.name, *item.content);
        EXPECT_EQ(quelt_pth((files / item.name).string()), item.belongs) << item.name;
    }
}

TEST_F(EarlierInstall, NoFileIsHiddenWhereFileStatusCarriesNoFlags) {
    const std::string python = interpreter("exit 0");
    const fs::path site = folder_.path() / "venv" / "lib" / "python3.12" / "site-packages";
    fs::create_directories(site);
    // Named after the program and placed in the interpreter's site-packages, so it is left out
    // only because it isn't hidden.
    test_support::write_file(site / "quelt.pth", "/x\n");
    EXPECT_EQ(hidden_pth_files(python + " -m quelt_local hook claude"), std::vector<std::string>{});
    EXPECT_EQ(hidden_pth_files(python + " hook claude"), std::vector<std::string>{});
}

TEST_F(EarlierInstall, TheInterpretersCopyReportsItsVersionWhenItDiffers) {
    const std::string version(quelt_local::VERSION);
    // Only a version that differs is returned, with the spaces around it trimmed. The same
    // version, no output, a failing exit or text on the error stream all give nothing, so a broken
    // interpreter isn't mistaken for an old copy.
    struct Case {
        std::string body;
        std::optional<std::string> copy;
    } cases[] = {
        {"echo 0.1.2", "0.1.2"},
        {"printf '  9.0.0 \\n'", "9.0.0"},
        {"echo " + version, std::nullopt},
        {"exit 0", std::nullopt},
        {"echo 0.1.2; exit 1", std::nullopt},
        {"echo 0.1.2 >&2", std::nullopt},
    };
    for (const Case& item : cases) {
        const std::string command = interpreter(item.body) + " -m quelt_local hook cursor";
        EXPECT_EQ(stale_copy(command), item.copy) << item.body;
    }
    // The probe runs in its own data folder, which is also its working folder.
    const std::string words = test_support::read_file(folder_.path() / "words");
    EXPECT_EQ(words, "-c import quelt_local; print(quelt_local.__version__)\n");
    const std::string home = test_support::read_file(folder_.path() / "home");
    EXPECT_TRUE(fs::path(home).filename().string().starts_with("quelt-preflight-")) << home;
    // Both notes end with a newline, so they can be compared as they are.
    EXPECT_EQ(test_support::read_file(folder_.path() / "folder"), home);
}

TEST_F(EarlierInstall, OnlyTheEarlierFormIsProbedAndATimeOutGivesNothing) {
    int runs = 0;
    const Runner counting = [&](const std::vector<std::string>&, const support::ProcessOptions& options) {
        ++runs;
        EXPECT_EQ(options.timeout, 15.0);
        support::ProcessResult result;
        result.timed_out = true;
        // Differs from the current version, so the empty result comes from the time-out and not
        // from equal versions.
        result.output = "0.0.1";
        return result;
    };
    // Neither this command nor the next runs `-m quelt_local`, so the runner must not be called
    // for them; the count of 0 proves it.
    EXPECT_EQ(stale_copy("/usr/bin/quelt hook claude", counting), std::nullopt);
    EXPECT_EQ(stale_copy("python3 -m other hook claude", counting), std::nullopt);
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(stale_copy("python3 -m quelt_local hook claude", counting), std::nullopt);
    EXPECT_EQ(runs, 1);
}

}  // namespace
