// The command and the environment that every service definition of the
// background agent starts it with, and the Windows task's account and
// console host.
#ifndef _WIN32
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "quelt_local/base/runtime.h"
#include "quelt_local/service/service.h"

namespace fs = std::filesystem;

namespace quelt_local::service {

namespace {

// PATH for the agent when this process has none at all.
constexpr std::string_view DEFAULT_PATH = "/usr/bin:/bin:/usr/sbin:/sbin";
// Variables handed on to the agent when set and not empty, in this order.
constexpr const char* HANDED_ON[] = {"QUELT_HOME", "QUELT_INGEST_URL"};

std::string environment_value(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The process's first command-line word, when it names an executable file
// called quelt or quelt.exe: its absolute form.
std::optional<std::string> started_as() {
#ifdef _WIN32
    return std::nullopt;
#else
    std::ifstream stream("/proc/self/cmdline", std::ios::binary);
    std::string word;
    if (!stream || !std::getline(stream, word, '\0') || word.empty()) return std::nullopt;
    std::string name = fs::path(word).filename().string();
    bool ours = false;
    for (std::string_view known : runtime::EXECUTABLE_NAMES) ours = ours || name == known;
    if (!ours || ::access(word.c_str(), X_OK) != 0) return std::nullopt;
    std::error_code error;
    fs::path current = fs::current_path(error);
    return runtime::make_absolute(word, error ? std::string("/") : current.string());
#endif
}

std::string folder_of(const std::string& path) { return fs::path(path).parent_path().string(); }

}  // namespace

std::vector<std::string> program() {
    std::optional<std::string> executable = runtime::running_binary();
    if (!executable) {
        std::string found = runtime::find_program("quelt");
        if (!found.empty()) executable = found;
    }
    if (!executable) executable = started_as();
    // No executable at all cannot happen in this build (it always runs as
    // one); the bare name is left for the service manager's own search.
    if (!executable) return {"quelt", "agent"};
    return {app_launcher(*executable).value_or(*executable), "agent"};
}

Environment environment() {
    Environment env;
    const char* path = std::getenv("PATH");
    env.emplace_back("PATH", path ? std::string(path) : std::string(DEFAULT_PATH));
    for (const char* name : HANDED_ON) {
        std::string value = environment_value(name);
        if (!value.empty()) env.emplace_back(name, value);
    }
    return env;
}

std::vector<std::string> app_dirs(const std::string& executable) {
    std::vector<std::string> folders = {folder_of(executable)};
    std::string resolved = resolve_path(executable);
    constexpr std::string_view CELLAR = "/Cellar/";
    std::size_t at = resolved.find(CELLAR);
    if (at != std::string::npos) {
        // Homebrew: <prefix>/Cellar/<formula>/<version>/<rest> is also reached
        // as <prefix>/opt/<formula>/<rest>, a path without the version folder.
        std::string prefix = resolved.substr(0, at);
        std::string rest = resolved.substr(at + CELLAR.size());
        std::size_t first = rest.find('/');
        std::size_t second = first == std::string::npos ? std::string::npos : rest.find('/', first + 1);
        if (second != std::string::npos) {
            std::string opt = prefix + "/opt/" + rest.substr(0, first) + "/" + rest.substr(second + 1);
            if (resolve_path(opt) == resolved) folders.push_back(folder_of(opt));
        }
    }
    folders.push_back(folder_of(resolved));
    return folders;
}

std::optional<std::string> app_launcher(const std::string& executable) {
#ifdef __APPLE__
    for (const std::string& folder : app_dirs(executable)) {
        fs::path candidate = fs::path(folder) / std::string(APP) / "Contents" / "MacOS" / "quelt";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
#else
    (void)executable;
#endif
    return std::nullopt;
}

std::string win_user() {
    std::string user = environment_value("USERNAME");
    std::string domain = environment_value("USERDOMAIN");
    if (!user.empty() && !domain.empty()) return domain + "\\" + user;
    return user;
}

std::string conhost() {
    std::string root = environment_value("SystemRoot");
    if (root.empty()) root = "C:\\Windows";
    if (root.back() != '\\' && root.back() != '/') root += "\\";
    return root + "System32\\conhost.exe";
}

}  // namespace quelt_local::service
