/*
 * Turns a path operand into an absolute path with forward slashes, working on the text alone, so
 * ".." is resolved without regard to links. abspath drives the rest: it expands a home prefix or
 * an account name, sends Windows absolute text to win_norm on any host, joins what is still
 * relative to the working directory, and normalizes last. The two normalizers share posix_norm,
 * win_norm setting the drive aside first.
 */
#include "quelt_local/resources/pathnorm.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <vector>

#include "quelt_local/resources/tables.h"
#include "support/accounts.h"
#include "support/text.h"

namespace quelt_local::resources {

namespace {

bool is_separator(char character) { return character == '/' || character == '\\'; }

// Byte length of the first `count` code points of `text` (or less when shorter),
// with the code points themselves.
struct Head {
    // Indexing is unchecked and unused slots hold zero, so callers test size() before they read a
    // position.
    struct CodePoints {
        std::array<char32_t, 4> values{};
        std::size_t count = 0;
        std::size_t size() const { return count; }
        bool empty() const { return count == 0; }
        char32_t operator[](std::size_t index) const { return values[index]; }
    };
    // The offset where the undecoded text begins. It can exceed the number of code points, since
    // one may take several bytes.
    std::size_t bytes = 0;
    CodePoints code_points;
};

Head head_of(std::string_view text, std::size_t count) {
    Head head;
    std::size_t position = 0;
    // The bound of 4 is the capacity of `values`; a larger `count` must not write past it.
    while (head.code_points.count < count && head.code_points.count < 4 && position < text.size()) {
        head.code_points.values[head.code_points.count++] = support::decode_utf8(text, position);
    }
    head.bytes = position;
    return head;
}

// The drive of a path in the Windows sense: the first two characters when the
// second is ":".
std::string_view colon_drive(std::string_view text) {
    const Head head = head_of(text, 2);
    // Any first character will do, not just a letter, and the cut is made in bytes: "é:" gives a
    // drive of three bytes.
    if (head.code_points.size() == 2 && head.code_points[1] == U':') return text.substr(0, head.bytes);
    return {};
}

// The absolute test of the Windows path rules: the first three characters,
// "/" read as "\", begin with "\" or have ":\" as their second and third.
bool is_rooted_windows(std::string_view path) {
    const Head head = head_of(path, 3);
    if (head.code_points.empty()) return false;
    auto is_slash = [](char32_t code_point) { return code_point == U'/' || code_point == U'\\'; };
    if (is_slash(head.code_points[0])) return true;
    // "C:x" fails here because its third character is no slash: it has a drive but is still
    // relative.
    return head.code_points.size() == 3 && head.code_points[1] == U':' && is_slash(head.code_points[2]);
}

// Joins a base (no Windows absolute path) and a path (not rooted) by the
// Windows join rules.
std::string windows_join(std::string_view base, std::string_view path) {
    std::string_view base_drive = colon_drive(base);
    // A base on a network share has server and share together as its drive. For "//host/share/dir"
    // the separators found are at 6 and 12, so the drive is "//host/share" and the rest "/dir".
    if (base_drive.empty() && base.size() >= 2 && is_separator(base[0]) && is_separator(base[1])) {
        std::size_t server_end = std::string_view::npos;
        for (std::size_t index = 2; index < base.size(); ++index) {
            if (is_separator(base[index])) {
                server_end = index;
                break;
            }
        }
        std::size_t share_end = std::string_view::npos;
        if (server_end != std::string_view::npos) {
            for (std::size_t index = server_end + 1; index < base.size(); ++index) {
                if (is_separator(base[index])) {
                    share_end = index;
                    break;
                }
            }
        }
        // With no separator after the share the whole base is the drive, which leaves no rest and
        // no root.
        base_drive = share_end == std::string_view::npos ? base : base.substr(0, share_end);
    }
    std::string_view rest = base.substr(base_drive.size());
    std::string_view root;
    if (!rest.empty() && is_separator(rest[0])) {
        root = rest.substr(0, 1);
        rest.remove_prefix(1);
    }
    std::string_view drive = base_drive;
    const std::string_view path_drive = colon_drive(path);
    const std::string_view path_tail = path.substr(path_drive.size());
    if (!path_drive.empty() && path_drive != base_drive) {
        // A path on another drive wins outright and the base is dropped. Drives that differ in
        // case alone count as the same: the base's folders stay, under the path's spelling of the
        // drive.
        if (support::lower(path_drive) != support::lower(base_drive)) return std::string(path);
        drive = path_drive;
    }
    std::string tail(rest);
    if (!tail.empty() && !is_separator(tail.back())) tail += '\\';
    tail += path_tail;
    std::string result(drive);
    // A bare share has no root to part it from the tail: "//host/share" and "x" would otherwise
    // run together as "//host/sharex". After a drive ending in ":" nothing is inserted, as that
    // would turn a drive-relative path into a rooted one.
    if (!tail.empty() && root.empty() && !drive.empty() && drive.back() != ':' && !is_separator(drive.back())) {
        result += '\\';
    } else {
        result += root;
    }
    result += tail;
    return result;
}

// Shortens a root such as "C:\" to "C:", so the caller must add a separator again before appending
// a name.
std::string without_trailing_separators(std::string_view text) {
    while (!text.empty() && is_separator(text.back())) text.remove_suffix(1);
    return std::string(text);
}

}  // namespace

namespace {

// Whether posix_norm would give the path back as it is: at most two leading
// slashes, then names that are neither empty, "." nor "..".
bool already_normal(std::string_view path) {
    std::size_t start = 0;
    while (start < path.size() && path[start] == '/') ++start;
    if (start > 2) return false;
    if (start == path.size()) return start != 0;
    std::size_t name = start;
    // Runs one step past the end so that the last name is tested too. A trailing slash shows up
    // there as an empty name and makes the path not normal.
    for (std::size_t index = start; index <= path.size(); ++index) {
        if (index != path.size() && path[index] != '/') continue;
        const std::size_t length = index - name;
        if (length == 0) return false;
        // Only "." and ".." themselves are caught; ".env" and "..." are ordinary names.
        if (path[name] == '.' && (length == 1 || (length == 2 && path[name + 1] == '.'))) return false;
        name = index + 1;
    }
    return true;
}

}  // namespace

std::string posix_norm(std::string_view path) {
    if (path.empty()) return ".";
    if (already_normal(path)) return std::string(path);
    std::size_t leading = 0;
    while (leading < path.size() && path[leading] == '/') ++leading;
    // Exactly two leading slashes are kept, as POSIX lets them have a meaning of their own; three
    // or more become one.
    const std::string_view prefix = leading == 0 ? "" : (leading == 2 ? "//" : "/");
    std::vector<std::string_view> kept;
    std::size_t start = leading;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view piece = path.substr(start, end - start);
        start = end + 1;
        if (piece.empty() || piece == ".") continue;
        if (piece == "..") {
            // A ".." removes the name before it. With none left it is kept in a relative path and
            // dropped at the root: "a/../../b" gives "../b", while "/../b" gives "/b".
            if (!kept.empty() && kept.back() != "..") {
                kept.pop_back();
            } else if (prefix.empty()) {
                kept.push_back(piece);
            }
            continue;
        }
        kept.push_back(piece);
    }
    std::string result(prefix);
    for (std::size_t index = 0; index < kept.size(); ++index) {
        if (index != 0) result += '/';
        result += kept[index];
    }
    // Reached when the names cancel out in a relative path, as in "a/..".
    if (result.empty()) return ".";
    return result;
}

