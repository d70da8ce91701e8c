#include "quelt_local/base/redact.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <map>
#include <string>

#include "quelt_local/base/redact_scan.h"
#include "support/text.h"

namespace quelt_local::redact {

constinit const support::Regex URL_CRED{R"re((?i)\b([a-z][a-z0-9+.-]*://)([^/\s:]+(?::[^/\s]*)?)@)re"};
constinit const support::Regex AUTH{R"re((?i)\b(bearer|basic|token)(\s+|%20)([A-Za-z0-9._~+/=-]{8,}))re"};
constinit const support::Regex PAIR{
    R"re((?i)\b(\w*?(?:pass(?:word|wd)?|pwd|secret|token|api[_-]?key|access[_-]?key|auth|credentials?|client[_-]?secret|private[_-]?key)\w*)(\s*=\s*|%3D|:\s+)([^\s&;,'"<>]{3,}))re"};

constinit const std::array<support::Regex, 8> SPECIFIC = {
    // AWS access key ids: long-term, temporary, bearer-token and context-specific prefixes, and the older A3T form.
    support::Regex{R"re((?<![A-Za-z0-9])(?:AKIA|ASIA|ABIA|ACCA|A3T[A-Z0-9])[A-Z0-9]{16}(?![A-Za-z0-9]))re"},
    // GitHub classic tokens: personal, OAuth, user-to-server, server-to-server, refresh.
    support::Regex{R"re((?<![A-Za-z0-9])gh[pousr]_[A-Za-z0-9]{30,})re"},
    // GitHub fine-grained personal access tokens.
    support::Regex{R"re((?<![A-Za-z0-9])github_pat_[A-Za-z0-9_]{20,})re"},
    // GitLab personal access tokens.
    support::Regex{R"re((?<![A-Za-z0-9])glpat-[A-Za-z0-9_-]{20,})re"},
    // Slack tokens: bot, app, user, refresh, service and legacy kinds.
    support::Regex{R"re((?<![A-Za-z0-9])xox[abeoprs]-[A-Za-z0-9-]{10,})re"},
    // Secret API keys of AI services, with the vendor and project infixes.
    support::Regex{R"re((?<![A-Za-z0-9])sk-(?:ant-|proj-)?[A-Za-z0-9_-]{20,})re"},
    // JSON Web Tokens: two parts that begin with an encoded '{"', and a signature.
    support::Regex{R"re((?<![A-Za-z0-9_-])eyJ[A-Za-z0-9_-]{6,}\.eyJ[A-Za-z0-9_-]{6,}\.[A-Za-z0-9_-]{6,})re"},
    // PEM private-key blocks, to their end marker or to the end of the text.
    support::Regex{
        R"re(-----BEGIN [A-Z ]*PRIVATE KEY-----[\s\S]*?(?:-----END [A-Z ]*PRIVATE KEY-----|(?=\n?\Z)))re"},
};

namespace {

// The literal pieces one of which every match of each SPECIFIC shape holds, in its order.
constexpr std::array<std::array<std::string_view, 5>, 8> SHAPE_PIECES = {{
    {"AKIA", "ASIA", "ABIA", "ACCA", "A3T"},
    {"ghp_", "gho_", "ghu_", "ghs_", "ghr_"},
    {"github_pat_"},
    {"glpat-"},
    {"xox"},
    {"sk-"},
    {"eyJ"},
    {"-----BEGIN "},
}};
static_assert(SHAPE_PIECES.size() == std::tuple_size_v<decltype(SPECIFIC)>, "a row of pieces for every shape");

// The scheme words AUTH finds, lower case.
constexpr std::array<std::string_view, 3> AUTH_WORDS = {"bearer", "basic", "token"};

}  // namespace

bool may_hold_shape(std::size_t shape, std::string_view text) {
    if (shape >= SHAPE_PIECES.size()) return true;
    for (std::string_view piece : SHAPE_PIECES[shape]) {
        if (!piece.empty() && text.find(piece) != std::string_view::npos) return true;
    }
    return false;
}

bool may_hold_auth(std::string_view text) {
    if (std::any_of(text.begin(), text.end(), [](char byte) { return static_cast<unsigned char>(byte) >= 0x80; }))
        return true;
    const std::string lower = support::ascii_lower(text);
    return std::any_of(AUTH_WORDS.begin(), AUTH_WORDS.end(),
                       [&lower](std::string_view word) { return lower.find(word) != std::string::npos; });
}

