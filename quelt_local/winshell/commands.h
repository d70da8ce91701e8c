#pragma once
// The command tables of the Windows reader: the handler of each command name,
// the aliases that lead to them, the harmless commands and keywords, and the
// service-control subcommands that tell the program `sc` from PowerShell's
// alias of Set-Content. Every table is a compile-time constant, sorted once
// at build time and searched by halves; loading the program builds nothing.
//
// A handler reads one stage whose command it knows. It reports only through
// the parse: its action makers, `posix` and `nested`, or by appending actions
// to `out`; it may change the modelled environment and keeps the download
// bookkeeping (`fetched`, `downloaded`) up to date.

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/resources/tables.h"

namespace quelt_local::winshell {

class Parse;
struct WStage;

// One handler. `prog` is the stage's program name as `canon` gives it for the
// command word as the model expands it (Remove-Item, del and rm reach the same
// handler as "remove-item", "del" and "rm"); `args` are the words after the
// command word as lexed; `piped` tells that the stage reads the output of an
// earlier stage through "|"; `previous` is, for a piped stage, the stage at
// the source of the pipe, otherwise the stage before (none for the first stage
// of a text and for the command of a foreach loop head).
using Handler = void (*)(Parse& parse, std::string_view prog, const std::vector<std::string>& args,
                         const WStage& stage, bool piped, const WStage* previous);

struct HandlerRow {
    std::string_view name;  // lower case, as `canon` gives it
    Handler handler;
};

struct AliasRow {
    std::string_view name;    // a command name or alias, lower case
    std::string_view target;  // the name whose handler serves it; empty: no handler of its own
};

namespace detail {
// The rows sorted by name; a name that stands twice fails the build.
template <typename Row, std::size_t N>
consteval std::array<Row, N> sorted_rows(std::array<Row, N> rows) {
    std::sort(rows.begin(), rows.end(), [](const Row& left, const Row& right) { return left.name < right.name; });
    for (std::size_t index = 1; index < N; ++index) {
        if (rows[index - 1].name == rows[index].name) throw "a command name stands twice";
    }
    return rows;
}

template <typename Row, std::size_t N>
constexpr const Row* find_row(const std::array<Row, N>& rows, std::string_view name) {
    const auto found = std::lower_bound(rows.begin(), rows.end(), name,
                                        [](const Row& row, std::string_view key) { return row.name < key; });
    return found != rows.end() && found->name == name ? &*found : nullptr;
}
}  // namespace detail

// ---- Handlers -------------------------------------------------------------------------------

// Every command name that has a handler: 140 names of 45 handlers.
std::span<const HandlerRow> handler_rows();

// The row of the handler registered under a name, or none.
const HandlerRow* find_handler(std::string_view name);

// The row of the handler that reads a stage of the program `prog` with the
// words `args`: the handler of its alias target, else its own. Three
// corrections: "sc" without a service subcommand is PowerShell's Set-Content;
// "find" without a cmd.exe switch is the POSIX program (none); a removal
// command with no operand and no pipe removes nothing (none).
const HandlerRow* choose_handler(std::string_view prog, const std::vector<std::string>& args, bool piped);

// Whether the program of a stage takes the code it runs from its standard
// input (a shell or an interpreter reading its program there), so that a
// download piped into it is code that runs.
bool reads_stdin_as_code(const WStage& stage);

// ---- Aliases ----------------------------------------------------------------------------------

// The 102 rows from a command name or alias to the name whose handler serves it.
inline constexpr auto ALIASES = detail::sorted_rows(std::array<AliasRow, 102>{{
    {"rm", "remove-item"}, {"ri", "remove-item"}, {"del", "remove-item"}, {"erase", "remove-item"},
    {"rd", "remove-item"}, {"rmdir", "remove-item"}, {"remove-item", "remove-item"},
    {"cat", "get-content"}, {"gc", "get-content"}, {"type", "get-content"}, {"get-content", "get-content"},
    {"more", "get-content"},
    {"get-clipboard", ""}, {"import-module", ""}, {"get-variable", ""}, {"gv", ""},
    {"ls", "get-childitem"}, {"dir", "get-childitem"}, {"gci", "get-childitem"},
    {"get-childitem", "get-childitem"}, {"tree", "get-childitem"},
    {"cp", "copy-item"}, {"copy", "copy-item"}, {"cpi", "copy-item"}, {"copy-item", "copy-item"},
    {"xcopy", "xcopy"},
    {"robocopy", "robocopy"},
    {"mv", "move-item"}, {"move", "move-item"}, {"mi", "move-item"}, {"move-item", "move-item"},
    {"ren", "rename-item"}, {"rni", "rename-item"}, {"rename-item", "rename-item"},
    {"ni", "new-item"}, {"new-item", "new-item"},
    {"mkdir", "mkdir"}, {"md", "mkdir"},
    {"set-content", "set-content"}, {"add-content", "set-content"}, {"ac", "set-content"},
    {"out-file", "set-content"}, {"tee-object", "set-content"}, {"tee", "set-content"},
    {"clear-content", "set-content"}, {"clc", "set-content"}, {"export-csv", "set-content"},
    {"export-clixml", "set-content"},
    {"export-pfxcertificate", "export-cert"}, {"export-certificate", "export-cert"},
    {"sls", "select-string"}, {"select-string", "select-string"},
    {"findstr", "findstr"}, {"find", "findstr"},
    {"gi", "get-item"}, {"get-item", "get-item"}, {"gp", "get-item"}, {"get-itemproperty", "get-item"},
    {"get-itempropertyvalue", "get-item"}, {"gpv", "get-item"}, {"get-acl", "get-item"},
    {"get-filehash", "get-item"}, {"import-csv", "get-item"}, {"import-clixml", "get-item"},
    {"format-hex", "get-item"},
    {"set-itemproperty", "set-itemproperty"}, {"sp", "set-itemproperty"},
    {"new-itemproperty", "set-itemproperty"}, {"set-item", "set-itemproperty"}, {"si", "set-itemproperty"},
    {"remove-itemproperty", "remove-itemproperty"}, {"rp", "remove-itemproperty"},
    {"clear-itemproperty", "remove-itemproperty"},
    {"iwr", "invoke-webrequest"}, {"irm", "invoke-webrequest"}, {"invoke-webrequest", "invoke-webrequest"},
    {"invoke-restmethod", "invoke-webrequest"},
    {"curl", "curl"}, {"wget", "curl"},
    {"start-bitstransfer", "start-bitstransfer"},
    {"iex", "invoke-expression"}, {"invoke-expression", "invoke-expression"},
    {"start-process", "start-process"}, {"start", "start-process"}, {"saps", "start-process"},
    {"ii", "start-process"}, {"invoke-item", "start-process"}, {"explorer", "start-process"},
    {"cd", "cd"}, {"chdir", "cd"}, {"sl", "cd"}, {"set-location", "cd"}, {"pushd", "cd"},
    {"push-location", "cd"},
    {"compress-archive", "archive"}, {"expand-archive", "archive"},
    {"powershell", "powershell"}, {"pwsh", "powershell"},
    {"cmd", "cmd"},
    {"wsl", "wsl"},
    {"set", "set"},
    {"setx", "setx"},
}});

// The row of a name, or none.
constexpr const AliasRow* find_alias(std::string_view name) { return detail::find_row(ALIASES, name); }

// ---- Harmless commands and keywords ------------------------------------------------------------

// Commands and PowerShell or cmd.exe keywords that touch nothing: a stage of
// one of them is one run on the current folder. "get-childitem:" matches only
// a command word written with its colon.
inline constexpr resources::WordSet<114> HARMLESS_WORDS{{
    "%", "?", "begin", "break", "call", "catch", "clear", "clear-host", "cls", "color", "compare-object",
    "continue", "convertfrom-json", "convertto-csv", "convertto-html", "convertto-json", "do", "echo", "else",
    "elseif", "end", "endlocal", "exit", "finally", "fl", "foreach", "foreach-object", "format-custom",
    "format-list", "format-table", "ft", "function", "gcm", "get-alias", "get-childitem:", "get-ciminstance",
    "get-command", "get-computerinfo", "get-culture", "get-date", "get-eventlog", "get-executionpolicy",
    "get-help", "get-host", "get-hotfix", "get-location", "get-member", "get-module", "get-netfirewallrule",
    "get-netipaddress", "get-process", "get-psdrive", "get-random", "get-service", "get-timezone",
    "get-uiculture", "get-winevent", "get-wmiobject", "gl", "gm", "goto", "group-object", "hostname", "if", "in",
    "ipconfig", "join-path", "kill", "measure", "measure-object", "new-object", "nslookup", "out-host",
    "out-null", "out-string", "param", "pause", "ping", "pop-location", "popd", "process", "ps", "pwd", "rem",
    "resolve-path", "return", "select", "select-object", "setlocal", "sleep", "split-path", "start-sleep",
    "stop-process", "switch", "systeminfo", "taskkill", "tasklist", "test-netconnection", "test-path", "then",
    "throw", "title", "try", "ver", "where", "where-object", "while", "whoami", "write-debug", "write-error",
    "write-host", "write-output", "write-verbose", "write-warning",
}};

// ---- Fixed words of the stage dispatcher ---------------------------------------------------------

// The subcommands of the service-control program: `sc` followed by one of
// them is that program; otherwise `sc` is PowerShell's Set-Content.
inline constexpr resources::WordSet<27> SERVICE_SUBCOMMANDS{{
    "boot", "config", "continue", "control", "create", "delete", "description", "enumdepend", "failure",
    "getdisplayname", "getkeyname", "interrogate", "lock", "pause", "preferredowner", "privs", "qc",
    "qdescription", "qfailure", "qprivs", "query", "queryex", "sdset", "sdshow", "start", "stop", "triggerinfo",
}};

// Output redirection targets that write nothing (compared unquoted, in lower case).
inline constexpr resources::WordSet<4> NULL_TARGETS{{"$null", "nul", "/dev/null", "con"}};

// The switches of cmd.exe's `find`; without one, `find` is the POSIX program.
inline constexpr resources::WordSet<6> FIND_SWITCHES{{"/v", "/c", "/n", "/i", "/off", "/offline"}};

// Removal commands that remove nothing without an operand or a pipe.
inline constexpr resources::WordSet<5> BARE_REMOVALS{{"rd", "rmdir", "del", "erase", "rm"}};

// Programs whose stages, read by the POSIX reader, are also read for package installs.
inline constexpr resources::WordSet<13> NATIVE_INSTALL_PROGRAMS{{
    "cargo", "gem", "go", "npm", "npx", "pip", "pip3", "pnpm", "py", "python", "python3", "uv", "yarn",
}};

}  // namespace quelt_local::winshell
