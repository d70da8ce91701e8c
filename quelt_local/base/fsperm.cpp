/*
 * Restricts files to the current account and creates folders step by step. On POSIX, make_private
 * changes the mode through an opened descriptor; on Windows it goes through private_access_list,
 * which asks for the account's SID and then edits the access list with icacls. Commands run
 * through a ProcessRunner supplied by the caller. Failed commands and system errors there give a
 * one-line warning and false, whereas create_private_folder throws.
 */
#include "quelt_local/base/fsperm.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "support/text.h"

namespace quelt_local::fsperm {

namespace {

namespace fs = std::filesystem;

// The "quelt" warning channel: one line, the message alone, on standard error.
void warn(const std::string& message) { std::fprintf(stderr, "%s\n", message.c_str()); }

// Fills the two "%s" of `pattern` in order.
std::string format(std::string_view pattern, const std::string& first, const std::string& second = "") {
    // Inserted text is not scanned again, so a path that itself contains "%s" comes out unchanged.
    // Any other percent sign is copied as it is.
    std::string out;
    int filled = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's') {
            out += filled++ == 0 ? first : second;
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

// The fields of one line in the common comma-separated dialect: double quotes
// around a field, a doubled double quote inside standing for one.
std::vector<std::string> csv_fields(std::string_view line) {
    // The line "a""b",c gives the fields a"b and c. An empty line gives one empty field, so the
    // result never has zero entries.
    std::vector<std::string> fields;
    std::size_t i = 0;
    while (true) {
        std::string field;
        if (i < line.size() && line[i] == '"') {
            ++i;
            while (i < line.size()) {
                if (line[i] == '"') {
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += line[i++];
            }
        }
        while (i < line.size() && line[i] != ',') field += line[i++];
        fields.push_back(std::move(field));
        if (i >= line.size()) break;
        // After a comma another field always follows, even an empty one: "a," gives two.
        ++i;  // the comma
    }
    return fields;
}

#ifdef _WIN32
ProcessResult unavailable_runner(const std::vector<std::string>&, double) {
    // Starting child processes belongs to the process layer of the Windows build.
    throw std::system_error(ENOSYS, std::generic_category(), "no process runner in this build");
}
#endif

}  // namespace

std::string current_sid(const ProcessRunner& runner) {
    // An empty result means failure: a non-zero exit, or no line whose second field starts with
    // "S-1-".
    ProcessResult result = runner({"whoami", "/user", "/fo", "csv", "/nh"}, COMMAND_TIMEOUT);
    if (result.exit_status != 0) return "";
    for (const std::string& line : support::split_lines(result.out)) {
        std::vector<std::string> fields = csv_fields(line);
        if (fields.size() >= 2 && support::starts_with(fields[1], "S-1-")) return support::trim(fields[1]);
    }
    return "";
}

bool private_access_list(const std::string& path, const ProcessRunner& runner) {
    try {
        std::string sid = current_sid(runner);
        if (sid.empty()) {
            warn(format("quelt: could not read this account's SID; %s keeps its inherited ACL", path));
            return false;
        }
        // Granting comes before inheritance is removed; the other way round, a failure in between
        // could leave the account without access. The asterisk tells icacls that a SID follows,
        // not a name, as in "*S-1-5-21-7:F", where F is full access.
        ProcessResult grant = runner({"icacls", path, "/grant:r", "*" + sid + ":F"}, COMMAND_TIMEOUT);
        if (grant.exit_status != 0) {
            warn(format("quelt: icacls could not grant %s (exit %s); leaving its ACL as it is", path,
                        std::to_string(grant.exit_status)));
            return false;
        }
        // Until this succeeds the inherited entries still apply, so a failure here returns false
        // although the grant stays in place.
        ProcessResult removal = runner({"icacls", path, "/inheritance:r"}, COMMAND_TIMEOUT);
        if (removal.exit_status != 0) {
            warn(format("quelt: icacls could not remove inheritance on %s (exit %s)", path,
                        std::to_string(removal.exit_status)));
        }
        return removal.exit_status == 0;
    } catch (const std::system_error& failure) {
        warn(format("quelt: icacls failed on %s: %s", path, failure.what()));
        return false;
    }
}

int no_follow_flags(int flags) {
#ifdef O_NOFOLLOW
    // With this flag, open fails when the last path component is a symbolic link, so the link's
    // target is left alone.
    flags |= O_NOFOLLOW;
#endif
#ifdef O_CLOEXEC
    flags |= O_CLOEXEC;
#endif
    return flags;
}

bool make_private(const std::string& path) {
#ifdef _WIN32
    return private_access_list(path, unavailable_runner);
#else
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a named pipe.
    const int flags = no_follow_flags(O_RDONLY | O_NONBLOCK);
    int fd = ::open(path.c_str(), flags);
    int error = 0;
    if (fd < 0) {
        error = errno;
    } else {
        // Working on the descriptor changes the very file that was opened, even if the path is
        // replaced meanwhile. The error is stored before close can overwrite errno.
        if (::fchmod(fd, 0600) != 0) error = errno;
        ::close(fd);
    }
    if (error != 0) {
        warn(format("quelt: could not make %s private: %s", path, std::strerror(error)));
        return false;
    }
    return true;
#endif
}

void create_private_folder(const fs::path& folder) {
    if (folder.empty()) return;
    fs::path current;
    // For "/a/b" the parts are "/", "a" and "b", so current grows from "/" to "/a" to "/a/b",
    // parents first.
    for (const fs::path& part : folder) {
        current /= part;
        // Roots cannot be created. On POSIX the empty part after a trailing slash is skipped here
        // too, as it equals the empty root name.
        if (part == current.root_path() || part == current.root_name() || part == current.root_directory()) continue;
#ifdef _WIN32
        std::error_code ignored;
        fs::create_directory(current, ignored);
#else
        // Mode 0700 applies to newly made folders only; one that exists already keeps its mode.
        if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) {
            throw fs::filesystem_error("cannot create folder", current,
                                       std::error_code(errno, std::generic_category()));
        }
#endif
    }
    // EEXIST is also reported for a plain file, so this check rejects one standing at the final
    // path. A symbolic link to a folder passes.
    if (!fs::is_directory(folder)) {
        throw fs::filesystem_error("not a folder", folder, std::make_error_code(std::errc::not_a_directory));
    }
}

}  // namespace quelt_local::fsperm
