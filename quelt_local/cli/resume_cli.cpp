// The `quelt resume` handler.
#include "quelt_local/cli/resume_cli.h"

#include "quelt_local/today/resume_command.h"

namespace quelt_local::cli {

int cmd_resume(const ParsedArgs& args) {
    return resume::main(args.text("target").value_or(""), args.text("date"), args.flag("fork"));
}

}  // namespace quelt_local::cli
