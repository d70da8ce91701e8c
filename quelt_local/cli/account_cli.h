#pragma once
// The account commands: `quelt login`, `quelt logout`, `quelt team` and
// `quelt whoami`. Every line they write goes to standard output.

#include <functional>
#include <optional>
#include <string>

#include "quelt_local/base/cli_grammar.h"
#include "support/json.h"

namespace quelt_local::cli {

// The options of a sign-in; the guided setup builds its own.
struct LoginRequest {
    bool skip_team_check = false;
    bool yes = false;
    std::optional<std::string> ingest_url;
    bool no_browser = false;
    bool skip_earlier = false;
    std::optional<std::string> upload_earlier;
};

// Signs in and reports: 0 when every step finished, 1 when the team check was
// declined, the sign-in failed or a step did not finish, 130 on Ctrl-C.
int login_command(const LoginRequest& request);

// The lines that report a finished sign-in (its result `record`), in order;
// the reminder line only when `agent_running` is false.
void login_report(const support::Json& record, const std::function<void(const std::string&)>& out,
                  bool agent_running);

int cmd_login(const ParsedArgs& args);
int cmd_logout(const ParsedArgs& args);
int cmd_team(const ParsedArgs& args);
int cmd_whoami(const ParsedArgs& args);

}  // namespace quelt_local::cli
