#pragma once
// The secret shapes of the redactor: known token formats, authorization
// values, secret-named pairs, credentials inside URLs, and the randomness test
// for tokens. Patterns compile on first use.

#include <array>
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

// The text with which every token of one kind begins, as its issuer publishes it.
struct IssuerPrefix {
    std::string_view kind;
    std::string_view prefix;
};

// The issuers' published token prefixes, one row per prefix (a kind may have
// several). Lists that recognise a token by how it begins name the kinds they
// take from here, each with its own matching.
inline constexpr std::array<IssuerPrefix, 29> ISSUER_PREFIXES = {{
    {"secret_key", "sk-"},  // payment and AI services share the secret-key prefix
    {"secret_key", "sk_"},
    {"payment_restricted_key", "rk_live_"},
    {"payment_restricted_key", "rk_test_"},
    {"payment_publishable_key_live", "pk_live_"},
    {"payment_publishable_key_test", "pk_test_"},
    {"github_personal_access_token", "ghp_"},
    {"github_oauth_token", "gho_"},
    {"github_user_to_server_token", "ghu_"},
    {"github_server_to_server_token", "ghs_"},
    {"github_refresh_token", "ghr_"},
    {"github_fine_grained_token", "github_pat_"},
    {"slack_bot_token", "xoxb-"},
    {"slack_user_token", "xoxp-"},
    {"slack_workspace_token", "xoxa-"},
    {"slack_refresh_token", "xoxr-"},
    {"slack_session_token", "xoxs-"},
    {"slack_configuration_token", "xoxe-"},
    {"slack_configuration_token", "xoxe."},
    {"aws_access_key_id", "AKIA"},
    {"aws_temporary_access_key_id", "ASIA"},
    {"gitlab_personal_access_token", "glpat-"},
    {"npm_access_token", "npm_"},
    {"pypi_api_token", "pypi-"},
    {"hugging_face_access_token", "hf_"},
    {"json_web_token", "eyJ"},  // the base64url form of '{"'
    {"sendgrid_api_key", "SG."},
    {"shopify_admin_access_token", "shpat_"},
    {"digitalocean_personal_access_token", "dop_v1_"},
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