bool is_win_abs(std::string_view path) {
    if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') return true;
    // After a one-byte first character, a ":" can only be the second byte.
    if (!path.empty() && static_cast<unsigned char>(path[0]) < 0x80 && (path.size() < 2 || path[1] != ':')) {
        return false;
    }
    const Head head = head_of(path, 4);
    return head.code_points.size() > 2 && head.code_points[1] == U':' &&
           (head.code_points[2] == U'\\' || head.code_points[2] == U'/') && support::is_alpha(head.code_points[0]);
}

std::string win_norm(std::string_view path) {
    std::string text = support::replace_all(path, "\\", "/");
    std::string_view view = text;
    // The device prefixes are removed so that the drive behind them is seen: "\\?\C:\a" becomes
    // "C:/a".
    if (view.starts_with("//?/") || view.starts_with("//./")) view.remove_prefix(4);
    const Head head = head_of(view, 2);
    if (head.code_points.size() == 2 && head.code_points[1] == U':' && support::is_alpha(head.code_points[0])) {
        std::string result = support::upper(support::encode_utf8(head.code_points[0]));
        result += ':';
        std::string_view after = view.substr(head.bytes);
        while (!after.empty() && after.front() == '/') after.remove_prefix(1);
        if (after.empty()) return result + "/";
        // Rooting the remainder keeps ".." from climbing over the drive: "c:\..\x" gives "C:/x".
        // It also makes a drive-relative "c:x" into "C:/x".
        std::string rooted = "/";
        rooted += after;
        return result + posix_norm(rooted);
    }
    return posix_norm(view);
}

