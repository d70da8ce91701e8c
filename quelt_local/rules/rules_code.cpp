/*
 * Decides whether a command line reaches the product's data folders through code, whether a path
 * names one of the product's private files, and whether a command runs the installer. Shell lines
 * are split into statements and heredoc bodies, and a folder mention counts only where an
 * interpreter or a substitution can act on it. Windows lines are cut into statements here, and a
 * mention counts unless a known reader handles it and no private file is named. Both ways leave
 * finding the folder itself to mentions_root.
 */
#include "quelt_local/rules/rules_code.h"

#include <algorithm>
#include <filesystem>

#include "quelt_local/base/paths.h"
#include "quelt_local/resources/lexer.h"
#include "quelt_local/resources/shell_variables.h"
#include "quelt_local/resources/tables.h"
#include "quelt_local/rules/rules_mentions.h"
#include "quelt_local/rules/rules_shell.h"
#include "quelt_local/rules/rules_tables.h"
#include "quelt_local/rules/site_patterns.h"
#include "quelt_local/rules/rules_text.h"
#include "support/deadline.h"
#include "support/text.h"

namespace quelt_local::rules {

namespace {

using resources::WordSet;

// Script interpreters, script hosts, eval and the shells: programs that run code.
constexpr WordSet<27> CODE_RUNNERS{{"bash",  "bun",  "cmd",     "dash",    "deno",   "eval",   "fish",
                                    "julia", "ksh",  "lua",     "luajit",  "node",   "nodejs", "osascript",
                                    "perl",  "php",  "powershell", "pwsh", "pypy",   "pypy3",  "python",
                                    "python2", "python3", "rscript", "ruby", "sh",   "zsh"}};
// Windows commands and cmdlets that only read or list.
constexpr WordSet<21> WINDOWS_READERS{{"cat", "dir", "echo", "findstr", "gc", "gci", "get-childitem", "get-content",
                                       "get-filehash", "get-item", "gi", "ls", "measure-object", "more",
                                       "resolve-path", "select-string", "sls", "test-path", "type", "write-host",
                                       "write-output"}};

// A private file's name standing alone in a Windows statement.
constinit const support::Regex WINDOWS_PRIVATE{
    R"re((?i)(?<![\w.-])(?:device\.json|local\.db(?:-wal|-shm)?|[\w.-]+\.(?:key|secret|db))(?![\w.-]))re"};

// Statements of a Windows line handled between two safe points.
constexpr std::size_t STATEMENTS_PER_CHECKPOINT = 256;

// The ending is matched in lower case only, so runs_code and windows_program lower-case the word
// before they call this.
std::string without_exe(std::string word) {
    if (word.ends_with(".exe")) word.resize(word.size() - 4);
    return word;
}

// One interpreter anywhere in the pipeline is enough. runs gives the commands a stage starts, so
// each of them is tested, not just the stage's first word.
bool runs_code(const std::vector<resources::Stage>& stages) {
    for (const resources::Stage& stage : stages) {
        for (const RunCommand& command : runs(stage.argv)) {
            if (command.argv.empty()) continue;
            const std::string program = without_exe(support::lower(base_name(command.argv.front())));
            // An interpreter under a versioned name (perl5.36, python3.12) is the interpreter.
            if (CODE_RUNNERS.contains(program) || CODE_RUNNERS.contains(resources::interp_key(program))) return true;
        }
    }
    return false;
}

// The pieces of a Windows line between its statement separators.
std::vector<std::string_view> windows_statements(std::string_view command) {
    // The pieces are views into `command`, which must outlive them.
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    std::size_t at = 0;
    while (at < command.size()) {
        std::size_t width = 0;
        if (command[at] == ';' || command[at] == '\n') {
            // The two-character separators are tested before the single "|"; otherwise "a || b"
            // would be cut twice and leave an empty piece between. A single "&" does not cut, as
            // it is PowerShell's call operator.
            width = 1;
        } else if (command.substr(at, 2) == "||" || command.substr(at, 2) == "&&") {
            width = 2;
        } else if (command[at] == '|') {
            width = 1;
        }
        if (width == 0) {
            ++at;
            continue;
        }
        pieces.push_back(command.substr(start, at - start));
        at += width;
        start = at;
    }
    // The rest after the last separator is added even when empty, so "a;" gives "a" and "". The
    // caller skips blank pieces.
    pieces.push_back(command.substr(start));
    return pieces;
}

// The program of a Windows statement: its first word after PowerShell's call
// operator, without surrounding quotes, lower-cased, its base name without ".exe".
std::string windows_program(std::string_view piece) {
    // For `& "C:\Tools\Python.exe" x.py` the "&" and blanks go first, then the first word loses
    // its quotes, is lower-cased and cut to "python.exe", and "python" is returned. A statement
    // with no word left gives "", which is not in WINDOWS_READERS.
    std::string text = support::trim(piece);
    const std::size_t calls = text.find_first_not_of('&');
    text = support::trim(std::string_view(text).substr(calls == std::string::npos ? text.size() : calls));
    const std::vector<std::string> words = support::split_white_space(text);
    if (words.empty()) return "";
    std::string_view word = words.front();
    const std::size_t first = word.find_first_not_of("'\"");
    word = first == std::string_view::npos ? std::string_view() : word.substr(first);
    const std::size_t last = word.find_last_not_of("'\"");
    word = last == std::string_view::npos ? std::string_view() : word.substr(0, last + 1);
    std::string lowered = support::lower(word);
    std::replace(lowered.begin(), lowered.end(), '\\', '/');
    return without_exe(std::string(base_name(lowered)));
}

}  // namespace

std::string_view base_name(std::string_view word) {
    // Both slashes cut on every platform. A word that ends in a slash gives an empty name, and the
    // result is a view into `word`.
    const std::size_t cut = word.find_last_of("/\\");
    if (cut != std::string_view::npos) return word.substr(cut + 1);
    // A drive letter and its colon, as in "C:quelt.exe".
    if (word.size() >= 2 && word[1] == ':' &&
        ((word[0] >= 'a' && word[0] <= 'z') || (word[0] >= 'A' && word[0] <= 'Z'))) {
        return word.substr(2);
    }
    return word;
}

bool mentions_root_in_code(std::string_view command, std::span<const std::string> roots, std::string_view home,
                           bool fold) {
    const CommandBodies split = heredoc_bodies(command);
    // Gathered over all statements before any body is judged, and not tied to a particular
    // heredoc: once one interpreter statement holds "<<", each body that is not set aside as data
    // is searched.
    bool runner_heredoc = false;
    for (const std::string& statement : shell_statements(split.clean)) {
        support::checkpoint();
        const bool mentions = mentions_root(statement, roots, home, fold);
        const bool heredoc = statement.find("<<") != std::string::npos;
        // A statement with "<<" is parsed even without a mention, because the folder may be named
        // only in its body. The others are dropped before the costlier split into stages.
        if (!mentions && !heredoc) continue;
        if (!runs_code(resources::stages(statement))) continue;
        if (mentions) return true;
        if (heredoc) runner_heredoc = true;
    }
    for (const std::string& body : split.bodies) {
        if (split.data.contains(body) || support::trim(body).empty()) continue;
        // An unquoted heredoc has its substitutions run by the shell itself, so such a body counts
        // even under a program that runs no code, such as cat. Without one, the same body counts
        // only when runner_heredoc is set.
        const bool substitutes = body.find("$(") != std::string::npos || body.find('`') != std::string::npos;
        if ((runner_heredoc || substitutes) && mentions_root(body, roots, home, fold)) return true;
    }
    return false;
}

bool mentions_root_windows(std::string_view command, std::span<const std::string> roots, std::string_view home,
                           bool fold) {
    std::size_t judged = 0;
    for (const std::string_view piece : windows_statements(command)) {
        // Reaches a safe point at the 256th statement, the 512th and so on, so that a very long
        // line can still be interrupted.
        if (++judged % STATEMENTS_PER_CHECKPOINT == 0) support::checkpoint();
        if (support::trim(piece).empty() || !mentions_root(piece, roots, home, fold)) continue;
        const std::string valid = support::make_valid_utf8(piece);
        // Tested before the reader list, since reading a private file already gives its content
        // away. With a data folder in the path, `type ...\local.db` is a hit by its name, `dir` on
        // the folder is not, and `del` is a hit because it is no reader.
        if (WINDOWS_PRIVATE.search(valid)) return true;
        if (!WINDOWS_READERS.contains(windows_program(piece))) return true;
    }
    return false;
}

bool private_file(std::string_view path) {
    if (path.empty()) return false;
    std::string slashed(path);
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    // Without a slash, find_last_of gives npos and adding 1 wraps to 0, so the whole text is the
    // name. Only the name is judged, with case folded on both sides; the folder plays no part.
    const std::string name = support::casefold(slashed.substr(slashed.find_last_of('/') + 1));
    const auto file_name = [](const std::string& file) {
        return support::casefold(std::filesystem::path(file).filename().string());
    };
    const std::string database = file_name(paths::db_file());
    // The "-wal" and "-shm" companions of the database need their own entries, as the ending tests
    // below do not cover them.
    const std::string names[] = {file_name(paths::device_file()), "egress.key", "objective.key", database,
                                 database + "-wal", database + "-shm"};
    if (std::find(std::begin(names), std::end(names), name) != std::end(names)) return true;
    return name.ends_with(".key") || name.ends_with(".secret") || name.ends_with(".db");
}

bool runs_installer(std::string_view prog, std::span<const std::string> args) {
    const auto names_installer = [](const std::string& word) {
        // The plain search for the host spares most words the UTF-8 repair and the regular
        // expression.
        if (word.find(site::install_host()) == std::string::npos) return false;
        const std::string valid = support::make_valid_utf8(word);
        return patterns::INSTALLER.search(valid).has_value();
    };
    if (std::none_of(args.begin(), args.end(), names_installer)) return false;
    const std::string program = without_exe(std::string(prog));
    // A reader given the installer's address only shows or fetches it, unless a word opens a
    // process or command substitution, or holds a backtick, through which the shell runs
    // something.
    if (INSTALLER_READERS.contains(program)) {
        return std::any_of(args.begin(), args.end(), [](const std::string& word) {
            return word.starts_with("<(") || word.starts_with("$(") || word.find('`') != std::string::npos;
        });
    }
    // Any other program that names the installer counts as running it; git is let off only for the
    // subcommands in GIT_READERS.
    return !(program == "git" && GIT_READERS.contains(git_subcommand(args)));
}

// The expression has static storage, so the pointer stays valid for the whole run.
std::vector<const support::Regex*> code_patterns() { return {&WINDOWS_PRIVATE}; }

}  // namespace quelt_local::rules
