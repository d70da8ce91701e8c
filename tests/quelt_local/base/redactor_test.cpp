#include "quelt_local/base/redactor.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "quelt_local/base/hk.h"
#include "redact_pattern_forms.h"
#include "quelt_local/base/redact.h"
#include "support/deadline.h"
#include "support/regex.h"
#include "support/text.h"

namespace quelt_local::redact {
namespace {

const Redactor UNKEYED(std::nullopt);
const Redactor KEYED(std::string_view("a device key"));
// Mixed case with digits: a random-looking run of 26 characters.
const std::string RANDOM = "aB3dE5fG7hJ9kL2mN4pQ6rS8tV";

TEST(Redactor, EveryPatternCompiles) {
    for (const support::Regex* pattern : {&URL_CRED, &AUTH, &PAIR, &AWS_SECRET, &CANDIDATE}) {
        EXPECT_NO_THROW(pattern->compile_now()) << pattern->pattern();
    }
    for (const support::Regex& pattern : SPECIFIC) EXPECT_NO_THROW(pattern.compile_now()) << pattern.pattern();
}

TEST(Redactor, Placeholders) {
    EXPECT_EQ(UNKEYED.placeholder("hunter22"), "<redacted>");
    EXPECT_EQ(Redactor(std::string_view()).placeholder("hunter22"), "<redacted>");  // empty key: no key
    const std::string keyed = KEYED.placeholder("hunter22");
    EXPECT_EQ(keyed, "<redacted:" + hk::hk1("a device key", "hunter22").substr(0, 16) + ">");
    EXPECT_EQ(keyed.size(), 27u);
    EXPECT_TRUE(keyed.starts_with("<redacted:hk1:"));
    EXPECT_EQ(KEYED.placeholder("hunter22"), keyed);
    EXPECT_NE(KEYED.placeholder("hunter23"), keyed);
    EXPECT_NE(Redactor(std::string_view("another key")).placeholder("hunter22"), keyed);
}

TEST(Redactor, EdgeCases) {
    const std::string commit = "3f2a9c1e7b5d4086af31c2e9d8b7a605e4f3c2d1";
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"", ""},
        // URLs: user name and password become one placeholder; no "://", no change.
        {"clone https://alice:s3cret@git.example.com/org/repo.git", "clone https://<redacted>@git.example.com/org/repo.git"},
        {"postgres://admin@db.local/app", "postgres://<redacted>@db.local/app"},
        {"git@github.com:org/repo.git", "git@github.com:org/repo.git"},
        {"https://example.com/a@b", "https://example.com/a@b"},
        // Authorization: the credential, then the scheme word as the value of "Authorization".
        {"Authorization: Bearer abcdefgh12345", "Authorization: <redacted> <redacted>"},
        {"Bearer short", "Bearer short"},
        // Pair separators.
        {"password = hunter22 next", "password = <redacted> next"},
        {"api_key%3dabc123", "api_key%3d<redacted>"},
        {"auth:value", "auth:value"},
        {"auth: value", "auth: <redacted>"},
        {"token=ab", "token=ab"},
        {"GET /login?token=abc123&page=2", "GET /login?token=<redacted>&page=2"},
        {"author: Jane", "author: <redacted>"},
        {"bypass=abc", "bypass=<redacted>"},
        {"curl -H 'X-Api-Key: k3y-value'", "curl -H 'X-Api-Key: <redacted>'"},
        // Private-key blocks, with and without their end line.
        {"-----BEGIN RSA PRIVATE KEY-----\nMIIabc\n-----END RSA PRIVATE KEY-----\nrest", "<redacted>\nrest"},
        {"key:\n-----BEGIN EC PRIVATE KEY-----\nMIIabc\n", "key:\n<redacted>\n"},
        {"-----BEGIN PUBLIC KEY-----\nMIIabc\n", "-----BEGIN PUBLIC KEY-----\nMIIabc\n"},
        // Forty characters: a mixed AWS-secret shape goes; lower case with a letter after f stays.
        {"v " + RANDOM + "aB3dE5fG7hJ9kL", "v <redacted>"},
        {"v abcdefghijklmnopqrstuvwxyz0123456789abcd", "v abcdefghijklmnopqrstuvwxyz0123456789abcd"},
        // A full commit id is random enough; a short one and a 31-digit run are not.
        {"commit " + commit, "commit <redacted>"},
        {"commit 3f2a9c1", "commit 3f2a9c1"},
        {"run " + commit.substr(0, 31), "run " + commit.substr(0, 31)},
        // Paths: only the random segment goes.
        {"/home/dev/" + RANDOM + "/src/main", "/home/dev/<redacted>/src/main"},
        {"/home/dev/projects/quelt-local/src/components", "/home/dev/projects/quelt-local/src/components"},
        {"src/" + RANDOM + "/lib", "src/<redacted>/lib"},
        // Base64 with "/" that ends with "=": judged whole.
        {"x Zm9vYmFy/" + RANDOM + "Q2hlY2s=", "x <redacted>"},
        // Issuer tokens outside the eight shapes.
        {"HF hf_" + std::string("AbCdEfGhIjKlMnOpQrStUvWxYzAbCdEfGh"), "HF <redacted>"},
        {"hf_hub_download(repo)", "hf_hub_download(repo)"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(UNKEYED.text(in), out) << support::quoted(in);
}

TEST(Redactor, PlaceholdersAreNotRedactedAgain) {
    for (const std::string& text : std::vector<std::string>{"Authorization: Bearer abcdefgh12345", "password=hunter22",
                                                            "/home/dev/" + RANDOM}) {
        const std::string once = KEYED.text(text);
        EXPECT_NE(once, text);
        EXPECT_EQ(KEYED.text(once), once) << text;
    }
}

TEST(Redactor, SameSecretSamePlaceholder) {
    const std::string text = KEYED.text("password=hunter22 and again password=hunter22, not password=hunter23");
    const std::string first = KEYED.placeholder("hunter22");
    EXPECT_EQ(text, "password=" + first + " and again password=" + first + ", not password=" +
                        KEYED.placeholder("hunter23"));
}

TEST(Redactor, CandidateJudgement) {
    EXPECT_EQ(UNKEYED.candidate(RANDOM), "<redacted>");
    EXPECT_EQ(UNKEYED.candidate("abcdefghijklmnopqrstuvwxyz"), "abcdefghijklmnopqrstuvwxyz");
    EXPECT_EQ(UNKEYED.candidate("docs/" + RANDOM), "docs/<redacted>");
    // A segment random enough but name-like is no hit.
    EXPECT_EQ(UNKEYED.candidate("docs/AbcDefGhiJklMnoPqrStuVwx1234"), "docs/AbcDefGhiJklMnoPqrStuVwx1234");
    EXPECT_TRUE(high_entropy("AbcDefGhiJklMnoPqrStuVwx1234"));
    EXPECT_EQ(UNKEYED.candidate("//" + RANDOM), "//<redacted>");
    // Not path-like (no word segment, no slash at either end): judged whole.
    EXPECT_EQ(UNKEYED.candidate("x/" + RANDOM), "<redacted>");
    EXPECT_EQ(UNKEYED.candidate("ab/" + RANDOM), "ab/<redacted>");  // "ab" is word-like
}

TEST(Redactor, InvalidUtf8IsReadAsReplacementCharacters) {
    EXPECT_EQ(UNKEYED.text("ok \xff password=hunter22"), "ok \xef\xbf\xbd password=<redacted>");
}

TEST(Redactor, WithoutSecretsIsTheUnkeyedText) {
    EXPECT_EQ(without_secrets("token=abc123 and ok"), "token=<redacted> and ok");
    EXPECT_EQ(without_secrets(""), "");
}

TEST(Redactor, TextsKeptHereLoseCredentialsOfAnEmptyUserNameToo) {
    const struct {
        std::string_view text;
        std::string_view kept;
    } cases[] = {
        {"redis-cli -u redis://:Redis42pw@cache:6379 ping", "redis-cli -u redis://<redacted>@cache:6379 ping"},
        {"curl https://:t0ken@h/x and https://:more@h/y", "curl https://<redacted>@h/x and https://<redacted>@h/y"},
        {"https://u:p4ss@h/", "https://<redacted>@h/"},
        {"https://:8080/x", "https://:8080/x"},  // a port, no credential
        {"no address here", "no address here"},
    };
    for (const auto& item : cases) EXPECT_EQ(without_secrets_here(item.text), item.kept) << item.text;
    // The upload's text keeps to its pattern.
    EXPECT_EQ(without_secrets("https://:t0ken@h/x"), "https://:t0ken@h/x");
}

TEST(Redactor, TextsKeptHereLoseTheCredentialValuesOfUrlQueries) {
    const struct {
        std::string_view text;
        std::string_view kept;
    } cases[] = {
        {"curl 'https://h/x?key=abc123'", "curl 'https://h/x?key=<redacted>'"},
        {"https://h/b/o?sv=1&sig=S1g&se=2", "https://h/b/o?sv=1&sig=<redacted>&se=2"},
        {"https://h/cb?code=C0de&state=x#frag", "https://h/cb?code=<redacted>&state=x#frag"},
        {"https://h/x?Signature=abc&X-Amz-Signature=def", "https://h/x?Signature=<redacted>&X-Amz-Signature=<redacted>"},
        {"see https://a/x?access_token=t1 and https://b/y?page=2", "see https://a/x?access_token=<redacted> and https://b/y?page=2"},
        {"https://h/x?keyboard=us&key=", "https://h/x?keyboard=us&key="},  // another key; an empty value
        {"key=abc without an address", "key=abc without an address"},
        {"https://h/x#?key=abc", "https://h/x#?key=abc"},  // the fragment is no query
    };
    for (const auto& item : cases) EXPECT_EQ(without_url_query_secrets(item.text), item.kept) << item.text;
    EXPECT_EQ(without_secrets_here("wget 'https://h/x?sig=abc'"), "wget 'https://h/x?sig=<redacted>'");
    // The upload's text keeps to its patterns.
    EXPECT_EQ(without_secrets("https://h/x?sig=abc"), "https://h/x?sig=abc");
}

TEST(Redactor, HostileTextsStayBounded) {
    // Texts on which the patterns' regular expressions would backtrack.
    std::string hostile;
    for (int index = 0; index < 100000; ++index) hostile += "a.pwd";
    hostile += " ://x@ -----BEGIN RSA PRIVATE KEY-----\n";
    for (int index = 0; index < 100000; ++index) hostile += "aaaaaaaaaaaaaaaaaaaaaaaa/";
    const std::string out = UNKEYED.text(hostile);
    EXPECT_TRUE(out.starts_with("a.pwda.pwd"));
    EXPECT_TRUE(out.ends_with("://x@ <redacted>"));
}

TEST(Redactor, AnOverrunStopsBetweenSteps) {
    support::post_overrun();
    EXPECT_THROW(UNKEYED.text("password=hunter22"), support::BudgetExceeded);
    support::clear_deadline();
}

// ---- The whole text step against the patterns' regular expressions ----------------

std::string candidate_by_patterns(const Redactor& redactor, std::string_view token) {
    const support::Regex& word = pattern_forms::WORD;
    const support::Regex& name = pattern_forms::NAME;
    if (token.find('/') != std::string_view::npos) {
        const std::vector<std::string> segments = support::split(token, "/");
        std::vector<bool> hits;
        for (const std::string& segment : segments) hits.push_back(high_entropy(segment) && !name.fullmatch(segment));
        bool path = token.starts_with("/") || token.ends_with("/") || token.find("//") != std::string_view::npos;
        if (!path && !token.ends_with("=") && token.find('+') == std::string_view::npos) {
            for (std::size_t index = 0; index < segments.size(); ++index) {
                const std::string& segment = segments[index];
                if (!segment.empty() && !hits[index] &&
                    (word.fullmatch(segment) || (segment.size() >= 4 && name.fullmatch(segment)))) {
                    path = true;
                }
            }
        }
        if (path) {
            std::string out;
            for (std::size_t index = 0; index < segments.size(); ++index) {
                out += (index > 0 ? "/" : "") + (hits[index] ? redactor.placeholder(segments[index]) : segments[index]);
            }
            return out;
        }
    }
    return high_entropy(token) ? redactor.placeholder(token) : std::string(token);
}

std::string text_by_patterns(const Redactor& redactor, std::string text) {
    const auto whole = [&](const support::Match& match) { return redactor.placeholder(match.group()); };
    text = URL_CRED.sub([&](const support::Match& m) { return std::string(m.group(1)) + redactor.placeholder(m.group(2)) + "@"; }, text);
    text = AUTH.sub([&](const support::Match& m) { return std::string(m.group(1)) + std::string(m.group(2)) + redactor.placeholder(m.group(3)); }, text);
    text = PAIR.sub([&](const support::Match& m) { return std::string(m.group(1)) + std::string(m.group(2)) + redactor.placeholder(m.group(3)); }, text);
    for (const support::Regex& shape : SPECIFIC) text = shape.sub(whole, text);
    text = pattern_forms::issuer_pattern().sub(whole, text);
    text = AWS_SECRET.sub([&](const support::Match& m) { return mixed(m.group()) ? redactor.placeholder(m.group()) : std::string(m.group()); }, text);
    return CANDIDATE.sub([&](const support::Match& m) { return candidate_by_patterns(redactor, m.group()); }, text);
}

TEST(Redactor, TextAsThePatternsGiveIt) {
    const std::vector<std::string> pieces = {
        " ", "\n", "/", "=", ":", "@", "&", "'", "\"", ".", "-", "_", "+", "%3D", "https://", "u:p@ss", "host",
        "Bearer ", "token ", "basic%20", "password", "Auth", ": ", "=", "x-api-key", "ghp_", "github_pat_", "glpat-",
        "xoxb-", "sk-", "sk_live_", "hf_", "AKIA", "eyJ", "SG.", "key-", "-----BEGIN RSA PRIVATE KEY-----",
        "-----END RSA PRIVATE KEY-----", RANDOM, "aB3dE5fG7hJ9kL2m", "0123456789abcdef", "ABCDEFGHIJKLMNOP",
        "0a1b2c3d4e5f6a7b8c9d", "docs", "src", "\u00e9", "\u017f"};
    std::mt19937 random(11);
    std::uniform_int_distribution<std::size_t> count(0, 10);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    int changed = 0;
    int given_up = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        for (std::size_t index = count(random); index > 0; --index) text += pieces[pick(random)];
        std::string expected;
        try {
            expected = text_by_patterns(KEYED, text);
        } catch (const support::RegexLimitError&) {
            ++given_up;  // the name pattern backtracks on long failing segments
            continue;
        }
        ASSERT_EQ(KEYED.text(text), expected) << support::quoted(text);
        changed += expected != text ? 1 : 0;
    }
    EXPECT_GT(changed, 5000);
    EXPECT_LT(given_up, 200);
}

}  // namespace
}  // namespace quelt_local::redact
