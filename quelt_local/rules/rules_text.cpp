#include "quelt_local/rules/rules_text.h"

#include <algorithm>
#include <map>

#include "contracts/user_rules_case.h"
#include "quelt_local/judge/agent_words.h"
#include "quelt_local/rules/rules_mentions.h"
#include "quelt_local/rules/site_patterns.h"
#include "support/deadline.h"
#include "support/text.h"

namespace quelt_local::rules {

namespace {

// The product's program (quelt, quelt.exe) or its package run through an
// interpreter (-m quelt_local), not inside a longer name, then one to four
// words, each possibly quoted and apart by blanks or by a comma (a list of
// words in code, ["quelt", "uninstall"]): enough for the program's grammar to find the
// subcommand and its action behind "--" (`quelt -- service stop`).
constexpr std::size_t INVOCATION_WORDS = 4;
constinit const support::Regex QUELT_INVOCATION{
    R"re((?i)(?<![\w.-])(?:quelt(?:\.exe)?|-m\s+quelt_local)['"]?(?:\s*,\s*|\s+)['"]?([\w-]+))re"
    R"re((?:['"]?(?:\s*,\s*|\s+)['"]?([\w-]+)(?:['"]?(?:\s*,\s*|\s+)['"]?([\w-]+))re"
    R"re((?:['"]?(?:\s*,\s*|\s+)['"]?([\w-]+))?)?)?)re"};

constexpr site::Piece INSTALLER_PATTERN_PIECES[] = {
    {site::install_host(), true},
    {R"re(/install\.(?:sh|ps1)(?![\w.-]))re", false},
};
constexpr auto INSTALLER_PATTERN_TEXT =
    site::pattern_text<site::pattern_size(INSTALLER_PATTERN_PIECES)>(INSTALLER_PATTERN_PIECES);

// Product invocations judged between two safe points.
constexpr std::size_t INVOCATIONS_PER_CHECKPOINT = 4096;

Hit free_text_hit(std::string reason, std::string_view code) {
    return Hit(std::string(L1), std::move(reason), "", false, false, true, false, std::string(code));
}

// Word runs after the product's name in one text read with the program's
// grammar; past them a run that holds a changing word counts as a change.
constexpr std::size_t MAX_GRAMMAR_READINGS = 256;

// The product invocations of one free text read with the program's grammar.
// The words after the name may run on into other text, so the longest run of
// them that the program takes is judged; a run that only asks for help
// changes nothing. Each run of words is read once.
class Invocations {
public:
    std::optional<std::string> change(const std::vector<std::string>& words) {
        if (std::none_of(words.begin(), words.end(), [](const std::string& word) { return changing_word(word); })) {
            return std::nullopt;
        }
        const auto known = read_.find(words);
        if (known != read_.end()) return known->second;
        std::optional<std::string> change;
        if (read_.size() >= MAX_GRAMMAR_READINGS) {
            change = *std::find_if(words.begin(), words.end(), [](const std::string& word) { return changing_word(word); });
        } else {
            for (std::size_t length = words.size(); length > 0; --length) {
                const ProductCommand command =
                    read_product_command(std::vector<std::string>(words.begin(), words.begin() + length));
                if (command.outcome == ProductCommand::Outcome::Refused) continue;
                change = command.change;
                break;
            }
        }
        read_.emplace(words, change);
        return change;
    }

private:
    std::map<std::vector<std::string>, std::optional<std::string>> read_;
};

// Whether the text holds the product's name in any letter case: every
// invocation does ("quelt", or "-m quelt_local"). No letter of the name has a
// caseless match outside ASCII, so an ASCII comparison decides.
bool holds_name(std::string_view text) { return support::find_ascii_caseless(text, "quelt") != std::string_view::npos; }

// The reason of the first product invocation in the text that changes the product.
std::optional<std::string> changing_invocation(std::string_view text) {
    if (!holds_name(text)) return std::nullopt;
    std::size_t position = 0;
    std::size_t judged = 0;
    Invocations invocations;
    while (position <= text.size()) {
        std::optional<support::Match> match = QUELT_INVOCATION.search_valid(text, position);
        if (!match) return std::nullopt;
        std::vector<std::string> words;
        for (std::size_t group = 1; group <= INVOCATION_WORDS; ++group) {
            if (!match->group(group).empty()) words.push_back(support::lower(match->group(group)));
        }
        if (std::optional<std::string> subcommand = invocations.change(words)) return changes_quelt_reason(*subcommand);
        if (++judged % INVOCATIONS_PER_CHECKPOINT == 0) support::checkpoint();
        position = static_cast<std::size_t>(match->end());  // a match is never empty
    }
    return std::nullopt;
}

}  // namespace

namespace patterns {
constinit const support::Regex INSTALLER{INSTALLER_PATTERN_TEXT.text};
}  // namespace patterns

std::string changes_quelt_reason(std::string_view subcommand) {
    return "runs `quelt " + std::string(subcommand) + "`, which changes Quelt itself; run it yourself in a terminal";
}

std::optional<Hit> text_hit(std::string_view text, std::string_view home, std::optional<bool> fold) {
    const bool folded = fold.value_or(contracts::user_rules::folds_case());
    // The whole text, whatever its length: padding cannot push a mention of
    // the product's files or a run of its command out of sight. Each search
    // is one pass (or is skipped when the text lacks its literal pieces).
    std::string repaired;
    if (!support::is_valid_utf8(text)) text = repaired = support::make_valid_utf8(text);

    if (mentions_root(text, quelt_roots(), judge::norm(home), folded)) {
        return free_text_hit(std::string(FILES_REASON), CODE_FILES);
    }
    if (std::optional<std::string> reason = changing_invocation(text)) return free_text_hit(*reason, CODE_COMMAND);
    if (patterns::INSTALLER.search_valid(text)) return free_text_hit(std::string(INSTALLER_REASON), CODE_INSTALLER);
    return std::nullopt;
}

std::optional<std::string> reason_unless_files(const std::optional<Hit>& hit) {
    if (!hit || hit->code == CODE_FILES) return std::nullopt;
    return hit->reason;
}

std::vector<const support::Regex*> text_patterns() { return {&QUELT_INVOCATION, &patterns::INSTALLER}; }

}  // namespace quelt_local::rules
