/*
 * Counts the nested command texts of one command line against two limits and words the refusal
 * once either is passed. A thread-local pointer leads inner readings to the budget owned by the
 * outermost scope, and a refused charge also marks the kept reading as not whole.
 */
#include "quelt_local/resources/parse_budget.h"

#include "quelt_local/resources/shell_reading.h"

#include "support/text.h"

namespace quelt_local::resources {

namespace {

// One holder per thread: a command line is read on one thread, and two
// readings on two threads never share a budget.
thread_local ParseBudget* held_budget = nullptr;

}  // namespace

bool ParseBudget::take(std::string_view text) {
    commands += 1;
    chars += support::code_point_length(text);
    // A count equal to its limit still passes.
    if (commands > MAX_INNER_COMMANDS) {
        exceeded = "more than " + std::to_string(MAX_INNER_COMMANDS) + " nested commands";
    } else if (chars > MAX_INNER_CHARS) {
        exceeded = "more than " + std::to_string(MAX_INNER_CHARS) + " characters of nested commands";
    }
    return exceeded.empty();
}

bool charge(ParseBudget& budget, std::string_view text) {
    // A spent budget skips take, so its counts and reason stay as the first refusal left them.
    if (budget.exceeded.empty() && budget.take(text)) return true;
    reading_cut(&budget);
    return false;
}

void reading_cut(ParseBudget* budget) {
    if (budget && budget->reading) budget->reading->whole = false;
}

std::string nested_refusal(const ParseBudget& budget) {
    return "too much nested shell to read (" + budget.exceeded + ")";
}

ParseBudget* active_budget() { return held_budget; }

BudgetScope::BudgetScope() : budget_(held_budget), outermost_(held_budget == nullptr) {
    if (outermost_) {
        budget_ = &own_;
        held_budget = budget_;
    }
}

BudgetScope::~BudgetScope() {
    // The pointer aims into own_, which dies with this scope.
    if (outermost_) held_budget = nullptr;
}

}  // namespace quelt_local::resources
