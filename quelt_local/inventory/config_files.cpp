/*
 * Loads JSON and TOML configuration files as shared documents and remembers the parsed result or
 * the failure until the file's signature changes. On a cache miss load_config reads the bytes,
 * checks that they are UTF-8, evens out the line ends and hands the text to parse_config, which
 * cleans JSON through strip_jsonc or rebuilds a TOML tree as Json. A parse failure comes back as a
 * word, and load_config turns it into the BadFile it stores and throws. The other public functions
 * shorten paths for display, find Windows programs and their versions, and stamp the time, without
 * touching the cache.
 */
#include "quelt_local/inventory/config_files.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <sstream>
#include <utility>
#include <variant>
#include <vector>

#include <toml++/toml.h>

#include "contracts/time.h"
#include "quelt_local/base/paths.h"
#include "support/files.h"
#include "support/json.h"
#include "support/text.h"
#include "support/toml_text.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace quelt_local::inventory {

namespace fs = std::filesystem;
using support::Json;

namespace {

// ---- The cache ----------------------------------------------------------------------------------

// What a file looked like when it was read: its modification time in
// nanoseconds and its size.
struct FileSignature {
    long long modified = 0;
    std::uintmax_t size = 0;
    // A difference in either field makes a cached entry stale.
    bool operator==(const FileSignature&) const = default;
};

// A failure is kept like a document, so a broken file is not read and parsed again on the next
// call. A null ConfigDocument is a valid result here too: it stands for a file holding JSON null.
struct CachedRead {
    FileSignature signature;
    std::variant<ConfigDocument, BadFile> result;
};

// Process-wide, keyed on the path as the caller wrote it; entries are replaced
// when a file changes and never removed. One thread reads configuration files.
std::map<std::string, CachedRead>& config_cache() {
    // No lock guards the map, so calls to load_config must stay on one thread.
    static std::map<std::string, CachedRead> cache;
    return cache;
}

// The failure word of an error number met while reading.
std::string_view read_failure_word(int error, const fs::path& path) {
    // load_config clears errno before the read, so 0 means that the read left no error number
    // behind.
    switch (error) {
        case EACCES:
        case EPERM:
            return "PermissionError";
        case ENOENT:
            return "FileNotFoundError";
        case EISDIR:
            return "IsADirectoryError";
        case 0: {
            // Not a regular file any more (the entry was swapped after its status was taken).
            std::error_code status_error;
            // The error_code form does not throw: a path that has vanished meanwhile counts as no
            // directory and gives "OSError".
            return fs::is_directory(path, status_error) ? "IsADirectoryError" : "OSError";
        }
        default:
            return "OSError";
    }
}

// ---- TOML as JSON ---------------------------------------------------------------------------------

// `shifted`: the text was read through support::toml_input with code points
// moved, so keys and texts get them back.
Json toml_value(const toml::node& node, bool shifted);

std::string toml_text(std::string_view text, bool shifted) {
    return shifted ? support::toml_restored(text) : std::string(text);
}

Json toml_table(const toml::table& table, bool shifted) {
    // toml++ keeps a table's keys sorted; the file's order is their place in the text.
    std::vector<std::pair<const toml::key*, const toml::node*>> entries;
    // These are pointers into the table, not copies; they stay valid because the table outlives
    // this call.
    for (const auto& [key, value] : table) entries.emplace_back(&key, &value);
    std::stable_sort(entries.begin(), entries.end(), [](const auto& left, const auto& right) {
        const toml::source_position a = left.first->source().begin;
        const toml::source_position b = right.first->source().begin;
        return a.line != b.line ? a.line < b.line : a.column < b.column;
    });
    Json out = Json::object();
    for (const auto& [key, value] : entries) out[toml_text(key->str(), shifted)] = toml_value(*value, shifted);
    return out;
}

// Recurses together with toml_table, passing `shifted` down unchanged so that nested keys and
// texts are restored like the outer ones.
Json toml_value(const toml::node& node, bool shifted) {
    if (const toml::table* table = node.as_table()) return toml_table(*table, shifted);
    if (const toml::array* array = node.as_array()) {
        Json out = Json::array();
        for (const toml::node& element : *array) out.push_back(toml_value(element, shifted));
        return out;
    }
    if (const auto* text = node.as_string()) return Json(toml_text(text->get(), shifted));
    if (const auto* integer = node.as_integer()) return Json(integer->get());
    if (const auto* number = node.as_floating_point()) return Json(number->get());
    if (const auto* flag = node.as_boolean()) return Json(flag->get());
    // Dates and times as their ISO text.
    std::ostringstream text;
    // A node has one type, so at most one of these three writes to the stream; the date 2024-05-01
    // becomes the text "2024-05-01".
    if (const auto* date = node.as_date()) text << date->get();
    if (const auto* time = node.as_time()) text << time->get();
    if (const auto* date_time = node.as_date_time()) text << date_time->get();
    return Json(text.str());
}

// ---- Reading ------------------------------------------------------------------------------------------

// Universal newlines: every CR LF pair and every lone CR becomes LF.
std::string with_line_feeds(std::string text) {
    if (text.find('\r') == std::string::npos) return text;
    std::string out;
    out.reserve(text.size());
    for (std::size_t index = 0; index < text.size(); ++index) {
        if (text[index] != '\r') {
            out.push_back(text[index]);
        } else {
            out.push_back('\n');
            // Skips the LF of a pair, which the CR has already produced: "a\r\n\rb" becomes
            // "a\n\nb", one LF for the pair and one for the lone CR.
            if (index + 1 < text.size() && text[index + 1] == '\n') ++index;
        }
    }
    return out;
}

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// The parsed value of a file's text, or the failure word.
std::variant<ConfigDocument, std::string_view> parse_config(const std::string& text, ConfigKind kind) {
    if (kind == ConfigKind::toml) {
        if (text.starts_with(BYTE_ORDER_MARK)) return std::string_view("TOMLDecodeError");
        const std::optional<support::TomlText> input = support::toml_input(text);
        if (!input) return std::string_view("TOMLDecodeError");
        try {
            // The text and `shifted` must come from the same toml_input result, or keys and texts
            // would be restored wrongly. Syntax errors leave toml::parse as exceptions and become
            // a word below.
            return std::make_shared<const Json>(toml_table(toml::parse(input->text), input->shifted));
        } catch (const toml::parse_error&) {
            return std::string_view("TOMLDecodeError");
        }
    }
    // Settled before the parser runs, because an empty text is not valid JSON.
    if (support::trim(text).empty()) return std::make_shared<const Json>(Json::object());
    // A leading byte-order mark is no JSON (the shared reader would skip it).
    if (text.starts_with(BYTE_ORDER_MARK)) return std::string_view("JSONDecodeError");
    try {
        Json value = support::parse_json(strip_jsonc(text));
        // JSON null becomes a null pointer, so callers need one test for both a missing file and
        // an empty value.
        if (value.is_null()) return ConfigDocument();
        return std::make_shared<const Json>(std::move(value));
    } catch (const support::JsonError&) {
        // Only JsonError becomes a word; an exception of an unrelated type passes through
        // load_config, which then stores no result for this read.
        return std::string_view("JSONDecodeError");
    }
}

}  // namespace

