/*
 * Shows a desktop toast through a helper process and holds back repeats of the same kind. show()
 * checks the off switch, lets throttle() decide whether the text goes out and with what suffix,
 * then has command() pick the program and start_child() launch it without waiting for it to
 * finish. The throttle's memory is a small JSON file keyed by category_of(), so separate runs of
 * the program share it. Trouble with that file lets the toast through, and a failed launch makes
 * show() return false.
 */
#include "quelt_local/base/notify.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>

#include "quelt_local/base/atomic.h"
#include "quelt_local/base/paths.h"
#include "support/files.h"
#include "support/json.h"
#include "support/numbers.h"
#include "support/text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace quelt_local::notify {

namespace {

namespace fs = std::filesystem;
using support::Json;

// Compared after lower-casing but without trimming, so "OFF" switches toasts off and "off " does
// not.
constexpr std::string_view OFF_WORDS[] = {"off", "0", "false", "no"};
// The most of the rate file that is read; it holds one small entry per category.
constexpr std::size_t MAX_RATE_FILE_BYTES = 1024 * 1024;

// A member read as Python's float(x or 0); absent when it cannot be read or is
// not finite.
std::optional<double> read_time(const Json* value) {
    // Missing, null, false, zero and empty values all count as 0, as Python's "x or 0" does. A
    // non-empty array or object matches no branch below and comes back absent.
    if (value == nullptr || !support::is_truthy(*value)) return 0.0;
    std::optional<double> result;
    if (value->is_boolean()) {
        result = 1.0;
    } else if (value->is_number()) {
        result = value->get<double>();
    } else if (value->is_string()) {
        result = support::python_float(value->get_ref<const std::string&>());
    }
    // A string may spell "inf" or "nan". Either would upset the subtraction and comparisons in
    // throttle(), so it counts as unreadable.
    if (result && !std::isfinite(*result)) return std::nullopt;
    return result;
}

// A member read as Python's int(x or 0); absent when it cannot be read.
std::optional<long long> read_count(const Json* value) {
    if (value == nullptr || !support::is_truthy(*value)) return 0;
    if (value->is_boolean()) return 1;
    if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<long long>();
    if (value->is_number_unsigned()) {
        auto number = value->get<unsigned long long>();
        // A value above the signed maximum would turn negative in the cast, so it is reported as
        // unreadable.
        if (number > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) return std::nullopt;
        return static_cast<long long>(number);
    }
    if (value->is_number_float()) {
        double number = std::trunc(value->get<double>());
        // The bound 9.0e18 lies under 2^63 (about 9.22e18), so the cast stays in range; converting
        // a larger double would be undefined behaviour. Truncation makes 2.7 count as 2.
        if (!std::isfinite(number) || std::fabs(number) > 9.0e18) return std::nullopt;
        return static_cast<long long>(number);
    }
    if (value->is_string()) {
        if (auto number = support::python_int(value->get_ref<const std::string&>())) return *number;
        return std::nullopt;
    }
    return std::nullopt;
}

double interval_seconds() {
    const char* value = std::getenv("QUELT_TOAST_INTERVAL");
    if (value == nullptr) return RATE_SECONDS;
    // Text that is no number falls back to the default interval. Zero or a negative number is
    // kept, and throttle() takes it as no throttling.
    return support::python_float(value).value_or(RATE_SECONDS);
}

double clock_now() {
    // Wall-clock time, because the value is stored in a file and compared by later processes; a
    // steady clock's starting point need not be the same for them.
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The rate file's state; an empty object when the file is missing, is no
// regular file (a named pipe in its place is never opened), is a symbolic link
// or is larger than MAX_RATE_FILE_BYTES.
Json read_state(const fs::path& path) {
    std::optional<support::BoundedRead> read =
        support::read_regular_file(path.string(), MAX_RATE_FILE_BYTES, 0, support::Links::refuse);
    if (!read || read->over) return Json::object();
    return support::parse_json_object(read->bytes);
}

// Notification servers may read the text as markup, where a bare "<" or "&" could swallow what
// follows. "a < b & c" becomes "a &lt; b &amp; c". One pass over the input means the ampersands it
// writes are not escaped again.
std::string escape_markup(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '&') {
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else {
            out += c;
        }
    }
    return out;
}

#ifndef _WIN32
std::optional<std::string> find_on_path(std::string_view program) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    for (const std::string& folder : support::split(path, ":")) {
        // An empty PATH entry traditionally means the current directory. Skipping it keeps a
        // program that happens to lie there from being started.
        if (folder.empty()) continue;
        std::string candidate = folder + "/" + std::string(program);
        struct stat info {};
        // The regular-file test is needed because a folder can also pass the X_OK check.
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}
#endif

// The current environment with the toast's two texts set.
std::vector<std::string> child_environment(const std::string& title, const std::string& body) {
    std::vector<std::string> entries;
#ifdef _WIN32
    wchar_t* block = GetEnvironmentStringsW();
    // The block is a run of NUL-terminated strings closed by an empty one. The converted size
    // includes the terminator, hence size - 1 for the string's length.
    for (wchar_t* entry = block; block != nullptr && *entry != L'\0'; entry += wcslen(entry) + 1) {
        int size = WideCharToMultiByte(CP_UTF8, 0, entry, -1, nullptr, 0, nullptr, nullptr);
        std::string text(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
        if (size > 0) WideCharToMultiByte(CP_UTF8, 0, entry, -1, text.data(), size, nullptr, nullptr);
        entries.push_back(std::move(text));
    }
    if (block != nullptr) FreeEnvironmentStringsW(block);
#else
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
#endif
    // Values inherited from our own environment are removed first; with two entries of one name,
    // which of them the child sees would be left to chance.
    std::erase_if(entries, [](const std::string& entry) {
        return entry.starts_with("QUELT_TOAST_TITLE=") || entry.starts_with("QUELT_TOAST_BODY=");
    });
    entries.push_back("QUELT_TOAST_TITLE=" + title);
    entries.push_back("QUELT_TOAST_BODY=" + body);
    return entries;
}

#ifdef _WIN32
std::wstring widen(std::string_view text) {
    // The conversion call rejects a length of zero, so empty text is answered without it.
    if (text.empty()) return {};
    int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

// One command line from an argument vector, quoted the way the C runtime reads it back.
std::string command_line(const std::vector<std::string>& arguments) {
    std::string line;
    for (const std::string& argument : arguments) {
        if (!line.empty()) line += ' ';
        // An empty argument needs quotes too, or it would vanish from the line and shift the
        // arguments after it.
        bool quote = argument.empty() || argument.find_first_of(" \t") != std::string::npos;
        if (quote) line += '"';
        std::size_t backslashes = 0;
        for (char c : argument) {
            if (c == '\\') {
                ++backslashes;
            } else if (c == '"') {
                line.append(backslashes * 2 + 1, '\\');
                line += '"';
                backslashes = 0;
                continue;
            } else {
                backslashes = 0;
            }
            line += c;
        }
        if (quote) {
            line.append(backslashes, '\\');
            line += '"';
        }
    }
    return line;
}

bool start_child(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
    std::wstring line = widen(command_line(arguments));
    std::wstring block;
    for (const std::string& entry : environment) {
        block += widen(entry);
        block += L'\0';
    }
    // One more NUL after the last entry's own ends the environment block.
    block += L'\0';
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr);
    HANDLE output = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = output;
    auto start = [&](DWORD flags) {
        PROCESS_INFORMATION process{};
        // CreateProcessW may write into the command line, so each attempt gets a fresh copy.
        std::wstring mutable_line = line;
        BOOL started = CreateProcessW(nullptr, mutable_line.data(), nullptr, nullptr, TRUE,
                                      flags | CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &startup, &process);
        if (started) {
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);  // never waited for
        }
        return started != 0;
    };
    // Breaking away lets the toast outlive a job that kills its members when it closes. A job that
    // forbids this answers with access denied, and the second attempt then starts the child inside
    // the job.
    bool started = start(WIN_FLAGS | CREATE_BREAKAWAY_FROM_JOB);
    if (!started && GetLastError() == ERROR_ACCESS_DENIED) started = start(WIN_FLAGS);
    if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
    if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
    return started;
}
#else
// Starts the child detached from us: an intermediate process spawns it in a
// session of its own and ends at once, so the child is never our zombie.
// Its standard streams are the null device; it inherits no other descriptor.
bool start_child(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
    // The pointer lists borrow the characters of both vectors, so those must stay alive and
    // unchanged until the spawn is done. The null pointer at the end marks where each list stops.
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t no_signals;
    sigset_t all_signals;
    sigemptyset(&no_signals);
    sigfillset(&all_signals);
    // The child starts with nothing blocked and default handling for signals. A blocked or ignored
    // signal would otherwise pass through to the new program.
    posix_spawnattr_setsigmask(&attributes, &no_signals);
    posix_spawnattr_setsigdefault(&attributes, &all_signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    bool started = false;
    // Attributes and file actions are built before the fork, which leaves the intermediate process
    // little to do besides spawning. It leaves through _exit(), so exit handlers and buffered
    // output copied from us do not run or get written twice.
    pid_t intermediate = ::fork();
    if (intermediate == 0) {
        pid_t child = 0;
        int result = ::posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), envp.data());
        ::_exit(result == 0 ? 0 : 127);
    }
    if (intermediate > 0) {
        int status = 0;
        // A signal can interrupt the wait, so it is repeated; giving up would leave the
        // intermediate process as a zombie and its status unread. Exit code 0 means the spawn
        // worked and says nothing about how the toast program ended.
        while (::waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
        }
        started = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return started;
}
#endif

}  // namespace

