/*
 * Turns one stage of a disk, settings, netsh or credential command into the actions it stands for,
 * and records them on the caller's Parse. Each public reader receives the program name and its
 * words, tests them against small tables or patterns, and records a pseudo address, a credential
 * access or a file write. The tables and name tests compare exact small-letter spellings, so the
 * program name has to arrive in lower case. Within a reader the first matching branch decides, so
 * the order of the tests is part of the result. Some forms record nothing, such as a disk tool
 * whose arguments fail its rule.
 */
#include "quelt_local/winshell/handlers_system.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string>

#include "quelt_local/resources/tables.h"
#include "quelt_local/winshell/binding.h"
#include "quelt_local/winshell/handlers_registry.h"
#include "quelt_local/winshell/handlers_tasks.h"
#include "quelt_local/winshell/parse.h"
#include "support/text.h"

namespace quelt_local::winshell {

namespace patterns {
using resources::LazyRe;
// The word patterns carry no case flag: destructive_stage and lowered_text lower the text before
// it is searched. The \b on both sides keeps a longer word such as "deleted" from counting.
constinit const LazyRe SHADOW_CHANGE{R"re(\b(?:delete|resize)\b)re"};
constinit const LazyRe BOOT_CHANGE{R"re(\b(?:delete|recoveryenabled|bootstatuspolicy|safeboot|set)\b)re"};
// There are no word boundaries here, so a match inside a longer word counts. "file createnew"
// spans two arguments and can match only because the words are joined with single blanks.
constinit const LazyRe FSUTIL_CHANGE{R"re(deletejournal|setzerodata|file createnew|sparse)re"};
// Both letter cases are listed because this pattern is matched against the first argument as
// written, not against a lowered copy.
constinit const LazyRe DRIVE_LETTER{R"re(^[A-Za-z]:)re"};
constinit const LazyRe OPEN_POLICY{R"re(\b(?:bypass|unrestricted)\b)re"};
// Both names are needed: \b finds no boundary between the "v" and the "f" of "advfirewall", so
// "firewall" alone would miss it.
constinit const LazyRe FIREWALL_CONTEXT{R"re(\b(?:firewall|advfirewall)\b)re"};
constinit const LazyRe NETWORK_CONTEXT{R"re(\b(?:portproxy|winhttp|winsock)\b)re"};
constinit const LazyRe SETTING_CHANGE{R"re(\b(?:add|set|delete|reset)\b)re"};
// The case flag is needed because read_procdump searches the words as typed.
constinit const LazyRe DUMP_FILE{R"re((?i)\.dmp$)re"};
}  // namespace patterns

// A pattern added above has to be added here too, or the test that walks this list does not reach
// it.
std::vector<const resources::LazyRe*> system_patterns() {
    using namespace patterns;
    return {&SHADOW_CHANGE, &BOOT_CHANGE,    &FSUTIL_CHANGE,  &DRIVE_LETTER, &OPEN_POLICY,
            &FIREWALL_CONTEXT, &NETWORK_CONTEXT, &SETTING_CHANGE, &DUMP_FILE};
}

namespace {

// ---- Disks ----

// How a disk tool's stage is told destructive. A program without a row is
// destructive whatever its arguments.
enum class DiskTest {
    pattern,      // the joined words match the pattern anywhere
    contains,     // the joined words hold the text anywhere, also inside a longer word
    word,         // one of the words is one of the listed words
    wipe_switch,  // one of the words is "w" or begins with "w:" (cipher's wipe)
    drive_first,  // the first argument, as written, begins with a drive letter and a colon
    never,        // no form of the program is destructive here
};

// One row of DISK_RULES. Only the field that belongs to the row's test is read, and `pattern` is
// dereferenced without a null check, so a row with DiskTest::pattern must set it.
struct DiskRule {
    std::string_view program;
    DiskTest test;
    const resources::LazyRe* pattern = nullptr;
    std::string_view text = {};
    resources::Words words = {};
};

// These are compared with whole words, since a text as short as "cl" would turn up inside many
// others.
constexpr std::array<std::string_view, 2> CLEARED_LOG = {"cl", "clear-log"};
constexpr std::array<std::string_view, 3> ENCRYPTION_OFF = {"off", "protectors", "delete"};

// read_disk looks a program up here by its exact name. Adding a row narrows what counts as
// destructive for that program, because one without a row counts with any arguments. A `never` row
// therefore differs from no row at all: it keeps the program from being recorded as a deletion.
constexpr std::array<DiskRule, 10> DISK_RULES = {{
    {"vssadmin", DiskTest::pattern, &patterns::SHADOW_CHANGE},
    {"wbadmin", DiskTest::contains, nullptr, "delete"},
    {"bcdedit", DiskTest::pattern, &patterns::BOOT_CHANGE},
    {"wevtutil", DiskTest::word, nullptr, {}, CLEARED_LOG},
    {"fsutil", DiskTest::pattern, &patterns::FSUTIL_CHANGE},
    {"cipher", DiskTest::wipe_switch},
    {"manage-bde", DiskTest::word, nullptr, {}, ENCRYPTION_OFF},
    {"stop-computer", DiskTest::never},
    {"restart-computer", DiskTest::never},
    {"format", DiskTest::drive_first},
}};

// ---- System settings ----

constexpr std::string_view EXECUTION_POLICY_KEY =
    "HKCU:/Software/Microsoft/PowerShell/1/ShellIds/Microsoft.PowerShell/ExecutionPolicy";
constexpr std::string_view DEFENDER_KEY = "HKLM:/SOFTWARE/Microsoft/Windows Defender";
constexpr std::array<std::string_view, 3> DEFENDER_CMDLETS = {"set-mppreference", "add-mppreference",
                                                              "remove-mppreference"};
constexpr std::array<std::string_view, 3> ACCOUNT_CMDLETS = {"new-localuser", "add-localgroupmember",
                                                             "set-localuser"};

// ---- Credentials ----

constexpr std::string_view DEFAULT_TARGET = "target";
constexpr std::string_view CERTIFICATE_EXPORT = "export-cert";
// The certificate exports' parameters. -Force is a switch only: read as taking
// a value it would swallow the parameter after it (-Force -FilePath x).
constexpr std::array<std::string_view, 5> EXPORT_VALUED = {"filepath", "cert", "password", "chainoption", "type"};
constexpr std::array<std::string_view, 1> EXPORT_SWITCHES = {"force"};

// The arguments in lower case, joined by single blanks.
std::string lowered_text(const Words& args) {
    // The words are joined before the search so that a test can look at the whole line at once,
    // and repaired to valid UTF-8 before they are lowered.
    return support::lower(support::make_valid_utf8(support::join(args, " ")));
}

bool found_in(const resources::LazyRe& pattern, const std::string& text) {
    return pattern.get().search(text).has_value();
}

bool holds(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Lowers each word and strips its leading dashes and slashes, so "/Delete", "-delete" and "delete"
// all test alike. For cipher, "/W:C:\tmp" becomes "w:c:\tmp" and meets the "w:" test. A word made
// only of dashes or slashes becomes empty but keeps its place in the list.
bool destructive_stage(const DiskRule& rule, const Words& args) {
    Words stripped;
    stripped.reserve(args.size());
    for (const std::string& word : args) {
        const std::string low = support::lower(word);
        const std::size_t start = low.find_first_not_of("-/");
        stripped.push_back(start == std::string::npos ? std::string() : low.substr(start));
    }
    const std::string joined = support::make_valid_utf8(support::join(stripped, " "));
    switch (rule.test) {
    case DiskTest::pattern:
        return found_in(*rule.pattern, joined);
    case DiskTest::contains:
        return holds(joined, rule.text);
    case DiskTest::word:
        return std::any_of(stripped.begin(), stripped.end(),
                           [&rule](const std::string& word) { return resources::contains(rule.words, word); });
    case DiskTest::wipe_switch:
        return std::any_of(stripped.begin(), stripped.end(),
                           [](const std::string& word) { return word == "w" || word.starts_with("w:"); });
    case DiskTest::drive_first: {
        // Without arguments there is no drive to name, and front() on an empty list would be
        // undefined.
        if (args.empty()) return false;
        const std::string first = support::make_valid_utf8(args.front());
        return patterns::DRIVE_LETTER.match(first).has_value();
    }
    case DiskTest::never:
        return false;
    }
    // Each listed test returns inside the switch, so this line is reached only by a value outside
    // the enumeration.
    return false;
}

// A Credential Manager target given to cmdkey: the value of the first switch
// present, or the default. A value that is itself one of cmdkey's switches
// (`/add /pass:x`) is no target: the user name and password stay unread.
std::string credential_target(const Words& args, std::initializer_list<std::string_view> switches) {
    // The switches are tried in the order given, not in the order typed. `/generic:srv01 /user:x`
    // gives "srv01"; `/add /pass:x` gives "/pass:x", which begins with a slash and so yields the
    // default.
    const std::string value = option_value(args, switches);
    return value.empty() || value.starts_with('/') ? std::string(DEFAULT_TARGET) : value;
}

// Deletion is tested before adding, and a line with none of these switches counts as reading the
// stored credentials. The native texts are fixed, so nothing typed after a switch gets into them.
void read_cmdkey(Parse& parse, const Words& args, const std::string& lowered) {
    if (holds(lowered, "/delete")) {
        parse.pseudo("CREDMAN", credential_target(args, {"/delete"}), "delete", "cmdkey /delete");
    } else if (holds(lowered, "/add") || holds(lowered, "/generic")) {
        parse.pseudo("CREDMAN", credential_target(args, {"/add", "/generic"}), "write", "cmdkey /add");
    } else {
        parse.keychain("credential-manager", "cmdkey /list");
    }
}

void read_vaultcmd(Parse& parse, const Words& args, const std::string& lowered) {
    if (holds(lowered, "/deletecreds") || holds(lowered, "/delete")) {
        parse.pseudo("CREDMAN", "vault", "delete", "vaultcmd");
    } else if (holds(lowered, "/addcreds")) {
        parse.pseudo("CREDMAN", "vault", "write", "vaultcmd");
    } else {
        // Only the first argument goes into the native text; later ones are left out.
        parse.keychain("credential-vault", "vaultcmd " + (args.empty() ? std::string() : args.front()));
    }
}

void read_procdump(Parse& parse, std::string_view prog, const Words& args, const std::string& lowered) {
    // A substring test, so "lsass.exe" counts as well. The file test below runs either way:
    // `procdump -ma lsass.exe out.dmp` records both the credential access and a write of out.dmp,
    // while a dump of another process records only the write.
    if (holds(lowered, "lsass")) parse.keychain("lsass-dump", "procdump lsass");
    for (const std::string& word : args) {
        const std::string subject = support::make_valid_utf8(word);
        if (patterns::DUMP_FILE.get().search(subject)) parse.file(word, "write", prog);
    }
}

void read_certificate_export(Parse& parse, std::string_view prog, const Words& args) {
    // The access to the private key is recorded whatever the arguments are; the file write is
    // added only when -FilePath has a value. The password parameter is bound but its value is
    // never used.
    parse.keychain("certstore-private-key", "Export-PfxCertificate");
    const Args bound(args, EXPORT_VALUED, EXPORT_SWITCHES);
    if (const std::string path = bound.first("filepath"); !path.empty()) parse.file(path, "write", prog);
}

}  // namespace

// ---- Disks -----------------------------------------------------------------------------------------

void read_disk(Parse& parse, std::string_view prog, const std::vector<std::string>& args, const WStage&, bool,
               const WStage*) {
    const auto rule = std::find_if(DISK_RULES.begin(), DISK_RULES.end(),
                                   [prog](const DiskRule& row) { return row.program == prog; });
    // A program with a row stops here, with nothing recorded, when its arguments fail the test.
    // `format D: /q` passes drive_first and goes on.
    if (rule != DISK_RULES.end() && !destructive_stage(*rule, args)) return;
    destructive(parse, prog);
}

// ---- System settings -------------------------------------------------------------------------------

void read_system_setting(Parse& parse, std::string_view prog, const std::vector<std::string>& args, const WStage&,
                         bool, const WStage*) {
    if (prog == "set-executionpolicy") {
        // Only a policy matched by OPEN_POLICY is recorded; a change to another one, such as
        // RemoteSigned, leaves no action.
        if (found_in(patterns::OPEN_POLICY, lowered_text(args))) {
            parse.pseudo("reg", EXECUTION_POLICY_KEY, "write", "Set-ExecutionPolicy");
        }
    } else if (resources::contains(DEFENDER_CMDLETS, prog)) {
        parse.pseudo("reg", DEFENDER_KEY, "write", prog);
    } else if (holds(prog, "firewall")) {
        // Taking a rule away changes the rule set too: a write, not a deletion.
        parse.pseudo("FIREWALL", "rules", "write", prog);
    } else if (resources::contains(ACCOUNT_CMDLETS, prog)) {
        parse.pseudo("ACCOUNT", "local", "write", prog);
    } else {
        parse.pseudo("SYSTEM", prog, "write", prog);
    }
}

// ---- netsh -----------------------------------------------------------------------------------------

void read_netsh(Parse& parse, std::string_view, const std::vector<std::string>& args, const WStage&, bool,
                const WStage*) {
    const std::string lowered = lowered_text(args);
    // Both words are required, since it is key=clear that makes netsh print the stored Wi-Fi
    // password.
    if (holds(lowered, "wlan") && holds(lowered, "key=clear")) {
        // The profile name is left out of the address and the native text.
        parse.keychain("wifi-profile", "netsh wlan show profile key=clear");
    } else if (found_in(patterns::FIREWALL_CONTEXT, lowered) && found_in(patterns::SETTING_CHANGE, lowered)) {
        parse.pseudo("FIREWALL", "rules", "write", "netsh advfirewall");
    } else if (found_in(patterns::NETWORK_CONTEXT, lowered) && found_in(patterns::SETTING_CHANGE, lowered)) {
        parse.pseudo("SYSTEM", "network", "write", "netsh");
    } else {
        folder_run(parse, "netsh");
    }
}

// ---- Credentials -----------------------------------------------------------------------------------

void read_credentials(Parse& parse, std::string_view prog, const std::vector<std::string>& args, const WStage&,
                      bool, const WStage*) {
    const std::string lowered = lowered_text(args);
    // The lookup can give null for a name that is no alias; the certificate test below then
    // compares the program name itself.
    const AliasRow* alias = find_alias(prog);
    if (prog == "cmdkey") {
        read_cmdkey(parse, args, lowered);
    } else if (prog == "vaultcmd") {
        read_vaultcmd(parse, args, lowered);
    } else if (prog == "procdump" || prog == "procdump64") {
        read_procdump(parse, prog, args, lowered);
    } else if ((alias ? alias->target : prog) == CERTIFICATE_EXPORT) {
        read_certificate_export(parse, prog, args);
    } else {
        // Any other program sent here counts as reaching credentials whatever its arguments, and
        // is marked unresolved as well.
        parse.keychain(prog, prog);
        parse.unresolved("runs " + std::string(prog) + ", a credential-dumping tool", true);
    }
}

}  // namespace quelt_local::winshell
