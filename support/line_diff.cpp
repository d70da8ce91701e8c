/*
 * Pairs the equal lines of two lists and prints what is left over as a unified diff. unified_diff
 * builds a Matcher, whose blocks() calls longest() on ever smaller ranges; stretches() turns the
 * runs and the gaps between them into one continuous edit, and hunks() trims and splits that edit
 * around the changes. Positions are zero-based and half-open until range() converts them for the
 * hunk headers.
 */
#include "support/line_diff.h"

#include <algorithm>
#include <tuple>
#include <unordered_map>

namespace support {

namespace {

// One run of equal lines: old_lines[old_start..) equals new_lines[new_start..) for `size` lines.
struct Block {
    std::size_t old_start;
    std::size_t new_start;
    std::size_t size;
};

enum class Step { equal, replace, remove, insert };

// One stretch of the edit: old lines [old_begin, old_end) become new lines [new_begin, new_end).
struct Stretch {
    Step step;
    // An insertion has an empty old range and a removal an empty new one; the empty side still
    // holds its position, which the hunk header needs.
    std::size_t old_begin;
    std::size_t old_end;
    std::size_t new_begin;
    std::size_t new_end;
};

class Matcher {
public:
    Matcher(const std::vector<std::string>& old_lines, const std::vector<std::string>& new_lines)
        : old_(old_lines), new_(new_lines) {
        for (std::size_t index = 0; index < new_.size(); ++index) places_[new_[index]].push_back(index);
    }

    // The longest run of equal lines inside the two ranges; of several, the one
    // that starts first in the old lines, then first in the new ones.
    Block longest(std::size_t old_low, std::size_t old_high, std::size_t new_low, std::size_t new_high) const {
        Block best{old_low, new_low, 0};
        // Length of the run ending at each new line, for the previous old line.
        std::unordered_map<std::size_t, std::size_t> ending, next_ending;
        for (std::size_t old_index = old_low; old_index < old_high; ++old_index) {
            next_ending.clear();
            const auto found = places_.find(old_[old_index]);
            if (found != places_.end()) {
                for (const std::size_t new_index : found->second) {
                    if (new_index < new_low) continue;
                    // The constructor stores positions in ascending order, so no later one can
                    // fall inside the range.
                    if (new_index >= new_high) break;
                    // A run grows only if the previous old line matched the previous new line. The
                    // zero check keeps the unsigned index from wrapping.
                    const auto before = new_index > 0 ? ending.find(new_index - 1) : ending.end();
                    const std::size_t length = (before == ending.end() ? 0 : before->second) + 1;
                    next_ending[new_index] = length;
                    // The strict comparison keeps the earliest of equally long runs. The start is
                    // counted back from the end: a run of 3 ending at old index 6 starts at 6 + 1
                    // - 3 = 4.
                    if (length > best.size) best = Block{old_index + 1 - length, new_index + 1 - length, length};
                }
            }
            // The swap also happens after an old line without a match, which leaves `ending` empty
            // so that no run continues across that line.
            std::swap(ending, next_ending);
        }
        return best;
    }

    // The runs that pair the lines, in order, adjacent runs joined, ending with
    // an empty run at the ends of both lists.
    std::vector<Block> blocks() const {
        std::vector<Block> found;
        std::vector<std::tuple<std::size_t, std::size_t, std::size_t, std::size_t>> pending{
            {0, old_.size(), 0, new_.size()}};
        while (!pending.empty()) {
            const auto [old_low, old_high, new_low, new_high] = pending.back();
            pending.pop_back();
            const Block block = longest(old_low, old_high, new_low, new_high);
            if (block.size == 0) continue;
            found.push_back(block);
            // A piece with no lines on one side cannot pair anything, so it is not queued;
            // stretches() later reports it as a plain removal or insertion.
            if (old_low < block.old_start && new_low < block.new_start)
                pending.emplace_back(old_low, block.old_start, new_low, block.new_start);
            if (block.old_start + block.size < old_high && block.new_start + block.size < new_high)
                pending.emplace_back(block.old_start + block.size, old_high, block.new_start + block.size, new_high);
        }
        // The stack takes the later piece first, so runs are found out of order, while the joining
        // below and stretches() need them ascending.
        std::sort(found.begin(), found.end(), [](const Block& left, const Block& right) {
            return std::tie(left.old_start, left.new_start) < std::tie(right.old_start, right.new_start);
        });
        std::vector<Block> joined;
        for (const Block& block : found) {
            if (!joined.empty() && joined.back().old_start + joined.back().size == block.old_start &&
                joined.back().new_start + joined.back().size == block.new_start) {
                joined.back().size += block.size;
            } else {
                joined.push_back(block);
            }
        }
        // The empty run makes stretches() emit the changes after the last pairing without adding
        // an equal stretch itself.
        joined.push_back(Block{old_.size(), new_.size(), 0});
        return joined;
    }

