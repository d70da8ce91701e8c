#include "quelt_local/resources/written_scripts.h"

#include <algorithm>

#include "quelt_local/resources/pathnorm.h"
#include "quelt_local/resources/shell_variables.h"
#include "quelt_local/resources/tables.h"
#include "quelt_local/resources/wrappers.h"
#include "quelt_local/resources/xargs_input.h"
#include "support/text.h"

namespace quelt_local::resources {

namespace {

// Programs whose words are what they print.
constexpr WordSet<2> TEXT_PRINTERS{{"echo", "printf"}};
// Programs that copy what they are fed into the files they write.
constexpr WordSet<2> COPYING_SINKS{{"cat", "tee"}};

// Output targets that are no files.
constexpr WordSet<5> STREAM_TARGETS{{"/dev/fd/1", "/dev/fd/2", "/dev/null", "/dev/stderr", "/dev/stdout"}};

// Verbs of the actions after which a file's contents are no longer known,
// and the programs whose writes change a file's mode, owner or times only.
constexpr WordSet<3> CHANGING_VERBS{{"delete", "move", "write"}};
constexpr WordSet<4> METADATA_WRITERS{{"chgrp", "chmod", "chown", "touch"}};

// The options of at and batch that take a value, and those that make at
// list, show or remove jobs instead of taking one.
constexpr std::string_view AT_VALUED = "fqtu";
constexpr std::string_view AT_NO_JOB = "lrdcV";
// crontab's options that take a value, and those that list, remove or edit.
constexpr std::string_view CRONTAB_VALUED = "u";
constexpr std::string_view CRONTAB_NO_JOB = "lreiTV";

// The five time fields of a crontab line.
constexpr std::size_t CRONTAB_TIME_FIELDS = 5;
// The lines of a crontab table that are read.
constexpr std::size_t MAX_TABLE_LINES = 256;

// The files a word list names after a program's options (tee's files).
std::vector<std::string_view> operands_of(const std::vector<std::string>& stripped) {
    std::vector<std::string_view> out;
    for (std::size_t index = 1; index < stripped.size(); ++index) {
        if (!stripped[index].starts_with("-")) out.push_back(stripped[index]);
    }
    return out;
}

// The short options given among `args`, and the value of `wanted` when it
// is given (a valued letter takes the rest of its cluster or the next word);
// `operands` receives the other words.
struct ShortOptions {
    std::string letters;
    std::optional<std::string> value;
    std::vector<std::string> operands;
};

ShortOptions short_options(const std::vector<std::string>& args, std::string_view valued, char wanted) {
    ShortOptions read;
    for (std::size_t index = 0; index < args.size(); ++index) {
        const std::string& word = args[index];
        if (word.size() < 2 || word[0] != '-' || word.starts_with("--")) {
            if (word != "--") read.operands.push_back(word);
            continue;
        }
        for (std::size_t letter = 1; letter < word.size(); ++letter) {
            read.letters += word[letter];
            if (valued.find(word[letter]) == std::string_view::npos) continue;
            std::string value = word.substr(letter + 1);
            if (value.empty() && index + 1 < args.size()) value = args[++index];
            if (word[letter] == wanted) read.value = std::move(value);
            break;
        }
    }
    return read;
}

}  // namespace

FedInput fed_input(const Stage& stage, const Stage* before) {
    FedInput input;
    if (stage.here_string) {
        if (literal_items(stage.here_string_word)) {
            input.text = stage.here_string_word + "\n";
        } else {
            input.unshown = true;
        }
    } else if (before != nullptr) {
        const std::vector<std::string> printer = strip(before->argv);
        if (!printer.empty() && TEXT_PRINTERS.contains(prog(printer.front()))) {
            input.text = printed_text(printer);
            input.unshown = !input.text;
        }
    }
    return input;
}

void WrittenFiles::forget(const std::string& path) {
    unshown_.erase(path);
    const auto found = files_.find(path);
    if (found == files_.end()) return;
    chars_ -= found->second.size();
    files_.erase(found);
}

void WrittenFiles::note(const std::vector<std::string>& stripped, const Stage& stage, const Stage* before,
                        const std::vector<Action>& actions, const Context& here) {
    if (stripped.empty()) return;
    if (!files_.empty() || !unshown_.empty()) {
        const bool metadata = METADATA_WRITERS.contains(prog(stripped.front()));
        for (const Action& action : actions) {
            if (metadata || !action.path || !CHANGING_VERBS.contains(action.verb)) continue;
            forget(*action.path);
        }
    }
    const bool fed = stage.here_string || before != nullptr;
    if (stage.writes.empty() && !fed) return;
    const std::string program = prog(stripped.front());
    std::optional<std::string> text;
    bool unshown = false;
    std::vector<std::string_view> targets(stage.writes.begin(), stage.writes.end());
    if (TEXT_PRINTERS.contains(program)) {
        text = printed_text(stripped);
        unshown = !text;
    } else if (COPYING_SINKS.contains(program) && fed) {
        FedInput input = fed_input(stage, before);
        text = std::move(input.text);
        unshown = input.unshown;
        if (program == "tee" && (text || unshown)) {
            for (const std::string_view target : operands_of(stripped)) targets.push_back(target);
        }
    }
    for (const std::string_view target : targets) {
        if (STREAM_TARGETS.contains(target) || target.starts_with('&')) continue;
        std::string path = abspath(target, here);
        const bool known = files_.contains(path) || unshown_.contains(path);
        if (!text) {
            // Written otherwise: what the file holds is not known, or not shown.
            forget(path);
            if (unshown && (known || files_.size() + unshown_.size() < MAX_WRITTEN_FILES)) unshown_.insert(path);
            continue;
        }
        if (unshown_.contains(path)) continue;  // part of what it holds is not shown
        if (!known && files_.size() + unshown_.size() >= MAX_WRITTEN_FILES) continue;
        if (chars_ + text->size() > MAX_WRITTEN_CHARS) {
            forget(path);  // past the bound the file's contents are not known
            continue;
        }
        chars_ += text->size();
        files_[std::move(path)] += *text;
    }
}

const std::string* WrittenFiles::contents(std::string_view word, const Context& here) const {
    if (files_.empty()) return nullptr;
    const auto found = files_.find(abspath(word, here));
    return found == files_.end() ? nullptr : &found->second;
}

std::optional<std::string_view> WrittenFiles::run_file(const std::vector<std::string>& stripped,
                                                       std::optional<std::string_view> input_file) {
    if (stripped.empty()) return std::nullopt;
    const std::string program = prog(stripped.front());
    const std::vector<std::string> args(stripped.begin() + 1, stripped.end());
    if (tables::SHELLS.contains(program)) {
        // A shell given no script reads its commands from its input: `sh < build.sh`.
        if (input_file && shell_reads_stdin(args)) return input_file;
        const std::optional<std::size_t> file = shell_script_file(args);
        if (!file) return std::nullopt;
        return std::string_view(stripped[*file + 1]);
    }
    if (program == "." || program == "source") {
        const auto file = std::find_if(stripped.begin() + 1, stripped.end(), [](const std::string& word) {
            return !word.starts_with("-");
        });
        if (file == stripped.end()) return std::nullopt;
        return std::string_view(*file);
    }
    if (stripped.front().find('/') != std::string::npos) return std::string_view(stripped.front());
    return std::nullopt;
}

std::optional<WrittenFiles::InterpretedFile> WrittenFiles::interpreted_file(
    const std::vector<std::string>& stripped, std::optional<std::string_view> input_file) {
    if (stripped.empty()) return std::nullopt;
    const tables::InterpreterOptions* entry = tables::inline_options(interp_key(prog(stripped.front())));
    if (!entry || entry->options.empty()) return std::nullopt;
    for (std::size_t index = 1; index < stripped.size(); ++index) {
        const std::string& word = stripped[index];
        // Inline code, or the script read from the input: no script file.
        if (contains(entry->options, word) || word == "-") return std::nullopt;
        if (!word.starts_with("-")) return InterpretedFile{word, index + 1};
    }
    if (input_file) return InterpretedFile{*input_file, stripped.size()};
    return std::nullopt;
}

const std::string* WrittenFiles::script_run(const std::vector<std::string>& stripped, const Context& here,
                                            std::optional<std::string_view> input_file) const {
    if (files_.empty()) return nullptr;
    const std::optional<std::string_view> file = run_file(stripped, input_file);
    return file ? contents(*file, here) : nullptr;
}

std::optional<std::vector<std::string>> WrittenFiles::interpreted_run(
    const std::vector<std::string>& stripped, const Context& here, std::optional<std::string_view> input_file) const {
    if (files_.empty()) return std::nullopt;
    const std::optional<InterpretedFile> file = interpreted_file(stripped, input_file);
    if (!file) return std::nullopt;
    const std::string* code = contents(file->word, here);
    if (!code) return std::nullopt;
    const tables::InterpreterOptions* entry = tables::inline_options(interp_key(prog(stripped.front())));
    // Without the line feed the printer ends the file with, as inline code is written.
    std::string_view text = *code;
    while (text.ends_with('\n')) text.remove_suffix(1);
    std::vector<std::string> words{stripped.front(), std::string(entry->options.front()), std::string(text)};
    words.insert(words.end(), stripped.begin() + static_cast<std::ptrdiff_t>(file->arguments), stripped.end());
    return words;
}

bool WrittenFiles::runs_unshown(const std::vector<std::string>& stripped, const Context& here,
                                std::optional<std::string_view> input_file) const {
    if (unshown_.empty()) return false;
    std::optional<std::string_view> file = run_file(stripped, input_file);
    if (!file) {
        if (const std::optional<InterpretedFile> interpreted = interpreted_file(stripped, input_file)) {
            file = interpreted->word;
        }
    }
    return file && unshown_.contains(abspath(*file, here));
}

std::optional<ScheduledJob> scheduled_job(const std::vector<std::string>& stripped) {
    if (stripped.empty()) return std::nullopt;
    const std::string program = prog(stripped.front());
    if (program != "at" && program != "batch" && program != "crontab") return std::nullopt;
    const std::vector<std::string> args(stripped.begin() + 1, stripped.end());
    if (program == "at" || program == "batch") {
        const ShortOptions read = short_options(args, AT_VALUED, 'f');
        if (read.letters.find_first_of(AT_NO_JOB) != std::string::npos) return std::nullopt;
        return ScheduledJob{program, false, read.value};
    }
    if (program == "crontab") {
        const ShortOptions read = short_options(args, CRONTAB_VALUED, '\0');
        if (read.letters.find_first_of(CRONTAB_NO_JOB) != std::string::npos) return std::nullopt;
        ScheduledJob job{program, true, std::nullopt};
        if (!read.operands.empty() && read.operands.front() != "-") job.file = read.operands.front();
        return job;
    }
    return std::nullopt;
}

std::string job_script(const ScheduledJob& job, std::string_view text) {
    if (!job.table) return std::string(text);
    std::vector<std::string> commands;
    std::size_t lines = 0;
    for (const std::string& whole : support::split(text, "\n")) {
        if (++lines > MAX_TABLE_LINES) break;
        const std::string line = support::trim(whole);
        if (line.empty() || line.starts_with('#') || tables::ASSIGN.match(line)) continue;
        std::size_t fields = line.starts_with('@') ? 1 : CRONTAB_TIME_FIELDS;
        std::size_t at = 0;
        for (; fields > 0 && at < line.size(); --fields) {
            at = line.find_first_of(" \t", at);
            if (at == std::string::npos) {
                at = line.size();
                break;
            }
            at = line.find_first_not_of(" \t", at);
            if (at == std::string::npos) at = line.size();
        }
        std::string command = line.substr(std::min(at, line.size()));
        // An unescaped "%" ends the command: what follows is its input.
        for (std::size_t percent = command.find('%'); percent != std::string::npos;
             percent = command.find('%', percent + 1)) {
            if (percent == 0 || command[percent - 1] != '\\') {
                command.resize(percent);
                break;
            }
        }
        if (!support::trim(command).empty()) commands.push_back(std::move(command));
    }
    return support::join(commands, "\n");
}

}  // namespace quelt_local::resources
