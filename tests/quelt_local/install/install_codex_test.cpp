// Codex's trust records of the program's hooks file in config.toml: only the
// records of that file go, and everything else stays byte for byte.
#include <gtest/gtest.h>

#include <filesystem>

#include "quelt_local/install/install.h"
#include "support/text.h"
#include "install_fixture.h"
#include "test_support/helpers.h"

namespace {

using namespace quelt_local::install;
namespace fs = std::filesystem;

// The trust record block of a hook of `hooks_json`.
std::string record(const std::string& hooks_json, const std::string& event, const std::string& more = "") {
    // The key joins the hooks file path, the event and two numbers with colons. `more` lands
    // between the hash and the enabled line, so it must bring its own line end. The closing blank
    // line belongs to the block and has to go with it.
    return "[hooks.state.\"" + hooks_json + ":" + event + ":0:0\"]\ntrusted_hash = \"sha256:" + event + "\"\n" +
           more + "enabled = true\n\n";
}

// Homes is a base class, so its `home` is set before the fields below build their paths from it.
class CodexTrust : public ::testing::Test, protected install_test::Homes {
protected:
    fs::path hooks = home / ".codex" / "hooks.json";
    fs::path config = home / ".codex" / "config.toml";

    // `head` ends in a blank line and `tail` opens a new table, so cutting a record from between
    // them must leave exactly head + tail.
    const std::string head = "# my Codex settings\napproval_policy = \"never\"\n\n[model]\nname = \"o3\"\n\n";
    const std::string tail = "[projects.\"/work\"]\ntrust_level = \"trusted\"\n";

    void SetUp() override { fs::create_directories(config.parent_path()); }

    std::vector<std::string> backups() { return install_test::names_in(data / "backups"); }
};

TEST_F(CodexTrust, UninstallDropsOnlyTheRecordsOfTheRemovedHooksFile) {
    std::vector<Change> changes = plan_install({"codex"}, [](std::string_view) {
        return std::string("/opt/quelt/bin/quelt hook codex");
    });
    apply_install(changes);
    const std::string other = record("/elsewhere/hooks.json", "stop");
    test_support::write_file(config, head + record(hooks.string(), "pre_tool_use") + other + tail);
    fs::permissions(config, fs::perms(0640));

    uninstall();
    EXPECT_FALSE(fs::exists(hooks));
    EXPECT_EQ(test_support::read_file(config), head + other + tail);
    EXPECT_EQ(fs::status(config).permissions(), fs::perms(0640));
    const std::vector<std::string> copies = backups();
    // Both edited files are backed up; the index checks need `codex-config` to be listed before
    // `codex-hooks`.
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(copies[0].rfind("codex-config.toml.", 0), 0u);
    EXPECT_EQ(copies[1].rfind("codex-hooks.json.", 0), 0u);
    EXPECT_EQ(test_support::read_file(data / "backups" / copies[0]),
              head + record(hooks.string(), "pre_tool_use") + other + tail);
}

// The foreign `echo hi` hook keeps hooks.json in place after the uninstall, and while that file
// exists its trust record stays.
TEST_F(CodexTrust, HooksFileStillPresentLeavesTheSettingsAlone) {
    test_support::write_file(hooks, R"({"hooks": {"Stop": [{"hooks": [{"type": "command", "command": "echo hi"},
        {"type": "command", "command": "quelt hook codex"}]}]}})");
    const std::string text = head + record(hooks.string(), "stop") + tail;
    test_support::write_file(config, text);
    uninstall({"codex"});
    EXPECT_TRUE(fs::exists(hooks));
    EXPECT_EQ(test_support::read_file(config), text);
}

TEST_F(CodexTrust, WhichBlocksGo) {
    const std::string path = hooks.string();
    // `/hooks.json` is 11 characters. The first five characters are upper-cased, the middle runs
    // up to those last 11, and `/./` goes in between, so the joint reads `/.//hooks.json`. The
    // match has to ignore letter case, dot segments and doubled slashes.
    const std::string spelled = support::upper(path.substr(0, 5)) + path.substr(5, path.size() - 16) + "/./" +
                                path.substr(path.size() - 11);  // ".../.codex/./hooks.json" with other letter case
    struct Case {
        std::string name;
        std::string text;
        std::string kept;  // empty: the file is left as it was
    };
    // A comment or an extra setting keeps the whole block. The key with too few fields has `:0:0`
    // after the path but no event. In the parse case `[model]` stands in `head` and again at the
    // end, which TOML forbids, so nothing is written.
    const Case cases[] = {
        {"our record and the blank lines after it", head + record(path, "stop") + "\n\n" + tail, head + tail},
        {"another spelling of the path", head + record(spelled, "pre_tool_use") + tail, head + tail},
        {"a comment in the block", head + record(path, "stop", "# mine\n") + tail, ""},
        {"another setting in the block", head + record(path, "stop", "note = 1\n") + tail, ""},
        {"a key with too few fields", head + "[hooks.state.\"" + path + ":0:0\"]\nenabled = true\n" + tail, ""},
        {"no record of ours", head + record("/elsewhere/hooks.json", "stop") + tail, ""},
        {"a result that does not parse", head + record(path, "stop") + "[model]\nname = \"again\"\n", ""},
        // Codex's own line ends stay, mixed ones too.
        {"CR LF line ends", support::replace_all(head + record(path, "stop") + tail, "\n", "\r\n"),
         support::replace_all(head + tail, "\n", "\r\n")},
        {"mixed line ends", support::replace_all(head, "\n", "\r\n") + record(path, "stop") + tail,
         support::replace_all(head, "\n", "\r\n") + tail},
    };
    for (const Case& item : cases) {
        test_support::write_file(config, item.text);
        // The return value must agree with the file: true when a block was cut, false when the
        // bytes are untouched.
        EXPECT_EQ(drop_codex_trust(path), !item.kept.empty()) << item.name;
        EXPECT_EQ(test_support::read_file(config), item.kept.empty() ? item.text : item.kept) << item.name;
    }
    // A missing file gives false and no error. So does a text starting with 0xFF, a byte that
    // UTF-8 never contains, although its record would match.
    fs::remove(config);
    EXPECT_FALSE(drop_codex_trust(path));
    test_support::write_file(config, "\xFF" + record(path, "stop"));
    EXPECT_FALSE(drop_codex_trust(path));
}

TEST_F(CodexTrust, LinkedSettingsStayALink) {
    const fs::path target = folder.path() / "dotfiles" / "codex.toml";
    fs::create_directories(target.parent_path());
    test_support::write_file(target, head + record(hooks.string(), "stop") + tail);
    fs::create_symlink(target, config);
    // The edit goes through the link to its target, and the backup is named after the target:
    // `codex-` plus `codex.toml`.
    EXPECT_TRUE(drop_codex_trust(hooks.string()));
    EXPECT_TRUE(fs::is_symlink(config));
    EXPECT_EQ(test_support::read_file(target), head + tail);
    ASSERT_EQ(backups().size(), 1u);
    EXPECT_EQ(backups()[0].rfind("codex-codex.toml.", 0), 0u);
}

}  // namespace