    // For old a, b, c and new a, x, c the runs start at (0,0) and (2,2), giving equal, replace
    // [1,2) by [1,2), equal.
    std::vector<Stretch> stretches() const {
        std::vector<Stretch> out;
        std::size_t old_at = 0;
        std::size_t new_at = 0;
        for (const Block& block : blocks()) {
            const bool removes = old_at < block.old_start;
            const bool inserts = new_at < block.new_start;
            if (removes || inserts) {
                const Step step = removes && inserts ? Step::replace : removes ? Step::remove : Step::insert;
                out.push_back(Stretch{step, old_at, block.old_start, new_at, block.new_start});
            }
            old_at = block.old_start + block.size;
            new_at = block.new_start + block.size;
            if (block.size > 0) out.push_back(Stretch{Step::equal, block.old_start, old_at, block.new_start, new_at});
        }
        return out;
    }

private:
    // Only references are held, so both lists must outlive the matcher.
    const std::vector<std::string>& old_;
    const std::vector<std::string>& new_;
    std::unordered_map<std::string, std::vector<std::size_t>> places_;
};

// The stretches cut into hunks: unchanged stretches trimmed to `context`
// lines at either end, and split where they hold more than twice that.
std::vector<std::vector<Stretch>> hunks(std::vector<Stretch> codes, std::size_t context) {
    std::vector<std::vector<Stretch>> out;
    if (codes.empty()) return out;
    Stretch& first = codes.front();
    if (first.step == Step::equal) {
        // With a context of 3, ten leading equal lines shrink to [7,10). The inner minimum stops
        // the subtraction from wrapping when fewer lines than that precede the change.
        first.old_begin = std::max(first.old_begin, first.old_end - std::min(first.old_end, context));
        first.new_begin = std::max(first.new_begin, first.new_end - std::min(first.new_end, context));
    }
    Stretch& last = codes.back();
    if (last.step == Step::equal) {
        last.old_end = std::min(last.old_end, last.old_begin + context);
        last.new_end = std::min(last.new_end, last.new_begin + context);
    }
    std::vector<Stretch> group;
    for (Stretch code : codes) {
        // With a context of 3, an equal stretch [5,15) ends one hunk with [5,8) and opens the next
        // with [12,15); one of 6 lines stays whole.
        if (code.step == Step::equal && code.old_end - code.old_begin > 2 * context) {
            group.push_back(Stretch{Step::equal, code.old_begin, std::min(code.old_end, code.old_begin + context),
                                    code.new_begin, std::min(code.new_end, code.new_begin + context)});
            out.push_back(std::move(group));
            group.clear();
            code.old_begin = std::max(code.old_begin, code.old_end - context);
            code.new_begin = std::max(code.new_begin, code.new_end - context);
        }
        group.push_back(code);
    }
    // A lone equal stretch has no change to show and makes no hunk.
    if (!group.empty() && !(group.size() == 1 && group.front().step == Step::equal)) out.push_back(std::move(group));
    return out;
}

// Turns a zero-based range into header form: [4,7) gives "5,3", [4,5) gives "5" and [4,4) gives
// "4,0".
std::string range(std::size_t begin, std::size_t end) {
    const std::size_t count = end - begin;
    if (count == 1) return std::to_string(begin + 1);
    // An empty range names the line before it.
    const std::size_t start = count == 0 ? begin : begin + 1;
    return std::to_string(start) + "," + std::to_string(count);
}

}  // namespace

std::string unified_diff(const std::vector<std::string>& old_lines, const std::vector<std::string>& new_lines,
                         std::string_view from, std::string_view to, std::size_t context) {
    // Without this return, equal lists would give the two header lines with no hunk.
    if (old_lines == new_lines) return "";
    std::string out = "--- " + std::string(from) + "\n+++ " + std::string(to);
    const Matcher matcher(old_lines, new_lines);
    for (const std::vector<Stretch>& hunk : hunks(matcher.stretches(), context)) {
        // Stretches within a hunk adjoin, so the first begin and the last end on each side span
        // it.
        out += "\n@@ -" + range(hunk.front().old_begin, hunk.back().old_end) + " +" +
               range(hunk.front().new_begin, hunk.back().new_end) + " @@";
        for (const Stretch& code : hunk) {
            if (code.step == Step::equal) {
                for (std::size_t index = code.old_begin; index < code.old_end; ++index) out += "\n " + old_lines[index];
                continue;
            }
            // A replacement passes both this test and the next, so it prints its old lines and
            // then its new ones.
            if (code.step != Step::insert) {
                for (std::size_t index = code.old_begin; index < code.old_end; ++index) out += "\n-" + old_lines[index];
            }
            if (code.step != Step::remove) {
                for (std::size_t index = code.new_begin; index < code.new_end; ++index) out += "\n+" + new_lines[index];
            }
        }
    }
    return out;
}

}  // namespace support
