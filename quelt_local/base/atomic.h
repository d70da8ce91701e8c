#pragma once
// Crash-safe file replacement. Writers put the whole new content in a temporary
// file beside the target (created exclusively, mode 0600, flushed to disk) and
// move it over the target in one step, so a reader finds either the old or the
// new complete file, never a half-written one.

#include <filesystem>
#include <string_view>

namespace quelt_local::atomic {

// How many more attempts replace() makes after one refused for lack of
// permission (so at most RETRIES + 1 attempts), and the fixed pause before each.
inline constexpr int RETRIES = 5;
inline constexpr double PAUSE = 0.01;  // seconds

// Moves `src` over `dst` in one step (the replacing rename). A refusal for lack
// of permission (a reader holding the target on some platforms) is retried up
// to RETRIES times after PAUSE; any other failure is thrown at once. Throws
// std::filesystem::filesystem_error; `src` and `dst` are then left as they were.
void replace(const std::filesystem::path& src, const std::filesystem::path& dst);

struct WriteOptions {
    // Make the temporary file owner-only (fsperm::make_private) before the move.
    bool make_private = false;
    // The temporary file's name beside the target; empty: a fresh unique name.
    // A leftover file of that name from an interrupted write is removed first.
    std::filesystem::path temporary;
    // The ending of a fresh unique name: <target>.<random part><suffix>.
    std::string_view suffix = ".tmp";
    // Give the temporary file the target's permission bits when the target
    // exists (a new target stays owner-only).
    bool keep_mode = false;
};

// Writes `content` to `target` crash-safely: a temporary file in the target's
// folder is created exclusively (never following a link) with mode 0600, written,
// flushed to disk and moved over the target with replace(); the folder itself is
// then flushed. The target's folder must exist. On failure the temporary file is
// removed, the target is unchanged and std::filesystem::filesystem_error is thrown.
void write_file(const std::filesystem::path& target, std::string_view content,
                const WriteOptions& options = {});

namespace detail {
// The rename call and the pause that replace() uses, replaceable by tests.
using RenameFunction = int (*)(const char* src, const char* dst);
using PauseFunction = void (*)(double seconds);
void replace_using(const std::filesystem::path& src, const std::filesystem::path& dst,
                   RenameFunction rename_function, PauseFunction pause_function);
}  // namespace detail

}  // namespace quelt_local::atomic
