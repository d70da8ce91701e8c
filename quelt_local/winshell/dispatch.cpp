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

// A stage made of the words of `st` from `first` on, with their marks.
WStage stage_from(const WStage& st, std::size_t first) {
    WStage copy;
    const auto from = [first](const auto& list) {
        return std::decay_t<decltype(list)>(list.begin() + static_cast<std::ptrdiff_t>(std::min(first, list.size())),
                                            list.end());
    };
    copy.argv = from(st.argv);
    copy.lit = from(st.lit);
    copy.quoted = from(st.quoted);
    return copy;
}

}  // namespace

// ---- Assignments ------------------------------------------------------------------------------

Parse::Assigned Parse::assignment(const WStage& st, WStage& right_hand) {
    const std::vector<std::string>& argv = st.argv;
    const std::string& first = argv.front();

    // cmd.exe: set NAME=value.
    if (!first.starts_with('$')) {
        if (canon(first) != "set" || argv.size() < 2 || argv[1].starts_with('/')) return Assigned::no;
        const std::string joined =
            support::join(std::vector<std::string>(argv.begin() + 1, argv.end()), " ");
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
    std::string name;
    std::string operation = "=";
    std::string value_text;
    std::vector<std::string> right;
    if (argv.size() >= 2 && (argv[1] == "=" || argv[1] == "+=")) {
        name = first;
        operation = argv[1];
        right.assign(argv.begin() + 2, argv.end());
        value_text = support::join(right, " ");
    } else if (const std::size_t equals = first.find('='); equals != std::string::npos) {
        name = first.substr(0, equals);
        value_text = first.substr(equals + 1);
        if (!value_text.empty()) right.push_back(value_text);
        right.insert(right.end(), argv.begin() + 1, argv.end());
    } else {
        return Assigned::no;
    }

    const std::string key = variable_key(name);
    const bool environment = environment_key(key);
    const std::string environment_name = environment ? support::upper(std::string_view(key).substr(4)) : std::string();
    const std::string variable_name = environment ? std::string() : support::lower(key);

    if (!right.empty()) {
        const std::string head = canon(right.front());
        if (right.size() > 1 || find_handler(head) || find_alias(head) || verb_noun(right.front())) {
            // The right-hand side is a command: it takes the stage's place and the variable is forgotten.
            right_hand = stage_from(st, argv.size() - right.size());
            right_hand.argv = std::move(right);
            if (environment) {
                env.env.erase(environment_name);
            } else {
                env.vars->erase(variable_name);
            }
            return Assigned::command;
        }
    }

    std::string stored;
    if (!value_text.empty() && value_text.find(PLACEHOLDER) == std::string::npos) {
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

void Parse::stage(WStage& st_in, bool piped_in, const WStage* previous_in) {
    // A stage may hand its place to another (the command on the right of an
    // assignment, the command of a loop head), which is read the same way.
    WStage* st = &st_in;
    bool piped = piped_in;
    const WStage* previous = previous_in;
    WStage replacement;
    while (true) {
        for (const std::string& target : st->reads) file(target, "read", "<");
        for (const std::string& target : st->writes) {
            if (NULL_TARGETS.contains(unquoted_lower(target))) continue;
            file(target, "write", ">");
        }
        if (st->argv.empty()) return;

        WStage right_hand;
        const Assigned assigned = assignment(*st, right_hand);
        if (assigned == Assigned::done) return;
        if (assigned == Assigned::command) {
            replacement = std::move(right_hand);
            st = &replacement;
            continue;
        }

        // Dot-sourcing: the script after the dot runs in this scope.
        std::span<const std::string> argv = st->argv;
        if (argv.front() == "." && argv.size() > 1) {
            argv = argv.subspan(1);
            st->call = true;
        }
        const std::string& command = argv.front();

        // The head of a foreach loop: $item in <command>.
        if (command.starts_with('$') && !st->call && argv.size() > 2 && support::lower(argv[1]) == "in") {
            replacement = stage_from(*st, 2);
            st = &replacement;
            piped = false;
            previous = nullptr;
            continue;
        }

        // Expressions: a member of a cut-out text, a .NET type, a variable or its members.
        if (command.starts_with(std::string(PLACEHOLDER) + ".") || command.starts_with('[') ||
            (command.starts_with('$') && !st->call)) {
            return;
        }

        const std::string expanded = env.expand(command);
        // A lone value: a cut-out text, or a double-quoted string.
        if (!st->call && argv.size() == 1 &&
            (command == PLACEHOLDER || (!st->quoted.empty() && st->quoted[0] && !st->lit[0]))) {
            if (command == PLACEHOLDER || is_unresolved(expanded)) return;
        }

        if (command == PLACEHOLDER || is_unresolved(expanded)) {
            unresolved(BUILT_NAME, true);
            return;
        }

        const std::string prog = canon(expanded);
        const std::vector<std::string> args(argv.begin() + 1, argv.end());
        const HandlerRow* handler = choose_handler(prog, args, piped);

        const std::size_t downloaded_before = downloaded.size();
        if (handler) {
            handler->handler(*this, prog, args, *st, piped, previous);
        } else if (HARMLESS_WORDS.contains(prog)) {
            out.emplace_back(std::string(resources::kind::EXEC), resources::file_resource(host, env.cwd), "execute",
                             prog, env.cwd);
        } else {
            posix(argv, *st);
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
