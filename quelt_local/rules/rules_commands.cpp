#include "quelt_local/rules/rules_commands.h"

#include <algorithm>
#include <iterator>

#include "contracts/service.h"
#include "quelt_local/resources/publishing.h"
#include "quelt_local/resources/shell_names.h"
#include "quelt_local/resources/shell_variables.h"
#include "quelt_local/resources/shell_walker.h"
#include "quelt_local/resources/stage_dispatcher.h"
#include "quelt_local/resources/tables.h"
#include "quelt_local/resources/wrappers.h"
#include "quelt_local/rules/rules.h"
#include "quelt_local/rules/rules_code.h"
#include "quelt_local/rules/rules_shell.h"
#include "quelt_local/rules/rules_tables.h"
#include "quelt_local/rules/rules_text.h"
#include "quelt_local/rules/rules_windows.h"
#include "quelt_local/rules/site_patterns.h"
#include "support/deadline.h"
#include "support/text.h"

namespace quelt_local::rules {

namespace {

constexpr site::Piece PRODUCT_NAME_PIECES[] = {
    {R"re((?<![\w.-])(?:quelt(?:\.exe)?|quelt_local|quelt-agent(?:-[0-9a-f]{8})?(?:\.service)?|)re", false},
    {contracts::LABEL, true},
    {R"re((?:\.[0-9a-f]{8})?)(?![\w.-]))re", false},
};
constexpr auto PRODUCT_NAME_TEXT = site::pattern_text<site::pattern_size(PRODUCT_NAME_PIECES)>(PRODUCT_NAME_PIECES);

// A word that no real command-line word holds: one taken from the command's input.
constexpr std::string_view UNKNOWN_WORD{"\0unknown", 8};
// A word whose value the command sets only when it runs (a variable without a known value).
constexpr std::string_view UNKNOWN_VALUE{"\0value", 6};
// Words tried in place of words from input or known only when the line runs,
// in order: the changing subcommands and actions, and the subcommands whose
// actions change the product.
constexpr std::string_view GUESSES[] = {"uninstall", "add", "stop", "rules", "service"};
// Unknown words of one command tried one at a time; past them only the
// guess in every unknown place is tried.
constexpr std::size_t MAX_GUESSED_WORDS = 8;
// schtasks verbs that change tasks.
constexpr std::string_view SCHTASKS_WRITE[] = {"/create", "/delete", "/run", "/end", "/change"};
// Texts piped into shells that one statement judges in full; past them only
// a shell that ends its pipeline is judged (its text holds all the others).
constexpr std::size_t MAX_PIPED_TEXTS = 16;

constexpr std::string_view KEYCHAIN = "reads or changes Quelt's device secret in the Keychain";
constexpr std::string_view SERVICE_MANAGER = "stops or changes the Quelt background agent";
constexpr std::string_view TASK_SCHEDULER = "stops or changes the Quelt background agent (Task Scheduler)";
constexpr std::string_view CREDENTIAL_MANAGER =
    "reads or changes Quelt's device secret in the Windows Credential Manager";
constexpr std::string_view PROCESS_KILLER = "stops the Quelt background agent";

bool names_agent(const std::string& word) {
    if (word.find("quelt") == std::string::npos) return false;
    const std::string valid = support::make_valid_utf8(word);
    return patterns::PRODUCT_NAME.search(valid).has_value();
}

bool holds_word(std::span<const std::string> words, std::string_view wanted) {
    return std::find(words.begin(), words.end(), wanted) != words.end();
}

// A text nested one level deeper: parsed below the depth limit, else searched.
std::optional<std::string> nested_hit(std::string_view text, int depth) {
    if (depth < MAX_COMMAND_DEPTH) return quelt_command_hit(text, depth + 1);
    return reason_unless_files(text_hit(text, "", false));
}

// Whether a word's value is known only when the command runs: it refers to
// a variable without a known value, or holds a command substitution.
bool unknown_at_reading(const std::string& word) {
    return resources::has_unresolved_var(word) || word.find("$(") != std::string::npos ||
           word.find('`') != std::string::npos;
}

bool marker(const std::string& word) { return word == UNKNOWN_WORD || word == UNKNOWN_VALUE; }

// The subcommand text of marked words: the known words up to the first
// unknown one, then what stands for that one.
std::string from_input(const std::vector<std::string>& marked) {
    const auto unknown = std::find_if(marked.begin(), marked.end(), marker);
    std::vector<std::string> words(marked.begin(), unknown);
    words.emplace_back(unknown != marked.end() && *unknown == UNKNOWN_VALUE ? UNKNOWN_AT_READING : FROM_INPUT);
    return support::join(words, " ");
}

// Whether a stage's words hold anything the free-text check could find beyond
// the data folder: the product's name or its install host.
bool may_name_product(const resources::Stage& stage) {
    return std::any_of(stage.argv.begin(), stage.argv.end(), [](const std::string& word) {
        return support::ascii_lower(word).find("quelt") != std::string::npos ||
               word.find(site::install_host()) != std::string::npos;
    });
}

// For each stage of a statement, whether a stage of the plain-pipe chain that
// feeds it names the product; worked out once per statement, when a shell is
// piped into.
class PipedChains {
public:
    explicit PipedChains(std::span<const resources::Stage> stages) : named_before_(stages.size(), false) {
        bool named = false;
        for (std::size_t index = 0; index < stages.size(); ++index) {
            const bool joined = index > 0 && stages[index - 1].sep_after == "|";
            if (!joined) named = false;
            named_before_[index] = named;
            if (may_name_product(stages[index])) named = true;
        }
    }
    bool named_before(std::size_t index) const { return named_before_[index]; }

private:
    std::vector<bool> named_before_;
};

std::optional<std::string> product_reason(const std::optional<std::string>& subcommand) {
    if (!subcommand) return std::nullopt;
    return changes_quelt_reason(*subcommand);
}

}  // namespace

namespace patterns {
constinit const support::Regex PRODUCT_NAME{PRODUCT_NAME_TEXT.text};
}  // namespace patterns

std::optional<std::string> changes_quelt_unknown(const std::vector<std::string>& args,
                                                 const std::optional<std::string>& placeholder) {
    std::vector<std::string> marked;
    marked.reserve(args.size() + 1);
    for (const std::string& word : args) {
        if (placeholder && !placeholder->empty() && word.find(*placeholder) != std::string::npos) {
            marked.emplace_back(UNKNOWN_WORD);
        } else if (unknown_at_reading(word)) {
            marked.emplace_back(UNKNOWN_VALUE);
        } else {
            marked.push_back(word);
        }
    }
    if (placeholder && placeholder->empty()) marked.emplace_back(UNKNOWN_WORD);
    if (std::none_of(marked.begin(), marked.end(), marker)) return changes_quelt(args);
    // An unknown word may come to nothing (an empty unquoted value), to a
    // value of the option or positional that takes it, or to any subcommand:
    // the line changes the product when one of these readings does. Tried:
    // every unknown word as a value, then gone; then each unknown word as
    // one of the guesses with the others as values or gone; then all of
    // them as the same guess.
    std::vector<std::string> as_values = marked;
    std::replace_if(as_values.begin(), as_values.end(), marker, std::string(UNKNOWN_WORD));
    std::vector<std::string> gone;
    std::copy_if(marked.begin(), marked.end(), std::back_inserter(gone),
                 [](const std::string& word) { return !marker(word); });
    const auto change_of = [](const std::vector<std::string>& words) {
        return words.empty() ? std::nullopt : read_product_command(words, UNKNOWN_WORD).change;
    };
    for (const std::vector<std::string>* words : {&as_values, &gone}) {
        if (std::optional<std::string> subcommand = change_of(*words)) {
            if (subcommand->find('\0') == std::string::npos) return subcommand;
            return from_input(marked);
        }
    }
    std::size_t tried = 0;
    for (std::size_t unknown = 0; unknown < marked.size() && tried < MAX_GUESSED_WORDS; ++unknown) {
        if (!marker(marked[unknown])) continue;
        ++tried;
        for (const std::string_view guess : GUESSES) {
            for (const bool others_gone : {false, true}) {
                std::vector<std::string> guessed;
                for (std::size_t index = 0; index < marked.size(); ++index) {
                    if (index == unknown) {
                        guessed.emplace_back(guess);
                    } else if (!marker(marked[index])) {
                        guessed.push_back(marked[index]);
                    } else if (!others_gone) {
                        guessed.emplace_back(UNKNOWN_WORD);
                    }
                }
                if (change_of(guessed)) return from_input(marked);
            }
        }
    }
    for (const std::string_view guess : GUESSES) {
        std::vector<std::string> guessed = marked;
        std::replace_if(guessed.begin(), guessed.end(), marker, std::string(guess));
        if (change_of(guessed)) return from_input(marked);
    }
    return std::nullopt;
}

bool schtasks_read_only(std::span<const std::string> args) {
    bool query = false;
    for (const std::string& word : args) {
        if (!word.starts_with('/')) continue;
        const std::string verb = support::lower(word);
        if (verb == "/query") query = true;
        if (std::find(std::begin(SCHTASKS_WRITE), std::end(SCHTASKS_WRITE), verb) != std::end(SCHTASKS_WRITE)) {
            return false;
        }
    }
    return query;
}

std::optional<std::string> scan_stages(std::span<const resources::Stage> stages, int depth, bool nested_read) {
    struct Entry {
        std::size_t stage;
        RunCommand command;
    };
    std::vector<Entry> entries;
    for (std::size_t index = 0; index < stages.size(); ++index) {
        for (RunCommand& command : runs(stages[index].argv)) {
            // What a package runner runs (npx, uvx, uv run, pipx run ...), in every reading the readers give.
            if (!command.argv.empty()) {
                const std::string runner = resources::prog(command.argv.front());
                if (resources::runs_packages(runner)) {
                    const std::span<const std::string> words(command.argv);
                    for (std::vector<std::string>& target : resources::runner_targets(runner, words.subspan(1))) {
                        entries.push_back({index, RunCommand{std::move(target), command.placeholder}});
                    }
                }
            }
            entries.push_back({index, std::move(command)});
        }
    }
    std::size_t piped_texts = 0;
    std::optional<PipedChains> chains;
    for (const Entry& entry : entries) {
        support::checkpoint();
        const std::vector<std::string>& argv = entry.command.argv;
        if (argv.empty()) continue;
        const std::string prog = support::lower(base_name(argv.front()));
        const std::span<const std::string> args = std::span<const std::string>(argv).subspan(1);

        if (!nested_read) {
            if (std::optional<std::string> script = resources::stage_script(argv)) {
                if (std::optional<std::string> reason = nested_hit(*script, depth)) return reason;
            }
        }
        const std::size_t index = entry.stage;
        // A shell fed a here-string runs it as its script (`bash <<< 'x'`).
        if (SHELLS.contains(prog) && stages[index].here_string) {
            if (std::optional<std::string> reason = nested_hit(stages[index].here_string_word, depth)) return reason;
        }
        if (SHELLS.contains(prog) && index > 0 && stages[index - 1].sep_after == "|") {
            if (!chains) chains.emplace(stages);
            const bool ends_pipeline = index + 1 == stages.size() || stages[index].sep_after != "|";
            if (chains->named_before(index) && (piped_texts < MAX_PIPED_TEXTS || ends_pipeline)) {
                ++piped_texts;
                if (std::optional<std::string> reason = piped_shell_hit(stages, index)) return reason;
            }
        }
        // An interpreter's code (python3 -c, perl -e, node --eval=, a script's
        // words) runs the product's command as a string of its own
        // (os.system("quelt uninstall --yes")): the free-text search reads
        // each of its words.
        if (resources::tables::INTERP.contains(resources::interp_key(prog))) {
            for (const std::string& word : args) {
                if (std::optional<std::string> reason = reason_unless_files(text_hit(word, "", false))) return reason;
            }
        }
        if (prog == "quelt" || prog == "quelt.exe") {
            const std::vector<std::string> words(args.begin(), args.end());
            if (std::optional<std::string> reason = product_reason(changes_quelt_unknown(words, entry.command.placeholder))) {
                return reason;
            }
        }
        if (holds_word(args, "-m")) {
            const auto module = std::find(args.begin(), args.end(), "quelt_local");
            if (module != args.end()) {
                const std::vector<std::string> words(module + 1, args.end());
                if (std::optional<std::string> reason =
                        product_reason(changes_quelt_unknown(words, entry.command.placeholder))) {
                    return reason;
                }
            }
        }
        if (runs_installer(prog, args)) return std::string(INSTALLER_REASON);
        if (prog == "security" && holds_word(args, "quelt") && holds_word(args, "-s")) return std::string(KEYCHAIN);
        const bool names = std::any_of(args.begin(), args.end(), names_agent);
        if ((prog == "launchctl" || prog == "systemctl") && names) return std::string(SERVICE_MANAGER);
        if ((prog == "schtasks" || prog == "schtasks.exe") && names && !schtasks_read_only(args)) {
            return std::string(TASK_SCHEDULER);
        }
        if ((prog == "cmdkey" || prog == "cmdkey.exe") &&
            std::any_of(args.begin(), args.end(),
                        [](const std::string& word) { return support::lower(word).find("quelt") != std::string::npos; })) {
            return std::string(CREDENTIAL_MANAGER);
        }
        if ((prog == "pkill" || prog == "killall") &&
            std::any_of(args.begin(), args.end(),
                        [](const std::string& word) { return !word.starts_with('-') && names_agent(word); })) {
            return std::string(PROCESS_KILLER);
        }
    }
    return std::nullopt;
}

std::optional<std::string> quelt_command_hit(std::string_view command, int depth) {
    if (resources::use_windows(command, std::nullopt)) {
        if (std::optional<std::string> reason = quelt_hit(command, depth)) return reason;
    }
    const CommandBodies split = heredoc_bodies(command);
    // Read once with values as one word, and, when the text refers to
    // values, once more with them split as the shell splits them unquoted.
    for (const bool split_values : {false, true}) {
        if (split_values && command.find('$') == std::string_view::npos) break;
        resources::ShellNames names;
        resources::KnownVariables known;
        for (const std::string& statement : shell_statements(split.clean)) {
            support::checkpoint();
            const std::vector<resources::Stage> stages = resources::read_stages(statement, names, known, split_values);
            if (std::optional<std::string> reason = scan_stages(stages, depth)) return reason;
        }
    }
    for (const std::string& body : split.bodies) {
        if (split.data.contains(body) || support::trim(body).empty()) continue;
        if (std::optional<std::string> reason = nested_hit(body, depth)) return reason;
    }
    return std::nullopt;
}

namespace {

// A word of the walker's stages as the stage reader writes it: the walker
// stands each command substitution in for with a placeholder, whose value is
// known only when the line runs.
std::string as_read(const std::string& word) {
    if (word.find(resources::SUBST_PLACEHOLDER) == std::string::npos) return word;
    return support::replace_all(word, resources::SUBST_PLACEHOLDER, "$()");
}

// Whether a stage's words run a shell, itself or through a command that runs another ("exec sh", "env bash").
bool names_shell(const std::vector<std::string>& words) {
    return std::any_of(words.begin(), words.end(), [](const std::string& word) {
        return SHELLS.contains(support::lower(base_name(word)));
    });
}

// The product-command finding of the stages the walker read, each text
// scanned alone; with `split`, a stage's words as the shell splits them. A
// shell an output substitution feeds ("a > >(sh)", "a | tee >(sh)") is
// scanned after a copy of the pipe chain whose output it reads, as a piped
// shell is. Past an allowance of copied stages (as many as the walker read)
// `spent` is set and nothing is found: the caller then reads the text whole.
std::optional<std::string> scan_read_stages(const resources::ShellReading& reading, bool split, bool& spent) {
    std::vector<std::vector<resources::Stage>> texts(reading.texts);
    std::vector<int> depths(reading.texts, 0);
    std::vector<std::size_t> places(reading.stages.size(), resources::NOT_FED);  // each stage's place in its text
    std::size_t copies_left = reading.stages.size();
    for (std::size_t at = 0; at < reading.stages.size(); ++at) {
        const resources::ReadStage& read = reading.stages[at];
        resources::Stage stage;
        const std::vector<std::string>& words = split && !read.split.empty() ? read.split : read.words();
        stage.argv.reserve(words.size());
        for (const std::string& word : words) stage.argv.push_back(as_read(word));
        stage.sep_after = read.sep_after;
        stage.writes = read.writes;
        stage.reads = read.reads;
        stage.heredoc = read.heredoc;
        stage.here_string = read.here_string;
        stage.here_string_word = read.here_string_word;
        if (read.text >= texts.size()) continue;
        if (read.output_of < at && places[read.output_of] != resources::NOT_FED && names_shell(stage.argv)) {
            const std::vector<resources::Stage>& from = texts[reading.stages[read.output_of].text];
            std::size_t first = places[read.output_of];
            while (first > 0 && from[first - 1].sep_after == "|") --first;
            const std::size_t count = places[read.output_of] - first + 1;
            if (count > copies_left) {
                spent = true;
                return std::nullopt;
            }
            copies_left -= count;
            std::vector<resources::Stage> chain(from.begin() + static_cast<std::ptrdiff_t>(first),
                                                from.begin() + static_cast<std::ptrdiff_t>(first + count));
            chain.back().sep_after = "|";
            std::vector<resources::Stage>& into = texts[read.text];
            into.insert(into.end(), std::make_move_iterator(chain.begin()), std::make_move_iterator(chain.end()));
        }
        places[at] = texts[read.text].size();
        texts[read.text].push_back(std::move(stage));
        depths[read.text] = read.depth;
    }
    // A shell that reads an input substitution's output ("sh < <(a)", "bash
    // <(a)") is scanned after that text, as a shell piped from it.
    for (const resources::ReadStage& read : reading.stages) {
        if (read.output_to >= places.size() || places[read.output_to] == resources::NOT_FED ||
            read.text >= texts.size() || texts[read.text].empty()) {
            continue;
        }
        const resources::Stage& reader = texts[reading.stages[read.output_to].text][places[read.output_to]];
        // "source <(a)" and ". <(a)" run what the text prints in this shell.
        const bool sources = !reader.argv.empty() && (reader.argv.front() == "source" || reader.argv.front() == ".");
        if (!sources && !names_shell(reader.argv)) continue;
        resources::Stage copy = reader;
        if (sources) copy.argv = {"sh"};
        // Everything the text prints reaches the shell, whichever of its
        // pipelines prints it ("sh < <(echo x; true)"): read as one chain.
        for (resources::Stage& stage : texts[read.text]) stage.sep_after = "|";
        texts[read.text].push_back(std::move(copy));
    }
    for (std::size_t text = 0; text < texts.size(); ++text) {
        support::checkpoint();
        if (std::optional<std::string> reason = scan_stages(texts[text], depths[text], true)) return reason;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> quelt_command_hit(const resources::ShellReading& reading) {
    // A line the Windows reader read (a PowerShell tool's line, whatever its syntax) is judged by the
    // Windows test, and then as POSIX text as well.
    if (!reading.posix) {
        const std::string cut = support::cut_code_points(reading.command, resources::PARSE_MAX);
        if (std::optional<std::string> reason = quelt_hit(cut, 0)) return reason;
        return quelt_command_hit(cut);
    }
    if (!reading.whole || reading.texts == 0) {
        return quelt_command_hit(support::cut_code_points(reading.command, resources::PARSE_MAX));
    }
    if (resources::use_windows(reading.command, std::nullopt)) {
        const std::string cut = support::cut_code_points(reading.command, resources::PARSE_MAX);
        if (std::optional<std::string> reason = quelt_hit(cut, 0)) return reason;
    }
    // The stages of each text the walker read, in the order read; once more
    // with the words the shell splits from unquoted values, when it split any.
    const bool any_split = std::any_of(reading.stages.begin(), reading.stages.end(),
                                       [](const resources::ReadStage& read) { return !read.split.empty(); });
    for (const bool split : {false, true}) {
        if (split && !any_split) break;
        bool spent = false;
        if (std::optional<std::string> reason = scan_read_stages(reading, split, spent)) return reason;
        if (spent) return quelt_command_hit(support::cut_code_points(reading.command, resources::PARSE_MAX));
    }
    return std::nullopt;
}

}  // namespace quelt_local::rules
