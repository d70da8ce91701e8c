// Passwords and tokens through the built binary: each call below carries one,
// a user rule of effect alert covers every call, and nothing this computer
// keeps or shows may hold the secret or any piece of it of 8 characters or
// more: not the action rows (summary, reason, detail), not the upload queue
// (events and alert records), not the command line of the desktop notifier.
// The same calls' database server comes from the line's own settings.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "quelt_local/store/store.h"
#include "test_support/helpers.h"
#include "test_support/realistic_secrets.h"

namespace {

namespace fs = std::filesystem;

struct StoredSecretCase {
    std::string command;  // the shell command, as plain text
    std::string secret;   // what must not be kept or shown, nor any 8-character piece of it
};

// The command as a JSON string literal.
std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// The first piece of `secret` of PIECE characters that `text` holds; empty when none.
constexpr std::size_t PIECE = 8;
std::string piece_held(const std::string& text, const std::string& secret) {
    for (std::size_t at = 0; at + PIECE <= secret.size(); ++at) {
        const std::string piece = secret.substr(at, PIECE);
        if (text.find(piece) != std::string::npos) return piece;
    }
    return "";
}

class StoredSecrets : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(app());
        fs::create_directories(tools());
        // The notifier: records every argument it is started with.
        test_support::write_file(tools() / "notify-send",
                                 "#!/bin/sh\nfor word in \"$@\"; do printf '%s\\n' \"$word\"; done >> \"$NOTIFIER_LOG\"\n"
                                 "echo '--end--' >> \"$NOTIFIER_LOG\"\n");
        fs::permissions(tools() / "notify-send", fs::perms::owner_all);
        test_support::write_file(
            home.folder.path() / "rules.json",
            R"({"format": 1, "rules": [{"id": "r-0000a1e7", "name": "Watch", "effect": "alert", "agents": ["*"],
                "kind": "commands", "targets": ["mysql", "mariadb", "sshpass", "psexec", "git", "redis-cli",
                "curl", "psql", "deploy", "aws", "mytool"]}]})");
    }

    fs::path app() const { return home.folder.path() / "app"; }
    fs::path tools() const { return home.folder.path() / "tools"; }
    fs::path notifier_log() const { return home.folder.path() / "notifier.log"; }

    std::vector<std::string> environment() const {
        return {"QUELT_NOTIFY=on", "QUELT_TOAST_INTERVAL=0", "PATH=" + tools().string() + ":/usr/bin:/bin",
                "NOTIFIER_LOG=" + notifier_log().string()};
    }

    void run_call(const std::string& command, int number) const {
        const std::string payload = R"({"session_id": "s1", "cwd": ")" + app().string() +
                                    R"(", "hook_event_name": "PreToolUse", "tool_name": "Bash", "tool_input": )"
                                    R"({"command": )" +
                                    json_string(command) + R"(}, "tool_use_id": "toolu_)" + std::to_string(number) +
                                    R"("})";
        const test_support::RunResult run = test_support::run_quelt({"hook", "claude"}, payload, environment());
        EXPECT_EQ(run.exit_code, 0) << run.err;
    }

    // Every text of every row of `table`, one row a line.
    std::string table_text(const std::string& table) const {
        quelt_local::store::Store log((home.folder.path() / "local.db").string());
        std::string text;
        for (const quelt_local::sqlite::Row& row : log.read_all("SELECT * FROM " + table)) {
            for (const std::string& name : row.names()) text += row.text(name).value_or("") + "\t";
            text += "\n";
        }
        return text;
    }

    // The notifier's log once it holds `count` alerts (it runs detached from
    // the hook), or as it is when they do not all come.
    std::string notifier_text(std::size_t count) const {
        std::string text;
        for (int attempt = 0; attempt < 200; ++attempt) {
            text = fs::exists(notifier_log()) ? test_support::read_file(notifier_log()) : "";
            std::size_t ends = 0;
            for (std::size_t at = text.find("--end--"); at != std::string::npos; at = text.find("--end--", at + 1))
                ++ends;
            if (ends >= count) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return text;
    }

    test_support::HookHome home;
};

