#include "quelt_local/protect/heredocs.h"

#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quelt_local/protect/shell_words.h"
#include "support/text.h"

namespace quelt_local::protect {

namespace {

struct Opener {
    std::string delimiter;
    bool quoted = false;
};

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The position after the run of characters from `position` that `keep` accepts.
template <class Keep>
std::size_t skip(std::string_view text, std::size_t position, Keep keep) {
    while (position < text.size()) {
        std::size_t next = position;
        if (!keep(support::decode_utf8(text, next))) break;
        position = next;
    }
    return position;
}

// The first heredoc opener of a line: "<<", an optional "-", optional white
// space, an optional quote, the delimiter (a letter or "_", then letters,
// digits, "_", "." and "-") and the same quote again.
std::optional<Opener> first_opener(std::string_view line) {
    for (std::size_t at = line.find("<<"); at != std::string_view::npos; at = line.find("<<", at + 1)) {
        std::size_t position = at + 2;
        if (position < line.size() && line[position] == '-') ++position;
        position = skip(line, position, support::is_white_space);
        char quote = 0;
        if (position < line.size() && (line[position] == '\'' || line[position] == '"')) quote = line[position++];
        if (position >= line.size() || !(is_ascii_letter(line[position]) || line[position] == '_')) continue;
        const std::size_t start = position;
        position = skip(line, position + 1,
                        [](char32_t c) { return support::is_alnum(c) || c == U'_' || c == U'.' || c == U'-'; });
        if (quote != 0 && (position >= line.size() || line[position] != quote)) continue;
        return Opener{std::string(line.substr(start, position - start)), quote != 0};
    }
    return std::nullopt;
}

// The command substitutions of a text, in order: "$(" up to the first ")",
// or a backtick up to the next one.
std::vector<std::string> substitutions(std::string_view text) {
    std::vector<std::string> found;
    bool no_more_parenthesis = false;  // no ")" after the last place looked at
    bool no_more_backtick = false;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = std::string_view::npos;
        if (text[at] == '$' && text.substr(at + 1, 1) == "(" && !no_more_parenthesis) {
            end = text.find(')', at + 2);
            no_more_parenthesis = end == std::string_view::npos;
        } else if (text[at] == '`' && !no_more_backtick) {
            end = text.find('`', at + 1);
            no_more_backtick = end == std::string_view::npos;
        }
        if (end == std::string_view::npos) {
            ++at;
            continue;
        }
        found.emplace_back(text.substr(at, end + 1 - at));
        at = end + 1;
    }
    return found;
}

// Whether a program of the opener line runs the body as code.
bool feeds_code(std::string_view line) {
    for (const std::string& stage : split_stages(line)) {
        const std::vector<std::string> words = stage_words(stage);
        const std::size_t index = program_index(words);
        if (index < words.size() && runs_code(support::lower(last_component(words[index])))) return true;
    }
    return false;
}

// The lines of a text by their trimmed form, each with the positions where it
// stands; asked in increasing order of position, each list is read once.
class Terminators {
public:
    explicit Terminators(const std::vector<std::string>& lines) {
        for (std::size_t index = 0; index < lines.size(); ++index) at_[support::trim(lines[index])].positions.push_back(index);
    }

    // The first line at or after `from` whose trimmed form is `delimiter`.
    std::optional<std::size_t> first(const std::string& delimiter, std::size_t from) {
        const auto found = at_.find(delimiter);
        if (found == at_.end()) return std::nullopt;
        Positions& entry = found->second;
        while (entry.next < entry.positions.size() && entry.positions[entry.next] < from) ++entry.next;
        if (entry.next == entry.positions.size()) return std::nullopt;
        return entry.positions[entry.next];
    }

private:
    struct Positions {
        std::vector<std::size_t> positions;
        std::size_t next = 0;
    };
    std::unordered_map<std::string, Positions> at_;
};

}  // namespace

bool runs_code(std::string_view program) {
    if (program.starts_with("python") || program.starts_with("pypy")) return true;
    for (std::string_view runner : CODE_RUNNERS) {
        if (runner == program) return true;
    }
    return false;
}

std::string strip_heredocs(std::string_view text) {
    if (text.find("<<") == std::string_view::npos) return std::string(text);
    const std::vector<std::string> lines = support::split(text, "\n");
    Terminators terminators(lines);
    std::vector<std::string> kept;
    std::size_t index = 0;
    while (index < lines.size()) {
        const std::string& line = lines[index++];
        kept.push_back(line);
        const std::optional<Opener> opener = first_opener(support::replace_all(line, "<<<", "   "));
        if (!opener) continue;
        const std::optional<std::size_t> end = terminators.first(opener->delimiter, index);
        if (!end) continue;
        if (feeds_code(line)) {
            for (std::size_t body = index; body < *end; ++body) kept.push_back(lines[body]);
        } else if (!opener->quoted) {
            std::vector<std::string> body(lines.begin() + static_cast<std::ptrdiff_t>(index),
                                          lines.begin() + static_cast<std::ptrdiff_t>(*end));
            for (std::string& found : substitutions(support::join(body, "\n"))) kept.push_back(std::move(found));
        }
        kept.push_back(lines[*end]);
        index = *end + 1;
    }
    return support::join(kept, "\n");
}

}  // namespace quelt_local::protect
