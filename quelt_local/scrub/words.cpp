/*
 * Judges the words of command lines and free texts (plain word, path, subcommand, secret by name
 * or by shape) and collects the values found in them. The free functions hold the rules; the
 * methods of Found ask them through memories, so that a word met again need not be judged twice.
 * Both free_text and secret_pairs cut a text up and hand what they find to value, which stores its
 * spellings in the shared sets. The folder is part of the keys for texts already handled, because
 * the spellings of a relative path depend on it.
 */
#include "quelt_local/scrub/words.h"

#include <algorithm>
#include <filesystem>
#include <functional>

#include "quelt_local/base/paths.h"
#include "quelt_local/base/redact.h"
#include "quelt_local/base/redact_scan.h"
#include "quelt_local/resources/model.h"
#include "quelt_local/resources/pathnorm.h"
#include "quelt_local/summary/summarisers.h"
#include "quelt_local/summary/tables.h"
#include "support/regex.h"
#include "support/text.h"

namespace quelt_local::scrub {

const WordSet<209> SUBCOMMANDS{{
    "account",  "accounts", "add",       "app",       "apply",       "approve",    "apps",       "attach",
    "audit",    "auth",     "backup",    "bench",     "benchmark",   "branch",     "build",      "bundle",
    "cache",    "cancel",   "check",     "checkout",  "clean",       "clear",      "clone",      "commit",
    "compact",  "compare",  "compile",   "completion", "config",     "configure",  "connect",    "console",
    "copy",     "cp",       "create",    "database",  "db",          "debug",      "del",        "delete",
    "deploy",   "describe", "destroy",   "detach",    "dev",         "diff",       "disable",    "disconnect",
    "doctor",   "down",     "drop",      "dump",      "edit",        "enable",     "env",        "eval",
    "evaluate", "exec",     "export",    "fetch",     "find",        "fix",        "fmt",        "format",
    "gc",       "gen",      "generate",  "get",       "help",        "import",     "index",      "infer",
    "info",     "init",     "initialize", "inspect",  "install",     "job",        "jobs",       "join",
    "key",      "keys",     "kill",      "leave",     "link",        "lint",       "list",       "load",
    "log",      "login",    "login-ci",  "logout",    "logs",        "ls",         "member",     "members",
    "merge",    "migrate",  "mkdir",     "model",     "models",      "move",       "mv",         "new",
    "open",     "org",      "pack",      "package",   "pause",       "plan",       "policies",   "policy",
    "predict",  "preview",  "print",     "profile",   "project",     "projects",   "prune",      "ps",
    "publish",  "pull",     "push",      "query",     "queue",       "read",       "rebase",     "register",
    "reindex",  "reinstall", "reject",   "release",   "reload",      "remove",     "rename",     "repl",
    "reset",    "resize",   "restart",   "restore",   "resume",      "rm",         "role",       "roles",
    "rollback", "rule",     "rules",     "run",       "save",        "scale",      "scan",       "schema",
    "search",   "secret",   "secrets",   "seed",      "serve",       "service",    "services",   "set",
    "setup",    "shell",    "show",      "signin",    "signout",     "snapshot",   "snapshots",  "ssh",
    "start",    "stash",    "stat",      "status",    "stop",        "submit",     "subscribe",  "switch",
    "sync",     "tag",      "tail",      "task",      "tasks",       "team",       "teams",      "test",
    "token",    "tokens",   "top",       "touch",     "trace",       "train",      "uninstall",  "unlink",
    "unregister", "unsubscribe", "up",   "update",    "upgrade",     "use",        "user",       "users",
    "vacuum",   "validate", "verify",    "version",   "view",        "watch",      "whoami",     "workspace",
    "write",
}};

// Matched by exact text against the kind of each row in redact::ISSUER_PREFIXES, so a kind spelled
// differently there is silently passed over. The size is fixed at 22: with fewer entries the array
// would still compile and end in empty names.
const std::string_view SECRET_PREFIX_KINDS[22] = {
    "secret_key",          "payment_restricted_key",     "payment_publishable_key_live",
    "payment_webhook_secret", "npm_access_token",        "hugging_face_access_token",
    "gitlab_personal_access_token", "github_personal_access_token", "github_oauth_token",
    "github_user_to_server_token", "github_server_to_server_token", "github_refresh_token",
    "github_fine_grained_token", "slack_bot_token",      "slack_user_token",
    "slack_workspace_token", "slack_refresh_token",      "slack_session_token",
    "slack_configuration_token", "aws_access_key_id",    "aws_temporary_access_key_id",
    "google_api_key",
};

namespace {

constinit const support::Regex CAMEL_BREAK("([a-z])([A-Z])");
constinit const support::Regex NON_LETTERS("[^A-Za-z]+");
constinit const support::Regex PLACE_IDENT("^[A-Za-z0-9][A-Za-z0-9_./:@-]{0,120}$");
// Up to 25 characters, lower case. Digits are allowed here but not in SUBCOMMAND_WORD, which
// allows a colon instead: "s3" fits only this pattern, "db:migrate" only the next.
constinit const support::Regex PLAIN_WORD("^[a-z][a-z0-9-]{0,24}$");
constinit const support::Regex SUBCOMMAND_WORD("^[a-z][a-z:-]{0,24}$");
// Only the beginning is tested. "~" and the two forms of HOME must be followed by a slash or the
// end, so "~/a" is an explicit path and "~bob" is not.
constinit const support::Regex EXPLICIT_PATH(R"(^(?:/|\./|\.\./|~(?:/|$)|\$HOME(?:/|$)|\$\{HOME\}(?:/|$)))");
constinit const support::Regex FREE_TEXT_KEY("[A-Za-z_][A-Za-z0-9_.:-]*");

// Characters that a single token never holds: a word with one of them is
// code, prose or a header.
constexpr std::string_view SEVERAL_TOKENS = " \t\r\n'\"()[]{};,<>";

// Kinds of the issuer table that the prefix test reads besides SECRET_PREFIX_KINDS.
constexpr std::string_view MORE_PREFIX_KINDS[] = {"google_oauth_access_token", "sendgrid_api_key", "mailgun_api_key"};

bool has_secret_prefix(std::string_view word) {
    // Both sides are lowered, so case does not matter. Sixteen bytes of the word are compared, so
    // a listed prefix longer than that could never match.
    const std::string lowered = support::ascii_lower(word.substr(0, 16));
    const auto listed = [](std::string_view kind) {
        return std::find(std::begin(SECRET_PREFIX_KINDS), std::end(SECRET_PREFIX_KINDS), kind) !=
                   std::end(SECRET_PREFIX_KINDS) ||
               std::find(std::begin(MORE_PREFIX_KINDS), std::end(MORE_PREFIX_KINDS), kind) !=
                   std::end(MORE_PREFIX_KINDS);
    };
    for (const redact::IssuerPrefix& row : redact::ISSUER_PREFIXES) {
        if (!listed(row.kind)) continue;
        if (lowered.starts_with(support::ascii_lower(row.prefix))) return true;
    }
    return false;
}

bool long_mixed_token(std::string_view word) {
    if (support::code_point_length(word) < 20) return false;
    // Any of these characters marks a name put together from parts, such as a path, a host or a
    // dashed name. "a1b2c3d4e5f6a7b8c9d0" has 20 characters with digits and letters and passes;
    // the same text with a dash in it does not.
    if (word.find_first_of("-._/:@") != std::string_view::npos) return false;
    bool digit = false;
    bool letter = false;
    std::size_t position = 0;
    while (position < word.size()) {
        const char32_t code_point = support::decode_utf8(word, position);
        if (support::is_decimal(code_point)) digit = true;
        if ((code_point >= 'a' && code_point <= 'z') || (code_point >= 'A' && code_point <= 'Z')) letter = true;
    }
    return digit && letter;
}

bool program_place_flag(std::string_view program, std::string_view flag) {
    for (const ProgramPlaceFlags& row : PROG_PLACE_FLAGS) {
        if (row.program != program) continue;
        // The first row of a program decides; a second row for the same program would not be read.
        return std::find(row.flags.begin(), row.flags.end(), flag) != row.flags.end();
    }
    return false;
}

std::string own_home() { return paths::home_dir(); }

std::string strip_trailing_slashes(std::string_view base) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    return std::string(base);
}

}  // namespace

