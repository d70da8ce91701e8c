// The resume plan: how an earlier agent session is reopened.

#include "quelt_local/today/resume_plan.h"

#include "quelt_local/base/paths.h"
#include "quelt_local/store/store.h"
#include "quelt_local/today/internal.h"
#include "quelt_local/today/texts.h"
#include "support/json.h"
#include "support/numbers.h"
#include "support/shell_words.h"
#include "support/text.h"

namespace quelt_local::resume {

namespace {

using today::present;
using today::text_of;
using today::internal::member;

// What a session id must be, as a whole, before it goes on a command line.
constinit const support::Regex SAFE_ID{R"([A-Za-z0-9][A-Za-z0-9._:-]{0,127})"};

// The platform's path separator.
#ifdef _WIN32
constexpr std::string_view PATH_SEPARATOR = "\\";
#else
constexpr std::string_view PATH_SEPARATOR = "/";
#endif

// The characters of the id in the shortcut.
constexpr std::size_t SHORTCUT_ID = 8;
constexpr double SECONDS_PER_DAY = 86400;

// A present value's text form, else the empty text.
std::string present_text(const Json& value) { return present(value) ? text_of(value) : std::string(); }

}  // namespace

// A none result makes plan leave out its age note instead of failing.
std::optional<double> seconds_of(const Json& value) {
    if (value.is_number()) return value.get<double>();
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_string()) return support::python_float(value.get_ref<const std::string&>());
    return std::nullopt;
}

// Matching on the beginning lets "claude" and "Claude Code" give the same kind; a value that is
// not present becomes the empty text and so has no kind.
std::string kind(const Json& agent) {
    const std::string name = support::lower(present_text(agent));
    if (support::starts_with(name, "claude")) return std::string(CLAUDE_CODE);
    if (support::starts_with(name, "codex")) return std::string(CODEX);
    if (support::starts_with(name, "cursor")) return std::string(CURSOR);
    return {};
}

std::string home_short(const Json& path) {
    const std::string text = present_text(path);
    if (text.empty()) return text;
    const std::string home = paths::home_dir();
    // With an empty home, the test below would match every path that begins with the separator and
    // turn /tmp into ~/tmp.
    if (home.empty() || home == "/") return text;
    // The separator is part of the comparison: with home /home/me, /home/me/src becomes ~/src, but
    // /home/me2 stays as it is.
    if (text == home || support::starts_with(text, home + std::string(PATH_SEPARATOR)))
        return "~" + text.substr(home.size());
    return text;
}

std::string quote_folder(const Json& path) {
    const std::string folder = home_short(path);
    if (folder == "~") return folder;
    // A shell does not expand a quoted tilde, so "~/" stays outside the quotes: for ~/my src only
    // "my src" is quoted.
    if (support::starts_with(folder, "~/")) return "~/" + support::posix_quote(std::string_view(folder).substr(2));
    return support::posix_quote(folder);
}

std::optional<std::vector<std::string>> argv_for(const Json& agent, std::string_view session_id, bool fork) {
    const std::string id(session_id);
    // "unknown" fits the pattern and so needs its own test. The pattern's first character, a
    // letter or digit, also keeps an id from being read as an option.
    if (id.empty() || id == "unknown" || !today::internal::full_match(SAFE_ID, today::internal::valid_text(id)))
        return std::nullopt;
    const std::string agent_kind = kind(agent);
    if (agent_kind == CLAUDE_CODE) {
        std::vector<std::string> argv{"claude", "--resume", id};
        if (fork) argv.emplace_back("--fork-session");
        return argv;
    }
    // Codex takes the fork as a subcommand in place of resume, where Claude Code takes an extra
    // flag.
    if (agent_kind == CODEX) return std::vector<std::string>{"codex", fork ? "fork" : "resume", id};
    return std::nullopt;
}

Plan plan(const Json& info, bool fork, double now) {
    // Everything below reads through this pointer, so id, folder, agent and activity all come from
    // the same record, the parent's once it is switched.
    const Json* session = &info;
    std::optional<std::string> note;
    const Json& parent_info = member(info, "parent_info");
    if (present(member(info, "parent")) && parent_info.is_object() && !parent_info.empty()) {
        session = &parent_info;
        note = std::string(NOTE_SUBAGENT);
    }

    Plan result;
    const std::string id = present_text(member(*session, "session_id"));
    result.cwd = present_text(member(*session, "cwd"));
    const Json& agent = member(*session, "agent");
    result.argv = argv_for(agent, id, fork);

    // Tested before the missing argument list, which a Cursor session also has, so that it gets
    // its own note. Both early returns replace a subagent note and leave command and quelt unset.
    if (kind(agent) == CURSOR) {
        result.argv.reset();
        result.note = std::string(NOTE_CURSOR);
        return result;
    }
    if (!result.argv) {
        result.note = std::string(NOTE_UNKNOWN);
        return result;
    }

    // Eight characters are more than MIN_PREFIX asks for, so the shortcut of a longer id passes
    // the length test in find.
    result.quelt = "quelt resume " + support::cut_code_points(id, SHORTCUT_ID);
    std::vector<std::string> words;
    // Only the displayed command is quoted; argv keeps the plain words, since it is passed as a
    // list and not through a shell.
    for (const std::string& word : *result.argv) words.push_back(support::posix_quote(word));
    std::string command = support::join(words, " ");
    if (!result.cwd.empty()) command = "cd " + quote_folder(Json(result.cwd)) + " && " + command;
    result.command = std::move(command);

    // Running outranks subagent, and subagent outranks old. A fork skips the running note but can
    // still get the old one.
    if (present(member(*session, "running")) && !fork) {
        note = std::string(NOTE_RUNNING);
    } else if (!note && present(member(*session, "last"))) {
        const double clock = now != 0 ? now : store::wall_clock();
        // The limit is 7 * 86400 = 604800 seconds, and a session exactly that old gets no note.
        if (auto last = seconds_of(member(*session, "last")); last && clock - *last > OLD_DAYS * SECONDS_PER_DAY)
            note = std::string(NOTE_OLD);
    }
    result.note = std::move(note);
    return result;
}

}  // namespace quelt_local::resume

namespace quelt_local::today::internal {

// SAFE_ID is local to this source file, so its address is handed out from here; the pattern has
// static storage, which keeps the pointer valid.
void add_resume_patterns(std::vector<const support::Regex*>& out) { out.push_back(&resume::SAFE_ID); }

}  // namespace quelt_local::today::internal
