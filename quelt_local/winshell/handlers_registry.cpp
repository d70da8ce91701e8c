/*
 * Turns registry and environment commands into actions on the Parse. read_reg first sorts its
 * words into keys and options, then acts by subcommand; keys that may lie on another computer pass
 * through key_ref, which reports the contact and returns the key alone. read_setx reports a write
 * under an environment key, and read_set either a read of the variables or a plain run.
 * destructive and folder_run append fixed kinds of action that other handlers can use too.
 */
#include "quelt_local/winshell/handlers_registry.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string>

#include "quelt_local/resources/addresses.h"
#include "quelt_local/resources/model.h"
#include "quelt_local/resources/tables.h"
#include "quelt_local/winshell/handlers_remote.h"
#include "quelt_local/winshell/parse.h"
#include "support/text.h"

namespace quelt_local::winshell {

namespace patterns {
using resources::LazyRe;
// Has no anchor, so it is used with found(): "start C:\a.bat" matches by its ".bat".
constinit const LazyRe LAUNCHER_DATA{R"re((?i)powershell|pwsh|cmd|\.exe|\.ps1|\.bat|\.vbs|http)re"};
// The closing \b demands the whole hive name: "HKLM\SAM\Domains" matches, "HKLM\Sample" does not.
constinit const LazyRe SECRET_HIVE{R"re((?i)^(?:HKLM|HKEY_LOCAL_MACHINE)\\(?:sam|security|system)\b)re"};
// The computer's name runs to the next backslash, which must be there: "\\PC01" alone does not
// match and is handled as a plain key.
constinit const LazyRe REMOTE_KEY{R"re(^\\\\([^\\]+)\\(.*)$)re"};
// Looked for anywhere in the word, so both "GITHUB_" and "MY_TOKEN" match.
constinit const LazyRe SECRET_PREFIX{R"re((?i)key|token|secret|pass|cred|auth|aws|azure|github)re"};
}  // namespace patterns

std::vector<const resources::LazyRe*> registry_patterns() {
    using namespace patterns;
    return {&LAUNCHER_DATA, &SECRET_HIVE, &REMOTE_KEY, &SECRET_PREFIX};
}

namespace {

namespace key = resources::detail_key;

// reg's options that take the next word: value name, data, type, separator.
constexpr std::array<std::string_view, 4> REG_VALUED = {"/v", "/d", "/t", "/se"};
// reg's subcommands by what they do.
constexpr std::array<std::string_view, 3> REG_IMPORTS = {"import", "load", "restore"};
constexpr std::array<std::string_view, 3> REG_CHANGES = {"add", "delete", "copy"};
constexpr std::array<std::string_view, 2> REG_EXPORTS = {"save", "export"};
constexpr std::array<std::string_view, 2> REG_QUERIES = {"query", "compare"};
// Whatever an import, load or restore brings in.
constexpr std::string_view IMPORTED_KEYS = "HKLM:/imported";
// A reg query without a key reads the current user's hive.
constexpr std::string_view DEFAULT_QUERY_KEY = "HKCU:";

// The environment keys that setx writes: the user's, and with /m the machine's.
constexpr std::string_view USER_ENVIRONMENT = "HKCU:/Environment";
constexpr std::string_view MACHINE_ENVIRONMENT = "HKLM:/SYSTEM/CurrentControlSet/Control/Session Manager/Environment";
// setx's options that take the next word: the remote computer, its user and password.
constexpr std::array<std::string_view, 3> SETX_VALUED = {"/s", "/u", "/p"};

constexpr std::string_view DISK = "DISK:/";

// Whether the pattern is found in the text, or matches at its start.
bool found(const resources::LazyRe& pattern, std::string_view text) {
    const std::string subject = support::make_valid_utf8(text);
    return pattern.get().search(subject).has_value();
}
bool starts(const resources::LazyRe& pattern, std::string_view text) {
    const std::string subject = support::make_valid_utf8(text);
    return pattern.match(subject).has_value();
}

}  // namespace

void destructive(Parse& parse, std::string_view native) {
    resources::Detail detail;
    detail.set(key::DESTRUCTIVE, true);
    parse.out.emplace_back(std::string(resources::kind::EXEC), resources::file_resource(parse.host, DISK), "delete",
                           std::string(native), std::nullopt, std::nullopt, std::move(detail));
}

void folder_run(Parse& parse, std::string_view native, resources::Detail detail) {
    // The address and the path both come from the modelled folder as it is at this call, so folder
    // changes must be applied before it.
    parse.out.emplace_back(std::string(resources::kind::EXEC), resources::file_resource(parse.host, parse.env.cwd),
                           "execute", std::string(native), parse.env.cwd, std::nullopt, std::move(detail));
}

// ---- reg -----------------------------------------------------------------------------------------

void read_reg(Parse& parse, std::string_view, const std::vector<std::string>& args, const WStage&, bool,
              const WStage*) {
    if (args.empty()) return;
    const std::string subcommand = support::lower(args[0]);
    const std::string native = "reg " + subcommand;

    Words keys;
    std::map<std::string, std::string, std::less<>> options;  // lower-cased option to its value ("1" for a switch)
    // "add HKCU\A /v Run /d cmd.exe /f" leaves one key, HKCU\A, and the options /v = "Run", /d =
    // "cmd.exe" and /f = "1". A repeated option keeps its last value.
    for (std::size_t index = 1; index < args.size(); ++index) {
        const std::string& word = args[index];
        const std::string low = support::lower(word);
        if (resources::contains(REG_VALUED, low) && index + 1 < args.size()) {
            options[low] = args[++index];
        } else if (word.starts_with('/')) {
            options[low] = "1";
        } else {
            keys.push_back(word);
        }
    }
    // A null result means the option was not given, which callers tell apart from an empty value.
    // The pointers stay valid because the map does not change after the loop above.
    const auto option = [&options](std::string_view name) -> const std::string* {
        const auto found = options.find(name);
        return found == options.end() ? nullptr : &found->second;
    };

    // A key on another computer: the outbound action to it, then the key alone.
    const auto key_ref = [&parse, &native](const std::string& word) -> std::string {
        const std::string text = support::make_valid_utf8(word);
        const std::optional<support::Match> remote = patterns::REMOTE_KEY.match(text);
        // A key without a computer comes back as written. "\\PC01\HKLM\Software" reports the
        // contact with PC01 and returns "HKLM\Software". Each call for a remote key may append an
        // action, so call this once per key.
        if (!remote) return word;
        remote_egress(parse, remote->group(1), native);
        return std::string(remote->group(2));
    };
    // Left as a call and not worked out up front, so that the contact is reported only by the
    // branches that use the key.
    const auto first_key = [&]() { return keys.empty() ? std::string() : key_ref(keys.front()); };

    if (resources::contains(REG_IMPORTS, subcommand)) {
        // The file is the last operand: "import a.reg" has nothing before it, while "load HKLM\Tmp
        // a.hiv" puts the key first.
        if (!keys.empty()) parse.file(keys.back(), "read", native);
        parse.pseudo("reg", IMPORTED_KEYS, "write", native);
    } else if (resources::contains(REG_CHANGES, subcommand)) {
        std::string target = first_key();
        if (const std::string* value_name = option("/v")) {
            // Drops trailing backslashes so that exactly one is put before the value name:
            // "HKCU\Run\" with /v App gives "HKCU\Run\App". If nothing else is left, npos + 1 is 0
            // and the whole text is erased.
            target.erase(target.find_last_not_of('\\') + 1);
            target += '\\';
            target += *value_name;
        }
        parse.file(target, subcommand == "delete" ? "delete" : "write", native);
        // The second key is the destination of the copy and may be on another computer, so it goes
        // through key_ref as well.
        if (subcommand == "copy" && keys.size() >= 2) parse.file(key_ref(keys[1]), "write", "reg copy");
        const std::string* data = option("/d");
        // Data that would start a program is also read as a command in its own right, so that its
        // actions are reported beside the registry write.
        if (subcommand == "add" && data && !data->empty() && found(patterns::LAUNCHER_DATA, *data)) {
            parse.nested(*data);
        }
    } else if (resources::contains(REG_EXPORTS, subcommand)) {
        const std::string source = first_key();
        parse.file(source, "read", native);
        // Tests the key after key_ref has taken off the computer: the pattern is anchored at the
        // hive, so "\\PC01\HKLM\SAM" as written would not match.
        if (starts(patterns::SECRET_HIVE, source)) parse.keychain("registry-hive", native);
        // The second operand is the output file and not a key, so it does not go through key_ref.
        if (keys.size() >= 2) parse.file(keys[1], "write", native);
    } else if (resources::contains(REG_QUERIES, subcommand)) {
        parse.file(keys.empty() ? std::string(DEFAULT_QUERY_KEY) : key_ref(keys.front()), "read", "reg query");
    }
}

// ---- setx ----------------------------------------------------------------------------------------

void read_setx(Parse& parse, std::string_view, const std::vector<std::string>& args, const WStage&, bool,
               const WStage*) {
    Words operands;
    bool machine = false;
    for (std::size_t index = 0; index < args.size(); ++index) {
        const std::string low = support::lower(args[index]);
        if (!low.starts_with('/')) {
            operands.push_back(args[index]);
        } else if (low == "/m") {
            machine = true;
        } else if (resources::contains(SETX_VALUED, low)) {
            ++index;  // a computer, user or password: never the variable
        }
    }
    // The address is built only after all words are read, because /m may follow the variable:
    // "setx NAME value /m" writes NAME under MACHINE_ENVIRONMENT. The value itself is not
    // reported.
    if (operands.empty()) return;
    parse.pseudo("reg", std::string(machine ? MACHINE_ENVIRONMENT : USER_ENVIRONMENT) + "/" + operands.front(),
                 "write", "setx");
}

// ---- set -----------------------------------------------------------------------------------------

void read_set(Parse& parse, std::string_view, const std::vector<std::string>& args, const WStage&, bool,
              const WStage*) {
    if (args.empty()) {
        // Without words, set prints the variables, so this is a read that names no single one.
        parse.env_read("", "set");
        return;
    }
    const std::string& word = args.front();
    if (args.size() == 1 && word.find('=') == std::string::npos && !word.starts_with('/')) {
        // The variables whose names begin with the word: a dump when the names may be secrets.
        if (found(patterns::SECRET_PREFIX, word)) parse.env_read("", "set " + word);
        return;
    }
    // What is left has several words, an "=" or a leading slash, as in "set /a 1+1", and is
    // reported as a plain run.
    folder_run(parse, "set");
}

}  // namespace quelt_local::winshell
