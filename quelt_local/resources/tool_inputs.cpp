#include "quelt_local/resources/tool_inputs.h"

#include <optional>

#include "quelt_local/resources/operands.h"
#include "support/regex.h"
#include "support/shell_words.h"
#include "support/text.h"

namespace quelt_local::resources {
namespace {

const support::Regex& patch_heredoc() {
    static const support::Regex pattern{std::string(PATCH_HEREDOC)};
    return pattern;
}

// The line that ends a heredoc: the delimiter alone, blanks and tabs around it.
support::Regex terminator(std::string_view delimiter) {
    return support::Regex("(?m)^[ \\t]*" + support::regex_escape(delimiter) + "[ \\t]*$");
}

}  // namespace

std::vector<Action> path_actions(std::string_view path, std::string_view verb, const Context& context,
                                 std::string_view native) {
    if (path.empty()) return {};
    std::vector<Action> actions;
    actions.push_back(file(path, verb, context, native));
    return actions;
}

Action search_action(std::string_view native) {
    return Action(std::string(kind::SEARCH), "search:web", "egress", std::string(native), std::nullopt,
                  std::string("search"), Detail{});
}

std::vector<Action> apply_patch_actions(std::string_view patch, const Context& context) {
    std::vector<Action> actions;
    for (const std::string& line : support::split_lines(patch)) {
        const std::string stripped = support::trim(line);
        for (const PatchMarker& row : PATCH_MARKERS) {
            if (!std::string_view(stripped).starts_with(row.marker)) continue;
            const std::string path = support::trim(std::string_view(stripped).substr(row.marker.size()));
            if (path.empty()) break;
            actions.push_back(file(path, row.verb, context, APPLY_PATCH));
            if (row.moved_here) actions.back().detail.set(MOVED_HERE, true);
            break;  // no marker begins with another
        }
    }
    return actions;
}

std::pair<std::string, std::vector<Action>> shell_patches(std::string_view command, const Context& context) {
    std::vector<Action> actions;
    // The result is built in one pass: each cut keeps the text before the
    // apply_patch line and the program word, and resumes after the terminator
    // line. The line left holding the bare word cannot match again, so going
    // on from the terminator in the original text finds the same heredocs as
    // searching the shortened command anew.
    std::string result;
    std::size_t position = 0;
    // A line inside a quote that an earlier line left open is text, not an apply_patch line.
    support::ShellQuoting quoting;
    std::size_t read_to = 0;  // the kept text is read for quotes up to here
    std::size_t search_from = 0;
    try {
        while (search_from <= command.size()) {
            std::optional<support::Match> heredoc = patch_heredoc().search(command, search_from);
            if (!heredoc) break;
            const auto start = static_cast<std::size_t>(heredoc->start());
            const auto end = static_cast<std::size_t>(heredoc->end());
            support::quoted_characters(command.substr(read_to, start - read_to), quoting);
            read_to = start;
            if (!quoting.unquoted()) {
                search_from = start + 1;
                continue;
            }
            std::optional<support::Match> last_line = terminator(heredoc->group(3)).search(command, end);
            const std::size_t body_end = last_line ? static_cast<std::size_t>(last_line->start()) : command.size();
            std::vector<Action> found = apply_patch_actions(command.substr(end, body_end - end), context);
            std::move(found.begin(), found.end(), std::back_inserter(actions));
            result.append(command.substr(position, start - position));
            result.append(heredoc->group(1));
            position = last_line ? static_cast<std::size_t>(last_line->end()) : command.size() + 1;
            read_to = search_from = position;
        }
    } catch (const support::RegexError&) {
        // Text the pattern engine cannot read (not UTF-8, or a runaway search):
        // the rest stays as it is, for the shell reader to judge.
    }
    if (position < command.size()) result.append(command.substr(position));
    return {std::move(result), std::move(actions)};
}

}  // namespace quelt_local::resources
