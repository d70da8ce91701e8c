/*
 * Reads a row's `judged_by` text whole to classify the decision, and past its first colon to look
 * up the deciding rule's name in the detail record.
 */
#include "quelt_local/cli/decision_kinds.h"


#include "quelt_local/cli/log_cli.h"
#include "quelt_local/today/texts.h"
#include "support/json.h"

namespace quelt_local::cli {

Decider decider_of(const sqlite::Row& row) { return today::decider_of(column_text(row, "judged_by")); }

std::string deciding_rule_name(const sqlite::Row& row, const support::Json& detail) {
    const std::string judged_by = column_text(row, "judged_by");
    // "a:b:c" gives "b:c"; without a colon, npos + 1 wraps to 0 and the whole text is the id.
    const std::string id = judged_by.substr(judged_by.find(':') + 1);
    const support::Json* hits = detail.is_object() ? support::find_member(detail, "user_rules") : nullptr;
    if (hits != nullptr && hits->is_array())
        for (const support::Json& hit : *hits) {
            if (!hit.is_object() || today::text_of(support::member_or_null(hit, "id")) != id) continue;
            const std::string name = today::text_of(support::member_or_null(hit, "name"));
            // A match with an empty name doesn't end the search, since a later hit may repeat the
            // id with a name.
            if (!name.empty()) return name;
        }
    return id;
}

}  // namespace quelt_local::cli
