/*
 * Breaks shell command text into the pieces a scan can judge, without running any of it. The text
 * readers work on raw strings: one cuts a script into logical lines, another lifts heredoc bodies
 * out. The stage readers work on argv words that are already split: `runs` strips wrappers, hands
 * the words after an xargs to `xargs_command`, and calls itself on what xargs or find would start,
 * so nested launchers unfold until the depth limit. No state is kept between calls.
 */
#include "quelt_local/rules/rules_shell.h"

#include <algorithm>

#include "quelt_local/resources/wrappers.h"
#include "quelt_local/rules/rules_text.h"
#include "support/deadline.h"
#include "support/regex.h"
#include "support/text.h"

namespace quelt_local::rules {

namespace {

// Short xargs options that take a value, attached or as the next word.
constexpr std::string_view XARGS_VALUED = "JPEISsRdLna";
// Short xargs options whose value can only be attached.
constexpr std::string_view XARGS_ATTACHED = "eli";
// Long xargs options that take the next word as value when no "=" is given.
constexpr std::string_view XARGS_LONG_VALUED[] = {"--max-lines", "--max-procs", "--eof",     "--delimiter",
                                                  "--max-chars", "--arg-file",  "--max-args"};
// The "xargs" words of one stage tried as the one it runs through; a stage
// with more is taken with its wrappers (xargs among them) stripped.
constexpr std::size_t MAX_XARGS_WORDS = 16;

// A written escape as printf or echo reads it: a backslash before n, t or r.
constinit const support::Regex WRITTEN_ESCAPE{R"re(\\[ntr])re"};

template <std::size_t N>
bool listed_word(const std::string_view (&table)[N], std::string_view word) {
    return std::find(std::begin(table), std::end(table), word) != std::end(table);
}

// Whether the words are all wrapper words: stripping them in front of the
// no-op command ":" leaves that command alone.
bool only_wrappers(std::span<const std::string> words) {
    // The trailing ":" gives `resources::strip` a command to stop at. Any word it does not strip
    // stays in front of ":", so the result is longer than one word and the answer is false.
    std::vector<std::string> probe(words.begin(), words.end());
    probe.emplace_back(":");
    const std::vector<std::string> stripped = resources::strip(probe);
    return stripped.size() == 1 && stripped.front() == ":";
}

}  // namespace

bool shell_tool(std::string_view tool, std::string_view /*agent*/, std::string_view hook) {
    return hook == SHELL_EVENT || std::find(std::begin(SHELL_TOOLS), std::end(SHELL_TOOLS), tool) != std::end(SHELL_TOOLS);
}

std::string git_subcommand(std::span<const std::string> args) {
    // Options go in steps of two: `-C repo -c a=b Status` leaves `at` at 4 and gives "status". A
    // last "-C" without its value moves `at` past the end, which is why the return compares with
    // the size again.
    std::size_t at = 0;
    while (at < args.size() && (args[at] == "-C" || args[at] == "-c")) at += 2;
    return at < args.size() ? support::lower(args[at]) : std::string();
}

std::vector<std::string> shell_statements(std::string_view text) {
    std::vector<std::string> lines;
    std::string buffer;
    std::size_t content_end = 0;  // the buffer's length without its trailing white space
    char quote = 0;
    const auto finish = [&] {
        if (content_end > 0) lines.push_back(std::move(buffer));  // a line of white space only is left out
        // The move above leaves the buffer in an unspecified state, so it has to be cleared before
        // the next line is gathered.
        buffer.clear();
        content_end = 0;
    };
    const auto copy = [&](std::string_view piece, bool white) {
        buffer += piece;
        if (!white) content_end = buffer.size();
    };
    std::size_t at = 0;
    while (at < text.size()) {
        const char byte = text[at];
        // Single bytes are enough here, since no byte of a multi-byte UTF-8 character equals an
        // ASCII quote. White space inside quotes counts as content.
        if (quote != 0) {
            if (byte == quote) quote = 0;
            copy(text.substr(at, 1), false);
            ++at;
            continue;
        }
        // A backslash that is the very last byte has nothing to escape and falls through to the
        // plain copy at the end of the loop.
        if (byte == '\\' && at + 1 < text.size()) {
            if (text[at + 1] == '\n') {
                // Copied as white space, so an operator before the joined newline still counts as
                // the end of the line so far.
                copy(" ", true);
                at += 2;
            } else {
                // The escaped character may take several bytes.
                std::size_t next = at + 1;
                support::decode_utf8(text, next);
                copy(text.substr(at, next - at), false);
                at = next;
            }
            continue;
        }
        if (byte == '\'' || byte == '"') {
            quote = byte;
            copy(text.substr(at, 1), false);
            ++at;
            continue;
        }
        if (byte == '\n') {
            // Testing for one "|" covers "||" too. Blank lines after an operator do not move
            // `content_end`, so "a &&", an empty line and "b" come out as the single line "a &&
            // b".
            const std::string_view content = std::string_view(buffer).substr(0, content_end);
            if (content.ends_with('|') || content.ends_with("&&")) {
                copy(" ", true);
            } else {
                finish();
            }
            ++at;
            continue;
        }
        std::size_t next = at;
        const char32_t character = support::decode_utf8(text, next);
        copy(text.substr(at, next - at), support::is_white_space(character));
        at = next;
    }
    // Text without a final newline, with an open quote or with a dangling operator still yields
    // its last line here.
    finish();
    return lines;
}

CommandBodies heredoc_bodies(std::string_view command) {
    // Starts with the whole command as `clean`, which is what the early return and the failure
    // path hand back.
    CommandBodies out{std::string(command), {}, {}};
    if (command.find("<<") == std::string_view::npos) return out;
    try {
        resources::StrippedHeredocs stripped = resources::strip_heredocs(command, &out.data);
        out.clean = std::move(stripped.text);
        out.bodies = std::move(stripped.bodies);
    } catch (const support::BudgetExceeded&) {
        // Running out of budget must reach the caller; the handler below would turn it into an
        // ordinary unreadable text.
        throw;
    } catch (...) {
        // The reader writes into `data` while it runs and may have filled part of it before
        // failing. `clean` and `bodies` are assigned only after it returns.
        out.data.clear();
    }
    return out;
}

std::optional<std::string> piped_shell_hit(std::span<const resources::Stage> stages, std::size_t index) {
    std::string script;
    // Walks back from the shell and stops at the first separator other than "|": in `a ; b | c |
    // sh` with index 3 the script is "c", then "b", and "a" is left out.
    for (std::size_t at = std::min(index, stages.size()); at > 0 && stages[at - 1].sep_after == "|"; --at) {
        if (at != index) script += '\n';
        script += support::join(stages[at - 1].argv, " ");
    }
    // Blanks keep the words around an escape apart: `x\ny` is checked as "x y", not as one word.
    return reason_unless_files(text_hit(WRITTEN_ESCAPE.sub(" ", support::make_valid_utf8(script)), "", false));
}

std::pair<std::vector<std::string>, std::string> xargs_command(std::span<const std::string> args) {
    std::string placeholder;
    std::size_t at = 0;
    while (at < args.size() && args[at].starts_with('-') && args[at] != "-") {
        // `at` already points past the option, so leaving at "--" makes the next word the command.
        const std::string& option = args[at++];
        if (option == "--") break;
        if (option.starts_with("--")) {
            const std::size_t equals = option.find('=');
            const std::string_view name = std::string_view(option).substr(0, equals);
            if (name == "--replace") {
                // Without "=", the next word is not taken as the placeholder: `--replace rm {}`
                // still runs rm.
                placeholder = equals == std::string::npos ? std::string("{}") : option.substr(equals + 1);
            } else if (listed_word(XARGS_LONG_VALUED, name) && equals == std::string::npos && at < args.size()) {
                ++at;  // the option's value
            }
            continue;
        }
        // Letters may be bundled, and the first one that takes a value ends the bundle. In `-0I%
        // rm %` the "0" is passed over and "I" takes "%"; in `-0I % rm %` nothing is left of the
        // word, so the next one is the value.
        for (std::size_t letter = 1; letter < option.size(); ++letter) {
            const char flag = option[letter];
            const std::string rest = option.substr(letter + 1);
            if (XARGS_VALUED.find(flag) != std::string_view::npos) {
                std::string value = rest;
                if (value.empty() && at < args.size()) value = args[at++];
                if (flag == 'I' || flag == 'J') placeholder = value;
                break;
            }
            if (XARGS_ATTACHED.find(flag) != std::string_view::npos) {
                if (flag == 'i') placeholder = rest.empty() ? std::string("{}") : rest;
                break;
            }
        }
    }
    return {std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(at), args.end()), placeholder};
}

