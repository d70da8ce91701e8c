/*
 * Turns a shell command into install records, which hold a manager, a source host and a package
 * name. The command is cut into tokens, then into stages that remember the separator ending them;
 * wrappers are stripped from a stage and its program name picks the reader for its arguments. The
 * separators matter later, because a download counts as an install when its output reaches a
 * shell. The readers share one URL reader for hosts and names, and a record can be written as a
 * "pkg:" address. Unclosed quotes and malformed URLs raise support::ValueError, which nothing here
 * catches.
 */
#include "quelt_local/resources/installs.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "quelt_local/resources/addresses.h"
#include "quelt_local/resources/wrappers.h"
#include "support/errors.h"
#include "support/text.h"
#include "support/url.h"

namespace quelt_local::installs {

namespace {

// ---- URL reading ------------------------------------------------------------------------------

struct UrlParts {
    std::string scheme;
    std::optional<std::string> authority;
    std::string path;
};

// Schemes whose last path segment may carry ";" parameters. The empty entry covers text without a
// scheme, which is what host() passes on for a bare host name.
constexpr std::array<std::string_view, 15> PARAM_SCHEMES = {"",      "ftp",  "hdl",  "prospero", "http",
                                                            "imap",  "https", "shttp", "rtsp",   "rtsps",
                                                            "rtspu", "sip",  "sips", "mms",      "sftp"};

bool uses_params(std::string_view scheme) {
    return scheme == "tel" || std::find(PARAM_SCHEMES.begin(), PARAM_SCHEMES.end(), scheme) != PARAM_SCHEMES.end();
}

bool is_ascii_letter(char character) {
    return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z');
}

bool is_scheme_character(char character) {
    return is_ascii_letter(character) || (character >= '0' && character <= '9') || character == '+' ||
           character == '-' || character == '.';
}

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A non-ASCII authority must not gain URL delimiters under NFKC.
void check_authority_characters(const std::string& authority) {
    if (is_ascii(authority)) return;
    // Delimiters that are already there are left out before normalising, so a delimiter found
    // afterwards must come from another character. A full-width solidus, for example, becomes "/"
    // and is refused, since the host could then be read in two ways.
    std::string plain;
    for (const char character : authority) {
        if (character != '@' && character != ':' && character != '#' && character != '?') plain += character;
    }
    const std::string normalised = support::nfkc(plain);
    if (normalised == plain) return;
    for (const char delimiter : std::string_view("/?#@:")) {
        if (normalised.find(delimiter) != std::string::npos) {
            throw support::ValueError("netloc '" + authority + "' contains invalid characters under NFKC normalization");
        }
    }
}

// Splits a URL into scheme, authority and path by the generic URL syntax.
UrlParts read_url(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size() && static_cast<unsigned char>(text[start]) <= 0x20) ++start;
    std::string url;
    for (const char character : text.substr(start)) {
        if (character != '\t' && character != '\r' && character != '\n') url += character;
    }
    UrlParts parts;
    const std::size_t colon = url.find(':');
    // The text before the first colon is a scheme only if it starts with a letter and holds scheme
    // characters alone. In "//h:80/x" the first character is "/", so the colon stays part of the
    // authority.
    if (colon != std::string::npos && colon > 0 && is_ascii_letter(url[0]) &&
        std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(colon), is_scheme_character)) {
        parts.scheme = support::ascii_lower(std::string_view(url).substr(0, colon));
        url.erase(0, colon + 1);
    }
    if (url.starts_with("//")) {
        // The search starts after the two slashes. In "//h:80/p" it stops at 6, so the authority
        // is the four characters "h:80" and "/p" remains as the path.
        const std::size_t end = url.find_first_of("/?#", 2);
        std::string authority = url.substr(2, end == std::string::npos ? std::string::npos : end - 2);
        url.erase(0, end == std::string::npos ? url.size() : end);
        const bool opens = authority.find('[') != std::string::npos;
        const bool closes = authority.find(']') != std::string::npos;
        // One kind of bracket without the other cannot delimit an IPv6 host, so the URL is
        // refused.
        if (opens != closes) throw support::ValueError("Invalid IPv6 URL");
        if (opens) {
            // Everything up to the last "@" is user information; brackets in it are not the host's
            // and must not be checked as such.
            const std::string host_info = authority.substr(authority.rfind('@') == std::string::npos
                                                               ? 0
                                                               : authority.rfind('@') + 1);
            const std::size_t open = host_info.find('[');
            if (open != std::string::npos) {
                const std::size_t close = host_info.find(']', open);
                support::check_bracketed_host(host_info.substr(open + 1, close == std::string::npos ? std::string::npos
                                                                                          : close - open - 1));
            }
        }
        parts.authority = std::move(authority);
    }
    // Only the path is wanted from here on, so fragment and query are cut off.
    if (const std::size_t hash = url.find('#'); hash != std::string::npos) url.resize(hash);
    if (const std::size_t question = url.find('?'); question != std::string::npos) url.resize(question);
    if (parts.authority) check_authority_characters(*parts.authority);
    if (uses_params(parts.scheme)) {
        // Parameters are cut from the last segment alone: in "/a;1/b;2" the search starts at the
        // slash at 4, finds the semicolon at 6 and leaves "/a;1/b".
        const std::size_t slash = url.rfind('/');
        const std::size_t semicolon = url.find(';', slash == std::string::npos ? 0 : slash);
        if (semicolon != std::string::npos) url.resize(semicolon);
    }
    parts.path = std::move(url);
    return parts;
}

