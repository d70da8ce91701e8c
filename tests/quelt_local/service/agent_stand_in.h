#pragma once
// A child process that behaves as the background agent does towards the
// probe: it holds an exclusive lock on agent.lock and writes agent.pid, and
// may later write another id or let go of the lock.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace service_test {

struct AgentStep {
    int after_ms = 0;                 // pause before the step
    std::optional<std::string> pid;   // text written to agent.pid
    bool leave = false;               // release the lock and exit
};

class AgentStandIn {
public:
    // Takes the lock in `folder` and writes `pid` (nothing: agent.pid is not
    // touched), then carries out `steps`; returns once the lock is held.
    AgentStandIn(const std::filesystem::path& folder, std::optional<std::string> pid,
                 std::vector<AgentStep> steps = {}) {
        std::string lock = (folder / "agent.lock").string();
        std::string pid_path = (folder / "agent.pid").string();
        int ready[2];
        if (::pipe(ready) != 0) return;
        child_ = ::fork();
        if (child_ == 0) {
            ::close(ready[0]);
            int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0600);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
            if (pid) write_pid(pid_path, *pid);
            char byte = 'x';
            (void)!::write(ready[1], &byte, 1);
            for (const AgentStep& step : steps) {
                timespec pause{step.after_ms / 1000, (step.after_ms % 1000) * 1000000L};
                ::nanosleep(&pause, nullptr);
                if (step.pid) write_pid(pid_path, *step.pid);
                if (step.leave) ::_exit(0);
            }
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char byte = 0;
        (void)!::read(ready[0], &byte, 1);
        ::close(ready[0]);
    }
    ~AgentStandIn() {
        if (child_ <= 0) return;
        ::kill(child_, SIGKILL);
        int status = 0;
        ::waitpid(child_, &status, 0);
    }
    AgentStandIn(const AgentStandIn&) = delete;
    AgentStandIn& operator=(const AgentStandIn&) = delete;

private:
    static void write_pid(const std::string& path, const std::string& text) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) return;
        (void)!::write(fd, text.data(), text.size());
        ::close(fd);
    }

    pid_t child_ = -1;
};

}  // namespace service_test
