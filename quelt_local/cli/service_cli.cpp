#include "quelt_local/cli/service_cli.h"

#include <cstdio>
#include <string>

#include "quelt_local/cli/cli.h"
#include "quelt_local/service/service.h"

namespace quelt_local::cli {

namespace {

void write_stderr(const std::string& line) { std::fwrite(line.data(), 1, line.size(), stderr); }

}  // namespace

int cmd_service(const ParsedArgs& args) {
    if (args.text("action").value_or("") == "stop") {
        if (service::stop()) {
            write_stdout("The Quelt background agent is stopped.\n");
            return 0;
        }
        write_stderr("quelt: the background agent is still running after " +
                     std::to_string(static_cast<long long>(service::STOP_WAIT)) + " s.\n");
        return 1;
    }
    if (service::start()) {
        write_stdout("The Quelt background agent is started.\n");
        return 0;
    }
    write_stderr("quelt: the background agent could not be started (is it installed? `quelt init` installs it).\n");
    return 1;
}

}  // namespace quelt_local::cli
