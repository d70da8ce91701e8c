/*
 * Builds a fixed table of sample texts, each holding a fake credential, bare or inside a URL,
 * assignment or export line. The bodies come from made_up(), a seeded generator, which
 * alphanumeric() and pem() wrap for the two commonest shapes. realistic_secrets() joins them to
 * their prefixes and records which part counts as the secret. must_not_survive() then turns a row
 * into the one string whose presence in an output means a leak. Nothing is cached, so each call
 * builds the same table anew.
 */
#pragma once
// Realistic secrets of many issuers, made up for the tests in each issuer's
// published format and assembled from prefix and body here, so that no whole
// token stands in the source: what the redactor and the scrubber must never
// let through.

#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {
namespace secret_parts {

inline constexpr std::string_view UPPER = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
inline constexpr std::string_view LOWER = "abcdefghijklmnopqrstuvwxyz";
inline constexpr std::string_view DIGITS = "0123456789";

// A made-up body of `length` characters of `alphabet`, the same for the same seed.
inline std::string made_up(std::string_view alphabet, std::size_t length, unsigned seed) {
    // The generator is local and seeded on every call, so a body depends only on the arguments and
    // not on the order of calls. The standard leaves the distribution's mapping open, so another
    // standard library may give other characters; don't copy a generated body into a test as a
    // literal.
    std::mt19937 random(seed);
    // Both ends of the range are included, hence the minus one. The alphabet must not be empty: 0
    // - 1 would wrap to the largest size_t.
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string body;
    for (std::size_t index = 0; index < length; ++index) body += alphabet[pick(random)];
    return body;
}

inline std::string alphanumeric(std::size_t length, unsigned seed) {
    return made_up(std::string(UPPER) + std::string(LOWER) + std::string(DIGITS), length, seed);
}

// `kind` carries its own trailing space, as in "RSA ". The three body lines use seed, seed + 1 and
// seed + 2, so callers keep their seeds at least three apart (20, 30, 40) to get blocks that share
// no line.
inline std::string pem(std::string_view kind, unsigned seed) {
    std::string block = "-----BEGIN " + std::string(kind) + "PRIVATE KEY-----\n";
    for (unsigned line = 0; line < 3; ++line) block += made_up(std::string(UPPER) + std::string(LOWER) + "0123456789+/", 64, seed + line) + "\n";
    return block + "-----END " + std::string(kind) + "PRIVATE KEY-----";
}

}  // namespace secret_parts

struct Secret {
    std::string issuer;
    std::string text;     // what stands in the redacted text
    // Empty means that the whole text is the secret. Otherwise it must occur in `text` exactly, or
    // a check for its absence would pass without proving anything.
    std::string secret;   // the part that must not survive
};

