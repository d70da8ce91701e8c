/*
 * Implements the values that the readers hand on: the context a command runs in, the keyed details
 * of an action, and two ready-made actions for text that could not be read. Details are a small
 * list searched from the front; set() keeps each key unique, and comparing and JSON output rely on
 * that. A context shares its environment with the copies made by with_cwd(), so changing folder
 * stays cheap.
 */
#include "quelt_local/resources/model.h"

#include <algorithm>

#include "quelt_local/base/records.h"
#include "quelt_local/resources/addresses.h"
#include "support/json.h"

extern char** environ;

namespace quelt_local::resources {

namespace {

// Depends on the order of the calls, so the same text in two different fields gives different
// seeds.
void combine(std::size_t& seed, std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }

std::string python_text(std::string_view text) { return records::repr_text(text); }

}  // namespace

// ---- Context ----------------------------------------------------------------------------

Context::Context(std::string host, std::string cwd, std::string home, std::string aws_account,
                 std::string aws_region, Environment env)
    : host_(std::move(host)),
      cwd_(std::move(cwd)),
      home_(std::move(home)),
      aws_account_(std::move(aws_account)),
      aws_region_(std::move(aws_region)),
      env_(std::make_shared<const Environment>(std::move(env))) {}

Context Context::with_cwd(std::string cwd) const {
    // Made field by field: a copy of the whole context would copy the old
    // folder first, and a line of ever deeper folders makes each longer.
    Context moved(host_, std::move(cwd), home_, aws_account_, aws_region_);
    // Shares the existing environment in place of the empty one the constructor has just made.
    // This is sound because the environment is held as const and no holder can change it for
    // another.
    moved.env_ = env_;
    return moved;
}

// Takes a snapshot: later changes to the process environment do not reach the result.
Environment process_environment() {
    Environment environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view line(*entry);
        // Splits at the first "=" only, so "A=b=c" gives the name "A" and the value "b=c". An
        // entry without "=" has no value to store and is skipped.
        std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        environment.emplace(std::string(line.substr(0, equals)), std::string(line.substr(equals + 1)));
    }
    return environment;
}

std::size_t record_hash(const Context& context) {
    const std::hash<std::string> text_hash;
    std::size_t seed = 0;
    combine(seed, text_hash(context.host()));
    combine(seed, text_hash(context.cwd()));
    combine(seed, text_hash(context.home()));
    combine(seed, text_hash(context.aws_account()));
    combine(seed, text_hash(context.aws_region()));
    // Entries combined independently of their order.
    std::size_t entries = 0;
    // Each name is mixed with its value first, then the results are summed. A sum is the same in
    // any order, so equal environments hash alike however they are walked, and swapping the values
    // of two names still changes the entries.
    for (const auto& [name, value] : context.env()) {
        std::size_t entry = text_hash(name);
        combine(entry, text_hash(value));
        entries += entry;
    }
    combine(seed, entries);
    return seed;
}

// ---- Detail -------------------------------------------------------------------------------

Detail::Detail(std::initializer_list<Entry> entries) {
    // Goes through set(), so a key listed twice keeps its first position and its last value.
    for (const auto& [key, value] : entries) set(key, value);
}

// The pointer leads into the stored entry and must not be used after that key is erased.
const DetailValue* Detail::find(std::string_view key) const {
    for (const auto& entry : entries_) {
        if (entry.first == key) return &entry.second;
    }
    return nullptr;
}

DetailValue* Detail::find(std::string_view key) {
    for (auto& entry : entries_) {
        if (entry.first == key) return &entry.second;
    }
    return nullptr;
}

// A known key keeps its position and may change type, for example from a flag to a text. Only a
// new key is appended.
void Detail::set(std::string_view key, DetailValue value) {
    if (DetailValue* existing = find(key)) {
        *existing = std::move(value);
        return;
    }
    entries_.emplace_back(std::string(key), std::move(value));
}

bool Detail::erase(std::string_view key) {
    const auto at = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) { return entry.first == key; });
    if (at == entries_.end()) return false;
    entries_.erase(at);
    return true;
}

// No value means either that the key is missing or that it holds another type; a stored false is
// returned as false. Use has() where that difference does not matter.
std::optional<bool> Detail::flag(std::string_view key) const {
    const DetailValue* value = find(key);
    if (value == nullptr || !std::holds_alternative<bool>(*value)) return std::nullopt;
    return std::get<bool>(*value);
}

