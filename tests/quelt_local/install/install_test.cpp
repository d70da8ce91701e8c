/*
 * Checks the text work behind hook installation, plus the reading of the state and config files it
 * depends on. Program paths are quoted and split under Windows, PowerShell and POSIX rules, and
 * those forms are then used to recognise the installer's own hook commands and to recover the
 * plain command from a guarded one. The commands are compared as strings and none of them is run.
 * The state and config tests write real files in a temporary folder, which QUELT_HOME or HOME must
 * name before the code under test looks up a path.
 */
#include "quelt_local/install/install.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "quelt_local/install/hook_entries.h"
#include "support/json.h"
#include "support/shell_words.h"
#include "test_support/helpers.h"

namespace {

using namespace quelt_local::install;
using support::Json;
using Words = std::vector<std::string>;
namespace fs = std::filesystem;

// The guarded POSIX command the installer writes for one program path and tail.
std::string guarded(const std::string& program, const std::string& agent, const std::string& tail) {
    // The path appears twice and must be quoted the same way both times, since a guard that tests
    // one path and runs another is not recognised. exec replaces the shell, so once the program
    // has started, its exit status is the result and the tail can't run after it.
    return "[ -x " + support::posix_quote(program) + " ] && exec " + support::posix_quote(program) + " hook " + agent +
           " || " + tail;
}

TEST(InstallQuoting, WindowsAndPowerShell) {
    // An empty argument needs its quotes, or it would vanish from the command line. A comma or a
    // percent sign does not call for quotes, while a blank or an ampersand does.
    EXPECT_EQ(win_quote(""), "\"\"");
    EXPECT_EQ(win_quote("a,b"), "a,b");
    EXPECT_EQ(win_quote("50%"), "50%");
    EXPECT_EQ(win_quote("C:\\Program Files\\quelt\\quelt.exe"), "\"C:\\Program Files\\quelt\\quelt.exe\"");
    EXPECT_EQ(win_quote("a&b"), "\"a&b\"");
    EXPECT_EQ(win_split("a  b"), (Words{"a", "b"}));
    // A pair of quotes standing alone is an empty word, but the same pair attached to other text
    // adds nothing: a"" is just a.
    EXPECT_EQ(win_split("\"\""), (Words{""}));
    EXPECT_EQ(win_split("a \"\" b"), (Words{"a", "", "b"}));
    EXPECT_EQ(win_split("a\"\""), (Words{"a"}));
    EXPECT_EQ(win_split("a\"b c\"d"), (Words{"ab cd"}));
    // A backslash does not escape the quote here. In x\"y z it stays as text and the quote opens a
    // quoted part that runs to the end, so the blank is kept and the result is one word.
    EXPECT_EQ(win_split("x\\\"y z"), (Words{"x\\y z"}));
    EXPECT_EQ(win_split("\"open"), (Words{"open"}));
    // The bytes C2 A0 are a no-break space, which separates words as a tab does. The literal is
    // cut in two because the b would otherwise be read as another hex digit.
    EXPECT_EQ(win_split("a\xC2\xA0" "b\tc"), (Words{"a", "b", "c"}));
    EXPECT_EQ(win_split("   "), Words{});
    EXPECT_EQ(ps_quote(""), "''");
    EXPECT_EQ(ps_quote("it's"), "'it''s'");
    EXPECT_EQ(ps_split("'C:\\x y\\quelt.exe' hook cursor"), (Words{"C:\\x y\\quelt.exe", "hook", "cursor"}));
    EXPECT_EQ(ps_split("'it''s' x"), (Words{"it's", "x"}));
    // A closing quote ends the word even with no blank after it, whereas a quote inside a bare
    // word, as in the next case, is an ordinary character.
    EXPECT_EQ(ps_split("'abc'def"), (Words{"abc", "def"}));
    EXPECT_EQ(ps_split("ab'c d'"), (Words{"ab'c", "d'"}));
    EXPECT_EQ(ps_split("\"a b\""), (Words{"\"a", "b\""}));
    EXPECT_EQ(ps_split("'open"), (Words{"open"}));
    EXPECT_EQ(ps_split("''"), (Words{""}));
    // The first quote opens, the doubled pair in the middle is one literal quote, and the last
    // closes. With three quotes the text ends still open and gives the same word.
    EXPECT_EQ(ps_split("''''"), (Words{"'"}));
    EXPECT_EQ(ps_split("'''"), (Words{"'"}));
    // The answer ends up inside a double-quoted -Command argument, so its own double quotes are
    // spelled [char]34 and joined with +. PowerShell evaluates the pieces back to
    // {"continue":true}.
    EXPECT_EQ(ps_else(R"({"continue":true})"), " else { ('{'+[char]34+'continue'+[char]34+':true}') }");
    EXPECT_EQ(ps_else(""), "");
}

TEST(InstallEntries, EntryCommand) {
    EXPECT_EQ(entry_command(support::parse_json(R"({"command":"C:\\Tools\\quelt.exe","args":["hook","claude"]})")),
              Json("C:\\Tools\\quelt.exe hook claude"));
    // The blank in the path makes it need quotes once command and args are joined into one line;
    // the path above has none and stays bare.
    EXPECT_EQ(entry_command(support::parse_json(R"({"command":"C:\\My Tools\\quelt.exe","args":["hook","claude"]})")),
              Json("\"C:\\My Tools\\quelt.exe\" hook claude"));
    // One argument that is not a string discards the whole list, so "hook" is dropped along with
    // the 1.
    EXPECT_EQ(entry_command(support::parse_json(R"({"command":"q","args":["hook",1]})")), Json("q"));
    // A command of another type comes back unchanged, leaving its refusal to is_ours, which
    // answers false for 5.
    EXPECT_EQ(entry_command(support::parse_json(R"({"command":5})")), Json(5));
    EXPECT_TRUE(entry_command(support::parse_json(R"({"args":["a"]})")).is_null());
}

TEST(InstallEntries, IsOurs) {
    const std::string program = "/usr/local/bin/quelt";
    const std::string answer_allow = support::posix_quote(R"({"permission":"allow"})");
    const std::string answer_continue = support::posix_quote(R"({"continue":true})");
    struct Case {
        std::string command;
        bool ours;
    };
    // The whole command must fit. The program's file name may differ in case, but the agent name
    // may not, and extra words or an unknown agent fail. A guard counts when both paths agree and
    // its tail is exit 0 or the echo of a known answer, so "true" and "echo hi" are refused.
    const Case cases[] = {
        {"/usr/local/bin/quelt hook claude", true},
        {"QUELT.EXE hook cursor", true},
        {"C:\\Tools\\QUELT.EXE hook codex", true},
        {"'/opt/My Tools/quelt' hook cursor", true},
        {"\"C:\\My Tools\\quelt.exe\" hook codex", true},
        {"/usr/bin/python3.12 -m quelt_local hook codex", true},
        {guarded(program, "claude", "exit 0"), true},
        {guarded(program, "cursor", "echo " + answer_allow), true},
        {guarded(program, "claude", "echo " + answer_continue), true},
        {guarded("/My Tools/it's/quelt", "codex", "exit 0"), true},
        {"quelt hook CURSOR", false},
        {"quelt hook claude --debug", false},
        {"quelt doctor", false},
        {"quelt hook gemini", false},
        {"quelt-dev hook claude", false},
        {"quelt hook claude && echo done", false},
        {"[ -x /a/quelt ] && exec /b/quelt hook claude || exit 0", false},
        {guarded(program, "claude", "true"), false},
        {guarded(program, "claude", "echo hi"), false},
        {guarded(program, "claude", "exit 0") + " '", false},
        {"powershell.exe -NoProfile -Command \"if (Test-Path -LiteralPath 'C:\\Tools\\quelt.exe') { & "
         "'C:\\Tools\\quelt.exe' hook codex; exit (Get-Variable LASTEXITCODE -ValueOnly) }\"",
         true},
        {"powershell.exe -NoProfile -Command \"if (Test-Path -LiteralPath 'C:\\Tools\\quelt.exe') { & "
         "'C:\\Tools\\quelt.exe' hook codex; exit (Get-Variable LASTEXITCODE -ValueOnly) }" +
             ps_else(R"({"continue":true})") + "\"",
         true},
        {"powershell.exe -NoProfile -Command \"if (Test-Path -LiteralPath 'C:\\Tools\\quelt.exe') { & "
         "'C:\\Tools\\quelt.exe' hook codex; exit (Get-Variable LASTEXITCODE -ValueOnly) } else { 'x' }\"",
         false},
        {"  powershell -NoProfile -Command \"& 'C:\\x\\quelt.exe' hook claude\" ", true},
    };
    for (const Case& item : cases) EXPECT_EQ(is_ours(Json(item.command)), item.ours) << item.command;
    EXPECT_FALSE(is_ours(Json()));
    EXPECT_FALSE(is_ours(Json(5)));
    // An array is not joined into a command, even when its words would make a matching one.
    EXPECT_FALSE(is_ours(Json::array({"quelt", "hook", "claude"})));
}

TEST(InstallEntries, UnguardAndArgv) {
    // Removing the guard keeps the POSIX quotes, so the blank in the path still doesn't split it.
    EXPECT_EQ(unguard("[ -x '/My Tools/quelt' ] && exec '/My Tools/quelt' hook claude || exit 0"),
              "'/My Tools/quelt' hook claude");
    EXPECT_EQ(unguard("/usr/local/bin/quelt hook claude"), "/usr/local/bin/quelt hook claude");
    // The stray quote at the end makes the line impossible to split, so it comes back whole rather
    // than half stripped.
    const std::string unbalanced = "[ -x /q/quelt ] && exec /q/quelt hook claude || exit 0 '";
    EXPECT_EQ(unguard(unbalanced), unbalanced);
    // The path leaves its PowerShell quotes and is quoted again in the Windows form.
    EXPECT_EQ(unguard("powershell.exe -NoProfile -Command \"if (Test-Path -LiteralPath 'C:\\My Tools\\quelt.exe') { & "
                      "'C:\\My Tools\\quelt.exe' hook codex; exit (Get-Variable LASTEXITCODE -ValueOnly) }\""),
              "\"C:\\My Tools\\quelt.exe\" hook codex");
    // Unbalanced quotes give an empty list, not an exception.
    EXPECT_EQ(command_argv("a 'b"), Words{});
    EXPECT_EQ(command_argv("'/My Tools/quelt' hook claude"), (Words{"/My Tools/quelt", "hook", "claude"}));
}

TEST(InstallState, LoadState) {
    test_support::TemporaryFolder folder;
    test_support::ScopedEnvironment data("QUELT_HOME", folder.path().c_str());
    EXPECT_EQ(load_state(), Json::object());
    const fs::path file = folder.path() / "state.json";
    // These are JSON of the wrong type, broken JSON, a byte order mark and invalid UTF-8. Each
    // reads as an empty state, just as a missing file does.
    for (const std::string text : {"[]", "3", "{", "\xEF\xBB\xBF{}", "{\"a\": \"\xFF\"}"}) {
        test_support::write_file(file, text);
        EXPECT_EQ(load_state(), Json::object()) << text;
    }
    test_support::write_file(file, R"({"agents": {"cursor": {"path": "x"}}, "extra": 1})");
    Json state = load_state();
    EXPECT_TRUE(state["agents"].contains("cursor"));
    // A key beside "agents" survives the load.
    EXPECT_EQ(state["extra"], 1);
}

TEST(InstallState, ConfigFilesAndReading) {
    test_support::TemporaryFolder folder;
    test_support::ScopedEnvironment home("HOME", folder.path().c_str());
    EXPECT_EQ(config_file("claude"), folder.path().string() + "/.claude/settings.json");
    EXPECT_EQ(config_file("cursor"), folder.path().string() + "/.cursor/hooks.json");
    EXPECT_EQ(config_file("codex"), folder.path().string() + "/.codex/hooks.json");
    EXPECT_THROW(hook_table("gemini"), support::ValueError);
    // Comparing addresses shows that the result refers to the table itself and not to a copy.
    EXPECT_EQ(hook_table("claude").data(), CLAUDE_HOOKS);
    EXPECT_EQ(hook_table("cursor").data(), CURSOR_HOOKS);
    EXPECT_EQ(hook_table("codex").data(), CODEX_HOOKS);

    const std::string path = (folder.path() / "f.json").string();
    // The flag tells whether the file exists: a missing file and a blank one both give an empty
    // object, with false and true.
    EXPECT_EQ(read_config(path), std::make_pair(Json::object(), false));
    test_support::write_file(path, " \n");
    EXPECT_EQ(read_config(path), std::make_pair(Json::object(), true));
    // Unlike the state file, a config file may begin with a byte order mark.
    test_support::write_file(path, "\xEF\xBB\xBF{\"a\": 1}");
    EXPECT_EQ(read_config(path).first["a"], 1);
    // The last two messages stop at the bracket because error detail follows it, so the loop
    // compares just the start of the text.
    const std::pair<std::string, std::string> refused[] = {
        {"[]", path + " is not a JSON object; left untouched"},
        {"\xFF", path + " can't be read ("},
        {"{", path + " is not valid JSON ("},
    };
    for (const auto& [text, message] : refused) {
        test_support::write_file(path, text);
        try {
            read_config(path);
            // Reached when read_config accepts the text, which would otherwise let the case pass
            // unnoticed.
            ADD_FAILURE() << text;
        } catch (const ConfigFileError& error) {
            EXPECT_EQ(std::string(error.what()).rfind(message, 0), 0u) << error.what();
        }
    }
}

}  // namespace
