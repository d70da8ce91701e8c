/*
 * Declares command line grammars, prints their usage and help, and parses words against them. A
 * Parser holds its arguments and at most one set of subcommands, each with a Parser of its own.
 * Parsing walks the words from left to right, stores values by field name in one ParsedArgs shared
 * by the chosen levels, then hands the words after a subcommand to that subcommand's parser. Help,
 * version and usage errors leave by throwing ParserExit. Declarations must be finished before
 * parsing, which keeps pointers to the declared arguments.
 */
#include "quelt_local/base/cli_grammar.h"

#include <algorithm>
#include <limits>

#include "support/errors.h"
#include "support/text.h"

namespace quelt_local::cli {

namespace {

// Help screens are laid out for an 80-column terminal, whatever the real one.
constexpr std::size_t TEXT_WIDTH = 78;
// Help texts start at this column at the latest; a longer invocation gets its help on the lines
// below it.
constexpr std::size_t MAX_HELP_POSITION = 24;

// Empty text gives no pieces, but neighbouring separators do give an empty one: "a,,b" split at
// commas yields "a", "" and "b".
std::vector<std::string> split_list(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    if (text.empty()) return pieces;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find(separator, start);
        pieces.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return pieces;
}

// Changes ASCII letters only, so the result does not depend on the locale.
std::string upper_ascii(std::string_view text) {
    std::string result(text);
    for (char& c : result)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return result;
}

std::string quoted_list(const std::vector<std::string>& values) {
    std::string result;
    for (const std::string& value : values) {
        if (!result.empty()) result += ", ";
        result += support::quoted(value);
    }
    return result;
}

// Python's int() accepts any decimal digit of Unicode; its value is its place
// in the run of ten consecutive digits it belongs to.
int digit_value(char32_t code_point) {
    if (code_point >= U'0' && code_point <= U'9') return static_cast<int>(code_point - U'0');
    if (!support::is_decimal(code_point)) return -1;
    // Steps back to the start of the unbroken run of digits. For U+0663 that is U+0660, which
    // gives 3.
    char32_t first = code_point;
    while (first > 0 && support::is_decimal(first - 1)) --first;
    // Some digit sets touch each other, so a run can be longer than ten. U+1D7D9 lies 11 places
    // into its run, and the remainder gives 1.
    return static_cast<int>((code_point - first) % 10);
}

// "-5" and "-.5" read as values, not options, since no option looks like a number.
bool is_negative_number(std::string_view word) {
    if (word.size() < 2 || word[0] != '-') return false;
    std::string_view rest = word.substr(1);
    auto all_digits = [](std::string_view text) {
        return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // The forms accepted are digits, or digits around one dot with the part before it optional.
    // "-5." and "-1e5" are not numbers here.
    if (all_digits(rest)) return true;
    std::size_t dot = rest.find('.');
    if (dot == std::string_view::npos) return false;
    std::string_view before = rest.substr(0, dot);
    return (before.empty() || all_digits(before)) && all_digits(rest.substr(dot + 1));
}

// Greedy word wrapping of `text` into lines of at most `width` characters.
std::vector<std::string> wrap(std::string_view text, std::size_t width) {
    std::vector<std::string> lines;
    std::string line;
    for (const std::string& word : support::split_white_space(text)) {
        std::size_t length = support::code_point_length(word);
        // The 1 is the joining space. At width 11, "hello brave world" breaks after "brave", since
        // 5 + 1 + 5 still fits. A word longer than the width gets a line of its own, uncut.
        if (!line.empty() && support::code_point_length(line) + 1 + length > width) {
            lines.push_back(line);
            line.clear();
        }
        if (!line.empty()) line += ' ';
        line += word;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

}  // namespace

// ---- Parsed arguments --------------------------------------------------------------

void ParsedArgs::set(std::string_view field, ArgValue value) {
    // Keeps one entry per field: a later value replaces the earlier one, which is how a given
    // option overrides its default.
    for (auto& entry : fields_) {
        if (entry.first == field) {
            entry.second = std::move(value);
            return;
        }
    }
    fields_.emplace_back(std::string(field), std::move(value));
}

bool ParsedArgs::has(std::string_view field) const {
    return std::any_of(fields_.begin(), fields_.end(), [&](const auto& entry) { return entry.first == field; });
}

// An unknown field yields a shared empty value instead of an error, so the typed readers below
// need no check of their own. The reference may point into a stored entry, so use it before the
// next set.
const ArgValue& ParsedArgs::get(std::string_view field) const {
    for (const auto& entry : fields_)
        if (entry.first == field) return entry.second;
    static const ArgValue none;  // built on first use: nothing runs at start-up
    return none;
}

bool ParsedArgs::flag(std::string_view field) const {
    const ArgValue& value = get(field);
    if (const bool* truth = std::get_if<bool>(&value)) return *truth;
    return false;
}

// A field that holds another type, such as a number or a list, reads as no text; nothing is
// converted.
std::optional<std::string> ParsedArgs::text(std::string_view field) const {
    if (const std::string* value = std::get_if<std::string>(&get(field))) return *value;
    return std::nullopt;
}

std::optional<std::int64_t> ParsedArgs::number(std::string_view field) const {
    if (const std::int64_t* value = std::get_if<std::int64_t>(&get(field))) return *value;
    return std::nullopt;
}

// A lone text reads as a list of one and an unset field as an empty list, so a repeatable option
// can start from either.
std::vector<std::string> ParsedArgs::texts(std::string_view field) const {
    const ArgValue& value = get(field);
    if (const auto* list = std::get_if<std::vector<std::string>>(&value)) return *list;
    if (const auto* single = std::get_if<std::string>(&value)) return {*single};
    return {};
}

// ---- Numbers ---------------------------------------------------------------------------

std::optional<WholeNumber> read_whole_number(std::string_view value) {
    std::u32string text = support::to_code_points(support::trim(value));
    std::size_t position = 0;
    WholeNumber number;
    if (position < text.size() && (text[position] == U'+' || text[position] == U'-')) {
        number.negative = text[position] == U'-';
        ++position;
    }
    // Empty text and a lone sign are not numbers.
    if (position == text.size()) return std::nullopt;
    constexpr std::uint64_t HIGHEST = std::numeric_limits<std::uint64_t>::max();
    bool previous_was_digit = false;
    for (; position < text.size(); ++position) {
        char32_t c = text[position];
        if (c == U'_') {
            // Only one underscore at a time, and only between digits.
            if (!previous_was_digit || position + 1 == text.size()) return std::nullopt;
            previous_was_digit = false;
            continue;
        }
        int digit = digit_value(c);
        if (digit < 0) return std::nullopt;
        previous_was_digit = true;
        auto unsigned_digit = static_cast<std::uint64_t>(digit);
        // Tests for overflow before multiplying, because the product itself would wrap. At a
        // magnitude of 1844674407370955161 a further 5 still fits, while a 6 sets the magnitude to
        // the highest value. The loop runs on after that, so a bad character later in the text is
        // still refused.
        if (number.magnitude > (HIGHEST - unsigned_digit) / 10) {
            number.magnitude = HIGHEST;
        } else {
            number.magnitude = number.magnitude * 10 + unsigned_digit;
        }
    }
    return number;
}

// Values out of range are clamped rather than refused: twenty nines give 9223372036854775807. Text
// that is no number throws ValueError, which convert turns into a usage error when this is the
// argument's reader.
std::int64_t read_int(std::string_view value) {
    std::optional<WholeNumber> number = read_whole_number(value);
    if (!number) throw support::ValueError("invalid int value: " + support::quoted(value));
    constexpr auto HIGHEST = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!number->negative) return static_cast<std::int64_t>(std::min(number->magnitude, HIGHEST));
    // The lowest value has no positive counterpart in 64 bits, so it cannot come from the negation
    // below. A magnitude of 9223372036854775808 lands here and is exact; larger ones are clamped.
    if (number->magnitude > HIGHEST) return std::numeric_limits<std::int64_t>::min();
    return -static_cast<std::int64_t>(number->magnitude);
}

// ---- Subcommand sets -------------------------------------------------------------------

SubcommandSet::SubcommandSet(std::string parent_prog, std::string field, std::string metavar, bool required)
    : parent_prog_(std::move(parent_prog)), field_(std::move(field)), metavar_(std::move(metavar)), required_(required) {}

// Returns the new subcommand's parser so that the caller can declare its arguments. The entry owns
// it through a pointer, so the reference stays valid when more subcommands are added. Its program
// name is the parent's plus the word, as in "tool sync".
Parser& SubcommandSet::add(std::string_view name, std::string_view help, std::vector<std::string> aliases) {
    Entry entry;
    entry.name = std::string(name);
    entry.aliases = std::move(aliases);
    entry.help = std::string(help);
    entry.parser = std::make_unique<Parser>(parent_prog_ + " " + std::string(name));
    entries_.push_back(std::move(entry));
    return *entries_.back().parser;
}

// Compares whole words, without the prefix matching that long options get. If a name or alias is
// declared twice, the first entry wins.
const SubcommandSet::Entry* SubcommandSet::find(std::string_view word) const {
    for (const Entry& entry : entries_) {
        if (entry.name == word) return &entry;
        for (const std::string& alias : entry.aliases)
            if (alias == word) return &entry;
    }
    return nullptr;
}

// ---- Declaring -----------------------------------------------------------------------------

Parser::Parser(std::string prog, std::string description) : prog_(std::move(prog)), description_(std::move(description)) {
    // Declared in the constructor, so each subcommand's parser answers -h too, and help comes
    // first among the options shown.
    Argument help;
    help.names = {"-h", "--help"};
    help.field = "help";
    help.help = "show this help message and exit";
    help.is_help = true;
    arguments_.push_back(std::move(help));
}

Parser& Parser::add(const ArgumentSpec& spec) {
    Argument argument;
    argument.names = split_list(spec.names, ' ');
    argument.kind = spec.kind;
    if (!spec.field.empty()) {
        argument.field = std::string(spec.field);
    } else {
        // Without an explicit field the last name supplies it: "-n --dry-run" is stored under
        // "dry_run". The names must therefore not be empty.
        std::string_view first = argument.names.back();
        while (!first.empty() && first.front() == '-') first.remove_prefix(1);
        argument.field = support::replace_all(first, "-", "_");
    }
    argument.help = std::string(spec.help);
    argument.choices = split_list(spec.choices, ',');
    argument.metavar = std::string(spec.metavar);
    argument.number = spec.number;
    // The separate flag tells a default of empty text from no default at all.
    if (spec.has_default) argument.default_value = std::string(spec.default_value);
    argument.hidden = spec.hidden;
    argument.count = spec.count;
    argument.constant = std::string(spec.constant);
    argument.group = std::string(spec.group);
    // Without names a positional can never match as an option, and messages show its metavar or
    // field instead.
    if (argument.kind == ArgKind::Positional) argument.names.clear();
    // Uses the declared name unchanged, replacing the one derived above: "log-file" keeps its dash
    // here.
    if (argument.kind == ArgKind::Positional && spec.field.empty()) argument.field = std::string(spec.names);
    arguments_.push_back(std::move(argument));
    return *this;
}

// The stored text itself marks the argument: parsing prints it and stops, and sets no field for
// it.
Parser& Parser::add_version(std::string_view names, std::string text, std::string_view help) {
    Argument argument;
    argument.names = split_list(names, ' ');
    argument.field = "version";
    argument.help = std::string(help);
    argument.version = std::move(text);
    arguments_.push_back(std::move(argument));
    return *this;
}

// A parser has a single set. A second call replaces the first one and destroys its parsers, so
// references to them would dangle.
SubcommandSet& Parser::add_subcommands(std::string_view field, std::string_view metavar, bool required) {
    subcommands_ = std::make_unique<SubcommandSet>(prog_, std::string(field), std::string(metavar), required);
    return *subcommands_;
}

// ---- Showing -------------------------------------------------------------------------------

std::string Parser::value_shape(const Argument& argument) const {
    // The first of these that applies wins: the metavar, the choices as "{a,b}", then the field,
    // which is put in capitals for an option.
    if (!argument.metavar.empty()) return argument.metavar;
    if (!argument.choices.empty()) return "{" + support::join(argument.choices, ",") + "}";
    if (argument.kind == ArgKind::Positional) return argument.field;
    return upper_ascii(argument.field);
}

// The name used in error messages, with an option's spellings joined as in "-y/--yes".
std::string Parser::display_name(const Argument& argument) const {
    if (!argument.names.empty()) return support::join(argument.names, "/");
    if (!argument.metavar.empty()) return argument.metavar;
    return argument.field;
}

std::string Parser::usage_part(const Argument& argument) const {
    switch (argument.kind) {
        case ArgKind::Positional: {
            std::string shape = value_shape(argument);
            switch (argument.count) {
                case Count::One: return shape;
                case Count::Optional: return "[" + shape + "]";
                // One or more reads "FILE [FILE ...]": the first is required and the rest are
                // optional.
                case Count::OneOrMore: return shape + " [" + shape + " ...]";
                case Count::Any: return "[" + shape + " ...]";
            }
            return shape;
        }
        case ArgKind::Value:
        case ArgKind::Append: return argument.names.front() + " " + value_shape(argument);
        default: return argument.names.front();
    }
}

// Repeats the value after each spelling, as in "-s SINCE, --since SINCE", whereas the usage line
// shows just the first spelling.
std::string Parser::invocation(const Argument& argument) const {
    if (argument.kind == ArgKind::Positional) return value_shape(argument);
    std::string result;
    for (const std::string& name : argument.names) {
        if (!result.empty()) result += ", ";
        result += name;
        if (argument.kind == ArgKind::Value || argument.kind == ArgKind::Append) result += " " + value_shape(argument);
    }
    return result;
}

std::string Parser::usage() const {
    std::vector<std::string> parts;
    std::vector<std::string> groups_done;
    for (const Argument& argument : arguments_) {
        if (argument.hidden || argument.kind == ArgKind::Positional) continue;
        if (argument.group.empty()) {
            parts.push_back("[" + usage_part(argument) + "]");
            continue;
        }
        // A group is printed once, where its first visible option stands, with its members joined
        // as in "[--quiet | --verbose]".
        if (std::find(groups_done.begin(), groups_done.end(), argument.group) != groups_done.end()) continue;
        groups_done.push_back(argument.group);
        std::string members;
        for (const Argument& member : arguments_) {
            if (member.group != argument.group || member.hidden) continue;
            if (!members.empty()) members += " | ";
            members += usage_part(member);
        }
        parts.push_back("[" + members + "]");
    }
    for (const Argument& argument : arguments_)
        if (!argument.hidden && argument.kind == ArgKind::Positional) parts.push_back(usage_part(argument));
    if (subcommands_) parts.push_back(subcommands_->metavar() + " ...");

    std::string head = "usage: " + prog_;
    std::string result = head;
    std::size_t line_length = head.size();
    // Continuation lines start under the first part, one space past the program name.
    std::string indent(head.size() + 1, ' ');
    for (const std::string& part : parts) {
        // The second condition keeps the first part on the line of the program name, however long
        // it is, so no line is left without a part.
        if (line_length + 1 + part.size() > TEXT_WIDTH && line_length > indent.size()) {
            result += "\n" + indent + part;
            line_length = indent.size() + part.size();
        } else {
            result += " " + part;
            line_length += 1 + part.size();
        }
    }
    return result + "\n";
}

std::string Parser::help() const {
    struct Row {
        std::string invocation;
        std::string help;
        std::size_t indent;
    };
    std::vector<Row> positional_rows;
    std::vector<Row> option_rows;
    for (const Argument& argument : arguments_) {
        if (argument.hidden) continue;
        Row row{invocation(argument), argument.help, 2};
        (argument.kind == ArgKind::Positional ? positional_rows : option_rows).push_back(std::move(row));
    }
    if (subcommands_) {
        // The metavar heads the list of subcommands, which are indented two columns further.
        positional_rows.push_back({subcommands_->metavar(), "", 2});
        for (const auto& entry : subcommands_->entries()) {
            std::string name = entry.name;
            if (!entry.aliases.empty()) name += " (" + support::join(entry.aliases, ", ") + ")";
            positional_rows.push_back({name, entry.help, 4});
        }
    }
    std::size_t longest = 0;
    for (const auto* rows : {&positional_rows, &option_rows})
        for (const Row& row : *rows) longest = std::max(longest, row.indent + row.invocation.size());
    // Two columns separate the longest invocation from its help. A longest row of 16 puts the help
    // at column 18 with 60 columns of width; one of 30 is held to column 24, which leaves 54.
    std::size_t help_position = std::min(longest + 2, MAX_HELP_POSITION);
    std::size_t help_width = TEXT_WIDTH > help_position + 11 ? TEXT_WIDTH - help_position : 11;

    auto format_rows = [&](const std::vector<Row>& rows) {
        std::string text;
        for (const Row& row : rows) {
            std::string line = std::string(row.indent, ' ') + row.invocation;
            std::vector<std::string> help_lines = wrap(row.help, help_width);
            if (help_lines.empty()) {
                text += line + "\n";
                continue;
            }
            std::size_t first = 0;
            // Help shares the line only if two spaces still fit between them. With the help at
            // column 24, a line of 20 characters is padded by 4, while one of 23 stands alone and
            // its help starts below.
            if (line.size() + 2 <= help_position) {
                line += std::string(help_position - line.size(), ' ') + help_lines[0];
                first = 1;
            }
            text += line + "\n";
            for (std::size_t index = first; index < help_lines.size(); ++index)
                text += std::string(help_position, ' ') + help_lines[index] + "\n";
        }
        return text;
    };

    std::string text = usage();
    if (!description_.empty()) {
        text += "\n";
        for (const std::string& line : wrap(description_, TEXT_WIDTH)) text += line + "\n";
    }
    if (!positional_rows.empty()) text += "\npositional arguments:\n" + format_rows(positional_rows);
    if (!option_rows.empty()) text += "\noptions:\n" + format_rows(option_rows);
    return text;
}

// ---- Parsing ----------------------------------------------------------------------------------

void Parser::fail(const std::string& message) const {
    // Status 2 goes with text in the error field, whereas help and version use status 0 and the
    // output field. The usage shown is that of the parser that failed, so a subcommand reports its
    // own. Callers count on this never returning.
    throw ParserExit{2, "", usage() + prog_ + ": error: " + message + "\n"};
}

ArgValue Parser::convert(const Argument& argument, const std::string& word, std::string_view any_value) const {
    // This one word skips both the number reader and the choices and is stored as text, so even a
    // numeric field must then be read with text(). An empty any_value turns this off.
    if (!any_value.empty() && word == any_value) return word;
    // An argument with a number reader returns from here, so its choices are shown in help but not
    // checked.
    if (argument.number) {
        try {
            return argument.number(word);
        } catch (const support::ValueError& error) {
            // Just ValueError becomes a usage error; other exceptions pass through to the caller.
            fail("argument " + display_name(argument) + ": " + error.what());
        }
    }
    if (!argument.choices.empty() &&
        std::find(argument.choices.begin(), argument.choices.end(), word) == argument.choices.end()) {
        fail("argument " + display_name(argument) + ": invalid choice: " + support::quoted(word) + " (choose from " +
             quoted_list(argument.choices) + ")");
    }
    return word;
}

// Tries four readings in order: the whole word, the part before "=", an unambiguous start of a
// long name, and a short name with text attached. Besides the argument it hands back the name that
// matched and the value found in the word, if there is one. Null means that no declared option
// fits, but an ambiguous start throws.
const Parser::Argument* Parser::match_option(const std::string& word, std::optional<std::string>& explicit_value,
                                             std::string& shown) const {
    auto exact = [&](std::string_view name) -> const Argument* {
        for (const Argument& argument : arguments_)
            for (const std::string& candidate : argument.names)
                if (candidate == name) return &argument;
        return nullptr;
    };
    explicit_value.reset();
    shown = word;
    if (const Argument* found = exact(word)) return found;
    std::size_t equals = word.find('=');
    if (equals != std::string::npos) {
        // "--since=3" gives the name "--since" and the value "3". An empty value, as in
        // "--since=", still counts as given.
        if (const Argument* found = exact(std::string_view(word).substr(0, equals))) {
            shown = word.substr(0, equals);
            explicit_value = word.substr(equals + 1);
            return found;
        }
    }
    if (word.starts_with("--")) {
        // Without "=" the position is npos and the key is the whole word.
        std::string key = word.substr(0, equals);
        std::vector<std::pair<const Argument*, std::string>> matches;
        for (const Argument& argument : arguments_)
            for (const std::string& candidate : argument.names)
                if (candidate.starts_with("--") && candidate.starts_with(key)) matches.emplace_back(&argument, candidate);
        // Spellings are counted, not arguments: "--ver" is ambiguous between "--version" and
        // "--verbose", even if both belonged to one argument.
        if (matches.size() > 1) {
            std::string names;
            for (const auto& match : matches) names += (names.empty() ? "" : ", ") + match.second;
            fail("ambiguous option: " + key + " could match " + names);
        }
        if (matches.size() == 1) {
            shown = matches[0].second;
            if (equals != std::string::npos) explicit_value = word.substr(equals + 1);
            return matches[0].first;
        }
        return nullptr;
    }
    if (word.size() > 2 && word[0] == '-' && word[1] != '-') {
        // "-n5" gives "-n" with the value "5". A run of flags such as "-yh" looks the same at this
        // point and gives "-y" with "h"; the parse loop tells them apart by the argument's kind.
        if (const Argument* found = exact(std::string_view(word).substr(0, 2))) {
            shown = word.substr(0, 2);
            explicit_value = word.substr(2);
            return found;
        }
    }
    return nullptr;
}

bool Parser::looks_like_option(const std::string& word) const {
    // A lone "-" is an ordinary value.
    if (word.size() < 2 || word[0] != '-') return false;
    std::optional<std::string> value;
    std::string shown;
    // Declared options come before the number test, so a parser that declares "-5" would still see
    // it as an option.
    if (match_option(word, value, shown)) return true;
    if (is_negative_number(word)) return false;
    // An undeclared word with a space in it is taken as a value. Other undeclared words with a
    // dash count as options, so that they are reported as unrecognized instead of filling a
    // positional.
    if (word.find(' ') != std::string::npos) return false;
    return true;
}

ParsedArgs Parser::parse(const std::vector<std::string>& words, std::string_view any_value) const {
    ParsedArgs parsed;
    parse_into(words, 0, parsed, any_value);
    return parsed;
}

void Parser::parse_into(const std::vector<std::string>& words, std::size_t start, ParsedArgs& into,
                        std::string_view any_value) const {
    // Every field of this level starts at its default.
    for (const Argument& argument : arguments_) {
        if (argument.is_help || argument.version) continue;
        if (argument.kind == ArgKind::Flag) {
            into.set(argument.field, false);
        } else if (argument.default_value) {
            // Defaults pass through the same conversion as typed words, so a numeric default is
            // stored as a number and a bad one ends in a usage error.
            into.set(argument.field, convert(argument, *argument.default_value));
        } else if (argument.kind != ArgKind::Constant || !into.has(argument.field)) {
            // Several constant options can share one field. One without a default must not wipe
            // what an earlier one, or the parent level, has already set there.
            into.set(argument.field, std::monostate{});
        }
    }
    if (subcommands_) into.set(subcommands_->field(), std::monostate{});

    std::vector<std::string> positional_words;
    std::vector<std::string> extras;
    // Remembers the first option used from each exclusive group.
    std::vector<std::pair<std::string, const Argument*>> group_choice;
    bool only_positionals = false;
    const SubcommandSet::Entry* chosen = nullptr;
    std::size_t index = start;

    // Applies one matched option and advances index when its value is the next word. The attached
    // flag says that the value was glued to a short name, as in "-yh", and not given with "=".
    auto take = [&](const Argument& argument, std::optional<std::string> explicit_value, bool attached) {
        // Returns the rest of a run of short flags ("-yh" leaves "h").
        if (argument.is_help) throw ParserExit{0, help(), ""};
        // Help and version stop the parse at once, so missing or unknown arguments are not
        // reported before them.
        if (argument.version) throw ParserExit{0, *argument.version + "\n", ""};
        if (!argument.group.empty()) {
            auto seen = std::find_if(group_choice.begin(), group_choice.end(),
                                     [&](const auto& entry) { return entry.first == argument.group; });
            // Repeating the same option is allowed; a different one from its group is an error.
            if (seen == group_choice.end()) {
                group_choice.emplace_back(argument.group, &argument);
            } else if (seen->second != &argument) {
                fail("argument " + display_name(argument) + ": not allowed with argument " +
                     display_name(*seen->second));
            }
        }
        switch (argument.kind) {
            case ArgKind::Flag:
            case ArgKind::Constant:
                if (argument.kind == ArgKind::Flag) {
                    into.set(argument.field, true);
                } else {
                    into.set(argument.field, argument.constant);
                }
                // A flag takes no value, so "--yes=1" fails here, while the "h" left over from
                // "-yh" is returned for the caller to read as another flag.
                if (explicit_value && !attached)
                    fail("argument " + display_name(argument) + ": ignored explicit argument " +
                         support::quoted(*explicit_value));
                return explicit_value.value_or("");
            default: break;
        }
        std::string value;
        if (explicit_value) {
            // The "--" test has to come first: as a prefix, "--" would match the long options
            // themselves. A negative number such as "-5" passes as a value unless it is declared
            // as an option.
            value = *explicit_value;
        } else if (index < words.size() && words[index] != "--" && !looks_like_option(words[index])) {
            value = words[index++];
        } else {
            fail("argument " + display_name(argument) + ": expected one argument");
        }
        ArgValue converted = convert(argument, value, any_value);
        if (argument.kind == ArgKind::Append) {
            // Starts from what the field already holds, so given values are added after a default
            // rather than replacing it.
            std::vector<std::string> list = into.texts(argument.field);
            // The list holds text, so a repeatable option must not have a number reader that
            // returns another type.
            list.push_back(std::get<std::string>(converted));
            into.set(argument.field, std::move(list));
        } else {
            into.set(argument.field, std::move(converted));
        }
        return std::string();
    };

    while (index < words.size()) {
        const std::string& word = words[index];
        // Only the first "--" is dropped; a later one is an ordinary word.
        if (!only_positionals && word == "--") {
            only_positionals = true;
            ++index;
            continue;
        }
        if (!only_positionals && looks_like_option(word)) {
            ++index;
            std::optional<std::string> explicit_value;
            std::string shown;
            const Argument* argument = match_option(word, explicit_value, shown);
            if (!argument) {
                // Unknown options are collected and reported together once this level has been
                // walked.
                extras.push_back(word);
                continue;
            }
            // True for "-yh", but false for "-y=1" and "--yes=1", where the value was given
            // explicitly.
            bool attached = explicit_value && word.size() > 2 && word[1] != '-' && word[2] != '=';
            std::string rest = take(*argument, explicit_value, attached);
            // A run of single-letter options: each letter after the first names one more.
            while (!rest.empty()) {
                std::optional<std::string> next_value;
                std::string next_shown;
                // Puts a dash before the rest and matches again. For "-yn5" the rest is "n5",
                // which gives "-n" with the value "5"; that option uses up the value and the run
                // ends.
                const Argument* next = match_option("-" + rest, next_value, next_shown);
                // The rest may itself begin with a dash and so match a long name. Requiring a
                // two-character name refuses that.
                if (!next || next_shown.size() != 2) {
                    fail("argument " + display_name(*argument) + ": ignored explicit argument " + support::quoted(rest));
                }
                argument = next;
                bool next_attached = next_value && !next_value->empty() && (*next_value)[0] != '=';
                if (next_value && next_value->empty()) next_value.reset();
                rest = take(*next, next_value, next_attached);
            }
            continue;
        }
        if (subcommands_) {
            // Where subcommands exist, the first word that is not an option has to name one, so no
            // words are collected for positionals at such a level.
            chosen = subcommands_->find(word);
            if (!chosen) {
                std::vector<std::string> names;
                for (const auto& entry : subcommands_->entries()) {
                    names.push_back(entry.name);
                    names.insert(names.end(), entry.aliases.begin(), entry.aliases.end());
                }
                fail("argument " + subcommands_->metavar() + ": invalid choice: " + support::quoted(word) +
                     " (choose from " + quoted_list(names) + ")");
            }
            // Stores the word as typed, so an alias is not turned into the main name and the
            // caller has to expect both.
            into.set(subcommands_->field(), word);
            ++index;
            // The words that follow belong to the subcommand's parser, including options that this
            // level declares too.
            break;
        }
        positional_words.push_back(word);
        ++index;
    }

    // Positionals take their words in order; each optional or repeated one
    // leaves enough for the required ones after it.
    std::vector<const Argument*> positionals;
    for (const Argument& argument : arguments_)
        if (argument.kind == ArgKind::Positional) positionals.push_back(&argument);
    auto least = [](const Argument* argument) {
        return argument->count == Count::One || argument->count == Count::OneOrMore ? 1u : 0u;
    };
    std::vector<std::string> missing;
    std::size_t next_word = 0;
    for (std::size_t position = 0; position < positionals.size(); ++position) {
        const Argument& argument = *positionals[position];
        std::size_t needed_after = 0;
        for (std::size_t later = position + 1; later < positionals.size(); ++later) needed_after += least(positionals[later]);
        std::size_t left = positional_words.size() - next_word;
        // For one or more FILE followed by a DEST, the words "a b c" leave 3, of which 1 is
        // reserved, so FILE takes "a b" and DEST takes "c". With just "a", nothing is available to
        // FILE, which is reported missing while DEST takes the word.
        std::size_t available = left > needed_after ? left - needed_after : 0;
        switch (argument.count) {
            case Count::One:
                if (next_word < positional_words.size()) {
                    into.set(argument.field, convert(argument, positional_words[next_word++], any_value));
                } else {
                    missing.push_back(display_name(argument));
                }
                break;
            case Count::Optional:
                // With no word to spare, the field keeps the default set at the start.
                if (available >= 1) {
                    into.set(argument.field, convert(argument, positional_words[next_word++], any_value));
                }
                break;
            case Count::OneOrMore:
            case Count::Any: {
                if (available == 0) {
                    if (argument.count == Count::OneOrMore) missing.push_back(display_name(argument));
                    break;
                }
                std::vector<std::string> list;
                // Takes all that is available, so of two repeated arguments in a row the first is
                // greedy and the second gets no more than its minimum.
                for (std::size_t taken = 0; taken < available; ++taken) {
                    list.push_back(std::get<std::string>(convert(argument, positional_words[next_word++], any_value)));
                }
                into.set(argument.field, std::move(list));
                break;
            }
        }
    }
    if (subcommands_ && !chosen && subcommands_->required()) missing.push_back(subcommands_->metavar());
    // Missing arguments are reported ahead of unrecognized ones, and collected so that one message
    // names them together.
    if (!missing.empty()) fail("the following arguments are required: " + support::join(missing, ", "));
    // Words beyond what the positionals could take join the unknown options.
    extras.insert(extras.end(), positional_words.begin() + static_cast<std::ptrdiff_t>(next_word), positional_words.end());
    if (!extras.empty()) fail("unrecognized arguments: " + support::join(extras, " "));
    // Runs last, so errors at this level come before anything the subcommand does: "tool --bogus
    // sync -h" reports the unknown option and shows no help. The child writes to the same result,
    // and a field name it shares with this level is generally reset to the child's default.
    if (chosen) chosen->parser->parse_into(words, index, into, any_value);
}

}  // namespace quelt_local::cli
