/*
 * Tests the handling of console events, POSIX signals and detaching from the terminal. A signal
 * sets a stop flag and is kept as pending; the installed callback runs later, when
 * dispatch_pending is called from ordinary code. That state belongs to the whole process, so the
 * signal fixture resets it after each test. Detaching cannot be undone that way and is run in a
 * forked child.
 */
#include "quelt_local/base/winconsole.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>
#include <vector>

namespace {

namespace winconsole = quelt_local::winconsole;

TEST(ConsoleControl, EventNames) {
    EXPECT_EQ(winconsole::event_name(0), "CTRL_C_EVENT");
    EXPECT_EQ(winconsole::event_name(1), "CTRL_BREAK_EVENT");
    EXPECT_EQ(winconsole::event_name(2), "CTRL_CLOSE_EVENT");
    EXPECT_EQ(winconsole::event_name(5), "CTRL_LOGOFF_EVENT");
    EXPECT_EQ(winconsole::event_name(6), "CTRL_SHUTDOWN_EVENT");
    // The known numbers have a gap at 3 and 4, so these fall back to a text with the number in it.
    EXPECT_EQ(winconsole::event_name(3), "control event 3");
    EXPECT_EQ(winconsole::event_name(4), "control event 4");
    EXPECT_EQ(winconsole::event_name(-1), "control event -1");
    EXPECT_EQ(winconsole::signal_name(SIGTERM), "SIGTERM");
    EXPECT_EQ(winconsole::signal_name(SIGUSR1), "signal " + std::to_string(SIGUSR1));
}

TEST(ConsoleControl, HandlerPassesTheEventOnAndAlwaysHandlesIt) {
    std::vector<std::pair<int, std::string>> seen;
    winconsole::Handler handler = winconsole::make_handler([&](int event, const std::string& name) {
        seen.emplace_back(event, name);
    });
    EXPECT_TRUE(handler(2));
    EXPECT_EQ(seen, (std::vector<std::pair<int, std::string>>{{2, "CTRL_CLOSE_EVENT"}}));

    winconsole::Handler failing = winconsole::make_handler([](int, const std::string&) {
        throw std::runtime_error("callback failed");
    });
    // The exception stays inside the handler, and the event still counts as handled.
    EXPECT_TRUE(failing(0));
}

class ConsoleSignals : public ::testing::Test {
protected:
    // Without the reset, a stop flag or callback would carry over into the next test. The
    // callbacks capture locals by reference, so a later call would reach variables that no longer
    // exist.
    void TearDown() override { winconsole::detail::reset(); }
};

TEST_F(ConsoleSignals, SignalsSetTheStopFlagAndReachTheLoop) {
    std::vector<std::pair<int, std::string>> seen;
    ASSERT_TRUE(winconsole::install([&](int event, const std::string& name) { seen.emplace_back(event, name); }));
    EXPECT_FALSE(winconsole::stop_requested());
    EXPECT_EQ(winconsole::dispatch_pending(), 0);

    std::raise(SIGTERM);
    std::raise(SIGHUP);
    EXPECT_TRUE(winconsole::stop_requested());
    EXPECT_TRUE(seen.empty());  // nothing runs inside the signal handler
    EXPECT_EQ(winconsole::dispatch_pending(), 2);
    // Delivery does not follow the order of raising: SIGTERM was raised first, yet SIGHUP is
    // reported first.
    EXPECT_EQ(seen, (std::vector<std::pair<int, std::string>>{{SIGHUP, "SIGHUP"}, {SIGTERM, "SIGTERM"}}));
    EXPECT_EQ(winconsole::dispatch_pending(), 0);
}

TEST_F(ConsoleSignals, AFailingCallbackLeavesTheSignalHandled) {
    ASSERT_TRUE(winconsole::install([](int, const std::string&) { throw std::runtime_error("log full"); }));
    std::raise(SIGINT);
    // The signal is counted although its callback threw, and the exception does not leave
    // dispatch_pending.
    EXPECT_EQ(winconsole::dispatch_pending(), 1);
    EXPECT_TRUE(winconsole::stop_requested());
}

TEST_F(ConsoleSignals, ASecondInstallReplacesTheCallback) {
    int first = 0;
    int second = 0;
    ASSERT_TRUE(winconsole::install([&](int, const std::string&) { ++first; }));
    ASSERT_TRUE(winconsole::install([&](int, const std::string&) { ++second; }));
    std::raise(SIGINT);
    winconsole::dispatch_pending();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
}

// Runs `body` in a child process (detaching changes the whole process) and
// returns the child's exit code, which carries the child's checks back.
int in_child(const std::function<int()>& body) {
    pid_t child = ::fork();
    // _exit skips the exit handlers and stream flushing inherited from the parent, so the child
    // does not print buffered test output a second time.
    if (child == 0) ::_exit(body());
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal has no exit code. It gives 100, which none of the bodies return.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

bool is_null_device(int descriptor) {
    struct stat stream {};
    struct stat null_device {};
    // Comparing device numbers works for an open descriptor, which has no path to compare.
    return ::fstat(descriptor, &stream) == 0 && ::stat("/dev/null", &null_device) == 0 &&
           stream.st_rdev == null_device.st_rdev && S_ISCHR(stream.st_mode);
}

TEST(ConsoleDetach, RebindsTheStreamsEvenWhenFreeFails) {
    int code = in_child([] {
        // Each check has its own return code, so the failing one can be read from the result. The
        // false from the callback is passed on, but the streams must be rebound all the same.
        if (winconsole::detach([] { return false; })) return 1;
        for (int descriptor : {0, 1, 2}) {
            if (!is_null_device(descriptor)) return 2;
        }
        // The C streams are tested as well as the descriptors. The flush matters because printf
        // alone may just fill a buffer.
        if (std::printf("written\n") < 0 || std::fflush(stdout) != 0) return 3;
        char byte = 0;
        if (::read(0, &byte, 1) != 0) return 4;  // end of input
        if (std::getchar() != EOF) return 5;
        return 0;
    });
    EXPECT_EQ(code, 0);
}

TEST(ConsoleDetach, AFreeThatFailsLeavesTheStreams) {
    int code = in_child([] {
        int pipe_ends[2];
        // Standard output becomes a pipe first. Otherwise a test run with its output sent to
        // /dev/null would look as if detach had rebound it.
        if (::pipe(pipe_ends) != 0 || ::dup2(pipe_ends[1], 1) < 0) return 1;
        if (winconsole::detach([]() -> bool { throw std::runtime_error("no console"); })) return 2;
        if (is_null_device(1)) return 3;
        return 0;
    });
    EXPECT_EQ(code, 0);
}

TEST(ConsoleDetach, LeavesTheTerminalSession) {
    int code = in_child([] {
        if (!winconsole::detach()) return 1;
        // A session id equal to the process id means that the child leads a session of its own and
        // has left its parent's.
        if (::getsid(0) != ::getpid()) return 2;
        return is_null_device(1) ? 0 : 3;
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
