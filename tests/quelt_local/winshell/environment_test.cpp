/*
 * Checks the model of a Windows environment that command words are expanded against, and the path
 * functions built on it. A Context is turned into an Env holding home, current folder, variables
 * and fallback values; Env expands references, and Paths uses it to make words absolute. Words
 * that still hold a reference after expansion are recognised by is_unresolved. The last tests
 * cover registry paths, slash conversion and the folding of PowerShell path expressions, which
 * need no Env.
 */
#include "quelt_local/winshell/environment.h"

#include <gtest/gtest.h>

#include <string>

#include "quelt_local/winshell/actions.h"
#include "quelt_local/winshell/reading.h"

namespace quelt_local::winshell {
namespace {

using resources::Context;

// Tests name only what they vary. An empty cwd or home is passed on as it is, which is how the
// fallbacks of Env are reached.
Context windows_context(std::string cwd = "C:\\work\\repo", std::string home = "C:\\Users\\alice",
                        resources::Environment env = {}) {
    return Context("devbox", std::move(cwd), std::move(home), "", "", std::move(env));
}

// Patterns are compiled on demand, so a malformed one would otherwise fail only once some command
// needed it. A pattern is covered here only if one of the three lists contains it.
TEST(WinshellPatterns, EveryPatternCompiles) {
    std::vector<const resources::LazyRe*> all = environment_patterns();
    const std::vector<const resources::LazyRe*> actions = action_patterns();
    all.insert(all.end(), actions.begin(), actions.end());
    const std::vector<const resources::LazyRe*> reading = reading_patterns();
    all.insert(all.end(), reading.begin(), reading.end());
    for (const resources::LazyRe* pattern : all) EXPECT_NO_THROW(pattern->get()) << pattern->pattern();
}

// The empty cwd falls back to home, and the trailing backslash of home is dropped. Expansion
// replaces just the reference: the text after it keeps its backslash, so %APPDATA%\x comes out
// with mixed separators until Paths normalises it. HOMEPATH is home without its drive.
TEST(WinshellEnv, ModelOfAWindowsHome) {
    const Env env(windows_context("", "C:\\Users\\alice\\"));
    EXPECT_EQ(env.home, "C:/Users/alice");
    EXPECT_EQ(env.cwd, "C:/Users/alice");
    EXPECT_EQ(env.expand("%APPDATA%\\x"), "C:/Users/alice/AppData/Roaming\\x");
    EXPECT_EQ(env.expand("%HOMEPATH%"), "/Users/alice");
    EXPECT_EQ(env.expand("%SystemRoot%"), "C:/Windows");
    EXPECT_EQ(env.expand("%ProgramFiles(x86)%"), "C:/Program Files (x86)");
    EXPECT_EQ(env.fallback.size(), 17u);
    EXPECT_EQ(env.fallback.front().first, "USERPROFILE");
    EXPECT_EQ(env.fallback.back(), (std::pair<std::string, std::string>{"COMSPEC", "C:/Windows/System32/cmd.exe"}));
}

// A POSIX home has no drive to split off, so HOMEPATH is the whole home and HOMEDRIVE is still C:.
// System folders such as PROGRAMFILES stay on the Windows drive.
TEST(WinshellEnv, ModelOfAPosixHomeKeepsItsFolders) {
    const Env env(windows_context("/work/app", "/home/alice"));
    EXPECT_EQ(env.cwd, "/work/app");
    EXPECT_EQ(env.value("HOMEDRIVE"), "C:");
    EXPECT_EQ(env.expand("%HOMEPATH%"), "/home/alice");
    EXPECT_EQ(env.expand("%PROGRAMFILES%"), "C:/Program Files");
    EXPECT_EQ(Env(windows_context("", "")).home, DEFAULT_HOME);
}

// Names are stored in upper case and values with forward slashes, but only if the value begins
// with a drive or is a network path. The token, the relative path and the POSIX path are left out,
// so references to them stay as written and count as unresolved.
TEST(WinshellEnv, OnlyPathValuedContextVariablesAreModelled) {
    const Env env(windows_context("C:\\w", "C:\\Users\\alice",
                                  {{"Path", "C:\\Windows;C:\\tools"},
                                   {"API_TOKEN", "tok-123"},
                                   {"ProgramFiles", "D:\\Apps"},
                                   {"SHARE", "\\\\srv\\s"},
                                   {"REL", "rel\\x"},
                                   {"POSIX", "/usr/bin"}}));
    EXPECT_EQ(env.env, (std::map<std::string, std::string, std::less<>>{
                           {"PATH", "C:/Windows;C:/tools"}, {"PROGRAMFILES", "D:/Apps"}, {"SHARE", "//srv/s"}}));
    // The context's own value wins over the model's default, which would have given C:/Program
    // Files.
    EXPECT_EQ(env.expand("%ProgramFiles%\\x"), "D:/Apps\\x");
    EXPECT_EQ(env.expand("$env:API_TOKEN"), "$env:API_TOKEN");
    EXPECT_TRUE(is_unresolved(env.expand("$env:API_TOKEN")));
}

TEST(WinshellEnv, Expand) {
    // Variable names are stored in lower case, which is how ${DIR} finds dir. Values are inserted
    // unchanged, backslashes included.
    Env env(windows_context());
    (*env.vars)["dir"] = "C:\\out";
    (*env.vars)["empty"] = "";
    // A name has to end where the reference ends: $PWDx is another variable and stays, and so does
    // $PROFILE with an unknown member. A PowerShell variable that is set but empty expands to
    // nothing, unlike an empty model value, which leaves its reference in place. A closing brace
    // after an unbraced $env:TEMP is ordinary text.
    const struct {
        const char* word;
        const char* expected;
    } cases[] = {
        {"%USERNAME% %CD% %RANDOM%", "%USERNAME% %CD% %RANDOM%"},
        {"100% %%i", "100% %%i"},
        {"$Env:UserProfile|${env:userprofile}", "C:/Users/alice|C:/Users/alice"},
        {"$HOME ${home}", "C:/Users/alice C:/Users/alice"},
        {"$PWD $pwd.Path $PWDx", "C:/work/repo C:/work/repo $PWDx"},
        {"$PROFILE", "C:/Users/alice/Documents/PowerShell/Microsoft.PowerShell_profile.ps1"},
        {"$PROFILE.CurrentUserAllHosts", "$PROFILE.CurrentUserAllHosts"},
        {"$dir\\a ${DIR}", "C:\\out\\a C:\\out"},
        {"[$empty]", "[]"},
        {"$unknown $_ $5", "$unknown $_ $5"},
        {"${env:TEMP}${env:", "C:/Users/alice/AppData/Local/Temp${env:"},
        {"$env:TEMP}x$env:TMP", "C:/Users/alice/AppData/Local/Temp}xC:/Users/alice/AppData/Local/Temp"},
    };
    for (const auto& test : cases) EXPECT_EQ(env.expand(test.word), test.expected) << test.word;
}

// Without its trailing slash this home is just "C:", which leaves HOMEPATH empty. Putting in the
// empty value would turn %HOMEPATH%\x into \x, a path at the root of the drive; keeping the
// reference marks the word as unresolved.
TEST(WinshellEnv, EmptyModelValuesLeaveTheReference) {
    const Env env(windows_context("C:\\w", "C:\\"));
    EXPECT_EQ(env.home, "C:");
    EXPECT_EQ(env.expand("%HOMEPATH%\\x"), "%HOMEPATH%\\x");
    EXPECT_EQ(env.expand("$env:HOMEPATH"), "$env:HOMEPATH");
    EXPECT_EQ(env.expand("%HOMEDRIVE%"), "C:");
}

// The loop stops at 10923 copies of six characters, 65538 in all. Searching for a closing brace
// from each opening to the end of the text would take quadratic time.
TEST(WinshellEnv, UnclosedBracedReferencesStayAsWritten) {
    const Env env(windows_context());
    std::string text;
    while (text.size() < 65536) text += "${env:";
    EXPECT_EQ(env.expand(text), text);
    EXPECT_EQ(env.expand(text + "}"), text + "}");
}

// $null, $true and $false are constants in any case, but only as the whole name, so $nullable is a
// variable. A dollar sign without a name and a single percent sign are plain text. The marker
// quelt_subst makes a word unresolved wherever it occurs in it.
TEST(WinshellEnv, UnresolvedWords) {
    const struct {
        const char* word;
        bool unresolved;
    } cases[] = {
        {"$null", false},     {"$true", false},     {"$FALSE", false},       {"$nullable", true},
        {"$_", true},         {"$5", true},         {"${x}", true},          {"$(x)", true},
        {"$?", true},         {"$env:X", true},     {"a$", false},           {"$ x", false},
        {"$$", false},        {"100%", false},      {"%%i", false},          {"%X%", true},
        {"quelt_subst", true}, {"aquelt_substb", true}, {"C:/x", false},
    };
    for (const auto& test : cases) EXPECT_EQ(is_unresolved(test.word), test.unresolved) << test.word;
}

// A word starting with a backslash takes the drive of the current folder. A drive without a slash
// is resolved from that drive's root, so C:notes.txt ignores C:/work/repo. Extra ".." steps stop
// at the root, a blank word means the current folder, and ~bob is an ordinary name because only a
// bare ~ stands for home.
TEST(WinshellPaths, AbsoluteFormsBelowAWindowsFolder) {
    const Env env(windows_context());
    const Paths paths(env);
    const struct {
        const char* word;
        const char* expected;
    } cases[] = {
        {"src\\main.c", "C:/work/repo/src/main.c"},
        {"..\\..\\..\\..", "C:/"},
        {"\\tmp\\x", "C:/tmp/x"},
        {"C:notes.txt", "C:/notes.txt"},
        {"d:data\\x", "D:/data/x"},
        {"\\\\server\\share\\x", "//server/share/x"},
        {"~\\x", "C:/Users/alice/x"},
        {"~", "C:/Users/alice"},
        {"~bob\\x", "C:/work/repo/~bob/x"},
        {"", "C:/work/repo"},
        {"   ", "C:/work/repo"},
        {"HKCU:\\Software\\Vendor", "HKCU:/Software/Vendor"},
        {"c:/Users/../Windows", "C:/Windows"},
        {"C:", "C:/"},
        {"\\\\?\\C:\\very\\long", "C:/very/long"},
        {"Env:\\Path", "C:/work/repo/Env:/Path"},
        {"%TEMP%\\a.txt", "C:/Users/alice/AppData/Local/Temp/a.txt"},
        {"$HOME/../bob", "C:/Users/bob"},
    };
    for (const auto& test : cases) EXPECT_EQ(paths.abs(test.word), test.expected) << test.word;
}

TEST(WinshellPaths, AbsoluteFormsBelowOtherFolders) {
    const Env lower_case(windows_context("c:/work"));
    EXPECT_EQ(Paths(lower_case).abs("x\\y"), "C:/work/x/y");
    EXPECT_EQ(Paths(lower_case).abs("\\x"), "c:/x");

    // Below a POSIX folder a leading backslash means the root /, with no drive added, while a word
    // with its own drive keeps it.
    const Env posix(windows_context("/home/alice/repo", "/home/alice"));
    const Paths paths(posix);
    const struct {
        const char* word;
        const char* expected;
    } cases[] = {
        {"src\\x.c", "/home/alice/repo/src/x.c"},
        {"\\x", "/x"},
        {"/x/../y", "/y"},
        {"C:\\x", "C:/x"},
        {"~/.ssh/id_rsa", "/home/alice/.ssh/id_rsa"},
        {"..\\..\\..\\..", "/"},
        {"%USERPROFILE%\\x", "/home/alice/x"},
        {"%APPDATA%", "/home/alice/AppData/Roaming"},
    };
    for (const auto& test : cases) EXPECT_EQ(paths.abs(test.word), test.expected) << test.word;

    // The double slash of a network path survives normalisation. The two ".." steps remove dir and
    // share, which leaves //srv.
    const Env unc(windows_context("\\\\srv\\share\\dir"));
    EXPECT_EQ(Paths(unc).abs("..\\..\\x"), "//srv/x");
}

// The new folder shows up although paths was built earlier, so Paths reads the model at each call
// instead of keeping a copy. The Env therefore has to outlive it.
TEST(WinshellPaths, ResolverSeesTheModelChange) {
    Env env(windows_context());
    const Paths paths(env);
    env.cwd = "D:/other";
    EXPECT_EQ(paths.abs("a"), "D:/other/a");
}

// Long and short hive names both become the short form in upper case, while the keys below keep
// their case. The hive must be followed by the end of the word, a slash or a single colon, which
// rules out HKLMX and HKCU::. Steps of ".." never climb above the hive.
TEST(WinshellWords, RegistryPath) {
    const struct {
        const char* word;
        std::optional<std::string> expected;
    } cases[] = {
        {"Registry::HKEY_LOCAL_MACHINE\\SOFTWARE\\", "HKLM:/SOFTWARE"},
        {"hkcu", "HKCU:"},
        {"HKCU:", "HKCU:"},
        {"HKCU:\\", "HKCU:"},
        {"HKCU:\\Software\\..\\..", "HKCU:"},
        {"hkey_users\\S-1\\x\\.\\y", "HKU:/S-1/x/y"},
        {"HKCR:/a//b/", "HKCR:/a/b"},
        {"HKCC://x", "HKCC:/x"},
        {"registry::hklm", "HKLM:"},
        {"HKLMX\\Software", std::nullopt},
        {"C:\\x", std::nullopt},
        {"HKCU::", std::nullopt},
        {"xHKCU:\\a", std::nullopt},
    };
    for (const auto& test : cases) EXPECT_EQ(registry_path(test.word), test.expected) << test.word;
}

TEST(WinshellWords, ForwardSlashForm) {
    EXPECT_EQ(to_fwd(""), "");
    EXPECT_EQ(to_fwd("\\\\?\\C:\\very\\long"), "C:/very/long");
    EXPECT_EQ(to_fwd("\\\\.\\pipe\\x"), "pipe/x");
    EXPECT_EQ(to_fwd("a\\..\\B"), "a/../B");
}

TEST(WinshellFoldPaths, FoldsLookupsAndJoinPath) {
    // Known folders become %NAME% references, which a later expansion resolves; an unknown folder
    // or a lookup with a scope stays as written. Join-Path is folded only inside brackets, and its
    // result is double-quoted so that it remains one word whose variables can still be expanded.
    // Exactly one backslash is put at the joint. Nested joins fold from the inside: first "a\b",
    // then "a\b\c".
    const struct {
        const char* command;
        const char* expected;
    } cases[] = {
        {"Remove-Item x", "Remove-Item x"},
        {"del ([Environment]::GetFolderPath('Desktop'))", "del (%USERPROFILE%\\Desktop)"},
        {"[System.Environment]::GetFolderPath([System.Environment+SpecialFolder]::Startup)",
         "%APPDATA%\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"},
        {"[environment]::getfolderpath( \"ApplicationData\" )", "%APPDATA%"},
        {"[Environment]::GetFolderPath('Fonts')", "[Environment]::GetFolderPath('Fonts')"},
        {"cat ([System.Environment]::GetEnvironmentVariable('TEMP'))", "cat (%TEMP%)"},
        {"[Environment]::GetEnvironmentVariable('PATH', 'User')",
         "[Environment]::GetEnvironmentVariable('PATH', 'User')"},
        {"gc (Join-Path $env:APPDATA 'Tool\\config.json')", "gc \"$env:APPDATA\\Tool\\config.json\""},
        {"gc (join-path -Path \"C:\\a\\\" -ChildPath '\\b')", "gc \"C:\\a\\b\""},
        {"(Join-Path (Join-Path a b) c)", "\"a\\b\\c\""},
        {"Join-Path a b", "Join-Path a b"},
    };
    for (const auto& test : cases) EXPECT_EQ(fold_paths(test.command), test.expected) << test.command;

    // Three passes at most.
    EXPECT_EQ(fold_paths("(Join-Path (Join-Path (Join-Path (Join-Path a b) c) d) e)"),
              "(Join-Path \"a\\b\\c\\d\" e)");
}

}  // namespace
}  // namespace quelt_local::winshell
