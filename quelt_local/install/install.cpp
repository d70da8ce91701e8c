/*
 * Locates and reads the agents' hook files, and takes hook command texts apart to tell the
 * program's own from others. A command is tried as a PowerShell form first, then split by Windows
 * and by POSIX rules; read_plain judges the words that come out. cursor_inner rebuilds the text
 * with the writer's own function, so a change to the written form also changes what is recognised.
 * A faulty hook file raises ConfigFileError, while unusable install state reads as empty.
 */
#include "quelt_local/install/install.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iterator>

#include "quelt_local/base/paths.h"
#include "quelt_local/base/runtime.h"
#include "support/files.h"
#include "support/json.h"
#include "support/regex.h"
#include "support/shell_words.h"
#include "support/text.h"

namespace quelt_local::install {

namespace {

// Each agent's folder and hook file, relative to the home folder, and the
// program by which detect finds it on the PATH.
struct AgentFile {
    std::string_view agent;
    std::string_view folder;
    std::string_view file;
    std::string_view program;
};
// detect reports agents in the order of these rows, so they must stay in the order of AGENTS.
constexpr AgentFile AGENT_FILES[] = {
    {"claude", ".claude", ".claude/settings.json", "claude"},
    {"cursor", ".cursor", ".cursor/hooks.json", "cursor"},
    {"codex", ".codex", ".codex/hooks.json", "codex"},
};

// The characters that make win_quote quote a word.
constexpr std::string_view WIN_QUOTING = " \t&()^|<>";
// The most of state.json that is read; it holds one small entry per agent.
constexpr std::size_t MAX_STATE_BYTES = 1024 * 1024;

// Blanks that separate POSIX words.

// The file name of a path: what follows the last slash or backslash (a drive prefix is no part of it).
std::string file_name(std::string_view path) {
    std::size_t cut = path.find_last_of("/\\");
    std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
    // Reached only without a slash: C:quelt.exe gives quelt.exe, while for C:\bin\quelt.exe the
    // cut after the last backslash has already dropped the drive.
    if (cut == std::string_view::npos && name.size() >= 2 && name[1] == ':') name.remove_prefix(2);
    return std::string(name);
}

bool is_agent(std::string_view word) {
    return std::find(std::begin(AGENTS), std::end(AGENTS), word) != std::end(AGENTS);
}

// The interpreter of a source install, and the two words by which it runs the program's package.
const support::Regex& interpreter_pattern() {
    // Accepts python, python3.11 and pythonw.exe, for example. read_plain lowers the file name
    // first and uses fullmatch, so the pattern needs no anchors.
    static const support::Regex PATTERN(R"(python(?:\d+(?:\.\d+)?)?w?(?:\.exe)?)");
    return PATTERN;
}

// Group 1 is the command after the call operator, group 2 the else-branch with its leading blank,
// or empty. ps_inner compares group 2 with ps_else character for character, so that blank matters.
const support::Regex& ps_guard_pattern() {
    static const support::Regex PATTERN(
        R"re(^powershell(?:\.exe)? -NoProfile -Command "if \(Test-Path -LiteralPath '(?:[^']|'')*'\) \{ & (.+); exit \(Get-Variable LASTEXITCODE -ValueOnly\) \}((?: else \{ .+ \})?)"$)re");
    return PATTERN;
}

const support::Regex& ps_wrap_pattern() {
    static const support::Regex PATTERN(R"re(^powershell(?:\.exe)? -NoProfile -Command "& (.+)"$)re");
    return PATTERN;
}

// The Cursor wrapper form: group 1 the head up to the opening brace and its
// blank, group 2 the words, group 3 the event.
const support::Regex& ps_cursor_pattern() {
    // The lazy stretches leave parts of the wrapper unchecked, so a match is only a candidate;
    // cursor_inner settles it by rebuilding the text.
    static const support::Regex PATTERN(
        R"re(^(powershell(?:\.exe)? -NoProfile -Command "if \(Test-Path -LiteralPath '(?:[^']|'')*'\) \{ )Set-Variable o -Value \(\(& (.+?)\) -join \[char\]10\); .*? cursor (\w+): wrapper failed open,.*?"$)re");
    return PATTERN;
}

// The wrapper log of a Cursor wrapper form, as a PowerShell quoted string.
const support::Regex& ps_cursor_log_pattern() {
    // The -Value part keeps the search from stopping at the Test-Path in the head, which has a
    // -LiteralPath too. Group 1 keeps its quotes, which ps_split removes.
    static const support::Regex PATTERN(R"re(-LiteralPath ('(?:[^']|'')*') -Value \(\(Get-Date)re");
    return PATTERN;
}

// What stands at an agent file's path that is not a regular file, in words; none for a regular file.
std::optional<std::string> not_regular(const std::filesystem::file_status& status, const std::error_code& error) {
    using std::filesystem::file_type;
    if (error == std::errc::too_many_symbolic_link_levels) return "a link that loops";
    if (error) return std::nullopt;
    switch (status.type()) {
        case file_type::fifo: return "a named pipe";
        case file_type::socket: return "a socket";
        case file_type::block:
        case file_type::character: return "a device";
        default: return std::nullopt;
    }
}

std::string read_bytes(const std::string& path, bool& missing) {
    missing = false;
    std::error_code error;
    std::filesystem::file_status status = std::filesystem::status(path, error);
    // Tested before the error code, because status may set the code for a missing path as well.
    // status follows links, so a link to nothing lands here too.
    if (status.type() == std::filesystem::file_type::not_found) {
        missing = true;
        return "";
    }
    // A named pipe, socket, device or a link that loops is never opened or parsed: reading one could block the call
    // for good, and what is wrong is the kind of file, not its content.
    if (const std::optional<std::string> kind = not_regular(status, error))
        throw ConfigFileError(path + " is not a regular file (" + *kind + "); left untouched");
    if (error) throw std::filesystem::filesystem_error("cannot examine the file", path, error);
    if (std::filesystem::is_directory(status)) {
        throw std::filesystem::filesystem_error("Is a directory", path,
                                                std::make_error_code(std::errc::is_a_directory));
    }
    if (!std::filesystem::is_regular_file(status)) {
        throw std::filesystem::filesystem_error("Not a regular file", path,
                                                std::make_error_code(std::errc::invalid_argument));
    }
    std::optional<support::BoundedRead> read = support::read_regular_file(path, SIZE_MAX);
    if (!read) {
        throw std::filesystem::filesystem_error("Permission denied", path,
                                                std::make_error_code(std::errc::permission_denied));
    }
    return std::move(read->bytes);
}

}  // namespace

// The rows are all Cursor's, so claude and codex get an empty answer, as does a Cursor event
// without a row, such as stop.
std::string_view fail_open(std::string_view agent, std::string_view event) {
    for (const FailOpen& row : FAIL_OPEN) {
        if (row.agent == agent && row.event == event) return row.answer;
    }
    return "";
}

std::string config_file(std::string_view agent) {
    for (const AgentFile& row : AGENT_FILES) {
        if (row.agent == agent) return paths::join(paths::home_dir(), row.file);
    }
    throw support::ValueError("unknown agent '" + std::string(agent) + "'");
}

std::vector<std::string> detect() {
    const std::string home = paths::home_dir();
    std::vector<std::string> found;
    for (const AgentFile& row : AGENT_FILES) {
        std::error_code error;
        // With the error code passed, a folder that can't be examined counts as absent instead of
        // throwing, and the PATH search then decides.
        if (std::filesystem::is_directory(paths::join(home, row.folder), error) ||
            !runtime::find_program(row.program).empty()) {
            found.emplace_back(row.agent);
        }
    }
    return found;
}

// The checks run from the outside in: kind of file, UTF-8, byte-order mark, blank text, JSON,
// object. Each refusal throws, so whatever is returned has an object as its document.
ConfigFile read_config_file(const std::string& path) {
    std::string text;
    bool missing = false;
    try {
        text = read_bytes(path, missing);
    } catch (const std::filesystem::filesystem_error& error) {
        throw ConfigFileError(path + " can't be read (" + error.code().message() + "); left untouched");
    }
    if (missing) {
        // A link whose target is missing: writing through it would create a
        // file wherever it points, outside the agent's folder as like as not.
        std::error_code error;
        if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) {
            const std::filesystem::path target = std::filesystem::read_symlink(path, error);
            throw ConfigFileError(path + " is a link to " + (error ? std::string("a missing file") : target.string()) +
                                  ", which does not exist; left untouched (remove the link, or create its target, "
                                  "and run the command again)");
        }
        return {support::Json::object(), false, ""};
    }
    // The raw text is stored before the byte-order mark is cut off, so the third member keeps the
    // mark. The empty object set here is what a blank file returns.
    ConfigFile file{support::Json::object(), true, text};
    if (!support::is_valid_utf8(text)) {
        throw ConfigFileError(path + " can't be read ('utf-8' codec can't decode the file); left untouched");
    }
    if (support::starts_with(text, "\xEF\xBB\xBF")) text.erase(0, 3);
    if (support::trim(text).empty()) return file;
    try {
        // A number that would be written back changed (a rounded integer) or
        // as no JSON at all (an infinity): refuse it instead.
        file.document = support::parse_json(text, {.exact_numbers = true});
    } catch (const support::JsonError& error) {
        throw ConfigFileError(path + " is not valid JSON (" + error.what() + "); left untouched");
    }
    if (!file.document.is_object()) throw ConfigFileError(path + " is not a JSON object; left untouched");
    return file;
}

