#include "quelt_local/scrub/command_walk.h"

#include <algorithm>
#include <optional>
#include <set>

#include "quelt_local/resources/heredocs.h"
#include "quelt_local/resources/lexer.h"
#include "quelt_local/resources/model.h"
#include "quelt_local/resources/pathnorm.h"
#include "quelt_local/resources/substitutions.h"
#include "quelt_local/resources/wrappers.h"
#include "quelt_local/summary/dispatch.h"
#include "quelt_local/summary/tables.h"
#include "support/deadline.h"
#include "support/regex.h"
#include "support/shell_words.h"
#include "support/text.h"

namespace quelt_local::scrub {
namespace {

// A git configuration key: a letter, then up to 80 word characters, dots and hyphens.
constinit const support::Regex CONFIG_KEY(R"(^[A-Za-z][\w.-]{0,80}$)");

// Words of a package manager that run a package, and of a project tool that run a command.
constexpr WordSet<3> PACKAGE_RUN_WORDS{{"dlx", "exec", "x"}};
constexpr WordSet<2> PROJECT_RUN_WORDS{{"exec", "run"}};
// Characters that the shell reads otherwise than as part of a word.
constexpr std::string_view REMOTE_SHELL_CHARACTERS = "|&;<>()$`\\\"'";
// Words of one stage read between two looks at the deadline.
constexpr std::size_t WORDS_PER_CHECKPOINT = 256;

// Options of a package runner that take the next word.
constexpr WordSet<4> RUNNER_OPTIONS_WITH_VALUE{{"--call", "--package", "-c", "-p"}};

Words words_from(const Words& words, std::size_t first) {
    if (first >= words.size()) return {};
    return Words(words.begin() + static_cast<std::ptrdiff_t>(first), words.end());
}

// A shell's command option: one dash, then ASCII letters among which a lower-case c.
bool is_shell_command_option(std::string_view word) {
    if (word.size() < 2 || word.front() != '-') return false;
    bool has_c = false;
    for (const char c : word.substr(1)) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
        has_c = has_c || c == 'c';
    }
    return has_c;
}

// An option word: "-" and more. A word that holds white space and no "=" is
// quoted data that begins with "-" (a key block, a message), not an option.
bool is_flag_word(std::string_view word) {
    if (word.size() < 2 || word.front() != '-') return false;
    return word.find('=') != std::string_view::npos || !support::has_white_space(word);
}

// NAME=value with a shell variable name: the value, or nothing. A value may
// end in one line break, which is not part of it; a line break elsewhere
// makes it no assignment.
std::optional<std::string_view> assigned_value(std::string_view word) {
    const std::size_t equals = word.find('=');
    if (equals == std::string_view::npos || equals == 0) return std::nullopt;
    for (std::size_t index = 0; index < equals; ++index) {
        const char c = word[index];
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        if (!letter && !(index > 0 && c >= '0' && c <= '9')) return std::nullopt;
    }
    std::string_view value = word.substr(equals + 1);
    const std::size_t line_feed = value.find('\n');
    if (line_feed != std::string_view::npos) {
        if (line_feed + 1 != value.size()) return std::nullopt;
        value.remove_suffix(1);
    }
    return value;
}

std::string plain_join(const Words& words) { return support::join(words, " "); }

// The word tests of one stage, with the reading state they share.
class StageReader {
public:
    StageReader(std::string program, std::string first_word, Found& found)
        : program_(std::move(program)), previous_word_(std::move(first_word)), found_(found) {}

    // Reads the words after the program, up to a "--". The words after it
    // are read as a nested command, whose program word is never recorded:
    // the first of them is recorded here when it is data (a file name in
    // "git diff -- src/app.py" or "rm -- a.txt").
    void read(const Words& words) {
        std::size_t read_count = 0;
        for (auto at = words.begin(); at != words.end(); ++at) {
            const std::string& word = *at;
            if (word == "--") {
                if (at + 1 != words.end() && !is_flag_word(*(at + 1)) && !found_.plain(*(at + 1))) {
                    found_.value(*(at + 1));
                }
                return;
            }
            if (++read_count % WORDS_PER_CHECKPOINT == 0) support::checkpoint();
            read_word(word);
        }
    }

