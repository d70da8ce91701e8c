#include "quelt_local/rules/rules_text.h"

#include <algorithm>

#include "contracts/user_rules_case.h"
#include "quelt_local/judge/agent_words.h"
#include "quelt_local/rules/rules_mentions.h"
#include "quelt_local/rules/site_patterns.h"
#include "support/deadline.h"
#include "support/text.h"

namespace quelt_local::rules {

namespace {

// The product's program (quelt, quelt.exe) or its package run through an
// interpreter (-m quelt_local), not inside a longer name, then one or two
// words, each possibly quoted.
constinit const support::Regex QUELT_INVOCATION{
    R"re((?i)(?<![\w.-])(?:quelt(?:\.exe)?|-m\s+quelt_local)['"]?\s+['"]?([\w-]+)(?:['"]?\s+['"]?([\w-]+))?)re"};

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

// Whether the text holds the product's name in any letter case: every
// invocation does ("quelt", or "-m quelt_local"). No letter of the name has a
// caseless match outside ASCII, so an ASCII comparison decides.
bool holds_name(std::string_view text) { return support::find_ascii_caseless(text, "quelt") != std::string_view::npos; }

// The reason of the first product invocation in the text that changes the product.
std::optional<std::string> changing_invocation(std::string_view text) {
    if (!holds_name(text)) return std::nullopt;
    std::size_t position = 0;
    std::size_t judged = 0;
    while (position <= text.size()) {
        std::optional<support::Match> match = QUELT_INVOCATION.search_valid(text, position);
        if (!match) return std::nullopt;
        std::vector<std::string> words;
        for (std::size_t group = 1; group <= 2; ++group) {
            if (!match->group(group).empty()) words.push_back(support::lower(match->group(group)));
        }
        if (std::optional<std::string> subcommand = changes_quelt(words)) return changes_quelt_reason(*subcommand);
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
