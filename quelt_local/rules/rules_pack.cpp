#include "quelt_local/rules/rules_pack.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>

#include "quelt_local/base/paths.h"
#include "support/json.h"
#include "support/json_box.h"
#include "support/text.h"

namespace quelt_local::rules {

using support::Json;

namespace {

struct PackCache {
    bool filled = false;
    std::string path;
    std::int64_t modified_ns = 0;
    std::int64_t size = 0;
    std::shared_ptr<const Pack> value;
};

PackCache& pack_cache() {
    static PackCache cache;
    return cache;
}

std::unordered_set<std::string> text_set(const Json* list) {
    std::unordered_set<std::string> out;
    if (list == nullptr || !list->is_array()) return out;
    for (const Json& item : *list) {
        if (item.is_string()) out.insert(item.get<std::string>());
    }
    return out;
}

// The document of the file: an empty object when it cannot be read, is not
// UTF-8 JSON or is not an object.
Json pack_document(const std::string& path) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) return Json::object();
    std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    if (stream.bad() || !support::is_valid_utf8(text)) return Json::object();
    try {
        Json document = support::parse_json(text);
        return document.is_object() ? document : Json::object();
    } catch (const std::exception&) {
        return Json::object();
    }
}

std::shared_ptr<const Pack> read_pack(const std::string& path) {
    Json document = pack_document(path);
    auto pack = std::make_shared<Pack>();
    pack->bait_hashes = text_set(support::find_member(document, "bait_hashes"));
    const Json* rules = support::find_member(document, "rules");
    if (rules != nullptr && rules->is_object()) pack->bait_paths = text_set(support::find_member(*rules, "bait_paths"));
    if (const Json* version = support::find_member(document, "version"); version && support::is_truthy(*version)) {
        pack->version = version->is_string() ? version->get<std::string>() : support::python_str(*version);
    }
    const Json* updates = support::find_member(document, "updates");
    pack->updates = std::make_shared<const Json>(updates && updates->is_object() ? *updates : Json::object());
    if (const Json* elsewhere = support::find_member(document, "rules_elsewhere"); elsewhere && elsewhere->is_array()) {
        for (const Json& entry : *elsewhere) {
            if (pack->rules_elsewhere.size() == RULES_ELSEWHERE_MAX) break;
            const Json* name = support::find_member(entry, "name");
            if (entry.is_object() && name != nullptr && name->is_string()) pack->rules_elsewhere.push_back(entry);
        }
    }
    return pack;
}

}  // namespace

std::shared_ptr<const Pack> load_pack() {
    std::string path = paths::pack_file();
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        auto empty = std::make_shared<Pack>();
        empty->updates = std::make_shared<const Json>(Json::object());
        return empty;
    }
    std::int64_t modified_ns =
        static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
    PackCache& cache = pack_cache();
    if (cache.filled && cache.path == path && cache.modified_ns == modified_ns && cache.size == status.st_size) {
        return cache.value;
    }
    cache.value = read_pack(path);
    cache.filled = true;
    cache.path = path;
    cache.modified_ns = modified_ns;
    cache.size = status.st_size;
    return cache.value;
}

long strings(const Json& value, std::vector<std::string>& out, long budget) {
    if (budget <= 0) return 0;
    // Items still to visit, the next one on top.
    std::vector<const Json*> stack{&value};
    while (!stack.empty() && budget > 0) {
        const Json* item = stack.back();
        stack.pop_back();
        if (item->is_string()) {
            const std::string& text = item->get_ref<const std::string&>();
            std::size_t length = support::code_point_length(text);
            if (length <= static_cast<std::size_t>(budget)) {
                out.push_back(text);
                budget -= static_cast<long>(length);
            } else {
                out.push_back(support::cut_code_points(text, static_cast<std::size_t>(budget)));
                budget = 0;
            }
        } else if (item->is_object() || item->is_array()) {
            std::size_t mark = stack.size();
            for (const Json& member : *item) stack.push_back(&member);
            std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(mark), stack.end());
        }
    }
    return budget;
}

}  // namespace quelt_local::rules
