#pragma once
// Cooperative cancellation for work that must finish within a time budget.
//
// The budget is a deadline on the monotonic clock. The working thread looks
// for an overrun at its safe points (loops over payload bytes, command stages,
// actions) and, once the deadline has passed, throws `BudgetExceeded` there.
// Observing the overrun consumes it (and ends the deadline), so it is thrown
// once. No signal and no thread is involved.
//
// `BudgetExceeded` is deliberately not derived from std::exception: code that
// absorbs ordinary failures with `catch (const std::exception&)` lets it pass
// to the one place that decides what an overrun answers. Code that must catch
// everything (`catch (...)`) rethrows it first:
//
//     catch (const support::BudgetExceeded&) { throw; }
//     catch (...) { ... }

#include <chrono>
#include <cstdint>

namespace support {

struct BudgetExceeded {};

// Sets the deadline; the first safe point at or after it throws.
void set_deadline(std::chrono::steady_clock::time_point deadline) noexcept;

// Ends the deadline and withdraws an overrun not yet observed: no later safe
// point throws until a new deadline is set or an overrun is posted.
void clear_deadline() noexcept;

// Whether a deadline is set and not yet observed as passed.
bool deadline_set() noexcept;

// Posts an overrun at once, whatever the deadline (tests and callers that
// learn of an overrun some other way).
void post_overrun() noexcept;

// Withdraws a posted overrun that has not been observed yet (the deadline stays).
void withdraw_overrun() noexcept;

// Whether an overrun is posted or the deadline has passed, not yet observed.
bool overrun_posted() noexcept;

// While it lives, no safe point throws: the deadline and an overrun posted
// before it are held back, and put in place again when it ends, so the next
// safe point after it observes an overrun that fell due meanwhile. For bounded
// work that must run whole whatever the time (the guards that see a whole
// input before anything else is read). An overrun posted while it lives is
// kept too. Does not nest with clear_deadline or set_deadline inside it.
class DeadlineHeld {
public:
    DeadlineHeld() noexcept;
    ~DeadlineHeld();
    DeadlineHeld(const DeadlineHeld&) = delete;
    DeadlineHeld& operator=(const DeadlineHeld&) = delete;

private:
    std::int64_t deadline_;
    bool posted_;
};

// A safe point: throws BudgetExceeded when an overrun is posted or the
// deadline has passed, consuming it. Costs one clock read while a deadline is
// set, one atomic load otherwise.
void checkpoint();

}  // namespace support