std::string category_of(std::string_view title) {
    std::string_view text = title;
    // If the title has the prefix but no colon, find() gives npos, adding 1 wraps to 0, and the
    // whole title is kept.
    if (text.starts_with(TITLE_PREFIX)) text = text.substr(text.find(':') + 1);
    // Cutting at the parenthesis puts titles that differ in a trailing detail under one category:
    // "Build failed (3 files)" and "Build failed (5 files)" both give "Build failed". A title that
    // starts with "(" leaves nothing and becomes "general".
    std::size_t parenthesis = text.find('(');
    if (parenthesis != std::string_view::npos) text = text.substr(0, parenthesis);
    std::string category = support::trim(text);
    if (category.empty()) category = "general";
    return support::cut_code_points(category, MAX_CATEGORY);
}

std::optional<std::string> throttle(std::string_view title, std::string_view body, std::optional<double> now,
                                    const std::optional<fs::path>& path) {
    // Returns the text to show, or nothing when the toast is held back. An interval of zero or
    // less returns early without reading or writing the file.
    double moment = now ? *now : clock_now();
    double interval = interval_seconds();
    if (interval <= 0) return std::string(body);
    std::string category = category_of(title);
    try {
        fs::path file = path ? *path : quelt_local::paths::quelt_home() / RATE_FILE;
        Json state = read_state(file);

        // An unreadable "at" or "held" of this category counts as 0 and is
        // written back readable, so one bad entry cannot switch throttling off.
        const Json* found = support::find_member(state, category);
        const Json* entry = found != nullptr && found->is_object() ? found : nullptr;
        double last = entry ? read_time(support::find_member(*entry, "at")).value_or(0.0) : 0.0;
        long long held = entry ? read_count(support::find_member(*entry, "held")).value_or(0) : 0;

        std::optional<std::string> result;
        double since = moment - last;
        // With an interval of 60 and a toast at 1000, those at 1010 and 1020 are held and counted.
        // The one at 1060 is shown with "(and 2 more like this since the last one)". A negative
        // difference means the clock was set back; the toast is then shown and the time starts
        // afresh.
        if (0 <= since && since < interval) {
            // The old time is kept on purpose: storing the present moment would let a steady
            // stream of toasts prolong the silence without end.
            state[category] = Json{{"at", last}, {"held", held + 1}};
        } else {
            state[category] = Json{{"at", moment}, {"held", 0}};
            result = std::string(body);
            if (held != 0) *result += " (and " + std::to_string(held) + " more like this since the last one)";
        }

        // Keep the entries of the last hour; an entry whose time cannot be read goes.
        Json kept = Json::object();
        for (auto& [name, value] : state.items()) {
            if (!value.is_object()) continue;
            std::optional<double> at = read_time(support::find_member(value, "at"));
            if (at && moment - *at < KEEP_SECONDS) kept[name] = value;
        }

        if (file.has_parent_path()) fs::create_directories(file.parent_path());
        fs::path temporary = file;
        // The process number in the name keeps two programs that write at the same moment from
        // using the same temporary file.
        temporary += "." + std::to_string(static_cast<long long>(
#ifdef _WIN32
                               GetCurrentProcessId()
#else
                               ::getpid()
#endif
                                   )) +
                     ".tmp";
        atomic::WriteOptions options;
        options.temporary = temporary;
        atomic::write_file(file, support::dump_json(kept), options);
        return result;
    } catch (...) {
        // Reached also when saving fails after the toast was to be held: without a stored count it
        // would be lost unnoticed, so it is shown.
        return std::string(body);
    }
}

