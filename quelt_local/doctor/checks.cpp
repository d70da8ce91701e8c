/*
 * Reads the program's own hook entries back out of an agent's hook file, judges them, and prints
 * findings as text or JSON. One parser, entries, feeds the lists by event and by command as well
 * as the coverage check, which compares the entries with the installer's hook table. A separate
 * check looks at a single command: its data folder, whether its program can run, and whether other
 * copies compete with it. Both checks return their first finding, problems before notes, and none
 * when all is well. The hook file is parsed again on each use, so nothing is cached that could go
 * stale.
 */
#include "quelt_local/doctor/checks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <set>
#include <system_error>

#include "quelt_local/base/paths.h"
#include "quelt_local/base/runtime.h"
#include "quelt_local/base/terminal.h"

#include "quelt_local/install/hook_entries.h"
#include "quelt_local/install/install.h"
#include "support/json.h"
#include "support/text.h"

namespace quelt_local::checks {

namespace {

// std::begin and std::end let the same search serve built-in arrays and containers.
template <class Table>
bool listed(const Table& table, std::string_view word) {
    return std::find(std::begin(table), std::end(table), word) != std::end(table);
}

// An agent without a row has no matched events, and fires then skips the matcher test for it.
bool matched(std::string_view agent, std::string_view event) {
    for (const MatchedEvents& row : MATCHED) {
        if (row.agent == agent) return listed(row.events, event);
    }
    return false;
}

// A value in its printed literal form; an absent value as None.
std::string literal(const support::JsonBox& value) { return value ? support::python_repr(*value) : "None"; }
// Counterpart for the wanted matcher, so that fires can print the found and the wanted one side by
// side.
std::string literal(std::optional<std::string_view> value) {
    return value ? support::quoted(*value) : std::string("None");
}

// A null member counts as absent.
support::JsonBox member(const support::Json& object, std::string_view key) {
    const support::Json* value = support::find_member(object, key);
    if (value == nullptr || value->is_null()) return {};
    return support::JsonBox(*value);
}

void add_handler(std::vector<Entry>& out, const std::string& event, const support::JsonBox& matcher,
                 const support::Json& handler) {
    support::Json command = install::entry_command(handler);
    // Other tools' handlers are dropped here, so each Entry that is built belongs to this program.
    if (!install::is_ours(command)) return;
    Entry entry;
    entry.event = event;
    entry.matcher = matcher;
    entry.type = member(handler, "type");
    entry.async = member(handler, "async");
    // get_ref throws for a JSON value that isn't a string, so this relies on is_ours accepting
    // strings only.
    const std::string& written = command.get_ref<const std::string&>();
    // The command is stored without its guard, so that a guarded and a bare copy of it compare
    // equal later. A difference from the written text is the sign that a guard was there.
    entry.command = install::unguard(written);
    entry.guarded = entry.command != written;
    // A command that read_plain doesn't recognise leaves the adapter empty. That equals no agent's
    // name, so fires gives a reason against the entry.
    const std::optional<install::PlainHook> plain = install::read_plain(argv(entry.command));
    entry.adapter = plain ? plain->agent : "";
    out.push_back(std::move(entry));
}

std::string_view label(std::string_view status) {
    for (const StatusLabel& row : LABEL) {
        if (row.status == status) return row.label;
    }
    return status;
}

// Two problems and one note give "2 problem(s) to fix, 1 note(s)."; notes alone still open with
// "Nothing is broken."
std::string summary_line(int problems, int notes) {
    const std::string problem_count = std::to_string(problems) + " problem(s) to fix";
    const std::string note_count = std::to_string(notes) + " note(s)";
    if (problems > 0 && notes > 0) return problem_count + ", " + note_count + ".";
    if (problems > 0) return problem_count + ".";
    if (notes > 0) return "Nothing is broken. " + note_count + " above.";
    return "Nothing is broken.";
}

namespace fs = std::filesystem;

// The path with every link resolved, made absolute; the absolute path as
// written when it can't be resolved.
std::string real_path(const std::string& path) {
    // Resolving links lets two names of one file compare equal, such as a link in a bin folder and
    // the program it leads to.
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(fs::absolute(path, error), error);
    if (error) return fs::absolute(path, error).lexically_normal().string();
    return resolved.string();
}

// Judged by the last part of the path alone, so the folder makes no difference.
bool is_program_name(const std::string& path) {
    return listed(install::EXES, fs::path(path).filename().string());
}

// An existing regular file (links followed) that the user may execute.
bool runnable(const std::string& path) {
    // The file type is tested as well because a folder can also pass the execute test. access
    // checks with the real user id, not the effective one.
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string display_name(std::string_view agent) {
    for (const AgentName& row : NAMES) {
        if (row.agent == agent) return std::string(row.name);
    }
    // An agent without a row in NAMES goes by its own id.
    return std::string(agent);
}

// Returns the number of problems; notes are counted for the summary only.
int render(const std::vector<Check>& checks, const LineWriter& out, bool summary) {
    const LineWriter show = out ? out : LineWriter([](std::string_view line) { terminal::print_line(line); });
    // Puts the explanation and the fix under the title: two blanks, a label seven characters wide
    // and two blanks make 11.
    const std::string indent(11, ' ');
    int problems = 0;
    int notes = 0;
    for (const Check& check : checks) {
        show("  " + std::string(label(check.status)) + "  " + check.title);
        if (check.status == PROBLEM) ++problems;
        if (check.status == NOTE) ++notes;
        // An OK shows its title only, even if it carries an explanation or a fix.
        if (check.status == OK) continue;
        if (!check.why.empty()) show(indent + check.why);
        if (!check.fix.empty()) show(indent + "Fix: " + check.fix);
    }
    if (summary) {
        show("");
        show(summary_line(problems, notes));
    }
    return problems;
}

std::string as_json(const std::vector<Check>& checks) {
    support::Json list = support::Json::array();
    for (const Check& check : checks) {
        // All four keys are written for each check, empty strings included, so a reader needn't
        // test whether one is there.
        support::Json item = support::Json::object();
        item["status"] = check.status;
        item["title"] = check.title;
        item["why"] = check.why;
        item["fix"] = check.fix;
        list.push_back(std::move(item));
    }
    return support::dump_json(list, {.indent = 2});
}

std::vector<std::string> argv(std::string_view command) { return install::command_argv(command); }

std::pair<std::vector<Entry>, std::optional<std::string>> entries(std::string_view agent) {
    support::Json document;
    try {
        document = install::read_config(install::config_file(agent)).first;
    } catch (const install::ConfigFileError& error) {
        // Callers that drop the second half, such as hook_commands and check_coverage, see an
        // unreadable file as one without entries. check_agent therefore asks for the error first.
        return {{}, std::string(error.what())};
    }
    std::vector<Entry> out;
    const support::Json* hooks = support::find_member(document, "hooks");
    // A file without a hooks object is a valid empty result, not an error.
    if (hooks == nullptr || !hooks->is_object()) return {out, std::nullopt};
    for (auto member_at = hooks->begin(); member_at != hooks->end(); ++member_at) {
        const std::string& event = member_at.key();
        const support::Json& items = member_at.value();
        if (!items.is_array()) continue;
        for (const support::Json& item : items) {
            if (!item.is_object()) continue;
            // Two shapes are read: a flat entry with its own command, which is the only shape for
            // Cursor, and a group such as {"matcher": "*", "hooks": [...]} whose handlers share
            // one matcher. A flat entry is stored without a matcher, which catch_all takes as
            // matching everything.
            if (agent == "cursor" || item.contains("command")) {
                add_handler(out, event, {}, item);
                continue;
            }
            const support::Json* group = support::find_member(item, "hooks");
            if (group == nullptr || !group->is_array()) continue;
            support::JsonBox matcher;
            // A null matcher is kept as it stands here, unlike in member; catch_all treats null
            // and absent alike.
            if (const support::Json* value = support::find_member(item, "matcher")) matcher = support::JsonBox(*value);
            for (const support::Json& handler : *group) {
                if (handler.is_object()) add_handler(out, event, matcher, handler);
            }
        }
    }
    return {out, std::nullopt};
}

std::pair<std::vector<std::pair<std::string, std::vector<std::string>>>, std::optional<std::string>> configured(
    std::string_view agent) {
    auto [found, error] = entries(agent);
    std::vector<std::pair<std::string, std::vector<std::string>>> by_event;
    for (Entry& entry : found) {
        // A search through a vector instead of a map keeps the events in the order in which they
        // are first found.
        auto row = std::find_if(by_event.begin(), by_event.end(),
                                [&](const auto& pair) { return pair.first == entry.event; });
        // The iterator is taken from insert, because growing the vector may move its rows and make
        // older iterators invalid.
        if (row == by_event.end()) row = by_event.insert(by_event.end(), {entry.event, {}});
        row->second.push_back(std::move(entry.command));
    }
    return {std::move(by_event), std::move(error)};
}

std::vector<std::string> hook_commands(std::string_view agent) {
    std::vector<std::string> commands;
    // Commands keep their order of first appearance, and one shared by several events is listed
    // once, so check_agent runs it once. The loop binds to a member of the returned pair, which
    // keeps the whole temporary alive while it runs.
    for (Entry& entry : entries(agent).first) {
        if (std::find(commands.begin(), commands.end(), entry.command) == commands.end()) {
            commands.push_back(std::move(entry.command));
        }
    }
    return commands;
}

bool is_interpreter_run(const std::vector<std::string>& words) {
    // Exactly five words: the interpreter, the two of PACKAGE_RUN, and two more. The size test
    // comes first because it makes the index accesses valid.
    return words.size() == 5 && words[1] == install::PACKAGE_RUN[0] && words[2] == install::PACKAGE_RUN[1];
}

std::optional<std::string> current_program() {
    std::vector<std::string> words = argv(install::quelt_command("claude"));
    if (words.empty()) return std::nullopt;
    // Resolved here already, so callers can compare it with another path that went through
    // real_path.
    return real_path(words.front());
}

bool catch_all(std::string_view event, const support::Json* matcher) {
    if (matcher == nullptr || matcher->is_null()) return true;
    // A matcher of another type, such as a number or a list, is not taken as matching everything.
    if (!matcher->is_string()) return false;
    const std::string& text = matcher->get_ref<const std::string&>();
    if (listed(CATCH_ALL, text)) return true;
    // SessionStart may also name its sources one by one. The text is cut at "|" and has to contain
    // each of SESSION_SOURCES, in any order; further parts do no harm. If the sources were a and
    // b, "b|a|x" would pass and "a" would not.
    if (event != "SessionStart") return false;
    std::vector<std::string> parts = support::split(text, "|");
    return std::all_of(std::begin(SESSION_SOURCES), std::end(SESSION_SOURCES), [&](std::string_view source) {
        return std::find(parts.begin(), parts.end(), source) != parts.end();
    });
}

std::optional<std::string> fires(std::string_view agent, const Entry& entry,
                                 std::optional<std::string_view> want_matcher) {
    // The tests below run in order and the first that fails gives the reason; none means that the
    // entry sees the calls it should. The adapter comes first because a hook that reads another
    // agent's input is of no use, whatever its matcher.
    if (entry.adapter != agent) {
        return entry.event + " runs `quelt hook " + entry.adapter + "`, which reads another agent's input";
    }
    bool command_type = entry.type && entry.type->is_string() && entry.type->get<std::string>() == "command";
    // Cursor's entries are not asked for a type. For the other agents an absent type fails too and
    // is printed as None.
    if (agent != "cursor" && !command_type) {
        return entry.event + " has handler type " + literal(entry.type) + "; only \"command\" hooks run Quelt";
    }
    if (entry.async && entry.async->is_boolean() && entry.async->get<bool>()) {
        return entry.event + " runs in the background (async), so it can't stop anything";
    }
    // An event outside the agent's MATCHED row passes whatever its matcher says. An absent matcher
    // arrives here as a null pointer, which catch_all accepts.
    if (!matched(agent, entry.event) || catch_all(entry.event, entry.matcher.get())) return std::nullopt;
    // The table asks for no particular matcher here, so any narrower one that got this far leaves
    // calls out.
    if (!want_matcher || want_matcher->empty() || *want_matcher == "*") {
        std::string missed = listed(TOOL_EVENTS, entry.event) ? "tool" : "call";
        return entry.event + " only matches " + literal(entry.matcher) + ", so Quelt misses every other " + missed;
    }
    // A narrow matcher is right only when it equals the wanted one character for character: "a|b"
    // is not accepted for "b|a".
    bool same = entry.matcher && entry.matcher->is_string() && entry.matcher->get<std::string>() == *want_matcher;
    if (!same) return entry.event + " matches " + literal(entry.matcher) + ", not " + literal(want_matcher);
    return std::nullopt;
}

std::optional<Check> check_coverage(std::string_view agent) {
    const std::vector<Entry> found = entries(agent).first;
    const std::string name = display_name(agent);
    const std::string fix =
        "Run `quelt init --agents " + std::string(agent) + "` in your terminal (it rewrites only Quelt's entries).";
    std::vector<std::string> missing, optional_missing, wrong;
    for (const install::HookEntry& hook : install::hook_table(agent)) {
        // These point into the list of found entries, which must not change while they are in use.
        std::vector<const Entry*> of_event;
        for (const Entry& entry : found) {
            if (entry.event == hook.event) of_event.push_back(&entry);
        }
        // An event without any entry goes to one of two lists: a missing optional event ends as a
        // note at most, any other as a problem.
        if (of_event.empty()) {
            (listed(OPTIONAL_EVENTS, hook.event) ? optional_missing : missing).emplace_back(hook.event);
            continue;
        }
        std::optional<std::string> first_reason;
        bool one_fires = false;
        // One entry that fires is enough for the event, so a faulty duplicate beside a good one
        // goes unreported. If none fires, only the first reason is kept.
        for (const Entry* entry : of_event) {
            std::optional<std::string> reason = fires(agent, *entry, hook.matcher);
            if (!reason) {
                one_fires = true;
                break;
            }
            if (!first_reason) first_reason = reason;
        }
        // The reason is set here: the list of entries isn't empty at this point, and each entry
        // that doesn't fire returned one.
        if (!one_fires) wrong.push_back(*first_reason);
    }
    if (!missing.empty()) {
        return Check(std::string(PROBLEM),
                     name + ": some of Quelt's hooks are missing (" + support::join(missing, ", ") + ")",
                     "Without them Quelt misses part of what the agent does.", fix);
    }
    if (!wrong.empty()) {
        return Check(std::string(PROBLEM), name + ": some of Quelt's hooks won't see every call",
                     support::join(wrong, "; ") + ".", fix);
    }
    std::set<std::string> commands;
    // All found entries count, also those for events outside the table. Commands are compared as
    // text without their guard, and the set both removes duplicates and sorts the list shown.
    for (const Entry& entry : found) commands.insert(entry.command);
    if (commands.size() > 1) {
        return Check(std::string(PROBLEM), name + ": Quelt's hooks run different programs",
                     "Some events use another Quelt: " +
                         support::join(std::vector<std::string>(commands.begin(), commands.end()), "; "),
                     fix);
    }
    // Comes last because it is the only outcome that isn't a problem; returned earlier, it would
    // hide the ones above.
    if (!optional_missing.empty()) {
        return Check(std::string(NOTE),
                     name + ": the end-of-turn hook (" + support::join(optional_missing, ", ") +
                         ") is not installed yet",
                     "Quelt still guards every call; it reads what a session left behind (uncommitted files, "
                     "unpushed commits, dev servers) from the agent's tool calls instead.",
                     fix);
    }
    return std::nullopt;
}

std::optional<std::string> other_data_folder(std::string_view command) {
    // Removing the guard here lets callers pass the command with or without it. An unrecognised
    // command gives none, as its folder can't be told.
    const std::optional<install::PlainHook> plain = install::read_plain(argv(install::unguard(command)));
    if (!plain) return std::nullopt;
    // A hook that names no folder is measured by the default folder, not by this process's own.
    // With QUELT_HOME set to /data/q here and no folder in the hook, the default is compared with
    // /data/q and returned as the other one.
    const std::string used = plain->data_folder.value_or(paths::default_quelt_dir());
    // Both sides are resolved for the comparison only; the returned folder stays as the hook or
    // the default spells it.
    if (install::resolved(used) == install::resolved(paths::quelt_dir())) return std::nullopt;
    return used;
}

std::optional<Check> check_target(std::string_view agent, std::string_view command) {
    const std::vector<std::string> words = argv(command);
    const std::string name = display_name(agent);
    // Everything after this relies on there being a first word.
    if (words.empty()) {
        return Check(std::string(PROBLEM), name + ": Quelt's hook command can't be read",
                     "It is: " + std::string(command), "Run `quelt init` again in your terminal.");
    }
    if (const std::optional<std::string> used = other_data_folder(command)) {
        // A hook that names its folder uses that one; one that names none uses the default folder, because the
        // agent does not pass QUELT_HOME on.
        const std::optional<install::PlainHook> plain = install::read_plain(argv(command));
        const std::string cause = plain && plain->data_folder
                                      ? "The hook names its own data folder: it keeps its log and reads its "
                                      : "Run by " + name + " (which doesn't pass QUELT_HOME on), the hook keeps its log "
                                                           "and reads its ";
        return Check(std::string(PROBLEM), name + ": Quelt's hook uses another data folder",
                     cause + "rules, protected paths and modes in " + *used + ", not in " + paths::quelt_dir() +
                         " where this Quelt keeps them.",
                     "Run `quelt init` again with the data folder you use (QUELT_HOME) set: it names that folder in "
                     "the hooks.");
    }
    const std::string& program = words.front();
    // In an interpreter run the first word is Python and not the program itself. That changes the
    // wording of the next finding and rules out the last comparison in this function.
    const bool interpreter_run = is_interpreter_run(words);
    if (!runnable(program)) {
        const std::string what = interpreter_run
                                     ? "the Python interpreter it uses is gone (was its virtual environment deleted?)"
                                     : "the program was moved or deleted";
        // The guard Quelt writes around its hook answers allow when the program is gone: the calls then run
        // unchecked; a hook without it fails at every call.
        const std::vector<Entry> written = entries(agent).first;
        const bool guarded = std::any_of(written.begin(), written.end(), [&](const Entry& entry) {
            return entry.guarded && entry.command == command;
        });
        return Check(std::string(PROBLEM), name + ": Quelt's hook points to a program that isn't there",
                     "The hook runs " + program + ", but " + what +
                         (guarded ? ", so every call runs unchecked: the hook lets it through without Quelt."
                                  : ", so every hook call fails."),
                     "Run `quelt init` again in your terminal; it rewrites Quelt's hooks (only those) with the "
                     "current program.");
    }
    const std::string program_real = real_path(program);
    const std::string on_path = runtime::find_program("quelt");
    // Real paths are compared, so a link on the PATH that leads to the hook's own program is not
    // reported as a second copy.
    if (is_program_name(program) && !on_path.empty() && real_path(on_path) != program_real) {
        return Check(std::string(NOTE), name + ": the hook uses a different quelt than your terminal",
                     "The hook runs " + program + "; typing `quelt` runs " + on_path +
                         ". Upgrades to one won't reach the other.",
                     "Remove the copy you don't use, then run `quelt init` again.");
    }
    const std::optional<std::string> current = current_program();
    // Catches what the PATH test can't, for instance when no quelt is on the PATH but the running
    // one is a different file from the hook's.
    if (current && is_program_name(*current) && program_real != *current && !interpreter_run) {
        return Check(std::string(NOTE), name + ": the hook uses another Quelt program than this one",
                     "The hook runs " + program + "; you are running " + *current + ".",
                     "If this one is the Quelt you want, run `quelt init` to switch the hooks to it.");
    }
    return std::nullopt;
}

bool names_an_agent(std::string_view title) {
    // The head is the text before the first colon: "Claude Code" for "Claude Code: all hooks are
    // switched off in your settings". Without a colon, find gives npos and substr takes the whole
    // title.
    const std::string_view head = title.substr(0, title.find(':'));
    for (const AgentName& name : NAMES)
        if (head == name.name) return true;
    return false;
}

}  // namespace quelt_local::checks
