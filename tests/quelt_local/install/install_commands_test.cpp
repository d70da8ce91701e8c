// The hook command lines: what the installer writes for every agent, event and
// platform, and reading them back. The Windows forms are text and are built here
// under the Windows flag.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <random>
#include <set>

#include "quelt_local/adapters/adapters.h"
#include "quelt_local/hook/hook.h"
#include "quelt_local/install/install.h"
#include "quelt_local/base/runtime.h"
#include "support/regex.h"
#include "support/shell_words.h"
#include "support/text.h"
#include "test_support/helpers.h"

namespace {

using namespace quelt_local::install;
using Words = std::vector<std::string>;
namespace fs = std::filesystem;

const std::string ALLOW = R"({"permission":"allow"})";
const std::string CONTINUE = R"({"continue":true})";

// The Windows form of the test data folder, for the wrapper log.
struct WindowsHome {
    // Both settings last as long as the object and are undone in reverse order, QUELT_HOME before
    // the platform flag.
    ScopedWindows windows{true};
    test_support::ScopedEnvironment data{"QUELT_HOME", R"(C:\Users\dev\.quelt)"};
};

std::string data_file(const std::string& name) {
    return test_support::read_file(test_support::source_path("tests/quelt_local/install/data") / name);
}

// The plain command, naming `folder` as its data folder when one is given.
std::string plain_command(const std::string& program, std::string_view agent, const std::string& folder = "") {
    // The quoting style follows the platform flag at the moment of the call, so a test must set
    // ScopedWindows before it builds a plain command.
    const auto quote = [](const std::string& word) { return win() ? win_quote(word) : support::posix_quote(word); };
    return quote(program) + " hook " + std::string(agent) + (folder.empty() ? "" : " --data-folder " + quote(folder));
}

// A written command tests the program with `-x` before it runs it. Because `exec` replaces the
// shell, the part after `||` runs when that test fails, not when the program itself ends with an
// error. A deleted program thus gives exit 0 or a neutral answer and does not block the agent.
TEST(HookCommands, PosixForms) {
    struct Case {
        std::string agent, event, program, command;
    };
    // The ending depends on agent and event together: beforeReadFile answers with a permission,
    // beforeSubmitPrompt with continue, and the other pairs here just exit 0. A single quote in
    // the path closes the quoted part, stands in double quotes and opens a new part, so `it's`
    // becomes `'it'"'"'s'`.
    const Case cases[] = {
        {"claude", "PreToolUse", "/usr/local/bin/quelt",
         "[ -x /usr/local/bin/quelt ] && exec /usr/local/bin/quelt hook claude || exit 0"},
        {"cursor", "beforeReadFile", "/usr/local/bin/quelt",
         R"([ -x /usr/local/bin/quelt ] && exec /usr/local/bin/quelt hook cursor || echo '{"permission":"allow"}')"},
        {"cursor", "beforeSubmitPrompt", "/q/quelt",
         R"([ -x /q/quelt ] && exec /q/quelt hook cursor || echo '{"continue":true}')"},
        {"cursor", "afterFileEdit", "/q/quelt", "[ -x /q/quelt ] && exec /q/quelt hook cursor || exit 0"},
        {"codex", "Stop", "/q/quelt", "[ -x /q/quelt ] && exec /q/quelt hook codex || exit 0"},
        {"claude", "Stop", "/My Tools/quelt",
         "[ -x '/My Tools/quelt' ] && exec '/My Tools/quelt' hook claude || exit 0"},
        {"cursor", "beforeReadFile", "/opt/it's/quelt",
         R"([ -x '/opt/it'"'"'s/quelt' ] && exec '/opt/it'"'"'s/quelt' hook cursor || echo '{"permission":"allow"}')"},
    };
    for (const Case& item : cases) {
        const std::string command = hook_command(item.agent, item.event, plain_command(item.program, item.agent));
        EXPECT_EQ(command, item.command);
        // The program path survives splitting in both places.
        const Words words = command_argv(command);
        // Counted from 0, the words are `[`, `-x`, the program, `]`, `&&`, `exec`, the program,
        // `hook` and the agent. That makes nine before the `||` part, with the program at 2 and 6;
        // the assertion keeps those two lookups in range.
        ASSERT_GE(words.size(), 9u) << command;
        EXPECT_EQ(words[2], item.program);
        EXPECT_EQ(words[6], item.program);
        // Taking the guard off must give the plain command character for character, not just the
        // same words.
        EXPECT_EQ(unguard(command), plain_command(item.program, item.agent));
        EXPECT_EQ(command_argv(unguard(command)), (Words{item.program, "hook", item.agent}));
        EXPECT_TRUE(is_ours(command)) << command;
    }
    // A command that cannot be split, here for want of a closing quote, is refused with an error
    // at writing time and never wrapped. A blank one has its own message.
    EXPECT_NE(test_support::value_error_message([] { hook_command("claude", "Stop", "'/q/quelt hook claude"); }), "");
    EXPECT_EQ(test_support::value_error_message([] { hook_command("claude", "Stop", " "); }),
              "the hook command is empty");
}

// The whole script sits in one double-quoted argument. The exit code is read with Get-Variable
// because the usual variable form would need a dollar sign, which the script text avoids. Without
// the final `exit`, the program's own code would not be handed on reliably to the agent.
TEST(HookCommands, WindowsCallForm) {
    WindowsHome home;
    const std::string head = R"(powershell.exe -NoProfile -Command ")";
    EXPECT_EQ(hook_command("codex", "PreToolUse", R"(C:\Users\dev\AppData\Local\Programs\quelt\quelt.exe hook codex)"),
              head +
                  R"(if (Test-Path -LiteralPath 'C:\Users\dev\AppData\Local\Programs\quelt\quelt.exe') { & )"
                  R"('C:\Users\dev\AppData\Local\Programs\quelt\quelt.exe' hook codex; )"
                  R"(exit (Get-Variable LASTEXITCODE -ValueOnly) }")");
    EXPECT_EQ(hook_command("codex", "Stop", R"(C:\Tools\quelt.exe hook codex)"),
              head + R"(if (Test-Path -LiteralPath 'C:\Tools\quelt.exe') { & 'C:\Tools\quelt.exe' hook codex; )"
                     R"(exit (Get-Variable LASTEXITCODE -ValueOnly) }")");
    // Bare words stay bare (any script); others are quoted; the path always is.
    EXPECT_EQ(hook_command_win("claude", "Stop", R"(quelt hook claude x/y "a b" it's été_1.2-x "")", "log"),
              head + R"(if (Test-Path -LiteralPath 'quelt') { & 'quelt' hook claude 'x/y' 'a b' 'it''s' )"
                     R"(été_1.2-x ''; exit (Get-Variable LASTEXITCODE -ValueOnly) }")");
    // Only the pair's own neutral answer gives an else-branch.
    EXPECT_EQ(hook_command_win("codex", "beforeReadFile", "q hook codex", "log").find(" else "), std::string::npos);
    // A text without words still gives a command.
    EXPECT_EQ(hook_command_win("codex", "Stop", "  ", "log"),
              head + "if (Test-Path -LiteralPath '') { & ''; exit (Get-Variable LASTEXITCODE -ValueOnly) }\"");
}

