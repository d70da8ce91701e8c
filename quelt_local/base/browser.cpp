// Running a program and opening an address in the default browser.
#include "quelt_local/base/browser.h"

#include <cerrno>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>
extern char** environ;
#endif

namespace quelt_local::browser {

int run_process(const std::vector<std::string>& words) {
#ifdef _WIN32
    (void)words;
    throw std::system_error(std::make_error_code(std::errc::function_not_supported), "run_process");
#else
    std::vector<char*> argv;
    // posix_spawnp wants writable char pointers, so argv points into these copies, which must
    // outlive the call. The list must hold at least the program name.
    std::vector<std::string> copies = words;
    for (std::string& word : copies) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    // The error number is the return value here, not errno.
    int error = posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ);
    if (error != 0) throw std::system_error(error, std::generic_category(), words.front());
    int status = 0;
    // A signal can interrupt the wait while the child is still running, so EINTR waits again.
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) throw std::system_error(errno, std::generic_category(), words.front());
    }
    // A child ended by a signal reports 128 plus its number, as shells do: signal 9 gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
#endif
}

void open_url(std::string_view url, const ProcessRunner& runner) {
#ifdef _WIN32
    (void)runner;
    std::string address(url);
    auto result = reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, "open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecute signals success with a value above 32.
    if (result <= 32) throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "ShellExecute");
#elif defined(__APPLE__)
    runner({"open", std::string(url)});
#else
    runner({"xdg-open", std::string(url)});
#endif
}

}  // namespace quelt_local::browser
