#include "quelt_local/resources/rule_view.h"

#include <algorithm>
#include <array>
#include <optional>

#include "quelt_local/resources/aws_commands.h"
#include "quelt_local/resources/carried_commands.h"
#include "quelt_local/resources/git_commands.h"
#include "quelt_local/resources/operands.h"
#include "quelt_local/resources/publishing.h"
#include "quelt_local/resources/read_only.h"
#include "quelt_local/resources/shell_reading.h"
#include "quelt_local/resources/shell_variables.h"
#include "quelt_local/resources/shell_walker.h"
#include "quelt_local/resources/stage_dispatcher.h"
#include "quelt_local/resources/tables.h"
#include "quelt_local/resources/unreadable_reasons.h"
#include "quelt_local/resources/wrappers.h"
#include "quelt_local/resources/written_scripts.h"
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

// Programs whose own options may stand before their subcommand, with those
// options that take the next word as their value (git's are git_subcommand_index's).
struct GlobalOptions {
    std::string_view program;
    Words valued;
};
constexpr std::array<std::string_view, 10> DOCKER_GLOBAL_VALUED = {
    "-c", "--context", "-H", "--host", "--config", "-l", "--log-level", "--tlscacert", "--tlscert", "--tlskey"};
constexpr std::array<std::string_view, 18> KUBE_GLOBAL_VALUED = {
    "--context", "-n", "--namespace", "--kubeconfig", "--cluster", "--user", "-s", "--server", "--token",
    "--as", "--as-group", "--request-timeout", "--cache-dir", "--certificate-authority", "--client-certificate",
    "--client-key", "-v", "--v"};
constexpr std::array<std::string_view, 7> HELM_GLOBAL_VALUED = {
    "--kube-context", "-n", "--namespace", "--kubeconfig", "--kube-apiserver", "--kube-as-user", "--kube-token"};
constexpr std::array<std::string_view, 3> GH_GLOBAL_VALUED = {"-R", "--repo", "--hostname"};
constexpr std::array<std::string_view, 12> NPM_GLOBAL_VALUED = {
    "--prefix", "-C", "--registry", "--userconfig", "--globalconfig", "--cache", "-w", "--workspace", "--loglevel",
    "--tag", "--otp", "--access"};
constexpr std::array<std::string_view, 2> CARGO_GLOBAL_VALUED = {"--config", "-Z"};
constexpr std::array<GlobalOptions, 11> GLOBAL_OPTIONS = {{
    {"docker", DOCKER_GLOBAL_VALUED},
    {"podman", DOCKER_GLOBAL_VALUED},
    {"kubectl", KUBE_GLOBAL_VALUED},
    {"oc", KUBE_GLOBAL_VALUED},
    {"helm", HELM_GLOBAL_VALUED},
    {"gh", GH_GLOBAL_VALUED},
    {"aws", AWS_GLOBAL_VALUED},
    {"npm", NPM_GLOBAL_VALUED},
    {"pnpm", NPM_GLOBAL_VALUED},
    {"cargo", CARGO_GLOBAL_VALUED},
    {"terraform", {}},
}};

constexpr std::array<std::string_view, 4> UVX_VALUED = {"--from", "--with", "-p", "--python"};
constexpr std::array<std::string_view, 2> PIPX_VALUED = {"--spec", "--python"};

using support::starts_with;

// ---- The walk --------------------------------------------------------------------------

// The forms of each text the walker read, by the text's number, and the
// read-only judgement of every stage judged.
struct Lists {
    std::vector<std::vector<std::string>> visible_parts;
    std::vector<std::vector<std::string>> normal_parts;
    std::vector<std::string> visible;
    std::vector<std::string> normal;
    std::vector<bool> reads;
};

std::string whole_line(std::string_view text) { return support::join(support::split_white_space(text), " "); }

