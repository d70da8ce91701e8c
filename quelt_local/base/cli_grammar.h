#pragma once
// A small table-driven command-line parser in the manner of Python's argparse:
// long options shortened to any unique prefix, "--opt=value", short options
// with the value attached ("-n5"), choices, typed values, repeatable options,
// groups of options that exclude each other, optional and repeated positionals,
// and nested subcommand sets. Help and usage errors do not end the process
// here: they come back as a ParserExit that the caller prints.
//
// Declarations are plain records (ArgumentSpec) that may live in constant
// tables; a Parser copies what it needs, so nothing is built before parse time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quelt_local::cli {

// One parsed field: none, a flag, a whole number, a text or a list of texts.
using ArgValue = std::variant<std::monostate, bool, std::int64_t, std::string, std::vector<std::string>>;

// The parsed command line: the field of every subcommand level chosen (its
// word as typed, or none) and one field per argument of the chosen levels.
class ParsedArgs {
public:
    void set(std::string_view field, ArgValue value);
    // True when the field was declared by a level that was parsed.
    bool has(std::string_view field) const;
    // The value; none when absent.
    const ArgValue& get(std::string_view field) const;
    // A flag: false when absent or none.
    bool flag(std::string_view field) const;
    // A text; nothing when absent, none or not a text.
    std::optional<std::string> text(std::string_view field) const;
    // A number; nothing when absent, none or not a number.
    std::optional<std::int64_t> number(std::string_view field) const;
    // A list of texts; empty when absent or none (a single text gives a list of one).
    std::vector<std::string> texts(std::string_view field) const;
    const std::vector<std::pair<std::string, ArgValue>>& fields() const { return fields_; }

private:
    std::vector<std::pair<std::string, ArgValue>> fields_;
};

// Reads a value word as a number, or throws support::ValueError whose message
// becomes the usage error "argument <name>: <message>".
using NumberReader = std::int64_t (*)(std::string_view value);

// A decimal whole number as Python's int() reads one: white space around it,
// one sign, single underscores between digits, any Unicode decimal digit.
// The magnitude stops growing at the highest 64-bit unsigned value.
struct WholeNumber {
    bool negative = false;
    std::uint64_t magnitude = 0;
};
std::optional<WholeNumber> read_whole_number(std::string_view value);

// read_whole_number as a signed 64-bit value (beyond it: the nearest end), or
// support::ValueError with "invalid int value: '<value>'".
std::int64_t read_int(std::string_view value);

enum class ArgKind {
    Flag,        // true when given
    Constant,    // stores `constant` in the field when given (a group member)
    Value,       // one value; the last occurrence wins
    Append,      // one value per occurrence, gathered in a list
    Positional,  // a word that is not an option
};

enum class Count {
    One,        // exactly one word
    Optional,   // zero or one
    OneOrMore,  // one or more, gathered in a list
    Any,        // zero or more, gathered in a list
};

// One argument as declared. Options list their spellings in `names`,
// separated by blanks ("-n --limit"); a positional gives its name alone.
struct ArgumentSpec {
    std::string_view names = {};
    std::string_view field = {};        // defaults to the name without dashes, "-" as "_"
    ArgKind kind = ArgKind::Flag;
    std::string_view help = {};         // empty: no help text
    std::string_view choices = {};      // allowed values separated by ","
    std::string_view metavar = {};      // how the value is shown; defaults to the field in upper case
    NumberReader number = nullptr;      // set: the value is a number read by it
    std::string_view default_value = {};  // read like a given value when `has_default`
    bool has_default = false;
    bool hidden = false;                // left out of usage and help
    Count count = Count::One;           // positionals only
    std::string_view constant = {};     // Constant only
    std::string_view group = {};        // options of one named group exclude each other
};

// The exit the parser asks for: help (code 0, text for standard output) or a
// usage error (code 2, usage and message for standard error).
struct ParserExit {
    int code = 0;
    std::string out;
    std::string err;
};

class Parser;

// A set of subcommands under one level: the chosen word goes to `field`.
class SubcommandSet {
public:
    SubcommandSet(std::string parent_prog, std::string field, std::string metavar, bool required);
    // Declares a subcommand and returns its parser for its own arguments.
    Parser& add(std::string_view name, std::string_view help = {}, std::vector<std::string> aliases = {});

    struct Entry {
        std::string name;
        std::vector<std::string> aliases;
        std::string help;
        std::unique_ptr<Parser> parser;
    };
    const std::vector<Entry>& entries() const { return entries_; }
    const std::string& field() const { return field_; }
    const std::string& metavar() const { return metavar_; }
    bool required() const { return required_; }
    // The entry named `word` or one of whose aliases it is; nullptr otherwise.
    const Entry* find(std::string_view word) const;

private:
    std::string parent_prog_;
    std::string field_;
    std::string metavar_;
    bool required_;
    std::vector<Entry> entries_;
};

class Parser {
public:
    explicit Parser(std::string prog, std::string description = {});
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    Parser& add(const ArgumentSpec& spec);
    // An option that prints `text` and a line break on standard output and ends with 0.
    Parser& add_version(std::string_view names, std::string text, std::string_view help);
    // Opens the subcommand set of this level (at most one per level).
    SubcommandSet& add_subcommands(std::string_view field, std::string_view metavar, bool required = false);
    SubcommandSet* subcommands() { return subcommands_.get(); }

    // Parses `words`; throws ParserExit for help and usage errors. A word
    // equal to a non-empty `any_value` stands for a value not known yet: it is
    // taken as a valid value of any option or positional, whatever its
    // choices or type (kept as a text).
    ParsedArgs parse(const std::vector<std::string>& words, std::string_view any_value = {}) const;
    // Parses into `into` (the fields of outer levels already there).
    void parse_into(const std::vector<std::string>& words, std::size_t start, ParsedArgs& into,
                    std::string_view any_value = {}) const;

    const std::string& prog() const { return prog_; }
    std::string usage() const;  // "usage: ..." with a line break
    std::string help() const;

    struct Argument {
        std::vector<std::string> names;
        std::string field;
        ArgKind kind = ArgKind::Flag;
        std::string help;
        std::vector<std::string> choices;
        std::string metavar;
        NumberReader number = nullptr;
        std::optional<std::string> default_value;
        bool hidden = false;
        Count count = Count::One;
        std::string constant;
        std::string group;
        bool is_help = false;
        std::optional<std::string> version;
    };

private:
    [[noreturn]] void fail(const std::string& message) const;
    ArgValue convert(const Argument& argument, const std::string& word, std::string_view any_value = {}) const;
    std::string display_name(const Argument& argument) const;
    std::string value_shape(const Argument& argument) const;
    std::string usage_part(const Argument& argument) const;
    std::string invocation(const Argument& argument) const;
    // The option a word names: exact, before "=", short with the value attached,
    // or a unique prefix of a long option. Sets `explicit_value` when the word
    // carries its value. Fails on an ambiguous prefix; nullptr when it names none.
    const Argument* match_option(const std::string& word, std::optional<std::string>& explicit_value,
                                 std::string& shown) const;
    bool looks_like_option(const std::string& word) const;

    std::string prog_;
    std::string description_;
    std::vector<Argument> arguments_;
    std::unique_ptr<SubcommandSet> subcommands_;
};

}  // namespace quelt_local::cli
