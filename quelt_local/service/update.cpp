/*
 * Finds out how the running program was installed and puts failures into a few plain words. The
 * answer comes from the binary's location alone: install_dir finds the real folder, install_method
 * looks for Homebrew's folder names in it, and update_method renames "installer" to "windows" on
 * Windows. Nothing is kept between calls.
 */
#include "quelt_local/service/update.h"

#include <filesystem>
#include <system_error>

#include "quelt_local/base/runtime.h"
#include "support/errors.h"
#include "support/tar.h"
#include "support/text.h"

namespace quelt_local::update {

std::string windows_how() { return "run `" + std::string(INSTALL_COMMAND_WINDOWS) + "` in PowerShell again"; }

std::string kind_name(const std::exception& failure) {
    if (const auto* fetch = dynamic_cast<const FetchError*>(&failure)) {
        switch (fetch->kind()) {
            case FetchError::Kind::BAD_VALUE:
                return "bad value";
            case FetchError::Kind::NETWORK:
                return "network";
            case FetchError::Kind::PROTOCOL:
                return "protocol";
        }
    }
    if (dynamic_cast<const support::ValueError*>(&failure)) return "bad value";
    if (dynamic_cast<const std::system_error*>(&failure)) return "file system";
    if (dynamic_cast<const support::GzipError*>(&failure)) return "damaged gzip";
    if (dynamic_cast<const support::TarError*>(&failure)) return "bad archive";
    return "error";
}

// Homebrew's bin folder holds links into its Cellar, so without resolving them install_method
// could miss a brew install. Both filesystem calls throw when they fail.
std::optional<std::string> install_dir() {
    std::optional<std::string> binary = runtime::running_binary();
    if (!binary) return std::nullopt;
    // Links are resolved as far as the path exists; a missing tail stays as written.
    std::filesystem::path resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(*binary));
    return resolved.parent_path().string();
}

std::string install_method() {
    std::optional<std::string> folder = install_dir();
    if (!folder) return "source";
    std::string lower = support::ascii_lower(*folder);
    // The slashes on both sides demand a whole folder name: /opt/homebrew/bin counts as brew,
    // /opt/homebrew-old/bin does not.
    if (folder->find("/Cellar/") != std::string::npos || lower.find("/homebrew/") != std::string::npos ||
        lower.find("/linuxbrew/") != std::string::npos)
        return "brew";
    return "installer";
}

std::string update_method() {
    std::string method = install_method();
#ifdef _WIN32
    if (method == "installer") return "windows";
#endif
    return method;
}

}  // namespace quelt_local::update
