/*
 * Recognises, program by program, which part of a command line word is a secret. A stage's program
 * leads through credential_client to a row of options; credential_word matches one word against
 * that row and the subcommand words read so far, and reports where the secret sits and the value
 * joined to the word, if there is one. secret_of then cuts the secret out of a value. Passwords
 * without an option go through positional_secret, and those on standard input through
 * reads_secret_on_input. The tables are constant, and the only state is an index of clients built
 * on first use.
 */
#include "quelt_local/scrub/credential_options.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "quelt_local/resources/tables.h"
#include "quelt_local/resources/wrappers.h"
#include "support/text.h"

namespace quelt_local::scrub {
namespace {

using enum SecretIn;
using resources::WordSet;

// ---- HTTP clients ---------------------------------------------------------------------

constexpr std::string_view CURL_PROGRAMS[] = {"curl", "curlie"};
// The value of -u is user:password, so only the text behind the first colon is secret: "alice:pw"
// gives "pw", and "alice" alone gives nothing. The certificate options follow the same form, with
// the file in front of the colon. Names are compared with their case, so -u and -U need a row
// each.
constexpr CredentialOption CURL_OPTIONS[] = {
    {"-u", after_colon},          {"--user", after_colon},          {"-U", after_colon},
    {"--proxy-user", after_colon}, {"-E", after_colon},             {"--cert", after_colon},
    {"--proxy-cert", after_colon}, {"--pass", whole},               {"--proxy-pass", whole},
    {"--oauth2-bearer", whole},    {"--tlspassword", whole},        {"--proxy-tlspassword", whole},
};
constexpr std::string_view WGET_PROGRAMS[] = {"wget", "wget2"};
constexpr CredentialOption WGET_OPTIONS[] = {
    {"--password", whole},      {"--http-password", whole},  {"--ftp-password", whole},
    {"--proxy-password", whole}, {"--http-passwd", whole},   {"--ftp-passwd", whole},
};
constexpr std::string_view HTTPIE_PROGRAMS[] = {"http", "https", "httpie", "xh", "xhs"};
constexpr CredentialOption HTTPIE_OPTIONS[] = {{"-a", after_colon}, {"--auth", after_colon}, {"--bearer", whole}};
constexpr std::string_view LFTP_PROGRAMS[] = {"lftp"};
// lftp joins the user and the password of -u with a comma, so "bob,pw" gives "pw".
constexpr CredentialOption LFTP_OPTIONS[] = {{"-u", after_comma}, {"--user", whole}, {"--password", whole}};
constexpr std::string_view NCFTP_PROGRAMS[] = {"ncftp", "ncftpget", "ncftpput", "ncftpls"};
constexpr CredentialOption NCFTP_OPTIONS[] = {{"-p", whole}};

// ---- Key-value stores and message brokers ---------------------------------------------

constexpr std::string_view REDIS_PROGRAMS[] = {"redis-cli", "valkey-cli", "keydb-cli"};
constexpr CredentialOption REDIS_OPTIONS[] = {{"-a", whole}, {"--pass", whole}, {"--askpass", whole}};
constexpr std::string_view ETCD_PROGRAMS[] = {"etcdctl"};
// Only the part behind the colon is secret here, so in "--user=root:pw" the name root is not part
// of it.
constexpr CredentialOption ETCD_OPTIONS[] = {{"--password", whole}, {"--user", after_colon}};
constexpr std::string_view MONGO_PROGRAMS[] = {"mongosh",   "mongo",      "mongodump", "mongorestore", "mongoexport",
                                               "mongoimport", "mongofiles", "mongostat", "mongotop"};
constexpr CredentialOption MONGO_OPTIONS[] = {{"-p", whole}, {"--password", whole}};
constexpr std::string_view INFLUX_PROGRAMS[] = {"influx"};
constexpr CredentialOption INFLUX_OPTIONS[] = {{"-t", whole}, {"-p", whole}, {"--password", whole}};
constexpr std::string_view MOSQUITTO_PROGRAMS[] = {"mosquitto_pub", "mosquitto_sub", "mosquitto_rr"};
constexpr CredentialOption MOSQUITTO_OPTIONS[] = {{"-P", whole}, {"--pw", whole}};

// ---- SQL and directory clients --------------------------------------------------------

constexpr std::string_view MYSQL_PROGRAMS[] = {
    "mysql",         "mariadb",       "mysqldump",      "mysqladmin",    "mysqlimport",  "mysqlcheck",
    "mysqlshow",     "mysqlslap",     "mysqlbinlog",    "mysqlsh",       "mysqlpump",    "mariadb-dump",
    "mariadb-admin", "mariadb-import", "mariadb-check", "mariadb-show",  "mycli"};
constexpr CredentialOption MYSQL_OPTIONS[] = {{"-p", whole}, {"--password", whole}};
constexpr std::string_view SQLCMD_PROGRAMS[] = {"sqlcmd", "bcp", "osql", "mssql-cli"};
// The capital matters: these clients take the password with -P, while the mysql family takes it
// with -p and uses -P for the port. Option names with a dash are therefore never compared without
// their case.
constexpr CredentialOption SQLCMD_OPTIONS[] = {{"-P", whole}, {"--password", whole}};
constexpr std::string_view LDAP_PROGRAMS[] = {"ldapsearch", "ldapmodify", "ldapadd",     "ldapdelete", "ldapwhoami",
                                              "ldapcompare", "ldapmodrdn", "ldapexop",   "ldapvc"};
constexpr CredentialOption LDAP_OPTIONS[] = {{"-w", whole}};
constexpr std::string_view LDAP_PASSWORD_PROGRAMS[] = {"ldappasswd"};
// ldappasswd has a table of its own because -a and -s carry the old and the new password there,
// while in ldapsearch the same letters set alias handling and the search scope.
constexpr CredentialOption LDAP_PASSWORD_OPTIONS[] = {{"-w", whole}, {"-a", whole}, {"-s", whole}};
constexpr std::string_view VERTICA_PROGRAMS[] = {"vsql"};
constexpr CredentialOption VERTICA_OPTIONS[] = {{"-w", whole}, {"--password", whole}};
constexpr std::string_view CASSANDRA_PROGRAMS[] = {"cqlsh"};
constexpr CredentialOption CASSANDRA_OPTIONS[] = {{"-p", whole}, {"--password", whole}};

// ---- TLS, keystore and archive tools --------------------------------------------------

constexpr std::string_view OPENSSL_PROGRAMS[] = {"openssl"};
// The value of the pass options names a source, and only the "pass:" form holds the secret itself.
// The one-letter rows are the reason this client is read by whole words: as a letter cluster,
// "-kfile" would be taken for -k with the secret "file".
constexpr CredentialOption OPENSSL_OPTIONS[] = {{"-passin", pass_source}, {"-passout", pass_source},
                                                {"-pass", pass_source},   {"-password", pass_source},
                                                {"-k", whole},            {"-K", whole}};
constexpr std::string_view KEYTOOL_PROGRAMS[] = {"keytool"};
constexpr CredentialOption KEYTOOL_OPTIONS[] = {{"-storepass", whole},     {"-keypass", whole},
                                                {"-srcstorepass", whole},  {"-deststorepass", whole},
                                                {"-srckeypass", whole},    {"-destkeypass", whole},
                                                {"-new", whole}};
constexpr std::string_view JARSIGNER_PROGRAMS[] = {"jarsigner"};
constexpr CredentialOption JARSIGNER_OPTIONS[] = {{"-storepass", whole}, {"-keypass", whole}};
constexpr std::string_view APKSIGNER_PROGRAMS[] = {"apksigner"};
constexpr CredentialOption APKSIGNER_OPTIONS[] = {{"--ks-pass", pass_source}, {"--key-pass", pass_source}};
constexpr std::string_view NSS_PROGRAMS[] = {"pk12util"};
constexpr CredentialOption NSS_OPTIONS[] = {{"-W", whole}, {"-K", whole}};
constexpr std::string_view SSH_KEYGEN_PROGRAMS[] = {"ssh-keygen"};
constexpr CredentialOption SSH_KEYGEN_OPTIONS[] = {{"-N", whole}, {"-P", whole}};
constexpr std::string_view ZIP_PROGRAMS[] = {"zip", "zipcloak"};
constexpr CredentialOption ZIP_OPTIONS[] = {{"-P", whole}, {"--password", whole}};
constexpr std::string_view UNZIP_PROGRAMS[] = {"unzip", "funzip"};
constexpr CredentialOption UNZIP_OPTIONS[] = {{"-P", whole}};
constexpr std::string_view SEVEN_ZIP_PROGRAMS[] = {"7z", "7za", "7zz", "7zr"};
constexpr CredentialOption SEVEN_ZIP_OPTIONS[] = {{"-p", whole}};
constexpr std::string_view RAR_PROGRAMS[] = {"rar", "unrar"};
constexpr CredentialOption RAR_OPTIONS[] = {{"-hp", whole}, {"-p", whole}};

// ---- Remote shells, Windows shares and management tools -------------------------------

constexpr std::string_view SSHPASS_PROGRAMS[] = {"sshpass"};
constexpr CredentialOption SSHPASS_OPTIONS[] = {{"-p", whole}};
constexpr std::string_view SMB_PROGRAMS[] = {"smbclient", "smbget", "rpcclient", "smbcacls", "smbcquotas", "net-rpc"};
// Samba writes the user and the password as user%password, so "bob%pw" gives "pw" and a bare user
// name gives nothing.
constexpr CredentialOption SMB_OPTIONS[] = {{"-U", after_percent}, {"--user", after_percent}, {"--password", whole}};
constexpr std::string_view WINDOWS_ATTACK_PROGRAMS[] = {"smbmap", "crackmapexec", "netexec", "nxc", "evil-winrm"};
constexpr CredentialOption WINDOWS_ATTACK_OPTIONS[] = {{"-p", whole}, {"-H", whole}, {"--password", whole}};
constexpr std::string_view PSEXEC_PROGRAMS[] = {"psexec", "psexec64"};
// Both spellings are listed because the first character of a word selects the reader: "/p" is
// compared in any case as a switch, "-p" with its case as an option letter.
constexpr CredentialOption PSEXEC_OPTIONS[] = {{"-p", whole}, {"/p", whole}};
constexpr std::string_view RDP_PROGRAMS[] = {"xfreerdp", "xfreerdp3", "wfreerdp", "sdl-freerdp", "sdl-freerdp3"};
constexpr CredentialOption RDP_OPTIONS[] = {{"/p", whole}, {"-p", whole}, {"/password", whole}};
constexpr std::string_view RDESKTOP_PROGRAMS[] = {"rdesktop"};
constexpr CredentialOption RDESKTOP_OPTIONS[] = {{"-p", whole}};
constexpr std::string_view CMDKEY_PROGRAMS[] = {"cmdkey"};
constexpr CredentialOption CMDKEY_OPTIONS[] = {{"/pass", whole}};
constexpr std::string_view SCHTASKS_PROGRAMS[] = {"schtasks"};
constexpr CredentialOption SCHTASKS_OPTIONS[] = {{"/rp", whole}, {"/p", whole}};
constexpr std::string_view WMIC_PROGRAMS[] = {"wmic"};
constexpr CredentialOption WMIC_OPTIONS[] = {{"/password", whole}};
constexpr std::string_view IPMI_PROGRAMS[] = {"ipmitool"};
constexpr CredentialOption IPMI_OPTIONS[] = {{"-P", whole}, {"-y", whole}, {"-k", whole}};
constexpr std::string_view SNMP_PROGRAMS[] = {"snmpget",     "snmpwalk", "snmpset",  "snmpbulkwalk",
                                              "snmpbulkget", "snmptrap", "snmptable", "snmpgetnext"};
// The community name given with -c counts as a secret as a whole, just like the two passphrases of
// version 3.
constexpr CredentialOption SNMP_OPTIONS[] = {{"-A", whole}, {"-X", whole}, {"-c", whole}};
constexpr std::string_view ACCOUNT_PROGRAMS[] = {"useradd", "usermod"};
constexpr CredentialOption ACCOUNT_OPTIONS[] = {{"-p", whole}, {"--password", whole}};

// ---- Cloud, registry and package logins -----------------------------------------------

constexpr std::string_view REGISTRY_PROGRAMS[] = {"docker", "podman", "nerdctl", "finch", "oras", "regctl"};
// The rows with "login" apply only once that subcommand has been read. In "docker run -p 8080:80"
// the positional words begin with "run", so the port mapping is not taken for a password. The
// --creds rows name no subcommand and apply everywhere.
constexpr CredentialOption REGISTRY_OPTIONS[] = {
    {"-p", whole, "login"},       {"--password", whole, "login"}, {"--creds", after_colon},
    {"--src-creds", after_colon}, {"--dest-creds", after_colon},
};
constexpr std::string_view IMAGE_TOOL_PROGRAMS[] = {"skopeo", "buildah", "crane"};
constexpr CredentialOption IMAGE_TOOL_OPTIONS[] = {
    {"-p", whole, "login"},      {"--password", whole},        {"--creds", after_colon},
    {"--src-creds", after_colon}, {"--dest-creds", after_colon}, {"--from-creds", after_colon},
};
constexpr std::string_view HELM_PROGRAMS[] = {"helm"};
// Both subcommand words must already have been read before -p counts; after "registry" alone the
// row does not match yet.
constexpr CredentialOption HELM_OPTIONS[] = {{"-p", whole, "registry login"}, {"--password", whole}};
constexpr std::string_view AZURE_PROGRAMS[] = {"az"};
// The same option may have several rows, one for each subcommand; a row whose subcommand does not
// fit is passed over and the search goes on to the next one.
constexpr CredentialOption AZURE_OPTIONS[] = {{"-p", whole, "login"}, {"-p", whole, "acr login"},
                                              {"--password", whole}};
constexpr std::string_view LOGIN_P_PROGRAMS[] = {"cf", "oc"};
constexpr CredentialOption LOGIN_P_OPTIONS[] = {{"-p", whole, "login"}, {"--password", whole}};
constexpr std::string_view TWINE_PROGRAMS[] = {"twine"};
constexpr CredentialOption TWINE_OPTIONS[] = {{"-p", whole, "upload"}, {"--password", whole}};
constexpr std::string_view POETRY_PROGRAMS[] = {"poetry"};
constexpr CredentialOption POETRY_OPTIONS[] = {{"-p", whole, "publish"}, {"--password", whole}};
constexpr std::string_view EXTENSION_PROGRAMS[] = {"vsce", "ovsx"};
constexpr CredentialOption EXTENSION_OPTIONS[] = {{"-p", whole}, {"--pat", whole}};
constexpr std::string_view TOKEN_T_PROGRAMS[] = {"doctl", "vercel", "fly", "flyctl"};
constexpr CredentialOption TOKEN_T_OPTIONS[] = {{"-t", whole}};
constexpr std::string_view GLAB_PROGRAMS[] = {"glab"};
constexpr CredentialOption GLAB_OPTIONS[] = {{"-t", whole, "auth login"}};

// The one-letter options that take a value, by client.
constexpr std::string_view CURL_VALUED = "AbcCdDeEFHKmoPQrtTuUwxXYyz";
constexpr std::string_view WGET_VALUED = "aABDeiIloOPQRtTUwX";
constexpr std::string_view MYSQL_VALUED = "DehOPSu";
constexpr std::string_view LDAP_VALUED = "abDeEfhHlopPRsSTUwXyYz";
constexpr std::string_view SMB_VALUED = "AcDdEIiklmnOpRsTtUW";

// Each row ties programs to their options, then gives the letters that take a value and, where
// needed, the style of reading. The valued letters may repeat the credential letters, since
// cluster_word looks for a credential first. A new value-taking letter belongs in the string even
// when its value is harmless, or the letters of that value are read as further options. A program
// named in two rows keeps the first.
constexpr CredentialClient CLIENTS[] = {
    {CURL_PROGRAMS, CURL_OPTIONS, CURL_VALUED},
    {WGET_PROGRAMS, WGET_OPTIONS, WGET_VALUED},
    {HTTPIE_PROGRAMS, HTTPIE_OPTIONS, "aAops"},
    {LFTP_PROGRAMS, LFTP_OPTIONS, "ceEfpu"},
    {NCFTP_PROGRAMS, NCFTP_OPTIONS, "jPptu"},
    {REDIS_PROGRAMS, REDIS_OPTIONS, "adDhinprsux"},
    {ETCD_PROGRAMS, ETCD_OPTIONS},
    {MONGO_PROGRAMS, MONGO_OPTIONS, "cdhopqu"},
    {INFLUX_PROGRAMS, INFLUX_OPTIONS, "bchoprtu"},
    {MOSQUITTO_PROGRAMS, MOSQUITTO_OPTIONS, "fhiIkmnpPqtu"},
    {MYSQL_PROGRAMS, MYSQL_OPTIONS, MYSQL_VALUED},
    {SQLCMD_PROGRAMS, SQLCMD_OPTIONS, "dHilLmoPqQsStUvwW"},
    {LDAP_PROGRAMS, LDAP_OPTIONS, LDAP_VALUED},
    {LDAP_PASSWORD_PROGRAMS, LDAP_PASSWORD_OPTIONS, LDAP_VALUED},
    {VERTICA_PROGRAMS, VERTICA_OPTIONS, "cdfhpUw"},
    {CASSANDRA_PROGRAMS, CASSANDRA_OPTIONS, "efkpu"},
    {OPENSSL_PROGRAMS, OPENSSL_OPTIONS, {}, OptionStyle::whole_words},
    {KEYTOOL_PROGRAMS, KEYTOOL_OPTIONS, {}, OptionStyle::whole_words},
    {JARSIGNER_PROGRAMS, JARSIGNER_OPTIONS, {}, OptionStyle::whole_words},
    {APKSIGNER_PROGRAMS, APKSIGNER_OPTIONS},
    {NSS_PROGRAMS, NSS_OPTIONS, "dhiKnoPW"},
    {SSH_KEYGEN_PROGRAMS, SSH_KEYGEN_OPTIONS, "abCDEfFIjJKmMnNOPrRsSTtVwYzZ"},
    {ZIP_PROGRAMS, ZIP_OPTIONS, "bnOPtTxZ"},
    {UNZIP_PROGRAMS, UNZIP_OPTIONS, "dPx"},
    {SEVEN_ZIP_PROGRAMS, SEVEN_ZIP_OPTIONS, {}, OptionStyle::glued_prefix},
    {RAR_PROGRAMS, RAR_OPTIONS, {}, OptionStyle::glued_prefix},
    {SSHPASS_PROGRAMS, SSHPASS_OPTIONS, "dfpP"},
    {SMB_PROGRAMS, SMB_OPTIONS, SMB_VALUED},
    {WINDOWS_ATTACK_PROGRAMS, WINDOWS_ATTACK_OPTIONS, "dHipPu"},
    {PSEXEC_PROGRAMS, PSEXEC_OPTIONS, "acdDhilnpruUvVw"},
    {RDP_PROGRAMS, RDP_OPTIONS, "dgpu"},
    {RDESKTOP_PROGRAMS, RDESKTOP_OPTIONS, "abBcdDgkpPrsSTux"},
    {CMDKEY_PROGRAMS, CMDKEY_OPTIONS},
    {SCHTASKS_PROGRAMS, SCHTASKS_OPTIONS},
    {WMIC_PROGRAMS, WMIC_OPTIONS},
    {IPMI_PROGRAMS, IPMI_OPTIONS, "bBcCdeEfHIklLmNoOpPRtTUyz"},
    {SNMP_PROGRAMS, SNMP_OPTIONS, "aAcCeElmMnOrtuvxXzZ"},
    {ACCOUNT_PROGRAMS, ACCOUNT_OPTIONS, "bcdefgGkKpRsuZ"},
    {REGISTRY_PROGRAMS, REGISTRY_OPTIONS, "pu"},
    {IMAGE_TOOL_PROGRAMS, IMAGE_TOOL_OPTIONS, "pu"},
    {HELM_PROGRAMS, HELM_OPTIONS, "pu"},
    {AZURE_PROGRAMS, AZURE_OPTIONS, "gnopstu"},
    {LOGIN_P_PROGRAMS, LOGIN_P_OPTIONS, "aopsu"},
    {TWINE_PROGRAMS, TWINE_OPTIONS, "cipru"},
    {POETRY_PROGRAMS, POETRY_OPTIONS, "Cpru"},
    {EXTENSION_PROGRAMS, EXTENSION_OPTIONS, "ip"},
    {TOKEN_T_PROGRAMS, TOKEN_T_OPTIONS, "acot"},
    {GLAB_PROGRAMS, GLAB_OPTIONS, "hRt"},
};

// ---- Positional passwords -------------------------------------------------------------

constexpr PositionalSecret POSITIONAL_SECRETS[] = {
    {"cargo", "login", 1, whole},
    {"vault", "login", 1, whole},
    {"cf", "auth", 2, whole},
    {"rabbitmqctl", "add_user", 2, whole},
    {"rabbitmqctl", "change_password", 2, whole},
    {"rabbitmqctl", "authenticate_user", 2, whole},
    {"mc", "alias set", 3, whole},
    {"mc", "alias set", 4, whole},
    {"poetry", "config", 3, whole},
    {"isql", "", 3, whole},
    {"openssl", "passwd", 1, whole},
    {"mkpasswd", "", 1, whole},
    {"net", "user", 2, whole},
    {"sqlplus", "", 1, after_slash},
    {"sql", "", 1, after_slash},
    {"dgmgrl", "", 1, after_slash},
    {"expdp", "", 1, after_slash},
    {"impdp", "", 1, after_slash},
    {"exp", "", 1, after_slash},
    {"imp", "", 1, after_slash},
};

// ---- Readers of a secret on standard input --------------------------------------------

// A program that reads a secret on its standard input when its words hold
// `marker`: a one-letter option ("-S", also inside a cluster), a long option
// ("--password-stdin", also with "="), subcommand words in front of the
// rest ("secret set"), or a word of its own ("stdin", "-"). An empty marker:
// whatever its words.
struct InputReader {
    // Compared as a whole and with its case.
    std::string_view program;
    // A marker that contains a blank is matched only against the first arguments; the other kinds
    // are found at any place among them.
    std::string_view marker;
    // What part of the input is secret. The account tools that read user:password lines set
    // after_colon, so that the user name stays outside the secret.
    SecretIn secret = whole;
};

// A program may have several rows, and the first whose marker is present decides. docker, for
// instance, matches by its option at a login and by its subcommand words when a secret is created.
// A row with an empty marker always matches, so rows of the same program placed after it would
// never be reached.
constexpr InputReader INPUT_READERS[] = {
    {"docker", "--password-stdin"},  {"podman", "--password-stdin"},  {"nerdctl", "--password-stdin"},
    {"finch", "--password-stdin"},   {"buildah", "--password-stdin"}, {"skopeo", "--password-stdin"},
    {"helm", "--password-stdin"},    {"oras", "--password-stdin"},    {"crane", "--password-stdin"},
    {"regctl", "--pass-stdin"},      {"gh", "--with-token"},          {"glab", "--stdin"},
    {"sudo", "-S"},                  {"sudo", "--stdin"},             {"doas", "-S"},
    {"passwd", ""},                  {"chpasswd", "", after_colon},   {"chgpasswd", "", after_colon},
    {"newusers", "", after_colon},   {"smbpasswd", "-s"},             {"htpasswd", "-i"},
    {"openconnect", "--passwd-on-stdin"}, {"kinit", ""},            {"cryptsetup", ""},
    {"keytool", ""},                 {"jarsigner", ""},               {"gpg", "--passphrase-fd"},
    {"openssl", "stdin"},            {"apksigner", "stdin"},          {"vault", "-"},
    {"gh", "secret set"},            {"wrangler", "secret put"},      {"vercel", "env add"},
    {"docker", "secret create"},     {"fly", "secrets import"},       {"flyctl", "secrets import"},
    {"firebase", "functions:secrets:set"},
};

// Subcommand words that log in.
constexpr WordSet<5> LOGIN_WORDS{{"login", "log-in", "signin", "sign-in", "auth:login"}};

// Programs whose options are Windows switches.
constexpr WordSet<14> WINDOWS_SWITCH_PROGRAMS{{"net", "cmdkey", "schtasks", "wmic", "psexec", "psexec64", "runas",
                                                "sc", "xfreerdp", "xfreerdp3", "wfreerdp", "sdl-freerdp",
                                                "sdl-freerdp3", "mstsc"}};

// Written out so that the result does not depend on the locale; a byte of a multi-byte character
// is never a letter, even where char is signed.
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether the first words of `positional` are the blank-separated words of `command`.
bool begins_with_command(std::span<const std::string> positional, std::string_view command) {
    // An option or operand without a subcommand applies whatever has been read so far.
    if (command.empty()) return true;
    std::size_t at = 0;
    for (const std::string& word : support::split(command, " ")) {
        // The words must match exactly and from the first one on. Running out of positional words
        // is a mismatch, so "registry login" fails while only "registry" has been read.
        if (at >= positional.size() || positional[at] != word) return false;
        ++at;
    }
    return true;
}

// Counts the words of a subcommand by its blanks: "alias set" has one blank and gives 2, an empty
// command gives 0. This holds only while the tables put exactly one blank between words and none
// at the ends.
std::size_t command_length(std::string_view command) {
    return command.empty() ? 0 : static_cast<std::size_t>(std::count(command.begin(), command.end(), ' ')) + 1;
}

// A credential option of `client` spelled `name` that belongs to the subcommand read so far.
const CredentialOption* option_named(const CredentialClient& client, std::string_view name,
                                     std::span<const std::string> positional, bool any_case) {
    for (const CredentialOption& option : client.options) {
        // Both sides are lowered, so the case used in the table does not matter for a Windows
        // switch.
        const bool same = any_case ? support::ascii_lower(option.option) == support::ascii_lower(name)
                                   : option.option == name;
        // The subcommand is part of the match, not a check afterwards: returning on the name alone
        // would stop at the first -p row of az and miss the one for "acr login".
        if (same && begins_with_command(positional, option.command)) return &option;
    }
    return nullptr;
}

// Builds the result for a matched option. No value means that the secret is expected in the next
// word, while an empty value means that the word itself ended the option, as in "--password=".
// Callers must keep the two apart, or the word after an empty value is taken for the secret. The
// value is copied, so the result does not depend on the lifetime of the word.
CredentialWord opened(const CredentialOption& option, std::optional<std::string_view> value) {
    CredentialWord word{option.secret, std::nullopt};
    if (value) word.value = std::string(*value);
    return word;
}

// A Windows switch: "/p PW" or "/p:PW", the name in any case.
std::optional<CredentialWord> switch_word(const CredentialClient& client, std::string_view word,
                                          std::span<const std::string> positional) {
    // Only the first colon separates, so "/p:a:b" gives the value "a:b". Without a colon the whole
    // word is the name.
    const std::size_t colon = word.find(':');
    const std::string_view name = word.substr(0, colon);
    const CredentialOption* option = option_named(client, name, positional, true);
    // An ordinary path such as "/etc/hosts" also arrives here, for clients without switches too,
    // and ends here because no row has that name.
    if (option == nullptr) return std::nullopt;
    return opened(*option, colon == std::string_view::npos ? std::nullopt
                                                          : std::optional<std::string_view>(word.substr(colon + 1)));
}

// An option word of its own: "--user", "--user=a:b", "-passin", "-passin=pass:x".
std::optional<CredentialWord> named_word(const CredentialClient& client, std::string_view word,
                                         std::span<const std::string> positional) {
    // Only the first equals sign separates, so a password may hold more of them: "--password=a=b"
    // gives "a=b".
    const std::size_t equals = word.find('=');
    const CredentialOption* option = option_named(client, word.substr(0, equals), positional, false);
    if (option == nullptr) return std::nullopt;
    return opened(*option, equals == std::string_view::npos
                               ? std::nullopt
                               : std::optional<std::string_view>(word.substr(equals + 1)));
}

// A cluster of one-letter options ("-u", "-uA:B", "-su", "-xwPW"): the first
// credential letter takes the rest of the word, or else the next word; a
// letter that takes a value of another kind ends the cluster.
std::optional<CredentialWord> cluster_word(const CredentialClient& client, std::string_view word,
                                           std::span<const std::string> positional) {
    // Starts behind the dash. With curl, "-su" passes over s, which is neither a credential nor
    // takes a value, then finds u with nothing behind it, so the secret is in the next word.
    for (std::size_t at = 1; at < word.size(); ++at) {
        const char letter = word[at];
        // A digit or a sign cannot be an option letter here, so the rest of the word is not
        // searched.
        if (!is_ascii_letter(letter)) return std::nullopt;
        // The array has no terminating zero, which is why the view below is given its length.
        const char name[] = {'-', letter};
        // This test must come before the one for valued letters: u is in both curl tables, and the
        // other order would end the cluster before -u was recognised.
        if (const CredentialOption* option = option_named(client, std::string_view(name, 2), positional, false)) {
            std::string_view rest = word.substr(at + 1);
            // One equals sign after the letter is dropped, so "-u=a:b" gives "a:b". When nothing
            // follows it, the value counts as missing and the next word is meant.
            if (rest.starts_with('=')) rest.remove_prefix(1);
            return opened(*option, rest.empty() ? std::nullopt : std::optional<std::string_view>(rest));
        }
        // The rest of the word is this letter's value, not more options. Without this stop, curl's
        // "-ooutput" would be read on to its u, and "tput" would be reported as the value of -u.
        if (client.valued_letters.find(letter) != std::string_view::npos) return std::nullopt;
    }
    return std::nullopt;
}

// An option whose value is glued to its name ("-pPW", "-hpPW"), the longer names first in the table.
std::optional<CredentialWord> glued_word(const CredentialClient& client, std::string_view word,
                                         std::span<const std::string> positional) {
    for (const CredentialOption& option : client.options) {
        // The first row that begins the word wins, so a name that is the beginning of a longer one
        // must stand after it in the table.
        if (!word.starts_with(option.option) || !begins_with_command(positional, option.command)) continue;
        // Everything behind the name belongs to the value, an equals sign too: "-p=x" gives "=x",
        // unlike in a letter cluster.
        const std::string_view rest = word.substr(option.option.size());
        return opened(option, rest.empty() ? std::nullopt : std::optional<std::string_view>(rest));
    }
    return std::nullopt;
}

// Whether `arguments` hold the marker of an input reader.
bool holds_marker(std::span<const std::string> arguments, std::string_view marker) {
    if (marker.empty()) return true;
    // Subcommand words must open the arguments: "secret set" fits "secret set NAME" but not "repo
    // secret set".
    if (marker.find(' ') != std::string_view::npos) return begins_with_command(arguments, marker);
    // A lone "-" is too short for this form and is compared as a whole word below.
    const bool one_letter = marker.size() == 2 && marker[0] == '-' && is_ascii_letter(marker[1]);
    return std::any_of(arguments.begin(), arguments.end(), [&](const std::string& word) {
        if (one_letter) {
            // The word must be one dash followed by letters only, so "-S" is found in "-kS" but
            // not in "--stdin", nor in a word with digits such as "-S5".
            return word.size() > 1 && word[0] == '-' && word[1] != '-' &&
                   std::all_of(word.begin() + 1, word.end(), is_ascii_letter) &&
                   word.find(marker[1]) != std::string::npos;
        }
        if (word == marker) return true;
        // The character behind the marker must be an equals sign, so "--stdin=true" counts and a
        // longer option such as "--stdin-file" does not.
        return marker.starts_with("--") && word.size() > marker.size() && word.starts_with(marker) &&
               word[marker.size()] == '=';
    });
}

// Finds the first row of the program whose marker is among the arguments. A row that fails does
// not end the search, since sudo, for example, has one row for the letter and one for the long
// option.
std::optional<SecretIn> reader_row(std::string_view program, std::span<const std::string> arguments) {
    for (const InputReader& reader : INPUT_READERS) {
        if (reader.program == program && holds_marker(arguments, reader.marker)) return reader.secret;
    }
    return std::nullopt;
}

// A device word of net use: "X:" or "*".
bool is_device(std::string_view word) {
    // The star asks net use to choose a free drive letter, so it stands in the place of a device.
    return word == "*" || (word.size() == 2 && is_ascii_letter(word[0]) && word[1] == ':');
}

}  // namespace

// Looks the program up by its exact name and returns null when no client has it. The index is
// built once, and C++ makes that first build wait for concurrent callers. Its keys and pointers
// refer to the constant tables above, so a returned pointer stays valid for the whole run.
const CredentialClient* credential_client(std::string_view program) {
    // The clients by program, gathered on first use: every stage asks.
    static const std::unordered_map<std::string_view, const CredentialClient*> by_program = [] {
        std::unordered_map<std::string_view, const CredentialClient*> clients;
        for (const CredentialClient& client : CLIENTS) {
            // emplace leaves an existing key alone, which is what makes the first row win for a
            // repeated name.
            for (const std::string_view name : client.programs) clients.emplace(name, &client);
        }
        return clients;
    }();
    const auto found = by_program.find(program);
    return found == by_program.end() ? nullptr : found->second;
}

// Chooses the reader for one word by its first character and the client's style. An empty result
// means that the word is no credential option; a result without a value means that the secret is
// expected in the next word. `positional` must hold the words read before this one, because the
// rows tied to a subcommand depend on it.
std::optional<CredentialWord> credential_word(const CredentialClient& client, std::string_view word,
                                              std::span<const std::string> positional) {
    // A lone dash or slash names no option, and the test also keeps front() away from an empty
    // word.
    if (word.size() < 2) return std::nullopt;
    // Comes before the choice by style, so switches are read alike for every client.
    if (word.front() == '/') return switch_word(client, word, positional);
    if (word.front() != '-') return std::nullopt;
    switch (client.style) {
        case OptionStyle::whole_words:
            return named_word(client, word, positional);
        case OptionStyle::glued_prefix:
            return glued_word(client, word, positional);
        case OptionStyle::getopt:
            break;
    }
    // A long option is matched by its full name or not at all and never reaches the cluster
    // reader.
    if (word.starts_with("--")) return named_word(client, word, positional);
    // A one-dash name longer than a letter that the table spells whole.
    if (std::optional<CredentialWord> named = named_word(client, word, positional);
        named && word.substr(0, word.find('=')).size() > 2) {
        // Two-character names go on to the cluster reader even though they matched, because it
        // treats "-u=" as an option whose value is in the next word, where the match by name would
        // report an empty value.
        return named;
    }
    return cluster_word(client, word, positional);
}

// Cuts the secret part out of an option's value or an operand. The result is a view into `value`,
// so it must not outlive that text. It is empty when the expected mark is missing, which means
// that the word holds no secret of this kind.
std::string_view secret_of(std::string_view value, SecretIn secret) {
    const auto after = [value](char mark) {
        // The first mark separates, so a password may contain it again: "bob:a:b" gives "a:b".
        const std::size_t at = value.find(mark);
        return at == std::string_view::npos ? std::string_view() : value.substr(at + 1);
    };
    switch (secret) {
        case whole:
            return value;
        case after_colon:
            return after(':');
        case after_percent:
            return after('%');
        case after_comma:
            return after(',');
        case after_slash: {
            std::string_view password = after('/');
            // The connect name follows the last at sign, so a password may hold one itself:
            // "bob/p@w@db" gives first "p@w@db" and then "p@w". Without an at sign all the text
            // behind the slash is kept.
            if (const std::size_t at = password.rfind('@'); at != std::string_view::npos) password = password.substr(0, at);
            return password;
        }
        case pass_source:
            // The prefix "pass:" is five characters long. Other sources, such as "env:NAME" or
            // "file:PATH", only say where the password is kept and give an empty result.
            return value.starts_with("pass:") ? value.substr(5) : std::string_view();
    }
    return {};
}

// Tells whether the operand at hand is a password. `number` is its place among the positional
// words, counted from 1 with the subcommand words included, and 0 never gives a secret outside
// htpasswd. `operand` is used for htpasswd alone, where the values of options are counted too.
// `positional` is what the subcommand is matched against.
std::optional<SecretIn> positional_secret(std::string_view program, std::size_t number, std::size_t operand,
                                          std::span<const std::string> positional,
                                          std::span<const std::string> options) {
    if (program == "htpasswd") {
        // Its options take no value (but -C and -r); -b takes the password
        // from the line: after the file and the user, or after the user alone with -n.
        const auto letter = [&options](char wanted) {
            // Looks inside clusters, so "-nb" has both letters; long options are left out because
            // their names would match by chance.
            return std::any_of(options.begin(), options.end(), [wanted](const std::string& word) {
                return !word.starts_with("--") && word.find(wanted) != std::string::npos;
            });
        };
        // Counts the options whose value is a word of its own. Only a letter at the end of its
        // word takes the next one: "-bC 10" adds one to the operands, "-C10" adds none.
        std::size_t valued = 0;
        for (const std::string& word : options)
            valued += !word.starts_with("--") && (word.ends_with('C') || word.ends_with('r')) ? 1 : 0;
        // In "htpasswd -bC 10 file bob pw" there is one valued option, so the password is operand
        // 3 + 1 = 4. In "htpasswd -nb bob pw" there is no file, and it is operand 2.
        if (letter('b') && operand == (letter('n') ? 2U : 3U) + valued) return whole;
        return std::nullopt;
    }
    // The rows below could not match 0 anyway, since their positions begin at 1, but the net use
    // branch does not look at the number and relies on this test.
    if (number == 0) return std::nullopt;
    for (const PositionalSecret& row : POSITIONAL_SECRETS) {
        // Positions count from the word after the subcommand. For "mc alias set NAME URL KEY
        // SECRET" the command has 2 words, so rows 3 and 4 fit the numbers 5 and 6, the key and
        // the secret.
        if (row.program == program && begins_with_command(positional, row.command) &&
            number == command_length(row.command) + row.position) {
            return row.secret;
        }
    }
    // Handled apart from the table because the optional device moves the password by one place.
    // The test for an empty list also keeps the subtraction below from wrapping around.
    if (program == "net" && !positional.empty() && positional.front() == "use") {
        // net use [device] share password
        std::size_t before = positional.size() - 1;
        // The count leaves out the word "use" and then the device, so what remains is the number
        // of words from the share on. The first test makes sure that there is a second word to
        // look at.
        if (before > 0 && is_device(positional[1])) --before;
        // Exactly the share has been read, so this word is the password. After "use Z: SHARE" the
        // count is 2, less 1 for the device; when the share itself is asked about, the count is
        // still 0.
        if (before == 1) return whole;
    }
    return std::nullopt;
}

// Tells what part of the standard input is secret, if any. The wrappers in `leading` are asked
// before the program, so "sudo -S" answers for a command that reads no secret itself, and its
// answer stands even when the program has a row of its own.
std::optional<SecretIn> reads_secret_on_input(std::string_view program, std::span<const std::string> arguments,
                                              std::span<const std::string> leading) {
    // A wrapper in front (sudo -S) with the options that follow it.
    for (std::size_t at = 0; at < leading.size(); ++at) {
        // Options are no programs; they are seen as arguments of the wrapper before them. The
        // value of an option is looked up like a program, which does nothing unless a row bears
        // that name.
        if (leading[at].starts_with('-')) continue;
        // The wrapper gets all the leading words behind it, so in "sudo -u root -S" the last word
        // is still found. Behind the last leading word the span is empty, and only a row with an
        // empty marker can match.
        if (const std::optional<SecretIn> found = reader_row(resources::prog(leading[at]), leading.subspan(at + 1)))
            return found;
    }
    return reader_row(program, arguments);
}

// The name must be spelled as in the set, in lower case. credential_word does not ask this and
// reads a word with a slash as a switch for every client.
bool takes_windows_switches(std::string_view program) { return WINDOWS_SWITCH_PROGRAMS.contains(program); }

// The login word may stand at any place, so "acr login" counts as well as "login"; an operand that
// happens to be spelled like one counts too.
bool logs_in(std::span<const std::string> positional) {
    return std::any_of(positional.begin(), positional.end(),
                       [](const std::string& word) { return LOGIN_WORDS.contains(word); });
}

}  // namespace quelt_local::scrub
