/*
 * Runs real programs through run_process and checks what comes back: exit status, captured
 * streams, start errors, the cut flag and the timeout flag. Most tests set up a ProcessOptions,
 * run a short sh script or a standard tool, and compare the result. The tests on leftover
 * processes also pass a process id through a file in a temporary folder, since the script's child
 * is not otherwise known to the test. One test calls environment_with alone and starts no program.
 */
#include "support/process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "support/text.h"
#include "test_support/helpers.h"

namespace {

using support::ProcessOptions;
using support::run_process;

ProcessOptions capturing() {
    ProcessOptions options;
    options.capture = true;
    return options;
}

TEST(ProcessRunner, CapturesBothStreamsAndTheExitStatus) {
    support::ProcessResult result = run_process({"sh", "-c", "printf out; printf err >&2; exit 3"}, capturing());
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.output, "out");
    EXPECT_EQ(result.errors, "err");
}

TEST(ProcessRunner, PassesEveryArgumentAsItStandsWithoutAShell) {
    // printf repeats its format for each argument, so every one ends in a bar and the empty last
    // one shows as the second of the two closing bars. A shell would have expanded $HOME and the
    // star.
    support::ProcessResult result = run_process({"printf", "%s|", "a b", "$HOME", ";rm -rf x", "*", ""}, capturing());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "a b|$HOME|;rm -rf x|*||");
}

TEST(ProcessRunner, DiscardsOutputUnlessAskedToKeepIt) {
    support::ProcessResult result = run_process({"sh", "-c", "echo out; echo err >&2"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors, "");
}

TEST(ProcessRunner, StandardInputIsTheNullDevice) {
    // cat would wait for the test's own input otherwise.
    support::ProcessResult result = run_process({"cat"}, capturing());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "");
}

TEST(ProcessRunner, GivesAnInputOnStandardInputAndClosesIt) {
    ProcessOptions options = capturing();
    // This is more than a pipe usually holds, so writing has to go on while the child reads. wc
    // prints its count only at end of input, so the run also depends on the pipe being closed:
    // 300000 + 3 = 300003.
    options.input = std::string(300000, 'x') + "end";
    support::ProcessResult result = run_process({"wc", "-c"}, options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(support::trim(result.output), "300003");
    // A program that ends without reading its input costs nothing here.
    EXPECT_EQ(run_process({"true"}, options).status, 0);
    options.input = "";
    EXPECT_EQ(run_process({"cat"}, options).output, "");
}

TEST(ProcessRunner, ProgramsThatCannotStartGiveMinusOneAndTheSystemsMessage) {
    test_support::TemporaryFolder folder;
    test_support::write_file(folder.path() / "plain", "#!/bin/sh\nexit 0\n");  // not executable
    // The messages are the system's texts for ENOENT and EACCES. An empty argument list counts as
    // a program that is not found.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{}, "No such file or directory"},
        {{""}, "No such file or directory"},
        {{"quelt-no-such-program-here"}, "No such file or directory"},
        {{"/nonexistent/folder/tool"}, "No such file or directory"},
        {{(folder.path() / "plain").string()}, "Permission denied"},
    };
    for (const auto& [argv, message] : cases) {
        const support::ProcessResult result = run_process(argv);
        EXPECT_EQ(result.status, -1) << message;
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.start_error, message);
    }
    EXPECT_EQ(run_process({"true"}).start_error, "");
}

TEST(ProcessRunner, StartsInTheGivenFolderWithTheGivenEnvironment) {
    test_support::TemporaryFolder folder;
    ProcessOptions options = capturing();
    options.folder = folder.path().string();
    options.environment = std::vector<std::string>{"ONLY=this one", "PATH=/usr/bin:/bin"};
    // ${HOME-unset} prints "unset" only when HOME is missing, which shows that the given list
    // replaces the inherited environment instead of adding to it.
    support::ProcessResult result = run_process({"sh", "-c", "pwd; echo \"$ONLY\"; echo \"${HOME-unset}\""}, options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, folder.path().string() + "\nthis one\nunset\n");
}

