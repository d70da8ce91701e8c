#include "quelt_local/rules/rules.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "test_support/helpers.h"

namespace {

using namespace quelt_local::rules;
namespace fs = std::filesystem;

TEST(RulesPaths, Under) {
    struct Case {
        std::string_view path, root;
        bool fold, expected;
    };
    const Case cases[] = {
        {"/a/b", "/a/", false, true},     {"/a", "/a/", false, false},  {"/a", "/a", false, true},
        {"/ab", "/a", false, false},      {"/x", "", false, false},     {"/x/y", "/", false, true},
        {"C:\\Users\\Ann\\x", "c:/users/ann", true, true},
        {"C:\\Users\\Ann\\x", "c:/users/ann", false, false},
        {"C:\\Users\\Ann\\x", "C:/Users/Ann", false, true},
    };
    for (const Case& item : cases) {
        EXPECT_EQ(under(item.path, item.root, item.fold), item.expected) << item.path << " in " << item.root;
    }
}

TEST(RulesPaths, HomeRelative) {
    EXPECT_EQ(home_relative("/home/ann", "/home/ann"), "~/");
    EXPECT_EQ(home_relative("/home/ann/x", "/home/ann/"), "~/x");
    EXPECT_EQ(home_relative("/home/anna/x", "/home/ann"), "/home/anna/x");
    EXPECT_EQ(home_relative("/home/ann/.cursor/hooks.json", "/home/ann"), "~/.cursor/hooks.json");
    EXPECT_EQ(home_relative("C:/Users/ann/x", "c:/users/Ann"), "~/x");
    EXPECT_EQ(home_relative("/x", ""), "/x");
}

TEST(RulesPaths, LinksAndResolution) {
    test_support::TemporaryFolder folder;
    fs::path target = folder.path() / "target";
    fs::create_directories(target);
    fs::create_directory_symlink(target, folder.path() / "link");
    EXPECT_TRUE(is_link((folder.path() / "link").string()));
    EXPECT_FALSE(is_link(target.string()));
    EXPECT_FALSE(is_link((folder.path() / "missing").string()));
    EXPECT_FALSE(is_link(std::string("a\0b", 3)));
    EXPECT_FALSE(is_link(""));

    ResolvedFolders cache;
    EXPECT_EQ(resolved("/home/ann/x", &cache), "/home/ann/x");
    EXPECT_EQ(resolved("relative/x"), "relative/x");
    EXPECT_TRUE(cache.empty());
    // Drive paths name nothing on this platform: they come back normalised.
    EXPECT_EQ(resolved("c:\\Users\\Ann\\..\\Bob\\f", &cache), "C:/Users/Bob/f");
    EXPECT_EQ(resolved("c:\\Users\\Bob\\g", &cache), "C:/Users/Bob/g");
    const std::string with_nul("C:/x/\0y", 7);
    EXPECT_EQ(resolved(with_nul), with_nul);
}

TEST(RulesPaths, ProductRootsAndBinaries) {
    test_support::TemporaryFolder folder;
    fs::create_directories(folder.path() / "real");
    fs::create_directory_symlink(folder.path() / "real", folder.path() / "data");
    test_support::ScopedEnvironment home("HOME", folder.path().c_str());
    test_support::ScopedEnvironment data("QUELT_HOME", (folder.path() / "data").c_str());
    std::vector<std::string> roots = quelt_roots();
    const std::string base = fs::canonical(folder.path()).string();
    EXPECT_NE(std::find(roots.begin(), roots.end(), folder.path().string() + "/data"), roots.end());
    EXPECT_NE(std::find(roots.begin(), roots.end(), base + "/real"), roots.end());
    EXPECT_NE(std::find(roots.begin(), roots.end(), folder.path().string() + "/.quelt"), roots.end());
    EXPECT_TRUE(std::is_sorted(roots.begin(), roots.end()));
    EXPECT_EQ(std::adjacent_find(roots.begin(), roots.end()), roots.end());
    // The test program is not named quelt.
    EXPECT_TRUE(quelt_binaries().empty());
}

TEST(RulesCommands, ChangesQueltAsTheProgramsOwnGrammarReadsIt) {
    const struct {
        std::vector<std::string> words;
        std::optional<std::string> change;
    } cases[] = {
        {{}, std::nullopt},
        {{"rules"}, std::nullopt},
        {{"rules", "list"}, std::nullopt},
        {{"rules", "ls"}, std::nullopt},
        {{"protect", "check", "x"}, std::nullopt},
        {{"update", "--help"}, std::nullopt},
        {{"status"}, std::nullopt},
        {{"protect"}, "protect"},
        {{"protect", "add", "x"}, "protect"},
        {{"protect", "rm", "x"}, "protect"},
        {{"rules", "add"}, "rules add"},
        {{"rules", "sync"}, "rules sync"},
        {{"rules", "remove", "r1"}, "rules remove"},
        {{"uninstall", "--yes"}, "uninstall"},
        {{"Init"}, std::nullopt},
        {{"service", "stop"}, "service stop"},
        {{"service", "start"}, std::nullopt},
        // "--" ends the options: what follows is still the subcommand and its words.
        {{"--", "uninstall", "--yes"}, "uninstall"},
        {{"--", "service", "stop"}, "service stop"},
        {{"service", "--", "stop"}, "service stop"},
        {{"rules", "--", "add", "--command", "x"}, "rules add"},
        // Long options shortened as the program accepts them.
        {{"uninstall", "--al", "--ye"}, "uninstall"},
        {{"uninstall", "--logs=keep"}, "uninstall"},
        // Help and the version end the program before any subcommand runs; so do usage errors.
        {{"--help", "uninstall"}, std::nullopt},
        {{"uninstall", "--he"}, std::nullopt},
        {{"--version", "uninstall"}, std::nullopt},
        {{"uninstall", "--logs", "nowhere"}, std::nullopt},
        {{"uninstall", "--bogus"}, std::nullopt},
        {{"service", "restart"}, std::nullopt},
        {{"hook", "claude"}, std::nullopt},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(changes_quelt(test.words), test.change) << ::testing::PrintToString(test.words);
    }
}

TEST(RulesConfigText, ReadText) {
    test_support::TemporaryFolder folder;
    const fs::path file = folder.path() / "f.json";
    EXPECT_EQ(read_text((folder.path() / "missing").string()), "");
    EXPECT_EQ(read_text(folder.path().string()), std::nullopt);
    // A named pipe at the path is never opened (opening it would wait for a writer).
    const fs::path pipe = folder.path() / "settings.json";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(read_text(pipe.string()), std::nullopt);
    test_support::write_file(file, "\xEF\xBB\xBF" "a\r\nb\rc\n\xC3\xA9");
    EXPECT_EQ(read_text(file.string()), "\xEF\xBB\xBF" "a\nb\nc\n\xC3\xA9");
    test_support::write_file(file, test_support::repeated("\xC3\xA9", READ_LIMIT + 5));
    std::optional<std::string> long_text = read_text(file.string());
    ASSERT_TRUE(long_text.has_value());
    EXPECT_EQ(long_text->size(), READ_LIMIT * 2);
    for (std::string bad : {std::string("ok \xFF"), std::string("\xED\xA0\x80"), std::string("\xC0\xAF"),
                            std::string("cut \xE2\x82")}) {
        test_support::write_file(file, bad);
        EXPECT_THROW(read_text(file.string()), TextDecodeError) << bad;
    }
}

TEST(RulesConfigText, Disabled) {
    struct Case {
        std::string_view text, path;
        bool expected;
    };
    const Case cases[] = {
        {"hooks = false\n", "/h/.codex/config.toml", true},
        {"[x]\n  hooks=false # off", "/h/.codex/config.toml", true},
        {"hooks = falsey", "/h/.codex/config.toml", false},
        {"hooks = true", "/h/.codex/config.toml", false},
        {"# hooks = false", "/h/.codex/config.toml", false},
        {"hooks = false", "/h/.codex/config.TOML", false},
        {R"({"disableAllHooks": true})", "/h/.cursor/hooks.json", true},
        {R"({"disableAllHooks": 1})", "/h/x.json", true},
        {R"({"disableAllHooks": "yes"})", "/h/x.json", true},
        {R"({"disableAllHooks": [0]})", "/h/x.json", true},
        {R"({"disableAllHooks": false})", "/h/x.json", false},
        {R"({"disableAllHooks": 0})", "/h/x.json", false},
        {R"({"disableAllHooks": ""})", "/h/x.json", false},
        {R"({"disableAllHooks": {}})", "/h/x.json", false},
        {R"({"disableAllHooks": null})", "/h/x.json", false},
        {R"([{"disableAllHooks": true}])", "/h/x.json", false},
        {"\xEF\xBB\xBF{\"disableAllHooks\": true}", "/h/x.json", false},
        {"{not json", "/h/x.json", false},
        {"  \n", "/h/x.json", false},
    };
    for (const Case& item : cases) EXPECT_EQ(disabled(item.text, item.path), item.expected) << item.text;
}

}  // namespace