    // The values of a git configuration command, after its key.
    void config_values(const Words& words) const {
        if (!is_git_config()) return;
        Words positional;
        for (const std::string& word : words) {
            if (!word.starts_with('-')) positional.push_back(word);
        }
        if (positional.size() < 3) return;
        const bool secret = found_.secretish(positional[1]);
        for (std::size_t index = 2; index < positional.size(); ++index) found_.value(positional[index], secret);
    }

private:
    bool is_git_config() const { return program_ == "git" && first_ == "config"; }

    // What the scrubber knows of the program, looked up once for the stage.
    const Known& known_program() {
        if (!known_) known_ = known(program_);
        return *known_;
    }

    void read_word(const std::string& word) {
        const bool password_p = (PASSWORD_P.contains(program_) && previous_flag_ &&
                                 (*previous_flag_ == "-p" || *previous_flag_ == "-P" ||
                                  *previous_flag_ == "--password")) ||
                                (PASSWORD_SLASH_P.contains(program_) &&
                                 (previous_word_ == "/p" || previous_word_ == "/P"));
        const bool user_pass = previous_flag_ && (*previous_flag_ == "-u" || *previous_flag_ == "--user") &&
                               word.find(':') != std::string::npos;
        const bool secret_next =
            (previous_flag_ && found_.secretish(*previous_flag_)) || password_p || user_pass ||
            (!previous_word_.empty() && !previous_word_.starts_with('-') && found_.secretish(previous_word_));
        if (is_flag_word(word)) {
            read_flag(word);
        } else {
            read_other(word, secret_next);
            previous_flag_.reset();
        }
        previous_word_ = word;
    }

    void read_flag(const std::string& word) {
        const std::size_t equals = word.find('=');
        if (equals != std::string::npos) {
            const std::string_view name = std::string_view(word).substr(0, equals);
            const std::string_view value = std::string_view(word).substr(equals + 1);
            if (!found_.is_place(program_, name, value)) {
                found_.value(value, found_.secretish(name) || found_.secret_shaped(value));
            }
            previous_flag_.reset();
        } else if (!word.starts_with("--") && word.size() > 2 && (word.starts_with("-p") || word.starts_with("-P")) &&
                   PASSWORD_P.contains(program_)) {
            found_.value(std::string_view(word).substr(2), true);
            previous_flag_.reset();
        } else if (is_git_config() && CONFIG_BOOL.contains(word)) {
            previous_flag_.reset();
        } else {
            previous_flag_ = word;
        }
    }

    void read_other(const std::string& word, bool secret_next) {
        const std::size_t equals = word.find('=');
        if (equals != std::string::npos && is_pair_key(std::string_view(word).substr(0, equals))) {
            const std::string_view key = std::string_view(word).substr(0, equals);
            found_.value(std::string_view(word).substr(equals + 1), found_.secret_name(key));
            return;
        }
        const bool after_flag = previous_flag_.has_value();
        const bool place = found_.is_place(program_, previous_flag_.value_or(""), word) && !secret_next;
        if (!after_flag) {
            ++positional_;
            if (!first_) first_ = word;
        }
        if (secret_next || (after_flag && found_.secret_shaped(word))) {
            found_.value(word, true);
        } else if (place) {
        } else if (is_git_config() && !after_flag && positional_ == 2 && whole_match(CONFIG_KEY, word)) {
        } else if (after_flag || !found_.plain(word)) {
            found_.value(word);
            found_.secret_pairs(word);
        } else if (is_git_config()) {
        } else if (!subcommand_slot(known_program(), positional_, word)) {
            found_.value(word);
        }
    }

