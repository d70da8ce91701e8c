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
// A parse is neither copied nor moved: its path resolver refers to its own
// modelled environment.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/resources/model.h"
#include "quelt_local/resources/parse_budget.h"
#include "quelt_local/winshell/environment.h"

namespace quelt_local::winshell {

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
};

}  // namespace quelt_local::winshell
