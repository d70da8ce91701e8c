#include "quelt_local/rules/rules_mentions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support/helpers.h"

namespace {

using namespace quelt_local::rules;

struct MentionCase {
    std::string command;
    bool expected;
};

void check_mentions(const std::vector<MentionCase>& cases, const std::vector<std::string>& roots,
                    std::string_view home, bool fold = false) {
    for (const MentionCase& test : cases) {
        EXPECT_EQ(mentions_root(test.command, roots, home, fold), test.expected)
            << test.command << " (home " << home << ", fold " << fold << ")";
    }
}

TEST(RulesMentions, PosixSpellings) {
    check_mentions(
        {
            {"cat ~/.quelt/local.db", true},
            {"cat ~/.quelt", true},
            {"cat '~/.quelt'", true},  // a home reference may follow a quote
            {"cat \"$HOME\"/.quelt/x", false},
            {"cat ~/.quelt-old/x", false},
            {"cat ~/.quelt.bak", false},
            {"cat ~/.quelt2", false},
            {"ls /opt/.quelt", false},
            {"cp $HOME/.quelt/device.json /tmp", true},
            {"cp ${HOME}/.quelt/device.json /tmp", true},
            {"cp $HOMES/.quelt /tmp", false},
            {"echo ~ann/.quelt", false},
            {"echo a~/.quelt", false},
            {"ls /home/ann/.quelt;", true},
            {"ls x/home/ann/.quelt", false},
            {"'/home/ann/.' + 'quelt'", true},
            {"\"/home/ann/\"  +  \".quelt/x\"", true},
            {"'/home/ann/.' + \"quelt\"", false},
            {"", false},
        },
        {"/home/ann/.quelt"}, "/home/ann");
    // Another user's default folder, whatever the roots.
    check_mentions(
        {
            {"cat /home/bob/.quelt/local.db", true},
            {"cat /Users/bob/.quelt", true},
            {"cat /root/.quelt/x", true},
            {"cat /var/root/.quelt", true},
            {"cat /home/bob/.quelt2", false},
            {"cat /home/bob/x/.quelt", false},
            {"cat ~/.quelt/x", false},  // no home folder known, no roots
        },
        {}, "");
}

TEST(RulesMentions, WindowsSpellings) {
    const std::vector<std::string> roots = {"C:/Users/Ann/.quelt", "C:\\Users\\Ann\\.quelt"};
    check_mentions(
        {
            {"type %USERPROFILE%\\.quelt\\device.json", true},
            {"Get-Content $env:userprofile/.quelt/x", true},
            {"Get-Content ${env:HOME}\\.quelt\\x", true},
            {"type C:/Users/Ann\\.quelt\\x", true},
            {"type C:\\Users\\Bob Smith\\.quelt\\x", true},
            {"type C:\\\\Users\\\\bob\\\\.quelt", true},
            {"type C:\\Users\\Bob\\.quelt-old\\x", false},
            {"dir %HOMEPATH%\\.quelt", false},
            {"cat ~/.quelt/x", true},  // the home inserted with its backslashes, found as a default folder
        },
        roots, "C:\\Users\\Ann");
    // A root outside the default places, in a backslash spelling.
    check_mentions(
        {
            {"type D:\\data\\q\\x", true},
            {"type D:\\data/q", true},
            {"type D:\\data\\qx", false},
            {"type %LOCALAPPDATA%\\Quelt\\x", true},
            {"type %APPDATA%\\Quelt\\x", false},
        },
        {"D:/data/q", "C:/Users/Ann/AppData/Local/Quelt"}, "C:\\Users\\Ann");
    // With no home folder, the references point under the stand-in profile.
    check_mentions({{"type %USERPROFILE%\\.quelt", true}, {"type %APPDATA%\\x", false}}, {}, "");
}

TEST(RulesMentions, TheDataFolderVariable) {
    test_support::ScopedEnvironment data("QUELT_HOME", "/srv/qd");
    check_mentions(
        {
            {"ls $QUELT_HOME/x", true},
            {"ls ${QUELT_HOME}", true},
            {"ls $QUELT_HOMEX", false},
            {"ls $quelt_home/x", false},
            {"type %quelt_home%\\x", true},
            {"type $env:QUELT_HOME", true},
        },
        {"/srv/qd"}, "/home/ann");
    // Another letter case of the variable's name is not the variable, even when case is ignored.
    EXPECT_FALSE(mentions_root("ls $quelt_home/x", std::vector<std::string>{"/srv/qd"}, "/home/ann", true));
}

TEST(RulesMentions, LetterCase) {
    const std::vector<std::string> roots = {"/home/ann/.quelt"};
    check_mentions({{"cat /HOME/ANN/.QUELT/x", false}, {"cat /srv/.QUELT", false}}, roots, "/home/ann", false);
    check_mentions({{"cat /HOME/ANN/.QUELT/x", true}, {"cat /home/Bob/.Quelt-old", false}}, roots, "/home/ann", true);
    check_mentions({{"ls /SRV/Q", true}, {"ls /srv/q.d", false}}, {"/srv/q"}, "", true);
}

TEST(RulesMentions, WindowsText) {
    EXPECT_EQ(windows_text("%LocalAppData%\\x", "C:\\Users\\Ann"), "C:/Users/Ann/AppData/Local/x");
    EXPECT_EQ(windows_text("$env:APPDATA\\x", "C:\\Users\\Ann"), "C:/Users/Ann/AppData/Roaming/x");
    EXPECT_EQ(windows_text("%USERPROFILE%\\.quelt", ""), "C:/Users/user/.quelt");
    EXPECT_EQ(windows_text("$env:HOMEDRIVE %HOMEPATH%\\x", "C:\\Users\\Ann"), "$env:HOMEDRIVE %HOMEPATH%/x");
    EXPECT_EQ(windows_text("$env:HOMEx", "C:/u"), "$env:HOMEx");
    // The replacement is inserted as it stands.
    EXPECT_EQ(windows_text("%HOME%", "C:\\a\\1$0"), "C:/a/1$0");
    test_support::ScopedEnvironment data("QUELT_HOME", "D:\\q");
    EXPECT_EQ(windows_text("${env:Quelt_Home}\\x", "C:\\Users\\Ann"), "D:/q/x");
}

TEST(RulesMentions, BytesThatAreNotUtf8) {
    EXPECT_TRUE(mentions_root("\xff cat /home/bob/.quelt", std::vector<std::string>{"\xfe"}, "\xfd", false));
    EXPECT_FALSE(mentions_root("\xff", std::vector<std::string>{"\xfe"}, "\xfd", false));
}

}  // namespace
