/*
 * Turns commands that change access rights, attributes or links into file reads and writes on the
 * Parse. read_permissions goes through the words once, reports access-list files on the way and
 * ends at its first target. read_mklink gathers its operands before it reports anything, because
 * the link's write carries the resolved path of the target.
 */
#include "quelt_local/winshell/handlers_permissions.h"

#include <array>
#include <string>

#include "quelt_local/resources/model.h"
#include "quelt_local/winshell/environment.h"
#include "quelt_local/winshell/handlers_tasks.h"
#include "quelt_local/winshell/parse.h"
#include "support/text.h"

namespace quelt_local::winshell {

namespace patterns {
using resources::LazyRe;
constinit const LazyRe PRINCIPAL_RIGHTS{R"re(^[^\\/]+:\()re"};
// After the colon only one to six letters or "(" may follow up to the end, so the path "C:\data"
// is no principal: its backslash is not in the set.
constinit const LazyRe PRINCIPAL_SHORT{R"re(^[\w .$-]+:[A-Za-z(]{1,6}$)re"};
}  // namespace patterns

std::vector<const resources::LazyRe*> permission_patterns() {
    using namespace patterns;
    return {&PRINCIPAL_RIGHTS, &PRINCIPAL_SHORT};
}

namespace {

// The first characters of a switch or an attribute change: never a target.
constexpr std::string_view SWITCH_MARKS = "/+-";

bool principal(const std::string& word) {
    const std::string subject = support::make_valid_utf8(word);
    return patterns::PRINCIPAL_RIGHTS.match(subject).has_value() ||
           patterns::PRINCIPAL_SHORT.match(subject).has_value();
}

}  // namespace

void read_permissions(Parse& parse, std::string_view prog, const std::vector<std::string>& args, const WStage&,
                      bool, const WStage*) {
    if (prog == "takeown") {
        if (const std::string target = option_value(args, {"/f"}); !target.empty()) {
            parse.file(target, "write", "takeown");
        }
        return;
    }
    // The first word that is no switch, access-list file or principal is the
    // target; the words after it are not read.
    for (std::size_t index = 0; index < args.size(); ++index) {
        const std::string& word = args[index];
        const std::string low = support::lower(word);
        if ((low == "/save" || low == "/restore") && index + 1 < args.size()) {
            // The increment also moves the loop past the file, which would otherwise be taken for
            // the target next.
            parse.file(args[++index], low == "/save" ? "write" : "read", prog);
        } else if (word.empty() || SWITCH_MARKS.find(word.front()) == std::string_view::npos) {
            // In "/grant Users:F notes.txt" the switch and then the principal are passed over, and
            // notes.txt is the target.
            if (principal(word)) continue;
            parse.file(word, "write", prog);
            return;
        }
    }
}

void read_mklink(Parse& parse, std::string_view prog, const std::vector<std::string>& args, const WStage&, bool,
                 const WStage*) {
    std::vector<std::string> operands;
    for (const std::string& word : args) {
        if (!word.starts_with('/')) operands.push_back(word);
    }
    if (operands.size() < 2) return;
    const std::string& link = operands[0];
    const std::string& target = operands[1];
    const std::string expanded = parse.env.expand(target);
    resources::Detail detail;
    // The expanded path serves only this detail; the actions below get the words as written. If it
    // cannot be resolved, the link is still reported, without the detail.
    if (!is_unresolved(expanded)) {
        if (std::string real = parse.paths.abs(expanded); !real.empty()) detail.set(resources::detail_key::REAL, real);
    }
    parse.file(target, "read", prog);
    parse.file(link, "write", prog, std::nullopt, detail);
}

}  // namespace quelt_local::winshell
