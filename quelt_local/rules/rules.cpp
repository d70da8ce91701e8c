/*
 * Answers the guards' questions about paths, about the product's own command lines and about files
 * on disk. Paths are normalised, and where needed resolved through links, so that under can
 * compare them as plain text. Command lines go through the program's own grammar in
 * read_product_command, and the word tables then tell a change from a mere look. Files are read up
 * to a fixed number of characters by read_text, on which whole_text builds a stricter reading.
 * resolved can reuse folder lookups through a cache its caller owns.
 */
#include "quelt_local/rules/rules.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "quelt_local/base/paths.h"
#include "quelt_local/base/quelt_grammar.h"
#include "quelt_local/base/runtime.h"
#include "quelt_local/judge/agent_words.h"
#include "quelt_local/resources/tables.h"
#include "support/files.h"
#include "support/json.h"
#include "support/regex.h"
#include "support/text.h"

namespace quelt_local::rules {

namespace fs = std::filesystem;

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A drive letter, a colon and a slash or backslash.
bool win_drive(std::string_view path) {
    // The length is tested first, so "C:" alone is no drive path; resolved has to put the slash
    // back for a drive root.
    return path.size() >= 3 && is_ascii_letter(path[0]) && path[1] == ':' && (path[2] == '/' || path[2] == '\\');
}

std::string forward_slashes(std::string_view text) {
    std::string out(text);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

// System calls end a path at the first NUL, so a text holding one would name another file on disk
// than it seems to.
bool valid_path_text(std::string_view path) { return path.find('\0') == std::string_view::npos; }

// The real path as the platform resolves it: links followed as far as the
// path exists, the rest kept as written. Raises std::filesystem errors.
std::string real_path(std::string_view path) {
    // A relative path is taken from the current folder of the process.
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

std::string last_component(std::string_view path) {
    std::size_t cut = path.find_last_of("/\\");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::string byte_hex(unsigned char value) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    // High half first and always two digits, so 10 is written "0x0a".
    return std::string("0x") + DIGITS[value >> 4] + DIGITS[value & 0xF];
}

}  // namespace

// A comparison of text alone: links and ".." are not resolved, so callers need to normalise first.
// The slash added to the stem stops "/a/bc" from counting as under "/a/b". For the root "/" the
// stem is empty and every path starting with a slash matches; an empty root is refused earlier, as
// it would match the same way.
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
    // The overload with an error code does not throw for a failed lookup, so a path that cannot be
    // examined counts as no link.
    bool link = fs::is_symlink(fs::path(std::string(path)), error);
    return !error && link;
}

// Only drive paths and those starting with "//" are worked on; others come back as given. With a
// cache, the folder is resolved once and its files reuse the result.
std::string resolved(std::string_view path, ResolvedFolders* folders) {
    if (!(win_drive(path) || support::starts_with(path, "//"))) return std::string(path);
    if (!valid_path_text(path)) return std::string(path);
    try {
        // The cut is always found, since both forms let through above hold a slash or backslash.
        // "C:/x" splits into "C:" and "x".
        std::size_t cut = path.find_last_of("/\\");
        std::string parent(path.substr(0, cut));
        std::string last(path.substr(cut + 1));
        // "." and ".." are steps rather than names and cannot simply be joined to a resolved
        // folder, so such a path is resolved as a whole.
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
        // The cache knows only the folder, so the last part has to be checked for being a link
        // itself.
        if (is_link(joined)) joined = real_path(joined);
        return judge::norm(joined);
    } catch (const fs::filesystem_error&) {
        return std::string(path);
    }
}

// Each folder is listed both as written and with its links followed, so a path given in either
// form can be matched. The set drops duplicates, and a folder that cannot be resolved keeps its
// written form.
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
    for (const std::string& candidate : {runtime::first_argument(), runtime::running_binary().value_or("")}) {
        if (candidate.empty()) continue;
        std::string name = last_component(candidate);
        if (name != "quelt" && name != "quelt.exe") continue;
        // Given as a path rather than a bare program name: it holds this platform's separator.
        if (candidate.find('/') == std::string::npos) continue;
        // A relative candidate is joined to the current folder, or to "/" when that is unknown.
        // Two candidates naming one file give two equal entries.
        out.push_back(judge::norm(runtime::make_absolute(candidate, folder)));
    }
    return out;
}

