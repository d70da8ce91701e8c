#pragma once
// Fixed vocabulary of the action classifier: limits, the platform flag, and
// the word tables of shell reading and file commands. Every table here is a
// compile-time constant: loading the program builds nothing.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "quelt_local/resources/installs.h"
#include "quelt_local/resources/lazy_re.h"

namespace quelt_local::resources {

// ---- Word tables ----------------------------------------------------------------

// A fixed set of exact, case-sensitive words, sorted at compile time so that a
// membership test is a binary search. A duplicate word fails the build.
template <std::size_t N>
class WordSet {
public:
    consteval WordSet(std::array<std::string_view, N> words) : words_(words) {
        std::sort(words_.begin(), words_.end());
        if (std::adjacent_find(words_.begin(), words_.end()) != words_.end()) {
            throw "duplicate word in a word set";
        }
        for (const std::string_view word : words_) {
            lengths_ |= length_bit(word);
            if (!word.empty()) firsts_[first_index(word)] |= first_bit(word);
        }
    }
    constexpr bool contains(std::string_view word) const {
        // Most words asked about have a length, or a first character, no word of the set has.
        if ((lengths_ & length_bit(word)) == 0) return false;
        if (!word.empty() && (firsts_[first_index(word)] & first_bit(word)) == 0) return false;
        return std::binary_search(words_.begin(), words_.end(), word);
    }
    constexpr std::size_t size() const { return N; }
    constexpr auto begin() const { return words_.begin(); }
    constexpr auto end() const { return words_.end(); }
    constexpr std::span<const std::string_view> words() const { return words_; }

private:
    // One bit per word length (lengths from 63 up share the last bit).
    static constexpr std::uint64_t length_bit(std::string_view word) {
        return std::uint64_t{1} << (word.size() < 63 ? word.size() : 63);
    }

    // One bit per first byte of a non-empty word, 64 bytes to an element.
    static constexpr std::size_t first_index(std::string_view word) {
        return static_cast<unsigned char>(word.front()) >> 6;
    }
    static constexpr std::uint64_t first_bit(std::string_view word) {
        return std::uint64_t{1} << (static_cast<unsigned char>(word.front()) & 63);
    }

