/*
 * Turns console events and termination signals into a stop flag and a call of the installed
 * callback. On POSIX the signal handler only sets a bit and the flag, and dispatch_pending() later
 * takes the bits and runs the callback on its caller's thread; on Windows the console routine runs
 * the stored handler directly. One mutex guards the stored functions, which are copied out as
 * shared pointers and called after it is released. Letting go of the console is a separate step
 * that shares none of this state.
 */
#include "quelt_local/base/winconsole.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace quelt_local::winconsole {

namespace {

// Stays set once raised: dispatch_pending() takes the recorded signals but leaves this alone, and
// only detail::reset() lowers it.
std::atomic<bool> stop_flag{false};

// The callback of install(), kept alive for the rest of the process.
std::mutex keep_lock;
std::shared_ptr<Handler> keep;
std::shared_ptr<EventCallback> kept_callback;

// The copy keeps the callback alive while it runs, even if install() replaces it meanwhile, and
// lets the callback call install() without blocking on the mutex.
std::shared_ptr<EventCallback> current_callback() {
    std::lock_guard guard(keep_lock);
    return kept_callback;
}

#ifndef _WIN32
constexpr int CAUGHT_SIGNALS[] = {SIGHUP, SIGINT, SIGTERM};

// Bit n set: signal n arrived and was not yet handed on. Lock-free atomics are
// safe to touch from a signal handler.
std::atomic<unsigned long> pending_signals{0};
// An atomic built on a lock could deadlock when the signal interrupts the thread holding it, so
// such a platform must not compile.
static_assert(std::atomic<unsigned long>::is_always_lock_free);

// SIGTERM (15) sets bit 15. A signal arriving twice before a dispatch leaves one bit and so gives
// one call. The bit is set before the flag, so a loop that sees the flag finds the signal already
// recorded.
extern "C" void on_signal(int signal_number) {
    pending_signals.fetch_or(1ul << signal_number);
    stop_flag.store(true);
}
#else
BOOL WINAPI console_routine(DWORD event) {
    std::shared_ptr<Handler> handler;
    {
        std::lock_guard guard(keep_lock);
        handler = keep;
    }
    // FALSE passes the event on to the next handler in the process, in the end the system's
    // default.
    if (!handler) return FALSE;
    return (*handler)(static_cast<int>(event)) ? TRUE : FALSE;
}
bool routine_registered = false;
#endif

}  // namespace

std::string event_name(int event) {
    for (const EventName& entry : EVENT_NAMES) {
        if (entry.code == event) return std::string(entry.name);
    }
    return "control event " + std::to_string(event);
}

std::string signal_name(int signal_number) {
#ifndef _WIN32
    switch (signal_number) {
        case SIGHUP:
            return "SIGHUP";
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        default:
            break;
    }
#endif
    // An uncaught number such as 9 gives "signal 9"; on Windows every number ends here.
    return "signal " + std::to_string(signal_number);
}

Handler make_handler(EventCallback on_event) {
    return [on_event = std::move(on_event)](int event) {
        try {
            if (on_event) on_event(event, event_name(event));
        } catch (...) {
            // A failing callback must not undo the handling of the event.
        }
        return true;
    };
}

