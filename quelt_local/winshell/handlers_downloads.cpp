/*
 * Reads command stages that move files over the network or run code through Windows' own programs,
 * and turns them into actions without running anything. Each reader sorts the words of one stage
 * into addresses, files and options, then reports them through the Parse it is given, which holds
 * all the state. Files that a download writes are also marked in parse.downloaded, and the
 * addresses of curl and wget are kept in parse.fetched. read_curl hands the stage to
 * read_web_request when its words show that PowerShell's alias is meant, and read_bitsadmin sends
 * an embedded command back through Parse::nested.
 */
#include "quelt_local/winshell/handlers_downloads.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "quelt_local/resources/model.h"
#include "quelt_local/resources/tables.h"
#include "quelt_local/winshell/binding.h"
#include "quelt_local/winshell/environment.h"
#include "quelt_local/winshell/handlers_remote.h"
#include "quelt_local/winshell/parse.h"
#include "quelt_local/winshell/winshell.h"
#include "support/text.h"

namespace quelt_local::winshell {

namespace patterns {
using resources::LazyRe;
// Finds paths embedded in longer text. A match must start with a drive, a variable reference, "~"
// or a dot folder followed by a slash, and it runs to the next quote, space or closing mark:
// "@{f=gc C:\a\b.txt}" yields "C:\a\b.txt", because "}" ends it.
constinit const LazyRe PATH_IN_TEXT{
    R"re((?i)(?:[A-Za-z]:[\\/]|%\w+%[\\/]|\$env:\w+[\\/]|\$HOME[\\/]|~[\\/]|\.{1,2}[\\/])[^'"\s;,)}|]+)re"};
// Matches only the three characters "/i:" or "/u:" in front of a value, so the end of the match is
// where the value starts.
constinit const LazyRe SCRIPTLET_SWITCH{R"re((?i)^/[iu]:)re"};
// Matches a leading "library.dll,Entry" with the blanks after it, for a quoted word that holds
// both the entry point and its address.
constinit const LazyRe ENTRY_POINT{R"re(^(?:[A-Za-z0-9_.]+\.dll,[A-Za-z0-9_@]+\s*))re"};
// Without a slash anywhere in it, a word needs one of these extensions at its very end to count as
// a file.
constinit const LazyRe LOADED_FILE{R"re([\\/]|\.(?:dll|hta|sct|js|vbs)$)re"};
}  // namespace patterns

// A pattern added above must be listed here as well, or callers of this function will not see it.
// The pointers stay valid because the patterns have static storage.
std::vector<const resources::LazyRe*> download_patterns() {
    using namespace patterns;
    return {&PATH_IN_TEXT, &SCRIPTLET_SWITCH, &ENTRY_POINT, &LOADED_FILE};
}

