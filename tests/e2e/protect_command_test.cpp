// `quelt protect` through the built binary: the listing, adding, removing and
// excepting of protected globs in local.yaml, and `check` of a path or a
// command, with their exact texts and exit codes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support/helpers.h"

using namespace test_support;

namespace {

namespace fs = std::filesystem;

constexpr const char* EMPTY_HINT =
    "No protected paths. Add one, for example:\n"
    "  quelt protect add 'matters/riverside-merger/**' --block --reason 'ethical wall: Riverside merger'\n";
constexpr const char* COUNT_TAIL =
    " protected. Relative globs are from each project's root. Change with `quelt protect add|rm|except`.\n";
constexpr const char* NOT_PROTECTED = "Not protected: nothing it touches is under a protected path.\n";

class ProtectCommand : public ::testing::Test {
protected:
    void SetUp() override {
        project_ = fs::canonical(project_folder_.path()).string();
        fs::create_directories(project_ + "/secrets");
        write_file(project_ + "/secrets/a.pem", "key");
    }

    RunResult protect(std::vector<std::string> words) const {
        words.insert(words.begin(), "protect");
        const std::string data = data_.path().string();
        return run_quelt(words, "", {"QUELT_HOME=" + data, "HOME=" + data});
    }

    // The output of a command that must succeed with nothing on standard error.
    std::string ok(const std::vector<std::string>& words) const {
        const RunResult result = protect(words);
        EXPECT_EQ(result.exit_code, 0) << words.front();
        EXPECT_EQ(result.err, "") << words.front();
        return result.out;
    }

    std::string settings_file() const { return (data_.path() / "local.yaml").string(); }

