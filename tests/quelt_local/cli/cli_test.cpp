// Program entry: the bare hook call check, the explicit argument list, and the
// local-log guard around the handlers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "quelt_local/base/sqlite.h"
#include "quelt_local/cli/cli.h"
#include "test_support/helpers.h"

using namespace quelt_local::cli;
using test_support::TemporaryFolder;

namespace {

// The note is written as one line, and the newline is not part of the constant, so it is added
// here for exact comparison.
const std::string NOTE = std::string(BARE_CALL_NOTE) + "\n";

// Runs bare_hook_call over `input` held in a file, returning whether it took
// the call and what it wrote.
struct BareResult {
    // True when the input was recognised as a hook payload and the program has nothing more to do.
    bool taken;
    std::string note;
};

// A real descriptor is needed because bare_hook_call reads from one. A file is used because inputs
// of several mebibytes would fill a pipe and block the writer.
BareResult bare_call_over(const std::string& input) {
    TemporaryFolder folder;
    auto path = folder.path() / "stdin";
    test_support::write_file(path, input);
    int fd = ::open(path.c_str(), O_RDONLY);
    std::FILE* err = std::tmpfile();
    // The order inside the braces matters: initialisers run from left to right, so the call has
    // written its note before the stream is read back.
    BareResult result{bare_hook_call(fd, err), test_support::read_stream(err)};
    std::fclose(err);
    ::close(fd);
    return result;
}

// What counts is a single JSON object whose `hook_event_name` is a string. One byte order mark and
// blanks around the object are allowed, and an empty name is still a string.
TEST(CliBareCall, AHookPayloadGetsTheNoteAndNothingElse) {
    const std::string payloads[] = {
        R"({"hook_event_name": "PreToolUse"})",
        "\xEF\xBB\xBF{\"hook_event_name\": \"PreToolUse\"}",
        " \n{\"hook_event_name\": \"\", \"tool_input\": [1, 2]}\n",
        // Ill-formed UTF-8 is read with replacement characters, not refused.
        "{\"hook_event_name\": \"Stop\", \"x\": \"\xFF\xFE\"}",
    };
    for (const std::string& payload : payloads) {
        BareResult result = bare_call_over(payload);
        EXPECT_TRUE(result.taken) << payload;
        EXPECT_EQ(result.note, NOTE);
    }
}

// Each input misses by one step: no object, a cut object, a name that is not a string or is
// absent, a second byte order mark, or more text after the object. Nothing may be written then,
// because the command goes on and prints its own output.
TEST(CliBareCall, AnythingElseCarriesOnAsACommand) {
    const std::string inputs[] = {
        "",
        "[{\"hook_event_name\": \"PreToolUse\"}]",
        "{\"hook_event_name\": \"PreToolUse\"",
        "{\"hook_event_name\": 3}",
        "{\"hook_event_name\": null}",
        "{\"tool_name\": \"Bash\"}",
        "\"PreToolUse\"",
        "\xEF\xBB\xBF\xEF\xBB\xBF{\"hook_event_name\": \"PreToolUse\"}",
        "{\"hook_event_name\": \"PreToolUse\"} {}",
    };
    for (const std::string& input : inputs) {
        BareResult result = bare_call_over(input);
        EXPECT_FALSE(result.taken) << input;
        EXPECT_EQ(result.note, "");
    }
}

TEST(CliBareCall, ReadsAtMostFourMebibytes) {
    // Padding with blanks keeps the JSON valid at any length, so only the size is being tested.
    const std::string head = R"({"hook_event_name": "PreToolUse"})";
    // The object ends exactly at the limit: read whole.
    std::string fits = head + std::string(BARE_CALL_READ_LIMIT - head.size(), ' ');
    EXPECT_TRUE(bare_call_over(fits).taken);
    // The closing brace one byte past the limit: the cut object does not parse.
    std::string open = R"({"hook_event_name": "PreToolUse", "pad": ")";
    // The padding is one short of filling the limit and is followed by two characters, a quote and
    // a brace. The read therefore ends with the quote, and the brace is lost.
    std::string cut = open + std::string(BARE_CALL_READ_LIMIT - open.size() - 1, 'x') + "\"}";
    ASSERT_EQ(cut.size(), BARE_CALL_READ_LIMIT + 1);
    EXPECT_FALSE(bare_call_over(cut).taken);
}

// A descriptor that can't be read is treated like empty input and doesn't raise an error.
TEST(CliBareCall, NoInputOrAClosedOneIsNoHookCall) {
    EXPECT_FALSE(bare_hook_call(-1));
    // Closing both ends leaves a number that no longer names an open descriptor, so reading from
    // it fails.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    ::close(fds[1]);
    EXPECT_FALSE(bare_hook_call(fds[0]));
}

