/*
 * Keeps one marker file whose mere existence is the stand-down switch. stand_down writes it,
 * clear_stand_down deletes it, and stood_down asks only whether something is there, so an empty
 * marker counts as much as a full one.
 */
#include "quelt_local/install/farewell.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

#include "quelt_local/base/fsperm.h"
#include "quelt_local/base/paths.h"
#include "support/files.h"
#include "support/json.h"

namespace quelt_local::farewell {

bool stood_down() {
    // lstat looks at the link itself, so a link whose target is gone still counts as a marker.
    struct stat status {};
    return ::lstat(paths::removed_file().c_str(), &status) == 0;
}

void stand_down(std::string_view why) {
    const std::filesystem::path marker(paths::removed_file());
    support::Json note = support::Json::object();
    note["why"] = std::string(why);
    note["at"] = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const std::string text = support::dump_json(note);
    try {
        // The folder must come first: O_CREAT makes the file but not its parents.
        if (marker.has_parent_path()) fsperm::create_private_folder(marker.parent_path());
    } catch (const std::filesystem::filesystem_error&) {
        return;
    }
    // A link at the marker's path already stands the program down; it is never followed.
    const int fd = support::open_regular_file(marker.string(), O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0) return;
    support::write_all(fd, text);
    ::close(fd);
}

void clear_stand_down() {
    const std::string marker = paths::removed_file();
    // ENOENT means the marker is already gone, which is the wanted end state.
    if (::unlink(marker.c_str()) == 0 || errno == ENOENT) return;
    throw std::filesystem::filesystem_error("cannot remove the stand-down marker", marker,
                                            std::error_code(errno, std::generic_category()));
}

}  // namespace quelt_local::farewell