namespace {

namespace key = resources::detail_key;

// ---- Tables --------------------------------------------------------------------------------------

// Parameters of PowerShell's web-request commands: a curl or wget stage that
// carries one of them is PowerShell's alias, not the program.
constexpr resources::WordSet<14> WEB_ALIAS_PARAMETERS{{
    "-uri", "-method", "-body", "-infile", "-outfile", "-headers", "-usebasicparsing", "-contenttype", "-useragent",
    "-credential", "-form", "-timeoutsec", "-passthru", "-skipcertificatecheck",
}};

// The output options of curl and wget that take the next word, and those written with "=".
constexpr std::array<std::string_view, 4> OUTPUT_OPTIONS = {"-o", "--output", "-O", "--output-document"};
// The "=" belongs to each prefix, so one word can match at most one of the two.
constexpr std::array<std::string_view, 2> OUTPUT_PREFIXES = {"--output=", "--output-document="};

// The web request's parameters.
constexpr std::array<std::string_view, 29> WEB_VALUED = {
    "uri", "method", "body", "infile", "outfile", "headers", "contenttype", "useragent", "credential", "token",
    "authentication", "proxy", "form", "websession", "sessionvariable", "timeoutsec", "maximumredirection",
    "maximumretrycount", "retryintervalsec", "certificate", "certificatethumbprint", "certificatepassword",
    "proxycredential", "transferencoding", "httpversion", "sslprotocol", "statuscodevariable",
    "responseheadersvariable", "custommethod"};
// These take no value, so a word after one of them must stay positional: read_web_request falls
// back to the first positional word for the address. When adding a name, raise the array size too;
// a size larger than the list would leave empty names at the end.
constexpr std::array<std::string_view, 12> WEB_SWITCHES = {
    "usebasicparsing", "passthru", "skipcertificatecheck", "allowunencryptedauthentication", "resume",
    "skiphttperrorcheck", "usedefaultcredentials", "preservehttpmethodonredirect", "disablekeepalive",
    "skipheadervalidation", "nobodyprogressindicator", "allowinsecureredirect"};

// Request methods that send data, compared upper-cased.
constexpr resources::WordSet<4> SENDING_METHODS{{"POST", "PUT", "PATCH", "DELETE"}};

// A query longer than this many characters is taken to carry data out.
constexpr std::size_t LONG_QUERY_CHARACTERS = 64;

// Start-BitsTransfer's parameters.
constexpr std::array<std::string_view, 12> BITS_VALUED = {
    "source",     "destination",    "transfertype", "displayname", "description",   "priority",
    "credential", "authentication", "proxyusage",   "proxylist",   "retryinterval", "retrytimeout"};
constexpr std::array<std::string_view, 2> BITS_SWITCHES = {"asynchronous", "dynamic"};

// certutil's verbs by group, whole lower-cased words.
constexpr resources::WordSet<6> CERTUTIL_URL_FETCH{
    {"-urlcache", "/urlcache", "-verifyctl", "/verifyctl", "-url", "/url"}};
// Lookups compare whole words, so the dash and slash spellings are separate entries.
constexpr resources::WordSet<3> CERTUTIL_KEY_EXPORT{{"-exportpfx", "/exportpfx", "-exportkey"}};
constexpr resources::WordSet<6> CERTUTIL_STORE_CHANGE{
    {"-addstore", "/addstore", "-installcert", "/installcert", "-delstore", "/delstore"}};
constexpr resources::WordSet<6> CERTUTIL_ENCODER{
    {"-encode", "/encode", "-decode", "/decode", "-encodehex", "-decodehex"}};

// bitsadmin's notification option and its empty-argument word.
constexpr std::string_view NOTIFY_COMMAND = "/setnotifycmdline";
constexpr std::string_view BITSADMIN_NULL = "NULL";

// What the proxy-execution programs report.
constexpr std::string_view MEMORY_DUMP_ITEM = "lsass-dump";
constexpr std::string_view MEMORY_DUMP_NATIVE = "rundll32 comsvcs.dll MiniDump";
constexpr std::string_view CREDENTIAL_MANAGER_ITEM = "credential-manager";
constexpr std::string_view CREDENTIAL_MANAGER_NATIVE = "rundll32 keymgr.dll";

bool holds_url(std::string_view word) { return word.find("://") != std::string_view::npos; }

// The comparison is exact, so the words must already be in the case of the set; the certutil
// reader passes lowered words.
bool any_in(const Words& words, const auto& set) {
    return std::any_of(words.begin(), words.end(), [&set](const std::string& word) { return set.contains(word); });
}

// Keeps the number and order of the words, so an index found in the result also fits the original
// list. read_bitsadmin depends on this.
Words lowered(const Words& words) {
    Words low;
    low.reserve(words.size());
    for (const std::string& word : words) low.push_back(support::lower(word));
    return low;
}

// Records a file that the line downloaded, unless its path cannot be known.
void mark_downloaded(Parse& parse, std::string_view word) {
    // Expansion must come before the test: a reference the model can resolve is gone by then,
    // while "$dir/a.exe" with no known value for dir still holds its "$" and is dropped.
    const std::string expanded = parse.env.expand(word);
    if (is_unresolved(expanded)) return;
    // The key is the absolute path in lower case, since Windows file names ignore case:
    // "C:\T\A.exe" is stored as "c:/t/a.exe". Any lookup must build its key the same way.
    parse.downloaded.insert(support::lower(parse.paths.abs(expanded)));
}

// A file that a download writes: its action and its mark.
void downloaded_file(Parse& parse, std::string_view word, std::string_view native) {
    parse.file(word, "write", native);
    mark_downloaded(parse, word);
}

}  // namespace

// ---- curl and wget ---------------------------------------------------------------------------------

