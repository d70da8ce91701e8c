// Agent detection and versions.
#include "quelt_local/inventory/agents.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "quelt_local/base/paths.h"
#include "quelt_local/base/plist.h"
#include "quelt_local/inventory/config_files.h"
#include "quelt_local/inventory/server_record.h"
#include "quelt_local/inventory/usage.h"
#include "quelt_local/store/store.h"
#include "support/json.h"
#include "support/regex.h"
#include "support/text.h"

namespace quelt_local::inventory {
namespace fs = std::filesystem;
namespace {

// The variables a version run gets from this environment, when set.
constexpr std::string_view PASSED_VARIABLES[] = {"SystemRoot", "PATHEXT", "USERPROFILE", "APPDATA",
                                                 "LOCALAPPDATA", "TEMP", "TMP", "COMSPEC"};
// app_version() reads at most this much; a longer file is cut here before it is parsed.
constexpr std::size_t MAX_INFO_PLIST_BYTES = 1048576;
#ifdef _WIN32
constexpr char PATH_LIST_SEPARATOR = ';';
#else
constexpr char PATH_LIST_SEPARATOR = ':';
#endif

// Searched anywhere in the output: "tool 1.2.3-rc.1 (x)" gives "1.2.3-rc.1", and "1.45" is enough
// without a third part.
constinit const support::Regex VERSION_IN_OUTPUT{R"re(\d+\.\d+(?:\.\d+)?(?:[-+][0-9A-Za-z.]+)?)re"};
// Needs a hyphen and three numbers: "github.copilot-chat-0.12.3" gives "0.12.3" as group 1.
constinit const support::Regex EXTENSION_VERSION{R"re(-(\d+\.\d+\.\d+))re"};

// An unset variable and an empty one look the same to callers.
std::string environment_value(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The error-code overload makes a missing or unreachable path false instead of an exception.
bool is_folder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

// A PATH entry that names its folder absolutely on any platform.
bool is_absolute_entry(std::string_view entry) {
    if (!entry.empty() && (entry[0] == '\\' || entry[0] == '/')) return true;
    // A drive needs its slash: "C:\bin" passes, while "C:bin" depends on the drive's current
    // folder and doesn't.
    return entry.size() >= 3 && entry[1] == ':' && (entry[2] == '\\' || entry[2] == '/');
}

std::string_view version_program(std::string_view agent) {
    for (const VersionProgram& entry : VERSION_EXES)
        if (entry.agent == agent) return entry.program;
    return "";
}

// A fresh, empty folder for one version run.
std::optional<fs::path> fresh_version_folder() {
    std::error_code error;
    fs::path base = fs::temp_directory_path(error);
    if (error) return std::nullopt;
#ifdef _WIN32
    for (int attempt = 0; attempt < 16; ++attempt) {
        fs::path candidate = base / (std::string(VERSION_FOLDER_PREFIX) + std::to_string(std::rand()));
        // create_directory() gives false for a folder that already exists, so a name in use leads
        // to another attempt and not to a shared folder.
        if (fs::create_directory(candidate, error) && !error) return candidate;
    }
    return std::nullopt;
#else
    // mkdtemp() overwrites the six X's in place, so the pattern must be a writable string, and it
    // holds the final path afterwards.
    std::string pattern = (base / (std::string(VERSION_FOLDER_PREFIX) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
    return fs::path(pattern);
#endif
}

// Any other kind of value counts as time 0, which makes a damaged cache entry look long out of
// date.
double probe_time(const support::Json& value) {
    return value.is_number() ? value.get<double>() : 0.0;
}

}  // namespace

// Returns a reference to one shared runner, so assigning to it changes what every later
// cli_version() call uses.
VersionRunner& version_runner() {
    static VersionRunner runner = [](const std::vector<std::string>& argv, const support::ProcessOptions& options) {
        return support::run_process(argv, options);
    };
    return runner;
}

// Builds the environment from nothing instead of copying this one, so a version run sees just
// PATH, HOME and the passed variables.
std::vector<std::pair<std::string, std::string>> version_env() {
    std::vector<std::pair<std::string, std::string>> environment;
    std::string path;
    for (std::string_view entry : support::split(environment_value("PATH"), std::string(1, PATH_LIST_SEPARATOR))) {
        // Relative and empty entries would be looked up in the run's working folder. With ':' as
        // separator, "/usr/bin::bin:/opt/x" becomes "/usr/bin:/opt/x".
        if (!is_absolute_entry(entry)) continue;
        if (!path.empty()) path += PATH_LIST_SEPARATOR;
        path += entry;
    }
    environment.emplace_back("PATH", path);
    environment.emplace_back("HOME", paths::home_dir());
    for (std::string_view name : PASSED_VARIABLES) {
        std::string value = environment_value(std::string(name).c_str());
        if (!value.empty()) environment.emplace_back(std::string(name), value);
    }
    return environment;
}

std::optional<std::string> cli_version(std::string_view agent, std::string_view program) {
    std::string_view wanted = version_program(agent);
    if (wanted.empty()) return std::nullopt;
    fs::path path{std::string(program)};
    std::string name = support::lower(path.filename().string());
    std::string bare(wanted);
    // The file's name is lowercased but the table's is not, so a program in VERSION_EXES must be
    // written in lower case to match.
    if (name != bare && name != bare + ".exe" && name != bare + ".cmd") return std::nullopt;
    // The run starts in a temporary folder, where a relative path would point somewhere else.
    if (!path.is_absolute()) return std::nullopt;
    std::optional<fs::path> folder = fresh_version_folder();
    if (!folder) return std::nullopt;
    support::ProcessOptions options;
    options.timeout = VERSION_TIMEOUT;
    options.capture = true;
    options.folder = folder->string();
    std::vector<std::string> environment;
    for (const auto& [variable, value] : version_env()) environment.push_back(variable + "=" + value);
    options.environment = std::move(environment);
    support::ProcessResult result;
    try {
        result = version_runner()({std::string(program), "--version"}, options);
    } catch (const std::exception&) {
        // A throwing runner leaves an empty result, which yields no version further down; catching
        // here also lets the folder below be removed.
        result = {};
    }
    std::error_code ignored;
    fs::remove_all(*folder, ignored);
    // The exit status isn't consulted: a program that prints its version and then fails still
    // gives one.
    if (result.timed_out || !result.start_error.empty()) return std::nullopt;
    // Makes the bytes valid text before the search and before the cut, which counts code points.
    std::string output = support::make_valid_utf8(result.output);
    try {
        auto found = VERSION_IN_OUTPUT.search(output);
        if (!found) return std::nullopt;
        return support::cut_code_points(found->group(), MAX_VERSION_TEXT);
    } catch (const support::RegexError&) {
        return std::nullopt;
    }
}

// Gives whether an extension is present, and its version when the folder's name carries one.
std::pair<bool, std::optional<std::string>> copilot_extension() {
    fs::path folder = paths::home() / ".vscode" / "extensions";
    std::vector<std::string> names;
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) return {false, std::nullopt};
    for (auto it = entries; it != fs::directory_iterator(); it.increment(error)) {
        if (error) return {false, std::nullopt};
        std::string name = it->path().filename().string();
        if (support::starts_with(support::lower(name), "github.copilot")) names.push_back(name);
    }
    if (names.empty()) return {false, std::nullopt};
    // Directory order is unspecified; sorting makes the choice of the last name repeatable.
    std::sort(names.begin(), names.end(), [](const std::string& left, const std::string& right) {
        return support::to_code_points(left) < support::to_code_points(right);
    });
    auto found = EXTENSION_VERSION.search(names.back());
    if (!found) return {true, std::nullopt};
    return {true, std::string(found->group(1))};
}

std::optional<std::string> app_version(const std::string& bundle) {
    std::ifstream stream(fs::path(bundle) / "Contents" / "Info.plist", std::ios::binary);
    if (!stream) return std::nullopt;
    std::string bytes(MAX_INFO_PLIST_BYTES, '\0');
    stream.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A file shorter than the buffer sets the end and fail bits, which is the normal case; bad()
    // alone means a read error.
    if (stream.bad()) return std::nullopt;
    bytes.resize(static_cast<std::size_t>(stream.gcount()));
    std::optional<std::string> version = plist::string_at(bytes, {"CFBundleShortVersionString"});
    if (!version || version->empty()) return std::nullopt;
    return version;
}

AgentRecords detect_agents(store::Store* store, double now, bool versions) {
    // The version cache: agent → [version or null, probe time].
    support::Json cache = store ? meta_json(*store, VERSIONS_KEY) : support::Json::object();
    AgentRecords records;
    for (const AgentSpot& spot : AGENT_SPOTS) {
        support::Json found = support::Json::array();
        std::optional<std::string> version;
        bool bundle_found = false;
        std::optional<std::string> program;
        std::optional<fs::path> application;
        const bool copilot = spot.agent == "vscode-copilot";
        if (copilot) {
            // Copilot is known by its extension folder alone. Its version comes from that folder's
            // name, so it bypasses the cache.
            auto [present, extension_version] = copilot_extension();
            if (!present) continue;
            found.push_back("dir");
            version = extension_version;
        } else if (!spot.folder.empty()) {
            fs::path folder = spot.agent == "claude-desktop" ? win_dir("APPDATA") / std::string(spot.folder)
                                                             : paths::home() / std::string(spot.folder);
            if (is_folder(folder)) found.push_back("dir");
        }
        if (!spot.program.empty()) {
            program = program_lookup()(spot.program);
            if (program && program->empty()) program.reset();
            if (program) found.push_back("path");
        }
        // With no bundle name this is APPS_DIR itself, hence the test for an empty name before the
        // folder check.
        fs::path bundle = fs::path(std::string(APPS_DIR)) / std::string(spot.bundle);
        if (!copilot) {
            application = win_app(spot.agent);
            if (application) found.push_back("app");
            if (!spot.bundle.empty() && is_folder(bundle)) {
                found.push_back("app");
                bundle_found = true;
            }
        }
        if (found.empty()) continue;
        if (!copilot && versions) {
            const std::string agent(spot.agent);
            const support::Json* entry = cache.contains(agent) ? &cache[agent] : nullptr;
            // A stored null is honoured too, so a probe that found no version isn't repeated until
            // VERSION_EVERY has passed.
            if (entry && entry->is_array() && entry->size() == 2 && now - probe_time((*entry)[1]) < VERSION_EVERY) {
                if ((*entry)[0].is_string()) version = (*entry)[0].get<std::string>();
            } else {
                // Sources are tried in turn until one gives a version; starting the agent's
                // program comes last, as it costs a process and may run into the timeout.
                if (application) version = exe_version(*application);
                if (!version && bundle_found) version = app_version(bundle.string());
                if (!version && program) version = cli_version(spot.agent, *program);
                cache[agent] = support::Json::array({version ? support::Json(*version) : support::Json(nullptr), now});
            }
        }
        records.push_back(support::Json{{"agent", std::string(spot.agent)},
                                        {"version", version ? support::Json(*version) : support::Json(nullptr)},
                                        {"found_by", found}});
    }
    // The whole cache is written back, so entries of agents not found this time are kept. Without
    // a store, each call that asks for versions probes afresh.
    if (store) store->set_meta(std::string(VERSIONS_KEY), support::dump_json(cache));
    return records;
}

// Both expressions have static storage, so the pointers stay valid for the whole run.
std::vector<const support::Regex*> agent_expressions() { return {&VERSION_IN_OUTPUT, &EXTENSION_VERSION}; }

}  // namespace quelt_local::inventory
