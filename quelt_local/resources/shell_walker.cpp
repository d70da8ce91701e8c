#include "quelt_local/resources/shell_walker.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <utility>

#include "quelt_local/resources/addresses.h"
#include "quelt_local/resources/environment_dumps.h"
#include "quelt_local/resources/folder_moves.h"
#include "quelt_local/resources/for_loops.h"
#include "quelt_local/resources/git_repository.h"
#include "quelt_local/resources/heredocs.h"
#include "quelt_local/resources/installs.h"
#include "quelt_local/resources/lexer.h"
#include "quelt_local/resources/operands.h"
#include "quelt_local/resources/pathnorm.h"
#include "quelt_local/resources/secret_variables.h"
#include "quelt_local/resources/shell_names.h"
#include "quelt_local/resources/shell_reading.h"
#include "quelt_local/resources/shell_variables.h"
#include "quelt_local/resources/stage_dispatcher.h"
#include "quelt_local/resources/substitutions.h"
#include "quelt_local/resources/tables.h"
#include "quelt_local/resources/tool_inputs.h"
#include "quelt_local/resources/unreadable_reasons.h"
#include "quelt_local/resources/wrappers.h"
#include "quelt_local/resources/written_scripts.h"
#include "quelt_local/resources/xargs_input.h"
#include "quelt_local/winshell/winshell.h"
#include "support/deadline.h"
#include "support/errors.h"
#include "support/regex.h"
#include "support/shell_words.h"
#include "support/text.h"

