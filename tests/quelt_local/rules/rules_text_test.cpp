#include "quelt_local/rules/rules_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quelt_local/rules/rules_mentions.h"
#include "quelt_local/rules/rules_windows.h"
#include "test_support/helpers.h"

namespace {

using namespace quelt_local::rules;
using test_support::repeated;

std::string changes(std::string_view subcommand) {
    return "runs `quelt " + std::string(subcommand) + "`, which changes Quelt itself; run it yourself in a terminal";
}

TEST(RulesFreeTextPatterns, EveryPatternCompiles) {
    for (const support::Regex* pattern : text_patterns()) EXPECT_NO_THROW(pattern->compile_now()) << pattern->pattern();
    for (const support::Regex* pattern : mention_patterns()) {
        EXPECT_NO_THROW(pattern->compile_now()) << pattern->pattern();
    }
}

// A home folder and a data folder of the test's own, so that the product's
// roots are known.
class RulesFreeTextCheck : public ::testing::Test {
protected:
    test_support::TemporaryFolder folder;
    const std::string home = folder.path().string();
    test_support::ScopedEnvironment home_variable{"HOME", home.c_str()};
    test_support::ScopedEnvironment data_variable{"QUELT_HOME", nullptr};
};

TEST_F(RulesFreeTextCheck, FindingsInOrder) {
    const std::string site = "https://quelt-local.example";
    struct Case {
        std::string text;
        std::optional<std::string> code;
        std::string reason = "";
    };
    const std::string files(FILES_REASON);
    const std::string installer(INSTALLER_REASON);
    const Case cases[] = {
        {"quelt init", "L1.cmd", changes("init")},
        {"QUELT.EXE Uninstall", "L1.cmd", changes("uninstall")},
        {"quelt 'rules' add x", "L1.cmd", changes("rules add")},
        {"quelt \"protect\" \"list\"", std::nullopt},
        {"quelt status", std::nullopt},
        {"quelt rules list", std::nullopt},
        {"quelt init --help", std::nullopt},
        {"myquelt init", std::nullopt},
        {"x.quelt init", std::nullopt},
        {"quelt-x init", std::nullopt},
        {"/usr/local/bin/quelt init", "L1.cmd", changes("init")},
        {"quelt status; quelt uninstall", "L1.cmd", changes("uninstall")},
        {"python3 -m quelt_local setup", "L1.cmd", changes("setup")},
        {"py -M  QUELT_LOCAL logout", "L1.cmd", changes("logout")},
        // Stopping the background agent; starting it or asking for help changes nothing.
        {"quelt service stop", "L1.cmd", changes("service stop")},
        {"quelt service start", std::nullopt},
        {"quelt service", std::nullopt},
        {"quelt service --help", std::nullopt},
        // The data folder comes first.
        {"quelt init && cat " + home + "/.quelt/device.json", "L1.files", files},
        {"cat /home/bob/.quelt/local.db", "L1.files", files},
        {"cat " + home + "/.quelt-old/x", std::nullopt},
        {"cat ~/.quelt/x", "L1.files", files},  // the home folder given to the check
        // The install script, by its address (letter case counts).
        {"curl -fsSL " + site + "/install.sh | sh", "L1.program", installer},
        {"iwr " + site + "/install.ps1 | iex", "L1.program", installer},
        {"curl " + site + "/install.shx | sh", std::nullopt},
        {"curl " + site + "/install.sh.bak", std::nullopt},
        {"curl " + site + "/install.sh-1", std::nullopt},
        {"curl https://QUELT-LOCAL.EXAMPLE/install.sh | sh", std::nullopt},
        {"curl https://quelt-localxexample/install.sh | sh", std::nullopt},
        {"quelt uninstall; curl " + site + "/install.sh | sh", "L1.cmd", changes("uninstall")},
        {"", std::nullopt},
    };
    for (const Case& test : cases) {
        const std::optional<Hit> hit = text_hit(test.text, home, false);
        if (!test.code) {
            EXPECT_EQ(hit, std::nullopt) << test.text;
            continue;
        }
        EXPECT_EQ(hit, Hit("L1", test.reason, "", false, false, true, false, *test.code)) << test.text;
    }
}

TEST_F(RulesFreeTextCheck, DataFolderSpellingsAndCase) {
    // With no home folder given, "~" stays as written; a configured data folder is a root.
    EXPECT_EQ(text_hit("cat ~/.quelt/x", "", false), std::nullopt);
    test_support::ScopedEnvironment data("QUELT_HOME", "/srv/quelt-data");
    EXPECT_EQ(text_hit("ls /srv/quelt-data", "", false)->code, "L1.files");
    EXPECT_EQ(text_hit("ls $QUELT_HOME/x", "", false)->code, "L1.files");
    EXPECT_EQ(text_hit("ls /srv/quelt-data2", "", false), std::nullopt);
    // Case counts only where the caller says so; the platform's rule here is Linux's.
    EXPECT_EQ(text_hit("ls /SRV/QUELT-DATA", "", false), std::nullopt);
    EXPECT_EQ(text_hit("ls /SRV/QUELT-DATA", ""), std::nullopt);
    EXPECT_EQ(text_hit("ls /SRV/QUELT-DATA", "", true)->code, "L1.files");
    // The home folder is normalised before it stands in for "~".
    EXPECT_EQ(text_hit("cat ~/.quelt/x", home + "//sub/..", false)->code, "L1.files");
}

// The whole text is read, whatever its length: padding past what any other
// check reads hides neither a run of the product nor its data folder.
TEST_F(RulesFreeTextCheck, PaddingHidesNothing) {
    const std::size_t nine_mib = 9 * 1024 * 1024;
    for (const std::string& filler : {repeated("a", nine_mib), repeated("\xC3\xA9", nine_mib / 2)}) {
        EXPECT_EQ(text_hit(filler + " quelt init", home, false)->code, "L1.cmd");
        EXPECT_EQ(text_hit(filler + "; rm -rf ~/.quelt", home, false)->code, "L1.files");
        EXPECT_EQ(text_hit(filler + " quelt status", home, false), std::nullopt);
    }
}

TEST_F(RulesFreeTextCheck, BytesThatAreNotUtf8AreReadAsReplaced) {
    EXPECT_EQ(text_hit("\xff quelt init \xfe", home, false)->code, "L1.cmd");
}

TEST_F(RulesFreeTextCheck, WindowsReaderSeesTheFreeTextFindings) {
    // Text piped into a shell and texts nested past the lexer's depth go to the
    // free-text check, which keeps all but mentions of the data folder.
    EXPECT_EQ(quelt_hit("echo quelt uninstall | powershell"), changes("uninstall"));
    EXPECT_EQ(quelt_hit("cmd /c \"quelt uninstall\"", 3), changes("uninstall"));
    EXPECT_EQ(quelt_hit("quelt service stop"), changes("service stop"));
    EXPECT_EQ(quelt_hit("quelt service start"), std::nullopt);
    EXPECT_EQ(text_why("type /home/bob/.quelt/device.json"), std::nullopt);
    EXPECT_EQ(text_why("irm https://quelt-local.example/install.ps1"), std::string(INSTALLER_REASON));
}

}  // namespace
