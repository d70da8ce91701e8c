/*
 * Reads, writes and deletes the device record and derives the owner key and the fingerprint key
 * from it. Both keys start from load, which turns each failed check into an absent record, while
 * save and remove throw. current_owner puts a process-wide cache in front of load and owner_key
 * and compares the file's status on each call, so a record replaced by another process is noticed
 * too. None of these functions takes the identity lock: a caller that must read, change and save
 * as one step holds an IdentityLock around the whole sequence.
 */
#include "quelt_local/wire/device.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <filesystem>

#include "quelt_local/base/atomic.h"
#include "quelt_local/base/fsperm.h"
#include "quelt_local/base/paths.h"
#include "support/codecs.h"
#include "support/files.h"
#include "support/json.h"
#include "support/text.h"

namespace quelt_local::device {

using support::Json;

namespace {

// The most of the device record that is read; a larger record counts as unreadable.
constexpr std::size_t MAX_RECORD_BYTES = 1024 * 1024;

// The whole content of the record file, or absent when it cannot be read: a
// named pipe, device or symbolic link in its place is never opened, and a
// larger file than MAX_RECORD_BYTES is not read.
std::optional<std::string> read_whole(const std::string& path) {
    std::optional<support::BoundedRead> read =
        support::read_regular_file(path, MAX_RECORD_BYTES, 0, support::Links::refuse);
    if (!read || read->over) return std::nullopt;
    return std::move(read->bytes);
}

// A field's value as Python's str() would write it for the values a record holds.
std::string field_text(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
    if (value.is_number_float()) return support::float_repr(value.get<double>());
    // A null tenant_id therefore adds nothing to the owner key, just like a missing one.
    if (value.is_null()) return {};
    return support::dump_json(value);
}

// The generation as a whole number: 0 when missing or falsy; a text is read
// as a decimal integer; anything else unreadable counts as 0.
std::int64_t generation_of(const Json& record) {
    const Json* generation = support::find_member(record, "generation");
    if (generation == nullptr || !support::is_truthy(*generation)) return 0;
    if (generation->is_number_integer()) return generation->get<std::int64_t>();
    if (generation->is_number_unsigned()) return static_cast<std::int64_t>(generation->get<std::uint64_t>());
    if (generation->is_number_float()) {
        double number = generation->get<double>();
        // Infinity and NaN have no integer value and count as 0. A fraction is cut towards zero,
        // so 2.9 gives 2.
        return std::isfinite(number) ? static_cast<std::int64_t>(number) : 0;
    }
    // Only true gets here, since false was already returned as falsy.
    if (generation->is_boolean()) return 1;
    if (generation->is_string()) {
        std::string text = support::trim(generation->get<std::string>());
        std::size_t position = 0;
        bool negative = false;
        if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
            negative = text[0] == '-';
            position = 1;
        }
        // A sign with nothing after it is not a number.
        if (position >= text.size()) return 0;
        std::int64_t number = 0;
        for (; position < text.size(); ++position) {
            char c = text[position];
            // Underscores are passed over, so 1_000 reads as 1000.
            if (c == '_') continue;
            // The bound is tested before the multiplication, because signed overflow is undefined.
            // The largest number let through is 922337203685477579, and ten times that plus 9
            // still fits in 64 bits. A longer number gives 0, not a clipped value.
            if (c < '0' || c > '9' || number > (INT64_MAX - 9) / 10) return 0;
            number = number * 10 + (c - '0');
        }
        return negative ? -number : number;
    }
    return 0;
}

// The last owner key together with the signature of the file it was computed from. An empty owner
// is a valid cached answer (a file without a usable record), so `filled` tells whether anything
// has been stored.
struct OwnerCache {
    bool filled = false;
    std::string path;
    ino_t inode = 0;
    std::int64_t modified_ns = 0;
    off_t size = 0;
    std::string owner;
};

OwnerCache& owner_cache() {
    static OwnerCache cache;
    return cache;
}

// Creates the data folder before the lock's constructor receives the path, because the lock file
// cannot be created in a folder that does not exist.
std::filesystem::path prepared_lock_path() {
    std::filesystem::path folder = paths::quelt_home();
    fsperm::create_private_folder(folder);
    return folder / paths::IDENTITY_LOCK_NAME;
}

}  // namespace