std::vector<const support::Regex*> word_patterns() {
    return {&CAMEL_BREAK, &NON_LETTERS, &PLACE_IDENT, &PLAIN_WORD, &SUBCOMMAND_WORD, &EXPLICIT_PATH, &FREE_TEXT_KEY};
}

bool whole_match(const support::Regex& pattern, std::string_view text) {
    // The UTF-8 check comes first, so the pattern is never run on malformed text, which simply
    // does not match.
    return support::is_valid_utf8(text) && pattern.fullmatch(text).has_value();
}

std::vector<std::string> split_at_separators(std::string_view text, std::string_view separators) {
    std::vector<std::string> pieces;
    std::string piece;
    std::size_t position = 0;
    while (position < text.size()) {
        const std::size_t start = position;
        if (const unsigned char byte = static_cast<unsigned char>(text[position]);
            byte > 0x20 && byte < 0x7F && separators.find(static_cast<char>(byte)) == std::string_view::npos) {
            // A run of printable ASCII that holds no separator joins the piece at once.
            std::size_t end = position + 1;
            while (end < text.size()) {
                const unsigned char next = static_cast<unsigned char>(text[end]);
                if (next <= 0x20 || next >= 0x7F || separators.find(static_cast<char>(next)) != std::string_view::npos)
                    break;
                ++end;
            }
            piece.append(text.substr(position, end - position));
            position = end;
            continue;
        }
        // Reached by blanks, control characters, listed separators and everything beyond ASCII.
        // decode_utf8 moves position past the character, and start keeps where it began, so a
        // character that does not cut is copied byte for byte: "café" stays one piece. Separators
        // are looked up as single bytes and have to be ASCII.
        const char32_t code_point = support::decode_utf8(text, position);
        const bool listed =
            code_point < 0x80 && separators.find(static_cast<char>(code_point)) != std::string_view::npos;
        const bool cuts = listed || support::is_white_space(code_point);
        if (!cuts) {
            piece.append(text.substr(start, position - start));
        } else if (!piece.empty()) {
            // Pieces are stored only when they hold something, so separators in a row or at either
            // end yield no empty ones.
            pieces.push_back(std::move(piece));
            piece.clear();
        }
    }
    if (!piece.empty()) pieces.push_back(std::move(piece));
    return pieces;
}

