/*
 * Reads the words of one pipeline stage and returns actions, sorted by program name into an HTTP
 * branch and a remote-shell branch. The HTTP branch first takes option clusters apart for curl and
 * wget, decides from the options whether data is sent, and turns addresses into actions. It then
 * appends the files read or written, and raises the egress actions for secret headers, uploaded
 * files and long queries. Those later passes change actions already in the list, so the addresses
 * must be handled first. The remote branch stops at the first operand that can be a host and
 * builds one egress action from it.
 */
#include "quelt_local/resources/network_commands.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "quelt_local/resources/addresses.h"
#include "quelt_local/resources/hosts.h"
#include "quelt_local/resources/operands.h"
#include "quelt_local/resources/tables.h"
#include "support/errors.h"
#include "support/regex.h"
#include "support/text.h"
#include "support/url.h"

namespace quelt_local::resources {

namespace {

constexpr WordSet<6> HTTP_CLIENTS{{"curl", "wget", "http", "https", "xh", "httpie"}};
constexpr WordSet<2> SCHEMELESS_CLIENTS{{"curl", "wget"}};
// Together with SCHEMELESS_CLIENTS this covers HTTP_CLIENTS. A program added there but to neither
// of these sets would get no cluster splitting, no method word and no address without a scheme.
constexpr WordSet<4> METHOD_WORD_CLIENTS{{"http", "https", "xh", "httpie"}};
constexpr WordSet<7> REMOTE_CLIENTS{{"ssh", "scp", "sftp", "nc", "ncat", "telnet", "mosh"}};

// Options of HTTP clients whose value is the next word: never a target.
constexpr std::array<std::string_view, 28> HTTP_VALUED = {
    "-o",          "--output",    "-H",          "--header",      "-X",              "--request", "-u",
    "--user",      "-A",          "-e",          "-O",            "--output-document", "-w",      "--write-out",
    "-d",          "--data",      "--data-raw",  "--data-binary", "--data-urlencode", "-F",        "--form",
    "-T",          "--upload-file", "--post-data", "--post-file", "--body-data",     "--body-file", "--json"};

// The short options of curl and wget that take a value: in a cluster such as
// -sSo the first of them takes the rest of the cluster, or the next word.
constexpr std::string_view CURL_VALUED_LETTERS = "oHXuAewdFT";
// Has the letter O on top of curl's letters, in step with http_valued. For wget "-qOout" gives
// "-q", "-O", "out", while for curl "-OL" must come apart as the two flags "-O" and "-L".
constexpr std::string_view WGET_VALUED_LETTERS = "oHXuAewdFTO";

constexpr WordSet<3> SENDING_METHOD_WORDS{{"POST", "PUT", "PATCH"}};
constexpr std::array<std::string_view, 4> OUTPUT_OPTIONS = {"-o", "--output", "-O", "--output-document"};

// Options of remote shells and copies whose value is the next word.
constexpr std::array<std::string_view, 8> REMOTE_VALUED = {"-i", "-p", "-P", "-o", "-l", "-F", "-J", "-e"};

// Characters of a query string beyond which it counts as carrying data.
constexpr std::size_t LONG_QUERY = 64;

// The pattern is compiled on the first call and kept. It asks for a non-space character after the
// colon, so "Cookie:" without a value does not match.
const support::Regex& secret_header() {
    static const support::Regex pattern(R"((?i)\s*(authorization|x-api-key|api-key|cookie)\s*:\s*\S)");
    return pattern;
}

// The pattern is built inside the try as well, so an error from compiling it and one from matching
// are both answered here and do not end the reading of the stage.
bool matches_secret_header(const std::string& header) {
    try {
        return secret_header().match(header).has_value();
    } catch (const support::RegexError&) {
        return false;
    }
}

// The "=" after the flag is required: "--data=x" counts, but a longer option that merely begins
// with "--data" does not. A joined "-dtext" is recognised because separated_options has already
// split it for curl and wget.
bool sends_with_option(const std::string& word) {
    for (const std::string_view flag : UPLOAD_FLAGS) {
        if (word == flag) return true;
        if (word.size() > flag.size() && word.starts_with(flag) && word[flag.size()] == '=') return true;
    }
    return false;
}

// Without "://" a curl or wget word needs a dot before its first slash: "example.com/a" passes,
// "out/file.txt" does not, since "out" has no dot. Words that start like a path are refused first,
// because "./a" would pass the dot test.
bool is_target(std::string_view program, const std::string& word) {
    if (word.find("://") != std::string::npos) return true;
    if (!SCHEMELESS_CLIENTS.contains(program)) return false;
    if (word.starts_with(".") || word.starts_with("/") || word.starts_with("~")) return false;
    const std::string_view before_slash = std::string_view(word).substr(0, word.find('/'));
    return before_slash.find('.') != std::string_view::npos;
}

// Covers standard output, the null device and an option standing where the value was expected, so
// none of these becomes a file write.
bool names_no_file(const std::string& value) {
    return value.empty() || value == "-" || value == "/dev/null" || value.starts_with("-");
}

// Touches the egress actions present at the time of the call and leaves file actions alone, so it
// has to run after the addresses have been added.
void mark_upload(std::vector<Action>& actions, std::string_view extra_flag = {}) {
    for (Action& action : actions) {
        if (action.kind != kind::EGRESS) continue;
        action.verb = "egress";
        action.detail.set(detail_key::UPLOAD, true);
        if (!extra_flag.empty()) action.detail.set(extra_flag, true);
    }
}

// The valued options of an HTTP client: for curl "-O" takes no value (it
// names the output after the address), for wget it names the output file.
std::vector<std::string_view> http_valued(std::string_view program) {
    std::vector<std::string_view> valued(HTTP_VALUED.begin(), HTTP_VALUED.end());
    if (program == "curl") std::erase(valued, "-O");
    return valued;
}

// The words of a curl or wget stage with every short-option cluster taken
// apart: "-sSo out.txt" gives "-s", "-S", "-o", "out.txt" and "-ofile" gives
// "-o", "file". The value of a valued option is kept as it stands.
std::vector<std::string> separated_options(std::string_view program, const std::vector<std::string>& args,
                                           const std::vector<std::string_view>& valued) {
    const std::string_view letters = program == "wget" ? WGET_VALUED_LETTERS : CURL_VALUED_LETTERS;
    std::vector<std::string> words;
    words.reserve(args.size());
    for (std::size_t index = 0; index < args.size(); ++index) {
        const std::string& word = args[index];
        const bool valued_word = std::find(valued.begin(), valued.end(), word) != valued.end();
        // A valued option is tested before the cluster rule, so its value is copied unsplit even
        // when it begins with "-". Long options, two-character words and plain words also pass
        // through whole.
        if (valued_word || word.size() <= 2 || word[0] != '-' || word[1] == '-') {
            words.push_back(word);
            if (valued_word && index + 1 < args.size()) words.push_back(args[++index]);
            continue;
        }
        // For "-sSo" followed by "out.txt", "s" and "S" become flags; "o" takes a value and is the
        // last letter, so the next word is consumed, and the raised index keeps the outer loop
        // from reading it again.
        for (std::size_t letter = 1; letter < word.size(); ++letter) {
            words.push_back({'-', word[letter]});
            if (letters.find(word[letter]) == std::string_view::npos) continue;
            if (letter + 1 < word.size()) {
                words.push_back(word.substr(letter + 1));
            } else if (index + 1 < args.size()) {
                words.push_back(args[++index]);
            }
            // What follows a valued letter is its value, not further flags, so the cluster ends
            // here.
            break;
        }
    }
    return words;
}

// The local file a "file:" address names (host empty or "localhost"), its
// percent escapes decoded; none for any other address.
std::optional<std::string> file_url_path(std::string_view word) {
    if (word.size() < 5 || support::ascii_lower(word.substr(0, 5)) != "file:") return std::nullopt;
    try {
        const support::SplitResult parts = support::urlsplit(word);
        if (parts.scheme != "file") return std::nullopt;
        if (!parts.netloc.empty() && support::ascii_lower(parts.netloc) != "localhost") return std::nullopt;
        std::string path = support::unquote(parts.path);
        if (path.empty()) return std::nullopt;
        return path;
    } catch (const support::ValueError&) {
        return std::nullopt;
    }
}

std::vector<Action> http_stage(std::string_view program, const std::vector<std::string>& given,
                               const Context& context, SecretTest has_secret) {
    const std::string native(program);
    const std::vector<std::string_view> valued = http_valued(program);
    const std::vector<std::string> args =
        SCHEMELESS_CLIENTS.contains(program) ? separated_options(program, given, valued) : given;
    // Settled before any action is built, because url_action receives it for each address.
    bool upload = false;
    for (const std::string& word : args) {
        if (sends_with_option(word)) upload = true;
    }
    if (const std::optional<std::string> method = opt(args, {"-X", "--request", "--method"})) {
        if (tables::SENDING_METHODS.contains(support::upper(*method))) upload = true;
    }
    if (METHOD_WORD_CLIENTS.contains(program) && !args.empty() &&
        SENDING_METHOD_WORDS.contains(support::upper(args.front()))) {
        upload = true;
    }

    std::vector<Action> actions;
    std::vector<std::string> targets = positionals(args, Words(valued));
    // An address joined to its option begins with a dash and is no operand, so it is added here; 6
    // is the length of "--url=".
    for (const std::string& word : args) {
        if (word.starts_with("--url=")) targets.push_back(word.substr(6));
    }
    // httpie's URL is its first operand after an optional method word, and
    // may be written without a scheme ("example.com/a" is http://, https://
    // for the https program; ":3000/a" is localhost).
    if (METHOD_WORD_CLIENTS.contains(program)) {
        const auto method = [](const std::string& word) {
            return !word.empty() && std::all_of(word.begin(), word.end(), [](char letter) { return letter >= 'A' && letter <= 'Z'; });
        };
        // Steps over a leading word made of capital letters: in "GET example.com/a" the address is
        // at index 1, without the method at index 0.
        const std::size_t at = !targets.empty() && method(targets.front()) ? 1 : 0;
        if (at < targets.size() && targets[at].find("://") == std::string::npos) {
            const std::string& word = targets[at];
            const std::string scheme = program == "https" ? "https://" : "http://";
            if (word.starts_with(":")) {
                targets.push_back(scheme + "localhost" + word);
            } else if (is_target("curl", word)) {
                // Borrows curl's rule, since is_target refuses a word without a scheme for these
                // programs. For the same reason the bare word left in the list yields nothing, and
                // the copy with the scheme gives the action. The new text is complete before
                // push_back can move the strings that `word` refers to.
                targets.push_back(scheme + word);
            }
        }
    }
    for (const std::string& word : targets) {
        if (!is_target(program, word)) continue;
        if (std::optional<std::string> path = file_url_path(word)) {
            actions.push_back(file(*path, "read", context, native));
        } else if (std::optional<Action> action = url_action(word, native, upload)) {
            actions.push_back(std::move(*action));
        }
    }

    for (const std::string_view option : OUTPUT_OPTIONS) {
        // curl's "-O" has no value, so looking one up would report the address after it as a file
        // being written.
        if (option == "-O" && program == "curl") continue;
        const std::optional<std::string> value = opt(args, {option});
        if (value && !names_no_file(*value)) actions.push_back(file(*value, "write", context, native));
    }

    // For "-d @body.json" this gives a read of "body.json". A name that begins with
    // SUBST_PLACEHOLDER gives no read.
    for (const std::string& word : args) {
        // "@-" reads standard input, not a file named "-".
        if (word.size() > 1 && word.starts_with("@") && word != "@-" &&
            !std::string_view(word).substr(1).starts_with(SUBST_PLACEHOLDER)) {
            actions.push_back(file(std::string_view(word).substr(1), "read", context, native));
        }
    }

    for (std::size_t index = 0; index < args.size(); ++index) {
        const std::string& word = args[index];
        std::optional<std::string> header;
        if ((word == "-H" || word == "--header") && index + 1 < args.size()) {
            header = args[index + 1];
        } else if (word.starts_with("--header=")) {
            header = word.substr(word.find('=') + 1);
        }
        if (!header) continue;
        // has_secret may be null and is tested before the call. One credential header marks all
        // the egress actions of the stage, whatever the request method, because a header is not
        // tied to one address.
        if ((has_secret != nullptr && has_secret(*header)) || matches_secret_header(*header)) {
            mark_upload(actions, detail_key::SECRET_HEADER);
        }
    }

    // The two lookups are separate, so a stage that uses both kinds of option gives a read for
    // each file.
    const std::optional<std::string> upload_files[] = {opt(args, {"-T", "--upload-file"}), opt(args, {"--post-file"})};
    for (const std::optional<std::string>& value : upload_files) {
        if (!value || value->empty() || *value == "-" || value->starts_with("-")) continue;
        actions.push_back(file(*value, "read", context, native));
        mark_upload(actions);
    }

    for (const std::string& word : args) {
        const std::size_t marker = word.find("=@");
        // In "file=@photo.png" the marker is at 4 and the name starts at 6. A word that ends right
        // after "=@" names no file and is passed over.
        if (marker == std::string::npos || marker + 2 >= word.size()) continue;
        actions.push_back(file(std::string_view(word).substr(marker + 2), "read", context, native));
    }

    for (Action& action : actions) {
        if (action.kind != kind::EGRESS || action.detail.is_set(detail_key::UPLOAD)) continue;
        if (!action.host || action.host->empty()) continue;
        std::string_view query;
        // Takes the first word that holds both a "?" and the host of this action, so one address's
        // query is not counted against another host. With no such word the query stays empty and
        // its length is 0.
        for (const std::string& word : args) {
            const std::size_t mark = word.find('?');
            if (mark == std::string::npos || word.find(*action.host) == std::string::npos) continue;
            query = std::string_view(word).substr(mark + 1);
            break;
        }
        // Counted in characters, not bytes: a query of 64 leaves the action as it is, 65 marks it.
        if (support::code_point_length(query) > LONG_QUERY) {
            action.verb = "egress";
            action.detail.set(detail_key::UPLOAD, true);
            action.detail.set(detail_key::LONG_QUERY, true);
        }
    }
    return actions;
}

// decode_utf8 advances `position`, which is what ends the loop. An empty text gives true;
// remote_stage tests for that case itself.
bool all_decimal(std::string_view text) {
    std::size_t position = 0;
    while (position < text.size()) {
        if (!support::is_decimal(support::decode_utf8(text, position))) return false;
    }
    return true;
}

// A colon marks a remote operand unless the word starts like a path: "web1:/tmp/a" is remote,
// "./a:b" is local.
bool is_local_copy_word(const std::string& word) {
    return word.find(':') == std::string::npos || word.starts_with("/") || word.starts_with(".") ||
           word.starts_with("~");
}

std::vector<Action> remote_stage(std::string_view program, const std::vector<std::string>& args,
                                 const Context& context) {
    const bool copy = program == "scp";
    const std::vector<std::string> words = positionals(args, Words(REMOTE_VALUED));
    std::optional<std::size_t> remote_index;
    std::string host;
    // In "scp deploy@web1:/tmp/a ./a" the first word is cut to "deploy@web1", then to "web1".
    // Later words are not looked at, so the command given to ssh is not mistaken for a host.
    for (std::size_t index = 0; index < words.size(); ++index) {
        const std::string& word = words[index];
        std::string_view target = word;
        if (copy) {
            if (is_local_copy_word(word)) continue;
            target = target.substr(0, target.find(':'));
        }
        if (const std::size_t at = target.rfind('@'); at != std::string_view::npos) target = target.substr(at + 1);
        while (!target.empty() && (target.front() == '[' || target.front() == ']')) target.remove_prefix(1);
        while (!target.empty() && (target.back() == '[' || target.back() == ']')) target.remove_suffix(1);
        std::string candidate = support::lower(target);
        // A plain number such as "8080" is passed over so that it does not become the host, and so
        // is a word with a slash.
        if (candidate.empty() || all_decimal(candidate) || candidate.find('/') != std::string::npos) continue;
        remote_index = index;
        host = std::move(candidate);
        break;
    }
    if (!remote_index) return {};

    // The last operand of scp is the destination. A remote operand before it means data comes in:
    // index 0 of two words is a download, index 1 an upload.
    const bool down = copy && *remote_index + 1 != words.size();
    Detail detail;
    // The key is present even when false, as for ssh, so readers must test its value and not its
    // presence. For sftp it is true, because `down` can hold for scp alone.
    detail.set(detail_key::UPLOAD, (program == "scp" || program == "sftp") && !down);
    if (down) detail.set(detail_key::DOWNLOAD, true);
    std::vector<Action> actions;
    // The "ssh:" prefix is shared by all the remote programs; the native field tells which one
    // ran.
    actions.emplace_back(std::string(kind::EGRESS), "ssh:" + scope(host), down ? "read" : "egress",
                         std::string(program), std::nullopt, host, std::move(detail));
    if (down && is_local_copy_word(words.back())) {
        actions.push_back(file(words.back(), "write", context, program));
    }
    return actions;
}

}  // namespace

std::vector<Action> egress_stage(std::string_view program, const std::vector<std::string>& args,
                                 const Context& context, SecretTest has_secret) {
    // The two families have no program in common, so the order of the tests does not matter.
    // has_secret goes to the HTTP branch alone, where headers are read.
    if (HTTP_CLIENTS.contains(program)) return http_stage(program, args, context, has_secret);
    if (REMOTE_CLIENTS.contains(program)) return remote_stage(program, args, context);
    return {};
}

}  // namespace quelt_local::resources
