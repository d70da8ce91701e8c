#pragma once
// Ctrl-C as a request to stop the running command step, not the process.
//
// A Scope catches SIGINT (Ctrl-C on a console) for its lifetime; the handler
// only raises a flag, and a second Ctrl-C ends the process the ordinary way.
// Long steps (prompts, sleeps, polls) call check() at safe points, which turns
// the flag into Interrupted. Without a Scope, Ctrl-C keeps its default
// meaning and check() never throws.

#include <exception>

namespace quelt_local::interrupt {

// The user pressed Ctrl-C while a Scope was active.
class Interrupted : public std::exception {
public:
    const char* what() const noexcept override { return "interrupted"; }
};

// Catches SIGINT for its lifetime (POSIX: no SA_RESTART, so a blocked read or
// sleep wakes up), then puts back the previous handling. The flag starts and
// ends cleared.
class Scope {
public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};

// Whether Ctrl-C was pressed since the flag was last cleared.
bool pressed();

// Throws Interrupted (and clears the flag) when Ctrl-C was pressed.
void check();

}  // namespace quelt_local::interrupt
