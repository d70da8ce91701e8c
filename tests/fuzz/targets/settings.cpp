// The settings file local.yaml: read, checked, written back and read again.
// The reader either gives settings or refuses with ConfigError; settings that
// were accepted are written so that reading them back gives the same settings.
#include <string>

#include "fuzz_check.h"
#include "quelt_local/config/config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace config = quelt_local::config;
    config::Config settings;
    try {
        settings = config::from_dict(config::parse_yaml(fuzz::text_of(data, size)));
    } catch (const config::ConfigError&) {
        return 0;
    }
    const std::string written = config::render(settings);
    try {
        FUZZ_REQUIRE(config::from_dict(config::parse_yaml(written)) == settings,
                     "settings written back read as the same settings");
    } catch (const config::ConfigError&) {
        FUZZ_REQUIRE(false, "settings written back are accepted");
    }
    return 0;
}
