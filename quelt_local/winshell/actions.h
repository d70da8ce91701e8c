#pragma once
// The tables of the parse's action makers (the makers themselves are the
// members of Parse, parse.h): PowerShell provider paths, the places whose
// change makes something start by itself, the registry keys whose reading
// counts as reading a secret store, and the shapes of URL words.

#include <string_view>
#include <vector>

#include "quelt_local/resources/lazy_re.h"

namespace quelt_local::winshell {

namespace patterns {
// A PowerShell provider path: the provider (env, variable, cert, alias,
// function) in group 1, the rest after the colon and any slashes in group 2.
extern const resources::LazyRe PROVIDER;
// The Startup folder itself or anything below it; anything below the
// scheduled-task folder Windows/System32/Tasks.
extern const resources::LazyRe PERSIST_PLACE;
// A folder below which a script, program or shortcut starts by itself:
// Startup, the task folders, and the PowerShell profile folders.
extern const resources::LazyRe PERSIST_FOLDER;
// A file name that such a folder runs: a shortcut, script, program or task
// file, or a PowerShell profile script.
extern const resources::LazyRe PERSIST_FILE;
// Registry keys whose reading counts as reading a secret store: the SAM and
// SECURITY hives, the LSA secrets, the logon settings, and the saved sessions
// of the PuTTY, WinSCP and VNC clients.
extern const resources::LazyRe SENSITIVE_REGISTRY;
// The scheme and host part at the start of a URL whose tail cannot be read.
extern const resources::LazyRe URL_HEAD;
// A word without "://" that still names a web host: a dotted name ending in
// two or more letters, an optional port, then "/" or the end.
extern const resources::LazyRe HOST_WORD;
}  // namespace patterns

// Every pattern of the action makers, for the test that compiles them all.
std::vector<const resources::LazyRe*> action_patterns();

// Whether writing or deleting the file at a normalised absolute path (no
// empty segments but a leading "//") makes something start by itself.
bool persistence_place(std::string_view path);

// Whether reading a registry path (HIVE:/key/...) reads a secret store.
bool sensitive_registry(std::string_view registry_path);

}  // namespace quelt_local::winshell
