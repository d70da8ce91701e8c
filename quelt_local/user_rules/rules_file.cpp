/*
 * Reads, checks and writes the rules file, and keeps the last compiled rule set in memory. Reading
 * goes from the raw document to its rule objects, with problems returned as error text instead of
 * thrown. load() compiles those rules and reuses the result while the file's path, time and size
 * and the caller's home and platform stay the same; save() validates, replaces the file and clears
 * that memory. save() takes no lock itself, so a caller that reads, changes and saves must hold a
 * RulesLock across all three steps.
 */
#include "quelt_local/user_rules/rules_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "contracts/user_rules_validation.h"
#include "quelt_local/base/atomic.h"
#include "quelt_local/base/flock.h"
#include "quelt_local/base/fsperm.h"
#include "quelt_local/base/paths.h"
#include "support/files.h"
#include "support/json.h"

#include <unistd.h>

namespace quelt_local::user_rules {

using support::Json;

namespace {

// Starts with the colon because rules_of() puts the path directly before it.
constexpr std::string_view SHAPE_MESSAGE = R"(: expected {"format": 1, "rules": [...]})";
constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

std::string system_message(int error) { return std::generic_category().message(error); }

// The one-entry memory of load().
struct LoadKey {
    // Everything the compiled set depends on. Home and platform belong here because the same file
    // compiles differently under another of either.
    std::string path;
    long long modified_ns = 0;
    long long size = 0;
    std::string home;
    std::optional<std::string> platform;
    bool operator==(const LoadKey&) const = default;
};
struct LoadMemory {
    std::optional<LoadKey> key;
    // Null is a remembered answer too: the named file gave no live rules or could not be read.
    std::shared_ptr<const RuleSet> value;
    std::optional<std::string> error;  // what is wrong with the file the key names
};
LoadMemory& load_memory() {
    static LoadMemory memory;
    return memory;
}

// True from a successful RulesLock constructor until its destructor. It lets a second lock in the
// same process fail at once instead of waiting for a lock that this process itself holds.
bool lock_taken = false;

// The canonical text of a value: compact, keys sorted at every level, so that
// two texts are equal exactly when the values are (1, 1.0 and true differ).
std::string canonical_text(const Json& value) {
    support::JsonDumpOptions options;
    options.separators = support::JsonSeparators::compact;
    options.sort_keys = true;
    return support::dump_json(value, options);
}

// Sorted keys make equal documents give the same text, whatever the order in which save() filled
// them.
std::string file_text(const Json& document) {
    support::JsonDumpOptions options;
    options.indent = 2;
    options.sort_keys = true;
    return support::dump_json(document, options) + "\n";
}

std::filesystem::path rules_path() { return std::filesystem::path(paths::rules_file()); }

// The field has another name on Apple systems. Seconds and nanoseconds are joined into one number,
// so 5 s and 7 ns give 5000000007, and two changes within one second can still be told apart.
long long modified_nanoseconds(const struct stat& status) {
#ifdef __APPLE__
    const struct timespec& modified = status.st_mtimespec;
#else
    const struct timespec& modified = status.st_mtim;
#endif
    return static_cast<long long>(modified.tv_sec) * 1000000000LL + modified.tv_nsec;
}

// The ending of the copy of the rules file kept before each change.
constexpr std::string_view BACKUP_ENDING = ".bak";

// Has three outcomes: a value, an error that begins with the path, or neither when the file
// doesn't exist. Callers rely on the last to tell a missing file from a broken one.
RulesDocument read_document_at(const std::string& path) {
    auto failed = [&](std::string_view message) {
        return RulesDocument{std::nullopt, path + ": " + std::string(message)};
    };
    // The file is always written whole, never as a link: a symbolic link or
    // anything else than a regular file in its place is refused unopened.
    struct stat status {};
    // lstat looks at the entry itself, so a symbolic link is seen as a link and not as the file it
    // points to.
    if (::lstat(path.c_str(), &status) != 0) {
        if (errno == ENOENT) return {};
        return failed(system_message(errno));
    }
    if (S_ISDIR(status.st_mode)) return failed(system_message(EISDIR));
    if (S_ISLNK(status.st_mode)) return failed(support::unread_reason(ELOOP));
    if (!S_ISREG(status.st_mode)) return failed("not a regular file");
    // Cleared so that a failure which sets no errno gets the general message below and not the
    // reason of some earlier call.
    errno = 0;
    // The entry may have been replaced since lstat, so the read refuses links once more and
    // enforces the size limit itself.
    std::optional<support::BoundedRead> content =
        support::read_regular_file(path, MAX_RULES_FILE_BYTES, 0, support::Links::refuse);
    if (!content) {
        if (errno == ENOENT) return {};  // removed meanwhile
        return failed(errno != 0 ? system_message(errno) : "cannot be read");
    }
    if (content->over) return failed("larger than " + std::to_string(MAX_RULES_FILE_BYTES) + " bytes");
    // The JSON reader would skip a byte-order mark; the rules file never has one.
    if (content->bytes.starts_with(BYTE_ORDER_MARK)) {
        return failed("Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)");
    }
    try {
        return {support::parse_json(content->bytes), std::nullopt};
    } catch (const support::JsonError& error) {
        return failed(error.what());
    }
}

// A missing file gives no rules and no error, while a document without a "rules" list gives an
// error. Entries that are no objects are dropped silently: [{"id": "a"}, 5] yields one rule.
StoredRules rules_of(const RulesDocument& document, const std::string& path) {
    if (document.error) return {{}, document.error};
    if (!document.value) return {};
    const Json* rules = support::find_member(*document.value, "rules");
    if (rules == nullptr || !rules->is_array()) return {{}, path + std::string(SHAPE_MESSAGE)};
    StoredRules stored;
    for (const Json& rule : *rules) {
        if (rule.is_object()) stored.rules.push_back(rule);
    }
    return stored;
}

}  // namespace

RulesDocument read_document() { return read_document_at(paths::rules_file()); }

StoredRules read() { return rules_of(read_document(), paths::rules_file()); }

std::string backup_file() { return paths::rules_file() + std::string(BACKUP_ENDING); }

// Unlike the rules file, a missing copy is an error here: there is nothing to put back, which must
// not look like an empty rule list.
StoredRules read_backup() {
    const std::string path = backup_file();
    RulesDocument document = read_document_at(path);
    if (!document.value && !document.error) return {{}, path + ": " + support::unread_reason(ENOENT)};
    return rules_of(document, path);
}

// A "deleted" member alone does not make a tombstone; with a false-like value the rule is still
// live.
bool is_live(const Json& rule) {
    const Json* deleted = support::find_member(rule, "deleted");
    return deleted == nullptr || !support::is_truthy(*deleted);
}

// Counts stored rules without validating them, so the number can exceed the size of the compiled
// set. With `enforced`, rules switched off are left out as well. A file that can't be read counts
// as 0.
std::size_t live_count(bool enforced) {
    std::size_t count = 0;
    for (const Json& rule : read().rules) {
        if (!is_live(rule)) continue;
        const Json* effect = support::find_member(rule, "effect");
        if (enforced && effect != nullptr && effect->is_string() && effect->get_ref<const std::string&>() == "off") {
            continue;
        }
        ++count;
    }
    return count;
}

// Returns null when the file is missing, unreadable or has no live rules; load_error() then tells
// whether something was wrong. The shared pointer keeps a set usable for its holder after the
// memory has moved on to a newer one.
std::shared_ptr<const RuleSet> load(const std::string& home, const std::optional<std::string>& platform) {
    const std::string path = paths::rules_file();
    LoadMemory& memory = load_memory();
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        const int error = errno;
        memory = LoadMemory{};
        if (error != ENOENT) memory.error = path + ": " + system_message(error);
        return nullptr;
    }
    // The key is taken before the file is read. If the file changes in between, the memory carries
    // the older time or size, and the next call notices the difference and reads again.
    LoadKey key{path, modified_nanoseconds(status), static_cast<long long>(status.st_size), home, platform};
    if (memory.key && *memory.key == key) return memory.value;

