#pragma once
// The live preflight of a hook command: the command is run the way the agent
// runs it, on a harmless sample call it must allow and on an agent running
// `quelt uninstall`, which it must deny, against a throw-away data folder with
// desktop alerts off.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quelt_local/base/records.h"
#include "quelt_local/doctor/checks.h"
#include "support/json_fwd.h"
#include "support/process.h"

namespace quelt_local::checks {

// Starts a program and waits for it; the three outcomes are told apart by the
// result: finished (status and both streams), timed out, could not start
// (`start_error`, the system's message). Checks that start programs take one,
// so that tests can put another in its place.
using Runner = std::function<support::ProcessResult(const std::vector<std::string>&, const support::ProcessOptions&)>;

// The default runner: the program's own process runner.
support::ProcessResult RUNNER(const std::vector<std::string>& argv, const support::ProcessOptions& options);

// The beginning of the name of a preflight's scratch data folder (inside the data folder).
inline constexpr std::string_view PREFLIGHT_PREFIX = "preflight-";

// Seconds one preflight run may take.
inline constexpr double PREFLIGHT_TIMEOUT = 15.0;

// The variables the hook command does not inherit from the doctor (the agents
// don't pass such settings of the user's shell on): those that steer the
// Python interpreter of the earlier install form, and QUELT_HOME.
inline constexpr std::string_view DROP_ENV[] = {"PYTHONPATH",  "PYTHONHOME",   "PYTHONSTARTUP", "PYTHONUSERBASE",
                                                "VIRTUAL_ENV", "CONDA_PREFIX", "QUELT_HOME"};

// A new folder inside `parent` whose name is `prefix` and a unique part,
// removed with everything in it when the object goes out of scope (errors
// ignored). Failing to make it raises std::filesystem::filesystem_error.
class ScratchFolder {
public:
    ScratchFolder(const std::filesystem::path& parent, std::string_view prefix);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Whether a failure reason carries the interpreter's message that it could
// not find the program's package (the earlier install form's typical fault).
bool missing_package(std::string_view why);

// The result of one preflight.
struct Preflight {
    QUELT_RECORD(Preflight)

    bool ok = false;
    std::string why;  // the reason of a failure, in plain words; empty when ok
    double ms = 0.0;  // when ok: the 95th-percentile time of the allow runs

    static constexpr auto fields() {
        return std::tuple{records::field("ok", &Preflight::ok), records::field("why", &Preflight::why),
                          records::field("ms", &Preflight::ms)};
    }
};

// The Claude Code and Codex payload of one shell tool call running `command`,
// with the members of `extra` after the usual five.
support::Json bash_payload(std::string_view command, const support::Json* extra = nullptr);

// The agent's allow sample (a harmless `ls`) and deny sample (`quelt uninstall`).
std::pair<support::Json, support::Json> samples(std::string_view agent);

// The answer ("allow", "ask" or "deny") the agent reads from a hook's
// standard output; none when the output is no hook answer of that agent.
std::optional<std::string> decision(std::string_view agent, std::string_view output);

// The doctor's environment without DROP_ENV, with QUELT_NOTIFY "off" and,
// when `quelt_home` is given, QUELT_HOME set to it ("NAME=value" entries).
std::vector<std::string> clean_env(const std::optional<std::string>& quelt_home);

// Why one run failed, expecting the answer `want`; none when it passed.
std::optional<std::string> bad_result(std::string_view agent, const support::ProcessResult& result,
                                      std::string_view want);

// Runs the hook command (its plain command, when it is a guarded one) `n`
// times (at least once) on the allow sample, then once on the deny sample, as
// the agent runs it: without QUELT_HOME, so a command that would keep its log
// and rules in another data folder than this program's fails at once. The
// runs' records go to a scratch data folder, named to the hook by its data
// folder option. Failing to make the data folder or a temporary folder raises
// std::filesystem::filesystem_error; both temporary folders are removed on
// every path.
Preflight preflight(std::string_view agent, std::string_view command, const Runner& runner = {}, int n = 1);

// The finding for a failed preflight.
Check explain_failure(std::string_view agent, std::string_view why, std::string_view command);

}  // namespace quelt_local::checks