namespace quelt_local::resources {

namespace {

// ---- Reasons ------------------------------------------------------------------------------

constexpr std::string_view NOT_PARSED = "the command could not be parsed (";
constexpr std::string_view TOO_MANY_HEREDOCS = "more than 32 heredocs";
constexpr std::string_view SUBSTITUTIONS_TOO_DEEP = "command substitutions nested too deeply to read";
constexpr std::string_view INSTALLS_NOT_READ = "the package installs could not be read (";

static_assert(MAX_HEREDOCS == 32, "the heredoc reason names the limit");

// Output targets that get no write action.
constexpr std::array<std::string_view, 5> STANDARD_STREAMS = {"/dev/null", "/dev/stderr", "/dev/stdout", "/dev/fd/1",
                                                              "/dev/fd/2"};

// Shells whose command text is POSIX shell text off Windows.
constexpr WordSet<3> POSIX_TOOL_SHELLS{{"bash", "sh", "zsh"}};

// Shell words that name a Windows shell.
constexpr WordSet<3> WINDOWS_SHELL_WORDS{{"cmd", "powershell", "windows"}};

// The variables of the agent's temporary folder, tried in this order.
constexpr std::array<std::string_view, 3> TEMP_VARIABLES = {"TMPDIR", "TMP", "TEMP"};

// ---- Test seam ----------------------------------------------------------------------------

thread_local const ScopedWalkProbe::Probe* walk_probe = nullptr;

// ---- Small tests --------------------------------------------------------------------------

bool has_substitution(std::string_view text) {
    if (text.find('`') != std::string_view::npos) return true;
    for (std::size_t at = text.find('('); at != std::string_view::npos; at = text.find('(', at + 1)) {
        if (at > 0 && (text[at - 1] == '$' || text[at - 1] == '<' || text[at - 1] == '>')) return true;
    }
    return false;
}

bool may_install(std::string_view command) {
    // The command less its quotes and backslashes, copied a run at a time
    // (most commands have none, and are searched as they are).
    constexpr std::string_view QUOTING = "'\"\\";
    std::string bare;
    std::string_view searched = command;
    if (command.find_first_of(QUOTING) != std::string_view::npos) {
        bare.reserve(command.size());
        for (std::size_t from = 0; from < command.size();) {
            const std::size_t at = std::min(command.find_first_of(QUOTING, from), command.size());
            bare.append(command.substr(from, at - from));
            from = at + 1;
        }
        searched = bare;
    }
    if (searched.find("python") != std::string_view::npos) return true;
    return std::any_of(tables::INSTALL_PROGRAMS.begin(), tables::INSTALL_PROGRAMS.end(),
                       [searched](std::string_view word) { return searched.find(word) != std::string_view::npos; });
}

bool pipe_separator(std::string_view separator) { return separator == "|" || separator == "|&"; }

bool any_dollar(const std::vector<std::string>& words) {
    return std::any_of(words.begin(), words.end(),
                       [](const std::string& word) { return word.find('$') != std::string::npos; });
}

// The words with their references to known values substituted; a word in
// `literal` (every "$" of it stands for itself) stays as written.
std::vector<std::string> expanded(const std::vector<std::string>& words, const KnownVariables& known,
                                  ExpandedChars& allowance, const std::vector<std::string>& literal = {},
                                  bool written_words = false) {
    std::vector<std::string> out;
    out.reserve(words.size());
    for (const std::string& word : words) {
        if (!literal.empty() && std::find(literal.begin(), literal.end(), word) != literal.end()) {
            out.push_back(word);
        } else {
            out.push_back(expand_known(word, known, '\0', &allowance, written_words));
        }
    }
    return out;
}

bool any_written_word_reference(const std::vector<std::string>& words) {
    return std::any_of(words.begin(), words.end(), [](const std::string& word) {
        return word.find("${") != std::string::npos && written_word_reference(word);
    });
}

// The other reading of a stage whose references to variables not known give
// words of their own (${NOPE:-word}): those words taken for their values.
struct WrittenWordsReading {
    std::vector<std::string> argv;
    std::vector<std::string> stripped;
    std::vector<std::string> writes;
    std::vector<std::string> reads;
};

// Marks the blanks of substituted values while a stage's words are split as the shell splits them.
constexpr char BLANK_MARK = '\x1f';

// The words of a stage as the shell splits them when its references to
// known values that hold blanks are not quoted, or none when no such value
// is substituted. `expanded_words` are the words expanded whole; `split_at`
// tells which of them the splitting cut. The values substituted again to
// find the blanks are charged to `allowance` too.
std::optional<std::vector<std::string>> split_words(const std::vector<std::string>& words,
                                                    const std::vector<std::string>& expanded_words,
                                                    const KnownVariables& known, ExpandedChars& allowance,
                                                    std::vector<bool>& split_at) {
    bool any = false;
    for (std::size_t index = 0; index < words.size() && !any; ++index) {
        any = expanded_words[index] != words[index] &&
              expanded_words[index].find_first_of(" \t\n") != std::string::npos;
    }
    if (!any) return std::nullopt;
    std::vector<std::string> out;
    bool split = false;
    const std::size_t assignments = unsplit_words(expanded_words);
    for (std::size_t index = 0; index < words.size(); ++index) {
        if (index < assignments || expanded_words[index] == words[index]) {
            out.push_back(expanded_words[index]);
            continue;
        }
        const std::string marked = expand_known(words[index], known, BLANK_MARK, &allowance);
        if (marked.find(BLANK_MARK) == std::string::npos) {
            out.push_back(expanded_words[index]);
            continue;
        }
        split = true;
        split_at.resize(words.size(), false);
        split_at[index] = true;
        for (std::string& piece : support::split(marked, std::string_view(&BLANK_MARK, 1))) {
            if (!piece.empty()) out.push_back(std::move(piece));
        }
    }
    if (!split) return std::nullopt;
    return out;
}

std::string without_trailing_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return std::string(text);
}

// Whether a stage exports the variables it assigns: export, and declare,
// typeset or local with the -x option (alone or in a cluster of options).
bool exports_variables(const std::vector<std::string>& argv) {
    if (argv.empty()) return false;
    if (argv.front() == "export") return true;
    if (argv.front() != "declare" && argv.front() != "typeset" && argv.front() != "local") return false;
    return std::any_of(argv.begin() + 1, argv.end(), [](const std::string& word) {
        return word.size() > 1 && word[0] == '-' && word[1] != '-' && word.find('x') != std::string::npos;
    });
}

// `here` with the database settings that an export stage gives the stages
// after it (export PGHOST=db && psql); a value the line cannot tell is dropped.
Context with_exported_settings(const Context& here, const std::vector<std::string>& argv,
                               const KnownVariables& known) {
    Environment environment = here.env();
    bool changed = false;
    for (std::size_t index = 1; index < argv.size(); ++index) {
        const std::string_view word = argv[index];
        const std::string name(word.substr(0, word.find('=')));
        if (!tables::stage_setting(name) || !assigns_variable(argv, name)) continue;
        const auto found = known.find(name);
        if (found != known.end() && !found->second.empty()) {
            environment[name] = found->second;
        } else {
            environment.erase(name);
        }
        changed = true;
    }
    if (!changed) return here;
    return Context(here.host(), here.cwd(), here.home(), here.aws_account(), here.aws_region(), std::move(environment));
}

// The variables known before the first stage: HOME, and the agent's
// temporary folder when its environment names one under a system temporary folder.
KnownVariables seed_variables(const Context& context) {
    KnownVariables known;
    if (!context.home().empty()) known["HOME"] = context.home();
    for (const std::string_view name : TEMP_VARIABLES) {
        const auto found = context.env().find(std::string(name));
        if (found == context.env().end() || found->second.empty()) continue;
        const std::string value = without_trailing_slashes(found->second);
        const std::string folder = value + "/";
        if (std::any_of(tables::TEMP_DIRS.begin(), tables::TEMP_DIRS.end(),
                        [&folder](std::string_view prefix) { return folder.starts_with(prefix); })) {
            known[std::string(name)] = value;
        }
    }
    return known;
}

// Moves the reading's shared folder text (StageFolder) to the folder `next`:
// the text is kept when `next` is a part of it from its start (a cd back
// up), grown when `next` goes on from all of it (a cd further down), and made
// anew otherwise. The stages before keep their part of the text either way.
void move_stage_folder(std::shared_ptr<std::string>& text, std::size_t& length, const std::string& next) {
    const std::string_view whole(*text);
    if (next.size() <= whole.size() && whole.substr(0, next.size()) == next) {
        length = next.size();
        return;
    }
    if (length == whole.size() && std::string_view(next).substr(0, whole.size()) == whole) {
        text->append(next, whole.size());
        length = next.size();
        return;
    }
    text = std::make_shared<std::string>(next);
    length = next.size();
}

// The working folder of the stages that own the nested texts: each nested
// text is read in the folder of the stage it came from. `counts[i]` is the
// number of nested texts stage i owns, in order, and `folder_of[i]` the place
// of its folder in `folders`. When the counts do not add up to `total` (the
// owners cannot be told apart), the texts are read in the one folder every
// candidate stage shares, or else in the call's own folder.
std::vector<const std::string*> owner_folders(const std::vector<std::size_t>& counts, std::size_t total,
                                              const std::vector<std::size_t>& folder_of,
                                              const std::vector<std::string>& folders, const std::string& fallback,
                                              bool reliable) {
    std::size_t sum = 0;
    for (const std::size_t count : counts) sum += count;
    std::vector<const std::string*> out;
    out.reserve(total);
    if (reliable && sum == total) {
        for (std::size_t index = 0; index < counts.size(); ++index) {
            for (std::size_t copy = 0; copy < counts[index]; ++copy) out.push_back(&folders[folder_of[index]]);
        }
        return out;
    }
    const std::string* shared = nullptr;
    bool same = true;
    for (std::size_t index = 0; index < counts.size(); ++index) {
        if (counts[index] == 0 && sum != 0) continue;
        const std::string& folder = folders[folder_of[index]];
        if (shared == nullptr) {
            shared = &folder;
        } else if (shared != &folder && *shared != folder) {
            same = false;
        }
    }
    out.assign(total, same && shared != nullptr ? shared : &fallback);
    return out;
}

// For each substitution of a line that `marked` marks, the place in the kept
// reading of the written stage holding it, when each stage's placeholders
// tell which stage holds which substitution (`logged_of` empty when no
// reading is kept). NOT_FED for the others.
std::vector<std::size_t> holding_stages(const std::vector<std::size_t>& counts, const std::vector<bool>& marked,
                                        const std::vector<std::size_t>& logged_of, bool reliable) {
    std::vector<std::size_t> out(marked.size(), NOT_FED);
    std::size_t sum = 0;
    for (const std::size_t count : counts) sum += count;
    if (!reliable || sum != marked.size() || logged_of.size() != counts.size()) return out;
    std::size_t next = 0;
    for (std::size_t stage = 0; stage < counts.size(); ++stage) {
        for (std::size_t copy = 0; copy < counts[stage]; ++copy, ++next) {
            if (marked[next]) out[next] = logged_of[stage];
        }
    }
    return out;
}

bool any_unresolved(const std::vector<Action>& actions) {
    // A reason text that is not empty (or a true flag) marks an unresolved action.
    return std::any_of(actions.begin(), actions.end(),
                       [](const Action& action) { return action.detail.has(detail_key::UNRESOLVED); });
}

void append(std::vector<Action>& out, std::vector<Action>&& more) {
    out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// The actions of one walk, at most MAX_LINE_ACTIONS of them: what would pass
// the bound is dropped and the walk stops reading. The walk also stops after
// MAX_LINE_STAGES stages, however few actions they gave.
class BoundedActions {
public:
    // Room for the actions `stages` stages commonly give, within the bound.
    void expect(std::size_t stages) { out_.reserve(std::min(MAX_LINE_ACTIONS, 2 * stages + 2)); }

    bool full() const { return full_; }

    void add(Action&& action) {
        if (out_.size() >= MAX_LINE_ACTIONS) {
            full_ = true;
            return;
        }
        out_.push_back(std::move(action));
    }

    void add(std::vector<Action>&& more) {
        const std::size_t room = MAX_LINE_ACTIONS - out_.size();
        if (more.size() > room) {
            more.erase(more.begin() + static_cast<std::ptrdiff_t>(room), more.end());
            full_ = true;
        }
        append(out_, std::move(more));
    }

    // Stops the reading without dropping anything (too many stages to read).
    void stop() { full_ = true; }

    const std::vector<Action>& actions() const { return out_; }
    std::vector<Action> take() { return std::move(out_); }

private:
    std::vector<Action> out_;
    bool full_ = false;
};

// ---- Windows-syntax signs -------------------------------------------------------------------

bool drive_letter_sign(std::string_view text) {
    if (text.find('\\') == std::string_view::npos) return false;
    const std::u32string characters = support::to_code_points(text);
    for (std::size_t at = 1; at + 1 < characters.size(); ++at) {
        if (characters[at] != U':' || characters[at + 1] != U'\\') continue;
        if (!support::is_alpha(characters[at - 1])) continue;
        if (at == 1 || !support::is_alnum(characters[at - 2])) return true;
    }
    return false;
}

bool environment_sign(std::string_view text) {
    if (text.find_first_of("%$") == std::string_view::npos) return false;
    const std::string lowered = support::lower(text);
    return std::any_of(tables::WIN_ENV.begin(), tables::WIN_ENV.end(),
                       [&lowered](std::string_view entry) { return lowered.find(entry) != std::string::npos; });
}

bool upper_case_letter(char32_t character) {
    const std::string one = support::encode_utf8(character);
    return support::is_alpha(character) && support::upper(one) == one && support::lower(one) != one;
}

bool verb_noun(std::string_view word) {
    const std::size_t dash = word.find('-');
    if (dash == std::string_view::npos || !tables::WIN_VERBS.contains(word.substr(0, dash))) return false;
    const std::u32string noun = support::to_code_points(word.substr(dash + 1));
    if (noun.empty() || !upper_case_letter(noun.front())) return false;
    return std::all_of(noun.begin(), noun.end(), [](char32_t character) { return support::is_alpha(character); });
}

// The four command words of cmd.exe with the words that may follow them.
bool fixed_pair(std::string_view word, std::string_view next) {
    static constexpr std::string_view CMD_NEXT[] = {"/c", "/k", "/d"};
    static constexpr std::string_view REG_NEXT[] = {"add", "delete", "query", "save", "export", "import"};
    static constexpr std::string_view SC_NEXT[] = {"query", "queryex", "start", "stop", "create", "config", "delete"};
    static constexpr std::string_view NET_NEXT[] = {"start", "stop", "use", "user", "localgroup", "view", "share"};
    const auto in = [next](std::span<const std::string_view> words) { return contains(words, next); };
    if (word == "cmd") return in(CMD_NEXT);
    if (word == "reg") return in(REG_NEXT);
    if (word == "sc" || word == "sc.exe") return in(SC_NEXT);
    if (word == "net" || word == "net1") return in(NET_NEXT);
    return false;
}

bool word_signs(std::string_view text) {
    std::string spaced(text);
    std::replace_if(
        spaced.begin(), spaced.end(),
        [](char character) { return std::string_view(";|&()").find(character) != std::string_view::npos; }, ' ');
    const std::vector<std::string> words = support::split_white_space(spaced);
    for (std::size_t index = 0; index < words.size(); ++index) {
        const std::string next = index + 1 < words.size() ? support::lower(words[index + 1]) : std::string();
        std::string_view word = words[index];
        constexpr std::string_view STRIPPED = "\"'`{}";
        while (!word.empty() && STRIPPED.find(word.front()) != std::string_view::npos) word.remove_prefix(1);
        while (!word.empty() && STRIPPED.find(word.back()) != std::string_view::npos) word.remove_suffix(1);
        const std::string lowered = support::lower(word);
        if (tables::WIN_PROGS.contains(lowered)) return true;
        if (tables::CMD_DELETERS.contains(lowered) && next.starts_with("/") &&
            support::code_point_length(next) <= 3) {
            return true;
        }
        if (fixed_pair(lowered, next)) return true;
        if (verb_noun(word)) return true;
    }
    return false;
}

// Words one stage's brace lists may make.
constexpr std::size_t MAX_BRACE_WORDS = 64;

// The words of a stage with its brace lists expanded as the shell expands
// them (empty words dropped); none when no word holds a list, or when they
// would make more than MAX_BRACE_WORDS words.
std::optional<std::vector<std::string>> brace_expanded(const std::vector<std::string>& argv) {
    std::vector<std::string> words;
    bool expanded = false;
    for (const std::string& word : argv) {
        if (word.find('{') == std::string::npos || word.find(',') == std::string::npos) {
            words.push_back(word);
            continue;
        }
        std::vector<std::string> made = support::brace_expansions(word, MAX_BRACE_WORDS);
        expanded = expanded || made.size() > 1 || made.front() != word;
        for (std::string& one : made) {
            if (!one.empty()) words.push_back(std::move(one));
        }
        if (words.size() > MAX_BRACE_WORDS) return std::nullopt;
    }
    if (!expanded) return std::nullopt;
    return words;
}

}  // namespace

// ---- Installs --------------------------------------------------------------------------------

Action install_action(const installs::Install& install) {
    Detail detail;
    detail.set(detail_key::MANAGER, install.manager);
    detail.set(detail_key::PACKAGE, install.package);
    if (tables::VCS_MANAGERS.contains(install.manager) && tables::VCS_HOSTS.contains(install.source)) {
        detail.set(detail_key::GIT_INSTALL, true);
    }
    return Action(std::string(kind::INSTALL), installs::install_resource(install), "execute",
                  install.manager + " install", std::nullopt, install.source, std::move(detail));
}

// ---- Windows detour -------------------------------------------------------------------------

bool windows_syntax(std::string_view command) {
    std::string cut_storage;
    std::string_view text = command;
    if (command.size() > WINDOWS_SYNTAX_SCAN) {
        cut_storage = support::cut_code_points(command, WINDOWS_SYNTAX_SCAN);
        text = cut_storage;
    }
    return drive_letter_sign(text) || environment_sign(text) || word_signs(text);
}

bool use_windows(std::string_view command, std::optional<std::string_view> shell) {
    if (shell && WINDOWS_SHELL_WORDS.contains(*shell)) return true;
    if (shell && *shell == "posix") return false;
    if (!shell && is_win()) return true;
    if (shell && !is_win() && POSIX_TOOL_SHELLS.contains(*shell)) return false;
    return windows_syntax(command);
}

ScopedWalkProbe::ScopedWalkProbe(Probe probe) : probe_(std::move(probe)), previous_(walk_probe) { walk_probe = &probe_; }

ScopedWalkProbe::~ScopedWalkProbe() { walk_probe = previous_; }

// ---- Entry ------------------------------------------------------------------------------------

std::vector<Action> shell_actions(std::string_view command, const Context& context, int depth,
                                  std::optional<std::string_view> shell, ShellReading* reading) {
    if (!support::has_white_space(command) ? command.empty() : support::trim(command).empty()) return {};
    BudgetScope scope;
    PathMemoryScope paths;
    RepositoryMemoryScope repository;
    if (scope.outermost() && reading) scope.budget().reading = reading;
    try {
        return walk_shell(command, context, depth, scope.budget(), shell);
    } catch (const support::BudgetExceeded&) {
        throw;
    } catch (...) {
        if (reading) reading->whole = false;
        std::string reason(NOT_PARSED);
        reason += failure_kind(std::current_exception());
        reason += ")";
        return {unresolved_action(context, reason, false)};
    }
}

// ---- Walker -----------------------------------------------------------------------------------

std::vector<Action> walk_shell(std::string_view command_in, const Context& context, int depth, ParseBudget& budget,
                               std::optional<std::string_view> shell) {
    ShellReading* const reading = budget.reading;
    // The text of an output substitution reads the output of the stage that holds it.
    const bool output_fed = std::exchange(budget.next_text_fed, false);
    const std::size_t feeder = std::exchange(budget.next_text_feeder, NOT_FED);
    std::size_t output_reader = std::exchange(budget.next_text_reader, NOT_FED);
    // Windows detour: the whole text as received.
    if (use_windows(command_in, shell)) {
        if (reading) (depth == 0 ? reading->posix : reading->whole) = false;
        return winshell::shell_actions(command_in, context, depth, budget);
    }
    if (walk_probe) (*walk_probe)(command_in, depth);
    const std::size_t text_number = reading ? reading->texts++ : 0;

    // Cut.
    std::int64_t unparsed = 0;
    std::string command;
    if (command_in.size() > PARSE_MAX) {
        unparsed = static_cast<std::int64_t>(support::code_point_length(command_in)) -
                   static_cast<std::int64_t>(PARSE_MAX);
    }
    command = unparsed > 0 ? support::cut_code_points(command_in, PARSE_MAX) : std::string(command_in);
    if (reading && unparsed > 0) reading->whole = false;

    BoundedActions out;
    const bool installs_possible = may_install(command);

    // apply_patch heredocs become file edits.
    bool heredoc = command.find("<<") != std::string::npos;
    if (heredoc && command.find("apply_patch") != std::string::npos) {
        auto [patched_command, patched] = shell_patches(command, context);
        command = std::move(patched_command);
        out.add(std::move(patched));
        heredoc = command.find("<<") != std::string::npos;
    }

    // Heredocs. A body that only goes into a file no other command uses, or
    // to a program that takes it as data, is not read as commands: of a body
    // the shell expands, only its command substitutions are.
    std::string clean;
    std::vector<std::string> heredoc_bodies;
    std::vector<std::size_t> body_owner;  // the place of each text of `heredoc_bodies` among the bodies
    std::size_t body_count = 0;
    // The text searched for secret variables: the command, less the bodies
    // of data heredocs under a quoted delimiter, where the shell expands nothing.
    std::string secret_text;
    std::vector<std::string> data_bodies;  // the quoted data bodies, by their place among the heredocs
    if (heredoc) {
        StrippedHeredocs stripped = strip_heredocs(command);
        if (stripped.too_many) {
            if (reading) reading->whole = false;
            return {unresolved_action(context, TOO_MANY_HEREDOCS, false)};
        }
        if (reading) {
            reading->heredoc_bodies.insert(reading->heredoc_bodies.end(), stripped.bodies.begin(),
                                           stripped.bodies.end());
            // The bodies copied verbatim into files are cut out of `bodies`.
            for (const std::string& body : stripped.quoted_data) {
                if (!body.empty() && std::find(stripped.bodies.begin(), stripped.bodies.end(), body) ==
                                         stripped.bodies.end()) {
                    reading->heredoc_bodies.push_back(body);
                }
            }
        }
        clean = std::move(stripped.text);
        body_count = stripped.bodies.size();
        data_bodies = std::move(stripped.quoted_data);
        secret_text = clean;
        for (std::size_t index = 0; index < stripped.bodies.size(); ++index) {
            const HeredocBody& note = stripped.notes[index];
            if (note.data && note.quoted && !note.written_used) continue;
            secret_text += '\n';
            secret_text += stripped.bodies[index];
        }
        for (std::size_t index = 0; index < stripped.bodies.size(); ++index) {
            const HeredocBody& note = stripped.notes[index];
            if (!note.data || note.written_used) {
                heredoc_bodies.push_back(std::move(stripped.bodies[index]));
                body_owner.push_back(index);
            } else if (!note.quoted) {
                for (std::string& inner : heredoc_substitutions(stripped.bodies[index])) {
                    heredoc_bodies.push_back(std::move(inner));
                    body_owner.push_back(index);
                }
            }
        }
    } else {
        clean = command;
    }
    // The install reader reads the command without heredoc bodies, so that
    // prose in a body (a commit message's apostrophe) does not stop it.
    const std::string install_text = installs_possible ? clean : std::string();

    // Command substitutions.
    std::vector<std::string> inners;
    std::vector<bool> fed_output;
    std::vector<bool> read_output;
    bool placeholders_reliable = true;
    if (has_substitution(clean)) {
        if (depth >= MAX_NEST_DEPTH) {
            if (reading) reading->whole = false;
            out.add(unresolved_action(context, SUBSTITUTIONS_TOO_DEEP, false));
        }
        placeholders_reliable = clean.find(SUBST_PLACEHOLDER) == std::string::npos &&
                                clean.find(tables::MKTEMP_PATH) == std::string::npos;
        SplitCommand split = split_substitutions(clean);
        clean = std::move(split.text);
        inners = std::move(split.inners);
        fed_output = std::move(split.fed_output);
        read_output = std::move(split.read_output);
    }

    // Stages as written, with the nested texts each one holds; then loops unrolled.
    std::vector<Stage> written_stages = stages(clean);
    const std::size_t written_count = written_stages.size();
    std::vector<std::size_t> substitution_counts;
    std::vector<std::size_t> heredoc_counts;
    substitution_counts.reserve(written_count);
    heredoc_counts.reserve(written_count);
    for (const Stage& stage : written_stages) {
        substitution_counts.push_back(inners.empty() ? 0 : substitutions_in(stage.argv, stage.writes, stage.reads));
        heredoc_counts.push_back(stage.heredoc ? 1 : 0);
    }
    // The place among the bodies of each written stage's heredoc, when each such stage has one body.
    std::vector<std::size_t> body_of;
    if (!data_bodies.empty() &&
        static_cast<std::size_t>(std::count(heredoc_counts.begin(), heredoc_counts.end(), 1)) == data_bodies.size()) {
        body_of.resize(written_count, 0);
        std::size_t next_body = 0;
        for (std::size_t written = 0; written < written_count; ++written) {
            if (heredoc_counts[written] != 0) body_of[written] = next_body++;
        }
    }
    std::vector<std::size_t> origin;
    std::vector<Stage> stage_list = loop_var_stages(std::move(written_stages), &origin, &budget.loop_copies);
    ShellNames names;
    stage_list = named_stages(std::move(stage_list), names, budget.expanded, &origin);
    const bool brace_unquoted = unquoted_brace_list(clean);
    out.expect(stage_list.size());

    // The working folders of the line in the order its cd stages set them, and
    // the one each written stage runs in, for the nested texts it holds.
    std::vector<std::string> folders{context.cwd()};
    std::vector<std::size_t> folder_of(written_count, 0);
    const bool nested_texts = !inners.empty() || !heredoc_bodies.empty();
    std::vector<bool> folder_seen(written_count, false);
    // The place in the kept reading of each written stage (its first copy).
    std::vector<std::size_t> logged_of(reading ? written_count : 0, NOT_FED);
    // The folder the stages run in, as the reading keeps it (StageFolder).
    std::shared_ptr<std::string> stage_folder;
    std::size_t stage_folder_length = 0;
    if (reading) {
        stage_folder = std::make_shared<std::string>(context.cwd());
        stage_folder_length = stage_folder->size();
    }

    std::string prev_sep;
    bool heredoc_piped = false;   // the next stage reads a heredoc through pipes
    bool ifs_assigned = false;    // a stage set IFS: no known value is substituted from then on
    std::size_t split_word_count = 0;  // words made by splitting known values at blanks
    std::optional<SwitchTarget> switched;
    KnownVariables known = seed_variables(context);
    // The files the line has written with contents it shows, those of the
    // texts around this one first; nested texts read meanwhile see them.
    WrittenFiles written = budget.written ? *budget.written : WrittenFiles();
    struct WrittenInView {
        ParseBudget& budget;
        const WrittenFiles* outer;
        ~WrittenInView() { budget.written = outer; }
    } in_view{budget, budget.written};
    budget.written = &written;
    Context here = context;
    // A script or job read one level deeper, in the stage's folder, within the
    // depth limit and the budget.
    const auto read_nested = [&](const std::string& script) -> std::vector<Action> {
        if (support::trim(script).empty()) return {};
        if (depth >= MAX_NEST_DEPTH) {
            if (reading) reading->whole = false;
            return {unresolved_action(here, NESTED_TOO_DEEP, false)};
        }
        if (!charge(budget, script)) return {unresolved_action(here, nested_refusal(budget), false)};
        return walk_shell(script, here, depth + 1, budget, "posix");
    };
    FolderMoves moves(context.cwd());
    bool named_references = false;  // the stage refers to a variable through the name another holds

    for (std::size_t index = 0; index < stage_list.size() && !out.full(); ++index) {
        support::checkpoint();
        if (index == MAX_LINE_STAGES) {
            out.stop();
            break;
        }
        Stage& stage = stage_list[index];
        const std::size_t logged = reading ? reading->stages.size() : 0;
        if (reading) {
            reading->stages.push_back({.argv = stage.argv,
                                       .writes = stage.writes,
                                       .reads = stage.reads,
                                       .sep_after = stage.sep_after,
                                       .folder = StageFolder(stage_folder, stage_folder_length),
                                       .here_string_word = stage.here_string_word,
                                       .depth = depth,
                                       .text = text_number,
                                       .heredoc = stage.heredoc,
                                       .here_string = stage.here_string});
            if (logged_of[origin[index]] == NOT_FED) logged_of[origin[index]] = logged;
            reading->stages[logged].output_to = std::exchange(output_reader, NOT_FED);
        }
        // A stage whose unquoted reference to a known value with blanks the
        // shell splits is read twice, with the value as one word and split.
        std::optional<std::vector<std::string>> split_argv;
        // A reference to a variable not known that gives a word of its own is read both ways.
        std::optional<WrittenWordsReading> default_words;
        if (!ifs_assigned && (any_dollar(stage.argv) || any_dollar(stage.writes) || any_dollar(stage.reads))) {
            // $PWD is the folder the stage runs in.
            if (!here.cwd().empty()) known["PWD"] = here.cwd();
            if (any_written_word_reference(stage.argv) || any_written_word_reference(stage.writes) ||
                any_written_word_reference(stage.reads)) {
                default_words.emplace();
                default_words->argv = expanded(stage.argv, known, budget.expanded, stage.literal_dollar_words, true);
                default_words->stripped = strip(default_words->argv);
                default_words->writes = expanded(stage.writes, known, budget.expanded, {}, true);
                default_words->reads = expanded(stage.reads, known, budget.expanded, {}, true);
            }
            // ${!NAME} of a known NAME refers to the variable it names: a secret one is read.
            if (std::any_of(stage.argv.begin(), stage.argv.end(),
                            [](const std::string& word) { return word.find("${!") != std::string::npos; })) {
                named_references = true;
            }
            std::vector<std::string> whole = expanded(stage.argv, known, budget.expanded, stage.literal_dollar_words);
            std::vector<bool> split_at;
            split_argv = split_words(stage.argv, whole, known, budget.expanded, split_at);
            if (split_argv && (budget.loop_copies.used >= MAX_LOOP_COPIES ||
                               split_word_count + split_argv->size() > MAX_SPLIT_WORDS)) {
                // Past the allowance the words the shell would split stay as
                // written, for the readability test.
                for (std::size_t word = 0; word < split_at.size(); ++word) {
                    if (split_at[word]) whole[word] = stage.argv[word];
                }
                split_argv.reset();
            } else if (split_argv) {
                ++budget.loop_copies.used;
                split_word_count += split_argv->size();
            }
            // The reading keeps the words a reference not known may take, for
            // the steps that judge the stage's words after the walker.
            if (reading && default_words && default_words->argv != stage.argv) {
                reading->stages[logged].expanded = default_words->argv;
            } else if (reading && whole != stage.argv) {
                reading->stages[logged].expanded = whole;
            }
            if (reading && split_argv) reading->stages[logged].split = *split_argv;
            stage.argv = std::move(whole);
            stage.writes = expanded(stage.writes, known, budget.expanded);
            stage.reads = expanded(stage.reads, known, budget.expanded);
        }
        if (assigns_variable(stage.argv, "IFS")) ifs_assigned = true;
        record_assignments(stage.argv, known);
        if (exports_variables(stage.argv)) here = with_exported_settings(here, stage.argv, known);
        const std::vector<std::string> argv = strip(stage.argv);
        if (!folder_seen[origin[index]]) {
            folder_seen[origin[index]] = true;
            folder_of[origin[index]] = folders.size() - 1;
        }

        if (moves.follow(argv, here)) {
            std::string next = moves.folder();
            if (next != folders.back()) {
                if (reading) move_stage_folder(stage_folder, stage_folder_length, next);
                here = here.with_cwd(next);
                // Earlier folders are kept only for the nested texts of the stages that ran in them.
                if (nested_texts) {
                    folders.push_back(std::move(next));
                } else {
                    folders.back() = std::move(next);
                }
            }
            prev_sep = stage.sep_after;
            heredoc_piped = false;
            continue;
        }

        std::vector<Action> acts;
        if (switched) {
            ScopedSwitchedBranch scoped(switched);
            acts = stage_actions(stage.argv, argv, here, depth);
        } else {
            acts = stage_actions(stage.argv, argv, here, depth);
        }
        const std::vector<std::string> split_stripped = split_argv ? strip(*split_argv) : std::vector<std::string>();
        // The actions of another reading of the words that the whole words did not give.
        const auto add_other = [&acts](std::vector<Action>&& other) {
            const std::size_t whole_count = acts.size();
            acts.reserve(whole_count + other.size());
            for (Action& action : other) {
                const auto whole_end = acts.begin() + static_cast<std::ptrdiff_t>(whole_count);
                if (std::find(acts.begin(), whole_end, action) == whole_end) acts.push_back(std::move(action));
            }
        };
        if (split_argv) add_other(stage_actions(*split_argv, split_stripped, here, depth));
        if (default_words && default_words->argv != stage.argv) add_other(stage_actions(default_words->argv, default_words->stripped, here, depth));
        if (named_references) {
            add_other(secret_env_actions(support::join(stage.argv, " "), here));
            named_references = false;
        }
        // A word the shell expands as a brace list (`mv f{,.bak}`) stands for
        // each of its words: the stage is read once more with them.
        if (brace_unquoted && budget.loop_copies.used < MAX_LOOP_COPIES) {
            if (const std::optional<std::vector<std::string>> braced = brace_expanded(stage.argv)) {
                ++budget.loop_copies.used;
                for (Action& action : stage_actions(*braced, strip(*braced), here, depth)) {
                    if (std::find(acts.begin(), acts.end(), action) == acts.end()) acts.push_back(std::move(action));
                }
            }
        }
        if (std::optional<SwitchTarget> target = switch_target(argv, here)) switched = std::move(target);

        // xargs fed a literal the line shows runs its command on those items.
        if (argv.size() < stage.argv.size() && runs_xargs(stage.argv)) {
            std::optional<std::vector<std::string>> items;
            if (stage.here_string) {
                items = literal_items(stage.here_string_word);
            } else if (stage.heredoc && !body_of.empty()) {
                const std::size_t body = body_of[origin[index]];
                if (body < data_bodies.size() && !data_bodies[body].empty()) items = literal_items(data_bodies[body]);
            } else if (pipe_separator(prev_sep) && index > 0) {
                items = printed_items(strip(stage_list[index - 1].argv));
            }
            if (items && !items->empty()) {
                const std::vector<std::vector<std::string>> commands = xargs_commands(stage.argv, *items);
                if (budget.loop_copies.used + commands.size() <= MAX_LOOP_COPIES) {
                    budget.loop_copies.used += commands.size();
                    if (reading && logged < reading->stages.size()) reading->stages[logged].fed_commands = commands;
                    for (const std::vector<std::string>& command : commands) {
                        for (Action& action : stage_actions(command, here, depth)) {
                            if (std::find(acts.begin(), acts.end(), action) == acts.end()) {
                                acts.push_back(std::move(action));
                            }
                        }
                    }
                }
            }
        }

        // A script the line wrote and now runs, and a job handed to a scheduler,
        // read one level deeper as the code they are.
        const bool piped_from_before = pipe_separator(prev_sep) && index > 0;
        const std::optional<std::string_view> input_file =
            stage.reads.empty() ? std::nullopt : std::optional<std::string_view>(stage.reads.back());
        if (const std::string* script = written.script_run(argv, here, input_file)) {
            append(acts, read_nested(*script));
        } else if (const std::optional<std::vector<std::string>> code = written.interpreted_run(argv, here, input_file)) {
            // Read as the interpreter's inline code, one level deeper.
            if (depth >= MAX_NEST_DEPTH) {
                acts.push_back(unresolved_action(here, NESTED_TOO_DEEP, false));
            } else if (!charge(budget, (*code)[2])) {
                acts.push_back(unresolved_action(here, nested_refusal(budget), false));
            } else {
                append(acts, carried_command_actions(*code, here, depth));
            }
        } else if (written.runs_unshown(argv, here, input_file)) {
            acts.push_back(unresolved_action(here, SCRIPT_NOT_SHOWN, false));
        }
        if (const std::optional<ScheduledJob> job = scheduled_job(argv)) {
            std::optional<std::string> text;
            std::string_view why = JOB_FROM_INPUT;
            const std::optional<std::string> from_file = job->file ? job->file
                                                        : stage.reads.empty() ? std::nullopt
                                                                              : std::optional(stage.reads.back());
            if (from_file) {
                why = JOB_FROM_FILE;
                if (const std::string* contents = written.contents(*from_file, here)) text = *contents;
            } else if (stage.here_string) {
                text = fed_input(stage, nullptr).text;
            } else if (stage.heredoc) {
                // A script's body is read as code with the line's other heredocs.
                if (!job->table) why = {};
                if (job->table && !body_of.empty()) {
                    const std::size_t body = body_of[origin[index]];
                    if (body < data_bodies.size() && !data_bodies[body].empty()) text = data_bodies[body];
                }
            } else if (piped_from_before) {
                text = fed_input(stage, &stage_list[index - 1]).text;
            }
            if (text) {
                append(acts, read_nested(job_script(*job, *text)));
            } else if (!why.empty()) {
                acts.push_back(unresolved_action(here, std::string(why) + job->program, false));
            }
        }
        written.note(argv, stage, piped_from_before ? &stage_list[index - 1] : nullptr, acts, here);

        if (pipe_separator(stage.sep_after) && index + 1 < stage_list.size() &&
            std::any_of(acts.begin(), acts.end(),
                        [](const Action& action) { return action.detail.is_set(detail_key::ENV_DUMP); }) &&
            (greps_for_non_secret(stage_list[index + 1].argv) || values_redacted_downstream(stage_list, index))) {
            std::erase_if(acts, [](const Action& action) { return action.detail.is_set(detail_key::ENV_DUMP); });
        }
        if (reading && logged < reading->stages.size()) {
            reading->stages[logged].inner = reading->stages.size() - logged - 1;
        }
        out.add(std::move(acts));

        for (const std::string& path : stage.reads) out.add(file(path, "read", here, "<"));
        for (const std::string& path : stage.writes) {
            if (contains(STANDARD_STREAMS, path)) continue;
            out.add(file(path, "write", here, ">"));
        }
        if (default_words) {
            for (const std::string& path : default_words->reads) {
                if (std::find(stage.reads.begin(), stage.reads.end(), path) == stage.reads.end()) {
                    out.add(file(path, "read", here, "<"));
                }
            }
            for (const std::string& path : default_words->writes) {
                if (contains(STANDARD_STREAMS, path) ||
                    std::find(stage.writes.begin(), stage.writes.end(), path) != stage.writes.end()) {
                    continue;
                }
                out.add(file(path, "write", here, ">"));
            }
        }

        // A pipe that carries a heredoc body on carries code read as such.
        // A stage of a group a pipe feeds may read the pipe too: "a | (cd x && sh)";
        // input redirected from a substitution is a command's output as well: "sh < <(a)".
        // The first stage of each pipeline of an output substitution's text
        // reads the output of the stage holding the substitution: "a > >(sh)".
        const bool fed_here = output_fed && !pipe_separator(prev_sep);
        if (fed_here && reading && logged < reading->stages.size()) reading->stages[logged].output_of = feeder;

        const bool piped_in =
            (pipe_separator(prev_sep) && !heredoc_piped) || stage.reads_pipe || fed_here ||
            std::find(stage.reads.begin(), stage.reads.end(), SUBST_PLACEHOLDER) != stage.reads.end();
        heredoc_piped = pipe_separator(stage.sep_after) && (stage.heredoc || heredoc_piped);
        prev_sep = stage.sep_after;

        std::optional<std::string> why = stage_unresolved(stage.argv, stage.writes, stage.reads, here, piped_in,
                                                          heredoc, &argv, brace_unquoted, stage.here_string,
                                                          &stage.literal_dollar_words);
        const std::vector<std::string>* why_words = &argv;
        if ((!why || why->empty()) && split_argv) {
            why = stage_unresolved(*split_argv, stage.writes, stage.reads, here, piped_in, heredoc, &split_stripped,
                                   brace_unquoted, stage.here_string, &stage.literal_dollar_words);
            why_words = &split_stripped;
        }
        if ((!why || why->empty()) && default_words) {
            why = stage_unresolved(default_words->argv, default_words->writes, default_words->reads, here, piped_in, heredoc,
                                   &default_words->stripped, brace_unquoted, stage.here_string, &stage.literal_dollar_words);
            why_words = &default_words->stripped;
        }
        if (why && !why->empty()) {
            const bool egress =
                !why_words->empty() && tables::INTERP.contains(interp_key(prog(why_words->front())));
            out.add(unresolved_action(here, *why, egress));
        }
    }

    // Nested texts, each in the folder of the stage that holds it.
    if (!out.full()) {
        const std::vector<const std::string*> inner_folders = owner_folders(
            substitution_counts, inners.size(), folder_of, folders, context.cwd(), placeholders_reliable);
        const std::vector<const std::string*> body_folders =
            owner_folders(heredoc_counts, body_count, folder_of, folders, context.cwd(), true);

        const std::vector<std::size_t> inner_feeders =
            holding_stages(substitution_counts, fed_output, logged_of, placeholders_reliable);
        const std::vector<std::size_t> inner_readers =
            holding_stages(substitution_counts, read_output, logged_of, placeholders_reliable);
        struct Nested {
            const std::string* text;
            const std::string* folder;
            bool fed = false;               // an output substitution's text
            std::size_t feeder = NOT_FED;  // the kept stage whose output it reads
            std::size_t reader = NOT_FED;  // the kept stage that reads its output
        };
        std::vector<Nested> nested;
        for (std::size_t index = 0; index < inners.size(); ++index) {
            if (!support::trim(inners[index]).empty()) {
                nested.push_back({&inners[index], inner_folders[index], index < fed_output.size() && fed_output[index],
                                  inner_feeders[index], inner_readers[index]});
            }
        }
        for (std::size_t index = 0; index < heredoc_bodies.size(); ++index) {
            if (!support::trim(heredoc_bodies[index]).empty()) {
                nested.push_back({&heredoc_bodies[index], body_folders[body_owner[index]]});
            }
        }
        if (!nested.empty() && depth >= MAX_NEST_DEPTH) {
            if (reading) reading->whole = false;
            if (!any_unresolved(out.actions())) out.add(unresolved_action(context, NESTED_TOO_DEEP, false));
        } else {
            for (const auto& [text, folder, fed, feeding, reader] : nested) {
                if (out.full()) break;
                support::checkpoint();
                if (!charge(budget, *text)) {
                    out.add(unresolved_action(context, nested_refusal(budget), false));
                    break;
                }
                const Context owner = *folder == context.cwd() ? context : context.with_cwd(*folder);
                budget.next_text_fed = fed;
                budget.next_text_feeder = feeding;
                budget.next_text_reader = reader;
                out.add(walk_shell(*text, owner, depth + 1, budget, "posix"));
            }
        }
    }

    // Secret variables.
    if (!out.full()) out.add(secret_env_actions(heredoc ? std::string_view(secret_text) : command, context));

    // Installs.
    if (installs_possible && !out.full()) {
        try {
            std::vector<Action> installs;
            for (const installs::Install& install : installs::parse_install(install_text)) {
                installs.push_back(install_action(install));
            }
            out.add(std::move(installs));
        } catch (const support::ValueError& failure) {
            std::string reason(INSTALLS_NOT_READ);
            reason += failure.what();
            reason += ")";
            out.add(unresolved_action(context, reason, false));
        }
    }

    // Past the bound the rest of the line is unread, and may send data out.
    const bool stopped = out.full();
    if (reading && stopped) reading->whole = false;
    std::vector<Action> result = out.take();
    if (stopped) result.push_back(unresolved_action(context, TOO_MANY_COMMANDS, true));

    // Unread characters.
    if (unparsed > 0) result.push_back(unparsed_action(context, unparsed));
    return result;
}

std::optional<std::vector<Stage>> line_stages(std::string_view command) {
    if (command.size() > PARSE_MAX && support::code_point_length(command) > PARSE_MAX) return std::nullopt;
    std::string clean(command);
    if (clean.find("<<") != std::string::npos) {
        StrippedHeredocs stripped = strip_heredocs(command);
        if (stripped.too_many || !stripped.bodies.empty()) return std::nullopt;
        clean = std::move(stripped.text);
    }
    return loop_var_stages(stages(clean));
}

}  // namespace quelt_local::resources
