// Prompt cleaning, one-line texts and item labels of the day view.

#include "quelt_local/today/texts.h"

#include <array>

#include "quelt_local/today/internal.h"
#include "support/json.h"
#include "support/json_box.h"
#include "support/text.h"

namespace quelt_local::today {

namespace {

using support::RegexFlags;

// A system-reminder block with its content, up to its closing tag or the end.
constinit const support::Regex REMINDER{R"(<system-reminder\b[^>]*>.*?(?:</system-reminder>|\Z))",
                                        RegexFlags::IGNORECASE | RegexFlags::DOTALL};
// A pasted-content block, its content as group 1, up to its closing tag or the end.
constinit const support::Regex PASTE{R"(<pasted_content\b[^>]*>(.*?)(?:</pasted_content>|\Z))",
                                     RegexFlags::IGNORECASE | RegexFlags::DOTALL};
// One tag named x-y, x_y or x:y (pasted_content among them), or an opening
// pasted-content tag cut off at the end of the text.
constinit const support::Regex WRAPPER{
    R"(</?[A-Za-z][A-Za-z0-9]*[-_:][\w:-]*(?:\s[^<>]*)?/?>|<pasted_content\b[^>]*\Z)", RegexFlags::IGNORECASE};

// The keys whose value is an item's main text, and its details, in order.
constexpr std::array<std::string_view, 8> MAIN_KEYS{"what", "headline", "title", "ref", "branch", "name", "repo", "path"};
constexpr std::array<std::string_view, 5> DETAIL_KEYS{"count", "port", "project", "pr", "branch"};

// The member `key` of an object; null when it has none.
const Json& member(const Json& object, std::string_view key) {
    static const Json missing;
    const Json* found = support::find_member(object, key);
    return found ? *found : missing;
}

std::string without_wrappers(std::string_view text) { return collapse(WRAPPER.sub(" ", text)); }

}  // namespace

namespace internal {

void add_text_patterns(std::vector<const support::Regex*>& out) {
    out.insert(out.end(), {&REMINDER, &PASTE, &WRAPPER});
}

}  // namespace internal

bool present(const Json& value) { return support::is_truthy(value); }

std::string text_of(const Json& value) { return value.is_null() ? std::string() : support::python_str(value); }

std::string collapse(std::string_view text) { return support::join(support::split_white_space(text), " "); }

std::string clean_prompt(const Json& text) {
    const std::string reminded = internal::valid_text(text_of(text));
    const std::string rest = REMINDER.sub(" ", reminded);

    std::vector<std::string> contents;
    for (const auto& match : PASTE.finditer(rest)) contents.emplace_back(match.group(1));
    const std::string pasted = without_wrappers(support::join(contents, " "));

    const std::string typed = without_wrappers(PASTE.sub(" ", rest));
    if (!typed.empty()) {
        auto in_place = [](const support::Match& match) { return " " + std::string(match.group(1)) + " "; };
        return without_wrappers(PASTE.sub(in_place, rest));
    }
    if (!pasted.empty()) return std::string(PASTED_PREFIX) + pasted;
    return std::string(EMPTY_PROMPT);
}

std::string one_line(const Json& value, std::size_t most) {
    std::string text;
    if (value.is_object()) {
        text = label(value);
    } else if (value.is_array()) {
        std::vector<std::string> lines;
        for (const auto& element : value) lines.push_back(one_line(element, most));
        text = support::join(lines, ", ");
    } else {
        text = text_of(value);
    }
    text = collapse(text);
    if (support::code_point_length(text) <= most) return text;
    return support::cut_code_points(text, most == 0 ? 0 : most - 1) + std::string(CUT_MARK);
}

Json items(const Json& value) { return value.is_array() ? value : Json::array(); }

std::string and_list(const std::vector<std::string>& parts) {
    if (parts.empty()) return {};
    if (parts.size() == 1) return parts.front();
    std::vector<std::string> head(parts.begin(), parts.end() - 1);
    return support::join(head, ", ") + " and " + parts.back();
}

std::string plural(std::int64_t count, std::string_view singular, std::string_view plural_form) {
    std::string noun;
    if (count == 1)
        noun = singular;
    else if (!plural_form.empty())
        noun = plural_form;
    else
        noun = std::string(singular) + "s";
    return std::to_string(count) + " " + noun;
}

std::string label(const Json& item) {
    if (!item.is_object()) return one_line(item);
    const Json& ref = member(item, "ref");
    const Json& words = member(item, "words");
    const Json& name = member(item, "name");
    const Json& port = member(item, "port");

    if (present(name) && present(port)) {
        std::vector<std::string> parts;
        if (present(ref)) parts.push_back(text_of(ref));
        parts.push_back(text_of(name) + " on port " + text_of(port));
        if (present(words)) parts.push_back("(" + text_of(words) + ")");
        return one_line(support::join(parts, " "));
    }
    if (present(words)) {
        std::vector<std::string> parts;
        if (present(ref)) parts.push_back(text_of(ref));
        parts.push_back(text_of(words));
        return one_line(support::join(parts, " "));
    }

    Json main = "";
    for (std::string_view key : MAIN_KEYS) {
        if (present(member(item, key))) {
            main = member(item, key);
            break;
        }
    }
    std::vector<std::string> details;
    for (std::string_view key : DETAIL_KEYS) {
        const Json& value = member(item, key);
        if (!present(value) || value == main || value.is_object() || value.is_array()) continue;
        details.push_back(std::string(key) + " " + text_of(value));
    }
    std::string text = one_line(main);
    if (!details.empty()) text += " (" + support::join(details, ", ") + ")";
    return one_line(text);
}

}  // namespace quelt_local::today
