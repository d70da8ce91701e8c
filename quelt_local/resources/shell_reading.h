#pragma once
// What the shell walker read of one command line, kept for the steps that
// follow the judging (the summary, the scrubbing of what is stored and
// uploaded): every stage it read, at every depth, with the folder it runs in.
// Those steps take these stages instead of reading the text again, so that a
// line is split into commands once per call and every step sees the same
// commands the guards judged.

#include <cstddef>
#include <string>
#include <vector>

namespace quelt_local::resources {

// One stage as the line writes it (loops unrolled, aliases and functions
// placed, no variable's value substituted), in the folder the walker had
// reached when it ran.
struct ReadStage {
    std::vector<std::string> argv{};    // words, without redirections and their targets
    // The words with the values the walker knew substituted (`X=quelt; $X`);
    // empty when no value was substituted.
    std::vector<std::string> expanded{};
    std::vector<std::string> writes{};  // targets of output redirections
    std::vector<std::string> reads{};   // targets of "<" redirections
    std::string sep_after{};            // the separator that ended the stage; empty at the end
    std::string folder{};               // the working folder of the stage (before a cd stage moves it)
    std::string here_string_word{};     // the word of its last "<<<" redirection, when it has one
    int depth = 0;                    // 0 for the agent's own line, one more for each nested text
    std::size_t text = 0;             // the text it belongs to, numbered as the walker began them; 0 the line
    // How many stages the walker read while reading this one (the texts it
    // runs in a shell, the commands it runs): the ones right after it. None
    // when it runs a text the walker does not read (a container's or a
    // remote host's shell, say).
    std::size_t inner = 0;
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
