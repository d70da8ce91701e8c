// The Explorer launch, the window kept open after setup, the console prompts,
// the browser opener and the install folder.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "contracts/install.h"
#include "quelt_local/cli/cli.h"
#include "quelt_local/service/update.h"

using namespace quelt_local::cli;

namespace {

// A console whose input is `input` and whose output and errors are captured.
class FakeConsole {
public:
    explicit FakeConsole(const std::string& input) : input_text_(input) {
        // An empty buffer is not something fmemopen accepts on every system, so empty input reads
        // from /dev/null, which is at its end from the start. Otherwise the stream reads straight
        // from input_text_, which is a member so that it lives as long as the stream.
        console.in = input_text_.empty() ? std::fopen("/dev/null", "r")
                                         : fmemopen(input_text_.data(), input_text_.size(), "r");
        console.out = std::tmpfile();
        console.err = std::tmpfile();
    }
    ~FakeConsole() {
        std::fclose(console.in);
        std::fclose(console.out);
        std::fclose(console.err);
    }
    // A copy would hold the same three streams, and they would be closed twice.
    FakeConsole(const FakeConsole&) = delete;
    FakeConsole& operator=(const FakeConsole&) = delete;

    std::string out() const { return contents(console.out); }
    std::string err() const { return contents(console.err); }