bool is_plain_word(std::string_view word) { return whole_match(PLAIN_WORD, word); }
bool is_pair_key(std::string_view key) { return whole_match(FREE_TEXT_KEY, key); }
bool is_explicit_path(std::string_view value) {
    return support::is_valid_utf8(value) && EXPLICIT_PATH.match(value).has_value();
}

namespace {

// Whether a name may be secret-named: its ASCII letters, in lower case, hold
// one of SECRET_PARTS (every piece and every joining of pieces is made of
// them). A name beyond ASCII may lower-case into ASCII letters: it may be.
bool may_be_secretish(std::string_view name) {
    // A mere filter before the regex work in secretish: false is final, true still has to be
    // confirmed. "my-Name_2" is reduced to "myname". Entries of SECRET_PARTS need to be lower-case
    // ASCII letters, or neither this search nor the pieces in secretish can hit them.
    std::string letters;
    letters.reserve(name.size());
    for (const char c : name) {
        if (static_cast<unsigned char>(c) >= 0x80) return true;
        if (c >= 'a' && c <= 'z') letters += c;
        else if (c >= 'A' && c <= 'Z') letters += static_cast<char>(c - 'A' + 'a');
    }
    return std::any_of(SECRET_PARTS.begin(), SECRET_PARTS.end(),
                       [&letters](std::string_view part) { return letters.find(part) != std::string::npos; });
}

}  // namespace

bool secretish(std::string_view name) {
    if (name.empty() || !support::is_valid_utf8(name) || !may_be_secretish(name)) return false;
    // Words are parted at the change of case before lowering, which would erase it: "myAccessName"
    // gives "my", "access" and "name". A run of capitals is not parted, so "APIKey" stays the
    // single piece "apikey".
    const std::string separated = CAMEL_BREAK.sub_template("\\1 \\2", name);
    std::string joined;
    for (const std::string& piece : NON_LETTERS.split(support::lower(separated))) {
        if (piece.empty()) continue;
        if (SECRET_PARTS.contains(piece)) return true;
        joined += piece;
    }
    // Finds a listed word that was written in parts, but only when the name holds nothing else: if
    // "foobar" were listed, "foo_bar" would match here and "my_foo_bar" would not.
    return !joined.empty() && SECRET_PARTS.contains(joined);
}