std::string_view platform_file_name(std::string_view path) {
    if (resources::is_win()) {
        // The drive goes first, so "C:name" gives "name" although it holds no slash. On other
        // platforms a backslash is an ordinary character of the name.
        if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') path.remove_prefix(2);
        const std::size_t cut = path.find_last_of("/\\");
        return cut == std::string_view::npos ? path : path.substr(cut + 1);
    }
    const std::size_t cut = path.rfind('/');
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::string home_relative(std::string_view path, std::string_view home) {
    if (home.empty() || !under(path, home, win_drive(path))) return std::string(path);
    std::size_t end = home.find_last_not_of("/\\");
    // Finds where the rest starts, past the home without its trailing slashes and one separator.
    // For "/home/u" that is 8, so "/home/u/x" gives "~/x"; the home itself is shorter than 8 and
    // gives "~/".
    std::size_t cut = (end == std::string_view::npos ? 0 : end + 1) + 1;
    return "~/" + std::string(cut < path.size() ? path.substr(cut) : std::string_view());
}

ProductCommand read_product_command(const std::vector<std::string>& args, std::string_view any_value) {
    // The words as the program itself reads them: help, the version and a
    // usage error end it before any subcommand runs.
    cli::ParsedArgs parsed;
    try {
        parsed = cli::shared_grammar().parse(args, any_value);
    } catch (const cli::ParserExit& exit) {
        // An exit with code 0 has only printed something; any other code is a usage error. Neither
        // carries a change.
        return {exit.code == 0 ? ProductCommand::Outcome::Prints : ProductCommand::Outcome::Refused, std::nullopt};
    }
    ProductCommand read{ProductCommand::Outcome::Runs, std::nullopt};
    const std::optional<std::string> command = parsed.text("cmd");
    if (!command) return read;
    if (*command == "protect") {
        const std::optional<std::string> action = parsed.text("protect_cmd");
        // A bare "protect" counts as a change, whereas a bare "rules" below does not.
        if (!action || !listed(PROTECT_READONLY, *action)) read.change = "protect";
    } else if (listed(QUELT_MUTATING, *command)) {
        read.change = command;
    } else if (*command == "rules") {
        const std::optional<std::string> action = parsed.text("rules_cmd");
        if (action && !listed(RULES_READONLY, *action)) read.change = "rules " + *action;
    } else if (*command == "service" && parsed.text("action") == "stop") {
        // Stopping the background agent switches the guard off.
        read.change = "service stop";
    }
    return read;
}

std::optional<std::string> changes_quelt(const std::vector<std::string>& args) {
    // Returns before the grammar is asked, so no words at all mean no change. Command lines that
    // only print or are refused give none as well.
    if (args.empty()) return std::nullopt;
    return read_product_command(args).change;
}

bool changing_word(std::string_view word) {
    // Judges one word without its action and is therefore broader than read_product_command:
    // "rules" counts here even where its action would be read-only.
    return listed(QUELT_MUTATING, word) || word == "rules" || word == "service";
}

// Three outcomes need telling apart: a missing file gives an empty text, one that cannot be read
// gives none, and bytes that are not UTF-8 throw TextDecodeError.
std::optional<std::string> read_text(std::string_view path) {
    if (!valid_path_text(path)) return std::nullopt;
    const fs::path file{std::string(path)};
    std::error_code error;
    fs::file_status status = fs::status(file, error);
    // Tested before `error`, because status may set an error for a missing file too.
    if (status.type() == fs::file_type::not_found) return std::string();
    if (error) return std::nullopt;
    // Only a regular file is read (a named pipe or a device at the path never
    // blocks the call), and no more bytes than READ_LIMIT characters of any
    // width take.
    std::optional<support::BoundedRead> read = support::read_regular_file(file.string(), READ_LIMIT * 4 + 4);
    if (!read) return std::nullopt;
    const std::string& bytes = read->bytes;

    std::string text;
    text.reserve(bytes.size());
    std::size_t characters = 0;
    std::size_t at = 0;
    // The bytes read always outlast the limit: if it were 10, the tenth character would end by
    // byte 40 of the 44 read. A sequence cut off by the bounded read is therefore never decoded.
    while (at < bytes.size() && characters < READ_LIMIT) {
        char32_t code_point = 0;
        const std::size_t length = support::utf8_sequence(bytes, at, code_point);
        if (length == 0) {
            throw TextDecodeError("'utf-8' codec can't decode byte " +
                                  byte_hex(static_cast<unsigned char>(bytes[at])) + " in position " +
                                  std::to_string(at) + " of " + std::string(path));
        }
        // Both "\r\n" and a lone "\r" become "\n" and count as one character, so "a\r\nb" comes
        // out as three.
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

std::optional<std::string> whole_text(std::string_view path) {
    std::optional<std::string> text;
    try {
        text = read_text(path);
    } catch (const TextDecodeError&) {
        return std::nullopt;
    }
    // A text of exactly READ_LIMIT characters may have been cut, and nothing in it tells, so it is
    // refused. One character fewer proves the end was reached.
    if (text && support::code_point_length(*text) >= READ_LIMIT) return std::nullopt;
    return text;
}

std::string canonical_json(const support::Json& value) {
    support::JsonDumpOptions options;
    // Sorted keys give objects with the same members the same text, whatever order they were built
    // in.
    options.sort_keys = true;
    return support::dump_json(value, options);
}

bool disabled(std::string_view text, std::string_view path) {
    if (support::ends_with(path, ".toml")) {
        // (?m) lets ^ match at each line, and only white space may stand before the key, so a line
        // commented out with "#" does not count.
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
        // A text that cannot be parsed counts as not disabled, like an empty one.
        return false;
    }
    const support::Json* value = support::find_member(document, "disableAllHooks");
    return document.is_object() && value != nullptr && support::is_truthy(*value);
}

}  // namespace quelt_local::rules
