/*
 * Recognises a git commit in a shell command line and boils its message down to a one-line label.
 * Reading a message is a chain in which each step starts where the last match ended: the commit,
 * then its message option, then the option's value, which turn_label shortens. Telling whether a
 * commit runs at all uses the first step alone. The patterns are function-local statics shared by
 * these searches and by the module's pattern list.
 */
#include "quelt_local/wire/events.h"

#include <vector>

#include "quelt_local/wire/events_internal.h"
#include "support/regex.h"
#include "support/text.h"

namespace quelt_local::events {

namespace {

// A git invocation whose subcommand is commit, with global options before it.
const support::Regex& git_commit_pattern() {
    // The four options named first take the next word as their value, so "git -C repo commit"
    // matches, while "git log commit" does not because "log" is no option. The closing lookahead
    // keeps out "git commit-tree".
    static const support::Regex pattern(
        R"((?:^|[\s;&|(`])git(?:\s+(?:-C|-c|--git-dir|--work-tree)\s+\S+|\s+--?[\w-]+(?:=\S+)?)*\s+commit(?![\w-]))");
    return pattern;
}

// The option that gives a commit its message: --message, -m, or -m grouped
// after other short options (-am).
const support::Regex& message_option_pattern() {
    // The gap after -m may be empty, as in -m"Fix". "--amend" cannot match, since its second
    // hyphen is not a letter.
    static const support::Regex pattern(R"(\s(?:--message(?:=|\s+)|-[a-zA-Z]*m(?:=|\s*)))");
    return pattern;
}

const support::Regex& non_word_pattern() {
    static const support::Regex pattern(R"([^\w])");
    return pattern;
}

// `value` must begin right after the option, because its first character decides between a quoted
// and an unquoted reading.
std::optional<std::string> label_of_message(std::string_view value) {
    char quote = value.empty() ? '\0' : value.front();
    if (quote != '\'' && quote != '"') {
        std::vector<std::string> words = support::split_white_space(value);
        // A word with a leading hyphen is taken as the next option, not as a message.
        if (words.empty() || support::starts_with(words.front(), "-")) return std::nullopt;
        return turn_label(words.front());
    }
    std::string_view body = value.substr(1);
    if (support::starts_with(body, "$(cat <<")) {
        std::vector<std::string> lines = support::split(body, "\n");
        std::string marker;
        if (lines.size() > 1) {
            std::string_view first = lines.front();
            // Stripping non-word characters reduces <<'EOF' and <<-EOF alike to "EOF", which the
            // loop compares with lines stripped the same way.
            marker = non_word_pattern().sub("", first.substr(first.find("<<") + 2));
        }
        for (std::size_t index = 1; index < lines.size(); ++index) {
            const std::string& line = lines[index];
            if (support::trim(line).empty()) continue;
            if (non_word_pattern().sub("", line) == marker) continue;
            return turn_label(line);
        }
        return std::nullopt;
    }
    // Without a closing quote, find gives npos and the whole rest is used.
    return turn_label(body.substr(0, body.find(quote)));
}

}  // namespace

void internal::add_commit_patterns(std::vector<const support::Regex*>& out) {
    out.push_back(&git_commit_pattern());
    out.push_back(&message_option_pattern());
    out.push_back(&non_word_pattern());
}

std::string_view wire_agent(std::string_view agent) {
    for (const auto& [name, wire] : WIRE_AGENT)
        if (name == agent) return wire;
    // This view points into the caller's text, so it is valid only as long as that text.
    return agent;
}

std::optional<std::string> turn_label(std::string_view text) {
    for (const std::string& raw_line : support::split_lines(text)) {
        std::string line = support::join(support::split_white_space(raw_line), " ");
        if (line.empty()) continue;
        // Length is counted in code points after blanks are collapsed, so neither indentation nor
        // multi-byte letters use up the limit.
        if (support::code_point_length(line) <= TOPIC_LABEL_MAX) return line;
        return support::trim_end(support::cut_code_points(line, TOPIC_LABEL_MAX - 1)) + "\u2026";
    }
    return std::nullopt;
}

bool is_commit(std::string_view command) {
    try {
        // The match offsets and the views below refer to this repaired copy, not to `command`, so
        // it must outlive them.
        std::string text = support::make_valid_utf8(command);
        auto match = git_commit_pattern().search(text);
        if (!match) return false;
        std::string_view rest = std::string_view(text).substr(static_cast<std::size_t>(match->end()));
        // In "git commit -m x && git push --dry-run" the cut leaves " -m x ", so the later
        // command's option does not count.
        rest = rest.substr(0, rest.find("&&"));
        return rest.find("--dry-run") == std::string_view::npos;
    } catch (const support::RegexError&) {
        // A search that ran past its bound: no commit can be told.
        return false;
    }
}

std::optional<std::string> commit_message(std::string_view command) {
    try {
        std::string text = support::make_valid_utf8(command);
        auto commit = git_commit_pattern().search(text);
        if (!commit) return std::nullopt;
        std::string_view rest = std::string_view(text).substr(static_cast<std::size_t>(commit->end()));
        auto option = message_option_pattern().search(rest);
        if (!option) return std::nullopt;
        return label_of_message(rest.substr(static_cast<std::size_t>(option->end())));
    } catch (const support::RegexError&) {
        return std::nullopt;
    }
}

}  // namespace quelt_local::events
