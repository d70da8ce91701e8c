#pragma once
// A hook call's local log in a temporary data folder, with a clock the test
// sets, a write proxy over it and the statements its connection runs.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/base/sqlite.h"
#include "quelt_local/hook/recording.h"
#include "quelt_local/store/store.h"
#include "test_support/helpers.h"
#include "tests/quelt_local/store/store_fixture.h"

namespace recording_test {

using quelt_local::hook::Writer;
using quelt_local::store::Store;

// Collects the statements of every connection opened while it lives.
using Statements = store_test::StatementTrace;

class RecordingFixture : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("QUELT_HOME", folder.path().c_str(), 1);
        Store(file()).close();
    }
    void TearDown() override {
        write.reset();
        store.reset();
        unsetenv("QUELT_HOME");
    }
    std::string file() const { return (folder.path() / "local.db").string(); }

    // The hook's handle (busy time-out 0.02 s) and a proxy over it.
    Writer& open() {
        store.emplace(file(), 0.02);
        store->set_clock([this] { return clock; });
        write.emplace(*store);
        return *write;
    }
    // A count of rows on a handle of its own, as another process sees them.
    std::int64_t rows(const std::string& sql) {
        Store other(file());
        return other.read(sql)->at(std::size_t{0}).as_integer();
    }

    test_support::TemporaryFolder folder;
    double clock = 1000000;
    std::optional<Store> store;
    std::optional<Writer> write;
};

// A store operation that fails with a database error.
inline void broken_statement(Store& store) { store.db.execute("INSERT INTO no_such_table VALUES (1)"); }

}  // namespace recording_test
