// Writing a changed JSON document over the text it was read from: the text is
// read into the places of its values (no values are built), and each value is
// written again only where the new document differs from it.
#include "support/json_edit.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "support/text.h"

namespace support {
namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
// The indentation of one level when the text shows none (a one-line document).
constexpr std::string_view DEFAULT_INDENT_UNIT = "  ";
// Arrays whose items are matched one with another by the longest common run
// only up to this many pairs; longer ones are matched place by place.
constexpr std::size_t MAX_MATCHED_PAIRS = 250000;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// One value of the text, by place. A member or item ("entry") runs from just
// after the opening bracket or comma before it to just before the comma or
// closing bracket after it: its lead (white space), for a member the key and
// the colon with its blanks, the value, and its trail (white space).
struct Entry {
    std::size_t piece_begin = 0;
    std::size_t key_begin = 0;  // members only
    std::size_t key_end = 0;    // members only
    std::size_t value = 0;      // the index of the value's node
    std::size_t piece_end = 0;
};

struct Node {
    enum class Kind { Object, Array, Scalar };
    Kind kind = Kind::Scalar;
    std::size_t begin = 0;
    std::size_t end = 0;
    std::vector<Entry> entries;
};

// Reads the places of the values of a text already known to be JSON.
class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}

    // The index of the root node; nodes() holds every node.
    std::size_t scan() {
        blanks();
        return value();
    }
    std::vector<Node>& nodes() { return nodes_; }

private:
    void blanks() {
        while (at_ < text_.size() && is_blank(text_[at_])) ++at_;
    }

    char current() const {
        if (at_ >= text_.size()) throw JsonError("Expecting value: the text ends early");
        return text_[at_];
    }

    void string_token() {
        ++at_;  // the opening quote
        while (current() != '"') at_ += current() == '\\' ? 2 : 1;
        ++at_;
    }

    std::size_t value() {
        const std::size_t index = nodes_.size();
        nodes_.push_back(Node{});
        nodes_[index].begin = at_;
        const char first = current();
        if (first == '{' || first == '[') {
            const bool object = first == '{';
            const char closing = object ? '}' : ']';
            nodes_[index].kind = object ? Node::Kind::Object : Node::Kind::Array;
            ++at_;
            std::vector<Entry> entries;
            while (true) {
                Entry entry;
                entry.piece_begin = at_;
                blanks();
                if (current() == closing && entries.empty()) {
                    ++at_;
                    break;
                }
                if (object) {
                    entry.key_begin = at_;
                    string_token();
                    entry.key_end = at_;
                    blanks();
                    if (current() != ':') throw JsonError("Expecting ':' delimiter");
                    ++at_;
                    blanks();
                }
                entry.value = value();
                blanks();
                entry.piece_end = at_;
                entries.push_back(entry);
                if (current() == ',') {
                    ++at_;
                    continue;
                }
                if (current() != closing) throw JsonError("Expecting ',' delimiter");
                ++at_;
                break;
            }
            nodes_[index].entries = std::move(entries);
        } else if (first == '"') {
            string_token();
        } else {
            while (at_ < text_.size() && !is_blank(text_[at_]) && text_[at_] != ',' && text_[at_] != ']' &&
                   text_[at_] != '}') {
                ++at_;
            }
        }
        nodes_[index].end = at_;
        return index;
    }

    std::string_view text_;
    std::size_t at_ = 0;
    std::vector<Node> nodes_;
};

class Editor {
public:
    Editor(std::string_view text, std::vector<Node> nodes, std::size_t root)
        : text_(text), nodes_(std::move(nodes)), root_(root) {
        newline_ = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
        unit_ = indent_unit();
        one_line_document_ = slice(nodes_[root]).find('\n') == std::string_view::npos;
    }

