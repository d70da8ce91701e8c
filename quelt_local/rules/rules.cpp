#include "quelt_local/rules/rules.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>

#include "quelt_local/base/paths.h"
#include "quelt_local/base/runtime.h"
#include "quelt_local/judge/agent_words.h"
#include "support/json.h"
#include "support/regex.h"
#include "support/text.h"

namespace quelt_local::rules {

namespace fs = std::filesystem;

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A drive letter, a colon and a slash or backslash.
bool win_drive(std::string_view path) {
    return path.size() >= 3 && is_ascii_letter(path[0]) && path[1] == ':' && (path[2] == '/' || path[2] == '\\');
}

std::string forward_slashes(std::string_view text) {
    std::string out(text);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

bool valid_path_text(std::string_view path) { return path.find('\0') == std::string_view::npos; }

// The real path as the platform resolves it: links followed as far as the
// path exists, the rest kept as written. Raises std::filesystem errors.
std::string real_path(std::string_view path) {
    fs::path absolute = fs::absolute(fs::path(std::string(path)));
    return fs::weakly_canonical(absolute).string();
}

// On this platform a drive path names nothing on disk: it is only normalised.
std::string resolve_windows_form(std::string_view path) {
    if (win_drive(path)) return judge::norm(path);
    return judge::norm(real_path(path));
}

template <std::size_t N>
bool listed(const std::string_view (&table)[N], std::string_view word) {
    return std::find(std::begin(table), std::end(table), word) != std::end(table);
}

// The process's first command-line argument ("" when there is none).
std::string first_argument() {
    std::ifstream stream("/proc/self/cmdline", std::ios::binary);
    std::string argument;
    if (stream) std::getline(stream, argument, '\0');
    return argument;
}

std::string last_component(std::string_view path) {
    std::size_t cut = path.find_last_of("/\\");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// The length in bytes of a well-formed UTF-8 sequence at `at`, or 0.
std::size_t utf8_sequence(std::string_view bytes, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (at + length > bytes.size()) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    }
    return length;
}

std::string byte_hex(unsigned char value) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    return std::string("0x") + DIGITS[value >> 4] + DIGITS[value & 0xF];
}

}  // namespace

bool under(std::string_view path, std::string_view root, bool fold) {
    std::string p = forward_slashes(fold ? support::casefold(path) : std::string(path));
    std::string r = forward_slashes(fold ? support::casefold(root) : std::string(root));
    if (r.empty()) return false;
    if (p == r) return true;
    std::size_t end = r.find_last_not_of('/');
    std::string stem = end == std::string::npos ? std::string() : r.substr(0, end + 1);
    return support::starts_with(p, stem + "/");
}

bool is_link(std::string_view path) {
    if (!valid_path_text(path) || path.empty()) return false;
    std::error_code error;
    bool link = fs::is_symlink(fs::path(std::string(path)), error);
    return !error && link;
}

std::string resolved(std::string_view path, ResolvedFolders* folders) {
    if (!(win_drive(path) || support::starts_with(path, "//"))) return std::string(path);
    if (!valid_path_text(path)) return std::string(path);
    try {
        std::size_t cut = path.find_last_of("/\\");
        std::string parent(path.substr(0, cut));
        std::string last(path.substr(cut + 1));
        if (folders == nullptr || last.empty() || last == "." || last == "..") return resolve_windows_form(path);
        auto found = folders->find(parent);
        if (found == folders->end()) {
            // A drive root's parent text ("C:") stands for the root itself.
            std::string parent_text = parent.size() == 2 && parent[1] == ':' ? parent + "/" : parent;
            found = folders->emplace(parent, resolve_windows_form(parent_text)).first;
        }
        std::string joined = found->second;
        if (joined.empty() || joined.back() != '/') joined += "/";
        joined += last;
        if (is_link(joined)) joined = real_path(joined);
        return judge::norm(joined);
    } catch (const fs::filesystem_error&) {
        return std::string(path);
    }
}

std::vector<std::string> quelt_roots() {
    std::set<std::string> roots;
    for (const std::string& folder : {paths::quelt_dir(), paths::default_quelt_dir()}) {
        std::string normal = judge::norm(folder);
        if (normal.empty()) continue;
        roots.insert(normal);
        try {
            std::string real = real_path(normal);
            if (!real.empty()) roots.insert(real);
        } catch (const fs::filesystem_error&) {
        }
    }
    return {roots.begin(), roots.end()};
}