bool secret_name(std::string_view name) { return secretish(name) || PASSWORD_VARIABLES.contains(name); }

bool secret_shaped(std::string_view word) {
    if (!support::is_valid_utf8(word)) return false;
    // Prefixes and specific shapes are tried before the test for several tokens, so a known shape
    // inside a longer text still counts. The looser tests for random-looking words come last and
    // see single tokens only.
    if (has_secret_prefix(word)) return true;
    for (std::size_t shape = 0; shape < redact::SPECIFIC.size(); ++shape) {
        if (redact::may_hold_shape(shape, word) && redact::SPECIFIC[shape].search(word)) return true;
    }
    // A word of several tokens (code, prose, a header) is no random token as
    // a whole: its secrets are the named values and shapes inside it.
    if (word.find_first_of(SEVERAL_TOKENS) != std::string_view::npos) return false;
    return redact::high_entropy(word) || long_mixed_token(word);
}

bool is_place(std::string_view program, std::string_view flag, std::string_view word) {
    if (flag.empty()) return false;
    if (!PLACE_FLAGS.contains(flag) && !program_place_flag(program, flag)) return false;
    return whole_match(PLACE_IDENT, word) && !secretish(flag) && !secret_shaped(word);
}

Known known(std::string_view program) {
    // The order decides for a program found in several tables: a handler, an interpreter or a
    // shell wins over a listed depth. The empty state at the end stands for a program that none of
    // them names.
    if (summary::handler_for(program) != nullptr || summary::INTERPRETERS.contains(program) ||
        resources::tables::INTERP.contains(program) || resources::tables::SHELLS.contains(program) ||
        resources::tables::WIN_SHELLS.contains(program)) {
        return Handler{};
    }
    if (const std::optional<std::size_t> depth = summary::depth_of(program)) return *depth;
    return std::monostate{};
}

bool subcommand_slot(std::string_view program, std::size_t position, std::string_view word) {
    return subcommand_slot(known(program), position, word);
}

// Positions count from 1. A program with a Handler accepts any position, and an unknown one
// accepts only a listed word in the first. With a depth of 2, the first position takes any word,
// the second a listed word or one that fits SUBCOMMAND_WORD, and the third none.
bool subcommand_slot(const Known& what, std::size_t position, std::string_view word) {
    if (std::holds_alternative<Handler>(what)) return true;
    if (std::holds_alternative<std::monostate>(what)) return position == 1 && SUBCOMMANDS.contains(word);
    if (position > std::get<std::size_t>(what)) return false;
    return position == 1 || SUBCOMMANDS.contains(word) || whole_match(SUBCOMMAND_WORD, word);
}

std::set<std::string> spellings(std::string_view value, std::string_view cwd, std::string_view home) {
    std::set<std::string> forms{std::string(value)};
    // Flags, URLs, texts with white space and the bare folder signs are not turned into paths;
    // they have the one form they were written in.
    if (value.empty() || value == "." || value == ".." || value == "~" || value.starts_with('-') ||
        value.find("://") != std::string_view::npos || support::has_white_space(value)) {
        return forms;
    }
    // A bare word such as "notes" may be a file or not, so without a slash or a path-like
    // beginning it gets no absolute form.
    if (value.find('/') == std::string_view::npos && !value.starts_with('~') && !value.starts_with('.') &&
        !value.starts_with("$HOME") && !value.starts_with("${HOME}")) {
        return forms;
    }
    const std::string home_or_tilde = home.empty() ? std::string("~") : std::string(home);
    std::string path;
    if (value.starts_with("${HOME}")) {
        path = home_or_tilde + std::string(value.substr(7));
    } else if (value.starts_with("$HOME")) {
        path = home_or_tilde + std::string(value.substr(5));
    } else if (value.starts_with("~/")) {
        path = (home.empty() ? own_home() : std::string(home)) + std::string(value.substr(1));
    } else {
        path = std::string(value);
    }
    const std::string base = cwd.empty() ? std::string("/") : std::string(cwd);
    std::string absolute;
    try {
        const resources::Context context("", base, home.empty() ? own_home() : std::string(home));
        absolute = resources::abspath(path, context);
    } catch (const std::exception&) {
        // When the resolver throws, the path is normalised by its text alone, without a look at
        // the disk: "../a/./b" in "/w" becomes "/a/b".
        const std::filesystem::path joined =
            path.starts_with('/') ? std::filesystem::path(path) : std::filesystem::path(base) / path;
        absolute = joined.lexically_normal().generic_string();
    }
    forms.insert(absolute);
    if (value.starts_with("./") && value.size() > 2) forms.insert(std::string(value.substr(2)));
    for (const std::string_view folder : {cwd, home}) {
        const std::string stripped = strip_trailing_slashes(folder);
        // The slash added to the folder keeps "/w/app2" from passing as a path inside "/w/app".
        // The root folder is stripped to nothing and skipped. For "/home/u/app/src/a.c" with cwd
        // "/home/u/app" and home "/home/u", the added forms are "src/a.c" and "app/src/a.c".
        if (!stripped.empty() && absolute.starts_with(stripped + "/")) {
            forms.insert(absolute.substr(stripped.size() + 1));
        }
    }
    return forms;
}