// Reduces the authority to the bare host in lower case: user information goes first, then the
// port. "u:p@Host:80" gives "host" and "[::1]:80" gives "::1". Without an authority the result is
// empty, which callers can pass to or_unknown().
std::string url_host(const UrlParts& parts) {
    if (!parts.authority) return {};
    const std::string& authority = *parts.authority;
    const std::size_t at = authority.rfind('@');
    const std::string host_info = at == std::string::npos ? authority : authority.substr(at + 1);
    std::string host_text;
    if (const std::size_t open = host_info.find('['); open != std::string::npos) {
        const std::size_t close = host_info.find(']', open);
        host_text = host_info.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
    } else {
        // With no colon, find() gives npos and the whole text is kept.
        host_text = host_info.substr(0, host_info.find(':'));
    }
    return support::lower(host_text);
}

// A fully qualified name may end in a dot; "h.org." and "h.org" must give the same source.
std::string without_trailing_dots(std::string text) {
    while (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

std::string or_unknown(std::string source) {
    return source.empty() ? std::string(UNKNOWN_SOURCE) : source;
}

// ---- Word reading ----------------------------------------------------------------------------------

constexpr std::string_view PUNCTUATION = "|;&";
// A token has to equal one of these as a whole, because the tokenizer keeps a run of "|", ";" and
// "&" together.
constexpr std::array<std::string_view, 8> STAGE_SEPARATORS = {"|", "||", "&&", ";", "&", "|&", "(", ")"};
// Separators after which a line feed continues the command.
constexpr std::array<std::string_view, 5> CONTINUING = {"|", "||", "&&", "|&", "("};

// The text is held without its quotes, so the flag is what tells a real separator from a quoted
// one, as in: echo "|".
struct Token {
    std::string text;
    bool punctuation = false;
};

bool is_blank(char character) { return character == ' ' || character == '\t' || character == '\r'; }

// Splits a command into words and punctuation by shell-like quoting rules. Quoted and unquoted
// parts that touch join into one word, so a'b c'd gives "ab cd". Nothing is expanded: variables
// and backquotes stay as plain text. Throws support::ValueError for an unclosed quote or a
// backslash with nothing after it.
std::vector<Token> read_tokens(std::string_view text) {
    std::vector<Token> tokens;
    std::string word;
    bool in_word = false;  // a word has begun (an empty quoted part counts)
    auto end_word = [&] {
        if (in_word) tokens.push_back({std::move(word), false});
        // Clearing is needed after the move too, as a moved-from string has no specified content.
        word.clear();
        in_word = false;
    };
    auto end_of_line = [&] {
        end_word();
        // A line feed acts as ";" unless the command is still open: "curl x |" followed by "sh" on
        // the next line stays one pipeline, while "cd a" followed by "b" becomes two stages.
        const bool continues = !tokens.empty() && tokens.back().punctuation &&
                               std::find(CONTINUING.begin(), CONTINUING.end(), tokens.back().text) != CONTINUING.end();
        if (!continues) tokens.push_back({";", true});
    };
    std::size_t index = 0;
    while (index < text.size()) {
        const char character = text[index];
        if (is_blank(character)) {
            end_word();
            ++index;
        } else if (character == '\n') {
            end_of_line();
            ++index;
        } else if (character == '(' || character == ')') {
            // A group's parentheses end the stage before them, each on its own.
            end_word();
            tokens.push_back({std::string(1, character), true});
            ++index;
        } else if (character == '&' && ((in_word && (word.ends_with('>') || word.ends_with('<'))) ||
                                        (index + 1 < text.size() && text[index + 1] == '>'))) {
            // A redirection, no separator: "2>&1", "<&3", "&>log".
            if (!in_word || !(word.ends_with('>') || word.ends_with('<'))) end_word();
            // For "2>&1" the word is "2>" at this point and grows to "2>&", then "2>&1". For
            // "a&>log" the word "a" has just been ended, so "&>log" starts a word of its own.
            word += character;
            in_word = true;
            ++index;
        } else if (PUNCTUATION.find(character) != std::string_view::npos) {
            end_word();
            // The whole run becomes one token, so that "&&" and "||" are not read as two
            // separators.
            std::size_t end = index;
            while (end < text.size() && PUNCTUATION.find(text[end]) != std::string_view::npos) ++end;
            tokens.push_back({std::string(text.substr(index, end - index)), true});
            index = end;
        } else if (character == '#') {
            // A comment runs to the line feed, which then ends the command.
            end_word();
            const std::size_t line_end = text.find('\n', index);
            // The index stays on the line feed, so the next turn of the loop handles the end of
            // the line.
            index = line_end == std::string_view::npos ? text.size() : line_end;
        } else if (character == '\'') {
            const std::size_t close = text.find('\'', index + 1);
            if (close == std::string_view::npos) throw support::ValueError("No closing quotation");
            // Single quotes know no escapes, so the text is copied up to the next quote as it
            // stands.
            word.append(text.substr(index + 1, close - index - 1));
            in_word = true;
            index = close + 1;
        } else if (character == '"') {
            // Set before the content is read, so that an empty pair of quotes still yields an
            // empty word.
            in_word = true;
            ++index;
            while (true) {
                if (index >= text.size()) throw support::ValueError("No closing quotation");
                const char inner = text[index];
                if (inner == '"') {
                    ++index;
                    break;
                }
                if (inner == '\\') {
                    if (index + 1 >= text.size()) throw support::ValueError("No escaped character");
                    const char next = text[index + 1];
                    // Inside double quotes a backslash is removed only before a quote or another
                    // backslash; before other characters both are kept, so "a\nb" keeps its
                    // backslash and its "n".
                    if (next == '"' || next == '\\') {
                        word += next;
                    } else {
                        word += '\\';
                        word += next;
                    }
                    index += 2;
                    continue;
                }
                word += inner;
                ++index;
            }
        } else if (character == '\\') {
            if (index + 1 >= text.size()) throw support::ValueError("No escaped character");
            if (text[index + 1] == '\n') {
                // in_word is left alone, so a word broken by the escaped line feed goes on: "cu",
                // backslash, line feed, "rl" gives "curl".
                index += 2;  // an escaped line feed joins the lines
                continue;
            }
            word += text[index + 1];
            in_word = true;
            index += 2;
        } else {
            word += character;
            in_word = true;
            ++index;
        }
    }
    // The text may end inside a word; no closing ";" is added, as split_pipeline() ends the last
    // stage itself.
    end_word();
    return tokens;
}

// The length of the redirection operator a word begins with, its descriptor
// number included ("2>", ">>", "<", "&>", "2>&"); 0 when it begins with none.
std::size_t redirection_length(std::string_view word) {
    // Digits count only when an operator follows. For "2>&1" the result is 3, which leaves "1" as
    // the target within the word; for "8080" the digits reach the end and the result is 0.
    std::size_t at = 0;
    while (at < word.size() && word[at] >= '0' && word[at] <= '9') ++at;
    if (at == 0 && word.starts_with("&>")) at = 2;
    else if (at < word.size() && (word[at] == '>' || word[at] == '<')) ++at;
    else return 0;
    while (at < word.size() && (word[at] == '>' || word[at] == '<' || word[at] == '&' || word[at] == '|')) ++at;
    return at;
}

// ---- Readings ------------------------------------------------------------------------------------------

bool is_stage_separator(const Token& token) {
    // The flag is tested as well as the text, so a quoted ";" remains an argument.
    return token.punctuation &&
           std::find(STAGE_SEPARATORS.begin(), STAGE_SEPARATORS.end(), token.text) != STAGE_SEPARATORS.end();
}

bool is_script_shell(std::string_view program) {
    return std::find(SHELLS.begin(), SHELLS.end(), program) != SHELLS.end();
}

std::vector<std::string> tail(const std::vector<std::string>& words, std::size_t from) {
    // A start at or past the end gives an empty list, so callers may cut off leading words without
    // checking the length first.
    if (from >= words.size()) return {};
    return {words.begin() + static_cast<std::ptrdiff_t>(from), words.end()};
}

std::vector<Install> go_installs(const std::vector<std::string>& args) {
    std::vector<Install> records;
    for (const std::string& word : args) {
        if (word.starts_with("-")) continue;
        records.push_back({"go", std::string(GO_PROXY_HOST), name_of(word.substr(0, word.find('@')))});
    }
    return records;
}

// The word after one of these is the option's value and must not be counted as a gem name.
constexpr std::array<std::string_view, 4> GEM_VALUED = {"--source", "-s", "-v", "--version"};

std::vector<Install> gem_installs(const std::vector<std::string>& args) {
    const std::vector<std::string> sources = option_values(args, {"--source", "-s"});
    // When the option is repeated, the last source is used for all the gems named.
    const std::string source = sources.empty() ? std::string(RUBYGEMS_HOST) : host(sources.back());
    std::vector<Install> records;
    for (const std::string& word : positionals(args, GEM_VALUED)) records.push_back({"gem", source, name_of(word)});
    return records;
}

constexpr std::array<std::string_view, 8> CARGO_VALUED = {"--git",    "--index", "--registry", "--version",
                                                          "--branch", "--tag",   "--rev",      "--root"};

std::vector<Install> cargo_installs(const std::vector<std::string>& args) {
    const std::vector<std::string> git = option_values(args, {"--git"});
    const std::vector<std::string> index = option_values(args, {"--index", "--registry"});
    // A git address takes precedence over an index or registry, and those over the default host;
    // among repeats the last one counts.
    std::string source = !git.empty() ? host(git.back()) : !index.empty() ? host(index.back()) : std::string(CRATES_HOST);
    source = or_unknown(std::move(source));
    std::vector<std::string> names = positionals(args, CARGO_VALUED);
    // "cargo install --git URL" may name no crate, yet it still installs something, so a
    // placeholder name keeps the record.
    if (names.empty()) names.emplace_back("package");
    std::vector<Install> records;
    for (const std::string& name : names) records.push_back({"cargo", source, name_of(name)});
    return records;
}

// Records a download that a shell will run, one record for each URL among the arguments.
std::vector<Install> script_installs(const std::vector<std::string>& args) {
    std::vector<Install> records;
    for (const std::string& word : args) {
        if (is_url(word)) records.push_back({"script", or_unknown(host(word)), name_of(word)});
    }
    // The address may be hidden from this reader, for instance in a variable. One record with an
    // unknown source keeps such a script from going unnoticed.
    if (records.empty()) records.push_back({"script", std::string(UNKNOWN_SOURCE), "script"});
    return records;
}

bool one_of(std::string_view word, std::initializer_list<std::string_view> words) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// Whether the stage at `position` is the command of a process substitution
// that a shell or "source" runs: "bash <(curl ...)", ". <(curl ...)".
bool runs_substitution(const std::vector<InstallStage>& stages, std::size_t position) {
    // "bash <(curl u)" is split into the stage "bash", "<" ended by "(" and the stage "curl", "u"
    // ended by ")". The check therefore looks back one stage for that separator and a final "<".
    if (position == 0 || stages[position - 1].separator != "(") return false;
    const std::vector<std::string>& words = stages[position - 1].words;
    if (words.size() < 2 || words.back() != "<") return false;
    // Wrappers are removed first, so "sudo bash <(...)" counts like "bash <(...)".
    const std::vector<std::string> runner = strip_prefix(words);
    return !runner.empty() && (is_script_shell(runner[0]) || runner[0] == "source" || runner[0] == ".");
}

// Maps each stage to its manager's reader and joins the records in stage order. Stages of other
// programs add nothing. The order of steps matters: wrappers go first, then the ways of calling
// pip through python or uv are rewritten, and only then is the subcommand looked at.
std::vector<Install> read_stages(const std::vector<InstallStage>& stages) {
    std::vector<Install> result;
    for (std::size_t position = 0; position < stages.size(); ++position) {
        const std::vector<std::string> words = strip_prefix(stages[position].words);
        if (words.empty()) continue;
        std::string program = words[0];
        std::vector<std::string> args = tail(words, 1);
        // "python3 -m pip install x" becomes "pip install x", so its records carry the manager
        // "pip".
        if (program.starts_with("python") && args.size() >= 2 && args[0] == "-m" && args[1] == "pip") {
            program = "pip";
            args = tail(args, 2);
        }
        // "uv pip install x" is also recorded under "pip", whereas "uv add x" below keeps "uv".
        if (program == "uv" && !args.empty() && args[0] == "pip") {
            program = "pip";
            args = tail(args, 1);
        }
        const std::string first = args.empty() ? std::string() : args[0];
        std::vector<Install> records;
        if (program == "uv" && first == "add") {
            records = pip_installs(tail(args, 1), "uv");
        } else if ((program == "pip" || program == "pip3") && first == "install") {
            // The program name is passed on as it is, so records of "pip3" keep that name.
            records = pip_installs(tail(args, 1), program);
        } else if (program == "npm" && one_of(first, {"install", "i", "add", "ci"})) {
            records = npm_installs(tail(args, 1), "npm");
        } else if ((program == "yarn" || program == "pnpm") && one_of(first, {"add", "install", "i"})) {
            records = npm_installs(tail(args, 1), program);
        } else if (program == "go" && first == "install") {
            records = go_installs(tail(args, 1));
        } else if (program == "gem" && first == "install") {
            records = gem_installs(tail(args, 1));
        } else if (program == "cargo" && first == "install") {
            records = cargo_installs(tail(args, 1));
        } else if (program == "curl" || program == "wget") {
            const std::string& separator = stages[position].separator;
            // A stage can end in a pipe with nothing after it, as in "curl x |", so the next stage
            // must be known to exist before it is read.
            if ((separator == "|" || separator == "|&") && position + 1 < stages.size()) {
                const std::vector<std::string> next = strip_prefix(stages[position + 1].words);
                // Only a shell that reads the pipe turns the download into an install; "curl u |
                // sudo bash" counts, "curl u | grep x" does not.
                if (!next.empty() && is_script_shell(next[0])) records = script_installs(args);
            } else if (separator == ")" && runs_substitution(stages, position)) {
                records = script_installs(args);
            }
        }
        result.insert(result.end(), std::make_move_iterator(records.begin()), std::make_move_iterator(records.end()));
    }
    return result;
}

}  // namespace

// ---- Records and addresses ---------------------------------------------------------------------------------

std::string_view default_registry(std::string_view manager) {
    for (const ManagerHost& row : DEFAULT_REGISTRY) {
        if (row.manager == manager) return row.host;
    }
    return {};
}

std::string to_string(const Install& install) {
    return "Install(manager=" + support::quoted(install.manager) + ", source=" + support::quoted(install.source) +
           ", package=" + support::quoted(install.package) + ")";
}

std::size_t InstallHash::operator()(const Install& install) const {
    const std::hash<std::string> hash;
    std::size_t value = hash(install.manager);
    // The product is formed before the XOR, so the result depends on the order of the fields and
    // not merely on their values.
    value = value * 1000003U ^ hash(install.source);
    value = value * 1000003U ^ hash(install.package);
    return value;
}

// Writes the record as "pkg:scope/source/package". Source and package are made free of slashes
// first, so the slashes put between them mark the parts clearly.
std::string install_resource(const Install& install, std::string_view scope) {
    std::string package;
    std::size_t position = 0;
    const std::string_view text = install.package;
    while (position < text.size()) {
        const std::size_t start = position;
        // Decoding moves position past the whole code point, so a multi-byte character is either
        // copied complete or replaced by a single "_". The package "a/b c" becomes "a_b_c".
        const char32_t code_point = support::decode_utf8(text, position);
        if (support::is_alnum(code_point) || std::u32string_view(U"._-@+:").find(code_point) != std::u32string_view::npos) {
            package.append(text.substr(start, position - start));
        } else {
            package += '_';
        }
    }
    if (package.empty()) package = "package";
    // The source is a host as the URL reading gives it, which may hold a
    // backslash or white space ("https://a\\b/x"), or slashes (a git address
    // without its colon); it is written as one segment, so that the address is
    // always one that reads back.
    std::string source = install.source.empty() ? std::string(UNKNOWN_SOURCE) : resources::seg(install.source);
    // The search resumes three characters further on, just after the "%2F" written in place of the
    // slash.
    for (std::size_t slash = source.find('/'); slash != std::string::npos; slash = source.find('/', slash + 3))
        source.replace(slash, 1, "%2F");
    return "pkg:" + std::string(scope) + "/" + source + "/" + package;
}

// A test on the text alone: "git@h:o/r" has no "://" but is an address all the same.
bool is_url(std::string_view word) {
    return word.find("://") != std::string_view::npos || word.starts_with("git+") || word.starts_with("git@");
}

std::string host(std::string_view value) {
    std::string text = support::trim(value);
    if (text.starts_with("git+")) text.erase(0, 4);
    if (text.find("://") == std::string::npos) {
        if (text.starts_with("git@")) {
            // In the short git form the host ends at the colon: "git@h:o/r" gives "h".
            const std::string rest = text.substr(4);
            return without_trailing_dots(support::lower(rest.substr(0, rest.find(':'))));
        }
        // With the slashes in front, "h:8080/x" is read as host and port; without them "h" would
        // be taken for a scheme.
        text.insert(0, "//");
    }
    return without_trailing_dots(url_host(read_url(text)));
}

std::string name_of(std::string_view spec_text) {
    std::string spec(spec_text);
    if (is_url(spec)) {
        std::string_view url = spec;
        if (url.starts_with("git+")) url.remove_prefix(4);
        const UrlParts parts = read_url(url);
        std::string last;
        for (const std::string& piece : support::split(parts.path, "/")) {
            if (!piece.empty()) last = piece;
        }
        spec = last.empty() ? std::string("package") : last;
    }
    // The earliest marker decides. A marker that is not found gives npos, which is larger than any
    // length and so loses in min(): "req[sec]>=2" is cut at 3 to "req".
    std::size_t cut = spec.size();
    for (const std::string_view marker : {"==", ">=", "<=", "~=", "!=", ">", "<", "[", ";", " "}) {
        cut = std::min(cut, spec.find(marker));
    }
    spec.resize(cut);
    if (spec.starts_with("@")) {
        const std::size_t next = spec.find('@', 1);
        if (next != std::string::npos) spec.resize(next);
    } else {
        spec.resize(std::min(spec.size(), spec.find('@')));
    }
    // A slash would split the package part of an address, so "@s/p" is recorded as "@s_p".
    std::replace(spec.begin(), spec.end(), '/', '_');
    spec = support::trim(spec);
    return spec.empty() ? std::string("package") : spec;
}

// ---- Command reading ---------------------------------------------------------------------------------------

std::vector<InstallStage> split_pipeline(std::string_view command) {
    std::vector<InstallStage> stages;
    InstallStage current;
    std::vector<std::size_t> open_groups;     // where the stages of each open group begin
    std::optional<std::size_t> closed_group;  // the group a ")" has just ended
    // A group whose output goes down a pipe ("(curl x) | sh", "{ curl x; } | sh")
    // pipes each of its stages.
    const auto pipe_group = [&stages](std::size_t first, const std::string& pipe) {
        for (std::size_t index = first; index < stages.size(); ++index) {
            // A "(" is left as it is, since runs_substitution() needs it to find the command in
            // front of a substitution.
            if (stages[index].separator != "(") stages[index].separator = pipe;
        }
    };
    auto finish = [&](std::string separator) {
        const bool pipe = separator == "|" || separator == "|&";
        // No words since the last ")" means that this separator follows the group itself, not a
        // new stage.
        if (current.words.empty() && closed_group) {
            if (pipe) pipe_group(*closed_group, separator);
            closed_group.reset();
            // A second ")" also closes the group around the first, as in "((a))", so it has to go
            // on to the code below.
            if (separator != ")") return;
        }
        // Words came after the group, so a later pipe no longer concerns it.
        closed_group.reset();
        if (current.words.size() == 1 && current.words[0] == "}") {
            // The end of a group in braces is no command of its own.
            if (!open_groups.empty()) {
                // In "{ curl x; } | sh" the group began at stage 0, so the curl stage changes from
                // ";" to "|".
                if (pipe) pipe_group(open_groups.back(), separator);
                open_groups.pop_back();
            }
            current = InstallStage{};
            return;
        }
        const bool opens = separator == "(";
        const bool closes = separator == ")";
        current.separator = std::move(separator);
        // A separator without words before it makes no stage, so repeated line feeds leave no
        // empty entries.
        if (!current.words.empty()) stages.push_back(std::move(current));
        current = InstallStage{};
        // Taken after the stage before "(" has been stored, so the number is the index of the
        // group's first stage.
        if (opens) open_groups.push_back(stages.size());
        if (closes && !open_groups.empty()) {
            closed_group = open_groups.back();
            open_groups.pop_back();
        }
    };
    std::vector<Token> tokens = read_tokens(command);
    for (std::size_t index = 0; index < tokens.size(); ++index) {
        Token& token = tokens[index];
        if (is_stage_separator(token)) {
            finish(std::move(token.text));
            continue;
        }
        // A redirection is no word of the command ("curl x 2>&1 | sh"); a
        // "<" before "(" opens a process substitution.
        const bool substitution = token.text == "<" && index + 1 < tokens.size() && tokens[index + 1].text == "(";
        if (const std::size_t target = redirection_length(token.text); target > 0 && !substitution) {
            // When the operator fills the whole word, its target is the next token and is skipped
            // too: "> f" drops both, while "2>&1" drops one token.
            if (target == token.text.size() && index + 1 < tokens.size()) ++index;
            continue;
        }
        // A brace opens a group only as the first word of a stage; elsewhere, as in "echo {", it
        // is an argument.
        if (current.words.empty() && token.text == "{") open_groups.push_back(stages.size());
        current.words.push_back(std::move(token.text));
    }
    // The last stage has no separator after it and gets an empty one.
    finish("");
    return stages;
}

// Finds the words of the real command behind wrappers and variable assignments. "sudo A=1
// /usr/bin/pip install x" gives "pip", "install", "x". The result is empty when nothing but such
// words is present, so callers must check before they read the first word.
std::vector<std::string> strip_prefix(const std::vector<std::string>& words) {
    // The classifier's wrapper rules first (sudo -E, env -u NAME, timeout 5, ...),
    // then the plain words this reader has always dropped.
    std::vector<std::string> stripped = resources::strip(words);
    std::size_t start = 0;
    while (start < stripped.size() &&
           (one_of(stripped[start], {"sudo", "env", "exec", "nohup", "time"}) ||
            stripped[start].find('=') != std::string::npos)) {
        ++start;
    }
    if (start >= stripped.size()) return {};
    std::vector<std::string> result = tail(stripped, start);
    // The program is compared by its bare name, so its directory is removed; arguments keep their
    // paths.
    const std::size_t slash = result[0].rfind('/');
    if (slash != std::string::npos) result[0].erase(0, slash + 1);
    return result;
}

// Collects the values of the named options in the order of the arguments, from both "--name value"
// and "--name=value". An option that ends the list without a value adds nothing.
std::vector<std::string> option_values(const std::vector<std::string>& args,
                                       const std::vector<std::string_view>& names) {
    std::vector<std::string> values;
    for (std::size_t index = 0; index < args.size(); ++index) {
        const std::string& word = args[index];
        for (const std::string_view name : names) {
            if (word == name) {
                if (index + 1 < args.size()) values.push_back(args[index + 1]);
            } else if (word.size() > name.size() && word.starts_with(name) && word[name.size()] == '=') {
                values.push_back(word.substr(name.size() + 1));
            }
        }
    }
    return values;
}

// Returns the words that are neither options nor values of the options in valued. With "-v"
// listed, "-v 1.2 rake" gives "rake". The joined form "--version=1.2" is a single word beginning
// with "-" and drops out without skipping its neighbour.
std::vector<std::string> positionals(const std::vector<std::string>& args, std::span<const std::string_view> valued) {
    std::vector<std::string> words;
    bool skip = false;
    for (const std::string& word : args) {
        if (skip) {
            // The value is dropped whatever it looks like, even if it begins with "-".
            skip = false;
            continue;
        }
        if (std::find(valued.begin(), valued.end(), word) != valued.end()) {
            skip = true;
            continue;
        }
        if (word.starts_with("-")) continue;
        words.push_back(word);
    }
    return words;
}

// Pairs each plain package with each source given, because the arguments do not show which index
// will supply it: two packages and two indexes give four records.
std::vector<Install> pip_installs(const std::vector<std::string>& args, std::string_view manager_text) {
    const std::string manager(manager_text);
    const std::vector<std::string> indexes =
        option_values(args, {"-i", "--index-url", "--extra-index-url", "-f", "--find-links"});
    std::vector<std::string> sources;
    for (const std::string& index : indexes) sources.push_back(or_unknown(host(index)));
    // The default index stands in when no source option is given, so the list has at least one
    // entry and no package is lost in the loops below.
    if (sources.empty()) sources.push_back(or_unknown(host(default_registry("pip"))));
    std::vector<Install> records;
    for (const std::string& spec : positionals(args, PIP_VALUED)) {
        if (is_url(spec)) {
            // A package given by URL comes from that address, so the index options do not apply to
            // it.
            records.push_back({manager, or_unknown(host(spec)), name_of(spec)});
            continue;
        }
        const std::string name = name_of(spec);
        for (const std::string& source : sources) records.push_back({manager, source, name});
    }
    for (const std::string& requirement : option_values(args, {"-r", "--requirement"})) {
        // The packages inside a requirements file are not read; the file itself is recorded, for
        // example "reqs/dev.txt" as "requirements:reqs_dev.txt".
        const std::string package = "requirements:" + name_of(requirement);
        for (const std::string& source : sources) records.push_back({manager, source, package});
    }
    return records;
}

// Used for npm, yarn and pnpm. Plain packages share one source, the last --registry or the
// manager's default, while URLs and forge shorthands bring their own host.
std::vector<Install> npm_installs(const std::vector<std::string>& args, std::string_view manager_text) {
    const std::string manager(manager_text);
    const std::vector<std::string> registries = option_values(args, {"--registry"});
    const std::string source =
        or_unknown(registries.empty() ? std::string(default_registry(manager)) : host(registries.back()));
    std::vector<Install> records;
    for (const std::string& spec : positionals(args, NPM_VALUED)) {
        if (is_url(spec)) {
            records.push_back({manager, or_unknown(host(spec)), name_of(spec)});
            continue;
        }
        bool forge = false;
        for (const ManagerHost& shorthand : FORGE_SHORTHANDS) {
            const std::size_t length = shorthand.manager.size();
            // The length test comes first so that the character after the prefix exists. The colon
            // must follow directly, and the rest, such as "o/r", is recorded as "o_r".
            if (spec.size() > length && spec.starts_with(shorthand.manager) && spec[length] == ':') {
                records.push_back({manager, std::string(shorthand.host), name_of(std::string_view(spec).substr(length + 1))});
                forge = true;
                break;
            }
        }
        if (!forge) records.push_back({manager, source, name_of(spec)});
    }
    // "npm ci" or a bare "npm install" names no package but still installs what the project lists,
    // so one record stands for that.
    if (records.empty()) records.push_back({manager, source, "lockfile"});
    return records;
}

// Throws support::ValueError when the command's quoting or a URL in it cannot be read.
std::vector<Install> parse_install(std::string_view command) { return read_stages(split_pipeline(command)); }

// Takes words that are already split, as a single stage with no separator. No pipe can follow it,
// so curl and wget give no records here, and an operator among the words is a plain argument.
std::vector<Install> parse_install(const std::vector<std::string>& words) {
    return read_stages({InstallStage{words, ""}});
}

}  // namespace quelt_local::installs
