#include "fuzz_check.h"

#include <cstdlib>
#include <filesystem>

namespace fuzz {

const std::string& scratch_folder() {
    static const std::string folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "quelt-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("fuzz: mkdtemp");
            std::abort();
        }
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(scratch_folder(), ignored);
        });
        return pattern;
    }();
    return folder;
}

}  // namespace fuzz