    TemporaryFolder project_folder_;
    TemporaryFolder data_;
    std::string project_;
};

TEST_F(ProtectCommand, ListAddExceptAndRemove) {
    for (const std::vector<std::string>& words : {std::vector<std::string>{}, {"list"}, {"ls"}}) {
        EXPECT_EQ(ok(words), EMPTY_HINT);
    }
    EXPECT_EQ(ok({"except", "secrets/public/**"}),
              "Exception added (not protected even if a protected glob covers it): secrets/public/**\n");
    EXPECT_EQ(ok({"list"}), EMPTY_HINT);  // exceptions alone are not listed

    EXPECT_EQ(ok({"add", " secrets/** ", "--block", "--reason", " client files "}),
              "Protected (block): secrets/**  [client files]\n");
    EXPECT_EQ(ok({"add", "notes/*", "--reason", "  "}), "Protected (ask): notes/*\n");
    EXPECT_EQ(ok({"except", "secrets/public/**"}),
              "Exception added (not protected even if a protected glob covers it): secrets/public/**\n");
    EXPECT_EQ(ok({}), std::string("  block  secrets/**  # client files\n"
                                  "  ask    notes/*\n"
                                  "  allow  secrets/public/**  (exception)\n"
                                  "\n") +
                          "2" + COUNT_TAIL);

    // Adding again replaces the entry, moves it last and says what it was.
    EXPECT_EQ(ok({"add", "secrets/**", "--yes"}), "Protected (ask): secrets/**  (was: block, reason: client files)\n");
    EXPECT_EQ(ok({"ls"}), std::string("  ask    notes/*\n"
                                      "  ask    secrets/**\n"
                                      "  allow  secrets/public/**  (exception)\n"
                                      "\n") +
                              "2" + COUNT_TAIL);

    // Removal compares the text exactly; the messages quote it as typed.
    RunResult missed = protect({"rm", " Secrets/** "});
    EXPECT_EQ(missed.exit_code, 1);
    EXPECT_EQ(missed.err, "' Secrets/** ' is not protected as written. See `quelt protect list`.\n");
    EXPECT_EQ(missed.out, "");
    missed = protect({"rm", "secrets/public/**"});  // only an exception
    EXPECT_EQ(missed.exit_code, 1);
    EXPECT_EQ(ok({"remove", " notes/* "}), "No longer protected:  notes/* \n");
    missed = protect({"except", "--rm", "it's"});
    EXPECT_EQ(missed.exit_code, 1);
    EXPECT_EQ(missed.err, "\"it's\" is not an exception. See `quelt protect list`.\n");
    EXPECT_EQ(missed.out, "");
    EXPECT_EQ(ok({"except", "--rm", " secrets/public/** "}), "Exception removed: secrets/public/**\n");
    EXPECT_EQ(ok({"list"}), std::string("  ask    secrets/**\n\n") + "1" + COUNT_TAIL);
}

TEST_F(ProtectCommand, ReAddingSaysWhatChangedAndLowersOnlyWhenAgreed) {
    const std::vector<std::string> environment = {"QUELT_HOME=" + data_.path().string(),
                                                  "HOME=" + data_.path().string()};
    EXPECT_EQ(ok({"add", "~/.ssh/**", "--block", "--reason", "keys"}), "Protected (block): ~/.ssh/**  [keys]\n");
    EXPECT_EQ(ok({"add", "~/.ssh/**", "--block", "--reason", "keys"}), "Protected (block): ~/.ssh/**  [keys]  (unchanged)\n");
    const std::string stored = read_file(settings_file());

    // Lowering the effect or dropping the reason needs --yes without a terminal, and a yes at one.
    struct Lowering {
        std::vector<std::string> words;
        std::string lowers;
    };
    const std::vector<Lowering> lowerings{
        {{"add", "~/.ssh/**"}, "ask instead of block and drop its reason (keys)"},
        {{"add", "~/.ssh/**", "--reason", "keys"}, "ask instead of block"},
        {{"add", "~/.ssh/**", "--block"}, "drop its reason (keys)"},
    };
    for (const Lowering& lowering : lowerings) {
        const RunResult refused = protect(lowering.words);
        EXPECT_EQ(refused.exit_code, 1) << lowering.lowers;
        EXPECT_EQ(refused.out, "Not changed: re-adding ~/.ssh/** would " + lowering.lowers +
                                   ". Add --yes to confirm when not running in a terminal.\n");
        std::vector<std::string> words{"protect"};
        words.insert(words.end(), lowering.words.begin(), lowering.words.end());
        const RunResult declined = run_quelt_at_terminal(words, "n\n", environment);
        EXPECT_EQ(declined.exit_code, 1) << lowering.lowers;
        EXPECT_NE(declined.out.find("Re-adding ~/.ssh/** would " + lowering.lowers + ". Change it? [Y/n] "),
                  std::string::npos)
            << declined.out;
        EXPECT_NE(declined.out.find("Not changed."), std::string::npos) << declined.out;
        EXPECT_EQ(read_file(settings_file()), stored) << lowering.lowers;
    }
    const RunResult agreed = run_quelt_at_terminal({"protect", "add", "~/.ssh/**"}, "y\n", environment);
    EXPECT_EQ(agreed.exit_code, 0);
    EXPECT_NE(agreed.out.find("Protected (ask): ~/.ssh/**  (was: block, reason: keys)"), std::string::npos)
        << agreed.out;

    // Raising it needs no question, and says what it was.
    EXPECT_EQ(ok({"add", "~/.ssh/**", "--block", "--reason", "private keys"}),
              "Protected (block): ~/.ssh/**  [private keys]  (was: ask, no reason)\n");
}

TEST_F(ProtectCommand, EmptyGlobsAreRefusedAndNothingIsSaved) {
    ok({"add", "secrets/**"});
    const std::string before = read_file(settings_file());
    // An empty word and blanks alike; the refusal is an error, on standard error.
    for (const std::string& action : {std::string("add"), std::string("except")}) {
        for (const std::string& glob : {std::string(""), std::string("  ")}) {
            const RunResult result = protect({action, glob});
            EXPECT_EQ(result.exit_code, 2) << action;
            EXPECT_EQ(result.err, "quelt protect " + action + ": give a path or glob\n") << action;
            EXPECT_EQ(result.out, "") << action;
        }
    }
    EXPECT_EQ(read_file(settings_file()), before);
}

TEST_F(ProtectCommand, CheckAPathOrACommand) {
    const std::vector<std::string> here = {"--cwd", project_};
    auto check = [&](const std::string& target, const std::vector<std::string>& folder) {
        std::vector<std::string> words = {"check", target};
        words.insert(words.end(), folder.begin(), folder.end());
        return ok(words);
    };
    EXPECT_EQ(check("secrets/a.pem", here), NOT_PROTECTED);  // no entries yet

    ok({"add", "secrets/**", "--block", "--reason", "client files"});
    const std::string blocked = "BLOCKED: this touches a protected path: " + project_ +
                                "/secrets/a.pem is covered by your protected entry 'secrets/**' (client files)\n";
    EXPECT_EQ(check("secrets/a.pem", here), blocked);
    // A target with a blank that names no file or folder is read as a command, and says so.
    const std::string command = "Checked as a command: no file or folder has that name.\n";
    EXPECT_EQ(check("cat secrets/a.pem", here), command + blocked);
    EXPECT_EQ(check("ls secrets && cat secrets/a.pem", here), command + blocked);  // the deny wins over the ask
    EXPECT_EQ(check("ls secrets", here), command + "ASK: this lists a protected path: " + project_ +
                                             "/secrets is covered by your protected entry 'secrets/**' (client files)\n");
    EXPECT_EQ(check("cat notes.txt", here), command + NOT_PROTECTED);
    EXPECT_EQ(check("ls -R", here), command + NOT_PROTECTED +
                                        "Note: listing passed protected secrets/** (names only; allowed).\n");
    EXPECT_EQ(check("find . -name x; ls -R", here),
              command + NOT_PROTECTED + "Note: listing passed protected secrets/** (names only; allowed).\n");
    // A relative folder counts from the current folder; outside a work tree
    // relative globs count from the folder checked.
    const std::string relative = fs::relative(project_, fs::current_path()).string();
    EXPECT_EQ(check("secrets/a.pem", {"--cwd", relative}), blocked);
    EXPECT_EQ(check("a.pem", {"--cwd", project_ + "/secrets"}), NOT_PROTECTED);

    ok({"add", "secrets/**", "--reason", "client files", "--yes"});
    EXPECT_EQ(check("secrets/a.pem", here), "ASK: this touches a protected path: " + project_ +
                                                "/secrets/a.pem is covered by your protected entry 'secrets/**' (client files)\n");
}

TEST_F(ProtectCommand, ATargetWithABlankThatExistsIsCheckedAsAPath) {
    fs::create_directories(project_ + "/client docs");
    write_file(project_ + "/client docs/a.txt", "brief");
    ok({"add", "client docs/**", "--block"});
    const std::vector<std::string> here = {"--cwd", project_};
    std::vector<std::string> words = {"check", "client docs/a.txt"};
    words.insert(words.end(), here.begin(), here.end());
    EXPECT_EQ(ok(words), "Checked as a path: a file or folder of that name exists.\nBLOCKED: this touches a protected path: " +
                             project_ + "/client docs/a.txt is covered by your protected entry 'client docs/**'\n");
    words[1] = "cat client docs/a.txt";
    EXPECT_EQ(ok(words), "Checked as a command: no file or folder has that name.\n" + std::string(NOT_PROTECTED));
}

TEST_F(ProtectCommand, BrokenSettingsStopEveryAction) {
    write_file(settings_file(), "protected: [a\n");
    const std::vector<std::vector<std::string>> commands = {
        {}, {"list"}, {"add", "x"}, {"rm", "x"}, {"except", "x"}, {"except", "--rm", "x"}, {"check", "x"}, {"add", " "}};
    for (const std::vector<std::string>& words : commands) {
        const RunResult result = protect(words);
        EXPECT_EQ(result.exit_code, 1) << (words.empty() ? "" : words.front());
        EXPECT_EQ(result.out.rfind("config error: " + settings_file() + ": not valid YAML (", 0), 0u) << result.out;
        EXPECT_EQ(result.out.find('\n'), result.out.size() - 1);
    }
    EXPECT_EQ(read_file(settings_file()), "protected: [a\n");
}

}  // namespace