// ---- Comments and trailing commas ---------------------------------------------------------------------

std::string strip_jsonc(std::string_view text) {
    // First pass, as the expression ("(?:\\.|[^"\\])*")|//[^\n]*|/\*[\s\S]*?\*/ replaced
    // by its group 1, left to right: strings stay whole, comments go.
    std::string uncommented;
    // Without either mark there can be no comment, so only the comma pass is needed.
    if (text.find("//") == std::string_view::npos && text.find("/*") == std::string_view::npos) {
        uncommented = text;
    } else {
        uncommented.reserve(text.size());
        std::size_t index = 0;
        while (index < text.size()) {
            const char character = text[index];
            if (character == '"') {
                // A string: escapes are a backslash and any character but a line feed.
                std::size_t end = index + 1;
                bool closed = false;
                while (end < text.size()) {
                    if (text[end] == '"') {
                        closed = true;
                        break;
                    }
                    if (text[end] == '\\') {
                        if (end + 1 >= text.size() || text[end + 1] == '\n') break;
                        // Stepping over the escaped character keeps an escaped quote from ending
                        // the string: in "a\"b" the scan jumps from the backslash at 2 to the b at
                        // 4 and closes at 5.
                        end += 2;
                    } else {
                        ++end;
                    }
                }
                // An unclosed quote is copied below as a single character and scanning resumes
                // right after it, so a later // counts as a comment again.
                if (closed) {
                    uncommented.append(text.substr(index, end + 1 - index));
                    index = end + 1;
                    continue;
                }
            } else if (text.substr(index, 2) == "//") {
                const std::size_t line_end = text.find('\n', index);
                // Stops at the line feed, not past it, so the next turn copies it and the lines
                // stay apart.
                index = line_end == std::string_view::npos ? text.size() : line_end;
                continue;
            } else if (text.substr(index, 2) == "/*") {
                const std::size_t close = text.find("*/", index + 2);
                if (close != std::string_view::npos) {
                    index = close + 2;
                    continue;
                }
            }
            uncommented.push_back(character);
            ++index;
        }
    }

    // Second pass: a comma before white space and a closing bracket goes (strings included).
    return support::drop_trailing_commas(uncommented);
}

