/*
 * Holds the pattern list and the small helpers that summarisers use to build and test subcommand
 * words.
 */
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

Sentence head_and_flags(std::string_view prog, const Args& read) {
    // For git with remote and add read, the head is "git remote add".
    Sentence sentence(head_with(prog, read.sub));
    sentence.flags = read.shown();
    return sentence;
}

bool sub_word_is(const Args& read, std::size_t index, std::string_view word) {
    // The size test comes first, so a word that was not read answers false.
    return read.sub.size() > index && read.sub[index] == word;
}

}  // namespace quelt_local::summary
