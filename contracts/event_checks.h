#pragma once
// Checks of the open-shaped values an event may carry (session state, rule
// outcome, prompt turn), with their tables. "One line" means no character of
// the control class of support/text.h.

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "support/json_fwd.h"

namespace contracts {

// ---- Session state ---------------------------------------------------------------

// The only keys a session state may have (ascending code-point order).
inline constexpr std::array<std::string_view, 5> SESSION_STATE_KEYS = {"branch", "running", "tz", "uncommitted",
                                                                       "unpushed"};
inline constexpr std::size_t MAX_BRANCH = 200;
// The development tools a running entry may name.
inline constexpr std::array<std::string_view, 16> DEV_TOOLS = {
    "node",  "vite",   "next", "webpack", "jupyter", "uvicorn",         "gunicorn",           "flask",
    "rails", "puma", "docker", "postgres", "redis",  "kubectl port-forward", "python http.server", "ngrok"};
inline constexpr std::size_t MAX_RUNNING = 10;
inline constexpr std::size_t MAX_TZ = 64;

// True when `name` has the form of an IANA time-zone name: an ASCII letter,
// then ASCII letters, digits, "_", "+" and "-", then any number of "/"
// followed by one or more of those characters; nothing else, no line break.
bool is_time_zone_name(std::string_view name);

// ---- Rule outcome ---------------------------------------------------------------

inline constexpr std::array<std::string_view, 3> RULE_EFFECTS = {"block", "ask", "alert"};
inline constexpr std::array<std::string_view, 5> RULE_ANSWERS = {"blocked", "allowed", "denied", "unanswered",
                                                                 "notified"};
struct RuleAnswers {
    std::string_view effect;
    std::span<const std::string_view> answers;
};
namespace detail {
inline constexpr std::array<std::string_view, 1> BLOCK_ANSWERS = {"blocked"};
inline constexpr std::array<std::string_view, 3> ASK_ANSWERS = {"allowed", "denied", "unanswered"};
inline constexpr std::array<std::string_view, 1> ALERT_ANSWERS = {"notified"};
}  // namespace detail
// The answers allowed for each effect, in order.
inline constexpr std::array<RuleAnswers, 3> RULE_ANSWERS_FOR = {{
    {"block", detail::BLOCK_ANSWERS},
    {"ask", detail::ASK_ANSWERS},
    {"alert", detail::ALERT_ANSWERS},
}};
// The answers allowed for `effect`; empty for a text that is no effect.
std::span<const std::string_view> rule_answers_for(std::string_view effect);
inline constexpr std::size_t MAX_RULE_NAME = 120;

// ---- The checks -------------------------------------------------------------------
// Each returns nothing for an acceptable value and throws support::ValueError
// with a fixed message naming the field and the limit otherwise.

void check_session_state(const support::Json& state);
void check_rule_outcome(const support::Json& outcome);
void check_turn(const support::Json& turn);

}  // namespace contracts