inline std::vector<Secret> realistic_secrets() {
    using namespace secret_parts;
    // The fixed ending brings the length to 37 + 3 = 40 and guarantees a lower-case letter, a
    // capital and a digit whatever the seed draws.
    const std::string aws_secret = made_up(std::string(UPPER) + std::string(LOWER) + std::string(DIGITS) + "/+", 37, 1) + "aZ9";
    const std::string hugging_face = made_up(std::string(UPPER) + std::string(LOWER), 34, 2);
    const std::string github = alphanumeric(36, 3);
    const std::string payment = alphanumeric(24, 4);
    // The alphabet has no "@", ":" or "/", so in the database URL below the password still ends at
    // the only at sign.
    const std::string database_password = made_up(std::string(LOWER) + "!#%", 14, 5);
    // The fixed start guarantees an at sign inside the password: the URL reads deploy:p@ plus ten
    // letters, then the at sign before the host, so the password ends at the second one.
    const std::string url_password = "p@" + made_up(std::string(LOWER), 10, 6);
    const std::string jwt_payload = "eyJ" + made_up(std::string(UPPER) + std::string(LOWER) + std::string(DIGITS), 40, 7);
    const std::string jwt_signature = made_up(std::string(UPPER) + std::string(LOWER) + std::string(DIGITS) + "_-", 43, 8);
    const std::string rsa = pem("RSA ", 20);
    const std::string ec = pem("EC ", 30);
    const std::string openssh = pem("OPENSSH ", 40);
    // Bodies named above are those needed twice, in the text and as the secret, or in several
    // rows; the rest are built in place with an empty secret. For the key blocks, substr() takes
    // the first body line: the RSA header is 11 + 4 + 16 characters and a newline, so the body
    // starts at 32, and at 31 for "EC " and 36 for "OPENSSH ". A changed header or line length
    // must be matched there.
    return {
        {"AWS access key id", "AKIA" + made_up(std::string(UPPER) + std::string(DIGITS), 16, 9), ""},
        {"AWS temporary key id", "ASIA" + made_up(std::string(UPPER) + std::string(DIGITS), 16, 10), ""},
        {"AWS secret access key", aws_secret, aws_secret},
        {"GitHub classic token", "ghp_" + github, github},
        {"GitHub OAuth token", "gho_" + alphanumeric(36, 11), ""},
        {"GitHub fine-grained token", "github_pat_" + alphanumeric(22, 12) + "_" + alphanumeric(59, 13), ""},
        {"GitLab token", "glpat-" + made_up(std::string(LOWER) + std::string(DIGITS) + "_-", 20, 14), ""},
        {"Slack bot token", "xoxb-" + made_up(DIGITS, 13, 15) + "-" + made_up(DIGITS, 13, 16) + "-" + alphanumeric(24, 17), ""},
        {"payment secret key", "sk_live_" + payment, payment},
        {"payment test key", "sk_test_" + alphanumeric(24, 18), ""},
        {"payment restricted key", "rk_live_" + alphanumeric(24, 19), ""},
        {"payment webhook secret", "whsec_" + alphanumeric(32, 21), ""},
        {"Google API key", "AIza" + made_up(std::string(UPPER) + std::string(LOWER) + std::string(DIGITS) + "_-", 35, 22), ""},
        {"Google OAuth token", "ya29." + made_up(std::string(UPPER) + std::string(LOWER) + std::string(DIGITS) + "_-", 60, 23), ""},
        {"Hugging Face token", "hf_" + hugging_face, hugging_face},
        {"npm token", "npm_" + alphanumeric(36, 24), ""},
        {"SendGrid key", "SG." + alphanumeric(22, 25) + "." + alphanumeric(43, 26), ""},
        {"Mailgun key", "key-" + made_up(std::string(LOWER) + std::string(DIGITS), 32, 27), ""},
        {"AI service key", "sk-proj-" + alphanumeric(48, 28), ""},
        {"RSA private key", rsa, rsa.substr(32, 64)},
        {"EC private key", ec, ec.substr(31, 64)},
        {"OpenSSH private key", openssh, openssh.substr(36, 64)},
        {"JSON Web Token", "eyJhbGciOiJIUzI1NiJ9." + jwt_payload + "." + jwt_signature, jwt_signature},
        {"URL with password", "postgres://app:" + database_password + "@db.internal:5432/orders", database_password},
        {"URL with @ in password", "https://deploy:" + url_password + "@git.example.com/org/repo.git", url_password},
        {".env line", "DATABASE_PASSWORD=" + database_password, database_password},
        {".env payment line", "STRIPE_SECRET_KEY=sk_live_" + payment, payment},
        {"export assignment", "export GITHUB_TOKEN=ghp_" + github, github},
        {"export of an AWS secret", "export AWS_SECRET_ACCESS_KEY=" + aws_secret, aws_secret},
    };
}

// What must not be left of a secret: its secret part, or its whole text.
inline std::string must_not_survive(const Secret& secret) { return secret.secret.empty() ? secret.text : secret.secret; }

}  // namespace test_support
