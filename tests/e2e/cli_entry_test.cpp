// The built binary at its entry: the bare-call read limit, a reader that goes
// away early, and a terminal on standard input.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "contracts/user_rules_vocabulary.h"
#include "quelt_local/config/config.h"
#include "test_support/helpers.h"

using namespace test_support;

namespace {

constexpr std::size_t READ_LIMIT = 4194304;
const std::string NOTE =
    "quelt: run as a hook without arguments (an agent dropped `args`); no opinion. Cursor's own hooks in "
    "~/.cursor/hooks.json judge this call.\n";

RunResult run_bare(const std::string& input) {
    TemporaryFolder home;
    return run_quelt({}, input, {"QUELT_HOME=" + home.path().string()});
}

TEST(CliEntry, OnlyTheFirstFourMebibytesAreRead) {
    const std::string head = R"({"hook_event_name": "PreToolUse", "pad": ")";
    std::string fits = head + std::string(READ_LIMIT - head.size() - 2, 'x') + "\"}";
    ASSERT_EQ(fits.size(), READ_LIMIT);
    RunResult whole = run_bare(fits);
    EXPECT_EQ(whole.exit_code, 0);
    EXPECT_EQ(whole.out, "");
    EXPECT_EQ(whole.err, NOTE);

    // One byte longer: the object is cut at the limit, does not parse, and the
    // call carries on as a command without arguments.
    std::string longer = head + std::string(READ_LIMIT - head.size() - 1, 'x') + "\"}";
    RunResult cut = run_bare(longer);
    EXPECT_EQ(cut.exit_code, 0);
    EXPECT_TRUE(cut.out.starts_with("usage: quelt [-h] [--version] command ...\n")) << cut.out.substr(0, 200);
    EXPECT_EQ(cut.err, "");
}

// A run of the binary whose standard output is read by `reader` and whose
// standard input is `input_fd` (closed in the parent after the start).
struct Spawned {
    int exit_code = -1;
    std::string first_line;
    std::string err;
    bool timed_out = false;
};

enum class Reader { FirstLineOnly, GoneBeforeStart };

Spawned spawn_quelt(const std::vector<std::string>& arguments, Reader reader, int input_fd = -1) {
    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC)) throw std::runtime_error("pipe failed");
    if (reader == Reader::GoneBeforeStart) {
        ::close(out_pipe[0]);
        out_pipe[0] = -1;
    }
    std::string binary = quelt_binary();
    std::vector<std::string> words{binary};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        if (input_fd >= 0) {
            dup2(input_fd, 0);
        } else {
            int null_device = open("/dev/null", O_RDONLY);
            dup2(null_device, 0);
        }
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (input_fd >= 0) ::close(input_fd);

    Spawned result;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto wait_readable = [&](int fd) {
        pollfd descriptor{fd, POLLIN, 0};
        while (std::chrono::steady_clock::now() < deadline) {
            if (::poll(&descriptor, 1, 100) > 0) return true;
        }
        result.timed_out = true;
        return false;
    };
    if (out_pipe[0] >= 0) {
        char c;
        while (wait_readable(out_pipe[0]) && ::read(out_pipe[0], &c, 1) == 1 && c != '\n') result.first_line += c;
        ::close(out_pipe[0]);  // the reader goes away after one line
    }
    char buffer[4096];
    ssize_t got;
    while (!result.timed_out && wait_readable(err_pipe[0]) && (got = ::read(err_pipe[0], buffer, sizeof buffer)) > 0)
        result.err.append(buffer, static_cast<std::size_t>(got));
    ::close(err_pipe[0]);
    if (result.timed_out) ::kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

TEST(CliEntry, AReaderThatClosesAfterOneLineEndsWithZeroAndNoErrorText) {
    Spawned help = spawn_quelt({"--help"}, Reader::FirstLineOnly);
    EXPECT_EQ(help.first_line, "usage: quelt [-h] [--version] command ...");
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.err, "");
}

TEST(CliEntry, AReaderGoneBeforeTheFirstWriteEndsWithZeroAndNoErrorText) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--help"}, {"--version"}, {"protect", "-h"}, {}, {"hook", "claude"}}) {
        Spawned run = spawn_quelt(arguments, Reader::GoneBeforeStart);
        EXPECT_EQ(run.exit_code, 0) << (arguments.empty() ? "" : arguments[0]);
        EXPECT_EQ(run.err, "");
    }
    // Usage errors go to standard error and keep their code.
    Spawned error = spawn_quelt({"why", "0"}, Reader::GoneBeforeStart);
    EXPECT_EQ(error.exit_code, 2);
    EXPECT_TRUE(error.err.starts_with("usage: quelt why")) << error.err;
}

