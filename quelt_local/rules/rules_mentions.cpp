#include "quelt_local/rules/rules_mentions.h"

#include <algorithm>
#include <initializer_list>

#include "quelt_local/base/paths.h"
#include "support/text.h"

namespace quelt_local::rules {

namespace {

namespace mention_patterns_text {
// A Windows environment reference to one of five names, in any letter case:
// %NAME%, ${env:NAME}, or $env:NAME not followed by a word character. Each
// form captures the name in a group of its own.
constinit const support::Regex WIN_ENV_REF{
    R"re((?i)%(USERPROFILE|HOME|APPDATA|LOCALAPPDATA|QUELT_HOME)%|\$(?:\{env:(USERPROFILE|HOME|APPDATA|LOCALAPPDATA|QUELT_HOME)\}|env:(USERPROFILE|HOME|APPDATA|LOCALAPPDATA|QUELT_HOME)(?![\w])))re"};
// The seam where two quoted pieces of one quote kind are joined by "+".
constinit const support::Regex GLUE{R"re((['"])\s*\+\s*\1)re"};
// ~, $HOME or ${HOME} standing for the home folder: not after a word
// character, ".", "~", "/" or "-", and followed by "/", a quote or the end.
constinit const support::Regex HOME_REF{R"re((?<![\w.~/-])(?:~|\$HOME\b|\$\{HOME\})(?=/|['"]|$))re"};
// $QUELT_HOME or ${QUELT_HOME}, in this letter case only.
constinit const support::Regex QUELT_HOME_REF{R"re(\$(?:QUELT_HOME\b|\{QUELT_HOME\}))re"};
// The default data folder of any user: ".quelt" in a macOS, Linux or root
// home, or in a Windows profile (either slash, repeated slashes allowed). The
// two forms are kept apart so that each is only tried where it can start: a
// slash, or a drive letter before a colon and a slash.
#define QUELT_DEFAULT_POSIX_FOLDER \
    R"re((?<![\w.~/-])(?:/Users/[^/\s'\"]+|/home/[^/\s'\"]+|/root|/var/root)/\.quelt(?![\w.-]))re"
#define QUELT_DEFAULT_WINDOWS_FOLDER R"re((?<![\w.~/-])[A-Za-z]:[\\/]+Users[\\/]+[^\\/\"]+[\\/]+\.quelt(?![\w.-]))re"
constinit const support::Regex POSIX_DEFAULT_FOLDER{QUELT_DEFAULT_POSIX_FOLDER};
constinit const support::Regex POSIX_DEFAULT_FOLDER_FOLDED{QUELT_DEFAULT_POSIX_FOLDER, support::RegexFlags::IGNORECASE};
constinit const support::Regex WINDOWS_DEFAULT_FOLDER{QUELT_DEFAULT_WINDOWS_FOLDER};
constinit const support::Regex WINDOWS_DEFAULT_FOLDER_FOLDED{QUELT_DEFAULT_WINDOWS_FOLDER,
                                                             support::RegexFlags::IGNORECASE};
#undef QUELT_DEFAULT_POSIX_FOLDER
#undef QUELT_DEFAULT_WINDOWS_FOLDER
}  // namespace mention_patterns_text

using namespace mention_patterns_text;

// Where a Windows reference points when no home folder is known.
constexpr std::string_view STAND_IN_HOME = "C:/Users/user";

void forward_slashes_in_place(std::string& text) { std::replace(text.begin(), text.end(), '\\', '/'); }

std::string slashed(std::string_view text) {
    std::string out(text);
    forward_slashes_in_place(out);
    return out;
}

// The data folder in use, as a text that can stand in a searched text.
std::string data_folder() { return support::make_valid_utf8(paths::quelt_dir()); }

