#pragma once
// The secret shapes of the redactor: known token formats, authorization
// values, secret-named pairs, credentials inside URLs, and the randomness test
// for tokens. Patterns compile on first use.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "support/regex.h"

namespace quelt_local::redact {

// The user information of a URL: group 1 the scheme with "://", group 2 the
// user name and optional ":password", up to the last "@" before the path (so a
// password holding "@" is taken whole).
extern const support::Regex URL_CRED;
// An authorization scheme word (bearer, basic, token), its separator and a value of 8+ characters.
extern const support::Regex AUTH;
// A secret-named key (group 1), its separator (group 2) and a value of 3+ characters (group 3).
extern const support::Regex PAIR;
// Known token shapes, in order: AWS access key ids, GitHub classic tokens,
// GitHub fine-grained tokens, GitLab personal access tokens, Slack tokens,
// AI-service secret keys, JSON Web Tokens, PEM private-key blocks.
extern const std::array<support::Regex, 8> SPECIFIC;

// Whether the text holds a piece that SPECIFIC[shape] cannot match without
// (its literal prefix): a text without one need not be searched, nor the
// pattern compiled for it.
bool may_hold_shape(std::size_t shape, std::string_view text);
// The same for AUTH: one of its scheme words in any case, or any character
// beyond ASCII (whose case folding the search follows).
bool may_hold_auth(std::string_view text);

// A set of ASCII characters, written as the inside of a bracket expression:
// single characters and ranges ("A-Za-z0-9_-"; a "-" first or last stands for
// itself). A malformed text does not compile.
class AsciiSet {
public:
    template <std::size_t N>
    consteval AsciiSet(const char (&members)[N]) {  // NOLINT: implicit on purpose, for table rows
        const std::string_view text(members, N - 1);
        for (std::size_t at = 0; at < text.size(); ++at) {
            int first = static_cast<unsigned char>(text[at]);
            int last = first;
            if (at + 2 < text.size() && text[at + 1] == '-') {
                last = static_cast<unsigned char>(text[at + 2]);
                at += 2;
            }
            if (first > last || last >= 0x80) throw "not a set of ASCII characters";
            for (int member = first; member <= last; ++member) bits_[member / 64] |= std::uint64_t{1} << (member % 64);
        }
    }
    constexpr bool contains(char c) const {
        const auto code = static_cast<unsigned char>(c);
        return code < 0x80 && ((bits_[code / 64] >> (code % 64)) & 1) != 0;
    }

private:
    std::array<std::uint64_t, 2> bits_{};
};

// How every token of one kind begins, as its issuer publishes it, and what
// follows: the characters of the token's body and the fewest of them a token
// of the kind has.
struct IssuerPrefix {
    std::string_view kind;
    std::string_view prefix;
    AsciiSet body;
    std::size_t least_body;
};

// The issuers' published token formats, one row per prefix (a kind may have
// several). Lists that recognise a token by how it begins name the kinds they
// take from here, each with its own matching.
inline constexpr std::array<IssuerPrefix, 33> ISSUER_PREFIXES = {{
    {"secret_key", "sk-", "A-Za-z0-9_-", 20},  // payment and AI services share the secret-key prefix
    {"secret_key", "sk_", "A-Za-z0-9_", 29},   // "live_" or "test_" and 24 or more
    {"payment_restricted_key", "rk_live_", "A-Za-z0-9", 24},
    {"payment_restricted_key", "rk_test_", "A-Za-z0-9", 24},
    {"payment_publishable_key_live", "pk_live_", "A-Za-z0-9", 24},
    {"payment_publishable_key_test", "pk_test_", "A-Za-z0-9", 24},
    {"payment_webhook_secret", "whsec_", "A-Za-z0-9", 32},
    {"github_personal_access_token", "ghp_", "A-Za-z0-9", 36},
    {"github_oauth_token", "gho_", "A-Za-z0-9", 36},
    {"github_user_to_server_token", "ghu_", "A-Za-z0-9", 36},
    {"github_server_to_server_token", "ghs_", "A-Za-z0-9", 36},
    {"github_refresh_token", "ghr_", "A-Za-z0-9", 36},
    {"github_fine_grained_token", "github_pat_", "A-Za-z0-9_", 82},
    {"slack_bot_token", "xoxb-", "A-Za-z0-9-", 10},
    {"slack_user_token", "xoxp-", "A-Za-z0-9-", 10},
    {"slack_workspace_token", "xoxa-", "A-Za-z0-9-", 10},
    {"slack_refresh_token", "xoxr-", "A-Za-z0-9-", 10},
    {"slack_session_token", "xoxs-", "A-Za-z0-9-", 10},
    {"slack_configuration_token", "xoxe-", "A-Za-z0-9-", 10},
    {"slack_configuration_token", "xoxe.", "A-Za-z0-9.-", 10},
    {"aws_access_key_id", "AKIA", "A-Z0-9", 16},
    {"aws_temporary_access_key_id", "ASIA", "A-Z0-9", 16},
    {"gitlab_personal_access_token", "glpat-", "A-Za-z0-9_-", 20},
    {"npm_access_token", "npm_", "A-Za-z0-9", 36},
    {"pypi_api_token", "pypi-", "A-Za-z0-9_-", 50},
    {"hugging_face_access_token", "hf_", "A-Za-z0-9", 34},
    {"json_web_token", "eyJ", "A-Za-z0-9_.-", 20},  // the base64url form of '{"'
    {"sendgrid_api_key", "SG.", "A-Za-z0-9_.-", 66},
    {"shopify_admin_access_token", "shpat_", "A-Fa-f0-9", 32},
    {"digitalocean_personal_access_token", "dop_v1_", "a-f0-9", 64},
    {"google_api_key", "AIza", "A-Za-z0-9_-", 35},
    {"google_oauth_access_token", "ya29.", "A-Za-z0-9_.-", 20},
    {"mailgun_api_key", "key-", "a-z0-9", 32},
}};

// Whether `value` begins, case-sensitively, with a prefix of one of `kinds`.
bool begins_with_issuer_prefix(std::string_view value, std::span<const std::string_view> kinds);

// Shannon entropy of the text's characters, in bits per character (0 for the empty text).
double entropy(std::string_view text);

// Whether a token looks like a random secret: 24+ characters once leading and
// trailing "/" and "=" are removed, mixed case (or a long hexadecimal run
// with digits), enough digits, a random-looking part when it holds "/", and
// entropy of at least 4.0 bits (3.5 for hexadecimal).
bool high_entropy(std::string_view token);

// True when one of the credential patterns (SPECIFIC, AUTH, PAIR, URL_CRED)
// finds a match in the text. Throws support::RegexLimitError when a search
// runs away; callers treat that as "may hold a secret".
bool has_credential(std::string_view text);

}  // namespace quelt_local::redact
