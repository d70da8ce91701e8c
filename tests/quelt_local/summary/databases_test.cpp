/*
 * Checks how database clients and migration tools are summarised, above all which server they are
 * said to touch. The fixture builds a project folder, and text() runs one command line in it with
 * an optional call environment, so a server can come from a flag, a URL, an assignment on the
 * line, the call's environment or the .env file. The tests fix which of these wins and that
 * passwords stay out of the sentence.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_support/helpers.h"
#include "stage_text.h"

namespace quelt_local::summary {
namespace {

// A project folder that is the top of its repository, with no .env unless a
// test writes one.
class DatabaseSummary : public ::testing::Test {
protected:
    DatabaseSummary() { std::filesystem::create_directories(folder_.path() / ".git"); }

    // The sentence of one stage run in the project, "" for none.
    std::string text(const std::string& line, resources::Environment call_env = {}) const {
        // The project folder is passed as the folder the line runs in, which is how a .env from
        // write_env comes to affect the result.
        return summary_testing::stage_text_in(line, folder_.path().string(), std::move(call_env));
    }

    // A second call replaces the earlier content, which the migration test relies on when it
    // switches from a server URL to a file URL.
    void write_env(const std::string& text) const { test_support::write_file(folder_.path() / ".env", text); }

    // GoogleTest builds a new fixture for each test, so a .env written in one test is not there in
    // the next.
    test_support::TemporaryFolder folder_;
};

// The -h flag beats a URL operand, and with no server named the client falls back to localhost. A
// host from -h keeps its case, while one from a URL is lowercased: Prod-DB stays, but
// Prod-DB.example.com in a URL becomes prod-db.example.com. When several statements are given by
// flag the last one counts, so -c 'select 1' --command 'update ...' reads UPDATE.
TEST_F(DatabaseSummary, ClientsNameServerStatementsAndScripts) {
    const struct {
        const char* line;
        const char* expected;
    } cases[] = {
        {"psql -h prod-db -c 'DROP TABLE x'", "psql → prod-db (DROP TABLE)"},
        {"psql -c 'select 1'", "psql → localhost (SELECT)"},
        {"DATABASE_URL=postgres://prod-db:5432/app psql", "psql → prod-db"},
        {"psql -h other postgres://prod-db/app", "psql → other"},
        {"psql -h Prod-DB", "psql → Prod-DB"},
        {"psql postgres://u:pw@Prod-DB.example.com/app", "psql → prod-db.example.com"},
        {"psql -c 'select 1' --command 'update users set a=1'", "psql → localhost (UPDATE)"},
        {"psql -f migrate.sql", "psql → localhost (runs migrate.sql)"},
        {"PGHOST=pg.internal psql", "psql → pg.internal"},
        {"sqlite3 app.db 'DELETE FROM users; VACUUM'", "sqlite3 → app.db (DELETE FROM)"},
        {"sqlite3 :memory:", "sqlite3"},
        {"duckdb data/x.duckdb 'select * from t'", "duckdb → data/x.duckdb (SELECT)"},
        {"redis-cli -h cache FLUSHALL", "redis-cli → cache"},
        {"pg_dump -h prod-db -f dump.sql app", "pg_dump → prod-db (runs dump.sql)"},
        {"mysql -u root -e 'DELETE FROM orders' shop", "mysql -u → localhost (DELETE FROM)"},
        {"mysql -uroot -pS3cret -h db.example.com shop", "mysql → db.example.com"},
        {"mariadb -pS3cret", "mariadb → localhost"},
        {"mysqldump -u root -pS3cret shop", "mysqldump -u → localhost"},
        {"mongosh --eval 'db.users.deleteMany({})'", "mongosh --eval → localhost"},
        {"mongosh --eval='db.dropDatabase()'", "mongosh → localhost (DROPDATABASE)"},
    };
    for (const auto& row : cases) {
        const std::string summary = text(row.line);
        EXPECT_EQ(summary, row.expected) << row.line;
        // Tested apart from the full text, so a row still fails if someone edits its expected
        // sentence to contain a password.
        EXPECT_EQ(summary.find("S3cret"), std::string::npos) << row.line;
        EXPECT_EQ(summary.find(":pw@"), std::string::npos) << row.line;
    }
    // PGHOST and DATABASE_URL of the call's environment.
    EXPECT_EQ(text("psql", {{"PGHOST", "pg.internal"}}), "psql → pg.internal");
    // User, password and path of the URL are dropped and the host is lowercased.
    EXPECT_EQ(text("mysql", {{"DATABASE_URL", "mysql://u:p@My.Example.com/x"}}), "mysql → my.example.com");
    // An assignment on the line beats the same variable in the call's environment.
    EXPECT_EQ(text("DATABASE_URL=postgres://line-db/x psql", {{"DATABASE_URL", "postgres://call-db/x"}}),
              "psql → line-db");
    // The line's own PGHOST before the call's.
    EXPECT_EQ(text("PGHOST=line-db psql", {{"PGHOST", "call-db"}}), "psql → line-db");
}

// Unlike the clients, a migration with no known server names none instead of localhost. Commands
// such as prisma generate or supabase start stay without a server even when DATABASE_URL is set. A
// URL that cannot be parsed, like the one with an unclosed bracket, also gives no target.
TEST_F(DatabaseSummary, MigrationsNameTheServerOnlyWhenTheyChangeTheSchema) {
    const struct {
        const char* line;
        const char* expected;
    } cases[] = {
        {"prisma migrate reset --force", "prisma migrate reset --force"},
        {"DATABASE_URL=postgres://prod-db/app prisma db push --accept-data-loss",
         "prisma db push --accept-data-loss → prod-db"},
        {"DATABASE_URL=postgres://prod-db/app prisma generate", "prisma generate"},
        {"DATABASE_URL=postgres://prod-db/app sequelize db:migrate --seed", "sequelize db:migrate --seed → prod-db"},
        {"dbmate --url postgres://db.example.com/x up", "dbmate up → db.example.com"},
        {"knex migrate:latest", "knex migrate:latest"},
        {"supabase db push --linked", "supabase db push --linked → linked project"},
        {"supabase db reset --db-url postgres://u:p@db.example.com/x", "supabase db reset → db.example.com"},
        {"supabase db reset --db-url 'http://[::1'", "supabase db reset"},
        {"DATABASE_URL=postgres://prod-db/app supabase start", "supabase start"},
        {"npx prisma migrate deploy", "prisma migrate deploy"},
    };
    // Must run before the first write_env below, because the rows without a URL expect no server,
    // and a .env would supply one.
    for (const auto& row : cases) EXPECT_EQ(text(row.line), row.expected) << row.line;

    EXPECT_EQ(text("alembic upgrade head", {{"DATABASE_URL", "postgres://Call.Example.com/x"}}),
              "alembic upgrade head → call.example.com");
    // From here on the .env supplies the server: the same reset that named none in the table now
    // names prod-db, without the port. The leading comment line is skipped.
    write_env("# local\nDATABASE_URL=postgresql://prod-db:5432/app\n");
    EXPECT_EQ(text("prisma migrate reset --force"), "prisma migrate reset --force → prod-db");
    EXPECT_EQ(text("npx prisma migrate deploy"), "prisma migrate deploy → prod-db");
    EXPECT_EQ(text("prisma generate"), "prisma generate");
    // The quotes around the value are removed, and a file URL is reported as a local file without
    // its path.
    write_env("DATABASE_URL=\"file:///srv/dev.db\"\n");
    EXPECT_EQ(text("prisma migrate deploy"), "prisma migrate deploy → local file");
}

}  // namespace
}  // namespace quelt_local::summary
