/*
 * Cuts the commands inside $(...), backticks, <(...) and >(...) out of a shell text, so that the
 * outer command can be read with plain placeholder words and the inner texts on their own. A
 * single scan in split_substitutions yields both halves, and two thin helpers each return one of
 * them. Heredoc bodies have a separate scanner because quotes do not group anything there. The
 * placeholders left in the text are what substitutions_in counts, once the text has been divided
 * into stages.
 */
#include "quelt_local/resources/substitutions.h"

#include "quelt_local/resources/shell_variables.h"
#include "quelt_local/resources/tables.h"
#include "support/text.h"

namespace quelt_local::resources {

namespace {

// The place of the ")" that closes a "(" opened just before `begin`, or the
// size of the text when none does.
std::size_t closing_parenthesis(std::string_view text, std::size_t begin) {
    // Starts at one because the opening parenthesis lies before `begin`: in "a (b) c)" the depth
    // goes 2, 1, 0, and the last parenthesis is the answer.
    int depth = 1;
    std::size_t cursor = begin;
    for (; cursor < text.size(); ++cursor) {
        if (text[cursor] == '(') {
            ++depth;
        } else if (text[cursor] == ')' && --depth == 0) {
            break;
        }
    }
    return cursor;
}

}  // namespace

std::size_t substitutions_in(const std::vector<std::string>& argv, const std::vector<std::string>& writes,
                             const std::vector<std::string>& reads) {
    const auto count_of = [](std::string_view text, std::string_view piece) {
        std::size_t count = 0;
        // Resuming after the whole piece keeps matches from overlapping, and one word may count
        // more than once: "quelt_substquelt_subst" gives 2.
        for (std::size_t at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + piece.size()))
            ++count;
        return count;
    };
    std::size_t count = 0;
    for (const std::vector<std::string>* words : {&argv, &writes, &reads}) {
        for (const std::string& word : *words) {
            count += count_of(word, SUBST_PLACEHOLDER) + count_of(word, tables::MKTEMP_PATH);
        }
    }
    return count;
}

// For "cat <(ls) >(wc)" the text becomes "cat quelt_subst quelt_subst", the inners are "ls" and
// "wc", fed_output is false, true and read_output is true, false. "$(a $(b))" gives the single
// inner text "a $(b)", which has to be split again to reach "b".
SplitCommand split_substitutions(std::string_view command) {
    SplitCommand result;
    std::string& out = result.text;
    out.reserve(command.size());
    const std::size_t size = command.size();
    bool in_double = false;
    std::size_t at = 0;
    while (at < size) {
        const char character = command[at];
        // The pair is copied whole, so an escaped quote, backtick or dollar never reaches the
        // tests below. A lone backslash at the very end falls through to the plain copy.
        if (character == '\\' && at + 1 < size) {
            out.append(command.substr(at, 2));
            at += 2;
            continue;
        }
        // Inside double quotes an apostrophe is an ordinary character; treating it as a quote
        // there would hide the substitutions after it. An unclosed quote takes the rest of the
        // command.
        if (character == '\'' && !in_double) {
            const std::size_t close = command.find('\'', at + 1);
            const std::size_t end = close == std::string_view::npos ? size : close + 1;
            out.append(command.substr(at, end - at));
            at = end;
            continue;
        }
        if (character == '"') {
            in_double = !in_double;
            out.push_back(character);
            ++at;
            continue;
        }
        if (character == '`') {
            const std::size_t close = command.find('`', at + 1);
            const std::size_t end = close == std::string_view::npos ? size : close;
            // The three vectors grow together, so that one index describes the same substitution
            // in each. An unclosed backtick takes the rest of the text.
            result.inners.emplace_back(command.substr(at + 1, end - at - 1));
            result.fed_output.push_back(false);
            result.read_output.push_back(false);
            out.append(SUBST_PLACEHOLDER);
            at = close == std::string_view::npos ? size : close + 1;
            continue;
        }
        if ((character == '$' || character == '<' || character == '>') && at + 1 < size && command[at + 1] == '(') {
            const bool arithmetic = character == '$' && at + 2 < size && command[at + 2] == '(';
            const std::size_t begin = at + 2;
            const std::size_t cursor = closing_parenthesis(command, begin);
            const std::string_view inner = command.substr(begin, cursor - begin);
            if (!arithmetic) {
                result.inners.emplace_back(inner);
                result.fed_output.push_back(character == '>');
                result.read_output.push_back(character == '<');
            }
            if (character == '$' && !arithmetic && mktemp_is_temp(inner)) {
                out.append(tables::MKTEMP_PATH);
            } else {
                // Arithmetic also leaves this placeholder, though it adds no inner text: "echo
                // $((1+2))" becomes "echo quelt_subst" with no inners.
                out.append(SUBST_PLACEHOLDER);
            }
            at = cursor < size ? cursor + 1 : size;
            continue;
        }
        out.push_back(character);
        ++at;
    }
    return result;
}

std::string neutralize_substitutions(std::string_view command) { return split_substitutions(command).text; }

std::vector<std::string> substitutions(std::string_view command) { return split_substitutions(command).inners; }

std::vector<std::string> heredoc_substitutions(std::string_view body) {
    std::vector<std::string> inners;
    const std::size_t size = body.size();
    std::size_t at = 0;
    while (at < size) {
        const char character = body[at];
        if (character == '\\') {
            // This may step past the end when the backslash is the last character; the loop
            // condition then ends the scan.
            at += 2;
        } else if (character == '`') {
            const std::size_t close = body.find('`', at + 1);
            const std::size_t end = close == std::string_view::npos ? size : close;
            inners.emplace_back(body.substr(at + 1, end - at - 1));
            at = end + 1;
        } else if (character == '$' && at + 1 < size && body[at + 1] == '(') {
            const bool arithmetic = at + 2 < size && body[at + 2] == '(';
            const std::size_t cursor = closing_parenthesis(body, at + 2);
            if (!arithmetic) inners.emplace_back(body.substr(at + 2, cursor - at - 2));
            at = cursor + 1;
        } else {
            ++at;
        }
    }
    return inners;
}

std::string without_presence_checks(std::string_view command) {
    // A presence test needs "-n" or "-z", an alternative value "${": a UTF-8
    // text without them is left as it is. A text that is not UTF-8 still goes
    // through the patterns, to fail as before.
    const bool valid = support::is_valid_utf8(command);
    const bool may_test = !valid || command.find("-n") != std::string_view::npos ||
                          command.find("-z") != std::string_view::npos;
    std::string tested =
        may_test ? tables::PRESENCE_TEST.sub([](const support::Match&) { return std::string("true"); }, command)
                 : std::string(command);
    if (valid && tested.find("${") == std::string::npos) return tested;
    // Runs on the text left by the first pass: [ -n "$TOKEN" ] && echo ${TOKEN:+set} ends as true
    // && echo set. An alternative that itself holds an expansion, such as ${A:+$B}, does not match
    // and stays.
    return tables::PRESENCE_ALT.sub([](const support::Match& match) { return std::string(match.group(1)); },
                                    tested);
}

}  // namespace quelt_local::resources
