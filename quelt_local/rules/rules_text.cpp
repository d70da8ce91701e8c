#include "quelt_local/rules/rules_text.h"

namespace quelt_local::rules {

std::string changes_quelt_reason(std::string_view subcommand) {
    return "runs `quelt " + std::string(subcommand) + "`, which changes Quelt itself; run it yourself in a terminal";
}

std::optional<Hit> text_hit(std::string_view, std::string_view, std::optional<bool>) { return std::nullopt; }

std::optional<std::string> reason_unless_files(const std::optional<Hit>& hit) {
    if (!hit || hit->code == CODE_FILES) return std::nullopt;
    return hit->reason;
}

}  // namespace quelt_local::rules
