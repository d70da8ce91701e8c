#pragma once
// What an agent's action produced, as the server's day view records it (a
// commit, a pull request, a test run), worded as one short label each, and the
// git object id of a commit value. The values may be records, plain texts or
// missing; every operation takes any of them and never raises.

#include <string>

#include "support/json_fwd.h"

namespace quelt_local::today {

using support::Json;

// "commit abc1234 on main, pushed" (", force-pushed", ", not pushed"); a
// record without a sha gives the empty text, a plain text "commit " and it.
std::string commit_label(const Json& commit);
// "PR #12 (draft, open)"; a record without a number gives the empty text, a
// plain text "PR " and it.
std::string pr_label(const Json& pull_request);
// The first git object id (7 to 40 lower-case hexadecimal digits standing
// alone) of a commit value's sha, or of a plain text; else the empty text.
std::string commit_sha(const Json& commit);
// The ready words of a test run, else its outcomes before and after (", then "
// between) and what was weakened, joined by "; "; the empty text when there is
// nothing to say.
std::string tests_label(const Json& tests);

}  // namespace quelt_local::today