TEST(CliEntry, AtATerminalStandardInputIsNeverRead) {
    int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0) GTEST_SKIP() << "no pseudo-terminals here";
    // Nothing is ever typed: reading would wait for ever. A hook typed by hand says what it is for, on standard
    // error, and answers nothing.
    struct Case {
        std::vector<std::string> words;
        std::string first_line;
        std::string err;
    };
    const auto hook_words = [](const std::string& agent) {
        return "quelt hook " + agent +
               " reads one hook event that the agent sends on standard input, answers it and exits; it is run by the "
               "agent, not typed. Nothing was read. `quelt doctor` runs each hook as its agent does.\n";
    };
    const Case cases[] = {
        {{}, "usage: quelt [-h] [--version] command ...", ""},
        {{"hook", "claude"}, "", hook_words("claude")},
        {{"hook", "codex", "--data-folder", "/nowhere"}, "", hook_words("codex")},
        {{"hook", "cursor"}, "", hook_words("cursor")},
    };
    for (const Case& one : cases) {
        // The run closes its side of the terminal.
        const int side = ::open(ptsname(terminal), O_RDWR | O_NOCTTY);
        if (side < 0) GTEST_SKIP() << "no pseudo-terminals here";
        Spawned run = spawn_quelt(one.words, Reader::FirstLineOnly, side);
        EXPECT_FALSE(run.timed_out) << one.first_line;
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.first_line, one.first_line);
        EXPECT_EQ(run.err, one.err);
    }
    ::close(terminal);
}

}  // namespace

// A data folder that cannot be one (a plain file at its path, or above it) is
// named as the cause, in one line and exit 1, whatever the command; never an
// abort or a failure inside the folder.
TEST(CliEntry, AnUnusableDataFolderIsNamedAsTheCause) {
    TemporaryFolder scratch;
    const std::string not_a_folder = (scratch.path() / "home-file").string();
    write_file(not_a_folder, "");
    const std::vector<std::string> environment{"QUELT_HOME=" + not_a_folder + "/below", "QUELT_UPDATE_CHECK=off",
                                               "HOME=" + scratch.path().string()};
    const std::string named = "quelt: the data folder " + not_a_folder + "/below (QUELT_HOME) can't be made: " +
                              not_a_folder + " is a file, not a folder, so Quelt can't keep its settings and log there. "
                              "Point QUELT_HOME at a folder, or unset it to use " +
                              (scratch.path() / ".quelt").string() + ".\n";
    for (const std::vector<std::string>& command :
         std::vector<std::vector<std::string>>{{"agent", "--once"}, {"status"}, {"log"}, {"today"}, {"rules"},
                                               {"mode", "ask"}, {"protect", "list"}, {"settings"}, {"whoami"}}) {
        RunResult run = run_quelt(command, "", environment);
        EXPECT_EQ(run.exit_code, 1) << command[0];
        EXPECT_EQ(run.err, named) << command[0];
        EXPECT_EQ(run.out, "") << command[0];
    }
    // Without QUELT_HOME the default folder is named.
    write_file(scratch.path() / ".quelt", "");
    RunResult run = run_quelt({"status"}, "", {"HOME=" + scratch.path().string(), "QUELT_HOME="});
    EXPECT_EQ(run.err, "quelt: the data folder " + (scratch.path() / ".quelt").string() +
                           " is not a folder, so Quelt can't keep its settings and log there. Move what stands at "
                           "that path aside.\n");
}

// A data folder whose lock file can't be opened: every command that saves
// names that file, so the user knows what to look at.
TEST(CliEntry, ALockFileThatCannotBeOpenedIsNamed) {
    struct Case {
        std::vector<std::string> command;
        std::string lock;  // the lock file in the data folder
        std::string said;  // what comes before the file's name
    };
    const Case cases[] = {
        {{"mode", "ask"}, "local.yaml.lock", "quelt: cannot open lock file "},
        {{"protect", "add", "x/**"}, "local.yaml.lock", "quelt protect: cannot open lock file "},
        {{"rules", "add", "--block", "--path", "~/x", "-y"}, "rules.json.lock", "quelt: not saved: cannot open lock file "},
    };
    for (const Case& one : cases) {
        TemporaryFolder scratch;
        const std::filesystem::path lock = scratch.path() / "data" / one.lock;
        std::filesystem::create_directories(lock);
        const RunResult run = run_quelt(one.command, "",
                                        {"QUELT_HOME=" + (scratch.path() / "data").string(),
                                         "HOME=" + scratch.path().string(), "QUELT_NOTIFY=off"});
        EXPECT_EQ(run.exit_code, 1) << one.command[0];
        EXPECT_EQ(run.err, one.said + lock.string() + ": Is a directory\n") << one.command[0];
    }
}

// Every option that takes one of a fixed set of values lists them in --help.
TEST(CliEntry, EachOptionsHelpListsTheValuesItTakes) {
    const std::vector<std::string_view> settings{"upload_earlier", "auto_update", "auto", "off", "on", "dashboard"};
    struct Case {
        std::vector<std::string> command;
        std::vector<std::string_view> values;
    } cases[] = {
        {{"mode", "--help"}, {quelt_local::config::CATEGORIES.begin(), quelt_local::config::CATEGORIES.end()}},
        {{"settings", "--help"}, settings},
        {{"rules", "add", "--help"}, {contracts::user_rules::VERBS.begin(), contracts::user_rules::VERBS.end()}},
        {{"rules", "add", "--help"},
         {contracts::user_rules::ASK_FLAGS.begin(), contracts::user_rules::ASK_FLAGS.end()}},
    };
    for (const Case& each : cases) {
        RunResult help = run_quelt(each.command);
        EXPECT_EQ(help.exit_code, 0) << each.command[0];
        for (std::string_view value : each.values)
            EXPECT_NE(help.out.find(value), std::string::npos) << each.command[0] << ": " << value << "\n" << help.out;
    }
}
