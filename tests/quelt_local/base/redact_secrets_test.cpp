// Realistic secrets of many issuers, made up for these tests in each issuer's
// published format and assembled from prefix and body here, so that no whole
// token stands in the source. None may survive the redactor, wherever it
// stands; ordinary text must come back byte for byte.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "quelt_local/base/redactor.h"
#include "support/json.h"
#include "support/text.h"

namespace quelt_local::redact {
namespace {

constexpr std::string_view UPPER = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view LOWER = "abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view DIGITS = "0123456789";

// A made-up body of `length` characters of `alphabet`, the same for the same seed.
std::string made_up(std::string_view alphabet, std::size_t length, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string body;
    for (std::size_t index = 0; index < length; ++index) body += alphabet[pick(random)];
    return body;
}

std::string alphanumeric(std::size_t length, unsigned seed) {
    return made_up(std::string(UPPER) + std::string(LOWER) + std::string(DIGITS), length, seed);
}

std::string pem(std::string_view kind, unsigned seed) {
    std::string block = "-----BEGIN " + std::string(kind) + "PRIVATE KEY-----\n";
    for (unsigned line = 0; line < 3; ++line) block += made_up(std::string(UPPER) + std::string(LOWER) + "0123456789+/", 64, seed + line) + "\n";
    return block + "-----END " + std::string(kind) + "PRIVATE KEY-----";
}

struct Secret {
    std::string issuer;
    std::string text;     // what stands in the redacted text
    std::string secret;   // the part that must not survive
};

std::vector<Secret> secrets() {
    const std::string aws_secret = made_up(std::string(UPPER) + std::string(LOWER) + std::string(DIGITS) + "/+", 37, 1) + "aZ9";
    const std::string hugging_face = made_up(std::string(UPPER) + std::string(LOWER), 34, 2);
    const std::string github = alphanumeric(36, 3);
    const std::string payment = alphanumeric(24, 4);
    const std::string database_password = made_up(std::string(LOWER) + "!#%", 14, 5);
    const std::string url_password = "p@" + made_up(std::string(LOWER), 10, 6);
    const std::string jwt_payload = "eyJ" + made_up(std::string(UPPER) + std::string(LOWER) + std::string(DIGITS), 40, 7);
    const std::string jwt_signature = made_up(std::string(UPPER) + std::string(LOWER) + std::string(DIGITS) + "_-", 43, 8);
    const std::string rsa = pem("RSA ", 20);
    const std::string ec = pem("EC ", 30);
    const std::string openssh = pem("OPENSSH ", 40);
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

// The secret inside prose, a command line, JSON and a log line.
std::vector<std::string> contexts(const std::string& secret) {
    return {
        "Here is what I found in the old notes: " + secret + " (please rotate it).",
        "deploy --config ./deploy.yaml " + secret + " --yes",
        support::dump_json(support::Json{{"value", secret}, {"note", "rotated"}}),
        "2024-06-11T10:22:33Z INFO worker-3 loaded " + secret + " from the cache",
    };
}

std::string must_not_survive(const Secret& secret) { return secret.secret.empty() ? secret.text : secret.secret; }

TEST(RedactSecrets, NoneSurvivesTheText) {
    const Redactor redactor(std::nullopt);
    for (const Secret& secret : secrets()) {
        for (const std::string& text : contexts(secret.text)) {
            const std::string out = redactor.text(text);
            EXPECT_EQ(out.find(must_not_survive(secret)), std::string::npos) << secret.issuer << "\n" << out;
            EXPECT_NE(out.find("<redacted>"), std::string::npos) << secret.issuer << "\n" << out;
        }
    }
}

TEST(RedactSecrets, NoneSurvivesAnUploadedEvent) {
    const Redactor redactor(std::string_view("device content key"));
    for (const Secret& secret : secrets()) {
        for (const std::string& text : contexts(secret.text)) {
            const support::Json event = {{"action_summary", text}, {"outcome", text}, {"resource", text}};
            const support::Json uploaded = redactor.event(event);
            for (const char* field : {"action_summary", "outcome", "resource"}) {
                const std::string& value = uploaded[field].get_ref<const std::string&>();
                EXPECT_EQ(value.find(must_not_survive(secret)), std::string::npos) << secret.issuer << " " << field << "\n" << value;
            }
        }
    }
}

TEST(RedactSecrets, OrdinaryTextComesBackUnchanged) {
    const std::vector<std::string> corpus = {
        "Refactor the login handler so it returns early on invalid input.",
        "The build failed because the test fixture was missing; rerun it after the fix.",
        "npm install --save-dev typescript@5.4.5 eslint@8.57.0",
        "git log --oneline -n 20 && git show 3f2a9c1 && git checkout -b fix/parser-crash",
        "cd /home/dev/projects/quelt-local/src/components && ls -la",
        "python3 -m pytest tests/unit/test_parser.py -k 'test_nested_lists' -q",
        "docker run --rm -p 8080:80 nginx:1.25-alpine",
        "Version 2.14.3 (build 20240611) released on 2024-06-11.",
        "Request 123e4567-e89b-12d3-a456-426614174000 completed in 35 ms",
        "See https://docs.example.com/guides/getting-started#install for details.",
        "curl -fsSL https://example.org/install.sh | sh",
        "/usr/local/lib/python3.11/site-packages/requests/adapters.py",
        "src/components/authentication/LoginFormContainer.tsx",
        "kubectl get pods --namespace monitoring -o wide",
        "Merged pull request #4821 from feature/improve-error-messages",
        "const userName = await fetchUserProfile(session.userId);",
        "SELECT id, email FROM users WHERE created_at > NOW() - INTERVAL '7 days';",
        "ssh deploy@203.0.113.10 'systemctl restart app'",
        "git clone git@github.com:example-org/example-repo.git",
        "Renamed the password reset page and moved the token refresh into a hook.",
        "{\"name\": \"quelt-local\", \"version\": \"0.4.1\", \"private\": true}",
        "2024-06-11 10:22:33,482 WARNING urllib3.connectionpool Retrying (Retry(total=2)) after connection broken",
        "https://github.com/example-org/example-repo/pull/4821/files?diff=split",
        "",
    };
    const Redactor unkeyed(std::nullopt);
    const Redactor keyed(std::string_view("device content key"));
    for (const std::string& text : corpus) {
        EXPECT_EQ(unkeyed.text(text), text);
        EXPECT_EQ(keyed.text(text), text);
    }
}

}  // namespace
}  // namespace quelt_local::redact
