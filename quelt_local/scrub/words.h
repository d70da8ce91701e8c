#pragma once
// The vocabulary of the scrubber: which names and words are secrets, which
// flag values are places and which positional words are subcommands (both
// stay readable in a scrubbed line), the spellings of one value, and the
// collector of one command line's values.

#include <array>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "quelt_local/resources/tables.h"
#include "support/regex.h"

namespace quelt_local::scrub {

using resources::WordSet;

// What a literal value becomes in a scrubbed line.
inline constexpr std::string_view PLACEHOLDER = "<arg>";
// Values shorter than this stay in the line.
inline constexpr std::size_t MIN_VALUE = 4;

// Lower-case words that make a name secret-named.
inline constexpr WordSet<29> SECRET_PARTS{{"accesskey", "apikey",     "auth",     "authorization", "authtoken", "bearer",   "cookie",
                                           "cred",      "credential", "credentials", "creds",  "key",      "keys",
                                           "otp",       "pass",       "passphrase", "passwd",  "password", "pin",
                                           "privatekey", "pwd",       "secret",   "secrets",   "session",  "sessionid",
                                           "sig",       "signature",  "token",    "tokens"}};

// Flags whose value names a place for every program.
inline constexpr WordSet<30> PLACE_FLAGS{{"--account", "--app",      "--branch",  "--bucket",       "--cluster",
                                          "--context", "--database", "--env",     "--environment",  "--host",
                                          "--hostname", "--kube-context", "--namespace", "--org",   "--profile",
                                          "--project", "--region",   "--registry", "--remote",      "--repo",
                                          "--scope",   "--service",  "--stack",   "--stage",        "--team",
                                          "--workspace", "--zone",   "-R",        "-b",             "-n"}};

// Further place flags of single programs.
struct ProgramPlaceFlags {
    std::string_view program;
    std::array<std::string_view, 2> flags;  // an empty second flag stands for none
};
inline constexpr ProgramPlaceFlags PROG_PLACE_FLAGS[] = {
    {"fly", {"-a"}},        {"flyctl", {"-a"}},   {"heroku", {"-a"}}, {"railway", {"-e", "-s"}},
    {"wrangler", {"-e"}},   {"firebase", {"-P"}}, {"pulumi", {"-s"}},
};

// Words that commonly name a subcommand.
extern const WordSet<209> SUBCOMMANDS;

// The issuer kinds whose published prefix makes a word secret-shaped.
extern const std::string_view SECRET_PREFIX_KINDS[22];

// Whether a name (a flag, a variable, a key) names a secret: one of its
// words, split at case changes and non-letters, or all of them joined, is in
// SECRET_PARTS.
bool secretish(std::string_view name);

// Environment variables that hold a password of one program, though their
// names say so in a word of their own.
inline constexpr WordSet<5> PASSWORD_VARIABLES{{"ISC_PASSWORD", "PGPASSWORD", "PGPASS", "SSHPASS", "MYSQL_PWD"}};

// Whether a variable or key name names a secret: secretish, or one of PASSWORD_VARIABLES.
bool secret_name(std::string_view name);

// Whether one word looks like a secret token: a known issuer prefix (any
// case), a known token shape, or, for a word of one token (no white space,
// quotes, brackets, ";", "," or "<>"), a random-looking token or 20+
// characters of letters and digits with at least one of each and no - . _ / : @.
bool secret_shaped(std::string_view word);

// Whether `word`, the value of `flag` (empty: no flag), names a place that
// stays readable.
bool is_place(std::string_view program, std::string_view flag, std::string_view word);

// What the scrubber knows of a program: it has a summariser (or is an
// interpreter or shell), its subcommand depth, or nothing.
struct Handler {};
using Known = std::variant<std::monostate, Handler, std::size_t>;
Known known(std::string_view program);

// Whether the plain positional word number `position` (from 1) of `program`
// is a subcommand that stays readable.
bool subcommand_slot(std::string_view program, std::size_t position, std::string_view word);
// The same, with what the scrubber knows of the program (`known(program)`).
bool subcommand_slot(const Known& what, std::size_t position, std::string_view word);

// The forms under which a value may show up in a line: as written, absolute,
// without "./", and relative to `cwd` and to `home` (either may be empty).
std::set<std::string> spellings(std::string_view value, std::string_view cwd, std::string_view home);

// The non-empty values found in `text` (case ignored), less those that
// contain another, different value found.
std::set<std::string> shortest(const std::vector<std::string_view>& values, std::string_view text);
template <typename Values>
std::set<std::string> shortest(const Values& values, std::string_view text) {
    return shortest(std::vector<std::string_view>(values.begin(), values.end()), text);
}

// The literal values of one command line, in all their forms, with the
// secrets and explicit paths among them. A word that comes back (in every
// stage of a long line, say) is judged once: the judgments and the values
// already recorded in a folder are remembered for the line.
class Found {
public:
    Found(std::string cwd, std::string home) : cwd(std::move(cwd)), home(std::move(home)) {}

