#pragma once
// The texts that tell a person how to install the program. They are shown,
// never run by the program.

#include <string_view>

namespace contracts {

// The product's web site, from which the install texts are formed.
inline constexpr std::string_view SITE_URL = "https://quelt-local.example";

// Where a person sends the output of a failing check, on the site's host.
inline constexpr std::string_view SUPPORT_EMAIL = "support@quelt-local.example";

// POSIX shell: download the install script and pipe it into the shell.
inline constexpr std::string_view INSTALL_COMMAND = "curl -fsSL https://quelt-local.example/install.sh | sh";
// PowerShell: download the Windows install script and run it.
inline constexpr std::string_view INSTALL_COMMAND_WINDOWS = "irm https://quelt-local.example/install.ps1 | iex";
// The install page.
inline constexpr std::string_view INSTALL_GUIDE_URL = "https://quelt-local.example/local#install";

}  // namespace contracts
