#include "support/deadline.h"

#include <atomic>

namespace support {
namespace {

std::atomic<bool> posted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the overrun flag must be safe to set from a signal handler");

}  // namespace

void post_overrun() noexcept { posted.store(true, std::memory_order_release); }

void withdraw_overrun() noexcept { posted.store(false, std::memory_order_release); }

bool overrun_posted() noexcept { return posted.load(std::memory_order_acquire); }

void checkpoint() {
    if (!posted.load(std::memory_order_acquire)) return;
    if (posted.exchange(false, std::memory_order_acq_rel)) throw BudgetExceeded{};
}

}  // namespace support
