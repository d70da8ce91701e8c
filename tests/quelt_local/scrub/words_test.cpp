#include "quelt_local/scrub/words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelt_local::scrub {
namespace {

using Strings = std::set<std::string>;

TEST(ScrubWords, PatternsCompile) {
    for (const support::Regex* pattern : word_patterns()) EXPECT_NO_THROW(pattern->compile_now()) << pattern->pattern();
}

TEST(ScrubWords, SecretNamesSplitAtCaseAndNonLetters) {
    for (const char* name : {"AWS_SECRET_ACCESS_KEY", "--apiKey", "X-Auth-Token", "sessionId", "O_T_P", "--password"}) {
        EXPECT_TRUE(secretish(name)) << name;
    }
    for (const char* name : {"--keyboard", "--region", "monkey", "", "--user"}) {
        EXPECT_FALSE(secretish(name)) << name;
    }
}

TEST(ScrubWords, SecretShapes) {
    EXPECT_TRUE(secret_shaped("akiaIOSFODNN7EXAMPLE"));  // an issuer prefix in another case
    EXPECT_TRUE(secret_shaped("ghp_x"));
    EXPECT_TRUE(secret_shaped("abcdefghij0123456789"));  // 20 letters and digits
    EXPECT_FALSE(secret_shaped("abcdefghi0123456789"));  // 19
    EXPECT_FALSE(secret_shaped("01234567890123456789"));
    EXPECT_FALSE(secret_shaped("abcdefghij012345678.9"));
    EXPECT_FALSE(secret_shaped("abcdefghij01234:56789"));
    EXPECT_FALSE(secret_shaped("release-2024"));
    EXPECT_FALSE(secret_shaped("\xff\xfe"));
}

TEST(ScrubWords, Places) {
    EXPECT_TRUE(is_place("kubectl", "-n", "prod"));
    EXPECT_TRUE(is_place("heroku", "-a", "my-app"));
    EXPECT_TRUE(is_place("aws", "--region", "eu-west-1"));
    EXPECT_FALSE(is_place("git", "-a", "my-app"));
    EXPECT_FALSE(is_place("kubectl", "-n", "a b"));
    EXPECT_FALSE(is_place("kubectl", "-n", std::string(122, 'a')));
    EXPECT_TRUE(is_place("kubectl", "-n", std::string(121, 'a')));
    EXPECT_FALSE(is_place("kubectl", "", "prod"));
    EXPECT_FALSE(is_place("kubectl", "-n", "prod\n"));
    EXPECT_FALSE(is_place("aws", "--profile", "AKIAIOSFODNN7EXAMPLE"));
}

TEST(ScrubWords, SubcommandSlots) {
    EXPECT_TRUE(subcommand_slot("git", 1, "commit"));
    EXPECT_TRUE(subcommand_slot("git", 7, "anything"));
    EXPECT_TRUE(subcommand_slot("bash", 3, "x"));
    EXPECT_TRUE(subcommand_slot("frobnicate", 1, "install"));
    EXPECT_FALSE(subcommand_slot("frobnicate", 1, "bar"));
    EXPECT_FALSE(subcommand_slot("frobnicate", 2, "install"));
    EXPECT_TRUE(subcommand_slot("az", 1, "whatever"));
    EXPECT_TRUE(subcommand_slot("az", 2, "webapp"));
    EXPECT_TRUE(subcommand_slot("az", 3, "list"));
    EXPECT_FALSE(subcommand_slot("az", 2, "vm2"));
    EXPECT_FALSE(subcommand_slot("az", 4, "list"));
    EXPECT_FALSE(subcommand_slot("xcodebuild", 1, "build"));
    EXPECT_FALSE(subcommand_slot("xcodebuild", 2, "test"));
}

TEST(ScrubWords, Spellings) {
    const std::string cwd = "/home/u/proj";
    const std::string home = "/home/u";
    EXPECT_EQ(spellings("./build/out.txt", cwd, home),
              (Strings{"./build/out.txt", "/home/u/proj/build/out.txt", "build/out.txt", "proj/build/out.txt"}));
    EXPECT_EQ(spellings("~/notes.md", cwd, home), (Strings{"~/notes.md", "/home/u/notes.md", "notes.md"}));
    EXPECT_EQ(spellings("$HOME/.aws/credentials", cwd, home),
              (Strings{"$HOME/.aws/credentials", "/home/u/.aws/credentials", ".aws/credentials"}));
    EXPECT_EQ(spellings("${HOME}/x", cwd, home), (Strings{"${HOME}/x", "/home/u/x", "x"}));
    for (const char* alone : {"file.txt", "-o", "https://h/x", "a b/c", ".", "~", ""}) {
        EXPECT_EQ(spellings(alone, cwd, home), (Strings{alone})) << alone;
    }
    EXPECT_EQ(spellings("./x", "", ""), (Strings{"./x", "/x", "x"}));
}

TEST(ScrubWords, ShortestKeepsTheInnermostHits) {
    const std::vector<std::string> values = {"/home/u/a.txt", "a.txt", "zzzz"};
    EXPECT_EQ(shortest(values, "wrote /HOME/U/A.TXT"), (Strings{"a.txt"}));
    EXPECT_EQ(shortest(std::vector<std::string>{"AbC", "abc"}, "xABCx"), (Strings{"AbC", "abc"}));
    EXPECT_TRUE(shortest(std::vector<std::string>{}, "text").empty());
    EXPECT_TRUE(shortest(std::vector<std::string>{""}, "text").empty());
}

TEST(ScrubWords, ValueRecordsFormsSecretsAndPaths) {
    Found found("/home/u/proj", "/home/u");
    for (const char* ignored : {"", "quelt_subst", "quelt_subst_2", "/tmp/quelt-mktemp"}) found.value(ignored);
    EXPECT_TRUE(found.values.empty());
    found.value("/tmp/quelt-mktemp/x");
    EXPECT_TRUE(found.values.contains("/tmp/quelt-mktemp/x"));

    Found secret("/", "/home/u");
    secret.value("/etc/hosts", true);
    EXPECT_TRUE(secret.secrets.contains("/etc/hosts"));
    EXPECT_TRUE(secret.paths.empty());
    secret.value("/etc/hosts");
    EXPECT_TRUE(secret.paths.contains("/etc/hosts"));

    Found relative("/home/u/proj", "/home/u");
    relative.value("src/app.py");
    EXPECT_EQ(relative.values, (Strings{"src/app.py", "/home/u/proj/src/app.py", "proj/src/app.py"}));
    EXPECT_TRUE(relative.paths.empty());
}

TEST(ScrubWords, FreeText) {
    Found words("", "");
    words.free_text("fix the parser");
    EXPECT_EQ(words.values, (Strings{"fix the parser"}));

    Found mixed("", "");
    mixed.free_text("Hello, World");
    EXPECT_EQ(mixed.values, (Strings{"Hello, World", "Hello", "World"}));

    Found pairs("", "");
    pairs.free_text("TOKEN=abc123 NAME=bob =lead EMPTY=");
    EXPECT_TRUE(pairs.secrets.contains("abc123"));
    EXPECT_TRUE(pairs.values.contains("bob"));
    EXPECT_FALSE(pairs.secrets.contains("bob"));
    EXPECT_TRUE(pairs.values.contains("=lead"));
    EXPECT_FALSE(pairs.values.contains("TOKEN"));
    EXPECT_FALSE(pairs.values.contains("EMPTY="));
}

}  // namespace
}  // namespace quelt_local::scrub
