// The time budget of one hook call. Its expiry only posts an overrun
// (support::post_overrun); the main thread raises BudgetExceeded at its next
// safe point (support::checkpoint), so nothing is ever thrown from a signal
// handler or across threads.
//
// Where the platform has a real-time interval timer, SIGALRM posts the
// overrun; elsewhere a one-shot timer thread does (the watchdog). Ending the
// budget withdraws an overrun that has not been observed yet: after a disarm
// no safe point raises.
#include <signal.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "quelt_local/hook.h"
#include "support/deadline.h"

namespace quelt_local::hook {
namespace {

// ---- Interval-timer form ----------------------------------------------------------------

extern "C" void on_alarm(int) { support::post_overrun(); }

bool interval_arm(std::int64_t ms) {
    if (ms <= 0) return false;
    struct sigaction action {};
    action.sa_handler = on_alarm;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls (the store's file locks, reads) carry on.
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGALRM, &action, nullptr) != 0) return false;
    itimerval timer{};
    timer.it_value.tv_sec = static_cast<time_t>(ms / 1000);
    timer.it_value.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    if (::setitimer(ITIMER_REAL, &timer, nullptr) != 0) {
        ::signal(SIGALRM, SIG_IGN);
        return false;
    }
    return true;
}

void interval_disarm() {
    // Ignore first, so that an expiry from here on is dropped.
    ::signal(SIGALRM, SIG_IGN);
    itimerval stop{};
    ::setitimer(ITIMER_REAL, &stop, nullptr);
    support::withdraw_overrun();
}

// ---- Watchdog form ----------------------------------------------------------------------

// One arming of the watchdog; the object is also its token.
struct Timer {
    std::mutex mutex;
    std::condition_variable wake;
    bool cancelled = false;
};

struct Watchdog {
    std::shared_ptr<Timer> timer;  // the current arming, or none
    bool fired = false;            // the current timer expired and posted its overrun
    long main = 0;                 // the thread the overrun is posted to
};

// Made on first use: nothing runs at start-up.
Watchdog& watchdog() {
    static Watchdog state;
    return state;
}

std::mutex& wd_lock() {
    static std::mutex lock;
    return lock;
}

long thread_id() { return static_cast<long>(::syscall(SYS_gettid)); }
bool on_main_thread() { return thread_id() == static_cast<long>(::getpid()); }

// Posts the overrun to the working thread, or withdraws one not yet observed.
// The overrun is one flag for the process: the main thread is its only reader.
void wd_raise(long /*main*/, bool post) {
    if (post)
        support::post_overrun();
    else
        support::withdraw_overrun();
}

void wd_fire(const std::shared_ptr<Timer>& token) {
    std::lock_guard<std::mutex> guard(wd_lock());
    Watchdog& state = watchdog();
    if (state.timer != token) return;  // ended or armed anew since
    state.fired = true;
    wd_raise(state.main, true);
}

}  // namespace

bool wd_arm(std::int64_t ms) {
    if (!on_main_thread()) return false;
    auto timer = std::make_shared<Timer>();
    {
        std::lock_guard<std::mutex> guard(wd_lock());
        Watchdog& state = watchdog();
        state.timer = timer;
        state.fired = false;
        state.main = thread_id();
    }
    auto delay = std::chrono::duration<double>(static_cast<double>(ms) / 1000.0);
    try {
        std::thread([timer, delay] {
            std::unique_lock<std::mutex> wait(timer->mutex);
            if (timer->wake.wait_for(wait, delay, [&] { return timer->cancelled; })) return;
            wait.unlock();
            wd_fire(timer);
        }).detach();
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> guard(wd_lock());
        if (watchdog().timer == timer) watchdog().timer.reset();
        return false;
    }
    return true;
}

void wd_disarm() {
    std::lock_guard<std::mutex> guard(wd_lock());
    Watchdog& state = watchdog();
    std::shared_ptr<Timer> timer = std::move(state.timer);
    state.timer.reset();
    if (!timer) return;
    {
        std::lock_guard<std::mutex> cancel(timer->mutex);
        timer->cancelled = true;
    }
    timer->wake.notify_all();
    if (state.fired) wd_raise(state.main, false);
    state.fired = false;
}

WatchdogState wd_state() {
    std::lock_guard<std::mutex> guard(wd_lock());
    return {watchdog().timer != nullptr, watchdog().fired};
}

// ---- The budget as the runner sees it ------------------------------------------------------

#if defined(ITIMER_REAL)

bool arm(std::int64_t ms) {
    // A fresh budget: an overrun left from before is no longer news.
    support::withdraw_overrun();
    return interval_arm(ms);
}

void disarm() { interval_disarm(); }

#else

bool arm(std::int64_t ms) {
    support::withdraw_overrun();
    return wd_arm(ms);
}

// Only the main thread writes the current timer, so this one read needs no lock.
void disarm() {
    if (watchdog().timer) wd_disarm();
}

#endif

}  // namespace quelt_local::hook
