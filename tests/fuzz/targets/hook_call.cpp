// One whole hook call in this process, as `quelt hook <agent>` makes it, with
// the fuzzer's bytes as the event on standard input. The promise: exit code 0
// and either no reply or one JSON reply in the agent's shape. The data folder
// and the home folder are private scratch folders; toasts are off.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "fuzz_check.h"
#include "quelt_local/hook/hook.h"
#include "support/json.h"

#ifndef QUELT_FUZZ_AGENT
#error "QUELT_FUZZ_AGENT names the agent whose hook call is fuzzed"
#endif

namespace {

namespace fs = std::filesystem;
using support::Json;

// The agent is fixed at compile time, so each build fuzzes one agent, and this value also picks
// which reply checker runs.
constexpr std::string_view AGENT = QUELT_FUZZ_AGENT;
// Runs between fresh local logs, so that the log does not grow without end.
constexpr int RUNS_PER_LOG = 2000;

const std::set<std::string> DECISIONS = {"allow", "ask", "deny"};

// Changes the environment and working directory of the whole process, so it has to finish before
// the first hook call; it is run once and never undone.
void prepare() {
    const fs::path base = fuzz::scratch_folder();
    fs::create_directories(base / "data");
    fs::create_directories(base / "home" / "project");
    // Every category in block mode: the most replies that are not empty.
    std::ofstream(base / "data" / "local.yaml") << "default_mode: block\n";
    ::setenv("QUELT_HOME", (base / "data").c_str(), 1);
    ::setenv("HOME", (base / "home").c_str(), 1);
    ::setenv("QUELT_NOTIFY", "off", 1);
    // Comes after the folders are made, because changing into a missing folder throws.
    fs::current_path(base / "home" / "project");
}

// Removes the SQLite side files along with the database, so that a new database never meets a
// write-ahead log left by the old one. The error code overload keeps a failed removal from
// throwing.
void fresh_log() {
    std::error_code ignored;
    for (const char* name : {"local.db", "local.db-wal", "local.db-shm"})
        fs::remove(fs::path(fuzz::scratch_folder()) / "data" / name, ignored);
}

// The file lives in memory and its name is only a label, so repeating the same name on each run
// makes no clash. The caller closes the descriptor.
int memory_file(const char* name) {
    const int fd = ::memfd_create(name, 0);
    FUZZ_REQUIRE(fd >= 0, "memfd_create");
    return fd;
}

// Rewinds first: writing leaves the offset at the end, and reading from there would make every
// reply look empty.
std::string read_back(int fd) {
    std::string out;
    ::lseek(fd, 0, SEEK_SET);
    char buffer[65536];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(got));
    return out;
}

// Applies to every agent except cursor. The member count is checked together with the name, so any
// extra top-level member fails.
void check_pre_tool_reply(const Json& reply) {
    FUZZ_REQUIRE(reply.size() == 1 && reply.contains("hookSpecificOutput"), "one hookSpecificOutput member");
    const Json& output = reply["hookSpecificOutput"];
    FUZZ_REQUIRE(output.is_object(), "hookSpecificOutput is an object");
    FUZZ_REQUIRE(output.value("hookEventName", "") == "PreToolUse", "hookEventName PreToolUse");
    const Json* decision = support::find_member(output, "permissionDecision");
    // The order matters: the pointer is tested before it is used, and the type before the text is
    // taken out, since taking a string from another JSON type throws.
    FUZZ_REQUIRE(decision && decision->is_string() && DECISIONS.count(decision->get<std::string>()),
                 "permissionDecision is allow, ask or deny");
    if (AGENT == "codex") FUZZ_REQUIRE(*decision == "deny", "codex replies only with deny");
    const Json* reason = support::find_member(output, "permissionDecisionReason");
    FUZZ_REQUIRE(reason && reason->is_string(), "permissionDecisionReason is text");
}

// No key is required, so an empty object passes; an unknown key fails.
void check_cursor_reply(const Json& reply) {
    for (const auto& [key, value] : reply.items()) {
        if (key == "continue") {
            FUZZ_REQUIRE(value.is_boolean(), "continue is a flag");
        } else if (key == "permission") {
            FUZZ_REQUIRE(value.is_string() && DECISIONS.count(value.get<std::string>()),
                         "permission is allow, ask or deny");
        } else if (key == "user_message" || key == "agent_message") {
            FUZZ_REQUIRE(value.is_string(), "messages are text");
        } else {
            FUZZ_REQUIRE(false, "a cursor reply holds only continue, permission and the messages");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A static initialiser runs once per process, so later inputs skip the preparation.
    static const bool prepared = (prepare(), true);
    static int runs = 0;
    (void)prepared;
    // Runs 2000, 4000 and so on clear the log here, between two hook calls.
    if (++runs % RUNS_PER_LOG == 0) fresh_log();

    // Unlike a pipe, a memory file takes an input of any length before anyone reads it, so one
    // thread can write, call the hook and then read.
    const int input = memory_file("hook-input");
    const int output = memory_file("hook-output");
    // A write may take fewer bytes than asked, so the loop goes on from where it stopped. An empty
    // input skips it and the hook sees end of file at once.
    for (std::size_t written = 0; written < size;) {
        const ssize_t step = ::write(input, data + written, size - written);
        FUZZ_REQUIRE(step > 0, "writing the input");
        written += static_cast<std::size_t>(step);
    }
    ::lseek(input, 0, SEEK_SET);
    const int code = quelt_local::hook::run(AGENT, input, output);
    const std::string reply = read_back(output);
    ::close(input);
    ::close(output);

    FUZZ_REQUIRE(code == 0, "the hook exits with 0");
    // No reply is a valid outcome, and it must leave here because empty text does not parse as
    // JSON.
    if (reply.empty()) return 0;
    Json parsed;
    try {
        parsed = support::parse_json(reply);
    } catch (const support::JsonError&) {
        FUZZ_REQUIRE(false, "the reply is JSON");
    }
    FUZZ_REQUIRE(parsed.is_object(), "the reply is a JSON object");
    // Looks at the raw text, where a line break inside a JSON string is escaped, so only a real
    // one fails, a trailing one included.
    FUZZ_REQUIRE(reply.find('\n') == std::string::npos, "the reply is one line");
    if (AGENT == "cursor") {
        check_cursor_reply(parsed);
    } else {
        check_pre_tool_reply(parsed);
    }
    return 0;
}
