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
    }
    constexpr bool contains(std::string_view word) const {
        return std::binary_search(words_.begin(), words_.end(), word);
    }
    constexpr std::size_t size() const { return N; }
    constexpr auto begin() const { return words_.begin(); }
    constexpr auto end() const { return words_.end(); }
    constexpr std::span<const std::string_view> words() const { return words_; }

private:
    std::array<std::string_view, N> words_;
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

// Shell keywords that can stand before a command in a compound statement.
inline constexpr WordSet<3> COMPOUND_KEYWORDS{{"then", "do", "else"}};

// Wrapper programs that run another command given after their own options.
inline constexpr WordSet<15> PREFIXES{{"builtin", "caffeinate", "command", "doas", "env", "exec", "gtimeout",
                                       "ionice", "nice", "nohup", "stdbuf", "sudo", "time", "timeout", "xargs"}};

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
}  // namespace table_data

inline constexpr std::array<WrapperOptions, 12> PREFIX_VALUED = {{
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
}};

// The value-taking options of a wrapper (empty for one without an entry).
Words prefix_valued(std::string_view wrapper);

// Per wrapper, the plain operands between its options and the wrapped command.
struct WrapperOperands {
    std::string_view wrapper;
    int count;
};
inline constexpr std::array<WrapperOperands, 2> PREFIX_OPERANDS = {{{"timeout", 1}, {"gtimeout", 1}}};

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

}  // namespace quelt_local::resources
