#pragma once
// A temporary home folder and a separate data folder for installer tests, and
// small readers of what the installer leaves behind.

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"
#include "test_support/helpers.h"

namespace install_test {

// HOME and QUELT_HOME point at two fresh folders (the home folder exists, the
// data folder not yet) for the life of the object.
struct Homes {
    test_support::TemporaryFolder folder;
    std::filesystem::path home = folder.path() / "home";
    std::filesystem::path data = folder.path() / "data";
    test_support::ScopedEnvironment home_variable{"HOME", home.c_str()};
    test_support::ScopedEnvironment data_variable{"QUELT_HOME", data.c_str()};
    Homes() { std::filesystem::create_directories(home); }
};

// The names in a folder, sorted; none when it does not exist.
inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    if (!std::filesystem::exists(folder)) return names;
    for (const auto& item : std::filesystem::directory_iterator(folder)) {
        names.push_back(item.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The member names of an object, in order.
inline std::vector<std::string> keys(const support::Json& object) {
    std::vector<std::string> names;
    for (auto member = object.begin(); member != object.end(); ++member) names.push_back(member.key());
    return names;
}

// The hook command an install writes for an agent when the program lives at
// /opt/quelt/bin/quelt.
inline std::string plain_hook_command(std::string_view agent) {
    return "/opt/quelt/bin/quelt hook " + std::string(agent);
}

}  // namespace install_test
