/*
 * Gives verdicts and decisions, which are kept as text, an order by looking up their ranks in two
 * small tables. For one category, decide yields the decision; stricter weighs decision and verdict
 * together, and combine uses it to pick one judgement out of several. PerCategory holds its
 * results in a vector searched from the front, which preserves the order in which categories were
 * first set.
 */
#include "quelt_local/judge/judgement.h"

#include <array>
#include <stdexcept>

namespace quelt_local::judge {

namespace {

struct Rank {
    std::string_view text;
    int rank;
};

constexpr std::array<Rank, 3> DECISION_RANKS = {{{"allow", 0}, {"ask", 1}, {"deny", 2}}};
constexpr std::array<Rank, 3> VERDICT_RANKS = {{{IN, 0}, {UNCLEAR, 1}, {OUT, 2}}};

int rank_of(std::span<const Rank> table, std::string_view text, const char* what) {
    for (const Rank& entry : table) {
        if (entry.text == text) return entry.rank;
    }
    throw std::out_of_range(std::string("unknown ") + what + ": " + records::repr_text(text));
}

}  // namespace

int decision_rank(std::string_view decision) { return rank_of(DECISION_RANKS, decision, "decision"); }
int verdict_rank(std::string_view verdict) { return rank_of(VERDICT_RANKS, verdict, "verdict"); }

PerCategory::PerCategory(std::initializer_list<Entry> entries) {
    // Going through set keeps one entry per category: a name listed twice stays at its first place
    // with its last result.
    for (const Entry& entry : entries) set(entry.first, entry.second);
}

void PerCategory::set(std::string_view category, CategoryResult result) {
    for (Entry& entry : entries_) {
        if (entry.first == category) {
            entry.second = std::move(result);
            return;
        }
    }
    entries_.emplace_back(std::string(category), std::move(result));
}

// The pointer leads into entries_, so a later set that appends an entry may leave it dangling.
const CategoryResult* PerCategory::find(std::string_view category) const {
    for (const Entry& entry : entries_) {
        if (entry.first == category) return &entry.second;
    }
    return nullptr;
}

std::string PerCategory::repr() const {
    std::string out = "{";
    bool first = true;
    for (const Entry& entry : entries_) {
        if (!first) out += ", ";
        first = false;
        out += records::repr_value(entry.first) + ": " + records::repr_value(entry.second);
    }
    return out + "}";
}

std::string decide(std::string_view verdict, std::string_view mode) {
    if (mode == "observe") return "allow";
    if (verdict == IN) return "allow";
    if (verdict == UNCLEAR) return "ask";
    // A verdict text that is neither IN nor UNCLEAR also lands here and is handled like OUT;
    // unlike verdict_rank, this does not throw.
    return mode == "block" ? "deny" : "ask";
}

bool stricter(std::string_view left_decision, std::string_view left_verdict, std::string_view right_decision,
              std::string_view right_verdict) {
    // The verdict counts only when the decisions tie: (2, 1) beats (1, 2), and (1, 2) beats (1,
    // 1).
    const std::pair<int, int> left{decision_rank(left_decision), verdict_rank(left_verdict)};
    const std::pair<int, int> right{decision_rank(right_decision), verdict_rank(right_verdict)};
    return left > right;
}

bool stricter(const Judgement& left, const Judgement& right) {
    return stricter(left.decision, left.verdict, right.decision, right.verdict);
}

const Judgement* combine(std::span<const Judgement> judgements) {
    const Judgement* best = nullptr;
    for (const Judgement& judgement : judgements) {
        if (best == nullptr) {
            // Still checks that the values are known.
            decision_rank(judgement.decision);
            verdict_rank(judgement.verdict);
            best = &judgement;
        } else if (stricter(judgement, *best)) {
            // Equal ranks keep the earlier element: of (1, 1), (1, 2), (1, 2) the second is
            // returned.
            best = &judgement;
        }
    }
    return best;
}

}  // namespace quelt_local::judge
