// The time budget of one hook call: a deadline on the monotonic clock. The
// main thread raises BudgetExceeded at its next safe point after the deadline
// (support::checkpoint), once; nothing is thrown from a signal handler or
// across threads, and no timer runs. Ending the budget withdraws an overrun
// that has not been observed yet: after a disarm no safe point raises.
#include <chrono>

#include "quelt_local/hook/hook.h"
#include "support/deadline.h"

namespace quelt_local::hook {

bool arm(std::int64_t ms) {
    // A fresh budget: an overrun left from before is no longer news.
    support::clear_deadline();
    if (ms <= 0) return false;
    support::set_deadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms));
    return true;
}

void disarm() { support::clear_deadline(); }

}  // namespace quelt_local::hook