    std::string edit(const Json& target) {
        const Node& root = nodes_[root_];
        return std::string(text_.substr(0, root.begin)) + render(root_, target, line_indent(root.begin)) +
               std::string(text_.substr(root.end));
    }

private:
    std::string_view slice(const Node& node) const { return text_.substr(node.begin, node.end - node.begin); }
    std::string_view between(std::size_t begin, std::size_t end) const { return text_.substr(begin, end - begin); }

    Json value_of(const Node& node) const { return parse_json(slice(node)); }

    // The blanks that begin the line holding `position`.
    std::string line_indent(std::size_t position) const {
        std::size_t start = position;
        while (start > 0 && text_[start - 1] != '\n') --start;
        std::size_t end = start;
        while (end < position && (text_[end] == ' ' || text_[end] == '\t')) ++end;
        return std::string(text_.substr(start, end - start));
    }

    // The indentation of one level: what the first entry on a line of its
    // own is indented past its container's line.
    std::string indent_unit() const {
        for (const Node& node : nodes_) {
            for (const Entry& entry : node.entries) {
                const std::string_view lead =
                    between(entry.piece_begin, node.kind == Node::Kind::Object ? entry.key_begin
                                                                               : nodes_[entry.value].begin);
                const std::size_t line = lead.rfind('\n');
                if (line == std::string_view::npos) continue;
                const std::string_view inner = lead.substr(line + 1);
                const std::string outer = line_indent(node.begin);
                if (inner.size() > outer.size() && inner.starts_with(outer)) return std::string(inner.substr(outer.size()));
            }
        }
        return std::string(DEFAULT_INDENT_UNIT);
    }

    // A value written anew: on one line, or laid out with the file's
    // indentation unit and line ends, its later lines indented from `indent`.
    std::string fresh(const Json& value, const std::string& indent, bool one_line) const {
        if (one_line) return dump_json(value);
        const std::string plain = dump_json(value, {.indent = 1});
        std::string out;
        bool first = true;
        for (const std::string& line : split(plain, "\n")) {
            std::size_t depth = 0;
            while (depth < line.size() && line[depth] == ' ') ++depth;
            if (!first) out += newline_ + indent;
            first = false;
            for (std::size_t level = 0; level < depth; ++level) out += unit_;
            out += line.substr(depth);
        }
        return out;
    }

    struct Piece {
        std::string core;        // lead, key and colon, value
        std::size_t lead = 0;    // the length of the lead in `core`
        std::string trail;       // the white space before the comma that follows
        bool last_original = false;  // it closed the container in the original
    };

    // The lead, colon and layout of an entry added to `node`.
    struct NewEntryLayout {
        std::string lead;
        std::string colon = ": ";
        std::string indent;
        bool one_line = false;
    };

    NewEntryLayout new_entry_layout(const Node& node, const std::string& indent, bool one_line) const {
        NewEntryLayout layout;
        layout.one_line = one_line;
        const bool object = node.kind == Node::Kind::Object;
        // The last entry shows the layout best: its lead follows a comma.
        const Entry* model = node.entries.empty() ? nullptr : &node.entries.back();
        if (model != nullptr) {
            const std::size_t start = object ? model->key_begin : nodes_[model->value].begin;
            layout.lead = std::string(between(model->piece_begin, start));
            if (object) layout.colon = std::string(between(model->key_end, nodes_[model->value].begin));
            layout.indent = line_indent(start);
            if (node.entries.size() == 1 && one_line && layout.lead.empty()) layout.lead = " ";
        } else if (one_line) {
            layout.lead = "";
        } else {
            layout.indent = indent + unit_;
            layout.lead = newline_ + layout.indent;
        }
        return layout;
    }

    // The closing white space of `node` once it holds `count` entries.
    std::string closing(const Node& node, const std::string& indent, bool one_line, std::size_t count) const {
        if (!node.entries.empty()) {
            const Entry& last = node.entries.back();
            return std::string(between(nodes_[last.value].end, last.piece_end));
        }
        if (count == 0) return std::string(between(node.begin + 1, node.end - 1));
        return one_line ? std::string() : newline_ + indent;
    }

