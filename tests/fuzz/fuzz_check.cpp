#include "fuzz_check.h"

#include <cstdlib>
#include <filesystem>

namespace fuzz {

const std::string& scratch_folder() {
    // Kept alive to the very end (never destroyed), so that the clean-up at
    // exit still reads it.
    static const std::string* const folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "quelt-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("fuzz: mkdtemp");
            std::abort();
        }
        auto* kept = new std::string(std::move(pattern));
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(scratch_folder(), ignored);
        });
        return kept;
    }();
    return *folder;
}

}  // namespace fuzz