bool runs_unseen_code(const std::vector<std::string>& normal) {
    if (normal.empty()) return false;
    const std::string& program = normal[0];
    if (program == "eval" || program == "source" || program == ".") return true;
    // A shell given a substitution as its script runs what that command prints.
    if (runs_printed_script(program, std::span<const std::string>(normal).subspan(1))) return true;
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

// The forms of an rm stage (`normal` from its program on) with its options
// written one way, so that a rule's "rm -rf x" meets every spelling of the
// same delete: options in any order, split or long, before or after the
// operands, with "--", and an operand without its trailing slashes or
// leading "./". Each operand gives "rm -rf x" (recursive and forced),
// "rm -r x" or "rm -f x"; a recursive delete of the whole disk or home gives
// "rm -rf <target>" whether forced or not.
std::vector<std::string> deletion_forms(const std::vector<std::string>& normal) {
    bool recursive = false;
    bool force = false;
    bool options = true;
    std::vector<std::string_view> operands;
    for (std::size_t index = 1; index < normal.size(); ++index) {
        std::string_view word = normal[index];
        if (options && word == "--") {
            options = false;
            continue;
        }
        if (options && word.starts_with("--")) {
            recursive = recursive || word == "--recursive";
            force = force || word == "--force";
            continue;
        }
        if (options && word.size() > 1 && word.starts_with('-')) {
            recursive = recursive || word.find_first_of("rR") != std::string_view::npos;
            force = force || word.find('f') != std::string_view::npos;
            continue;
        }
        operands.push_back(word);
    }
    std::vector<std::string> forms;
    const std::string flags = std::string(recursive ? "r" : "") + (force ? "f" : "");
    for (std::string_view word : operands) {
        while (word.size() > 1 && word.ends_with('/')) word.remove_suffix(1);
        while (word.size() > 2 && word.starts_with("./")) word.remove_prefix(2);
        if (word == "/") word = "";
        bool wipe = false;
        for (const WipeTarget& target : WIPE_TARGETS) {
            if (word != target.written || !recursive) continue;
            forms.push_back("rm -rf " + std::string(target.target));
            wipe = true;
        }
        if (!wipe && !flags.empty() && !word.empty()) forms.push_back("rm -" + flags + " " + std::string(word));
    }
    return forms;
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

std::vector<std::string> runs_finally(const std::vector<std::string>& argv) {
    std::vector<std::string> words = argv;
    for (int round = 0; round < 4; ++round) {
        words = strip(words);
        if (words.empty()) return {};
        std::vector<std::string> inner = inner_words(words);
        if (inner.empty()) break;
        words = std::move(inner);
    }
    return words;
}

std::vector<std::string> normal_prog(const std::vector<std::string>& argv) {
    std::vector<std::string> words = runs_finally(argv);
    if (words.empty()) return {};
    words[0] = normal_name(words[0]);
    return words;
}

namespace {

// The words with the program's own options that stand before its subcommand
// (docker --context x, git -C ., kubectl -n ns, aws --profile p) moved behind
// the subcommand's words, so that a phrase of the program and its subcommand
// meets the command however the options are placed.
std::vector<std::string> subcommand_first(std::vector<std::string> words) {
    if (words.size() < 3 || !starts_with(words[1], "-")) return words;
    const std::vector<std::string> args(words.begin() + 1, words.end());
    std::size_t index = 0;
    if (words[0] == "git") {
        index = git_subcommand_index(args);
    } else {
        const auto row = std::find_if(GLOBAL_OPTIONS.begin(), GLOBAL_OPTIONS.end(),
                                      [&](const GlobalOptions& entry) { return entry.program == words[0]; });
        if (row == GLOBAL_OPTIONS.end()) return words;
        while (index < args.size() && starts_with(args[index], "-")) {
            index += contains(row->valued, args[index]) ? 2 : 1;
        }
    }
    if (index == 0 || index >= args.size()) return words;
    std::vector<std::string> moved{words[0]};
    moved.insert(moved.end(), args.begin() + static_cast<std::ptrdiff_t>(index), args.end());
    moved.insert(moved.end(), args.begin(), args.begin() + static_cast<std::ptrdiff_t>(index));
    return moved;
}

// The normal words of a command (wrappers stripped or not): the program
// under its normal name, its subcommand first, and for a git push that
// forces in any of git's spellings (-fu, --forc, +main, --force-with-lease)
// "--force" right after "push", as a rule names a forced push.
std::vector<std::string> normal_words(const std::vector<std::string>& words) {
    std::vector<std::string> normal = subcommand_first(normal_prog(words));
    if (normal.size() > 2 && normal[0] == "git" && normal[1] == "push" && normal[2] != "--force" &&
        push_forces(std::vector<std::string>(normal.begin() + 2, normal.end()))) {
        normal.insert(normal.begin() + 2, "--force");
    }
    return normal;
}

// The commands a stage runs that no shell reads, in order: those of find's
// -exec options ("{}" and their "+" left out), those its program carries by
// option (tar -I, rsync -e), and those xargs runs on the items the line shows it.
std::vector<std::vector<std::string>> run_commands(const ReadStage& stage, const std::vector<std::string>& normal) {
    std::vector<std::vector<std::string>> commands;
    if (normal.empty()) return commands;
    const std::string& program = normal[0];
    const std::vector<std::string> args(normal.begin() + 1, normal.end());
    if (program == "find") {
        for (std::vector<std::string>& command : find_commands(args)) {
            std::erase_if(command, [](const std::string& word) { return word == "{}" || word == "+"; });
            if (!command.empty()) commands.push_back(std::move(command));
        }
    }
    if (may_carry_commands(program)) {
        for (CarriedCommand& carried : carried_commands(program, args)) {
            if (!carried.through_shell && !carried.words.empty()) commands.push_back(std::move(carried.words));
        }
    }
    commands.insert(commands.end(), stage.fed_commands.begin(), stage.fed_commands.end());
    return commands;
}

// Adds the forms of one stage the walker read to `lists`.
void view_stage(const ReadStage& stage, const std::optional<std::string>& context, std::string_view command,
                Lists& lists) {
    const std::vector<std::string>& words = stage.argv;
    const std::vector<std::string> stripped = strip(words);
    if (stripped.empty()) return;
    // A shell's script the walker read is a text of its own, whose stages
    // follow; eval's line is kept whole as well, for what its words make.
    if (stage.inner > 0 && stage_script(stripped) && prog(stripped.front()) != "eval") return;

    // The normal words are those the walker judged, with the values it knew.
    const std::vector<std::string> normal = normal_words(strip(stage.words()));
    const std::string program = normal.empty() ? std::string() : normal[0];
    // The words the shell splits from an unquoted value give a form of their own.
    if (!stage.split.empty()) {
        const std::vector<std::string> split = normal_words(strip(stage.split));
        if (!split.empty()) {
            lists.normal.push_back(support::join(masked(split, split[0]), " "));
            if (split[0] == "rm") {
                for (std::string& form : deletion_forms(split)) lists.normal.push_back(std::move(form));
            }
        }
    }

    if (program == "rm") {
        for (std::string& form : deletion_forms(normal)) lists.normal.push_back(std::move(form));
    }
    if (runs_unseen_code(normal)) {
        lists.visible.push_back(whole_line(command));
        lists.reads.push_back(false);
    }
    for (const std::vector<std::string>& run : run_commands(stage, normal)) {
        const std::vector<std::string> run_normal = normal_words(run);
        if (run_normal.empty()) continue;
        lists.visible.push_back(support::join(masked(run_normal, run_normal[0]), " "));
    }

    std::vector<std::string> visible_words;
    if (stripped.size() <= words.size() &&
        std::equal(stripped.begin(), stripped.end(), words.end() - static_cast<std::ptrdiff_t>(stripped.size()))) {
        visible_words.assign(words.begin(), words.end() - static_cast<std::ptrdiff_t>(stripped.size()));
    }
    for (std::string& word : masked(stripped, program)) visible_words.push_back(std::move(word));
    std::vector<std::string> normal_form = masked(normal, program);

    if (context && KUBE_PROGRAMS.contains(program)) {
        const std::vector<std::string> args(normal.begin() + 1, normal.end());
        if (!opt(args, {"--context", "--kube-context"})) {
            normal_form.push_back(program == "helm" ? "--kube-context" : "--context");
            normal_form.push_back(*context);
        }
    }

    const std::string separator = KEPT_SEPARATORS.contains(stage.sep_after) ? stage.sep_after : ";";
    if (stage.text >= lists.visible_parts.size()) {
        lists.visible_parts.resize(stage.text + 1);
        lists.normal_parts.resize(stage.text + 1);
    }
    if (program == "cd") {
        lists.reads.push_back(true);
        add_part(lists.visible_parts[stage.text], support::join(visible_words, " "), separator);
        return;
    }
    lists.reads.push_back(stage_reads_only(normal, stage.writes));
    for (const std::string& target : stage.writes) {
        visible_words.push_back(">");
        visible_words.push_back(target);
    }
    add_part(lists.visible_parts[stage.text], support::join(visible_words, " "), separator);
    add_part(lists.normal_parts[stage.text], support::join(normal_form, " "), separator);
}

// The kube context among the actions: the first non-empty "context" detail.
std::optional<std::string> kube_context(std::span<const Action> actions) {
    for (const Action& action : actions) {
        const std::string* name = action.detail.text("context");
        if (name != nullptr && !name->empty()) return *name;
    }
    return std::nullopt;
}

}  // namespace

RuleView rule_view(const ShellReading& reading, std::span<const Action> actions) {
    const std::string& command = reading.command;
    if (support::trim(command).empty()) return {};
    // A line a Windows shell read is viewed as POSIX text, as the walker reads that.
    if (!reading.posix) return rule_view(command, actions);
    const std::optional<std::string> context = kube_context(actions);
    const std::string viewed = support::cut_code_points(command, PARSE_MAX);
    Lists lists;
    for (const ReadStage& stage : reading.stages) {
        support::checkpoint();
        view_stage(stage, context, viewed, lists);
    }
    for (std::size_t text = 0; text < lists.visible_parts.size(); ++text) {
        if (!lists.visible_parts[text].empty()) lists.visible.push_back(joined_parts(lists.visible_parts[text]));
        if (!lists.normal_parts[text].empty()) lists.normal.push_back(joined_parts(lists.normal_parts[text]));
    }
    // What a reader bound left unread is still searched, in the line as written.
    if (!reading.whole) lists.visible.push_back(whole_line(viewed));
    RuleView result;
    for (const std::vector<std::string>* forms : {&lists.visible, &lists.normal}) {
        for (const std::string& form : *forms) {
            if (!form.empty() && std::find(result.forms.begin(), result.forms.end(), form) == result.forms.end()) {
                result.forms.push_back(form);
            }
        }
    }
    if (result.forms.empty()) result.forms.push_back(std::string(command));
    result.read_only = !lists.reads.empty() &&
                       std::all_of(lists.reads.begin(), lists.reads.end(), [](bool reads) { return reads; });
    return result;
}

RuleView rule_view(std::string_view command, std::span<const Action> actions) {
    if (support::trim(command).empty()) return {};
    ShellReading reading;
    reading.command = std::string(command);
    shell_actions(command, Context("", "/", ""), 0, "posix", &reading);
    return rule_view(reading, actions);
}

}  // namespace quelt_local::resources
