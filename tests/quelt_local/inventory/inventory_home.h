#pragma once
// A temporary home and data folder for the inventory's tests, with the
// program search, the version runner and the hook sources of the inventory
// replaced for the test's life (and put back afterwards).

#include <filesystem>
#include <string>

#include "quelt_local/inventory/agents.h"
#include "quelt_local/inventory/server_record.h"
#include "quelt_local/inventory/snapshot.h"
#include "quelt_local/inventory/usage.h"
#include "test_support/helpers.h"

namespace inventory_test {

struct InventoryHome {
    test_support::TemporaryFolder folder;
    std::filesystem::path home = folder.path() / "home";
    std::filesystem::path data = folder.path() / "data";
    test_support::ScopedEnvironment home_variable{"HOME", home.c_str()};
    test_support::ScopedEnvironment data_variable{"QUELT_HOME", data.c_str()};
    test_support::ScopedEnvironment app_data{"APPDATA", nullptr};
    test_support::ScopedEnvironment local_app_data{"LOCALAPPDATA", nullptr};
    test_support::ScopedEnvironment config_home{"XDG_CONFIG_HOME", ""};
    quelt_local::inventory::ProgramLookup saved_lookup = quelt_local::inventory::program_lookup();
    quelt_local::inventory::VersionRunner saved_runner = quelt_local::inventory::version_runner();
    quelt_local::inventory::HookStateSource saved_hooks = quelt_local::inventory::hook_state_source();
    quelt_local::inventory::LastCallSource saved_last_call = quelt_local::inventory::last_call_source();

    InventoryHome() {
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(data);
        // No program of this machine is found unless a test says so.
        quelt_local::inventory::program_lookup() = [](std::string_view) -> std::optional<std::string> {
            return std::nullopt;
        };
    }
    ~InventoryHome() {
        quelt_local::inventory::program_lookup() = saved_lookup;
        quelt_local::inventory::version_runner() = saved_runner;
        quelt_local::inventory::hook_state_source() = saved_hooks;
        quelt_local::inventory::last_call_source() = saved_last_call;
    }
    void folder_at(const std::string& relative) const { std::filesystem::create_directories(home / relative); }
    void file(const std::string& relative, const std::string& text) const {
        test_support::write_file(home / relative, text);
    }
};

}  // namespace inventory_test