std::set<std::string> shortest(const std::vector<std::string_view>& values, std::string_view text) {
    const std::string lowered_text = support::lower(text);
    std::vector<std::string_view> hits;
    for (const std::string_view candidate : values) {
        if (candidate.empty()) continue;
        // Case is ignored when looking for a value in the text, but not below when one hit is
        // compared with another.
        if (lowered_text.find(support::lower(candidate)) != std::string::npos) hits.push_back(candidate);
    }
    std::set<std::string> result;
    for (const std::string_view hit : hits) {
        const bool holds_another = std::any_of(hits.begin(), hits.end(), [&](std::string_view other) {
            // A hit that contains another one is dropped: of "abcd" and "abcdef", both found in
            // the text, "abcd" is returned. Equal hits do not cancel each other, and the set makes
            // them one.
            return other != hit && hit.find(other) != std::string_view::npos;
        });
        if (!holds_another) result.emplace(hit);
    }
    return result;
}

bool Found::seen(std::unordered_set<std::string, TextHash, std::equal_to<>>& memory, std::string key) {
    // Asking also records: the first call for a key returns false and later ones true. Callers
    // therefore have to go through with the work once they have asked.
    return !memory.insert(std::move(key)).second;
}

template <typename Judge>
bool Found::judged(Memory& memory, std::string_view word, Judge judge) {
    // The verdict is stored under the word alone, so a judge passed in here must depend on nothing
    // but the word.
    if (const auto known = memory.find(word); known != memory.end()) return known->second;
    const bool verdict = judge(word);
    memory.emplace(std::string(word), verdict);
    return verdict;
}

bool Found::secretish(std::string_view name) { return judged(secretish_, name, scrub::secretish); }
bool Found::secret_shaped(std::string_view word) { return judged(shaped_, word, scrub::secret_shaped); }
bool Found::plain(std::string_view word) { return judged(plain_, word, is_plain_word); }
bool Found::judged_once(std::string_view word, bool (*judge)(std::string_view)) {
    // One memory for each judge function, so that the verdicts of two judges on the same word do
    // not mix.
    return judged(others_[judge], word, judge);
}

bool Found::is_place(std::string_view program, std::string_view flag, std::string_view word) {
    if (flag.empty()) return false;
    // The same conditions as the free is_place, but secretish and secret_shaped are here the
    // remembering methods. A change to one version has to be made in the other as well.
    if (!PLACE_FLAGS.contains(flag) && !program_place_flag(program, flag)) return false;
    return whole_match(PLACE_IDENT, word) && !secretish(flag) && !secret_shaped(word);
}

namespace {

// The key under which a text is remembered in the folder `cwd`.
std::string in_folder(std::string_view prefix, std::string_view cwd, std::string_view text) {
    std::string key(prefix);
    key.reserve(prefix.size() + cwd.size() + 1 + text.size());
    key += cwd;
    // The zero byte parts folder and text, so "/a" with "bc" and "/ab" with "c" give different
    // keys. The home folder is not in the key: changing it after a text was handled would not have
    // that text read again.
    key += '\0';
    key += text;
    return key;
}

}  // namespace