// Standard input and output of this test process, redirected for one call.
class Redirected {
public:
    // The caller keeps ownership of `input_fd`. Flushing first sends text already buffered to the
    // real output; otherwise it would end up in the null device.
    Redirected(int input_fd) {
        std::fflush(stdout);
        saved_in_ = ::dup(STDIN_FILENO);
        saved_out_ = ::dup(STDOUT_FILENO);
        int null_device = ::open("/dev/null", O_WRONLY);
        ::dup2(null_device, STDOUT_FILENO);
        ::close(null_device);
        ::dup2(input_fd, STDIN_FILENO);
    }
    // Flushed before the descriptors are put back, so what the call printed still goes to the null
    // device and not into the test's output.
    ~Redirected() {
        std::fflush(stdout);
        ::dup2(saved_in_, STDIN_FILENO);
        ::dup2(saved_out_, STDOUT_FILENO);
        ::close(saved_in_);
        ::close(saved_out_);
    }

private:
    // Duplicates of the original descriptors, held open so that the destructor can restore them.
    int saved_in_;
    int saved_out_;
};

// An empty list given by the caller means "no arguments", not "look at standard input". A payload
// that would be taken as a hook call is left waiting to show it.
TEST(CliMain, AnExplicitEmptyListNeverReadsStandardInput) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string payload = R"({"hook_event_name": "PreToolUse"})";
    ASSERT_EQ(::write(fds[1], payload.data(), payload.size()), static_cast<ssize_t>(payload.size()));
    ::close(fds[1]);
    int code;
    {
        // The inner block restores the streams before the checks, so a failure is printed where it
        // can be seen.
        Redirected redirected(fds[0]);
        code = quelt_local::cli::main(std::vector<std::string>{});
    }
    EXPECT_EQ(code, 0);
    char buffer[128];
    // The payload is 33 bytes and the buffer holds 128, so a full count means that not one byte
    // was consumed.
    EXPECT_EQ(::read(fds[0], buffer, sizeof buffer), static_cast<ssize_t>(payload.size()));
    ::close(fds[0]);
}

// The surplus words would be a usage error with code 2 in the grammar. Code 0 shows that a hook
// call doesn't pass through it.
TEST(CliMain, HookWordsGoStraightToTheRunner) {
    test_support::TemporaryFolder folder;
    test_support::ScopedEnvironment data("QUELT_HOME", folder.path().c_str());
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"hook", "claude", "extra", "words"}, {"hook", "cursor"}, {"hook", "codex"}}) {
        // The runner reads the (empty) input: a malformed call, counted in the local log.
        int fds[2];
        // The writing end is closed at once, so the runner meets the end of input and doesn't
        // wait.
        ASSERT_EQ(::pipe(fds), 0);
        ::close(fds[1]);
        {
            Redirected redirected(fds[0]);
            EXPECT_EQ(quelt_local::cli::main(words), 0);
        }
        ::close(fds[0]);
    }
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "local.db"));
}

TEST(CliMain, GrammarExitsKeepTheirCodes) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[1]);
    // Standard input is a duplicate of fds[0], so closing fds[0] at the end is fine while the
    // redirection is still in place.
    Redirected redirected(fds[0]);
    EXPECT_EQ(quelt_local::cli::main(std::vector<std::string>{"--version"}), 0);
    EXPECT_EQ(quelt_local::cli::main(std::vector<std::string>{"why", "0"}), 2);
    // `why 1` passes the grammar and reaches its handler, which looks for the log, so the data
    // folder has to be a fresh one.
    TemporaryFolder data;
    test_support::ScopedEnvironment quelt_home("QUELT_HOME", data.path().c_str());
    EXPECT_EQ(quelt_local::cli::main(std::vector<std::string>{"why", "1"}), 1);  // the handler's own code: no log yet
    ::close(fds[0]);
}

// The guard turns a database error into text a user can act on, naming the file it concerns. That
// path comes from QUELT_HOME, which is why the variable is set first.
TEST(CliLocalLogGuard, ADatabaseFailureBecomesOneLineAndCode1) {
    TemporaryFolder home;
    ::setenv("QUELT_HOME", home.path().c_str(), 1);
    std::FILE* err = std::tmpfile();
    // The return type is written out because a body that only throws would be deduced as returning
    // void.
    int code = guard_local_log([]() -> int { throw quelt_local::sqlite::Error(11, "database disk image is malformed"); },
                               err);
    std::string line = test_support::read_stream(err);
    std::fclose(err);
    ::unsetenv("QUELT_HOME");
    EXPECT_EQ(code, 1);
    EXPECT_EQ(line, "quelt: Quelt's local log (" + (home.path() / "local.db").string() +
                        ") can't be used: database disk image is malformed. `quelt doctor` checks it; if the file is "
                        "damaged, move it aside and Quelt starts a new one.\n");
}

// The guard handles database errors only. A handler's own code comes back unchanged, and another
// exception keeps its type for the caller.
TEST(CliLocalLogGuard, OtherResultsAndFailuresPassThrough) {
    EXPECT_EQ(guard_local_log([] { return 3; }), 3);
    EXPECT_THROW(guard_local_log([]() -> int { throw std::runtime_error("other"); }), std::runtime_error);
}

}  // namespace
