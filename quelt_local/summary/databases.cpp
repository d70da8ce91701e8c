// The sentences of database clients and schema-migration tools: the server
// a command talks to (from its flags, a URL, PGHOST or DATABASE_URL), the
// kinds of statement it carries, the script it runs, and for migrations the
// subcommand that changes the schema. Nothing here connects anywhere; user
// names and passwords never reach the line.

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/resources/database_servers.h"
#include "quelt_local/resources/hosts.h"
#include "quelt_local/summary/flags.h"
#include "quelt_local/summary/lookups.h"
#include "quelt_local/summary/statements.h"
#include "quelt_local/summary/summarisers.h"
#include "quelt_local/summary/tables.h"
#include "support/text.h"

namespace quelt_local::summary {

namespace {

// Clients of a database server; only these name a host.
inline constexpr WordSet<8> DB_SERVER_CLIENTS{
    {"psql", "pg_dump", "pg_restore", "mysql", "mysqldump", "mongosh", "redis-cli", "mariadb"}};
// Databases kept in one file, named by the first path operand.
inline constexpr WordSet<2> DB_FILE_DATABASES{{"sqlite3", "duckdb"}};
// Flags whose values are statements, by raw name.
inline constexpr std::string_view DB_STATEMENT_FLAGS[] = {"-c", "--command", "-e", "--execute", "--eval"};
inline constexpr std::string_view DB_LOCAL_SERVER = "localhost";

inline constexpr std::string_view ORM_VALUED[] = {"--name", "-n",         "--schema", "--url", "--env",
                                                  "--project-ref", "--db-url", "-x",   "--sql", "--file",
                                                  "--config", "-c",        "--to",     "--from"};
// Command words of a migration tool that change the schema or its data.
inline constexpr WordSet<14> ORM_SCHEMA_WORDS{{"drop", "deploy", "migrate:fresh", "downgrade", "migrate:rollback",
                                               "reset", "seed", "upgrade", "down", "migrate", "up", "rollback", "db",
                                               "push"}};
inline constexpr std::size_t ORM_MAX_COMMAND_WORDS = 2;
inline constexpr std::string_view ORM_LINKED_PROJECT = "linked project";

// A non-empty value of `name` in an environment map.
std::optional<std::string> database_setting(const resources::Environment& env, const std::string& name) {
    const auto found = env.find(name);
    if (found == env.end() || found->second.empty()) return std::nullopt;
    return found->second;
}

// The statement texts given with statement flags, in the order the flags were
// first met, the last value of each.
std::string database_statements(const std::vector<std::string>& args, const Args& read) {
    std::vector<std::string> met;
    for (const std::string& word : args) {
        if (word == "--") break;
        if (!word.starts_with("-")) continue;
        std::string name = word.substr(0, word.find('='));
        if (!is_one_of(DB_STATEMENT_FLAGS, name) && !name.starts_with("--")) name = name.substr(0, 2);
        if (!is_one_of(DB_STATEMENT_FLAGS, name) || !read.vals.contains(name) || std::find(met.begin(), met.end(), name) != met.end()) continue;
        met.push_back(name);
    }
    std::vector<std::string> statements;
    for (const std::string& name : met) statements.push_back(read.vals.at(name));
    return support::join(statements, " ");
}

}  // namespace

std::optional<Sentence> db_summary(std::string_view prog, const std::vector<std::string>& args, const Where& where,
                                   Assignments& env, int) {
    const Args read(args, {.depth = 0, .valued = resources::DATABASE_VALUED, .prog = prog});
    Sentence sentence{std::string(prog)};
    sentence.flags = read.shown();
    const bool file_database = DB_FILE_DATABASES.contains(prog);

    if (file_database) {
        for (const std::string& word : read.rest) {
            if (word.find("://") == std::string::npos && is_pathish(word)) {
                sentence.target.push_back(where.path(word));
                break;
            }
        }
    }
    if (DB_SERVER_CLIENTS.contains(prog)) {
        // Its own words (a host option, a URL, a keyword string), then the
        // line's own settings (PGHOST=… psql, export or declare -x before it), then the agent's.
        std::optional<std::string> server = resources::database_server(prog, args);
        if (!server) server = resources::database_server_setting(prog, env);
        if (!server) server = resources::database_server_setting(prog, where.context().env());
        if (!server) {
            std::optional<std::string> url = database_setting(env, "DATABASE_URL");
            if (!url) url = database_setting(where.context().env(), "DATABASE_URL");
            if (url) server = resources::host_of(*url);
        }
        sentence.target.push_back(server.value_or(std::string(DB_LOCAL_SERVER)));
    }

    std::string statements;
    if (file_database) {
        if (read.rest.size() > 1) {
            statements = support::join(std::vector<std::string>(read.rest.begin() + 1, read.rest.end()), " ");
        }
    } else {
        statements = database_statements(args, read);
    }
    if (std::optional<std::string> kinds = sql_kind(statements)) sentence.facts.push_back(std::move(*kinds));
    std::optional<std::string> script = value_given(read, {"-f"});
    if (!script) script = value_given(read, {"--file"});
    if (script) sentence.facts.push_back("runs " + where.path(*script));
    return sentence;
}

std::optional<Sentence> orm_summary(std::string_view prog, const std::vector<std::string>& args, const Where& where,
                                    Assignments& env, int) {
    const Args read(args, {.depth = ORM_MAX_COMMAND_WORDS, .valued = ORM_VALUED, .prog = prog});
    Sentence sentence(head_of(prog, read.sub));
    sentence.flags = read.shown();

    if (prog == "supabase") {
        if (read.has({"--linked"})) {
            sentence.target.emplace_back(ORM_LINKED_PROJECT);
        } else if (const std::optional<std::string> url = value_given(read, {"--db-url"})) {
            sentence.target.push_back(resources::host_of(*url).value_or(""));
        }
        return sentence;
    }

    bool changes_schema = false;
    for (const std::string& word : read.sub) changes_schema = changes_schema || ORM_SCHEMA_WORDS.contains(word);
    for (const std::string& flag : read.flags) {
        std::string_view bare = flag;
        while (bare.starts_with("-")) bare.remove_prefix(1);
        changes_schema = changes_schema || ORM_SCHEMA_WORDS.contains(bare);
    }
    if (!changes_schema) return sentence;

    std::optional<std::string> server;
    if (const std::optional<std::string> url = value_given(read, {"--url"})) server = resources::host_of(*url);
    if (!server) {
        if (const std::optional<std::string> url = database_setting(env, "DATABASE_URL")) {
            server = resources::host_of(*url);
        }
    }
    if (!server) server = db_host(where.context(), where.cwd(), &where);
    if (server) sentence.target.push_back(std::move(*server));
    return sentence;
}

}  // namespace quelt_local::summary