TEST(ProcessRunner, AnEnvironmentCopyReplacesAndLeavesOutNamedVariables) {
    test_support::ScopedEnvironment kept("QUELT_TEST_KEPT", "1");
    test_support::ScopedEnvironment replaced("QUELT_TEST_SET", "old");
    test_support::ScopedEnvironment dropped("QUELT_TEST_DROPPED", "x");
    test_support::ScopedEnvironment prefix("QUELT_TEST_DROPPED_NOT", "y");
    const std::string_view removed[] = {"QUELT_TEST_DROPPED"};
    const std::vector<std::string> entries = support::environment_with({"QUELT_TEST_SET=new"}, removed);
    // The starts passed in include the equals sign, so QUELT_TEST_DROPPED= does not also count
    // QUELT_TEST_DROPPED_NOT, which must survive because names are removed by whole match.
    auto count = [&entries](std::string_view start) {
        return std::count_if(entries.begin(), entries.end(),
                             [start](const std::string& entry) { return entry.starts_with(start); });
    };
    EXPECT_EQ(count("QUELT_TEST_KEPT=1"), 1);
    EXPECT_EQ(count("QUELT_TEST_SET="), 1);
    EXPECT_EQ(entries.back(), "QUELT_TEST_SET=new");
    EXPECT_EQ(count("QUELT_TEST_DROPPED="), 0);
    EXPECT_EQ(count("QUELT_TEST_DROPPED_NOT=y"), 1);
}

TEST(ProcessRunner, AProgramEndedByASignalReportsIt) {
    // $$ is the shell's own id, so the started program itself dies by the signal; SIGKILL is 9,
    // which gives 137.
    EXPECT_EQ(run_process({"sh", "-c", "kill -9 $$"}).status, 128 + SIGKILL);
}

TEST(ProcessRunner, KeepsAtMostTheLimitOfEachStream) {
    support::ProcessResult result =
        run_process({"sh", "-c", "head -c 2500000 /dev/zero; head -c 10 /dev/zero >&2"}, capturing());
    EXPECT_EQ(result.status, 0);
    // The second head starts only after the first has ended, so its ten bytes also show that a
    // full stream does not hold the program up.
    EXPECT_EQ(result.output.size(), support::OUTPUT_LIMIT);
    EXPECT_EQ(result.errors.size(), 10u);
    EXPECT_TRUE(result.output_cut);

    ProcessOptions larger = capturing();
    larger.output_limit = 3000000;
    result = run_process({"sh", "-c", "head -c 2500000 /dev/zero"}, larger);
    EXPECT_EQ(result.output.size(), 2500000u);
    EXPECT_FALSE(result.output_cut);
    // Output exactly as long as the limit is complete, so nothing is marked as cut.
    larger.output_limit = 2500000;
    EXPECT_FALSE(run_process({"sh", "-c", "head -c 2500000 /dev/zero"}, larger).output_cut);
    larger.output_limit = 100;
    // The limit applies to each stream by itself, but both share one flag: 10 bytes fit, while 101
    // on the error stream are one too many.
    result = run_process({"sh", "-c", "head -c 10 /dev/zero; head -c 101 /dev/zero >&2"}, larger);
    EXPECT_EQ(result.errors.size(), 100u);
    EXPECT_TRUE(result.output_cut);
}

TEST(ProcessRunner, AnOverrunKillsTheWholeProcessGroup) {
    test_support::TemporaryFolder folder;
    std::string pid_file = (folder.path() / "child.pid").string();
    ProcessOptions options = capturing();
    options.timeout = 0.5;
    // The shell starts a child of its own and waits; both must go.
    support::ProcessResult result =
        run_process({"sh", "-c", "sleep 60 & echo $! > \"$0\"; wait", pid_file}, options);
    EXPECT_EQ(result.status, -1);
    EXPECT_TRUE(result.timed_out);
    // The shell must have written the id within the half second before the timeout, or there is no
    // number to read here.
    pid_t grandchild = std::stoi(test_support::read_file(pid_file));
    bool gone = false;
    // Signal 0 only asks whether the process exists. A killed orphan still does until its new
    // parent collects it, hence up to 200 tries 10 ms apart, about two seconds.
    for (int attempt = 0; attempt < 200 && !gone; ++attempt) {
        gone = ::kill(grandchild, 0) != 0;
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone);
}

TEST(ProcessRunner, DoesNotWaitForAProcessLeftHoldingItsOutput) {
    // The program ends at once; a process it left behind keeps the pipe open
    // for a minute. The runner reports the program's end, not the pipe's.
    test_support::TemporaryFolder folder;
    std::string pid_file = (folder.path() / "left.pid").string();
    ProcessOptions options = capturing();
    // Shorter than the minute of sleep, so a runner that waited for the pipe to close would hit
    // the timeout and not report status 0.
    options.timeout = 20;
    support::ProcessResult result =
        run_process({"sh", "-c", "echo done; sleep 60 & echo $! > \"$0\"", pid_file}, options);
    // These checks do not stop the test on failure, so the sleeping process is still killed at the
    // end.
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "done\n");
    ::kill(std::stoi(test_support::read_file(pid_file)), SIGKILL);
}

}  // namespace