    std::string program_;
    std::optional<std::string> previous_flag_;
    std::string previous_word_;
    std::size_t positional_ = 0;
    std::optional<std::string> first_;
    std::optional<Known> known_;
    Found& found_;
};

// The words in front of the program (assignments, wrappers and their options):
// assignment values, and other words that are neither options nor plain words.
void leading_values(const Words& leading, Found& found) {
    for (const std::string& word : leading) {
        if (const std::optional<std::string_view> value = assigned_value(word)) {
            found.value(*value, found.secret_name(std::string_view(word).substr(0, word.find('='))));
        } else if (!word.starts_with('-') && !found.plain(word)) {
            found.value(word);
        }
    }
}

// A cd stage moves the working folder of the values that follow.
void change_folder(const Words& stripped, Found& found) {
    if (stripped.size() < 2 || stripped[1].starts_with('-')) return;
    try {
        const resources::Context context("", found.cwd.empty() ? std::string("/") : found.cwd, found.home);
        found.cwd = resources::abspath(stripped[1], context);
    } catch (const std::exception&) {
        // An unresolvable target leaves the folder as it was.
    }
}

}  // namespace

std::vector<const support::Regex*> walk_patterns() { return {&CONFIG_KEY}; }

std::pair<std::string, Words> program_of(const Words& stripped) {
    const std::string program = resources::prog(stripped.front());
    const Words words = words_from(stripped, 1);
    const bool runner = summary::RUNNERS.contains(program);
    if (runner || (summary::PACKAGE_MANAGERS.contains(program) && !words.empty() &&
                   PACKAGE_RUN_WORDS.contains(words.front()))) {
        Words rest = runner ? words : words_from(words, 1);
        std::size_t first = 0;
        while (first < rest.size() && rest[first].starts_with('-')) {
            first += RUNNER_OPTIONS_WITH_VALUE.contains(rest[first]) ? 2 : 1;
        }
        rest = words_from(rest, first);
        if (!rest.empty()) return {resources::prog(summary::without_version(rest.front())), words_from(rest, 1)};
    }
    if (summary::PROJECT_RUNNERS.contains(program) && !words.empty() && PROJECT_RUN_WORDS.contains(words.front())) {
        std::size_t first = 1;
        while (first < words.size() && words[first].starts_with('-')) ++first;
        if (first < words.size()) return {resources::prog(words[first]), words_from(words, first + 1)};
    }
    return {program, words};
}