std::vector<std::string> quelt_binaries() {
    std::vector<std::string> out;
    std::error_code error;
    fs::path current = fs::current_path(error);
    const std::string folder = error ? std::string("/") : current.string();
    for (const std::string& candidate : {first_argument(), runtime::running_binary().value_or("")}) {
        if (candidate.empty()) continue;
        std::string name = last_component(candidate);
        if (name != "quelt" && name != "quelt.exe") continue;
        // Given as a path rather than a bare program name: it holds this platform's separator.
        if (candidate.find('/') == std::string::npos) continue;
        out.push_back(judge::norm(runtime::make_absolute(candidate, folder)));
    }
    return out;
}

std::string home_relative(std::string_view path, std::string_view home) {
    if (home.empty() || !under(path, home, win_drive(path))) return std::string(path);
    std::size_t end = home.find_last_not_of("/\\");
    std::size_t cut = (end == std::string_view::npos ? 0 : end + 1) + 1;
    return "~/" + std::string(cut < path.size() ? path.substr(cut) : std::string_view());
}

std::optional<std::string> changes_quelt(const std::vector<std::string>& args) {
    if (args.empty()) return std::nullopt;
    for (const std::string& word : args) {
        if (word == "-h" || word == "--help") return std::nullopt;
    }
    const std::string& first = args[0];
    if (first == "protect") {
        if (args.size() > 1 && listed(PROTECT_READONLY, args[1])) return std::nullopt;
        return std::string("protect");
    }
    if (listed(QUELT_MUTATING, first)) return first;
    if (first == "rules" && args.size() > 1 && !listed(RULES_READONLY, args[1])) return "rules " + args[1];
    // Stopping the background agent switches the guard off.
    if (first == "service" && args.size() > 1 && args[1] == "stop") return std::string("service stop");
    return std::nullopt;
}

std::optional<std::string> read_text(std::string_view path) {
    if (!valid_path_text(path)) return std::nullopt;
    const fs::path file{std::string(path)};
    std::error_code error;
    fs::file_status status = fs::status(file, error);
    if (status.type() == fs::file_type::not_found) return std::string();
    if (error || fs::is_directory(status)) return std::nullopt;
    std::ifstream stream(file, std::ios::binary);
    if (!stream) return std::nullopt;
    // Enough bytes for READ_LIMIT characters of any width.
    std::string bytes(READ_LIMIT * 4 + 4, '\0');
    stream.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (stream.bad()) return std::nullopt;
    bytes.resize(static_cast<std::size_t>(stream.gcount()));

    std::string text;
    text.reserve(bytes.size());
    std::size_t characters = 0;
    std::size_t at = 0;
    while (at < bytes.size() && characters < READ_LIMIT) {
        std::size_t length = utf8_sequence(bytes, at);
        if (length == 0) {
            throw TextDecodeError("'utf-8' codec can't decode byte " +
                                  byte_hex(static_cast<unsigned char>(bytes[at])) + " in position " +
                                  std::to_string(at) + " of " + std::string(path));
        }
        if (bytes[at] == '\r') {
            text += '\n';
            at += (at + 1 < bytes.size() && bytes[at + 1] == '\n') ? 2 : 1;
        } else {
            text.append(bytes, at, length);
            at += length;
        }
        ++characters;
    }
    return text;
}

bool disabled(std::string_view text, std::string_view path) {
    if (support::ends_with(path, ".toml")) {
        static const support::Regex HOOKS_OFF(R"((?m)^\s*hooks\s*=\s*false\b)");
        return HOOKS_OFF.search(text).has_value();
    }
    if (support::trim(text).empty()) return false;
    // A byte-order mark in front of the text is not JSON.
    if (support::starts_with(text, "\xEF\xBB\xBF")) return false;
    support::Json document;
    try {
        document = support::parse_json(text);
    } catch (const support::JsonError&) {
        return false;
    }
    const support::Json* value = support::find_member(document, "disableAllHooks");
    return document.is_object() && value != nullptr && support::is_truthy(*value);
}

std::optional<Hit> unparsed_hit(hook::HookCall&, const support::Json&, std::string_view) { return std::nullopt; }

}  // namespace quelt_local::rules
