// Entry point of the quelt executable.
#include <cstdio>
#include <cstring>

#include "quelt_local/version.h"

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("quelt %s\n", quelt_local::VERSION);
        return 0;
    }
    std::fputs("usage: quelt [--version] <command> [<args>]\n", stderr);
    return 2;
}
