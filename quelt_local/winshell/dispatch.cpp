// The stage dispatcher and the assignment reader: one stage's redirections,
// a variable assignment carried out on the model, and the command handed to
// the handler of its name, to the harmless-word run or to the POSIX reader.
#include <algorithm>

#include "quelt_local/resources/addresses.h"
#include "quelt_local/winshell/binding.h"
#include "quelt_local/winshell/commands.h"
#include "quelt_local/winshell/parse.h"
#include "support/text.h"

namespace quelt_local::winshell {

namespace {

constexpr std::string_view BUILT_NAME = "the command name is built at runtime (variable, substitution or expression)";
constexpr std::string_view DOWNLOADED_FILE_RUN = "runs a file it just downloaded";

// The target of an output redirection without the quotes around it, in lower case.
std::string unquoted_lower(std::string_view target) {
    const std::size_t first = target.find_first_not_of("'\"");
    if (first == std::string_view::npos) return std::string();
    const std::size_t last = target.find_last_not_of("'\"");
    return support::lower(target.substr(first, last - first + 1));
}

// A Verb-Noun command name: letters, "-", letters (ASCII), the whole word.
bool verb_noun(std::string_view word) {
    const auto letter = [](char character) {
        return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z');
    };
    const std::size_t dash = word.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == word.size()) return false;
    return std::all_of(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(dash), letter) &&
           std::all_of(word.begin() + static_cast<std::ptrdiff_t>(dash) + 1, word.end(), letter);
}

// A variable name as written in an assignment, without its "$" signs and braces.
std::string variable_key(std::string_view name) {
    const std::size_t start = name.find_first_not_of('$');
    if (start == std::string_view::npos) return std::string();
    name.remove_prefix(start);
    const std::size_t first = name.find_first_not_of("{}");
    if (first == std::string_view::npos) return std::string();
    const std::size_t last = name.find_last_not_of("{}");
    return std::string(name.substr(first, last - first + 1));
}

bool environment_key(std::string_view key) { return support::ascii_lower(key.substr(0, 4)) == "env:"; }

}  // namespace

// The words a stage reads: those of a lexed stage from `first` on, the first
// of them possibly replaced by its own tail (the right-hand side of
// $x=Get-Item, written as one word). A stage that hands its place to another
// (the command of an assignment or of a loop head) is read through such a
// view, so a long chain of them costs no copies.
struct StageWords {
    const WStage* stage = nullptr;
    std::size_t first = 0;
    std::optional<std::string_view> head;
    bool call = false;
    bool replaced = false;  // the words took the place of the stage's own
    std::size_t size() const { return stage->argv.size() - std::min(first, stage->argv.size()); }
    std::string_view word(std::size_t index) const {
        return index == 0 && head ? *head : std::string_view(stage->argv[first + index]);
    }
    bool literal(std::size_t index) const { return flag(stage->lit, index); }
    bool quoted(std::size_t index) const { return flag(stage->quoted, index); }
    // The words from `index` on, copied.
    std::vector<std::string> copy(std::size_t index = 0) const {
        std::vector<std::string> words;
        words.reserve(size() - std::min(index, size()));
        for (std::size_t at = index; at < size(); ++at) words.emplace_back(word(at));
        return words;
    }
    // A stage record of these words with their marks; nothing else is carried over.
    WStage record() const {
        WStage copy_of;
        copy_of.argv = copy();
        const auto tail = [this](const std::vector<bool>& flags) {
            return std::vector<bool>(flags.begin() + static_cast<std::ptrdiff_t>(std::min(first, flags.size())),
                                     flags.end());
        };
        copy_of.lit = tail(stage->lit);
        copy_of.quoted = tail(stage->quoted);
        copy_of.call = call;
        return copy_of;
    }

private:
    bool flag(const std::vector<bool>& flags, std::size_t index) const {
        return first + index < flags.size() && flags[first + index];
    }
};

// ---- Assignments ------------------------------------------------------------------------------

