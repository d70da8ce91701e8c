// The readers of code nested in a command: the inline Python snippet judge (in
// its strict and its read mode, and as a `python3 -c` stage), the JavaScript
// token judge and the trivial-code judge of each interpreter. The first byte
// chooses the reader. None of them ever fails; a snippet that is inert in read
// mode is inert in strict mode only when it reads nothing.
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "quelt_local/resources/inline_scripts.h"
#include "quelt_local/resources/python_snippet.h"

namespace {

constexpr const char* INTERPRETERS[] = {"python3", "python", "node", "ruby", "perl", "php", "deno", "bun"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace resources = quelt_local::resources;
    if (size == 0) return 0;
    const std::string code(fuzz::text_of(data + 1, size - 1));
    switch (data[0] % 4) {
        case 0: {
            std::vector<std::string> reads;
            const bool read_mode = resources::py_inert(code, &reads);
            const bool strict = resources::py_inert(code);
            if (strict) FUZZ_REQUIRE(read_mode, "a strictly inert snippet is inert when it may read");
            if (!read_mode) FUZZ_REQUIRE(reads.empty(), "a snippet that is not inert reports no reads");
            break;
        }
        case 1: {
            const std::optional<std::vector<std::string>> reads = resources::py_inline_reads("python3", {"-c", code});
            if (reads) FUZZ_REQUIRE(!reads->empty(), "a snippet that reads names what it reads");
            break;
        }
        case 2:
            resources::js_inert(code, (size & 1) != 0);
            break;
        default:
            resources::trivial_code(INTERPRETERS[size % std::size(INTERPRETERS)], code);
            break;
    }
    return 0;
}
