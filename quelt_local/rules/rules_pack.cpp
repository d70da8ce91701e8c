/*
 * Turns the pack file into a Pack and keeps the latest one in memory, so a repeated load parses
 * again only when the path, modification time or size differs. Content that is malformed falls
 * back to empty values field by field instead of failing the load. Callers share ownership of a
 * constant Pack, so one they hold stays valid after the cache moves on to another.
 */
#include "quelt_local/rules/rules_pack.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <tuple>

#include "quelt_local/base/paths.h"
#include "support/files.h"
#include "support/text.h"

namespace quelt_local::rules {

namespace {

namespace fs = std::filesystem;
using support::Json;

// The file's path, its modification time in nanoseconds and its size.
using PackKey = std::tuple<std::string, std::int64_t, std::uintmax_t>;

// A single slot: key and value are cleared together and filled together, and a hit needs both.
struct PackCache {
    std::optional<PackKey> key;
    std::shared_ptr<const Pack> value;
};

PackCache& pack_cache() {
    static PackCache cache;
    return cache;
}

std::optional<PackKey> pack_key(const std::string& path) {
    std::error_code error;
    const fs::path file(path);
    // The status follows symbolic links, so a linked pack is keyed by its target's time and size.
    const fs::file_status status = fs::status(file, error);
    if (error || !fs::exists(status)) return std::nullopt;
    const fs::file_time_type modified = fs::last_write_time(file, error);
    if (error) return std::nullopt;
    const auto nanoseconds =
        std::chrono::duration_cast<std::chrono::nanoseconds>(modified.time_since_epoch()).count();
    std::uintmax_t size = 0;
    if (fs::is_regular_file(status)) {
        size = fs::file_size(file, error);
        if (error) size = 0;
    }
    return PackKey{path, static_cast<std::int64_t>(nanoseconds), size};
}

// The document's top-level object, or an empty object for a file that cannot
// be read, is too large, is not UTF-8 or JSON, or holds no object.
Json pack_document(const std::string& path) {
    std::optional<support::BoundedRead> read = support::read_regular_file(path, PACK_READ_LIMIT);
    // A file over the limit is refused whole, since a cut text could not be relied on to parse.
    if (!read || read->over || !support::is_valid_utf8(read->bytes)) return Json::object();
    try {
        Json document = support::parse_json(read->bytes);
        if (document.is_object()) return document;
    } catch (const support::JsonError&) {
    }
    return Json::object();
}

// The text members of an array; nothing for any other value.
std::set<std::string, std::less<>> text_members(const Json* value) {
    std::set<std::string, std::less<>> out;
    if (value == nullptr || !value->is_array()) return out;
    for (const Json& member : *value) {
        if (member.is_string()) out.insert(member.get<std::string>());
    }
    return out;
}

// A numeric version becomes its JSON text, so 3 gives "3"; true, lists and objects give an empty
// text.
std::string version_text(const Json* value) {
    if (value == nullptr || !support::is_truthy(*value)) return "";
    if (value->is_string()) return value->get<std::string>();
    if (value->is_number()) return support::dump_json_compact(*value);
    return "";
}

Pack read_pack(const std::string& path) {
    const Json document = pack_document(path);
    const Json* rules = support::find_member(document, "rules");
    // Being a named object, this lets the reference below bind to either choice without copying
    // the rules.
    const Json no_rules = Json::object();
    const Json& rules_object = rules != nullptr && rules->is_object() ? *rules : no_rules;

    Pack pack;
    pack.bait_hashes = text_members(support::find_member(document, "bait_hashes"));
    pack.bait_paths = text_members(support::find_member(rules_object, "bait_paths"));
    pack.version = version_text(support::find_member(document, "version"));
    const Json* updates = support::find_member(document, "updates");
    pack.updates = updates != nullptr && updates->is_object() ? *updates : Json::object();
    // The list is present even when it stays empty, which sets a pack that was read apart from the
    // one returned for a missing file.
    pack.rules_elsewhere.emplace();
    const Json* elsewhere = support::find_member(document, "rules_elsewhere");
    if (elsewhere != nullptr && elsewhere->is_array()) {
        for (const Json& member : *elsewhere) {
            // The limit counts accepted members: with a limit of 2, a number followed by three
            // named objects keeps the first two objects.
            if (pack.rules_elsewhere->size() == RULES_ELSEWHERE_MAX) break;
            const Json* name = member.is_object() ? support::find_member(member, "name") : nullptr;
            if (name != nullptr && name->is_string()) pack.rules_elsewhere->push_back(member);
        }
    }
    return pack;
}

}  // namespace

std::shared_ptr<const Pack> load_pack() {
    const std::string path = paths::pack_file();
    // The key is taken before the content is read. If the file changes in between, the new content
    // is stored under the old key, so the next call sees a mismatch and reads again.
    std::optional<PackKey> key = pack_key(path);
    if (!key) {
        auto empty = std::make_shared<Pack>();  // no `updates`, no `rules_elsewhere`
        return empty;
    }
    PackCache& cache = pack_cache();
    if (cache.key == key && cache.value) return cache.value;
    // Emptied before the read, so an exception there leaves no old pack behind.
    cache.key.reset();
    cache.value.reset();
    auto value = std::make_shared<const Pack>(read_pack(path));
    cache.key = std::move(key);
    cache.value = value;
    return value;
}

// Returns what is left of the budget, which can be passed on to a further call.
std::ptrdiff_t strings(const Json& value, std::vector<std::string>& out, std::ptrdiff_t budget) {
    return support::collect_texts(value, out, budget).left;
}

}  // namespace quelt_local::rules
