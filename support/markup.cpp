// Elements of tag markup inside free text.
#include "support/markup.h"

#include <cstring>
#include <optional>

namespace support {
namespace {

constexpr std::size_t NONE = std::string_view::npos;

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `text` holds `name` at `at`, letter case aside.
bool name_at(std::string_view text, std::size_t at, std::string_view name) {
    if (text.size() - at < name.size()) return false;
    for (std::size_t index = 0; index < name.size(); ++index)
        if (ascii_lower(text[at + index]) != ascii_lower(name[index])) return false;
    return true;
}

// Whether the opening tag that ends just before `end` closes itself ("/>").
bool self_closing(std::string_view text, std::size_t end) { return text[end - 2] == '/'; }

// The text's tags read at its "<" characters. The ">" that ends an opening
// tag's attributes is looked for once per stretch of text, so a text full of
// opening tags that never end is still read in linear time.
class TagReader {
public:
    explicit TagReader(std::string_view text) : text_(text) {}

    // The end of the opening tag `<name …>` that starts at `at`, if one does.
    std::optional<std::size_t> opening(std::size_t at, std::string_view name) {
        const std::size_t after = at + 1;
        if (!name_at(text_, after, name)) return std::nullopt;
        const std::size_t next = after + name.size();
        if (next >= text_.size()) return std::nullopt;
        if (text_[next] == '>') return next + 1;
        if (!markup_blank(text_[next]) && text_[next] != '/') return std::nullopt;
        const std::size_t close = angle_after(next);
        if (close == NONE) return std::nullopt;
        return close + 1;
    }

    // The end of the closing tag `</name >` that starts at `at`, if one does.
    std::optional<std::size_t> closing(std::size_t at, std::string_view name) const {
        if (at + 1 >= text_.size() || text_[at + 1] != '/') return std::nullopt;
        if (!name_at(text_, at + 2, name)) return std::nullopt;
        std::size_t next = at + 2 + name.size();
        while (next < text_.size() && markup_blank(text_[next])) ++next;
        if (next >= text_.size() || text_[next] != '>') return std::nullopt;
        return next + 1;
    }

    // The next "<" from `from`, or NONE.
    std::size_t next_tag(std::size_t from) const {
        if (from >= text_.size()) return NONE;
        const void* found = std::memchr(text_.data() + from, '<', text_.size() - from);
        return found ? static_cast<std::size_t>(static_cast<const char*>(found) - text_.data()) : NONE;
    }

private:
    // The first ">" at or after `from`; the answer of the last search is kept
    // while it still lies ahead.
    std::size_t angle_after(std::size_t from) {
        if (searched_ && (angle_ == NONE || angle_ >= from) && from >= searched_from_) return angle_;
        const void* found = std::memchr(text_.data() + from, '>', text_.size() - from);
        angle_ = found ? static_cast<std::size_t>(static_cast<const char*>(found) - text_.data()) : NONE;
        searched_ = true;
        searched_from_ = from;
        return angle_;
    }

    std::string_view text_;
    bool searched_ = false;
    std::size_t searched_from_ = 0;
    std::size_t angle_ = NONE;
};

}  // namespace

bool markup_blank(char byte) {
    return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r' || byte == '\f' || byte == '\v';
}

std::vector<ElementSpan> markup_elements(std::string_view text, std::span<const MarkupElement> kinds) {
    std::vector<ElementSpan> found;
    TagReader tags(text);
    std::size_t at = tags.next_tag(0);
    while (at != NONE) {
        // Outside every element: an opening tag starts one, a closing tag stands alone.
        std::optional<std::size_t> inside;
        std::size_t kind = 0;
        for (; kind < kinds.size(); ++kind) {
            if (std::optional<std::size_t> end = tags.closing(at, kinds[kind].name)) {
                found.push_back({at, *end, kind});
                break;
            }
            if ((inside = tags.opening(at, kinds[kind].name))) break;
        }
        if (kind == kinds.size()) {
            at = tags.next_tag(at + 1);
            continue;
        }
        if (!inside) {
            at = tags.next_tag(found.back().end);
            continue;
        }
        if (self_closing(text, *inside)) {
            // A self-closing tag: an empty element.
            found.push_back({at, *inside, kind});
            at = tags.next_tag(*inside);
            continue;
        }

        const MarkupElement& element = kinds[kind];
        ElementSpan span{at, text.size(), kind};
        std::size_t depth = 1;
        std::string_view child;  // the verbatim child the scan is in, if any
        std::size_t position = tags.next_tag(*inside);
        while (position != NONE) {
            std::size_t next = position + 1;
            if (!child.empty()) {
                if (std::optional<std::size_t> end = tags.closing(position, child)) {
                    child = {};
                    next = *end;
                }
            } else if (std::optional<std::size_t> end = tags.closing(position, element.name)) {
                next = *end;
                if (--depth == 0) {
                    span.end = *end;
                    break;
                }
            } else if (std::optional<std::size_t> end = tags.opening(position, element.name)) {
                if (!self_closing(text, *end)) ++depth;
                next = *end;
            } else {
                for (std::string_view name : element.verbatim_children) {
                    if (std::optional<std::size_t> end = tags.opening(position, name)) {
                        if (!self_closing(text, *end)) child = name;
                        next = *end;
                        break;
                    }
                }
            }
            position = tags.next_tag(next);
        }
        found.push_back(span);
        at = tags.next_tag(span.end);
    }
    return found;
}

std::string_view markup_child(std::string_view text, std::string_view name) {
    TagReader tags(text);
    for (std::size_t at = tags.next_tag(0); at != NONE; at = tags.next_tag(at + 1)) {
        const std::optional<std::size_t> start = tags.opening(at, name);
        if (!start) continue;
        for (std::size_t end = tags.next_tag(*start); end != NONE; end = tags.next_tag(end + 1))
            if (tags.closing(end, name)) return text.substr(*start, end - *start);
        return {};
    }
    return {};
}

}  // namespace support