bool Found::first_time(std::string_view kind, std::string_view text) {
    // The zero byte after the kind keeps it apart from the folder, as kinds may differ in length.
    // Like seen, this records the text, so a second call with the same kind, folder and text
    // returns false.
    return !seen(other_texts_, in_folder(std::string(kind) + '\0', cwd, text));
}

void Found::value(std::string_view text, bool secret) {
    if (text.empty() || text.starts_with(resources::SUBST_PLACEHOLDER) || text == resources::tables::MKTEMP_PATH) return;
    // A value recorded before in this folder, and as a secret or not as now, is recorded already.
    if (seen(recorded_, in_folder(secret ? "s" : "v", cwd, text))) return;
    const std::set<std::string> forms = spellings(text, cwd, home);
    values.insert(forms.begin(), forms.end());
    if (secret) {
        secrets.insert(forms.begin(), forms.end());
    } else if (is_explicit_path(text)) {
        // An explicit path that later turns out to be a secret stays in this set too; long_sets
        // takes such paths out when the final sets are made.
        paths.insert(forms.begin(), forms.end());
    }
    // The password of a URL's credentials is a secret of its own, wherever
    // else the line or a record quotes it.
    if (text.find("://") == std::string_view::npos) return;
    // A text can hold several URLs, so each search starts where the last match ended. This runs
    // for ordinary values too, since the URL need not be secret for its password to be.
    for (std::optional<redact::Found> credential = redact::find_url_credential_of_any_user(text); credential;
         credential = redact::find_url_credential_of_any_user(text, credential->whole.end)) {
        const std::string_view user = credential->group(text, 2);
        // The first colon ends the user name, so a password may hold colons itself: "u:a:b" gives
        // "a:b".
        const std::size_t colon = user.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view password = user.substr(colon + 1);
        if (support::code_point_length(password) >= MIN_VALUE) {
            values.emplace(password);
            secrets.emplace(password);
        }
    }
}

void Found::free_text(std::string_view text) {
    if (seen(free_texts_, in_folder("", cwd, text))) return;
    value(text);
    for (const std::string& piece : split_at_separators(text, FREE_TEXT_SEPARATORS)) {
        const std::size_t equals = piece.find('=');
        if (equals != std::string::npos && is_pair_key(std::string_view(piece).substr(0, equals))) {
            const std::string_view key = std::string_view(piece).substr(0, equals);
            // What follows the equals sign is recorded even when it is a plain word: "mode=fast"
            // records "fast", while a lone "fast" is skipped below. The key itself is not
            // recorded.
            value(std::string_view(piece).substr(equals + 1), secret_name(key));
            continue;
        }
        if (!plain(piece)) value(piece);
    }
    // The whole text is read again because the pieces above were cut at white space, which tears
    // apart pairs such as NAME: VALUE and quoted values with blanks.
    secret_pairs(text);
}

