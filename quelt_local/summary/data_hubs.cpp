// The sentences of the dataset and model hubs' programs: the competition,
// dataset, kernel or hub repository a command acts on, the folder it
// downloads into, the file it submits, and new public repositories.

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/summary/flags.h"
#include "quelt_local/summary/patterns.h"
#include "quelt_local/summary/program_words.h"
#include "quelt_local/summary/summarisers.h"
#include "quelt_local/summary/tables.h"

namespace quelt_local::summary {

namespace {

// Both spellings of each option are listed because the lookups below ask for either one. The
// message options are never looked up; listing them marks the word that follows as their value.
inline constexpr std::string_view KAGGLE_VALUED[] = {"-c", "--competition", "-f", "--file", "-m", "--message",
                                                     "-p", "--path",        "-d", "--dataset", "-k", "--kernel"};
// Only --local-dir is read for its value below. The others matter because the repository is looked
// for in the first remaining word, which must not be some option's value.
inline constexpr std::string_view HF_VALUED[] = {"--repo-type", "--local-dir",  "--revision",       "--token",
                                                 "--include",   "--exclude",    "--cache-dir",      "--type",
                                                 "--organization", "--commit-message", "--space_sdk", "--space-sdk"};
inline constexpr WordSet<2> HF_REPOSITORY_WORDS{{"repo", "repos"}};

bool hub_has_word(const std::vector<std::string>& words, std::string_view word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// Whether the command creates a hub repository (public unless "--private").
bool hf_creates_repository(const Args& read) {
    // The size test comes first, since it guards both indexed reads; a lone "repo" is not a
    // creation.
    return read.sub.size() >= 2 && HF_REPOSITORY_WORDS.contains(read.sub[0]) && read.sub[1] == "create";
}

}  // namespace

std::optional<Sentence> kaggle_summary(std::string_view prog, const std::vector<std::string>& args,
                                       const Where& where, Assignments&, int) {
    const Args read(args, {.depth = 2, .valued = KAGGLE_VALUED, .prog = prog});
    Sentence sentence = head_and_flags(prog, read);
    // One lookup covers all three kinds, so at most one target is added.
    const std::optional<std::string> name = read.val({"-c", "--competition", "-d", "--dataset", "-k", "--kernel"});
    if (given(name)) sentence.target.push_back(short_value(*name));
    const std::optional<std::string> file = read.val({"-f", "--file"});
    // The file counts as submitted only when "submit" is among the command words: "competitions
    // submit -c demo -f out.csv" gives the target demo and a fact naming out.csv.
    if (given(file) && hub_has_word(read.sub, "submit")) sentence.facts.push_back("submits " + where.path(*file));
    const std::optional<std::string> folder = read.val({"-p", "--path"});
    // The folder is a write only for a download; with other commands the option adds nothing to
    // the sentence.
    if (given(folder) && hub_has_word(read.sub, "download")) sentence.writes.push_back(where.path(*folder));
    return sentence;
}

std::optional<Sentence> hf_summary(std::string_view prog, const std::vector<std::string>& args, const Where& where,
                                   Assignments&, int) {
    Args read(args, {.depth = depth_of(prog).value_or(1), .valued = HF_VALUED, .prog = prog});
    // When "repo create name" is read with one command word, "create" is left in rest. Moving it
    // to sub must precede the head, the creation test and the repository match, which then finds
    // "name" at the front.
    if (read.sub.size() == 1 && HF_REPOSITORY_WORDS.contains(read.sub.front()) && !read.rest.empty() &&
        matches_at_start(SUBCOMMAND_WORD, read.rest.front())) {
        read.sub.push_back(read.rest.front());
        read.rest.erase(read.rest.begin());
    }
    Sentence sentence = head_and_flags(prog, read);
    if (!read.rest.empty() && matches_whole(HUB_REPOSITORY, read.rest.front())) {
        sentence.target.push_back(read.rest.front());
    }
    // The fact rests on the missing flag alone.
    if (hf_creates_repository(read) && !read.has({"--private"})) sentence.facts.emplace_back("public");
    const std::optional<std::string> folder = read.val({"--local-dir"});
    if (given(folder)) sentence.writes.push_back(where.path(*folder));
    return sentence;
}

}  // namespace quelt_local::summary
