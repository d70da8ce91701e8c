/*
 * Works out the folder a line stands in after a cd, pushd or popd. The words of the stage are
 * first sorted into a kind of move, without looking at the current folder; the new folder then
 * comes from the operand, the home folder or the list of folders left earlier. Stages must be
 * given in line order, since each result builds on the folder and list the last one left.
 */
#include "quelt_local/resources/folder_moves.h"

#include <algorithm>
#include <string_view>

#include "quelt_local/resources/pathnorm.h"
#include "quelt_local/resources/tables.h"

namespace quelt_local::resources {

namespace {

// Folders that `cd -` and popd can go back to.
constexpr std::size_t MAX_EARLIER_FOLDERS = 16;

enum class MoveKind { OPERAND, HOME, BACK, STAYS };

struct Move {
    MoveKind kind = MoveKind::STAYS;
    std::string operand;
};

bool stack_turn(std::string_view word) {
    return word.size() > 1 && (word.front() == '+' || word.front() == '-') &&
           std::all_of(word.begin() + 1, word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The first word that is not an option decides and later ones are ignored: "cd -P src" passes over
// -P and gives OPERAND with src.
Move move_of(const std::vector<std::string>& argv) {
    const std::string& program = argv.front();
    bool options = true;
    for (std::size_t index = 1; index < argv.size(); ++index) {
        const std::string& word = argv[index];
        if (options && word == "--") {
            options = false;
            continue;
        }
        // Has to come before the option test, which would pass over "pushd -1" and let it end as
        // BACK.
        if (options && program != "cd" && stack_turn(word)) return {};
        if (options && word.size() > 1 && word.front() == '-') {
            if (program != "cd" && word.find('n') != std::string::npos) return {};  // the stack only
            continue;
        }
        if (program == "popd") return {};
        if (program == "cd" && word == "-") return {MoveKind::BACK, {}};
        return {MoveKind::OPERAND, word};
    }
    if (program == "cd") return {MoveKind::HOME, {}};
    return {MoveKind::BACK, {}};
}

}  // namespace

FolderMoves::FolderMoves(std::string folder) : folder_(std::move(folder)) {}

bool FolderMoves::follow(const std::vector<std::string>& argv, const Context& context) {
    if (argv.empty() || (argv.front() != "cd" && argv.front() != "pushd" && argv.front() != "popd")) return false;
    const Move move = move_of(argv);
    if (move.kind == MoveKind::STAYS) return true;
    std::string next;
    if (move.kind == MoveKind::HOME) {
        next = context.home();
    } else if (move.kind == MoveKind::BACK) {
        next = earlier_.empty() ? folder_ : earlier_.back();
        // Only popd drops the entry. After "cd -" the folder being left is added behind it, so
        // from /b with /a listed, two in a row go to /a and then back to /b.
        if (!earlier_.empty() && argv.front() == "popd") earlier_.pop_back();
    } else if (normal_ && plain_name(move.operand) && !is_win()) {
        // What abspath gives, without reading the folder again: it is already normal.
        next = folder_;
        // The root already ends in a slash, so src joins it as /src, not //src.
        if (!next.ends_with('/')) next += '/';
        next += move.operand;
    } else {
        next = abspath(move.operand, context);
    }
    if (argv.front() != "popd") {
        if (earlier_.size() == MAX_EARLIER_FOLDERS) earlier_.erase(earlier_.begin());
        earlier_.push_back(folder_);
    }
    // A folder abspath made (on this platform) is normal: the next plain name only joins it.
    normal_ = move.kind == MoveKind::OPERAND && !is_win() && next.starts_with('/');
    folder_ = std::move(next);
    return true;
}

}  // namespace quelt_local::resources