    std::array<std::string_view, N> words_;
    std::uint64_t lengths_ = 0;
    std::array<std::uint64_t, 4> firsts_{};
};

// An ordered list of words (order carries meaning; membership is a linear scan).
using Words = std::span<const std::string_view>;

constexpr bool contains(Words words, std::string_view word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// ---- Limits -------------------------------------------------------------------------

inline constexpr std::size_t PARSE_MAX = 65536;         // characters of a shell command that are read
inline constexpr int MAX_NEST_DEPTH = 3;                // nested shells, substitutions, runner targets
inline constexpr std::size_t MAX_LOOP_WORDS = 32;       // words of one "for" loop that are expanded
inline constexpr std::size_t MAX_LOOP_COPIES = 1024;    // stages copied by loop unrolling per outermost call
inline constexpr std::size_t MAX_SPLIT_WORDS = 4096;    // words one line's known values split at blanks may make
inline constexpr std::size_t MAX_EXPANDED_CHARS = 1048576;  // characters known values may add to one line's words
inline constexpr std::size_t MAX_LINE_ACTIONS = 4096;   // actions one command line yields before reading stops
inline constexpr std::size_t MAX_LINE_STAGES = 4096;    // stages of one command line read before reading stops
// The reason of the unresolved action, marked for egress, that stands for the
// unread rest of a line past MAX_LINE_ACTIONS or MAX_LINE_STAGES (POSIX and
// Windows readers alike).
inline constexpr std::string_view TOO_MANY_COMMANDS = "too many commands in one line to read";
inline constexpr std::size_t MAX_HEREDOCS = 32;         // heredocs read in one command
inline constexpr std::size_t MAX_INNER_COMMANDS = 64;   // nested commands per outermost call
inline constexpr std::size_t MAX_INNER_CHARS = 65536;   // characters of nested commands per outermost call
inline constexpr std::size_t MAX_PUSH_BRANCHES = 50;    // branch names read from the refs for a push

// ---- Platform flag ----------------------------------------------------------------

// True in the Windows build. Path rules that depend on the platform read the
// flag through is_win() only, so that tests can run them under either value.
#ifdef _WIN32
inline constexpr bool IS_WIN = true;
#else
inline constexpr bool IS_WIN = false;
#endif

// The platform flag in force: IS_WIN unless a test has set it otherwise.
bool is_win();

// Test seam: sets the platform flag for the life of the object, then restores
// the previous value. Tests only; not thread-safe.
class ScopedPlatformFlag {
public:
    explicit ScopedPlatformFlag(bool windows);
    ~ScopedPlatformFlag();
    ScopedPlatformFlag(const ScopedPlatformFlag&) = delete;
    ScopedPlatformFlag& operator=(const ScopedPlatformFlag&) = delete;

private:
    bool previous_;
};

// ---- Addresses and paths -----------------------------------------------------------

// The scope of an address whose host or name is empty.
inline constexpr std::string_view UNKNOWN = "unknown";

// Characters that an address path segment never holds as they are (white space
// is encoded as well).
inline constexpr std::string_view ENCODE = "\\#%?";

// Spellings of the home folder at the start of a path, tried in this order.
inline constexpr std::array<std::string_view, 3> HOME_PREFIXES = {"${HOME}", "$HOME", "~"};

// ---- Pipeline stages ----------------------------------------------------------------

// Tokens that end a pipeline stage.
inline constexpr WordSet<9> SEPARATORS{{";", ";;", "|", "||", "|&", "&&", "&", "(", ")"}};

// Redirection operators (">&" and "<&" are handled as redirections too).
inline constexpr WordSet<8> REDIRECTS{{">", ">>", ">|", "&>", "&>>", "<", "<<", "<<<"}};

// Characters of which a run of separators can be made.
inline constexpr std::string_view SEPARATOR_CHARACTERS = "|;(&)";

// ---- Wrapper programs ----------------------------------------------------------------

// Shell keywords and reserved words that can stand before a command in a
// compound statement: the command after them is what runs.
inline constexpr WordSet<9> COMPOUND_KEYWORDS{{"!", "do", "elif", "else", "if", "then", "until", "while", "{"}};

// Keywords after which a line feed does not end the command ("do\n  rm x" is "do rm x").
inline constexpr WordSet<4> LINE_CONTINUING_KEYWORDS{{"do", "else", "then", "{"}};

// Wrapper programs that run another command given after their own options.
// CPU-affinity, scheduling, session and service launchers run the command
// after their own options too.
inline constexpr WordSet<19> PREFIXES{{"builtin", "caffeinate", "chrt", "command", "doas", "env", "exec", "gtimeout",
                                       "ionice", "nice", "nohup", "setsid", "stdbuf", "sudo", "systemd-run",
                                       "taskset", "time", "timeout", "xargs"}};

// Per wrapper, the options whose value is the following word.
struct WrapperOptions {
    std::string_view wrapper;
    Words options;
};

namespace table_data {
inline constexpr std::array<std::string_view, 20> SUDO_VALUED = {
    "-C", "-D", "-T", "-U", "-g", "-h", "-p", "-r", "-t", "-u", "--chdir", "--close-from", "--command-timeout",
    "--group", "--host", "--other-user", "--prompt", "--role", "--type", "--user"};
inline constexpr std::array<std::string_view, 2> DOAS_VALUED = {"-C", "-u"};
inline constexpr std::array<std::string_view, 5> ENV_VALUED = {"-C", "-P", "-u", "--chdir", "--unset"};
inline constexpr std::array<std::string_view, 1> EXEC_VALUED = {"-a"};
inline constexpr std::array<std::string_view, 4> TIME_VALUED = {"-f", "-o", "--format", "--output"};
inline constexpr std::array<std::string_view, 2> NICE_VALUED = {"-n", "--adjustment"};
inline constexpr std::array<std::string_view, 4> IONICE_VALUED = {"-c", "-n", "--class", "--classdata"};
inline constexpr std::array<std::string_view, 16> XARGS_VALUED = {
    "-E", "-I", "-L", "-P", "-a", "-d", "-n", "-s", "--arg-file", "--delimiter", "--eof", "--max-args",
    "--max-chars", "--max-lines", "--max-procs", "--replace"};
inline constexpr std::array<std::string_view, 2> CAFFEINATE_VALUED = {"-t", "-w"};
inline constexpr std::array<std::string_view, 4> TIMEOUT_VALUED = {"-k", "-s", "--kill-after", "--signal"};
inline constexpr std::array<std::string_view, 6> STDBUF_VALUED = {"-e", "-i", "-o", "--error", "--input",
                                                                  "--output"};
inline constexpr std::array<std::string_view, 6> CHRT_VALUED = {"-D", "-P", "-T", "--sched-deadline",
                                                                "--sched-period", "--sched-runtime"};
inline constexpr std::array<std::string_view, 28> SYSTEMD_RUN_VALUED = {
    "-E", "-H", "-M", "-p", "-u", "--description", "--gid", "--host", "--machine", "--nice", "--on-active",
    "--on-boot", "--on-calendar", "--on-clock-change", "--on-startup", "--on-timezone-change", "--on-unit-active",
    "--on-unit-inactive", "--path-property", "--property", "--service-type", "--setenv", "--slice",
    "--socket-property", "--timer-property", "--uid", "--unit", "--working-directory"};
}  // namespace table_data

inline constexpr std::array<WrapperOptions, 14> PREFIX_VALUED = {{
    {"sudo", table_data::SUDO_VALUED},
    {"doas", table_data::DOAS_VALUED},
    {"env", table_data::ENV_VALUED},
    {"exec", table_data::EXEC_VALUED},
    {"time", table_data::TIME_VALUED},
    {"nice", table_data::NICE_VALUED},
    {"ionice", table_data::IONICE_VALUED},
    {"xargs", table_data::XARGS_VALUED},
    {"caffeinate", table_data::CAFFEINATE_VALUED},
    {"timeout", table_data::TIMEOUT_VALUED},
    {"gtimeout", table_data::TIMEOUT_VALUED},
    {"stdbuf", table_data::STDBUF_VALUED},
    {"chrt", table_data::CHRT_VALUED},
    {"systemd-run", table_data::SYSTEMD_RUN_VALUED},
}};

// The value-taking options of a wrapper (empty for one without an entry).
Words prefix_valued(std::string_view wrapper);

// Per wrapper, the plain operands between its options and the wrapped command.
struct WrapperOperands {
    std::string_view wrapper;
    int count;
};
inline constexpr std::array<WrapperOperands, 4> PREFIX_OPERANDS = {
    {{"timeout", 1}, {"gtimeout", 1}, {"taskset", 1}, {"chrt", 1}}};

int prefix_operands(std::string_view wrapper);

// ---- Operands ----------------------------------------------------------------------------

// A host and port at the start of a word (devbox:8080, devbox:5432/app).
inline constexpr std::string_view HOST_PORT = R"(^[\w.-]+:\d+(/|$))";

// The word that the readers of nested code put in place of a command substitution.
inline constexpr std::string_view SUBST_PLACEHOLDER = "quelt_subst";

// Credential files that count as paths even without a slash (and every name
// that begins with ".env.").
inline constexpr WordSet<5> CREDENTIAL_FILE_NAMES{{".env", ".netrc", ".npmrc", ".pypirc", ".git-credentials"}};

// ---- File commands ------------------------------------------------------------------------

inline constexpr WordSet<39> READERS{{".",         "ag",       "awk",    "base64", "bat",     "cat",    "cmp",
                                      "code",      "cut",      "diff",   "egrep",  "file",    "grep",   "head",
                                      "hexdump",   "jq",       "less",   "md5",    "md5sum",  "more",   "nano",
                                      "nl",        "nvim",     "od",     "open",   "rg",      "sha256sum",
                                      "shasum",    "sort",     "source", "stat",   "strings", "tail",   "uniq",
                                      "vi",        "vim",      "wc",     "xxd",    "yq"}};
inline constexpr WordSet<6> DELETERS{{"rm", "rmdir", "unlink", "shred", "srm", "trash"}};
inline constexpr WordSet<8> WRITERS{{"tee", "chmod", "chown", "mkdir", "install", "touch", "truncate", "ln"}};
inline constexpr WordSet<4> COPIERS{{"cp", "mv", "rsync", "ditto"}};

// Options taken to carry a value for every reader alike. The summaries of
// single commands read this list and extend copies of it; the file-command
// reader itself uses the per-program table below.
inline constexpr std::array<std::string_view, 16> READER_VALUED = {
    "-e", "-f", "-n", "-c", "-m", "-A", "-B", "-C", "--max-count", "--lines", "--bytes", "-t", "-g", "--glob",
    "--type", "-k"};

// One option of a program that takes `values` following words as its value.
struct ValuedOption {
    std::string_view option;
    std::uint8_t values = 1;
};

// Per reader, the options that take a value, so that `cat -n key.pem`,
// `tail -f app.log` and `grep -n pw secrets.txt` each read their file.
struct ReaderOptions {
    std::string_view program;
    std::span<const ValuedOption> options;
};

// The value-taking options of one reader; readers without an entry use
// READER_VALUED. `found` tells whether the program has an entry.
std::span<const ValuedOption> reader_program_valued(std::string_view program, bool& found);


// =====================================================================================
// Vocabulary of the stage dispatcher, the shell walker, the readers of nested code
// and the rule view. These live in their own namespace so that their short names
// (CLOUD, EGRESS, IFS, ...) never meet the action kinds of the model or the
// file-local tables of the readers.
// =====================================================================================
namespace tables {

// ---- Building blocks ---------------------------------------------------------------

// One row of a per-program table of words (options or subcommands), in order.
struct ProgramWords {
    std::string_view program;
    Words words;
};

// The row of `program`, or nullptr when the table has none.
const ProgramWords* find_row(std::span<const ProgramWords> table, std::string_view program);

namespace detail {
// The distinct words of several word lists, exactly N of them (else the build fails).
template <std::size_t N, std::size_t K>
consteval std::array<std::string_view, N> merge_words(std::array<Words, K> lists) {
    std::array<std::string_view, N> merged{};
    std::size_t count = 0;
    for (const Words list : lists) {
        for (const std::string_view word : list) {
            bool seen = false;
            for (std::size_t index = 0; index < count; ++index) seen = seen || merged[index] == word;
            if (seen) continue;
            if (count == N) throw "more distinct words than the set holds";
            merged[count++] = word;
        }
    }
    if (count != N) throw "fewer distinct words than the set holds";
    return merged;
}
}  // namespace detail

// ---- Per-stage dispatcher ------------------------------------------------------------

// Package managers that publish to a registry (compared with a runner target's program).
inline constexpr WordSet<4> PUBLISHERS{{"bun", "npm", "pnpm", "yarn"}};

// Cloud, cluster and infrastructure CLIs ("aws" has a branch of its own).
// Settings of a database client's server that a line may give itself, in
// front of the program or exported by an earlier stage (PGHOST=db psql).
inline constexpr WordSet<7> DATABASE_SETTINGS{
    {"MYSQL_HOST", "MYSQL_TCP_PORT", "PGDATABASE", "PGHOST", "PGHOSTADDR", "PGPORT", "PGSERVICE"}};
// Variables whose value is a command git runs (through a shell; GIT_SSH as a
// program): set in front of git or exported before it, they hold for its stage.
inline constexpr WordSet<11> GIT_PROGRAM_SETTINGS{{"EDITOR", "GIT_ASKPASS", "GIT_EDITOR", "GIT_EXTERNAL_DIFF",
                                                   "GIT_PAGER", "GIT_PROXY_COMMAND", "GIT_SEQUENCE_EDITOR", "GIT_SSH",
                                                   "GIT_SSH_COMMAND", "PAGER", "VISUAL"}};
// The numbered settings git takes from its environment (GIT_CONFIG_KEY_0 with GIT_CONFIG_VALUE_0, ...).
inline constexpr std::string_view GIT_CONFIG_KEY_PREFIX = "GIT_CONFIG_KEY_";
inline constexpr std::string_view GIT_CONFIG_VALUE_PREFIX = "GIT_CONFIG_VALUE_";

// Whether a variable set in front of a program, or exported before it, holds
// for the stage's reading: a database server's settings and git's programs.
inline bool stage_setting(std::string_view name) {
    return DATABASE_SETTINGS.contains(name) || GIT_PROGRAM_SETTINGS.contains(name) ||
           name.starts_with(GIT_CONFIG_KEY_PREFIX) || name.starts_with(GIT_CONFIG_VALUE_PREFIX);
}
inline constexpr WordSet<10> CLOUD{{"az", "gcloud", "gsutil", "helm", "kubectl", "oc", "pulumi", "terraform",
                                    "terragrunt", "tofu"}};

// HTTP methods that send data, read by the network and code-hosting readers.
inline constexpr WordSet<4> SENDING_METHODS{{"POST", "PUT", "PATCH", "DELETE"}};

// Network clients, read by the network transfer reader.
inline constexpr WordSet<13> EGRESS{{"curl", "http", "httpie", "https", "mosh", "nc", "ncat", "scp", "sftp", "ssh",
                                     "telnet", "wget", "xh"}};

// First operands that ask a cloud command for help, its version, completion or formatting.
inline constexpr WordSet<9> HARMLESS{{"--help", "--version", "-h", "-v", "-version", "completion", "fmt", "help",
                                      "version"}};

// Options whose value names a file or folder that the command writes.
inline constexpr std::array<std::string_view, 10> OUT_FLAGS = {
    "-o", "--out", "--output", "--out-file", "--outfile", "--output-file", "--out-dir", "--outdir", "--output-dir",
    "--local-dir"};

// Programs whose operands name packages, modules or datasets rather than files.
inline constexpr WordSet<13> NAME_OPERANDS{{"apt", "apt-get", "brew", "cargo", "conda", "gem", "go", "hf",
                                            "huggingface-cli", "kaggle", "pip", "pip3", "port"}};

// Database schema and migration tools, in the order the migration test tries them.
inline constexpr std::array<std::string_view, 14> ORM_TOOLS = {
    "prisma", "drizzle-kit", "sequelize", "sequelize-cli", "typeorm", "knex", "alembic",
    "flyway", "liquibase",   "migrate",   "goose",         "atlas",   "dbmate", "sqitch"};

// Windows delete commands (cmd.exe and PowerShell), read by the Windows delete reader.
inline constexpr WordSet<7> WIN_DELETERS{{"del", "erase", "rd", "remove-item", "remove-item.exe", "ri", "rmdir"}};

// ---- Shell walker --------------------------------------------------------------------------

// Temporary-folder prefixes: a folder whose path with a trailing "/" starts with
// one of them is a temporary folder.
inline constexpr std::array<std::string_view, 4> TEMP_DIRS = {"/tmp/", "/private/tmp/", "/var/folders/",
                                                              "/private/var/folders/"};

// Words whose presence in a command (or "python") makes the walker look for package installs.
inline constexpr WordSet<11> INSTALL_PROGRAMS{{"cargo", "curl", "gem", "go", "npm", "pip", "pip3", "pnpm", "uv",
                                               "wget", "yarn"}};

// Package managers that can install straight from a code forge.
inline constexpr WordSet<6> VCS_MANAGERS{{"gem", "npm", "pip", "pip3", "pnpm", "yarn"}};

// Code-forge hosts: the largest public forge and its archive-download host,
// then three other public forges. The same host texts as the install reader's.
inline constexpr WordSet<5> VCS_HOSTS{{installs::GITHUB_HOST, installs::GITHUB_ARCHIVE_HOST, installs::GITLAB_HOST,
                                       installs::BITBUCKET_HOST, installs::CODEBERG_HOST}};

// A line that starts an apply_patch heredoc: group 1 the program, group 3 the delimiter.
extern const LazyRe PATCH_HEREDOC;

// A plain word of a "for" loop's list.
extern const LazyRe LOOP_WORD;

// ---- Windows-syntax test ------------------------------------------------------------------

// Windows programs, compared lower-cased.
inline constexpr WordSet<37> WIN_PROGS{{
    "bcdedit",  "bitsadmin", "certutil", "choco",    "cipher",   "cmd.exe",  "cmdkey",         "cscript",
    "diskpart", "findstr",   "icacls",   "iex",      "irm",      "iwr",      "mklink",         "mshta",
    "msiexec",  "netsh",     "powershell", "powershell.exe", "pwsh", "pwsh.exe", "regsvr32",   "robocopy",
    "rundll32", "schtasks",  "scoop",    "setx",     "takeown",  "taskkill", "vaultcmd",       "vssadmin",
    "wbadmin",  "winget",    "wmic",     "wscript",  "xcopy"}};

// The verbs of PowerShell's Verb-Noun names, compared as written.
inline constexpr WordSet<45> WIN_VERBS{{
    "Add",      "Clear",  "Compress", "Connect",  "Convert",  "ConvertFrom", "ConvertTo", "Copy",     "Disable",
    "Disconnect", "Enable", "Enter",  "Exit",     "Expand",   "Export",      "Format",    "Get",      "Import",
    "Install",  "Invoke", "Join",     "Move",     "New",      "Out",         "Read",      "Register", "Remove",
    "Rename",   "Resolve", "Restart", "Save",     "Select",   "Send",        "Set",       "Split",    "Start",
    "Stop",     "Tee",    "Test",     "Unblock",  "Uninstall", "Unregister", "Update",    "Wait",     "Write"}};

// Environment references of cmd.exe and PowerShell, looked for in the lower-cased command.
inline constexpr std::array<std::string_view, 13> WIN_ENV = {
    "%userprofile%", "%appdata%",      "%localappdata%", "%temp%",     "%tmp%",   "%systemroot%", "%windir%",
    "%programdata%", "%programfiles%", "%homepath%",     "%homedrive%", "$env:", "${env:"};

// cmd.exe delete commands (marks of Windows when followed by a "/" option).
inline constexpr WordSet<4> CMD_DELETERS{{"del", "erase", "rd", "rmdir"}};

// ---- MCP tool calls -------------------------------------------------------------------------

// Tool-name prefixes of destructive tools (verb "delete", detail "destructive").
inline constexpr std::array<std::string_view, 10> MCP_DESTRUCTIVE = {
    "delete_", "drop_", "remove_", "destroy_", "purge_", "truncate_", "merge_", "overwrite_", "reset_", "wipe_"};

// Name words of tools that send data out (verb "egress", detail "upload"); "comment" has no underscore.
inline constexpr std::array<std::string_view, 12> MCP_EGRESS = {
    "push_", "send_", "post_", "create_", "upload_", "publish_", "comment", "write_", "put_", "share_", "invite_",
    "email_"};

// Server names of the code-hosting MCP server.
inline constexpr std::array<std::string_view, 3> MCP_GITHUB = {"github", "github-mcp", "mcp-github"};

// Arguments of an MCP tool call whose values name a place, in the order they are collected.
inline constexpr std::array<std::string_view, 23> MCP_PLACE_KEYS = {
    "channel",  "channel_name", "channel_id", "repo",    "repository",  "database", "database_name", "db",
    "dbname",   "db_name",      "project",    "project_id", "project_ref", "workspace", "team",        "team_id",
    "bucket",   "index",        "schema",     "collection", "space",     "space_key", "board"};

// A plain place name: an optional "#", then 1 to 80 letters, digits or "_.:@/-".
extern const LazyRe MCP_PLACE;

// ---- Nested code and unreadable stages -------------------------------------------------------

// One interpreter and the options whose value is inline code.
struct InterpreterOptions {
    std::string_view interpreter;
    Words options;
};

namespace detail {
inline constexpr std::array<std::string_view, 1> DASH_C = {"-c"};
inline constexpr std::array<std::string_view, 4> NODE_EVAL = {"-e", "-p", "--eval", "--print"};
inline constexpr std::array<std::string_view, 2> BUN_EVAL = {"-e", "--eval"};
inline constexpr std::array<std::string_view, 1> DASH_E = {"-e"};
inline constexpr std::array<std::string_view, 2> PERL_EVAL = {"-e", "-E"};
inline constexpr std::array<std::string_view, 1> DASH_R = {"-r"};
}  // namespace detail

// Interpreters (by interpreter key) and their inline-code options, in order.
inline constexpr std::array<InterpreterOptions, 15> INLINE_BY_INTERP = {{
    {"python", detail::DASH_C},
    {"python2", detail::DASH_C},
    {"python3", detail::DASH_C},
    {"node", detail::NODE_EVAL},
    {"nodejs", detail::NODE_EVAL},
    {"bun", detail::BUN_EVAL},
    {"deno", detail::DASH_E},
    {"perl", detail::PERL_EVAL},
    {"ruby", detail::DASH_E},
    {"lua", detail::DASH_E},
    {"luajit", detail::DASH_E},
    {"php", detail::DASH_R},
    {"osascript", detail::DASH_E},
    {"rscript", detail::DASH_E},
    {"r", detail::DASH_E},
}};

// The inline-code options of an interpreter key; nullptr for a program without a row.
const InterpreterOptions* inline_options(std::string_view interpreter_key);

namespace detail {
consteval std::array<std::string_view, INLINE_BY_INTERP.size()> interpreter_keys() {
    std::array<std::string_view, INLINE_BY_INTERP.size()> keys{};
    for (std::size_t index = 0; index < keys.size(); ++index) keys[index] = INLINE_BY_INTERP[index].interpreter;
    return keys;
}
}  // namespace detail

// The interpreters whose inline code is known: the keys of INLINE_BY_INTERP.
inline constexpr WordSet<15> INTERP{detail::interpreter_keys()};

// A reference to the shell's field-separator variable (no word boundary: IFSX counts).
extern const LazyRe IFS;

// Programs whose operands, when the parser cannot resolve them, make a stage
// unreadable: the file-command programs, the network clients and eleven more.
inline constexpr WordSet<11> OPERAND_SENSITIVE_EXTRA{{"dd", "gpg", "gzip", "openssl", "rsync", "scp", "security",
                                                      "sed", "tar", "unzip", "zip"}};
inline constexpr WordSet<79> OPERAND_SENSITIVE{detail::merge_words<79, 6>(
    {READERS.words(), DELETERS.words(), WRITERS.words(), COPIERS.words(), EGRESS.words(),
     OPERAND_SENSITIVE_EXTRA.words()})};

// One token of a JavaScript snippet; the name of the group that matched
// (s, n, id, dot, p) is the token's kind, none for white space.
extern const LazyRe JS_TOKEN;

// Names a JavaScript snippet may call, use as values, and property names that make it not inert.
inline constexpr WordSet<4> JS_CALLS{{"console.log", "JSON.parse", "JSON.stringify", "require"}};
inline constexpr WordSet<9> JS_VALUES{{"false", "null", "process.arch", "process.platform", "process.version",
                                       "process.versions", "process.versions.node", "true", "undefined"}};
inline constexpr WordSet<11> JS_BAD_PROPS{{"__proto__", "apply", "bind", "binding", "call", "constructor", "dlopen",
                                           "env", "mainModule", "prototype", "then"}};

// Whole snippets of Perl, Ruby and PHP that only print literals.
extern const LazyRe PERL_PRINT;
extern const LazyRe RUBY_PRINT;
extern const LazyRe PHP_PRINT;

// Python interpreter options that change nothing about what inline code reads.
inline constexpr WordSet<8> PY_PLAIN_FLAGS{{"-B", "-E", "-I", "-O", "-q", "-S", "-s", "-u"}};

// A shell assignment word (dot-all): group 1 the name, group 2 the value.
extern const LazyRe ASSIGN;

// A parameter expansion: group 1 the braced name, 2 its operator, 3 the operator's word, 4 a bare name.
extern const LazyRe EXPANSION;

// Search programs looked at by the secret-grep test.
inline constexpr WordSet<4> GREP_PROGS{{"egrep", "fgrep", "grep", "rg"}};

// A sed script that blanks everything after "=" with a fixed text.
extern const LazyRe REDACT_SED;

// Filters that pass lines through on their way to a redacting sed stage.
inline constexpr WordSet<9> PASS_THROUGH{{"cat", "egrep", "fgrep", "grep", "head", "rg", "sort", "tail", "uniq"}};

// ---- Variables, brace lists and temporary files ------------------------------------------

// A versioned Python program name (matched against the whole name).
extern const LazyRe VERSIONED_PYTHON;
// A brace list with a comma and neither white space nor another brace inside.
extern const LazyRe BRACE_LIST;
// A reference to a variable other than HOME, PWD and OLDPWD (or a special parameter).
extern const LazyRe UNRESOLVED_VAR;
// An operand that is, or starts with, or holds a path from a variable.
extern const LazyRe VAR_OPERAND;
// Temporary-folder prefixes of the mktemp test (the same values as TEMP_DIRS, kept apart).
inline constexpr std::array<std::string_view, 4> MKTEMP_TMP = {"/tmp/", "/private/tmp/", "/var/folders/",
                                                               "/private/var/folders/"};

// ---- Heredocs, substitutions and secret variables -------------------------------------------

// POSIX shells and Windows shells.
inline constexpr WordSet<6> SHELLS{{"bash", "dash", "fish", "ksh", "sh", "zsh"}};
inline constexpr WordSet<3> WIN_SHELLS{{"cmd", "powershell", "pwsh"}};

// A heredoc operator: group 1 "-" for the dash form, group 2 the opening quote, group 3 the delimiter word.
extern const LazyRe HEREDOC_START;

// The opening of a command substitution or process substitution: "$(", a backtick, "<(" or ">(".
extern const LazyRe SUBST;

// Programs that copy a heredoc into files.
inline constexpr WordSet<2> HEREDOC_DATA_SINKS{{"cat", "tee"}};

// Programs that only look at a file.
inline constexpr WordSet<24> FILE_VIEWERS{{"[",    "cat",  "cmp",    "diff",      "egrep",  "fgrep", "file", "grep",
                                           "head", "less", "ls",     "md5sum",    "more",   "nl",    "rg",   "sha256sum",
                                           "shasum", "sort", "stat", "tac",       "tail",   "test",  "uniq", "wc"}};

// Further programs whose heredoc body is code, and name prefixes of the same kind.
inline constexpr WordSet<9> HEREDOC_CODE_RUNNERS{{".", "eval", "lua", "mysql", "powershell", "psql", "source",
                                                  "sqlite3", "tclsh"}};
inline constexpr std::array<std::string_view, 2> HEREDOC_CODE_PREFIXES = {"python", "pypy"};

// The path that stands for a $(...) that only makes a temporary file.
inline constexpr std::string_view MKTEMP_PATH = "/tmp/quelt-mktemp";

// A test of whether a variable is set or empty ([ -n $X ], [[ -z ${X:-} ]], test -n "$X").
extern const LazyRe PRESENCE_TEST;
// An alternative-value expansion ${X+text} or ${X:+text} of a fixed text (group 1).
extern const LazyRe PRESENCE_ALT;

// A "$" reference: group 1 the variable name, when one follows.
extern const LazyRe VAR_EXPANSION;
// Names of environment variables that look like they hold a secret (case-sensitive search).
extern const LazyRe SECRET_VAR;

// ---- Rule view ----------------------------------------------------------------------------

// Long options of any program whose value is free text.
inline constexpr WordSet<13> MESSAGE_FLAGS{{"--body", "--body-file", "--comment", "--commit-message",
                                            "--description", "--message", "--msg", "--notes", "--notes-file",
                                            "--reason", "--subject", "--summary", "--title"}};

namespace detail {
inline constexpr std::array<std::string_view, 1> SHORT_M = {"-m"};
inline constexpr std::array<std::string_view, 4> GH_SHORT = {"-t", "-b", "-m", "-n"};
inline constexpr std::array<std::string_view, 3> GLAB_SHORT = {"-t", "-d", "-m"};
}  // namespace detail

// Per program, the short options whose value is free text; a program without a row has none.
inline constexpr std::array<ProgramWords, 9> MESSAGE_SHORT = {{
    {"git", detail::SHORT_M},
    {"gh", detail::GH_SHORT},
    {"glab", detail::GLAB_SHORT},
    {"hg", detail::SHORT_M},
    {"svn", detail::SHORT_M},
    {"jj", detail::SHORT_M},
    {"sl", detail::SHORT_M},
    {"huggingface-cli", {}},
    {"hf", {}},
}};

// Programs whose arguments carry code, queries or remote commands that rules may need to see.
inline constexpr WordSet<44> CODE_PROGS{{
    "awk",     "aws",      "az",      "clickhouse-client", "cockroach", "concurrently", "cqlsh",  "docker",
    "duckdb",  "entr",     "eval",    "fly",      "flyctl",  "gawk",      "gcloud",    "gmake",        "gsed",
    "heroku",  "just",     "kubectl", "make",     "mariadb", "mawk",      "mongo",     "mongosh",      "mysql",
    "nawk",    "nix-shell", "nodemon", "oc",      "parallel", "perl",     "psql",      "redis-cli",    "ruby",
    "screen",  "sed",      "sqlcmd",  "sqlite3",  "ssh",     "su",        "tmux",      "watch",        "watchexec"}};

// Programs that run code read from standard input when given only options: the
// five POSIX shells and twelve more.
inline constexpr WordSet<17> STDIN_RUNNERS{{"bash", "dash", "fish", "sh", "zsh", "ash", "busybox", "deno", "ksh",
                                            "mksh", "node", "osascript", "perl", "php", "powershell", "pwsh",
                                            "ruby"}};

// Search programs whose search pattern the masker masks.
inline constexpr WordSet<6> GREP{{"ack", "ag", "egrep", "fgrep", "grep", "rg"}};

// Other names of a program, mapped to the one name rules use, in order.
struct ProgramAlias {
    std::string_view alias;
    std::string_view program;
};
inline constexpr std::array<ProgramAlias, 7> PROG_ALIASES = {{
    {"flyctl", "fly"},
    {"huggingface-cli", "hf"},
    {"kubecolor", "kubectl"},
    {"@expo/eas-cli", "eas"},
    {"@shopify/cli", "shopify"},
    {"firebase-tools", "firebase"},
    {"@vercel/cli", "vercel"},
}};

// The name rules use for a program (the program itself when it has no alias).
std::string_view program_alias(std::string_view program);

// A Python interpreter's program name (python, python3, python3.12, pypy, pypy3).
extern const LazyRe PYTHONS;

// A word that assigns a variable or gives an option its value after "=" (dot-all).
extern const LazyRe ASSIGN_OR_OPT;

namespace detail {
inline constexpr std::array<std::string_view, 20> KUBECTL_READS = {
    "get", "describe", "logs", "top", "explain", "version", "api-resources", "api-versions", "cluster-info", "diff",
    "events", "auth can-i", "auth whoami", "config get-contexts", "config current-context", "config view",
    "config get-clusters", "config get-users", "rollout status", "rollout history"};
inline constexpr std::array<std::string_view, 16> HELM_READS = {
    "list", "ls", "status", "get notes", "get metadata", "get hooks", "history", "show", "template", "diff",
    "search", "lint", "version", "repo list", "env", "dependency list"};
inline constexpr std::array<std::string_view, 14> TERRAFORM_READS = {
    "plan", "show", "output", "validate", "init", "providers", "version", "graph", "state list", "state show",
    "workspace list", "workspace show", "fmt -check", "console"};
inline constexpr std::array<std::string_view, 9> PULUMI_READS = {
    "preview", "stack ls", "stack output", "stack history", "config get", "whoami", "logs", "about", "version"};
inline constexpr std::array<std::string_view, 19> GH_READS = {
    "pr view", "pr checks", "pr list", "pr diff", "pr status", "issue view", "issue list", "issue status",
    "run view", "run list", "run watch", "repo view", "release list", "release view", "status", "workflow list",
    "workflow view", "auth status", "search"};
inline constexpr std::array<std::string_view, 25> GIT_READS = {
    "status", "log", "diff", "show", "rev-parse", "ls-files", "blame", "remote", "describe", "shortlog", "reflog",
    "branch --list", "branch -a", "branch -r", "branch -v", "branch", "fetch", "ls-remote", "grep", "config --get",
    "config --list", "worktree list", "stash list", "tag --list", "tag -l"};
inline constexpr std::array<std::string_view, 22> FLY_READS = {
    "status", "logs", "apps list", "releases", "info", "config show", "secrets list", "scale show", "machine list",
    "machine status", "machines list", "image show", "ips list", "volumes list", "version", "doctor",
    "regions list", "platform", "checks list", "postgres list", "dashboard", "orgs list"};
inline constexpr std::array<std::string_view, 12> VERCEL_READS = {
    "ls", "list", "inspect", "logs", "whoami", "env ls", "project ls", "projects ls", "domains ls", "teams ls",
    "dns ls", "certs ls"};
inline constexpr std::array<std::string_view, 14> EAS_READS = {
    "build:list", "build:view", "update:list", "update:view", "whoami", "channel:list", "channel:view",
    "branch:list", "branch:view", "submit:list", "config", "diagnostics", "project:info", "device:list"};
inline constexpr std::array<std::string_view, 15> DOCKER_READS = {
    "ps", "images", "logs", "version", "info", "stats", "top", "history", "image ls", "container ls", "network ls",
    "volume ls", "compose ps", "compose logs", "compose config"};
inline constexpr std::array<std::string_view, 11> ARGOCD_READS = {
    "app list", "app get", "app diff", "app history", "app logs", "app manifests", "cluster list", "proj list",
    "repo list", "version", "account get-user-info"};
inline constexpr std::array<std::string_view, 6> SHOPIFY_READS = {"app info", "app env show", "theme list",
                                                                  "theme info", "version", "auth whoami"};
inline constexpr std::array<std::string_view, 5> HF_READS = {"whoami", "env", "scan-cache", "repo list",
                                                             "download"};
inline constexpr std::array<std::string_view, 13> NPM_READS = {
    "ls", "list", "view", "info", "outdated", "audit", "whoami", "search", "config get", "config list", "help",
    "explain", "why"};
inline constexpr std::array<std::string_view, 6> PRISMA_READS = {"validate", "format --check", "migrate status",
                                                                 "migrate diff", "version", "-v"};
}  // namespace detail

// Per program, the subcommands (one or more words, a few with an option)
// under which it only reads, in order.
inline constexpr std::array<ProgramWords, 15> READ_SUBS = {{
    {"kubectl", detail::KUBECTL_READS},
    {"helm", detail::HELM_READS},
    {"terraform", detail::TERRAFORM_READS},
    {"pulumi", detail::PULUMI_READS},
    {"gh", detail::GH_READS},
    {"git", detail::GIT_READS},
    {"fly", detail::FLY_READS},
    {"vercel", detail::VERCEL_READS},
    {"eas", detail::EAS_READS},
    {"docker", detail::DOCKER_READS},
    {"argocd", detail::ARGOCD_READS},
    {"shopify", detail::SHOPIFY_READS},
    {"hf", detail::HF_READS},
    {"npm", detail::NPM_READS},
    {"prisma", detail::PRISMA_READS},
}};

// Programs that only read or print whatever their operands.
inline constexpr WordSet<74> READ_PROGS{{
    "[",        "ack",     "ag",       "basename", "bat",      "cat",       "cd",       "cmp",     "column",
    "comm",     "cut",     "date",     "df",       "diff",     "dig",       "dirname",  "du",      "echo",
    "egrep",    "env",     "expand",   "false",    "fgrep",    "file",      "fmt",      "fold",    "grep",
    "head",     "host",    "hostname", "id",       "join",     "jq",        "kubectx",  "kubens",  "less",
    "ls",       "md5sum",  "more",     "nl",       "nslookup", "od",        "paste",    "ping",    "printenv",
    "printf",   "ps",      "pwd",      "realpath", "rev",      "rg",        "seq",      "sha256sum", "shasum",
    "sleep",    "sort",    "stat",     "strings",  "tac",      "tail",      "test",     "tr",      "tree",
    "true",     "type",    "uname",    "unexpand", "uniq",     "uptime",    "wc",       "which",   "whoami",
    "xxd",      "yes"}};

// A whole argument that reveals secrets or opens a way into a running system (case-insensitive).
extern const LazyRe SECRETS;

// A sed script that runs a command or writes a file.
extern const LazyRe SED_RUNS;

}  // namespace tables

}  // namespace quelt_local::resources
