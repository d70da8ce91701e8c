/*
 * Turns path words of Windows command text into absolute forward-slash paths or registry addresses
 * without running anything. Calls that build paths are first folded, on the whole text, into plain
 * %NAME% or quoted forms; later each word is expanded against the model and then made absolute.
 * The model holds the home folder, the current folder, the environment and the shared PowerShell
 * variables, and is read at the moment of the call, so the same word can resolve differently after
 * a folder change or an assignment. References without a known value stay as written, which is how
 * the unresolved test recognises them.
 */
#include "quelt_local/winshell/environment.h"

#include <algorithm>

#include "quelt_local/resources/pathnorm.h"
#include "quelt_local/winshell/lexer.h"
#include "support/text.h"

namespace quelt_local::winshell {

namespace patterns {
using resources::LazyRe;
// Parentheses belong to the name so that %ProgramFiles(x86)% is matched whole.
constinit const LazyRe PERCENT_VARIABLE{R"re(%([A-Za-z_][A-Za-z0-9_()]*)%)re"};
constinit const LazyRe POWERSHELL_ENVIRONMENT{R"re((?i)\$(?:\{env:([^}]+)\}|env:([A-Za-z_][A-Za-z0-9_()]*)))re"};
// The unbraced alternative of the pattern above by itself; expand() uses it where no closing brace
// follows.
constinit const LazyRe POWERSHELL_ENVIRONMENT_PLAIN{R"re((?i)\$env:([A-Za-z_][A-Za-z0-9_()]*))re"};
constinit const LazyRe CURRENT_FOLDER_VARIABLE{R"re((?i)\$(?:PWD|pwd)(?:\.Path)?(?![A-Za-z0-9_]))re"};
// The lookahead also refuses a dot, so a property such as $PROFILE.AllUsersAllHosts is not taken
// for the profile script itself.
constinit const LazyRe PROFILE_VARIABLE{R"re((?i)\$PROFILE(?![A-Za-z0-9_.]))re"};
constinit const LazyRe POWERSHELL_VARIABLE{R"re(\$(?:\{([A-Za-z_][A-Za-z0-9_]*)\}|([A-Za-z_][A-Za-z0-9_]*)))re"};
constinit const LazyRe UNEXPANDED_PERCENT{R"re(%[A-Za-z_][A-Za-z0-9_()]*%)re"};
// The constants $null, $true and $false do not count as references, but $nullable does. A "$"
// before a slash or at the end is plain text, as in the share name C$.
constinit const LazyRe UNEXPANDED_DOLLAR{R"re((?i)\$(?!(?:null|true|false)\b)[\w{(:?])re"};
// Matches "C:" and "C:/x" but not "C:x", which the next pattern takes. That one also accepts a
// bare "C:", so abs() has to test this one first.
constinit const LazyRe DRIVE{R"re(^[A-Za-z]:(?:[\\/]|$))re"};
constinit const LazyRe DRIVE_RELATIVE{R"re(^[A-Za-z]:(?![\\/]))re"};
// The hive must be followed by a slash, or end the word with or without a colon: "HKLM", "HKLM:"
// and "HKLM\Software" match, "hklmfoo" does not.
constinit const LazyRe REGISTRY{
    R"re((?i)^(?:registry::)?(?:hklm|hkcu|hkcr|hku|hkcc|hkey_local_machine|hkey_current_user|hkey_classes_root|hkey_users|hkey_current_config)(?::?[\\/]|:?$))re"};
constinit const LazyRe SPECIAL_FOLDER_CALL{
    R"re((?i)\[(?:System\.)?Environment\]::GetFolderPath\(\s*(?:\[(?:System\.)?Environment\+SpecialFolder\]::)?['"]?(\w+)['"]?\s*\))re"};
constinit const LazyRe ENVIRONMENT_VARIABLE_CALL{
    R"re((?i)\[(?:System\.)?Environment\]::GetEnvironmentVariable\(\s*['"](\w+)['"]\s*\))re"};
// Needs the surrounding parentheses and both operands. An operand that is itself a parenthesised
// call does not match, so the inner call folds first and the outer one in a later pass.
constinit const LazyRe JOIN_PATH_CALL{
    R"re((?i)\(\s*Join-Path\s+(?:-Path\s+)?(?P<a>"[^"]*"|'[^']*'|[^\s)'"]+)\s+(?:-ChildPath\s+)?(?P<b>"[^"]*"|'[^']*'|[^\s)'"]+)\s*\))re"};
}  // namespace patterns

// The pointers stay valid because the patterns have static storage. The list is kept by hand: a
// pattern added above reaches callers only once it is added here.
std::vector<const resources::LazyRe*> environment_patterns() {
    using namespace patterns;
    return {&PERCENT_VARIABLE, &POWERSHELL_ENVIRONMENT, &POWERSHELL_ENVIRONMENT_PLAIN, &CURRENT_FOLDER_VARIABLE,
            &PROFILE_VARIABLE, &POWERSHELL_VARIABLE,    &UNEXPANDED_PERCENT,           &UNEXPANDED_DOLLAR,
            &DRIVE,            &DRIVE_RELATIVE,         &REGISTRY,                     &SPECIAL_FOLDER_CALL,
            &ENVIRONMENT_VARIABLE_CALL, &JOIN_PATH_CALL};
}

namespace {

bool drive_path(std::string_view text) { return patterns::DRIVE.match(text).has_value(); }

std::string without_leading(std::string_view text, std::string_view characters) {
    const std::size_t start = text.find_first_not_of(characters);
    return start == std::string_view::npos ? std::string() : std::string(text.substr(start));
}

std::string without_trailing(std::string_view text, std::string_view characters) {
    const std::size_t last = text.find_last_not_of(characters);
    return last == std::string_view::npos ? std::string() : std::string(text.substr(0, last + 1));
}

// A Join-Path operand without the quotes around it.
std::string_view unquoted(std::string_view operand) {
    // The length test keeps a lone quote, which is both first and last character, from counting as
    // a pair.
    if (operand.size() >= 2 && (operand.front() == '\'' || operand.front() == '"') &&
        operand.back() == operand.front()) {
        return operand.substr(1, operand.size() - 2);
    }
    return operand;
}

}  // namespace

// ---- Word tests ----------------------------------------------------------------------------

std::string to_fwd(std::string_view path) {
    // Dropping the device prefix lets the drive tests see the path behind it: \\?\C:\x becomes
    // //?/C:/x and then C:/x.
    std::string text = support::replace_all(path, "\\", "/");
    if (text.starts_with("//?/") || text.starts_with("//./")) text.erase(0, 4);
    return text;
}

// Gives the hive's short form, a colon and the normalised keys, or nothing when the word is no
// registry path. Key names keep their letter case; only the hive is compared in lower case.
std::optional<std::string> registry_path(std::string_view token_text) {
    const std::string token = support::make_valid_utf8(token_text);
    if (!patterns::REGISTRY.match(token)) return std::nullopt;
    std::string text = to_fwd(token);
    if (support::ascii_lower(std::string_view(text).substr(0, 10)) == "registry::") text.erase(0, 10);
    const std::size_t slash = text.find('/');
    const std::string_view hive_part = std::string_view(text).substr(0, slash);
    const std::string_view rest = slash == std::string::npos ? std::string_view() : std::string_view(text).substr(slash + 1);
    const std::string hive_name = without_trailing(support::lower(hive_part), ":");
    const auto hive = std::find_if(std::begin(HIVES), std::end(HIVES),
                                   [&](const HiveName& entry) { return entry.name == hive_name; });
    if (hive == std::end(HIVES)) return std::nullopt;  // a hive spelling the lookup does not know
    std::string result(hive->short_form);
    result += ':';
    // A hive alone, or one followed only by slashes, gets no trailing slash, so both spellings
    // give the same address.
    if (rest.find_first_not_of('/') == std::string_view::npos) return result;
    // The keys are normalised as a rooted path, where ".." has nothing above the root to climb to
    // and so cannot eat into the hive. The leading slashes come off again afterwards.
    std::string rooted = "/";
    rooted += rest;
    const std::string keys = without_leading(resources::posix_norm(rooted), "/");
    if (keys.empty()) return result;
    return result + "/" + keys;
}

// Meant for text that has been through expand(), since a known reference also counts as unresolved
// while it is still written out.
bool is_unresolved(std::string_view token_text) {
    const std::string token = support::make_valid_utf8(token_text);
    return token.find(PLACEHOLDER) != std::string::npos || patterns::UNEXPANDED_PERCENT.get().search(token) ||
           patterns::UNEXPANDED_DOLLAR.get().search(token);
}

// ---- The model ------------------------------------------------------------------------------

Env::Env(const resources::Context& context) : vars(std::make_shared<Variables>()) {
    // The trailing slash goes so that the joins below give one separator. A home of "/" becomes
    // empty this way and takes the default. Home must be settled first, as the current folder and
    // the fallback table build on it.
    home = without_trailing(to_fwd(context.home()), "/");
    if (home.empty()) home = DEFAULT_HOME;
    cwd = to_fwd(context.cwd());
    if (cwd.empty()) cwd = home;
    for (const auto& [name, value] : context.env()) {
        env[support::upper(name)] = to_fwd(support::make_valid_utf8(value));
    }
    // Only values that begin like a drive or network path are kept. A HOMEPATH of \Users\me has no
    // drive and is dropped, so the fallback entry answers for it.
    std::erase_if(env, [](const auto& entry) { return !(drive_path(entry.second) || entry.second.starts_with("//")); });

    const bool home_has_drive = drive_path(home);
    const std::string drive = home_has_drive ? home.substr(0, 2) : std::string("C:");
    // With home C:/Users/a, HOMEDRIVE is C: and HOMEPATH is /Users/a. A home without a drive, such
    // as /home/a, becomes HOMEPATH whole, and the system folders are placed on C:.
    fallback = {
        {"USERPROFILE", home},
        {"HOME", home},
        {"HOMEDRIVE", drive},
        {"HOMEPATH", home_has_drive ? home.substr(2) : home},
        {"APPDATA", home + "/AppData/Roaming"},
        {"LOCALAPPDATA", home + "/AppData/Local"},
        {"TEMP", home + "/AppData/Local/Temp"},
        {"TMP", home + "/AppData/Local/Temp"},
        {"PROGRAMDATA", drive + "/ProgramData"},
        {"ALLUSERSPROFILE", drive + "/ProgramData"},
        {"SYSTEMROOT", drive + "/Windows"},
        {"WINDIR", drive + "/Windows"},
        {"SYSTEMDRIVE", drive},
        {"PROGRAMFILES", drive + "/Program Files"},
        {"PROGRAMFILES(X86)", drive + "/Program Files (x86)"},
        {"PUBLIC", drive + "/Users/Public"},
        {"COMSPEC", drive + "/Windows/System32/cmd.exe"},
    };
}

// Looks the name up in upper case, as both tables are keyed; a value from the context wins over
// the fallback.
std::optional<std::string> Env::value(std::string_view name) const {
    const std::string key = support::upper(name);
    if (const auto found = env.find(key); found != env.end()) return found->second;
    for (const auto& [variable, text] : fallback) {
        if (variable == key) return text;
    }
    return std::nullopt;
}

// The order of the replacements matters: environment references go before plain variables, or
// $env:TEMP would be read as a variable named "env" followed by ":TEMP".
std::string Env::expand(std::string_view token) const {
    std::string text = support::make_valid_utf8(token);
    // A reference stays as written when the model holds no value, or an empty one.
    const auto environment_value = [this](const support::Match& match, std::string_view name) {
        const std::optional<std::string> found = value(name);
        return found && !found->empty() ? *found : std::string(match.group());
    };
    if (text.find('%') != std::string::npos) {
        text = patterns::PERCENT_VARIABLE.sub(
            [&](const support::Match& match) { return environment_value(match, match.group(1)); }, text);
    }
    if (text.find('$') == std::string::npos) return text;

    // A braced ${env:...} reference ends at the next "}", so none can start
    // after the last "}" of the text: the tail after it is searched for the
    // plain form alone. (Searching the braced form there would try every
    // opening to the end of the text, in quadratic time.)
    const auto either_form = [&](const support::Match& match) {
        return environment_value(match, match.matched(1) ? match.group(1) : match.group(2));
    };
    const auto plain_form = [&](const support::Match& match) { return environment_value(match, match.group(1)); };
    const std::size_t last_brace = text.rfind('}');
    const std::size_t tail_start = last_brace == std::string::npos ? 0 : last_brace + 1;
    const std::string_view view = text;
    // Both halves are built before the assignment replaces the string that the view points into.
    text = patterns::POWERSHELL_ENVIRONMENT.sub(either_form, view.substr(0, tail_start)) +
           patterns::POWERSHELL_ENVIRONMENT_PLAIN.sub(plain_form, view.substr(tail_start));

    // $PWD and $PROFILE are replaced ahead of the general step, so the model's values win over
    // stored variables of those names.
    text = patterns::CURRENT_FOLDER_VARIABLE.sub([this](const support::Match&) { return cwd; }, text);
    text = patterns::PROFILE_VARIABLE.sub(
        [this](const support::Match&) { return home + std::string(PROFILE_SCRIPT); }, text);
    // Variables are looked up in lower case, and $HOME gives the model's home even if a variable
    // of that name is stored. Inserted values are not searched again.
    return patterns::POWERSHELL_VARIABLE.sub(
        [this](const support::Match& match) {
            const std::string name = support::lower(match.matched(1) ? match.group(1) : match.group(2));
            if (name == "home") return home;
            if (const auto found = vars->find(name); found != vars->end()) return found->second;
            return std::string(match.group());
        },
        text);
}

// A reference that is still unknown after expansion is treated as an ordinary name and joined to
// the current folder, so callers need is_unresolved() to tell such a word apart.
std::string Paths::abs(std::string_view token) const {
    std::string path = env_->expand(support::trim(token));
    // Tested before the file forms: "HKCU:/x" has no single-letter drive and would otherwise be
    // joined to the current folder.
    if (std::optional<std::string> registry = registry_path(path)) return *registry;
    path = to_fwd(path);
    if (path == "~" || path.starts_with("~/")) path = env_->home + path.substr(1);
    if (path.starts_with("//") || drive_path(path)) return resources::win_norm(path);
    if (patterns::DRIVE_RELATIVE.match(path)) {
        // Relative to that drive's root, not to a current folder of the drive.
        return resources::win_norm(path.substr(0, 2) + "/" + path.substr(2));
    }
    if (path.starts_with('/')) {
        // Rooted without a drive: on the drive of the current folder, when it has one.
        const std::string drive = drive_path(env_->cwd) ? env_->cwd.substr(0, 2) : std::string();
        return drive + resources::posix_norm(path);
    }
    std::string joined = env_->cwd;
    if (!joined.ends_with('/')) joined += '/';
    // An empty word becomes ".", which stands for the current folder itself.
    joined += path.empty() ? std::string(".") : path;
    return drive_path(joined) ? resources::win_norm(joined) : resources::posix_norm(joined);
}

// Works on raw text, so it must run before lexing splits these calls into words. Text that
// mentions neither "environment" nor "join-path" is returned unchanged.
std::string fold_paths(std::string_view command) {
    const std::string lowered = support::lower(command);
    if (lowered.find("environment") == std::string::npos && lowered.find("join-path") == std::string::npos) {
        return std::string(command);
    }
    std::string text = support::make_valid_utf8(command);
    // Each pass can fold one more level of nesting: (Join-Path (Join-Path a b) c) first becomes
    // (Join-Path "a\b" c), then "a\b\c". The limit bounds the work, and deeper nesting stays
    // partly unfolded.
    for (int pass = 0; pass < 3; ++pass) {
        std::string folded = patterns::SPECIAL_FOLDER_CALL.sub(
            [](const support::Match& match) {
                const std::string name = support::lower(match.group(1));
                for (const SpecialFolder& folder : SPECIAL_FOLDERS) {
                    if (folder.name == name) return std::string(folder.replacement);
                }
                return std::string(match.group());
            },
            text);
        // The name is left as a %NAME% reference for expand() to resolve later, as no model is
        // available here.
        folded = patterns::ENVIRONMENT_VARIABLE_CALL.sub(
            [](const support::Match& match) { return "%" + std::string(match.group(1)) + "%"; }, folded);
        folded = patterns::JOIN_PATH_CALL.sub(
            [](const support::Match& match) {
                // Slashes at the joint are trimmed so that exactly one backslash remains: 'C:\a\'
                // and '\b' give "C:\a\b". The quotes keep a path with spaces in one word.
                return "\"" + without_trailing(unquoted(match.group("a")), "\\/") + "\\" +
                       without_leading(unquoted(match.group("b")), "\\/") + "\"";
            },
            folded);
        if (folded == text) break;
        text = std::move(folded);
    }
    return text;
}

}  // namespace quelt_local::winshell
