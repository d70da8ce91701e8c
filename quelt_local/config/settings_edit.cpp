// Writing changed settings back into the text of local.yaml: only the keys
// whose value changed are written, in place; a mapping is changed key by key
// and a list entry by entry, so the user's comments, layout, order and any
// value the settings check refuses stay as they are.
#include <algorithm>
#include <functional>
#include <optional>

#include "quelt_local/config/config.h"
#include "quelt_local/config/settings_text.h"
#include "support/text.h"

namespace quelt_local::config {

namespace {

// One replacement of a stretch of the text.
struct Edit {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string text;
};

// The items of a block sequence: the stretch of each, from its dash's line,
// and the column of the dashes.
struct ItemSpans {
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    std::size_t dash_column = 0;
};

// Whether the key path `path` or a key below it is among `paths`.
bool touches(const std::vector<std::string>& paths, const std::string& path) {
    return std::any_of(paths.begin(), paths.end(), [&](const std::string& named) {
        return named == path || named.starts_with(path + ".") || named.starts_with(path + "[");
    });
}

class SettingsEditor {
public:
    SettingsEditor(std::string_view text, const TextLayout& layout, const std::vector<std::string>& keys,
                   const std::vector<SettingProblem>& problems)
        : text_(text), layout_(layout), keys_(keys) {
        for (const SettingProblem& problem : problems) refused_.push_back(problem.key);
    }

    // The edits that make the root mapping say `after` instead of `before`;
    // none when the text can't be edited in place.
    std::optional<std::vector<Edit>> edits(const Value& document, const Value& before, const Value& after) {
        if (!layout_.root) {
            // A file of comments only: the changed keys go at its end.
            std::vector<Edit> added;
            for (std::size_t index = 0; index < after.size(); ++index) {
                const Value* old = before.find(after.key_at(index).as_string());
                if (old && *old == after.value_at(index)) continue;
                added.push_back(insertion(text_.size(), entry_text(after.key_at(index).as_string(),
                                                                   after.value_at(index), "")));
            }
            return added;
        }
        const TextNode& root = layout_.nodes[*layout_.root];
        if (root.kind != TextNode::Kind::Mapping || !root.block) return std::nullopt;
        std::vector<Edit> made;
        if (!edit_mapping(root, "", document, before, after, made)) return std::nullopt;
        return made;
    }

private:
    const TextNode& at(std::size_t index) const { return layout_.nodes[index]; }

    std::size_t line_start(std::size_t position) const {
        while (position > 0 && text_[position - 1] != '\n') --position;
        return position;
    }

    // Just past the line end of the line holding `position` (the text's end
    // when it has none).
    std::size_t line_end(std::size_t position) const {
        const std::size_t found = text_.find('\n', position);
        return found == std::string_view::npos ? text_.size() : found + 1;
    }

    bool only_blanks(std::size_t begin, std::size_t end) const {
        for (std::size_t index = begin; index < end; ++index)
            if (text_[index] != ' ') return false;
        return true;
    }

    // `text` with `indent` in front of each of its lines.
    static std::string indented(const std::string& text, const std::string& indent) {
        std::string out;
        for (const std::string& line : support::split(text, "\n")) {
            if (line.empty()) continue;
            out += indent + line + "\n";
        }
        return out;
    }

    static std::string entry_text(const std::string& key, const Value& value, const std::string& indent) {
        Value map = Value::map();
        map.set(key, value);
        return indented(emit_yaml(map), indent);
    }

    // A scalar written as it stands after "key: " on one line; none when the
    // writer would fold it over several lines.
    static std::optional<std::string> scalar_text(const Value& value) {
        if (value.is_list() || value.is_map()) return std::nullopt;
        Value map = Value::map();
        map.set("k", value);
        const std::string line = emit_yaml(map);
        if (!line.starts_with("k: ") || line.find('\n') != line.size() - 1) return std::nullopt;
        return line.substr(3, line.size() - 4);
    }

    Edit insertion(std::size_t position, std::string text) const {
        if (position == text_.size() && !text_.empty() && text_.back() != '\n') text = "\n" + text;
        return {position, position, std::move(text)};
    }

    // Whether the key `path` must be written though its value reads the same:
    // the change names it and it holds a refused value.
    bool forced(const std::string& path) const { return touches(keys_, path) && touches(refused_, path); }

    static std::string joined_path(const std::string& parent, const std::string& key) {
        return parent.empty() ? key : parent + "." + key;
    }

