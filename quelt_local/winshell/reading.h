#pragma once
// The patterns of the Windows reader's driver, its .NET call scan and its
// POSIX fallback. Every pattern matches case-insensitively where it says so.

#include <string_view>
#include <vector>

#include "quelt_local/resources/lazy_re.h"

namespace quelt_local::winshell {

namespace patterns {
// An environment variable named in a text, the name in the group of its
// form: $env:NAME (1), ${env:NAME} (2), %NAME% (3), or the quoted argument
// of GetEnvironmentVariable( (4).
extern const resources::LazyRe ENVIRONMENT_NAME;

// A word written as a Windows path: one that begins with a drive and a
// backslash, two backslashes, "." or ".." and a backslash, or "~" and a
// backslash; or a name of word characters, ".", "~", "@", "%" and "-" with
// one or more backslash-separated parts after it (which may also hold blanks
// and "+") and an optional final backslash.
extern const resources::LazyRe WINDOWS_PATH_WORD;

// A static call of the .NET file or folder class: the class (cls), the method
// (m), the first argument single-quoted (s1), double-quoted (d1) or a
// variable (v1), and the second the same way (s2, d2, v2) or $true (t2).
extern const resources::LazyRe NET_FILE;
// A web-client transfer: the method (m) without its Async or TaskAsync
// ending, and its arguments as in NET_FILE; a quoted request method before
// the second argument is passed over.
extern const resources::LazyRe NET_DOWN;
// A raw TCP client and its quoted host (group 1).
extern const resources::LazyRe NET_SOCKET;
// Code loaded at run time: an assembly load or a script block built from text.
extern const resources::LazyRe NET_LOADER;
// Add-Type, and a type or member definition given to it (both are searched
// within one statement, up to the next "|" or ";").
extern const resources::LazyRe ADD_TYPE;
extern const resources::LazyRe TYPE_DEFINITION;
// SetEnvironmentVariable(, and a User or Machine target among its arguments
// (up to the next ")").
extern const resources::LazyRe SET_ENVIRONMENT_CALL;
extern const resources::LazyRe PERSISTENT_TARGET;
// The decryption of a protected secret.
extern const resources::LazyRe NET_UNPROTECT;
// The Windows credential store.
extern const resources::LazyRe CREDENTIAL_STORE;
}  // namespace patterns

// Every pattern of the reader, for the test that compiles them all.
std::vector<const resources::LazyRe*> reading_patterns();

}  // namespace quelt_local::winshell
