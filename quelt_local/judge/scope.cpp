/*
 * Combines task scopes, turns them into JSON text and back, and answers whether a scope names a
 * given host, path or word. merge, narrowed_by and defanged build new scopes and leave their
 * inputs untouched. The stored form passes through sorted_array on the way out and through
 * read_set and read_prompts on the way in, where a wrong type throws instead of being skipped. The
 * lookups for hosts and words lower only the question, so those sets must already hold lower-case
 * text.
 */
#include "quelt_local/judge/scope.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include "quelt_local/judge/paths.h"
#include "support/errors.h"
#include "support/json.h"
#include "support/text.h"

namespace quelt_local::judge {

namespace {

std::set<std::string> united(const std::set<std::string>& left, const std::set<std::string>& right) {
    std::set<std::string> out = left;
    out.insert(right.begin(), right.end());
    return out;
}

std::set<std::string> intersected(const std::set<std::string>& left, const std::set<std::string>& right) {
    std::set<std::string> out;
    // Needs both inputs in the same sorted order, which the sets provide. Results arrive
    // ascending, so the hint at the end of out stays right.
    std::set_intersection(left.begin(), left.end(), right.begin(), right.end(), std::inserter(out, out.end()));
    return out;
}

// std::set<std::string> orders by bytes, which is code-point order for UTF-8.
support::Json sorted_array(const std::set<std::string>& items, std::size_t limit) {
    support::Json array = support::Json::array();
    for (const std::string& item : items) {
        // Tested before adding, so a limit of 0 gives an empty array. As the set is sorted, a cut
        // keeps the first items in order.
        if (array.size() == limit) break;
        array.push_back(item);
    }
    return array;
}

std::set<std::string> read_set(const support::Json& object, std::string_view key) {
    std::set<std::string> out;
    const support::Json* member = support::find_member(object, key);
    // An absent member is an empty set, while a present one of the wrong type throws below.
    if (member == nullptr) return out;
    if (!member->is_array()) throw support::ValueError("task scope: \"" + std::string(key) + "\" is not a list");
    for (const support::Json& item : *member) {
        if (!item.is_string()) {
            throw support::ValueError("task scope: \"" + std::string(key) + "\" holds a value that is not a string");
        }
        out.insert(item.get<std::string>());
    }
    return out;
}

std::int64_t read_prompts(const support::Json& object) {
    const support::Json* member = support::find_member(object, "prompts");
    if (member == nullptr) return 0;
    if (member->is_number_integer()) {
        // An unsigned value above the signed maximum would turn negative in the conversion, so it
        // is refused first.
        if (member->is_number_unsigned() &&
            member->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            throw support::ValueError("task scope: \"prompts\" is out of range");
        }
        return member->get<std::int64_t>();
    }
    if (member->is_number_float()) {
        const double value = std::trunc(member->get<double>());
        // 9.2e18 lies just below 2^63 (about 9.223e18), so the cast below stays in range; outside
        // it the result is undefined. Not-a-number and infinity are caught here too.
        if (!std::isfinite(value) || std::fabs(value) >= 9.2e18) {
            throw support::ValueError("task scope: \"prompts\" is out of range");
        }
        return static_cast<std::int64_t>(value);
    }
    throw support::ValueError("task scope: \"prompts\" is not a number");
}

}  // namespace

TaskScope TaskScope::merge(const TaskScope& other) const {
    // The values are given by position, so they must follow the order of the fields in TaskScope.
    return TaskScope{united(flags, other.flags), united(hosts, other.hosts), united(paths, other.paths),
                     united(words, other.words), prompts + other.prompts};
}

TaskScope TaskScope::narrowed_by(const TaskScope& other) const {
    // Texts must be equal to survive: "example.com" in one scope and "api.example.com" in the
    // other leave no common host.
    return TaskScope{intersected(flags, other.flags), intersected(hosts, other.hosts),
                     intersected(paths, other.paths), words, prompts};
}

// The count is kept because 0 would mean that no task is known.
TaskScope TaskScope::defanged() const { return TaskScope{{}, {}, {}, {}, prompts}; }

std::string TaskScope::to_json() const {
    support::Json object = support::Json::object();
    object["flags"] = sorted_array(flags, flags.size());
    object["hosts"] = sorted_array(hosts, hosts.size());
    object["paths"] = sorted_array(paths, paths.size());
    // The only capped member: with 450 words the last 50 in sorted order are missing after
    // from_json.
    object["words"] = sorted_array(words, MAX_STORED_WORDS);
    object["prompts"] = prompts;
    return support::dump_json(object);  // ", " and ": ", ASCII only, keys in the order above
}

TaskScope TaskScope::from_json(std::string_view text) {
    const support::Json value = support::parse_json(text);  // JsonError is a ValueError
    if (!value.is_object()) throw support::ValueError("task scope: not a JSON object");
    return TaskScope{read_set(value, "flags"), read_set(value, "hosts"), read_set(value, "paths"),
                     read_set(value, "words"), read_prompts(value)};
}

bool TaskScope::mentions_host(std::string_view host) const {
    const std::string lowered = support::lower(host);
    const std::string_view wanted = lowered;
    for (const std::string& named : hosts) {
        if (wanted == named) return true;
        // The character before the shared ending must be a dot. For "api.example.com" and
        // "example.com" that is index 15 - 11 - 1 = 3, a dot; for "myexample.com" it is index 1, a
        // "y". The size test comes first so that the subtraction cannot wrap.
        if (wanted.size() > named.size() && wanted.ends_with(named) &&
            wanted[wanted.size() - named.size() - 1] == '.') {
            return true;  // a subdomain of the named host
        }
        if (named.size() > wanted.size() && std::string_view(named).ends_with(wanted) &&
            named[named.size() - wanted.size() - 1] == '.') {
            return true;  // the named host is a subdomain of this one
        }
    }
    return false;
}

bool TaskScope::mentions_path(std::string_view path) const {
    if (path.empty()) return false;
    const bool windows = second_is_colon(path);
    // The segments below are views into this text, so it must stay unchanged until the end.
    std::string subject = windows ? support::casefold(path) : std::string(path);
    std::vector<std::string_view> segments;
    for (std::size_t start = 0; start <= subject.size();) {
        std::size_t slash = subject.find('/', start);
        if (slash == std::string::npos) slash = subject.size();
        if (slash > start) segments.push_back(std::string_view(subject).substr(start, slash - start));
        start = slash + 1;
    }
    const std::string_view name = segments.empty() ? std::string_view() : segments.back();
    // The added slash lets the last segment be found with a slash on both sides, just like a
    // folder.
    const std::string subject_slash = subject + "/";

    for (const std::string& named : paths) {
        std::string wanted(strip_trailing_slashes(named));
        // A named "/" strips down to nothing and is skipped, so it does not cover every path.
        if (wanted.empty()) continue;
        if (windows) {
            wanted = support::casefold(wanted);
            if (second_is_colon(wanted) && (subject == wanted || subject.starts_with(wanted + "/"))) return true;
        }
        if (wanted.starts_with("~/") || wanted.starts_with('/')) {
            // Rooted or home-relative: its segments anywhere in the path.
            const std::string tail = wanted.starts_with('~') ? wanted.substr(1) : wanted;
            // "~/notes" is searched as "/notes/" and so matches "/home/u/notes/a.md". The closing
            // slash keeps "/etc" from matching "/etcetera/x".
            if (subject_slash.find(tail + "/") != std::string::npos) return true;
            continue;
        }
        if (wanted.find('/') != std::string::npos) {
            std::string_view relative = wanted;
            // Prefixes may be stacked: "./../src/a.py" ends as "src/a.py". Something is always
            // left, because each prefix removed ends in "/" and wanted does not.
            for (;;) {
                if (relative.starts_with("./")) {
                    relative.remove_prefix(2);
                } else if (relative.starts_with("../")) {
                    relative.remove_prefix(3);
                } else if (relative.starts_with('/')) {
                    relative.remove_prefix(1);
                } else {
                    break;
                }
            }
            if (subject_slash.find("/" + std::string(relative) + "/") != std::string::npos) return true;
            continue;
        }
        // A bare name: the path's own name, or (above three characters) any segment.
        if (wanted == name) return true;
        // Counted in code points, so a letter of several bytes counts once. "docs" (4) matches any
        // folder on the way, "src" (3) only the last segment, tested above.
        if (support::code_point_length(wanted) > 3 &&
            std::find(segments.begin(), segments.end(), std::string_view(wanted)) != segments.end()) {
            return true;
        }
    }
    return false;
}

// A whole-word lookup without partial matches. A word cut by to_json is no longer found in the
// scope read back.
bool TaskScope::mentions_word(std::string_view word) const { return words.contains(support::lower(word)); }

}  // namespace quelt_local::judge
