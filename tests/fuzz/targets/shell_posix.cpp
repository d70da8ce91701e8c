// A POSIX command line through the shell reader, with the parse budget and the
// bounds of the reading in force. The reader never fails: whatever it cannot
// read becomes an unresolved action.
#include "action_checks.h"
#include "quelt_local/resources/shell_walker.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view command = fuzz::text_of(data, size);
    fuzz::check_actions(quelt_local::resources::shell_actions(command, fuzz::fuzz_context(), 0, "bash"));
    return 0;
}
