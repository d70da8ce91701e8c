/*
 * Turns the words of one wmic line into effects recorded on the parse. A first pass lower-cases
 * the words and reports remote nodes; then the first matching case of a single chain adds one
 * reading of the verb. The two are independent, so a line naming a node is also judged by its
 * verb.
 */
#include "quelt_local/winshell/handlers_wmi.h"

#include <algorithm>
#include <optional>
#include <string>

#include "quelt_local/resources/model.h"
#include "quelt_local/winshell/handlers_registry.h"
#include "quelt_local/winshell/handlers_remote.h"
#include "quelt_local/winshell/parse.h"
#include "support/text.h"

namespace quelt_local::winshell {

namespace patterns {
using resources::LazyRe;
// Needs at least one host character after the colon; from /node:pc1,pc2 group 1 is pc1.
constinit const LazyRe REMOTE_NODE{R"re((?i)^/node:"?([^",\s]+))re"};
}  // namespace patterns

std::vector<const resources::LazyRe*> wmi_patterns() { return {&patterns::REMOTE_NODE}; }

namespace {

constexpr std::string_view RUN_KEY = "HKCU:/Software/Microsoft/Windows/CurrentVersion/Run";

}  // namespace

void read_wmic(Parse& parse, std::string_view, const std::vector<std::string>& args, const WStage&, bool,
               const WStage*) {
    // Stays parallel to args, so an index found here also selects the word as written.
    std::vector<std::string> lowered;
    lowered.reserve(args.size());
    for (const std::string& word : args) {
        lowered.push_back(support::lower(word));
        const std::string subject = support::make_valid_utf8(word);
        if (const std::optional<support::Match> node = patterns::REMOTE_NODE.match(subject)) {
            remote_egress(parse, node->group(1), "wmic");  // this computer gives none
        }
    }
    const auto given = [&lowered](std::string_view word) {
        return std::find(lowered.begin(), lowered.end(), word) != lowered.end();
    };

    // Tested before the process case, since "startup call create" satisfies both and would
    // otherwise be read as a new process.
    if (given("startup") && (given("create") || given("call"))) {
        parse.pseudo("reg", RUN_KEY, "write", "wmic startup");
    } else if (given("call") && given("create")) {
        // The command line of the new process, judged as if it ran here.
        const auto create = std::find(lowered.begin(), lowered.end(), "create");
        // For "process call create calc.exe", create is at 2 and the command line at 3; if create
        // is the last word, nothing is nested.
        const std::size_t next = static_cast<std::size_t>(create - lowered.begin()) + 1;
        if (next < args.size()) parse.nested(args[next]);
    } else if (given("delete") || given("uninstall")) {
        resources::Detail detail;
        detail.set(resources::detail_key::DESTRUCTIVE, true);
        folder_run(parse, "wmic delete", std::move(detail));
    } else {
        folder_run(parse, "wmic");
    }
}

}  // namespace quelt_local::winshell
