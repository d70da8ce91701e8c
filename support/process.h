#pragma once
// Running another program and waiting for it, bounded in time: the one process
// runner of the program. The program and its arguments are passed as a list,
// never through a shell; standard input is the null device unless the caller
// gives the program an input.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace support {

// The most bytes kept of each captured stream unless a caller asks for more.
inline constexpr std::size_t OUTPUT_LIMIT = 1048576;

struct ProcessOptions {
    // Seconds the program may run; past them its whole process group is killed.
    double timeout = 30.0;
    // Keep what the program writes (standard output and standard error
    // separately, each up to `output_limit` bytes); otherwise both go to the
    // null device.
    bool capture = false;
    // The folder the program starts in; none: this process's folder.
    std::optional<std::string> folder{};
    // The program's whole environment ("NAME=value" entries); none: this
    // process's environment.
    std::optional<std::vector<std::string>> environment{};
    // Bytes given to the program on its standard input, which is then closed;
    // none: the null device. A program that stops reading early loses the rest.
    std::optional<std::string> input{};
    // The most bytes kept of each captured stream; more is read and dropped.
    std::size_t output_limit = OUTPUT_LIMIT;
};

struct ProcessResult {
    // The exit status; 128 plus the signal number for a program ended by a
    // signal; -1 when the program could not be started or ran past its time.
    int status = -1;
    bool timed_out = false;  // the status is -1 because the program ran too long
    // Why the program could not be started (the system's message); empty when it ran.
    std::string start_error;
    std::string output;  // standard output, when captured
    std::string errors;  // standard error, when captured
    // A captured stream held more than `output_limit` bytes, so what was kept
    // of it is only its beginning.
    bool output_cut = false;
};

// This process's environment as "NAME=value" entries, with the entries of
// `set` in place of inherited ones of the same names (added at the end) and
// the variables named in `removed` left out.
std::vector<std::string> environment_with(const std::vector<std::string>& set,
                                          std::span<const std::string_view> removed = {});

// Runs `argv` (argv[0] is looked up along PATH when it holds no "/") in a
// process group of its own and waits for it. Never throws: an empty list, a
// program that cannot be started or any failure of the runner itself gives -1.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {}) noexcept;

}  // namespace support
