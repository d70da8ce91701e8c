// Ctrl-C as a request to stop the running step.
#include "quelt_local/base/interrupt.h"

#include <atomic>
#include <csignal>

namespace quelt_local::interrupt {

namespace {

// Set by the Ctrl-C handler that a Scope installs, on whichever thread the
// signal lands; lock-free, so the handler may touch it.
std::atomic<int> interrupt_flag{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void on_ctrl_c(int) {
    if (interrupt_flag.load()) {
        // A second Ctrl-C ends the process the ordinary way.
        std::signal(SIGINT, SIG_DFL);
        std::raise(SIGINT);
        return;
    }
    interrupt_flag = 1;
}

#ifndef _WIN32
struct sigaction previous_action {};
#else
void (*previous_handler)(int) = nullptr;
#endif

}  // namespace

Scope::Scope() {
    interrupt_flag = 0;
#ifndef _WIN32
    struct sigaction action {};
    action.sa_handler = on_ctrl_c;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previous_action);
#else
    previous_handler = std::signal(SIGINT, on_ctrl_c);
#endif
}

Scope::~Scope() {
#ifndef _WIN32
    sigaction(SIGINT, &previous_action, nullptr);
#else
    std::signal(SIGINT, previous_handler);
#endif
    interrupt_flag = 0;
}

bool pressed() { return interrupt_flag.load() != 0; }

void check() {
    if (interrupt_flag.exchange(0) != 0) throw Interrupted();
}

}  // namespace quelt_local::interrupt
