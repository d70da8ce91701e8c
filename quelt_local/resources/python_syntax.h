#pragma once
// Python source read into the standard syntax tree: the node kinds and field
// names of Python's abstract grammar (as the `ast` module of Python 3.11 gives
// them), with expression contexts and operator nodes, node identity and a
// breadth-first walk in field order. The concrete tree comes from tree-sitter's
// Python grammar; anything that grammar cannot read cleanly (an error or
// missing node, Python 2 syntax, an invalid literal, nesting beyond a fixed
// depth) is refused, so callers treat it as code they cannot read.
//
// The fields "type_comment", "type_ignores" and "type_params" are not kept.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelt_local::resources::python_syntax {

// Deepest syntax tree accepted (the root counts as 1). Python itself refuses
// source nested about a hundred levels deep; real snippets stay far below.
inline constexpr std::size_t MAX_DEPTH = 100;

enum class Kind : std::uint8_t {
    // module and statements
    Module, FunctionDef, AsyncFunctionDef, ClassDef, Return, Delete, Assign, AugAssign, AnnAssign, For,
    AsyncFor, While, If, With, AsyncWith, Match, Raise, Try, TryStar, Assert, Import, ImportFrom, Global,
    Nonlocal, Expr, Pass, Break, Continue,
    // expressions
    BoolOp, NamedExpr, BinOp, UnaryOp, Lambda, IfExp, Dict, Set, ListComp, SetComp, DictComp, GeneratorExp,
    Await, Yield, YieldFrom, Compare, Call, FormattedValue, JoinedStr, Constant, Attribute, Subscript, Starred,
    Name, List, Tuple, Slice,
    // expression contexts
    Load, Store, Del,
    // operators
    And, Or, Add, Sub, Mult, MatMult, Div, Mod, Pow, LShift, RShift, BitOr, BitXor, BitAnd, FloorDiv, Invert,
    Not, UAdd, USub, Eq, NotEq, Lt, LtE, Gt, GtE, Is, IsNot, In, NotIn,
    // auxiliary nodes
    comprehension, ExceptHandler, arguments, arg, keyword, alias, withitem, match_case,
    // match patterns
    MatchValue, MatchSingleton, MatchSequence, MatchMapping, MatchClass, MatchStar, MatchAs, MatchOr,
};

// The abstract families that group the context and operator kinds.
enum class Family : std::uint8_t { none, expr_context, boolop, operator_, unaryop, cmpop };

std::string_view kind_name(Kind kind);
Family family_of(Kind kind);
// The name of a family as Python's grammar spells it ("expr_context", "operator", ...).
std::string_view family_name(Family family);

// The value of a `Constant` node.
struct Constant {
    enum class Type : std::uint8_t { none, boolean, integer, floating, complex, text, bytes, ellipsis };
    Type type = Type::none;
    // text: the string (UTF-8); bytes: the raw bytes; integer: decimal digits;
    // floating and complex: Python's repr; boolean: "True" or "False".
    std::string value;
    // Numerically zero (equal to 0 as Python compares: 0, 0.0, 0j, False).
    bool zero = false;

    bool is_text() const { return type == Type::text; }
};

struct Node;

// One field of a node.
struct Value {
    enum class Type : std::uint8_t { absent, node, list, identifier, identifiers, integer, constant };
    Type type = Type::absent;
    const Node* node = nullptr;          // node
    std::vector<const Node*> list;       // list (an entry may be null: a dict's "**" key)
    std::string text;                    // identifier (also a dotted module name, Constant.kind)
    std::vector<std::string> texts;      // identifiers (Global.names, Nonlocal.names)
    std::int64_t integer = 0;            // integer (level, conversion, simple, is_async)
    Constant constant;                   // constant
};

struct Field {
    std::string_view name;
    Value value;
};

// One node of the tree. Nodes live in their Tree; a node's address is its identity.
struct Node {
    Kind kind;
    std::vector<Field> fields;

    // The field of that name, or null when the kind has no such field.
    const Value* field(std::string_view name) const;
    // The node in a node field; null when absent or not a node field.
    const Node* child(std::string_view name) const;
    // The nodes of a list field; empty when absent.
    const std::vector<const Node*>& children(std::string_view name) const;
    // The text of an identifier field; null when absent (None).
    const std::string* identifier(std::string_view name) const;
    // The integer of an integer field; 0 when absent.
    std::int64_t integer(std::string_view name) const;
    // The constant of a Constant node; null for other kinds.
    const Constant* constant() const;

    bool is(Kind other) const { return kind == other; }
};

// A parsed module. Movable, not copyable (nodes point at each other).
class Tree {
public:
    Tree() = default;
    Tree(Tree&&) = default;
    Tree& operator=(Tree&&) = default;
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

    const Node* root() const { return root_; }

    // Internal: used while the tree is built.
    Node* make(Kind kind);
    void set_root(const Node* root) { root_ = root; }

private:
    std::deque<Node> nodes_;
    const Node* root_ = nullptr;
};

// Reads `source` as a whole Python module. Absent when it does not parse
// cleanly, is not UTF-8, or nests deeper than MAX_DEPTH. Never throws.
std::optional<Tree> parse(std::string_view source);

// Every node under (and including) `root` once, breadth first, each node's
// children in the order of its fields (list fields in list order).
std::vector<const Node*> walk(const Node* root);

// A one-line text of the tree: Kind(field=value, ...) for every field, lists
// in brackets, absent values as None, texts and constants as Python literals.
// The differential test compares it with Python's own tree.
std::string dump(const Node* node);

}  // namespace quelt_local::resources::python_syntax
