/*
 * Turns commands on scheduled tasks, services, shares and local accounts into actions on the
 * caller's Parse. Each reader picks out the object's name, chooses a verb from a table or a
 * subcommand, and records the pair; a missing name is replaced by a fixed default, so the action
 * is still recorded. Where the command installs a program to be run later, that command line goes
 * to parse.nested so that it is read too. A task or service command aimed at another computer
 * first records the outbound action, then the action on the object. read_service sends each
 * program to its own reader, and option_value is the switch lookup that the credential handlers
 * share.
 */
#include "quelt_local/winshell/handlers_tasks.h"

#include <algorithm>
#include <array>
#include <string>

#include "quelt_local/resources/addresses.h"
#include "quelt_local/resources/model.h"
#include "quelt_local/resources/tables.h"
#include "quelt_local/winshell/binding.h"
#include "quelt_local/winshell/handlers_remote.h"
#include "quelt_local/winshell/parse.h"
#include "quelt_local/winshell/winshell.h"
#include "support/text.h"

namespace quelt_local::winshell {

namespace {

namespace key = resources::detail_key;

// What a task, service or account is called when the command names none.
constexpr std::string_view DEFAULT_TASK = "task";
constexpr std::string_view DEFAULT_SERVICE = "service";
constexpr std::string_view DEFAULT_ACCOUNT = "account";

// ---- Scheduled tasks ----

constexpr std::array<std::string_view, 4> SCHTASKS_CHANGES = {"/create", "create", "/change", "change"};
// The bare spelling is what "-delete" turns into once read_schtasks has stripped its dashes; the
// slash form is kept whole.
constexpr std::array<std::string_view, 2> SCHTASKS_DELETES = {"/delete", "delete"};
constexpr std::array<std::string_view, 2> SCHTASKS_RUNS = {"/run", "/end"};

// One list serves the different task cmdlets. These parameters take the word after them as their
// value, which keeps that word from being read as a positional task name.
constexpr std::array<std::string_view, 16> TASK_VALUED = {
    "taskname",  "taskpath", "action", "trigger", "principal", "settings", "user",        "password",
    "execute",   "argument", "workingdirectory", "xml", "inputobject", "name", "scriptblock", "filepath"};
constexpr std::array<std::string_view, 2> TASK_SWITCHES = {"force", "runlevel"};

// One row of a lookup table. verb_of compares names exactly, so they have to be written in lower
// case.
struct NamedVerb {
    std::string_view name;
    std::string_view verb;
};

// The scheduled-task cmdlets that do not write the task; every other one writes it.
constexpr std::array<NamedVerb, 3> TASK_CMDLET_VERBS = {{
    {"unregister-scheduledtask", "delete"}, {"start-scheduledtask", "execute"}, {"stop-scheduledtask", "execute"},
}};

// ---- Services ----

// sc's subcommands and the verb each applies to the service; any other executes.
constexpr std::array<NamedVerb, 14> SERVICE_VERBS = {{
    {"create", "write"}, {"config", "write"}, {"failure", "write"}, {"description", "write"},
    {"delete", "delete"},
    {"start", "execute"}, {"stop", "execute"}, {"pause", "execute"}, {"continue", "execute"},
    {"query", "read"}, {"queryex", "read"}, {"qc", "read"}, {"qdescription", "read"}, {"sdshow", "read"},
}};

// nssm's subcommands that change the service; any other executes.
constexpr std::array<NamedVerb, 4> NSSM_VERBS = {{
    {"install", "write"}, {"set", "write"}, {"edit", "write"}, {"remove", "delete"},
}};

// The service cmdlets and their verbs.
constexpr std::array<NamedVerb, 8> SERVICE_CMDLET_VERBS = {{
    {"new-service", "write"}, {"set-service", "write"}, {"remove-service", "delete"},
    {"start-service", "execute"}, {"stop-service", "execute"}, {"restart-service", "execute"},
    {"suspend-service", "execute"}, {"resume-service", "execute"},
}};

// read_service_cmdlet falls back on the first positional word for the service's name, so a
// parameter that takes a value belongs here: otherwise its value could be read as that name.
constexpr std::array<std::string_view, 9> SERVICE_VALUED = {"name",        "displayname", "binarypathname",
                                                            "startuptype", "description", "credential",
                                                            "inputobject", "computername", "dependson"};
constexpr std::array<std::string_view, 3> SERVICE_SWITCHES = {"passthru", "force", "nowait"};

// ---- net ----

constexpr std::array<std::string_view, 4> NET_SERVICE_CONTROL = {"start", "stop", "pause", "continue"};
constexpr std::array<std::string_view, 3> NET_SHARES = {"use", "view", "share"};
constexpr std::array<std::string_view, 4> NET_ACCOUNTS = {"user", "localgroup", "group", "accounts"};
// A fixed text, so that the new password does not get into the recorded action.
constexpr std::string_view NET_PASSWORD_CHANGE = "net user (sets a password)";

// Gives the verb of the row with this name, or `otherwise`. The result is a view: it points at the
// text in the table or at the caller's fallback, and the callers here pass literals for both, so
// it stays valid.
template <std::size_t N>
std::string_view verb_of(const std::array<NamedVerb, N>& table, std::string_view name, std::string_view otherwise) {
    const auto found =
        std::find_if(table.begin(), table.end(), [name](const NamedVerb& row) { return row.name == name; });
    return found == table.end() ? otherwise : found->verb;
}

// Compares whole words and expects them lowered already. A path or task name that merely contains
// "/create" does not count.
bool any_listed(const Words& words, std::span<const std::string_view> table) {
    return std::any_of(words.begin(), words.end(),
                       [table](const std::string& word) { return resources::contains(table, word); });
}

std::string or_default(std::string value, std::string_view fallback) {
    return value.empty() ? std::string(fallback) : value;
}

// The words each through `quote`, joined with blanks.
std::string quoted_line(std::span<const std::string> words) {
    Words quoted;
    quoted.reserve(words.size());
    // Each word is quoted on its own before joining, because the caller's words are already split
    // and a plain join would lose the borders between them.
    for (const std::string& word : words) quoted.push_back(quote(word));
    return support::join(quoted, " ");
}

// The server of a path that begins with "\\": up to the next backslash or white space.
std::string_view unc_server(std::string_view word) {
    // The word must begin with two backslashes; the scan starts just after them. For "\\srv\share"
    // it stops at index 5, and the three characters from index 2 give "srv". With nothing after
    // the backslashes the result is empty.
    std::size_t end = 2;
    while (end < word.size() && word[end] != '\\') {
        std::size_t next = end;
        // Decoding moves `next` past a whole UTF-8 character, so white space of several bytes is
        // recognised too. `end` moves only afterwards, which leaves the white space out of the
        // name.
        if (support::is_white_space(support::decode_utf8(word, next))) break;
        end = next;
    }
    return word.substr(2, end - 2);
}

}  // namespace

// Finds the value of a switch written as `/tn name`, `/tn:name` or `/tn=name`, in any letter case,
// and returns it as typed. The options are tried in the order listed, each against all the words,
// so an earlier option wins even when it stands later on the line. An empty result means no option
// was found or it had no value. The following word is returned even if it is itself a switch, so a
// caller that cares must check.
std::string option_value(const std::vector<std::string>& args, std::initializer_list<std::string_view> options) {
    const Words low = [&args] {
        Words lowered;
        lowered.reserve(args.size());
        for (const std::string& word : args) lowered.push_back(support::lower(word));
        return lowered;
    }();
    for (const std::string_view option_text : options) {
        const std::string option = support::lower(option_text);
        for (std::size_t index = 0; index < low.size(); ++index) {
            const std::string& word = low[index];
            if (word == option) {
                // An option that is the last word has no value here; the search then goes on with
                // the next option.
                if (index + 1 < args.size()) return args[index + 1];
                continue;
            }
            // The separator must follow the option directly. Without that test "/s" would also
            // match "/sc:daily" and take a schedule for a computer's name.
            if (word.size() > option.size() && word.starts_with(option) &&
                (word[option.size()] == ':' || word[option.size()] == '=')) {
                // The options hold no separator: the first one in the word as written ends the option.
                const std::string& written = args[index];
                // Only the first separator splits the word, so "/TR=C:\x.exe" keeps its drive
                // colon and gives "C:\x.exe".
                const std::size_t separator = written.find_first_of(":=");
                return separator == std::string::npos ? std::string() : written.substr(separator + 1);
            }
        }
    }
    return std::string();
}

// ---- schtasks --------------------------------------------------------------------------------------

void read_schtasks(Parse& parse, std::string_view, const std::vector<std::string>& args, const WStage&, bool,
                   const WStage*) {
    // Lowered copies without leading dashes, used only to find the subcommand. Slashes stay, which
    // is why the tables list "/create" beside "create". The option values are still taken from the
    // words as typed.
    Words tests;
    tests.reserve(args.size());
    for (const std::string& word : args) {
        const std::string low = support::lower(word);
        const std::size_t start = low.find_first_not_of('-');
        tests.push_back(start == std::string::npos ? std::string() : low.substr(start));
    }
    const std::string name = or_default(option_value(args, {"/tn", "-tn"}), DEFAULT_TASK);
    // The computer appears only in this outbound action; the task's own address below does not
    // carry it.
    if (const std::string computer = option_value(args, {"/s", "-s"}); !computer.empty()) {
        remote_egress(parse, computer, "schtasks");
    }

    // Changes are tested before deletions and runs, so a line that holds words of several groups
    // gets the first group's verb. Anything else, an empty line included, counts as a query.
    if (any_listed(tests, SCHTASKS_CHANGES)) {
        parse.pseudo("SCHTASK", name, "write", "schtasks /create");
        // The task's command is read as a command line of its own. Without /tr, as in a change of
        // the schedule alone, this hands over an empty text.
        parse.nested(option_value(args, {"/tr", "-tr"}));
        // The definition file is an input of the command, so it is recorded as a read beside the
        // write of the task.
        if (const std::string definition = option_value(args, {"/xml", "-xml"}); !definition.empty()) {
            parse.file(definition, "read", "schtasks");
        }
    } else if (any_listed(tests, SCHTASKS_DELETES)) {
        parse.pseudo("SCHTASK", name, "delete", "schtasks /delete");
    } else if (any_listed(tests, SCHTASKS_RUNS)) {
        parse.pseudo("SCHTASK", name, "execute", "schtasks /run");
    } else {
        parse.pseudo("SCHTASK", name, "read", "schtasks /query");
    }
}

// ---- Scheduled-task cmdlets ----------------------------------------------------------------------------

void read_scheduled_task_cmdlet(Parse& parse, std::string_view prog, const std::vector<std::string>& args,
                                const WStage&, bool, const WStage*) {
    const Args bound(args, TASK_VALUED, TASK_SWITCHES);
    // This cmdlet only builds an action object and registers no task, so no SCHTASK action is
    // recorded. What matters is the command it describes: the program followed by its argument
    // text.
    if (prog == "new-scheduledtaskaction") {
        Words command;
        for (const std::string& value : {bound.first("execute"), bound.first("argument")}) {
            if (!value.empty()) command.push_back(value);
        }
        if (!command.empty()) parse.nested(quoted_line(command));
        return;
    }
    // -TaskName is asked for before -Name, and the first positional word serves only when neither
    // has a value.
    std::string name = bound.first({"taskname", "name"});
    if (name.empty() && !bound.pos.empty()) name = bound.pos.front();
    parse.pseudo("SCHTASK", or_default(std::move(name), DEFAULT_TASK), verb_of(TASK_CMDLET_VERBS, prog, "write"),
                 prog);
    if (const std::string script = bound.first("filepath"); !script.empty()) parse.file(script, "read", prog);
}

// ---- Services ---------------------------------------------------------------------------------------

namespace {

// Words that begin with two backslashes are taken out first, so the subcommand and the service
// name keep positions 0 and 1 with or without a server. `sc \\srv01 stop Spooler` leaves "stop"
// and "Spooler", with srv01 as the computer; it records the outbound action and then an execute on
// Spooler.
void read_sc(Parse& parse, const std::vector<std::string>& args) {
    Words operands;
    std::string computer;
    bool remote = false;
    for (const std::string& word : args) {
        if (!word.starts_with("\\\\")) {
            operands.push_back(word);
        } else if (!remote) {
            // The flag, not the text, marks that a server was seen, since "\\" alone leaves
            // `computer` empty. Only the first such word names the computer.
            remote = true;
            computer = word.substr(2);
        }
    }
    // With no operands the command counts as a query, which the table maps to a read.
    const std::string subcommand = operands.empty() ? std::string("query") : support::lower(operands[0]);
    const std::string name = operands.size() > 1 ? operands[1] : std::string(DEFAULT_SERVICE);
    if (!computer.empty()) remote_egress(parse, computer, "sc");
    parse.pseudo("SERVICE", name, verb_of(SERVICE_VERBS, subcommand, "execute"), "sc " + subcommand);

    // The program the service runs: "binPath= C:\x.exe", or joined, "binpath=C:\x.exe".
    for (std::size_t index = 0; index < operands.size(); ++index) {
        const std::string& word = operands[index];
        const std::size_t equals = word.find('=');
        // Without "=" the substring is the whole word. In "binPath=C:\x.exe" the sign is at index
        // 7, so the part before it is "binPath", and the program starts at index 8.
        if (support::lower(std::string_view(word).substr(0, equals)) != "binpath") continue;
        std::string program;
        // sc's usual form puts a blank after the sign, which makes the program the next operand.
        if (word.ends_with('=') && index + 1 < operands.size()) {
            program = operands[index + 1];
        } else if (equals != std::string::npos && equals + 1 < word.size()) {
            program = word.substr(equals + 1);
        }
        parse.nested(program);
    }
}

void read_nssm(Parse& parse, const std::vector<std::string>& args) {
    // With no arguments the subcommand is empty, matches no row and gives an execute on the
    // default service.
    const std::string subcommand = args.empty() ? std::string() : support::lower(args[0]);
    const std::string name = args.size() > 1 ? args[1] : std::string(DEFAULT_SERVICE);
    parse.pseudo("SERVICE", name, verb_of(NSSM_VERBS, subcommand, "execute"), "nssm " + subcommand);
    // In `nssm install Svc C:\x.exe -a` the words from index 2 on are the program and its
    // arguments, and they are read together as one command.
    if (subcommand == "install" && args.size() > 2) {
        parse.nested(quoted_line(std::span<const std::string>(args).subspan(2)));
    }
}

void read_service_cmdlet(Parse& parse, std::string_view prog, const std::vector<std::string>& args) {
    const Args bound(args, SERVICE_VALUED, SERVICE_SWITCHES);
    std::string name = bound.first("name");
    if (name.empty() && !bound.pos.empty()) name = bound.pos.front();
    parse.pseudo("SERVICE", or_default(std::move(name), DEFAULT_SERVICE),
                 verb_of(SERVICE_CMDLET_VERBS, prog, "execute"), prog);
    // Only a cmdlet given -BinaryPathName has a program to read; for the others the text is empty.
    parse.nested(bound.first("binarypathname"));
}

}  // namespace

// net shares one reader for its service, share and account subcommands, so its words are passed on
// unchanged. A name that matches none of the tools is taken for a service cmdlet.
void read_service(Parse& parse, std::string_view prog, const std::vector<std::string>& args, const WStage& stage,
                  bool piped, const WStage* previous) {
    if (prog == "net" || prog == "net1") {
        read_net(parse, prog, args, stage, piped, previous);
    } else if (prog == "sc") {
        read_sc(parse, args);
    } else if (prog == "nssm") {
        read_nssm(parse, args);
    } else {
        read_service_cmdlet(parse, prog, args);
    }
}

// ---- net --------------------------------------------------------------------------------------------

void read_net(Parse& parse, std::string_view, const std::vector<std::string>& args, const WStage&, bool,
              const WStage*) {
    // A bare `net` has no subcommand and records nothing; the return also protects args[0] and the
    // subspan below.
    if (args.empty()) return;
    const std::string subcommand = support::lower(args[0]);
    const std::span<const std::string> rest = std::span<const std::string>(args).subspan(1);
    // Only the subcommand goes into the native text; user names, passwords and share paths stay
    // out of it.
    const std::string native = "net " + subcommand;
    Words names;  // the rest words that are no switches
    for (const std::string& word : rest) {
        if (!word.starts_with('/')) names.push_back(word);
    }

    if (resources::contains(NET_SERVICE_CONTROL, subcommand)) {
        // A service's display name can hold blanks, so `net start Print Spooler` is put together
        // again as "Print Spooler".
        parse.pseudo("SERVICE", or_default(support::join(names, " "), DEFAULT_SERVICE), "execute", native);
        return;
    }
    if (resources::contains(NET_SHARES, subcommand)) {
        // Each word that names a server gives its own action: `net use Z: \\SRV01\data` records
        // one towards "srv01". The drive letter is skipped, and a command without such a word
        // records nothing.
        for (const std::string& word : rest) {
            if (!word.starts_with("\\\\")) continue;
            const std::string server = support::lower(unc_server(word));
            // Two backslashes with no host after them name no computer.
            if (server.empty()) continue;
            resources::Detail detail;
            detail.set(key::UPLOAD, true);
            detail.set(key::UNC, true);
            parse.out.emplace_back(std::string(resources::kind::EGRESS), "smb:" + resources::scope(server), "egress",
                                   native, std::nullopt, server, std::move(detail));
        }
        return;
    }
    if (!resources::contains(NET_ACCOUNTS, subcommand)) return;

    bool adds = false;
    bool deletes = false;
    for (const std::string& word : rest) {
        const std::string low = support::lower(word);
        // Whole words are compared, so an account name that contains "/add" does not count as the
        // switch.
        adds = adds || low == "/add";
        deletes = deletes || low == "/delete";
    }
    if (adds || deletes) {
        // A user is the first name (a password may follow); a group is the group and its members.
        std::string account;
        if (subcommand == "user") {
            account = names.empty() ? std::string() : names.front();
        } else {
            // `net localgroup Admins guest1 /add` gives the address "Admins/guest1".
            account = support::join(names, "/");
        }
        // A line with both switches counts as a deletion.
        parse.pseudo("ACCOUNT", or_default(std::move(account), DEFAULT_ACCOUNT), deletes ? "delete" : "write", native);
    } else if (subcommand == "user" && rest.size() >= 2 && !rest[1].starts_with('/')) {
        parse.pseudo("ACCOUNT", rest[0], "write", NET_PASSWORD_CHANGE);
    }
}

}  // namespace quelt_local::winshell