std::vector<std::string> windows_command(std::string_view, std::string_view) {
    // Both texts are left out of the command line and travel in the variables set by
    // child_environment(), so quotes or dollar signs in them cannot change the script.
    return {"powershell.exe", "-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden", "-Command", std::string(TOAST_PS)};
}

std::vector<std::string> notify_send_command(const std::string& program, std::string_view title, std::string_view body) {
    // The "--" ends the options, so a title that begins with a dash is still read as text. Cutting
    // comes before escaping, because the other order could split "&amp;" in the middle; the
    // escaped text may therefore be longer than the limit.
    return {program, "--app-name=Quelt", "--", escape_markup(support::cut_code_points(title, MAX_TITLE)),
            escape_markup(support::cut_code_points(body, MAX_BODY))};
}

std::optional<std::vector<std::string>> command(std::string_view title, std::string_view body) {
#ifdef _WIN32
    return windows_command(title, body);
#else
    std::optional<std::string> program = find_on_path("notify-send");
    if (!program) return std::nullopt;
    return notify_send_command(*program, title, body);
#endif
}

// True means that the helper process was started, not that anyone saw a toast. False covers a
// toast that is switched off or held back, a missing program and a failed start alike.
bool show(std::string_view title, std::string_view body) {
    if (const char* setting = std::getenv("QUELT_NOTIFY")) {
        std::string word = support::lower(setting);
        for (std::string_view off : OFF_WORDS) {
            if (word == off) return false;
        }
    }
    std::optional<std::string> shown = throttle(title, body);
    if (!shown) return false;
    std::optional<std::vector<std::string>> arguments = command(title, *shown);
    if (!arguments || arguments->empty()) return false;
    try {
        return start_child(*arguments, child_environment(support::cut_code_points(title, MAX_TITLE),
                                                         support::cut_code_points(*shown, MAX_BODY)));
    } catch (...) {
        return false;
    }
}

}  // namespace quelt_local::notify