// Tests for a meaningful value, not for the presence of the key: a stored false, 0, empty text or
// empty list gives false, just as a missing key does.
bool Detail::has(std::string_view key) const {
    const DetailValue* value = find(key);
    if (value == nullptr) return false;
    if (const bool* flag = std::get_if<bool>(value)) return *flag;
    if (const std::int64_t* number = std::get_if<std::int64_t>(value)) return *number != 0;
    if (const std::string* text = std::get_if<std::string>(value)) return !text->empty();
    return !std::get<std::vector<std::string>>(*value).empty();
}

// Types are not converted: a stored true is not read as 1.
std::optional<std::int64_t> Detail::integer(std::string_view key) const {
    const DetailValue* value = find(key);
    if (value == nullptr || !std::holds_alternative<std::int64_t>(*value)) return std::nullopt;
    return std::get<std::int64_t>(*value);
}

const std::string* Detail::text(std::string_view key) const {
    const DetailValue* value = find(key);
    return value == nullptr ? nullptr : std::get_if<std::string>(value);
}

const std::vector<std::string>* Detail::texts(std::string_view key) const {
    const DetailValue* value = find(key);
    return value == nullptr ? nullptr : std::get_if<std::vector<std::string>>(value);
}

// Order does not count: {a, b} equals {b, a}. With equal sizes and unique keys, looking up each
// left key on the right is enough, and no second pass is needed. Values of different types differ,
// so true is not equal to 1.
bool operator==(const Detail& left, const Detail& right) {
    if (left.size() != right.size()) return false;
    for (const auto& [key, value] : left) {
        const DetailValue* other = right.find(key);
        if (other == nullptr || !(*other == value)) return false;
    }
    return true;
}

// ---- Action -------------------------------------------------------------------------------

Action unresolved_action(const Context& context, std::string_view reason, bool egress_candidate) {
    const std::string& cwd = context.cwd();
    // An empty working folder is placed at "/" in the resource, while the action's own folder
    // field stays empty.
    Action action{std::string(kind::EXEC), file_resource(context.host(), cwd.empty() ? "/" : cwd), "execute",
                  "shell", cwd, std::nullopt, {}};
    action.detail.set(detail_key::UNRESOLVED, reason);
    // Stored even when false, so the key is present on every action made here.
    action.detail.set(detail_key::EGRESS_CANDIDATE, egress_candidate);
    return action;
}

// Same resource, verb and folder as unresolved_action(), but it carries a count in place of a
// reason and sets neither of that function's keys.
Action unparsed_action(const Context& context, std::int64_t unparsed_chars) {
    const std::string& cwd = context.cwd();
    Detail detail;
    detail.set(detail_key::UNPARSED_CHARS, unparsed_chars);
    return Action(std::string(kind::EXEC), file_resource(context.host(), cwd.empty() ? "/" : cwd), "execute", "shell",
                  cwd, std::nullopt, std::move(detail));
}

// ---- Printing -----------------------------------------------------------------------------

std::string to_string(const DetailValue& value) {
    if (const bool* flag = std::get_if<bool>(&value)) return *flag ? "True" : "False";
    if (const std::int64_t* number = std::get_if<std::int64_t>(&value)) return std::to_string(*number);
    // Texts are printed through repr_text(), numbers bare, which keeps the text "1" apart from the
    // number 1.
    if (const std::string* text = std::get_if<std::string>(&value)) return python_text(*text);
    const auto& texts = std::get<std::vector<std::string>>(value);
    std::string out = "[";
    for (std::size_t index = 0; index < texts.size(); ++index) {
        if (index != 0) out += ", ";
        out += python_text(texts[index]);
    }
    out += "]";
    return out;
}

std::string Detail::repr() const {
    std::string out = "{";
    bool first = true;
    // Follows the order of insertion, so two details that compare equal can print differently.
    for (const auto& [key, value] : entries_) {
        if (!first) out += ", ";
        first = false;
        out += python_text(key);
        out += ": ";
        out += to_string(value);
    }
    out += "}";
    return out;
}

support::Json detail_json(const Detail& detail) {
    support::Json object = support::Json::object();
    for (const auto& [key, value] : detail) {
        // The index creates the member, and the visit fills it with the held type itself, so a
        // flag becomes a JSON boolean and a list of texts an array. Unique keys mean that no
        // member is written twice.
        support::Json& slot = object[key];
        std::visit([&](const auto& item) { slot = item; }, value);
    }
    return object;
}

}  // namespace quelt_local::resources
