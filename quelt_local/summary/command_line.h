#pragma once
// The one-line summary of a whole POSIX shell command line: every stage's
// sentence, joined with " | " after a pipe and "; " otherwise, with what only
// the whole line shows (a folder change, a download piped into a shell,
// redirections, start-up files, heredocs fed to interpreters and shells, the
// substitutions that run one of a few telling programs).

#include <string>
#include <string_view>

#include "quelt_local/resources/model.h"
#include "quelt_local/resources/shell_reading.h"

namespace quelt_local::summary {

// Programs whose command substitutions are shown.
inline constexpr std::string_view SHOWN_SUBSTITUTIONS[] = {
    "cat", "op",  "gcloud", "aws",     "security", "gh",    "curl",  "wget",
    "printenv", "env", "base64", "openssl", "vault", "doppler", "kubectl", "grep"};
// Paths never shown as written.
inline constexpr std::string_view UNSHOWN_WRITES[] = {"/dev/null", "/dev/stderr", "/dev/stdout", "/dev/tty"};

inline constexpr std::string_view STARTUP_FILE_FACT = "shell startup file";
inline constexpr std::string_view WRITE_HEAD = "write";
inline constexpr std::string_view UNKNOWN_HOST = "unknown host";
// The end of the summary of a line a reader bound cut short.
inline constexpr std::string_view NOT_READ_WHOLE = " (not read whole)";

// The summary of `command` (its first PARSE_MAX characters), read in `cwd`
// (the context's folder when empty) at nesting level `depth`; "" when
// nothing can be shown. Failures of the summarisers pass to the caller.
std::string shell(std::string_view command, const resources::Context& context, std::string_view cwd = {},
                  int depth = 0);

// The summary of the line the shell walker read (a POSIX reading), from its
// stages as the walker read them, each in its own folder (`cwd` the line's
// folder). A line a reader bound cut short is summarised as far as it was
// read, ending with NOT_READ_WHOLE (the mark alone when what was read shows
// nothing), within MAX_SUMMARY characters.
std::string shell(const resources::ShellReading& reading, const resources::Context& context, std::string_view cwd);

}  // namespace quelt_local::summary
