// The launcher handlers: powershell and pwsh, cmd, wsl, Invoke-Expression,
// start and Start-Process, for and forfiles; and which programs take the code
// they run from standard input.
#include "quelt_local/winshell/handlers_launchers.h"

#include <algorithm>
#include <array>
#include <map>
#include <span>

#include "quelt_local/resources/addresses.h"
#include "quelt_local/resources/lazy_re.h"
#include "quelt_local/resources/tables.h"
#include "quelt_local/resources/wrappers.h"
#include "quelt_local/winshell/binding.h"
#include "quelt_local/winshell/commands.h"
#include "quelt_local/winshell/environment.h"
#include "quelt_local/winshell/parse.h"
#include "quelt_local/winshell/winshell.h"
#include "support/codecs.h"
#include "support/shell_words.h"
#include "support/text.h"

namespace quelt_local::winshell {

namespace {

// ---- powershell.exe's options ----------------------------------------------------------------------

// The full option names, in the program's order: a prefix stands for the first it begins.
constexpr std::array<std::string_view, 22> PS_OPTIONS = {
    "command", "encodedcommand", "executionpolicy", "file", "windowstyle", "inputformat", "outputformat", "version",
    "configurationname", "workingdirectory", "noprofile", "noninteractive", "nologo", "noexit", "sta", "mta",
    "login", "interactive", "settingsfile", "custompipename", "servermode", "sshservermode"};

// Abbreviations, looked up before any prefix.
struct Abbreviation {
    std::string_view short_form;
    std::string_view option;
};
// The table wins over the prefix search, which changes the result for "i": as a prefix it would
// stand for "inputformat", whose value is then skipped, while here it is the switch "interactive".
// Others, such as "ec" or "wd", begin no full name and would be lost without an entry.
constexpr std::array<Abbreviation, 14> PS_SHORT = {{{"c", "command"},
                                                    {"e", "encodedcommand"},
                                                    {"ec", "encodedcommand"},
                                                    {"ep", "executionpolicy"},
                                                    {"f", "file"},
                                                    {"w", "windowstyle"},
                                                    {"wd", "workingdirectory"},
                                                    {"if", "inputformat"},
                                                    {"of", "outputformat"},
                                                    {"nop", "noprofile"},
                                                    {"noni", "noninteractive"},
                                                    {"nol", "nologo"},
                                                    {"noe", "noexit"},
                                                    {"i", "interactive"}}};

// The options whose value is the next word (command, encodedcommand, file and
// windowstyle are read by name).
constexpr std::array<std::string_view, 8> PS_VALUED = {"configurationname", "custompipename",  "executionpolicy",
                                                       "inputformat",       "outputformat",    "settingsfile",
                                                       "version",           "workingdirectory"};

constexpr std::string_view POWERSHELL_FILE = "powershell -File";
constexpr std::string_view UNDECODABLE = "runs a PowerShell -EncodedCommand that cannot be decoded";
constexpr std::string_view HIDDEN_POWERSHELL = "runs PowerShell in a hidden window";

// The share of an encoded command's characters that must be printable.
constexpr double PRINTABLE_SHARE = 0.9;

// ---- wsl, start, for, forfiles ---------------------------------------------------------------------

// wsl's options that take a value.
constexpr std::array<std::string_view, 6> WSL_VALUED = {"-d",     "--distribution", "-u",
                                                        "--user", "--cd",           "--distribution-id"};
// The words that end wsl's options.
constexpr std::array<std::string_view, 3> WSL_COMMAND = {"-e", "--exec", "--"};

// Start-Process: the parameters that take a value, and the switches (with argumentlist, its 15 parameters).
constexpr std::array<std::string_view, 9> START_VALUED = {
    "filepath", "workingdirectory", "verb", "windowstyle", "redirectstandardoutput", "redirectstandarderror",
    "redirectstandardinput", "credential", "environment"};
// A switch takes no following word, so the word after it is read afresh as a parameter, the target
// or an argument.
constexpr std::array<std::string_view, 5> START_SWITCHES = {"wait", "passthru", "nonewwindow", "usenewenvironment",
                                                            "loaduserprofile"};
// Kept apart from START_VALUED because its value may run over several words, which `start_process`
// collects in a mode of its own.
constexpr std::string_view ARGUMENT_LIST = "argumentlist";
// The switches of cmd.exe's start that take a value.
constexpr std::array<std::string_view, 3> CMD_START_VALUED = {"/affinity", "/d", "/node"};

constexpr std::string_view HIDDEN_START = "starts a process with a hidden window";

// The option words that give a Windows shell its code on the command line.
constexpr std::array<std::string_view, 10> INLINE_CODE_OPTIONS = {"c", "command",        "file", "f", "k",
                                                                  "r", "encodedcommand", "enc",  "e", "ec"};
// Those of them after which PowerShell reads its script from standard input when the value is "-".
constexpr std::array<std::string_view, 4> SCRIPT_OPTIONS = {"c", "command", "f", "file"};

// A mount folder of a Windows drive inside WSL: /mnt/c.
constinit const resources::LazyRe DRIVE_MOUNT{R"re(/mnt/([a-zA-Z])(?=/|\b))re"};
// A start target that is a URL.
constinit const resources::LazyRe URL_SCHEME{R"re(^[A-Za-z][A-Za-z0-9+.-]*://)re"};
// cmd.exe's loop variables (%i, %%i, %~nxi) in a loop body.
constinit const resources::LazyRe LOOP_VARIABLE{R"re(%%?[A-Za-z~]\w*)re"};
// forfiles' per-file variables.
constinit const resources::LazyRe FILE_VARIABLE{R"re((?i)@(?:path|file|fname|relpath|ext))re"};
// A start word that makes the Start-Process form.
constinit const resources::LazyRe START_PROCESS_WORD{R"re((?i)^-(?:filepath|argumentlist))re"};

// ---- Helpers ------------------------------------------------------------------------------------------

// The words from `first` on as one script text: one word as it stands; several
// joined with blanks, each passed through `quote` when `needs` says so.
template <typename Needs>
std::string script_text(std::span<const std::string> words, Needs needs) {
    // A single word is often the whole script, quoted by the caller as "del x"; quoting it again
    // would turn the command and its operand into one word when the text is parsed.
    if (words.size() == 1) return words.front();
    std::string text;
    for (std::size_t index = 0; index < words.size(); ++index) {
        if (index > 0) text += ' ';
        text += needs(index) ? quote(words[index]) : words[index];
    }
    return text;
}

// The result is a view into `words`, so the vector must outlive it. Clamping matters because
// option loops step by two and can end one past the size when a valued option is the last word;
// the span is then empty instead of out of bounds.
std::span<const std::string> words_from(const std::vector<std::string>& words, std::size_t first) {
    return std::span<const std::string>(words).subspan(std::min(first, words.size()));
}

// A Start-Process parameter word: longer than one character, "-" and a letter, not quoted.
bool start_parameter_word(std::string_view word, bool quoted) {
    if (quoted || word.size() < 2 || word.front() != '-') return false;
    // The character after the dash is decoded as UTF-8, so a multi-byte character is judged whole.
    // A word such as "-5" fails here and stays an ordinary argument.
    std::size_t position = 1;
    return support::is_alpha(support::decode_utf8(word, position));
}

// The Start-Process parameter a name stands for: itself, or the one parameter it begins.
std::string_view start_parameter(std::string_view name) {
    // An exact name wins at once; otherwise the prefix must be unique. "wi" gives "windowstyle",
    // but "w" also begins "workingdirectory" and "wait" and gives the empty text. The result views
    // one of the constant tables, not the local `low`, so callers may keep it.
    const std::string low = support::lower(name);
    std::string_view found;
    bool several = false;
    const auto consider = [&](std::string_view parameter) {
        // True only for an exact match. A mere prefix is noted and the search goes on, since a
        // later table may hold the exact name or a second candidate that makes the prefix
        // ambiguous.
        if (parameter == low || !parameter.starts_with(low)) return parameter == low;
        several = several || !found.empty();
        found = parameter;
        return false;
    };
    for (const std::string_view parameter : START_VALUED) {
        if (consider(parameter)) return parameter;
    }
    for (const std::string_view parameter : START_SWITCHES) {
        if (consider(parameter)) return parameter;
    }
    if (consider(ARGUMENT_LIST)) return ARGUMENT_LIST;
    return several ? std::string_view() : found;
}

}  // namespace

std::vector<const resources::LazyRe*> launcher_patterns() {
    // A pattern added to these handlers must be listed here too, or the test that goes through
    // this list does not compile it.
    return {&DRIVE_MOUNT, &URL_SCHEME, &LOOP_VARIABLE, &FILE_VARIABLE, &START_PROCESS_WORD};
}

// ---- powershell.exe's command line ------------------------------------------------------------------

std::string ps_opt(std::string_view word) {
    // All leading dashes and slashes go, so "-file", "--file" and "/file" are alike. A word made
    // only of them leaves an empty rest, which every option starts with, and the loop below then
    // returns the first one, "command".
    const std::size_t start = word.find_first_not_of("-/");
    const std::string rest = support::lower(start == std::string_view::npos ? std::string_view() : word.substr(start));
    for (const Abbreviation& abbreviation : PS_SHORT) {
        if (abbreviation.short_form == rest) return std::string(abbreviation.option);
    }
    // The order of PS_OPTIONS decides between several matches: "co" gives "command", "con" gives
    // "configurationname" and "no" gives "noprofile". Reordering that array changes how
    // abbreviated options are read.
    for (const std::string_view option : PS_OPTIONS) {
        if (option.starts_with(rest)) return std::string(option);
    }
    return std::string();
}

std::optional<std::string> b64_utf16(std::string_view blob) {
    std::string padded(blob);
    // Restores padding that was left off: 6 characters get two "=" and 8 get none, because the
    // outer remainder turns 4 into 0.
    padded.append((4 - padded.size() % 4) % 4, '=');
    const std::optional<std::string> bytes = support::base64_decode(padded);
    if (!bytes) return std::nullopt;
    std::optional<std::string> text = support::utf16_decode(*bytes, support::ByteOrder::LITTLE);
    // Base64 that is not really UTF-16 text can still decode, into characters that make no script;
    // the share test turns such results down. The checks run in this order so that an absent value
    // is not dereferenced.
    if (!text || text->empty() || !support::mostly_printable(*text, PRINTABLE_SHARE)) return std::nullopt;
    return text;
}

// ---- Shells ------------------------------------------------------------------------------------------

void h_powershell(Parse& parse, std::string_view, const std::vector<std::string>& args, const WStage&, bool,
                  const WStage*) {
    // Walks the options until one of them settles what is run or a word that is no option appears.
    // After the loop `index` marks the first word of the script, so in "-NoProfile Get-Date" the
    // script is "Get-Date".
    std::size_t index = 0;
    while (index < args.size() && args[index].size() > 1 && (args[index][0] == '-' || args[index][0] == '/')) {
        const std::string option = ps_opt(args[index]);
        const bool has_value = index + 1 < args.size();
        if (option == "command") {
            ++index;
            // -Command - reads the script from standard input.
            if (index < args.size() && args[index] == "-") return;
            // Everything from here on is script, even words that look like powershell.exe options,
            // so the option loop must not see them.
            break;
        }
        if (option == "encodedcommand") {
            // A missing value takes the same path as one that does not decode, so a trailing
            // -EncodedCommand is reported as well. Words after the value are not read.
            const std::optional<std::string> text = has_value ? b64_utf16(args[index + 1]) : std::nullopt;
            if (text) {
                parse.nested(*text);
            } else {
                parse.unresolved(UNDECODABLE, true);
            }
            return;
        }
        if (option == "file") {
            // -File - reads the script from standard input: no file is named.
            if (!has_value || args[index + 1] == "-") return;
            // The read names the script's path, while the execution that follows is recorded on
            // the current folder. Words after the path are the script's own arguments and are not
            // parsed as commands.
            parse.file(args[index + 1], "read", POWERSHELL_FILE);
            parse.out.emplace_back(std::string(resources::kind::EXEC),
                                   resources::file_resource(parse.host, parse.env.cwd), "execute",
                                   std::string(POWERSHELL_FILE), parse.env.cwd);
            return;
        }
        if (option == "windowstyle") {
            // The report does not end the walk: a script that follows the window style is still
            // read. A missing value only moves `index` past the end, which the loop test and
            // `words_from` both allow.
            if (has_value && support::lower(args[index + 1]) == "hidden") parse.unresolved(HIDDEN_POWERSHELL);
            index += 2;
            continue;
        }
        // A valued option must take its value along, or in "-ExecutionPolicy Bypass -Command x"
        // the word "Bypass" would be taken for the start of the script. An unknown option has the
        // empty name and counts as a switch.
        index += resources::contains(PS_VALUED, option) ? 2 : 1;
    }
    const std::span<const std::string> script = words_from(args, index);
    if (script.empty()) return;
    // Each of several words is passed through `quote`, so that the boundaries between them survive
    // when the joined text is split again one level deeper.
    parse.nested(script_text(script, [](std::size_t) { return true; }));
}

// Words before the first command switch are passed over: "/d /c del x" skips "/d" and reads "del
// x". Without such a switch nothing is reported.
void h_cmd(Parse& parse, std::string_view, const std::vector<std::string>& args, const WStage&, bool, const WStage*) {
    for (std::size_t index = 0; index < args.size(); ++index) {
        const std::string low = support::lower(args[index]);
        std::vector<std::string> words;
        // The command glued to its switch, as in the one quoted word "/c del x",
        // is command text itself: it is not quoted again.
        bool glued = false;
        if (low == "/c" || low == "/k" || low == "/r") {
            words.assign(args.begin() + static_cast<std::ptrdiff_t>(index) + 1, args.end());
        } else if ((low.starts_with("/c") || low.starts_with("/k")) && low.size() > 2 &&
                   (low[2] == ' ' || low[2] == '"' || low[2] == '\'')) {
            glued = true;
            // Cuts off the two characters of the switch. The blank or quote demanded after them
            // keeps words that merely begin with the same letters, such as "/cd", out of this
            // branch.
            words.push_back(args[index].substr(2));
            words.insert(words.end(), args.begin() + static_cast<std::ptrdiff_t>(index) + 1, args.end());
        } else {
            continue;
        }
        if (words.empty()) return;
        // Unlike the PowerShell handler, only words with white space are quoted. An operator word
        // such as "&" has to stay bare, since quoting would make it plain text and hide the
        // command after it.
        parse.nested(script_text(words, [&words, glued](std::size_t at) {
            return !(glued && at == 0) && support::has_white_space(words[at]);
        }));
        // The first switch takes all the words after it, so a "/c" further on belongs to the inner
        // command and is left to the nested parse.
        return;
    }
}

void h_wsl(Parse& parse, std::string_view, const std::vector<std::string>& args, const WStage&, bool, const WStage*) {
    std::size_t index = 0;
    while (index < args.size()) {
        const std::string& word = args[index];
        // This test must come before the general one for a leading dash, as "-e", "--exec" and
        // "--" begin with a dash too. In "-d distro -- rm -rf x" the loop skips two words, then
        // the "--", and leaves "rm -rf x" as the command.
        if (resources::contains(WSL_COMMAND, word)) {
            ++index;
            break;
        }
        if (resources::contains(WSL_VALUED, word)) {
            index += 2;
        } else if (word.starts_with('-')) {
            ++index;
        } else {
            break;
        }
    }
    const std::span<const std::string> command = words_from(args, index);
    if (command.empty()) return;
    std::string text;
    if (command.size() == 1) {
        // A lone word may hold a whole command line, so it is not quoted; several words are quoted
        // one by one below, by POSIX rules to match the dialect in which they are read.
        text = command.front();
    } else {
        for (const std::string& word : command) {
            if (!text.empty()) text += ' ';
            text += support::posix_quote(word);
        }
    }
    // The Windows drives as WSL mounts them: /mnt/c/Users is C:/Users.
    text = DRIVE_MOUNT.sub([](const support::Match& found) { return support::upper(found.group(1)) + ":"; }, text);
    // The mount pattern needs a slash or a word boundary after the drive letter: "/mnt/c/x"
    // arrives here as "C:/x", while "/mnt/cache" is unchanged.
    parse.nested(text, "posix");
}

void h_iex(Parse& parse, std::string_view, const std::vector<std::string>& args, const WStage&, bool, const WStage*) {
    const Args bound(args, {"command"});
    // The values given to -Command come first, then the positional words, and both are joined into
    // one text, so a command spread over bare words is read as a single script.
    std::vector<std::string> words = bound.get("command");
    words.insert(words.end(), bound.pos.begin(), bound.pos.end());
    const std::string text = support::join(words, " ");
    const std::string expanded = parse.env.expand(text);
    // All three conditions are needed before the text is parsed: there is something to run, the
    // text holds no placeholder for an unknown part, and its expansion is fully resolved. With no
    // words, the code can only come from elsewhere, such as the pipeline, and the flag below is
    // set.
    if (!words.empty() && text.find(PLACEHOLDER) == std::string::npos && !is_unresolved(expanded)) {
        // The text the model knows in full: a variable that holds a command
        // runs that command, so the expansion is what is read.
        parse.nested(expanded);
        return;
    }
    parse.has_iex = true;
}

// ---- start and Start-Process -------------------------------------------------------------------------

namespace {

// cmd.exe's start: switches, an optional quoted window title, then the command.
void cmd_start(Parse& parse, const std::vector<std::string>& args, const std::vector<bool>& quoted) {
    std::size_t index = 0;
    // A quoted word is not taken for a switch, even with a leading slash, because it may be the
    // title. "/d" skips its folder as well, whereas "/wait" skips only itself.
    while (index < args.size() && args[index].starts_with('/') && !quoted[index]) {
        index += resources::contains(CMD_START_VALUED, support::lower(args[index])) ? 2 : 1;
    }
    // The title is dropped only when a word follows it: in 'start "Build" notepad' the command is
    // "notepad", while a lone quoted word is kept as the command.
    if (index < args.size() && quoted[index] && index + 1 < args.size()) ++index;  // the title
    if (index >= args.size()) return;
    const std::span<const std::string> command = words_from(args, index);
    std::string text;
    for (std::size_t at = 0; at < command.size(); ++at) {
        if (at > 0) text += ' ';
        const std::string& word = command[at];
        // `quoted` is indexed by position in `args`, hence the offset. A word that was quoted
        // stays so even without blanks, so that an operator character inside it does not split the
        // command when the text is read again.
        text += quoted[index + at] || support::has_white_space(word) ? quote(word) : word;
    }
    parse.nested(text);
}

// Start-Process (also start with -FilePath or -ArgumentList, saps, ii, explorer).
void start_process(Parse& parse, std::string_view prog, const std::vector<std::string>& args,
                   const std::vector<bool>& quoted) {
    std::string target;
    std::vector<std::string> arguments;
    bool argument_mode = false;
    // Keeps the last value of each parameter other than the target. The keys are views into the
    // constant tables, so they remain valid after the loop.
    std::map<std::string_view, std::string> stored;
    for (std::size_t index = 0; index < args.size(); ++index) {
        const std::string& word = args[index];
        std::string_view parameter;
        std::string_view attached;
        bool has_colon = false;
        if (start_parameter_word(word, quoted[index])) {
            const std::string_view body = std::string_view(word).substr(1);
            // Splits the attached form: "-WindowStyle:Hidden" gives the name "WindowStyle" and the
            // value "Hidden". A word that is no known parameter leaves `parameter` empty and falls
            // through to the positional branches below.
            const std::size_t colon = body.find(':');
            has_colon = colon != std::string_view::npos;
            if (has_colon) attached = body.substr(colon + 1);
            parameter = start_parameter(body.substr(0, colon));
        }
        if (parameter == ARGUMENT_LIST) {
            argument_mode = true;
            if (!attached.empty()) arguments.emplace_back(attached);
            // The first argument is taken whatever it looks like, so "-ArgumentList -Wait" passes
            // "-Wait" on to the program. Later words are added by the argument mode until a known
            // parameter ends it.
            if (!has_colon && index + 1 < args.size()) arguments.push_back(args[++index]);
        } else if (resources::contains(START_VALUED, parameter)) {
            std::string value(attached);
            if (value.empty() && index + 1 < args.size()) value = args[++index];
            if (parameter == "filepath") {
                target = std::move(value);
            } else {
                stored[parameter] = std::move(value);
            }
            // Leaving the mode matters while the target is unknown: in "-ArgumentList /c -Wait
            // cmd" the switch ends the list, so "cmd" becomes the target. Once a target is set,
            // loose words are arguments in either mode.
            argument_mode = false;
        } else if (resources::contains(START_SWITCHES, parameter)) {
            argument_mode = false;
        } else if (argument_mode || !target.empty()) {
            arguments.push_back(word);
        } else if (!word.starts_with('-') || quoted[index]) {
            target = word;
        }
    }
    // Redirections and the hidden window are reported before the target is checked, so they count
    // even when no program was found.
    for (const std::string_view redirection : {"redirectstandardoutput", "redirectstandarderror"}) {
        const auto found = stored.find(redirection);
        if (found != stored.end() && !found->second.empty()) parse.file(found->second, "write", prog);
    }
    if (const auto style = stored.find("windowstyle");
        style != stored.end() && support::lower(style->second) == "hidden") {
        parse.unresolved(HIDDEN_START);
    }
    if (target.empty()) return;
    // The pattern demands "://" after the scheme, so a drive path such as "C:/x" is not taken for
    // an address. The arguments play no part once a URL is opened.
    if (URL_SCHEME.match(target)) {
        parse.url(target, prog);
        return;
    }
    // The target is quoted to keep a path with blanks in one word. The arguments are not, because
    // one argument may carry several words: "cmd" with "/c del x" has to be parsed as cmd with its
    // switch and command.
    std::string line = quote(target);
    if (!arguments.empty()) line += " " + support::join(arguments, " ");
    // A program or document whose command line shows nothing is a read of that file.
    const std::size_t before = parse.out.size();
    parse.nested(line);
    // The count was taken after the redirections were recorded, so their writes do not pass for
    // something the command line showed; only what the nested parse adds can suppress this read.
    if (parse.out.size() == before) parse.file(target, "read", prog);
}

}  // namespace

void h_start(Parse& parse, std::string_view prog, const std::vector<std::string>& args, const WStage& stage, bool,
             const WStage*) {
    std::vector<bool> quoted(args.size(), false);
    if (stage.quoted.size() > args.size()) {
        // `stage.quoted` has the program at index 0, so the flags of the arguments start one
        // later. If it is too short to hold the program and every argument, nothing is copied and
        // all words count as unquoted.
        std::copy(stage.quoted.begin() + 1, stage.quoted.begin() + 1 + static_cast<std::ptrdiff_t>(args.size()),
                  quoted.begin());
    }
    const bool process_form = prog != "start" || std::any_of(args.begin(), args.end(), [](const std::string& word) {
                                  return START_PROCESS_WORD.match(word).has_value();
                              });
    if (process_form) {
        // Names other than "start" come straight here. "start" itself does so only when a word
        // begins with -FilePath or -ArgumentList in full; otherwise the rules of cmd.exe apply,
        // with slash switches and a title.
        start_process(parse, prog, args, quoted);
    } else {
        cmd_start(parse, args, quoted);
    }
}

// ---- Loops -------------------------------------------------------------------------------------------

void h_for(Parse& parse, std::string_view, const std::vector<std::string>& args, const WStage&, bool, const WStage*) {
    // The first "do", in any case, separates the loop list from the body: "%i in (*.txt) do del
    // %i" leaves "del %i" to read.
    const auto keyword =
        std::find_if(args.begin(), args.end(), [](const std::string& word) { return support::lower(word) == "do"; });
    if (keyword == args.end()) return;  // the loop list alone runs nothing
    const std::vector<std::string> body(keyword + 1, args.end());
    if (body.empty()) return;
    const std::string text = script_text(body, [&body](std::size_t at) { return support::has_white_space(body[at]); });
    // The variables are replaced after joining, so one inside a longer word is found too:
    // "%~nxi.bak" becomes the placeholder followed by ".bak". The nested parse thus sees an
    // unknown value instead of a file literally named after the variable.
    parse.nested(LOOP_VARIABLE.sub([](const support::Match&) { return std::string(PLACEHOLDER); }, text));
}

void h_forfiles(Parse& parse, std::string_view, const std::vector<std::string>& args, const WStage&, bool,
                const WStage*) {
    // The bound leaves room for a value, so a trailing "/c" is ignored. The command is a single
    // quoted word such as "cmd /c del @path"; it is passed on as it stands, and the inner "/c" is
    // handled by the nested parse.
    for (std::size_t index = 0; index + 1 < args.size(); ++index) {
        if (support::lower(args[index]) != "/c") continue;
        parse.nested(
            FILE_VARIABLE.sub([](const support::Match&) { return std::string(PLACEHOLDER); }, args[index + 1]));
    }
}

// ---- Code on standard input ----------------------------------------------------------------------

bool reads_stdin_as_code(const WStage& stage) {
    // `args` below is a view into this local vector and the lambdas refer to that view, so none of
    // them may outlive the call.
    const std::vector<std::string> words = resources::strip(stage.argv);
    if (words.empty()) return false;
    const std::string prog = canon(words.front());
    const std::span<const std::string> args = words_from(words, 1);
    // True for no arguments at all, which is intended: a shell or interpreter started bare takes
    // its code from standard input.
    const auto every_option = [&args] {
        return std::all_of(args.begin(), args.end(), [](const std::string& word) { return word.starts_with('-'); });
    };
    const auto has_word = [&args](std::string_view wanted) {
        return std::find(args.begin(), args.end(), wanted) != args.end();
    };
    if (resources::tables::SHELLS.contains(prog)) {
        if (has_word("-s") || has_word("-")) return true;
        // Finds the "c" inside bundled short options, as in "-lc". Long options are left out,
        // since "--norc" contains the letter without carrying any code.
        const bool inline_code = std::any_of(args.begin(), args.end(), [](const std::string& word) {
            return word == "-c" ||
                   (word.starts_with('-') && !word.starts_with("--") && word.find('c', 1) != std::string::npos);
        });
        // "bash -x" still reads standard input, whereas "bash x.sh" names a script and "bash -lc"
        // brings its code along.
        return !inline_code && every_option();
    }
    if (resources::tables::WIN_SHELLS.contains(prog)) {
        const auto option_word = [](std::string_view word) {
            const std::size_t start = word.find_first_not_of("-/");
            return support::lower(start == std::string_view::npos ? std::string_view() : word.substr(start));
        };
        // PowerShell's -Command - and -File - read the script from standard input.
        if (prog != "cmd") {
            // This must run before the inline test below, which would take the option in "-Command
            // -" as a sign that the code is on the command line and answer false.
            for (std::size_t index = 0; index + 1 < args.size(); ++index) {
                if (resources::contains(SCRIPT_OPTIONS, option_word(args[index])) && args[index + 1] == "-") return true;
            }
        }
        // "cmd" alone or "powershell -NoProfile" gives true; "cmd /c dir" gives false. The
        // comparison is with whole spellings, without the prefix search of `ps_opt`, so another
        // abbreviation counts only if it is added to the list.
        return std::none_of(args.begin(), args.end(), [&option_word](const std::string& word) {
            return resources::contains(INLINE_CODE_OPTIONS, option_word(word));
        });
    }
    // Inline code needs no test of its own here: in "python -c print(1)" the code word has no
    // leading dash, so not every word is an option and the answer is false, as it is for a named
    // script.
    if (resources::tables::INTERP.contains(prog)) return has_word("-") || every_option();
    return false;
}

}  // namespace quelt_local::winshell
