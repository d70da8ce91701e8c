#include "quelt_local/scrub/command_walk.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <set>
#include <unordered_map>

#include "quelt_local/judge/credentials.h"
#include "quelt_local/resources/heredocs.h"
#include "quelt_local/resources/lexer.h"
#include "quelt_local/resources/model.h"
#include "quelt_local/resources/pathnorm.h"
#include "quelt_local/resources/substitutions.h"
#include "quelt_local/resources/wrappers.h"
#include "quelt_local/scrub/credential_options.h"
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

// The positional and option words of a stage kept for the credential tables,
// which look at the first few only.
constexpr std::size_t KEPT_STAGE_WORDS = 16;

// A Windows switch with a value: "/NAME:VALUE"; the name, or nothing.
std::optional<std::string_view> switch_name(std::string_view word) {
    if (word.size() < 3 || word.front() != '/') return std::nullopt;
    const std::size_t colon = word.find(':');
    if (colon == std::string_view::npos || colon < 2) return std::nullopt;
    const std::string_view name = word.substr(1, colon - 1);
    if (!std::all_of(name.begin(), name.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }))
        return std::nullopt;
    return name;
}

// The word tests of one stage, with the reading state they share.
class StageReader {
public:
    StageReader(std::string program, std::string first_word, Found& found)
        : program_(std::move(program)), previous_word_(std::move(first_word)), found_(found),
          client_(credential_client(program_)) {}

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

    // A credential's value: the whole of it when it is the secret; else the
    // value as data and the secret it holds (the user name stays readable).
    void credential(std::string_view value, SecretIn secret) {
        if (secret == SecretIn::whole) {
            found_.value(value, true);
            return;
        }
        found_.value(value);
        const std::string_view password = secret_of(value, secret);
        if (!password.empty()) {
            found_.value(password, true);
        } else if (found_.secret_shaped(value)) {
            found_.value(value, true);
        }
    }

    void read_word(const std::string& word) {
        if (open_credential_) {
            // The value of a credential option given as the next word.
            const SecretIn secret = *open_credential_;
            open_credential_.reset();
            if (!is_flag_word(word) || word == "-") {
                credential(word, secret);
                previous_flag_.reset();
                previous_word_ = word;
                return;
            }
        }
        const bool user_pass = previous_flag_ && (*previous_flag_ == "-u" || *previous_flag_ == "--user") &&
                               word.find(':') != std::string::npos;
        const bool secret_next =
            (previous_flag_ && found_.secretish(*previous_flag_)) ||
            (!previous_word_.empty() && !previous_word_.starts_with('-') && found_.secretish(previous_word_));
        if (is_flag_word(word)) {
            read_flag(word);
        } else if (word.starts_with('/') && takes_windows_switches(program_)) {
            read_switch(word);
        } else if (user_pass && !secret_next) {
            credential(word, SecretIn::after_colon);
            previous_flag_.reset();
        } else {
            read_other(word, secret_next);
            previous_flag_.reset();
        }
        previous_word_ = word;
    }

    // A credential option of a client the tables know: its value, or the
    // next word's.
    bool read_credential_option(const std::string& word) {
        std::optional<CredentialWord> opened;
        if (client_ != nullptr) opened = credential_word(*client_, word, positional_words_);
        // The -p of a login of a program the tables do not know (a cloud or package login).
        if (!opened && word == "-p" && logs_in(positional_words_)) opened = CredentialWord{SecretIn::whole, std::nullopt};
        if (!opened) return false;
        if (opened->value) {
            credential(*opened->value, opened->secret);
            previous_flag_.reset();
        } else {
            open_credential_ = opened->secret;
            previous_flag_ = word;
        }
        return true;
    }

    void read_flag(const std::string& word) {
        if (option_words_.size() < KEPT_STAGE_WORDS) option_words_.push_back(word);
        if (read_credential_option(word)) return;
        const std::size_t equals = word.find('=');
        if (equals != std::string::npos) {
            const std::string_view name = std::string_view(word).substr(0, equals);
            const std::string_view value = std::string_view(word).substr(equals + 1);
            // A property given to a one-letter option (-Dpassword=…, -Pdb.token=…) is named after its own name.
            const bool property = !name.starts_with("--") && name.size() > 2 && found_.secretish(name.substr(2));
            if (!found_.is_place(program_, name, value)) {
                found_.value(value, found_.secretish(name) || property || found_.secret_shaped(value));
                found_.secret_pairs(value);
            }
            previous_flag_.reset();
        } else if (is_git_config() && CONFIG_BOOL.contains(word)) {
            previous_flag_.reset();
        } else {
            previous_flag_ = word;
        }
    }