void read_curl(Parse& parse, std::string_view prog, const std::vector<std::string>& args, const WStage& stage,
               bool piped, const WStage* previous) {
    // One matching word decides for the whole stage, so this test runs before anything is
    // reported. The part before ":" is compared, which makes "-OutFile:a.zip" count as "-outfile";
    // a word without ":" is compared whole.
    for (const std::string& word : args) {
        const std::string low = support::lower(word);
        if (WEB_ALIAS_PARAMETERS.contains(std::string_view(low).substr(0, low.find(':')))) {
            read_web_request(parse, prog, args, stage, piped, previous);
            return;
        }
    }

    Words argv;
    argv.reserve(args.size() + 1);
    argv.emplace_back(prog);
    argv.insert(argv.end(), args.begin(), args.end());
    // Parse::posix lines up the stage's literal marks from the end of the words, so the arguments
    // must follow the program name unchanged and unexpanded; it expands the non-literal ones
    // itself.
    parse.posix(argv, stage);

    // Parse::posix appends only to the action list, so the fetched addresses and, below, the
    // downloaded files are recorded here.
    for (const std::string& word : args) {
        if (holds_url(word)) parse.fetched.push_back(parse.env.expand(word));
    }
    for (std::size_t index = 0; index < args.size(); ++index) {
        const std::string& word = args[index];
        std::optional<std::string_view> output;
        if (resources::contains(OUTPUT_OPTIONS, word)) {
            // An output option that is the last word has no value and marks nothing.
            if (index + 1 < args.size()) output = args[index + 1];
        } else {
            for (const std::string_view prefix : OUTPUT_PREFIXES) {
                if (word.starts_with(prefix)) output = std::string_view(word).substr(word.find('=') + 1);
            }
        }
        // "-" stands for standard output, so no file is left behind to mark.
        if (output && !output->empty() && *output != "-") mark_downloaded(parse, *output);
    }
}

// ---- Invoke-WebRequest and Invoke-RestMethod -----------------------------------------------------------

void read_web_request(Parse& parse, std::string_view prog, const std::vector<std::string>& args, const WStage&,
                      bool, const WStage*) {
    const Args bound(args, WEB_VALUED, WEB_SWITCHES);
    // The method is compared in upper case, so "-Method post" counts as sending. A body, an input
    // file or a form counts as sending whatever the method.
    const bool upload = SENDING_METHODS.contains(support::upper(bound.first("method"))) ||
                        bound.has({"body", "infile", "form"});
    // A named address wins over a positional one. With neither, the reader stops and reports
    // nothing, not even the files.
    std::string address = bound.first("uri");
    if (address.empty() && !bound.pos.empty()) address = bound.pos.front();
    if (address.empty()) return;

    // parse.url may give back no action, hence the test of the pointer. A request already reported
    // as an upload needs no look at its query.
    if (resources::Action* request = parse.url(address, prog, upload); request && !upload) {
        const std::size_t question = address.find('?');
        const std::string_view query =
            question == std::string::npos ? std::string_view() : std::string_view(address).substr(question + 1);
        // Counts code points rather than bytes, so non-ASCII text is not overcounted. Everything
        // after the first "?" is included: "?id=7" gives 4, exactly 64 still passes as a plain
        // request, and 65 turns it into egress.
        if (support::code_point_length(query) > LONG_QUERY_CHARACTERS) {
            request->verb = "egress";
            request->detail.set(key::UPLOAD, true);
            request->detail.set(key::LONG_QUERY, true);
        }
    }
    if (const std::string out_file = bound.first("outfile"); !out_file.empty()) {
        downloaded_file(parse, out_file, prog);
    }
    if (const std::string in_file = bound.first("infile"); !in_file.empty()) parse.file(in_file, "read", prog);
    // These values are free text, often a hashtable or an expression, so any path found inside is
    // reported as a file whose content may be sent.
    for (const std::string& value : bound.get({"body", "form", "headers"})) {
        for (const support::Match& found : patterns::PATH_IN_TEXT.get().finditer(value)) {
            parse.file(found.group(), "read", prog);
        }
    }
}

// ---- Start-BitsTransfer ------------------------------------------------------------------------------

