// The ways from the Windows reader into the POSIX reader: a stage whose
// program has no Windows handler (git, npm, python ... run from PowerShell or
// cmd.exe), and script text found inside a stage, read one level deeper.
#include <iterator>

#include "quelt_local/resources/installs.h"
#include "quelt_local/resources/shell_walker.h"
#include "quelt_local/resources/stage_dispatcher.h"
#include "quelt_local/resources/tables.h"
#include "quelt_local/resources/unreadable_reasons.h"
#include "quelt_local/resources/wrappers.h"
#include "quelt_local/winshell/binding.h"
#include "quelt_local/winshell/commands.h"
#include "quelt_local/winshell/parse.h"
#include "quelt_local/winshell/reading.h"
#include "support/deadline.h"
#include "support/text.h"

namespace quelt_local::winshell {

namespace patterns {
using resources::LazyRe;
constinit const LazyRe WINDOWS_PATH_WORD{
    R"re(^(?:[A-Za-z]:\\|\\\\|\.{1,2}\\|~\\)|^[\w.~@%-]+(?:\\[\w.~@% +-]+)+\\?$)re"};
}  // namespace patterns

namespace {

constexpr std::string_view SCRIPTS_TOO_DEEP = "scripts nested too deeply to read";

}  // namespace

void Parse::posix(std::span<const std::string> argv, const WStage& st) {
    // The words as the model resolves them; literal marks run from the end.
    std::vector<std::string> words;
    words.reserve(argv.size());
    const std::size_t skipped = st.lit.size() > argv.size() ? st.lit.size() - argv.size() : 0;
    for (std::size_t index = 0; index < argv.size(); ++index) {
        const bool literal = skipped + index < st.lit.size() && st.lit[skipped + index];
        std::string word = literal ? argv[index] : env.expand(argv[index]);
        if (patterns::WINDOWS_PATH_WORD.match(word)) word = to_fwd(word);
        words.push_back(std::move(word));
    }

    const resources::Context here = ctx.with_cwd(env.cwd);
    std::vector<resources::Action> found = resources::stage_actions(words, here, depth);
    out.insert(out.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));

    const std::optional<std::string> why = resources::stage_unresolved(words, st.writes, st.reads, here, false, false);
    const std::vector<std::string> stripped = resources::strip(words);
    const std::string program = stripped.empty() ? std::string() : canon(stripped.front());
    if (why) out.push_back(resources::unresolved_action(here, *why, resources::tables::INTERP.contains(program)));

    if (!NATIVE_INSTALL_PROGRAMS.contains(program)) return;
    std::vector<std::string> install_words;
    install_words.reserve(stripped.size());
    install_words.push_back(program == "py" ? std::string("python") : program);
    install_words.insert(install_words.end(), stripped.begin() + 1, stripped.end());
    for (const installs::Install& install : installs::parse_install(install_words)) {
        out.push_back(resources::install_action(install));
    }
}

void Parse::nested(std::string_view text, std::string_view dialect) {
    if (support::trim(text).empty() || bound_reached()) return;
    support::checkpoint();
    if (!admit_nested(text, SCRIPTS_TOO_DEEP)) return;
    // Read in the modelled folder of the moment, where the launching stage runs.
    if (dialect == "posix") {
        std::vector<resources::Action> found =
            resources::walk_shell(text, ctx.with_cwd(env.cwd), depth + 1, budget, "posix");
        out.insert(out.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
        return;
    }
    Parse child(ctx, depth + 1, budget);
    prepare_child(child);
    child.env.vars = std::make_shared<Variables>(*env.vars);
    child.env.env = env.env;
    child.env.cwd = env.cwd;
    child.run(text);
    take_results(child);
}

}  // namespace quelt_local::winshell
