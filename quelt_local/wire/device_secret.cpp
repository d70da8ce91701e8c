/*
 * Saves, reads and deletes the device secret in one of three places: the device record itself, the
 * Windows Credential Manager (a file in the data folder on other systems), or the macOS Keychain
 * through the security tool. put_secret picks the place from the environment and notes it in the
 * record; get_secret and delete_secret follow that note, so a later change of the variable does
 * not hide a secret already saved. The record is changed only in memory and the caller has to save
 * it. Outside the record the secret is filed under the collector_id, which must therefore be set
 * before put_secret and stay the same afterwards.
 */
#include "quelt_local/wire/device_secret.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "quelt_local/base/atomic.h"
#include "quelt_local/base/fsperm.h"
#include "quelt_local/base/paths.h"
#include "support/digest.h"
#include "support/files.h"
#include "support/json.h"
#include "support/process.h"
#include "support/text.h"

#ifdef _WIN32
#include <windows.h>
#include <wincred.h>
#endif

namespace quelt_local::device {

using support::Json;

namespace {

constexpr std::string_view FILE_STORE = "file";
constexpr std::string_view KEYCHAIN_STORE = "keychain";
constexpr std::string_view WINCRED_STORE = "wincred";

// The store a record names: none or "file" is the record itself; any value
// but "file" and "wincred" is the Keychain.
std::string_view store_of(const Json& record) {
    const Json* store = support::find_member(record, "secret_store");
    if (store == nullptr || store->is_null()) return FILE_STORE;
    if (store->is_string() && store->get_ref<const std::string&>() == FILE_STORE) return FILE_STORE;
    if (store->is_string() && store->get_ref<const std::string&>() == WINCRED_STORE) return WINCRED_STORE;
    return KEYCHAIN_STORE;
}

// An id that is not a text is written as JSON, so the number 42 and the text "42" lead to the same
// stored entry.
std::string collector_of(const Json& record) {
    const Json* collector = support::find_member(record, "collector_id");
    if (collector == nullptr) return {};
    return collector->is_string() ? collector->get<std::string>() : support::dump_json(*collector);
}

// Runs the security tool with a time limit and captured output. `input`, when given, is what the
// tool reads on its standard input.
support::ProcessResult run_security(std::vector<std::string> arguments, std::optional<std::string> input = {}) {
    arguments.insert(arguments.begin(), "security");
    support::ProcessOptions options;
    options.timeout = SECURITY_TIMEOUT;
    options.capture = true;
    options.input = std::move(input);
    return support::run_process(arguments, options);
}

#ifdef _WIN32

std::wstring wide(std::string_view text) {
    // The first call, without a buffer, only measures; the second fills a string of that size. The
    // length is passed explicitly, so no terminating null is counted.
    int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
    return out;
}

void credential_put(const std::string& target, std::string_view secret) {
    if (secret.size() > CREDENTIAL_BLOB_MAX) {
        throw SecretError("the device secret is too long for " + credential_store_words());
    }
    // The credential structure holds bare pointers, so these strings and the blob must stay alive
    // until CredWriteW returns.
    std::wstring target_name = wide(target);
    std::wstring user_name = wide(SERVICE);
    std::vector<BYTE> blob(secret.begin(), secret.end());
    CREDENTIALW credential{};
    credential.Flags = 0;
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target_name.data();
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
    credential.CredentialBlob = blob.data();
    // The entry outlasts the logon session and stays on this computer, without roaming to others.
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    credential.UserName = user_name.data();
    if (!CredWriteW(&credential, 0)) {
        throw SecretError("the Windows Credential Manager refused to save the device secret (error " +
                          std::to_string(GetLastError()) + ")");
    }
}

std::optional<std::string> credential_get(const std::string& target) {
    PCREDENTIALW found = nullptr;
    if (!CredReadW(wide(target).c_str(), CRED_TYPE_GENERIC, 0, &found)) return std::nullopt;
    // The blob has no terminating null, so its size bounds the copy, which must be made before
    // CredFree releases the memory.
    std::string secret(reinterpret_cast<const char*>(found->CredentialBlob), found->CredentialBlobSize);
    CredFree(found);
    if (secret.empty() || !support::is_valid_utf8(secret)) return std::nullopt;
    return secret;
}

void credential_delete(const std::string& target) { CredDeleteW(wide(target).c_str(), CRED_TYPE_GENERIC, 0); }

#else

// The target contains a slash and whatever the collector_id holds. Its hash is a plain name of 64
// hex digits, so it is always one file directly in the credentials folder.
std::filesystem::path credential_file(const std::string& target) {
    return paths::quelt_home() / CREDENTIALS_FOLDER / support::sha256_hex(target);
}

void credential_put(const std::string& target, std::string_view secret) {
    if (secret.size() > CREDENTIAL_BLOB_MAX) {
        throw SecretError("the device secret is too long for " + credential_store_words());
    }
    try {
        std::filesystem::path file = credential_file(target);
        fsperm::create_private_folder(file.parent_path());
        atomic::write_file(file, secret);
    } catch (const std::filesystem::filesystem_error& failure) {
        // File errors become SecretError, so a failed save looks the same to the caller as a
        // refusal by the Windows store.
        throw SecretError("the device secret could not be saved in " + credential_store_words() + " (error " +
                          std::to_string(failure.code().value()) + ": " + failure.code().message() + ")");
    }
}

std::optional<std::string> credential_get(const std::string& target) {
    // Only a regular file no larger than a stored secret can be is read; a
    // named pipe, device or symbolic link in its place counts as no secret.
    std::optional<support::BoundedRead> read =
        support::read_regular_file(credential_file(target).string(), CREDENTIAL_BLOB_MAX, 0, support::Links::refuse);
    if (!read || read->over || read->bytes.empty() || !support::is_valid_utf8(read->bytes)) return std::nullopt;
    return std::move(read->bytes);
}

void credential_delete(const std::string& target) {
    std::error_code ignored;
    // Neither a missing file nor a failed deletion is reported.
    std::filesystem::remove(credential_file(target), ignored);
}

#endif

}  // namespace

std::string credential_store_words() {
#ifdef _WIN32
    return "the Windows Credential Manager";
#else
    return "an owner-only file in " + (paths::quelt_home() / CREDENTIALS_FOLDER).string();
#endif
}

// Case and surrounding blanks do not matter, so " File " selects the record itself. An unset or
// unknown value selects wincred on every platform, where the non-Windows build uses its credential
// files.
std::string store_kind() {
    const char* variable = std::getenv("QUELT_SECRET_STORE");
    std::string kind = support::lower(support::trim(variable ? variable : ""));
    if (kind == FILE_STORE || kind == KEYCHAIN_STORE || kind == WINCRED_STORE) return kind;
    return std::string(WINCRED_STORE);
}

// Saving, reading and deleting all build the name here. Once the collector_id changes, the old
// entry can no longer be found, so it has to be deleted before that.
std::string credential_target(const Json& record) { return std::string(SERVICE) + "/" + collector_of(record); }

std::string keychain_quoted(std::string_view value) {
    // The security tool reads one command per line, so a line break would end the command early.
    // The explicit length 3 keeps the NUL in the set; a plain literal would stop before it.
    if (value.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos) {
        throw SecretError("refusing a Keychain value with a line break or NUL in it");
    }
    std::string out = "\"";
    for (char c : value) {
        // For example, a"b\c is written as "a\"b\\c".
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

void put_secret(Json& record, std::string_view secret) {
    const std::string kind = store_kind();
    // The record is changed before the store is asked. If the store then throws, the record in
    // memory already names the new store and has lost any plain secret, so it should not be saved.
    record["secret_store"] = kind;
    if (kind == FILE_STORE) {
        record["secret"] = std::string(secret);
        return;
    }
    // Removes the plain copy that an earlier save in the record may have left.
    record.erase("secret");
    if (kind == WINCRED_STORE) {
        credential_put(credential_target(record), secret);
        return;
    }
    // The command goes in on standard input, which keeps the secret out of the process's argument
    // list. With -U an existing entry for the same service and account is updated; without it a
    // second save would be refused as a duplicate.
    const std::string line = "add-generic-password -U -s " + keychain_quoted(SERVICE) + " -a " +
                             keychain_quoted(collector_of(record)) + " -l " + keychain_quoted(KEYCHAIN_LABEL) +
                             " -w " + keychain_quoted(secret) + "\n";
    support::ProcessResult run = run_security({"-i"}, line);
    if (run.status == 0) return;
    // A negative status means that the tool gave no verdict, which is reported apart from a
    // refusal.
    if (run.status < 0) throw std::runtime_error("the security tool could not be run or did not finish within 20 s");
    std::string reason = support::make_valid_utf8(run.errors);
    // The secret is masked before the text is cut to 200 characters; cutting first could leave a
    // part of it at the end that no longer matches.
    if (!secret.empty()) reason = support::replace_all(reason, secret, "<secret>");
    reason = support::cut_code_points(support::trim(reason), 200);
    if (reason.empty()) reason = std::to_string(run.status);
    throw SecretError("the macOS Keychain refused to save the device secret (" + reason + ")");
}

std::optional<std::string> get_secret(const Json& record) {
    const std::string_view store = store_of(record);
    if (store == FILE_STORE) {
        const Json* secret = support::find_member(record, "secret");
        if (secret == nullptr || !secret->is_string() || secret->get_ref<const std::string&>().empty()) {
            return std::nullopt;
        }
        return secret->get<std::string>();
    }
    if (store == WINCRED_STORE) return credential_get(credential_target(record));
    support::ProcessResult run =
        run_security({"find-generic-password", "-s", std::string(SERVICE), "-a", collector_of(record), "-w"});
    // A missing entry, a refusal and a timeout all count as no secret.
    if (run.status != 0) return std::nullopt;
    // The tool ends the printed password with a line break, which is not part of the secret.
    std::string secret = support::trim(support::make_valid_utf8(run.output));
    if (secret.empty()) return std::nullopt;
    return secret;
}

// Deletes the secret from the store that the record names and leaves "secret_store" in place. For
// the record itself only the copy in memory changes, so the caller must save it to clear the file.
void delete_secret(Json& record) {
    const std::string_view store = store_of(record);
    if (store == FILE_STORE) {
        // Erasing by key throws on a JSON value that is not an object.
        if (record.is_object()) record.erase("secret");
        return;
    }
    if (store == WINCRED_STORE) {
        credential_delete(credential_target(record));
        return;
    }
    // The result is ignored, so an entry that is already gone is no error.
    run_security({"delete-generic-password", "-s", std::string(SERVICE), "-a", collector_of(record)});
}

}  // namespace quelt_local::device
