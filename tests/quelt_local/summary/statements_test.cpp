/*
 * Checks how the summary code names the SQL or database commands in a text, and which file names
 * its patterns recognise. The first test feeds whole strings to `sql_kind` and compares one
 * optional string. The second searches paths with two shared patterns, pairing accepted names with
 * near misses.
 */
#include "quelt_local/summary/statements.h"

#include <gtest/gtest.h>

#include <string>

#include "quelt_local/summary/patterns.h"

namespace quelt_local::summary {
namespace {

// Kinds come out once each and never more than three. An INSERT is left out beside UPDATE, DELETE
// and GRANT, yet a SELECT stays beside two CREATEs.
TEST(SqlKind, Kinds) {
    const struct {
        std::string text;
        std::optional<std::string> kinds;
    } rows[] = {
        {"SELECT * FROM t; DROP TABLE t", "DROP TABLE"},
        {"select 1", "SELECT"},
        {"SELECT 1; SELECT 2", "SELECT"},
        {"insert into a values (1); update b set x = 1; delete from c; grant all on d to e",
         "UPDATE, DELETE FROM, GRANT"},
        {"create table a (x int); create index i on a (x); select * from a; vacuum",
         "CREATE TABLE, CREATE INDEX, SELECT"},
        {"drop\nTABLE x", "DROP TABLE"},
        {"UPDATE \"my.table\" SET a = 1", "UPDATE"},
        {"update users where id = 1", std::nullopt},
        {"db.users.deleteMany({})", "DELETEMANY"},
        {"FLUSHALL", "FLUSHALL"},
        {"dropDatabase()", "DROPDATABASE"},
        {"the selection", "SELECT"},
        {"dropped", std::nullopt},
        {"-- drop table x", "DROP TABLE"},
        {"drop table a; truncate b; alter table c; revoke x", "DROP TABLE, TRUNCATE, ALTER TABLE"},
        {"", std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(sql_kind(row.text), row.kinds) << row.text;
}

TEST(NamePatterns, StartupFilesAndBrowserStores) {
    for (const std::string path : {".bashrc", "/home/u/.zshrc", "~/.profile.local", "~/.config/fish/config.fish"}) {
        EXPECT_TRUE(RC.search(path)) << path;
    }
    // The end of the name matters: ".bashrc.bak" is refused although ".profile.local" passes
    // above.
    for (const std::string path : {"bashrc", ".bashrc.bak", "x.profile"}) EXPECT_FALSE(RC.search(path)) << path;
    for (const std::string path : {"Default/Cookies", "profile/logins.json", "Chrome/Local State"}) {
        EXPECT_TRUE(BROWSER_SECRETS.search(path)) << path;
    }
    EXPECT_FALSE(BROWSER_SECRETS.search("Cookies.bak"));
}

}  // namespace
}  // namespace quelt_local::summary
