#include "quelt_local/summary/program_words.h"

namespace quelt_local::summary {

std::vector<const support::Regex*> program_patterns() {
    return {&BARE_OPERAND, &IDENTIFIER, &EXPORT_WORD, &DEPLOY_NAME, &EXPO_NAME, &HUB_REPOSITORY, &FORMULA};
}

std::string head_with(std::string_view prog, const std::vector<std::string>& words) {
    std::string head(prog);
    for (const std::string& word : words) head += " " + word;
    return head;
}

}  // namespace quelt_local::summary
