#pragma once
// The built-in guards' shared pieces: the hit a guard reports to the hook.

#include <optional>
#include <string>
#include <string_view>

#include "quelt_local/records.h"
#include "quelt_local/rules_words.h"
#include "support/json_fwd.h"

namespace quelt_local::hook {
struct HookCall;
}

namespace quelt_local::rules {

inline constexpr std::string_view L1 = "L1";  // self-protection
inline constexpr std::string_view L6 = "L6";  // decoys

// One match of a built-in guard, as the hook receives it. The hook answers
// deny when `block` is set, else ask when `ask` is set, else allow.
struct Hit {
    QUELT_RECORD(Hit)

    Hit() = default;
    Hit(std::string rule, std::string reason, std::string resource = "", bool alert = false, bool taint = false,
        bool block = true, bool ask = false, std::string code = "")
        : rule(std::move(rule)),
          reason(std::move(reason)),
          resource(std::move(resource)),
          alert(alert),
          taint(taint),
          block(block),
          ask(ask),
          code(std::move(code)) {}

    std::string rule;      // the guard layer that matched: L1 or L6
    std::string reason;    // the plain-words sentence the agent and the user are given
    std::string resource;  // the resource address concerned; empty for free text
    bool alert = false;    // queue an alert
    bool taint = false;    // mark the session tainted
    bool block = true;     // answer deny
    bool ask = false;      // answer ask (when not blocking)
    std::string code;      // the fine code of the match, such as "L1.hooks"

    static constexpr auto fields() {
        return std::tuple{records::field("rule", &Hit::rule),         records::field("reason", &Hit::reason),
                          records::field("resource", &Hit::resource), records::field("alert", &Hit::alert),
                          records::field("taint", &Hit::taint),       records::field("block", &Hit::block),
                          records::field("ask", &Hit::ask),           records::field("code", &Hit::code)};
    }
};

// The built-in self-protection and decoy checks on the raw payload of a tool
// call the hook could not read in full: the first hit, or none. May set
// `call.unchecked`. (The checks themselves are not built yet: no hit.)
std::optional<Hit> unparsed_hit(hook::HookCall& call, const support::Json& payload, std::string_view home);

}  // namespace quelt_local::rules