// The wrapper form for Cursor is compared whole with a stored text, so a change to the wrapper
// needs a new data file as well. Reading a wrapper back depends on the same fixed text.
TEST(HookCommands, CursorWrapperForm) {
    WindowsHome home;
    const std::string golden = data_file("cursor-before-shell-execution.txt");
    EXPECT_EQ(hook_command("cursor", "beforeShellExecution", R"("C:\Program Files\quelt\quelt.exe" hook cursor)"),
              golden);
    // With the log path given by hand the result is the same, which shows that hook_command takes
    // it from the data folder, here the QUELT_HOME of WindowsHome.
    EXPECT_EQ(hook_command_win("cursor", "beforeShellExecution", R"("C:\Program Files\quelt\quelt.exe" hook cursor)",
                               R"(C:\Users\dev\.quelt\hook-wrapper.log)"),
              golden);

    // An event without a neutral answer: the exit-code test alone, no answer, no else-branch.
    const std::string stop = hook_command("cursor", "stop", R"(C:\q\quelt.exe hook cursor)");
    // In the wrapper, `c` holds the exit code and `o` the output. Codes 0 and 2 are passed on
    // together with the output; any other code is written to the log and turned into exit 0.
    EXPECT_NE(stop.find("if (((Get-Variable c -ValueOnly) -notin 0,2)) { Add-Content"), std::string::npos);
    // This is how writing a neutral answer would begin, since ps_answer starts its expression with
    // `('`.
    EXPECT_EQ(stop.find("[Console]::Out.Write(('"), std::string::npos);
    EXPECT_NE(stop.find(".Length))); exit 0 }; [Console]::Out.Write((Get-Variable o -ValueOnly)); exit "
                        "(Get-Variable c -ValueOnly) }\""),
              std::string::npos);
    EXPECT_EQ(stop.find(" else "), std::string::npos);
    // The prompt event answers {"continue":true}, also in the else-branch.
    const std::string prompt = hook_command("cursor", "beforeSubmitPrompt", R"(C:\q\quelt.exe hook cursor)");
    EXPECT_TRUE(support::ends_with(prompt, ps_else(CONTINUE) + "\"")) << prompt;
    // Between the outer double quotes there is no double quote and no dollar sign.
    for (const std::string& command : {golden, stop, prompt}) {
        // The opening `powershell.exe -NoProfile -Command "` is 36 characters long, and the
        // closing quote is one more, hence size - 37. A double quote inside would end the argument
        // early, and a dollar sign could be expanded by a shell that reads the line first.
        const std::string inner = command.substr(36, command.size() - 37);
        EXPECT_EQ(inner.find_first_of("\"$"), std::string::npos) << inner;
    }
}

