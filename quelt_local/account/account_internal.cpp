// Small readers shared by the account folder.
#include "quelt_local/account/account_internal.h"

#include <chrono>

#include "support/json.h"
#include "support/json_box.h"

namespace quelt_local::account::detail {

std::string text_member(const support::Json& object, std::string_view key) {
    if (!object.is_object()) return {};
    const support::Json* value = support::find_member(object, key);
    if (!value || value->is_null()) return {};
    if (value->is_string()) return value->get<std::string>();
    return support::python_str(*value);
}

bool is_revoked(const support::Json& record) {
    const support::Json* revoked = record.is_object() ? support::find_member(record, "revoked") : nullptr;
    return revoked && support::is_truthy(*revoked);
}

double steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace quelt_local::account::detail
