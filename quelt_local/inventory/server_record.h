#pragma once
// One MCP server definition as a privacy-safe record: how the server is
// reached and started (transport, launcher, package and pin, the kind of
// folder its program lies in, the scheme and host of its address), whether it
// carries credentials, and two keyed identifiers. The command line, the
// environment, the headers and the address's path and query leave only
// inside those keyed hashes.
//
// The raw credential values found in a definition are kept beside the record,
// never inside its JSON, so that no dump, log line or report can print them;
// `shared_credentials` compares them across records and drops them.

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"
#include "support/regex.h"

namespace quelt_local::inventory {

// The fewest characters of a credential value.
inline constexpr std::size_t MIN_CREDENTIAL = 16;
// A server's name is cut to this many characters.
inline constexpr std::size_t MAX_SERVER_NAME = 64;
// The host names that stand for the computer itself.
inline constexpr std::array<std::string_view, 4> LOCAL_HOSTS = {"localhost", "127.0.0.1", "::1", "0.0.0.0"};
// The launchers whose servers come from a package.
inline constexpr std::array<std::string_view, 5> PACKAGE_LAUNCHERS = {"npx", "uvx", "bunx", "pipx", "docker"};

// The program lookup: the full path of the program the platform's PATH search
// finds for a name, or none. Tests put another lookup in its place.
using ProgramLookup = std::function<std::optional<std::string>(std::string_view name)>;
ProgramLookup& program_lookup();

// One MCP server: its record, and beside it the raw credential values of its
// definition (internal: never sent, stored or shown).
struct ServerRecord {
    // agent, name, scope, source, project, transport, launcher, package, pin,
    // exe_dir, url_scheme, url_host, local_host, env_keys, credential_hint,
    // enabled, id, def; absent values are null.
    support::Json record;
    std::vector<std::string> credentials;
};

// What the discovery knows of a definition besides the definition itself.
struct ServerPlace {
    std::string scope = {};                   // user, local, project, managed
    std::string source = {};                  // the shown name of the file that defines it
    std::optional<std::string> project = {};  // the project folder, when the file belongs to one
    std::span<const std::string> projects = {};  // the project folders of the scan
    bool enabled = true;
};

// The record of one definition under the hashing `key`. Two definitions of
// one agent that run the same package, module, script, program or address
// over the same transport share an `id`; `def` changes with the command, the
// arguments, the transport or the address (not with a version that keeps its
// pin word). Never changes the definition.
ServerRecord server_entry(std::string_view key, std::string_view agent, std::string_view name,
                          const support::Json& server, const ServerPlace& place);

// The groups of servers of different agents that share a credential value:
// {"servers": [2 to 10 ids, ascending]}, at most MAX_SHARED groups, sorted.
// Drops the credential values of every record.
support::Json shared_credentials(std::vector<ServerRecord>& servers);

// A value of a definition in the text form its readers compare: a text as it
// stands, true and false as "True" and "False", numbers in their shortest
// form, null as "None", lists and objects as JSON.
std::string text_form(const support::Json& value);

// The fixed expressions, for a test that compiles them all.
std::vector<const support::Regex*> record_expressions();

}  // namespace quelt_local::inventory