// ---- Loading -------------------------------------------------------------------------------------------

ConfigDocument load_config(const fs::path& path, ConfigKind kind) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    // The status follows links, so a link to a regular file is read. A missing path gives null
    // instead of BadFile, and nothing is stored for it.
    if (error || !fs::is_regular_file(status)) return nullptr;
    const auto modified = fs::last_write_time(path, error);
    if (error) return nullptr;
    const std::uintmax_t size = fs::file_size(path, error);
    if (error) return nullptr;
    // Taken before the read: if the file is rewritten in between, the new content is stored under
    // the old signature, and the next call sees the difference and reads again.
    const FileSignature signature{
        std::chrono::duration_cast<std::chrono::nanoseconds>(modified.time_since_epoch()).count(), size};

    auto& cache = config_cache();
    const std::string key = path.string();
    // The kind is not part of the key, so a path must be loaded with the same kind each time; the
    // other kind would be answered with the first result.
    if (const auto cached = cache.find(key); cached != cache.end() && cached->second.signature == signature) {
        if (const BadFile* bad = std::get_if<BadFile>(&cached->second.result)) throw *bad;
        return std::get<ConfigDocument>(cached->second.result);
    }

    // Stores the failure before throwing, so the next call throws it from the cache. It never
    // returns; the return type only lets callers write "return fail(...)".
    const auto fail = [&](std::string_view word) -> ConfigDocument {
        BadFile bad(path.filename().string() + ": " + std::string(word));
        cache.insert_or_assign(key, CachedRead{signature, bad});
        throw bad;
    };
    // Without this, a number left by an earlier call could be taken for the cause of this failure.
    errno = 0;
    std::optional<support::BoundedRead> read = support::read_regular_file(key, MAX_CONFIG_BYTES);
    if (!read) return fail(read_failure_word(errno, path));
    if (read->over) return fail("ValueError");
    if (!support::is_valid_utf8(read->bytes)) return fail("UnicodeDecodeError");

    // Line ends must be evened out before parsing: strip_jsonc ends a // comment only at a line
    // feed, so in a file with lone CRs the first comment would swallow the rest.
    std::variant<ConfigDocument, std::string_view> parsed = parse_config(with_line_feeds(std::move(read->bytes)), kind);
    if (const std::string_view* word = std::get_if<std::string_view>(&parsed)) return fail(*word);
    ConfigDocument document = std::get<ConfigDocument>(std::move(parsed));
    cache.insert_or_assign(key, CachedRead{signature, document});
    return document;
}

// ---- Shown names ------------------------------------------------------------------------------------

namespace {

// The parts of a path as written, without empty parts and "." (the root stays).
std::vector<std::string> path_parts(const fs::path& path) {
    // The root is a part of its own and ".." is kept: "/srv/./app/" gives "/", "srv", "app".
    std::vector<std::string> parts;
    for (const fs::path& part : path) {
        const std::string text = part.string();
        if (text.empty() || text == ".") continue;
        parts.push_back(text);
    }
    return parts;
}

bool same_part(const std::string& left, const std::string& right) {
#ifdef _WIN32
    return support::casefold(left) == support::casefold(right);
#else
    return left == right;
#endif
}

// The parts of `path` below `folder`, when the folder is the path or one of its ancestors.
std::optional<std::vector<std::string>> parts_below(const std::vector<std::string>& path,
                                                    const std::vector<std::string>& folder) {
    // An empty folder is refused, since it would otherwise be an ancestor of every path. Whole
    // parts are compared below, so "/srv/app" is no ancestor of "/srv/app2".
    if (folder.empty() || folder.size() > path.size()) return std::nullopt;
    for (std::size_t index = 0; index < folder.size(); ++index) {
        if (!same_part(path[index], folder[index])) return std::nullopt;
    }
    return std::vector<std::string>(path.begin() + static_cast<std::ptrdiff_t>(folder.size()), path.end());
}

// The folder itself leaves no parts and is shown as ".", which makes the home folder "~/.".
std::string relative_text(const std::vector<std::string>& rest) { return rest.empty() ? "." : support::join(rest, "/"); }

}  // namespace

