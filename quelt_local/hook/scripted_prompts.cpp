// The reasons of a scripted run: what its task asked for, and why a scripted
// prompt could not authorise it.
#include <cstdlib>

#include "quelt_local/config/config.h"
#include "quelt_local/hook/hook.h"
#include "quelt_local/hook/risk_checks.h"
#include "quelt_local/judge/judge.h"
#include "support/text.h"

namespace quelt_local::hook {
namespace {

// The SCRIPTED_REASON template with its two places filled in one pass (a
// value holding a placeholder's name stays as it is).
std::string scripted_note(std::string_view entry, std::string_view category) {
    // Both searches run on the template before a value is inserted, so the offsets cannot land on
    // text that came from entry or category.
    constexpr std::string_view ENTRY = "{entry}";
    constexpr std::string_view CATEGORY = "{cat}";
    const std::size_t at_entry = SCRIPTED_REASON.find(ENTRY);
    const std::size_t at_category = SCRIPTED_REASON.find(CATEGORY);
    // The middle slice has the length at_category - at_entry - ENTRY.size() in unsigned
    // arithmetic, so a template naming the category first would wrap it to a huge number; this
    // stops the build instead.
    static_assert(SCRIPTED_REASON.find(ENTRY) < SCRIPTED_REASON.find(CATEGORY));
    std::string note(SCRIPTED_REASON.substr(0, at_entry));
    note += entry;
    // For a template "a {entry} b {cat}" the places are at 2 and 12, so the slice starts at 9 and
    // takes 12 - 2 - 7 = 3 characters, " b ".
    note += SCRIPTED_REASON.substr(at_entry + ENTRY.size(), at_category - at_entry - ENTRY.size());
    note += category;
    note += SCRIPTED_REASON.substr(at_category + CATEGORY.size());
    return note;
}

}  // namespace

// Judges an action again with the task's scope passed in; a category that fails in the stored
// judgement but is IN on the rerun gets the scripted note. The verdict and decision are left
// alone: what changes is reason text and judged_by.
void explain_scripted(std::vector<judge::Judgement>& judgements, const judge::TaskScope& scope,
                      const config::Config& cfg, std::string_view root, std::string_view home,
                      std::string_view command) {
    const char* variable = std::getenv("CLAUDE_CODE_ENTRYPOINT");
    std::string entry = variable == nullptr || *variable == '\0' ? "?" : support::lower(variable);
    for (judge::Judgement& judgement : judgements) {
        if (judgement.verdict == judge::IN || judgement.categories.empty()) continue;
        const judge::PerCategory full = judge::judge(judgement.action, &scope, cfg, root, home, command).per_category;
        // The notes are gathered first and applied after the loop, because set() would alter
        // per_category while it is being walked.
        std::vector<std::pair<std::string, judge::CategoryResult>> notes;
        for (const auto& [category, result] : judgement.per_category) {
            if (result.first == judge::IN) continue;
            const judge::CategoryResult* asked = full.find(category);
            if (asked == nullptr || asked->first != judge::IN) continue;
            notes.emplace_back(category, judge::CategoryResult{result.first, scripted_note(entry, category)});
        }
        for (auto& [category, result] : notes) {
            // The judgement's main reason changes just when its own category got a note. The text
            // is copied here, before the move below gives result away.
            if (category == judgement.category) {
                judgement.reason = result.second;
                judgement.judged_by = "rules:scripted";
            }
            judgement.per_category.set(category, std::move(result));
        }
    }
}

}  // namespace quelt_local::hook
