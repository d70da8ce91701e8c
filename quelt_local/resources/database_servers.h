#pragma once
// The server a database client talks to, read from the words of its stage (a
// host option, a URL, a libpq keyword string such as "host=db dbname=app")
// and from the settings of its environment (PGHOST and PGHOSTADDR of the
// PostgreSQL clients, MYSQL_HOST of the MySQL ones): the one reading of the
// server for the classifier's egress address and the summary's sentence.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/resources/model.h"

namespace quelt_local::resources {

// Options of database clients that take the next word as their value.
inline constexpr std::string_view DATABASE_VALUED[] = {
    "-h", "--host", "-U", "--username", "-u",  "--user", "-d", "--dbname", "-p", "--port",    "-c",   "--command", "-e",
    "--execute", "-f", "--file", "-P", "-a", "-D", "--database", "-n", "-t", "-o", "--set", "-v", "--uri", "--url"};

// The keyword=value pairs of a libpq keyword string, when the whole word is
// one ("host=db port=5433 dbname='my app'"): blank-separated pairs of the
// keywords libpq knows, a value in single quotes when it holds blanks.
std::optional<std::map<std::string, std::string>> keyword_string(std::string_view word);

// The server the words of a client's stage name (`args`: the words after the
// program): the value of its host option (-h, --host, and -hNAME for the
// PostgreSQL and MySQL clients), else the host of a URL or the host (or
// hostaddr) of a keyword string given as an operand or as the value of its
// database or URL option; the first of a list of hosts. None when the words
// name no server.
std::optional<std::string> database_server(std::string_view program, const std::vector<std::string>& args);

// The server the settings in `environment` name for a client: PGHOST, else
// PGHOSTADDR for a PostgreSQL client; MYSQL_HOST for a MySQL one. None when
// they are unset or empty, and for other clients.
std::optional<std::string> database_server_setting(std::string_view program, const Environment& environment);

}  // namespace quelt_local::resources
