/*
 * Looks for two reasons why a hook command that runs the package through a Python interpreter
 * misbehaves. Both public checks split the command with argv and give up unless is_interpreter_run
 * accepts the words, so other commands cost no file access and no process. One check goes from the
 * interpreter's path to its search-path files and keeps those that are flagged hidden and belong
 * to the program. The other starts the interpreter in a scratch folder and compares the version it
 * prints with this program's own.
 */
#include "quelt_local/doctor/earlier_install.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "quelt_local/base/version.h"
#include "support/files.h"
#include "support/text.h"

namespace quelt_local::checks {

namespace {

namespace fs = std::filesystem;

// How many characters of a search-path file are looked at.
constexpr std::size_t PTH_READ_CHARACTERS = 65536;
// The interpreter's one-line program that prints the version of the package it finds.
constexpr std::string_view VERSION_PROBE = "import quelt_local; print(quelt_local.__version__)";

// The file flags of a status; none where the platform's status carries no flags.
unsigned long file_flags([[maybe_unused]] const struct stat& status) {
#if defined(__APPLE__) || defined(__FreeBSD__) || defined(__NetBSD__) || defined(__OpenBSD__)
    return status.st_flags;
#else
    // Zero never matches HIDDEN_FLAG, so hidden_pth_files finds nothing on such a platform.
    return 0;
#endif
}

// Names that `*` of a file-name pattern matches: not hidden by a leading dot.
bool visible(const std::string& name) { return !name.empty() && name.front() != '.'; }

// The interpreter's search-path files below its installation prefix
// (lib/python*/site-packages/*.pth), sorted by path.
std::vector<std::string> pth_candidates(const fs::path& prefix) {
    std::vector<std::string> found;
    std::error_code error;
    // With an error code given, a lib folder that is missing or can't be opened yields an empty
    // loop instead of an exception.
    for (const auto& version_folder : fs::directory_iterator(prefix / "lib", error)) {
        const std::string name = version_folder.path().filename().string();
        if (!name.starts_with("python")) continue;
        std::error_code inner;
        for (const auto& item : fs::directory_iterator(version_folder.path() / "site-packages", inner)) {
            const std::string file = item.path().filename().string();
            if (visible(file) && file.ends_with(".pth")) found.push_back(item.path().string());
        }
    }
    // Directory iteration has no fixed order, so sorting keeps the findings the same from run to
    // run.
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace

bool quelt_pth(const std::string& path) {
    if (support::lower(fs::path(path).filename().string()).find("quelt") != std::string::npos) return true;
    // Enough bytes for the characters looked at, however they are encoded.
    const std::optional<support::BoundedRead> read = support::read_regular_file(path, 4 * PTH_READ_CHARACTERS);
    // The byte limit is 4 * 65,536 = 262,144, since a UTF-8 character takes at most four bytes;
    // the cut below then counts characters.
    if (!read) return false;
    const std::string text = support::cut_code_points(support::make_valid_utf8(read->bytes), PTH_READ_CHARACTERS);
    for (const std::string& raw : support::split_lines(text)) {
        const std::string line = support::trim(raw);
        // Python runs a .pth line that starts with "import " as code, so such a line is no folder
        // to look in.
        if (line.empty() || line.starts_with("#") || line.starts_with("import ")) continue;
        std::error_code error;
        if (fs::is_directory(fs::path(line) / "quelt_local", error)) return true;
    }
    return false;
}

std::vector<std::string> hidden_pth_files(std::string_view command) {
    const std::vector<std::string> words = argv(command);
    if (!is_interpreter_run(words)) return {};
    std::error_code error;
    const fs::path interpreter = fs::absolute(words.front(), error).lexically_normal();
    if (error) return {};
    std::vector<std::string> hidden;
    // Two parents up from the interpreter is its prefix: /opt/env/bin/python gives /opt/env. Links
    // aren't followed, so a virtual environment keeps its own prefix.
    for (const std::string& candidate : pth_candidates(interpreter.parent_path().parent_path())) {
        struct stat status {};
        if (::stat(candidate.c_str(), &status) != 0) continue;
        // The flag is tested first, so only hidden files are opened and read by quelt_pth.
        if ((file_flags(status) & HIDDEN_FLAG) != 0 && quelt_pth(candidate)) hidden.push_back(candidate);
    }
    return hidden;
}

std::optional<std::string> stale_copy(std::string_view command, const Runner& runner) {
    const std::vector<std::string> words = argv(command);
    if (!is_interpreter_run(words)) return std::nullopt;
    // Python started with -c also looks for modules in its working folder. An empty scratch folder
    // keeps a quelt_local folder in the doctor's own working folder from answering instead of the
    // installed copy.
    const ScratchFolder folder(fs::temp_directory_path(), "quelt-preflight-");
    support::ProcessOptions options;
    options.capture = true;
    options.environment = clean_env(folder.path().string());
    options.folder = folder.path().string();
    options.timeout = STALE_COPY_TIMEOUT;
    const Runner& run = runner ? runner : Runner(RUNNER);
    const support::ProcessResult result = run({words.front(), "-c", std::string(VERSION_PROBE)}, options);
    // An interpreter without the package ends with a nonzero status and so counts as no answer,
    // not as a stale copy.
    if (result.timed_out || !result.start_error.empty() || result.status != 0) return std::nullopt;
    const std::string version = support::trim(support::make_valid_utf8(result.output));
    if (version.empty() || version == VERSION) return std::nullopt;
    return version;
}

}  // namespace quelt_local::checks