    // The stretch of one entry of a block mapping: from its line's start past
    // its value's last line; none when the key does not begin its line.
    std::optional<std::pair<std::size_t, std::size_t>> entry_span(const TextNode& mapping, std::size_t entry) const {
        const std::size_t key = mapping.key_begins[entry];
        const std::size_t start = line_start(key);
        if (!only_blanks(start, key)) return std::nullopt;
        // An empty value has no place of its own: the entry ends with its key's line.
        const TextNode& value = at(mapping.children[entry]);
        return std::pair{start, line_end(value.end > value.begin ? std::max(value.end, key) : key)};
    }

    bool edit_mapping(const TextNode& mapping, const std::string& path, const Value& document, const Value& before,
                      const Value& after, std::vector<Edit>& made) {
        std::vector<std::string> names;
        for (const Value& key : after.keys()) names.push_back(key.as_string());
        for (const Value& key : before.keys())
            if (!after.find(key.as_string())) names.push_back(key.as_string());
        std::size_t kept = mapping.keys.size();
        std::vector<Edit> local;
        for (const std::string& name : names) {
            const std::string key_path = joined_path(path, name);
            const Value* old_value = before.find(name);
            const Value* new_value = after.find(name);
            const bool same = old_value && new_value ? *old_value == *new_value : old_value == new_value;
            if (same && !forced(key_path)) continue;
            std::optional<std::size_t> entry;
            for (std::size_t index = 0; index < mapping.keys.size(); ++index)
                if (mapping.keys[index] == name) entry = index;  // the last one holds the value
            if (!entry) {
                if (!new_value) continue;
                const std::string indent(mapping.key_begins.front() - line_start(mapping.key_begins.front()), ' ');
                local.push_back(insertion(line_end(mapping.end), entry_text(name, *new_value, indent)));
                ++kept;
                continue;
            }
            const std::optional<std::pair<std::size_t, std::size_t>> span = entry_span(mapping, *entry);
            if (!span) return false;
            if (!new_value) {
                local.push_back({span->first, span->second, ""});
                --kept;
                continue;
            }
            const Value* source = document.is_map() ? document.find(name) : nullptr;
            if (!edit_value(mapping, *entry, *span, key_path, source, old_value, *new_value, local)) return false;
        }
        if (kept == 0) return false;  // an emptied block mapping is written whole by the caller
        made.insert(made.end(), local.begin(), local.end());
        return true;
    }

    // Writes the value of one entry of a block mapping.
    bool edit_value(const TextNode& mapping, std::size_t entry, std::pair<std::size_t, std::size_t> span,
                    const std::string& key_path, const Value* source, const Value* old_value, const Value& new_value,
                    std::vector<Edit>& made) {
        const TextNode& value = at(mapping.children[entry]);
        const std::string name = mapping.keys[entry];
        const std::string indent(mapping.key_begins[entry] - span.first, ' ');
        const Edit whole{span.first, span.second, entry_text(name, new_value, indent)};
        if (source && old_value) {
            std::vector<Edit> inner;
            const bool done =
                (value.kind == TextNode::Kind::Mapping && value.block && source->is_map() && old_value->is_map() &&
                 new_value.is_map() && edit_mapping(value, key_path, *source, *old_value, new_value, inner)) ||
                (value.kind == TextNode::Kind::Sequence && value.block && source->is_list() && old_value->is_list() &&
                 new_value.is_list() && edit_list(value, key_path, *source, *old_value, new_value, inner));
            if (done) {
                made.insert(made.end(), inner.begin(), inner.end());
                return true;
            }
        }
        if (value.kind == TextNode::Kind::Scalar && value.end > value.begin) {
            if (const std::optional<std::string> scalar = scalar_text(new_value)) {
                made.push_back({value.begin, value.end, *scalar});  // a comment after it stays
                return true;
            }
        }
        made.push_back(whole);
        return true;
    }

    // The stretch of each item of a block sequence, from its dash's line;
    // none when a dash does not begin its line.
    std::optional<ItemSpans> item_spans(const TextNode& sequence) const {
        ItemSpans items;
        for (std::size_t child : sequence.children) {
            const TextNode& item = at(child);
            std::size_t dash = item.begin;
            while (dash > 0 && text_[dash - 1] == ' ') --dash;
            if (dash == 0 || text_[dash - 1] != '-') return std::nullopt;
            --dash;
            const std::size_t start = line_start(dash);
            if (!only_blanks(start, dash)) return std::nullopt;
            if (items.spans.empty()) items.dash_column = dash - start;
            items.spans.emplace_back(start, line_end(item.end > item.begin ? item.end : dash));
        }
        if (items.spans.empty()) return std::nullopt;
        return items;
    }

