/*
 * Linear searches over the header's small constant tables, together with the making and checking
 * of rule ids. The table lookups compare exactly, so a word in another case counts as unknown.
 * strongest ranks its words through effect_rank, and new_id gets its bytes from random_bytes,
 * which throws rather than return a partly filled buffer.
 */
#include "contracts/user_rules_vocabulary.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <stdexcept>

#if defined(__linux__)
#include <sys/random.h>
#else
#include <random>
#endif

namespace contracts::user_rules {

namespace {

struct EffectRank {
    std::string_view effect;
    int rank;
};
constexpr std::array<EffectRank, 4> RANK = {{{"off", 0}, {"alert", 1}, {"ask", 2}, {"block", 3}}};

void random_bytes(std::uint8_t* out, std::size_t count) {
#if defined(__linux__)
    std::size_t filled = 0;
    // getrandom may deliver fewer bytes than asked, so each pass continues at out + filled. A call
    // interrupted by a signal is retried with filled unchanged.
    while (filled < count) {
        const ssize_t got = getrandom(out + filled, count - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("no random source for a rule id");
        }
        filled += static_cast<std::size_t>(got);
    }
#else
    std::random_device source;
    for (std::size_t index = 0; index < count; ++index) out[index] = static_cast<std::uint8_t>(source());
#endif
}

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

std::optional<int> effect_rank(std::string_view effect) {
    for (const EffectRank& row : RANK) {
        if (row.effect == effect) return row.rank;
    }
    return std::nullopt;
}

std::optional<std::string> strongest(std::span<const std::string> effects) {
    std::optional<std::string> best;
    for (const std::string& effect : effects) {
        const int rank = effect_rank(effect).value_or(0);
        const int best_rank = effect_rank(best ? std::string_view(*best) : "off").value_or(0);
        // Unknown words rank 0 like "off", and the strict comparison keeps the earlier of equals:
        // "alert", "ask", "off" ranks 1, 2, 0 and gives "ask".
        if (rank > best_rank) best = effect;
    }
    return best;
}

std::string_view wire_agent_to_rule_agent(std::string_view wire_agent) {
    // Any other name comes back as a view of the caller's own text, so it must not outlive that
    // text.
    return wire_agent == "claude-code" ? std::string_view("claude") : wire_agent;
}

const KindInfo* kind_info(std::string_view kind) {
    for (const KindInfo& row : KIND_INFO) {
        if (row.kind == kind) return &row;
    }
    return nullptr;
}

bool is_reading_verb(std::string_view verb) { return holds(READS, verb); }

const VerbWords* verb_phrases(std::string_view verb) {
    for (const VerbWords& row : VERB_PHRASES) {
        if (row.verb == verb) return &row;
    }
    return nullptr;
}

bool holds(std::span<const std::string_view> names, std::string_view word) {
    return std::find(names.begin(), names.end(), word) != names.end();
}

std::string new_id() {
    static constexpr char HEX[] = "0123456789abcdef";
    std::array<std::uint8_t, 4> bytes{};
    random_bytes(bytes.data(), bytes.size());
    std::string id = "r-";
    for (std::uint8_t byte : bytes) {
        // The high half goes first, so byte 0x0a gives "0a"; four bytes give the eight digits
        // is_rule_id needs at least.
        id += HEX[byte >> 4];
        id += HEX[byte & 0x0f];
    }
    return id;
}

bool is_rule_id(std::string_view text) {
    if (!text.starts_with("r-")) return false;
    const std::string_view digits = text.substr(2);
    // The size check also rejects a bare "r-", since all_of is true for an empty range.
    return digits.size() >= 8 && digits.size() <= 32 && std::all_of(digits.begin(), digits.end(), is_lower_hex);
}

}  // namespace contracts::user_rules