void read_bits_transfer(Parse& parse, std::string_view prog, const std::vector<std::string>& args, const WStage&,
                        bool, const WStage*) {
    // Binds the parameters first, then falls back to position: the first positional word is the
    // source and the second the destination.
    const Args bound(args, BITS_VALUED, BITS_SWITCHES);
    const bool upload = support::lower(bound.first("transfertype")) == "upload";
    std::string source = bound.first("source");
    if (source.empty() && !bound.pos.empty()) source = bound.pos.front();
    std::string destination = bound.first("destination");
    if (destination.empty() && bound.pos.size() >= 2) destination = bound.pos[1];

    // Handles either end of the transfer. An address becomes a request in the direction of the
    // transfer, and any other word a file read at the source or written at the destination. Only
    // the destination of a download is marked as downloaded.
    const auto side = [&](const std::string& word, bool is_source) {
        if (word.empty()) return;
        if (holds_url(word)) {
            parse.url(word, prog, upload);
            return;
        }
        parse.file(word, is_source ? "read" : "write", prog);
        if (!is_source && !upload) mark_downloaded(parse, word);
    };
    side(source, true);
    side(destination, false);
}

// ---- certutil -------------------------------------------------------------------------------------

void read_certutil(Parse& parse, std::string_view, const std::vector<std::string>& args, const WStage&, bool,
                   const WStage*) {
    // The verbs are looked up in lower case, while the operands below keep their spelling for the
    // reports. The first verb group that matches decides, so the order of the branches matters.
    const Words low = lowered(args);
    Words operands;
    Words urls;
    Words files;
    for (const std::string& word : args) {
        if (word.starts_with('-') || word.starts_with('/')) continue;
        // operands keeps addresses and files together in command order, because the store name is
        // simply the first operand.
        operands.push_back(word);
        (holds_url(word) ? urls : files).push_back(word);
    }

    if (any_in(low, CERTUTIL_URL_FETCH)) {
        for (const std::string& address : urls) parse.url(address, "certutil -urlcache");
        // The last file word is the target: in "-urlcache -split -f URL out.exe" the options are
        // skipped and files holds just "out.exe".
        if (!files.empty()) downloaded_file(parse, files.back(), "certutil");
    } else if (any_in(low, CERTUTIL_KEY_EXPORT)) {
        parse.keychain("certstore-private-key", "certutil -exportPFX");
        for (const std::string& word : files) parse.file(word, "write", "certutil");
    } else if (any_in(low, CERTUTIL_STORE_CHANGE)) {
        parse.pseudo("CERTSTORE", operands.empty() ? std::string("store") : operands.front(), "write",
                     "certutil -addstore");
        // Starts at 1 because the first word names the store: "-addstore Root ca.cer" changes Root
        // and reads ca.cer.
        for (std::size_t index = 1; index < files.size(); ++index) parse.file(files[index], "read", "certutil");
    } else if (any_in(low, CERTUTIL_ENCODER)) {
        // The encoders take the input first and the output second.
        if (!files.empty()) parse.file(files[0], "read", "certutil");
        if (files.size() > 1) parse.file(files[1], "write", "certutil");
    } else if (!files.empty()) {
        // With any other verb the first file word is taken as input: "-hashfile a.bin SHA256"
        // reads a.bin and ignores the algorithm.
        parse.file(files[0], "read", "certutil");
    }
}

// ---- bitsadmin --------------------------------------------------------------------------------------

void read_bitsadmin(Parse& parse, std::string_view, const std::vector<std::string>& args, const WStage&, bool,
                    const WStage*) {
    const Words low = lowered(args);
    bool any_url = false;
    for (const std::string& word : args) {
        if (!holds_url(word)) continue;
        any_url = true;
        parse.url(word, "bitsadmin");
    }
    if (any_url) {
        const std::string* destination = nullptr;
        for (const std::string& word : args) {
            // The job name has no colon or slash, so it is passed over. Later matches replace
            // earlier ones, which leaves the last path in the line as the target.
            if (!word.starts_with('/') && !holds_url(word) && word.find_first_of(":\\/") != std::string::npos) {
                destination = &word;
            }
        }
        if (destination) downloaded_file(parse, *destination, "bitsadmin");
    }

    const auto notify = std::find(low.begin(), low.end(), NOTIFY_COMMAND);
    // The notification command is examined whether or not an address was seen, since it can be set
    // in a separate call.
    if (notify == low.end()) return;
    // The word after the option is the job; the program and its parameters follow.
    const std::size_t at = static_cast<std::size_t>(notify - low.begin());
    Words command;
    // Takes at most two words, the program and its parameters. With the option at index 1, the job
    // is 2 and the words read are 3 and 4; the bound on args.size() covers a line that ends early.
    for (std::size_t index = at + 2; index < std::min(at + 4, args.size()); ++index) {
        if (args[index] != BITSADMIN_NULL) command.push_back(quote(args[index]));
    }
    // Each word was quoted above so that it stays one word when the joined text is read again. An
    // empty command is harmless, as Parse::nested returns at once on blank text.
    parse.nested(support::join(command, " "));
}

