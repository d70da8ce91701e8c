// The driver of one Windows command text: cut, heredoc limit, path folding,
// lexing, the .NET call scan, the stage walk with its pipe bookkeeping, the
// nested texts one level deeper, and the findings that need the whole text.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <set>

#include "quelt_local/resources/addresses.h"
#include "quelt_local/resources/secret_variables.h"
#include "quelt_local/resources/tables.h"
#include "quelt_local/winshell/binding.h"
#include "quelt_local/winshell/commands.h"
#include "quelt_local/winshell/parse.h"
#include "quelt_local/winshell/reading.h"
#include "support/deadline.h"
#include "support/text.h"

namespace quelt_local::winshell {

namespace patterns {
using resources::LazyRe;
constinit const LazyRe ENVIRONMENT_NAME{
    R"re((?i)\$env:([A-Za-z_][A-Za-z0-9_]*)|\$\{env:([^}]+)\}|%([A-Za-z_][A-Za-z0-9_]*)%|GetEnvironmentVariable\(\s*['"]([^'"]+)['"])re"};
}  // namespace patterns

namespace {

namespace key = resources::detail_key;

constexpr std::string_view NESTED_TOO_DEEP = "commands nested too deeply to read";
constexpr std::string_view PIPED_DOWNLOAD = "pipes a download into a shell or interpreter";
constexpr std::string_view DOWNLOAD_RUN = "downloads code and runs it";
constexpr std::string_view BUILT_AT_RUNTIME = "runs code built at runtime (Invoke-Expression)";
// The .NET call that returns every environment variable, lower-cased.
constexpr std::string_view ENVIRONMENT_DUMP_CALL = "getenvironmentvariables";

static_assert(resources::MAX_HEREDOCS == 32, "the heredoc reason names the limit");
constexpr std::string_view TOO_MANY_HEREDOCS = "more than 32 heredocs";

// Heredoc starts in a text, counted up to one past the limit.
std::size_t heredoc_starts(std::string_view command) {
    const support::Regex& start = resources::tables::HEREDOC_START.get();
    std::size_t count = 0;
    std::size_t position = 0;
    while (count <= resources::MAX_HEREDOCS) {
        const std::optional<support::Match> found = start.search(command, position);
        if (!found) break;
        ++count;
        position = static_cast<std::size_t>(found->end());
    }
    return count;
}

// The text the environment-name search runs over. No "${env:...}" reference
// can start after the last "}", yet the search would try each such opening to
// the end of the text, in quadratic time: after the last "}", every "{" that
// follows a "$" is replaced by another character of the same length, which
// none of the pattern's forms reads differently there. Names are taken from
// the original text by their positions.
std::string environment_search_text(std::string_view command) {
    std::string text(command);
    const std::size_t last_brace = text.rfind('}');
    const std::size_t tail = last_brace == std::string::npos ? 0 : last_brace + 1;
    for (std::size_t at = text.find("${", tail); at != std::string::npos; at = text.find("${", at + 1)) {
        text[at + 1] = '\x01';
    }
    return text;
}

}  // namespace

// ---- The driver -------------------------------------------------------------------------------

void Parse::run(std::string_view command_in) {
    // Cut.
    std::string command = support::make_valid_utf8(command_in);
    std::int64_t unparsed = 0;
    if (command.size() > resources::PARSE_MAX) {
        unparsed = static_cast<std::int64_t>(support::code_point_length(command)) -
                   static_cast<std::int64_t>(resources::PARSE_MAX);
        if (unparsed > 0) command = support::cut_code_points(command, resources::PARSE_MAX);
    }

    // Heredocs: only the outermost text is counted.
    if (depth == 0 && command.find("<<") != std::string::npos &&
        heredoc_starts(command) > resources::MAX_HEREDOCS) {
        unresolved(TOO_MANY_HEREDOCS);
        return;
    }

    command = fold_paths(command);
    Lexed lexed = lex(command);
    std::vector<WStage>& stages = lexed.stages;

    text_patterns(command);

    // The stage walk, each stage with the stage that feeds it.
    std::vector<std::string> stage_folders(stages.size(), env.cwd);
    const WStage* previous = nullptr;
    bool piped_from_group = false;
    // The earlier stages that no later stage stands between at the same or a
    // lower block depth, deepest last: the top, once the deeper ones are
    // dropped, is the nearest earlier stage at most as deep as the current one.
    std::vector<std::size_t> shallower;
    for (std::size_t index = 0; index < stages.size() && !bound_reached(); ++index) {
        support::checkpoint();
        WStage& current = stages[index];
        const bool piped = previous && previous->sep_after == "|";

        // After a script block closes, the stage before the block feeds a pipe.
        while (!shallower.empty() && stages[shallower.back()].depth > current.depth) shallower.pop_back();
        std::optional<std::size_t> source;
        if (previous) {
            source = index - 1;
            if (previous->depth > current.depth && !shallower.empty()) source = shallower.back();
        }
        shallower.push_back(index);
        current.src = pipe_source(stages, index, source, piped);
        if (!piped) pipe_fetch.clear();  // what reaches this stage through the pipe: nothing
        const std::size_t fetched_before = fetched.size();
        const WStage* handed = nullptr;
        if (source) handed = piped ? &stages[stages[*source].src.value_or(*source)] : &stages[*source];

        stage_folders[index] = env.cwd;
        stage(current, piped, handed);

        // A download piped into a program that runs what it reads.
        if (piped && reads_stdin_as_code(current)) {
            if (!pipe_fetch.empty()) {
                script_install(pipe_fetch, PIPED_DOWNLOAD);
            } else if (source && !stages[*source].argv.empty() &&
                       std::all_of(stages[*source].argv.begin(), stages[*source].argv.end(),
                                   [](const std::string& word) { return word == PLACEHOLDER; })) {
                piped_from_group = true;  // the group's text is read below, with its downloads
            }
        }
        // What the next stage receives: this stage's own downloads, else what came in.
        if (fetched.size() > fetched_before) {
            pipe_fetch.assign(fetched.begin() + static_cast<std::ptrdiff_t>(fetched_before), fetched.end());
        }
        previous = &current;
    }

    // The nested texts, one level deeper, each in the folder its stage ran in.
    for (std::size_t index = 0; index < lexed.inners.size() && !bound_reached(); ++index) {
        const std::string& inner = lexed.inners[index];
        if (support::trim(inner).empty()) continue;
        support::checkpoint();
        if (!admit_nested(inner, NESTED_TOO_DEEP)) break;
        Parse child(ctx, depth + 1, budget);
        prepare_child(child);
        child.env.vars = env.vars;  // a cut-out text shares the PowerShell variables
        const std::size_t owner = lexed.owners[index];
        if (owner < stage_folders.size()) child.env.cwd = stage_folders[owner];
        child.run(inner);
        take_results(child);
    }

    if (!bound_reached()) {
        if (piped_from_group && !fetched.empty()) script_install(fetched, PIPED_DOWNLOAD);
        finish(command);
        bound_reached();
    }

    if (unparsed > 0) out.push_back(resources::unparsed_action(ctx, unparsed));
}

void Parse::finish(std::string_view command) {
    const std::string lowered = support::ascii_lower(command);
    // [Environment]::GetEnvironmentVariables() returns the whole environment, as the env: provider does.
    if (lowered.find(ENVIRONMENT_DUMP_CALL) != std::string::npos) {
        env_read("", "[Environment]::GetEnvironmentVariables()");
    }
    if (command.find_first_of("$%") != std::string_view::npos ||
        lowered.find("getenvironmentvariable") != std::string::npos) {
        const std::string text = environment_search_text(command);
        std::set<std::string, std::less<>> seen;
        for (const support::Match& found : patterns::ENVIRONMENT_NAME.get().finditer(text)) {
            std::size_t group = 1;
            while (group < 4 && found.group(group).empty()) ++group;
            const std::size_t start = static_cast<std::size_t>(found.start(group));
            const std::string_view name = command.substr(start, found.group(group).size());
            std::string upper_name = support::upper(name);
            if (seen.contains(upper_name) || !resources::secret_variable_name(upper_name)) continue;
            seen.insert(std::move(upper_name));
            resources::Detail entries;
            entries.set(key::SECRET_ENV, true);
            out.emplace_back(std::string(resources::kind::FILE),
                             "env:" + resources::scope(host) + "/" + resources::seg(name), "read",
                             "$env:" + std::string(name), std::nullopt, std::nullopt, std::move(entries));
        }
    }
    if (has_iex) {
        if (!fetched.empty()) {
            script_install(fetched, DOWNLOAD_RUN);
        } else {
            unresolved(BUILT_AT_RUNTIME, true);
        }
    }
}

// ---- Deeper parses and the line's action bound -----------------------------------------------------

bool Parse::admit_nested(std::string_view text, std::string_view too_deep) {
    if (depth >= resources::MAX_NEST_DEPTH) {
        unresolved(too_deep);
        return false;
    }
    if (!resources::charge(budget, text)) {
        unresolved(resources::nested_refusal(budget));
        return false;
    }
    return true;
}

void Parse::prepare_child(Parse& child) const { child.room = room > out.size() ? room - out.size() : 0; }

void Parse::take_results(Parse& child) {
    const std::size_t base = out.size();
    out.insert(out.end(), std::make_move_iterator(child.out.begin()), std::make_move_iterator(child.out.end()));
    fetched.insert(fetched.end(), std::make_move_iterator(child.fetched.begin()),
                   std::make_move_iterator(child.fetched.end()));
    downloaded.merge(child.downloaded);
    if (!child.bound_at_) return;
    // The deeper parse reached the bound: its finding stands for the rest of this text too.
    const std::size_t at = base + *child.bound_at_;
    if (at <= room) {
        out.resize(at + 1);
        bound_at_ = at;
    } else {
        bound_reached();
    }
}

bool Parse::bound_reached() {
    if (bound_at_) {
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(*bound_at_ + 1), out.end());
        return true;
    }
    if (out.size() <= room) return false;
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(room), out.end());
    out.push_back(resources::unresolved_action(ctx, resources::TOO_MANY_COMMANDS, true));
    bound_at_ = room;
    return true;
}

}  // namespace quelt_local::winshell
