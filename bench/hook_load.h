#pragma once
// Many agents at once: `workers` hook processes run side by side, each making
// `calls` Claude Code PreToolUse calls of its own session one after another
// (a harmless `echo` naming the worker and the call), all on one data folder.
// Afterwards the local log is read back: every call's action row and queued
// upload event, per session. The end-to-end load test (a short run, whose
// counts it asserts) and `hook_load_bench` (50 processes, whose counts it
// reports) share this driver.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "quelt_local/base/sqlite.h"
#include "support/json.h"

extern char** environ;

namespace hook_load {

namespace fs = std::filesystem;

struct Settings {
    std::string binary;  // the quelt program
    fs::path data;       // the data folder all processes share (local.yaml as the caller wrote it)
    fs::path project;    // the sessions' working folder
    int workers = 8;
    int calls = 100;
};

struct Report {
    int calls = 0;
    int answered = 0;       // exit 0 and a reply in Claude Code's shape (empty: allow)
    int not_answered = 0;   // anything else
    double slowest_seconds = 0;
    std::vector<double> seconds;  // every call's whole time, sorted
    int action_rows = 0;    // this run's PreToolUse rows in the local log
    int queued_events = 0;  // this run's queued upload events
    int misplaced = 0;      // rows or events filed under another worker's session
    // Calls whose record is missing: the store gave the record up after its
    // lock waits (the answer still came), counted from rows and events.
    int records_lost() const { return calls - std::min(action_rows, queued_events); }
};

// A call's tool_use_id: the prefix, the worker, "_", the call.
inline constexpr std::string_view CALL_ID_PREFIX = "toolu_load_";

inline std::string session_of(int worker) { return "load-session-" + std::to_string(worker); }
inline std::string command_of(int worker, int call) {
    return "echo load-w" + std::to_string(worker) + "-c" + std::to_string(call);
}

// A reply Claude Code accepts for PreToolUse: nothing (the call runs), or one
// JSON object whose hookSpecificOutput gives allow, ask or deny.
inline bool valid_reply(const std::string& out) {
    if (out.empty()) return true;
    try {
        const support::Json reply = support::parse_json(out);
        const support::Json& specific = reply.at("hookSpecificOutput");
        const std::string decision = specific.at("permissionDecision").get<std::string>();
        return specific.at("hookEventName") == "PreToolUse" &&
               (decision == "allow" || decision == "ask" || decision == "deny");
    } catch (const std::exception&) {
        return false;
    }
}

// The environment of a hook process on the data folder `data`: QUELT_HOME and
// HOME set to it, desktop notices off, the rest inherited.
inline std::vector<std::string> hook_environment(const fs::path& data) {
    std::vector<std::string> entries = {"QUELT_HOME=" + data.string(), "QUELT_NOTIFY=off", "HOME=" + data.string()};
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        if (!text.starts_with("QUELT_HOME=") && !text.starts_with("QUELT_NOTIFY=") && !text.starts_with("HOME="))
            entries.emplace_back(text);
    }
    return entries;
}

// The texts as the null-ended array of C strings that posix_spawn takes,
// pointing into `texts`.
inline std::vector<char*> c_strings(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

struct CallOutcome {
    int status = -1;
    std::string out;
    double seconds = 0;
};

// One hook process with `input_file` as its standard input.
inline CallOutcome run_call(const Settings& settings, const fs::path& input_file, const fs::path& output_file) {
    std::vector<std::string> words = {settings.binary, "hook", "claude"};
    std::vector<std::string> entries = hook_environment(settings.data);
    std::vector<char*> argv = c_strings(words);
    std::vector<char*> envp = c_strings(entries);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input_file.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    CallOutcome outcome;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    std::ifstream output(output_file, std::ios::binary);
    outcome.out.assign(std::istreambuf_iterator<char>(output), std::istreambuf_iterator<char>());
    return outcome;
}

inline Report run(const Settings& settings) {
    Report report;
    std::mutex lock;
    std::vector<std::thread> threads;
    for (int worker = 0; worker < settings.workers; ++worker) {
        threads.emplace_back([&, worker] {
            const fs::path folder = settings.data / ("load-worker-" + std::to_string(worker));
            fs::create_directories(folder);
            std::vector<CallOutcome> outcomes;
            for (int call = 0; call < settings.calls; ++call) {
                support::Json payload = {
                    {"session_id", session_of(worker)},
                    {"transcript_path", (folder / "transcript.jsonl").string()},
                    {"cwd", settings.project.string()},
                    {"permission_mode", "default"},
                    {"hook_event_name", "PreToolUse"},
                    {"tool_name", "Bash"},
                    {"tool_input", {{"command", command_of(worker, call)}, {"description", "Say which call this is"}}},
                    {"tool_use_id", std::string(CALL_ID_PREFIX) + std::to_string(worker) + "_" + std::to_string(call)},
                };
                std::ofstream(folder / "payload.json") << support::dump_json(payload);
                outcomes.push_back(run_call(settings, folder / "payload.json", folder / "reply.json"));
            }
            std::lock_guard<std::mutex> guard(lock);
            for (const CallOutcome& outcome : outcomes) {
                ++report.calls;
                if (outcome.status == 0 && valid_reply(outcome.out)) {
                    ++report.answered;
                } else {
                    ++report.not_answered;
                }
                report.seconds.push_back(outcome.seconds);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::sort(report.seconds.begin(), report.seconds.end());
    if (!report.seconds.empty()) report.slowest_seconds = report.seconds.back();

    // The records, read back: each row and event must sit under the session of
    // the worker its call names (the call's tool_use_id is its request id).
    quelt_local::sqlite::Connection log((settings.data / "local.db").string(), 5000);
    auto worker_named = [](const std::string& request) {
        if (request.rfind(CALL_ID_PREFIX, 0) != 0) return -1;
        return std::atoi(request.c_str() + CALL_ID_PREFIX.size());
    };
    auto file = [&](int& counted, const std::string& request, const std::string& session) {
        const int worker = worker_named(request);
        if (worker < 0) return;
        ++counted;
        if (!session.ends_with(":" + session_of(worker))) ++report.misplaced;
    };
    for (const auto& row : log.query("SELECT session_key, request_id FROM actions WHERE hook = 'PreToolUse'"))
        file(report.action_rows, row.text("request_id").value_or(""), row.text("session_key").value_or(""));
    for (const auto& row : log.query("SELECT session_key, body FROM outbox WHERE kind = 'event'")) {
        std::string request;
        try {
            const support::Json body = support::parse_json(row.text("body").value_or("{}"));
            if (body.contains("request_id") && body["request_id"].is_string()) request = body["request_id"];
        } catch (const std::exception&) {
        }
        file(report.queued_events, request, row.text("session_key").value_or(""));
    }
    return report;
}

}  // namespace hook_load
