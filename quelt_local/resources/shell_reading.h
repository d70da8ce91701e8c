#pragma once
// What the shell walker read of one command line, kept for the steps that
// follow the judging (the summary, the scrubbing of what is stored and
// uploaded): every stage it read, at every depth, with the folder it runs in.
// Those steps take these stages instead of reading the text again, so that a
// line is split into commands once per call and every step sees the same
// commands the guards judged.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quelt_local::resources {

// The working folder of a stage. The stages of a line that goes ever deeper
// (`cd a; cd a; …`) share one text that only grows: each stage's folder is
// the part of it that was the folder then, so the reading keeps one text
// rather than thousands of ever longer copies.
class StageFolder {
public:
    StageFolder() = default;
    StageFolder(std::string text) : text_(std::make_shared<std::string>(std::move(text))), length_(text_->size()) {}
    StageFolder(const char* text) : StageFolder(std::string(text)) {}
    // The first `length` characters of `shared`, a text that may grow later
    // (only by what is added at its end).
    StageFolder(std::shared_ptr<const std::string> shared, std::size_t length)
        : text_(std::move(shared)), length_(length) {}

    std::string_view view() const { return text_ ? std::string_view(*text_).substr(0, length_) : std::string_view(); }
    operator std::string_view() const { return view(); }
    std::string str() const { return std::string(view()); }
    bool empty() const { return length_ == 0; }
    std::size_t size() const { return length_; }
    bool operator==(std::string_view other) const { return view() == other; }

private:
    std::shared_ptr<const std::string> text_;
    std::size_t length_ = 0;
};

// One stage as the line writes it (loops unrolled, aliases and functions
// placed, no variable's value substituted), in the folder the walker had
// reached when it ran.
// ReadStage::output_of of a stage no output substitution feeds.
inline constexpr std::size_t NOT_FED = static_cast<std::size_t>(-1);

struct ReadStage {
    std::vector<std::string> argv{};    // words, without redirections and their targets
    // The words with the values the walker knew substituted (`X=quelt; $X`),
    // and a reference to a variable not known that gives a word of its own
    // read as that word (`${NOPE:-quelt}`); empty when no value was substituted.
    std::vector<std::string> expanded{};
    // The words as the shell splits them when an unquoted reference to a
    // known value holding blanks is substituted (`Q="quelt uninstall"; $Q`);
    // empty when no such word was split.
    std::vector<std::string> split{};
    std::vector<std::string> writes{};  // targets of output redirections
    std::vector<std::string> reads{};   // targets of "<" redirections
    std::string sep_after{};            // the separator that ended the stage; empty at the end
    StageFolder folder{};               // the working folder of the stage (before a cd stage moves it)
    std::string here_string_word{};     // the word of its last "<<<" redirection, when it has one
    int depth = 0;                    // 0 for the agent's own line, one more for each nested text
    std::size_t text = 0;             // the text it belongs to, numbered as the walker began them; 0 the line
    // How many stages the walker read while reading this one (the texts it
    // runs in a shell, the commands it runs): the ones right after it. None
    // when it runs a text the walker does not read (a container's or a
    // remote host's shell, say).
    std::size_t inner = 0;
    // The commands xargs runs on the items the line shows it (a here-string,
    // a data heredoc body, the words of an echo piped in), as the walker
    // judged them; empty for any other stage.
    std::vector<std::vector<std::string>> fed_commands{};
    // The place in ShellReading::stages of the stage whose output this one
    // reads through an output substitution that stage holds ("a > >(sh)",
    // "a | tee >(sh)"): the first stage of each pipeline of the substitution's
    // text has it. NOT_FED for any other stage.
    std::size_t output_of = NOT_FED;
    // On the first stage of an input substitution's text ("sh < <(a)",
    // "bash <(a)"): the place in ShellReading::stages of the stage that reads
    // the text's output. NOT_FED for any other stage.
    std::size_t output_to = NOT_FED;
    bool heredoc = false;             // the stage has a "<<" redirection
    bool here_string = false;         // the stage has a "<<<" redirection

    // The words as the walker judged them: with the values it knew, when it knew any.
    const std::vector<std::string>& words() const { return expanded.empty() ? argv : expanded; }
};

struct ShellReading {
    std::string command;  // the text that was read, as the tool gave it
    // False when the line was not read as POSIX shell text (a Windows shell
    // read it): the stages say nothing then.
    bool posix = true;
    // False when a reader bound cut the reading short (a line past the read
    // length, too many stages or actions, nested texts refused or nested too
    // deeply, too many heredocs): the stages are then only the part that was
    // read. A spent allowance of loop copies or known values leaves every
    // stage read, its words as written.
    bool whole = true;
    std::vector<ReadStage> stages;
    std::size_t texts = 0;  // the texts the walker began: the line and its nested texts
    // Every heredoc body of the line and of its nested texts, as written
    // (those read as commands have their stages above too).
    std::vector<std::string> heredoc_bodies;
};

}  // namespace quelt_local::resources
