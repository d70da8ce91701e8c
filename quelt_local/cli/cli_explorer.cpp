// The Explorer launch (a double-click on quelt.exe), the window that stays
// open after an installer-started setup, and the two console prompts.
#include <cerrno>
#include <cstdlib>
#include <cxxabi.h>
#include <system_error>
#include <typeinfo>

#include "contracts/install.h"
#include "quelt_local/base/paths.h"
#include "quelt_local/base/terminal.h"
#include "quelt_local/cli/cli.h"
#include "quelt_local/service/update.h"
#include "support/text.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace quelt_local::cli {

namespace {

constexpr std::string_view PRESS_ENTER = "\nPress Enter to close this window.";

}  // namespace

// The flush matters for prompts such as the one in ask, which end without a line break: buffered
// output could otherwise appear only after the program has begun waiting for the answer. Write
// failures are ignored here, whereas write_stdout may throw BrokenPipe.
void write_console(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

bool read_line(std::FILE* in, std::string& line) { return terminal::read_line(in, line); }

namespace {

// Case and separator rules of the platform's paths for comparison.
std::string normalise_case(std::string text) {
#ifdef _WIN32
    // Only ASCII letters are folded, so "C:/Tools/Quelt" becomes "c:\tools\quelt" while bytes of
    // other characters stay as they are. Off Windows the text is returned unchanged.
    for (char& c : text) {
        if (c == '/') c = '\\';
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
#endif
    return text;
}

// The reference is polymorphic, so typeid gives the type actually thrown, not std::exception. The
// demangled name is allocated with malloc and must be released with free after it is copied; if
// demangling fails, the raw name is used.
std::string kind_of(const std::exception& error) {
    const char* name = typeid(error).name();
    int status = 0;
    char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string result = status == 0 && readable ? readable : name;
    std::free(readable);
    return result;
}


}  // namespace

void check_interrupt() { interrupt::check(); }

bool double_clicked() {
#ifdef _WIN32
    // Two slots are enough, because the call returns the number of attached processes even when
    // they don't fit. Started from a shell, the shell counts too and the result is at least 2; a
    // failed call gives 0. Both mean no double-click.
    DWORD processes[2] = {0, 0};
    return GetConsoleProcessList(processes, 2) == 1;
#else
    return false;
#endif
}

bool is_installed() {
    std::optional<std::string> folder = update::install_dir();
    const char* base = std::getenv("LOCALAPPDATA");
    if (!folder || !base || !*base) return false;
    std::string expected = paths::join(paths::join(base, "Programs"), "Quelt");
    // Both sides are normalised because the two paths may differ in case or slashes and still name
    // the same folder. The comparison is on text alone.
    return normalise_case(*folder) == normalise_case(expected);
}

int double_click(const AskFunction& ask_function, const UrlOpener& opener, std::optional<bool> installed,
                 const Console& console) {
    bool is_proper = installed ? *installed : is_installed();
    std::string text =
        "Quelt Local is a command-line tool: it runs from PowerShell or Windows Terminal, not by double-clicking.\n\n";
    if (is_proper) {
        text += "It is installed. Open PowerShell and type:  quelt status\n";
        write_console(console.out, text);
    } else {
        text += "This is the unpacked zip, not an installation. To install Quelt, download QueltSetup.exe,\n";
        text += "double-click it and click Install:\n";
        text += "  " + std::string(DOWNLOAD_PAGE) + "\n\n";
        text += "(Or, in PowerShell:  " + std::string(contracts::INSTALL_COMMAND_WINDOWS) + " )\n\n";
        write_console(console.out, text);
        constexpr std::string_view QUESTION = "Open that page in your browser now?";
        bool yes = ask_function ? ask_function(QUESTION) : ask(QUESTION, console);
        if (yes) {
            try {
                if (opener) {
                    opener(DOWNLOAD_PAGE);
                } else {
                    open_url(DOWNLOAD_PAGE);
                }
            } catch (const std::exception& error) {
                // A browser that won't open is not a failure of the command: the address is
                // already on screen, and control still reaches the wait and the result 0.
                write_console(console.out, "Couldn't open the browser (" + std::string(error.what()) +
                                       "). Type the address above into it.\n");
            }
        }
    }
    wait_enter(console);
    return 0;
}

int keep_open(const std::function<int()>& operation, const std::function<void()>& wait, const Console& console) {
    int code = 0;
    {
        // The inner block ends this scope before the closing wait, so that prompt runs outside it.
        interrupt::Scope scope;
        try {
            code = operation();
            // Catches a Ctrl-C that the operation itself did not notice, so the result is 130 even
            // if the operation returned 0.
            check_interrupt();
        } catch (const Interrupted&) {
            write_console(console.out, "\nSetup was cancelled.\n");
            code = 130;
        } catch (const ExitRequest& request) {
            // ExitRequest derives from std::exception, so this handler must stay ahead of the
            // general one, which would report a requested exit as an error.
            const auto& status = request.status();
            if (std::holds_alternative<std::monostate>(status)) {
                code = 0;
            } else if (const int* number = std::get_if<int>(&status)) {
                code = *number;
            } else {
                write_console(console.out, std::get<std::string>(status) + "\n");
                code = 1;
            }
        } catch (const std::exception& error) {
            // Local log failures arrive here as well, since dispatch does not wrap this path in
            // guard_local_log.
            write_console(console.err, "quelt: " + kind_of(error) + ": " + error.what() + "\n");
            write_console(console.out,
                  "\nquelt: setup stopped on an error (above). Run `quelt setup` again in a terminal, or `quelt "
                  "doctor`.\n");
            code = 1;
        }
    }
    if (wait) {
        wait();
    } else {
        wait_enter(console);
    }
    return code;
}

void wait_enter(const Console& console) {
    write_console(console.out, PRESS_ENTER);
    std::string line;
    read_line(console.in, line);
}

bool ask(std::string_view question, const Console& console) {
    write_console(console.out, std::string(question) + " [Y/n] ");
    std::string line;
    // At end of input with nothing typed the answer is no; only Enter makes an empty yes.
    if (!read_line(console.in, line)) return false;
    // For example, " YES " becomes "yes" and is accepted, while "yep" counts as no.
    std::string answer = support::ascii_lower(support::trim(line));
    return answer.empty() || answer == "y" || answer == "yes";
}

}  // namespace quelt_local::cli
