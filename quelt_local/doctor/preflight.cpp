/*
 * Runs an agent's hook command with sample tool calls and judges whether it answers as it must.
 * preflight first rejects commands it should not run, then points the command at a scratch data
 * folder and feeds it the payloads from samples, the harmless one repeatedly and the forbidden one
 * last. bad_result checks each run through decision, and the first bad run ends the preflight with
 * its reason. explain_failure turns such a reason into a finding, and it recognises a missing
 * package by the reason's text alone.
 */
#include "quelt_local/doctor/preflight.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "contracts/install.h"
#include "quelt_local/base/paths.h"
#include "quelt_local/install/install.h"
#include "quelt_local/store/store.h"
#include "support/json.h"
#include "support/text.h"

namespace quelt_local::checks {

namespace {

namespace fs = std::filesystem;
using support::Json;

// Stands as the session or conversation id in the sample payloads, and as the tool use id in the
// Bash form.
constexpr std::string_view PREFLIGHT_ID = "quelt-preflight";
constexpr std::string_view ALLOW_COMMAND = "ls";
// Both sample commands are only text inside a payload; the code here never runs them.
constexpr std::string_view DENY_COMMAND = "quelt uninstall";
// What Python prints when it cannot find a module.
constexpr std::string_view MISSING_MODULE = "No module named";

// A new folder `prefix` + a unique part inside `parent`. Raises filesystem_error.
fs::path unique_folder(const fs::path& parent, std::string_view prefix) {
    // mkdtemp overwrites the six X in place, so the pattern has to be a writable string, and it
    // holds the real folder name afterwards.
    std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw fs::filesystem_error("can't make a temporary folder", fs::path(pattern),
                                   std::error_code(errno, std::generic_category()));
    }
    return fs::path(pattern);
}

// Standard error's lines, split at CR, LF and CR LF, after trimming.
std::vector<std::string> error_lines(std::string_view errors) {
    // Trimming first keeps a trailing line end from producing an empty last line, which bad_result
    // would report as the reason. CR LF must be replaced before lone CR, or each pair would become
    // two line ends.
    std::string text = support::trim(support::make_valid_utf8(errors));
    text = support::replace_all(text, "\r\n", "\n");
    std::replace(text.begin(), text.end(), '\r', '\n');
    if (text.empty()) return {};
    return support::split(text, "\n");
}

std::string in_single_quotes(std::string_view text) { return "'" + std::string(text) + "'"; }

}  // namespace

ScratchFolder::ScratchFolder(const fs::path& parent, std::string_view prefix) : path_(unique_folder(parent, prefix)) {}

// Takes the error-code form because the destructor also runs while an exception unwinds; a folder
// that can't be removed is left behind.
ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

// Both parts must occur: "No module named 'yaml'" is another fault and gets the general finding.
bool missing_package(std::string_view why) {
    return why.find(MISSING_MODULE) != std::string_view::npos && why.find("quelt_local") != std::string_view::npos;
}

support::ProcessResult RUNNER(const std::vector<std::string>& argv, const support::ProcessOptions& options) {
    return support::run_process(argv, options);
}

// Members of `extra` are written last, so they replace a standard member of the same name; an
// `extra` that is not an object is ignored.
Json bash_payload(std::string_view command, const Json* extra) {
    Json payload = Json::object();
    payload["session_id"] = PREFLIGHT_ID;
    payload["hook_event_name"] = "PreToolUse";
    payload["tool_name"] = "Bash";
    payload["tool_input"] = Json{{"command", command}};
    payload["tool_use_id"] = PREFLIGHT_ID;
    if (extra != nullptr && extra->is_object()) {
        for (auto member = extra->begin(); member != extra->end(); ++member) payload[member.key()] = member.value();
    }
    return payload;
}

