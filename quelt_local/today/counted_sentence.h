#pragma once
// The phrase of one shell command that matters in the compact form of a
// prompt's actions (a commit, a push, pull-request work, a deploy or publish,
// a destructive command), the part of a command line that phrase is about,
// and whether a shell command failed.

#include <string>
#include <string_view>

#include "support/json_fwd.h"

namespace quelt_local::today {

using support::Json;

// The phrase for the shell-command action entry `action` whose command line
// (its `summary`) is of the class `shell_class` (see shell.h):
// "committed \"msg\"" or "made a commit"; "pushed to origin/main" or
// "pushed"; "opened PR #42", "worked on PR #17", "opened a pull request" or
// "ran `gh issue create`"; "published (npm publish)" or "deployed (fly
// deploy)"; "ran a destructive command: rm -rf build".
std::string key_phrase(const Json& action, std::string_view shell_class);

// The first segment of `command` (see segments) at whose start the pattern of
// `shell_class` matches; when none does, the whole command for a destructive
// command (a SQL drop anywhere in it) and the empty text for any other class.
std::string class_segment(std::string_view command, std::string_view shell_class);

// True when the shell-command action entry failed: its outcome states a
// non-zero exit code ("exit N" or "exit code N", the first one found), or its
// readable result mentions a failure.
bool command_failed(const Json& action);

}  // namespace quelt_local::today