    bool edit_list(const TextNode& sequence, const std::string& key_path, const Value& source, const Value& before,
                   const Value& after, std::vector<Edit>& made) const {
        if (source.items().size() != sequence.children.size()) return false;
        // Which item of the text gave which entry of the settings.
        std::vector<std::size_t> origin;
        for (std::size_t index = 0; index < source.items().size(); ++index) {
            if (read_list_entry(key_path, source.items()[index])) origin.push_back(index);
        }
        if (origin.size() != before.items().size()) return false;
        for (std::size_t index = 0; index < origin.size(); ++index)
            if (!(*read_list_entry(key_path, source.items()[origin[index]]) == before.items()[index])) return false;

        const std::optional<ItemSpans> items = item_spans(sequence);
        if (!items) return false;
        const std::vector<std::pair<std::size_t, std::size_t>>& spans = items->spans;
        const std::string indent(items->dash_column, ' ');

        // The longest common run of the entries before and after anchors the rest.
        const std::vector<Value>& old_items = before.items();
        const std::vector<Value>& new_items = after.items();
        const std::size_t old_count = old_items.size();
        const std::size_t new_count = new_items.size();
        std::vector<std::size_t> longest((old_count + 1) * (new_count + 1), 0);
        auto cell = [&](std::size_t old_index, std::size_t new_index) -> std::size_t& {
            return longest[old_index * (new_count + 1) + new_index];
        };
        for (std::size_t old_index = old_count; old_index-- > 0;)
            for (std::size_t new_index = new_count; new_index-- > 0;)
                cell(old_index, new_index) = old_items[old_index] == new_items[new_index]
                                                 ? cell(old_index + 1, new_index + 1) + 1
                                                 : std::max(cell(old_index + 1, new_index), cell(old_index, new_index + 1));
        std::size_t left = source.items().size();
        std::size_t old_index = 0;
        std::size_t new_index = 0;
        // Where an added entry goes: after the text's item of the entry before it.
        std::size_t place = spans.front().first;
        while (old_index < old_count || new_index < new_count) {
            if (old_index < old_count && new_index < new_count && old_items[old_index] == new_items[new_index]) {
                place = spans[origin[old_index]].second;
                ++old_index;
                ++new_index;
            } else if (old_index < old_count &&
                       (new_index == new_count || cell(old_index + 1, new_index) >= cell(old_index, new_index + 1))) {
                made.push_back({spans[origin[old_index]].first, spans[origin[old_index]].second, ""});
                place = spans[origin[old_index]].second;
                --left;
                ++old_index;
            } else {
                Value item = Value::list();
                item.push_back(new_items[new_index]);
                made.push_back(insertion(place, indented(emit_yaml(item), indent)));
                ++left;
                ++new_index;
            }
        }
        return left > 0;  // an emptied block list is written whole by the caller
    }

    std::string_view text_;
    const TextLayout& layout_;
    const std::vector<std::string>& keys_;
    std::vector<std::string> refused_;
};

// The text with the edits made, from its end backwards; texts added at one
// place stand in the order they were made.
std::string applied(std::string_view text, const std::vector<Edit>& edits) {
    std::vector<std::size_t> order(edits.size());
    for (std::size_t index = 0; index < order.size(); ++index) order[index] = index;
    std::sort(order.begin(), order.end(), [&](std::size_t left, std::size_t right) {
        if (edits[left].begin != edits[right].begin) return edits[left].begin > edits[right].begin;
        return left > right;
    });
    std::string out(text);
    for (std::size_t index : order) out.replace(edits[index].begin, edits[index].end - edits[index].begin, edits[index].text);
    return out;
}

}  // namespace

std::string edited_settings(const std::string& text, const Config& before, const Config& after,
                            const std::vector<std::string>& keys, const std::vector<SettingProblem>& problems) {
    const Value document = parse_yaml(text);
    const TextLayout layout = text_layout(text);
    SettingsEditor editor(text, layout, keys, problems);
    const std::optional<std::vector<Edit>> edits = editor.edits(document, before.to_dict(), after.to_dict());
    if (edits) {
        std::string edited = applied(text, *edits);
        // Written in place only when the text then reads as the new settings.
        try {
            Value reread = parse_yaml(edited);
            if (!reread.truthy()) reread = Value::map();
            if (check_dict(reread).config == after) return edited;
        } catch (const ConfigError&) {
        }
    }
    return render(after);
}

}  // namespace quelt_local::config
