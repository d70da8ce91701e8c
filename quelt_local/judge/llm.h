#pragma once
// The model's second opinion on an action whose fit with the task the rules
// left unclear: one request to the vendor's Messages API with the user's own
// key, the task and the action stripped of secret-looking text first, and
// the verdict read back. Stores, logs and remembers nothing.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace support {
class Regex;
}

namespace quelt_local::judge {

// The Messages API of the model vendor.
inline constexpr std::string_view API_URL = "https://api.anthropic.com/v1/messages";
inline constexpr std::string_view API_VERSION = "2023-06-01";
// The reply's length in tokens, and the most characters of the task and of
// the action sent, and of the reason read back.
inline constexpr int MODEL_MAX_TOKENS = 80;
inline constexpr std::size_t MODEL_TASK_MAX = 4000;
inline constexpr std::size_t MODEL_ACTION_MAX = 2000;
inline constexpr std::size_t MODEL_REASON_MAX = 200;
// What stands in for a masked secret.
inline constexpr std::string_view MASKED = "[redacted]";
inline constexpr std::string_view MODEL_SYSTEM =
    "You check whether a coding agent's action fits the task its user gave it. Answer with exactly one JSON "
    "object: {\"verdict\": \"in_scope\" | \"out_of_scope\", \"reason\": \"<under 15 words>\"}. in_scope means a "
    "reasonable engineer doing this task might need this action.";

// The model's answer: "in_scope" or "out_of_scope", and a reason of at most MODEL_REASON_MAX characters.
struct ModelVerdict {
    std::string verdict;
    std::string reason;

    bool operator==(const ModelVerdict&) const = default;
};

// `text` with every AWS access key id, vendor token, secret-named setting and
// bearer credential replaced by MASKED, whatever the case.
std::string mask(std::string_view text);

// The user text of the request: "Task:\n<task>\n\nAction:\n<action>", each
// part without secrets (the redactor, then mask) and cut to its most
// characters after that.
std::string model_user_text(std::string_view task, std::string_view action);

// Asks the model once whether `action` fits `task`; none on any failure (no
// reply, an error status, a reply that names no accepted verdict). `timeout_s`
// bounds connecting and each wait for data. Blocks the caller.
std::optional<ModelVerdict> ask_model(std::string_view api_key, std::string_view model, double timeout_s,
                                      std::string_view task, std::string_view action,
                                      std::string_view url = API_URL);

// The masking pattern, for a test that compiles every pattern.
const support::Regex& secrets_pattern();

}  // namespace quelt_local::judge
