#include "quelt_local/resources/heredocs.h"

#include <algorithm>
#include <deque>

#include "quelt_local/resources/shell_variables.h"
#include "quelt_local/resources/tables.h"
#include "quelt_local/resources/wrappers.h"
#include "support/regex.h"
#include "support/shell_words.h"
#include "support/text.h"
#include "support/wildcard.h"

namespace quelt_local::resources {

namespace {

using Targets = std::set<std::string, std::less<>>;

struct PendingBody {
    std::string delimiter;
    bool literal = false;
    bool prose = false;
    bool quoted = false;
    std::size_t opening = 0;  // the opening line's place in `openings`
};

// An opening line: its place among the kept lines and the files its heredoc
// stages copy their bodies into.
struct OpeningLine {
    std::size_t position = 0;
    std::optional<Targets> written;
    bool used_on_line = false;  // another stage of the line uses one of those files
    bool prose_bodies = false;  // the line opens prose bodies
};

// The files the heredoc stages of a line write, when each of them only
// copies its body through cat or tee, with the line's other stages.
struct SinkWrites {
    Targets written;
    std::vector<Stage> others;
};

bool quote_makes_literal(std::string_view quote) { return quote == "'" || quote == "\""; }

// A match of the operator pattern that is really the tail of a here-string
// ("<<<"): the shell feeds that one word, not the following lines.
bool here_string(const support::Match& match) {
    return match.start() > 0 && match.subject()[static_cast<std::size_t>(match.start()) - 1] == '<';
}

// The heredoc operators of a line, here-strings and quoted or escaped ones
// ("echo '<<EOF'") left out. `quoting` is the quoting the line starts in (a
// quote left open on an earlier line), and becomes the one it ends in.
std::vector<support::Match> operators(std::string_view line, support::ShellQuoting& quoting) {
    const bool plain = quoting.unquoted() && line.find_first_of("'\"\\$`") == std::string_view::npos;
    std::vector<support::Match> found;
    if (line.find("<<") != std::string_view::npos) {
        found = tables::HEREDOC_START.get().finditer(line);
        std::erase_if(found, here_string);
    }
    if (plain) return found;
    const std::vector<bool> quoted = support::quoted_characters(line, quoting);
    std::erase_if(found, [&quoted](const support::Match& match) {
        return quoted[static_cast<std::size_t>(match.start())];
    });
    return found;
}

// The line with each of `found` (its heredoc operators) rewritten as "<<"
// and its bare delimiter word.
std::string rewritten(std::string_view line, const std::vector<support::Match>& found) {
    std::string out;
    std::size_t copied = 0;
    for (const support::Match& match : found) {
        const auto start = static_cast<std::size_t>(match.start());
        out.append(line.substr(copied, start - copied));
        out += "<<";
        out.append(match.group(3));
        copied = static_cast<std::size_t>(match.end());
    }
    out.append(line.substr(copied));
    return out;
}

// Every operator of the line rewritten as "<<" and its bare delimiter word.
std::string rewrite_operators(std::string_view line) {
    return tables::HEREDOC_START.sub(
        [](const support::Match& match) {
            return here_string(match) ? std::string(match.group()) : "<<" + std::string(match.group(3));
        },
        line);
}

bool carries_computed_name(const std::vector<std::string>& words) {
    return std::any_of(words.begin(), words.end(), [](const std::string& word) {
        return word.find('$') != std::string::npos || tables::SUBST.get().search(word).has_value();
    });
}

}  // namespace

std::string norm_target(std::string_view word) {
    if (word.substr(0, 2) == "./") word.remove_prefix(2);
    return std::string(word);
}

bool heredoc_is_data(std::string_view line) {
    try {
        for (const Stage& stage : stages(line)) {
            const std::vector<std::string> words = strip(stage.argv);
            if (words.empty()) continue;
            const std::string program = prog(words.front());
            if (tables::SHELLS.contains(program) || tables::WIN_SHELLS.contains(program) ||
                tables::INTERP.contains(interp_key(program)) || tables::HEREDOC_CODE_RUNNERS.contains(program)) {
                return false;
            }
            for (std::string_view prefix : tables::HEREDOC_CODE_PREFIXES) {
                if (program.starts_with(prefix)) return false;
            }
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

namespace {

// The values a line's stages assign, carried from stage to stage (and line
// to line), with the characters their substitution may add.
struct LineValues {
    KnownVariables known;
    ExpandedChars allowance;
    bool runs_unknown = false;  // a stage runs a file named by a variable not known or a glob
};

// The words of a stage that name a file it runs: the program, and the
// script of a shell, an interpreter or "source".
std::vector<std::string_view> run_words(const std::vector<std::string>& words) {
    std::vector<std::string_view> run;
    if (words.empty()) return run;
    run.push_back(words.front());
    const std::string program = prog(words.front());
    if (tables::SHELLS.contains(program) || tables::INTERP.contains(interp_key(program)) || program == "." ||
        program == "source") {
        const auto script = std::find_if(words.begin() + 1, words.end(),
                                         [](const std::string& word) { return !word.starts_with("-"); });
        if (script != words.end()) run.push_back(*script);
    }
    return run;
}

// The names of `targets` that the stages use other than by only viewing them,
// added to `used`; with no `used`, whether there is any (the first ends the
// search). Words are read with the values known from `values` (the stages'
// own assignments are added to it); a file run by a glob is each target the
// glob matches, and one run through a variable not known may be any target.
bool uses_targets(const std::vector<Stage>& stage_list, const Targets& targets, Targets* used,
                  LineValues* values = nullptr) {
    LineValues own;
    LineValues& line = values ? *values : own;
    bool any = false;
    const auto found = [&](const std::string& name) {
        any = true;
        if (used) used->insert(name);
        return used == nullptr;
    };
    for (const Stage& given : stage_list) {
        Stage expanded_stage;
        const bool expand = !line.known.empty() && std::any_of(given.argv.begin(), given.argv.end(), [](const std::string& word) {
            return word.find('$') != std::string::npos;
        });
        if (expand) {
            expanded_stage = given;
            for (std::string& word : expanded_stage.argv) word = expand_known(word, line.known, '\0', &line.allowance);
        }
        const Stage& stage = expand ? expanded_stage : given;
        record_assignments(given.argv, line.known);
        std::vector<std::string> named;
        for (const std::string& word : stage.argv) {
            std::string name = norm_target(word);
            if (targets.contains(name)) named.push_back(std::move(name));
        }
        const std::vector<std::string> stripped = strip(stage.argv);
        for (const std::string_view word : run_words(stripped)) {
            const std::string name = norm_target(word);
            if (targets.contains(name)) continue;
            if (word.find('$') != std::string_view::npos) {
                line.runs_unknown = true;
                named.insert(named.end(), targets.begin(), targets.end());
            } else if (support::has_wildcard(name)) {
                line.runs_unknown = true;
                const support::Wildcard glob(name);
                for (const std::string& target : targets) {
                    if (glob.matches(target)) named.push_back(target);
                }
            }
        }
        for (const std::string& read : stage.reads) {
            const std::string name = norm_target(read);
            if (targets.contains(name) && found(name)) return true;
        }
        for (const std::string& word : stage.argv) {
            if (word.find("$(") == std::string::npos && word.find('`') == std::string::npos) continue;
            for (const std::string& target : targets) {
                if (word.find(target) != std::string::npos && found(target)) return true;
            }
        }
        if (named.empty()) continue;
        const std::vector<std::string> words = strip(stage.argv);
        const bool viewer = !words.empty() && tables::FILE_VIEWERS.contains(prog(words.front())) &&
                            !targets.contains(norm_target(words.front()));
        if (!viewer || stage.sep_after == "|" || stage.sep_after == "|&" || stage.sep_after == "&") {
            for (const std::string& name : named) {
                if (found(name)) return true;
            }
        }
    }
    return any;
}

}  // namespace

bool names_target(const std::vector<Stage>& stage_list, const Targets& targets) {
    return uses_targets(stage_list, targets, nullptr);
}

namespace {

// Adds the values a line's stages assign to `values`.
void record_line(const std::vector<Stage>& stage_list, LineValues& values) {
    for (const Stage& stage : stage_list) record_assignments(stage.argv, values.known);
}

}  // namespace

namespace {

// The values known from `values` are substituted into the line's words, and
// the line's own assignments added to it.
std::optional<SinkWrites> sink_writes(std::string_view line, LineValues* values = nullptr) {
    try {
        std::vector<Stage> stage_list = stages(rewrite_operators(line));
        SinkWrites result;
        bool any = false;
        for (Stage& stage : stage_list) {
            if (values) {
                if (!values->known.empty()) {
                    for (auto* words : {&stage.argv, &stage.writes, &stage.reads}) {
                        for (std::string& word : *words) {
                            if (word.find('$') != std::string::npos) {
                                word = expand_known(word, values->known, '\0', &values->allowance);
                            }
                        }
                    }
                }
                record_assignments(stage.argv, values->known);
            }
            if (!stage.heredoc) {
                result.others.push_back(std::move(stage));
                continue;
            }
            any = true;
            const std::vector<std::string> words = strip(stage.argv);
            if (words.empty() || !tables::HEREDOC_DATA_SINKS.contains(prog(words.front()))) return std::nullopt;
            const std::string& separator = stage.sep_after;
            if (!(separator.empty() || separator == ";" || separator == "&&" || separator == "||")) {
                return std::nullopt;
            }
            if (carries_computed_name(stage.argv) || carries_computed_name(stage.writes) ||
                carries_computed_name(stage.reads)) {
                return std::nullopt;
            }
            for (const std::string& target : stage.writes) result.written.insert(norm_target(target));
            for (std::size_t index = 1; index < words.size(); ++index) {
                if (!words[index].starts_with("-")) result.written.insert(norm_target(words[index]));
            }
        }
        if (!any) return std::nullopt;
        return result;
    } catch (const support::RegexLimitError&) {
        throw;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<Targets> heredoc_data_targets(std::string_view line) {
    std::optional<SinkWrites> sinks = sink_writes(line);
    if (!sinks || names_target(sinks->others, sinks->written)) return std::nullopt;
    return std::move(sinks->written);
}

StrippedHeredocs strip_heredocs(std::string_view command, HeredocData* data) {
    StrippedHeredocs result;
    const std::vector<std::string> lines = support::split(command, "\n");
    std::vector<std::string> out_lines;
    std::deque<PendingBody> pending;
    std::vector<std::string> current;
    std::vector<std::string> dropped;
    std::vector<std::size_t> data_lines;
    std::vector<OpeningLine> openings;
    Targets targets;
    std::size_t count = 0;
    LineValues assigned;  // the values the lines assign, as they are read
    support::ShellQuoting quoting;  // the quotes and substitutions a line leaves open

    auto finish_body = [&]() {
        std::string body = support::join(current, "\n");
        current.clear();
        const PendingBody record = pending.front();
        pending.pop_front();
        result.quoted_data.push_back(record.literal || (record.prose && record.quoted) ? body : std::string());
        if (record.literal) {
            dropped.push_back(std::move(body));
            return;
        }
        if (record.prose && data) data->insert(body);
        const OpeningLine& opening = openings[record.opening];
        result.notes.push_back({record.prose, record.quoted, record.prose ? opening.written : std::nullopt,
                                record.prose && opening.used_on_line});
        result.bodies.push_back(std::move(body));
    };

    for (const std::string& line : lines) {
        if (!pending.empty()) {
            if (support::trim(line) == pending.front().delimiter) {
                finish_body();
            } else {
                current.push_back(line);
            }
            continue;
        }
        const std::vector<support::Match> found = operators(line, quoting);
        if (found.empty()) {
            // The values a line assigns name the files later lines write.
            if (line.find('=') != std::string::npos) record_line(stages(line), assigned);
            out_lines.push_back(line);
            continue;
        }
        count += found.size();
        if (count > MAX_HEREDOCS) {
            result.text = std::string(command);
            result.too_many = true;
            return result;
        }
        const bool quoted = std::any_of(found.begin(), found.end(), [](const support::Match& match) {
            return quote_makes_literal(match.group(2));
        });
        const bool prose = heredoc_is_data(line);
        OpeningLine opening{out_lines.size(), std::nullopt, false, prose};
        std::optional<SinkWrites> sinks = quoted || prose ? sink_writes(line, &assigned) : std::nullopt;
        if (sinks) {
            opening.used_on_line = names_target(sinks->others, sinks->written);
            opening.written = std::move(sinks->written);
        }
        const bool is_data = quoted && opening.written && !opening.used_on_line;
        for (const support::Match& match : found) {
            const bool literal_quote = quote_makes_literal(match.group(2));
            pending.push_back({std::string(match.group(3)), is_data && literal_quote, prose, literal_quote,
                               openings.size()});
        }
        if (is_data) {
            data_lines.push_back(out_lines.size());
            targets.insert(opening.written->begin(), opening.written->end());
        }
        openings.push_back(std::move(opening));
        out_lines.push_back(rewritten(line, found));
    }
    if (!pending.empty()) finish_body();

    // The stages of each kept line, split once and only when a written file is looked for.
    std::vector<std::optional<std::vector<Stage>>> line_stages(out_lines.size());
    const auto stages_of = [&](std::size_t index) -> const std::vector<Stage>& {
        if (!line_stages[index]) line_stages[index] = stages(out_lines[index]);
        return *line_stages[index];
    };
    // The written files that a line other than those that only copy heredocs
    // into files uses, looked for once for every opening line.
    std::vector<bool> copies(out_lines.size(), false);
    Targets candidates;
    for (const OpeningLine& opening : openings) {
        if (opening.written && !opening.used_on_line) copies[opening.position] = true;
        if (opening.written && !opening.used_on_line && opening.prose_bodies) {
            candidates.insert(opening.written->begin(), opening.written->end());
        }
    }
    // Prose bodies copied to files whose names the line does not show are
    // code when a stage runs a file named by an unknown variable or a glob.
    const bool unknown_targets = std::any_of(result.notes.begin(), result.notes.end(), [](const HeredocBody& note) {
        return note.data && !note.written;
    });
    Targets used_elsewhere;
    bool runs_unknown = false;
    if (!candidates.empty() || unknown_targets) {
        LineValues values;
        for (std::size_t index = 0; index < out_lines.size(); ++index) {
            if (!copies[index]) {
                uses_targets(stages_of(index), candidates, &used_elsewhere, &values);
            } else {
                record_line(stages_of(index), values);
            }
        }
        runs_unknown = values.runs_unknown;
    }
    if (!dropped.empty() && !targets.empty()) {
        LineValues values;
        for (std::size_t index = 0; index < out_lines.size(); ++index) {
            if (std::find(data_lines.begin(), data_lines.end(), index) != data_lines.end()) {
                record_line(stages_of(index), values);
                continue;
            }
            if (uses_targets(stages_of(index), targets, nullptr, &values)) {
                result.bodies.insert(result.bodies.end(), dropped.begin(), dropped.end());
                result.notes.resize(result.bodies.size());
                break;
            }
        }
    }
    for (HeredocBody& note : result.notes) {
        if (note.data && !note.written && runs_unknown) note.written_used = true;
        if (!note.data || note.written_used || !note.written) continue;
        note.written_used = std::any_of(note.written->begin(), note.written->end(),
                                        [&used_elsewhere](const std::string& name) {
                                            return used_elsewhere.contains(name);
                                        });
    }
    result.text = support::join(out_lines, "\n");
    return result;
}

}  // namespace quelt_local::resources
