#pragma once
// Desktop notices shown while it lives, written down by a notifier of our own
// put first on the search path (alerts on, no throttle interval).

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/text.h"
#include "test_support/helpers.h"

namespace hook_test {

class NoticeRecorder {
public:
    NoticeRecorder() {
        namespace fs = std::filesystem;
        fs::create_directories(folder_.path() / "bin");
        const fs::path notifier = folder_.path() / "bin" / "notify-send";
        // notify-send --app-name=Quelt -- <title> <body>
        test_support::write_file(notifier, "#!/bin/sh\nprintf '%s|%s\\n' \"$3\" \"$4\" >> '" + log() + "'\n");
        fs::permissions(notifier, fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        search_ = (folder_.path() / "bin").string() + ":" + (path ? path : "/usr/bin:/bin");
        programs_.emplace("PATH", search_.c_str());
    }

    // "<title>|<body>" of each notice shown so far, waiting a little for
    // `expected` of them: the notifier runs on its own.
    std::vector<std::string> shown(std::size_t expected) const {
        for (int round = 0; round < 100 && count() < expected; ++round)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::vector<std::string> lines;
        if (!std::filesystem::exists(log())) return lines;
        for (std::string_view line : support::split_lines(test_support::read_file(log()))) lines.emplace_back(line);
        return lines;
    }

private:
    std::string log() const { return (folder_.path() / "notices").string(); }
    std::size_t count() const {
        return std::filesystem::exists(log()) ? support::split_lines(test_support::read_file(log())).size() : 0;
    }

    test_support::TemporaryFolder folder_;
    std::string search_;
    std::optional<test_support::ScopedEnvironment> programs_;
    test_support::ScopedEnvironment alerts_{"QUELT_NOTIFY", "on"};
    test_support::ScopedEnvironment interval_{"QUELT_TOAST_INTERVAL", "0"};
};

}  // namespace hook_test
