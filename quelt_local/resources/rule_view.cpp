#include "quelt_local/resources/rule_view.h"

#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>

#include "quelt_local/resources/carried_commands.h"
#include "quelt_local/resources/heredocs.h"
#include "quelt_local/resources/lexer.h"
#include "quelt_local/resources/operands.h"
#include "quelt_local/resources/publishing.h"
#include "quelt_local/resources/read_only.h"
#include "quelt_local/resources/shell_names.h"
#include "quelt_local/resources/shell_variables.h"
#include "quelt_local/resources/stage_dispatcher.h"
#include "quelt_local/resources/substitutions.h"
#include "quelt_local/resources/tables.h"
#include "quelt_local/resources/wrappers.h"
#include "support/deadline.h"
#include "support/text.h"

namespace quelt_local::resources {

namespace {

using tables::ProgramWords;

// Options after which a word is code and stays in the form, whatever the program.
constexpr WordSet<13> CODE_OPTIONS{{"-c", "-e", "--command", "--execute", "--eval", "-q", "--query", "--sql",
                                    "--exec", "-x", "-X", "-S", "--split-string"}};

// Options of a search program that give the search pattern.
constexpr WordSet<4> PATTERN_OPTIONS{{"-e", "--regexp", "-f", "--file"}};

// Separators written as they are between stages; any other is written ";".
constexpr WordSet<5> KEPT_SEPARATORS{{"|", "|&", "&&", "||", "&"}};

constexpr WordSet<3> KUBE_PROGRAMS{{"kubectl", "oc", "helm"}};

constexpr std::array<std::string_view, 4> UVX_VALUED = {"--from", "--with", "-p", "--python"};
constexpr std::array<std::string_view, 2> PIPX_VALUED = {"--spec", "--python"};

using support::starts_with;

// Raised by the walk itself; caught by rule_view with every other failure.
class ViewFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ---- The walk --------------------------------------------------------------------------

struct Lists {
    std::vector<std::string> visible;
    std::vector<std::string> normal;
    std::vector<bool> reads;
};

std::string whole_line(std::string_view text) { return support::join(support::split_white_space(text), " "); }

// Quoting for a POSIX shell: safe words unchanged, others in single quotes.
std::string shell_quote(std::string_view word) {
    if (word.empty()) return "''";
    bool safe = true;
    for (const char character : word) {
        const bool ascii_alnum = (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z') ||
                                 (character >= '0' && character <= '9');
        if (!ascii_alnum && std::string_view("@%+=:,./-_").find(character) == std::string_view::npos) safe = false;
    }
    if (safe) return std::string(word);
    return "'" + support::replace_all(word, "'", "'\"'\"'") + "'";
}

bool runs_unseen_code(const std::vector<std::string>& normal) {
    if (normal.empty()) return false;
    const std::string& program = normal[0];
    if (program == "eval" || program == "source" || program == ".") return true;
    if (!tables::STDIN_RUNNERS.contains(program) && !tables::PYTHONS.match(program)) return false;
    for (std::size_t index = 1; index < normal.size(); ++index) {
        if (!starts_with(normal[index], "-")) return false;
    }
    return true;
}

void add_part(std::vector<std::string>& parts, std::string text, std::string separator) {
    parts.push_back(std::move(text));
    parts.push_back(std::move(separator));
}

// The parts without the final separator, joined by blanks.
std::string joined_parts(std::vector<std::string> parts) {
    parts.pop_back();
    return support::join(parts, " ");
}

// What the operands of a recursive delete that wipes the whole disk or home
// stand for: "/" (also "/*"), "~" (also "~/" and "~/*") and "$HOME".
struct WipeTarget {
    std::string_view written;  // after trailing slashes are taken away
    std::string_view target;
};
constexpr std::array<WipeTarget, 8> WIPE_TARGETS = {{{"", "/"},
                                                     {"/*", "/"},
                                                     {"~", "~"},
                                                     {"~/*", "~"},
                                                     {"$HOME", "$HOME"},
                                                     {"$HOME/*", "$HOME"},
                                                     {"${HOME}", "$HOME"},
                                                     {"${HOME}/*", "$HOME"}}};

// The forms "rm -rf <target>" of an rm stage (`normal` from its program on)
// that deletes the whole disk or home recursively, however its options are
// written: in any order, split or long, before or after the operands, with
// "--", and whatever trailing slashes the operand has.
std::vector<std::string> wipe_forms(const std::vector<std::string>& normal) {
    bool recursive = false;
    bool options = true;
    std::vector<std::string_view> targets;
    for (std::size_t index = 1; index < normal.size(); ++index) {
        std::string_view word = normal[index];
        if (options && word == "--") {
            options = false;
            continue;
        }
        if (options && word.starts_with("--")) {
            recursive = recursive || word == "--recursive";
            continue;
        }
        if (options && word.size() > 1 && word.starts_with('-')) {
            recursive = recursive || word.find_first_of("rR") != std::string_view::npos;
            continue;
        }
        while (word.size() > 1 && word.ends_with('/')) word.remove_suffix(1);
        if (word == "/") word = "";
        for (const WipeTarget& wipe : WIPE_TARGETS) {
            if (word == wipe.written) targets.push_back(wipe.target);
        }
    }
    std::vector<std::string> forms;
    if (!recursive) return forms;
    for (const std::string_view target : targets) forms.push_back("rm -rf " + std::string(target));
    return forms;
}

// The script a stage runs, or one that a shell named among its words runs
// (`docker exec web sh -c 'x'`), as the walker reads it.
std::optional<std::string> carried_script(const std::vector<std::string>& words) {
    for (std::size_t index = 0; index < words.size(); ++index) {
        if (index > 0 && !tables::SHELLS.contains(prog(words[index]))) continue;
        const std::vector<std::string> from(words.begin() + static_cast<std::ptrdiff_t>(index), words.end());
        if (std::optional<std::string> script = stage_script(from)) return script;
    }
    return std::nullopt;
}

void view(std::string_view command, const std::optional<std::string>& context, int depth, Lists& lists) {
    std::string text(command);
    std::vector<std::string> code_bodies;
    if (text.find("<<") != std::string::npos) {
        HeredocData data;
        StrippedHeredocs heredocs = strip_heredocs(text, &data);
        if (heredocs.too_many) throw ViewFailure("heredocs");
        text = std::move(heredocs.text);
        for (std::string& body : heredocs.bodies) {
            if (!data.contains(body)) code_bodies.push_back(std::move(body));
        }
    }
    std::vector<std::string> substitutions;
    if (tables::SUBST.get().search(text)) {
        SplitCommand split = split_substitutions(text);
        text = std::move(split.text);
        substitutions = std::move(split.inners);
    }

    std::vector<std::string> visible_parts;
    std::vector<std::string> normal_parts;
    for (const Stage& stage : read_stages(text)) {
        support::checkpoint();
        const std::vector<std::string>& words = stage.argv;
        const std::vector<std::string> stripped = strip(words);
        if (stripped.empty()) continue;

        // A nested script is viewed as a text of its own; eval's line is kept
        // whole as well, for what its words hold when it runs.
        if (const std::optional<std::string> script = carried_script(stripped); script && depth < MAX_NEST_DEPTH) {
            view(*script, context, depth + 1, lists);
            if (prog(stripped.front()) != "eval") continue;
        }

        // A reference to a variable not known that gives a word of its own
        // (${NOPE:-docker}) may stand for that word, as the walker reads it too.
        if (depth < MAX_NEST_DEPTH && std::any_of(words.begin(), words.end(), [](const std::string& word) {
                return word.find("${") != std::string::npos && written_word_reference(word);
            })) {
            std::vector<std::string> quoted;
            for (const std::string& word : words) quoted.push_back(shell_quote(expand_known(word, {}, '\0', nullptr, true)));
            view(support::join(quoted, " "), context, depth + 1, lists);
        }

        // The commands it runs through its options (tar -I, rsync -e, git rebase -x), as the walker reads them.
        if (depth < MAX_NEST_DEPTH) {
            const std::vector<std::string> args(stripped.begin() + 1, stripped.end());
            for (const CarriedCommand& carried : carried_commands(prog(stripped.front()), args)) {
                if (carried.through_shell) {
                    view(carried.script, context, depth + 1, lists);
                    continue;
                }
                std::vector<std::string> quoted;
                for (const std::string& word : carried.words) quoted.push_back(shell_quote(word));
                view(support::join(quoted, " "), context, depth + 1, lists);
            }
        }

        const std::vector<std::string> normal = normal_prog(stripped);
        const std::string program = normal.empty() ? std::string() : normal[0];

        if (program == "rm") {
            for (std::string& form : wipe_forms(normal)) lists.normal.push_back(std::move(form));
        }

        if (runs_unseen_code(normal)) {
            lists.visible.push_back(whole_line(command));
            lists.reads.push_back(false);
        }

        if (program == "find" && depth < MAX_NEST_DEPTH) {
            // Each command of its -exec options, up to its ";" or "+".
            for (const std::vector<std::string>& command :
                 find_commands(std::vector<std::string>(normal.begin() + 1, normal.end()))) {
                std::vector<std::string> quoted;
                for (const std::string& word : command) {
                    if (word != "{}") quoted.push_back(shell_quote(word));
                }
                if (!quoted.empty()) view(support::join(quoted, " "), context, depth + 1, lists);
            }
        }

        std::vector<std::string> visible_words;
        if (stripped.size() <= words.size() &&
            std::equal(stripped.begin(), stripped.end(), words.end() - static_cast<std::ptrdiff_t>(stripped.size()))) {
            visible_words.assign(words.begin(), words.end() - static_cast<std::ptrdiff_t>(stripped.size()));
        }
        for (std::string& word : masked(stripped, program)) visible_words.push_back(std::move(word));
        std::vector<std::string> normal_words = masked(normal, program);

        if (context && KUBE_PROGRAMS.contains(program)) {
            const std::vector<std::string> args(normal.begin() + 1, normal.end());
            if (!opt(args, {"--context", "--kube-context"})) {
                normal_words.push_back(program == "helm" ? "--kube-context" : "--context");
                normal_words.push_back(*context);
            }
        }

        const std::string separator = KEPT_SEPARATORS.contains(stage.sep_after) ? stage.sep_after : ";";

        if (program == "cd") {
            lists.reads.push_back(true);
            add_part(visible_parts, support::join(visible_words, " "), separator);
            continue;
        }
        lists.reads.push_back(stage_reads_only(normal, stage.writes));
        for (const std::string& target : stage.writes) {
            visible_words.push_back(">");
            visible_words.push_back(target);
        }
        add_part(visible_parts, support::join(visible_words, " "), separator);
        add_part(normal_parts, support::join(normal_words, " "), separator);
    }
    if (!visible_parts.empty()) lists.visible.push_back(joined_parts(std::move(visible_parts)));
    if (!normal_parts.empty()) lists.normal.push_back(joined_parts(std::move(normal_parts)));

    for (const std::vector<std::string>* nested : {&substitutions, &code_bodies}) {
        for (const std::string& inner : *nested) {
            if (support::trim(inner).empty() || depth >= MAX_NEST_DEPTH) continue;
            view(inner, context, depth + 1, lists);
        }
    }
}

// The words after a runner's leading options, an option of `valued` taking
// the word after it along.
std::vector<std::string> after_options(const std::vector<std::string>& words, std::size_t start, Words valued) {
    std::size_t index = start;
    while (index < words.size() && starts_with(words[index], "-")) index += contains(valued, words[index]) ? 2 : 1;
    if (index >= words.size()) return {};
    return {words.begin() + static_cast<std::ptrdiff_t>(index), words.end()};
}

// The words of the command that a runner stage runs; empty when none.
std::vector<std::string> inner_words(const std::vector<std::string>& words) {
    const std::string program = prog(words[0]);
    if (program == "uvx") return after_options(words, 1, UVX_VALUED);
    if (program == "pipx") {
        if (words.size() > 1 && words[1] == "run") return after_options(words, 2, PIPX_VALUED);
        return {};
    }
    if (tables::PYTHONS.match(program)) {
        for (std::size_t index = 1; index < words.size() && index <= 2; ++index) {
            if (words[index] == "-m") return {words.begin() + static_cast<std::ptrdiff_t>(index) + 1, words.end()};
        }
        return {};
    }
    const std::vector<std::string> args(words.begin() + 1, words.end());
    return runner_target(program, args).value_or(std::vector<std::string>{});
}

// The normal name of a program word.
std::string normal_name(std::string_view word) {
    std::string name(word);
    if (!starts_with(name, "@")) {
        const std::size_t slash = name.rfind('/');
        if (slash != std::string::npos) name.erase(0, slash + 1);
    }
    const std::string lowered = support::lower(name);
    std::string normal(tables::program_alias(lowered));
    if (normal == lowered) normal = std::string(tables::program_alias(prog(name)));
    if (normal.size() > 4 && normal.ends_with("-cli")) normal.resize(normal.size() - 4);
    return normal;
}

}  // namespace

std::vector<std::string> masked(const std::vector<std::string>& argv, std::string_view program) {
    if (argv.empty()) return {};
    if (program == "echo" || program == "printf") return {argv[0]};
    Words message_short;
    if (const ProgramWords* row = tables::find_row(tables::MESSAGE_SHORT, program)) message_short = row->words;
    const bool search = tables::GREP.contains(program);
    bool pattern_present = !search;
    for (std::size_t index = 1; index < argv.size() && !pattern_present; ++index) {
        pattern_present = PATTERN_OPTIONS.contains(argv[index]);
    }

    std::vector<std::string> out{argv[0]};
    bool skip_next = false;
    for (std::size_t index = 1; index < argv.size(); ++index) {
        const std::string& word = argv[index];
        if (skip_next) {
            skip_next = false;
            continue;
        }
        if (tables::MESSAGE_FLAGS.contains(word) || contains(message_short, word)) {
            out.push_back(word);
            skip_next = true;
            continue;
        }
        const std::size_t equals = word.find('=');
        if (starts_with(word, "--") && equals != std::string::npos &&
            tables::MESSAGE_FLAGS.contains(std::string_view(word).substr(0, equals))) {
            out.push_back(word.substr(0, equals + 1));
            continue;
        }
        if (search && (word == "-e" || word == "--regexp")) {
            out.push_back(word);
            skip_next = true;
            continue;
        }
        if (!pattern_present && !starts_with(word, "-")) {
            pattern_present = true;
            continue;
        }
        const bool spaced = support::has_white_space(word);
        if (spaced && tables::ASSIGN_OR_OPT.match(word)) {
            out.push_back(word.substr(0, equals) + "=\"" + word.substr(equals + 1) + "\"");
            continue;
        }
        if (spaced && !tables::CODE_PROGS.contains(program) && !tables::INTERP.contains(interp_key(program)) &&
            !CODE_OPTIONS.contains(argv[index - 1])) {
            continue;
        }
        out.push_back(word);
    }
    return out;
}

std::vector<std::string> normal_prog(const std::vector<std::string>& argv) {
    std::vector<std::string> words = argv;
    for (int round = 0; round < 4; ++round) {
        words = strip(words);
        if (words.empty()) return {};
        std::vector<std::string> inner = inner_words(words);
        if (inner.empty()) break;
        words = std::move(inner);
    }
    words[0] = normal_name(words[0]);
    return words;
}

RuleView rule_view(std::string_view command, std::span<const Action> actions) {
    if (support::trim(command).empty()) return {};
    std::optional<std::string> context;
    for (const Action& action : actions) {
        const std::string* name = action.detail.text("context");
        if (name != nullptr && !name->empty()) {
            context = *name;
            break;
        }
    }
    Lists lists;
    try {
        view(support::cut_code_points(command, PARSE_MAX), context, 0, lists);
    } catch (const support::BudgetExceeded&) {
        throw;  // an overrun ends the whole call, not this view
    } catch (...) {
        return {{std::string(command)}, false};
    }
    RuleView result;
    for (const std::vector<std::string>* forms : {&lists.visible, &lists.normal}) {
        for (const std::string& form : *forms) {
            if (std::find(result.forms.begin(), result.forms.end(), form) == result.forms.end()) {
                result.forms.push_back(form);
            }
        }
    }
    if (result.forms.empty()) result.forms.push_back(std::string(command));
    result.read_only = !lists.reads.empty() &&
                       std::all_of(lists.reads.begin(), lists.reads.end(), [](bool reads) { return reads; });
    return result;
}

}  // namespace quelt_local::resources
