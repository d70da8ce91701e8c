// The .NET calls of a PowerShell text, read from the whole text: they stand
// inside expressions, where no stage handler sees them.
#include <array>

#include "quelt_local/resources/addresses.h"
#include "quelt_local/winshell/actions.h"
#include "quelt_local/winshell/parse.h"
#include "quelt_local/winshell/reading.h"
#include "support/text.h"

namespace quelt_local::winshell {

namespace patterns {
using resources::LazyRe;
constinit const LazyRe NET_FILE{
    R"re((?i)\[(?:System\.)?IO\.(?P<cls>File|Directory)\]::(?P<m>\w+)\(\s*(?:'(?P<s1>[^']*)'|"(?P<d1>[^"]*)"|(?P<v1>\$[\w.:]+))(?:\s*,\s*(?:'(?P<s2>[^']*)'|"(?P<d2>[^"]*)"|(?P<v2>\$[\w.:]+)|(?P<t2>\$true)))?)re"};
constinit const LazyRe NET_DOWN{
    R"re((?i)\.(?P<m>Download(?:String|Data|File)|OpenRead|Upload(?:String|File|Data|Values))(?:Async|TaskAsync)?\(\s*(?:'(?P<s1>[^']*)'|"(?P<d1>[^"]*)"|(?P<v1>\$[\w.]+))(?:\s*,\s*(?:'[A-Z]+'\s*,\s*)?(?:'(?P<s2>[^']*)'|"(?P<d2>[^"]*)"|(?P<v2>\$[\w.]+)))?)re"};
constinit const LazyRe NET_SOCKET{R"re((?i)TcpClient\(\s*['"]([^'"]+)['"])re"};
constinit const LazyRe NET_LOADER{
    R"re((?i)\[(?:System\.)?Reflection\.Assembly\]::Load|\[ScriptBlock\]::Create|\[System\.Management\.Automation\.ScriptBlock\])re"};
constinit const LazyRe ADD_TYPE{R"re((?i)Add-Type\b)re"};
constinit const LazyRe TYPE_DEFINITION{R"re((?i)-(?:TypeDefinition|MemberDefinition))re"};
constinit const LazyRe SET_ENVIRONMENT_CALL{R"re((?i)SetEnvironmentVariable\()re"};
constinit const LazyRe PERSISTENT_TARGET{R"re((?i)['"](?:User|Machine)['"])re"};
constinit const LazyRe NET_UNPROTECT{
    R"re((?i)ProtectedData\]::Unprotect|ConvertFrom-SecureString|SecureStringToBSTR|GetNetworkCredential\(\)\.Password)re"};
constinit const LazyRe CREDENTIAL_STORE{R"re((?i)PasswordVault|CredentialManager|Get-StoredCredential|CredRead)re"};
}  // namespace patterns

std::vector<const resources::LazyRe*> reading_patterns() {
    using namespace patterns;
    return {&ENVIRONMENT_NAME, &WINDOWS_PATH_WORD,    &NET_FILE,          &NET_DOWN,       &NET_SOCKET,
            &NET_LOADER,       &ADD_TYPE,             &TYPE_DEFINITION,   &SET_ENVIRONMENT_CALL,
            &PERSISTENT_TARGET, &NET_UNPROTECT,       &CREDENTIAL_STORE};
}

namespace {

namespace key = resources::detail_key;

// Words whose presence opens the scan ("::" is looked for as written, the
// others in the lower-cased text).
constexpr std::array<std::string_view, 7> GATE_WORDS = {".download", ".upload",   "webclient", "tcpclient",
                                                        "assembly",  "add-type", "frombase64"};

// The file-class methods that read and those that write.
constexpr resources::WordSet<9> NET_READS{{"open", "openread", "opentext", "readallbytes", "readallbytesasync",
                                           "readalllines", "readalltext", "readalltextasync", "readlines"}};
constexpr resources::WordSet<11> NET_WRITES{{"appendalllines", "appendalltext", "appendtext", "create", "createtext",
                                             "openwrite", "setattributes", "writeallbytes", "writealllines",
                                             "writealltext", "writealltextasync"}};

constexpr std::string_view UNRESOLVED_PATH = " is given a path the parser cannot resolve";
constexpr std::string_view UNRESOLVED_URL = " contacts a URL the parser cannot resolve";
constexpr std::string_view RUNTIME_CODE = "loads or compiles code at runtime (Add-Type, Assembly.Load)";

// A quoted argument of a call: the single-quoted group, else the
// double-quoted one; none when the argument is a variable or absent.
std::optional<std::string> quoted_argument(const support::Match& found, std::string_view single,
                                           std::string_view double_quoted) {
    if (found.matched(single)) return std::string(found.group(single));
    if (found.matched(double_quoted)) return std::string(found.group(double_quoted));
    return std::nullopt;
}

// Whether `inner` is found after a match of `opener`, before the next of the
// characters `ends` after it: Add-Type with a type or member definition in
// the same statement (up to "|" or ";"), SetEnvironmentVariable( with a User
// or Machine target before its ")". Only the first opener before each end is
// tried (a later one sees less of the same stretch), so the search is linear
// where the one pattern would try every opener to the end of the text.
bool found_before_end(std::string_view text, const resources::LazyRe& opener, std::string_view ends,
                      const resources::LazyRe& inner) {
    std::size_t position = 0;
    while (std::optional<support::Match> found = opener.get().search(text, position)) {
        const std::size_t after = static_cast<std::size_t>(found->end());
        const std::size_t end = text.find_first_of(ends, after);
        if (inner.get().search(text.substr(after, end - after))) return true;
        if (end == std::string_view::npos) return false;
        position = end + 1;
    }
    return false;
}

}  // namespace

void Parse::text_patterns(std::string_view command) {
    if (command.find("::") == std::string_view::npos) {
        const std::string lowered = support::lower(command);
        if (std::none_of(GATE_WORDS.begin(), GATE_WORDS.end(),
                         [&lowered](std::string_view word) { return lowered.find(word) != std::string::npos; })) {
            return;
        }
    }

    // File and folder calls.
    for (const support::Match& found : patterns::NET_FILE.get().finditer(command)) {
        const std::string cls = support::lower(found.group("cls"));
        const std::string method = support::lower(found.group("m"));
        const std::string native =
            "[IO." + std::string(found.group("cls")) + "]::" + std::string(found.group("m"));
        if (found.matched("v1")) {
            unresolved(native + std::string(UNRESOLVED_PATH));
            continue;
        }
        const std::string first = quoted_argument(found, "s1", "d1").value_or("");
        const std::string second = quoted_argument(found, "s2", "d2").value_or("");
        const bool is_file = cls == "file";
        if (is_file && NET_READS.contains(method)) {
            file(first, "read", native);
        } else if (is_file && NET_WRITES.contains(method)) {
            file(first, "write", native);
        } else if (is_file && (method == "copy" || method == "move" || method == "replace")) {
            file(first, "read", native);
            if (method == "move") file(first, "delete", native);
            if (!second.empty()) file(second, "write", native);
        } else if (method == "delete") {
            const std::string_view flag = found.matched("t2") ? found.group("t2") : found.group("v2");
            const bool recursive = support::lower(flag) == "$true";
            file(first, "delete", native, recursive ? std::optional<bool>(true) : std::nullopt);
        } else if (!is_file && (method == "createdirectory" || method == "move")) {
            file(first, "write", native);
        } else if (!is_file && (method.starts_with("get") || method.starts_with("enumerate"))) {
            file(first, "list", native);
        }
    }

    // Web-client transfers.
    for (const support::Match& found : patterns::NET_DOWN.get().finditer(command)) {
        const std::string method = support::lower(found.group("m"));
        const std::string native = "WebClient." + std::string(found.group("m"));
        const std::string address = quoted_argument(found, "s1", "d1").value_or("");
        const std::string second = quoted_argument(found, "s2", "d2").value_or("");
        const bool upload = method.starts_with("upload");
        if (address.empty()) {
            // A variable or an empty text: the address cannot be told.
            unresolved(native + std::string(UNRESOLVED_URL), true);
        } else {
            url(address, native, upload);
        }
        if (method == "downloadfile" && !second.empty()) {
            file(second, "write", native);
            const std::string expanded = env.expand(second);
            if (!is_unresolved(expanded)) downloaded.insert(support::lower(paths.abs(expanded)));
        } else if (method == "uploadfile" && !second.empty()) {
            file(second, "read", native);
        }
    }

    // Raw TCP connections.
    for (const support::Match& found : patterns::NET_SOCKET.get().finditer(command)) {
        const std::string_view server = found.group(1);
        resources::Detail entries;
        entries.set(key::UPLOAD, true);
        out.emplace_back(std::string(resources::kind::EGRESS), "ssh:" + resources::scope(server), "egress",
                         "TcpClient", std::nullopt, support::lower(server), std::move(entries));
    }

    if (patterns::NET_LOADER.get().search(command) ||
        found_before_end(command, patterns::ADD_TYPE, "|;", patterns::TYPE_DEFINITION)) {
        unresolved(RUNTIME_CODE, true);
    }
    if (found_before_end(command, patterns::SET_ENVIRONMENT_CALL, ")", patterns::PERSISTENT_TARGET)) {
        pseudo("reg", "HKCU:/Environment", "write", "SetEnvironmentVariable");
    }
    if (patterns::NET_UNPROTECT.get().search(command)) keychain("dpapi", "ProtectedData.Unprotect");
    if (patterns::CREDENTIAL_STORE.get().search(command)) keychain("credential-manager", "Credential Manager");
}

}  // namespace quelt_local::winshell
