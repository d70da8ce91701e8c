// Opening local.db and recording one action row, as each hook call does: a
// handle with the hook's short wait, raised before writing, one immediate
// transaction with one action row, commit, close.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "quelt_local/store/store.h"
#include "support/json.h"

namespace {

using quelt_local::store::Store;

// A data folder of its own with a migrated local.db, removed at the end.
class BenchFolder {
public:
    BenchFolder() {
        char pattern[] = "/tmp/quelt-store-bench-XXXXXX";
        folder_ = mkdtemp(pattern);
        setenv("QUELT_HOME", folder_.c_str(), 1);
        Store(file()).close();
    }
    ~BenchFolder() {
        std::error_code error;
        std::filesystem::remove_all(folder_, error);
    }
    std::string file() const { return folder_ + "/local.db"; }

private:
    std::string folder_;
};

void record_one_action(const std::string& file) {
    Store store(file, 0.02);
    store.writes();
    store.begin();
    support::Json columns = support::Json::object();
    columns["agent"] = "claude";
    columns["session_key"] = "local:claude-code:bench:session";
    columns["hook"] = "PreToolUse";
    columns["tool"] = "Bash";
    columns["summary"] = "npm test";
    columns["decision"] = "allow";
    columns["judged_by"] = "rules";
    columns["detail_json"] = support::Json::object({{"phase", "pre"}});
    store.add_action(columns);
    store.db.execute("COMMIT");
    store.close();
}

void BM_OpenAndRecordAction(benchmark::State& state) {
    BenchFolder folder;
    for (auto _ : state) record_one_action(folder.file());
}

// The same in a new process each time, so that nothing the library set up in
// an earlier iteration is reused.
void BM_FreshProcessOpenAndRecordAction(benchmark::State& state) {
    BenchFolder folder;
    for (auto _ : state) {
        pid_t child = fork();
        if (child == 0) {
            try {
                record_one_action(folder.file());
            } catch (...) {
                _exit(1);
            }
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the recording process failed");
            break;
        }
    }
}

}  // namespace

BENCHMARK(BM_OpenAndRecordAction)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_FreshProcessOpenAndRecordAction)->Unit(benchmark::kMicrosecond)->UseRealTime();
