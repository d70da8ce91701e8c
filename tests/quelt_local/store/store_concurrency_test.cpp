// Several processes writing to one local.db at once, as several agents' hooks
// and the background agent do: every write either lands or fails with the
// engine's locked error within its wait; none is lost silently.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "quelt_local/store/store.h"
#include "support/json.h"
#include "test_support/helpers.h"

namespace {

namespace fs = std::filesystem;
using quelt_local::store::Store;
using support::Json;

// What one writer process saw.
struct Outcome {
    // Counts writes whose call returned without throwing. The tests sum it over the writers and
    // compare it with the rows in the database, so it must grow only after the write has returned.
    int landed = 0;
    int locked = 0;
    int other = 0;
    // Set when a lock error escapes `work` instead of being counted per write, as when opening the
    // store fails. The writer's loop then never finishes, so landed plus locked need not reach the
    // planned number.
    bool open_locked = false;
    double longest_failed_wait = 0;
    std::string first_other;
};

// Uses the steady clock, so a change of the system time during a run cannot distort a measured
// wait.
double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Gives each test its own data folder and the fork harness. Children report through one small text
// file each, because memory changed after a fork is not seen by the parent.
class StoreConcurrencyTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("QUELT_HOME", folder.path().c_str(), 1); }
    void TearDown() override { unsetenv("QUELT_HOME"); }
    std::string file() const { return (folder.path() / "local.db").string(); }
    fs::path result_file(int index) const { return folder.path() / ("writer-" + std::to_string(index)); }

    // Forks `writers` processes that wait on one start signal, then run
    // `work(index, outcome)`; collects what each of them saw.
    template <typename Work>
    std::vector<Outcome> run_writers(int writers, Work work) {
        // The pipe is a start gate: each child blocks in read until the parent, having forked them
        // all, writes one byte per child. Without it the first children could finish before the
        // last exist, and there would be little contention.
        int start[2];
        EXPECT_EQ(pipe(start), 0);
        std::vector<pid_t> children;
        for (int index = 0; index < writers; ++index) {
            pid_t child = fork();
            if (child == 0) {
                ::close(start[1]);
                char signal = 0;
                // Anything but one byte means the gate failed. Exit code 3 then fails the parent's
                // exit status check.
                if (read(start[0], &signal, 1) != 1) _exit(3);
                Outcome outcome;
                try {
                    work(index, outcome);
                } catch (const std::exception& error) {
                    if (quelt_local::store::is_locked(error)) {
                        outcome.open_locked = true;
                    } else {
                        ++outcome.other;
                        outcome.first_other = error.what();
                    }
                }
                std::ofstream out(result_file(index));
                // The order must match the extraction in the parent. The error text goes on a line
                // of its own because it may contain spaces.
                out << outcome.landed << ' ' << outcome.locked << ' ' << outcome.other << ' ' << outcome.open_locked
                    << ' ' << outcome.longest_failed_wait << '\n'
                    << outcome.first_other << '\n';
                // Closed explicitly because _exit runs no destructors, so buffered text would be
                // lost.
                out.close();
                // Leaves without returning into the test runner, which would otherwise carry on in
                // the child and also run the destructors of the fixture it copied from the parent.
                _exit(0);
            }
            children.push_back(child);
        }
        ::close(start[0]);
        // One byte for each writer, for example 24 bytes for 24 writers, since each child takes
        // exactly one.
        std::string signals(static_cast<std::size_t>(writers), 'x');
        EXPECT_EQ(write(start[1], signals.data(), signals.size()), static_cast<ssize_t>(signals.size()));
        ::close(start[1]);
        std::vector<Outcome> outcomes;
        for (std::size_t index = 0; index < children.size(); ++index) {
            int status = 0;
            // Waiting before reading makes sure the child's result file is complete.
            waitpid(children[index], &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer " << index;
            std::ifstream in(result_file(static_cast<int>(index)));
            Outcome outcome;
            in >> outcome.landed >> outcome.locked >> outcome.other >> outcome.open_locked >>
                outcome.longest_failed_wait;
            // Extraction stops in front of the newline after the last number. Skipping it lets
            // getline read the message line instead of an empty remainder.
            in.ignore();
            std::getline(in, outcome.first_other);
            outcomes.push_back(outcome);
        }
        return outcomes;
    }

    // Puts the number into two columns: 7 gives the summary "write 7" and the detail {"n": 7}. A
    // reader can then tell that both came from the same write.
    static Json action_row(int writer, int number) {
        Json columns = Json::object();
        columns["agent"] = "claude";
        columns["session_key"] = "writer-" + std::to_string(writer);
        columns["hook"] = "PreToolUse";
        columns["decision"] = "allow";
        columns["summary"] = "write " + std::to_string(number);
        columns["detail_json"] = Json::object({{"n", number}});
        return columns;
    }

    test_support::TemporaryFolder folder;
};

// A failed write waits its busy time-out and no longer; this bound only
// catches a wait that is not bounded at all, it does not measure speed.
constexpr double UNBOUNDED_WAIT = 5.0;

