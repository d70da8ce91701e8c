/*
 * Works out the path of the program's own executable and searches PATH for commands.
 * running_binary collects the facts from the process (its executable link, first argument, PATH
 * and current folder) and locate_binary decides from them, so the choice can also be run on given
 * input. Both locate_binary and find_program search through find_command, which returns an empty
 * string for no match. A fact that can't be read becomes an empty value or a fallback instead of
 * an exception.
 */
#include "quelt_local/base/runtime.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "support/text.h"

namespace quelt_local::runtime {

namespace {

namespace fs = std::filesystem;

// Compares just the last part of the path, letter for letter: "/usr/bin/quelt" passes,
// "/opt/quelt/run" and "Quelt" do not.
bool is_executable_name(std::string_view path) {
    std::string name = fs::path(path).filename().string();
    for (std::string_view known : EXECUTABLE_NAMES) {
        if (name == known) return true;
    }
    return false;
}

bool is_executable_file(const std::string& candidate) {
    struct stat status {};
    // stat follows links, so a link to a regular file passes. Folders must be refused here because
    // they too can carry the execute permission tested next.
    if (::stat(candidate.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    return ::access(candidate.c_str(), X_OK) == 0;
}

// The platform's command search: a name with a folder part is tested where it
// stands, a bare name along PATH (an empty entry meaning the current folder).
std::string find_command(std::string_view name, std::string_view search_path, std::string_view current_folder) {
    if (name.find('/') != std::string_view::npos) {
        // The test uses the absolute form, but the name is returned as it was given; locate_binary
        // makes it absolute afterwards.
        std::string candidate = make_absolute(name, current_folder);
        return is_executable_file(candidate) ? std::string(name) : std::string();
    }
    for (const std::string& folder : support::split(search_path, ":")) {
        std::string candidate = folder.empty() ? std::string(name) : folder + "/" + std::string(name);
        if (is_executable_file(make_absolute(candidate, current_folder))) return candidate;
    }
    return "";
}

std::optional<std::string> process_executable() {
    std::error_code error;
    fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (error || executable.empty()) return std::nullopt;
    return executable.string();
}

std::string current_folder() {
    std::error_code error;
    // This fails when, for example, the folder has been removed; relative paths are then taken
    // from the root.
    fs::path folder = fs::current_path(error);
    return error ? std::string("/") : folder.string();
}

}  // namespace

bool frozen() { return true; }

std::string first_argument() {
    std::ifstream stream("/proc/self/cmdline", std::ios::binary);
    std::string argument;
    // The arguments in this file end with NUL bytes, so reading up to the first one gives the
    // first argument, spaces included.
    if (stream) std::getline(stream, argument, '\0');
    return argument;
}

std::string make_absolute(std::string_view path, std::string_view current_folder) {
    fs::path value(path);
    if (value.is_relative()) value = fs::path(current_folder) / value;
    std::string text = value.lexically_normal().string();
    // Normalising keeps a trailing separator, so "/a/b/" is cut to "/a/b"; the size test leaves
    // the root "/" whole.
    if (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

std::optional<std::string> locate_binary(const std::optional<std::string>& executable, std::string_view argument,
                                         std::string_view search_path, std::string_view current_folder) {
    if (executable && is_executable_name(*executable)) return make_absolute(*executable, current_folder);
    std::string found(argument);
    // A failed search empties `found`, which leads to the fallback below. An argument with a
    // backslash is not searched, but its name is still tested.
    if (!found.empty() && found.find('\\') == std::string::npos) found = find_command(found, search_path, current_folder);
    if (!found.empty() && is_executable_name(found)) return make_absolute(found, current_folder);
    if (executable) return make_absolute(*executable, current_folder);
    return std::nullopt;
}

std::string find_program(std::string_view name) {
    // getenv gives null when PATH is unset, and a string_view must not be built from null.
    const char* search_path = std::getenv("PATH");
    return find_command(name, search_path ? search_path : "", current_folder());
}

std::optional<std::string> running_binary() {
    if (!frozen()) return std::nullopt;
    const char* search_path = std::getenv("PATH");
    return locate_binary(process_executable(), first_argument(), search_path ? search_path : "", current_folder());
}

}  // namespace quelt_local::runtime
