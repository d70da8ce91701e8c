#pragma once
// The parse budget of one outermost shell command line: every nested command
// text read on its behalf (a nested shell's -c text, an eval, a substitution,
// a heredoc read as code, a nested PowerShell or cmd.exe script) is charged to
// it, and once too many texts or characters have been read every further
// nested text is refused with a fixed reason.

#include <cstddef>
#include <string>
#include <string_view>

#include "quelt_local/resources/shell_reading.h"
#include "quelt_local/resources/tables.h"

namespace quelt_local::resources {
struct ShellReading;
class WrittenFiles;
}

namespace quelt_local::resources {

// The stages that loop unrolling has copied for one command line, its nested
// texts included. Once a stage would take the count past MAX_LOOP_COPIES the
// allowance is spent: that stage and every later one pass through unrolled no
// further.
struct LoopCopies {
    std::size_t used = 0;
    bool spent = false;
};

// The characters that known values substituted into the words of one
// command line, its nested texts included, have added. Once a value would
// take the count past MAX_EXPANDED_CHARS the allowance is spent: that
// reference and every later one stay as written, as references to values
// the reader cannot know.
struct ExpandedChars {
    std::size_t used = 0;
    bool spent = false;

    // True when `size` more characters fit (and counts them); false, and
    // spent from then on, when they do not.
    bool take(std::size_t size) {
        if (spent || size > MAX_EXPANDED_CHARS - used) {
            spent = true;
            return false;
        }
        used += size;
        return true;
    }
};

struct ParseBudget {
    std::size_t commands = 0;  // nested command texts charged so far
    std::size_t chars = 0;     // their total length in code points
    std::string exceeded;      // empty while both limits hold, else why the budget is spent
    LoopCopies loop_copies;    // shared by every reading of the line, not part of the limits above
    ExpandedChars expanded;    // likewise
    ShellReading* reading = nullptr;  // where the stages read are kept, when the caller asked for them
    // An earlier stage of the line expired git's reflogs at once (git reflog
    // expire --expire=now): a prune after it takes commits that cannot be
    // got back.
    bool reflogs_expired = false;
    // The files the text being read and the texts around it have written so
    // far, for a text nested in a later stage (`bash -c 'bash x.sh'`, `watch
    // ./x.sh`) that runs one of them.
    const WrittenFiles* written = nullptr;
    // Set just before the walker reads the text of an output substitution
    // (">(sh)"), which reads the output of the stage holding it, and taken by
    // that read: whether the next text read is so fed, and the place of the
    // feeding stage in the kept reading (NOT_FED when none is kept).
    bool next_text_fed = false;
    std::size_t next_text_feeder = NOT_FED;
    // Likewise for an input substitution ("<(a)"): the place in the kept
    // reading of the stage that reads the next text's output.
    std::size_t next_text_reader = NOT_FED;

    // Charges one nested command text. True while the budget still holds after
    // the charge; false once it is spent. The counts rise before the limits
    // are tested, and the command limit is tested first.
    bool take(std::string_view text);
};

// What callers do before reading a nested text: false (read nothing) when the
// budget is already spent or this text spends it. A spent budget is not
// charged again.
bool charge(ParseBudget& budget, std::string_view text);

// Notes in the kept reading of the line, when there is one, that a reader
// bound left part of it unread. `charge` does so itself when it refuses.
void reading_cut(ParseBudget* budget);

// The reason given in place of a refused nested text:
// "too much nested shell to read (more than 64 nested commands)".
std::string nested_refusal(const ParseBudget& budget);

// The budget of the outermost shell-command reading running on this thread,
// or nullptr when none runs.
ParseBudget* active_budget();

// Held by the shell-command entry for the length of one reading. The outermost
// scope on a thread creates the budget and puts it in the holder; an inner one
// uses the held budget and changes nothing. The outermost scope empties the
// holder when it ends, however it ends (return or exception).
class BudgetScope {
public:
    BudgetScope();
    ~BudgetScope();
    BudgetScope(const BudgetScope&) = delete;
    BudgetScope& operator=(const BudgetScope&) = delete;

    ParseBudget& budget() { return *budget_; }
    bool outermost() const { return outermost_; }

private:
    ParseBudget own_;
    ParseBudget* budget_;
    bool outermost_;
};

// The budget a stage reader uses for the nested texts of one stage: the held
// budget when a reading is running, otherwise a fresh one of its own for this
// stage alone (never put into the holder).
class StageBudget {
public:
    StageBudget() : budget_(active_budget() ? active_budget() : &own_) {}
    StageBudget(const StageBudget&) = delete;
    StageBudget& operator=(const StageBudget&) = delete;

    ParseBudget& budget() { return *budget_; }

private:
    ParseBudget own_;
    ParseBudget* budget_;
};

}  // namespace quelt_local::resources
