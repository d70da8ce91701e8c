#pragma once
// Console control for the background agent: learning that the user pressed
// Ctrl+C, closed the console or terminal, logged off or that the system shuts
// down, and letting go of the console.
//
// Windows: install() registers a console control handler (SetConsoleCtrlHandler)
// that hands each event, with its name, to the caller's callback on the thread
// the system starts for it, and tells the system the event was handled.
// POSIX: install() catches SIGINT, SIGTERM and SIGHUP. The signal handler only
// records the signal and sets the stop flag (nothing else is safe there); the
// caller's loop calls dispatch_pending() to hand the recorded signals, with
// their names ("SIGTERM"), to the callback.
//
// Both platforms: stop_requested() tells whether any such event arrived.
// Failures are results (false), never errors.

#include <functional>
#include <string>
#include <string_view>

namespace quelt_local::winconsole {

struct EventName {
    int code;
    std::string_view name;
};

// The console control events by their codes.
inline constexpr EventName EVENT_NAMES[] = {
    {0, "CTRL_C_EVENT"},
    {1, "CTRL_BREAK_EVENT"},
    {2, "CTRL_CLOSE_EVENT"},
    {5, "CTRL_LOGOFF_EVENT"},
    {6, "CTRL_SHUTDOWN_EVENT"},
};

// The name of a console control event: its EVENT_NAMES entry, or
// "control event " and the code in decimal.
std::string event_name(int event);

// The name of a signal that install() catches on POSIX ("SIGINT", "SIGTERM",
// "SIGHUP"), or "signal " and the number.
std::string signal_name(int signal_number);

// The caller's callback: the event code (the signal number on POSIX) and its name.
using EventCallback = std::function<void(int event, const std::string& name)>;
// A handler: takes an event code, answers whether the event was handled.
using Handler = std::function<bool(int event)>;

// The handler for a callback: calls on_event(event, event_name(event)), drops
// any failure of the callback, and answers true (handled) in every case.
Handler make_handler(EventCallback on_event);

// Registers the handler of `on_event` for the process's remaining life (see
// above). A second call replaces the callback. True when the platform accepted
// the registration.
bool install(EventCallback on_event);

// True once an event or caught signal has arrived since install().
bool stop_requested();

// POSIX: calls the installed callback once for each signal caught since the
// last call (lowest number first) and returns how many it handed on. To be
// called from the caller's own loop, never from a signal handler. Windows: 0,
// the callback already ran.
int dispatch_pending();

// Lets go of the console or terminal and rebinds standard input (reading),
// output and error (writing) to the null device; a stream whose null device
// cannot be opened stays as it was. `free` replaces the platform call
// (FreeConsole on Windows, setsid on POSIX); its result is returned. When
// `free` fails (throws), false is returned at once and the streams stay.
bool detach(const std::function<bool()>& free = {});

namespace detail {
// Restores the default handling of the caught events and clears the flags
// (for tests; the program itself never uninstalls).
void reset();
}  // namespace detail

}  // namespace quelt_local::winconsole