std::pair<support::Json, bool> read_config(const std::string& path) {
    ConfigFile file = read_config_file(path);
    return {std::move(file.document), file.existed};
}

support::Json load_state() {
    // Only a regular file (never a link or a named pipe) no larger than
    // MAX_STATE_BYTES is read; anything else reads as no state.
    std::optional<support::BoundedRead> read =
        support::read_regular_file(paths::state_path().string(), MAX_STATE_BYTES, 0, support::Links::refuse);
    if (!read || read->over) return support::Json::object();
    const std::string& text = read->bytes;
    // A byte-order mark is not JSON here.
    if (!support::is_valid_utf8(text) || support::starts_with(text, "\xEF\xBB\xBF")) {
        return support::Json::object();
    }
    return support::parse_json_object(text);
}

// With C:\My Tools\quelt.exe as command and hook, cursor as args, the text is "C:\My
// Tools\quelt.exe" hook cursor, which win_split takes back into the same three words. One argument
// that is not a text makes the raw command come back without its args.
support::Json entry_command(const support::Json& entry) {
    const support::Json* command = support::find_member(entry, "command");
    const support::Json* args = support::find_member(entry, "args");
    if (command != nullptr && command->is_string() && args != nullptr && args->is_array() &&
        std::all_of(args->begin(), args->end(), [](const support::Json& item) { return item.is_string(); })) {
        std::string text = win_quote(command->get<std::string>());
        for (const support::Json& item : *args) text += " " + win_quote(item.get<std::string>());
        return text;
    }
    return command != nullptr ? *command : support::Json();
}