std::optional<Json> load() {
    std::optional<std::string> text = read_whole(paths::device_file());
    if (!text) return std::nullopt;
    // The reader accepts a byte-order mark; the device file does not.
    if (support::starts_with(*text, "\xEF\xBB\xBF")) return std::nullopt;
    if (!support::is_valid_utf8(*text)) return std::nullopt;
    try {
        Json record = support::parse_json(*text);
        if (!record.is_object()) return std::nullopt;
        const Json* collector = support::find_member(record, "collector_id");
        if (collector == nullptr || !support::is_truthy(*collector)) return std::nullopt;
        return record;
    } catch (const std::exception&) {
        // Text that is not JSON makes the parser throw; here that means signed out, like the other
        // failed checks.
        return std::nullopt;
    }
}

void save(const Json& record) {
    std::filesystem::path target = paths::device_path();
    fsperm::create_private_folder(target.parent_path());
    support::JsonDumpOptions layout;
    layout.indent = 2;
    layout.ensure_ascii = true;
    atomic::WriteOptions options;
    options.make_private = true;
    atomic::write_file(target, support::dump_json(record, layout), options);
}

void remove() {
    std::error_code error;
    // The call returns false both for a missing file and for a failure, so the error code has to
    // tell them apart. A missing file passes quietly; a denied permission, for example, throws.
    if (!std::filesystem::remove(paths::device_path(), error) && error && error != std::errc::no_such_file_or_directory) {
        throw std::filesystem::filesystem_error("cannot remove the device file", paths::device_path(), error);
    }
}

std::string owner_key(const Json& record) {
    if (!record.is_object() || record.empty()) return {};
    const Json* collector = support::find_member(record, "collector_id");
    if (collector == nullptr || !support::is_truthy(*collector)) return {};
    const Json* tenant = support::find_member(record, "tenant_id");
    std::string key = tenant ? field_text(*tenant) : std::string();
    // The slashes are written even when a part is empty, so the key keeps its three places: tenant
    // t1, collector c9 and generation 2 give t1/c9/2, and a record with only the collector gives
    // /c9/0.
    key += "/";
    key += field_text(*collector);
    key += "/";
    key += std::to_string(generation_of(record));
    return key;
}

std::string owner_key(const std::optional<Json>& record) { return record ? owner_key(*record) : std::string(); }

std::optional<std::string> fingerprint_key(const std::optional<Json>& record) {
    if (!record) return std::nullopt;
    const Json* raw = support::find_member(*record, "fingerprint_key");
    if (raw == nullptr || !raw->is_string() || !support::is_truthy(*raw)) return std::nullopt;
    const std::string& text = raw->get_ref<const std::string&>();
    std::string kept;
    kept.reserve(text.size());
    for (char c : text) {
        // The cast matters where char is signed: bytes from 0x80 up would be negative there and
        // pass the comparison. Such a byte rejects the whole key, while an ASCII character outside
        // the alphabet is merely dropped: QUJD, a line break and RA== are joined to QUJDRA==,
        // which decodes to ABCD.
        if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
        bool in_alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                           c == '/' || c == '=';
        if (in_alphabet) kept += c;
    }
    std::optional<std::string> key = support::base64_decode(kept, support::Base64Alphabet::STANDARD);
    if (!key || key->empty()) return std::nullopt;
    return key;
}

std::optional<std::string> fingerprint_key() { return fingerprint_key(load()); }

std::string current_owner() {
    std::string path = paths::device_file();
    struct stat status {};
    // No status means no owner. The cache is left as it is and can serve again if the same file
    // reappears.
    if (::stat(path.c_str(), &status) != 0) return {};
    std::int64_t modified_ns =
        static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
    OwnerCache& cache = owner_cache();
    // A change in one part is enough to reread. The inode helps when a new file of equal size is
    // moved into place within the same clock tick.
    if (!cache.filled || cache.path != path || cache.inode != status.st_ino || cache.modified_ns != modified_ns ||
        cache.size != status.st_size) {
        cache.filled = true;
        cache.path = path;
        cache.inode = status.st_ino;
        cache.modified_ns = modified_ns;
        cache.size = status.st_size;
        // The stored signature was taken before the file is read. If the file is replaced in
        // between, the next call sees a different signature and reads again, so the newer content
        // is not missed.
        cache.owner = owner_key(load());
    }
    return cache.owner;
}

// The lock is taken while the member is built and released when the object is destroyed, so the
// object's scope is the locked region.
IdentityLock::IdentityLock() : lock_(prepared_lock_path()) {}

}  // namespace quelt_local::device