namespace {

constexpr std::size_t SHORTEST_RANDOM = 24;
constexpr std::size_t SHORTEST_HEX_RANDOM = 32;
constexpr std::size_t SHORTEST_RANDOM_PART = 16;
constexpr double LEAST_DIGIT_SHARE = 0.06;
constexpr double HEX_ENTROPY = 3.5;
constexpr double TEXT_ENTROPY = 4.0;

bool all_hex(const std::u32string& text) {
    for (char32_t c : text) {
        const bool hex = (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F');
        if (!hex) return false;
    }
    return true;
}

// Whether the text holds a lower-case and an upper-case letter.
bool mixed_case(std::string_view text) { return support::lower(text) != text && support::upper(text) != text; }

bool has_lower_and_upper_letter(const std::u32string& text) {
    bool lower = false;
    bool upper = false;
    for (char32_t c : text) {
        const std::string one = support::encode_utf8(c);
        if (support::upper(one) != one && support::lower(one) == one) lower = true;
        if (support::lower(one) != one && support::upper(one) == one) upper = true;
        if (lower && upper) return true;
    }
    return false;
}

}  // namespace

bool begins_with_issuer_prefix(std::string_view value, std::span<const std::string_view> kinds) {
    for (const IssuerPrefix& row : ISSUER_PREFIXES) {
        if (!value.starts_with(row.prefix)) continue;
        for (std::string_view kind : kinds) {
            if (kind == row.kind) return true;
        }
    }
    return false;
}

double entropy(std::string_view text) {
    const std::u32string characters = support::to_code_points(text);
    if (characters.empty()) return 0.0;
    std::map<char32_t, std::size_t> counts;
    for (char32_t c : characters) ++counts[c];
    double sum = 0.0;
    const double total = static_cast<double>(characters.size());
    for (const auto& [character, count] : counts) {
        const double share = static_cast<double>(count) / total;
        sum -= share * std::log2(share);
    }
    return sum;
}

bool high_entropy(std::string_view token) {
    std::size_t first = token.find_first_not_of("/=");
    if (first == std::string_view::npos) return false;
    const std::size_t last = token.find_last_not_of("/=");
    const std::string_view trimmed = token.substr(first, last - first + 1);
    const std::u32string characters = support::to_code_points(trimmed);
    const std::size_t length = characters.size();
    if (length < SHORTEST_RANDOM) return false;
    std::size_t digits = 0;
    for (char32_t c : characters) {
        if (support::is_decimal(c)) ++digits;
    }
    const bool hex = all_hex(characters);
    if (!has_lower_and_upper_letter(characters) && !(length >= SHORTEST_HEX_RANDOM && digits >= 1 && hex)) {
        return false;
    }
    if (static_cast<double>(digits) / static_cast<double>(length) < LEAST_DIGIT_SHARE) return false;
    if (trimmed.find('/') != std::string_view::npos) {
        bool random_part = false;
        for (const std::string& part : support::split(trimmed, "/")) {
            if (support::code_point_length(part) >= SHORTEST_RANDOM_PART && mixed_case(part)) random_part = true;
        }
        if (!random_part) return false;
    }
    return entropy(trimmed) >= (hex ? HEX_ENTROPY : TEXT_ENTROPY);
}

bool has_credential(std::string_view text) {
    if (text.empty()) return false;
    // The private-key block, the pair and the URL are found by the linear
    // finders: their expressions backtrack on long text.
    // Checked once as UTF-8 for every search below; a text that is not has
    // each search refuse it as before.
    if (const std::optional<support::CheckedText> checked = support::CheckedText::check(text)) {
        for (std::size_t shape = 0; shape + 1 < SPECIFIC.size(); ++shape) {
            if (may_hold_shape(shape, text) && SPECIFIC[shape].search(*checked)) return true;
        }
        if (may_hold_auth(text) && AUTH.search(*checked)) return true;
        return find_private_key_block(text) || find_pair(text) || find_url_credential(text);
    }
    for (std::size_t shape = 0; shape + 1 < SPECIFIC.size(); ++shape) {
        if (SPECIFIC[shape].search(text)) return true;
    }
    if (AUTH.search(text)) return true;  // a text that is not valid UTF-8 has thrown by now
    return find_private_key_block(text) || find_pair(text) || find_url_credential(text);
}

}  // namespace quelt_local::redact