// An answer is JSON and needs double quotes, which the surrounding argument cannot hold. Each one
// is therefore spliced in as `[char]34` between single-quoted pieces, and a single quote is
// doubled. A text that ends in a double quote leaves an empty `''` as its last piece.
TEST(HookCommands, PowerShellPieces) {
    EXPECT_EQ(ps_answer(CONTINUE), "('{'+[char]34+'continue'+[char]34+':true}')");
    EXPECT_EQ(ps_answer("it's \"x\""), "('it''s '+[char]34+'x'+[char]34+'')");
    EXPECT_EQ(ps_else(""), "");
    EXPECT_EQ(ps_else(ALLOW), " else { ('{'+[char]34+'permission'+[char]34+':'+[char]34+'allow'+[char]34+'}') }");
    // The builders are functions of their arguments alone.
    EXPECT_EQ(hook_command_win("cursor", "stop", "q hook cursor", "L"),
              hook_command_win("cursor", "stop", "q hook cursor", "L"));
    // The log path is part of the command text, so another data folder gives another command for
    // the same hook.
    EXPECT_NE(hook_command_win("cursor", "stop", "q hook cursor", "L"),
              hook_command_win("cursor", "stop", "q hook cursor", "M"));
}

TEST(HookCommands, WrapperLog) {
    {
        // The inner block ends the Windows settings before the POSIX half begins. In both halves a
        // separator at the end of QUELT_HOME must not be doubled in the result.
        WindowsHome home;
        EXPECT_EQ(wrapper_log(), R"(C:\Users\dev\.quelt\hook-wrapper.log)");
        test_support::ScopedEnvironment slash("QUELT_HOME", R"(C:\Users\dev\.quelt\)");
        EXPECT_EQ(wrapper_log(), R"(C:\Users\dev\.quelt\hook-wrapper.log)");
    }
    // The flag is set to false explicitly, so this half does not depend on the platform the test
    // runs on.
    ScopedWindows posix(false);
    test_support::ScopedEnvironment data("QUELT_HOME", "/home/dev/.quelt/");
    EXPECT_EQ(wrapper_log(), "/home/dev/.quelt/hook-wrapper.log");
}

TEST(HookCommands, QueltCommandNamesTheRunningProgram) {
    const std::optional<std::string> program = quelt_local::runtime::running_binary();
    ASSERT_TRUE(program);
    EXPECT_EQ(quelt_command("claude"),
              support::posix_quote(*program) + " hook claude --data-folder " + support::posix_quote(named_data_folder()));
    // Only the quoting changes with the flag; the running program's path is the same one as above.
    ScopedWindows windows(true);
    EXPECT_EQ(quelt_command("codex"), win_quote(*program) + " hook codex --data-folder " + win_quote(named_data_folder()));
}

