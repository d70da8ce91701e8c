/*
 * Keeps a deadline and a posted flag in two process-wide atomics, and turns either into an
 * exception at the next checkpoint(). The other functions only store or read these values.
 * DeadlineHeld moves both into itself and puts them back when destroyed.
 */
#include "support/deadline.h"

#include <atomic>
#include <cstdint>

namespace support {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> posted{false};
// Nanoseconds since the clock's epoch; 0 means no deadline.
std::atomic<std::int64_t> deadline_ns{0};

std::int64_t ticks(Clock::time_point point) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(point.time_since_epoch()).count();
}

bool passed() {
    const std::int64_t deadline = deadline_ns.load(std::memory_order_acquire);
    return deadline != 0 && ticks(Clock::now()) >= deadline;
}

}  // namespace

void set_deadline(Clock::time_point deadline) noexcept {
    const std::int64_t value = ticks(deadline);
    // Zero is reserved for "no deadline", so a time exactly at the epoch moves on by one
    // nanosecond.
    deadline_ns.store(value == 0 ? 1 : value, std::memory_order_release);
}

void clear_deadline() noexcept {
    deadline_ns.store(0, std::memory_order_release);
    posted.store(false, std::memory_order_release);
}

bool deadline_set() noexcept { return deadline_ns.load(std::memory_order_acquire) != 0; }

void post_overrun() noexcept { posted.store(true, std::memory_order_release); }

void withdraw_overrun() noexcept { posted.store(false, std::memory_order_release); }

bool overrun_posted() noexcept { return posted.load(std::memory_order_acquire) || passed(); }

DeadlineHeld::DeadlineHeld() noexcept
    : deadline_(deadline_ns.exchange(0, std::memory_order_acq_rel)),
      posted_(posted.exchange(false, std::memory_order_acq_rel)) {}

// Only values that were really held are written back; storing a false here would erase an overrun
// posted meanwhile.
DeadlineHeld::~DeadlineHeld() {
    if (posted_) posted.store(true, std::memory_order_release);
    if (deadline_ != 0) deadline_ns.store(deadline_, std::memory_order_release);
}

void checkpoint() {
    // The plain load keeps the usual path cheap; the exchange lets just one thread consume a post.
    if (posted.load(std::memory_order_acquire) && posted.exchange(false, std::memory_order_acq_rel)) {
        deadline_ns.store(0, std::memory_order_release);
        throw BudgetExceeded{};
    }
    if (passed()) {
        deadline_ns.store(0, std::memory_order_release);
        throw BudgetExceeded{};
    }
}

}  // namespace support
