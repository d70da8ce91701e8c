// Codex's trust records of hook files in its config.toml. Codex trusts each
// hook under a table [hooks.state."<hooks file>:<event>:<group>:<handler>"];
// once the program's Codex hooks file is gone, the records that name it go
// too. The file is edited as lines: everything but those records stays as it
// was.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <toml++/toml.h>

#include "quelt_local/install/install.h"
#include "support/files.h"
#include "support/text.h"
#include "support/toml_text.h"

namespace quelt_local::install {

namespace {

namespace fs = std::filesystem;

using Lines = std::vector<std::string>;

constexpr std::string_view CODEX_CONFIG = "config.toml";
// How a trust record's header line starts, and the settings its block may hold.
constexpr std::string_view TRUST_HEADER = "[hooks.state.";
constexpr std::string_view TRUST_SETTINGS[] = {"trusted_hash", "enabled"};
// The colon-separated fields of a trust key after the hooks file's path.
constexpr int KEY_FIELDS = 3;

std::optional<std::string> file_bytes(const fs::path& path) {
    std::optional<support::BoundedRead> read = support::read_regular_file(path.string(), SIZE_MAX);
    if (!read) return std::nullopt;
    return std::move(read->bytes);
}

// Every line end (CR LF, a lone CR) read as a line feed.
std::string line_feeds(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '\r') {
            out += text[at];
            continue;
        }
        out += '\n';
        if (at + 1 < text.size() && text[at + 1] == '\n') ++at;
    }
    return out;
}

// A path as Windows compares it, on every platform: normalised, lower-cased, backslashes.
std::string compared_form(std::string_view path) {
    std::string normal = fs::path(std::string(path)).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return support::replace_all(support::lower(normal), "/", "\\");
}

// The hooks file a trust key names: the key without its last three fields.
std::optional<std::string> hook_path(std::string_view key) {
    std::size_t cut = key.size();
    for (int field = 0; field < KEY_FIELDS; ++field) {
        if (cut == 0) return std::nullopt;
        cut = key.rfind(':', cut - 1);
        if (cut == std::string_view::npos) return std::nullopt;
    }
    return std::string(key.substr(0, cut));
}

// The key under [hooks.state] that a header line alone defines, or none.
std::optional<std::string> trust_key(const std::string& header) {
    const std::optional<support::TomlText> input = support::toml_input(header);
    if (!input) return std::nullopt;
    try {
        const toml::table document = toml::parse(input->text);
        const toml::table* state = document["hooks"]["state"].as_table();
        if (state == nullptr || state->empty()) return std::nullopt;
        const std::string_view key = state->begin()->first.str();
        return input->shifted ? support::toml_restored(key) : std::string(key);
    } catch (const toml::parse_error&) {
        return std::nullopt;
    }
}

// Whether the block is a trust record of one of `ours` and nothing else.
bool ours_block(const Lines& block, const std::set<std::string>& ours) {
    if (!support::starts_with(support::trim(block.front()), TRUST_HEADER)) return false;
    const std::optional<std::string> key = trust_key(support::trim(block.front()));
    const std::optional<std::string> path = key ? hook_path(*key) : std::nullopt;
    if (!path) return false;
    for (std::size_t index = 1; index < block.size(); ++index) {
        const std::string line = support::trim(block[index]);
        bool allowed = line.empty();
        for (std::string_view setting : TRUST_SETTINGS) allowed = allowed || support::starts_with(line, setting);
        if (!allowed) return false;
    }
    return ours.count(compared_form(*path)) > 0;
}

// The text's lines, each with its own line end (LF, CR LF or a lone CR), cut
// into blocks at every line that opens a table; the first block holds what
// comes before the first table.
std::vector<Lines> blocks(std::string_view text) {
    std::vector<Lines> result(1);
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find_first_of("\r\n", at);
        if (end == std::string_view::npos) {
            end = text.size();
        } else {
            end += text.compare(end, 2, "\r\n") == 0 ? 2 : 1;
        }
        std::string line(text.substr(at, end - at));
        if (support::starts_with(support::trim_start(line), "[")) result.emplace_back();
        result.back().push_back(std::move(line));
        at = end;
    }
    return result;
}

bool parses(const std::string& text) {
    const std::optional<support::TomlText> input = support::toml_input(text);
    if (!input) return false;
    try {
        static_cast<void>(toml::parse(input->text));
        return true;
    } catch (const toml::parse_error&) {
        return false;
    }
}

}  // namespace

bool drop_codex_trust(const std::string& hooks_json) {
    try {
        const fs::path config = fs::path(hooks_json).parent_path() / CODEX_CONFIG;
        const std::optional<std::string> bytes = file_bytes(config);
        if (!bytes || !support::is_valid_utf8(*bytes)) return false;
        const std::set<std::string> ours = {compared_form(hooks_json), compared_form(resolved(hooks_json))};
        const std::vector<Lines> cut = blocks(*bytes);
        std::string kept;
        bool dropped = false;
        for (std::size_t index = 0; index < cut.size(); ++index) {
            if (index > 0 && ours_block(cut[index], ours)) {
                dropped = true;
                continue;
            }
            for (const std::string& line : cut[index]) kept += line;
        }
        // The kept lines keep their own line ends: Codex's file stays as Codex wrote it.
        if (!dropped || !parses(line_feeds(kept))) return false;
        // Codex's own settings: a copy first, and no write over an edit made meanwhile.
        const std::string target = resolved(config.string());
        backup_config("codex", target);
        if (file_bytes(target) != bytes) return false;
        replace_config(target, kept);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace quelt_local::install