std::string win_quote(std::string_view word) {
    // An empty word needs the quotes to survive win_split, which would otherwise see only blanks.
    // A backslash is left alone, since win_split gives it no special meaning.
    if (word.empty() || word.find_first_of(WIN_QUOTING) != std::string_view::npos) {
        return "\"" + std::string(word) + "\"";
    }
    return std::string(word);
}

std::vector<std::string> win_split(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    // present records that a quote was seen, so a pair of quotes with nothing between them still
    // yields an empty word. Quotes toggle anywhere: a"b c"d is the one word ab cd.
    bool quoted = false, present = false;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t start = at;
        char32_t c = support::decode_utf8(text, at);
        if (c == U'"') {
            quoted = !quoted;
            present = true;
        } else if (!quoted && support::is_white_space(c)) {
            if (present || !word.empty()) words.push_back(word);
            word.clear();
            present = false;
        } else {
            word.append(text.substr(start, at - start));
        }
    }
    if (present || !word.empty()) words.push_back(word);
    return words;
}

// PowerShell reads a doubled single quote inside a single-quoted string as one, so it's becomes
// 'it''s'.
std::string ps_quote(std::string_view word) { return "'" + support::replace_all(word, "'", "''") + "'"; }

std::vector<std::string> ps_split(std::string_view text) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t start = at;
        char32_t c = support::decode_utf8(text, at);
        if (support::is_white_space(c)) continue;
        if (c == U'\'') {
            std::string word;
            // Bytes are enough here, because the quote's byte never occurs inside a longer UTF-8
            // character. Without a closing quote the word takes the rest of the text.
            while (at < text.size()) {
                if (text[at] == '\'') {
                    if (at + 1 < text.size() && text[at + 1] == '\'') {
                        word += '\'';
                        at += 2;
                        continue;
                    }
                    ++at;
                    break;
                }
                word += text[at];
                ++at;
            }
            words.push_back(std::move(word));
            continue;
        }
        std::size_t end = at;
        while (end < text.size()) {
            std::size_t next = end;
            if (support::is_white_space(support::decode_utf8(text, next))) break;
            end = next;
        }
        words.emplace_back(text.substr(start, end - start));
        at = end;
    }
    return words;
}

