/*
 * Ranks decisions and words the user's line for a finding. Hit::message looks at the decision
 * first, then at `inside`, then at `listing`, and shortens the path, but not the entry, through
 * short_path.
 */
#include "quelt_local/protect/records.h"

#include "support/text.h"

namespace quelt_local::protect {

int decision_rank(std::string_view decision) {
    if (decision == decision::DENY) return 2;
    if (decision == decision::ASK) return 1;
    // Any other text ranks as low as "allow".
    return 0;
}

std::string short_path(std::string_view path) {
    const std::u32string code_points = support::to_code_points(path);
    if (code_points.size() <= SHORT_PATH_MAX) return std::string(path);
    // The three dots count towards the limit, so a path of 100 code points loses its first 13.
    const std::size_t keep = SHORT_PATH_MAX - 3;
    return "..." + support::from_code_points(std::u32string_view(code_points).substr(code_points.size() - keep));
}

std::string Hit::message() const {
    if (decision == decision::ALLOW) return "listing passed protected " + glob;
    const std::string why = reason.empty() ? std::string() : " (" + reason + ")";
    if (inside) {
        return "this would reach a protected path: your protected entry " + support::quoted(glob) + why +
               " is inside " + short_path(path);
    }
    return std::string("this ") + (listing ? "lists" : "touches") + " a protected path: " + short_path(path) +
           " is covered by your protected entry " + support::quoted(glob) + why;
}

}  // namespace quelt_local::protect