    std::shared_ptr<const RuleSet> value;
    StoredRules stored = read();
    if (!stored.rules.empty()) {
        auto compiled = std::make_shared<RuleSet>(stored.rules, home,
                                                  platform ? std::optional<std::string_view>(*platform) : std::nullopt);
        if (compiled->size() > 0) value = std::move(compiled);
    }
    // Failures are remembered like successes, so a broken file is not parsed again on every call
    // until it changes.
    memory.key = std::move(key);
    memory.value = value;
    memory.error = std::move(stored.error);
    return value;
}

// Speaks of the most recent load(), not of the file as it is now; a successful save() clears it.
std::optional<std::string> load_error() { return load_memory().error; }

// Lets a stored rule that validation now refuses survive a save, provided nobody touched it. Such
// rules are set aside, the others are validated together, and both are merged back in their
// original order.
std::vector<Json> validated(const std::vector<Json>& rules, const std::vector<Json>& carry) {
    std::set<std::string> carried;
    for (const Json& rule : carry) {
        if (rule.is_object()) carried.insert(canonical_text(rule));
    }

    std::vector<bool> kept(rules.size(), false);
    Json checked = Json::array();
    for (std::size_t position = 0; position < rules.size(); ++position) {
        const Json& rule = rules[position];
        const Json* id = support::find_member(rule, "id");
        // Only an exact match with a carried rule earns the exception; after any edit, however
        // small, the rule must pass validation. A carried rule that is still valid is treated like
        // the rest and gets normalised.
        if (rule.is_object() && id != nullptr && id->is_string() && carried.contains(canonical_text(rule))) {
            try {
                contracts::user_rules::validate_rule(rule);
            } catch (const support::ValueError&) {
                kept[position] = true;  // stored as it is; validation now refuses it
                continue;
            }
        }
        checked.push_back(rule);
    }
    Json normalised = contracts::user_rules::validate_rules(checked);

    std::vector<Json> result;
    result.reserve(rules.size());
    std::set<std::string> ids;
    std::size_t next = 0;
    for (std::size_t position = 0; position < rules.size(); ++position) {
        // Relies on validate_rules() returning its rules in the order given. For A, B, C with only
        // B kept, the normalised list holds A and C: position 0 takes entry 0, position 1 takes B
        // as stored, position 2 takes entry 1.
        result.push_back(kept[position] ? rules[position] : normalised.at(next++));
        const Json* id = support::find_member(result.back(), "id");
        // Kept rules were not in the list given to validate_rules(), so an id shared by a kept and
        // a checked rule can only be found here.
        if (id != nullptr && !ids.insert(canonical_text(*id)).second) {
            throw support::ValueError("a rule id is used twice");
        }
    }
    return result;
}

