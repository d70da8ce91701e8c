#include "quelt_local/service/update.h"

#include <filesystem>

#include "quelt_local/base/runtime.h"

namespace quelt_local::update {

std::optional<std::string> install_dir() {
    std::optional<std::string> binary = runtime::running_binary();
    if (!binary) return std::nullopt;
    // Links are resolved as far as the path exists; a missing tail stays as written.
    std::filesystem::path resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(*binary));
    return resolved.parent_path().string();
}

}  // namespace quelt_local::update
