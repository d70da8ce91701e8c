/*
 * Writes the given files into a scratch folder, packs them with a shell command and returns what
 * tar printed, so the archive itself never touches the disk.
 */
#include "test_support/releases.h"

#include <gtest/gtest.h>

#include "support/process.h"
#include "test_support/helpers.h"

namespace fs = std::filesystem;

namespace test_support {

// `line` must not contain a single quote, which would end the shell's quoting.
std::string version_script(const std::string& line) { return "#!/bin/sh\necho '" + line + "'\n"; }

std::string release_archive(const std::string& top, const std::map<std::string, std::string>& files,
                            const std::string& extra, const std::string& members) {
    TemporaryFolder scratch;
    fs::create_directories(scratch.path() / top);
    for (const auto& [path, text] : files) {
        fs::path target = scratch.path() / top / path;
        fs::create_directories(target.parent_path());
        write_file(target, text);
        if (text.starts_with("#!")) fs::permissions(target, fs::perms(0755));
    }
    // An `extra` of "ln -s a b" gives "ln -s a b && tar ...", so a failing extra stops the packing
    // and fails the expectation below. -P keeps leading slashes and ".." in member names.
    std::string line = (extra.empty() ? "" : extra + " && ") + "tar -P -czf - " + (members.empty() ? top : members);
    support::ProcessOptions options;
    options.capture = true;
    options.folder = scratch.path().string();
    support::ProcessResult result = support::run_process({"sh", "-c", line}, options);
    EXPECT_EQ(result.status, 0) << line << "\n" << result.errors;
    return result.output;
}

}  // namespace test_support
