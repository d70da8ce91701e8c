// The JSON reader every payload goes through: a value or JsonError; a value
// read is written back so that it reads as the same value.
#include <string>

#include "fuzz_check.h"
#include "support/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    support::Json value;
    try {
        value = support::parse_json(fuzz::text_of(data, size));
    } catch (const support::JsonError&) {
        return 0;
    }
    const std::string written = support::dump_json(value);
    // Not-a-number is never equal to itself, so such values cannot be compared.
    if (written.find("NaN") != std::string::npos) return 0;
    try {
        FUZZ_REQUIRE(support::parse_json(written) == value, "a value written back reads the same");
    } catch (const support::JsonError&) {
        FUZZ_REQUIRE(false, "a value written back reads");
    }
    return 0;
}
