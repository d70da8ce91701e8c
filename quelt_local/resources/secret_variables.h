#pragma once
// References to secret-looking environment variables in a command text,
// turned into reads of environment addresses.

#include <string_view>
#include <vector>

#include "quelt_local/resources/model.h"

namespace quelt_local::resources {

// True when a variable name looks like it holds a secret (case-sensitive:
// DATABASE_URL, AWS_SECRET_ACCESS_KEY, GITHUB_TOKEN; not api_key).
bool secret_variable_name(std::string_view name);

// One read of "env:<host>/<NAME>" (detail "secret_env") per distinct secret
// variable the text refers to, in order of first reference. Presence tests
// do not count; quotes are not honoured. Throws support::RegexLimitError when
// a search runs away (the text then cannot be read).
std::vector<Action> secret_env_actions(std::string_view command, const Context& context);

}  // namespace quelt_local::resources
