// Which name the background agent is registered under and where its
// definition files lie, per data folder.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "quelt_local/base/paths.h"
#include "quelt_local/service/service.h"
#include "support/digest.h"
#include "support/accounts.h"
#include "support/text.h"

namespace fs = std::filesystem;

namespace quelt_local::service {

namespace {

// How many symbolic links one resolution follows before it gives up and keeps
// the rest of the path as written (a loop of links).
constexpr int LINK_HOPS = 40;

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

#ifndef _WIN32
std::string working_folder() {
    std::error_code error;
    fs::path folder = fs::current_path(error);
    return error ? std::string("/") : folder.string();
}

void push_components(std::vector<std::string>& pending, std::string_view path) {
    std::vector<std::string> parts = support::split(path, "/");
    for (auto part = parts.rbegin(); part != parts.rend(); ++part) pending.push_back(*part);
}

std::string parent_of(const std::string& folder) {
    std::size_t slash = folder.rfind('/');
    return slash == std::string::npos ? std::string() : folder.substr(0, slash);
}
#endif

}  // namespace

std::string resolve_path(std::string_view path) {
#ifdef _WIN32
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(fs::absolute(fs::path(std::string(path)), error), error);
    std::string text = paths::normalize(resolved.string(), true);
    return support::lower(text);
#else
    // Component by component, as the kernel walks a path: a link is replaced
    // by its target (also one whose target is missing), ".." takes the folder
    // reached so far one up, and a missing component ends nothing.
    std::string absolute = !path.empty() && path.front() == '/' ? std::string(path)
                                                                : working_folder() + "/" + std::string(path);
    std::vector<std::string> pending;
    push_components(pending, absolute);
    std::string done;  // "" stands for the root
    int hops = 0;
    while (!pending.empty()) {
        std::string name = std::move(pending.back());
        pending.pop_back();
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            done = parent_of(done);
            continue;
        }
        std::string next = done + "/" + name;
        struct stat status {};
        if (hops < LINK_HOPS && ::lstat(next.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
            std::error_code error;
            fs::path target = fs::read_symlink(next, error);
            if (!error) {
                ++hops;
                if (target.is_absolute()) done.clear();
                push_components(pending, target.string());
                continue;
            }
        }
        done = std::move(next);
    }
    return done.empty() ? std::string("/") : done;
#endif
}

std::string real_default_home() {
    std::string home;
#ifdef _WIN32
    home = variable("USERPROFILE");
    if (home.empty()) home = variable("HOMEDRIVE") + variable("HOMEPATH");
#else
    if (std::optional<support::Account> account = support::account_of(::getuid())) home = account->home;
    if (home.empty()) home = variable("HOME");
#endif
    return resolve_path(paths::join(home, ".quelt"));
}

std::string suffix() {
    std::string folder = resolve_path(paths::quelt_dir());
    if (folder == real_default_home()) return "";
    return support::sha256_hex(folder).substr(0, 8);
}

std::string label() {
    std::string tail = suffix();
    return tail.empty() ? std::string(LABEL) : std::string(LABEL) + "." + tail;
}

std::string unit_name() {
    std::string tail = suffix();
    return tail.empty() ? std::string(UNIT) : "quelt-agent-" + tail + ".service";
}

std::string_view platform() {
#if defined(_WIN32)
    return "schtasks";
#elif defined(__APPLE__)
    return "launchd";
#else
    return "systemd";
#endif
}

fs::path task_path() { return paths::quelt_home() / (label() + ".task.xml"); }
fs::path script_path() { return paths::quelt_home() / (label() + ".task.cmd"); }
fs::path plist_path() { return paths::home() / "Library" / "LaunchAgents" / (label() + ".plist"); }
fs::path unit_path() { return paths::home() / ".config" / "systemd" / "user" / unit_name(); }

fs::path service_path(std::string_view kind) {
    if (kind.empty()) kind = platform();
    if (kind == "launchd") return plist_path();
    if (kind == "schtasks") return task_path();
    return unit_path();
}

}  // namespace quelt_local::service
