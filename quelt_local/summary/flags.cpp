/*
 * Splits a command's words into subcommands, flags, values and operands in a single pass, all of
 * it in the Args constructor. Each flag has two names there: the raw one keys its values, and the
 * display name from flag_name is what gets listed. Callers must therefore ask val with raw names
 * but has with display names. shown then leaves out flags that took a value, which is why the
 * constructor records in took even values it merely guesses.
 */
#include "quelt_local/summary/flags.h"

#include <algorithm>

#include "quelt_local/summary/patterns.h"
#include "quelt_local/summary/sentence.h"
#include "quelt_local/summary/tables.h"
#include "quelt_local/summary/where.h"
#include "support/text.h"

namespace quelt_local::summary {

namespace {

// Whether every character after the first is a letter, and there is one.
bool letters_after_first(std::string_view name) {
    std::size_t position = 0;
    if (name.empty()) return false;
    // Skips the first character, normally the dash, whatever it is. A lone "-" fails the next test
    // because nothing follows.
    support::decode_utf8(name, position);
    if (position >= name.size()) return false;
    while (position < name.size()) {
        if (!support::is_alpha(support::decode_utf8(name, position))) return false;
    }
    return true;
}

}  // namespace

std::string flag_name(std::string_view name, std::string_view prog) {
    if (name.starts_with("--")) return short_value(name, MAX_LONG_FLAG_NAME);
    // Must come before the letters test: "-pabc" is five characters with only letters after the
    // dash, so it would be shown whole, password included.
    if (is_one_of(PASSWORD_GLUED_PROGRAMS, prog) && name.starts_with("-p")) return "-p";
    // Short letter bundles such as "-czf" stay readable. What passes neither this test nor the
    // next is cut to two characters, so "-o/tmp/x" is listed as "-o".
    if (support::code_point_length(name) <= 5 && letters_after_first(name)) return std::string(name);
    if (matches_whole(SINGLE_DASH_LONG, name)) return std::string(name);
    return support::cut_code_points(name, 2);
}

bool guess_valued(std::string_view name, std::string_view next) {
    const bool long_flag =
        (name.starts_with("--") && !name.starts_with("--no-")) || matches_whole(SINGLE_DASH_LONG, name);
    return long_flag && !next.empty() && !next.starts_with("-") && !is_pathish(next) && !host(next);
}

Args::Args(const std::vector<std::string>& args, const ArgsOptions& options) {
    bool seen_flag = false;
    bool stop_words = false;
    std::size_t index = 0;
    while (index < args.size()) {
        const std::string& word = args[index];
        // The "--" itself is kept nowhere, and the words after it are not parsed, even those that
        // look like flags.
        if (word == "--") {
            after_dashes.assign(args.begin() + static_cast<std::ptrdiff_t>(index) + 1, args.end());
            break;
        }
        // Such a word is dropped altogether, so it is neither flag nor operand.
        if (matches_at_start(NEGATIVE_NUMBER, word)) {
            ++index;
            continue;
        }
        // A lone "-" is no flag and falls through to the operands, as does a word that matches
        // DASH_DIGIT.
        if (word.starts_with("-") && word.size() > 1 && !matches_at_start(DASH_DIGIT, word)) {
            const std::size_t equals = word.find('=');
            const std::string name = word.substr(0, equals);
            const std::string display = flag_name(name, options.prog);
            if (std::find(flags.begin(), flags.end(), display) == flags.end()) flags.push_back(display);
            seen_flag = true;
            const bool takes = is_one_of(options.valued, name) ||
                               (options.long_valued && name.starts_with("--") && !is_one_of(options.bools, name) &&
                                !name.starts_with("--no-"));
            const std::string short_flag = support::cut_code_points(name, 2);
            // A value glued to a short flag: with "-n" in the table, "-n5" stores "5" under "-n".
            // The whole name must not be in the table itself, or the next word is its value.
            if (equals == std::string::npos && !takes && is_one_of(options.valued, short_flag) &&
                support::code_point_length(name) > 2 && !name.starts_with("--")) {
                vals[short_flag] = name.substr(short_flag.size());
                took.insert(display);
            } else if (equals != std::string::npos) {
                // Splits at the first "=", so "--set=a=b" has the value "a=b". This applies to
                // flags outside the table too, and the next word is left alone.
                const std::string value = word.substr(equals + 1);
                vals[name] = value;
                multi[name].push_back(value);
                took.insert(display);
            } else if (takes && index + 1 < args.size()) {
                // The next word is taken whatever it looks like, even "--" or another flag. A
                // valued flag at the very end has no value and stays out of took, so shown still
                // lists it.
                ++index;
                vals[name] = args[index];
                multi[name].push_back(args[index]);
                took.insert(display);
            } else if (options.guess && index + 1 < args.size() && guess_valued(name, args[index + 1])) {
                // Only marks the flag. The guessed word is not skipped or stored: the next turn
                // reads it as a subcommand or operand, and val will not find it.
                took.insert(display);
            }
            ++index;
            continue;
        }
        if (!stop_words && sub.size() < options.depth && matches_at_start(SUBCOMMAND_WORD, word) &&
            (options.words_after_flags || !seen_flag)) {
            sub.push_back(word);
        } else {
            // Once one word is an operand, all later plain words are too. With depth 1, "run
            // build" gives "run" as the subcommand and "build" as an operand.
            stop_words = true;
            rest.push_back(word);
            rest_at.push_back(index);
        }
        ++index;
    }
}

// The order of names decides, not the order on the command line; for a repeated flag the last
// value counts.
std::optional<std::string> Args::val(std::initializer_list<std::string_view> names) const {
    for (const std::string_view name : names) {
        const auto found = vals.find(std::string(name));
        if (found != vals.end()) return found->second;
    }
    return std::nullopt;
}

std::optional<std::string> value_given(const Args& args, std::initializer_list<std::string_view> names) {
    std::optional<std::string> value = args.val(names);
    // An empty value ends the search: later names are not tried, even if they have a value.
    if (value && value->empty()) return std::nullopt;
    return value;
}

std::string head_of(std::string_view prog, const std::vector<std::string>& sub) {
    std::string head(prog);
    for (const std::string& word : sub) head += " " + word;
    return head;
}

bool Args::has(std::initializer_list<std::string_view> names) const {
    return std::any_of(names.begin(), names.end(), [this](std::string_view name) {
        return std::find(flags.begin(), flags.end(), name) != flags.end();
    });
}

std::string Args::head(std::string_view program) const {
    std::string joined(program);
    for (const std::string& word : sub) joined += " " + word;
    return joined;
}

// Keeps the order in which flags were first met. A flag that took a value once is left out even if
// it also appeared without one, unless it is in KEEP_FLAGS or keep.
std::vector<std::string> Args::shown(std::span<const std::string_view> keep) const {
    std::vector<std::string> names;
    for (const std::string& name : flags) {
        if (!took.contains(name) || is_one_of(KEEP_FLAGS, name) || is_one_of(keep, name)) names.push_back(name);
    }
    return names;
}

}  // namespace quelt_local::summary
