#pragma once
// A local log on a fresh local.db for the day view's readers: the real store,
// seeded row by row with plain INSERT statements, in the UTC time zone.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "quelt_local/base/sqlite.h"
#include "quelt_local/store/store.h"
#include "support/json.h"
#include "test_support/helpers.h"

namespace today_test {

using support::Json;

class LogFixture : public ::testing::Test {
protected:
    LogFixture() {
        store.emplace((folder.path() / "local.db").string());
        store->set_clock([this] { return clock; });
    }

    quelt_local::sqlite::Connection& db() { return store->db; }

    void session(const std::string& key, const std::string& agent, const std::string& id,
                 const quelt_local::sqlite::Value& cwd = {}, const quelt_local::sqlite::Value& parent = {},
                 double started = 1000, double updated = 1000) {
        db().execute(
            "INSERT INTO sessions (session_key, agent, session, cwd, parent, started, updated) VALUES (?,?,?,?,?,?,?)",
            {key, agent, id, cwd, parent, started, updated});
    }

    // One prompt row; `later` adds the columns of later schemas (turn, tags_json ...).
    std::int64_t prompt(const std::string& key, double ts, const std::string& text,
                        const Json& later = Json::object()) {
        std::string names = "session_key, ts, prompt, objective_hash";
        std::string marks = "?,?,?,?";
        quelt_local::sqlite::Values values{key, ts, text, "hash"};
        for (const auto& item : later.items()) {
            names += ", " + item.key();
            marks += ",?";
            values.push_back(bound(item.value()));
        }
        db().execute("INSERT INTO prompts (" + names + ") VALUES (" + marks + ")", values);
        return db().last_insert_rowid();
    }

    // One action row through the store; `columns` adds or replaces columns
    // (detail_json and event_json may be given as objects).
    std::int64_t action(const std::string& key, double ts, Json columns = Json::object()) {
        Json row = Json{{"ts", ts}, {"agent", "claude"}, {"session_key", key}, {"hook", "PreToolUse"},
                        {"decision", "allow"}};
        for (const auto& item : columns.items()) row[item.key()] = item.value();
        return store->add_action(row);
    }

    // Takes the columns of later schemas out of the prompts and actions tables.
    void old_schema() {
        for (const char* column : {"turn", "tags_json", "neg_json", "topic", "topic_label"})
            db().execute(std::string("ALTER TABLE prompts DROP COLUMN ") + column);
        db().execute("ALTER TABLE actions DROP COLUMN turn");
    }

    static quelt_local::sqlite::Value bound(const Json& value) {
        if (value.is_null()) return {};
        if (value.is_string()) return value.get<std::string>();
        if (value.is_number_integer()) return value.get<std::int64_t>();
        if (value.is_number()) return value.get<double>();
        return support::dump_json(value);
    }

    test_support::ScopedEnvironment zone{"TZ", "UTC"};
    test_support::TemporaryFolder folder;
    test_support::ScopedEnvironment data{"QUELT_HOME", folder.path().c_str()};
    double clock = 1'700'000'000;
    std::optional<quelt_local::store::Store> store;
};

}  // namespace today_test