TEST_F(StoredSecrets, NoSecretNorAnyPieceOfItIsKeptOrShown) {
    using test_support::secret_parts::alphanumeric;
    const std::string github = "ghp_" + alphanumeric(36, 101);
    const std::string aws_example = "AKIA" + std::string("IOSFODNN7EXAMPLE");
    const std::string aws_secret = alphanumeric(37, 102) + "aZ9";
    const std::string long_key = "sk-proj-" + alphanumeric(48, 103);
    const std::vector<StoredSecretCase> cases = {
        {"mysql -u root -pS3cretPassw0rd shop", "S3cretPassw0rd"},
        {"mysql -u root --password qz7plainword9 shop", "qz7plainword9"},
        {"mariadb --password=Hunter2hunter2 -h db.internal shop", "Hunter2hunter2"},
        {"sshpass -p Tr0ub4dorAnd3 ssh deploy@host uptime", "Tr0ub4dorAnd3"},
        {"psexec \\\\winhost -u admin -p Winpass12345 cmd", "Winpass12345"},
        {"psexec \\\\winhost -u admin /p Slashpass678 cmd", "Slashpass678"},
        {"git config user.password gitpw7788zzq", "gitpw7788zzq"},
        {"redis-cli -u redis://:Redispass4455@cache.internal:6379 ping", "Redispass4455"},
        {"curl -d '{\"password\": \"Jsonpass7788\"}' https://api.example.com/login", "Jsonpass7788"},
        {"PGPASSWORD=pgpw5566zqx psql -h db.internal -c 'select 1'", "pgpw5566zqx"},
        {"export MYSQL_PWD=mysqlpwd5566 && mysql shop", "mysqlpwd5566"},
        {"deploy --password=deploypass31 prod", "deploypass31"},
        {"curl https://:emptyuser2233@files.example.com/report", "emptyuser2233"},
        {"git push https://" + github + "@github.com/acme/app.git main", github},
        {"aws configure set aws_access_key_id " + aws_example, aws_example},
        {"aws configure set aws_secret_access_key " + aws_secret, aws_secret},
        {"mytool --" + long_key + " run", long_key},
    };
    int number = 0;
    for (const StoredSecretCase& item : cases) run_call(item.command, ++number);

    const std::string actions = table_text("actions");
    const std::string queue = table_text("outbox");
    const std::string shown = notifier_text(cases.size());
    ASSERT_FALSE(actions.empty());
    ASSERT_NE(shown.find("--app-name=Quelt"), std::string::npos) << "no alert reached the notifier";
    for (const StoredSecretCase& item : cases) {
        SCOPED_TRACE(item.command);
        EXPECT_EQ(piece_held(actions, item.secret), "") << actions;
        EXPECT_EQ(piece_held(queue, item.secret), "") << queue;
        EXPECT_EQ(piece_held(shown, item.secret), "") << shown;
    }
    // Every call was recorded and alerted: the checks above looked at something.
    EXPECT_NE(actions.find("sshpass -p <redacted> ssh deploy@host uptime"), std::string::npos) << actions;
    // notify-send reads markup: "<" goes as "&lt;".
    EXPECT_NE(shown.find("sshpass -p &lt;redacted> ssh deploy@host uptime"), std::string::npos) << shown;
}

TEST_F(StoredSecrets, TheLinesOwnDatabaseHostIsTheServer) {
    const std::vector<std::string> commands = {
        "PGHOST=prod-db psql -c 'select 1'",
        "export PGHOST=prod-db && psql -c 'select 1'",
        "PGHOST=prod-db PGDATABASE=shop pg_dump -f out.sql",
    };
    int number = 0;
    for (const std::string& command : commands) run_call(command, ++number);
    quelt_local::store::Store log((home.folder.path() / "local.db").string());
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        const auto rows = log.read_all("SELECT resource FROM actions WHERE summary = ? AND resource LIKE 'db:%'",
                                       {command});
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].text("resource"), "db:prod-db");
    }
    const std::string queue = table_text("outbox");
    // The outbox keeps the summaries as JSON text, the arrow escaped.
    EXPECT_NE(queue.find(R"(psql \u2192 prod-db)"), std::string::npos) << queue;
    EXPECT_NE(queue.find(R"(pg_dump \u2192 prod-db)"), std::string::npos) << queue;
    EXPECT_EQ(queue.find("localhost"), std::string::npos) << queue;
}

}  // namespace
