#pragma once

#include <cstdio>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/errors.h"

namespace test_support {

// A fresh folder under the system's temporary folder, removed when this goes out of scope.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Sets (or, for a null value, removes) an environment variable for the life of
// the object, then puts back what was there before.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Makes `folder` this process's working folder for the life of the object,
// then goes back to the folder it had before.
class ScopedWorkingFolder {
public:
    explicit ScopedWorkingFolder(const std::filesystem::path& folder) : before_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~ScopedWorkingFolder() { std::filesystem::current_path(before_); }
    ScopedWorkingFolder(const ScopedWorkingFolder&) = delete;
    ScopedWorkingFolder& operator=(const ScopedWorkingFolder&) = delete;

private:
    std::filesystem::path before_;
};

std::string read_file(const std::filesystem::path& path);
// Everything written to `stream` so far, read from its start.
std::string read_stream(std::FILE* stream);

// A path inside the source checkout, given relative to its top
// ("tests/quelt_local/config/data/default.yaml"): test data never depends on where a test runs
// or how the compiler spelled the source file's own path.
std::filesystem::path source_path(const std::filesystem::path& relative);
void write_file(const std::filesystem::path& path, const std::string& content);

// A device record in `data_folder` signed in to the server at `ingest_url`
// (tenant "t-1", collector "c-1", secret "s3cret").
void write_signed_in_device(const std::filesystem::path& data_folder, const std::string& ingest_url);

// `piece` written `count` times in a row.
std::string repeated(std::string_view piece, std::size_t count);

// The message of the support::ValueError that `run` throws, or "" when it
// returns normally.
template <class Run>
std::string value_error_message(Run&& run) {
    try {
        run();
    } catch (const support::ValueError& error) {
        return error.what();
    }
    return "";
}

// The result of running the quelt binary.
struct RunResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs the built quelt binary with the given arguments, feeding `input` to its
// standard input. `environment` entries ("NAME=value") are added to the current
// environment, replacing inherited entries of the same name. It starts in
// `folder` when one is given, else in this process's folder.
RunResult run_quelt(const std::vector<std::string>& arguments, const std::string& input = "",
                    const std::vector<std::string>& environment = {},
                    const std::optional<std::filesystem::path>& folder = std::nullopt);

// Runs the program `argv[0]` (a path, not looked up) with the further words of
// `argv`, in the same way as run_quelt.
RunResult run_program(const std::vector<std::string>& argv, const std::string& input = "",
                      const std::vector<std::string>& environment = {},
                      const std::optional<std::filesystem::path>& folder = std::nullopt);

// Starts the built quelt binary with the given arguments as a child that runs
// on its own (standard input, output and error on /dev/null, no terminal), its
// environment as run_quelt makes it; the child's process id, -1 when it could
// not be started. The caller waits for it.
pid_t start_quelt(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {});

// Runs the built quelt binary as run_quelt does, with a pseudo-terminal as
// its standard input on which `typed` was typed ahead (line by line), then
// Ctrl-D a few times: every read past the typed lines meets the end of input.
RunResult run_quelt_at_terminal(const std::vector<std::string>& arguments, const std::string& typed,
                                const std::vector<std::string>& environment = {});

// Path of the built quelt binary.
std::string quelt_binary();

// A fresh data folder that is also the home folder, with desktop alerts off,
// for the life of the object: what a hook call run inside a test needs.
struct HookHome {
    TemporaryFolder folder;
    ScopedEnvironment data{"QUELT_HOME", folder.path().c_str()};
    ScopedEnvironment home{"HOME", folder.path().c_str()};
    ScopedEnvironment alerts{"QUELT_NOTIFY", "off"};

    // Writes local.yaml.
    void settings(const std::string& yaml) const { write_file(folder.path() / "local.yaml", yaml); }
};

// Runs `runner` in this process with a file holding `input` as its standard
// input and another as its standard output (both in `folder`), and returns its
// result and what it wrote there.
RunResult run_with_files(const std::filesystem::path& folder, const std::string& input,
                         const std::function<int(int input, int output)>& runner);

// A zone of the time-zone database ("Etc/GMT-5") in which the moment `now`
// falls between 11:30 and 12:30, with the local day that holds it: a test that
// runs the binary with TZ set to the zone keeps every moment within eleven
// hours of `now` on one local day, whatever the time of day it runs.
struct MiddayZone {
    std::string name;        // TZ's value, and the day view's "tz"
    int offset_seconds = 0;  // local time minus UTC
    std::string date;        // the local day as YYYY-MM-DD
    std::string offset;      // the offset as "+05:00", for ISO times of the local day
};
MiddayZone midday_zone(double now);

// True when the system's time zone database holds `name` ("Europe/Berlin"): where
// it does not, the C library silently takes UTC, and a test whose expected times
// come from the same library would pass without checking anything.
bool time_zone_installed(std::string_view name);

// The user and group ids an unprivileged step runs under when the tests run as root.
inline constexpr unsigned UNPRIVILEGED_ID = 65534;

// Runs `step` in a forked child of this process and gives back the text it
// returned; none when the child did not end normally. When this process runs
// as root, the child first gives everything under the paths in `handed_over`
// to the unprivileged user and group UNPRIVILEGED_ID and takes on their ids,
// so that file permissions stop the step as they stop any other user.
std::optional<std::string> as_unprivileged(const std::vector<std::filesystem::path>& handed_over,
                                           const std::function<std::string()>& step);

}  // namespace test_support
