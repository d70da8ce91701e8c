#include "quelt_local/summary/command_line.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "quelt_local/resources/for_loops.h"
#include "quelt_local/resources/git_repository.h"
#include "quelt_local/resources/heredocs.h"
#include "quelt_local/resources/lexer.h"
#include "quelt_local/resources/pathnorm.h"
#include "quelt_local/resources/substitutions.h"
#include "quelt_local/resources/tables.h"
#include "quelt_local/resources/wrappers.h"
#include "quelt_local/summary/ci_facts.h"
#include "quelt_local/summary/dispatch.h"
#include "quelt_local/summary/generic.h"
#include "quelt_local/summary/patterns.h"
#include "quelt_local/summary/sentence.h"
#include "quelt_local/summary/tables.h"
#include "support/deadline.h"
#include "support/text.h"

namespace quelt_local::summary {

namespace {

using Words = std::vector<std::string>;

struct Piece {
    std::string text;
    std::string separator;
};

bool is_pipe(std::string_view separator) { return separator == "|" || separator == "|&"; }

bool is_blank(std::string_view text) { return support::trim(text).empty(); }

std::string first_word(std::string_view text) {
    const Words words = support::split_white_space(text);
    return words.empty() ? std::string() : words.front();
}


bool is_elevation(std::string_view word) {
    const std::string name = resources::prog(word);
    return name == "sudo" || name == "doas";
}

// Whether one of the first two words runs sudo or doas.
bool elevated(const Words& words) {
    return std::any_of(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(2, words.size())),
                       [](const std::string& word) { return is_elevation(word); });
}

// The first host among the words after the program that are no flags.
std::string source_host(const Words& words) {
    for (std::size_t index = 1; index < words.size(); ++index) {
        if (words[index].starts_with("-")) continue;
        if (std::optional<std::string> name = host(words[index])) return *name;
    }
    return std::string(UNKNOWN_HOST);
}

std::string piped_shell(std::string_view downloader, bool sudo, std::string_view shell_name, const std::string& source) {
    return std::string(downloader) + " | " + (sudo ? "sudo " : "") + std::string(shell_name) + " ← " + source;
}

std::string joined(const std::vector<Piece>& parts) {
    std::string out;
    std::set<std::string, std::less<>> seen;
    for (const Piece& part : parts) {
        if (seen.contains(part.text) && !is_pipe(part.separator)) continue;
        seen.insert(part.text);
        if (out.empty()) {
            out = part.text;
        } else {
            out += (is_pipe(part.separator) ? " | " : "; ") + part.text;
        }
    }
    return out;
}

// One stage as the summary reads it; `folder` is empty when no walker said it.
struct StageView {
    const Words& argv;
    const Words& writes;
    const Words& reads;
    const std::string& sep_after;
    std::string_view folder;
    bool heredoc;
};

// What the summary reads of one line: its stages as written (with the folder
// each runs in when the walker read them), and the nested texts (command
// substitutions, heredoc bodies) it summarises on their own.
struct LineStages {
    std::vector<resources::Stage> text_stages;            // when the summary read the text itself
    std::vector<const resources::ReadStage*> read_stages;  // when the walker read it

    std::vector<std::string> inners;
    std::vector<std::string> bodies;

