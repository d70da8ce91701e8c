#pragma once
// The handlers of the Windows package managers: winget, the Windows Installer
// (msiexec), Chocolatey, Scoop and the PowerShell package cmdlets. Each
// package installed is one install action on its "pkg:" address, which names
// the source (a host, or "unknown") apart from the package. An installer file
// on disk is a file read; an installer given as a URL is a fetch of it and an
// install from the URL's host.

#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/winshell/commands.h"

namespace quelt_local::winshell {

// The source host that a source option's value names: `otherwise` for an
// empty value, the host of a URL ("unknown" when it has none), else the host
// of a known source name ("winget", "msstore", "chocolatey", "psgallery",
// "nuget.org" ...) or "unknown".
std::string source_host(std::string_view value, std::string_view otherwise);

// Appends the install of `package` (its bare name is taken) by `manager` from
// `source` ("unknown" when empty), reported as `native`.
void install_action(Parse& parse, std::string_view manager, std::string_view source, std::string_view package,
                    std::string_view native);

// winget.
void read_winget(Parse& parse, std::string_view prog, const std::vector<std::string>& args, const WStage& stage,
                 bool piped, const WStage* previous);

// msiexec.
void read_msiexec(Parse& parse, std::string_view prog, const std::vector<std::string>& args, const WStage& stage,
                  bool piped, const WStage* previous);

// choco and chocolatey.
void read_choco(Parse& parse, std::string_view prog, const std::vector<std::string>& args, const WStage& stage,
                bool piped, const WStage* previous);

// scoop.
void read_scoop(Parse& parse, std::string_view prog, const std::vector<std::string>& args, const WStage& stage,
                bool piped, const WStage* previous);

// Install-Module, Install-Script, Install-Package, Install-PSResource,
// Install-PackageProvider, Save-Module, Save-Script and Update-Module.
void read_psgallery(Parse& parse, std::string_view prog, const std::vector<std::string>& args, const WStage& stage,
                    bool piped, const WStage* previous);

}  // namespace quelt_local::winshell
