#pragma once
// The secret shapes of the redactor: known token formats, authorization
// values, secret-named pairs, credentials inside URLs, and the randomness test
// for tokens. Patterns compile on first use.

#include <array>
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