    std::string assemble(const Node& node, const std::vector<Piece>& pieces, const std::string& indent,
                         bool one_line) const {
        const bool object = node.kind == Node::Kind::Object;
        std::string out(1, object ? '{' : '[');
        for (std::size_t index = 0; index < pieces.size(); ++index) {
            // The first entry keeps the lead that follows the opening bracket.
            if (index == 0 && !node.entries.empty()) {
                const Entry& first = node.entries.front();
                out += between(first.piece_begin, object ? first.key_begin : nodes_[first.value].begin);
                out += std::string_view(pieces[index].core).substr(pieces[index].lead);
            } else {
                out += pieces[index].core;
            }
            if (index + 1 < pieces.size()) {
                if (!pieces[index].last_original) out += pieces[index].trail;
                out += ',';
            }
        }
        if (pieces.empty() && !node.entries.empty()) {
            out += object ? '}' : ']';
            return out;
        }
        out += closing(node, indent, one_line, pieces.size());
        out += object ? '}' : ']';
        return out;
    }

    Piece kept_piece(const Node& node, std::size_t index, std::optional<std::string> value_text) const {
        const Entry& entry = node.entries[index];
        const Node& value = nodes_[entry.value];
        Piece piece;
        piece.lead = (node.kind == Node::Kind::Object ? entry.key_begin : value.begin) - entry.piece_begin;
        piece.core = std::string(between(entry.piece_begin, value.begin));
        piece.core += value_text ? *value_text : std::string(slice(value));
        piece.trail = std::string(between(value.end, entry.piece_end));
        piece.last_original = index + 1 == node.entries.size();
        return piece;
    }

    std::string render(std::size_t index, const Json& target, const std::string& indent) {
        const Node& node = nodes_[index];
        const bool object = node.kind == Node::Kind::Object && target.is_object();
        const bool array = node.kind == Node::Kind::Array && target.is_array();
        if (same_json(value_of(node), target)) return std::string(slice(node));
        // An empty container takes the document's layout (an empty document
        // is laid out on lines); one with entries keeps its own.
        const bool one_line = node.entries.empty() ? one_line_document_ && index != root_
                                                   : slice(node).find('\n') == std::string_view::npos;
        if (object) return render_object(node, target, indent, one_line);
        if (array) return render_array(node, target, indent, one_line);
        return fresh(target, indent, one_line_document_ || enclosing_one_line_);
    }

    std::string render_object(const Node& node, const Json& target, const std::string& indent, bool one_line) {
        // A repeated key: its last occurrence holds the value; the earlier
        // ones stay while the key does and go with it.
        std::vector<std::string> keys;
        keys.reserve(node.entries.size());
        for (const Entry& entry : node.entries)
            keys.push_back(parse_json(between(entry.key_begin, entry.key_end)).get<std::string>());
        std::vector<Piece> pieces;
        for (std::size_t position = 0; position < node.entries.size(); ++position) {
            const auto found = target.find(keys[position]);
            if (found == target.end()) continue;
            const bool last_occurrence =
                std::find(keys.begin() + static_cast<std::ptrdiff_t>(position) + 1, keys.end(), keys[position]) ==
                keys.end();
            if (!last_occurrence) {
                pieces.push_back(kept_piece(node, position, std::nullopt));
                continue;
            }
            const Entry& entry = node.entries[position];
            pieces.push_back(kept_piece(node, position, inner(entry.value, *found, one_line, entry.key_begin)));
        }
        const NewEntryLayout layout = new_entry_layout(node, indent, one_line);
        for (auto member = target.begin(); member != target.end(); ++member) {
            if (std::find(keys.begin(), keys.end(), member.key()) != keys.end()) continue;
            Piece piece;
            piece.lead = layout.lead.size();
            piece.core = layout.lead + dump_json(Json(member.key())) + layout.colon +
                         fresh(member.value(), layout.indent, layout.one_line);
            pieces.push_back(std::move(piece));
        }
        return assemble(node, pieces, indent, one_line);
    }

