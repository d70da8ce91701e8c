#pragma once
// The promises every list of actions keeps, whoever read it: a known kind, a
// verb, an address that reads back, and no more actions than one command line
// may yield. (A run's program name may be empty: the name of an empty program
// word, or of a word such as "./" or ".exe", is the empty text.)

#include <algorithm>
#include <cstdio>
#include <vector>

#include "contracts/resource.h"
#include "fuzz_check.h"
#include "quelt_local/resources/model.h"
#include "quelt_local/resources/tables.h"

namespace fuzz {

// Actions one line may yield, with the notes of a reading cut short.
inline constexpr std::size_t MOST_ACTIONS = quelt_local::resources::MAX_LINE_ACTIONS + 8;

inline bool reads_back(const std::string& address) {
    try {
        contracts::parse_resource(address);
        return true;
    } catch (const contracts::ResourceURIError&) {
        return false;
    }
}

inline void check_actions(const std::vector<quelt_local::resources::Action>& actions) {
    namespace resources = quelt_local::resources;
    FUZZ_REQUIRE(actions.size() <= MOST_ACTIONS, "no more actions than a line may yield");
    for (const resources::Action& action : actions) {
        const char* broken = nullptr;
        if (std::find(std::begin(resources::ACTION_KINDS), std::end(resources::ACTION_KINDS), action.kind) ==
            std::end(resources::ACTION_KINDS))
            broken = "a known action kind";
        else if (action.verb.empty())
            broken = "every action has a verb";
        else if (!reads_back(action.resource))
            broken = "the action's address reads back";
        if (broken != nullptr) {
            std::fprintf(stderr, "fuzz: %s\n", action.repr().c_str());
            broken_promise(broken, __FILE__, __LINE__);
        }
    }
}

// The context of every reading: a private home with a project folder in it.
const quelt_local::resources::Context& fuzz_context();

}  // namespace fuzz