// The data folder is always named, the default one too, so that a QUELT_HOME
// set by an agent's own settings cannot move it.
TEST(HookCommands, QueltCommandAlwaysNamesItsDataFolder) {
    const std::optional<std::string> program = quelt_local::runtime::running_binary();
    ASSERT_TRUE(program);
    test_support::TemporaryFolder folder;
    const test_support::ScopedEnvironment home("HOME", folder.path().c_str());
    const std::string plain = support::posix_quote(*program) + " hook claude";
    struct Case {
        std::string quelt_home;
        std::string named;
    };
    // The doubled slash and the one at the end must both go, so that this spelling gives the same
    // command as the default folder.
    const std::string spelled = folder.path().string() + "//.quelt/";
    fs::create_directories(folder.path() / "real");
    // The default folder is a link on purpose. If links were resolved, the first two cases would
    // name `real` and fail; the third names `real` only because QUELT_HOME says so.
    fs::create_directory_symlink(folder.path() / "real", folder.path() / ".quelt");
    const std::string default_folder = (folder.path() / ".quelt").string();
    // An empty QUELT_HOME counts as not set. A relative one is made absolute against the current
    // folder, since the agent may run the hook from somewhere else: `relative/data/` becomes the
    // current path plus `/relative/data`.
    const Case cases[] = {
        {"", default_folder},
        {spelled, default_folder},
        {(folder.path() / "real").string(), (folder.path() / "real").string()},
        {"/srv/quelt data's", "/srv/quelt data's"},
        {"relative/data/", fs::current_path().string() + "/relative/data"},
    };
    for (const Case& item : cases) {
        const test_support::ScopedEnvironment data("QUELT_HOME", item.quelt_home.c_str());
        EXPECT_EQ(named_data_folder(), item.named) << item.quelt_home;
        EXPECT_EQ(quelt_command("claude"), plain + " --data-folder " + support::posix_quote(item.named))
            << item.quelt_home;
    }
}

// Every command the installer writes, for every agent, event and platform, is
// read back as the program's and gives back the plain command's words.
TEST(HookCommands, EveryWrittenCommandReadsBack) {
    struct Platform {
        bool windows;
        std::vector<std::string> programs;
    };
    // The paths cover what quoting has to survive: blanks, single quotes, `&`, parentheses and
    // letters outside ASCII. The upper-case QUELT.EXE must still be taken for the program, on both
    // platforms.
    const Platform platforms[] = {
        {false, {"/usr/local/bin/quelt", "/opt/My Tools/quelt", "/home/o'neil/bin/quelt", "/x/QUELT.EXE"}},
        {true,
         {R"(C:\Tools\quelt.exe)", R"(C:\Program Files\quelt\quelt.exe)", R"(C:\Users\o'neil\quelt.exe)",
          R"(D:\a&b (x)\QUELT.EXE)", R"(C:\Users\dév\quelt.exe)"}},
    };
    for (const Platform& platform : platforms) {
        // The flag must be set before any command is built, because plain_command, hook_command
        // and the readers below all depend on it.
        ScopedWindows windows(platform.windows);
        // The quote in the Windows data folder also ends up in the log path of the Cursor wrapper,
        // so that path is tested for quoting too.
        test_support::ScopedEnvironment data("QUELT_HOME", platform.windows ? R"(C:\Users\o'neil\.quelt)" : "/d");
        for (std::string_view agent : AGENTS) {
            // The events come from the adapter's own table, so one added there is tested here
            // without a change to this loop.
            for (const quelt_local::adapters::HookEntry& hook : quelt_local::hook::adapter_for(agent).hooks) {
                for (const std::string& program : platform.programs) {
                  // Each program without a data folder, and with one that needs quoting.
                  for (const std::string& folder : {std::string(), platform.windows ? std::string(R"(D:\my data's)")
                                                                                    : std::string("/my data's")}) {
                    const std::string plain = plain_command(program, agent, folder);
                    const std::string command = hook_command(agent, hook.event, plain);
                    const std::string where = command + " (" + std::string(hook.event) + ")";
                    Words words{program, "hook", std::string(agent)};
                    // These are the words the agent's command has to come down to. For claude with
                    // a folder on POSIX: the program, `hook`, `claude`, `--data-folder`, `/my
                    // data's`.
                    if (!folder.empty()) words.insert(words.end(), {"--data-folder", folder});
                    EXPECT_TRUE(is_ours(command)) << where;
                    EXPECT_EQ(unguard(command), plain) << where;
                    EXPECT_EQ(command_argv(unguard(command)), words) << where;
                    const std::optional<PlainHook> read = read_plain(command_argv(unguard(command)));
                    // An assertion, because `read` is dereferenced right after it.
                    ASSERT_TRUE(read) << where;
                    EXPECT_EQ(read->agent, agent) << where;
                    // A command without `--data-folder` is read back with no folder at all, which
                    // value_or turns into the empty string of this loop.
                    EXPECT_EQ(read->data_folder.value_or(""), folder) << where;
                    // The neutral answer of that very event, or none.
                    const std::string answer(fail_open(agent, hook.event));
                    // A missing answer shows differently on each platform: POSIX ends in `|| exit
                    // 0`, while on Windows ps_else gives an empty text and only the closing double
                    // quote is left.
                    const std::string tail = platform.windows ? ps_else(answer) + "\""
                                             : answer.empty() ? std::string(" || exit 0")
                                                              : " || echo " + support::posix_quote(answer);
                    EXPECT_TRUE(support::ends_with(command, tail)) << where;
                    if (platform.windows) {
                        EXPECT_EQ(command.find(" else {") == std::string::npos, answer.empty()) << where;
                    }
                    if (platform.windows) {
                        EXPECT_EQ(ps_inner(command), words) << where;
                        // The Windows commands of the other agents use the call form, which
                        // ps_inner reads but cursor_inner must refuse.
                        EXPECT_EQ(cursor_inner(command).has_value(), agent == "cursor") << where;
                    }
                  }
                }
            }
        }
    }
}

