#pragma once
// The judge's vocabulary: the three verdicts, the decisions and their ranks,
// the Judgement record, `decide` (a verdict and a category's mode give a
// decision) and `combine` (the judgement that decides a tool call).

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quelt_local/base/records.h"
#include "quelt_local/resources/model.h"

namespace quelt_local::judge {

// Verdicts, as stored and shown.
inline constexpr std::string_view IN = "in_scope";           // asked for, or needs no task mention
inline constexpr std::string_view UNCLEAR = "unclear";       // neither covered nor excluded; or no task known
inline constexpr std::string_view OUT = "out_of_scope";      // not covered by the task

// Rank of a decision: "allow" 0, "ask" 1, "deny" 2. Throws std::out_of_range
// for any other text (a programming error).
int decision_rank(std::string_view decision);
// Rank of a verdict: IN 0, UNCLEAR 1, OUT 2. Throws std::out_of_range otherwise.
int verdict_rank(std::string_view verdict);

// One category's result: (verdict, reason).
using CategoryResult = std::pair<std::string, std::string>;

// The result of every category of an action, in the order they were judged;
// one entry per category. Printed as a dict.
class PerCategory {
public:
    using Entry = std::pair<std::string, CategoryResult>;

    PerCategory() = default;
    PerCategory(std::initializer_list<Entry> entries);

    // Sets a category's result: an existing entry keeps its place.
    void set(std::string_view category, CategoryResult result);
    const CategoryResult* find(std::string_view category) const;
    bool contains(std::string_view category) const { return find(category) != nullptr; }
    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

    std::string repr() const;
    friend bool operator==(const PerCategory&, const PerCategory&) = default;

private:
    std::vector<Entry> entries_;
};

// The judge's finding on one action, mutable: later checks may rewrite it.
struct Judgement {
    QUELT_RECORD(Judgement)

    Judgement() = default;
    Judgement(resources::Action action, std::vector<std::string> categories, std::string verdict, std::string reason,
              std::string decision = "allow", std::string mode = "observe", std::string category = "",
              std::string judged_by = "rules", PerCategory per_category = {})
        : action(std::move(action)),
          categories(std::move(categories)),
          verdict(std::move(verdict)),
          reason(std::move(reason)),
          decision(std::move(decision)),
          mode(std::move(mode)),
          category(std::move(category)),
          judged_by(std::move(judged_by)),
          per_category(std::move(per_category)) {}

    resources::Action action;
    std::vector<std::string> categories;  // every risk category of the action, in classify's order
    std::string verdict;                  // IN, UNCLEAR or OUT
    std::string reason;                   // short plain-words reason
    std::string decision = "allow";       // "allow", "ask" or "deny"
    std::string mode = "observe";         // the mode that produced the decision
    std::string category;                 // the deciding category; empty when there is none
    std::string judged_by = "rules";      // which part produced the outcome
    PerCategory per_category;             // every category's (verdict, reason)

    static constexpr auto fields() {
        return std::tuple{records::field("action", &Judgement::action),
                          records::field("categories", &Judgement::categories),
                          records::field("verdict", &Judgement::verdict),
                          records::field("reason", &Judgement::reason),
                          records::field("decision", &Judgement::decision),
                          records::field("mode", &Judgement::mode),
                          records::field("category", &Judgement::category),
                          records::field("judged_by", &Judgement::judged_by),
                          records::field("per_category", &Judgement::per_category)};
    }
};

// The decision for a verdict under a mode: "observe" allows everything; then
// IN allows, UNCLEAR asks, and anything else denies under "block" and asks
// under every other mode.
std::string decide(std::string_view verdict, std::string_view mode);

// True when (decision rank, verdict rank) of `left` is greater than that of
// `right`, compared lexicographically. Throws std::out_of_range for unknown values.
bool stricter(std::string_view left_decision, std::string_view left_verdict, std::string_view right_decision,
              std::string_view right_verdict);
bool stricter(const Judgement& left, const Judgement& right);

// The strictest judgement of the sequence (the first of equals); null for an
// empty sequence. The pointer points into `judgements`.
const Judgement* combine(std::span<const Judgement> judgements);

}  // namespace quelt_local::judge
