// The settings file local.yaml in the data folder: load() reads it into a
// Config, save() writes a Config back whole, crash-safely and owner-only.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "quelt_local/base/atomic.h"
#include "quelt_local/base/flock.h"
#include "quelt_local/base/fsperm.h"
#include "quelt_local/base/paths.h"
#include "quelt_local/config/config.h"
#include "quelt_local/config/settings_text.h"
#include "support/files.h"
#include "support/text.h"

namespace quelt_local::config {

namespace {

// The position of the first byte that is not part of well-formed UTF-8, or npos.
std::size_t first_invalid_utf8(std::string_view text) {
    if (support::is_valid_utf8(text)) return std::string_view::npos;
    std::size_t position = 0;
    while (position < text.size()) {
        std::size_t start = position;
        char32_t code_point = support::decode_utf8(text, position);
        if (code_point == 0xFFFD && text.substr(start, 3) != "\xEF\xBF\xBD") return start;
    }
    return 0;
}

enum class ReadResult { Read, Missing };

// Reads the whole file; throws ConfigError "<path>: can't be read (...)". Only
// a regular file at the path itself is read, without blocking (a named pipe
// planted there never holds up a call), and no more than MAX_SETTINGS_BYTES.
ReadResult read_whole(const std::string& path, std::string& content) {
    errno = 0;
    std::optional<support::BoundedRead> read =
        support::read_regular_file(path, MAX_SETTINGS_BYTES, 0, support::Links::refuse);
    if (!read) {
        if (errno == ENOENT) return ReadResult::Missing;
        throw ConfigError(path + ": can't be read (" + support::unread_reason(errno) + ")");
    }
    if (read->over)
        throw ConfigError(path + ": can't be read (larger than " + std::to_string(MAX_SETTINGS_BYTES) + " bytes)");
    content = std::move(read->bytes);
    return ReadResult::Read;
}

// The settings a present file's text gives, key by key, with the line of
// each refused value. Throws ConfigError naming `path` when no key can be read.
CheckedSettings checked_text(const std::string& path, const std::string& text) {
    if (std::size_t bad = first_invalid_utf8(text); bad != std::string_view::npos) {
        char description[96];
        std::snprintf(description, sizeof description, "invalid UTF-8 byte 0x%02x at position %zu",
                      static_cast<unsigned char>(text[bad]), bad);
        throw ConfigError(path + ": can't be read (" + description + ")");
    }
    Value document;
    try {
        document = parse_yaml(text);
    } catch (const ConfigError& failure) {
        throw ConfigError(path + ": not valid YAML (" + failure.what() + ")");
    }
    if (!document.truthy()) document = Value::map();
    CheckedSettings checked;
    try {
        checked = check_dict(document);
    } catch (const ConfigError& refusal) {
        // Every settings error names the file, as a read or YAML error does.
        throw ConfigError(path + ": " + refusal.what());
    }
    // A key written twice is told as well: the reader keeps only the last,
    // and what the earlier one said (a list of protected paths) is lost.
    const TextLayout layout = text_layout(text);
    for (const RepeatedKey& repeated : repeated_keys(text, layout)) {
        std::string lines;
        for (std::size_t line : repeated.lines)
            lines += (lines.empty() ? "" : repeated.lines.size() > 2 ? ", " : " and ") + std::to_string(line);
        checked.problems.push_back(
            {repeated.key_path,
             repeated.key_path + " is written " + std::to_string(repeated.lines.size()) + " times (lines " + lines +
                 ")",
             "only the last, on line " + std::to_string(repeated.lines.back()) + ", applies: join them into one",
             repeated.lines.back()});
    }
    for (SettingProblem& problem : checked.problems)
        if (problem.line == 0) problem.line = line_of(text, layout, problem.key);
    return checked;
}

}  // namespace

CheckedSettings load_checked() {
    const std::string path = paths::config_file();
    std::string text;
    if (read_whole(path, text) == ReadResult::Missing) return {};
    return checked_text(path, text);
}

Config load() {
    CheckedSettings checked = load_checked();
    return std::move(checked.config);
}

std::string render(const Config& config) {
    std::string text(HEADER);
    text += emit_yaml(config.to_dict());
#ifdef _WIN32
    text = support::replace_all(text, "\n", "\r\n");
#endif
    return text;
}

namespace {

// Replaces local.yaml with `text` whole and crash-safely, owner-only.
void write_settings(const std::string& text) {
    const std::filesystem::path path = paths::config_path();
    if (path.has_parent_path()) fsperm::create_private_folder(path.parent_path());
    atomic::WriteOptions options;
    options.make_private = true;
    options.temporary = path;
    options.temporary += ".tmp";
    atomic::write_file(path, text, options);
}

}  // namespace

void save(const Config& config) { write_settings(render(config)); }

namespace {

// Holds the settings lock: an exclusive lock on local.yaml.lock in the data
// folder (both created owner-only when missing).
flock::FileLock settings_lock() {
    const std::filesystem::path folder = paths::quelt_home();
    fsperm::create_private_folder(folder);
    return flock::FileLock(folder / paths::CONFIG_LOCK_NAME);
}

}  // namespace

void update(const std::function<bool(Config&)>& change, const std::vector<std::string>& keys) {
    const flock::FileLock lock = settings_lock();
    const std::string path = paths::config_file();
    std::string text;
    if (read_whole(path, text) == ReadResult::Missing) {
        Config config;
        if (change(config)) save(config);
        return;
    }
    const CheckedSettings checked = checked_text(path, text);
    Config config = checked.config;
    if (!change(config)) return;
    write_settings(edited_settings(text, checked.config, config, keys, checked.problems));
}

bool create_default() {
    const flock::FileLock lock = settings_lock();
    std::error_code error;
    // Anything at the path, a dangling link too, is the user's file.
    if (std::filesystem::exists(std::filesystem::symlink_status(paths::config_path(), error))) return false;
    save(Config{});
    return true;
}

}  // namespace quelt_local::config
