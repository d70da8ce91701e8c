#pragma once
// Cooperative cancellation for work that must finish within a time budget.
//
// A timer (a signal handler or a timer thread) posts an overrun; the working
// thread looks for it at its safe points (loops over payload bytes, command
// stages, actions) and, when one is posted, throws `BudgetExceeded` there.
// Observing the overrun consumes it, so it is thrown once.
//
// `BudgetExceeded` is deliberately not derived from std::exception: code that
// absorbs ordinary failures with `catch (const std::exception&)` lets it pass
// to the one place that decides what an overrun answers. Code that must catch
// everything (`catch (...)`) rethrows it first:
//
//     catch (const support::BudgetExceeded&) { throw; }
//     catch (...) { ... }

namespace support {

struct BudgetExceeded {};

// Posts an overrun to the working thread. Safe to call from a signal handler
// and from another thread (a lock-free atomic store).
void post_overrun() noexcept;

// Withdraws a posted overrun that has not been observed yet.
void withdraw_overrun() noexcept;

// Whether an overrun is posted and not yet observed.
bool overrun_posted() noexcept;

// A safe point: throws BudgetExceeded when an overrun is posted, consuming it.
// Costs one atomic load when none is.
void checkpoint();

}  // namespace support