// The expression sits inside the double quotes of -Command, which a raw double quote would end. So
// {"continue":true} becomes ('{'+[char]34+'continue'+[char]34+':true}').
std::string ps_answer(std::string_view answer) {
    return "(" + support::replace_all(ps_quote(answer), "\"", "'+[char]34+'") + ")";
}

std::string ps_else(std::string_view answer) {
    if (answer.empty()) return "";
    return " else { " + ps_answer(answer) + " }";
}

std::optional<std::vector<std::string>> cursor_inner(std::string_view command) {
    const std::string text = support::trim(command);
    if (!support::is_valid_utf8(text)) return std::nullopt;
    try {
        auto form = ps_cursor_pattern().match(text);
        auto log = form ? ps_cursor_log_pattern().search(text) : std::nullopt;
        if (!form || !log) return std::nullopt;
        std::vector<std::string> words = ps_split(form->group(2));
        std::vector<std::string> plain;
        // hook_command_win takes the plain command as one text, so the split words are quoted and
        // joined again before the rebuild.
        for (const std::string& word : words) plain.push_back(win_quote(word));
        const std::vector<std::string> log_words = ps_split(log->group(1));
        const std::string log_path = log_words.empty() ? std::string() : log_words.front();
        // Only the exact text this program would write for that event, those words and that log.
        if (hook_command_win("cursor", form->group(3), support::join(plain, " "), log_path) != text) {
            return std::nullopt;
        }
        return words;
    } catch (const support::RegexLimitError&) {
        return std::nullopt;
    }
}

std::optional<std::vector<std::string>> ps_inner(std::string_view command) {
    if (auto words = cursor_inner(command)) return words;
    const std::string trimmed = support::trim(command);
    if (!support::is_valid_utf8(trimmed)) return std::nullopt;
    try {
        if (auto guard = ps_guard_pattern().match(trimmed)) {
            const std::string else_branch(guard->group(2));
            bool accepted = else_branch.empty();
            // The answer may be that of any row, since the guard form does not name its event.
            for (const FailOpen& row : FAIL_OPEN) accepted = accepted || else_branch == ps_else(row.answer);
            if (!accepted) return std::nullopt;
            return ps_split(guard->group(1));
        }
        if (auto wrap = ps_wrap_pattern().match(trimmed)) return ps_split(wrap->group(1));
    } catch (const support::RegexLimitError&) {
    }
    return std::nullopt;
}

// Each call builds its expression on first use, so asking for the list builds them all. A new
// pattern must be added here to be covered; the pointers refer to function statics and stay valid.
std::vector<const support::Regex*> patterns() {
    return {&interpreter_pattern(), &ps_guard_pattern(), &ps_wrap_pattern(), &ps_cursor_pattern(),
            &ps_cursor_log_pattern()};
}

