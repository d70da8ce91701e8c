/*
 * Reduces one MCP server definition to a flat record of coarse facts and finds credential values
 * that servers of different agents have in common. The address is read first because it decides
 * the transport, and the transport decides whether the launcher and its arguments or the host are
 * examined. Either way the code settles on one target text, which is hashed with the agent and
 * transport into the record's id, while a second hash covers the fuller definition. Raw credential
 * values travel beside the record until the grouping step takes them out, compares them and
 * returns ids alone, so records must be built before they are grouped.
 */
#include "quelt_local/inventory/server_record.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <utility>

#include "contracts/inventory.h"
#include "quelt_local/base/hk.h"
#include "quelt_local/base/redactor.h"
#include "quelt_local/base/runtime.h"
#include "quelt_local/inventory/launchers.h"
#include "quelt_local/inventory/locations.h"
#include "support/errors.h"
#include "support/shell_words.h"
#include "support/text.h"
#include "support/url.h"

namespace quelt_local::inventory {

namespace fs = std::filesystem;
using support::Json;

namespace {

// A name that suggests a credential: API_KEY, authToken, PASSPHRASE (and MONKEY, AUTHOR).
constinit const support::Regex CREDENTIAL_NAME{"TOKEN|KEY|SECRET|PASS|CREDENTIAL|AUTH",
                                               support::RegexFlags::IGNORECASE};
// The authorization scheme in front of a header value.
constinit const support::Regex AUTHORIZATION_SCHEME{R"re(^\s*(bearer|basic|token)\s+)re",
                                                    support::RegexFlags::IGNORECASE};
// A host name or an IPv6 or IPv4 literal (matched whole).
constinit const support::Regex PLAIN_HOST{"[a-z0-9.-]+|[0-9a-f:.]+"};
// A package name that may be sent (matched whole).
constinit const support::Regex PACKAGE_NAME{"[A-Za-z0-9@][A-Za-z0-9@._/:+~-]{0,199}"};
// A Python module name that may be sent (matched whole).
constinit const support::Regex MODULE_NAME{"[A-Za-z0-9_.]{1,100}"};

// The order is a priority: address_of takes the first of these that holds a usable text.
constexpr std::array<std::string_view, 4> ADDRESS_KEYS = {"url", "serverUrl", "httpUrl", "server_url"};
constexpr std::array<std::string_view, 4> URL_SCHEMES = {"https", "http", "wss", "ws"};
constexpr std::array<std::string_view, 3> HEADER_KEYS = {"headers", "http_headers", "env_http_headers"};
// One table shorter than HEADER_KEYS on purpose of use: names under env_http_headers count towards
// the credential hint, but the values there are not gathered as credentials.
constexpr std::array<std::string_view, 2> VALUE_HEADER_KEYS = {"headers", "http_headers"};
constexpr std::array<std::string_view, 6> AUTHENTICATION_KEYS = {"bearer_token_env_var", "headersHelper", "oauth",
                                                                 "authProviderType",     "envFile",       "auth"};
// The most characters of a host or package name that is sent.
constexpr std::size_t MAX_SENT_NAME = 200;

template <std::size_t N>
bool in_table(const std::array<std::string_view, N>& table, std::string_view word) {
    return std::find(table.begin(), table.end(), word) != table.end();
}

// Whether a member is set: present and neither null, false, zero nor empty.
bool is_set(const Json& server, std::string_view key) {
    const Json* value = support::find_member(server, key);
    return value != nullptr && support::is_truthy(*value);
}

// A member of the wrong kind reads as missing, so callers can walk the result's items after a
// single null check.
const Json* object_member(const Json& server, std::string_view key) {
    const Json* value = support::find_member(server, key);
    return value != nullptr && value->is_object() ? value : nullptr;
}

// A scalar in the text form the definition's readers use ("True" for true,
// floats as their shortest form); none for other kinds.
std::optional<std::string> scalar_text(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
    // Unsigned values are asked for first, since one above 9223372036854775807 would not fit the
    // signed read on the next line.
    if (value.is_number_integer() && value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
    if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
    if (value.is_number_float()) return support::float_repr(value.get<double>());
    return std::nullopt;
}

bool credential_named(std::string_view name) { return CREDENTIAL_NAME.search(name).has_value(); }

// Other headers count through the credential words: "X-Api-Key" matches by its "Key".
bool authorization_header(const std::string& name) {
    const std::string lowered = support::lower(name);
    return lowered == "authorization" || lowered == "proxy-authorization" || credential_named(name);
}

// The remote server's address: the first address key holding more than white space, trimmed.
std::optional<std::string> address_of(const Json& server) {
    for (std::string_view key : ADDRESS_KEYS) {
        const Json* value = support::find_member(server, key);
        if (value == nullptr || !value->is_string()) continue;
        // A blank text does not end the search: with "url" holding two spaces and "httpUrl" filled
        // in, the second one is returned.
        std::string trimmed = support::trim(value->get_ref<const std::string&>());
        if (!trimmed.empty()) return trimmed;
    }
    return std::nullopt;
}

// An address that cannot be parsed becomes none instead of an exception, so one malformed
// definition still yields a record. Each caller has its own fallback: an empty scheme, an empty
// HostClass, or the raw address as the target.
std::optional<support::SplitResult> split_address(const std::string& url) {
    try {
        return support::urlsplit(url);
    } catch (const support::ValueError&) {
        return std::nullopt;
    }
}

// Without an address the answer is "stdio", whatever the definition declares; with one it is never
// "stdio", and server_entry relies on that when it reads the address. The tests run from strongest
// to weakest: a "wss" scheme wins over a declared "sse", and "http" is what remains.
std::string transport_of(const Json& server, const std::optional<std::string>& url) {
    std::string declared;
    for (std::string_view key : {"type", "transport"}) {
        // An empty or null "type" is skipped so that "transport" can speak. The first member that
        // is set ends the search, even when it is a list or object and so declares nothing.
        if (!is_set(server, key)) continue;
        declared = support::lower(scalar_text(*support::find_member(server, key)).value_or(""));
        break;
    }
    if (!url) return "stdio";
    const std::optional<support::SplitResult> parts = split_address(*url);
    const std::string scheme = parts ? support::lower(parts->scheme) : std::string();
    if (scheme == "ws" || scheme == "wss" || declared == "ws" || declared == "websocket") return "ws";
    if (declared == "sse") return "sse";
    // Only an undeclared kind gets this far. In a definition with `_gemini` set, `url` alone then
    // means SSE, while a set `httpUrl` leads to "http".
    if (is_set(server, "url") && !is_set(server, "httpUrl") && declared.empty() && is_set(server, "_gemini")) {
        return "sse";
    }
    return "http";
}

// The defaults are the answer for an address that cannot be parsed: no scheme, no host, and not
// local.
struct HostClass {
    std::optional<std::string> scheme;
    std::optional<std::string> host;
    bool local = false;
};

HostClass host_of(const std::string& url) {
    const std::optional<support::SplitResult> parts = split_address(url);
    if (!parts) return {};
    const std::string host = parts->hostname().value_or("");
    HostClass out;
    if (const std::string scheme = support::lower(parts->scheme); in_table(URL_SCHEMES, scheme)) out.scheme = scheme;
    // Locality is decided before the host name is tested for sending, so a name that is withheld
    // below can still mark the server as local.
    out.local = in_table(LOCAL_HOSTS, host) || host.ends_with(".local") || host.ends_with(".localhost");
    if (!host.empty() && support::code_point_length(host) <= MAX_SENT_NAME && PLAIN_HOST.fullmatch(host) &&
        !contracts::inventory::privacy_problem(host)) {
        // An IPv6 literal is written in brackets, the form addresses give it.
        out.host = host.find(':') == std::string::npos ? host : "[" + host + "]";
    }
    return out;
}

// Names and set members decide here, not values: an env entry API_KEY holding "${TOKEN}" gives a
// hint although credential_values drops it.
bool hints_credential(const Json& server) {
    if (const Json* env = object_member(server, "env")) {
        for (const auto& [name, value] : env->items()) {
            if (credential_named(name)) return true;
        }
    }
    for (std::string_view key : HEADER_KEYS) {
        if (const Json* headers = object_member(server, key)) {
            for (const auto& [name, value] : headers->items()) {
                if (authorization_header(name)) return true;
            }
        }
    }
    return std::any_of(AUTHENTICATION_KEYS.begin(), AUTHENTICATION_KEYS.end(),
                       [&](std::string_view key) { return is_set(server, key); });
}

std::vector<std::string> credential_values(const Json& server) {
    std::vector<std::string> gathered;
    if (const Json* env = object_member(server, "env")) {
        for (const auto& [name, value] : env->items()) {
            if (value.is_string() && credential_named(name)) gathered.push_back(value.get<std::string>());
        }
    }
    for (std::string_view key : VALUE_HEADER_KEYS) {
        const Json* headers = object_member(server, key);
        if (headers == nullptr) continue;
        for (const auto& [name, value] : headers->items()) {
            if (!value.is_string() || !authorization_header(name)) continue;
            const std::string& text = value.get_ref<const std::string&>();
            const std::optional<support::Match> scheme = AUTHORIZATION_SCHEME.match(text);
            // The scheme word is cut off so that "Bearer " plus a token in one agent's header
            // equals the bare token in another agent's env.
            gathered.push_back(scheme ? text.substr(static_cast<std::size_t>(scheme->end())) : text);
        }
    }
    std::vector<std::string> kept;
    for (const std::string& value : gathered) {
        // The length is taken after trimming: 15 characters are dropped, 16 are kept. The search
        // is for either character, so a single "$" or "{" anywhere rules a value out.
        std::string trimmed = support::trim(value);
        // Variable references and templates are no credential values.
        if (support::code_point_length(trimmed) < MIN_CREDENTIAL || value.find_first_of("${") != std::string::npos ||
            support::lower(trimmed).starts_with("env:")) {
            continue;
        }
        kept.push_back(std::move(trimmed));
    }
    return kept;
}

}  // namespace

std::string text_form(const Json& value) {
    if (std::optional<std::string> text = scalar_text(value)) return *text;
    if (value.is_null()) return "None";
    return support::dump_json(value);
}

ProgramLookup& program_lookup() {
    // The function-local static is shared by the whole process: assigning through the returned
    // reference changes the lookup for every later server_entry call.
    static ProgramLookup lookup = [](std::string_view name) -> std::optional<std::string> {
        std::string found = runtime::find_program(name);
        if (found.empty()) return std::nullopt;
        return found;
    };
    return lookup;
}

ServerRecord server_entry(std::string_view key, std::string_view agent, std::string_view name, const Json& server,
                          const ServerPlace& place) {
    const std::optional<std::string> url = address_of(server);
    const std::string transport = transport_of(server, url);

    const Json* command_value = support::find_member(server, "command");
    std::string command = command_value != nullptr && command_value->is_string() ? command_value->get<std::string>()
                                                                                 : std::string();
    std::vector<std::string> args;
    if (const Json* listed_args = support::find_member(server, "args"); listed_args != nullptr && listed_args->is_array()) {
        for (const Json& argument : *listed_args) {
            // Numbers and booleans become text, 8080 giving "8080"; null, lists and objects are
            // left out of the arguments.
            if (std::optional<std::string> text = scalar_text(argument)) args.push_back(std::move(*text));
        }
    }
    // A whole command line in `command` is split as a POSIX shell would.
    if (!command.empty() && args.empty() && support::trim(command).find(' ') != std::string::npos) {
        // For "npx -y tool" the command becomes "npx" and the arguments "-y" and "tool". When the
        // split fails or gives no words, the command stays whole.
        if (std::optional<std::vector<std::string>> words = support::posix_split(command); words && !words->empty()) {
            command = words->front();
            args.assign(words->begin() + 1, words->end());
        }
    }

    const Json* env = object_member(server, "env");
    Json record = Json::object();
    record["agent"] = agent;
    record["name"] = support::cut_code_points(name, MAX_SERVER_NAME);
    record["scope"] = place.scope;
    record["source"] = place.source;
    // The project folder's path enters the record only as a keyed hash.
    record["project"] = place.project ? Json(hk::hk1(key, *place.project)) : Json(nullptr);
    record["transport"] = transport;
    // Every record carries all of these members, null until a branch below fills them, so readers
    // find the same keys for each transport.
    for (const char* member : {"launcher", "package", "pin", "exe_dir", "url_scheme", "url_host"}) {
        record[member] = nullptr;
    }
    record["local_host"] = false;
    record["env_keys"] = env != nullptr ? env->size() : 0;
    record["credential_hint"] = hints_credential(server);
    record["enabled"] = place.enabled;

    // The command is the fallback identity when no branch below finds something more exact. The
    // arguments are copied because the copy has its package version masked for `def`, while the
    // originals are still searched.
    std::string target = command;
    std::vector<std::string> definition_args = args;
    if (transport == "stdio") {
        const std::string launcher = command.empty() ? "other" : launcher_of(command);
        record["launcher"] = launcher;
        const auto module_flag = std::find(args.begin(), args.end(), "-m");
        if (in_table(PACKAGE_LAUNCHERS, launcher)) {
            // This pin stands when no package argument is found; otherwise the pin from
            // split_package replaces it.
            record["pin"] = "none";
            if (std::optional<std::string> spec = package_arg(launcher, args)) {
                const auto [package, pin] = split_package(launcher, *spec);
                for (std::string& argument : definition_args) {
                    // With package "tool" and pin "latest" the argument is hashed as
                    // "tool@<latest>". The pin word takes the place of the version text, which
                    // keeps `def` steady across versions with the same pin word.
                    if (argument == *spec) argument = package + "@<" + pin + ">";
                }
                // The package name is recorded only if redaction leaves it unchanged and the
                // privacy, length and pattern tests pass too. A name that fails stays null in the
                // record but still shapes the id through the hashed target.
                const bool sendable = redact::Redactor(key).text(package) == package &&
                                      !contracts::inventory::privacy_problem(package) &&
                                      support::code_point_length(package) <= MAX_SENT_NAME &&
                                      PACKAGE_NAME.fullmatch(package);
                if (sendable) record["package"] = package;
                record["pin"] = pin;
                // Lower case lets two spellings of a package share an id; the launcher in front
                // keeps the same name under npx and uvx apart.
                target = launcher + ":" + support::lower(package);
            }
        } else if (launcher == "python" && module_flag != args.end() && module_flag + 1 != args.end()) {
            const std::string& module = *(module_flag + 1);
            if (MODULE_NAME.fullmatch(module) && !contracts::inventory::privacy_problem(module)) {
                record["package"] = module;
            }
            record["pin"] = "none";
            target = "python:-m:" + module;
        } else {
            std::string script = command;
            if (launcher == "node" || launcher == "python") {
                // An interpreter's own path says little, so the first argument without a leading
                // "-" is taken as the script. If there is none, exe_dir stays null and the target
                // stays the command.
                const auto first = std::find_if(args.begin(), args.end(),
                                                [](const std::string& argument) { return !argument.starts_with("-"); });
                script = first == args.end() ? std::string() : *first;
            }
            if (script.find_first_of("/\\") != std::string::npos) {
                record["exe_dir"] = exe_dir(script, place.projects);
                target = absolute_path(script);
            } else if (!script.empty() && launcher == "binary") {
                if (std::optional<std::string> found = program_lookup()(script)) {
                    record["exe_dir"] = exe_dir(*found, place.projects);
                    target = real_path(*found);
                }
            }
        }
    } else {
        // Any transport but "stdio" implies that address_of found an address, so `url` holds a
        // value here.
        const HostClass host = host_of(*url);
        record["url_scheme"] = host.scheme ? Json(*host.scheme) : Json(nullptr);
        record["url_host"] = host.host ? Json(*host.host) : Json(nullptr);
        record["local_host"] = host.local;
        if (const std::optional<support::SplitResult> parts = split_address(*url)) {
            // The query is left out, so a changed query parameter keeps the id; `def` hashes the
            // whole address and does change.
            target = support::lower(parts->scheme) + "://" + parts->hostname().value_or("") + parts->path;
        } else {
            target = *url;
        }
    }

    record["id"] = hk::hk1(key, std::string(agent) + "|" + transport + "|" + target);
    // The command and arguments are those after splitting, so a one-line command and its split
    // form hash alike. The env and headers are not included, and changing them leaves `def` as it
    // was.
    Json definition = Json::object();
    definition["args"] = definition_args;
    definition["command"] = command;
    definition["transport"] = transport;
    definition["url"] = url.value_or("");
    // Sorted keys make the dumped text, and with it the hash, independent of the order in which
    // members were added.
    record["def"] = hk::hk1(key, support::dump_json(definition, {.sort_keys = true}));
    return ServerRecord{std::move(record), credential_values(server)};
}

Json shared_credentials(std::vector<ServerRecord>& servers) {
    // Each credential value, in the order first met, with the agent of each record id holding it.
    std::vector<std::string> values;
    std::map<std::string, std::map<std::string, std::string>> holders;
    for (ServerRecord& server : servers) {
        // Taking the values out here, before any grouping, leaves every record without
        // credentials, including those that end up in no group.
        std::vector<std::string> credentials = std::move(server.credentials);
        server.credentials.clear();
        const std::string id = support::string_member(server.record, "id");
        const std::string agent = support::string_member(server.record, "agent");
        for (std::string& value : credentials) {
            auto [entry, added] = holders.try_emplace(value);
            if (added) values.push_back(value);
            // Keying by id folds repeated definitions of one server into a single holder.
            entry->second.insert_or_assign(id, agent);
        }
    }

    std::vector<std::vector<std::string>> groups;
    for (const std::string& value : values) {
        const std::map<std::string, std::string>& ids = holders[value];
        std::set<std::string> agents;
        for (const auto& [id, agent] : ids) agents.insert(agent);
        // Agents are counted, not servers: two servers of one agent holding the same value form no
        // group.
        if (agents.size() < 2) continue;
        std::vector<std::string> group;
        for (const auto& [id, agent] : ids) {
            // The map hands out ids in ascending order, so a value held by 12 servers keeps the
            // ten lowest ids.
            if (group.size() == 10) break;
            group.push_back(id);
        }
        // Two values held by the same servers give equal groups, which are reported once.
        if (std::find(groups.begin(), groups.end(), group) == groups.end()) groups.push_back(std::move(group));
    }
    // Sorting comes before the cut, so which groups survive depends on their ids and not on the
    // order of the servers.
    std::sort(groups.begin(), groups.end());
    if (groups.size() > contracts::inventory::MAX_SHARED) groups.resize(contracts::inventory::MAX_SHARED);

    Json out = Json::array();
    for (std::vector<std::string>& group : groups) out.push_back(Json{{"servers", std::move(group)}});
    return out;
}

std::vector<const support::Regex*> record_expressions() {
    // This list is kept by hand: an expression added above reaches the compile test only if it is
    // added here too.
    return {&CREDENTIAL_NAME, &AUTHORIZATION_SCHEME, &PLAIN_HOST, &PACKAGE_NAME, &MODULE_NAME};
}

}  // namespace quelt_local::inventory
