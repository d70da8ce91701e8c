// A Windows command line through the shell reader: the first byte chooses
// cmd.exe or PowerShell, the rest is the line.
#include "action_checks.h"
#include "quelt_local/resources/shell_walker.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view shell = (data[0] & 1) ? "powershell" : "cmd";
    const std::string_view command = fuzz::text_of(data + 1, size - 1);
    fuzz::check_actions(quelt_local::resources::shell_actions(command, fuzz::fuzz_context(), 0, shell));
    return 0;
}