bool is_drive_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char ascii_lower_letter(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `text` holds `needle` (lower-case ASCII) at `at`, in any ASCII letter case.
bool holds_at(std::string_view text, std::size_t at, std::string_view needle) {
    if (at + needle.size() > text.size()) return false;
    for (std::size_t index = 0; index < needle.size(); ++index) {
        if (ascii_lower_letter(text[at + index]) != needle[index]) return false;
    }
    return true;
}

// Whether a text may hold a Windows spelling: a backslash, "%" or "env:" in any letter case.
bool windows_spelling(std::string_view text) {
    // Two byte searches: a search for either byte at once goes byte by byte.
    if (text.find('\\') != std::string_view::npos || text.find('%') != std::string_view::npos) return true;
    for (std::size_t at = text.find(':'); at != std::string_view::npos; at = text.find(':', at + 1)) {
        if (at >= 3 && holds_at(text, at - 3, "env")) return true;
    }
    return false;
}

// Whether ".quelt" stands in the text, in any letter case with `fold`: every
// default data folder ends in it. (No letter of "quelt" has a caseless match
// outside ASCII, so an ASCII comparison decides.)
bool holds_dot_quelt(std::string_view text, bool fold) {
    if (!fold) return text.find(".quelt") != std::string_view::npos;
    for (std::size_t at = text.find('.'); at != std::string_view::npos; at = text.find('.', at + 1)) {
        if (holds_at(text, at + 1, "quelt")) return true;
    }
    return false;
}

// Whether the reading names any user's default data folder. The Windows form
// is tried only where a colon between a character and a slash could follow
// its drive letter, so a long text costs one pass per form.
bool names_default_folder(std::string_view reading, bool fold) {
    if (!holds_dot_quelt(reading, fold)) return false;
    if ((fold ? POSIX_DEFAULT_FOLDER_FOLDED : POSIX_DEFAULT_FOLDER).search_valid(reading)) return true;
    const support::Regex& windows = fold ? WINDOWS_DEFAULT_FOLDER_FOLDED : WINDOWS_DEFAULT_FOLDER;
    std::optional<support::CheckedText> checked;
    for (std::size_t colon = reading.find(':', 1); colon != std::string_view::npos;
         colon = reading.find(':', colon + 1)) {
        if (colon + 1 >= reading.size() || (reading[colon + 1] != '/' && reading[colon + 1] != '\\')) continue;
        std::size_t start = colon - 1;  // the character before the colon, which may take several bytes
        while (start > 0 && (static_cast<unsigned char>(reading[start]) & 0xC0) == 0x80) --start;
        if (!fold && !is_drive_letter(reading[start])) continue;
        if (!checked) checked = support::CheckedText::check(reading);
        if (windows.match(*checked, start)) return true;
    }
    return false;
}

// Whether `root` stands in the reading as a whole path: not preceded or followed
// by a word character, "." or "-".
bool names_root(std::string_view reading, std::string_view root, bool fold) {
    if (root.empty() || !support::is_valid_utf8(root)) return false;  // such a root cannot stand in valid text
    if (!fold && reading.find(root) == std::string_view::npos) return false;
    const support::Regex pattern(R"re((?<![\w.-]))re" + support::regex_escape(root) + R"re((?![\w.-]))re",
                                 fold ? support::RegexFlags::IGNORECASE : support::RegexFlags::NONE);
    return pattern.search_valid(reading).has_value();
}

// One reading of the searched text, owned only once it differs from the text.
class Reading {
public:
    explicit Reading(std::string_view text) : view_(text) {}
    explicit Reading(std::string text) : owned_(std::move(text)), view_(owned_) {}
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;

    std::string_view view() const { return view_; }
    // Every match of `pattern` replaced by `replacement`, as it stands. A
    // reading without any of `pieces` (each match holds one) is left alone
    // without a search.
    void replace(const support::Regex& pattern, std::string_view replacement,
                 std::initializer_list<std::string_view> pieces = {}) {
        if (pieces.size() != 0 && std::none_of(pieces.begin(), pieces.end(), [this](std::string_view piece) {
                return view_.find(piece) != std::string_view::npos;
            })) {
            return;
        }
        if (!pattern.search_valid(view_)) return;
        owned_ = pattern.sub(replacement, view_);
        view_ = owned_;
    }

private:
    std::string owned_;
    std::string_view view_;
};

}  // namespace

std::string windows_text(std::string_view text, std::string_view home) {
    const std::string base = home.empty() ? std::string(STAND_IN_HOME) : slashed(support::make_valid_utf8(home));
    std::string rewritten;
    if (!WIN_ENV_REF.search(text)) {
        rewritten = text;
    } else {
        rewritten = WIN_ENV_REF.sub(
            [&](const support::Match& match) -> std::string {
                std::string_view name;
                for (std::size_t group = 1; group <= 3 && name.empty(); ++group) name = match.group(group);
                const std::string upper = support::upper(name);
                if (upper == "QUELT_HOME") return slashed(data_folder());
                if (upper == "APPDATA") return base + "/AppData/Roaming";
                if (upper == "LOCALAPPDATA") return base + "/AppData/Local";
                return base;  // USERPROFILE, HOME
            },
            text);
    }
    forward_slashes_in_place(rewritten);
    return rewritten;
}

bool mentions_root(std::string_view command, std::span<const std::string> roots, std::string_view home, bool fold) {
    std::string repaired;
    std::string_view source = command;
    if (!support::is_valid_utf8(command)) source = repaired = support::make_valid_utf8(command);
    const std::string home_text = support::make_valid_utf8(home);
    const std::string folder = data_folder();

    Reading plain(source);
    if (source.find('+') != std::string_view::npos) plain.replace(GLUE, "");
    // The Windows reading is made only when the text may hold a Windows spelling.
    const bool windows = windows_spelling(plain.view());
    for (int form = 0; form < (windows ? 2 : 1); ++form) {
        Reading reading = form == 0 ? Reading(plain.view()) : Reading(windows_text(plain.view(), home_text));
        if (!home_text.empty()) reading.replace(HOME_REF, home_text, {"~", "HOME"});
        reading.replace(QUELT_HOME_REF, folder, {"QUELT_HOME"});
        if (names_default_folder(reading.view(), fold)) return true;
        for (const std::string& root : roots) {
            if (names_root(reading.view(), root, fold)) return true;
        }
    }
    return false;
}

std::vector<const support::Regex*> mention_patterns() {
    return {&WIN_ENV_REF,
            &GLUE,
            &HOME_REF,
            &QUELT_HOME_REF,
            &POSIX_DEFAULT_FOLDER,
            &POSIX_DEFAULT_FOLDER_FOLDED,
            &WINDOWS_DEFAULT_FOLDER,
            &WINDOWS_DEFAULT_FOLDER_FOLDED};
}

}  // namespace quelt_local::rules
