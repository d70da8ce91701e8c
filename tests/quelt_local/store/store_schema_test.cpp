// The layout of local.db, its migration and the one-time inference of
// acknowledged owners.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "quelt_local/store/store.h"
#include "test_support/helpers.h"

namespace {

namespace fs = std::filesystem;
using quelt_local::sqlite::Connection;
using quelt_local::store::Store;

std::vector<std::string> columns(Connection& db, const std::string& table) {
    std::vector<std::string> names;
    for (const auto& row : db.query("PRAGMA table_info(" + table + ")")) names.push_back(row["name"].as_text());
    return names;
}

// The filter leaves out what SQLite creates for itself, such as sqlite_sequence and automatic
// indexes.
std::vector<std::string> names_of(Connection& db, const std::string& type) {
    std::vector<std::string> names;
    for (const auto& row :
         db.query("SELECT name FROM sqlite_master WHERE type=? AND name NOT LIKE 'sqlite_%' ORDER BY name", {type}))
        names.push_back(row["name"].as_text());
    return names;
}

std::map<std::string, std::string> meta_rows(Connection& db) {
    std::map<std::string, std::string> rows;
    for (const auto& row : db.query("SELECT k, v FROM meta")) rows[row["k"].as_text()] = row["v"].as_text();
    return rows;
}

// Opening a Store runs the migration, so a test first prepares an older file through a bare
// Connection, closes it and then opens the Store. The device file is looked up under QUELT_HOME;
// without enrol() that folder does not even exist, and the computer counts as signed out.
class StoreSchemaTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("QUELT_HOME", home().c_str(), 1); }
    void TearDown() override { unsetenv("QUELT_HOME"); }
    fs::path home() const { return folder.path() / "home"; }
    std::string file() const { return (folder.path() / "local.db").string(); }
    // The resulting owner is t/A/1. Call this before opening the Store under test, because the
    // owners are inferred while it opens.
    void enrol(const std::string& ingest_url) {
        fs::create_directories(home());
        test_support::write_file(home() / "device.json",
                                 R"({"tenant_id": "t", "collector_id": "A", "ingest_url": ")" + ingest_url +
                                     R"(", "generation": 1})");
    }
    // A file at version 9 whose outbox holds rows of owners A and B and whose
    // meta table has no tracking key yet.
    void older_file_with_owners() {
        {
            // This store lays out the current tables and closes with the block. Only the version
            // stamp is then set back, so the file is old by its number, not by its columns.
            Store store(file());
            // B appears twice and one owner is empty: the inference has to give one mark for B and
            // none for the empty owner.
            for (const char* owner : {"t/A/1", "t/B/1", "t/B/1", ""})
                store.db.execute("INSERT INTO outbox(ts, kind, body, owner) VALUES (1, 'event', '{}', ?)", {owner});
        }
        Connection db(file(), 100);
        // Creating the file has already written ack_tracking_since and, on an enrolled computer, a
        // mark for its owner. Both must go, or the inference would not run again.
        db.execute("DELETE FROM meta");
        db.execute("PRAGMA user_version=9");
    }
    test_support::TemporaryFolder folder;
};

TEST_F(StoreSchemaTest, NewFileGetsEveryTableIndexAndAddedColumn) {
    Store store(file());
    EXPECT_EQ(names_of(store.db, "table"),
              (std::vector<std::string>{"actions", "adopted", "agents", "git_state", "meta", "outbox", "pending_asks",
                                        "prompts", "rejected", "secret_fps", "sessions", "spawns", "workflow"}));
    EXPECT_EQ(names_of(store.db, "index"),
              (std::vector<std::string>{"actions_session", "actions_session_ts", "agents_root", "outbox_kind",
                                        "outbox_owner", "pending_asks_session", "prompts_session", "sessions_parent",
                                        "spawns_root"}));
    EXPECT_EQ(columns(store.db, "sessions"),
              (std::vector<std::string>{"session_key", "agent", "session", "cwd", "started", "updated", "scope_json",
                                        "parent", "tainted", "untrusted", "rev", "stopped", "prompt_count",
                                        "task_prompt"}));
    EXPECT_EQ(columns(store.db, "prompts"),
              (std::vector<std::string>{"id", "session_key", "ts", "prompt", "objective_hash", "turn", "tags_json",
                                        "neg_json", "topic", "topic_label", "branch"}));
    EXPECT_EQ(columns(store.db, "actions").back(), "turn");
    EXPECT_EQ(columns(store.db, "actions").size(), 20u);
    EXPECT_EQ(columns(store.db, "outbox"),
              (std::vector<std::string>{"id", "ts", "kind", "session_key", "decision", "body", "owner"}));
    EXPECT_EQ(columns(store.db, "rejected").back(), "local");
    EXPECT_EQ(store.db.query_one("PRAGMA user_version")->at(std::size_t{0}).as_integer(), 11);
    auto meta = meta_rows(store.db);
    // Signed out and with an empty queue there is no owner to mark, so the start of tracking is
    // the only key.
    ASSERT_EQ(meta.size(), 1u);
    const std::string& since = meta.at("ack_tracking_since");
    // The time is stored as text with a decimal point, even for a whole second.
    EXPECT_NE(since.find('.'), std::string::npos) << since;
    // The store runs on the system clock here, hence the margin of a minute.
    EXPECT_NEAR(std::stod(since), quelt_local::store::wall_clock(), 60);
}