namespace {

bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_name_character(char c) { return is_name_start(c) || (c >= '0' && c <= '9') || c == '.' || c == '-'; }
// Leaves out "." and "-", which a name may hold. secret_pairs uses it to find where a name may
// begin: behind the dashes of "--name", but not in the middle of "9name".
bool is_word_character(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }
bool is_blank(char c) { return c == ' ' || c == '\t'; }
// Characters that end a value written without quotes.
constexpr std::string_view UNQUOTED_VALUE_END = " \t\r\n,;&)]}'\"<>`";
// Authorization schemes: the credential is the word after the scheme.
constexpr WordSet<5> AUTH_SCHEMES{{"basic", "bearer", "digest", "negotiate", "token"}};
// The most characters of a value looked at.
constexpr std::size_t MOST_VALUE = 4096;

// One name and its value in a text: NAME=VALUE, NAME = 'VALUE', NAME: VALUE,
// "NAME": "VALUE", NAME => 'VALUE'. `at` is where the name begins; the end of
// what was read is put in `end`.
struct NamedValue {
    std::string_view name;
    std::string_view value;
};

std::optional<NamedValue> named_value(std::string_view text, std::size_t at, std::size_t& end,
                                      const std::function<bool(std::string_view)>& secret_named) {
    std::size_t position = at;
    while (position < text.size() && is_name_character(text[position])) ++position;
    // Set before anything can fail, so after a refusal the search goes on right behind the name.
    // In "q=name: v" the refused "q" thus does not hide the pair that follows it.
    end = position;
    const std::string_view name = text.substr(at, position - at);
    // The closing quote of a quoted name ("password": …).
    if (position < text.size() && (text[position] == '"' || text[position] == '\'') && at > 0 &&
        text[at - 1] == text[position]) {
        ++position;
    }
    while (position < text.size() && is_blank(text[position])) ++position;
    if (position >= text.size()) return std::nullopt;
    bool colon = false;
    if (text[position] == ':') {
        colon = true;
        ++position;
    } else if (text[position] == '=') {
        if (position + 1 < text.size() && text[position + 1] == '=') return std::nullopt;  // a comparison
        // Steps over "=>" as two characters and over "=" as one.
        position += position + 1 < text.size() && text[position + 1] == '>' ? 2 : 1;
    } else {
        return std::nullopt;
    }
    // The name is judged only once it stands before a separator.
    if (!secret_named(name)) return std::nullopt;
    // Remembered to tell "host:80" from "host: 80". A quoted value is taken before that test and
    // needs no blank after the colon.
    const std::size_t after_separator = position;
    while (position < text.size() && is_blank(text[position])) ++position;
    if (position >= text.size()) return std::nullopt;
    const char first = text[position];
    if (first == '\'' || first == '"' || first == '`') {
        // The closing quote within MOST_VALUE characters, on the same line.
        const std::size_t close = text.substr(position + 1, MOST_VALUE).find_first_of(std::string{first, '\n'});
        // The first hit may be the line break instead of the quote, in which case the value is not
        // closed on its line and there is no pair.
        if (close == std::string_view::npos || text[position + 1 + close] != first) return std::nullopt;
        // close counts from the character after the opening quote. In name='ab' the quote is at 5
        // and close is 2, so end is 9, just behind the closing quote.
        end = position + 2 + close;
        return NamedValue{name, text.substr(position + 1, close)};
    }
    // A colon without a blank after it is no pair (a scheme, a port, a time).
    if (colon && position == after_separator) return std::nullopt;
    const auto value_end = [&text](std::size_t from) {
        const std::size_t stop = text.substr(from, MOST_VALUE).find_first_of(UNQUOTED_VALUE_END);
        // Without an ending character in reach the value stops at the end of the text or after
        // MOST_VALUE characters, whichever comes first.
        return stop == std::string_view::npos ? std::min(text.size(), from + MOST_VALUE) : from + stop;
    };
    std::size_t stop = value_end(position);
    std::string_view value = text.substr(position, stop - position);
    if (AUTH_SCHEMES.contains(support::ascii_lower(value))) {
        // "Authorization: Bearer TOKEN": the credential follows the scheme.
        std::size_t token = stop;
        while (token < text.size() && is_blank(text[token])) ++token;
        const std::size_t token_end = value_end(token);
        // The scheme word alone is no credential: there must be a blank behind it and then at
        // least one character of a value.
        if (token == stop || token_end == token) return std::nullopt;
        value = text.substr(token, token_end - token);
        stop = token_end;
    }
    end = stop;
    if (value.empty()) return std::nullopt;
    return NamedValue{name, value};
}

}  // namespace

void Found::secret_pairs(std::string_view text) {
    // A pair needs one of the two separators. Texts without either are turned away before seen and
    // take no room in the memory.
    if (text.find_first_of(":=") == std::string_view::npos || seen(paired_, in_folder("", cwd, text))) return;
    std::size_t at = 0;
    while (at < text.size()) {
        if (!is_name_start(text[at]) || (at > 0 && is_word_character(text[at - 1]))) {
            ++at;
            continue;
        }
        std::size_t end = at;
        const auto secret_named = [this](std::string_view name) { return secret_name(name); };
        if (const std::optional<NamedValue> pair = named_value(text, at, end, secret_named)) value(pair->value, true);
        // After a pair, end lies behind its value, so the value is not searched for further names.
        // Taking at least at + 1 makes sure that the loop moves on.
        at = std::max(end, at + 1);
    }
}

}  // namespace quelt_local::scrub