// Take a text, replace the first `from` by `to`.
std::string changed(std::string text, std::string_view from, std::string_view to) {
    const std::size_t at = text.find(from);
    // A piece that is not found fails the test. Otherwise a case would quietly run on the
    // unchanged command and prove nothing after the wrapper text had changed.
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// Each case alters one detail of a written command. The Cursor wrapper is matched closely, down to
// single blanks, while the call form allows more; a text that does not fit gives no words.
TEST(HookCommands, ReadingPowerShellFormsBack) {
    WindowsHome home;
    const std::string cursor = data_file("cursor-before-shell-execution.txt");
    const std::string codex = hook_command("codex", "PreToolUse", R"(C:\Tools\quelt.exe hook codex)");
    const std::string stop = hook_command("cursor", "stop", R"("C:\Program Files\quelt\quelt.exe" hook cursor)");
    const Words cursor_words{R"(C:\Program Files\quelt\quelt.exe)", "hook", "cursor"};
    const Words codex_words{R"(C:\Tools\quelt.exe)", "hook", "codex"};
    struct Case {
        std::string name, command;
        std::optional<Words> inner;
    };
    // In the wrapper, the event named for the log must go with the answer in the text:
    // beforeReadFile also answers with allow and passes, stop has no answer and fails. The log
    // path may be any quoted one. The call form takes extra blanks and another tested path, but
    // its else-branch must hold a known neutral answer: the continue one passes, `'x'` does not.
    const Case cases[] = {
        {"cursor wrapper", cursor, cursor_words},
        {"cursor stop", stop, cursor_words},
        {"codex call form", codex, codex_words},
        {"around white space", " \n\t" + cursor + "\u3000 ", cursor_words},
        {"powershell without .exe", changed(cursor, "powershell.exe", "powershell"), std::nullopt},
        {"doubled blank between words", changed(cursor, "' hook cursor)", "'  hook cursor)"), std::nullopt},
        {"doubled blank in the fixed text", changed(cursor, "Set-Variable k -Value 0", "Set-Variable k  -Value 0"),
         std::nullopt},
        {"another path in the test", changed(cursor, R"(-LiteralPath 'C:\Program Files\quelt\quelt.exe')",
                                             R"(-LiteralPath 'C:\Other\quelt.exe')"),
         std::nullopt},
        {"event with another answer", changed(cursor, "cursor beforeShellExecution:", "cursor stop:"), std::nullopt},
        {"event with the same answer", changed(cursor, "cursor beforeShellExecution:", "cursor beforeReadFile:"),
         cursor_words},
        {"another log path", changed(cursor, R"('C:\Users\dev\.quelt\hook-wrapper.log')", R"('D:\it''s\w.log')"),
         cursor_words},
        {"line feed among the words", changed(cursor, "' hook cursor)", "' hook\ncursor)"), std::nullopt},
        {"call form with a foreign else-branch", changed(codex, "ValueOnly) }\"", "ValueOnly) } else { 'x' }\""),
         std::nullopt},
        {"call form with another event's else-branch",
         changed(codex, "ValueOnly) }\"", "ValueOnly) }" + ps_else(CONTINUE) + "\""), codex_words},
        {"call form with extra blanks among the words", changed(codex, " hook codex;", "  hook   codex;"),
         codex_words},
        {"call form with another path in the test",
         changed(codex, R"(-LiteralPath 'C:\Tools)", R"(-LiteralPath 'C:\T)"), codex_words},
        {"wrap form", R"(powershell -NoProfile -Command "& 'C:\x\quelt.exe' hook claude")",
         Words{R"(C:\x\quelt.exe)", "hook", "claude"}},
        {"not a PowerShell form", "quelt hook claude", std::nullopt},
        {"not UTF-8", "powershell -NoProfile -Command \"& 'C:\\x\\quelt.exe' hook \xFF\"", std::nullopt},
    };
    for (const Case& item : cases) EXPECT_EQ(ps_inner(item.command), item.inner) << item.name;
    // cursor_inner accepts the wrapper alone, so a call form that ps_inner reads gives nothing
    // here.
    EXPECT_EQ(cursor_inner(codex), std::nullopt);
    EXPECT_EQ(cursor_inner(changed(cursor, "cursor beforeShellExecution:", "cursor stop:")), std::nullopt);
    // The words are quoted afresh for Windows: the path with a blank gets double quotes, the one
    // in the next check stays bare.
    EXPECT_EQ(unguard(cursor), R"("C:\Program Files\quelt\quelt.exe" hook cursor)");
    EXPECT_EQ(unguard(codex), R"(C:\Tools\quelt.exe hook codex)");
    EXPECT_EQ(command_argv(cursor), cursor_words);
    EXPECT_TRUE(is_ours(cursor));
    // Containing the program's path is not enough. An altered wrapper no longer counts as the
    // program's own command.
    EXPECT_FALSE(is_ours(changed(cursor, "powershell.exe", "powershell")));
}

TEST(HookCommands, CommandArgvByPlatform) {
    const std::string windows_plain = R"("C:\My Tools\quelt.exe" hook claude)";
    const std::string guarded = "  [ -x '/My Tools/quelt' ] && exec '/My Tools/quelt' hook claude || exit 0";
    EXPECT_EQ(command_argv(windows_plain), (Words{R"(C:\My Tools\quelt.exe)", "hook", "claude"}));
    // Under POSIX rules a backslash outside quotes is dropped and the next character kept, so
    // `C:\q\quelt.exe` turns into `C:qquelt.exe`. Inside the double quotes of the check above, a
    // backslash before an ordinary letter stays.
    EXPECT_EQ(command_argv(R"(C:\q\quelt.exe hook claude)"), (Words{R"(C:qquelt.exe)", "hook", "claude"}));
    // An unclosed quote gives an empty list and no error. With the Windows rules below, a single
    // quote is an ordinary character, so the same text has two words.
    EXPECT_EQ(command_argv("a 'b"), Words{});
    ScopedWindows windows(true);
    EXPECT_EQ(command_argv(R"(C:\q\quelt.exe hook claude)"), (Words{R"(C:\q\quelt.exe)", "hook", "claude"}));
    EXPECT_EQ(command_argv("a 'b"), (Words{"a", "'b"}));
    // The POSIX guard is split by shell rules even under the Windows flag: `'/My Tools/quelt'`
    // comes out as one word without its quotes. The blanks in front do not matter.
    EXPECT_EQ(command_argv(guarded), (Words{"[", "-x", "/My Tools/quelt", "]", "&&", "exec", "/My Tools/quelt",
                                            "hook", "claude", "||", "exit", "0"}));
}

// The guarantees the quoting routines give their callers, over random words.
TEST(HookCommands, QuotingRoundTrips) {
    // The pieces are whole characters, so a joined word is valid UTF-8. The double quote is not
    // among them; the round trip is tested without it.
    const std::vector<std::string> pieces = {"a", "Z", "9", " ", "\t", "&", "(", ")", "^", "|", "<", ">",
                                             "'", "\\", "%", "é", "日", "_", ".", "-"};
    // The fixed seed gives the same words on every run, so a failure can be repeated.
    std::mt19937 random(63);
    const auto word = [&](std::size_t most) {
        std::string text;
        // With `most` = 6 a word has 0 to 6 pieces, so empty words come up too and must survive as
        // words of their own.
        for (std::size_t count = random() % (most + 1); count > 0; --count) text += pieces[random() % pieces.size()];
        return text;
    };
    for (int round = 0; round < 2000; ++round) {
        Words words;
        for (std::size_t count = 1 + random() % 4; count > 0; --count) words.push_back(word(6));
        Words win_quoted, ps_quoted;
        for (std::size_t index = 0; index < words.size(); ++index) {
            win_quoted.push_back(win_quote(words[index]));
            // This mirrors the call form: the first word, the program, is always quoted, and a
            // later one stays bare only if it is not empty and has none of the listed characters.
            // `a.9` in second place stays bare; `a%` is quoted.
            const bool bare = index > 0 && !words[index].empty() &&
                              words[index].find_first_of(" \t&()^|<>'\\%") == std::string::npos;
            ps_quoted.push_back(bare ? words[index] : ps_quote(words[index]));
        }
        EXPECT_EQ(win_split(support::join(win_quoted, " ")), words);
        EXPECT_EQ(ps_split(support::join(ps_quoted, " ")), words);
        EXPECT_EQ(ps_split(ps_quote(words[0])), Words{words[0]});
    }
}

TEST(Install, EveryPatternCompiles) {
    const std::vector<const support::Regex*> all = patterns();
    // The number has to be raised when a pattern is added to the list.
    EXPECT_EQ(all.size(), 5u);
    // Compiling here brings a broken pattern to light in this test, with its text, and not at its
    // first use.
    for (const support::Regex* pattern : all) EXPECT_NO_THROW(pattern->compile_now()) << pattern->pattern();
}

class Detect : public ::testing::Test {
protected:
    // The folders are declared before the variables that point at them, so they exist when the
    // paths are read and are deleted only after HOME and PATH are restored. Both start empty,
    // which hides agents installed on the machine.
    test_support::TemporaryFolder home_folder, bin;
    test_support::ScopedEnvironment home{"HOME", home_folder.path().c_str()};
    test_support::ScopedEnvironment path{"PATH", bin.path().c_str()};

    void program(const std::string& name, fs::perms permissions) {
        test_support::write_file(bin.path() / name, "#!/bin/sh\n");
        fs::permissions(bin.path() / name, permissions);
    }
};

// An agent is found through its folder in HOME or through an executable on the PATH; either is
// enough.
TEST_F(Detect, FoldersFirstThenThePath) {
    EXPECT_EQ(detect(), Words{});
    // A file named like the folder is no folder; a program must be an executable file.
    test_support::write_file(home_folder.path() / ".cursor", "");
    // Three near misses are set up here: a file in place of the settings folder, a folder in place
    // of the program, and a program without the execute bit.
    fs::create_directory(bin.path() / "cursor");
    program("claude", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(detect(), Words{});
    program("codex", fs::perms::owner_all);
    EXPECT_EQ(detect(), Words{"codex"});
    fs::create_directory(home_folder.path() / ".claude");
    // The list keeps a fixed order, not that of discovery: claude comes before codex although
    // codex was there first. Its folder alone counts, since the claude program still cannot be
    // executed.
    EXPECT_EQ(detect(), (Words{"claude", "codex"}));
    // The file has to go first, because a link cannot be created over an existing name. A link to
    // a folder then counts as the folder.
    fs::remove(home_folder.path() / ".cursor");
    fs::create_directory_symlink(home_folder.path() / ".claude", home_folder.path() / ".cursor");
    EXPECT_EQ(detect(), (Words{"claude", "cursor", "codex"}));
}

}  // namespace
