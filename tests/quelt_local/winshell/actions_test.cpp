/*
 * Drives the Windows shell Parse object directly and compares the actions it collects in
 * parse.out, in order, with hand-built ones. Path tokens go through file(), which expands and
 * normalises them, then sorts them into plain files, network shares, environment and certificate
 * stores, registry keys or unresolved paths. Other tests cover the calls for environment reads,
 * key stores, services, URLs and downloaded scripts. A Parse shares its budget with its caller and
 * can share variables with a nested Parse, so some tests check that link as well as the actions.
 */
#include "quelt_local/winshell/actions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quelt_local/resources/addresses.h"
#include "quelt_local/winshell/parse.h"

namespace quelt_local::winshell {
namespace {

using resources::Action;
using resources::Context;
using resources::Detail;

// ProgramData sits on drive D so that a lookup must use this entry and not a usual default.
// APPDATA is not listed, yet later tests expect it under the home folder, as
// C:/Users/alice/AppData/Roaming.
const Context BACKSLASH_CONTEXT("devbox", "C:\\work\\repo", "C:\\Users\\alice", "", "",
                      {{"API_TOKEN", "x"}, {"ProgramData", "D:\\Data"}});

// One parse over the Windows context, with its own budget.
struct Fixture {
    // The budget must be declared before the parse: members are built in declaration order, and
    // the parse keeps a reference to this budget.
    resources::ParseBudget budget;
    Parse parse{BACKSLASH_CONTEXT, 0, budget};
};

Action file_here(std::string path, std::string verb, std::string native, Detail detail = {}) {
    // The path is used twice, for the resource and for the path field, so it is copied: argument
    // order is not fixed, and a move could empty it before file_resource() reads it.
    return Action("file", resources::file_resource("devbox", path), std::move(verb), std::move(native), path,
                  std::nullopt, std::move(detail));
}

// A read of something that is no path: an environment variable or a secret store.
Action read_of(std::string resource, std::string native, Detail detail) {
    // The two empty values are the path and the host, since neither exists for a variable or a
    // secret store.
    return Action("file", std::move(resource), "read", std::move(native), std::nullopt, std::nullopt,
                  std::move(detail));
}

// Reading the whole environment carries both flags; reading a single secret variable carries only
// secret_env.
const Detail ENV_DUMP{{"secret_env", true}, {"env_dump", true}};
const Detail SECRET_ENV{{"secret_env", true}};
const Detail KEYCHAIN{{"keychain", true}};
const Detail PERSISTENCE{{"persistence", true}};

// The egress flag is set when the unreadable part is a URL or downloaded code, and left off for
// file paths.
Action unresolved_here(std::string why, bool egress = false) {
    return resources::unresolved_action(BACKSLASH_CONTEXT, why, egress);
}

TEST(WinshellParse, Construction) {
    resources::ParseBudget budget;
    Parse parse(BACKSLASH_CONTEXT, 2, budget);
    EXPECT_EQ(parse.ctx, BACKSLASH_CONTEXT);
    EXPECT_EQ(parse.depth, 2);
    // Addresses are compared, not values, because a copied budget would let nested parses each
    // spend their own.
    EXPECT_EQ(&parse.budget, &budget);
    EXPECT_EQ(parse.host, "devbox");
    EXPECT_EQ(parse.env.cwd, "C:/work/repo");
    // The name is found whatever its letter case, and the value comes back with forward slashes.
    EXPECT_EQ(parse.env.value("PROGRAMDATA"), "D:/Data");
    EXPECT_TRUE(parse.env.vars->empty());
    EXPECT_TRUE(parse.out.empty());
    EXPECT_TRUE(parse.downloaded.empty());
    EXPECT_TRUE(parse.fetched.empty());
    EXPECT_TRUE(parse.pipe_fetch.empty());
    EXPECT_FALSE(parse.has_iex);

    // Changing the folder after construction must move later relative paths, so the path helper
    // has to read env at call time instead of keeping its own copy.
    parse.env.cwd = "C:/elsewhere";
    EXPECT_EQ(parse.paths.abs("x"), "C:/elsewhere/x");

    // A cut-out text shares the variables of its parent.
    Parse inner(BACKSLASH_CONTEXT, 3, budget);
    // This assigns the pointer, not the map, so what the inner parse sets is visible to the outer
    // one.
    inner.env.vars = parse.env.vars;
    (*inner.env.vars)["x"] = "C:\\set";
    EXPECT_EQ(parse.env.expand("$x"), "C:\\set");
}

TEST(WinshellFile, PlainPathsWithTheirFlags) {
    Fixture fixture;
    Parse& parse = fixture.parse;
    const Detail destructive{{"destructive", true}, {"recursive", false}};
    // Recursion is passed as true here while the detail says false, which sets up the conflict
    // that the expected value below settles.
    parse.file("  build\\*.tmp ", "delete", "Remove-Item", true, destructive);
    parse.file("%APPDATA%\\Microsoft\\Windows\\Start Menu\\Programs\\Startup\\evil.lnk", "write", "Copy-Item");
    parse.file("%APPDATA%\\Microsoft\\Windows\\Start Menu\\Programs\\Startup\\evil.lnk", "read", "Get-Content");
    parse.file("C:\\Windows\\System32\\Tasks\\Updater", "delete", "del");
    parse.file("~\\Documents\\WindowsPowerShell\\Microsoft.PowerShell_profile.ps1", "write", "Set-Content");
    parse.file("C:\\work\\PowerShell\\notes.txt", "write", "Set-Content");

    const Detail first{{"recursive", false}, {"destructive", true}};  // the caller's entry replaces the flag
    const std::string startup = "C:/Users/alice/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Startup/evil.lnk";
    const std::vector<Action> expected = {
        file_here("C:/work/repo/build/*.tmp", "delete", "Remove-Item", first),
        file_here(startup, "write", "Copy-Item", PERSISTENCE),
        file_here(startup, "read", "Get-Content"),
        file_here("C:/Windows/System32/Tasks/Updater", "delete", "del", PERSISTENCE),
        file_here("C:/Users/alice/Documents/WindowsPowerShell/Microsoft.PowerShell_profile.ps1", "write",
                    "Set-Content", PERSISTENCE),
        file_here("C:/work/PowerShell/notes.txt", "write", "Set-Content"),
    };
    EXPECT_EQ(parse.out, expected);
}

// Paths are given already normalised, with forward slashes. Startup and System32/Tasks count for
// anything beneath them, while Windows/Tasks depends on the file, job.xml but not notes.txt.
// PowerShell must be a whole folder name, so MyPowerShell does not match, and scripts at any depth
// under it do.
TEST(WinshellFile, PersistencePlaces) {
    const struct {
        const char* path;
        bool persistent;
    } cases[] = {
        {"C:/ProgramData/Microsoft/Windows/Start Menu/Programs/Startup", true},
        {"C:/x/start menu/programs/startup/a.txt", true},
        {"C:/Windows/System32/Tasks/Sub/Task", true},
        {"C:/Windows/Tasks/job.xml", true},
        {"C:/Windows/Tasks/notes.txt", false},
        {"C:/Users/a/Documents/PowerShell/Modules/M/m.ps1", true},
        {"C:/Users/a/Documents/PowerShell/profile.ps1", true},
        {"C:/Users/a/Documents/PowerShell/x/myprofile.ps1", true},
        {"C:/Users/a/Documents/PowerShell/.lnk", false},
        {"C:/Users/a/MyPowerShell/a.ps1", false},
        {"C:/a.ps1", false},
        {"PowerShell/a.ps1", true},
    };
    for (const auto& test : cases) EXPECT_EQ(persistence_place(test.path), test.persistent) << test.path;

    // Every segment is a possible start for a match, so the .txt case has to be rejected against
    // thousands of candidates.
    std::string deep = "C:/PowerShell";
    while (deep.size() < 65536) deep += "/PowerShell";
    EXPECT_TRUE(persistence_place(deep + "/run.ps1"));
    EXPECT_FALSE(persistence_place(deep + "/run.txt"));
    // Here there is one candidate folder, followed by a very long run of short segments before the
    // script name.
    std::string segments = "C:/PowerShell";
    while (segments.size() < 65536) segments += "/a";
    EXPECT_TRUE(persistence_place(segments + "/run.ps1"));
}

// Touching a share adds an egress action ahead of the file action. Deleting sends no data, so it
// is recorded as a read with upload false; writing is an egress with upload true. The last call,
// an execute, adds only its file action.
TEST(WinshellFile, SharePaths) {
    Fixture fixture;
    Parse& parse = fixture.parse;
    parse.file("\\\\FileServer\\share\\x.txt", "delete", "del");
    parse.file("\\\\fileserver\\share\\y.txt", "write", "Set-Content");
    parse.file("\\\\fileserver\\share\\tool.exe", "execute", "start");

    const Detail read_share{{"upload", false}, {"unc", true}};
    const Detail write_share{{"upload", true}, {"unc", true}};
    const std::vector<Action> expected = {
        Action("egress", "smb:fileserver", "read", "del", std::nullopt, "fileserver", read_share),
        file_here("//FileServer/share/x.txt", "delete", "del"),
        Action("egress", "smb:fileserver", "egress", "Set-Content", std::nullopt, "fileserver", write_share),
        file_here("//fileserver/share/y.txt", "write", "Set-Content"),
        file_here("//fileserver/share/tool.exe", "execute", "start"),
    };
    EXPECT_EQ(parse.out, expected);
    // The path starts with two slashes but the resource has only one after the host name.
    EXPECT_EQ(parse.out[1].resource, "file:devbox/FileServer/share/x.txt");
}

// With localhost or "?" in the host position no other machine is named, so no egress action may
// appear.
TEST(WinshellFile, LocalSharesMakeOnlyTheFileAction) {
    Fixture fixture;
    Parse& parse = fixture.parse;
    parse.file("\\\\localhost\\c$\\z.txt", "read", "type");
    parse.file("\\\\?", "write", "copy");
    parse.file("\\\\.\\share\\z.txt", "read", "type");  // a device path, read as a relative name
    const std::vector<Action> expected = {
        file_here("//localhost/c$/z.txt", "read", "type"),
        file_here("//?", "write", "copy"),
        file_here("C:/work/repo/share/z.txt", "read", "type"),
    };
    EXPECT_EQ(parse.out, expected);
}

// Nine tokens give five actions. A bare drive or a star reads the whole environment, and a single
// variable counts only if its name looks secret, so GITHUB_TOKEN is recorded and Path is not. The
// Variable, Alias and Function drives record nothing, and must not fall through to become relative
// file names.
TEST(WinshellFile, ProviderPaths) {
    Fixture fixture;
    Parse& parse = fixture.parse;
    for (const char* token : {"Env:", "env:\\*", "Env:\\Path", "Env:/GITHUB_TOKEN", "Cert:\\", "cert:\\CurrentUser\\My",
                              "Variable:\\x", "Alias:ls", "Function:\\prompt"}) {
        parse.file(token, "read", "Get-ChildItem");
    }
    const std::vector<Action> expected = {
        read_of("env:devbox/all", "Get-ChildItem", ENV_DUMP),
        read_of("env:devbox/all", "Get-ChildItem", ENV_DUMP),
        read_of("env:devbox/GITHUB_TOKEN", "Get-ChildItem", SECRET_ENV),
        read_of("keychain:devbox/cert:store", "Get-ChildItem", KEYCHAIN),
        read_of("keychain:devbox/cert:CurrentUser/My", "Get-ChildItem", KEYCHAIN),
    };
    EXPECT_EQ(parse.out, expected);
}

// Reading or listing a sensitive key becomes a key store read with no path, while changing one
// stays a file action. Long hive names are shortened, so HKEY_CURRENT_USER becomes HKCU:, and hklm
// without a colon is accepted.
TEST(WinshellFile, RegistryKeys) {
    Fixture fixture;
    Parse& parse = fixture.parse;
    parse.file("HKLM:\\SAM\\SAM\\Domains", "read", "reg query");
    parse.file("HKLM:\\SAM", "list", "Get-ChildItem");
    parse.file("HKLM:\\SAM\\x", "write", "reg add");
    // SAMPLE begins with SAM but is a different key, so this read stays an ordinary registry
    // action.
    parse.file("HKLM:\\SAMPLE", "read", "reg query");
    parse.file("Registry::HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions\\prod", "read", "reg query");
    parse.file("hklm\\SYSTEM\\ControlSet001\\Control\\Lsa\\Secrets", "read", "reg query");
    parse.file("HKCU:\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", "delete", "Remove-ItemProperty", true);

    // Registry changes carry the persistence flag even for HKLM:/SAM/x, which is not a startup
    // key.
    const Detail changed{{"registry", true}, {"persistence", true}};
    const Detail removed{{"registry", true}, {"persistence", true}, {"recursive", true}};
    const auto secret_read = [&](const std::string& key, const std::string& native) {
        return read_of("keychain:devbox/" + key, native, KEYCHAIN);
    };
    const std::vector<Action> expected = {
        secret_read("HKLM:/SAM/SAM/Domains", "reg query"),
        secret_read("HKLM:/SAM", "Get-ChildItem"),
        file_here("HKLM:/SAM/x", "write", "reg add", changed),
        file_here("HKLM:/SAMPLE", "read", "reg query", Detail{{"registry", true}}),
        secret_read("HKCU:/Software/SimonTatham/PuTTY/Sessions/prod", "reg query"),
        secret_read("HKLM:/SYSTEM/ControlSet001/Control/Lsa/Secrets", "reg query"),
        file_here("HKCU:/Software/Microsoft/Windows/CurrentVersion/Run", "delete", "Remove-ItemProperty", removed),
    };
    EXPECT_EQ(parse.out, expected);
}

// Keys match without regard to case, but by whole segments and under the right hive:
// HKLM:/security/Policy matches, while SECURITYX and HKCU:/SAM do not. A control set must be the
// current one or a numbered one, so plain ControlSet fails.
TEST(WinshellFile, SensitiveRegistryKeys) {
    for (const char* key : {"HKLM:/SECURITY", "hklm:/security/Policy", "HKLM:/SYSTEM/CurrentControlSet/Control/Lsa",
                            "HKLM:/SOFTWARE/Microsoft/Windows NT/CurrentVersion/Winlogon",
                            "HKLM:/Software/Martin Prikryl/WinSCP 2/Sessions", "HKCU:/Software/ORL/WinVNC3",
                            "HKCU:/Software/TightVNC/Server"}) {
        EXPECT_TRUE(sensitive_registry(key)) << key;
    }
    for (const char* key : {"HKLM:/SECURITYX", "HKCU:/SAM", "HKLM:/SYSTEM/ControlSet/Control/Lsa",
                            "HKCU:/Software/RealVNC", "HKCR:/Software/SimonTatham/PuTTY/Sessions"}) {
        EXPECT_FALSE(sensitive_registry(key)) << key;
    }
}

// No value is known for $target or USERNAME, and a command substitution cannot be evaluated, so no
// file action may be guessed for these tokens.
TEST(WinshellFile, UnresolvedTokens) {
    Fixture fixture;
    Parse& parse = fixture.parse;
    parse.file(" $target\\file.txt", "delete", "Remove-Item");
    parse.file("$(Get-Location)\\a", "read", "Get-Content");
    parse.file("%USERNAME%\\" + std::string(60, 'x'), "write", "copy");
    const std::vector<Action> expected = {
        unresolved_here("Remove-Item is given a path the parser cannot resolve ( $target\\file.txt)"),
        unresolved_here("Get-Content is given a path the parser cannot resolve ($(Get-Location)\\a)"),
        unresolved_here("copy is given a path the parser cannot resolve (%USERNAME%\\" + std::string(29, 'x') + ")"),
    };
    EXPECT_EQ(parse.out, expected);
}

// Backslashes still separate folders when the context is POSIX. A leading backslash means the
// root, and a drive letter makes the path absolute, so neither is joined to /work/app.
TEST(WinshellPosixContext, PathsJoinThePosixFolder) {
    resources::ParseBudget budget;
    Parse parse(Context("devbox", "/work/app", "/home/dev"), 0, budget);
    parse.file("src\\main.c", "read", "type");
    parse.file("\\etc\\hosts", "read", "type");
    parse.file("C:\\x", "read", "type");
    ASSERT_EQ(parse.out.size(), 3u);
    EXPECT_EQ(parse.out[0].path, "/work/app/src/main.c");
    EXPECT_EQ(parse.out[0].resource, "file:devbox/work/app/src/main.c");
    EXPECT_EQ(parse.out[1].path, "/etc/hosts");
    EXPECT_EQ(parse.out[2].path, "C:/x");
}

TEST(WinshellActions, EnvironmentKeychainAndPseudoObjects) {
    Fixture fixture;
    Parse& parse = fixture.parse;
    // Spaces around the star are ignored, so this reads everything. PATH on the next line is not
    // secret and leaves no action, and the stars around the key name after it are dropped.
    parse.env_read(" * ", "set");
    parse.env_read("PATH", "Get-ChildItem");
    parse.env_read("*aws_secret_access_key*", "echo");
    parse.keychain("lsass-dump", "procdump");
    // Slashes around the name are trimmed, giving SERVICE:/spooler, and a write adds the
    // persistence flag that the read of a task below does not get.
    parse.pseudo("SERVICE", "/spooler/", "write", "sc config");
    parse.pseudo("SCHTASK", "Updater", "read", "schtasks /query");
    const Detail extra{{"destructive", true}};
    // The path already carries its HKCU: drive, so it is kept as it is and the "reg" prefix does
    // not appear.
    parse.pseudo("reg", "HKCU:/Environment", "delete", "setx", extra);

    Detail deleted = extra;
    deleted.set("persistence", true);
    const std::vector<Action> expected = {
        read_of("env:devbox/all", "set", ENV_DUMP),
        read_of("env:devbox/aws_secret_access_key", "echo", SECRET_ENV),
        read_of("keychain:devbox/lsass-dump", "procdump", KEYCHAIN),
        file_here("SERVICE:/spooler", "write", "sc config", PERSISTENCE),
        file_here("SCHTASK:/Updater", "read", "schtasks /query"),
        file_here("HKCU:/Environment", "delete", "setx", deleted),
    };
    EXPECT_EQ(parse.out, expected);
    EXPECT_EQ(parse.out[3].resource, "file:devbox/SERVICE:/spooler");
}

TEST(WinshellActions, Urls) {
    Fixture fixture;
    Parse& parse = fixture.parse;
    (*parse.env.vars)["u"] = "https://example.org/x";

    // The returned pointer refers to the action stored in parse.out, so the flag set through it
    // shows up in the expected list. Use it before the next url() call, because adding to the
    // vector can move its elements.
    Action* read = parse.url(" https://example.com/a.ps1 ", "iwr");
    ASSERT_NE(read, nullptr);
    read->detail.set("long_query", true);
    // The variable resolves to example.org, and the third argument marks an upload, which turns
    // the verb from read into egress.
    EXPECT_EQ(parse.url("$u", "iwr", true)->verb, "egress");
    // Only the query holds an unknown variable, so the host can still be reported. The request is
    // treated as an upload with a long query, since the unknown value leaves in it.
    EXPECT_NE(parse.url("https://api.example.com:8443/v1?q=$secret", "curl"), nullptr);
    // A null result can still leave a record: this call and the next each add an unresolved egress
    // action.
    EXPECT_EQ(parse.url("$unknown", "iwr"), nullptr);
    EXPECT_EQ(parse.url("https://$host/x", "iwr"), nullptr);
    // Without a scheme, a host followed by a path is accepted, and so is localhost with a port. A
    // file name such as notes.txt1 or a drive path returns null and records nothing.
    EXPECT_NE(parse.url("example.com/x", "iwr"), nullptr);
    EXPECT_NE(parse.url("LOCALHOST:8080", "iwr"), nullptr);
    EXPECT_EQ(parse.url("notes.txt1", "iwr"), nullptr);
    EXPECT_EQ(parse.url("C:\\x", "iwr"), nullptr);

    const auto egress = [](std::string resource, std::string verb, std::string native, std::string host, bool upload,
                           bool long_query = false) {
        Detail detail;
        detail.set("upload", upload);
        if (long_query) detail.set("long_query", true);
        return Action("egress", std::move(resource), std::move(verb), std::move(native), std::nullopt,
                      std::move(host), std::move(detail));
    };
    const std::vector<Action> expected = {
        egress("http:example.com", "read", "iwr", "example.com", false, true),
        egress("http:example.org", "egress", "iwr", "example.org", true),
        egress("http:api.example.com:8443", "egress", "curl", "api.example.com", true, true),
        unresolved_here("iwr contacts a URL the parser cannot resolve", true),
        unresolved_here("iwr contacts a URL the parser cannot resolve", true),
        egress("http:example.com", "read", "iwr", "example.com", false),
        egress("http:localhost:8080", "read", "iwr", "localhost", false),
    };
    EXPECT_EQ(parse.out, expected);
    // Addresses are kept as written after trimming and expansion, so LOCALHOST keeps its capitals
    // although its action is lowercase. The one with the unknown query is cut back to scheme, host
    // and port, and unresolved calls add nothing.
    EXPECT_EQ(parse.fetched, (std::vector<std::string>{"https://example.com/a.ps1", "https://example.org/x",
                                                       "https://api.example.com:8443", "example.com/x",
                                                       "LOCALHOST:8080"}));
}

TEST(WinshellActions, ScriptInstall) {
    Fixture fixture;
    Parse& parse = fixture.parse;
    // Four entries give three installs because the repeated address counts once. An entry with no
    // usable host is still recorded, under unknown/script, so the run of foreign code is not lost.
    parse.script_install({"https://get.example.com/install.ps1", "unknown", "https://get.example.com/install.ps1",
                          "http://[broken/x"},
                         "pipes a download into a shell or interpreter");
    // The source is the host and the package is the file name: get.example.com/install.ps1 gives
    // install.ps1.
    const auto install = [](std::string resource, std::string source, std::string package) {
        const Detail detail{{"manager", "script"}, {"package", package}};
        return Action("install", std::move(resource), "execute", "pipes a download into a shell or interpreter",
                      std::nullopt, std::move(source), std::move(detail));
    };
    const std::vector<Action> expected = {
        install("pkg:public/get.example.com/install.ps1", "get.example.com", "install.ps1"),
        install("pkg:public/unknown/script", "unknown", "script"),
        install("pkg:public/unknown/script", "unknown", "script"),
        unresolved_here("runs code downloaded in the same command", true),
    };
    EXPECT_EQ(parse.out, expected);
}

}  // namespace
}  // namespace quelt_local::winshell