namespace {

bool is_shell(std::string_view word) { return resources::tables::SHELLS.contains(resources::prog(word)); }

// A shell's command text in a stage: the word after its command option.
std::optional<std::string> shell_text(const Words& stripped, Found& found) {
    const auto shell = std::find_if(stripped.begin(), stripped.end(), [&](const std::string& word) {
        return found.judged_once(word, is_shell);
    });
    if (shell == stripped.end()) return std::nullopt;
    for (auto at = shell + 1; at != stripped.end() && at + 1 != stripped.end(); ++at) {
        if (!at->starts_with('-')) break;
        if (is_shell_command_option(*at)) return *(at + 1);
    }
    return std::nullopt;
}

// The words of ssh's remote command: those after its options and the host.
Words remote_words(const Words& stripped) {
    std::size_t at = 1;
    while (at < stripped.size() && stripped[at].starts_with('-')) at += SSH_VALUED.contains(stripped[at]) ? 2 : 1;
    return words_from(stripped, at + 1);
}

Words after_dashes(const Words& stripped) {
    const auto dashes = std::find(stripped.begin(), stripped.end(), "--");
    return dashes == stripped.end() ? Words() : Words(dashes + 1, stripped.end());
}

// Whether the remote shell, reading the words joined by blanks, reads other
// words than these: one of them holds white space or a character the shell
// reads (a quote, an operator, a substitution).
bool read_again_remotely(const Words& words) {
    return std::any_of(words.begin(), words.end(), [](const std::string& word) {
        return word.find_first_of(REMOTE_SHELL_CHARACTERS) != std::string::npos || support::has_white_space(word);
    });
}

// Where the texts a stage runs in a shell are read.
enum class ShellTexts {
    here,    // by this walk, from the stage's words
    walker,  // by the shell walker: they are later stages of its reading
};

void read_words(const Words& argv, Found& found, int depth, ShellTexts texts);

// The commands nested in a stage: the words after ssh's host and after "--"
// are read as the words of a further stage, and a shell's -c text as a text
// of its own unless the walker read it. Of the remote command, what the
// remote shell reads otherwise than as these words (a quoted command line) is
// read as a text of its own too.
void nested_words(std::string_view program, const Words& stripped, Found& found, int depth, ShellTexts texts) {
    if (texts == ShellTexts::here) {
        const std::optional<std::string> text = shell_text(stripped, found);
        if (text && !support::trim(*text).empty()) recurse(*text, found, depth + 1);
    }
    if (program == "ssh") {
        const Words remote = remote_words(stripped);
        if (!remote.empty()) {
            read_words(remote, found, depth + 1, texts);
            if (read_again_remotely(remote)) recurse(plain_join(remote), found, depth + 1);
        }
    }
    if (const Words after = after_dashes(stripped); !after.empty()) read_words(after, found, depth + 1, texts);
}

// The words of a stage in front of its program (assignments, wrappers) read
// into `found`; the stage without them.
Words program_and_after(const Words& argv, Found& found) {
    Words stripped = resources::strip(argv);
    if (!stripped.empty() && stripped.size() <= argv.size() &&
        std::equal(stripped.begin(), stripped.end(), argv.end() - static_cast<std::ptrdiff_t>(stripped.size()))) {
        leading_values(Words(argv.begin(), argv.end() - static_cast<std::ptrdiff_t>(stripped.size())), found);
    }
    return stripped;
}

// The words of a stage from its program on (`stripped` is not empty), then
// the commands nested in it.
void program_words(const Words& stripped, Found& found, int depth, ShellTexts texts) {
    // The same words read before at this depth in this folder give nothing new
    // (a stage repeated along a line, a remote command read as words and as its text).
    std::string kind = "words " + std::to_string(depth) + (texts == ShellTexts::here ? " here" : " walker");
    if (!found.first_time(kind, support::join(stripped, std::string_view("\0", 1)))) return;
    const auto [program, words] = program_of(stripped);
    StageReader reader(program, stripped.front(), found);
    reader.read(words);
    reader.config_values(words);
    if (depth >= MAX_DEPTH) return;
    nested_words(program, stripped, found, depth, texts);
}

// The words of one stage, in the folder `found` has: a cd stage gives
// nothing (the folders of a reading's stages are the walker's).
void read_words(const Words& argv, Found& found, int depth, ShellTexts texts) {
    const Words stripped = program_and_after(argv, found);
    if (stripped.empty() || resources::prog(stripped.front()) == "cd") return;
    program_words(stripped, found, depth, texts);
}

}  // namespace

void stage_values(const Words& argv, Found& found, int depth) {
    const Words stripped = program_and_after(argv, found);
    if (stripped.empty()) return;
    if (resources::prog(stripped.front()) == "cd") {
        change_folder(stripped, found);
        return;
    }
    program_words(stripped, found, depth, ShellTexts::here);
}

namespace {

// The lines of a text's heredocs (bodies, terminators, and opening lines
// written otherwise) as free text and as commands; the text without its
// heredoc bodies. `cut` holds "<<".
std::string heredoc_lines(const std::string& cut, Found& found, int depth) {
    std::string text = resources::strip_heredocs(cut).text;
    const std::vector<std::string> kept_list = support::split(text, "\n");
    const std::set<std::string, std::less<>> kept(kept_list.begin(), kept_list.end());
    for (const std::string& line : support::split(cut, "\n")) {
        support::checkpoint();
        if (kept.contains(line) || support::trim(line).empty()) continue;
        found.free_text(line);
        if (depth < MAX_DEPTH) recurse(line, found, depth + 1);
    }
    return text;
}

}  // namespace