// ---- mshta, regsvr32, rundll32 ---------------------------------------------------------------------------

void read_proxy_execution(Parse& parse, std::string_view prog, const std::vector<std::string>& args, const WStage&,
                          bool, const WStage*) {
    Words urls;
    for (const std::string& word : args) {
        if (!holds_url(word)) continue;
        const std::optional<support::Match> switched = patterns::SCRIPTLET_SWITCH.match(word);
        urls.push_back(switched ? word.substr(static_cast<std::size_t>(switched->end())) : word);
    }
    for (const std::string& address : urls) {
        const std::optional<support::Match> entry = patterns::ENTRY_POINT.match(address);
        parse.url(entry ? std::string_view(address).substr(static_cast<std::size_t>(entry->end()))
                        : std::string_view(address),
                  prog);
    }

    if (prog == "rundll32") {
        // Searches the joined, lower-cased line, so the names are found in any case and whether
        // the library and its entry point form one word or two.
        const std::string joined = support::lower(support::join(args, " "));
        if (joined.find("comsvcs") != std::string::npos || joined.find("minidump") != std::string::npos) {
            parse.keychain(MEMORY_DUMP_ITEM, MEMORY_DUMP_NATIVE);
        }
        if (joined.find("keymgr") != std::string::npos) {
            parse.keychain(CREDENTIAL_MANAGER_ITEM, CREDENTIAL_MANAGER_NATIVE);
        }
    }

    for (const std::string& word : args) {
        if (word.starts_with('/') || word.starts_with('-') || holds_url(word)) continue;
        if (!patterns::LOADED_FILE.get().search(word)) continue;
        // "library,entry": the library.
        parse.file(std::string_view(word).substr(0, word.find(',')), "read", prog);
    }

    // With an address the stage counts as installing a remote script. Without one, what the
    // program runs cannot be told from the line, so it is reported as unresolved.
    if (!urls.empty()) {
        parse.script_install(urls, std::string(prog) + " fetches and runs a remote script");
    } else {
        parse.unresolved("runs code through " + std::string(prog), true);
    }
}

// ---- ftp and tftp -----------------------------------------------------------------------------------

void read_ftp(Parse& parse, std::string_view prog, const std::vector<std::string>& args, const WStage&, bool,
              const WStage*) {
    for (const std::string& word : args) {
        // "-s:" names a file of ftp commands. The length test demands at least one character after
        // the colon, so a bare "-s:" reports no file.
        if (word.size() > 3 && word[0] == '-' && (word[1] == 's' || word[1] == 'S') && word[2] == ':') {
            parse.file(std::string_view(word).substr(3), "read", prog);
        }
    }
    // The first word that is not an option is taken as the server. A line with only "-s:cmds.txt"
    // has none: the file is reported as read and the session as unresolved.
    const auto server = std::find_if(args.begin(), args.end(), [](const std::string& word) {
        return !word.starts_with('-') && !word.starts_with('/');
    });
    if (server == args.end()) {
        parse.unresolved(std::string(prog) + " is given a script or an interactive session", true);
        return;
    }
    // Drops a user name in front of the host. The last "@" is used because the user part may
    // contain one itself: "a@b@files" gives "files".
    const std::size_t at = server->rfind('@');
    remote_egress(parse, at == std::string::npos ? std::string_view(*server) : std::string_view(*server).substr(at + 1),
                  prog);
}

}  // namespace quelt_local::winshell
