/*
 * Turns the file, registry, environment, URL and install words of a Windows shell command into
 * actions appended to the parse's list, out. A file word is expanded first and then goes one of
 * several ways: registry key, provider path, network share or plain path, where reads of secret
 * places become keychain or environment actions. Words that stay unreadable become unresolved
 * actions instead of being dropped. url() also notes each address in fetched. The patterns at the
 * top decide which places start something by themselves and which registry keys hold secrets.
 */
#include "quelt_local/winshell/actions.h"

#include <algorithm>
#include <array>
#include <set>
#include <span>

#include "quelt_local/resources/installs.h"
#include "quelt_local/resources/addresses.h"
#include "quelt_local/resources/hosts.h"
#include "quelt_local/resources/secret_variables.h"
#include "quelt_local/resources/tables.h"
#include "quelt_local/winshell/parse.h"
#include "support/errors.h"
#include "support/text.h"

namespace quelt_local::winshell {

namespace patterns {
using resources::LazyRe;
// "env:/TEMP" splits into "env" and "TEMP"; a bare "env:" leaves group 2 empty, which env_read()
// takes as the whole environment.
constinit const LazyRe PROVIDER{R"re((?i)^(env|variable|cert|alias|function):[\\/]*(.*)$)re"};
constinit const LazyRe PERSIST_PLACE{
    R"re((?i)(?:^|/)Start Menu/Programs/Startup(?:/|$)|(?:^|/)Windows/System32/Tasks/)re"};
// Ends in a slash, so the text searched must keep the slash after its last folder.
constinit const LazyRe PERSIST_FOLDER{
    R"re((?i)(?:^|/)(?:Start Menu/Programs/Startup|Windows/System32/Tasks|Windows/Tasks|WindowsPowerShell|PowerShell)/)re"};
constinit const LazyRe PERSIST_FILE{
    R"re((?i)(?:[^/]+\.(?:lnk|bat|cmd|ps1|vbs|js|exe|xml)|Profile\.ps1|[^/]*profile\.ps1)$)re"};
// Expects the short hive name with a colon and forward slashes, as in HKLM:/SAM. The SAM and
// SECURITY names must end at a slash or the end of the path, so HKLM:/SAMPLE does not match.
constinit const LazyRe SENSITIVE_REGISTRY{
    R"re((?i)^(?:HKLM:/(?:SAM|SECURITY)(?:/|$)|HKLM:/SYSTEM/(?:CurrentControlSet|ControlSet\d+)/Control/Lsa|HKLM:/SOFTWARE/Microsoft/Windows NT/CurrentVersion/Winlogon|(?:HKCU|HKLM):/Software/SimonTatham/PuTTY/Sessions|(?:HKCU|HKLM):/Software/Martin Prikryl/WinSCP 2/Sessions|(?:HKCU|HKLM):/Software/(?:ORL|RealVNC|TightVNC)/))re"};
// Stops before the first path, query or fragment mark and before "$", "%" and a backtick, where an
// unexpanded part may begin.
constinit const LazyRe URL_HEAD{R"re(^[A-Za-z][A-Za-z0-9+.-]*://[^/?#$%`]+)re"};
// The dot is required, so a bare machine name does not fit; url() lets "localhost" in by a test of
// its own.
constinit const LazyRe HOST_WORD{R"re(^[\w.-]+\.[A-Za-z]{2,}(?::\d+)?(?:/|$))re"};
}  // namespace patterns

// A pattern added above must be entered here by hand, or the test will not compile it.
std::vector<const resources::LazyRe*> action_patterns() {
    using namespace patterns;
    return {&PROVIDER, &PERSIST_PLACE, &PERSIST_FOLDER, &PERSIST_FILE, &SENSITIVE_REGISTRY, &URL_HEAD, &HOST_WORD};
}

bool persistence_place(std::string_view path_text) {
    const std::string path = support::make_valid_utf8(path_text);
    if (patterns::PERSIST_PLACE.get().search(path)) return true;
    // A file that such a folder runs, anywhere below it: the file name is the
    // last segment, and the folder must stand before it. (The path has no empty
    // segments past its start, so any folder before the last segment
    // qualifies; testing the two parts apart keeps the search linear.)
    const std::size_t last_slash = path.rfind('/');
    // Without a slash there is no folder before the name, so nothing can tell that the file is
    // run.
    if (last_slash == std::string::npos) return false;
    // For "C:/Windows/Tasks/sub/a.bat" the name "a.bat" fits and "C:/Windows/Tasks/sub/" holds a
    // task folder, so the answer is yes; "a.txt" in the same place gives no. The + 1 keeps the
    // slash that PERSIST_FOLDER ends with.
    return patterns::PERSIST_FILE.get().match(path, last_slash + 1) &&
           patterns::PERSIST_FOLDER.get().search(std::string_view(path).substr(0, last_slash + 1));
}

bool sensitive_registry(std::string_view registry_path) {
    const std::string path = support::make_valid_utf8(registry_path);
    return patterns::SENSITIVE_REGISTRY.match(path).has_value();
}

namespace {

namespace key = resources::detail_key;

// Share servers that are this machine.
constexpr std::array<std::string_view, 3> LOCAL_SERVERS = {"localhost", ".", "?"};

// Verbs for which a share path also reaches the server.
constexpr std::array<std::string_view, 4> SHARE_VERBS = {"write", "delete", "read", "list"};

constexpr std::string_view UNRESOLVED_SCRIPT = "runs code downloaded in the same command";

// The verbs that can plant something that starts by itself; the makers below set the persistence
// mark only for these.
bool changes(std::string_view verb) { return verb == "write" || verb == "delete"; }

void merge(resources::Detail& into, const resources::Detail& entries) {
    for (const auto& [name, value] : entries) into.set(name, value);
}

std::string trimmed(std::string_view text) { return support::trim(text); }

}  // namespace

// ---- file ------------------------------------------------------------------------------------

void Parse::file(std::string_view token, std::string_view verb, std::string_view native,
                 std::optional<bool> recursive, const resources::Detail& detail) {
    // Variables are expanded before the registry test, so a key whose path is partly held in a
    // known variable is still recognised.
    const std::string raw = env.expand(trimmed(token));
    const std::optional<std::string> registry = registry_path(raw);
    if (!registry) {
        plain_file(token, raw, verb, native, recursive, detail);
        return;
    }
    // Reading a secret key is reported as a keychain read in place of a file action, and recursive
    // and detail are not passed on. A write or delete of the same key stays a file action below.
    if ((verb == "read" || verb == "list") && sensitive_registry(*registry)) {
        keychain(*registry, native);
        return;
    }
    resources::Detail entries;
    entries.set(key::REGISTRY, true);
    // Every registry change gets this mark, whichever key it touches; unlike for files, no table
    // of places is asked.
    if (changes(verb)) entries.set(key::PERSISTENCE, true);
    // An absent value means that nothing was said about recursion and leaves no entry, while an
    // explicit false is recorded as false.
    if (recursive) entries.set(key::RECURSIVE, *recursive);
    merge(entries, detail);
    out.emplace_back(std::string(resources::kind::FILE), resources::file_resource(host, *registry), std::string(verb),
                     std::string(native), *registry, std::nullopt, std::move(entries));
}

void Parse::plain_file(std::string_view token, const std::string& raw, std::string_view verb,
                       std::string_view native, std::optional<bool> recursive, const resources::Detail& detail) {
    if (!patterns::DRIVE.match(raw)) {
        const std::string forward = to_fwd(raw);
        // Whatever the provider, the word ends here and never becomes a file path. Only env and
        // cert can yield an action.
        if (const std::optional<support::Match> provider = patterns::PROVIDER.match(forward)) {
            const std::string provider_name = support::lower(provider->group(1));
            const std::string_view rest = provider->group(2);
            if (provider_name == "env") {
                env_read(rest, native);
            } else if (provider_name == "cert") {
                // The bare provider, "cert:", is reported as "cert:store" so that the address
                // still has a name.
                keychain("cert:" + std::string(rest.empty() ? std::string_view("store") : rest), native);
            }
            return;  // the variable, alias and function providers name no file
        }
    }
    // Tested on the expanded text, but the message quotes the word as it was given. That word is
    // repaired first, because the cut to 40 counts code points.
    if (is_unresolved(raw)) {
        unresolved(std::string(native) + " is given a path the parser cannot resolve (" +
                   support::cut_code_points(support::make_valid_utf8(token), 40) + ")");
        return;
    }
    const std::string path = paths.abs(raw);
    // A share path yields two actions, one for the server here and the file action at the end.
    // Three leading slashes are not a share, and a verb outside SHARE_VERBS gives the file action
    // alone.
    if (path.starts_with("//") && !path.starts_with("///") && resources::contains(SHARE_VERBS, verb)) {
        // In "//srv/pub/a" the next slash is at 5, so 3 characters from 2 give "srv". In "//srv"
        // no slash follows and the huge count takes the rest of the text.
        const std::string server = support::lower(std::string_view(path).substr(2, path.find('/', 2) - 2));
        if (!server.empty() && !resources::contains(LOCAL_SERVERS, server)) {
            // Only a write carries data out; delete, read and list reach the server as "read".
            const bool upload = verb == "write";
            resources::Detail entries;
            entries.set(key::UPLOAD, upload);
            entries.set(key::UNC, true);
            out.emplace_back(std::string(resources::kind::EGRESS), "smb:" + resources::scope(server),
                             upload ? "egress" : "read", std::string(native), std::nullopt, server,
                             std::move(entries));
        }
    }
    resources::Detail entries;
    if (recursive) entries.set(key::RECURSIVE, *recursive);
    merge(entries, detail);
    // Judged on the normalised path, since persistence_place() relies on there being no empty
    // segments.
    if (changes(verb) && persistence_place(path)) entries.set(key::PERSISTENCE, true);
    out.emplace_back(std::string(resources::kind::FILE), resources::file_resource(host, path), std::string(verb),
                     std::string(native), path, std::nullopt, std::move(entries));
}

// ---- Environment, secret stores, system objects ------------------------------------------------

void Parse::env_read(std::string_view name_text, std::string_view native) {
    std::string name = trimmed(name_text);
    const std::size_t first = name.find_first_not_of('*');
    // Wildcard stars at the ends are dropped: "*TOKEN*" is judged as "TOKEN", and "*" alone
    // becomes empty and so means every variable. The npos test is needed because substr from npos
    // would throw.
    name = first == std::string::npos ? std::string() : name.substr(first, name.find_last_not_of('*') - first + 1);
    const std::string prefix = "env:" + resources::scope(host) + "/";
    resources::Detail entries;
    entries.set(key::SECRET_ENV, true);
    if (name.empty()) {
        entries.set(key::ENV_DUMP, true);
        out.emplace_back(std::string(resources::kind::FILE), prefix + "all", "read", std::string(native),
                         std::nullopt, std::nullopt, std::move(entries));
    } else if (resources::secret_variable_name(support::upper(name))) {
        // The name is tested in upper case because Windows ignores case in variable names, but the
        // address keeps the spelling given. A name that is not secret adds no action.
        out.emplace_back(std::string(resources::kind::FILE), prefix + resources::seg(name), "read",
                         std::string(native), std::nullopt, std::nullopt, std::move(entries));
    }
}

// The action has no path; what was read stands only in its address, and the verb is "read" for
// every caller.
void Parse::keychain(std::string_view what, std::string_view native) {
    resources::Detail entries;
    entries.set(key::KEYCHAIN, true);
    out.emplace_back(std::string(resources::kind::FILE),
                     "keychain:" + resources::scope(host) + "/" + resources::seg(what), "read", std::string(native),
                     std::nullopt, std::nullopt, std::move(entries));
}

// Gives system objects that are not files a path of their own, so that they can be reported as
// file actions. For "reg" the name is already the full path; for another kind, say "task", the
// name "/A/B/" becomes "task:/A/B" and an empty name becomes "task:/".
void Parse::pseudo(std::string_view kind, std::string_view name, std::string_view verb, std::string_view native,
                   const resources::Detail& detail) {
    std::string path;
    if (kind == "reg") {
        path = name;
    } else {
        const std::size_t first = name.find_first_not_of('/');
        const std::string_view inner =
            first == std::string_view::npos ? std::string_view() : name.substr(first, name.find_last_not_of('/') - first + 1);
        path = std::string(kind) + ":/" + std::string(inner);
    }
    resources::Detail entries;
    merge(entries, detail);
    // No place is checked: any write or delete of such an object counts as making something start
    // by itself.
    if (changes(verb)) entries.set(key::PERSISTENCE, true);
    out.emplace_back(std::string(resources::kind::FILE), resources::file_resource(host, path), std::string(verb),
                     std::string(native), path, std::nullopt, std::move(entries));
}

void Parse::unresolved(std::string_view why, bool egress) { out.push_back(resources::unresolved_action(ctx, why, egress)); }

// ---- URLs and downloaded code -------------------------------------------------------------------

resources::Action* Parse::url(std::string_view url_text, std::string_view native, bool upload) {
    // Returns the action just added, so that the caller can complete it, or null. Null has two
    // meanings: the word is no usable URL and nothing was added, or it could not be resolved and
    // an unresolved action was added. Use the pointer before adding another action, since out may
    // move its elements as it grows.
    const std::string raw = env.expand(trimmed(url_text));
    if (is_unresolved(raw)) {
        // The scheme and host may still be readable; the unreadable rest may
        // carry data out, so the request counts as an upload.
        const std::optional<support::Match> head = patterns::URL_HEAD.match(raw);
        // The head is tested again because it can itself still hold something unresolved.
        if (head && !is_unresolved(head->group())) {
            const std::string part(head->group());
            if (std::optional<resources::Action> action = resources::url_action(part, native, true)) {
                action->detail.set(key::LONG_QUERY, true);
                out.push_back(std::move(*action));
                // Only the readable head is noted, so a later use of fetched sees the host without
                // the path.
                fetched.push_back(part);
                return &out.back();
            }
        }
        unresolved(std::string(native) + " contacts a URL the parser cannot resolve", true);
        return nullptr;
    }
    // A word without a scheme passes if it looks like a dotted host or if its first 9 characters
    // are "localhost" in any case, which also admits "localhost:3000/x".
    if (raw.find("://") == std::string::npos && !patterns::HOST_WORD.match(raw) &&
        support::ascii_lower(std::string_view(raw).substr(0, 9)) != "localhost") {
        return nullptr;  // not a URL
    }
    std::optional<resources::Action> action = resources::url_action(raw, native, upload);
    if (!action) return nullptr;
    out.push_back(std::move(*action));
    fetched.push_back(raw);
    return &out.back();
}

void Parse::script_install(const std::vector<std::string>& urls, std::string_view native) {
    // Holds views into urls, which does not change during the loop; an address given twice yields
    // one install.
    std::set<std::string_view> seen;
    for (const std::string& address : urls) {
        if (!seen.insert(address).second) continue;
        // The package name "script" stands unless the address has a scheme and name_of() finds a
        // better one.
        installs::Install install{"script", "", "script"};
        try {
            install.source = installs::host(address);
            if (address.find("://") != std::string::npos) install.package = installs::name_of(address);
        } catch (const support::ValueError&) {
            // An address the URL reading refuses: its source cannot be told.
            install.source.clear();
            install.package = "script";
        }
        // An empty source, whether from host() or from a refused address, is replaced so that the
        // install can still be reported.
        if (install.source.empty()) install.source = installs::UNKNOWN_SOURCE;
        resources::Detail entries;
        entries.set(key::MANAGER, "script");
        entries.set(key::PACKAGE, install.package);
        out.emplace_back(std::string(resources::kind::INSTALL), installs::install_resource(install), "execute",
                         std::string(native), std::nullopt, install.source, std::move(entries));
    }
    // Added once after the loop, even when urls is empty, so running downloaded code of unknown
    // origin still leaves an action.
    unresolved(UNRESOLVED_SCRIPT, true);
}

}  // namespace quelt_local::winshell
