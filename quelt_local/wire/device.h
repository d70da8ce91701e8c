#pragma once
// The computer's identity at the product's server: the device record in
// device.json of the data folder, the owner key that ties queued records to
// one enrolment, and the device identity lock.
//
// The computer is signed in exactly when device.json holds a JSON object with
// a non-empty "collector_id"; otherwise it is signed out and records queue
// under the empty owner.

#include <optional>
#include <string>

#include "quelt_local/base/flock.h"
#include "support/json_fwd.h"

namespace quelt_local::device {

// The device record, or absent when the computer is signed out (no file, a
// file that cannot be read, is not UTF-8 JSON, is not an object, or has no
// truthy "collector_id"). A byte-order mark makes the file unreadable here.
// Never fails.
std::optional<support::Json> load();

// Writes `record` as device.json privately and atomically (a temporary file
// beside it, created exclusively with mode 0600, moved over it): two-space
// indentation, keys in the record's order, characters outside ASCII as \u
// escapes. Throws std::filesystem::filesystem_error; device.json is then
// unchanged and no temporary file is left.
void save(const support::Json& record);

// Deletes device.json; a missing file is no error. Throws
// std::filesystem::filesystem_error for any other failure.
void remove();

// "<tenant_id>/<collector_id>/<generation>", or the empty text for no record
// or a record without a truthy "collector_id". A missing tenant contributes
// nothing; a missing, null, empty or zero generation gives 0.
std::string owner_key(const support::Json& record);
std::string owner_key(const std::optional<support::Json>& record);

// The account's fingerprint key of a record: its "fingerprint_key" text
// decoded from standard base64 (characters outside the alphabet, such as
// line breaks, skipped). Absent when there is no record, the field is
// missing, empty or not a text, holds characters outside ASCII, has wrong
// padding, or decodes to no bytes. Never fails.
std::optional<std::string> fingerprint_key(const std::optional<support::Json>& record);
// The same for the record on disk (load()).
std::optional<std::string> fingerprint_key();

// The owner key of the device file on disk at this moment; the empty text when
// signed out or when the file's status cannot be read. Kept per process with
// the file's signature (path, inode, modification time in nanoseconds, size)
// and rebuilt only when that changes.
std::string current_owner();

// The device identity lock: an exclusive lock on identity.lock in the data
// folder (folder created when missing, file created with mode 0600), held for
// the life of the object. Entering waits while another process holds it. Not
// re-entrant: a process holding it must not take it again.
class IdentityLock {
public:
    IdentityLock();
    IdentityLock(const IdentityLock&) = delete;
    IdentityLock& operator=(const IdentityLock&) = delete;
    int fd() const { return lock_.fd(); }

private:
    flock::FileLock lock_;
};

}  // namespace quelt_local::device
