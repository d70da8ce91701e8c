// The apply_patch readers: a patch text's marker lines to file actions, the
// heredocs of a shell command that feed apply_patch, and the text a patch
// leaves in one file. The first byte chooses the reader.
#include "action_checks.h"
#include "quelt_local/resources/tool_inputs.h"
#include "quelt_local/rules/rules_edits.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace resources = quelt_local::resources;
    if (size == 0) return 0;
    const std::string_view text = fuzz::text_of(data + 1, size - 1);
    switch (data[0] % 3) {
        case 0:
            fuzz::check_actions(resources::apply_patch_actions(text, fuzz::fuzz_context()));
            break;
        case 1: {
            const auto [rest, actions] = resources::shell_patches(text, fuzz::fuzz_context());
            FUZZ_REQUIRE(rest.size() <= text.size(), "cutting out heredocs never lengthens the command");
            fuzz::check_actions(actions);
            break;
        }
        default:
            quelt_local::rules::patch_result(text, fuzz::fuzz_context().cwd() + "/notes.txt", "one\ntwo\nthree\n");
            break;
    }
    return 0;
}