TEST_F(StoreSchemaTest, NewFileOfAnEnrolledComputerMarksItsOwnerLegacy) {
    // The host ends in "com", so it is not a reserved test name, and the owner is marked.
    enrol("https://quelt.example.com");
    Store store(file());
    auto meta = meta_rows(store.db);
    EXPECT_EQ(meta["acked_owner:t/A/1"], "legacy");
    // The owner's mark and ack_tracking_since. The queue is still empty, so the owner can only
    // have come from the device file.
    EXPECT_EQ(meta.size(), 2u);
}

TEST_F(StoreSchemaTest, OlderOutboxGetsItsOwnerColumnWithEmptyOwners) {
    {
        Connection db(file(), 100);
        // A hand-made file at version 3: the outbox has no owner, and sessions ends at scope_json.
        db.execute_script(
            "CREATE TABLE outbox (id INTEGER PRIMARY KEY AUTOINCREMENT, ts REAL NOT NULL, kind TEXT NOT NULL, "
            "session_key TEXT, decision TEXT, body TEXT NOT NULL);"
            "INSERT INTO outbox(ts, kind, body) VALUES (1, 'event', '{}');"
            "CREATE TABLE sessions (session_key TEXT PRIMARY KEY, agent TEXT NOT NULL, session TEXT NOT NULL, "
            "cwd TEXT, started REAL NOT NULL, updated REAL NOT NULL, scope_json TEXT);"
            "PRAGMA user_version=3;");
    }
    Store store(file());
    EXPECT_EQ(store.db.query_one("SELECT owner FROM outbox")->text("owner"), "");
    // Added columns go to the end in the order they were added, so rev comes before untrusted here
    // and after it in a new file. Code that reads sessions by position would mix them up; read by
    // name.
    EXPECT_EQ(columns(store.db, "sessions"),
              (std::vector<std::string>{"session_key", "agent", "session", "cwd", "started", "updated", "scope_json",
                                        "parent", "tainted", "rev", "untrusted", "stopped", "prompt_count",
                                        "task_prompt"}));
    auto meta = meta_rows(store.db);
    // The one queued row has an empty owner, which earns no mark.
    EXPECT_EQ(meta.size(), 1u);
    EXPECT_TRUE(meta.count("ack_tracking_since"));
    EXPECT_EQ(store.db.query_one("PRAGMA user_version")->at(std::size_t{0}).as_integer(), 11);
}

TEST_F(StoreSchemaTest, InferenceLeavesOutTheCurrentOwnerOfATestServer) {
    struct Case {
        std::string ingest_url;
        std::vector<std::string> acked;
    };
    // A is the computer's current owner and B an earlier one, whose server is not known, so B is
    // marked in each case. A is left out when the host has a reserved test name, also in capitals,
    // with a trailing dot or with a port. The last address has no scheme, so it does not count as
    // a test server and A is marked.
    const Case cases[] = {
        {"https://api.quelt.example", {"t/B/1"}},
        {"https://QUELT.TEST.:8443/v1", {"t/B/1"}},
        {"https://api.quelt.dev", {"t/A/1", "t/B/1"}},
        {"api.quelt.test", {"t/A/1", "t/B/1"}},
    };
    for (const auto& test : cases) {
        // Each case needs a file that has not been through the inference.
        fs::remove(file());
        enrol(test.ingest_url);
        older_file_with_owners();
        Store store(file());
        std::vector<std::string> acked;
        for (const auto& [key, value] : meta_rows(store.db)) {
            if (key.rfind("acked_owner:", 0) != 0) continue;
            EXPECT_EQ(value, "legacy");
            // 12 is the length of "acked_owner:". The map is sorted by key, so A comes before B.
            acked.push_back(key.substr(12));
        }
        EXPECT_EQ(acked, test.acked) << test.ingest_url;
    }
}

