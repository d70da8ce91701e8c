// Prompt cleaning, one-line texts and item labels of the day view.

#include "quelt_local/today/texts.h"

#include <array>

#include "quelt_local/base/redactor.h"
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

// The same blocks found in two steps, an opening tag and then the first
// closing tag after it, for a block too long for one match call.
constinit const support::Regex REMINDER_OPEN{R"(<system-reminder\b[^>]*>)", RegexFlags::IGNORECASE};
constinit const support::Regex REMINDER_CLOSE{R"(</system-reminder>)", RegexFlags::IGNORECASE};
constinit const support::Regex PASTE_OPEN{R"(<pasted_content\b[^>]*>)", RegexFlags::IGNORECASE};
constinit const support::Regex PASTE_CLOSE{R"(</pasted_content>)", RegexFlags::IGNORECASE};

// A block pattern and the two steps that find the same blocks.
struct BlockPattern {
    const support::Regex* whole;
    const support::Regex* open;
    const support::Regex* close;
};
constexpr BlockPattern REMINDER_BLOCKS{&REMINDER, &REMINDER_OPEN, &REMINDER_CLOSE};
constexpr BlockPattern PASTE_BLOCKS{&PASTE, &PASTE_OPEN, &PASTE_CLOSE};

// One block of a text: its span and the span of its content.
struct Block {
    std::size_t start = 0;
    std::size_t end = 0;
    std::size_t content_start = 0;
    std::size_t content_end = 0;
};

// The blocks of `text`, left to right. The whole pattern finds them; when a
// match call runs into the engine's limit (a block of some 500,000
// characters), they are found again in two steps with the same meaning: an
// opening tag, then the first closing tag after it, the block running to the
// end of the text when there is none.
std::vector<Block> blocks(const BlockPattern& pattern, std::string_view text) {
    std::vector<Block> found;
    try {
        for (const auto& match : pattern.whole->finditer(text)) {
            bool content = match.group_count() > 0;
            found.push_back({static_cast<std::size_t>(match.start()), static_cast<std::size_t>(match.end()),
                             static_cast<std::size_t>(content ? match.start(1) : match.end()),
                             static_cast<std::size_t>(content ? match.end(1) : match.end())});
        }
        return found;
    } catch (const support::RegexLimitError&) {
        found.clear();
    }
    std::size_t position = 0;
    while (auto open = internal::search_from(*pattern.open, text, position)) {
        Block block;
        block.start = static_cast<std::size_t>(open->start());
        block.content_start = static_cast<std::size_t>(open->end());
        block.content_end = block.end = text.size();
        if (auto close = internal::search_from(*pattern.close, text, block.content_start)) {
            block.content_end = static_cast<std::size_t>(close->start());
            block.end = static_cast<std::size_t>(close->end());
        }
        found.push_back(block);
        position = block.end;
    }
    return found;
}

// The text with every block replaced by what `replacement` makes of its content.
template <typename Replacement>
std::string replaced(std::string_view text, const std::vector<Block>& found, Replacement&& replacement) {
    std::string out;
    std::size_t position = 0;
    for (const Block& block : found) {
        out.append(text.substr(position, block.start - position));
        out += replacement(text.substr(block.content_start, block.content_end - block.content_start));
        position = block.end;
    }
    out.append(text.substr(position));
    return out;
}

// The keys whose value is an item's main text, and its details, in order.
constexpr std::array<std::string_view, 8> MAIN_KEYS{
    "what", "headline", "title", "ref", "branch", "name", "repo", "path"};
constexpr std::array<std::string_view, 5> DETAIL_KEYS{"count", "port", "project", "pr", "branch"};

// The text without wrapper tags, white space collapsed. A text on which the
// pattern runs into the engine's limit (a tag left open for some 500,000
// characters) keeps its tags.
std::string without_wrappers(std::string_view text) {
    try {
        return collapse(WRAPPER.sub(" ", text));
    } catch (const support::RegexLimitError&) {
        return collapse(text);
    }
}

}  // namespace

namespace internal {

void add_text_patterns(std::vector<const support::Regex*>& out) {
    out.insert(out.end(), {&REMINDER, &PASTE, &WRAPPER, &REMINDER_OPEN, &REMINDER_CLOSE, &PASTE_OPEN, &PASTE_CLOSE});
}

}  // namespace internal

bool present(const Json& value) { return support::is_truthy(value); }

std::string text_of(const Json& value) { return value.is_null() ? std::string() : support::python_str(value); }

std::string collapse(std::string_view text) { return support::join(support::split_white_space(text), " "); }

std::string clean_prompt(const Json& text) {
    // A prompt kept before prompts were scrubbed shows no secret either.
    const std::string whole = redact::without_secrets_here(internal::valid_text(text_of(text)));
    const std::string rest = replaced(whole, blocks(REMINDER_BLOCKS, whole), [](std::string_view) { return " "; });
    const std::vector<Block> pastes = blocks(PASTE_BLOCKS, rest);

    std::vector<std::string> contents;
    for (const Block& block : pastes)
        contents.push_back(rest.substr(block.content_start, block.content_end - block.content_start));
    const std::string pasted = without_wrappers(support::join(contents, " "));

    const std::string typed = without_wrappers(replaced(rest, pastes, [](std::string_view) { return " "; }));
    if (!typed.empty()) {
        auto in_place = [](std::string_view content) { return " " + std::string(content) + " "; };
        return without_wrappers(replaced(rest, pastes, in_place));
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
    const Json& ref = internal::member(item, "ref");
    const Json& words = internal::member(item, "words");
    const Json& name = internal::member(item, "name");
    const Json& port = internal::member(item, "port");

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
        if (present(internal::member(item, key))) {
            main = internal::member(item, key);
            break;
        }
    }
    std::vector<std::string> details;
    for (std::string_view key : DETAIL_KEYS) {
        const Json& value = internal::member(item, key);
        if (!present(value) || value == main || value.is_object() || value.is_array()) continue;
        details.push_back(std::string(key) + " " + text_of(value));
    }
    std::string text = one_line(main);
    if (!details.empty()) text += " (" + support::join(details, ", ") + ")";
    return one_line(text);
}

}  // namespace quelt_local::today
