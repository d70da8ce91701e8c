/*
 * Sorts the words of one Windows stage into named parameters, switches and operands by spelling
 * alone. The Args constructor does the PowerShell work once, filling `named` and `pos`; has, get
 * and first then read that map without changing it. The slash-switch functions all end in the span
 * overload of split_flags, which keeps word order within each of its two lists. pipe_source works
 * on stages instead of words and follows one link back, relying on the previous stage's `src`
 * having been set before the call.
 */
#include "quelt_local/winshell/binding.h"

#include <algorithm>

#include "quelt_local/resources/tables.h"
#include "quelt_local/resources/wrappers.h"
#include "support/text.h"

namespace quelt_local::winshell {

namespace {

// Switch values that turn a switch off (-Confirm:$false).
constexpr std::array<std::string_view, 3> SWITCH_OFF = {"$false", "0", "false"};

// "-" followed by a letter of any alphabet, and not "--".
bool is_parameter_word(std::string_view word) {
    // The length test comes first so that word[1] exists; a lone "-" is therefore positional, and
    // so is "-5", whose second character is no letter.
    if (word.size() < 2 || word[0] != '-' || word[1] == '-') return false;
    std::size_t position = 1;
    return support::is_alpha(support::decode_utf8(word, position));
}

// The full name that a parameter name stands for: itself when it is a known
// name, else the one known name it begins (none when no name or several
// entries begin with it).
std::optional<std::string_view> full_name(const std::vector<std::string_view>& names, std::string_view low) {
    // An exact match must win before the prefix search, or a name that also begins a longer one
    // would count as ambiguous. The result may view `low`, so the caller has to keep that text
    // alive.
    if (resources::contains(names, low)) return low;
    std::optional<std::string_view> found;
    for (const std::string_view name : names) {
        // With the common names alone, "-errora" finds erroraction, while "-err" also begins
        // errorvariable and gives none.
        if (!name.starts_with(low)) continue;
        if (found) return std::nullopt;  // ambiguous, also when a name stands twice
        found = name;
    }
    return found;
}

}  // namespace

Args::Args(const std::vector<std::string>& args, Names valued, Names switches) {
    std::vector<std::string_view> full_valued(valued.begin(), valued.end());
    full_valued.insert(full_valued.end(), COMMON_VALUED.begin(), COMMON_VALUED.end());
    // `full_valued` stays a separate list because it later decides whether a parameter may take
    // the following word.
    std::vector<std::string_view> names = full_valued;
    names.insert(names.end(), switches.begin(), switches.end());
    names.insert(names.end(), COMMON_SWITCH.begin(), COMMON_SWITCH.end());

    for (std::size_t index = 0; index < args.size(); ++index) {
        const std::string& word = args[index];
        if (!is_parameter_word(word)) {
            pos.push_back(word);
            continue;
        }
        const std::string_view body = std::string_view(word).substr(1);
        const std::size_t colon = body.find(':');
        const bool has_colon = colon != std::string_view::npos;
        const std::string_view value = has_colon ? body.substr(colon + 1) : std::string_view();
        // Without a colon the count is npos, so the whole body is the name.
        const std::string low = support::lower(body.substr(0, colon));
        const std::optional<std::string_view> name = full_name(names, low);
        if (!name) continue;  // binds nothing; a following word is read on its own
        if (resources::contains(full_valued, *name)) {
            if (has_colon) {
                named[std::string(*name)].emplace_back(value);
            } else if (index + 1 < args.size()) {
                // The increment consumes the value, even one that begins with "-", so the loop
                // does not read it again. A valued name that ends the words binds nothing, and
                // has() stays false for it.
                named[std::string(*name)].push_back(args[++index]);
            }
        } else if (!(has_colon && resources::contains(SWITCH_OFF, support::lower(value)))) {
            // -Confirm:$false leaves confirm unbound, while -Confirm and -Confirm:$true each add
            // one "true".
            named[std::string(*name)].emplace_back("true");
        }
    }
}

bool Args::has(std::initializer_list<std::string_view> names) const {
    return std::any_of(names.begin(), names.end(), [this](std::string_view name) { return named.contains(name); });
}

std::vector<std::string> Args::get(std::initializer_list<std::string_view> names) const {
    std::vector<std::string> values;
    for (const std::string_view name : names) {
        if (const auto found = named.find(name); found != named.end()) {
            values.insert(values.end(), found->second.begin(), found->second.end());
        }
    }
    return values;
}

std::string Args::first(std::initializer_list<std::string_view> names) const {
    std::vector<std::string> values = get(names);
    // Moving is harmless to `named` because get() returned copies. With a = {1, 2} and b = {3},
    // first({a, b}) gives 3.
    return values.empty() ? std::string() : std::move(values.back());
}

std::string canon(std::string_view token) { return resources::prog(token); }

bool is_path_arg(std::string_view word) {
    return !word.empty() && !(word.size() >= 2 && word.front() == '-') && word != "/?";
}

SplitFlags split_flags(const std::vector<std::string>& args, std::span<const std::string_view> known) {
    SplitFlags split;
    for (const std::string& word : args) {
        if (word.starts_with('/')) {
            // For "/a:h" the colon is at 2, so one character, "a", is taken. With no colon the
            // count is huge and substr stops at the end of the word.
            const std::string_view name = std::string_view(word).substr(1, word.find(':', 1) - 1);
            if (resources::contains(known, support::lower(name))) {
                split.flags.push_back(support::lower(word));
                continue;
            }
        }
        split.rest.push_back(word);
    }
    return split;
}

SplitFlags split_flags(const std::vector<std::string>& args, std::initializer_list<std::string_view> known) {
    return split_flags(args, std::span<const std::string_view>(known.begin(), known.size()));
}

SplitFlags cmd_split(const std::vector<std::string>& args, std::string_view known) {
    const std::vector<std::string> words = support::split_white_space(known);
    // `names` only views `words`, so both must outlive the call below; the result holds its own
    // strings.
    const std::vector<std::string_view> names(words.begin(), words.end());
    return split_flags(args, names);
}

std::size_t pipe_source(const std::vector<WStage>& stages, std::size_t stage, std::optional<std::size_t> previous,
                        bool piped) {
    // These tests guard the dereference of `previous` and the uses of begin() + 1 and front()
    // below.
    if (!piped || !previous || stages[*previous].argv.empty() || stages[stage].argv.empty()) return stage;
    const std::vector<std::string>& argv = stages[stage].argv;
    const bool expands = std::any_of(argv.begin() + 1, argv.end(), [](const std::string& word) {
        return support::lower(word).starts_with("-exp");
    });
    // If stage 1 is a filter whose src is 0, a Sort-Object at stage 2 also gets 0. With
    // -ExpandProperty the stage emits property values instead of the objects, so it counts as its
    // own source.
    if (resources::contains(PIPE_FILTERS, canon(argv.front())) && !expands) return stages[*previous].src.value_or(*previous);
    return stage;
}

}  // namespace quelt_local::winshell
