#pragma once
// The secret-egress key: one random secret per user in egress.key in the data
// folder, made by the first process that needs it, and the keyed fingerprints
// made under it. Secret values read from credential files are kept only as
// such fingerprints.
//
// The key file is read the safe way only: a symbolic link in its place, a
// folder or any other file that is not a regular one, and a file of another
// user are refused (the key is then empty and nothing is written); a file of
// ours that the group or others may read is made owner-only first. The doctor
// reads the file through the same function, so that both judge it alike.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "quelt_local/base/hk.h"

namespace quelt_local::egress {

// Bytes of a new key; a file with fewer is no key.
inline constexpr std::size_t KEY_BYTES = 32;

// The key file cannot be used; the message names the file and says why.
class KeyFileError : public std::runtime_error {
public:
    explicit KeyFileError(const std::string& message) : std::runtime_error(message) {}
};

// "hk1:" and the 64 lower-case hex digits of the HMAC-SHA256 of the value's
// UTF-8 bytes under `key` (any length, the empty key included).
using hk::hk1;

// The path of egress.key in the current data folder; the file is not touched.
std::string key_path();

// The whole content of the key file at `path`. A missing file gives empty
// bytes. The file is opened without following a link and without blocking;
// when it belongs to the current user but the group or others have any
// permission bit, it is made owner-only (0600) before it is read. Throws
// KeyFileError for a link, a folder or another kind of file that is not a
// regular one, a file of another user, and every failure to open, repair or
// read it.
std::string read_key(const std::string& path);

// The key of the current data folder (KEY_BYTES or more), made when the file
// is missing or holds 1 to KEY_BYTES - 1 bytes; empty bytes when no valid key
// can be read or made. A valid key is kept for the life of the process, per
// key path, and the file is not read again. Raises nothing for file-system
// failures.
std::string local_key();

}  // namespace quelt_local::egress