void save(const std::vector<Json>& rules, const std::optional<Json>& extra,
          const std::optional<std::vector<Json>>& carry) {
    if (extra && !extra->is_object() && !extra->is_null()) {
        throw std::invalid_argument("the rules file's other entries must be an object");
    }
    // Runs before any folder or file is touched, so a refused rule leaves the disk as it was.
    // Without `carry`, the rules now in the file are the ones that may stay unchanged.
    std::vector<Json> checked = validated(rules, carry ? *carry : read().rules);

    const std::filesystem::path path = rules_path();
    fsperm::create_private_folder(path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path());

    Json document = Json::object();
    document["format"] = FORMAT;
    if (extra && extra->is_object()) {
        for (const auto& [key, value] : extra->items()) document[key] = value;
    }
    // Set after the extra entries, so that a "rules" member among them can't displace the
    // validated list.
    document["rules"] = Json(std::move(checked));

    // A fresh temporary name beside the file, created exclusively without
    // following links (mode 0600) and removed when the save fails.
    const std::string text = file_text(document);
    atomic::write_file(path, text);
    // Dropped even though the key would usually differ: a rewrite of equal size within the clock's
    // resolution would otherwise go unnoticed. If the write throws, the memory stays, as it still
    // describes the old file.
    load_memory() = LoadMemory{};
    // The same text kept beside it, to put back should a later hand edit
    // break the file; the rules are saved even when the copy can't be.
    try {
        atomic::write_file(backup_file(), text);
    } catch (const std::exception&) {
    }
}

// A field that is absent and one that is null come out alike, so same_core() sees no change
// between them. Whatever is no object becomes null.
Json core(const Json& rule) {
    if (!rule.is_object()) return nullptr;
    Json out = Json::object();
    for (std::string_view field : CORE) {
        const Json* value = support::find_member(rule, field);
        out[std::string(field)] = value != nullptr ? *value : Json(nullptr);
    }
    return out;
}

bool same_core(const Json& left, const Json& right) { return support::same_json(core(left), core(right)); }

// Without a wait time it blocks until the lock is free. With one it polls, trying at least once,
// so 0 means a single attempt before RulesBusy.
RulesLock::RulesLock(std::optional<double> wait_seconds) {
    if (lock_taken) throw std::logic_error("the rules lock is already held by this process");
    std::filesystem::path path = rules_path();
    // The lock sits on a file of its own because save() replaces the rules file; a lock on that
    // would stay with the replaced file and not hold off a process opening the new one.
    path += ".lock";
    fsperm::create_private_folder(path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path());
    fd_ = flock::open_lock_file(path);
    try {
        if (!wait_seconds) {
            flock::lock(fd_);
        } else {
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::duration<double>(*wait_seconds);
            while (true) {
                try {
                    flock::lock(fd_, true, false);
                    break;
                } catch (const std::system_error& error) {
                    // Only "held by someone else" is worth another try; any other error ends the
                    // wait at once.
                    if (error.code().value() != EWOULDBLOCK && error.code().value() != EAGAIN) throw;
                }
                if (std::chrono::steady_clock::now() >= give_up) {
                    throw RulesBusy(path.string() + " is busy: another quelt process is changing the rules");
                }
                std::this_thread::sleep_for(std::chrono::duration<double>(LOCK_POLL));
            }
        }
    } catch (...) {
        ::close(fd_);
        // The destructor doesn't run for a constructor that throws, so the descriptor has to be
        // closed here. The flag was not set yet and needs no reset.
        throw;
    }
    lock_taken = true;
}

RulesLock::~RulesLock() {
    ::close(fd_);  // closing the descriptor releases the lock
    lock_taken = false;
}

bool lock_held() { return lock_taken; }

}  // namespace quelt_local::user_rules
