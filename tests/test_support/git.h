#pragma once
// Runs git in a test's own repository, with a fixed committer and no signing.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"

namespace test_support {

inline void git(const std::filesystem::path& folder, std::vector<std::string> words) {
    words.insert(words.begin(), {"git", "-C", folder.string(), "-c", "user.name=t", "-c", "user.email=t@example.com",
                                 "-c", "commit.gpgsign=false"});
    const support::ProcessResult result = support::run_process(words, {.timeout = 30, .capture = true});
    ASSERT_EQ(result.status, 0) << result.errors;
}

}  // namespace test_support
