/*
 * Finds the server that a database client's command line or environment names. database_server
 * walks the words once: a host option settles the answer on the spot, while a URL or keyword
 * string is only remembered until the walk ends. Both of those go through server_in, which hands
 * URLs to host_of and other text to keyword_string, a parser that accepts a word whole or not at
 * all. database_server_setting reads the environment alone, and neither search calls the other.
 */
#include "quelt_local/resources/database_servers.h"

#include <algorithm>

#include "quelt_local/resources/hosts.h"
#include "quelt_local/resources/tables.h"

namespace quelt_local::resources {

namespace {

// The clients of a PostgreSQL server, and of a MySQL or MariaDB server.
constexpr WordSet<17> POSTGRES_CLIENTS{{"psql", "pg_dump", "pg_dumpall", "pg_restore", "pgcli", "pg_isready",
                                        "createdb", "dropdb", "createuser", "dropuser", "vacuumdb", "reindexdb",
                                        "clusterdb", "pg_basebackup", "pg_receivewal", "pg_recvlogical", "pgbench"}};
constexpr WordSet<13> MYSQL_CLIENTS{{"mysql", "mariadb", "mysqldump", "mysqladmin", "mysqlimport", "mysqlcheck",
                                     "mysqlshow", "mysqlslap", "mysqlsh", "mysqlpump", "mariadb-dump",
                                     "mariadb-admin", "mycli"}};

// The keywords of a libpq keyword string.
constexpr WordSet<34> LIBPQ_KEYWORDS{
    {"host",          "hostaddr",         "port",          "dbname",           "user",
     "password",      "passfile",         "channel_binding", "connect_timeout", "client_encoding",
     "options",       "application_name", "fallback_application_name", "keepalives", "keepalives_idle",
     "keepalives_interval", "keepalives_count", "tcp_user_timeout", "replication", "gssencmode",
     "sslmode",       "requiressl",       "sslcompression", "sslcert",          "sslkey",
     "sslpassword",   "sslrootcert",      "sslcrl",        "sslcrldir",        "sslsni",
     "requirepeer",   "krbsrvname",       "service",       "target_session_attrs"}};

// The host options, and the options whose value may be a URL or a keyword string.
constexpr std::string_view HOST_OPTIONS[] = {"-h", "--host"};
constexpr std::string_view CONNECTION_OPTIONS[] = {"-d", "--dbname", "--uri", "--url", "-u"};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_keyword_character(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

// The first host of a list ("a,b" names two servers; the first is tried first).
std::string first_host(std::string_view hosts) { return std::string(hosts.substr(0, hosts.find(','))); }

// The server a URL or a keyword string names.
std::optional<std::string> server_in(std::string_view value) {
    // URLs must be taken out first: keyword_string would reject one at its scheme, which is no
    // libpq keyword.
    if (value.find("://") != std::string_view::npos) return host_of(value);
    const std::optional<std::map<std::string, std::string>> pairs = keyword_string(value);
    if (!pairs) return std::nullopt;
    // An empty host falls through to hostaddr, so "host='' hostaddr=a,b" gives "a".
    for (const char* keyword : {"host", "hostaddr"}) {
        if (const auto found = pairs->find(keyword); found != pairs->end() && !found->second.empty())
            return first_host(found->second);
    }
    return std::nullopt;
}

// Only for these programs does database_server split a short option from a value written against
// it, as in "-hdb1".
bool glues_values(std::string_view program) {
    return POSTGRES_CLIENTS.contains(program) || MYSQL_CLIENTS.contains(program);
}

}  // namespace

// Absent unless the whole word parses, so ordinary operands are not mistaken for connection
// strings: "host=db1 port=5432" gives two pairs, while "select 1 where a=1" stops at "select".
std::optional<std::map<std::string, std::string>> keyword_string(std::string_view word) {
    if (word.find('=') == std::string_view::npos) return std::nullopt;
    std::map<std::string, std::string> pairs;
    std::size_t at = 0;
    while (true) {
        while (at < word.size() && is_blank(word[at])) ++at;
        if (at >= word.size()) break;
        const std::size_t key_start = at;
        while (at < word.size() && is_keyword_character(word[at])) ++at;
        const std::string key(word.substr(key_start, at - key_start));
        // Also rejects the empty key left when a word starts with "=" or a digit.
        if (!LIBPQ_KEYWORDS.contains(key)) return std::nullopt;
        while (at < word.size() && is_blank(word[at])) ++at;
        // Blanks may stand around the "=", but nothing else: "host1=x" reads the key "host", meets
        // "1" and is refused.
        if (at >= word.size() || word[at] != '=') return std::nullopt;
        ++at;
        while (at < word.size() && is_blank(word[at])) ++at;
        std::string value;
        if (at < word.size() && word[at] == '\'') {
            ++at;
            bool closed = false;
            while (at < word.size()) {
                // Inside quotes a backslash keeps the next character literally, so 'a\'b' yields
                // a'b and the escaped quote does not end the value.
                if (word[at] == '\\' && at + 1 < word.size()) {
                    value += word[at + 1];
                    at += 2;
                } else if (word[at] == '\'') {
                    ++at;
                    closed = true;
                    break;
                } else {
                    value += word[at++];
                }
            }
            if (!closed) return std::nullopt;
        } else {
            while (at < word.size() && !is_blank(word[at])) value += word[at++];
        }
        // A repeated keyword overwrites the earlier value, so the last one counts.
        pairs[key] = std::move(value);
    }
    if (pairs.empty()) return std::nullopt;
    return pairs;
}

// A host option wins wherever it stands: "host=db1" followed by "--host=db2" gives "db2". Among
// URLs and keyword strings, the first that yields a server is kept.
std::optional<std::string> database_server(std::string_view program, const std::vector<std::string>& args) {
    std::optional<std::string> named;  // by a URL or a keyword string
    const bool glued = glues_values(program);
    for (std::size_t index = 0; index < args.size(); ++index) {
        const std::string& word = args[index];
        if (word == "--") break;
        // The size test comes first so that front() is never called on an empty word; a lone "-"
        // counts as an operand too.
        if (word.size() < 2 || word.front() != '-') {
            if (!named) named = server_in(word);
            continue;
        }
        // Only long options are split at "="; in "-dhost=db1" the sign belongs to the keyword
        // string.
        const std::size_t equals = word.starts_with("--") ? word.find('=') : std::string::npos;
        std::string name = word.substr(0, equals);
        std::optional<std::string> value;
        if (equals != std::string::npos) {
            value = word.substr(equals + 1);
        } else if (std::find(std::begin(DATABASE_VALUED), std::end(DATABASE_VALUED), name) != std::end(DATABASE_VALUED)) {
            // Stepping the index consumes the value, so it is not read again as an operand or
            // option. An option that ends the list stays without a value.
            if (index + 1 < args.size()) value = args[++index];
        } else if (glued && !word.starts_with("--") && word.size() > 2 && (word[1] == 'h' || word[1] == 'd')) {
            // "-hdb1" becomes "-h" with "db1", and "-dhost=db1" becomes "-d" with "host=db1".
            name = word.substr(0, 2);
            value = word.substr(2);
        }
        // An empty value, as in "--host=", names no server and must not end the search.
        if (!value || value->empty()) continue;
        if (std::find(std::begin(HOST_OPTIONS), std::end(HOST_OPTIONS), name) != std::end(HOST_OPTIONS))
            return first_host(*value);
        if (!named && std::find(std::begin(CONNECTION_OPTIONS), std::end(CONNECTION_OPTIONS), name) !=
                          std::end(CONNECTION_OPTIONS)) {
            // A plain database or user name has neither "://" nor "=", so it yields nothing and
            // leaves a later word free to name the server.
            named = server_in(*value);
        }
    }
    return named;
}

std::optional<std::string> database_server_setting(std::string_view program, const Environment& environment) {
    const auto setting = [&environment](const char* name) -> std::optional<std::string> {
        const auto found = environment.find(name);
        // A variable set to nothing counts as unset, so an empty PGHOST lets PGHOSTADDR answer.
        if (found == environment.end() || found->second.empty()) return std::nullopt;
        return first_host(found->second);
    };
    if (POSTGRES_CLIENTS.contains(program)) {
        if (std::optional<std::string> host = setting("PGHOST")) return host;
        return setting("PGHOSTADDR");
    }
    if (MYSQL_CLIENTS.contains(program)) return setting("MYSQL_HOST");
    return std::nullopt;
}

}  // namespace quelt_local::resources