std::vector<RunCommand> runs(const std::vector<std::string>& argv, const std::optional<std::string>& placeholder,
                             int depth) {
    // Bounds the recursion through both xargs and find, however deeply a command nests them.
    if (depth > MAX_UNWRAP_DEPTH) return {RunCommand{resources::strip(argv), placeholder}};
    std::size_t xargs_words = 0;
    // An "xargs" counts only if everything before it is wrapper words; elsewhere it is just an
    // argument. Each try copies and strips the whole prefix, so the cap keeps a line full of
    // "xargs" words cheap.
    for (std::size_t at = 0; at < argv.size() && xargs_words < MAX_XARGS_WORDS; ++at) {
        if (resources::prog(argv[at]) != "xargs") continue;
        ++xargs_words;
        const std::span<const std::string> words(argv);
        if (!only_wrappers(words.first(at))) continue;
        auto [command, xargs_placeholder] = xargs_command(words.subspan(at + 1));
        if (command.empty()) {
            return {RunCommand{std::vector<std::string>(argv.begin() + static_cast<std::ptrdiff_t>(at), argv.end()),
                               placeholder}};
        }
        // The placeholder of this xargs replaces the caller's: for `find . -exec xargs -I% rm % ;`
        // the inner rm carries "%", not "{}".
        return runs(command, xargs_placeholder, depth + 1);
    }
    std::vector<RunCommand> result{RunCommand{resources::strip(argv), placeholder}};
    // Refers into `result`, whose storage may move when the loop below inserts. Everything needed
    // from it is therefore copied into `find_args` first.
    const std::vector<std::string>& stripped = result.front().argv;
    if (stripped.empty()) return result;
    const bool find = resources::prog(stripped.front()) == "find";
    // A stage that starts directly with an option is read as find arguments as well, and then no
    // leading word is dropped.
    if (find || resources::find_exec_option(stripped.front()) || stripped.front().starts_with('-')) {
        const std::vector<std::string> find_args(stripped.begin() + (find ? 1 : 0), stripped.end());
        const std::vector<std::vector<std::string>> commands = resources::find_commands(find_args);
        for (const std::vector<std::string>& command : commands) {
            // `find . -exec rm {} ;` thus gives the find command itself, followed by `rm {}` with
            // "{}" as its placeholder.
            std::vector<RunCommand> inner = runs(command, std::string("{}"), depth + 1);
            result.insert(result.end(), std::make_move_iterator(inner.begin()), std::make_move_iterator(inner.end()));
        }
    }
    return result;
}

}  // namespace quelt_local::rules