    std::string render_array(const Node& node, const Json& target, const std::string& indent, bool one_line) {
        const std::size_t old_count = node.entries.size();
        const std::size_t new_count = target.size();
        std::vector<Json> values;
        values.reserve(old_count);
        for (const Entry& entry : node.entries) values.push_back(value_of(nodes_[entry.value]));

        // The longest common run of equal items anchors the rest.
        std::vector<std::pair<std::size_t, std::size_t>> anchors;
        if (old_count * new_count <= MAX_MATCHED_PAIRS) {
            std::vector<std::uint32_t> longest((old_count + 1) * (new_count + 1), 0);
            auto at = [&](std::size_t old_index, std::size_t new_index) -> std::uint32_t& {
                return longest[old_index * (new_count + 1) + new_index];
            };
            for (std::size_t old_index = old_count; old_index-- > 0;) {
                for (std::size_t new_index = new_count; new_index-- > 0;) {
                    at(old_index, new_index) = same_json(values[old_index], target[new_index])
                                                   ? at(old_index + 1, new_index + 1) + 1
                                                   : std::max(at(old_index + 1, new_index), at(old_index, new_index + 1));
                }
            }
            std::size_t old_index = 0;
            std::size_t new_index = 0;
            while (old_index < old_count && new_index < new_count) {
                if (same_json(values[old_index], target[new_index])) {
                    anchors.emplace_back(old_index++, new_index++);
                } else if (at(old_index + 1, new_index) >= at(old_index, new_index + 1)) {
                    ++old_index;
                } else {
                    ++new_index;
                }
            }
        }
        anchors.emplace_back(old_count, new_count);

        const NewEntryLayout layout = new_entry_layout(node, indent, one_line);
        std::vector<Piece> pieces;
        std::size_t old_index = 0;
        std::size_t new_index = 0;
        for (const auto& [old_anchor, new_anchor] : anchors) {
            // Between two anchors, items are changed in place, then dropped or added.
            while (old_index < old_anchor && new_index < new_anchor) {
                const Entry& entry = node.entries[old_index];
                pieces.push_back(kept_piece(node, old_index,
                                            inner(entry.value, target[new_index], one_line, nodes_[entry.value].begin)));
                ++old_index;
                ++new_index;
            }
            old_index = old_anchor;
            for (; new_index < new_anchor; ++new_index) {
                Piece piece;
                piece.lead = layout.lead.size();
                piece.core = layout.lead + fresh(target[new_index], layout.indent, layout.one_line);
                pieces.push_back(std::move(piece));
            }
            if (old_anchor < old_count) pieces.push_back(kept_piece(node, old_anchor, std::nullopt));
            old_index = old_anchor + 1;
            new_index = new_anchor + 1;
        }
        return assemble(node, pieces, indent, one_line);
    }

    // A value inside a container, written over its own text.
    std::string inner(std::size_t index, const Json& target, bool one_line, std::size_t line_of) {
        const bool outer = enclosing_one_line_;
        enclosing_one_line_ = one_line;
        std::string text = render(index, target, line_indent(line_of));
        enclosing_one_line_ = outer;
        return text;
    }

    std::string_view text_;
    std::vector<Node> nodes_;
    std::size_t root_;
    std::string newline_;
    std::string unit_;
    bool one_line_document_ = false;
    bool enclosing_one_line_ = false;
};

}  // namespace

std::string edit_json_text(std::string_view original, const Json& target) {
    std::string_view body = original;
    const bool marked = body.starts_with(BYTE_ORDER_MARK);
    if (marked) body.remove_prefix(BYTE_ORDER_MARK.size());
    parse_json(body);  // only a JSON text is edited
    Scanner scanner(body);
    const std::size_t root = scanner.scan();
    Editor editor(body, std::move(scanner.nodes()), root);
    std::string edited = editor.edit(target);
    return marked ? std::string(BYTE_ORDER_MARK) + edited : edited;
}

}  // namespace support
