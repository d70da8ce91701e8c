// Golden cases: each folder under golden/ holds what goes into the binary and the
// exact output expected back, side by side:
//   args     one argument per line
//   stdin    optional, fed to standard input as it stands
//   stdout   optional, the exact standard output expected
//   stderr   optional, the exact standard error expected
//   exit     optional, the exit code expected (0 when absent)
//   env      optional, NAME=value lines added to the environment (HOME among
//            them replaces the temporary folder as the home folder)
//   home/    optional, files copied into the data folder before the run (local.yaml, ...)
// Every case runs with QUELT_HOME (and HOME) pointing at a fresh temporary folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "test_support/helpers.h"

namespace fs = std::filesystem;
using namespace test_support;

namespace {

std::vector<std::string> lines_of(const fs::path& path) {
    std::vector<std::string> lines;
    if (!fs::exists(path)) return lines;
    std::istringstream stream(read_file(path));
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

std::vector<fs::path> golden_cases() {
    std::vector<fs::path> cases;
    for (const auto& entry : fs::directory_iterator(source_path("tests/e2e/golden")))
        if (entry.is_directory()) cases.push_back(entry.path());
    std::sort(cases.begin(), cases.end());
    return cases;
}

class Golden : public ::testing::TestWithParam<fs::path> {};

TEST_P(Golden, OutputMatches) {
    const fs::path& folder = GetParam();
    TemporaryFolder home;
    if (fs::is_directory(folder / "home"))
        fs::copy(folder / "home", home.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    std::vector<std::string> environment = lines_of(folder / "env");
    for (const std::string name : {"QUELT_HOME", "HOME"})
        if (std::none_of(environment.begin(), environment.end(),
                         [&name](const std::string& line) { return line.starts_with(name + "="); }))
            environment.push_back(name + "=" + home.path().string());
    std::string input = fs::exists(folder / "stdin") ? read_file(folder / "stdin") : "";
    RunResult result = run_quelt(lines_of(folder / "args"), input, environment);

    int expected_exit = 0;
    if (auto exit_lines = lines_of(folder / "exit"); !exit_lines.empty()) expected_exit = std::stoi(exit_lines[0]);
    EXPECT_EQ(result.exit_code, expected_exit) << "stderr: " << result.err;
    if (fs::exists(folder / "stdout")) {
        EXPECT_EQ(result.out, read_file(folder / "stdout"));
    }
    if (fs::exists(folder / "stderr")) {
        EXPECT_EQ(result.err, read_file(folder / "stderr"));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Golden, ::testing::ValuesIn(golden_cases()),
                         [](const auto& info) {
                             std::string name = info.param.filename().string();
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