    // A Windows switch ("/user:admin", "/p", "/pass:PW"): an option, never a positional word.
    void read_switch(const std::string& word) {
        if (option_words_.size() < KEPT_STAGE_WORDS) option_words_.push_back(word);
        if (read_credential_option(word)) return;
        previous_flag_.reset();
        if (const std::optional<std::string_view> name = switch_name(word)) {
            found_.value(std::string_view(word).substr(name->size() + 2), found_.secretish(*name));
        } else if (!found_.plain(word)) {
            found_.value(word);
        }
    }

    void read_other(const std::string& word, bool secret_next) {
        const std::size_t equals = word.find('=');
        if (equals != std::string::npos && is_pair_key(std::string_view(word).substr(0, equals))) {
            const std::string_view key = std::string_view(word).substr(0, equals);
            const std::string_view value = std::string_view(word).substr(equals + 1);
            found_.value(value, found_.secret_name(key));
            found_.secret_pairs(value);
            return;
        }
        if (const std::optional<std::string_view> name = switch_name(word); name && found_.secretish(*name)) {
            // A Windows switch of a program the tables do not know: "/password:PW".
            found_.value(std::string_view(word).substr(name->size() + 2), true);
            return;
        }
        const bool after_flag = previous_flag_.has_value();
        const bool place = found_.is_place(program_, previous_flag_.value_or(""), word) && !secret_next;
        ++operands_;
        if (!after_flag) {
            ++positional_;
            if (!first_) first_ = word;
        }
        const std::optional<SecretIn> positional_secret_in =
            positional_secret(program_, after_flag ? 0 : positional_, operands_, positional_words_, option_words_);
        if (!after_flag && positional_words_.size() < KEPT_STAGE_WORDS) positional_words_.push_back(word);
        if (positional_secret_in) {
            credential(word, *positional_secret_in);
        } else if (secret_next || (after_flag && found_.secret_shaped(word))) {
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
    std::size_t operands_ = 0;  // the words read that are no options
    std::optional<std::string> first_;
    std::optional<Known> known_;
    Found& found_;
    const CredentialClient* client_;
    // A credential option read whose value is the next word.
    std::optional<SecretIn> open_credential_;
    // The first positional words (the subcommand first) and option words of the stage.
    std::vector<std::string> positional_words_;
    std::vector<std::string> option_words_;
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

// ---- Secrets a stage takes on its input or writes into a credential file ------------

// One stage as either reader gives it.
struct InputStage {
    const Words* argv;
    const Words* writes;
    std::string_view sep_after;
    const std::string* here_string;  // the word of its "<<<", or nullptr
    bool heredoc;
    std::size_t text;  // the text it belongs to: pipes join stages of one text only
    std::string_view folder;
};

// The shell's pipe separators.
bool is_pipe(std::string_view separator) { return separator == "|" || separator == "|&"; }

// A text that is a secret: the text and each of its lines; with a user in
// front of it (user:password lines of chpasswd), the part after the user.
void secret_text(std::string_view text, SecretIn secret, Found& found) {
    if (support::trim(text).empty()) return;
    if (secret == SecretIn::whole) found.value(text, true);
    for (const std::string& line : support::split(text, "\n")) {
        if (support::trim(line).empty()) continue;
        if (secret == SecretIn::whole) {
            found.value(line, true);
            continue;
        }
        found.value(line);
        if (const std::string_view password = secret_of(line, secret); !password.empty()) found.value(password, true);
    }
}

// Whether an echo option word: -n, -e, -E and their clusters.
bool is_echo_option(std::string_view word) {
    return word.size() > 1 && word.front() == '-' &&
           word.find_first_not_of("neE", 1) == std::string_view::npos;
}

// The words an echo, printf or yes stage prints (from its program on); none for another program.
Words printed_words(const Words& stripped) {
    if (stripped.empty()) return {};
    const std::string program = resources::prog(stripped.front());
    std::size_t first = 1;
    if (program == "echo") {
        while (first < stripped.size() && is_echo_option(stripped[first])) ++first;
    } else if (program == "printf") {
        if (stripped.size() > 1 && stripped[1] == "-v") return {};  // it sets a variable and prints nothing
    } else if (program != "yes") {
        return {};
    }
    return words_from(stripped, first);
}

void printed_secrets(const Words& stripped, SecretIn secret, Found& found) {
    const Words printed = printed_words(stripped);
    for (const std::string& word : printed) secret_text(word, secret, found);
    if (printed.size() > 1) secret_text(plain_join(printed), secret, found);
}

// Whether `target`, written in `folder`, is a credential file the readers know.
bool is_credential_file(std::string_view target, const std::string& folder, const std::string& home) {
    if (target.empty() || target.starts_with(resources::SUBST_PLACEHOLDER)) return false;
    try {
        const resources::Context context("", folder.empty() ? std::string("/") : folder, home);
        return judge::is_credential_path(resources::abspath(target, context), home);
    } catch (const std::exception&) {
        return false;
    }
}

// The stages of a line with the secrets their inputs and outputs carry: the
// input of a reader of secrets (docker login --password-stdin, sudo -S,
// chpasswd) and of a stage that writes a credential file (by redirection or
// through tee), and what a stage prints into a credential file. An input is
// the stage's here-string, its heredoc body and what the echo, printf or yes
// stages piped into it print.
class InputSecrets {
public:
    InputSecrets(const std::vector<InputStage>& stages, const std::vector<std::string>& bodies, Found& found)
        : stages_(stages), bodies_(bodies), found_(found) {
        body_numbers_.reserve(stages.size());
        for (const InputStage& stage : stages) {
            body_numbers_.push_back(heredoc_stages_);
            if (stage.heredoc) ++heredoc_stages_;
        }
    }

    void read() {
        // Of each text, the stages piped into the stage being read that no reader of secrets took yet.
        std::unordered_map<std::size_t, std::vector<std::size_t>> piped;
        for (std::size_t index = 0; index < stages_.size(); ++index) {
            support::checkpoint();
            const InputStage& stage = stages_[index];
            std::vector<std::size_t>& feeding = piped[stage.text];
            read_stage(index, feeding);
            if (is_pipe(stage.sep_after)) {
                feeding.push_back(index);
            } else {
                feeding.clear();
            }
        }
    }

private:
    // One stage: what it prints into a credential file, and its input when
    // it takes that as a secret (`feeding`: the stages piped into it).
    void read_stage(std::size_t index, std::vector<std::size_t>& feeding) {
        const InputStage& stage = stages_[index];
        // Only a stage with an input or a redirected output can carry such a secret.
        const bool has_input = stage.here_string != nullptr || stage.heredoc || !feeding.empty();
        if (stage.argv->empty() || (!has_input && stage.writes->empty())) return;
        const bool writes_credentials = std::any_of(stage.writes->begin(), stage.writes->end(),
                                                    [&](const std::string& target) { return credential_file(target, stage.folder); });
        if (!writes_credentials && !has_input) return;
        const Words stripped = resources::strip(*stage.argv);
        if (stripped.empty()) return;
        if (writes_credentials) printed_secrets(stripped, SecretIn::whole, found_);
        const std::optional<SecretIn> input =
            writes_credentials ? std::optional(SecretIn::whole) : input_secret(stage, stripped);
        if (!input) return;
        own_input(index, *input);
        for (const std::size_t before : feeding) piped_input(before, *input);
        feeding.clear();
    }

    // Whether `target` written in `folder` is a credential file, each pair judged once.
    bool credential_file(std::string_view target, std::string_view folder) {
        std::string key(folder);
        key += '\0';
        key += target;
        if (const auto known = credential_files_.find(key); known != credential_files_.end()) return known->second;
        const bool credential = is_credential_file(target, std::string(folder), found_.home);
        credential_files_.emplace(std::move(key), credential);
        return credential;
    }

    // How a stage takes its input as a secret: a reader of secrets, or tee into a credential file.
    std::optional<SecretIn> input_secret(const InputStage& stage, const Words& stripped) {
        const auto [program, arguments] = program_of(stripped);
        // The words in front of the program (a sudo with its options), when the program's words end the stage.
        const Words& argv = *stage.argv;
        const bool suffix = stripped.size() <= argv.size() &&
                            std::equal(stripped.begin(), stripped.end(), argv.end() - static_cast<std::ptrdiff_t>(stripped.size()));
        const Words leading = suffix ? Words(argv.begin(), argv.end() - static_cast<std::ptrdiff_t>(stripped.size())) : Words();
        if (const std::optional<SecretIn> reader = reads_secret_on_input(program, arguments, leading)) return reader;
        if (program == "tee" && std::any_of(arguments.begin(), arguments.end(), [&](const std::string& word) {
                return !word.starts_with('-') && credential_file(word, stage.folder);
            })) {
            return SecretIn::whole;
        }
        return std::nullopt;
    }

    // The heredoc bodies of a stage with a heredoc: its own when the stages
    // and bodies pair up one to one, else every body.
    std::vector<std::string_view> bodies_of(std::size_t index) const {
        if (heredoc_stages_ == bodies_.size()) return {bodies_[body_numbers_[index]]};
        return std::vector<std::string_view>(bodies_.begin(), bodies_.end());
    }

    // The here-string and heredoc bodies of a stage, as secrets.
    void own_input(std::size_t index, SecretIn secret) {
        const InputStage& stage = stages_[index];
        if (stage.here_string != nullptr) secret_text(*stage.here_string, secret, found_);
        if (stage.heredoc) {
            for (const std::string_view text : bodies_of(index)) secret_text(text, secret, found_);
        }
    }

    // What a stage piped into a reader of secrets gives it: the words an
    // echo, printf or yes prints, the here-string or heredoc of a cat.
    void piped_input(std::size_t index, SecretIn secret) {
        const InputStage& stage = stages_[index];
        const Words stripped = stage.argv->empty() ? Words() : resources::strip(*stage.argv);
        printed_secrets(stripped, secret, found_);
        if (!stripped.empty() && resources::prog(stripped.front()) == "cat") own_input(index, secret);
    }

    const std::vector<InputStage>& stages_;
    const std::vector<std::string>& bodies_;
    Found& found_;
    std::vector<std::size_t> body_numbers_;  // of each stage, the heredoc stages before it
    std::size_t heredoc_stages_ = 0;
    std::unordered_map<std::string, bool> credential_files_;
};

// The lines of a text's heredocs (bodies, terminators, and opening lines
// written otherwise) as free text and as commands; the text without its
// heredoc bodies. `cut` holds "<<". The bodies go into `bodies` when it is given.
std::string heredoc_lines(const std::string& cut, Found& found, int depth, std::vector<std::string>* bodies = nullptr) {
    resources::StrippedHeredocs stripped = resources::strip_heredocs(cut);
    const std::vector<std::string> kept_list = support::split(stripped.text, "\n");
    const std::set<std::string, std::less<>> kept(kept_list.begin(), kept_list.end());
    for (const std::string& line : support::split(cut, "\n")) {
        support::checkpoint();
        if (kept.contains(line) || support::trim(line).empty()) continue;
        found.free_text(line);
        if (depth < MAX_DEPTH) recurse(line, found, depth + 1);
    }
    if (bodies != nullptr) {
        *bodies = std::move(stripped.bodies);
        // The bodies copied verbatim into files are not among those read as commands.
        for (std::string& body : stripped.quoted_data) {
            if (!body.empty() && std::find(bodies->begin(), bodies->end(), body) == bodies->end())
                bodies->push_back(std::move(body));
        }
    }
    return std::move(stripped.text);
}

}  // namespace

void collect(std::string_view command, Found& found, int depth) {
    const std::string cut = support::cut_code_points(command, resources::PARSE_MAX);
    std::string text = cut;
    std::vector<std::string> bodies;
    if (text.find("<<") != std::string::npos) text = heredoc_lines(cut, found, depth, &bodies);
    std::vector<std::string> inners;
    if (resources::tables::SUBST.get().search(text)) {
        resources::SplitCommand split = resources::split_substitutions(text);
        text = std::move(split.text);
        inners = std::move(split.inners);
    }
    if (text.find("<<<") != std::string::npos) {
        const std::vector<std::string> tokens = resources::lex(text);
        for (std::size_t index = 0; index + 1 < tokens.size(); ++index) {
            if (tokens[index] == "<<<") found.free_text(tokens[index + 1]);
        }
    }
    const std::vector<resources::Stage> stages = resources::stages(text);
    std::vector<InputStage> inputs;
    inputs.reserve(stages.size());
    std::deque<std::string> folders{found.cwd};  // each folder a cd stage moved to, copied once
    for (const resources::Stage& stage : stages) {
        support::checkpoint();
        if (folders.back() != found.cwd) folders.push_back(found.cwd);
        inputs.push_back({&stage.argv, &stage.writes, stage.sep_after,
                          stage.here_string ? &stage.here_string_word : nullptr, stage.heredoc, 0, folders.back()});
        if (!stage.argv.empty()) stage_values(stage.argv, found, depth);
        for (const std::vector<std::string>* targets : {&stage.writes, &stage.reads}) {
            for (const std::string& target : *targets) {
                if (!found.plain(target)) found.value(target);
            }
        }
    }
    InputSecrets(inputs, bodies, found).read();
    if (depth >= MAX_DEPTH) return;
    for (const std::string& inner : inners) recurse(inner, found, depth + 1);
}

bool collect_reading(const resources::ShellReading& reading, Found& found) {
    const std::string start = found.cwd;
    bool words_left_out = false;
    std::vector<InputStage> inputs;
    inputs.reserve(reading.stages.size());
    for (const resources::ReadStage& stage : reading.stages) {
        support::checkpoint();
        inputs.push_back({&stage.argv, &stage.writes, stage.sep_after,
                          stage.here_string ? &stage.here_string_word : nullptr, stage.heredoc, stage.text,
                          stage.folder});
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
    InputSecrets(inputs, reading.heredoc_bodies, found).read();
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
