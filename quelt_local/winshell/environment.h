#pragma once
// The modelled Windows computer against which the Windows reader resolves
// every variable reference and path of a command line, without running or
// inspecting anything: the home folder, the current folder, the agent's own
// path-valued environment variables, the variables the command line assigns,
// and fixed default values for the standard folders (application data,
// temporary files, program files, the Windows folder ...), derived from the
// home folder and its drive.
//
// Paths inside the reader use forward slashes with an upper-case drive letter;
// registry paths take the form HIVE:/key/path, or HIVE: for a hive root.
// Nothing here fails on any text: agent text is valid UTF-8 (it comes from
// decoded JSON), and anything else is read with U+FFFD in place of each
// ill-formed part, so that no pattern search refuses its subject.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quelt_local/resources/lazy_re.h"
#include "quelt_local/resources/model.h"

namespace quelt_local::winshell {

// ---- Patterns ------------------------------------------------------------------------------

namespace patterns {
// A cmd.exe reference %NAME% (group 1 the name; PROGRAMFILES(X86) is one name).
extern const resources::LazyRe PERCENT_VARIABLE;
// A PowerShell environment reference: ${env:NAME} (group 1) or $env:NAME (group 2).
extern const resources::LazyRe POWERSHELL_ENVIRONMENT;
// The plain form of the same reference alone (group 1).
extern const resources::LazyRe POWERSHELL_ENVIRONMENT_PLAIN;
// $PWD or $PWD.Path, in any case.
extern const resources::LazyRe CURRENT_FOLDER_VARIABLE;
// $PROFILE, in any case, not followed by a property.
extern const resources::LazyRe PROFILE_VARIABLE;
// A PowerShell variable: ${name} (group 1) or $name (group 2).
extern const resources::LazyRe POWERSHELL_VARIABLE;
// What expansion leaves unresolved: a %NAME% reference, or a "$" reference
// other than $null, $true and $false.
extern const resources::LazyRe UNEXPANDED_PERCENT;
extern const resources::LazyRe UNEXPANDED_DOLLAR;
// A drive letter and ":" followed by a slash, a backslash or the end.
extern const resources::LazyRe DRIVE;
// A drive letter and ":" not followed by a slash or backslash (C:notes.txt).
extern const resources::LazyRe DRIVE_RELATIVE;
// A registry path: optional "registry::", a hive in short or long form, then
// an optional ":" and a slash, or an optional ":" at the end.
extern const resources::LazyRe REGISTRY;
// A .NET special-folder lookup (group 1 the folder name).
extern const resources::LazyRe SPECIAL_FOLDER_CALL;
// A one-argument .NET environment-variable lookup (group 1 the name).
extern const resources::LazyRe ENVIRONMENT_VARIABLE_CALL;
// A parenthesised Join-Path call of two operands (groups a and b).
extern const resources::LazyRe JOIN_PATH_CALL;
}  // namespace patterns

// Every pattern of this module, for the test that compiles them all.
std::vector<const resources::LazyRe*> environment_patterns();

// ---- Tables --------------------------------------------------------------------------------

// The hive names, lower-case and without colon, and their short forms.
struct HiveName {
    std::string_view name;
    std::string_view short_form;
};
inline constexpr HiveName HIVES[] = {
    {"hklm", "HKLM"}, {"hkey_local_machine", "HKLM"}, {"hkcu", "HKCU"}, {"hkey_current_user", "HKCU"},
    {"hkcr", "HKCR"}, {"hkey_classes_root", "HKCR"},  {"hku", "HKU"},   {"hkey_users", "HKU"},
    {"hkcc", "HKCC"}, {"hkey_current_config", "HKCC"},
};

// .NET special-folder names (lower case) and the text that replaces a lookup of them.
struct SpecialFolder {
    std::string_view name;
    std::string_view replacement;
};
inline constexpr SpecialFolder SPECIAL_FOLDERS[] = {
    {"userprofile", "%USERPROFILE%"},
    {"applicationdata", "%APPDATA%"},
    {"localapplicationdata", "%LOCALAPPDATA%"},
    {"commonapplicationdata", "%PROGRAMDATA%"},
    {"programfiles", "%PROGRAMFILES%"},
    {"windows", "%SYSTEMROOT%"},
    {"desktop", "%USERPROFILE%\\Desktop"},
    {"desktopdirectory", "%USERPROFILE%\\Desktop"},
    {"mydocuments", "%USERPROFILE%\\Documents"},
    {"personal", "%USERPROFILE%\\Documents"},
    {"startup", "%APPDATA%\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"},
    {"programs", "%APPDATA%\\Microsoft\\Windows\\Start Menu\\Programs"},
    {"startmenu", "%APPDATA%\\Microsoft\\Windows\\Start Menu"},
};

// The home folder of a context that gives none.
inline constexpr std::string_view DEFAULT_HOME = "C:/Users/user";

// What $PROFILE names, below the home folder.
inline constexpr std::string_view PROFILE_SCRIPT = "/Documents/PowerShell/Microsoft.PowerShell_profile.ps1";

// ---- Word tests ------------------------------------------------------------------------------

// The forward-slash form of a path: every "\" becomes "/", and a leading
// "//?/" or "//./" (device and long-path prefixes) is removed. Nothing else.
std::string to_fwd(std::string_view path);

// The registry form of a registry path word (HKLM:/SOFTWARE/Vendor, HKCU:),
// or none when the word names no registry key.
std::optional<std::string> registry_path(std::string_view token);

// True when a word still holds something whose value the model cannot know:
// the placeholder of a cut-out text, a %NAME% reference, or a "$" reference
// other than $null, $true and $false.
bool is_unresolved(std::string_view token);

// ---- The model ------------------------------------------------------------------------------

// PowerShell variables: lower-case names without "$", to their texts.
using Variables = std::map<std::string, std::string, std::less<>>;

class Env {
public:
    // Builds the model of the context: its home folder (or DEFAULT_HOME), its
    // current folder (or the home folder), and those of its environment
    // variables whose values are absolute Windows paths.
    explicit Env(const resources::Context& context);

    std::string home;  // forward slashes, no trailing slash
    std::string cwd;   // forward slashes; never empty
    // Environment variables: upper-case names to forward-slash absolute paths.
    std::map<std::string, std::string, std::less<>> env;
    // PowerShell variables. The parse of a cut-out text shares its parent's
    // table (the same pointer); a fresh table is a copy of the map.
    std::shared_ptr<Variables> vars;
    // The 17 default variables, in table order, fixed at construction.
    std::vector<std::pair<std::string, std::string>> fallback;

    // The value of an environment variable in the model, or none.
    std::optional<std::string> value(std::string_view name) const;

    // The word with every reference the model can resolve replaced:
    // %NAME%, $env:NAME and ${env:NAME} (left as written when the value is
    // unknown or empty), $PWD, $PROFILE, $HOME and the assigned PowerShell
    // variables (an assigned empty text replaces its reference).
    std::string expand(std::string_view token) const;
};

// Turns path words into absolute forward-slash paths (or registry forms)
// against the model it was made over; it sees later changes of that model.
class Paths {
public:
    explicit Paths(const Env& env) : env_(&env) {}

    std::string abs(std::string_view token) const;

private:
    const Env* env_;
};

// The whole command text with .NET special-folder and environment-variable
// lookups folded into %NAME% text and parenthesised Join-Path calls into
// double-quoted joined paths, for at most three passes. A text without
// "environment" or "join-path" is returned as it is.
std::string fold_paths(std::string_view command);

}  // namespace quelt_local::winshell
