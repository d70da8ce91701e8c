// Folder words, relative paths, home folders in free text, line counts, hosts,
// MCP tools and shell commands of the day view.

#include "quelt_local/today/folder_words.h"

#include <algorithm>
#include <array>

#include "quelt_local/base/paths.h"
#include "quelt_local/today/internal.h"
#include "quelt_local/today/shell.h"
#include "quelt_local/today/texts.h"
#include "support/text.h"

namespace quelt_local::today {

namespace {

using internal::member;

// The roots of temporary folders.
constexpr std::array<std::string_view, 4> TEMP_ROOTS{"/tmp", "/private/tmp", "/var/folders", "/private/var/folders"};
// The longest fallback of host_of and mcp_phrase, in characters.
constexpr std::size_t SHORT_FALLBACK = 60;
// The characters that, besides letters, digits and "_", may not stand right
// before a folder that the free text is shortened at.
constexpr std::string_view PATH_NEIGHBOURS = "/.~-";
// The characters that may follow a home folder shortened in free text,
// besides white space and the end of the text.
constexpr std::string_view HOME_FOLLOWERS = "/'\";&|)";

// The learned home folders, in the order learned: one slot for the process.
std::vector<std::string>& learned_homes() {
    static std::vector<std::string> learned;
    return learned;
}

std::string without_trailing_slashes(std::string text) {
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

// The text form of a present value, else the empty text.
std::string present_text_of(const Json& value) { return present(value) ? text_of(value) : std::string(); }

// The user's own home folder without trailing "/"; empty when unknown.
std::string own_home() {
    std::string home = paths::home_dir();
    if (home == "~") return {};
    return without_trailing_slashes(std::move(home));
}

// A letter, digit or "_" as Python's \w knows them.
bool word_character(char32_t code_point) { return code_point == U'_' || support::is_alnum(code_point); }

// True when the character before `position` of valid UTF-8 `text` is a word
// character or one of "/.~-": a folder starting there is part of a longer name.
bool inside_a_name(std::string_view text, std::size_t position) {
    if (position == 0) return false;
    std::size_t start = position - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const char32_t before = support::decode_utf8(text, start);
    return word_character(before) ||
           (before < 0x80 && PATH_NEIGHBOURS.find(static_cast<char>(before)) != std::string_view::npos);
}

// True when what follows `position` lets a home folder end there.
bool home_may_end(std::string_view text, std::size_t position) {
    if (position >= text.size()) return true;
    std::size_t at = position;
    const char32_t next = support::decode_utf8(text, at);
    return support::is_white_space(next) || (next < 0x80 && HOME_FOLLOWERS.find(static_cast<char>(next)) != std::string_view::npos);
}

// Every occurrence of `needle` in `text` that does not stand inside a name and
// for which `ends_well` holds at its end, replaced by `replacement`; scanned
// left to right without overlaps.
template <typename EndTest>
std::string replace_standing(std::string_view text, std::string_view needle, std::string_view replacement,
                             EndTest ends_well) {
    std::string out;
    std::size_t copied = 0;
    std::size_t position = text.find(needle);
    while (position != std::string_view::npos) {
        const std::size_t end = position + needle.size();
        if (!inside_a_name(text, position) && ends_well(text, end)) {
            out.append(text.substr(copied, position - copied));
            out.append(replacement);
            copied = end;
            position = text.find(needle, end);
        } else {
            position = text.find(needle, position + 1);
        }
    }
    if (copied == 0) return std::string(text);
    out.append(text.substr(copied));
    return out;
}

}  // namespace

// ---- Home folders --------------------------------------------------------------------------

std::vector<std::string> homes() {
    std::vector<std::string> found;
    const std::string own = own_home();
    if (!own.empty() && own != "/") found.push_back(own);
    for (const auto& home : learned_homes())
        if (!home.empty() && std::find(found.begin(), found.end(), home) == found.end()) found.push_back(home);
    return found;
}

void learn_homes(const Json& numbered_sessions) {
    auto& learned = learned_homes();
    learned.clear();
    if (!numbered_sessions.is_array()) return;
    for (const auto& entry : numbered_sessions) {
        const std::string folder = present_text_of(member(member(entry, "agent"), "folder"));
        const std::string cwd = without_trailing_slashes(present_text_of(member(member(entry, "local"), "cwd")));
        if (!support::starts_with(folder, "~/") || !support::starts_with(cwd, "/")) continue;
        if (!support::ends_with(cwd, std::string_view(folder).substr(1))) continue;
        const std::string home = without_trailing_slashes(cwd.substr(0, cwd.size() - folder.size() + 1));
        if (!home.empty() && std::find(learned.begin(), learned.end(), home) == learned.end())
            learned.push_back(home);
    }
}

void forget_homes() { learned_homes().clear(); }

// ---- Folder words and short forms ------------------------------------------------------------

std::string where_words(const Json& cwd, const Json& project) {
    std::string path = without_trailing_slashes(present_text_of(cwd));
    if (path == "~" || support::starts_with(path, "~/")) {
        const std::string home = paths::home_dir();
        path = home == "~" ? std::string() : without_trailing_slashes(home) + path.substr(1);
    }
    const std::string name = support::trim(present_text_of(project));
    if (path.empty()) return name.empty() ? std::string(UNKNOWN_FOLDER_WORDS) : name;
    const auto known = homes();
    if (std::find(known.begin(), known.end(), path) != known.end()) return std::string(HOME_FOLDER_WORDS);
    const std::string base = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    const bool temporary = std::any_of(TEMP_ROOTS.begin(), TEMP_ROOTS.end(), [&](std::string_view root) {
        return path == root || support::starts_with(path, std::string(root) + "/");
    });
    if (temporary && (name.empty() || name == base)) return std::string(TEMPORARY_FOLDER_WORDS);
    if (!name.empty()) return name;
    return base.empty() ? std::string(UNKNOWN_FOLDER_WORDS) : base;
}

std::string relative_path(const Json& path, std::string_view cwd) {
    const std::string text = present_text_of(path);
    if (!cwd.empty()) {
        const std::string base = without_trailing_slashes(std::string(cwd)) + "/";
        if (support::starts_with(text, base)) return text.substr(base.size());
    }
    for (const auto& home : homes())
        if (text == home || support::starts_with(text, home + "/")) return "~" + text.substr(home.size());
    return text;
}

std::string shorten(const Json& text, std::string_view cwd) {
    std::string shortened = internal::valid_text(present_text_of(text));
    const std::string folder = without_trailing_slashes(std::string(cwd));
    if (!folder.empty())
        shortened = replace_standing(shortened, folder + "/", "", [](std::string_view, std::size_t) { return true; });
    for (const auto& home : homes()) shortened = replace_standing(shortened, home, "~", home_may_end);
    return shortened;
}

std::string line_counts(const Json& detail) {
    const Json* added = &member(detail, "added");
    const Json* removed = &member(detail, "removed");
    const Json& lines = member(detail, "lines");
    if (lines.is_object()) {
        if (lines.contains("added")) added = &lines["added"];
        if (lines.contains("removed")) removed = &lines["removed"];
    }
    if (!added->is_number_integer() || !removed->is_number_integer()) return {};
    return " (+" + added->dump() + " \u2212" + removed->dump() + ")";
}

std::string host_of(const Json& url) {
    const std::string text = internal::valid_text(present_text_of(url));
    std::size_t position = 0;
    while (position < text.size()) {
        std::size_t next = position;
        if (!word_character(support::decode_utf8(text, next))) break;
        position = next;
    }
    if (position > 0 && text.compare(position, 3, "://") == 0) {
        const std::size_t start = position + 3;
        std::size_t end = start;
        while (end < text.size()) {
            std::size_t next = end;
            const char32_t code_point = support::decode_utf8(text, next);
            if (code_point == U'/' || code_point == U'?' || code_point == U'#' || support::is_white_space(code_point))
                break;
            end = next;
        }
        if (end > start) return text.substr(start, end - start);
    }
    return one_line(url, SHORT_FALLBACK);
}

std::string mcp_phrase(std::string_view tool, const Json& summary) {
    const auto pieces = support::split(tool, "__");
    if (pieces.size() >= 3)
        return "used " + pieces[1] + ": " +
               support::join(std::vector<std::string>(pieces.begin() + 2, pieces.end()), "__");
    if (present(summary)) return "used " + one_line(summary, SHORT_FALLBACK);
    return "used " + one_line(Json(std::string(tool)), SHORT_FALLBACK);
}

std::string command_phrase(const Json& action, std::size_t most) {
    const Json& outcome = member(action, "outcome");
    const std::string summary = text_of(member(action, "summary"));
    std::string result = result_label(outcome);
    if (result.empty() && present(outcome) && shell_class(summary)) result = "done";
    std::string phrase = "$ " + one_line(Json(shorten(Json(summary))), most);
    if (!result.empty()) {
        phrase += RESULT_ARROW;
        phrase += result;
    }
    return phrase;
}

}  // namespace quelt_local::today