    std::size_t size() const { return read_stages.empty() ? text_stages.size() : read_stages.size(); }
    StageView at(std::size_t index) const {
        static const std::string NO_FOLDER;
        if (read_stages.empty()) {
            const resources::Stage& stage = text_stages[index];
            return {stage.argv, stage.writes, stage.reads, stage.sep_after, NO_FOLDER, stage.heredoc};
        }
        const resources::ReadStage& stage = *read_stages[index];
        return {stage.argv, stage.writes, stage.reads, stage.sep_after, stage.folder, stage.heredoc};
    }
};

// Cuts the heredoc bodies and the command substitutions out of `text`.
void split_nested(std::string& text, LineStages& line) {
    if (text.find("<<") != std::string::npos) {
        resources::StrippedHeredocs stripped = resources::strip_heredocs(text);
        text = std::move(stripped.text);
        line.bodies = std::move(stripped.bodies);
    }
    if (resources::tables::SUBST.get().search(text)) {
        resources::SplitCommand split = resources::split_substitutions(text);
        text = std::move(split.text);
        line.inners = std::move(split.inners);
    }
}

// The stages of a text no walker read (a caller with a bare text, a nested
// text), read here; the summary follows their folder changes itself.
LineStages text_stages(std::string_view command) {
    LineStages line;
    std::string text = support::cut_code_points(command, resources::PARSE_MAX);
    split_nested(text, line);
    line.text_stages = resources::loop_var_stages(resources::stages(text));
    return line;
}

// The agent's own line as the walker read it: its depth-0 stages. The
// nested texts are cut out of the line only when a stage holds one; of a line
// a reader bound cut short, only those of the stages read are kept.
LineStages reading_stages(const resources::ShellReading& reading) {
    LineStages line;
    std::size_t substitutions = 0;
    std::size_t heredocs = 0;
    bool patches = false;
    for (const resources::ReadStage& stage : reading.stages) {
        if (stage.depth != 0) continue;
        line.read_stages.push_back(&stage);
        substitutions += resources::substitutions_in(stage.argv, stage.writes, stage.reads);
        if (stage.heredoc) ++heredocs;
        if (!stage.argv.empty() && resources::prog(stage.argv.front()) == "apply_patch") patches = true;
    }
    if (substitutions == 0 && heredocs == 0 && !patches) return line;
    std::string text = support::cut_code_points(reading.command, resources::PARSE_MAX);
    split_nested(text, line);
    if (!reading.whole) {
        // A stage copied by a loop counts its texts again: the bound is never below what was read.
        if (line.inners.size() > substitutions) line.inners.resize(substitutions);
        if (!patches && line.bodies.size() > heredocs) line.bodies.resize(heredocs);
    }
    return line;
}

std::string summarise(LineStages line, const resources::Context& context, std::string_view cwd, int depth) {
    std::vector<std::string>& inners = line.inners;
    std::vector<std::string>& bodies = line.bodies;

    Where where(context, cwd);
    Assignments env;
    std::vector<Piece> parts;
    std::string previous_separator;
    bool skip_next = false;
    std::set<std::string, std::less<>> folded;
    std::optional<resources::SwitchTarget> switched;
    std::string folder = where.cwd();  // where the cd stages followed here have moved
    bool folder_normal = false;
    const auto here = [&context, &where] { return resources::Context(context.host(), where.cwd(), context.home()); };

    for (std::size_t index = 0; index < line.size(); ++index) {
        support::checkpoint();
        const StageView current = line.at(index);
        const std::string separator_before = previous_separator;
        previous_separator = current.sep_after;
        if (skip_next) {
            skip_next = false;
            continue;
        }
        const Words& argv = current.argv;
        const Words stripped = argv.empty() ? Words() : resources::strip(argv);
        const std::string program = stripped.empty() ? std::string() : resources::prog(stripped.front());

        // A change of folder moves the shortener for the stages after it: a
        // stage the walker read says its folder, else the cd is followed here.
        if (!stripped.empty() && stripped.front() == "cd") {
            if (current.folder.empty() && stripped.size() > 1) {
                // A folder a cd made is normal: a plain name only joins it
                // (a long run of "cd a" stays linear).
                if (folder_normal && resources::plain_name(stripped[1]) && !resources::is_win()) {
                    if (!folder.ends_with('/')) folder += '/';
                    folder += stripped[1];
                } else {
                    folder = resources::abspath(stripped[1], resources::Context(context.host(), folder, context.home()));
                }
                folder_normal = !resources::is_win() && folder.starts_with('/');
            }
            continue;
        }
        const std::string_view stage_folder = current.folder.empty() ? std::string_view(folder) : current.folder;
        if (stage_folder != where.cwd()) where = where.at(stage_folder);

        // A download piped into a shell or an inline-code interpreter.
        if ((program == "curl" || program == "wget") && is_pipe(current.sep_after) && index + 1 < line.size()) {
            const Words& next = line.at(index + 1).argv;
            const Words next_stripped = resources::strip(next);
            const std::string next_program = next_stripped.empty() ? std::string() : resources::prog(next_stripped.front());
            if (resources::tables::SHELLS.contains(next_program) || resources::tables::INTERP.contains(next_program)) {
                parts.push_back({piped_shell(program, elevated(next), next_program, source_host(stripped)),
                                 separator_before});
                skip_next = true;
                previous_separator = line.at(index + 1).sep_after;
                continue;
            }
        }

        // A shell fed a downloaded script through a substitution.
        if (resources::tables::SHELLS.contains(program) &&
            std::any_of(stripped.begin() + 1, stripped.end(),
                        [](const std::string& word) { return word.starts_with(resources::SUBST_PLACEHOLDER); })) {
            const auto download = std::find_if(inners.begin(), inners.end(), [](const std::string& inner) {
                return matches_at_start(DOWNLOAD_COMMAND, inner);
            });
            if (download != inners.end()) {
                folded.insert(*download);
                parts.push_back({piped_shell("curl", elevated(argv), program, source_host(resources::lex(*download))),
                                 separator_before});
                continue;
            }
        }

        std::optional<Sentence> sentence;
        if (program == "apply_patch" && !bodies.empty()) {
            sentence = patch_summary(bodies.front(), where);
            bodies.erase(bodies.begin());
        } else {
            {
                std::optional<resources::ScopedSwitchedBranch> scoped;
                if (switched) scoped.emplace(switched);
                if (!argv.empty()) sentence = stage(argv, where, env, depth);
            }
            if (std::optional<resources::SwitchTarget> target = resources::switch_target(stripped, here())) {
                switched = std::move(target);
            }
        }

        // A bare filter after a pipe says nothing of its own.
        if (sentence && is_pipe(separator_before) && current.writes.empty() &&
            FILTERS.contains(first_word(sentence->head)) && sentence->target.empty() && sentence->facts.empty() &&
            sentence->writes.empty()) {
            continue;
        }
        if (!sentence) {
            if (current.writes.empty()) continue;
            sentence.emplace(std::string(WRITE_HEAD));
        }
        for (const std::string& target : current.writes) {
            if (is_one_of(UNSHOWN_WRITES, target) || target.starts_with(resources::SUBST_PLACEHOLDER)) continue;
            sentence->writes.push_back(where.path(target));
        }
        for (const std::string& written : sentence->writes) {
            if (RC.search(written)) sentence->facts.emplace_back(STARTUP_FILE_FACT);
        }
        for (const std::string& source : current.reads) {
            if (source.starts_with(resources::SUBST_PLACEHOLDER) ||
                std::find(sentence->target.begin(), sentence->target.end(), source) != sentence->target.end()) {
                continue;
            }
            sentence->target.push_back(where.path(source));
        }
        if (current.heredoc && INTERPRETERS.contains(first_word(sentence->head)) &&
            sentence->head.find("inline") == std::string::npos) {
            sentence->head += INLINE_SCRIPT;
        }
        parts.push_back({sentence->text(), separator_before});
    }

    if (depth < MAX_NESTED_LEVEL) {
        for (const std::string& inner : inners) {
            support::checkpoint();
            if (is_blank(inner) || folded.contains(inner)) continue;
            const Words inner_words = resources::strip(resources::lex(inner));
            const std::string inner_program = inner_words.empty() ? resources::prog("") : resources::prog(inner_words.front());
            if (!is_one_of(SHOWN_SUBSTITUTIONS, inner_program)) continue;
            const std::string got = shell(inner, context, where.cwd(), depth + 1);
            if (got.empty() || std::any_of(parts.begin(), parts.end(), [&got](const Piece& part) {
                    return part.text.find(got) != std::string::npos;
                })) {
                continue;
            }
            parts.push_back({"$(" + got + ")", ";"});
        }
        for (const std::string& body : bodies) {
            support::checkpoint();
            if (is_blank(body) || parts.empty() || !matches_at_start(SHELL_PIECE, parts.back().text)) continue;
            std::string got = shell(body, context, where.cwd(), depth + 1);
            if (!got.empty()) parts.push_back({std::move(got), ";"});
        }
    }
    return tidy(joined(parts));
}

}  // namespace

std::string shell(std::string_view command, const resources::Context& context, std::string_view cwd, int depth) {
    if (is_blank(command)) return {};
    // The repository files the stages read are read once per line.
    resources::RepositoryMemoryScope repository;
    return summarise(text_stages(command), context, cwd, depth);
}

std::string shell(const resources::ShellReading& reading, const resources::Context& context, std::string_view cwd) {
    if (is_blank(reading.command)) return {};
    // The repository files the stages read are read once per line.
    resources::RepositoryMemoryScope repository;
    std::string line = summarise(reading_stages(reading), context, cwd, 0);
    if (reading.whole) return line;
    // What was read, and that it was not all (even when what was read shows
    // nothing): the mark stays within the stored length.
    line = clip(line, MAX_SUMMARY - support::code_point_length(NOT_READ_WHOLE)).value_or(std::string());
    return support::trim(line + std::string(NOT_READ_WHOLE));
}

}  // namespace quelt_local::summary
