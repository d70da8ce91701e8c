#pragma once
// A store on a fresh local.db in a temporary data folder, with a clock the
// test sets, and a recorder of the statements its connection runs.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/base/sqlite.h"
#include "quelt_local/store/store.h"
#include "support/json.h"
#include "test_support/helpers.h"

namespace store_test {

// Collects the statements of every connection opened while it lives.
class StatementTrace {
public:
    StatementTrace() { quelt_local::sqlite::set_trace(&StatementTrace::record, this); }
    ~StatementTrace() { quelt_local::sqlite::set_trace(nullptr, nullptr); }
    StatementTrace(const StatementTrace&) = delete;
    StatementTrace& operator=(const StatementTrace&) = delete;
    std::vector<std::string> statements;
    int count(std::string_view prefix) const {
        int found = 0;
        for (const auto& statement : statements)
            if (statement.rfind(prefix, 0) == 0) ++found;
        return found;
    }

private:
    static void record(void* context, std::string_view sql) {
        static_cast<StatementTrace*>(context)->statements.emplace_back(sql);
    }
};

class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("QUELT_HOME", folder.path().c_str(), 1);
        store.emplace(file());
        store->set_clock([this] { return clock; });
    }
    void TearDown() override {
        store.reset();
        unsetenv("QUELT_HOME");
    }
    std::string file() const { return (folder.path() / "local.db").string(); }
    quelt_local::store::Store& db() { return *store; }

    // Reopens the store so that a trace made before sees its statements.
    void reopen() {
        store.reset();
        store.emplace(file());
        store->set_clock([this] { return clock; });
    }

    std::int64_t count(const std::string& table, const std::string& where = "1") {
        return db().read("SELECT COUNT(*) AS n FROM " + table + " WHERE " + where)->at("n").as_integer();
    }

    // One action row; `extra` adds or replaces columns.
    std::int64_t action(const std::string& key, double ts, support::Json extra = support::Json::object()) {
        support::Json columns = support::Json::object();
        columns["ts"] = ts;
        columns["agent"] = "claude";
        columns["session_key"] = key;
        columns["hook"] = "PreToolUse";
        columns["decision"] = "allow";
        for (const auto& item : extra.items()) columns[item.key()] = item.value();
        return db().add_action(columns);
    }

    // A session row created and last updated at `at`.
    void session(const std::string& key, double at, const std::string& agent = "claude",
                 const std::string& id = "s") {
        double saved = clock;
        clock = at;
        db().touch_session(key, agent, id, std::nullopt);
        clock = saved;
    }

    std::int64_t prompt(const std::string& key, double ts, const std::string& text = "do it",
                        support::Json turn = support::Json::object()) {
        turn["ts"] = ts;
        return db().add_prompt(key, text, "hash", &turn);
    }

    test_support::TemporaryFolder folder;
    std::optional<quelt_local::store::Store> store;
    double clock = 1'700'000'000.0;
};

}  // namespace store_test
