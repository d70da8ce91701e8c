// The `quelt today` handler.
#include "quelt_local/cli/today_cli.h"

#include "quelt_local/today_report/today_command.h"

namespace quelt_local::cli {

// Only unpacks the parsed options into the report's argument order, passing null for two
// arguments, and returns its result unchanged.
int cmd_today(const ParsedArgs& args) {
    return today_report::run(args.text("date"), args.text("diff"), nullptr, nullptr, args.text("session"),
                             args.number("turn"), args.flag("all"));
}

}  // namespace quelt_local::cli
