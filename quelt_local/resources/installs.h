#pragma once
// Which packages a shell command installs: pip, uv, npm, yarn, pnpm, go, gem,
// cargo, and downloads piped straight into a shell, each as an Install record
// (manager, source host, package) with its "pkg:" address.
//
// The reader keeps its own small shell lexer (package installs are read before
// and apart from the main pipeline reader), with the same wrapper stripping as
// the classifier, so that `sudo -E pip install x` is seen. Pure functions over
// constant tables; safe on any thread.

#include <array>
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quelt_local::installs {

// ---- Public hosts --------------------------------------------------------------------------
// The one table of registry and code-forge host names. Every reader of the
// program that names one of these hosts takes it from here.

inline constexpr std::string_view PYPI_HOST = "pypi.org";
inline constexpr std::string_view NPM_REGISTRY_HOST = "registry.npmjs.org";
inline constexpr std::string_view YARN_REGISTRY_HOST = "registry.yarnpkg.com";
inline constexpr std::string_view GO_PROXY_HOST = "proxy.golang.org";
inline constexpr std::string_view RUBYGEMS_HOST = "rubygems.org";
inline constexpr std::string_view CRATES_HOST = "crates.io";
inline constexpr std::string_view GITHUB_HOST = "github.com";
inline constexpr std::string_view GITHUB_ARCHIVE_HOST = "codeload.github.com";
inline constexpr std::string_view GITLAB_HOST = "gitlab.com";
inline constexpr std::string_view BITBUCKET_HOST = "bitbucket.org";
inline constexpr std::string_view CODEBERG_HOST = "codeberg.org";
// The Windows package services: winget's community source and the Microsoft
// Store source, the Chocolatey community repository, the PowerShell Gallery
// and the NuGet gallery's service (Scoop's buckets live on GITHUB_HOST).
inline constexpr std::string_view WINGET_HOST = "cdn.winget.microsoft.com";
inline constexpr std::string_view MICROSOFT_STORE_HOST = "storeedgefd.dsx.mp.microsoft.com";
inline constexpr std::string_view CHOCOLATEY_HOST = "community.chocolatey.org";
inline constexpr std::string_view POWERSHELL_GALLERY_HOST = "www.powershellgallery.com";
inline constexpr std::string_view NUGET_HOST = "api.nuget.org";

struct ManagerHost {
    std::string_view manager;
    std::string_view host;
};

// The default source of each manager (no row for "pip3", "uv" or "script").
inline constexpr std::array<ManagerHost, 7> DEFAULT_REGISTRY = {{
    {"pip", PYPI_HOST},
    {"npm", NPM_REGISTRY_HOST},
    {"yarn", YARN_REGISTRY_HOST},
    {"pnpm", NPM_REGISTRY_HOST},
    {"go", GO_PROXY_HOST},
    {"gem", RUBYGEMS_HOST},
    {"cargo", CRATES_HOST},
}};

// The npm forge shorthands ("github:org/repo") and the forge each names.
inline constexpr std::array<ManagerHost, 3> FORGE_SHORTHANDS = {{
    {"github", GITHUB_HOST},
    {"gitlab", GITLAB_HOST},
    {"bitbucket", BITBUCKET_HOST},
}};

// The default source of a manager; empty for one without a row.
std::string_view default_registry(std::string_view manager);

// ---- Records and addresses -----------------------------------------------------------------

// The source of an install whose host cannot be told.
inline constexpr std::string_view UNKNOWN_SOURCE = "unknown";

// One package that a command installs.
struct Install {
    std::string manager;  // "pip", "pip3", "uv", "npm", "yarn", "pnpm", "go", "gem", "cargo", "script", ...
    std::string source;   // the host the package comes from; "unknown"; or empty (gem with an empty --source)
    std::string package;  // the package name, or "lockfile", "script", "package", "requirements:<name>"

    friend bool operator==(const Install&, const Install&) = default;
};

std::string to_string(const Install& install);  // Install(manager='pip', source='pypi.org', package='x')

struct InstallHash {
    std::size_t operator()(const Install& install) const;
};

// The address of an install: "pkg:<scope>/<source or unknown>/<package>", the
// package's characters other than letters, numbers and ".", "_", "-", "@",
// "+", ":" each replaced by "_".
std::string install_resource(const Install& install, std::string_view scope = "public");

// A word that is a URL form: holds "://", or begins with "git+" or "git@".
bool is_url(std::string_view word);

// The host of a URL, git address (git@host:path) or bare host, lower-cased,
// without trailing dots; empty when there is none. Throws support::ValueError
// ("Invalid IPv6 URL", ...) for an authority the URL reading refuses.
std::string host(std::string_view value);

// The package name of a spec, URL or path; never empty ("package" at worst).
// Throws like host() for a URL the reading refuses.
std::string name_of(std::string_view spec);

// ---- Command reading ---------------------------------------------------------------------------

// The pip options whose next word is their value.
inline constexpr std::array<std::string_view, 15> PIP_VALUED = {
    "-i",           "--index-url", "--extra-index-url", "-f",       "--find-links", "-r",     "--requirement", "-c",
    "--constraint", "-t",          "--target",          "--trusted-host", "--prefix", "--root", "--python"};

// The npm, yarn and pnpm options whose next word is their value.
inline constexpr std::array<std::string_view, 5> NPM_VALUED = {"--registry", "--prefix", "-w", "--workspace",
                                                               "--tag"};

// Programs that make a piped download an installed script. (Not the shell
// table of the nested-code readers: that is a different set.)
inline constexpr std::array<std::string_view, 9> SHELLS = {"sh",      "bash", "zsh",  "dash", "python",
                                                           "python3", "node", "perl", "ruby"};

// One command of a command line: its words and the separator that ended it
// ("|", "||", "&&", ";", "&", "|&", or "" for the last one; a line feed ends a
// command like ";").
struct InstallStage {
    std::vector<std::string> words;
    std::string separator;
    friend bool operator==(const InstallStage&, const InstallStage&) = default;
};

// The stages of a command text, stages without words left out. Throws
// support::ValueError "No closing quotation" or "No escaped character".
std::vector<InstallStage> split_pipeline(std::string_view command);

// The words of a stage from the installing program on: wrapper programs with
// their options and variable assignments dropped, the program word cut to the
// text after its last "/".
std::vector<std::string> strip_prefix(const std::vector<std::string>& words);

// The values of the options `names` in `args`, in the order they appear
// ("--name value" and "--name=value").
std::vector<std::string> option_values(const std::vector<std::string>& args,
                                       const std::vector<std::string_view>& names);

// The words of `args` that are neither options nor the values of `valued` options.
std::vector<std::string> positionals(const std::vector<std::string>& args, std::span<const std::string_view> valued);

// The records of one pip-style or npm-style install; `args` are the words after the subcommand.
std::vector<Install> pip_installs(const std::vector<std::string>& args, std::string_view manager = "pip");
std::vector<Install> npm_installs(const std::vector<std::string>& args, std::string_view manager);

// The package installs a command line names, in stage order. Throws
// support::ValueError for unbalanced quoting, a trailing escape or a URL the
// URL reading refuses; no partial list is returned.
std::vector<Install> parse_install(std::string_view command);
// The same for the words of one command (one stage, taken word for word).
std::vector<Install> parse_install(const std::vector<std::string>& words);

}  // namespace quelt_local::installs
