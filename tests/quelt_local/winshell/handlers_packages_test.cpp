// The Windows package managers, through whole command lines.
#include "quelt_local/winshell/handlers_packages.h"

#include <gtest/gtest.h>

#include <string>

#include "system_fixture.h"

namespace quelt_local::winshell {
namespace {

using namespace testing;

// The install of `package` (its bare name) by `manager` from `source`, at `address`.
Action install(const std::string& address, const std::string& manager, const std::string& source,
               const std::string& package, const std::string& native) {
    // The address is passed in rather than built from the source and package, because the two can
    // differ: for a manifest the package keeps its backslashes (manifest:C:\m\app.yaml) while the
    // address has underscores (manifest:C:_m_app.yaml). The source goes in as the action's host.
    return Action("install", address, "execute", native, std::nullopt, source,
                  Detail{{"manager", manager}, {"package", package}});
}

// A blank value falls back to the caller's default host. Other values are matched as source names
// regardless of case and surrounding blanks, so " MSStore " finds the msstore host. A URL gives
// its host in lower case without the trailing dot, and whatever is left gives "unknown", never the
// default.
TEST(WinshellPackageSources, SourceOptionsToHosts) {
    const struct {
        const char* value;
        const char* host;
    } cases[] = {
        {"", "fallback.example"},
        {"  ", "fallback.example"},
        {"winget", "cdn.winget.microsoft.com"},
        {" MSStore ", "storeedgefd.dsx.mp.microsoft.com"},
        {"chocolatey", "community.chocolatey.org"},
        {"PSGallery", "www.powershellgallery.com"},
        {"PowerShellGallery", "www.powershellgallery.com"},
        {"nuget.org", "api.nuget.org"},
        // No row of their own: a manager's name is no source name.
        {"choco", "unknown"},
        {"scoop", "unknown"},
        {"SomeFeed", "unknown"},
        {"https://Pkgs.Corp.Example./nuget/v3/index.json", "pkgs.corp.example"},
        {"file:///C:/feed", "unknown"},
        // An authority the URL reading refuses names no host.
        {"http://[::1/feed", "unknown"},
    };
    // The fallback is a host that no source name maps to, so a row expecting it can pass only
    // through the blank-value path.
    for (const auto& test : cases) EXPECT_EQ(source_host(test.value, "fallback.example"), test.host) << test.value;
}

// The package may come from --id, --name, -q or a bare word, and the default host applies only
// when no source is given: SomeFeed gives "unknown". A name with blanks keeps its first word, so
// "Visual Studio Code" becomes Visual.
TEST(WinshellWinget, InstallsFromTheSourceNamedOrWingetsOwn) {
    // The source fills both the address and the host, so one argument keeps the two in step.
    const auto winget = [](const std::string& source, const std::string& package) {
        return install("pkg:public/" + source + "/" + package, "winget", source, package, "winget install");
    };
    // An empty list means the line must give no action, as for searching, listing and
    // uninstalling. An install that names no package still counts, under the placeholder
    // "package"; "install install" ends there too, since a word equal to the verb is not taken as
    // a package.
    check_lines({
        {"winget install --id Git.Git", {winget("cdn.winget.microsoft.com", "Git.Git")}},
        {"winget install vscode -s msstore", {winget("storeedgefd.dsx.mp.microsoft.com", "vscode")}},
        {"winget install vscode --source SomeFeed", {winget("unknown", "vscode")}},
        {"winget install --source=msstore --name \"Visual Studio Code\"",
         {winget("storeedgefd.dsx.mp.microsoft.com", "Visual")}},
        {"winget add -q Mozilla.Firefox", {winget("cdn.winget.microsoft.com", "Mozilla.Firefox")}},
        // An option's value is never the package.
        {"winget install -s msstore 9NBLGGH4NNS1", {winget("storeedgefd.dsx.mp.microsoft.com", "9NBLGGH4NNS1")}},
        {"winget install --version 2.45.1 --scope machine Git.Git", {winget("cdn.winget.microsoft.com", "Git.Git")}},
        {"winget upgrade --all", {winget("cdn.winget.microsoft.com", "package")}},
        {"winget install install", {winget("cdn.winget.microsoft.com", "package")}},
        {"winget search git", {}},
        {"winget list", {}},
        {"winget uninstall x", {}},
        {"winget", {}},
    });
    // A manifest is read, and its install comes from no known source.
    EXPECT_EQ(read("winget install --manifest C:\\m\\app.yaml"),
              (Actions{file_action("C:/m/app.yaml", "read", "winget"),
                       install("pkg:public/unknown/manifest:C:_m_app.yaml", "winget", "unknown",
                               "manifest:C:\\m\\app.yaml", "winget install")}));
}

// A local package file gives only a read, while a URL gives the web request followed by an install
// whose manager is "msi", not "msiexec". Logs come before the package even when /i stands first on
// the line.
TEST(WinshellMsiexec, PackageFilesAreReadAndPackageUrlsInstalled) {
    // The install is named after the last path segment, app-1.2.msi, and its source is the host;
    // the tools folder appears in neither.
    const std::string url = "https://dl.example.com/tools/app-1.2.msi";
    // Relative names resolve against the agent's folder, so app.msi becomes C:/work/repo/app.msi.
    // A property such as INSTALLDIR=C:\x is not mistaken for a package, though it holds a path.
    check_lines({
        {"msiexec /i C:\\setup\\app.msi /qn", {file_action("C:/setup/app.msi", "read", "msiexec")}},
        {"msiexec /i " + url + " /qn",
         {web(url, "msiexec"),
          install("pkg:public/dl.example.com/app-1.2.msi", "msi", "dl.example.com", "app-1.2.msi", "msiexec /i")}},
        // Log files are written first, each of them.
        {"msiexec /i app.msi /L*V C:\\logs\\i.log",
         {file_action("C:/logs/i.log", "write", "msiexec"), file_action("C:/work/repo/app.msi", "read", "msiexec")}},
        {"msiexec /lv a.log /package b.msi /l c.log",
         {file_action("C:/work/repo/a.log", "write", "msiexec"), file_action("C:/work/repo/c.log", "write", "msiexec"),
          file_action("C:/work/repo/b.msi", "read", "msiexec")}},
        // An attached path; a later switch replaces it, and /qn is no path.
        {"msiexec /iC:\\setup\\app.msi /qn", {file_action("C:/setup/app.msi", "read", "msiexec")}},
        {"msiexec /iold.msi /a new.msi", {file_action("C:/work/repo/new.msi", "read", "msiexec")}},
        {"msiexec app.msi", {file_action("C:/work/repo/app.msi", "read", "msiexec")}},
        {"msiexec /qn INSTALLDIR=C:\\x", {}},
        // Uninstalling adds nothing but its logs.
        {"msiexec /x '{0F1E2D3C-0000-1111-2222-333344445555}' /qn", {}},
        {"msiexec /uninstall app.msi /l x.log", {file_action("C:/work/repo/x.log", "write", "msiexec")}},
        {"msiexec", {}},
    });
    // Unquoted in PowerShell, the product code is a script block: its stages stand apart.
    EXPECT_EQ(read("msiexec /x {GUID} /qn"), joined({posix({"GUID"}), posix({"/qn"})}));
}

// Each package named gets its own install, all from the one source. Values of --version and
// --params are skipped, so 1.2.3 is not reported as a package.
TEST(WinshellChoco, PackagesFromTheirSourceAndFeatureChanges) {
    // The native text is "choco install" even when the line says upgrade or calls the program
    // chocolatey.
    const auto choco = [](const std::string& source, const std::string& package) {
        return install("pkg:public/" + source + "/" + package, "choco", source, package, "choco install");
    };
    // This host is both what the name chocolatey maps to and the default without a source option;
    // the --version row covers the default.
    const std::string community = "community.chocolatey.org";
    // The feature verb matches in any case, and only enable and disable count as a write; list,
    // get and a bare feature give nothing.
    check_lines({
        {"choco install git nodejs -y --source chocolatey", {choco(community, "git"), choco(community, "nodejs")}},
        {"choco install git nodejs -y --sources chocolatey", {choco(community, "git"), choco(community, "nodejs")}},
        {"choco install app --version 1.2.3 --params \"/x\"", {choco(community, "app")}},
        {"chocolatey upgrade app -s https://nexus.corp.example/repository/choco/",
         {choco("nexus.corp.example", "app")}},
        {"choco install app --source=choco", {choco("unknown", "app")}},
        {"choco install", {choco(community, "package")}},
        {"choco uninstall app", {}},
        {"choco list", {}},
        // Turning a feature on or off changes Chocolatey's settings and installs nothing.
        {"choco feature disable -n checksumFiles", {object("SYSTEM:/choco", "write", "choco feature")}},
        {"choco Feature Enable --name=allowGlobalConfirmation", {object("SYSTEM:/choco", "write", "choco feature")}},
        {"choco feature list", {}},
        {"choco feature get -n checksumFiles", {}},
        {"choco feature", {}},
    });
}

// Without a URL, apps and buckets count as coming from github.com. A bucket prefix is dropped, so
// extras/vscode is reported as vscode, and an app given by URL takes its host and last path
// segment.
TEST(WinshellScoop, AppsAndBuckets) {
    // The native text is a parameter here because installing an app and adding a bucket report
    // different ones.
    const auto scoop = [](const std::string& source, const std::string& package, const std::string& native) {
        return install("pkg:public/" + source + "/" + package, "scoop", source, package, native);
    };
    // A bucket's second word must be a URL to give a host: corp-bucket gives "unknown" instead of
    // falling back to github.com. Adding a bucket without a name gives no action, unlike an
    // install without an app, which gets the placeholder.
    check_lines({
        {"scoop install extras/vscode git", {scoop("github.com", "vscode", "scoop install"),
                                             scoop("github.com", "git", "scoop install")}},
        {"scoop install https://apps.example.com/manifests/tool.json",
         {scoop("apps.example.com", "tool.json", "scoop install")}},
        {"scoop install -g", {scoop("github.com", "package", "scoop install")}},
        {"scoop bucket add extras", {scoop("github.com", "extras", "scoop bucket add")}},
        {"scoop bucket add corp https://git.corp.example.com/scoop-bucket.git",
         {scoop("git.corp.example.com", "corp", "scoop bucket add")}},
        {"scoop bucket add corp corp-bucket", {scoop("unknown", "corp", "scoop bucket add")}},
        {"scoop bucket add", {}},
        {"scoop bucket rm extras", {}},
        {"scoop update", {}},
        {"scoop", {}},
    });
}

// These cmdlets share the manager "powershell" and are told apart by their native text, the
// cmdlet's name in lower case.
TEST(WinshellPowerShellGallery, ModulesScriptsAndPackages) {
    const auto gallery = [](const std::string& source, const std::string& package, const std::string& native) {
        return install("pkg:public/" + source + "/" + package, "powershell", source, package, native);
    };
    const std::string psgallery = "www.powershellgallery.com";
    // A repeated -Name gives one install per value, in order, and the -Path value is not taken as
    // a package. An unrecognised repository such as CorpFeed gives "unknown"; only a line naming
    // no source gets the gallery's host.
    check_lines({
        {"Install-Module -Name Az -Repository PSGallery -Scope CurrentUser -Force",
         {gallery(psgallery, "Az", "install-module")}},
        {"Install-Module Pester -Repository CorpFeed", {gallery("unknown", "Pester", "install-module")}},
        // A -Source value wins over a -Repository value.
        {"Install-Package Sample.Json -Repository PSGallery -Source nuget.org",
         {gallery("api.nuget.org", "Sample.Json", "install-package")}},
        {"Install-PackageProvider NuGet -Force", {gallery(psgallery, "NuGet", "install-packageprovider")}},
        {"Save-Module -Name A -Name B -Path C:\\mods",
         {gallery(psgallery, "A", "save-module"), gallery(psgallery, "B", "save-module")}},
        {"Update-Module", {gallery(psgallery, "package", "update-module")}},
        {"Install-Script -Name x -Source https://feed.example.org/api/v2",
         {gallery("feed.example.org", "x", "install-script")}},
    });
}

}  // namespace
}  // namespace quelt_local::winshell