    // Records one value (nothing for an empty value or a placeholder word).
    void value(std::string_view text, bool secret = false);
    // Records a text that is data as a whole, and the values inside it.
    void free_text(std::string_view text);
    // Records as secrets the values that a secret-named name is given in a
    // text that is data or code: NAME=VALUE, NAME='VALUE', NAME = "VALUE",
    // NAME: VALUE, "NAME": "VALUE", NAME => 'VALUE' (the credential after an
    // authorization scheme: "Authorization: Bearer TOKEN").
    void secret_pairs(std::string_view text);

    // Whether `text` is seen for the first time under `kind` in the current folder.
    bool first_time(std::string_view kind, std::string_view text);

    // secretish, secret_name, secret_shaped, is_plain_word and is_place, each word judged once.
    bool secretish(std::string_view name);
    bool secret_name(std::string_view name) { return secretish(name) || PASSWORD_VARIABLES.contains(name); }
    bool secret_shaped(std::string_view word);
    bool plain(std::string_view word);
    bool is_place(std::string_view program, std::string_view flag, std::string_view word);
    // The judgment of another test of one word, made once for each word.
    bool judged_once(std::string_view word, bool (*judge)(std::string_view));

    std::set<std::string> values;
    std::set<std::string> secrets;
    std::set<std::string> paths;
    std::string cwd;
    std::string home;

private:
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    using Memory = std::unordered_map<std::string, bool, TextHash, std::equal_to<>>;
    // Whether `key` was seen before in `memory`; marks it seen.
    static bool seen(std::unordered_set<std::string, TextHash, std::equal_to<>>& memory, std::string key);
    template <typename Judge>
    static bool judged(Memory& memory, std::string_view word, Judge judge);

    Memory secretish_;
    Memory shaped_;
    Memory plain_;
    std::unordered_map<bool (*)(std::string_view), Memory> others_;
    // Values recorded ("v" or "s" for a secret, the folder, a NUL, the
    // value), free texts and texts searched for secret pairs (the folder, a
    // NUL, the text), and the texts of first_time (its kind, the folder, a
    // NUL, the text).
    std::unordered_set<std::string, TextHash, std::equal_to<>> recorded_;
    std::unordered_set<std::string, TextHash, std::equal_to<>> free_texts_;
    std::unordered_set<std::string, TextHash, std::equal_to<>> paired_;
    std::unordered_set<std::string, TextHash, std::equal_to<>> other_texts_;
};

// Every pattern of the word tests, so that a test can compile them all.
std::vector<const support::Regex*> word_patterns();

// Shapes shared with the command reader.
bool is_plain_word(std::string_view word);      // a lower-case word of at most 25 characters
bool is_explicit_path(std::string_view value);  // begins with "/", "./", "../", "~", "$HOME" or "${HOME}"
bool is_pair_key(std::string_view key);         // the key of a NAME=value word: a letter or "_", then [A-Za-z0-9_.:-]

// Whether the whole of `text` matches `pattern` (never for text that is not UTF-8).
bool whole_match(const support::Regex& pattern, std::string_view text);

// The non-empty pieces of `text` between runs of white space and of the ASCII
// characters of `separators`. Any bytes are fine (ill-formed ones are no separators).
std::vector<std::string> split_at_separators(std::string_view text, std::string_view separators);

// Characters besides white space that cut a free text into pieces.
inline constexpr std::string_view FREE_TEXT_SEPARATORS = ",;'\"`()";

}  // namespace quelt_local::scrub