bool install(EventCallback on_event) {
    try {
        // Copied before `on_event` is moved into the handler below; the other way round the stored
        // callback would be empty.
        auto callback = std::make_shared<EventCallback>(on_event);
#ifdef _WIN32
        auto base = make_handler(std::move(on_event));
        auto handler = std::make_shared<Handler>([base = std::move(base)](int event) {
            // Raised before the callback runs, so the callback already sees stop_requested() as
            // true.
            stop_flag.store(true);
            return base(event);
        });
        std::lock_guard guard(keep_lock);
        keep = std::move(handler);
        kept_callback = std::move(callback);
        // One routine stays registered; a second install only swaps what it calls.
        if (!routine_registered) routine_registered = SetConsoleCtrlHandler(console_routine, TRUE) != 0;
        return routine_registered;
#else
        {
            // The callback is stored before the signals are caught, so that the first one caught
            // finds it in place.
            std::lock_guard guard(keep_lock);
            keep = std::make_shared<Handler>(make_handler(std::move(on_event)));
            kept_callback = std::move(callback);
        }
        struct sigaction action {};
        action.sa_handler = on_signal;
        sigemptyset(&action.sa_mask);
        // Each caught signal holds back the others while on_signal runs, so the handler is not
        // interrupted by another of them.
        for (int signal_number : CAUGHT_SIGNALS) sigaddset(&action.sa_mask, signal_number);
        action.sa_flags = 0;  // no SA_RESTART: a sleeping loop wakes up at once
        for (int signal_number : CAUGHT_SIGNALS) {
            if (sigaction(signal_number, &action, nullptr) != 0) return false;
        }
        return true;
#endif
    } catch (...) {
        return false;
    }
}

bool stop_requested() { return stop_flag.load(); }

int dispatch_pending() {
#ifdef _WIN32
    return 0;
#else
    // Reading and clearing in one step loses nothing: a signal that arrives after it stays
    // recorded for the next call.
    unsigned long pending = pending_signals.exchange(0);
    if (pending == 0) return 0;
    std::shared_ptr<EventCallback> callback = current_callback();
    int handed_on = 0;
    // With SIGHUP (1) and SIGTERM (15) pending, the callback runs for 1, then 15, and the result
    // is 2.
    for (int signal_number = 0; signal_number < static_cast<int>(sizeof pending * 8); ++signal_number) {
        if ((pending & (1ul << signal_number)) == 0) continue;
        ++handed_on;
        try {
            if (callback && *callback) (*callback)(signal_number, signal_name(signal_number));
        } catch (...) {
            // As for console events: the signal still counts as handled.
        }
    }
    return handed_on;
#endif
}

bool detach(const std::function<bool()>& free) {
    bool ok = false;
    try {
        if (free) {
            ok = free();
        } else {
#ifdef _WIN32
            ok = FreeConsole() != 0;
#else
            // setsid fails when the process already leads a process group. That makes the result
            // false, but the streams are still rebound below; only an exception leaves them alone.
            ok = ::setsid() != -1;
#endif
        }
    } catch (...) {
        return false;
    }
    // Buffered text must go out while the streams still lead to the old output; after the switch
    // it would vanish into the null device.
    std::fflush(stdout);
    std::fflush(stderr);
#ifdef _WIN32
    const char* null_device = "NUL";
    struct Stream {
        FILE* file;
        const char* mode;
    } streams[] = {{stdin, "r"}, {stdout, "w"}, {stderr, "w"}};
    for (const Stream& stream : streams) {
        FILE* reopened = nullptr;
        freopen_s(&reopened, null_device, stream.mode, stream.file);
    }
#else
    struct Stream {
        int descriptor;
        int flags;
    } streams[] = {{STDIN_FILENO, O_RDONLY}, {STDOUT_FILENO, O_WRONLY}, {STDERR_FILENO, O_WRONLY}};
    for (const Stream& stream : streams) {
        int null_device = ::open("/dev/null", stream.flags | O_CLOEXEC);
        if (null_device < 0) continue;
        ::dup2(null_device, stream.descriptor);  // dup2 clears close-on-exec on the copy
        ::close(null_device);
    }
    // An end of input or error met on the terminal would otherwise still mark stdin.
    std::clearerr(stdin);
#endif
    return ok;
}

namespace detail {

void reset() {
#ifndef _WIN32
    // Default handling comes back first, so that no caught signal can set a bit or the flag again
    // after they are cleared.
    for (int signal_number : CAUGHT_SIGNALS) std::signal(signal_number, SIG_DFL);
    pending_signals.store(0);
#endif
    stop_flag.store(false);
    std::lock_guard guard(keep_lock);
    kept_callback.reset();
}

}  // namespace detail

}  // namespace quelt_local::winconsole
