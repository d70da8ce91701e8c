/*
 * Cuts free text into token-like pieces, hashes each under the caller's key and compares the
 * result with a set of wanted hashes. The scan takes the texts in order, collects the distinct
 * pieces of one text at a time and charges each hash to a budget shared by all the texts. Nothing
 * is remembered between texts, so a piece that occurs in two of them is hashed and charged twice.
 * The wanted set must hold the full tagged form, since that is what is looked up.
 */
#include "quelt_local/base/hk.h"

#include "support/digest.h"
#include "support/text.h"

namespace quelt_local::hk {

namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// [A-Za-z0-9+/=_.@:\-]
bool is_token_char(char c) {
    return is_letter(c) || is_digit(c) || c == '+' || c == '/' || c == '=' || c == '_' || c == '.' || c == '@' ||
           c == ':' || c == '-';
}

// [A-Za-z0-9+.\-]
bool is_scheme_char(char c) { return is_letter(c) || is_digit(c) || c == '+' || c == '.' || c == '-'; }

// [:/=@]: where a token is cut into parts.
bool is_cut_char(char c) { return c == ':' || c == '/' || c == '=' || c == '@'; }

// The host of a token that starts with an address, as the pattern
// ^[A-Za-z][A-Za-z0-9+.\-]*://(?:[^/@\s]*@)?([^/:?#\s]+) captures it. A token
// holds no white space, "?" or "#", so the host runs to the first "/" or ":".
std::optional<std::string_view> host_of(std::string_view token) {
    if (token.empty() || !is_letter(token[0])) return std::nullopt;
    std::size_t at = 1;
    while (at < token.size() && is_scheme_char(token[at])) ++at;
    if (token.substr(at, 3) != "://") return std::nullopt;
    std::size_t after_scheme = at + 3;
    auto host_from = [&](std::size_t start) -> std::optional<std::string_view> {
        std::size_t end = start;
        while (end < token.size() && token[end] != '/' && token[end] != ':') ++end;
        if (end == start) return std::nullopt;
        return token.substr(start, end - start);
    };
    // User information: characters other than "/" and "@", then "@".
    std::size_t user_end = after_scheme;
    while (user_end < token.size() && token[user_end] != '/' && token[user_end] != '@') ++user_end;
    if (user_end < token.size() && token[user_end] == '@') {
        if (auto host = host_from(user_end + 1)) return host;
    }
    // Without user information the host may hold "@".
    return host_from(after_scheme);
}

}  // namespace

std::string hmac_sha256_hex(std::string_view key, std::string_view value) {
    return support::hex_digits(support::hmac_sha256(key, value));
}

std::string hk1(std::string_view key, std::string_view value) {
    return std::string(PREFIX) + ':' + hmac_sha256_hex(key, value);
}

std::set<std::string> candidates(std::string_view text, std::size_t limit) {
    std::set<std::string> found;
    std::size_t at = 0;
    while (at < text.size()) {
        if (!is_token_char(text[at])) {
            ++at;
            continue;
        }
        std::size_t start = at;
        while (at < text.size() && is_token_char(text[at])) ++at;
        std::string_view run = text.substr(start, at - start);
        if (run.size() < MIN_TOKEN_LENGTH) continue;
        found.emplace(run);
        if (auto host = host_of(run)) found.emplace(*host);
        std::size_t piece_start = 0;
        // The index runs one past the last character so that the end of the run closes the final
        // piece. "token=abcdefgh12" drops "token" (5) and keeps "abcdefgh12" (10), beside the
        // whole run.
        for (std::size_t i = 0; i <= run.size(); ++i) {
            if (i == run.size() || is_cut_char(run[i])) {
                if (i - piece_start >= MIN_TOKEN_LENGTH) found.emplace(run.substr(piece_start, i - piece_start));
                piece_start = i + 1;
            }
        }
        // Checked only between runs, so the set can end up larger than the limit.
        if (found.size() >= limit) break;
    }
    return found;
}

ScanResult scan(std::string_view key, const std::unordered_set<std::string>& wanted,
                const std::vector<std::string>& texts, std::optional<long> cap) {
    if (key.empty() || wanted.empty()) return {std::nullopt, true};
    long left = cap.value_or(CANDIDATE_CAP);
    for (const std::string& text : texts) {
        if (left <= 0) {
            // With the budget spent, a text without candidates still leaves the scan conclusive;
            // the first one that has any ends it.
            if (!candidates(text, 1).empty()) return {std::nullopt, false};
            continue;
        }
        // Asking for one more than the budget shows whether the text was cut up whole: with 3
        // left, 3 entries are all there are, while 4 mean some go unhashed.
        std::set<std::string> found = candidates(text, static_cast<std::size_t>(left) + 1);
        bool complete = found.size() <= static_cast<std::size_t>(left);
        for (const std::string& entry : found) {
            if (left <= 0) break;
            --left;
            std::string hash = hk1(key, entry);
            if (wanted.contains(hash)) return {std::move(hash), true};
        }
        if (!complete) return {std::nullopt, false};
    }
    return {std::nullopt, true};
}

std::optional<std::string> match(std::string_view key, const std::unordered_set<std::string>& wanted,
                                 const std::vector<std::string>& texts) {
    // An absent result can also mean that the budget ran out; only scan() tells the two apart.
    return scan(key, wanted, texts).found;
}

}  // namespace quelt_local::hk
