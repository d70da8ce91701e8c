// The readers of the agents' configuration files: the product's own hook
// entries in a settings.json or hooks.json text, the inventory's JSON-with-
// comments and TOML readers (settings.json, .mcp.json, config.toml) and the
// installer's reader of a hook file. The first byte chooses the reader; the
// rest is the file. Each reader gives a value or its own refusal, nothing else.
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "fuzz_check.h"
#include "quelt_local/install/install.h"
#include "quelt_local/inventory/config_files.h"
#include "quelt_local/rules/rules_hooks.h"

namespace {

// Writes the file with a modification time of its own, so that the
// inventory's cache (keyed on time and size) never serves an earlier text.
std::string written_file(std::string_view name, std::string_view text) {
    static long long stamp = 0;
    const std::string path = (std::filesystem::path(fuzz::scratch_folder()) / name).string();
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(text.data(), static_cast<std::streamsize>(text.size()));
    ++stamp;
    const timespec times[2] = {{stamp / 1000000000, stamp % 1000000000}, {stamp / 1000000000, stamp % 1000000000}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace inventory = quelt_local::inventory;
    if (size == 0) return 0;
    const std::string_view text = fuzz::text_of(data + 1, size - 1);
    switch (data[0] % 4) {
        case 0:
            quelt_local::rules::owned_entries(text);
            break;
        case 1:
            try {
                inventory::load_config(written_file("settings.json", text), inventory::ConfigKind::json);
            } catch (const inventory::BadFile&) {
            }
            break;
        case 2:
            try {
                inventory::load_config(written_file("config.toml", text), inventory::ConfigKind::toml);
            } catch (const inventory::BadFile&) {
            }
            break;
        default:
            try {
                quelt_local::install::read_config(written_file("hooks.json", text));
            } catch (const quelt_local::install::ConfigFileError&) {
            }
            break;
    }
    return 0;
}
