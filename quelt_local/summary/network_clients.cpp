// The sentences of programs that talk to another computer: the HTTP clients
// (host, forced method, files downloaded, files and command output sent, an
// authorization header or credentials) and the SSH family (host, jump host,
// which way a copy goes, and the remote command summarised in turn). Header
// texts, passwords, cookies, tokens, proxies, keys and SSH options never
// reach the line.

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/resources/tables.h"
#include "quelt_local/summary/command_line.h"
#include "quelt_local/summary/flags.h"
#include "quelt_local/summary/generic.h"
#include "quelt_local/summary/patterns.h"
#include "quelt_local/summary/summarisers.h"
#include "quelt_local/summary/tables.h"
#include "support/text.h"

namespace quelt_local::summary {

namespace {

// Options of the HTTP clients that take a value. For wget "-O" names the
// output document; for curl (and the others) it is the remote-name switch
// and takes none, so they read the table without it.
inline constexpr std::string_view CURL_VALUED[] = {
    "-o",          "--output",        "-H",         "--header",     "-X",          "--request",
    "-u",          "--user",          "-A",         "--user-agent", "-e",          "--referer",
    "-O",          "--output-document", "-w",       "--write-out",  "-d",          "--data",
    "--data-raw",  "--data-binary",   "--data-urlencode", "-F",     "--form",      "-T",
    "--upload-file", "--post-data",   "--post-file", "--body-data", "--body-file", "--json",
    "--resolve",   "--connect-to",    "-x",         "--proxy",      "-b",          "--cookie",
    "-c",          "--cookie-jar",    "--max-time", "-m",           "--retry",     "--cacert",
    "--cert",      "--key",           "--oauth2-bearer", "-K",      "--config",    "--connect-timeout",
    "-r",          "--range"};
// With "-O" left in the table, the URL after curl's "-O" would be taken as the option's value and
// would be lost from the operands, where web_summary looks for hosts.
inline constexpr auto CURL_VALUED_WITHOUT_O = flags_without(CURL_VALUED, "-O");

// Single-letter options of ssh, scp and sftp that take a value, then rsync's.
inline constexpr std::string_view SSH_VALUED[] = {"-i", "-p", "-P", "-o", "-l", "-F", "-J", "-e",
                                                  "-L", "-R", "-D", "-W", "-b", "-c", "-E", "-S"};
// One table serves ssh and the copying programs alike, because remote_summary passes it whatever
// the program is.
inline constexpr auto REMOTE_VALUED =
    flags_with(SSH_VALUED, std::array<std::string_view, 5>{"-e", "--rsh", "--exclude", "--include", "--filter"});

// web_summary takes these out of the shown flags and writes the method into the head instead. A
// method outside WEB_SHOWN_METHODS is therefore left off the line altogether.
inline constexpr std::string_view WEB_METHOD_FLAGS[] = {"-X", "--request"};
inline constexpr std::string_view WEB_SHOWN_METHODS[] = {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD"};
inline constexpr std::string_view WEB_OUTPUT_FLAGS[] = {"-o", "--output", "-O", "--output-document"};
// Outputs that leave no file behind: standard output and the null device.
inline constexpr std::string_view WEB_NULL_OUTPUTS[] = {"-", "/dev/null"};
// The order of this list is the order of the "sends" facts, whatever the order on the command
// line, and each flag adds at most one fact.
inline constexpr std::string_view WEB_DATA_FLAGS[] = {"-d",   "--data",        "--data-binary", "--data-raw",
                                                      "--data-urlencode", "-T", "--upload-file", "-F",
                                                      "--form", "--post-file", "--body-file"};
// The value of these flags is itself a file name and needs no "@". They must also stand in
// WEB_DATA_FLAGS, since that is the list web_summary walks.
inline constexpr std::string_view WEB_FILE_FLAGS[] = {"-T", "--upload-file", "--post-file", "--body-file"};
inline constexpr std::string_view WEB_HEADER_FLAGS[] = {"-H", "--header"};

inline constexpr std::size_t WEB_MAX_HOSTS = 3;
inline constexpr std::size_t REMOTE_MAX_UPLOADS = 2;

// A form field that names a file: "name=@file".
inline constexpr std::string_view WEB_FORM_FILE = "=@";

// The file a data value sends: after "=@", else without leading "@".
std::string web_sent_file(std::string_view value) {
    // The "=@" test comes first so that a form field loses its name: "doc=@report.pdf" gives
    // "report.pdf". "@body.json" gives "body.json", and a plain name comes back unchanged.
    if (const std::size_t at = value.find(WEB_FORM_FILE); at != std::string_view::npos) {
        return std::string(value.substr(at + WEB_FORM_FILE.size()));
    }
    while (value.starts_with("@")) value.remove_prefix(1);
    return std::string(value);
}

// A user name and its "@" dropped: "deploy@build-box" gives "build-box".
std::string remote_host_part(std::string_view word) {
    // The last "@" is the one that counts, so a user name holding an "@" itself is dropped whole.
    // A word without any is kept as it is.
    const std::size_t at = word.rfind('@');
    return std::string(at == std::string_view::npos ? word : word.substr(at + 1));
}

// A leading "/" or "." settles that the word is local before the pattern is asked, so "./a:b" is a
// path here and not a host followed by a colon.
bool remote_is_operand(std::string_view word) {
    return !word.starts_with("/") && !word.starts_with(".") && matches_at_start(REMOTE_OPERAND, word);
}

// The first operand is the destination and the rest are the remote command. "ssh -J ops@gate,mid
// deploy@box make test" gives the target "box", the fact "via gate", and "runs" followed by the
// summary of "make test" if there is one.
void remote_ssh(Sentence& sentence, const Args& read, const Where& where, int depth) {
    if (read.rest.empty()) return;
    sentence.target.push_back(remote_host_part(read.rest.front()));
    if (const std::optional<std::string> jump = value_given(read, {"-J"})) {
        // The first hop of "-J a,b", without its user.
        sentence.facts.push_back("via " + remote_host_part(std::string_view(*jump).substr(0, jump->find(','))));
    }
    // The limit ends the recursion of ssh within ssh. Beyond it the host and the jump host are
    // still named and only the command is left out.
    if (read.rest.size() < 2 || depth >= MAX_NESTED_LEVEL) return;
    const std::vector<std::string> command(read.rest.begin() + 1, read.rest.end());
    // The words are joined by single spaces and parsed afresh, much as ssh hands them to the
    // remote shell as one string.
    const std::string inner = shell(support::join(command, " "), where.context(), where.cwd(), depth + 1);
    if (!inner.empty()) sentence.facts.push_back("runs " + inner);
}

// Splits the operands into local and remote ones and tells the direction from the position of the
// first remote one. Only that first remote operand gives a host; later ones are merely kept out of
// the local list.
void remote_copy(Sentence& sentence, const Args& read, const Where& where) {
    std::optional<std::size_t> first_remote;
    std::vector<std::string> local;
    for (std::size_t index = 0; index < read.rest.size(); ++index) {
        if (remote_is_operand(read.rest[index])) {
            if (!first_remote) first_remote = index;
        } else {
            local.push_back(read.rest[index]);
        }
    }
    // The last path is the destination and goes to writes, while those before it are the sources
    // and become targets.
    if (!first_remote) {
        // A copy between local paths.
        for (std::size_t index = 0; index + 1 < local.size(); ++index) sentence.target.push_back(where.path(local[index]));
        if (!local.empty()) sentence.writes.push_back(where.path(local.back()));
        return;
    }
    const std::string_view remote = read.rest[*first_remote];
    sentence.target.push_back(remote_host_part(remote.substr(0, remote.find(':'))));
    // A remote operand that is not last is a source. In "box:/a ./b" it has index 0, and 1 differs
    // from 2, so the copy comes down to "./b"; in "./a box:/b" it has index 1, and 2 equals 2, so
    // the copy goes up. With no local word, as in "sftp box" or a copy between two hosts, just the
    // host is named.
    const bool down = *first_remote + 1 != read.rest.size() && !local.empty();
    if (down) {
        sentence.arrow = ARROW_FROM;
        sentence.writes.push_back(where.path(local.back()));
    } else if (!local.empty()) {
        std::vector<std::string> uploads;
        for (std::size_t index = 0; index < local.size() && index < REMOTE_MAX_UPLOADS; ++index) {
            uploads.push_back(where.path(local[index]));
        }
        // Uploads are facts and not writes, because no local file changes. Of three local files
        // the first two are named.
        sentence.facts.push_back("uploads " + support::join(uploads, ", "));
    }
}

}  // namespace

// Parses the arguments once and then fills the sentence in a fixed order: flags, method, hosts,
// files written, files sent, and last the signs of authorization. Header and credential values are
// only tested at the end, and the facts they lead to are fixed words.
std::optional<Sentence> web_summary(std::string_view prog, const std::vector<std::string>& args, const Where& where,
                                    Assignments&, int) {
    const std::span<const std::string_view> valued = prog == "wget"
                                                          ? std::span<const std::string_view>(CURL_VALUED)
                                                          : std::span<const std::string_view>(CURL_VALUED_WITHOUT_O);
    const Args read(args, {.depth = 0, .valued = valued, .prog = prog});
    Sentence sentence{std::string(prog)};
    // Upper-casing lets "-X post" match the list and be shown as "POST"; without the option the
    // method is empty and nothing is added to the head.
    const std::string method = support::upper(read.val({"-X", "--request"}).value_or(""));
    for (std::string& flag : read.shown()) {
        if (!is_one_of(WEB_METHOD_FLAGS, flag)) sentence.flags.push_back(std::move(flag));
    }
    if (is_one_of(WEB_SHOWN_METHODS, method)) sentence.head += " -X " + method;

    for (const std::string& word : read.rest) {
        // The limit counts hosts that were recognised, so operands that name none do not use it
        // up.
        if (sentence.target.size() == WEB_MAX_HOSTS) break;
        if (std::optional<std::string> name = host(word)) sentence.target.push_back(std::move(*name));
    }
    for (const std::string_view flag : WEB_OUTPUT_FLAGS) {
        // Each spelling is looked up by itself, so a command that gives two of them has both files
        // reported.
        const std::optional<std::string> output = value_given(read, {flag});
        if (output && !is_one_of(WEB_NULL_OUTPUTS, *output) && is_pathish(*output)) {
            sentence.writes.push_back(where.path(*output));
        }
    }
    for (const std::string_view flag : WEB_DATA_FLAGS) {
        const std::optional<std::string> value = read.val({flag});
        if (!value) continue;
        // A file is recognised by a mark in the value or by the flag alone. Inline data such as
        // "a=1" has neither and is skipped, so it is not repeated in the sentence.
        const bool names_file = value->starts_with("@") || value->find(WEB_FORM_FILE) != std::string::npos ||
                                is_one_of(WEB_FILE_FLAGS, flag);
        if (!names_file) continue;
        const std::string file = web_sent_file(*value);
        // A lone "-" is standard input, as in "-d @-", and names no file.
        if (file.empty() || file == "-") continue;
        if (is_pathish(file)) {
            sentence.facts.push_back("sends " + where.path(file));
        } else if (file.starts_with(resources::SUBST_PLACEHOLDER)) {
            sentence.facts.emplace_back("sends command output");
        }
    }
    std::vector<std::string> headers;
    for (const std::string_view flag : WEB_HEADER_FLAGS) {
        const auto found = read.multi.find(std::string(flag));
        if (found != read.multi.end()) headers.insert(headers.end(), found->second.begin(), found->second.end());
    }
    // The headers are joined for a single search, since the option can be repeated, and only
    // whether the pattern occurs is kept.
    if (found_in(AUTH_HEADER, support::join(headers, " "))) sentence.facts.emplace_back("auth header");
    if (value_given(read, {"-u", "--user"}) || value_given(read, {"--oauth2-bearer"})) {
        sentence.facts.emplace_back("credentials");
    }
    return sentence;
}

// ssh is read as a host with a command, and any other program as a copy. The depth matters to ssh
// alone, because only a remote command is summarised in turn.
std::optional<Sentence> remote_summary(std::string_view prog, const std::vector<std::string>& args,
                                       const Where& where, Assignments&, int depth) {
    const Args read(args, {.depth = 0, .valued = REMOTE_VALUED, .prog = prog});
    Sentence sentence{std::string(prog)};
    sentence.flags = read.shown();
    if (prog == "ssh") {
        remote_ssh(sentence, read, where, depth);
    } else {
        remote_copy(sentence, read, where);
    }
    return sentence;
}

}  // namespace quelt_local::summary
