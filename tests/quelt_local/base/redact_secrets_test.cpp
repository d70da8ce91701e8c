// Realistic secrets of many issuers (test_support/realistic_secrets.h): none
// may survive the redactor, wherever it stands; ordinary text must come back
// byte for byte.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quelt_local/base/redactor.h"
#include "support/json.h"
#include "support/text.h"
#include "test_support/realistic_secrets.h"

namespace quelt_local::redact {
namespace {

using test_support::realistic_secrets;
using test_support::Secret;
using test_support::must_not_survive;

// The secret inside prose, a command line, JSON and a log line.
std::vector<std::string> contexts(const std::string& secret) {
    return {
        "Here is what I found in the old notes: " + secret + " (please rotate it).",
        "deploy --config ./deploy.yaml " + secret + " --yes",
        support::dump_json(support::Json{{"value", secret}, {"note", "rotated"}}),
        "2024-06-11T10:22:33Z INFO worker-3 loaded " + secret + " from the cache",
    };
}

TEST(RedactSecrets, NoneSurvivesTheText) {
    const Redactor redactor(std::nullopt);
    for (const Secret& secret : realistic_secrets()) {
        for (const std::string& text : contexts(secret.text)) {
            const std::string out = redactor.text(text);
            EXPECT_EQ(out.find(must_not_survive(secret)), std::string::npos) << secret.issuer << "\n" << out;
            EXPECT_NE(out.find("<redacted>"), std::string::npos) << secret.issuer << "\n" << out;
        }
    }
}

TEST(RedactSecrets, NoneSurvivesAnUploadedEvent) {
    const Redactor redactor(std::string_view("device content key"));
    for (const Secret& secret : realistic_secrets()) {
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
