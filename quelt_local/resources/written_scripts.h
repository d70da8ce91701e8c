#pragma once
// Scripts a command line writes and runs itself: files it fills with text it
// shows (an echo or printf redirected into a file, cat or tee fed a
// here-string or a printer's output) and then runs (a shell's script file,
// "source" or ".", the file run by its path), and the jobs it hands to the
// job schedulers at, batch and crontab. The shell walker reads each such
// script one level deeper as the code it is; a job the line does not show
// makes its stage unreadable.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/resources/lexer.h"
#include "quelt_local/resources/model.h"

namespace quelt_local::resources {

// The most files, and characters in all, whose contents one reading keeps.
inline constexpr std::size_t MAX_WRITTEN_FILES = 16;
inline constexpr std::size_t MAX_WRITTEN_CHARS = 65536;

// What a stage is fed on its standard input that the line shows: its
// here-string (with the line feed the shell adds), or what an echo or printf
// stage before it prints into the pipe.
struct FedInput {
    std::optional<std::string> text;
    bool unshown = false;  // such an input whose text the line does not show ($X)
};

// The input of `stage`; `before` is the stage that pipes into it, if any.
FedInput fed_input(const Stage& stage, const Stage* before);

// The files a line has written with contents it shows, in the order its
// stages write them.
class WrittenFiles {
public:
    // Notes what one stage writes. `stripped` are its words from the program
    // on, `before` the stage that pipes into it (if any), `actions` its
    // actions. A file the stage writes, deletes or moves otherwise is no
    // longer known; an echo or printf redirected into files, or a cat or tee
    // fed a text (fed_input), adds its text to the files it writes (an append
    // and a replacement alike, to read all that may be there); one whose text
    // the line does not show leaves them written with contents not shown.
    void note(const std::vector<std::string>& stripped, const Stage& stage, const Stage* before,
              const std::vector<Action>& actions, const Context& here);

    // The contents written to the file a word names, when they are known.
    const std::string* contents(std::string_view word, const Context& here) const;

    // The script a stage (`stripped`, from its program on) runs from a file
    // the line wrote: a shell's script file or the file its input is
    // redirected from (`input_file`), the file of "source" or ".", or the
    // file it runs by its path ("./build.sh").
    const std::string* script_run(const std::vector<std::string>& stripped, const Context& here,
                                  std::optional<std::string_view> input_file = std::nullopt) const;

    // The words of a stage that runs a file the line wrote with an
    // interpreter that takes inline code (`python3 job.py a`, or the file
    // its input is redirected from): the interpreter with the file's
    // contents as its inline code, then the file's arguments.
    std::optional<std::vector<std::string>> interpreted_run(
        const std::vector<std::string>& stripped, const Context& here,
        std::optional<std::string_view> input_file = std::nullopt) const;

    // Whether a stage runs, as script_run or interpreted_run tell, a file the
    // line wrote with contents it does not show.
    bool runs_unshown(const std::vector<std::string>& stripped, const Context& here,
                      std::optional<std::string_view> input_file = std::nullopt) const;

    bool empty() const { return files_.empty() && unshown_.empty(); }

private:
    // The word naming the file a stage runs as a script, when it runs one.
    static std::optional<std::string_view> run_file(const std::vector<std::string>& stripped,
                                                    std::optional<std::string_view> input_file);
    // The script file an interpreter that takes inline code runs, and the
    // place of the first of its arguments in the stage's words.
    struct InterpretedFile {
        std::string_view word;
        std::size_t arguments;
    };
    static std::optional<InterpretedFile> interpreted_file(const std::vector<std::string>& stripped,
                                                           std::optional<std::string_view> input_file);
    void forget(const std::string& path);

    std::map<std::string, std::string, std::less<>> files_;  // by the file's absolute path
    std::set<std::string, std::less<>> unshown_;             // files written with contents not shown
    std::size_t chars_ = 0;
};

// The reason of a stage that runs a script written with contents not shown.
inline constexpr std::string_view SCRIPT_NOT_SHOWN = "runs a script the line writes with contents it does not show";

// A job a stage hands to a job scheduler: at and batch run their job as a
// shell script, crontab installs a table of timed commands.
struct ScheduledJob {
    std::string program;
    bool table = false;             // a crontab table rather than a script
    std::optional<std::string> file;  // the file the job comes from; absent for standard input
};

// The job a stage (`stripped`, from its program on) hands to a scheduler;
// none for any other stage, and for a scheduler that lists, shows, removes
// or edits jobs.
std::optional<ScheduledJob> scheduled_job(const std::vector<std::string>& stripped);

// The commands of a job's text as one shell script: a script as it is; of a
// crontab table, the command of each timed line (after its five time fields
// or its "@" word, up to an unescaped "%"), one to a line, comments and
// variable settings left out.
std::string job_script(const ScheduledJob& job, std::string_view text);

// The reasons of a job the line does not show.
inline constexpr std::string_view JOB_FROM_INPUT = "hands a job read from standard input to ";
inline constexpr std::string_view JOB_FROM_FILE = "hands a job from a file the line does not write to ";

}  // namespace quelt_local::resources
