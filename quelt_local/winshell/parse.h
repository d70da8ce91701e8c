#pragma once
// The state of one Windows command-line parse: one object per command text
// and nesting level. It holds the calling context, the modelled computer and
// its path resolver, the actions made so far and the download bookkeeping,
// and its action makers (actions.cpp) are the one way in which the driver,
// the stage dispatcher, the scanners and every command handler add actions:
// `file` for file, share and registry paths, `env_read` for environment
// variables, `keychain` for secret stores, `pseudo` for system objects that
// are not files, `unresolved` for what cannot be read, `url` for URLs and
// `script_install` for downloaded code that is run. They take words as
// written, expand them against the model (never the real computer) and never
// fail on odd input.
//
// Reading: `run` is the driver of one text (cut, heredoc limit, path folding,
// lexing, the .NET call scan, the stage walk, the nested texts, the closing
// findings); `stage` dispatches one stage to its handler, the harmless-word
// run or the POSIX reader; `posix` and `nested` are the ways into the POSIX
// reader and into a deeper parse that the handlers use.
//
// A parse is neither copied nor moved: its path resolver refers to its own
// modelled environment.

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/resources/tables.h"
#include "quelt_local/resources/model.h"
#include "quelt_local/resources/parse_budget.h"
#include "quelt_local/winshell/environment.h"
#include "quelt_local/winshell/lexer.h"

namespace quelt_local::winshell {

struct StageWords;

// The words of one stage, as the command handlers read them.
using Words = std::vector<std::string>;

class Parse {
public:
    // A parse of a text at nesting level `depth` (0 at the top), charging its
    // nested texts to `budget`, which every parse of one outermost command
    // shares and which must outlive the parse. The parse of a cut-out text
    // shares its parent's PowerShell variables: set `env.vars` to the
    // parent's pointer.
    Parse(const resources::Context& context, int depth, resources::ParseBudget& budget);
    Parse(const Parse&) = delete;
    Parse& operator=(const Parse&) = delete;

    const resources::Context ctx;
    const int depth;
    resources::ParseBudget& budget;
    Env env;      // the modelled Windows environment
    Paths paths;  // resolves path words against `env`
    std::vector<resources::Action> out;  // the result, in the order made
    // Lower-case absolute paths of files that a download in the text saved.
    std::set<std::string, std::less<>> downloaded;
    // The URLs the text fetches, in order and with repeats.
    std::vector<std::string> fetched;
    // During the stage walk: the URLs fetched by the stages that feed the pipe.
    std::vector<std::string> pipe_fetch;
    // Set when Invoke-Expression runs a string that cannot be read.
    bool has_iex = false;
    // The host name of every address this parse builds.
    const std::string host;
    // How many actions this parse may hold before the line's action bound is
    // reached: the whole bound at the top, what its parent has left below.
    std::size_t room = resources::MAX_LINE_ACTIONS;

    // ---- Reading ----

    // Reads a command text into `out`; called once per parse. Catches no
    // error: a failure reaches the shell-command entry.
    void run(std::string_view command);

    // Reads one stage: its redirections, an assignment, or its command
    // through the handler of its name, the harmless-word run or the POSIX
    // reader; then whether it runs a file that the line downloaded. `piped`
    // tells that it reads an earlier stage's output; `previous` is the stage
    // at the source of the pipe, or the stage before it.
    void stage(WStage& st, bool piped, const WStage* previous);

    // Reads the words of a stage that has no Windows handler with the POSIX
    // reader, in the modelled folder: the words expanded against the model
    // (literal words stay as written) and Windows paths turned to forward
    // slashes; then why the stage cannot be read, and its package installs.
    // `argv` may lack leading words of `st`; literal marks count from the end.
    void posix(std::span<const std::string> argv, const WStage& st);

