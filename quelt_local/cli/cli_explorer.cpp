// The Explorer launch (a double-click on quelt.exe), the window that stays
// open after an installer-started setup, and the two console prompts.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cxxabi.h>
#include <system_error>
#include <typeinfo>

#include "contracts/install.h"
#include "quelt_local/base/paths.h"
#include "quelt_local/cli/cli.h"
#include "quelt_local/service/update.h"
#include "support/text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>
extern char** environ;
#endif

namespace quelt_local::cli {

namespace {

constexpr std::string_view PRESS_ENTER = "\nPress Enter to close this window.";

// Set by the Ctrl-C handler that keep_open installs.
volatile std::sig_atomic_t interrupt_pressed = 0;

extern "C" void on_interrupt(int) {
    if (interrupt_pressed) {
        // A second Ctrl-C ends the process the ordinary way.
        std::signal(SIGINT, SIG_DFL);
        std::raise(SIGINT);
        return;
    }
    interrupt_pressed = 1;
}

}  // namespace

void write_console(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

bool read_line(std::FILE* in, std::string& line) {
    line.clear();
    while (true) {
        errno = 0;
        int c = std::fgetc(in);
        if (c == EOF) {
            bool interrupted = std::ferror(in) && errno == EINTR;
            std::clearerr(in);
            if (interrupted) check_interrupt();
            if (interrupted) continue;
            return !line.empty();
        }
        if (c == '\n') return true;
        line += static_cast<char>(c);
    }
}

namespace {

// Case and separator rules of the platform's paths for comparison.
std::string normalise_case(std::string text) {
#ifdef _WIN32
    for (char& c : text) {
        if (c == '/') c = '\\';
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
#endif
    return text;
}

std::string kind_of(const std::exception& error) {
    const char* name = typeid(error).name();
    int status = 0;
    char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string result = status == 0 && readable ? readable : name;
    std::free(readable);
    return result;
}

#ifndef _WIN32
// Installs the Ctrl-C handler of keep_open for its lifetime. No SA_RESTART:
// a prompt's read is interrupted so that the step can stop.
class InterruptScope {
public:
    InterruptScope() {
        interrupt_pressed = 0;
        struct sigaction action {};
        action.sa_handler = on_interrupt;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &previous_);
    }
    ~InterruptScope() {
        sigaction(SIGINT, &previous_, nullptr);
        interrupt_pressed = 0;
    }
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

private:
    struct sigaction previous_ {};
};
#else
class InterruptScope {
public:
    InterruptScope() {
        interrupt_pressed = 0;
        previous_ = std::signal(SIGINT, on_interrupt);
    }
    ~InterruptScope() {
        std::signal(SIGINT, previous_);
        interrupt_pressed = 0;
    }

private:
    void (*previous_)(int) = nullptr;
};
#endif

}  // namespace

void check_interrupt() {
    if (interrupt_pressed) {
        interrupt_pressed = 0;
        throw Interrupted();
    }
}

bool double_clicked() {
#ifdef _WIN32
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
        InterruptScope scope;
        try {
            code = operation();
            check_interrupt();
        } catch (const Interrupted&) {
            write_console(console.out, "\nSetup was cancelled.\n");
            code = 130;
        } catch (const ExitRequest& request) {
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
    std::string answer = support::ascii_lower(support::trim(line));
    return answer.empty() || answer == "y" || answer == "yes";
}

int run_process(const std::vector<std::string>& words) {
#ifdef _WIN32
    (void)words;
    throw std::system_error(std::make_error_code(std::errc::function_not_supported), "run_process");
#else
    std::vector<char*> argv;
    std::vector<std::string> copies = words;
    for (std::string& word : copies) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    int error = posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ);
    if (error != 0) throw std::system_error(error, std::generic_category(), words.front());
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) throw std::system_error(errno, std::generic_category(), words.front());
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
#endif
}

void open_url(std::string_view url, const ProcessRunner& runner) {
#ifdef _WIN32
    (void)runner;
    std::string address(url);
    auto result = reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, "open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result <= 32) throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "ShellExecute");
#elif defined(__APPLE__)
    runner({"open", std::string(url)});
#else
    runner({"xdg-open", std::string(url)});
#endif
}

}  // namespace quelt_local::cli