    Console console;

private:
    // The position after the last write is the length of the output, so ftell gives the size to
    // read. This relies on the stream standing at its end.
    static std::string contents(std::FILE* stream) {
        std::fflush(stream);
        long end = std::ftell(stream);
        std::string text(static_cast<std::size_t>(end), '\0');
        std::rewind(stream);
        std::size_t got = std::fread(text.data(), 1, text.size(), stream);
        text.resize(got);
        // Going back to the end lets later output be appended, so the text can be read in the
        // middle of a run. C also requires a repositioning between reading and writing on one
        // stream.
        std::fseek(stream, 0, SEEK_END);
        return text;
    }
    std::string input_text_;
};

const std::string FIRST_LINES =
    "Quelt Local is a command-line tool: it runs from PowerShell or Windows Terminal, not by double-clicking.\n\n";
const std::string PRESS_ENTER = "\nPress Enter to close this window.";

std::string install_lines() {
    return "This is the unpacked zip, not an installation. To install Quelt, download QueltSetup.exe,\n"
           "double-click it and click Install:\n"
           "  " + std::string(DOWNLOAD_PAGE) + "\n\n"
           "(Or, in PowerShell:  " + std::string(contracts::INSTALL_COMMAND_WINDOWS) + " )\n\n";
}

TEST(CliExplorer, NeverDoubleClickedWithoutAWindowsConsole) { EXPECT_FALSE(double_clicked()); }

TEST(CliExplorer, AnInstalledCopySaysHowToUseItAndAsksNothing) {
    FakeConsole fake("\n");
    int asked = 0;
    // The comma expression counts the call and then answers yes, so an unwanted question would
    // show in the count. No opener is given, since this path has no page to open.
    int code = double_click([&](std::string_view) { return ++asked, true; }, nullptr, true, fake.console);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(fake.out(), FIRST_LINES + "It is installed. Open PowerShell and type:  quelt status\n" + PRESS_ENTER);
}

TEST(CliExplorer, AnUnpackedDownloadOffersTheDownloadPage) {
    FakeConsole fake("");
    std::vector<std::string> questions;
    int opened = 0;
    int code = double_click(
        [&](std::string_view question) {
            questions.emplace_back(question);
            return false;
        },
        [&](std::string_view) { ++opened; }, false, fake.console);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(questions, std::vector<std::string>{"Open that page in your browser now?"});
    // The question was put once, and the answer no must keep the opener from being called.
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(fake.out(), FIRST_LINES + install_lines() + PRESS_ENTER);
}

TEST(CliExplorer, YesOpensThePageAndAFailingBrowserIsReported) {
    FakeConsole opens("\n");
    std::string opened_url;
    double_click([](std::string_view) { return true; }, [&](std::string_view url) { opened_url = url; }, false,
                 opens.console);
    EXPECT_EQ(opened_url, DOWNLOAD_PAGE);
    EXPECT_EQ(opens.out(), FIRST_LINES + install_lines() + PRESS_ENTER);

    FakeConsole fails("\n");
    // The opener's exception must not escape. Its message goes into the hint in parentheses, and
    // the exit code stays 0.
    int code = double_click([](std::string_view) { return true; },
                            [](std::string_view) -> void { throw std::runtime_error("no display"); }, false,
                            fails.console);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(fails.out(), FIRST_LINES + install_lines() +
                               "Couldn't open the browser (no display). Type the address above into it.\n" + PRESS_ENTER);
}

TEST(CliExplorer, TheDefaultQuestionReadsTheConsole) {
    // The first line answers the question and the second answers the wait for Enter. Passing
    // nullptr as the question selects the console prompt.
    FakeConsole fake("n\n\n");
    int opened = 0;
    double_click(nullptr, [&](std::string_view) { ++opened; }, false, fake.console);
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(fake.out(), FIRST_LINES + install_lines() + "Open that page in your browser now? [Y/n] " + PRESS_ENTER);
}

TEST(CliPrompts, AskTakesYesAsTheDefault) {
    struct Case {
        std::string input;
        bool answer;
    };
    // Blanks around the answer and letter case are ignored, but the word must match whole, so yep
    // is a no. An empty line takes the default yes, while input that ends before any character is
    // a no: a closed console agrees to nothing. A final y without a line break still counts.
    const Case cases[] = {
        {"\n", true}, {"Y\n", true},  {" yes \n", true}, {"YES\n", true}, {"y", true},
        {"n\n", false}, {"no\n", false}, {"yep\n", false}, {"", false},
    };
    for (const Case& test : cases) {
        FakeConsole fake(test.input);
        EXPECT_EQ(ask("Go on?", fake.console), test.answer) << "[" << test.input << "]";
        EXPECT_EQ(fake.out(), "Go on? [Y/n] ");
    }
}

TEST(CliPrompts, WaitEnterReturnsAtEndOfInput) {
    FakeConsole fake("");
    wait_enter(fake.console);
    EXPECT_EQ(fake.out(), PRESS_ENTER);
}

// ---- keep_open ---------------------------------------------------------------------------

struct KeepOpenRun {
    int code;
    std::string out;
    std::string err;
    int waits;
    // The output as it stood when the wait began. Comparing it with out shows whether anything was
    // printed afterwards.
    std::string out_at_wait;
};

// Runs keep_open with a counting callback in place of the real wait, so the captured output holds
// no Enter prompt. The callback reads the output while the run is still going on.
KeepOpenRun keep_open_over(const std::function<int()>& operation) {
    FakeConsole fake("");
    int waits = 0;
    std::string out_at_wait;
    int code = keep_open(operation,
                         [&] {
                             ++waits;
                             out_at_wait = fake.out();
                         },
                         fake.console);
    return {code, fake.out(), fake.err(), waits, out_at_wait};
}

TEST(CliKeepOpen, ReportsHowSetupEndedThenWaitsOnce) {
    KeepOpenRun returned = keep_open_over([] { return 3; });
    // An ordinary return value passes through unchanged and prints nothing.
    EXPECT_EQ(returned.code, 3);
    EXPECT_EQ(returned.out, "");

    KeepOpenRun interrupted = keep_open_over([]() -> int { throw Interrupted(); });
    // 130 is the shell convention for an end by Ctrl-C: 128 plus 2, the number of SIGINT.
    EXPECT_EQ(interrupted.code, 130);
    EXPECT_EQ(interrupted.out, "\nSetup was cancelled.\n");

    KeepOpenRun text_exit = keep_open_over([]() -> int { throw ExitRequest(std::string("no agents found")); });
    // An exit request with a text prints it and gives 1, one without anything gives 0, and one
    // with a number gives that number.
    EXPECT_EQ(text_exit.code, 1);
    EXPECT_EQ(text_exit.out, "no agents found\n");

    KeepOpenRun empty_exit = keep_open_over([]() -> int { throw ExitRequest(); });
    EXPECT_EQ(empty_exit.code, 0);
    EXPECT_EQ(empty_exit.out, "");

    KeepOpenRun number_exit = keep_open_over([]() -> int { throw ExitRequest(4); });
    EXPECT_EQ(number_exit.code, 4);

    KeepOpenRun failed = keep_open_over([]() -> int { throw std::runtime_error("disk full"); });
    EXPECT_EQ(failed.code, 1);
    // The details, with the exception's type name, go to the error stream, while the advice on
    // what to do next goes to the output.
    EXPECT_NE(failed.err.find("std::runtime_error"), std::string::npos) << failed.err;
    EXPECT_NE(failed.err.find("disk full"), std::string::npos) << failed.err;
    EXPECT_EQ(failed.out,
              "\nquelt: setup stopped on an error (above). Run `quelt setup` again in a terminal, or `quelt doctor`.\n");

    // However the operation ended, the window must wait exactly once.
    for (const KeepOpenRun* run : {&returned, &interrupted, &text_exit, &empty_exit, &number_exit, &failed}) {
        EXPECT_EQ(run->waits, 1);
        EXPECT_EQ(run->out_at_wait, run->out);  // the wait comes after every output
    }
}

TEST(CliKeepOpen, CtrlCDuringSetupCancelsIt) {
    KeepOpenRun run = keep_open_over([] {
        // By default SIGINT would end the test program here. It returns because keep_open has its
        // own handler in place while the operation runs.
        std::raise(SIGINT);
        check_interrupt();
        return 0;
    });
    EXPECT_EQ(run.code, 130);
    EXPECT_EQ(run.out, "\nSetup was cancelled.\n");
    // A Ctrl-C noticed only when the step ends still counts.
    EXPECT_EQ(keep_open_over([] {
                  std::raise(SIGINT);
                  return 0;
              }).code,
              130);
    // Outside keep_open the handler is gone again.
    struct sigaction current {};
    // A null second argument leaves the handler as it is and just reads it.
    sigaction(SIGINT, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_DFL);
}

// ---- Install folder ----------------------------------------------------------------------------

TEST(CliInstallFolder, IsTheResolvedFolderOfTheRunningProgram) {
    std::optional<std::string> folder = quelt_local::update::install_dir();
    ASSERT_TRUE(folder);
    // On Linux /proc/self/exe links to the running program. Resolving the link gives a path
    // without symbolic links, so the two texts can be compared directly.
    EXPECT_EQ(*folder, std::filesystem::canonical("/proc/self/exe").parent_path().string());
}

TEST(CliInstallFolder, ElsewhereThanLocalAppDataIsNoInstallation) {
    const char* saved = std::getenv("LOCALAPPDATA");
    // The value is copied because changing the environment may invalidate the pointer from getenv.
    // Afterwards the pointer is used just to tell unset from set.
    std::string saved_value = saved ? saved : "";
    ::unsetenv("LOCALAPPDATA");
    EXPECT_FALSE(is_installed());
    ::setenv("LOCALAPPDATA", "", 1);
    EXPECT_FALSE(is_installed());
    // The test program's folder is LOCALAPPDATA/Programs/Quelt only when named so.
    auto folder = std::filesystem::path(*quelt_local::update::install_dir());
    ::setenv("LOCALAPPDATA", folder.parent_path().parent_path().c_str(), 1);
    // Two levels above the program's folder is taken as LOCALAPPDATA. For /a/Programs/Quelt that
    // is /a and the answer is true; for /a/out/bin it is /a too, but the names differ and the
    // answer is false.
    EXPECT_EQ(is_installed(), folder.filename() == "Quelt" && folder.parent_path().filename() == "Programs");
    // A variable that was unset must be removed again, not left empty, so that later tests see the
    // original environment.
    if (saved) {
        ::setenv("LOCALAPPDATA", saved_value.c_str(), 1);
    } else {
        ::unsetenv("LOCALAPPDATA");
    }
}

}  // namespace