void collect(std::string_view command, Found& found, int depth) {
    const std::string cut = support::cut_code_points(command, resources::PARSE_MAX);
    std::string text = cut;
    if (text.find("<<") != std::string::npos) text = heredoc_lines(cut, found, depth);
    std::vector<std::string> inners;
    if (resources::tables::SUBST.get().search(text)) {
        resources::SplitCommand split = resources::split_substitutions(text);
        text = std::move(split.text);
        inners = std::move(split.inners);
    }
    if (text.find("<<<") != std::string::npos) {
        const std::vector<resources::Token> tokens = resources::lex_tokens(text);
        for (std::size_t index = 0; index + 1 < tokens.size(); ++index) {
            if (tokens[index].is_operator && tokens[index].text == "<<<") found.free_text(tokens[index + 1].text);
        }
    }
    for (const resources::Stage& stage : resources::stages(text)) {
        support::checkpoint();
        if (!stage.argv.empty()) stage_values(stage.argv, found, depth);
        for (const std::vector<std::string>* targets : {&stage.writes, &stage.reads}) {
            for (const std::string& target : *targets) {
                if (!found.plain(target)) found.value(target);
            }
        }
    }
    if (depth >= MAX_DEPTH) return;
    for (const std::string& inner : inners) recurse(inner, found, depth + 1);
}

bool collect_reading(const resources::ShellReading& reading, Found& found) {
    const std::string start = found.cwd;
    bool words_left_out = false;
    for (const resources::ReadStage& stage : reading.stages) {
        support::checkpoint();
        found.cwd = stage.folder;
        // A loop's head without its list: the walker put the words in the copies of the loop's stages.
        words_left_out = words_left_out || (stage.argv.size() == 3 && stage.argv[0] == "for" && stage.argv[2] == "in");
        if (!stage.argv.empty()) {
            read_words(stage.argv, found, stage.depth, stage.inner > 0 ? ShellTexts::walker : ShellTexts::here);
        }
        for (const std::vector<std::string>* targets : {&stage.writes, &stage.reads}) {
            for (const std::string& target : *targets) {
                if (!found.plain(target)) found.value(target);
            }
        }
        if (stage.here_string) found.free_text(stage.here_string_word);
    }
    // A heredoc body the walker read as commands is among the stages above;
    // one it read as data is not, and its lines may hold a command's secret
    // (a script written to a file): each line is read as a command too.
    found.cwd = start;
    for (const std::string& body : reading.heredoc_bodies) {
        for (const std::string& line : support::split(body, "\n")) {
            support::checkpoint();
            if (support::trim(line).empty()) continue;
            found.free_text(line);
            recurse(line, found, 1);
        }
    }
    // The walker makes an apply_patch heredoc file edits and keeps no body of
    // it: the lines of such a line's heredocs are read from its text.
    const std::string_view command = reading.command;
    if (command.find("apply_patch") != std::string_view::npos && command.find("<<") != std::string_view::npos) {
        heredoc_lines(support::cut_code_points(command, resources::PARSE_MAX), found, 0);
    }
    return words_left_out;
}

void recurse(std::string_view command, Found& found, int depth) {
    // A text read before at this depth in this folder gives nothing new.
    if (!found.first_time("recurse " + std::to_string(depth), command)) return;
    // The folder goes back also when the walk fails on its way out.
    struct FolderKeeper {
        Found& found;
        std::string folder;
        ~FolderKeeper() { found.cwd = std::move(folder); }
    } keeper{found, found.cwd};
    collect(command, found, depth);
}

}  // namespace quelt_local::scrub
