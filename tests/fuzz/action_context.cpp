#include <filesystem>

#include "action_checks.h"

namespace fuzz {

const quelt_local::resources::Context& fuzz_context() {
    static const quelt_local::resources::Context context = [] {
        const std::filesystem::path home = std::filesystem::path(scratch_folder()) / "home";
        std::filesystem::create_directories(home / "project");
        quelt_local::resources::Environment environment = {
            {"HOME", home.string()}, {"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"USER", "fuzz"},
            {"GITHUB_TOKEN", "ghp_fuzz0000000000000000000000000000000"}};
        return quelt_local::resources::Context("fuzzhost", (home / "project").string(), home.string(), "123456789012",
                                               "eu-west-1", std::move(environment));
    }();
    return context;
}

}  // namespace fuzz