TEST_F(StoreSchemaTest, SignedOutComputerPresumesEveryQueuedOwnerAcknowledged) {
    older_file_with_owners();
    fs::create_directories(home());
    // An unreadable device file counts as signed out. No current owner is known then, so none is
    // left out.
    test_support::write_file(home() / "device.json", "not json");
    Store store(file());
    auto meta = meta_rows(store.db);
    EXPECT_EQ(meta["acked_owner:t/A/1"], "legacy");
    EXPECT_EQ(meta["acked_owner:t/B/1"], "legacy");
    // Two marks and ack_tracking_since; the row with the empty owner adds nothing.
    EXPECT_EQ(meta.size(), 3u);
}

TEST_F(StoreSchemaTest, InterruptedMigrationDoesNotInferAgainAndKeepsMarks) {
    enrol("https://api.quelt.dev");
    older_file_with_owners();
    {
        Connection db(file(), 100);
        // The state after a run that stopped between the inference and the new version stamp. This
        // key tells the next run that the inference is done: B stays unmarked and the time stays
        // 5.0, while the version still reaches 11.
        db.execute("INSERT INTO meta(k, v) VALUES ('ack_tracking_since', '5.0')");
        db.execute("INSERT INTO meta(k, v) VALUES ('acked_owner:t/A/1', '1')");
    }
    Store store(file());
    auto meta = meta_rows(store.db);
    EXPECT_EQ(meta, (std::map<std::string, std::string>{{"ack_tracking_since", "5.0"}, {"acked_owner:t/A/1", "1"}}));
    EXPECT_EQ(store.db.query_one("PRAGMA user_version")->at(std::size_t{0}).as_integer(), 11);
}

TEST_F(StoreSchemaTest, ExistingAcknowledgementIsNeverOverwritten) {
    enrol("https://api.quelt.dev");
    older_file_with_owners();
    {
        Connection db(file(), 100);
        // The tracking key is absent here, so the inference does run; it may add A but must not
        // turn B's "1" back into "legacy".
        db.execute("INSERT INTO meta(k, v) VALUES ('acked_owner:t/B/1', '1')");
    }
    Store store(file());
    auto meta = meta_rows(store.db);
    EXPECT_EQ(meta["acked_owner:t/B/1"], "1");
    EXPECT_EQ(meta["acked_owner:t/A/1"], "legacy");
}

TEST_F(StoreSchemaTest, MigrationRunTwiceChangesNothingMore) {
    Store store(file());
    auto before = names_of(store.db, "table");
    auto meta_before = meta_rows(store.db);
    // Runs on a connection that is already up to date. The time in ack_tracking_since must not
    // move, and the outbox must not gain a second owner column.
    Store::migrate(store.db);
    EXPECT_EQ(names_of(store.db, "table"), before);
    EXPECT_EQ(meta_rows(store.db), meta_before);
    EXPECT_EQ(columns(store.db, "outbox").size(), 7u);
}

TEST_F(StoreSchemaTest, FileStampedLaterIsLeftAlone) {
    {
        Connection db(file(), 100);
        db.execute("CREATE TABLE outbox (id INTEGER PRIMARY KEY, body TEXT)");
        // One above the version this store writes. Such a file is opened without an error but gets
        // no tables, columns, marks or lower stamp, even on an enrolled computer.
        db.execute("PRAGMA user_version=12");
    }
    enrol("https://api.quelt.dev");
    Store store(file());
    EXPECT_EQ(names_of(store.db, "table"), (std::vector<std::string>{"outbox"}));
    EXPECT_EQ(names_of(store.db, "index"), std::vector<std::string>{});
    EXPECT_EQ(columns(store.db, "outbox").size(), 2u);
    EXPECT_EQ(store.db.query_one("PRAGMA user_version")->at(std::size_t{0}).as_integer(), 12);
}

TEST(StoreInvalidHost, ReservedTestNamesAreTold) {
    struct Case {
        const char* url;
        bool invalid;
    };
    // The last label of the host decides, and it must match whole: "TEST" alone counts, but
    // "mytest", "host.testing" and "example.com" do not. Capitals, a trailing dot, a port, a path
    // and a user name before the host make no difference. An address without a scheme, an empty
    // one or one with an unclosed bracket gives false rather than an error, and localhost is not
    // counted.
    const Case cases[] = {
        {"https://quelt.example", true},
        {"https://api.quelt.test/v1", true},
        {"https://x.invalid", true},
        {"https://TEST", true},
        {"https://example.:443", true},
        {"https://Api.Quelt.TEST.:8443/path", true},
        {"https://user:pw@host.test", true},
        {"https://[::1]:8443", false},
        {"https://localhost:8000", false},
        {"https://quelt.dev", false},
        {"https://example.com", false},
        {"https://mytest", false},
        {"https://host.testing", false},
        {"host.test", false},
        {"", false},
        {"https://[::1", false},
    };
    for (const auto& test : cases) EXPECT_EQ(quelt_local::store::invalid_host(test.url), test.invalid) << test.url;
}

}  // namespace
