/*
 * Turns the words of package manager commands into install actions, with file reads, file writes
 * and URL fetches where a command names them. Each reader checks its subcommand or switches, steps
 * over options and their values to find the packages, and settles the source host, mostly through
 * source_host. It then passes both to install_action, which appends the finished action to the
 * Parse. An install that names no package is still reported, under a placeholder name, except by
 * msiexec, which needs a target. The readers keep nothing between calls: their results go only
 * into the Parse.
 */
#include "quelt_local/winshell/handlers_packages.h"

#include <algorithm>
#include <array>
#include <span>

#include "quelt_local/resources/installs.h"
#include "quelt_local/resources/model.h"
#include "quelt_local/resources/tables.h"
#include "quelt_local/winshell/binding.h"
#include "quelt_local/winshell/handlers_tasks.h"
#include "quelt_local/winshell/parse.h"
#include "support/errors.h"
#include "support/text.h"

namespace quelt_local::winshell {

namespace {

namespace key = resources::detail_key;
using installs::ManagerHost;

// The source of each manager when the command names none.
constexpr std::string_view WINGET_SOURCE = installs::WINGET_HOST;
constexpr std::string_view CHOCOLATEY_SOURCE = installs::CHOCOLATEY_HOST;
constexpr std::string_view SCOOP_SOURCE = installs::GITHUB_HOST;  // where Scoop's buckets live
constexpr std::string_view GALLERY_SOURCE = installs::POWERSHELL_GALLERY_HOST;

// The source names a user may give instead of a URL, in lower case, and their hosts.
constexpr std::array<ManagerHost, 6> NAMED_SOURCES = {{
    {"winget", installs::WINGET_HOST},
    {"msstore", installs::MICROSOFT_STORE_HOST},
    {"chocolatey", installs::CHOCOLATEY_HOST},
    {"psgallery", installs::POWERSHELL_GALLERY_HOST},
    {"powershellgallery", installs::POWERSHELL_GALLERY_HOST},
    {"nuget.org", installs::NUGET_HOST},
}};

// Stands in when the command names no package or its name cannot be read, so that the install is
// still reported.
constexpr std::string_view DEFAULT_PACKAGE = "package";

// ---- winget ----

constexpr std::array<std::string_view, 5> WINGET_INSTALLS = {"install", "add", "upgrade", "update", "import"};
// winget's options that take the next word: their values are never the package.
constexpr resources::WordSet<25> WINGET_VALUED{{
    "-q", "--query", "-m", "--manifest", "--id", "--name", "-n", "--moniker", "-v", "--version", "-s", "--source",
    "--scope", "-a", "--architecture", "--installer-type", "--locale", "-o", "--log", "--custom", "--override", "-l",
    "--location", "--dependency-source", "--header",
}};

// ---- msiexec ----

// The switches whose next word is the package to install, patch or administer.
constexpr std::array<std::string_view, 7> MSI_TARGET_SWITCHES = {"/i", "/package", "/a", "/p", "/update", "/fa",
                                                                 "/j"};
// The letters after "/i" that make another switch, not an attached path.
constexpr std::string_view MSI_NOT_ATTACHED = "nstv";
// Either of these anywhere among the words keeps read_msiexec from reporting a package.
constexpr std::array<std::string_view, 2> MSI_UNINSTALLS = {"/x", "/uninstall"};

// ---- Chocolatey ----

constexpr std::array<std::string_view, 4> CHOCO_SUBCOMMANDS = {"install", "upgrade", "update", "feature"};
// The words after "choco feature" that change settings; any other word there, such as "list",
// yields no action.
constexpr std::array<std::string_view, 2> CHOCO_FEATURE_CHANGES = {"enable", "disable"};
// Options whose value is the next word, so that "2.1" in "--version 2.1" is not taken for a
// package. An option with its value attached by "=" needs no entry, because its leading dash
// already keeps the whole word out.
constexpr resources::WordSet<12> CHOCO_VALUED{{
    "--version", "-u", "--params", "--source", "--sources", "--ia", "-p", "--password", "--user",
    "--install-arguments", "--parameters", "-s",
}};

// ---- PowerShell package cmdlets ----

// -Confirm is one of the binder's common switches.
constexpr std::array<std::string_view, 12> GALLERY_VALUED = {
    "name",  "repository",     "source", "version",   "requiredversion", "minimumversion",
    "scope", "maximumversion", "path",   "providername", "proxy",        "credential"};
constexpr std::array<std::string_view, 5> GALLERY_SWITCHES = {"force", "allowclobber", "skippublishercheck",
                                                              "acceptlicense", "allowprerelease"};

// The order of the list is the order of preference. An empty string comes back when every value is
// empty.
std::string first_nonempty(std::initializer_list<std::string> values) {
    for (const std::string& value : values) {
        if (!value.empty()) return value;
    }
    return std::string();
}

}  // namespace

// Tries three readings in turn: blank, URL, known name. The lookup compares whole names in lower
// case, so "PSGallery" becomes "psgallery" and gives the PowerShell Gallery host. A word that is
// neither a URL nor in the table gives UNKNOWN_SOURCE; `otherwise` is returned for a blank value
// alone.
std::string source_host(std::string_view value_text, std::string_view otherwise) {
    const std::string value = support::trim(value_text);
    if (value.empty()) return std::string(otherwise);
    if (value.find("://") != std::string::npos) {
        std::string host;
        try {
            host = installs::host(value);
        } catch (const support::ValueError&) {
            // An authority the URL reading refuses names no host.
        }
        // The host is empty here both when the reading threw and when it found none. Both give
        // UNKNOWN_SOURCE and not `otherwise`, because the command did name a source and the
        // manager's default would misreport it.
        return host.empty() ? std::string(installs::UNKNOWN_SOURCE) : host;
    }
    const std::string name = support::lower(value);
    const auto row = std::find_if(NAMED_SOURCES.begin(), NAMED_SOURCES.end(),
                                  [&name](const ManagerHost& source) { return source.manager == name; });
    return std::string(row == NAMED_SOURCES.end() ? installs::UNKNOWN_SOURCE : row->host);
}

// Fills the Install record first, since the address, the package detail and the reported source
// are all taken from it. The detail therefore holds the bare name and not the text of the command.
// Callers may pass an empty source; it becomes UNKNOWN_SOURCE here.
void install_action(Parse& parse, std::string_view manager, std::string_view source, std::string_view package,
                    std::string_view native) {
    installs::Install install{std::string(manager),
                              std::string(source.empty() ? installs::UNKNOWN_SOURCE : source), std::string()};
    try {
        // Set apart from the construction above, so that a refused URL costs only the package
        // name: the manager and the source are still reported.
        install.package = installs::name_of(package);
    } catch (const support::ValueError&) {
        install.package = DEFAULT_PACKAGE;  // a URL the URL reading refuses names no package
    }
    resources::Detail detail;
    detail.set(key::MANAGER, std::string(manager));
    detail.set(key::PACKAGE, install.package);
    parse.out.emplace_back(std::string(resources::kind::INSTALL), installs::install_resource(install), "execute",
                           std::string(native), std::nullopt, install.source, std::move(detail));
}

// ---- winget --------------------------------------------------------------------------------------------

void read_winget(Parse& parse, std::string_view prog, const std::vector<std::string>& args, const WStage&, bool,
                 const WStage*) {
    // The empty list is ruled out first because front() needs an element. Subcommands outside the
    // table yield nothing.
    if (args.empty() || !resources::contains(WINGET_INSTALLS, support::lower(args.front()))) return;
    const Words rest(args.begin() + 1, args.end());
    const std::string source = option_value(rest, {"--source", "-s"});
    const std::string manifest = option_value(rest, {"--manifest", "-m"});

    // The first word that is no option, no option's value and not "install".
    std::string query;
    for (std::size_t index = 0; index < rest.size() && query.empty(); ++index) {
        const std::string low = support::lower(rest[index]);
        if (WINGET_VALUED.contains(low)) {
            // Steps over the option's value: in "--scope user app", "user" is passed over and
            // "app" becomes the query.
            ++index;
        } else if (!low.starts_with('-') && low != "install") {
            query = rest[index];
        }
    }
    // An option that names the package outranks a bare word, and --id comes before --name, which
    // comes before --query. "winget install app --id Vendor.App" gives "Vendor.App". The
    // placeholder closes the list, so the result is never empty.
    const std::string package = first_nonempty({option_value(rest, {"--id"}), option_value(rest, {"--name", "-n"}),
                                                option_value(rest, {"--query", "-q"}), query,
                                                std::string(DEFAULT_PACKAGE)});

    // A manifest overrides both the package and the source found above. The manifest is reported
    // as a file read, and its path, marked with "manifest:", goes in as the package. The source is
    // passed empty, and so reported as unknown, because a local manifest is not looked up in any
    // winget source.
    if (!manifest.empty()) {
        parse.file(manifest, "read", prog);
        install_action(parse, "winget", "", "manifest:" + manifest, "winget install");
        return;
    }
    // Without --source the value is empty, and source_host falls back to WINGET_SOURCE.
    install_action(parse, "winget", source_host(source, WINGET_SOURCE), package, "winget install");
}

// ---- msiexec -------------------------------------------------------------------------------------------

void read_msiexec(Parse& parse, std::string_view prog, const std::vector<std::string>& args, const WStage&, bool,
                  const WStage*) {
    // Switches compared in ASCII lower case, so that positions in the words stay those of the words as written.
    Words low;
    low.reserve(args.size());
    for (const std::string& word : args) low.push_back(support::ascii_lower(word));

    // Every log option writes its file.
    for (std::size_t index = 0; index + 1 < args.size(); ++index) {
        // The next word is a log file only if it is no switch itself: "/l*v setup.log" writes
        // setup.log, while "/l /qn" writes nothing. This loop runs before the target is sought, so
        // a log is reported for an uninstall too.
        if (low[index].starts_with("/l") && !args[index + 1].starts_with('/')) {
            parse.file(args[index + 1], "write", prog);
        }
    }

    std::string target;
    // A switch with a separate target ends the search at once. An attached path is only kept for
    // the time being, and the search goes on.
    for (std::size_t index = 0; index < low.size(); ++index) {
        if (resources::contains(MSI_TARGET_SWITCHES, low[index])) {
            if (index + 1 < args.size()) {
                target = args[index + 1];
                break;
            }
        } else if (low[index].starts_with("/i") && low[index].size() > 2 &&
                   MSI_NOT_ATTACHED.find(low[index][2]) == std::string_view::npos) {
            // Cut from the word as written, so the path keeps its case. In "/iC:\setup\app.msi"
            // the character at position 2 is "c" in the lower-case copy, which is not in
            // MSI_NOT_ATTACHED, so everything from there on is the path.
            target = args[index].substr(2);  // "/iC:\setup\app.msi"; a later switch replaces it
        }
    }
    // With no switch naming a target, the first word that is neither a switch nor a NAME=value
    // property is taken: "app.msi" in "/qn TARGETDIR=C:\x app.msi".
    if (target.empty()) {
        const auto operand = std::find_if(args.begin(), args.end(), [](const std::string& word) {
            return !word.starts_with('/') && word.find('=') == std::string::npos;
        });
        if (operand != args.end()) target = *operand;
    }
    // Must come after the search above: in "/x app.msi" the bare word has become the target, and
    // only this check keeps it from being reported as installed.
    const bool uninstall = std::any_of(low.begin(), low.end(), [](const std::string& word) {
        return resources::contains(MSI_UNINSTALLS, word);
    });
    if (target.empty() || uninstall) return;

    // A URL gives both a fetch and an install from its host. The empty fallback is never used,
    // since a target with "://" in it is not blank.
    if (target.find("://") != std::string::npos) {
        parse.url(target, prog);
        install_action(parse, "msi", source_host(target, ""), target, "msiexec /i");
    } else {
        parse.file(target, "read", prog);  // a package file on disk installs from no source
    }
}

// ---- Chocolatey ----------------------------------------------------------------------------------------

void read_choco(Parse& parse, std::string_view, const std::vector<std::string>& args, const WStage&, bool,
                const WStage*) {
    if (args.empty()) return;
    const std::string subcommand = support::lower(args.front());
    if (!resources::contains(CHOCO_SUBCOMMANDS, subcommand)) return;
    if (subcommand == "feature") {
        // Turning a feature on or off changes Chocolatey's settings and installs nothing.
        if (args.size() > 1 && resources::contains(CHOCO_FEATURE_CHANGES, support::lower(args[1]))) {
            parse.pseudo("SYSTEM", "choco", "write", "choco feature");
        }
        return;
    }
    // One source holds for the whole command, so it is settled once and shared by all its
    // packages.
    const std::string source = source_host(option_value(args, {"--source", "-s", "--sources"}), CHOCOLATEY_SOURCE);

    Words packages;
    // Starts at 1 to pass over the subcommand. "install a --version 2.1 b" leaves a and b, which
    // become two install actions.
    for (std::size_t index = 1; index < args.size(); ++index) {
        const std::string low = support::lower(args[index]);
        if (CHOCO_VALUED.contains(low)) {
            ++index;
        } else if (!low.starts_with('-')) {
            packages.push_back(args[index]);
        }
    }
    // Without this, a command with options alone would run the loop below zero times and report
    // nothing.
    if (packages.empty()) packages.emplace_back(DEFAULT_PACKAGE);
    for (const std::string& package : packages) install_action(parse, "choco", source, package, "choco install");
}

// ---- Scoop ---------------------------------------------------------------------------------------------

void read_scoop(Parse& parse, std::string_view, const std::vector<std::string>& args, const WStage&, bool,
                const WStage*) {
    if (args.empty()) return;
    const std::string subcommand = support::lower(args.front());
    Words operands;
    // begin() + 1 passes over the subcommand and is valid because the list is not empty.
    for (auto word = args.begin() + 1; word != args.end(); ++word) {
        if (!word->starts_with('-')) operands.push_back(*word);
    }

    if (subcommand == "install") {
        if (operands.empty()) operands.emplace_back(DEFAULT_PACKAGE);
        for (const std::string& operand : operands) {
            // A URL brings its own source, so its host is reported in place of SCOOP_SOURCE.
            if (operand.find("://") != std::string::npos) {
                install_action(parse, "scoop", source_host(operand, ""), operand, "scoop install");
            } else {
                // A bucket prefix ("extras/vscode") names no other source.
                install_action(parse, "scoop", SCOOP_SOURCE, operand.substr(operand.rfind('/') + 1), "scoop install");
            }
        }
    } else if (subcommand == "bucket" && operands.size() >= 2 && support::lower(operands[0]) == "add") {
        // The operands are "add", the bucket's name and, if given, its URL. "bucket add extras"
        // has two and takes SCOOP_SOURCE; a third gives the source from its own host.
        const std::string source = operands.size() > 2 ? source_host(operands[2], "") : std::string(SCOOP_SOURCE);
        install_action(parse, "scoop", source, operands[1], "scoop bucket add");
    }
}

// ---- PowerShell package cmdlets ------------------------------------------------------------------------

void read_psgallery(Parse& parse, std::string_view prog, const std::vector<std::string>& args, const WStage&, bool,
                    const WStage*) {
    const Args bound(args, GALLERY_VALUED, GALLERY_SWITCHES);
    // A -Source value wins over a -Repository value.
    const std::string source = source_host(bound.first({"repository", "source"}), GALLERY_SOURCE);
    // Values of -Name win over positional words, which are used only when -Name gives none. Each
    // name becomes an install of its own, reported under the cmdlet in `prog`.
    Words names = bound.get("name");
    if (names.empty()) names = bound.pos;
    if (names.empty()) names.emplace_back(DEFAULT_PACKAGE);
    for (const std::string& name : names) install_action(parse, "powershell", source, name, prog);
}

}  // namespace quelt_local::winshell