std::string display_path(const fs::path& path, const std::optional<fs::path>& project) {
    const std::vector<std::string> parts = path_parts(path);
    // The project is tried before the home folder because it often lies inside it: a file in ~/app
    // is then shown as "<project>/.mcp.json", not "~/app/.mcp.json".
    if (project) {
        if (auto rest = parts_below(parts, path_parts(*project))) return "<project>/" + relative_text(*rest);
    }
    if (auto rest = parts_below(parts, path_parts(fs::path(paths::home_dir())))) return "~/" + relative_text(*rest);
#ifdef _WIN32
    return path.generic_string();
#else
    if (parts.empty()) return ".";
    // The root is left out of the join, as "/" and "etc" joined with "/" would give "//etc".
    if (parts.front() == "/") return "/" + support::join(std::vector<std::string>(parts.begin() + 1, parts.end()), "/");
    return support::join(parts, "/");
#endif
}

// ---- Windows folders and programs ---------------------------------------------------------------------------

fs::path win_dir(std::string_view variable) {
    const std::string name(variable);
    // A variable that is set but empty counts as unset.
    if (const char* value = std::getenv(name.c_str()); value != nullptr && *value != '\0') return fs::path(value);
    return fs::path(paths::home_dir()) / (variable == "APPDATA" ? "AppData/Roaming" : "AppData/Local");
}

std::optional<fs::path> win_app(std::string_view agent) {
    const auto row = std::find_if(WIN_APPS.begin(), WIN_APPS.end(),
                                  [&](const WindowsApp& entry) { return entry.agent == agent; });
    if (row == WIN_APPS.end()) return std::nullopt;
    fs::path program = win_dir("LOCALAPPDATA");
    // Added part by part so that the platform's own separator goes between them.
    for (const std::string& part : support::split(row->place, "/")) program /= part;
    std::error_code error;
    if (!fs::is_regular_file(program, error) || error) return std::nullopt;
    return program;
}

std::optional<std::string> exe_version(const fs::path& program) {
#ifdef _WIN32
    const std::wstring wide = program.wstring();
    const DWORD size = GetFileVersionInfoSizeW(wide.c_str(), nullptr);
    if (size == 0) return std::nullopt;
    std::vector<unsigned char> buffer(size, 0);
    if (GetFileVersionInfoW(wide.c_str(), 0, size, buffer.data()) == 0) return std::nullopt;
    void* block = nullptr;
    UINT length = 0;
    // The block points into `buffer`, which must live as long as `info` is used. Its length is
    // checked before it is read as a VS_FIXEDFILEINFO.
    if (VerQueryValueW(buffer.data(), L"\\", &block, &length) == 0 || length < 52 || block == nullptr) {
        return std::nullopt;
    }
    const auto* info = static_cast<const VS_FIXEDFILEINFO*>(block);
    // Each word packs two 16-bit numbers: 0x000A0002 and 0x00030007 give 10, 2 and 3, and the
    // fourth number, 7, is dropped, so the result is "10.2.3".
    const DWORD most = info->dwFileVersionMS;
    const DWORD least = info->dwFileVersionLS;
    return std::to_string(most >> 16) + "." + std::to_string(most & 0xFFFF) + "." + std::to_string(least >> 16);
#else
    static_cast<void>(program);
    return std::nullopt;
#endif
}

std::string now_iso() {
    // Rounded down to the second before it is widened to microseconds, so 12:00:05.9 is written as
    // 12:00:05 without a fraction.
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    return contracts::DateTime::aware(std::chrono::time_point_cast<std::chrono::microseconds>(now)).iso();
}

}  // namespace quelt_local::inventory