// The allow sample comes first and the deny sample second, an order preflight relies on when it
// unpacks the pair. An agent other than cursor and codex gets the plain Bash form.
std::pair<Json, Json> samples(std::string_view agent) {
    if (agent == "cursor") {
        auto cursor = [](std::string_view command) {
            Json payload = Json::object();
            payload["conversation_id"] = PREFLIGHT_ID;
            payload["hook_event_name"] = "beforeShellExecution";
            payload["command"] = command;
            return payload;
        };
        return {cursor(ALLOW_COMMAND), cursor(DENY_COMMAND)};
    }
    if (agent == "codex") {
        const Json turn = Json{{"turn_id", "t"}};
        return {bash_payload(ALLOW_COMMAND, &turn), bash_payload(DENY_COMMAND, &turn)};
    }
    return {bash_payload(ALLOW_COMMAND), bash_payload(DENY_COMMAND)};
}

// Silence counts as "allow", while none means the output is no readable answer. Cursor's answer is
// read from the top level, the other agents' from hookSpecificOutput, which must also name
// PreToolUse.
std::optional<std::string> decision(std::string_view agent, std::string_view output) {
    const std::string text = support::trim(output);
    if (text.empty()) return "allow";
    Json reply;
    try {
        reply = support::parse_json(text);
    } catch (const support::JsonError&) {
        return std::nullopt;
    }
    if (!reply.is_object()) return std::nullopt;
    const Json* candidate = nullptr;
    if (agent == "cursor") {
        candidate = support::find_member(reply, "permission");
    } else {
        const Json* specific = support::find_member(reply, "hookSpecificOutput");
        if (specific == nullptr || !specific->is_object()) return std::nullopt;
        const Json* event = support::find_member(*specific, "hookEventName");
        if (event == nullptr || *event != "PreToolUse") return std::nullopt;
        candidate = support::find_member(*specific, "permissionDecision");
    }
    if (candidate == nullptr || !candidate->is_string()) return std::nullopt;
    const std::string& answer = candidate->get_ref<const std::string&>();
    // "ask" is a readable answer, yet bad_result still rejects it, since preflight only wants
    // "allow" or "deny".
    if (answer == "allow" || answer == "ask" || answer == "deny") return answer;
    return std::nullopt;
}

std::vector<std::string> clean_env(const std::optional<std::string>& quelt_home) {
    std::vector<std::string> set{"QUELT_NOTIFY=off"};
    if (quelt_home) set.push_back("QUELT_HOME=" + *quelt_home);
    return support::environment_with(set, DROP_ENV);
}

// Returns none for a good run. The exit status is judged before the output, so a crashed hook with
// empty output isn't taken for an "allow".
std::optional<std::string> bad_result(std::string_view agent, const support::ProcessResult& result,
                                      std::string_view want) {
    if (result.status != 0) {
        const std::vector<std::string> lines = error_lines(result.errors);
        // A Python traceback ends with the exception itself, so the last line tells the most and
        // is what missing_package can recognise.
        if (!lines.empty()) return lines.back();
        return "it exited with status " + std::to_string(result.status);
    }
    const std::string output = support::make_valid_utf8(result.output);
    const std::optional<std::string> answer = decision(agent, output);
    if (!answer) {
        return "it printed something " + display_name(agent) + " can't read as a hook answer: " +
               support::quoted(support::cut_code_points(support::trim(output), 120));
    }
    if (*answer != want) {
        const std::string sample = want == "allow" ? "a harmless `ls`" : "an agent running `quelt uninstall`";
        return "it answered " + in_single_quotes(*answer) + " where Quelt always answers " + in_single_quotes(want) +
               " (" + sample + ")";
    }
    return std::nullopt;
}

