#pragma once
// The device secret, the key of every request signature, kept in the store
// the device record names ("secret_store"): the Windows Credential Manager
// ("wincred", the default everywhere), the macOS Keychain through the
// `security` tool ("keychain"), or the device record itself ("file", only
// when QUELT_SECRET_STORE asks for it). The store is chosen when the secret
// is written; reads and deletions follow the record. The secret never shows in
// a message.
//
// Off Windows, "wincred" is a store of this program's own standing in for
// the Credential Manager: one file per credential target in the folder
// "credentials" of the data folder (folder 0700, file 0600 written under a
// temporary name and moved in place), named by the lower-case hex SHA-256 of
// the target and holding the secret's UTF-8 bytes.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "support/json_fwd.h"

namespace quelt_local::device {

// A refusal of a secret store, with a message for the user.
class SecretError : public std::runtime_error {
public:
    explicit SecretError(const std::string& message) : std::runtime_error(message) {}
};

// The product's name in the operating-system stores.
inline constexpr std::string_view SERVICE = "quelt";
// The label of the Keychain item.
inline constexpr std::string_view KEYCHAIN_LABEL = "Quelt device";
// The largest credential blob of the Credential Manager, in bytes.
inline constexpr std::size_t CREDENTIAL_BLOB_MAX = 2560;
// Seconds a run of the `security` tool may take.
inline constexpr double SECURITY_TIMEOUT = 20.0;
// The folder of the data folder that holds the credentials of the stand-in store.
inline constexpr std::string_view CREDENTIALS_FOLDER = "credentials";

// The store that "wincred" names on this computer, in words: "the Windows
// Credential Manager" on Windows; elsewhere the stand-in, "an owner-only file
// in <data folder>/credentials".
std::string credential_store_words();

// The store for a new secret: QUELT_SECRET_STORE trimmed and lower-cased
// when it is "file", "keychain" or "wincred"; otherwise "wincred".
std::string store_kind();

// The credential target of a record: "quelt/<collector_id>".
std::string credential_target(const support::Json& record);

// Stores `secret` in the chosen store and notes the store in `record` (its
// "secret_store", and "secret" for the store "file", which the other stores
// remove). The record is changed in memory only. Throws SecretError when the
// store refuses, or the platform's error when it cannot be reached at all.
void put_secret(support::Json& record, std::string_view secret);

// The secret of `record` from the store it names (none or "file": the
// record's own "secret"); none when missing, empty or unreadable.
std::optional<std::string> get_secret(const support::Json& record);

// Removes the secret of `record` from the store it names; a missing secret
// or an unavailable store is no error.
void delete_secret(support::Json& record);

// One value of a Keychain command line: in double quotes, with backslashes
// doubled and double quotes escaped. Throws SecretError for a value holding
// a line feed, a carriage return or a NUL.
std::string keychain_quoted(std::string_view value);

}  // namespace quelt_local::device
