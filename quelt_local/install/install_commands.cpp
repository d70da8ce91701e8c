// The hook command lines the installer writes into the agents' hook files: the
// plain command that runs `quelt hook <agent>`, the POSIX guard around it, and
// the PowerShell forms for Windows (the call form, and Cursor's wrapper that
// falls back to the neutral answer when the program fails). Every builder is a
// pure function of its arguments: the reader of Cursor commands builds the text
// again and compares.
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "quelt_local/install/install.h"
#include "quelt_local/base/paths.h"
#include "quelt_local/base/runtime.h"
#include "support/errors.h"
#include "support/shell_words.h"
#include "support/text.h"

namespace quelt_local::install {

namespace {

#ifdef _WIN32
constexpr bool WINDOWS = true;
#else
constexpr bool WINDOWS = false;
#endif

bool windows_flag = WINDOWS;

constexpr std::string_view WRAPPER_LOG = "hook-wrapper.log";

// The fixed pieces of the PowerShell forms.
constexpr std::string_view PS_HEAD = "powershell.exe -NoProfile -Command \"if (Test-Path -LiteralPath ";
constexpr std::string_view PS_CALL_END = "; exit (Get-Variable LASTEXITCODE -ValueOnly) }";

// A word that PowerShell reads as it stands: letters or digits of any script,
// underscores, dots and hyphens.
bool ps_bare(std::string_view word) {
    if (word.empty()) return false;
    for (char32_t point : support::to_code_points(word)) {
        if (!support::is_alnum(point) && point != U'_' && point != U'.' && point != U'-') return false;
    }
    return true;
}

// One of the wrapper's variables, read without a dollar sign.
std::string variable(std::string_view name) { return "(Get-Variable " + std::string(name) + " -ValueOnly)"; }

}  // namespace

bool win() { return windows_flag; }

ScopedWindows::ScopedWindows(bool windows) : previous_(windows_flag) { windows_flag = windows; }
ScopedWindows::~ScopedWindows() { windows_flag = previous_; }

std::string quelt_command(std::string_view agent) {
    const auto quote = [](std::string_view word) { return win() ? win_quote(word) : support::posix_quote(word); };
    std::optional<std::string> program = runtime::running_binary();
    if (!program) {
        std::string found = runtime::find_program(runtime::EXECUTABLE_NAMES[0]);
        std::error_code error;
        const std::filesystem::path folder = std::filesystem::current_path(error);
        if (!found.empty()) program = runtime::make_absolute(found, error ? "/" : folder.string());
    }
    // With no file of its own to name, the command names the program as the
    // agent's PATH finds it; this build always runs as its own executable, so
    // it never writes an interpreter's command line.
    const std::string path = program ? *program : std::string(runtime::EXECUTABLE_NAMES[0]);
    std::string command = quote(path) + " hook " + std::string(agent);
    return command + " " + std::string(DATA_FOLDER_OPTION) + " " + quote(named_data_folder());
}

std::string named_data_folder() {
    const std::string folder = paths::quelt_dir();
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(folder, error);
    if (error) return folder;
    return paths::norm(absolute.string());
}

std::string hook_command(std::string_view agent, std::string_view event, std::string_view plain) {
    if (win()) return hook_command_win(agent, event, plain, wrapper_log());
    const std::optional<std::vector<std::string>> words = support::posix_split(plain);
    if (!words) {
        throw support::ValueError("the hook command " + support::quoted(plain) +
                                  " has an unclosed quote or a backslash at its end");
    }
    if (words->empty()) throw support::ValueError("the hook command is empty");
    const std::string_view answer = fail_open(agent, event);
    const std::string tail = answer.empty() ? std::string("exit 0") : "echo " + support::posix_quote(answer);
    return "[ -x " + support::posix_quote(words->front()) + " ] && exec " + std::string(plain) + " || " + tail;
}

std::string hook_command_win(std::string_view agent, std::string_view event, std::string_view plain,
                             std::string_view log) {
    const std::vector<std::string> split = win_split(plain);
    // A text without words still gives a command (naming the empty path), never an error.
    const std::string path = split.empty() ? std::string() : split.front();
    std::vector<std::string> words{ps_quote(path)};
    for (std::size_t index = 1; index < split.size(); ++index) {
        words.push_back(ps_bare(split[index]) ? split[index] : ps_quote(split[index]));
    }
    const std::string_view answer = fail_open(agent, event);
    std::string text = std::string(PS_HEAD) + ps_quote(path) + ") { ";
    if (agent == "cursor") {
        text += ps_cursor(words, event, answer, log) + " }";
    } else {
        text += "& " + support::join(words, " ") + std::string(PS_CALL_END);
    }
    return text + ps_else(answer) + "\"";
}

std::string wrapper_log() {
    const std::string folder = paths::quelt_dir();
    if (!win()) return folder + "/" + std::string(WRAPPER_LOG);
    if (folder.empty()) return std::string(WRAPPER_LOG);
    const char last = folder.back();
    return folder + (last == '\\' || last == '/' ? "" : "\\") + std::string(WRAPPER_LOG);
}

std::string ps_cursor(const std::vector<std::string>& words, std::string_view event, std::string_view answer,
                      std::string_view log) {
    const std::string output = variable("o"), code = variable("c"), json = variable("k");
    std::string failed = "(" + code + " -notin 0,2)";
    if (!answer.empty()) failed += " -or (" + json + " -eq 0)";
    const std::string why = "+' exit '+" + code + "+' json '+" + json + "+' out: '+" + output +
                            ".Substring(0,[Math]::Min(200," + output + ".Length))";
    // Run the program, keep its output (o) and exit code (c), and whether the output is JSON (k).
    std::string text = "Set-Variable o -Value ((& " + support::join(words, " ") +
                       ") -join [char]10); Set-Variable c -Value (Get-Variable LASTEXITCODE -ValueOnly); "
                       "Set-Variable k -Value 0; try { " +
                       output + " | ConvertFrom-Json -ErrorAction Stop | Out-Null; Set-Variable k -Value 1 } catch { }";
    // On failure: one log line, the neutral answer if any, exit 0.
    text += "; if (" + failed + ") { Add-Content -ErrorAction SilentlyContinue -LiteralPath " + ps_quote(log) +
            " -Value ((Get-Date -Format s)+" + ps_quote(" cursor " + std::string(event) + ": wrapper failed open,") +
            why + ")";
    if (!answer.empty()) text += "; [Console]::Out.Write(" + ps_answer(answer) + ")";
    return text + "; exit 0 }; [Console]::Out.Write(" + output + "); exit " + code;
}

}  // namespace quelt_local::install
