#pragma once
// The action of an MCP tool call, and the readers of its arguments (places,
// repository, secrets, texts) that the call summary and the network reader
// share.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/resources/model.h"
#include "support/json_fwd.h"

namespace quelt_local::resources {

// Tool-name prefixes of tools that destroy data.
inline constexpr std::string_view MCP_DESTRUCTIVE[] = {"delete_",   "drop_",  "remove_", "destroy_", "purge_",
                                                       "truncate_", "merge_", "overwrite_", "reset_", "wipe_"};
// Tool-name prefixes of tools that send data away; a tool name ending in one
// of them less its trailing "_" sends data too.
inline constexpr std::string_view MCP_EGRESS[] = {"push_",   "send_",    "post_",  "create_", "upload_", "publish_",
                                                  "comment", "write_",   "put_",   "share_",  "invite_", "email_"};
// Server names of the GitHub MCP server.
inline constexpr std::string_view MCP_GITHUB[] = {"github", "github-mcp", "mcp-github"};
// Argument names whose text values may name a place; their order is the order of the places found.
inline constexpr std::string_view MCP_PLACE_KEYS[] = {
    "channel",  "channel_name", "channel_id", "repo",       "repository", "database", "database_name", "db",
    "dbname",   "db_name",      "project",    "project_id", "project_ref", "workspace", "team",        "team_id",
    "bucket",   "index",        "schema",     "collection", "space",      "space_key", "board"};
// Argument names of a URL, tried in this order for the URL host.
inline constexpr std::string_view MCP_URL_KEYS[] = {"url", "uri", "href", "page_url"};

inline constexpr std::size_t MCP_STRING_LIMIT = 200;   // texts read from one call's arguments
inline constexpr std::size_t MCP_PLACE_LENGTH = 64;    // longest plain place
inline constexpr std::size_t MCP_MAX_PLACES = 4;       // places kept

// The action of one MCP tool call: kind "mcp" on "mcp:<server scope>/<tool>"
// (with owner and repository for the GitHub server), verb "execute", "delete"
// or "egress", and the detail flags read off the tool name and the arguments.
// `args` may be null (absent). Never fails; a posted overrun passes through.
Action mcp_action(std::string_view server, std::string_view tool, const support::Json* args = nullptr);

// At most four plain place names from a map of arguments, in the order of
// MCP_PLACE_KEYS ("owner/repo" in place of a bare repository); none for any
// other value.
std::vector<std::string> mcp_places(const support::Json& args);

// True when the text plainly names a place (a channel, repository, database,
// ...) and shows no secret, run of digits or random token.
bool plain_place(std::string_view value);

// The two address segments (owner first) of a repository, lower-cased and
// encoded with "/" as "%2F"; empty when either value is not a text, is blank,
// "." or "..", or holds a NUL. A null pointer stands for a missing value.
std::vector<std::string> repo_segments(const support::Json* owner, const support::Json* repo);

// True when the text is not empty and holds a secret-looking token (a request
// header's words, an MCP argument), looked for in its first INPUT_SCAN_MAX
// characters. A search that runs away counts as a secret.
bool has_secret(std::string_view text);

// Appends the texts inside the value (map values, never keys, and list
// elements, depth first) to `out` until it holds `limit` texts, each cut to
// its first INPUT_SCAN_MAX characters. The walk uses
// a stack of its own, so any depth of nesting is safe.
void collect_strings(const support::Json& value, std::vector<std::string>& out,
                     std::size_t limit = MCP_STRING_LIMIT);

}  // namespace quelt_local::resources
