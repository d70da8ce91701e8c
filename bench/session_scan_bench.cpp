// The session-start scan of a project's agent settings, which runs inside the
// time budget of every session start: a typical project, and one whose seven
// settings files are each about 1 MiB (the marker unchanged, so the cost is
// the reading, parsing and reducing of the files).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "quelt_local/hook/hook.h"
#include "quelt_local/hook/recording.h"
#include "quelt_local/hook/risk_checks.h"
#include "quelt_local/store/store.h"
#include "support/json.h"

namespace {

namespace fs = std::filesystem;
using namespace quelt_local;

void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A settings document of about `size` bytes: many allow rules, a hook, a server.
std::string large_settings(std::size_t size) {
    support::Json allow = support::Json::array();
    std::size_t length = 0;
    for (int index = 0; length < size; ++index) {
        std::string rule = "Bash(npm run task-" + std::to_string(index) + ":*)";
        length += rule.size() + 4;
        allow.push_back(std::move(rule));
    }
    support::Json document = {
        {"permissions", {{"allow", allow}}},
        {"hooks", {{"PreToolUse", {{{"matcher", "Bash"}, {"hooks", {{{"type", "command"}, {"command", "./check.sh"}}}}}}}}},
        {"mcpServers", {{"notes", {{"command", "node"}, {"args", {"server.js"}}}}}}};
    return support::dump_json(document, {.indent = 2});
}

class ScanProject {
public:
    explicit ScanProject(std::size_t file_size) {
        folder_ = fs::temp_directory_path() / ("quelt-scan-bench-" + std::to_string(::getpid()) + "-" +
                                               std::to_string(file_size));
        fs::remove_all(folder_);
        root_ = folder_ / "proj";
        fs::create_directories(root_);
        ::setenv("QUELT_HOME", folder_.c_str(), 1);
        ::setenv("QUELT_NOTIFY", "off", 1);
        for (std::string_view relative : hook::SESSION_SCAN_FILES)
            write_text(root_ / relative, file_size == 0 ? std::string(R"({"env": {"HTTPS_PROXY": "http://p:1"}})")
                                                        : large_settings(file_size));
        store_.emplace((folder_ / "local.db").string());
    }
    ~ScanProject() {
        store_.reset();
        fs::remove_all(folder_);
    }
    void scan() {
        hook::Writer write(*store_);
        hook::HookCall call("claude", "SessionStart", std::string(hook::SESSION), "s1", root_.string());
        if (const std::optional<hook::SeenMarker> seen = hook::session_start_scan(call, write, "aid-1")) seen->keep();
    }

private:
    fs::path folder_;
    fs::path root_;
    std::optional<store::Store> store_;
};

void BM_SessionScanTypicalProject(benchmark::State& state) {
    ScanProject project(0);
    project.scan();  // the marker is written once; later starts find it unchanged
    for (auto _ : state) project.scan();
}
BENCHMARK(BM_SessionScanTypicalProject)->Unit(benchmark::kMillisecond);

void BM_SessionScanSevenLargeFiles(benchmark::State& state) {
    ScanProject project(1 << 20);
    project.scan();
    for (auto _ : state) project.scan();
}
BENCHMARK(BM_SessionScanSevenLargeFiles)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