std::optional<std::string> home_rest(std::string_view path) {
    for (const std::string_view prefix : HOME_PREFIXES) {
        if (!path.starts_with(prefix)) continue;
        const std::string_view rest = path.substr(prefix.size());
        // The prefix must end at a slash or at the end of the word, otherwise the next prefix is
        // tried. An empty result means the home folder itself, unlike nullopt, which means no
        // match.
        if (rest.empty() || rest.front() == '/') return std::string(rest);
    }
    return std::nullopt;
}

std::optional<std::string> user_home(std::string_view path) {
    if (is_win() || !path.starts_with("~")) return std::nullopt;
    std::string_view after = path.substr(1);
    const std::size_t slash = after.find('/');
    const std::string_view name = after.substr(0, slash);
    // The rest keeps its slash, so it can be appended to the home folder directly. The npos case
    // needs its own branch because substr would throw on it.
    const std::string_view rest = slash == std::string_view::npos ? std::string_view{} : after.substr(slash);
    if (name.empty()) return std::nullopt;
    for (std::size_t position = 0; position < name.size();) {
        const char32_t code_point = support::decode_utf8(name, position);
        if (!(support::is_alnum(code_point) || code_point == U'.' || code_point == U'_' || code_point == U'-')) {
            return std::nullopt;
        }
    }
    std::optional<support::Account> account = support::account_named(std::string(name));
    // An unknown account gives nullopt, and abspath then treats the word as an ordinary relative
    // name.
    if (!account || account->home.empty()) return std::nullopt;
    std::string result = std::move(account->home);
    result += rest;
    return result;
}

// Accepts ASCII only, unlike the account name test in user_home. No separator passes, so an
// accepted word is a single path component.
bool plain_name(std::string_view word) {
    if (word.empty() || word == "." || word == "..") return false;
    return std::all_of(word.begin(), word.end(), [](char character) {
        return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z') ||
               (character >= '0' && character <= '9') || character == '.' || character == '_' || character == '-';
    });
}

std::string abspath(std::string_view path, const Context& context) {
    std::string text(path);
    if (auto rest = home_rest(text)) {
        text = context.home() + *rest;
    } else if (text.starts_with("~")) {
        if (auto home = user_home(text)) text = std::move(*home);
    }
    // Tested before the host is considered, so a drive path is never joined to a POSIX working
    // directory.
    if (is_win_abs(text)) return win_norm(text);
    const bool windows = is_win();
    if (windows) {
        // /c/Users/x is the POSIX shells' spelling of C:/Users/x.
        const Head head = head_of(text, 3);
        if (head.code_points.size() == 3 && head.code_points[0] == U'/' && support::is_alpha(head.code_points[1]) &&
            head.code_points[2] == U'/') {
            // For "/c/Users/x" the head is 3 bytes and second_end is 2, so "C:" is followed by
            // "/Users/x". A bare "/c" has no third character and is left alone.
            const std::size_t second_end = head.bytes - 1;  // the third character is the one-byte "/"
            std::string drive = support::upper(support::encode_utf8(head.code_points[1]));
            drive += ':';
            drive.append(text, second_end, std::string::npos);
            return win_norm(drive);
        }
    }
    const bool rooted = windows ? is_rooted_windows(text) : text.starts_with("/");
    if (!rooted) {
        const std::string_view base = context.cwd().empty() ? std::string_view("/") : context.cwd();
        // The working directory may itself be a Windows path on another host, and the join must
        // then follow its rules.
        if (is_win_abs(base)) return win_norm(without_trailing_separators(base) + "/" + text);
        if (windows) {
            text = windows_join(base, text);
        } else {
            std::string joined(base);
            // Without this test a working directory of "/" would give "//x", whose two slashes
            // posix_norm would keep.
            if (!joined.ends_with('/')) joined += '/';
            joined += text;
            text = std::move(joined);
        }
    }
    return windows ? win_norm(text) : posix_norm(text);
}

}  // namespace quelt_local::resources
