#pragma once
// Starting other programs for the person at the terminal: running a program
// and waiting for it, and opening an address in the default web browser.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quelt_local::browser {

// Runs a program with its arguments (looked up along PATH) and waits for it;
// returns its exit status; throws std::system_error when it cannot start.
using ProcessRunner = std::function<int(const std::vector<std::string>& words)>;

// Runs a program and waits for it (posix_spawnp).
int run_process(const std::vector<std::string>& words);

// Opens `url` in the default browser through `runner` (xdg-open on Linux,
// open on macOS). The opener's own exit status is not looked at.
void open_url(std::string_view url, const ProcessRunner& runner = run_process);

}  // namespace quelt_local::browser
