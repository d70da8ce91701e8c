// Entry point of the quelt executable. A hook call (`quelt hook <agent>`) and
// `quelt --version` are told apart before anything else and end the process
// at once after their answer; everything else goes through the command line.
#include <csignal>
#include <cstring>

#include "quelt_local/cli/cli.h"

int main(int argc, char** argv) {
    // A reader that goes away makes writes fail with EPIPE instead of killing us.
    std::signal(SIGPIPE, SIG_IGN);
    quelt_local::cli::set_process_arguments(argc, argv);
    const bool hook = argc >= 3 && std::strcmp(argv[1], "hook") == 0;
    if (hook || (argc == 2 && std::strcmp(argv[1], "--version") == 0)) quelt_local::cli::hook_exit();
    return quelt_local::cli::main();
}