// Three layouts pass: program, hook, agent; the same followed by the data-folder option and a
// folder; and interpreter, two package words, hook, agent. tail is the index of the word hook, so
// /opt/quelt hook codex has tail 1 and gives codex with no data folder.
std::optional<PlainHook> read_plain(const std::vector<std::string>& argv) {
    std::size_t tail = 0;
    const bool program = argv.size() == 3 || (argv.size() == 5 && argv[3] == DATA_FOLDER_OPTION && !argv[4].empty());
    if (program) {
        std::string name = support::ascii_lower(file_name(argv[0]));
        if (name != EXES[0] && name != EXES[1]) return std::nullopt;
        tail = 1;
    } else if (argv.size() == 5) {
        if (argv[1] != PACKAGE_RUN[0] || argv[2] != PACKAGE_RUN[1]) return std::nullopt;
        const std::string name = support::lower(file_name(argv[0]));
        if (!interpreter_pattern().fullmatch(name)) return std::nullopt;
        tail = 3;
    } else {
        return std::nullopt;
    }
    if (argv[tail] != "hook" || !is_agent(argv[tail + 1])) return std::nullopt;
    PlainHook hook{argv[tail + 1], std::nullopt};
    if (program && argv.size() == 5) hook.data_folder = argv[4];
    return hook;
}

bool plain_ours(const std::vector<std::string>& argv) { return read_plain(argv).has_value(); }

// In [ -x /opt/quelt ] && exec /opt/quelt hook claude || exit 0, words 6 to 8 (counting from 0)
// are the inner command and the two after || are the tail. The length test keeps the fixed
// positions in range.
std::optional<std::vector<std::string>> split_guarded(const std::vector<std::string>& argv) {
    if (argv.size() < 9 || argv[0] != "[" || argv[1] != "-x" || argv[3] != "]" || argv[4] != "&&" ||
        argv[5] != "exec") {
        return std::nullopt;
    }
    auto bars = std::find(argv.begin() + 6, argv.end(), "||");
    if (bars == argv.end()) return std::nullopt;
    std::vector<std::string> inner(argv.begin() + 6, bars);
    std::vector<std::string> tail(bars + 1, argv.end());
    // The program tested by -x must be the very one that runs, spelled the same way.
    if (inner.empty() || inner[0] != argv[2]) return std::nullopt;
    bool known = std::any_of(std::begin(FAIL_OPEN_TAILS), std::end(FAIL_OPEN_TAILS), [&](const FailOpenTail& row) {
        return tail.size() == 2 && tail[0] == row.first && tail[1] == row.second;
    });
    if (!known) return std::nullopt;
    return inner;
}

// Windows splitting comes before POSIX because the latter drops unquoted backslashes:
// C:\quelt\quelt.exe would become C:queltquelt.exe and no longer be recognised. The order is the
// same on each platform.
bool is_ours(std::string_view command) {
    if (auto inner = ps_inner(command)) return plain_ours(*inner);
    if (plain_ours(win_split(command))) return true;
    auto words = support::posix_split(command);
    if (!words) return false;
    if (auto inner = split_guarded(*words)) return plain_ours(*inner);
    return plain_ours(*words);
}

// The null that entry_command gives for an entry without a command is not a text, so it is never
// ours.
bool is_ours(const support::Json& command) {
    return command.is_string() && is_ours(std::string_view(command.get_ref<const std::string&>()));
}

// Words are quoted again in the style of the form they came from: Windows quoting for PowerShell,
// POSIX quoting for a [ -x guard. A plain command comes back without any re-quoting.
std::string unguard(std::string_view command) {
    if (auto inner = ps_inner(command)) {
        std::vector<std::string> quoted;
        for (const std::string& word : *inner) quoted.push_back(win_quote(word));
        return support::join(quoted, " ");
    }
    auto words = support::posix_split(command);
    if (!words) return std::string(command);
    auto inner = split_guarded(*words);
    if (!inner) return std::string(command);
    std::vector<std::string> quoted;
    for (const std::string& word : *inner) quoted.push_back(support::posix_quote(word));
    return support::join(quoted, " ");
}

std::vector<std::string> command_argv(std::string_view command) {
    if (auto inner = ps_inner(command)) return *inner;
    // A leading [ marks the POSIX guard even on Windows, so it is split by POSIX rules. That guard
    // is not unwrapped here: its words start with [ and -x, whereas a PowerShell form gives only
    // the inner command.
    if (win() && !support::starts_with(support::trim_start(command), "[")) return win_split(command);
    return support::posix_split(command).value_or(std::vector<std::string>{});
}

}  // namespace quelt_local::install