Parse::Assigned Parse::assignment(const StageWords& words, StageWords& right_hand) {
    const std::string_view first = words.word(0);

    // cmd.exe: set NAME=value.
    if (!first.starts_with('$')) {
        if (canon(first) != "set" || words.size() < 2 || words.word(1).starts_with('/')) return Assigned::no;
        const std::string joined = support::join(words.copy(1), " ");
        const std::size_t equals = joined.find('=');
        if (equals == std::string::npos) return Assigned::no;  // the set command itself
        const std::string name = support::lower(support::trim(std::string_view(joined).substr(0, equals)));
        const std::string_view value = std::string_view(joined).substr(equals + 1);
        const std::string expanded = env.expand(value);
        if (!value.empty() && !is_unresolved(expanded)) {
            (*env.vars)[name] = to_fwd(expanded);
        } else {
            env.vars->erase(name);
        }
        return Assigned::done;
    }

    // PowerShell: $name = value, $name += value, $name=value, ${name} and $env:NAME alike.
    std::string_view name;
    std::string_view operation = "=";
    std::string_view value_text;  // the value as one text, when it is one word or none
    StageWords right = words;
    right.call = false;
    right.replaced = true;
    if (words.size() >= 2 && (words.word(1) == "=" || words.word(1) == "+=")) {
        name = first;
        operation = words.word(1);
        right.first = words.first + 2;
        right.head.reset();
        if (right.size() == 1) value_text = right.word(0);
    } else if (const std::size_t equals = first.find('='); equals != std::string_view::npos) {
        name = first.substr(0, equals);
        value_text = first.substr(equals + 1);
        if (value_text.empty()) {
            right.first = words.first + 1;
            right.head.reset();
        } else {
            right.head = value_text;
        }
    } else {
        return Assigned::no;
    }

    const std::string key = variable_key(name);
    const bool environment = environment_key(key);
    const std::string environment_name = environment ? support::upper(std::string_view(key).substr(4)) : std::string();
    const std::string variable_name = environment ? std::string() : support::lower(key);

    const auto names_command = [&right] {
        if (right.size() > 1) return true;
        const std::string head = canon(right.word(0));
        return find_handler(head) != nullptr || find_alias(head) != nullptr || verb_noun(right.word(0));
    };
    if (right.size() > 0 && names_command()) {
        {
            // The right-hand side is a command: it takes the stage's place and the variable is forgotten.
            right_hand = right;
            if (environment) {
                env.env.erase(environment_name);
            } else {
                env.vars->erase(variable_name);
            }
            return Assigned::command;
        }
    }

    std::string stored;
    if (!value_text.empty() && value_text.find(PLACEHOLDER) == std::string_view::npos) {
        const std::string expanded = env.expand(value_text);
        if (!is_unresolved(expanded)) stored = to_fwd(expanded);
    }
    const bool keep = !stored.empty() && operation == "=";
    if (environment) {
        if (keep) {
            env.env[environment_name] = std::move(stored);
        } else {
            env.env.erase(environment_name);
        }
    } else if (keep) {
        (*env.vars)[variable_name] = std::move(stored);
    } else {
        env.vars->erase(variable_name);
    }
    return Assigned::done;
}

// ---- Stages -------------------------------------------------------------------------------------

void Parse::stage(WStage& st, bool piped, const WStage* previous) {
    for (const std::string& target : st.reads) file(target, "read", "<");
    for (const std::string& target : st.writes) {
        if (NULL_TARGETS.contains(unquoted_lower(target))) continue;
        file(target, "write", ">");
    }

    StageWords words{&st, 0, std::nullopt, st.call, false};
    while (true) {
        if (words.size() == 0) return;
        StageWords right_hand;
        const Assigned assigned = assignment(words, right_hand);
        if (assigned == Assigned::done) return;
        if (assigned == Assigned::command) {
            words = right_hand;
            continue;
        }

        // Dot-sourcing: the script after the dot runs in this scope.
        if (words.word(0) == "." && words.size() > 1) {
            if (!words.replaced) st.call = true;
            words.first += 1;
            words.head.reset();
            words.call = true;
        }
        const std::string_view command = words.word(0);

        // The head of a foreach loop: $item in <command>, read with no pipe and no stage before it.
        if (command.starts_with('$') && !words.call && words.size() > 2 &&
            support::lower(words.word(1)) == "in") {
            words.first += 2;
            words.head.reset();
            words.replaced = true;
            piped = false;
            previous = nullptr;
            continue;
        }

        // Expressions: a member of a cut-out text, a .NET type, a variable or its members.
        if ((command.starts_with(PLACEHOLDER) && command.substr(PLACEHOLDER.size()).starts_with('.')) ||
            command.starts_with('[') || (command.starts_with('$') && !words.call)) {
            return;
        }

        const std::string expanded = env.expand(command);
        // A lone value: a cut-out text, or a double-quoted string.
        if (!words.call && words.size() == 1 &&
            (command == PLACEHOLDER || (words.quoted(0) && !words.literal(0)))) {
            if (command == PLACEHOLDER || is_unresolved(expanded)) return;
        }

        if (command == PLACEHOLDER || is_unresolved(expanded)) {
            unresolved(BUILT_NAME, true);
            return;
        }

        const std::string prog = canon(expanded);
        const std::vector<std::string> argv = words.copy();
        const std::vector<std::string> args(argv.begin() + 1, argv.end());
        const HandlerRow* handler = choose_handler(prog, args, piped);
        const std::size_t downloaded_before = downloaded.size();
        // A stage that took another's place is handed on as a record of its own.
        const WStage own_record = words.replaced ? words.record() : WStage();
        const WStage& record = words.replaced ? own_record : st;
        if (handler) {
            handler->handler(*this, prog, args, record, piped, previous);
        } else if (HARMLESS_WORDS.contains(prog)) {
            out.emplace_back(std::string(resources::kind::EXEC), resources::file_resource(host, env.cwd), "execute",
                             prog, env.cwd);
        } else {
            posix(argv, record);
        }
        downloaded_run(argv, downloaded_before);
        return;
    }
}
void Parse::downloaded_run(std::span<const std::string> argv, std::size_t downloaded_before) {
    if (downloaded.empty() || downloaded.size() != downloaded_before) return;
    for (const std::string& word : argv) {
        if (!is_path_arg(word)) continue;
        const std::string expanded = env.expand(word);
        if (is_unresolved(expanded)) continue;
        if (!downloaded.contains(support::lower(paths.abs(expanded)))) continue;
        script_install(fetched.empty() ? std::vector<std::string>{"unknown"} : fetched, DOWNLOADED_FILE_RUN);
        return;
    }
}

}  // namespace quelt_local::winshell
