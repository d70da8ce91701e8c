// The sentence of one file utility: the files it reads, writes, copies,
// deletes or edits in place, the archive it makes or unpacks, and reads of a
// browser's cookie or login store. Only the words are read, never the disk.

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quelt_local/resources/tables.h"
#include "quelt_local/resources/wrappers.h"
#include "quelt_local/summary/flags.h"
#include "quelt_local/summary/patterns.h"
#include "quelt_local/summary/program_words.h"
#include "quelt_local/summary/summarisers.h"
#include "quelt_local/summary/tables.h"
#include "support/deadline.h"
#include "support/text.h"

namespace quelt_local::summary {

namespace {

// The viewer and searcher flags that take a value, with the given ones after them.
template <std::size_t Extra>
constexpr std::array<std::string_view, resources::READER_VALUED.size() + Extra> reader_valued_with(
    const std::array<std::string_view, Extra>& extra) {
    // Sized for both tables together, so the two loops fill every slot and leave no empty view
    // that an empty flag name could match.
    std::array<std::string_view, resources::READER_VALUED.size() + Extra> all{};
    std::size_t at = 0;
    for (std::string_view flag : resources::READER_VALUED) all[at++] = flag;
    for (std::string_view flag : extra) all[at++] = flag;
    return all;
}

// Flags that take a value, by branch.
inline constexpr std::string_view FILES_EDITOR_VALUED[] = {"-e", "-f", "--expression", "--file"};
// The number must equal the count of flags listed: set too high, the tail stays as empty views;
// set too low, it does not compile.
inline constexpr auto FILES_SEARCH_VALUED = reader_valued_with<9>(
    {"--include", "--exclude", "--arg", "--argjson", "--slurpfile", "--rawfile", "-v", "-F", "--type-add"});
// The values of "-C" and "--exclude" are consumed through this table so that they do not pass for
// inputs; nothing reads them back afterwards.
inline constexpr std::string_view FILES_ARCHIVE_VALUED[] = {"-i", "--input", "-o",  "--output",  "-f", "--file",
                                                            "-C", "-d",      "-in", "-out", "--exclude", "-x"};
inline constexpr std::string_view FILES_CHANGE_VALUED[] = {"-t", "--target-directory", "-m", "--mode", "-S",
                                                           "--suffix"};
// "-exec" is listed so that the command after it becomes the flag's value, which files_operands
// looks up, and not an operand.
inline constexpr auto FILES_READ_VALUED = reader_valued_with<16>(
    {"-a", "-t", "--target-directory", "-m", "--mode", "-name", "-iname", "-type", "-maxdepth", "-mindepth", "-path",
     "-newer", "-size", "-mtime", "-exec", "-s"});

inline constexpr WordSet<8> FILES_SEARCHERS{{"grep", "egrep", "fgrep", "rg", "ag", "awk", "jq", "yq"}};
inline constexpr WordSet<10> FILES_ARCHIVERS{
    {"base64", "gpg", "tar", "zip", "unzip", "gzip", "gunzip", "xz", "zstd", "7z"}};
inline constexpr WordSet<3> FILES_OWNER_AND_MODE{{"chmod", "chown", "chgrp"}};
// What is left of an "-exec" clause once its command is taken as a value. These words would
// otherwise be tested as operands.
inline constexpr WordSet<3> FILES_EXEC_WORDS{{"{}", ";", "+"}};
inline constexpr WordSet<4> FILES_FIND_DELETERS{{"rm", "shred", "unlink", "rmdir"}};
inline constexpr std::string_view FILES_UNWRITTEN[] = {"-", "/dev/null"};

// Cap on targets in the sed, search and archive branches. files_operands does not apply it and
// lists each path it finds.
inline constexpr std::size_t FILES_MOST_TARGETS = 4;

inline constexpr std::string_view BROWSER_STORE_FACT = "browser cookie or login store";
inline constexpr std::string_view DELETES_MATCHES_FACT = "deletes matches";

// Tells tar's bundled letters, such as "czf", from a file name like "out.tgz", where the dot fails
// the test. The empty check is needed because all_of holds for an empty word.
bool files_ascii_letters(std::string_view word) {
    return !word.empty() && std::all_of(word.begin(), word.end(), [](char character) {
        return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z');
    });
}

// Goes by code points, so decimal digits outside ASCII are judged by is_decimal too. decode_utf8
// moves position forward, which is what ends the loop. An empty word gives false.
bool files_all_digits(std::string_view word) {
    std::size_t position = 0;
    while (position < word.size()) {
        if (!support::is_decimal(support::decode_utf8(word, position))) return false;
    }
    return !word.empty();
}

// The cap counts targets the sentence already holds, not just those added here; words past it are
// dropped without a mark.
void files_add_paths(Sentence& sentence, const std::vector<std::string>& words, const Where& where) {
    for (const std::string& word : words) {
        if (sentence.target.size() == FILES_MOST_TARGETS) break;
        if (is_pathish(word)) sentence.target.push_back(where.path(word));
    }
}

// The first operand is sed's script, not a file, unless "-e" or "-f" (or a long form) gave the
// script. Only what remains after that counts as edited files.
void files_stream_editor(Sentence& sentence, const std::vector<std::string>& args, const Where& where) {
    const Args read(args, {.depth = 0, .valued = FILES_EDITOR_VALUED, .prog = "sed"});
    sentence.flags = read.shown();
    std::vector<std::string> operands;
    // Empty words go before the script is removed. In "sed -i '' s/a/b/ notes.txt" the empty
    // backup suffix is an operand to Args; were it kept, it would be erased in the script's place
    // and the script counted as a file.
    for (const std::string& word : read.rest) {
        if (!word.empty()) operands.push_back(word);
    }
    if (!read.val({"-e", "--expression", "-f", "--file"}) && !operands.empty()) operands.erase(operands.begin());
    for (const std::string& word : operands) {
        if (sentence.target.size() == FILES_MOST_TARGETS) break;
        // Looser than files_add_paths: a bare word that matches IDENTIFIER is listed as well,
        // since what remains after the script should be file names.
        if (is_pathish(word) || matches_whole(IDENTIFIER, word)) sentence.target.push_back(where.path(word));
    }
    // The prefix test catches display names that keep letters behind "-i": flag_name leaves "-ie"
    // whole, so an exact match on "-i" would miss it.
    const bool in_place = read.has({"-i", "--in-place"}) ||
                          std::any_of(read.flags.begin(), read.flags.end(),
                                      [](const std::string& flag) { return flag.starts_with("-i"); });
    if (!in_place) return;
    // Counts the operands, not the targets, so six files give "edits 6 files" though only four can
    // be listed. With no operand the fact carries no number.
    if (operands.empty()) {
        sentence.facts.emplace_back("edits files");
    } else {
        sentence.facts.push_back("edits " + std::to_string(operands.size()) +
                                 (operands.size() == 1 ? " file" : " files"));
    }
}

void files_search(Sentence& sentence, std::string_view prog, const std::vector<std::string>& args,
                  const Where& where) {
    const Args read(args, {.depth = 0, .valued = FILES_SEARCH_VALUED, .prog = prog});
    sentence.flags = read.shown();
    const bool pattern_given = read.val({"-e", "-f", "--regexp", "--file"}).has_value();
    std::vector<std::string> operands = read.rest;
    // The first operand is the pattern unless a flag supplied it. It has to go before the path
    // test, because a pattern with a slash in it could pass for a path.
    if (!pattern_given && !operands.empty()) operands.erase(operands.begin());
    files_add_paths(sentence, operands, where);
}

// Sorts the words into inputs and outputs first and turns them into targets and writes only at the
// end, so that each program's own rule on which operand is the archive can run before the common
// loop over the operands.
void files_archive(Sentence& sentence, std::string_view prog, const std::vector<std::string>& args,
                   const Where& where) {
    const Args read(args, {.depth = 0, .valued = FILES_ARCHIVE_VALUED, .prog = prog});
    sentence.flags = read.shown();
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    // Each spelling is asked for on its own, because val stops at the first name that has a value
    // and would hide a second one.
    for (std::string_view flag : {"-i", "--input", "-in"}) {
        if (std::optional<std::string> value = read.val({flag})) inputs.push_back(std::move(*value));
    }
    for (std::string_view flag : {"-o", "--output", "-out"}) {
        if (std::optional<std::string> value = read.val({flag})) outputs.push_back(std::move(*value));
    }
    std::vector<std::string> positional = read.rest;
    if (prog == "tar") {
        std::optional<std::string> archive = read.val({"-f", "--file"});
        // Without "-f" as a separate flag, tar's old style is tried: "tar czf out.tgz src" has
        // "czf" as its first operand and the archive right after it.
        if (!archive) {
            const auto first = std::find_if(args.begin(), args.end(),
                                            [](const std::string& word) { return !word.starts_with("-"); });
            // Two operands are required because both the letters and the archive name are taken
            // from the front of positional, and erasing two from a shorter list would run past its
            // end.
            if (first != args.end() && files_ascii_letters(*first) && first->find('f') != std::string::npos &&
                positional.size() >= 2) {
                // The letters carry no dash, so Args does not list them among the flags; the head
                // is where they are shown.
                sentence.head = "tar " + *first;
                archive = positional[1];
                positional.erase(positional.begin(), positional.begin() + 2);
            }
        }
        bool creates = false;
        // Only the first two words are looked at, less one leading dash. A word made of letters
        // alone that holds a "c" means an archive is being made: "czf" does, "xzf" does not.
        for (std::size_t index = 0; index < args.size() && index < 2; ++index) {
            std::string_view word = args[index];
            if (word.starts_with("-")) word.remove_prefix(1);
            creates = creates || (files_ascii_letters(word) && word.find('c') != std::string_view::npos);
        }
        // An archive being made is written, any other is read: "tar czf out.tgz src" puts out.tgz
        // in the writes, while "tar xzf out.tgz" makes it a target.
        if (archive) (creates ? outputs : inputs).push_back(std::move(*archive));
    } else if (prog == "unzip") {
        if (!positional.empty()) inputs.push_back(positional.front());
        if (std::optional<std::string> folder = read.val({"-d"})) outputs.push_back(std::move(*folder));
    } else if (prog == "zip" && !positional.empty()) {
        // zip names the archive first and its members after it. The members are taken as they are,
        // even those is_pathish would refuse.
        outputs.push_back(positional.front());
        inputs.insert(inputs.end(), positional.begin() + 1, positional.end());
    }
    // Path-like operands not placed yet become inputs. The two searches keep a word already placed
    // by its program's rule from being listed twice, or from being both read and written.
    for (const std::string& word : positional) {
        if (!is_pathish(word)) continue;
        if (std::find(outputs.begin(), outputs.end(), word) != outputs.end()) continue;
        if (std::find(inputs.begin(), inputs.end(), word) != inputs.end()) continue;
        inputs.push_back(word);
    }
    for (const std::string& word : inputs) {
        if (sentence.target.size() == FILES_MOST_TARGETS) break;
        if (!word.empty()) sentence.target.push_back(where.path(word));
    }
    for (const std::string& word : outputs) {
        // An archive sent to standard output leaves no file, so "tar czf - src" gets no write. The
        // empty test covers a flag given as "--output=".
        if (!word.empty() && !is_one_of(FILES_UNWRITTEN, word)) sentence.writes.push_back(where.path(word));
    }
}

// Wider than is_pathish: a bare name can be a file here. Of the words is_pathish refuses, those
// that start with a substitution placeholder and plain numbers are kept out, as neither names a
// known file.
bool files_is_operand_path(const std::string& word) {
    if (is_pathish(word)) return true;
    return !word.empty() && !word.starts_with(resources::SUBST_PLACEHOLDER) && matches_whole(BARE_OPERAND, word) &&
           !files_all_digits(word);
}

void files_operands(Sentence& sentence, std::string_view prog, const std::vector<std::string>& args,
                    const Where& where) {
    const bool deletes = resources::DELETERS.contains(prog);
    const bool copies = resources::COPIERS.contains(prog);
    // Picks the flag table, and so decides which words are swallowed as values and which stay
    // operands. chgrp is named by itself so that it gets the change table as well.
    const bool changes = deletes || copies || resources::WRITERS.contains(prog) || prog == "chgrp";
    const Args read(args, {.depth = 0,
                           .valued = changes ? std::span<const std::string_view>(FILES_CHANGE_VALUED)
                                             : std::span<const std::string_view>(FILES_READ_VALUED),
                           .prog = prog});
    sentence.flags = read.shown();
    std::vector<std::string> operands;
    for (const std::string& word : read.rest) {
        if (!FILES_EXEC_WORDS.contains(word)) operands.push_back(word);
    }
    // The mode or owner comes first: "chmod 644 a.txt" leaves only a.txt.
    if (FILES_OWNER_AND_MODE.contains(prog) && !operands.empty()) operands.erase(operands.begin());

    std::vector<std::string> paths;
    bool browser_store = false;
    // An operand written again (thousands of times, in a long line) is looked at once.
    std::unordered_map<std::string_view, std::optional<std::string>> looked_at;
    for (const std::string& word : operands) {
        support::checkpoint();
        // An entry without a value records that the word is no path, so repeats skip the test as
        // well. The keys are views into operands, which must not change while the map is in use.
        const auto [known, fresh] = looked_at.try_emplace(word);
        if (fresh) {
            if (files_is_operand_path(word)) known->second = where.path(word);
            // Tests the word as written, even when it is no path, and stops searching once one
            // word has matched.
            browser_store = browser_store || found_in(BROWSER_SECRETS, word);
        }
        // Repeats are still added, so a deleter given one path twice reports "deletes 2".
        if (known->second) paths.push_back(*known->second);
    }
    if (browser_store) sentence.facts.emplace_back(BROWSER_STORE_FACT);
    if (prog == "find" || prog == "fd") {
        // How many files will match cannot be told from the words, so the fact gives no number,
        // unlike the count for deleters below.
        const std::string command = resources::prog(read.val({"-exec", "-x"}).value_or(""));
        if (FILES_FIND_DELETERS.contains(command) || read.has({"-delete"})) {
            sentence.facts.emplace_back(DELETES_MATCHES_FACT);
        }
    }
    // The last path is the destination: "cp a.txt b.txt out/" writes out/ and has the other two as
    // targets. A lone path stays a target, since nothing shows where it goes.
    if (copies && paths.size() >= 2) {
        sentence.writes.push_back(paths.back());
        paths.pop_back();
        sentence.target = std::move(paths);
        return;
    }
    // Must come before the move, after which the size of paths can no longer be relied on.
    if (deletes && !paths.empty()) sentence.facts.push_back("deletes " + std::to_string(paths.size()));
    sentence.target = std::move(paths);
}

}  // namespace

// Picks one branch by program and hands it a sentence whose head is already the program name. echo
// and printf return with that head alone, as their words are text and not files. A program in none
// of the tables goes to files_operands, and a sentence comes back in every case.
std::optional<Sentence> files_summary(std::string_view prog, const std::vector<std::string>& args,
                                      const Where& where, Assignments&, int) {
    Sentence sentence{std::string(prog)};
    if (prog == "echo" || prog == "printf") return sentence;
    if (prog == "sed") {
        files_stream_editor(sentence, args, where);
    } else if (FILES_SEARCHERS.contains(prog)) {
        files_search(sentence, prog, args, where);
    } else if (FILES_ARCHIVERS.contains(prog)) {
        files_archive(sentence, prog, args, where);
    } else {
        files_operands(sentence, prog, args, where);
    }
    return sentence;
}

}  // namespace quelt_local::summary
