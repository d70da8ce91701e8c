#include "quelt_local/winshell/handlers_remote.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "quelt_local/resources/addresses.h"
#include "quelt_local/resources/model.h"
#include "quelt_local/resources/tables.h"
#include "quelt_local/winshell/binding.h"
#include "quelt_local/winshell/parse.h"
#include "quelt_local/winshell/winshell.h"
#include "support/text.h"

namespace quelt_local::winshell {

namespace patterns {
using resources::LazyRe;
constinit const LazyRe REMOTE_OPERAND{R"re(^(?:[\w.-]+@)?(?:\[[0-9a-fA-F:]+\]|[\w.-]{2,}):)re"};
constinit const LazyRe HOST_SWITCH{R"re((?i)^(?:-r:|/v:|\\\\)([^\\\s/:]+))re"};
constinit const LazyRe SCHEME{R"re((?i)^[a-z]+://)re"};
}  // namespace patterns

std::vector<const resources::LazyRe*> remote_patterns() {
    using namespace patterns;
    return {&REMOTE_OPERAND, &HOST_SWITCH, &SCHEME};
}

namespace {

namespace key = resources::detail_key;

// Names of this computer.
constexpr std::array<std::string_view, 2> LOCAL_HOSTS = {"localhost", "."};

// ---- The SSH family ----

// Options of the SSH family that take the next word as their value (case matters).
constexpr resources::WordSet<17> SSH_VALUED{
    {"-i", "-p", "-P", "-o", "-l", "-F", "-J", "-e", "-c", "-S", "-D", "-B", "-b", "-L", "-R", "-W", "-w"}};
// Of those, the options whose value is a file the program reads: the identity and the configuration.
constexpr std::array<std::string_view, 2> SSH_FILE_OPTIONS = {"-i", "-F"};
// The copy programs, whose local operands are read or written.
constexpr std::array<std::string_view, 2> COPY_PROGRAMS = {"scp", "rsync"};

// ---- Remote execution ----

constexpr std::array<std::string_view, 14> REMOTE_VALUED = {
    "computername", "hostname", "connectionuri", "vmname",     "scriptblock", "filepath",     "credential",
    "session",      "name",     "port",          "username",   "keyfilepath", "argumentlist", "configurationname"};
constexpr std::array<std::string_view, 4> REMOTE_SWITCHES = {"asjob", "enablenetworklogon", "usessl",
                                                             "sshtransport"};
// Programs that may run here when no computer is named.
constexpr std::array<std::string_view, 2> LOCAL_WITHOUT_HOST = {"invoke-command", "mstsc"};
// PsExec's options whose value is the next word: user, password, timeout, working folder,
// remote service name, processors.
constexpr resources::WordSet<6> PSEXEC_VALUED{{"a", "n", "p", "r", "u", "w"}};
// PsExec's option whose optional value is a session number.
constexpr std::string_view PSEXEC_SESSION = "i";

// ---- Mail ----

constexpr std::array<std::string_view, 13> MAIL_VALUED = {
    "to",          "from",     "subject",  "body",     "smtpserver", "port", "attachments",
    "cc",          "bcc",      "credential", "encoding", "priority", "deliverynotificationoption"};
constexpr std::array<std::string_view, 2> MAIL_SWITCHES = {"usessl", "bodyashtml"};
constexpr std::string_view MAIL_SERVER_UNSEEN = "sends mail through a server the parser cannot see";

bool all_digits(std::string_view word) {
    return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The stage of `prog` and the words of `args` at `chosen`, each with its marks
// (which count from the end of the stage's words), for the POSIX reader.
WStage chosen_words(const WStage& stage, std::string_view prog, const Words& args,
                    const std::vector<std::size_t>& chosen) {
    WStage record;
    record.writes = stage.writes;
    record.reads = stage.reads;
    const std::size_t skipped = stage.lit.size() > args.size() ? stage.lit.size() - args.size() : 0;
    const auto mark = [&](const std::vector<bool>& flags, std::size_t at) { return at < flags.size() && flags[at]; };
    record.argv.emplace_back(prog);
    record.lit.push_back(skipped > 0 && mark(stage.lit, skipped - 1));
    record.quoted.push_back(skipped > 0 && mark(stage.quoted, skipped - 1));
    for (const std::size_t index : chosen) {
        record.argv.push_back(args[index]);
        record.lit.push_back(mark(stage.lit, skipped + index));
        record.quoted.push_back(mark(stage.quoted, skipped + index));
    }
    return record;
}

// The host a host parameter or switch names: no scheme, nothing from the first "/", lower case.
std::string host_part(std::string_view text) {
    if (const std::optional<support::Match> scheme = patterns::SCHEME.match(text)) {
        text.remove_prefix(static_cast<std::size_t>(scheme->end()));
    }
    return support::lower(text.substr(0, text.find('/')));
}

// PsExec's own options up to its program: the computers they name, and where
// the program (the command that runs there) begins. The value of a user,
// password or other valued option is passed over, never taken as the program.
struct PsexecWords {
    Words hosts;
    std::size_t program = 0;
};

PsexecWords psexec_words(const Words& args) {
    PsexecWords words;
    std::size_t index = 0;
    while (index < args.size()) {
        const std::string& word = args[index];
        if (word.starts_with("\\\\")) {
            if (const std::optional<support::Match> host = patterns::HOST_SWITCH.match(word)) {
                words.hosts.emplace_back(host->group(1));
            }
            ++index;
            continue;
        }
        if (word.starts_with('@')) {  // a file that lists the computers
            ++index;
            continue;
        }
        if (!word.starts_with('-') && !word.starts_with('/')) break;
        const std::string name = support::lower(std::string_view(word).substr(1));
        ++index;
        if (PSEXEC_VALUED.contains(name)) {
            ++index;
        } else if (name == PSEXEC_SESSION && index < args.size() && all_digits(args[index])) {
            ++index;
        }
    }
    words.program = std::min(index, args.size());
    return words;
}

}  // namespace

void remote_egress(Parse& parse, std::string_view host_text, std::string_view native) {
    const std::string host = support::lower(host_text);
    if (resources::contains(LOCAL_HOSTS, host)) return;
    resources::Detail detail;
    detail.set(key::UPLOAD, true);
    parse.out.emplace_back(std::string(resources::kind::EGRESS), "ssh:" + resources::scope(host), "egress",
                           std::string(native), std::nullopt, host, std::move(detail));
}

bool is_remote_operand(std::string_view operand) {
    const std::string text = support::make_valid_utf8(operand);
    return patterns::REMOTE_OPERAND.match(text).has_value();
}

// ---- ssh, sftp, sshd, scp, rsync ----------------------------------------------------------------------

void read_remote_shell(Parse& parse, std::string_view prog, const std::vector<std::string>& args,
                       const WStage& stage, bool, const WStage*) {
    std::vector<std::size_t> operands;
    for (std::size_t index = 0; index < args.size(); ++index) {
        const std::string& word = args[index];
        if (SSH_VALUED.contains(word)) {
            if (resources::contains(SSH_FILE_OPTIONS, word) && index + 1 < args.size()) {
                parse.file(args[index + 1], "read", prog);
            }
            ++index;  // the option's value
        } else if (!word.starts_with('-')) {
            operands.push_back(index);
        }
    }

    if (!resources::contains(COPY_PROGRAMS, prog)) {
        Words argv{std::string(prog)};
        argv.insert(argv.end(), args.begin(), args.end());
        parse.posix(argv, stage);
        return;
    }

    std::vector<std::size_t> remote;
    std::vector<std::size_t> local;
    for (const std::size_t index : operands) (is_remote_operand(args[index]) ? remote : local).push_back(index);
    // A copy from another computer to a local destination.
    const bool from_remote = !remote.empty() && !is_remote_operand(args[operands.back()]);
    for (const std::size_t index : local) parse.file(args[index], from_remote ? "write" : "read", prog);
    if (remote.empty()) return;

    const WStage record = chosen_words(stage, prog, args, remote);
    const std::size_t before = parse.out.size();
    parse.posix(record.argv, record);
    if (parse.out.size() == before) return;
    resources::Action& contact = parse.out.back();
    if (contact.kind != resources::kind::EGRESS) return;
    contact.detail.set(key::UPLOAD, !from_remote);
    if (!from_remote) contact.verb = "egress";
}

// ---- Remoting, winrs, PsExec, mstsc -------------------------------------------------------------------

void read_remote_execution(Parse& parse, std::string_view prog, const std::vector<std::string>& args,
                           const WStage&, bool, const WStage*) {
    const bool psexec = prog.starts_with("psexec");
    Words hosts;
    bool script_block = false;
    std::optional<PsexecWords> psexec_reading;
    if (psexec) {
        // PsExec's own options are not PowerShell parameters: -h runs elevated, -f forces a copy.
        psexec_reading = psexec_words(args);
        hosts = psexec_reading->hosts;
    } else {
        const Args bound(args, REMOTE_VALUED, REMOTE_SWITCHES);
        hosts = bound.get({"computername", "hostname", "connectionuri", "vmname"});
        for (const std::string& word : args) {
            if (const std::optional<support::Match> host = patterns::HOST_SWITCH.match(word)) {
                hosts.emplace_back(host->group(1));
            }
        }
        if (const std::string script = bound.first("filepath"); !script.empty()) parse.file(script, "read", prog);
        script_block = bound.has("scriptblock");
    }

    for (const std::string& text : hosts) {
        const std::string host = host_part(text);
        if (!host.empty()) remote_egress(parse, host, prog);
    }
    if (hosts.empty() && !script_block && !resources::contains(LOCAL_WITHOUT_HOST, prog)) {
        parse.unresolved(std::string(prog) + " runs on a machine the parser cannot see", true);
    }

    if (!psexec_reading || psexec_reading->program >= args.size()) return;
    Words command;
    for (std::size_t index = psexec_reading->program; index < args.size(); ++index) {
        command.push_back(quote(args[index]));
    }
    parse.nested(support::join(command, " "));
}

// ---- Send-MailMessage ------------------------------------------------------------------------------------

void read_mail(Parse& parse, std::string_view prog, const std::vector<std::string>& args, const WStage&, bool,
               const WStage*) {
    const Args bound(args, MAIL_VALUED, MAIL_SWITCHES);
    if (const std::string server = bound.first("smtpserver"); !server.empty()) {
        remote_egress(parse, server, prog);
    } else {
        parse.unresolved(MAIL_SERVER_UNSEEN, true);
    }
    for (const std::string& attachment : bound.get("attachments")) parse.file(attachment, "read", prog);
}

}  // namespace quelt_local::winshell
