/*
 * Turns Python source into a tree of nodes shaped like Python's own syntax tree, using tree-sitter
 * for the grammar and a mapper that rebuilds its output. parse() checks the text, evens out line
 * ends, runs tree-sitter and hands the root to Mapper, whose statement, target and expression
 * methods call each other downwards and allocate each node in one Tree. Whatever cannot be mapped
 * exactly throws Refused, which parse() turns into an empty result, so callers never see a
 * half-built tree. Nodes refer to each other by plain pointers into that Tree, which must
 * therefore outlive them. The accessors, walk() and dump() then read the finished nodes without
 * changing them.
 */
#include "quelt_local/resources/python_syntax.h"

#include <tree_sitter/api.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <utility>

#include "support/text.h"

// Entry point of the Python grammar, declared by hand with C linkage so that the name matches the
// symbol the grammar library exports.
extern "C" const TSLanguage* tree_sitter_python(void);

namespace quelt_local::resources::python_syntax {

namespace {

// Indexed by the numeric value of Kind, so the order here must be that of the enum. The assertion
// below compares only the lengths: two swapped entries would still compile and give wrong names in
// kind_name() and dump().
constexpr std::string_view KIND_NAMES[] = {
    "Module", "FunctionDef", "AsyncFunctionDef", "ClassDef", "Return", "Delete", "Assign", "AugAssign",
    "AnnAssign", "For", "AsyncFor", "While", "If", "With", "AsyncWith", "Match", "Raise", "Try", "TryStar",
    "Assert", "Import", "ImportFrom", "Global", "Nonlocal", "Expr", "Pass", "Break", "Continue",
    "BoolOp", "NamedExpr", "BinOp", "UnaryOp", "Lambda", "IfExp", "Dict", "Set", "ListComp", "SetComp",
    "DictComp", "GeneratorExp", "Await", "Yield", "YieldFrom", "Compare", "Call", "FormattedValue",
    "JoinedStr", "Constant", "Attribute", "Subscript", "Starred", "Name", "List", "Tuple", "Slice",
    "Load", "Store", "Del",
    "And", "Or", "Add", "Sub", "Mult", "MatMult", "Div", "Mod", "Pow", "LShift", "RShift", "BitOr", "BitXor",
    "BitAnd", "FloorDiv", "Invert", "Not", "UAdd", "USub", "Eq", "NotEq", "Lt", "LtE", "Gt", "GtE", "Is",
    "IsNot", "In", "NotIn",
    "comprehension", "ExceptHandler", "arguments", "arg", "keyword", "alias", "withitem", "match_case",
    "MatchValue", "MatchSingleton", "MatchSequence", "MatchMapping", "MatchClass", "MatchStar", "MatchAs",
    "MatchOr",
};
static_assert(std::size(KIND_NAMES) == static_cast<std::size_t>(Kind::MatchOr) + 1);

// Returned by reference from Node::children() when a field is missing or is not a list. It has
// static storage so that the reference stays valid for the caller.
const std::vector<const Node*> NO_NODES;

// Thrown inside the mapping when the source is not clean Python 3; caught by parse().
struct Refused {};

// Marked as never returning, so functions with a result may end in it and conditional expressions
// may use it as "(refuse(), value)", where the value only supplies the type.
[[noreturn]] void refuse() { throw Refused{}; }

// ---- Literals ----------------------------------------------------------------------------

bool is_digit_in_base(char c, int base) {
    // The cast matters: passing a negative char, as bytes from 0x80 up can be, to isxdigit is
    // undefined.
    if (base == 16) return std::isxdigit(static_cast<unsigned char>(c)) != 0;
    if (base == 8) return c >= '0' && c <= '7';
    if (base == 2) return c == '0' || c == '1';
    return c >= '0' && c <= '9';
}

// Digits with single underscores between them (Python's digitpart and its
// base forms); the digits without underscores, or refused.
std::string digit_part(std::string_view text, int base) {
    // For example "1_000" gives "1000", while "_1", "1__0", "1_" and the empty text are refused.
    std::string digits;
    bool previous_underscore = true;  // no leading underscore
    for (char c : text) {
        if (c == '_') {
            if (previous_underscore) refuse();
            previous_underscore = true;
            continue;
        }
        if (!is_digit_in_base(c, base)) refuse();
        digits += c;
        previous_underscore = false;
    }
    // A flag that is still set here means the text ended in an underscore. Empty input leaves it
    // set too, from its starting value.
    if (digits.empty() || previous_underscore) refuse();
    return digits;
}

// Decimal text of a number written in base 2, 8 or 16 (any length).
std::string to_decimal(std::string_view digits, int base) {
    // Each digit multiplies the whole number by the base and adds itself: "ff" in base 16 goes 0,
    // 15, 15 * 16 + 15 = 255. The number may be longer than any machine integer, hence the list of
    // limbs.
    std::vector<std::uint32_t> limbs{0};  // base 10^9, least significant first
    for (char c : digits) {
        unsigned char letter = static_cast<unsigned char>(c);
        int digit = std::isdigit(letter) ? c - '0' : std::tolower(letter) - 'a' + 10;
        std::uint64_t carry = static_cast<std::uint64_t>(digit);
        for (auto& limb : limbs) {
            // Computed in 64 bits because a limb just under 10^9 times 16 no longer fits in 32.
            std::uint64_t value = static_cast<std::uint64_t>(limb) * static_cast<std::uint64_t>(base) + carry;
            limb = static_cast<std::uint32_t>(value % 1000000000U);
            carry = value / 1000000000U;
        }
        // The carry stays below the base, so one new top limb is enough to hold it. Zero carries
        // add no limb, which keeps the top limb free of leading zeros.
        if (carry) limbs.push_back(static_cast<std::uint32_t>(carry));
    }
    // The top limb is printed as it is and the lower ones are padded to nine digits: limbs {5, 1}
    // give "1" and "000000005", that is 1000000005.
    std::string out = std::to_string(limbs.back());
    for (std::size_t i = limbs.size() - 1; i-- > 0;) {
        std::string part = std::to_string(limbs[i]);
        out += std::string(9 - part.size(), '0') + part;
    }
    return out;
}

// Python's repr of a float; `dot_zero` adds ".0" to whole numbers in fixed form
// (off for the imaginary part of a complex).
std::string float_repr(double value, bool dot_zero) {
    // The special values have no digits to lay out, so they are answered before the conversion.
    // Infinity does occur, since float_value() reads a literal such as 1e400 as infinite.
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // Zero compares equal to negative zero, so the sign has to be read from the sign bit.
    if (value == 0) return std::signbit(value) ? (dot_zero ? "-0.0" : "-0") : (dot_zero ? "0.0" : "0");
    char buffer[64];
    // Without a precision, to_chars writes the shortest digits that read back as the same double,
    // which is also what Python's repr shows. Only the layout differs and is redone below from the
    // digits and the exponent.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
    std::string sign;
    if (scientific.front() == '-') {
        sign = "-";
        scientific.remove_prefix(1);
    }
    std::size_t e = scientific.find('e');
    std::string digits;
    for (char c : scientific.substr(0, e)) {
        if (c != '.') digits += c;
    }
    // The text after "e" carries its sign, as in "+03" or "-05", and atoi reads both forms.
    int exponent = std::atoi(std::string(scientific.substr(e + 1)).c_str());
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    // For 1234.5 the scientific text is 1.2345e+03, so the digits are "12345", the exponent is 3
    // and the point falls after 4 digits, giving "1234.5".
    int point = exponent + 1;  // digits before the decimal point
    int count = static_cast<int>(digits.size());
    std::string out;
    // These limits are where Python changes to exponent form. 0.0001 has point -3 and stays fixed,
    // 0.00001 has point -4 and becomes 1e-05. 1e15 has point 16 and stays fixed, 1e16 has point 17
    // and becomes 1e+16.
    if (point > -4 && point <= 16) {
        if (point <= 0) {
            out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
        } else if (point >= count) {
            // The digits end before the point, so zeros fill the gap: 1500.0 has digits "15" and
            // point 4, which gives "1500" and then ".0" if asked for.
            out = digits + std::string(static_cast<std::size_t>(point - count), '0') + (dot_zero ? ".0" : "");
        } else {
            out = digits.substr(0, static_cast<std::size_t>(point)) + "." +
                  digits.substr(static_cast<std::size_t>(point));
        }
    } else {
        out = digits.substr(0, 1);
        if (count > 1) out += "." + digits.substr(1);
        int shown = point - 1;
        out += shown < 0 ? "e-" : "e+";
        std::string magnitude = std::to_string(shown < 0 ? -shown : shown);
        // Python writes at least two exponent digits, as in 1e-05.
        if (magnitude.size() < 2) magnitude = "0" + magnitude;
        out += magnitude;
    }
    return sign + out;
}

// Python's floatnumber (pointfloat or exponentfloat) or a digitpart; the
// value, or refused.
double float_value(std::string_view text) {
    // The number is rebuilt without underscores because from_chars does not accept them. Whole
    // part, fraction and exponent are checked one by one, so an underscore next to the point or
    // the "e" is refused: "1_0.5e-3" becomes "10.5e-3", but "1_.5" fails.
    std::string plain;
    std::size_t e = text.find_first_of("eE");
    std::string_view mantissa = text.substr(0, e);
    std::size_t dot = mantissa.find('.');
    if (dot == std::string_view::npos) {
        plain = digit_part(mantissa, 10);
    } else {
        std::string_view whole = mantissa.substr(0, dot);
        std::string_view fraction = mantissa.substr(dot + 1);
        // Either side of the point may be empty, as in "1." or ".5", but not both.
        if (whole.empty() && fraction.empty()) refuse();
        if (!whole.empty()) plain = digit_part(whole, 10);
        plain += '.';
        if (!fraction.empty()) plain += digit_part(fraction, 10);
    }
    if (e != std::string_view::npos) {
        std::string_view exponent = text.substr(e + 1);
        plain += 'e';
        // The sign is copied by hand since digit_part() takes digits alone. An exponent without
        // digits, as in "1e+", is refused there.
        if (!exponent.empty() && (exponent.front() == '+' || exponent.front() == '-')) {
            plain += exponent.front();
            exponent.remove_prefix(1);
        }
        plain += digit_part(exponent, 10);
    }
    double value = 0;
    auto result = std::from_chars(plain.data(), plain.data() + plain.size(), value);
    if (result.ec == std::errc::result_out_of_range) {
        // Too large is infinite and too small is zero, as Python reads it.
        return std::strtod(plain.c_str(), nullptr);
    }
    // The end pointer is compared as well, because from_chars stops quietly at the first character
    // it cannot use.
    if (result.ec != std::errc() || result.ptr != plain.data() + plain.size()) refuse();
    return value;
}

// Reads a number token into its type, its text as Python would print it, and a flag for zero. The
// order of the tests matters: the "j" suffix comes first because an imaginary number may also hold
// a point or an exponent, and the base prefixes come before the float test because 0xe contains an
// "e".
Constant number_constant(std::string_view text) {
    Constant constant;
    if (text.empty()) refuse();
    char last = text.back();
    if (last == 'j' || last == 'J') {
        // The digits before "j" follow the float rules, so the value goes through a double even
        // when it looks whole: "3j" is stored as "3j" and "1e3j" as "1000j".
        double value = float_value(text.substr(0, text.size() - 1));
        constant.type = Constant::Type::complex;
        constant.value = float_repr(value, false) + "j";
        constant.zero = value == 0;
        return constant;
    }
    // strchr would also match a NUL character as the end of its list; parse() has already refused
    // sources that contain one.
    if (text.size() > 1 && text[0] == '0' && std::strchr("xXoObB", text[1]) != nullptr) {
        int base = (text[1] == 'x' || text[1] == 'X') ? 16 : (text[1] == 'o' || text[1] == 'O') ? 8 : 2;
        std::string_view rest = text.substr(2);
        // One underscore may follow the prefix, and digit_part() refuses a leading one, so exactly
        // one is removed here. "0x__ff" still fails.
        if (!rest.empty() && rest.front() == '_') rest.remove_prefix(1);  // 0x_ff
        std::string digits = digit_part(rest, base);
        constant.type = Constant::Type::integer;
        // Kept as decimal text so that 0xff and 255 give the same constant, whatever their size.
        constant.value = to_decimal(digits, base);
        constant.zero = constant.value == "0";
        return constant;
    }
    if (text.find_first_of(".eE") != std::string_view::npos) {
        double value = float_value(text);
        constant.type = Constant::Type::floating;
        constant.value = float_repr(value, true);
        constant.zero = value == 0;
        return constant;
    }
    std::string digits = digit_part(text, 10);
    // No position found means the digits are all zeros. Python allows that in any length, so "00"
    // is read as 0, while a leading zero before another digit is refused.
    std::size_t first = digits.find_first_not_of('0');
    if (first != std::string::npos && digits[0] == '0') refuse();  // 07 is not Python 3
    constant.type = Constant::Type::integer;
    constant.value = first == std::string::npos ? "0" : digits.substr(first);
    constant.zero = first == std::string::npos;
    return constant;
}

// The caller must have checked the character with isxdigit; other characters give a meaningless
// number.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    return std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

// The value of a string literal's body. Escapes are read unless `raw`; bytes
// hold ASCII characters only and know no \u, \U or \N.
std::string decode_literal(std::string_view body, bool raw, bool bytes) {
    std::string out;
    if (bytes) {
        // Checked before the raw shortcut below, so that br'...' is held to ASCII as well.
        for (unsigned char c : body) {
            if (c >= 0x80) refuse();
        }
    }
    if (raw) return std::string(body);
    for (std::size_t i = 0; i < body.size(); ++i) {
        char c = body[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        // A backslash at the very end has nothing to escape.
        if (i + 1 >= body.size()) refuse();
        char next = body[++i];
        switch (next) {
            // A backslash before a line break joins the lines and adds nothing. Only "\n" is
            // tested because parse() has already turned the other line ends into it.
            case '\n': break;
            case '\\': out += '\\'; break;
            case '\'': out += '\''; break;
            case '"': out += '"'; break;
            case 'a': out += '\a'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'v': out += '\v'; break;
            case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
                // Takes up to three octal digits and stops at the first character that is not one:
                // "\101" is 65 and gives "A", and "\08" is a NUL followed by "8".
                unsigned value = static_cast<unsigned>(next - '0');
                for (int count = 1; count < 3 && i + 1 < body.size() && body[i + 1] >= '0' && body[i + 1] <= '7';
                     ++count) {
                    value = value * 8 + static_cast<unsigned>(body[++i] - '0');
                }
                if (bytes) {
                    out += static_cast<char>(value & 0xFF);  // Python keeps the low byte
                } else {
                    // Three octal digits reach 511, past one byte. Text keeps the full value as a
                    // character, so "\400" is U+0100, where bytes keep 0.
                    support::append_utf8(out, value);
                }
                break;
            }
            case 'x': case 'u': case 'U': {
                // In bytes these letters are not escapes, so the backslash and the letter stay,
                // and the digits after them are copied by later turns of the loop.
                if (next != 'x' && bytes) {
                    out += '\\';
                    out += next;
                    break;
                }
                std::size_t width = next == 'x' ? 2 : next == 'u' ? 4 : 8;
                // The index stands on the escape letter and the digits run to i + width, which
                // must still lie inside the body. "\x4" at the end is refused.
                if (i + width >= body.size()) refuse();
                // The longest form has eight hex digits, which fill 32 bits exactly, so the value
                // cannot overflow.
                std::uint32_t value = 0;
                for (std::size_t k = 1; k <= width; ++k) {
                    char digit = body[i + k];
                    if (!std::isxdigit(static_cast<unsigned char>(digit))) refuse();
                    value = value * 16 + static_cast<std::uint32_t>(hex_value(digit));
                }
                i += width;
                if (bytes) {
                    out += static_cast<char>(value);
                } else {
                    // Python has no characters above 0x10FFFF. A lone surrogate is valid in a
                    // Python string but has no UTF-8 form, so such a literal is refused rather
                    // than stored as something else.
                    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) refuse();
                    support::append_utf8(out, value);
                }
                break;
            }
            case 'N':
                // Named characters need Unicode's name table; such a literal is not read.
                if (bytes) {
                    out += "\\N";
                    break;
                }
                // Never returns, so control does not run on into the default case.
                refuse();
            default:
                // Python keeps the backslash of an escape it does not know, so "\d" stays two
                // characters.
                out += '\\';
                out += next;
        }
    }
    return out;
}

// Python's repr of a bytes value.
std::string bytes_repr(std::string_view value) {
    // Python prefers single quotes and changes to double ones only when the value holds a single
    // quote and no double quote. With both present it keeps single quotes and escapes those
    // inside.
    bool single = value.find('\'') != std::string_view::npos && value.find('"') == std::string_view::npos;
    char quote = single ? '"' : '\'';
    std::string out = "b";
    out += quote;
    for (unsigned char c : value) {
        // The quote that was not chosen needs no backslash, hence the comparison with the chosen
        // one only.
        if (c == static_cast<unsigned char>(quote) || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            // Tab, line feed and carriage return have short forms and were handled above. The
            // remaining control bytes, DEL and everything past ASCII are printed as two hex
            // digits, so 0x7f becomes "\x7f".
            out += "\\r";
        } else if (c < 0x20 || c >= 0x7F) {
            static constexpr char HEX[] = "0123456789abcdef";
            out += "\\x";
            out += HEX[c >> 4];
            out += HEX[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    out += quote;
    return out;
}

// ---- The mapping from tree-sitter's tree ---------------------------------------------------

struct Child {
    // One child as the mapping sees it. The field is empty when the grammar gives none, and named
    // is false for plain tokens such as "+" or ";". Both views point at strings held by the
    // grammar rather than at the source, so they can be copied freely.
    TSNode node;
    std::string_view field;
    std::string_view type;
    bool named;
};

// Also serves augmented assignment, which passes the token without its "=". A token outside the
// table is refused.
Kind binary_operator(std::string_view token) {
    static constexpr std::pair<std::string_view, Kind> TABLE[] = {
        {"+", Kind::Add},     {"-", Kind::Sub},      {"*", Kind::Mult},   {"@", Kind::MatMult},
        {"/", Kind::Div},     {"%", Kind::Mod},      {"**", Kind::Pow},   {"<<", Kind::LShift},
        {">>", Kind::RShift}, {"|", Kind::BitOr},    {"^", Kind::BitXor}, {"&", Kind::BitAnd},
        {"//", Kind::FloorDiv},
    };
    for (const auto& [text, kind] : TABLE) {
        if (text == token) return kind;
    }
    refuse();
}

// Maps one source text. The positions in tree-sitter's nodes are byte offsets into source_, so a
// Mapper must be given nodes parsed from exactly that text. Statement methods append to a body and
// expression methods return a node. The order in which fields are added to a node is the order in
// which dump() prints and walk() visits them, so it is part of the result.
class Mapper {
public:
    Mapper(std::string_view source, Tree& tree) : source_(source), tree_(tree) {}

    // The entry point, called once by parse(). An empty source gives a Module with an empty body.
    const Node* module(TSNode root) {
        Node* node = make(Kind::Module);
        // Python refuses an indented first statement.
        for (const Child& child : children(root)) {
            // Only the first child is looked at. Comments are already left out by children(), so
            // an indented comment before the first statement does not count.
            if (ts_node_start_point(child.node).column != 0) refuse();
            break;
        }
        // Python refuses a line continuation right before the end of the text.
        uint32_t count = ts_node_child_count(root);
        // Uses the raw child access because children() leaves line continuations out.
        if (count > 0) {
            TSNode last = ts_node_child(root, count - 1);
            if (type(last) == "line_continuation") {
                // The extra 1 steps over the backslash, so rest is what follows it. Nothing, or
                // just one line break, means that the text ends there.
                std::string_view rest = source_.substr(ts_node_start_byte(last) + 1);
                if (rest.empty() || rest == "\n") refuse();
            }
        }
        std::vector<const Node*> body;
        for (const Child& child : children(root)) statement(child, body);
        add_list(node, "body", std::move(body));
        return node;
    }

private:
    // A view only: the text must outlive the Mapper. The nodes do not depend on it, since names
    // and constants are copied into them.
    std::string_view source_;
    Tree& tree_;
    std::size_t depth_ = 0;

    // Counts one level of nesting for as long as it lives, so that deeply nested source is refused
    // before recursion can use up the stack. If the constructor refuses, the destructor does not
    // run and the count stays raised, which has no effect because the exception ends the whole
    // mapping.
    struct Deeper {
        explicit Deeper(std::size_t& depth) : depth_(depth) {
            if (++depth_ > MAX_DEPTH) refuse();
        }
        ~Deeper() { --depth_; }
        std::size_t& depth_;
    };

    // ---- tree-sitter access ----

    std::string_view text(TSNode node) const {
        // Offsets count bytes, not characters, and the end is exclusive, which fits slicing a
        // UTF-8 view.
        uint32_t start = ts_node_start_byte(node);
        uint32_t end = ts_node_end_byte(node);
        return source_.substr(start, end - start);
    }
    static std::string_view type(TSNode node) { return ts_node_type(node); }

    // The children of a node with their field names, comments and line
    // continuations left out; read once per node and kept for the mapping.
    struct NodeKey {
        // Identifies a node in the cache: two nodes share an entry only when the identity pointer
        // and both byte positions agree.
        const void* id;
        uint32_t start;
        uint32_t end;
        bool operator==(const NodeKey&) const = default;
    };
    struct NodeKeyHash {
        std::size_t operator()(const NodeKey& key) const {
            // The shift keeps start and end, which are often close together, from cancelling each
            // other out in the exclusive or.
            return std::hash<const void*>()(key.id) ^ (static_cast<std::size_t>(key.start) << 20) ^ key.end;
        }
    };
    // References to the values of an unordered_map stay valid when it grows. The mapping relies on
    // this: callers loop over a returned list while nested calls add further entries. A container
    // that moves its elements would break those loops.
    std::unordered_map<NodeKey, std::vector<Child>, NodeKeyHash> children_;

    // The view of the tree that nearly all other methods use, which is why comments and
    // continuations need no handling elsewhere.
    const std::vector<Child>& children(TSNode node) {
        NodeKey key{node.id, ts_node_start_byte(node), ts_node_end_byte(node)};
        auto found = children_.find(key);
        if (found != children_.end()) return found->second;
        std::vector<Child> out;
        // Walked with a cursor because it gives the field name along with each child. The cursor
        // owns memory, so it must be deleted on each way out, including before refuse() throws.
        TSTreeCursor cursor = ts_tree_cursor_new(node);
        if (ts_tree_cursor_goto_first_child(&cursor)) {
            do {
                TSNode current = ts_tree_cursor_current_node(&cursor);
                std::string_view kind = ts_node_type(current);
                // A missing node is one that tree-sitter inserted to repair broken input; it
                // stands for text that is not in the source.
                if (ts_node_is_missing(current) || kind == "ERROR") {
                    ts_tree_cursor_delete(&cursor);
                    refuse();
                }
                // In a do-while loop, continue goes to the condition, so the cursor still moves on
                // to the next sibling.
                if (kind == "comment" || kind == "line_continuation") continue;
                const char* field = ts_tree_cursor_current_field_name(&cursor);
                out.push_back({current, field ? std::string_view(field) : std::string_view(), kind,
                               ts_node_is_named(current)});
            } while (ts_tree_cursor_goto_next_sibling(&cursor));
        }
        ts_tree_cursor_delete(&cursor);
        return children_.emplace(key, std::move(out)).first->second;
    }
    // Drops the plain tokens, so punctuation that carries meaning, such as the comma that makes
    // "x," a tuple, has to be looked up separately with has_token().
    std::vector<Child> named_children(TSNode node) {
        std::vector<Child> out;
        for (const Child& child : children(node)) {
            if (child.named) out.push_back(child);
        }
        return out;
    }
    // For fields that repeat, such as each imported name or each elif clause. field() below
    // returns only the first.
    std::vector<Child> field_children(TSNode node, std::string_view field) {
        std::vector<Child> out;
        for (const Child& child : children(node)) {
            if (child.field == field) out.push_back(child);
        }
        return out;
    }
    // Callers that apply * to the result at once count on the grammar giving that field to each
    // node of the kind; optional fields are tested first.
    std::optional<TSNode> field(TSNode node, std::string_view name) {
        for (const Child& child : children(node)) {
            if (child.field == name) return child.node;
        }
        return std::nullopt;
    }
    // Looks at direct children only. A comma inside a nested call or list does not count for the
    // outer node.
    bool has_token(TSNode node, std::string_view token) {
        for (const Child& child : children(node)) {
            if (!child.named && child.type == token) return true;
        }
        return false;
    }
    // For wrappers around exactly one thing, such as parentheses or a star. Empty or repeated
    // content is refused.
    TSNode only_named(TSNode node) {
        auto list = named_children(node);
        if (list.size() != 1) refuse();
        return list.front().node;
    }

    // ---- building ----

    Node* make(Kind kind) { return tree_.make(kind); }
    // A null value still adds the field, without a node in it, so a missing part keeps its place
    // and name and dump() can print it as None.
    static void add_node(Node* node, std::string_view name, const Node* value) {
        Value field;
        if (value) {
            field.type = Value::Type::node;
            field.node = value;
        }
        node->fields.push_back({name, std::move(field)});
    }
    // The list may hold null entries, which keep parallel lists in step: a Dict key for "**d", or
    // a keyword-only parameter without a default. walk() skips them and dump() prints None.
    static void add_list(Node* node, std::string_view name, std::vector<const Node*> values) {
        Value field;
        field.type = Value::Type::list;
        field.list = std::move(values);
        node->fields.push_back({name, std::move(field)});
    }
    static void add_identifier(Node* node, std::string_view name, std::optional<std::string> value) {
        Value field;
        if (value) {
            field.type = Value::Type::identifier;
            field.text = std::move(*value);
        }
        node->fields.push_back({name, std::move(field)});
    }
    static void add_integer(Node* node, std::string_view name, std::int64_t value) {
        Value field;
        field.type = Value::Type::integer;
        field.integer = value;
        node->fields.push_back({name, std::move(field)});
    }
    // Makes a node without fields, as used for operators, contexts and statements such as pass.
    const Node* leaf(Kind kind) { return make(kind); }

    // An identifier as Python reads it: non-ASCII names in NFKC form.
    std::string identifier(TSNode node) const {
        if (type(node) != "identifier") refuse();
        std::string_view name = text(node);
        // Words that Python 3 reserves never name anything (the grammar lets some through).
        static constexpr std::string_view KEYWORDS[] = {
            "False", "None",   "True",  "and",    "as",       "assert", "async",  "await", "break",
            "class", "continue", "def", "del",    "elif",     "else",   "except", "finally", "for",
            "from",  "global", "if",    "import", "in",       "is",     "lambda", "nonlocal", "not",
            "or",    "pass",   "raise", "return", "try",      "while",  "with",   "yield"};
        for (std::string_view keyword : KEYWORDS) {
            if (name == keyword) refuse();
        }
        // ASCII text is unchanged by NFKC, so the conversion runs only when a byte from 0x80 up is
        // found. It matters because Python treats names with the same normal form as one name.
        for (unsigned char c : name) {
            if (c >= 0x80) return support::nfkc(name);
        }
        return std::string(name);
    }

    // ---- statements ----

    std::vector<const Node*> block(TSNode node) {
        // Comments are not statements, so a block that holds nothing else has an empty body, which
        // Python refuses.
        if (type(node) != "block") refuse();
        std::vector<const Node*> body;
        for (const Child& child : children(node)) statement(child, body);
        if (body.empty()) refuse();
        return body;
    }

    // Maps one child of a module or block and appends the result to body. Semicolons produce
    // nothing, so "a; b" gives two statements on the same level. A statement kind that is not
    // listed is refused, so new syntax in the grammar stays out until a branch is added for it.
    void statement(const Child& child, std::vector<const Node*>& body) {
        if (!child.named) {
            if (child.type == ";" || child.type == ":") return;
            refuse();
        }
        Deeper deeper(depth_);
        TSNode node = child.node;
        std::string_view kind = child.type;
        if (kind == "expression_statement") {
            body.push_back(expression_statement(node));
        } else if (kind == "import_statement") {
            Node* out = make(Kind::Import);
            add_list(out, "names", aliases(node));
            body.push_back(out);
        } else if (kind == "import_from_statement" || kind == "future_import_statement") {
            body.push_back(import_from(node, kind == "future_import_statement"));
        } else if (kind == "pass_statement") {
            body.push_back(leaf(Kind::Pass));
        } else if (kind == "break_statement") {
            body.push_back(leaf(Kind::Break));
        } else if (kind == "continue_statement") {
            body.push_back(leaf(Kind::Continue));
        } else if (kind == "return_statement") {
            Node* out = make(Kind::Return);
            auto values = named_children(node);
            if (values.size() > 1) refuse();
            // Uses value_expression() so that "return 1, 2" becomes a tuple, while a bare return
            // leaves the value absent.
            add_node(out, "value", values.empty() ? nullptr : value_expression(values.front().node));
            body.push_back(out);
        } else if (kind == "delete_statement") {
            Node* out = make(Kind::Delete);
            TSNode value = only_named(node);
            std::vector<const Node*> targets;
            // "del a, b" has two targets, whereas "del (a, b)" has a single Tuple target, as in
            // Python's tree.
            if (type(value) == "expression_list") {
                for (const Child& item : named_children(value)) targets.push_back(target(item.node, Kind::Del));
            } else {
                targets.push_back(target(value, Kind::Del));
            }
            add_list(out, "targets", std::move(targets));
            body.push_back(out);
        } else if (kind == "raise_statement") {
            Node* out = make(Kind::Raise);
            const Node* exception = nullptr;
            const Node* cause = nullptr;
            for (const Child& item : named_children(node)) {
                // The part after "from" is recognised by its field; any other named child is the
                // exception itself.
                if (item.field == "cause") {
                    cause = expression(item.node);
                } else {
                    if (exception) refuse();
                    exception = value_expression(item.node);
                }
            }
            // Python has no "raise from x" without an exception.
            if (cause && !exception) refuse();
            add_node(out, "exc", exception);
            add_node(out, "cause", cause);
            body.push_back(out);
        } else if (kind == "global_statement" || kind == "nonlocal_statement") {
            Node* out = make(kind == "global_statement" ? Kind::Global : Kind::Nonlocal);
            // The names are plain strings rather than nodes, so they are stored in a list type of
            // their own that children() and walk() do not return.
            Value names;
            names.type = Value::Type::identifiers;
            for (const Child& item : named_children(node)) names.texts.push_back(identifier(item.node));
            out->fields.push_back({"names", std::move(names)});
            body.push_back(out);
        } else if (kind == "assert_statement") {
            auto values = named_children(node);
            // An assert takes a test and at most one message.
            if (values.empty() || values.size() > 2) refuse();
            Node* out = make(Kind::Assert);
            add_node(out, "test", expression(values[0].node));
            add_node(out, "msg", values.size() > 1 ? expression(values[1].node) : nullptr);
            body.push_back(out);
        } else if (kind == "if_statement") {
            body.push_back(if_statement(node));
        } else if (kind == "for_statement") {
            body.push_back(for_statement(node));
        } else if (kind == "while_statement") {
            Node* out = make(Kind::While);
            add_node(out, "test", expression(*field(node, "condition")));
            add_list(out, "body", block(*field(node, "body")));
            add_list(out, "orelse", else_body(node));
            body.push_back(out);
        } else if (kind == "try_statement") {
            body.push_back(try_statement(node));
        } else if (kind == "with_statement") {
            body.push_back(with_statement(node));
        } else if (kind == "function_definition") {
            // A definition without decorators still gets a decorator list, which is empty.
            body.push_back(function_definition(node, {}));
        } else if (kind == "class_definition") {
            body.push_back(class_definition(node, {}));
        } else if (kind == "decorated_definition") {
            std::vector<const Node*> decorators;
            for (const Child& item : named_children(node)) {
                // A decorator wraps one expression. They are collected in source order and passed
                // on, because Python's tree keeps them in the definition and not in a node around
                // it.
                if (item.type == "decorator") decorators.push_back(expression(only_named(item.node)));
            }
            TSNode definition = *field(node, "definition");
            body.push_back(type(definition) == "class_definition" ? class_definition(definition, decorators)
                                                                  : function_definition(definition, decorators));
        } else {
            // match and type statements, Python 2 print and exec, and anything unknown.
            refuse();
        }
    }

    const Node* expression_statement(TSNode node) {
        auto values = named_children(node);
        if (values.empty()) refuse();
        // A single value followed by a comma, as in "x,", is a one-element tuple and must not take
        // this path, so counting the values is not enough.
        if (values.size() == 1 && !has_token(node, ",")) {
            TSNode value = values.front().node;
            std::string_view kind = type(value);
            if (kind == "assignment") return assignment(value);
            if (kind == "augmented_assignment") return augmented_assignment(value);
            Node* out = make(Kind::Expr);
            add_node(out, "value", value_expression(value));
            return out;
        }
        // Reached for "a, b" and "x,": a tuple written without parentheses as a statement of its
        // own.
        Node* tuple = make(Kind::Tuple);
        std::vector<const Node*> elements;
        for (const Child& item : values) elements.push_back(element(item.node));
        add_list(tuple, "elts", std::move(elements));
        add_node(tuple, "ctx", leaf(Kind::Load));
        Node* out = make(Kind::Expr);
        add_node(out, "value", tuple);
        return out;
    }

    // Covers three forms: annotated with a value, annotated without one, and plain, possibly
    // chained. Only the annotated form may lack a right side, since "x: int" is complete.
    const Node* assignment(TSNode node) {
        auto annotation = field(node, "type");
        TSNode left = *field(node, "left");
        auto right = field(node, "right");
        if (annotation) {
            std::string_view left_kind = type(left);
            if (left_kind != "identifier" && left_kind != "attribute" && left_kind != "subscript") refuse();
            Node* out = make(Kind::AnnAssign);
            add_node(out, "target", target(left, Kind::Store));
            add_node(out, "annotation", annotation_expression(*annotation));
            add_node(out, "value", right ? value_expression(*right) : nullptr);
            // Python sets this to 1 when the annotated target is a bare name and to 0 for forms
            // like a.b or a[0].
            add_integer(out, "simple", left_kind == "identifier" ? 1 : 0);
            return out;
        }
        if (!right) refuse();
        // The grammar nests "a = b = 1" to the right, and Python has one Assign with several
        // targets. The loop steps into each nested assignment and collects a and then b, until
        // value is the 1 at the end.
        std::vector<const Node*> targets{target(left, Kind::Store)};
        TSNode value = *right;
        while (type(value) == "assignment") {
            // An annotation is not allowed inside a chain.
            if (field(value, "type")) refuse();
            auto next = field(value, "right");
            if (!next) refuse();
            targets.push_back(target(*field(value, "left"), Kind::Store));
            value = *next;
        }
        Node* out = make(Kind::Assign);
        add_list(out, "targets", std::move(targets));
        add_node(out, "value", value_expression(value));
        return out;
    }

    const Node* augmented_assignment(TSNode node) {
        TSNode left = *field(node, "left");
        std::string_view left_kind = type(left);
        if (left_kind != "identifier" && left_kind != "attribute" && left_kind != "subscript") refuse();
        std::string_view token = text(*field(node, "operator"));
        // The token has to be an operator plus "=", so that cutting the last character leaves the
        // operator: "**=" becomes "**" and maps to Pow.
        if (token.size() < 2 || token.back() != '=') refuse();
        Node* out = make(Kind::AugAssign);
        // Marked Store although the old value is read as well, which is how Python labels it.
        add_node(out, "target", target(left, Kind::Store));
        add_node(out, "op", leaf(binary_operator(token.substr(0, token.size() - 1))));
        add_node(out, "value", value_expression(*field(node, "right")));
        return out;
    }

    std::vector<const Node*> aliases(TSNode node) {
        std::vector<const Node*> names;
        // The module of a from-import sits in a different field, module_name, and so does not end
        // up among the names.
        for (const Child& item : field_children(node, "name")) names.push_back(alias(item.node));
        if (names.empty()) refuse();
        return names;
    }

    const Node* alias(TSNode node) {
        Node* out = make(Kind::alias);
        if (type(node) == "aliased_import") {
            add_identifier(out, "name", dotted_name(*field(node, "name")));
            add_identifier(out, "asname", identifier(*field(node, "alias")));
        } else {
            add_identifier(out, "name", dotted_name(node));
            add_identifier(out, "asname", std::nullopt);
        }
        return out;
    }

    // Rebuilt from its identifiers instead of being copied from the source, so spaces or line
    // continuations around the dots disappear: "a . b" gives "a.b".
    std::string dotted_name(TSNode node) {
        if (type(node) != "dotted_name") refuse();
        std::string name;
        for (const Child& item : children(node)) {
            if (item.named) {
                if (!name.empty()) name += '.';
                name += identifier(item.node);
            } else if (item.type != ".") {
                refuse();
            }
        }
        return name;
    }

    // For "from ..pkg import x" the level is 2 and the module is "pkg". For "from . import x" the
    // level is 1 and the module stays absent. An absolute import has level 0.
    const Node* import_from(TSNode node, bool future) {
        Node* out = make(Kind::ImportFrom);
        std::optional<std::string> module;
        std::int64_t level = 0;
        if (future) {
            // The grammar has a separate statement for future imports, so the module name is
            // filled in here to get the same node as for other imports.
            module = "__future__";
        } else {
            TSNode name = *field(node, "module_name");
            if (type(name) == "relative_import") {
                for (const Child& item : named_children(name)) {
                    if (item.type == "import_prefix") {
                        // Counts dots rather than taking the length, so other characters in the
                        // prefix do not change the level.
                        for (char c : text(item.node)) {
                            if (c == '.') ++level;
                        }
                    } else {
                        module = dotted_name(item.node);
                    }
                }
            } else {
                module = dotted_name(name);
            }
        }
        std::vector<const Node*> names;
        bool wildcard = false;
        for (const Child& item : named_children(node)) {
            if (item.type == "wildcard_import") {
                // The star is no identifier, so its alias is built by hand with the name "*"
                // instead of through alias().
                Node* star = make(Kind::alias);
                add_identifier(star, "name", "*");
                add_identifier(star, "asname", std::nullopt);
                names.push_back(star);
                wildcard = true;
            }
        }
        if (!wildcard) names = aliases(node);
        add_identifier(out, "module", module);
        add_list(out, "names", std::move(names));
        add_integer(out, "level", level);
        return out;
    }

    // The grammar uses one kind for both the plain and the async form and puts the keyword first
    // as a token.
    bool starts_async(TSNode node) {
        auto list = children(node);
        return !list.empty() && !list.front().named && list.front().type == "async";
    }

    // Shared by for and while, which allow one else clause. Without one the result is empty.
    std::vector<const Node*> else_body(TSNode node) {
        auto alternative = field(node, "alternative");
        if (!alternative) return {};
        if (type(*alternative) != "else_clause") refuse();
        return block(*field(*alternative, "body"));
    }

    const Node* if_statement(TSNode node) {
        Node* out = make(Kind::If);
        add_node(out, "test", expression(*field(node, "condition")));
        add_list(out, "body", block(*field(node, "consequence")));
        // elif clauses nest as If nodes in the orelse of the one before.
        auto alternatives = field_children(node, "alternative");
        // Built from the last clause to the first, as each clause needs the rest as its orelse.
        // For "if a, elif b, else" tail is first the else body, then an If for b holding that
        // body, and this If ends up in the orelse of a.
        std::vector<const Node*> tail;
        for (auto it = alternatives.rbegin(); it != alternatives.rend(); ++it) {
            if (it->type == "else_clause") {
                // Going backwards, the else clause has to be the first one met; anywhere else it
                // would swallow the clauses after it.
                if (it != alternatives.rbegin()) refuse();
                tail = block(*field(it->node, "body"));
            } else if (it->type == "elif_clause") {
                Node* nested = make(Kind::If);
                add_node(nested, "test", expression(*field(it->node, "condition")));
                add_list(nested, "body", block(*field(it->node, "consequence")));
                add_list(nested, "orelse", std::move(tail));
                tail = {nested};
            } else {
                refuse();
            }
        }
        add_list(out, "orelse", std::move(tail));
        return out;
    }

    const Node* for_statement(TSNode node) {
        Node* out = make(starts_async(node) ? Kind::AsyncFor : Kind::For);
        add_node(out, "target", target(*field(node, "left"), Kind::Store));
        // "for i in 1, 2" is legal, so the iterable may be a tuple without parentheses.
        add_node(out, "iter", value_expression(*field(node, "right")));
        add_list(out, "body", block(*field(node, "body")));
        add_list(out, "orelse", else_body(node));
        return out;
    }

    const Node* try_statement(TSNode node) {
        std::vector<const Node*> handlers, orelse, finalbody;
        bool star = false, plain = false;
        for (const Child& item : named_children(node)) {
            if (item.type == "except_clause" || item.type == "except_group_clause") {
                (item.type == "except_clause" ? plain : star) = true;
                handlers.push_back(except_handler(item.node));
            } else if (item.type == "else_clause") {
                orelse = block(*field(item.node, "body"));
            } else if (item.type == "finally_clause") {
                // The block has no field name inside a finally clause, so it is taken as the only
                // named child.
                finalbody = block(only_named(item.node));
            } else if (item.field != "body") {
                refuse();
            }
        }
        // Python does not allow except and except* in the same try.
        if (star && plain) refuse();
        // A try needs at least one handler or a finally block.
        if (handlers.empty() && finalbody.empty()) refuse();
        Node* out = make(star ? Kind::TryStar : Kind::Try);
        add_list(out, "body", block(*field(node, "body")));
        add_list(out, "handlers", std::move(handlers));
        add_list(out, "orelse", std::move(orelse));
        add_list(out, "finalbody", std::move(finalbody));
        return out;
    }

    // Handles "except:", "except T:" and "except T as name:". For the bare form both type and name
    // stay absent.
    const Node* except_handler(TSNode node) {
        Node* out = make(Kind::ExceptHandler);
        const Node* kind = nullptr;
        std::optional<std::string> name;
        std::vector<const Node*> body;
        for (const Child& item : named_children(node)) {
            if (item.type == "block") {
                body = block(item.node);
            } else if (item.type == "as_pattern") {
                // The grammar wraps "T as name" in one node with two parts, which Python stores as
                // separate fields. The name must be a plain identifier, as Python allows no other
                // target here.
                auto parts = named_children(item.node);
                if (parts.size() != 2 || parts[1].type != "as_pattern_target") refuse();
                kind = expression(parts[0].node);
                name = identifier(only_named(parts[1].node));
            } else {
                if (kind) refuse();
                kind = expression(item.node);
            }
        }
        add_node(out, "type", kind);
        add_identifier(out, "name", name);
        add_list(out, "body", std::move(body));
        return out;
    }

    const Node* with_statement(TSNode node) {
        Node* out = make(starts_async(node) ? Kind::AsyncWith : Kind::With);
        std::vector<const Node*> items;
        for (const Child& clause : named_children(node)) {
            // The body of the with is also a named child and is mapped further down.
            if (clause.type != "with_clause") continue;
            for (const Child& item : named_children(clause.node)) {
                if (item.type != "with_item") refuse();
                TSNode value = *field(item.node, "value");
                Node* with_item = make(Kind::withitem);
                // For "with open(p) as f" the grammar puts the whole "open(p) as f" into the
                // value, so it is split here into the expression and the Store target. Several
                // items, as in "with a as x, b as y", give one withitem each.
                if (type(value) == "as_pattern") {
                    auto parts = named_children(value);
                    if (parts.size() != 2 || parts[1].type != "as_pattern_target") refuse();
                    add_node(with_item, "context_expr", expression(parts[0].node));
                    add_node(with_item, "optional_vars", target(only_named(parts[1].node), Kind::Store));
                } else {
                    add_node(with_item, "context_expr", expression(value));
                    add_node(with_item, "optional_vars", nullptr);
                }
                items.push_back(with_item);
            }
        }
        if (items.empty()) refuse();
        add_list(out, "items", std::move(items));
        add_list(out, "body", block(*field(node, "body")));
        return out;
    }

    const Node* function_definition(TSNode node, std::vector<const Node*> decorators) {
        // Definitions with type parameters in square brackets are refused, because the nodes built
        // here have no field to hold them.
        if (field(node, "type_parameters")) refuse();
        Node* out = make(starts_async(node) ? Kind::AsyncFunctionDef : Kind::FunctionDef);
        // Fields are added in the order of Python's own tree, in which the decorators come after
        // the body although they stand first in the source.
        add_identifier(out, "name", identifier(*field(node, "name")));
        add_node(out, "args", parameters(*field(node, "parameters")));
        add_list(out, "body", block(*field(node, "body")));
        add_list(out, "decorator_list", std::move(decorators));
        auto returns = field(node, "return_type");
        add_node(out, "returns", returns ? annotation_expression(*returns) : nullptr);
        return out;
    }

    const Node* class_definition(TSNode node, std::vector<const Node*> decorators) {
        if (field(node, "type_parameters")) refuse();
        Node* out = make(Kind::ClassDef);
        add_identifier(out, "name", identifier(*field(node, "name")));
        std::vector<const Node*> bases, keywords;
        // The parentheses of a class follow the grammar of a call, so "class A(B, metaclass=M)"
        // gives one base and one keyword.
        if (auto superclasses = field(node, "superclasses")) call_arguments(*superclasses, bases, keywords);
        add_list(out, "bases", std::move(bases));
        add_list(out, "keywords", std::move(keywords));
        add_list(out, "body", block(*field(node, "body")));
        add_list(out, "decorator_list", std::move(decorators));
        return out;
    }

    // The expression of an annotation. The grammar reads some annotations in
    // forms of its own (list[int] as a generic type); those are read again as
    // a plain expression in parentheses, as Python reads them.
    const Node* annotation_expression(TSNode node) {
        if (type(node) != "type") refuse();
        TSNode inner = only_named(node);
        static constexpr std::string_view TYPE_FORMS[] = {"generic_type", "union_type", "constrained_type",
                                                          "member_type", "splat_type"};
        bool own_form = false;
        for (std::string_view form : TYPE_FORMS) own_form = own_form || type(inner) == form;
        // Most annotations, such as a name or a string, are ordinary expressions already and need
        // no second parse.
        if (!own_form) return expression(inner);
        // The parentheses make the text an expression even if it spans several lines. The checks
        // below expect exactly this shape back: a single expression statement that holds a single
        // pair of parentheses.
        std::string source = "(" + std::string(text(node)) + ")\n";
        std::unique_ptr<TSParser, void (*)(TSParser*)> parser(ts_parser_new(), ts_parser_delete);
        if (!parser || !ts_parser_set_language(parser.get(), tree_sitter_python())) refuse();
        std::unique_ptr<TSTree, void (*)(TSTree*)> syntax(
            ts_parser_parse_string(parser.get(), nullptr, source.data(), static_cast<uint32_t>(source.size())),
            ts_tree_delete);
        if (!syntax) refuse();
        TSNode root = ts_tree_root_node(syntax.get());
        if (ts_node_has_error(root)) refuse();
        TSNode statement = only_named(root);
        if (type(statement) != "expression_statement") refuse();
        TSNode value = only_named(statement);
        if (type(value) != "parenthesized_expression") refuse();
        // A second Mapper is needed since the new nodes count their bytes in the new text. It
        // builds into the same Tree, so its nodes live as long as the others, and it takes over
        // the depth so that nesting through annotations cannot get round the limit. The temporary
        // source and syntax tree may go on return because the finished nodes hold copies.
        Mapper again(source, tree_);
        again.depth_ = depth_;
        return again.expression(only_named(value));
    }

    const Node* make_arg(TSNode name, const Node* annotation) {
        Node* out = make(Kind::arg);
        add_identifier(out, "arg", identifier(name));
        add_node(out, "annotation", annotation);
        return out;
    }

    // Parameters of a def or a lambda.
    const Node* parameters(TSNode node) {
        // Sorts the parameters into the lists Python uses. For "def f(a, b=1, *, c, d=2)" args
        // holds a and b, defaults holds 1, kwonlyargs holds c and d, and kw_defaults holds null
        // and 2.
        std::vector<const Node*> posonly, args, kwonly, kw_defaults, defaults;
        const Node* vararg = nullptr;
        const Node* kwarg = nullptr;
        bool keyword_only = false;
        for (const Child& item : named_children(node)) {
            std::string_view kind = item.type;
            const Node* annotation = nullptr;
            TSNode subject = item.node;
            if (kind == "typed_parameter") {
                annotation = annotation_expression(*field(subject, "type"));
                // An annotated parameter wraps either a name or a starred form such as "*args:
                // int". The first child that is not the annotation is the real subject, and its
                // kind decides the branch below.
                for (const Child& part : named_children(subject)) {
                    if (part.field != "type") {
                        subject = part.node;
                        break;
                    }
                }
                kind = type(subject);
                if (kind == "identifier") kind = "typed_identifier";
            }
            if (kind == "identifier" || kind == "typed_identifier") {
                const Node* parameter = make_arg(subject, annotation);
                if (keyword_only) {
                    kwonly.push_back(parameter);
                    // kw_defaults has one entry for each keyword-only parameter, null where there
                    // is no default. The other defaults list is shorter and lines up with the last
                    // positional parameters, which is why a parameter without a default must not
                    // follow one with a default.
                    kw_defaults.push_back(nullptr);
                } else {
                    if (!defaults.empty()) refuse();  // non-default after default
                    args.push_back(parameter);
                }
            } else if (kind == "default_parameter" || kind == "typed_default_parameter") {
                TSNode name = *field(subject, "name");
                auto typed = field(subject, "type");
                const Node* parameter = make_arg(name, typed ? annotation_expression(*typed) : nullptr);
                const Node* value = expression(*field(subject, "value"));
                if (keyword_only) {
                    kwonly.push_back(parameter);
                    kw_defaults.push_back(value);
                } else {
                    args.push_back(parameter);
                    defaults.push_back(value);
                }
            } else if (kind == "list_splat_pattern") {
                if (keyword_only) refuse();
                vararg = make_arg(only_named(subject), annotation);
                // After "*args" each further plain parameter can only be passed by keyword.
                keyword_only = true;
            } else if (kind == "dictionary_splat_pattern") {
                if (kwarg) refuse();
                kwarg = make_arg(only_named(subject), annotation);
            } else if (kind == "keyword_separator") {
                // A bare "*" and "*args" do the same job, so a second star of either form is
                // refused.
                if (keyword_only) refuse();
                keyword_only = true;
            } else if (kind == "positional_separator") {
                if (keyword_only || !posonly.empty() || args.empty()) refuse();
                // "/" turns the parameters read so far into positional-only ones, and there has to
                // be at least one. Their defaults stay where they are, because Python keeps one
                // defaults list for both groups.
                posonly = std::move(args);
                args.clear();
            } else {
                refuse();
            }
        }
        Node* out = make(Kind::arguments);
        add_list(out, "posonlyargs", std::move(posonly));
        add_list(out, "args", std::move(args));
        add_node(out, "vararg", vararg);
        add_list(out, "kwonlyargs", std::move(kwonly));
        add_list(out, "kw_defaults", std::move(kw_defaults));
        add_node(out, "kwarg", kwarg);
        add_list(out, "defaults", std::move(defaults));
        return out;
    }

    // ---- targets ----

    const Node* target(TSNode node, Kind context) {
        // Maps something that is assigned to or deleted; context is Store or Del and is passed
        // down through tuples, lists, stars and parentheses. Calls, literals and other expressions
        // that cannot be a target are refused at the end.
        Deeper deeper(depth_);
        std::string_view kind = type(node);
        if (kind == "identifier") return name(node, context);
        if (kind == "attribute") return attribute(node, context);
        if (kind == "subscript") return subscript(node, context);
        if (kind == "parenthesized_expression") return target(only_named(node), context);
        if (kind == "list_splat_pattern" || kind == "list_splat") {
            // "del *a" is not Python.
            if (context == Kind::Del) refuse();
            Node* out = make(Kind::Starred);
            add_node(out, "value", target(only_named(node), context));
            add_node(out, "ctx", leaf(context));
            return out;
        }
        bool tuple = kind == "pattern_list" || kind == "expression_list" || kind == "tuple_pattern" || kind == "tuple";
        if (tuple || kind == "list_pattern" || kind == "list") {
            auto items = named_children(node);
            // The grammar reads "(x) = 1" as a tuple pattern with one item. Without a comma these
            // are only parentheses, so x is the target itself.
            if ((kind == "tuple_pattern") && items.size() == 1 && !has_token(node, ",")) {
                return target(items.front().node, context);
            }
            std::vector<const Node*> elements;
            for (const Child& item : items) elements.push_back(target(item.node, context));
            Node* out = make(tuple ? Kind::Tuple : Kind::List);
            add_list(out, "elts", std::move(elements));
            add_node(out, "ctx", leaf(context));
            return out;
        }
        refuse();
    }

    // ---- expressions ----

    const Node* name(TSNode node, Kind context) {
        Node* out = make(Kind::Name);
        add_identifier(out, "id", identifier(node));
        add_node(out, "ctx", leaf(context));
        return out;
    }

    const Node* attribute(TSNode node, Kind context) {
        Node* out = make(Kind::Attribute);
        // Only the outermost step gets the given context. In "a.b = 1" the attribute is Store, but
        // a is merely read and stays Load.
        add_node(out, "value", expression(*field(node, "object")));
        add_identifier(out, "attr", identifier(*field(node, "attribute")));
        add_node(out, "ctx", leaf(context));
        return out;
    }

    const Node* subscript(TSNode node, Kind context) {
        Node* out = make(Kind::Subscript);
        add_node(out, "value", expression(*field(node, "value")));
        auto indexes = field_children(node, "subscript");
        if (indexes.empty()) refuse();
        // "x[1]" and "x[1,]" have the same single index and differ only in the comma, which makes
        // the second one a tuple.
        bool comma = false;
        for (const Child& item : children(node)) {
            if (!item.named && item.type == ",") comma = true;
        }
        const Node* single = indexes.size() == 1 && !comma ? index(indexes.front().node) : nullptr;
        // A lone starred index, as in "x[*a]", has to be wrapped in a one-element tuple by
        // Python's rules. Any other single index is used directly.
        if (single && single->kind != Kind::Starred) {
            add_node(out, "slice", single);
        } else if (single) {
            Node* tuple = make(Kind::Tuple);
            add_list(tuple, "elts", {single});
            add_node(tuple, "ctx", leaf(Kind::Load));
            add_node(out, "slice", tuple);
        } else {
            Node* tuple = make(Kind::Tuple);
            std::vector<const Node*> elements;
            // Each part may itself be a slice, as in "x[1:2, 3]", so index() is called for every
            // one of them.
            for (const Child& item : indexes) elements.push_back(index(item.node));
            add_list(tuple, "elts", std::move(elements));
            add_node(tuple, "ctx", leaf(Kind::Load));
            add_node(out, "slice", tuple);
        }
        add_node(out, "ctx", leaf(context));
        return out;
    }

    const Node* index(TSNode node) {
        if (type(node) != "slice") return element(node);
        // The number of colons passed selects the slot. In "a[1::2]" the 1 goes to slot 0, two
        // colons follow and the 2 goes to slot 2; the upper bound stays null.
        std::array<const Node*, 3> parts{};
        std::size_t position = 0;
        for (const Child& item : children(node)) {
            if (!item.named) {
                if (item.type != ":") refuse();
                if (++position > 2) refuse();
                continue;
            }
            if (parts[position]) refuse();
            parts[position] = expression(item.node);
        }
        Node* out = make(Kind::Slice);
        add_node(out, "lower", parts[0]);
        add_node(out, "upper", parts[1]);
        add_node(out, "step", parts[2]);
        return out;
    }

    // An expression where a tuple without parentheses or a yield may stand
    // (right side of an assignment, return value, for iterable).
    const Node* value_expression(TSNode node) {
        std::string_view kind = type(node);
        if (kind == "expression_list" || kind == "pattern_list") {
            // Counted only on this path, since expression() and yield() count a level of their
            // own.
            Deeper deeper(depth_);
            Node* out = make(Kind::Tuple);
            std::vector<const Node*> elements;
            for (const Child& item : named_children(node)) elements.push_back(element(item.node));
            add_list(out, "elts", std::move(elements));
            add_node(out, "ctx", leaf(Kind::Load));
            return out;
        }
        if (kind == "yield") return yield(node);
        if (kind == "assignment" || kind == "augmented_assignment") refuse();
        return expression(node);
    }

    // An element of a list, tuple, set or call: an expression or a starred one.
    const Node* element(TSNode node) {
        // The grammar binds "*" too tightly in "*a.b" or "*f(x)": the star
        // takes the whole operand, up to the binary operators, as in Python.
        TSNode leftmost = node;
        // Follows the left edge of calls, attributes, subscripts and binary operators down to the
        // first operand. Only there can a star have been bound too tightly.
        for (;;) {
            std::string_view kind = type(leftmost);
            std::optional<TSNode> inner = kind == "call"        ? field(leftmost, "function")
                                          : kind == "attribute" ? field(leftmost, "object")
                                          : kind == "subscript" ? field(leftmost, "value")
                                          : kind == "binary_operator" ? field(leftmost, "left")
                                                                      : std::nullopt;
            if (!inner) break;
            leftmost = *inner;
        }
        // For "*a.b" the grammar gives the attribute b of "*a". hoisted_ marks that star,
        // expression() maps the whole node and reads the marked star as plain a, and the resulting
        // a.b is wrapped in Starred here.
        if (!ts_node_eq(leftmost, node) && type(leftmost) == "list_splat") {
            Deeper deeper(depth_);
            // One marker is enough: the left part of each of these kinds is mapped before the
            // arguments or right operands, so the marker is used up before a nested element could
            // need it.
            if (hoisted_) refuse();
            hoisted_ = leftmost;
            const Node* value = expression(node);
            // Still set means the star was never reached and would otherwise be lost without
            // notice.
            if (hoisted_) refuse();
            Node* out = make(Kind::Starred);
            add_node(out, "value", value);
            add_node(out, "ctx", leaf(Kind::Load));
            return out;
        }
        if (type(node) == "list_splat") {
            Deeper deeper(depth_);
            Node* out = make(Kind::Starred);
            add_node(out, "value", expression(only_named(node)));
            add_node(out, "ctx", leaf(Kind::Load));
            return out;
        }
        if (type(node) == "parenthesized_list_splat") refuse();
        if (type(node) == "yield") refuse();
        return expression(node);
    }

    // "yield" may stand alone or take a tuple without parentheses, while "yield from" needs
    // exactly one plain expression.
    const Node* yield(TSNode node) {
        Deeper deeper(depth_);
        bool from = has_token(node, "from");
        auto values = named_children(node);
        if (values.size() > 1) refuse();
        Node* out = make(from ? Kind::YieldFrom : Kind::Yield);
        if (from && values.empty()) refuse();
        add_node(out, "value", values.empty() ? nullptr : (from ? expression(values.front().node)
                                                                 : value_expression(values.front().node)));
        return out;
    }

    const Node* sequence(TSNode node, Kind kind) {
        Node* out = make(kind);
        std::vector<const Node*> elements;
        for (const Child& item : named_children(node)) elements.push_back(element(item.node));
        add_list(out, "elts", std::move(elements));
        // A set cannot be assigned to, so Python gives it no context field.
        if (kind != Kind::Set) add_node(out, "ctx", leaf(Kind::Load));
        return out;
    }

    // Splits arguments into positional and keyword lists and keeps the source order within each.
    // In "f(a=1, *b)" the star goes to args and a to keywords, so their order relative to each
    // other is not recorded.
    void call_arguments(TSNode node, std::vector<const Node*>& args, std::vector<const Node*>& keywords) {
        if (type(node) != "argument_list") refuse();
        for (const Child& item : named_children(node)) {
            if (item.type == "keyword_argument") {
                Node* keyword = make(Kind::keyword);
                add_identifier(keyword, "arg", identifier(*field(item.node, "name")));
                add_node(keyword, "value", expression(*field(item.node, "value")));
                keywords.push_back(keyword);
            } else if (item.type == "dictionary_splat") {
                Node* keyword = make(Kind::keyword);
                // "**d" becomes a keyword whose name is absent, which tells it apart from a named
                // argument.
                add_identifier(keyword, "arg", std::nullopt);
                add_node(keyword, "value", expression(only_named(item.node)));
                keywords.push_back(keyword);
            } else {
                args.push_back(element(item.node));
            }
        }
    }

    std::vector<const Node*> generators(TSNode node) {
        std::vector<const Node*> out;
        Node* current = nullptr;
        std::vector<const Node*> conditions;
        // Conditions belong to the for clause before them, so they are gathered and attached when
        // the next for begins or the clauses end. In "x for a in b if c for d in e" the test c
        // goes to the first generator.
        auto close = [&] {
            if (current) add_list(current, "ifs", std::move(conditions)), conditions.clear();
        };
        for (const Child& item : named_children(node)) {
            // The result expression is mapped by comprehension(), which calls this method.
            if (item.field == "body") continue;
            if (item.type == "for_in_clause") {
                close();
                if (current) add_integer(current, "is_async", current_async_);
                current = make(Kind::comprehension);
                current_async_ = starts_async(item.node) ? 1 : 0;
                // "for x in a, b" needs parentheses around the pair inside a comprehension.
                if (has_token(item.node, ",")) refuse();
                add_node(current, "target", target(*field(item.node, "left"), Kind::Store));
                auto right = field_children(item.node, "right");
                if (right.size() != 1) refuse();
                add_node(current, "iter", expression(right.front().node));
                out.push_back(current);
            } else if (item.type == "if_clause") {
                if (!current) refuse();
                conditions.push_back(expression(only_named(item.node)));
            } else {
                refuse();
            }
        }
        close();
        if (current) add_integer(current, "is_async", current_async_);
        if (out.empty()) refuse();
        return out;
    }
    std::int64_t current_async_ = 0;
    std::optional<TSNode> hoisted_;  // a misplaced "*" being moved out to its operand
    std::vector<bool> unicode_;      // per string being read: its first literal has the u prefix
    bool in_spec_ = false;           // reading the format spec of a replacement field

    const Node* comprehension(TSNode node, Kind kind) {
        Node* out = make(kind);
        if (kind == Kind::DictComp) {
            TSNode pair = *field(node, "body");
            // A dict comprehension has a key and value pair as its body, and Python stores the two
            // as separate fields instead of one element.
            if (type(pair) != "pair") refuse();
            add_node(out, "key", expression(*field(pair, "key")));
            add_node(out, "value", expression(*field(pair, "value")));
        } else {
            add_node(out, "elt", element_only(*field(node, "body")));
        }
        add_list(out, "generators", generators(node));
        return out;
    }
    const Node* element_only(TSNode node) {
        // Unpacking is not accepted as the result of a comprehension, as in "[*a for a in b]".
        if (type(node) == "list_splat") refuse();
        return expression(node);
    }

    // Python's binding strength of the two-operand operators ("**" binds
    // tightest and groups from the right; the others group from the left).
    static int precedence(std::string_view token) {
        if (token == "|") return 1;
        if (token == "^") return 2;
        if (token == "&") return 3;
        if (token == "<<" || token == ">>") return 4;
        if (token == "+" || token == "-") return 5;
        if (token == "**") return 7;
        return 6;  // * @ / // %
    }

    // The operands and operators of a run in source order. A run longer than
    // MAX_DEPTH would nest deeper than that and is refused.
    void flatten(TSNode node, std::vector<TSNode>& operands, std::vector<std::string_view>& operators,
                 std::size_t depth = 0) {
        // A parenthesised group has a different kind and so remains one operand, which preserves
        // the grouping written in the source.
        if (type(node) != "binary_operator") {
            operands.push_back(node);
            return;
        }
        if (depth > MAX_DEPTH || operators.size() > MAX_DEPTH) refuse();
        // Left side, operator, right side: this order gives operands and operators as they stand
        // in the text, with one operand more than there are operators.
        flatten(*field(node, "left"), operands, operators, depth + 1);
        operators.push_back(text(*field(node, "operator")));
        flatten(*field(node, "right"), operands, operators, depth + 1);
    }

    // A run of two-operand operators without parentheses, regrouped by
    // Python's precedence (the grammar gets "^" against "&" wrong). With
    // `awaited`, the first operand is the value of that await.
    const Node* binary(TSNode node, const TSNode* awaited) {
        // The grammar's own grouping is thrown away and computed afresh: "a ^ b & c" is flattened
        // to three operands and two operators and comes back as a ^ (b & c).
        std::vector<TSNode> operands;
        std::vector<std::string_view> operators;
        flatten(node, operands, operators);
        std::size_t next = 0;
        auto operand = [&]() -> const Node* {
            // Operands are mapped only when they are taken, in source order. The star marked by
            // element() relies on the first operand being mapped first.
            const Node* value = expression(operands[next]);
            // In "await a ** b" the await belongs to a alone, so the first operand is wrapped
            // before any operator uses it.
            if (next++ == 0 && awaited) {
                Node* wrapped = make(Kind::Await);
                add_node(wrapped, "value", value);
                return wrapped;
            }
            return value;
        };
        // Precedence climbing; operands and operators are consumed in order.
        std::size_t position = 0;
        auto climb = [&](auto& self, int minimum) -> const Node* {
            const Node* left = operand();
            while (position < operators.size() && precedence(operators[position]) >= minimum) {
                std::string_view token = operators[position++];
                int strength = precedence(token);
                // Asking for one more than the current strength groups from the left: in "a - b -
                // c" the right side of the first minus stops at b, which gives (a - b) - c. "**"
                // asks for its own strength, so in "a ** b ** c" the right side takes in b ** c.
                const Node* right = self(self, token == "**" ? strength : strength + 1);
                Node* out = make(Kind::BinOp);
                add_node(out, "left", left);
                add_node(out, "op", leaf(binary_operator(token)));
                add_node(out, "right", right);
                left = out;
            }
            return left;
        };
        const Node* result = climb(climb, 0);
        // Both lists must be used up; anything left over would mean that part of the expression
        // was dropped.
        if (position != operators.size() || next != operands.size()) refuse();
        return result;
    }

    Kind comparison(std::string_view first, std::string_view second, bool& two) {
        // Set when the operator used up the following token as well, so that the caller skips it.
        // "not in" and "is not" are accepted as two tokens or as one, hence their entries in the
        // table too.
        two = false;
        if (first == "not" && second == "in") return two = true, Kind::NotIn;
        if (first == "is" && second == "not") return two = true, Kind::IsNot;
        static constexpr std::pair<std::string_view, Kind> TABLE[] = {
            {"==", Kind::Eq}, {"!=", Kind::NotEq}, {"<", Kind::Lt}, {"<=", Kind::LtE}, {">", Kind::Gt},
            {">=", Kind::GtE}, {"is", Kind::Is},   {"in", Kind::In}, {"not in", Kind::NotIn},
            {"is not", Kind::IsNot},
        };
        for (const auto& [token, kind] : TABLE) {
            if (token == first) return kind;
        }
        refuse();
    }

    const Node* expression(TSNode node) {
        // The central dispatcher: nearly all nested values pass through here, so this guard bounds
        // most of the recursion. Results are marked Load, except for targets bound inside an
        // expression. A kind without a branch falls through to the refusal at the end.
        Deeper deeper(depth_);
        std::string_view kind = type(node);
        if (kind == "identifier") return name(node, Kind::Load);
        if (kind == "attribute") return attribute(node, Kind::Load);
        if (kind == "subscript") return subscript(node, Kind::Load);
        if (kind == "integer" || kind == "float") {
            Node* out = make(Kind::Constant);
            Value value;
            value.type = Value::Type::constant;
            // The token has no sign: "-1" is a USub applied to the constant 1, as in Python's
            // tree.
            value.constant = number_constant(text(node));
            out->fields.push_back({"value", std::move(value)});
            add_identifier(out, "kind", std::nullopt);
            return out;
        }
        if (kind == "true" || kind == "false" || kind == "none" || kind == "ellipsis") {
            Node* out = make(Kind::Constant);
            Value value;
            value.type = Value::Type::constant;
            if (kind == "none") {
                value.constant.type = Constant::Type::none;
                value.constant.value = "None";
            } else if (kind == "ellipsis") {
                value.constant.type = Constant::Type::ellipsis;
                value.constant.value = "Ellipsis";
            } else {
                value.constant.type = Constant::Type::boolean;
                value.constant.value = kind == "true" ? "True" : "False";
                // Set for False as it is for the numbers 0, 0.0 and 0j.
                value.constant.zero = kind == "false";
            }
            out->fields.push_back({"value", std::move(value)});
            add_identifier(out, "kind", std::nullopt);
            return out;
        }
        if (kind == "string" || kind == "concatenated_string") return strings(node);
        if (kind == "call") {
            Node* out = make(Kind::Call);
            add_node(out, "func", expression(*field(node, "function")));
            std::vector<const Node*> args, keywords;
            TSNode arguments = *field(node, "arguments");
            // In "f(x for x in y)" the call's parentheses are also those of the generator, so the
            // grammar gives the generator in place of an argument list.
            if (type(arguments) == "generator_expression") {
                args.push_back(expression(arguments));
            } else {
                call_arguments(arguments, args, keywords);
            }
            add_list(out, "args", std::move(args));
            add_list(out, "keywords", std::move(keywords));
            return out;
        }
        if (kind == "binary_operator") return binary(node, nullptr);
        if (kind == "unary_operator") {
            std::string_view token = text(*field(node, "operator"));
            Node* out = make(Kind::UnaryOp);
            // An unknown token ends in refuse(); the value after the comma is there only to give
            // the expression its type.
            add_node(out, "op", leaf(token == "-" ? Kind::USub : token == "+" ? Kind::UAdd
                                     : token == "~" ? Kind::Invert : (refuse(), Kind::Invert)));
            add_node(out, "operand", expression(*field(node, "argument")));
            return out;
        }
        if (kind == "not_operator") {
            Node* out = make(Kind::UnaryOp);
            add_node(out, "op", leaf(Kind::Not));
            add_node(out, "operand", expression(*field(node, "argument")));
            return out;
        }
        if (kind == "boolean_operator") {
            std::string_view token = text(*field(node, "operator"));
            Kind op = token == "and" ? Kind::And : token == "or" ? Kind::Or : (refuse(), Kind::And);
            // a or b or c is one BoolOp; a parenthesised operand stays a node of its own.
            std::vector<TSNode> operands{*field(node, "right")};
            TSNode left = *field(node, "left");
            while (type(left) == "boolean_operator" && text(*field(left, "operator")) == token) {
                operands.push_back(*field(left, "right"));
                left = *field(left, "left");
            }
            operands.push_back(left);
            Node* out = make(Kind::BoolOp);
            add_node(out, "op", leaf(op));
            std::vector<const Node*> values;
            for (auto it = operands.rbegin(); it != operands.rend(); ++it) values.push_back(expression(*it));
            add_list(out, "values", std::move(values));
            return out;
        }
        if (kind == "comparison_operator") {
            // Operands and operator tokens alternate in the children. "a < b <= c" gives left a,
            // the operators Lt and LtE, and the comparators b and c, so a chain is one node and
            // not nested pairs.
            auto items = children(node);
            std::vector<const Node*> operands;
            std::vector<const Node*> operators;
            for (std::size_t i = 0; i < items.size(); ++i) {
                if (items[i].named) {
                    operands.push_back(expression(items[i].node));
                    continue;
                }
                bool two = false;
                // Only a plain token can be the second word of an operator. In "a is (not b)" the
                // next child is a named node, so second is empty and the operator is Is.
                std::string_view second = i + 1 < items.size() && !items[i + 1].named ? items[i + 1].type : "";
                operators.push_back(leaf(comparison(items[i].type, second, two)));
                if (two) ++i;
            }
            if (operands.size() < 2 || operators.size() != operands.size() - 1) refuse();
            Node* out = make(Kind::Compare);
            add_node(out, "left", operands.front());
            add_list(out, "ops", std::move(operators));
            operands.erase(operands.begin());
            add_list(out, "comparators", std::move(operands));
            return out;
        }
        if (kind == "conditional_expression") {
            auto items = named_children(node);
            if (items.size() != 3) refuse();
            Node* out = make(Kind::IfExp);
            // The source order is body, test, orelse: in "a if c else b" the test is the middle
            // child. Python's tree puts the test first.
            add_node(out, "test", expression(items[1].node));
            add_node(out, "body", expression(items[0].node));
            add_node(out, "orelse", expression(items[2].node));
            return out;
        }
        if (kind == "named_expression") {
            Node* out = make(Kind::NamedExpr);
            add_node(out, "target", name(*field(node, "name"), Kind::Store));
            add_node(out, "value", expression(*field(node, "value")));
            return out;
        }
        if (kind == "lambda") {
            Node* out = make(Kind::Lambda);
            auto parameters_node = field(node, "parameters");
            if (parameters_node) {
                for (const Child& item : named_children(*parameters_node)) {
                    // The colon ends the parameter list of a lambda, so its parameters cannot be
                    // annotated.
                    if (item.type == "typed_parameter" || item.type == "typed_default_parameter") refuse();
                }
                add_node(out, "args", parameters(*parameters_node));
            } else {
                // A lambda without parameters still gets a full arguments node with the same
                // fields as parameters() builds, so readers need no special case.
                Node* empty = make(Kind::arguments);
                add_list(empty, "posonlyargs", {});
                add_list(empty, "args", {});
                add_node(empty, "vararg", nullptr);
                add_list(empty, "kwonlyargs", {});
                add_list(empty, "kw_defaults", {});
                add_node(empty, "kwarg", nullptr);
                add_list(empty, "defaults", {});
                add_node(out, "args", empty);
            }
            add_node(out, "body", expression(*field(node, "body")));
            return out;
        }
        if (kind == "list") return sequence(node, Kind::List);
        if (kind == "tuple") return sequence(node, Kind::Tuple);
        if (kind == "set") return sequence(node, Kind::Set);
        if (kind == "dictionary") {
            Node* out = make(Kind::Dict);
            std::vector<const Node*> keys, values;
            for (const Child& item : named_children(node)) {
                if (item.type == "pair") {
                    keys.push_back(expression(*field(item.node, "key")));
                    values.push_back(expression(*field(item.node, "value")));
                } else if (item.type == "dictionary_splat") {
                    // A null key marks "**d" and keeps keys and values the same length, so that
                    // equal positions belong together.
                    keys.push_back(nullptr);
                    values.push_back(expression(only_named(item.node)));
                } else {
                    refuse();
                }
            }
            add_list(out, "keys", std::move(keys));
            add_list(out, "values", std::move(values));
            return out;
        }
        if (kind == "list_comprehension") return comprehension(node, Kind::ListComp);
        if (kind == "set_comprehension") return comprehension(node, Kind::SetComp);
        if (kind == "dictionary_comprehension") return comprehension(node, Kind::DictComp);
        if (kind == "generator_expression") return comprehension(node, Kind::GeneratorExp);
        if (kind == "parenthesized_expression") {
            // Parentheses leave no node behind; they only permit a yield. A tuple in parentheses
            // has a kind of its own and does not come through here.
            TSNode inner = only_named(node);
            if (type(inner) == "yield") return yield(inner);
            if (type(inner) == "list_splat" || type(inner) == "parenthesized_list_splat") refuse();
            return expression(inner);
        }
        if (kind == "await") {
            // await binds tighter than any operator: in "await a ** b" it takes a alone.
            TSNode inner = only_named(node);
            std::string_view inner_kind = type(inner);
            // binary() uses the pointer only as a sign that its first operand is awaited.
            if (inner_kind == "binary_operator") return binary(inner, &node);
            static constexpr std::string_view LOOSER[] = {"unary_operator", "not_operator", "boolean_operator",
                                                          "comparison_operator", "conditional_expression",
                                                          "lambda", "named_expression", "await"};
            for (std::string_view looser : LOOSER) {
                // These bind more loosely than await, so Python demands parentheses around them:
                // "await -x" is refused and "await (-x)" is not.
                if (inner_kind == looser) refuse();
            }
            Node* out = make(Kind::Await);
            add_node(out, "value", expression(inner));
            return out;
        }
        if (kind == "list_splat" && hoisted_ && ts_node_eq(node, *hoisted_)) {
            // The marked star is cleared and read as its bare operand; element() puts the Starred
            // around the whole expression afterwards. Any other star that gets here is out of
            // place.
            hoisted_.reset();
            return expression(only_named(node));
        }
        // yield outside parentheses, splats out of place, patterns, Python 2 forms.
        refuse();
    }

    // ---- strings ----

    struct Piece {
        // Already decoded, and empty when formatted is set.
        std::string text;
        const Node* formatted = nullptr;  // a FormattedValue, or null for literal text
    };

    // Maps one literal, or several standing side by side, to a single node. Pieces from all the
    // literals go into one list, and an f prefix on any of them makes the whole a JoinedStr;
    // otherwise the result is one Constant.
    const Node* strings(TSNode node) {
        std::vector<TSNode> literals;
        if (type(node) == "concatenated_string") {
            for (const Child& item : named_children(node)) {
                if (item.type != "string") refuse();
                literals.push_back(item.node);
            }
        } else {
            literals.push_back(node);
        }
        std::vector<Piece> pieces;
        bool any_bytes = false, any_text = false, any_format = false, first_unicode = false;
        for (std::size_t i = 0; i < literals.size(); ++i) {
            auto items = children(literals[i]);
            if (items.size() < 2 || items.front().type != "string_start" || items.back().type != "string_end") refuse();
            std::string_view start = text(items.front().node);
            // Splits the opening token: for rb''' the prefix is "rb" and the quotes are "'''".
            std::size_t quote = start.find_first_of("'\"");
            if (quote == std::string_view::npos) refuse();
            std::string_view quotes = start.substr(quote);
            if (quotes != "'" && quotes != "\"" && quotes != "'''" && quotes != "\"\"\"") refuse();
            // The grammar's end token can take backslashes of a raw body with
            // it (r'\\'): the body is everything up to the closing quotes.
            std::string_view whole = text(literals[i]);
            if (whole.size() < start.size() + quotes.size() ||
                whole.substr(whole.size() - quotes.size()) != quotes) {
                refuse();
            }
            std::string prefix = support::ascii_lower(start.substr(0, quote));
            bool raw = false, bytes = false, format = false, unicode = false;
            for (char c : prefix) {
                bool& flag = c == 'r'   ? raw
                             : c == 'b' ? bytes
                             : c == 'f' ? format
                             : c == 'u' ? unicode
                                        : (refuse(), raw);
                // Each prefix letter may occur once, in either case, because the prefix was
                // lowered first. A letter outside the four is refused.
                if (flag) refuse();
                flag = true;
            }
            // "u" cannot be combined with any other letter, and there are no bytes f-strings.
            if ((unicode && prefix.size() > 1) || (bytes && format)) refuse();
            // Python marks the value with kind "u" for a lower-case u prefix only.
            if (i == 0) first_unicode = start.substr(0, quote) == "u";
            // A stack, because a replacement field can contain another string while this one is
            // still being read. Each string pushes once, on its first literal, and pops after its
            // last; specifier() reads the top entry.
            if (i == 0) unicode_.push_back(first_unicode);
            (bytes ? any_bytes : any_text) = true;
            any_format = any_format || format;
            uint32_t body_start = ts_node_end_byte(items.front().node);
            uint32_t body_end = ts_node_end_byte(literals[i]) - static_cast<uint32_t>(quotes.size());
            if (!format) {
                for (std::size_t k = 1; k + 1 < items.size(); ++k) {
                    if (items[k].type != "string_content") refuse();
                }
                // Cut from the source by position, so it does not depend on how the grammar
                // divides the content into nodes.
                std::string_view body = source_.substr(body_start, body_end - body_start);
                pieces.push_back({decode_literal(body, raw, bytes), nullptr});
                continue;
            }
            // The literal text is whatever lies between two fields. For f"a{x}b" the pieces are
            // "a", the field for x and "b"; empty pieces are possible and are dropped in joined().
            uint32_t position = body_start;
            for (std::size_t k = 1; k + 1 < items.size(); ++k) {
                if (items[k].type == "string_content") continue;
                if (items[k].type != "interpolation") refuse();
                uint32_t at = ts_node_start_byte(items[k].node);
                pieces.push_back({format_literal(source_.substr(position, at - position), raw), nullptr});
                interpolation(items[k].node, raw, pieces);
                position = ts_node_end_byte(items[k].node);
            }
            pieces.push_back({format_literal(source_.substr(position, body_end - position), raw), nullptr});
        }
        unicode_.pop_back();
        // Python refuses to join bytes and text literals that stand side by side.
        if (any_bytes && any_text) refuse();
        if (!any_format) {
            std::string value;
            for (const Piece& piece : pieces) value += piece.text;
            Node* out = make(Kind::Constant);
            Value constant;
            constant.type = Value::Type::constant;
            constant.constant.type = any_bytes ? Constant::Type::bytes : Constant::Type::text;
            constant.constant.value = std::move(value);
            out->fields.push_back({"value", std::move(constant)});
            add_identifier(out, "kind", first_unicode ? std::optional<std::string>("u") : std::nullopt);
            return out;
        }
        return joined(pieces, first_unicode);
    }

    const Node* text_constant(std::string value, bool unicode = false) {
        Node* out = make(Kind::Constant);
        Value constant;
        constant.type = Value::Type::constant;
        constant.constant.type = Constant::Type::text;
        constant.constant.value = std::move(value);
        out->fields.push_back({"value", std::move(constant)});
        add_identifier(out, "kind", unicode ? std::optional<std::string>("u") : std::nullopt);
        return out;
    }

    // Literal pieces merged, empty ones dropped.
    const Node* joined(const std::vector<Piece>& pieces, bool unicode = false) {
        // pending gathers text until a field interrupts it, so f"a" "b{x}" gives one constant "ab"
        // and then the field. f"" gives a JoinedStr without values.
        std::vector<const Node*> values;
        std::string pending;
        for (const Piece& piece : pieces) {
            if (!piece.formatted) {
                pending += piece.text;
                continue;
            }
            if (!pending.empty()) values.push_back(text_constant(std::move(pending), unicode));
            // A moved-from string has unspecified content, so it is cleared before it is used
            // again.
            pending.clear();
            values.push_back(piece.formatted);
        }
        if (!pending.empty()) values.push_back(text_constant(std::move(pending), unicode));
        Node* out = make(Kind::JoinedStr);
        add_list(out, "values", std::move(values));
        return out;
    }

    // Literal text of an f-string: doubled braces stand for one, escapes are read.
    std::string format_literal(std::string_view body, bool raw) {
        std::string plain;
        for (std::size_t i = 0; i < body.size(); ++i) {
            char c = body[i];
            if (c == '{' || c == '}') {
                // A single brace would begin or end a field and cannot be part of the text; only
                // pairs are accepted, and "{{" gives "{".
                if (i + 1 >= body.size() || body[i + 1] != c) refuse();
                ++i;
            }
            plain += c;
        }
        // Escapes are read after the braces, so a brace written as "\x7b" is plain text and needs
        // no partner.
        return decode_literal(plain, raw, false);
    }

    // Reads one replacement field, "{value}" with an optional "=", conversion and format, and
    // appends it to pieces. It also maps the fields inside a format spec, which have the same
    // shape.
    void interpolation(TSNode node, bool raw, std::vector<Piece>& pieces) {
        Deeper deeper(depth_);
        auto items = children(node);
        if (items.size() < 3 || items.front().type != "{" || items.back().type != "}") refuse();
        // Comments inside a replacement field are not Python 3.11.
        for (uint32_t i = 0; i < ts_node_child_count(node); ++i) {
            // Uses the raw child access because children() leaves comments out and would hide
            // them.
            if (std::string_view(ts_node_type(ts_node_child(node, i))) == "comment") refuse();
        }
        const Node* value = nullptr;
        std::int64_t conversion = -1;
        const Node* format_spec = nullptr;
        bool debug = false;
        for (std::size_t k = 1; k + 1 < items.size(); ++k) {
            const Child& item = items[k];
            if (item.field == "expression") {
                if (value) refuse();
                // Python reads "{x:=1}" as x with a format, and "{lambda: 1}" not at all.
                if (item.type == "named_expression" || item.type == "lambda") refuse();
                value = value_expression(item.node);
            } else if (!item.named && item.type == "=") {
                if (!value || debug) refuse();
                debug = true;
                // With "=", the text from the opening brace up to the next item is shown as
                // written, spaces included: f"{x = }" adds the text "x = " ahead of the field. The
                // closing brace guarantees that there is a next item.
                uint32_t from = ts_node_end_byte(items.front().node);
                uint32_t to = ts_node_start_byte(items[k + 1].node);
                pieces.push_back({std::string(source_.substr(from, to - from)), nullptr});
            } else if (item.type == "type_conversion") {
                std::string_view token = text(item.node);
                // Python stores the conversion as the character code of its letter, 115 for "s",
                // 114 for "r" and 97 for "a", and -1 for none.
                conversion = token == "!s" ? 115 : token == "!r" ? 114 : token == "!a" ? 97 : (refuse(), -1);
            } else if (item.type == "format_specifier") {
                // Python 3.11 allows one level of fields inside a format spec.
                if (in_spec_) refuse();
                // Stays set while everything inside the format spec is read, so a field nested
                // there that has a format spec of its own is refused.
                in_spec_ = true;
                format_spec = specifier(item.node, raw);
                in_spec_ = false;
            } else {
                refuse();
            }
        }
        if (!value) refuse();
        // With "=" and neither a conversion nor a format, Python shows the repr of the value, so
        // f"{x=}" is stored like f"{x=!r}".
        if (debug && conversion == -1 && !format_spec) conversion = 114;
        Node* out = make(Kind::FormattedValue);
        add_node(out, "value", value);
        add_integer(out, "conversion", conversion);
        add_node(out, "format_spec", format_spec);
        pieces.push_back({std::string(), out});
    }

    const Node* specifier(TSNode node, bool raw) {
        auto items = children(node);
        // The first child is the colon, which is not part of the text.
        if (items.empty() || items.front().type != ":") refuse();
        std::vector<Piece> pieces;
        uint32_t position = ts_node_end_byte(items.front().node);
        for (std::size_t k = 1; k < items.size(); ++k) {
            if (items[k].type != "format_expression") refuse();
            uint32_t at = ts_node_start_byte(items[k].node);
            // Works like the f-string body: in ":>{w}" the text ">" comes before the field for w.
            // The result is a JoinedStr even when there are no fields.
            pieces.push_back({format_literal(source_.substr(position, at - position), raw), nullptr});
            interpolation(items[k].node, raw, pieces);
            position = ts_node_end_byte(items[k].node);
        }
        uint32_t end = ts_node_end_byte(node);
        pieces.push_back({format_literal(source_.substr(position, end - position), raw), nullptr});
        // Python marks a format spec's text "u" only when that format spec holds fields of its own.
        return joined(pieces, items.size() > 1 && !unicode_.empty() && unicode_.back());
    }
};

// Declared ahead because dump_node() and dump_value() call each other.
void dump_value(const Value& value, std::string& out);

// Writes a node in the style of Python's ast.dump, for example Name(id='x', ctx=Load()). A null
// node is written as None, which occurs for the key of "**d" and for missing keyword defaults.
void dump_node(const Node* node, std::string& out) {
    if (!node) {
        out += "None";
        return;
    }
    out += kind_name(node->kind);
    out += '(';
    bool first = true;
    for (const Field& field : node->fields) {
        if (!first) out += ", ";
        first = false;
        out += field.name;
        out += '=';
        dump_value(field.value, out);
    }
    out += ')';
}

void dump_value(const Value& value, std::string& out) {
    switch (value.type) {
        case Value::Type::absent: out += "None"; break;
        case Value::Type::node: dump_node(value.node, out); break;
        case Value::Type::list: {
            out += '[';
            for (std::size_t i = 0; i < value.list.size(); ++i) {
                if (i) out += ", ";
                dump_node(value.list[i], out);
            }
            out += ']';
            break;
        }
        case Value::Type::identifier: out += support::quoted(value.text); break;
        case Value::Type::identifiers: {
            out += '[';
            for (std::size_t i = 0; i < value.texts.size(); ++i) {
                if (i) out += ", ";
                out += support::quoted(value.texts[i]);
            }
            out += ']';
            break;
        }
        case Value::Type::integer: out += std::to_string(value.integer); break;
        case Value::Type::constant:
            // Text and bytes are stored decoded and have to be quoted again. The other constants
            // already hold the text Python would print, so they are copied.
            if (value.constant.type == Constant::Type::text) {
                out += support::quoted(value.constant.value);
            } else if (value.constant.type == Constant::Type::bytes) {
                out += bytes_repr(value.constant.value);
            } else {
                out += value.constant.value;
            }
            break;
    }
}

// Python reads "\r\n" and a lone "\r" as a line break "\n".
std::string universal_newlines(std::string_view source) {
    // Done before parsing, so all byte offsets refer to the converted text and the mapping has to
    // read that text, not the original one. "a\r\nb" becomes "a\nb", with a single line break.
    std::string out;
    out.reserve(source.size());
    for (std::size_t i = 0; i < source.size(); ++i) {
        if (source[i] == '\r') {
            out += '\n';
            if (i + 1 < source.size() && source[i + 1] == '\n') ++i;
        } else {
            out += source[i];
        }
    }
    return out;
}

// Lets unique_ptr free the parser on all paths, including when Refused passes through parse().
struct ParserDeleter {
    void operator()(TSParser* parser) const { ts_parser_delete(parser); }
};
struct TreeDeleter {
    void operator()(TSTree* tree) const { ts_tree_delete(tree); }
};

}  // namespace

std::string_view kind_name(Kind kind) { return KIND_NAMES[static_cast<std::size_t>(kind)]; }

// Works on ranges of the enum, so the order of Kind matters: a new operator must be placed between
// the first and last member of its family, and a kind of another sort must not be.
Family family_of(Kind kind) {
    if (kind >= Kind::Load && kind <= Kind::Del) return Family::expr_context;
    if (kind == Kind::And || kind == Kind::Or) return Family::boolop;
    if (kind >= Kind::Add && kind <= Kind::FloorDiv) return Family::operator_;
    if (kind >= Kind::Invert && kind <= Kind::USub) return Family::unaryop;
    if (kind >= Kind::Eq && kind <= Kind::NotIn) return Family::cmpop;
    return Family::none;
}

// These are the names of the abstract classes in Python's tree. "operator" is a C++ keyword, hence
// the underscore in the enum but not in the text.
std::string_view family_name(Family family) {
    switch (family) {
        case Family::expr_context: return "expr_context";
        case Family::boolop: return "boolop";
        case Family::operator_: return "operator";
        case Family::unaryop: return "unaryop";
        case Family::cmpop: return "cmpop";
        case Family::none: break;
    }
    return "";
}

// Null means that the node has no field of this name. A field that is present without a value
// still returns a pointer, to an absent Value.
const Value* Node::field(std::string_view name) const {
    for (const Field& entry : fields) {
        if (entry.name == name) return &entry.value;
    }
    return nullptr;
}

// A missing field, an absent value and a value of another type all give null, so callers need just
// one test.
const Node* Node::child(std::string_view name) const {
    const Value* value = field(name);
    return value && value->type == Value::Type::node ? value->node : nullptr;
}

// Entries of the list can be null, for instance among the keys of a Dict, and must be tested
// before use.
const std::vector<const Node*>& Node::children(std::string_view name) const {
    const Value* value = field(name);
    return value && value->type == Value::Type::list ? value->list : NO_NODES;
}

// Text constants are not identifiers and give null here; they are read through constant().
const std::string* Node::identifier(std::string_view name) const {
    const Value* value = field(name);
    return value && value->type == Value::Type::identifier ? &value->text : nullptr;
}

// Returns 0 both for a stored 0 and for a missing field; field() tells the two apart.
std::int64_t Node::integer(std::string_view name) const {
    const Value* value = field(name);
    return value && value->type == Value::Type::integer ? value->integer : 0;
}

// Null for nodes of any other kind, so it can be called on a node without checking the kind first.
const Constant* Node::constant() const {
    if (kind != Kind::Constant) return nullptr;
    const Value* value = field("value");
    return value && value->type == Value::Type::constant ? &value->constant : nullptr;
}

Node* Tree::make(Kind kind) {
    // The address is given out and stored in other nodes, so nodes_ has to be a container that
    // does not move its elements when it grows at the end.
    nodes_.push_back(Node{kind, {}});
    return &nodes_.back();
}

// Returns a tree only when the whole source could be mapped. Syntax errors, refused constructs and
// failures such as running out of memory all give an empty result, without a reason.
std::optional<Tree> parse(std::string_view source) {
    try {
        // Checked first because the later steps depend on it: offsets are sliced as UTF-8, and
        // number_constant() counts on there being no NUL.
        if (!support::is_valid_utf8(source) || source.find('\0') != std::string_view::npos) return std::nullopt;
        std::string text = universal_newlines(source);
        std::unique_ptr<TSParser, ParserDeleter> parser(ts_parser_new());
        // Setting the language fails when the grammar and the library have incompatible versions.
        if (!parser || !ts_parser_set_language(parser.get(), tree_sitter_python())) return std::nullopt;
        // No parse time-out: the library's time-out misfires when the clock's
        // second turns over during a parse (it compares an unnormalised end
        // time), refusing good snippets at random. Callers bound the size.
        std::unique_ptr<TSTree, TreeDeleter> syntax(
            ts_parser_parse_string(parser.get(), nullptr, text.data(), static_cast<uint32_t>(text.size())));
        if (!syntax) return std::nullopt;
        TSNode root = ts_tree_root_node(syntax.get());
        // tree-sitter returns a tree even for broken input, so this check, which covers the whole
        // tree, is what rejects syntax errors.
        if (ts_node_has_error(root) || std::string_view(ts_node_type(root)) != "module") return std::nullopt;
        Tree tree;
        // text and syntax have to live until the mapping is done. The finished Tree uses neither
        // of them, so both can be freed on return.
        Mapper mapper(text, tree);
        tree.set_root(mapper.module(root));
        return tree;
    } catch (const Refused&) {
        return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Breadth first, like Python's ast.walk: the root, then all its children in field order, then
// theirs. Operator and context nodes are included; names and numbers held directly in fields are
// not.
std::vector<const Node*> walk(const Node* root) {
    std::vector<const Node*> order;
    if (!root) return order;
    order.push_back(root);
    // The result doubles as the queue. It is read by index because adding to it can move its
    // storage, which would break an iterator.
    for (std::size_t next = 0; next < order.size(); ++next) {
        for (const Field& field : order[next]->fields) {
            if (field.value.type == Value::Type::node && field.value.node) {
                order.push_back(field.value.node);
            } else if (field.value.type == Value::Type::list) {
                for (const Node* item : field.value.list) {
                    if (item) order.push_back(item);
                }
            }
        }
    }
    return order;
}

std::string dump(const Node* node) {
    std::string out;
    dump_node(node, out);
    return out;
}

}  // namespace quelt_local::resources::python_syntax
