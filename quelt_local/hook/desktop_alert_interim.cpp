// The desktop alert of a hook check, and the command text its records keep.
#include "quelt_local/base/notify.h"
#include "quelt_local/base/redactor.h"
#include "quelt_local/hook/rule_checks_interim.h"
#include "support/text.h"

namespace quelt_local::hook {

void desktop_alert(std::string_view verb, std::string_view cause, std::string_view agent,
                   std::string_view reason) noexcept {
    try {
        std::string title = "Quelt: " + std::string(verb) + " (" + std::string(cause) + ")";
        std::string body = std::string(agent) + ": " + redact::without_secrets(reason);
        notify::show(title, body);
    } catch (...) {
    }
}

std::string recorded_command(std::string_view command) {
    return support::cut_code_points(redact::without_secrets(support::cut_code_points(command, 4000)), 500);
}

}  // namespace quelt_local::hook