// The parent does not open the file first, so the 24 children also race to create it. Each opens
// its own store after the fork, as an SQLite connection must not be carried across one.
TEST_F(StoreConcurrencyTest, WritersOnANewFileEachLandOrFailLocked) {
    constexpr int WRITERS = 24;
    constexpr int WRITES = 15;
    auto outcomes = run_writers(WRITERS, [&](int index, Outcome& outcome) {
        Store store(file());
        // Runs outside the try block of the loop, so a lock failure here ends the writer and is
        // recorded as open_locked.
        store.writes();
        for (int number = 0; number < WRITES; ++number) {
            auto started = std::chrono::steady_clock::now();
            try {
                // The row and the counter share one transaction, which is why both totals can be
                // compared with the same sum below.
                store.atomic([&] {
                    store.add_action(action_row(index, number));
                    store.bump_meta("writes");
                });
                ++outcome.landed;
            } catch (const std::exception& error) {
                // An error other than a lock leaves the loop and reaches the handler in
                // run_writers, which keeps its text for the failure message.
                if (!quelt_local::store::is_locked(error)) throw;
                ++outcome.locked;
                outcome.longest_failed_wait = std::max(outcome.longest_failed_wait, seconds_since(started));
            }
        }
    });
    int landed = 0;
    int opened = 0;
    for (const auto& outcome : outcomes) {
        EXPECT_EQ(outcome.other, 0) << outcome.first_other;
        EXPECT_LT(outcome.longest_failed_wait, UNBOUNDED_WAIT);
        // A writer that was locked out while opening made no full round of attempts, so only the
        // others must account for all 15.
        if (!outcome.open_locked) {
            ++opened;
            EXPECT_EQ(outcome.landed + outcome.locked, WRITES);
        }
        landed += outcome.landed;
    }
    // If no writer had opened, the totals below would compare zero with zero and prove nothing.
    EXPECT_GT(opened, 0);
    Store store(file());
    EXPECT_EQ(store.read("PRAGMA user_version")->at(std::size_t{0}).as_integer(), 11);
    EXPECT_EQ(store.read("SELECT COUNT(*) AS n FROM actions")->integer("n"), landed);
    EXPECT_EQ(store.meta("writes").value_or("0"), std::to_string(landed));
    // Every landed row is whole: its detail holds its own number.
    for (const auto& row : store.read_all("SELECT summary, detail_json FROM actions"))
        EXPECT_EQ("write " + std::to_string(support::parse_json(row.text("detail_json").value())["n"].get<int>()),
                  row.text("summary"));
}

// The file is created and closed before the fork, so writers meet a finished database and compete
// only for the write lock. That is why open_locked must stay false here.
TEST_F(StoreConcurrencyTest, HookBatchesCommitWholeOrNotAtAll) {
    Store(file()).close();
    constexpr int WRITERS = 24;
    constexpr int BATCHES = 10;
    constexpr int ROWS_PER_BATCH = 3;
    auto outcomes = run_writers(WRITERS, [&](int index, Outcome& outcome) {
        // The hook's handle: a short wait until it writes.
        Store store(file(), 0.02);
        for (int batch = 0; batch < BATCHES; ++batch) {
            auto started = std::chrono::steady_clock::now();
            // Stays false if begin throws, so the handler does not roll back a transaction that
            // was never started.
            bool open = false;
            try {
                open = store.begin();
                for (int row = 0; row < ROWS_PER_BATCH; ++row) store.add_action(action_row(index, batch));
                store.bump_meta("batches");
                store.db.execute("COMMIT");
                ++outcome.landed;
            } catch (const std::exception& error) {
                // A COMMIT that fails on a lock leaves the SQLite transaction open, while some
                // other errors end it by themselves. Hence the check of the connection's real
                // state before ROLLBACK.
                if (open && store.db.in_transaction()) store.db.execute("ROLLBACK");
                if (!quelt_local::store::is_locked(error)) throw;
                ++outcome.locked;
                outcome.longest_failed_wait = std::max(outcome.longest_failed_wait, seconds_since(started));
            }
            // A transaction left open would keep its locks and disturb the next batch, so it ends
            // the writer and shows up as another error.
            if (store.db.in_transaction()) throw std::runtime_error("transaction left open");
        }
    });
    int landed = 0;
    for (const auto& outcome : outcomes) {
        EXPECT_EQ(outcome.other, 0) << outcome.first_other;
        EXPECT_FALSE(outcome.open_locked);
        EXPECT_EQ(outcome.landed + outcome.locked, BATCHES);
        EXPECT_LT(outcome.longest_failed_wait, UNBOUNDED_WAIT);
        landed += outcome.landed;
    }
    Store store(file());
    // With 3 rows per batch, 240 landed batches would give 720 rows. A batch stored in part breaks
    // this equality.
    EXPECT_EQ(store.read("SELECT COUNT(*) AS n FROM actions")->integer("n"), landed * ROWS_PER_BATCH);
    EXPECT_EQ(store.meta("batches").value_or("0"), std::to_string(landed));
}

// Runs 50 writers of 10 single inserts with no surrounding transaction, so at most 500 rows can
// land and a failed insert needs no rollback.
TEST_F(StoreConcurrencyTest, WritersWithoutAWaitFailLockedNeverSilently) {
    Store(file()).close();
    constexpr int WRITERS = 50;
    constexpr int WRITES = 10;
    auto outcomes = run_writers(WRITERS, [&](int index, Outcome& outcome) {
        // No busy time-out and no retries: contention shows as lock failures.
        Store store(file(), 0.0, {});
        for (int number = 0; number < WRITES; ++number) {
            try {
                store.add_action(action_row(index, number));
                ++outcome.landed;
            } catch (const std::exception& error) {
                if (!quelt_local::store::is_locked(error)) throw;
                ++outcome.locked;
            }
        }
    });
    int landed = 0;
    for (const auto& outcome : outcomes) {
        EXPECT_EQ(outcome.other, 0) << outcome.first_other;
        // Opening has no wait either, so a writer may be locked out there and is then excused from
        // the full count.
        if (!outcome.open_locked) {
            EXPECT_EQ(outcome.landed + outcome.locked, WRITES);
        }
        landed += outcome.landed;
    }
    Store store(file());
    EXPECT_EQ(store.read("SELECT COUNT(*) AS n FROM actions")->integer("n"), landed);
}

}  // namespace
