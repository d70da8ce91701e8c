#pragma once
// What the fuzz targets share: a failed promise ends the run at once (so that
// libFuzzer and the replay driver keep the input that broke it), and a private
// scratch folder per process for the targets that need files.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzz {

[[noreturn]] inline void broken_promise(const char* what, const char* file, int line) {
    std::fprintf(stderr, "fuzz: broken promise at %s:%d: %s\n", file, line, what);
    std::abort();
}

// A folder of its own under the system's temporary folder, made on first use.
const std::string& scratch_folder();

// The input as text (the targets read bytes; the readers take text).
inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace fuzz

#define FUZZ_REQUIRE(condition, what)                                          \
    do {                                                                       \
        if (!(condition)) ::fuzz::broken_promise(what, __FILE__, __LINE__);    \
    } while (0)
