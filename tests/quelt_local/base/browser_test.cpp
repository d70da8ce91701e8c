// Running a program and opening an address in the browser.
#include "quelt_local/base/browser.h"

#include <gtest/gtest.h>

#include <system_error>

namespace {

using namespace quelt_local::browser;

TEST(Browser, OpensTheAddressThroughTheProcessRunner) {
    std::vector<std::string> seen;
    // The runner is passed in, so no browser starts. A status such as 4 is ignored, but an
    // exception from the runner must reach the caller.
    open_url("https://example.test/page", [&](const std::vector<std::string>& words) {
        seen = words;
        return 4;  // its status is not looked at
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"xdg-open", "https://example.test/page"}));
    EXPECT_THROW(open_url("https://example.test/",
                          [](const std::vector<std::string>&) -> int {
                              throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory));
                          }),
                 std::system_error);
}

TEST(Browser, RunProcessWaitsAndGivesTheStatus) {
    EXPECT_EQ(run_process({"true"}), 0);
    // The result is the exit code itself, not the raw wait status, which would be 768 on Linux. A
    // program that cannot be started throws instead.
    EXPECT_EQ(run_process({"sh", "-c", "exit 3"}), 3);
    EXPECT_THROW(run_process({"quelt-test-no-such-program"}), std::system_error);
}

}  // namespace
