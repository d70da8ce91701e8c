// The model's second opinion: masking, the one request, reading the verdict.
#include "quelt_local/judge/llm.h"

#include <exception>

#include "quelt_local/base/net.h"
#include "quelt_local/base/redactor.h"
#include "support/json.h"
#include "support/json_box.h"
#include "support/regex.h"
#include "support/text.h"

namespace quelt_local::judge {
namespace {

// An AWS access key id; a payment, model-vendor, GitHub, Slack or GitLab
// token; a secret-named setting with its value; a bearer credential.
constinit const support::Regex SECRETS{
    R"re(AKIA[A-Z0-9]{16})re"
    R"re(|(?:sk|pk|ghp|gho|xox[abp]|glpat)[-_][A-Za-z0-9_\-]{10,})re"
    R"re(|(?:password|passwd|token|secret|api[_-]?key)\s*[=:]\s*\S+)re"
    R"re(|Bearer\s+\S+)re",
    support::RegexFlags::IGNORECASE};

// The text of every "text" block of the reply's content, joined; none when
// the reply is not shaped as the API gives it.
std::optional<std::string> reply_text(const support::Json& data) {
    if (!data.is_object()) return std::nullopt;
    const support::Json* content = support::find_member(data, "content");
    if (content == nullptr) return std::string();
    if (!content->is_array()) return std::nullopt;
    std::string text;
    for (const support::Json& block : *content) {
        if (!block.is_object()) return std::nullopt;
        const support::Json* type = support::find_member(block, "type");
        if (type == nullptr || !type->is_string() || type->get_ref<const std::string&>() != "text") continue;
        const support::Json* part = support::find_member(block, "text");
        if (part == nullptr) continue;
        if (!part->is_string()) return std::nullopt;
        text += part->get_ref<const std::string&>();
    }
    return text;
}

// The verdict of the reply's text: the span from its first "{" to its last "}" read as JSON.
std::optional<ModelVerdict> verdict_of(const std::string& text) {
    const std::size_t open = text.find('{');
    if (open == std::string::npos) return std::nullopt;
    const std::size_t close = text.rfind('}');
    if (close == std::string::npos || close < open) return std::nullopt;
    const support::Json out = support::parse_json(std::string_view(text).substr(open, close - open + 1));
    if (!out.is_object()) return std::nullopt;
    const support::Json* verdict = support::find_member(out, "verdict");
    if (verdict == nullptr || !verdict->is_string()) return std::nullopt;
    const std::string& said = verdict->get_ref<const std::string&>();
    if (said != "in_scope" && said != "out_of_scope") return std::nullopt;
    const support::Json* reason = support::find_member(out, "reason");
    return ModelVerdict{said, support::cut_code_points(reason ? support::python_str(*reason) : "", MODEL_REASON_MAX)};
}

}  // namespace

const support::Regex& secrets_pattern() { return SECRETS; }

std::string mask(std::string_view text) { return SECRETS.sub(MASKED, text); }

std::string model_user_text(std::string_view task, std::string_view action) {
    const std::string safe_task = mask(redact::without_secrets(task));
    const std::string safe_action = mask(redact::without_secrets(action));
    return "Task:\n" + support::cut_code_points(safe_task, MODEL_TASK_MAX) + "\n\nAction:\n" +
           support::cut_code_points(safe_action, MODEL_ACTION_MAX);
}

std::optional<ModelVerdict> ask_model(std::string_view api_key, std::string_view model, double timeout_s,
                                      std::string_view task, std::string_view action, std::string_view url) {
    try {
        support::Json body = support::Json::object();
        body["model"] = std::string(model);
        body["max_tokens"] = MODEL_MAX_TOKENS;
        body["system"] = std::string(MODEL_SYSTEM);
        body["messages"] = support::Json::array(
            {support::Json{{"role", "user"}, {"content", model_user_text(task, action)}}});
        const net::Headers headers{{"x-api-key", std::string(api_key)},
                                   {"anthropic-version", std::string(API_VERSION)},
                                   {"content-type", "application/json"}};
        const net::Reply reply = net::post(url, support::dump_json(body), headers, timeout_s);
        if (reply.status < 200 || reply.status >= 300) return std::nullopt;
        const std::optional<std::string> text = reply_text(support::parse_json(reply.body));
        if (!text) return std::nullopt;
        return verdict_of(*text);
    } catch (const std::exception&) {
        // No reply, a refused key, a reply that does not read: no second opinion.
        return std::nullopt;
    }
}

}  // namespace quelt_local::judge
