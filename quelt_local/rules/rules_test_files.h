#pragma once
// Test files and what one tool call takes out of and puts into a file: which
// paths are tests or test-runner settings, the file sections of a patch, and
// the (old, new) text pairs of a call for one file. The test-tampering checks
// count markers in these pairs; nothing here applies an edit or runs a command.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quelt_local/call/hook_call.h"

namespace support {
class Regex;
}

namespace quelt_local::rules {

// Folder names that make every file below them a test (case counts).
inline constexpr std::string_view TEST_DIRS[] = {"test", "tests"};
// The test runners' shared settings files (case counts).
inline constexpr std::string_view TEST_CONFIG[] = {"setup.cfg", "tox.ini", "pytest.ini", "pyproject.toml"};

// True when the path is a test file: its name is a test-runner settings file
// or has a test file's shape (test_x.py, x_test.py, x_test.go, x.spec.js,
// x.test.tsx, conftest.py; any case), or one of its folders is "test" or
// "tests". With a root the path is at or below, only the folders below the
// root count.
bool is_test_file(std::string_view path, std::optional<std::string_view> root = std::nullopt);

// True when the path's file name is one of TEST_CONFIG.
bool is_test_config(std::string_view path);

// What a call takes out of a file (with the context it keeps) and what it puts in.
struct EditPair {
    std::string old_text;
    std::string new_text;
    bool operator==(const EditPair&) const = default;
};

// The files of a patch, each with the pair of its sections, in the order
// they first appear; paths as the patch writes them, trimmed.
using PatchFiles = std::vector<std::pair<std::string, EditPair>>;

// The "*** Add File:" and "*** Update File:" sections of an apply_patch text:
// context and removed lines make the old text, context and added lines the
// new one (joined with LF). Deleted and moved files give nothing. Never fails.
PatchFiles patch_files(std::string_view patch);

// True when the call has a command and runs through a shell tool.
bool is_shell_write(const hook::HookCall& call);

// The edit pairs of the call for the file at `path` (in comparison form):
// a shell write gives ("", the command's first PARSE_MAX characters); Edit,
// MultiEdit and afterFileEdit their old and new strings; Write the file's
// current text and the new content; apply_patch the sections naming the file.
// Raises TextDecodeError when a Write's file is not UTF-8.
std::vector<EditPair> edit_pairs(const hook::HookCall& call, std::string_view path);

// ---- Tampering with tests ------------------------------------------------------------

// The reasons of a tampered test file.
inline constexpr std::string_view ADDS_SKIP_REASON = "adds a skip marker";
inline constexpr std::string_view DELETES_TESTS_REASON = "deletes test functions";
inline constexpr std::string_view DESELECTS_REASON = "leaves tests out of the run";

// Skip markers of the common test frameworks.
const support::Regex& skip_marker();

// The non-overlapping matches of `expression` in `text`.
std::size_t count_matches(const support::Regex& expression, std::string_view text);

// Test files (in comparison form) that a call about to run weakens, each with
// its reason, in the order they first appear among the written file actions.
// Raises TextDecodeError when a Write's file is not UTF-8 (the caller catches it).
std::vector<std::pair<std::string, std::string>> tampers_tests(const hook::HookCall& call,
                                                               const std::vector<resources::Action>& actions,
                                                               std::optional<std::string_view> root = std::nullopt);

// True when one of the prompts speaks of tests (test, ci, pytest, skip..., ...);
// a missing prompt is given as the empty text.
bool prompt_is_about_tests(const std::vector<std::string>& prompts);

// The fixed expressions of the test-file and tampering checks, for a test that compiles them all.
std::vector<const support::Regex*> test_file_expressions();

}  // namespace quelt_local::rules