    // Reads a script text found inside a stage one level deeper, within the
    // depth limit and the shared budget, in the modelled folder of the moment:
    // Windows text (any dialect but "posix") by a deeper parse that starts
    // with copies of this parse's variables, POSIX text by the POSIX walker.
    void nested(std::string_view text, std::string_view dialect = "windows");

    // ---- Action makers ----
    // `native` is the command text the action reports; `detail` holds further
    // detail entries, which replace earlier values of the same keys.

    // A path word as written, with the verb the command applies to it: a
    // registry key (a read of a sensitive key is a keychain read), an
    // environment or certificate provider path, a share path (an egress action
    // to the server, then the file action), or a plain file path. A word that
    // still holds an unknown variable or a cut-out text becomes an unresolved
    // finding naming `native` and the word's first 40 characters.
    void file(std::string_view token, std::string_view verb, std::string_view native,
              std::optional<bool> recursive = std::nullopt, const resources::Detail& detail = {});

    // A read of the environment variable `name`; an empty name or "*" reads
    // them all. Reading an ordinary (not secret-looking) variable makes nothing.
    void env_read(std::string_view name, std::string_view native);

    // A read of the secret store `what`.
    void keychain(std::string_view what, std::string_view native);

    // An operation on a system object: `kind` "reg" with a registry path as
    // `name`, or a category word in capitals (SERVICE, SCHTASK, ...).
    void pseudo(std::string_view kind, std::string_view name, std::string_view verb, std::string_view native,
                const resources::Detail& detail = {});

    // Something the parser cannot read: `why` is the reason shown to the user,
    // `egress` whether it may send data out.
    void unresolved(std::string_view why, bool egress = false);

    // A URL that the command contacts (`upload`: it sends data there). Returns
    // the egress action made, as it stands in `out`, so that the caller may
    // add detail entries; the pointer holds only until the next action is
    // added. Null when no action was made.
    resources::Action* url(std::string_view url, std::string_view native, bool upload = false);

    // Code downloaded from `urls` in the same command is run: one install
    // action per distinct URL, then one unresolved egress finding.
    void script_install(const std::vector<std::string>& urls, std::string_view native);

private:
    // The plain-path layer of `file`, below the registry layer.
    void plain_file(std::string_view token, const std::string& raw, std::string_view verb, std::string_view native,
                    std::optional<bool> recursive, const resources::Detail& detail);

    // What the assignment reader made of the words of a stage.
    enum class Assigned {
        no,       // not an assignment: dispatch the words as a command
        done,     // carried out on the model; nothing more to read
        command,  // its right-hand side is a command, now in `right_hand`
    };
    Assigned assignment(const StageWords& words, StageWords& right_hand);

    // The findings that need the whole text: secret-looking environment
    // variables named anywhere, and code that Invoke-Expression builds.
    void finish(std::string_view command);

    // The .NET calls written in the text: file and folder calls, web-client
    // transfers, raw sockets, code loaded at run time, persistent environment
    // changes, secret decryption and the credential store.
    void text_patterns(std::string_view command);

    // After a stage: a script install when it runs a file that an earlier
    // stage downloaded (`downloaded_before`: the set's size before the stage).
    void downloaded_run(std::span<const std::string> argv, std::size_t downloaded_before);

    // Whether a nested text may be read: false, with the finding that says
    // why (`too_deep` at the depth limit, the budget's refusal past it), when
    // it may not. A text that is read is charged to the budget.
    bool admit_nested(std::string_view text, std::string_view too_deep);
    // A deeper parse of this one: same context and budget, the room that is left.
    void prepare_child(Parse& child) const;
    // Takes a deeper parse's actions and download bookkeeping.
    void take_results(Parse& child);

    // True once the line's action bound is reached. The first time, the
    // actions past the room are dropped and one unresolved finding stands for
    // the unread rest; later calls drop whatever was added after it.
    bool bound_reached();

    // The index in `out` of the finding that stands for the unread rest, once
    // the bound is reached.
    std::optional<std::size_t> bound_at_;
};

}  // namespace quelt_local::winshell