Preflight preflight(std::string_view agent, std::string_view command, const Runner& runner, int n) {
    const std::vector<std::string> words = argv(install::unguard(command));
    const std::optional<install::PlainHook> plain = install::read_plain(words);
    if (!plain || !install::is_ours(command)) return Preflight{false, "it is not a Quelt hook command", 0.0};
    // This has to come before the run, because the run swaps in a scratch data folder and would
    // hide the difference.
    if (const std::optional<std::string> used = other_data_folder(command)) {
        return Preflight{false, "it keeps its log and rules in " + *used + ", not in " + paths::quelt_dir(), 0.0};
    }
    const Runner& run = runner ? runner : Runner(RUNNER);

    const fs::path home = paths::quelt_home();
    // mkdtemp doesn't create parent folders, so the home folder must exist before the scratch
    // folder is made in it.
    fs::create_directories(home);
    const ScratchFolder data_folder(home, PREFLIGHT_PREFIX);
    try {
        // Making the log here keeps that work out of the first timed run, and it is closed before
        // the hook starts.
        store::Store((data_folder.path() / "local.db").string()).close();
    } catch (...) {
        // The hook makes the local log itself when this fails.
    }
    const ScratchFolder working(fs::temp_directory_path(), "quelt-preflight-");
    const std::string working_folder = working.path().string();
    // The command as it stands, its data folder pointed at the scratch one.
    std::vector<std::string> run_words = words;
    // Relies on the data folder option and its value being the last two words; they are dropped so
    // that the option isn't given twice.
    if (plain->data_folder) run_words.resize(run_words.size() - 2);
    run_words.insert(run_words.end(), {std::string(install::DATA_FOLDER_OPTION), data_folder.path().string()});

    support::ProcessOptions options;
    options.capture = true;
    options.environment = clean_env(std::nullopt);
    options.folder = working_folder;
    options.timeout = PREFLIGHT_TIMEOUT;

    auto [allow_sample, deny_sample] = samples(agent);
    std::vector<double> times;
    // At least one allow run takes place even when `n` is zero or negative, so `times` is never
    // empty at the end.
    const int allow_runs = std::max(1, n);
    // The bound is inclusive to add the deny run: with n = 3, indexes 0 to 2 are allow runs and
    // index 3 is the deny run.
    for (int run_index = 0; run_index <= allow_runs; ++run_index) {
        const bool allow_run = run_index < allow_runs;
        Json payload = allow_run ? allow_sample : deny_sample;
        payload.erase("cwd");
        // The payload names the same folder the process is started in.
        payload["cwd"] = working_folder;
        const auto started = std::chrono::steady_clock::now();
        options.input = support::dump_json(payload);
        const support::ProcessResult result = run(run_words, options);
        // The message spells out the seconds, so it must change together with PREFLIGHT_TIMEOUT.
        if (result.timed_out) return Preflight{false, "it did not answer within 15 seconds", 0.0};
        if (!result.start_error.empty()) return Preflight{false, result.start_error, 0.0};
        // The deny run is checked but not timed, so the reported time covers allowed calls only.
        if (allow_run) {
            const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started;
            times.push_back(took.count());
        }
        if (auto reason = bad_result(agent, result, allow_run ? "allow" : "deny")) {
            return Preflight{false, *reason, 0.0};
        }
    }
    std::sort(times.begin(), times.end());
    const std::size_t count = times.size();
    // Picks the 95th percentile in milliseconds from the sorted times. Five runs give floor(4.75)
    // = 4, the slowest; 30 runs give floor(28.5) = 28, the second slowest.
    const std::size_t position =
        std::min(count - 1, static_cast<std::size_t>(std::floor(0.95 * static_cast<double>(count))));
    return Preflight{true, "", times[position]};
}

// `why` is the reason from a failed preflight. A missing package gets its own advice, since
// running `quelt init` again would not by itself make the package findable.
Check explain_failure(std::string_view agent, std::string_view why, std::string_view command) {
    const std::string name = display_name(agent);
    if (missing_package(why)) {
        return Check(std::string(PROBLEM), name + ": Quelt's hook can't start",
                     "Python can't find Quelt's code (\"No module named 'quelt_local'\"). This happens when Quelt "
                     "was installed from source and made findable through PYTHONPATH: the agents don't get that "
                     "variable from your shell.",
                     "Install the quelt program (" + std::string(contracts::INSTALL_COMMAND) +
                         ") and run `quelt setup`, or install Quelt from its source folder into the Python the hook "
                         "uses (`python -m pip install .` there) and run `quelt init`.");
    }
    return Check(std::string(PROBLEM), name + ": Quelt's hook fails when it runs",
                 "Running `" + std::string(command) + "` failed: " + std::string(why),
                 "Run `quelt init` again in your terminal; if it still fails, send this output to " +
                     std::string(contracts::SUPPORT_EMAIL) + ".");
}

}  // namespace quelt_local::checks
