#include "quelt_local/egress/secrets.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "quelt_local/egress/key.h"
#include "support/codecs.h"
#include "support/regex.h"
#include "test_support/helpers.h"

namespace quelt_local::egress {
namespace {

using namespace std::string_literals;
using Values = std::vector<std::string>;

// Random-looking values of mixed case and digits.
const std::string R40 = "u8jzPde0IgxLd6GncfBAepfJBd0Kh8oOOL8dKLzd";
const std::string R40B = "ocJ2isAjIhKtJ0RlgLKOmxgJTeKdNnFRIBXuDL7D";
const std::string R24 = "xtpYlSXpfKtHF4vUCsMehGAk";
const std::string R28 = "Wvj7FAc9QeWJKY40uvSwMFLZDe1f";
const std::string R20 = "8rESQedUStPKR0CsTy4Q";
const std::string HEX32 = "b0eb53f16947ccf25ec84d8dbc742547";

TEST(EgressSecrets, PatternsCompile) {
    for (const support::Regex* pattern : detail::patterns()) EXPECT_NO_THROW(pattern->compile_now()) << pattern->pattern();
}

// One credential-file text and the values it yields.
struct Case {
    const char* what;
    std::string text;
    Values values;
};

TEST(EgressSecrets, ValuesOfCredentialTexts) {
    const std::vector<Case> cases = {
        {"a dotenv line, taken once", "API_TOKEN=" + R40 + "\nAPI_TOKEN=" + R40 + "\n", {R40}},
        {"export and quotation marks", "export AWS_SECRET_ACCESS_KEY=\"" + R40 + "\"", {R40}},
        {"yaml-like key", "  password: '" + R24 + "'", {R24}},
        {"a hash under an identifier name", "BUILD_SHA=" + HEX32, {}},
        {"the same hash under a credential name", "SIGNING_KEY=" + HEX32, {HEX32}},
        {"a UUID under an identifier name", "CLIENT_ID=123e4567-e89b-12d3-a456-426614174000", {}},
        {"the identifier of a credential", "CLIENT_SECRET_ID=" + R28, {R28}},
        {"an identifier that is no secret", "PROJECT_ID=" + R28, {}},
        {"a publishable key published to the browser", "NEXT_PUBLIC_STRIPE_KEY=pk_live_" + R24, {}},
        {"a publishable key elsewhere", "STRIPE_KEY=pk_live_" + R24, {"pk_live_" + R24}},
        {"a known token prefix under any key", "SERVICE_ID=ghp_" + R40, {"ghp_" + R40}},
        {"a known token without a key", "token ghp_" + R40 + " here", {"ghp_" + R40}},
        {"a browser variable loses any other value", "VITE_API=" + R40, {}},
        {"a database URL: password and long path segment, never the host",
         "DATABASE_URL=postgres://admin:" + R24 + "@db1.Example.com:5432/" + R28 + "?sslmode=require",
         {R24, R28}},
        {"a path segment under a key that is no address", "BACKUP_HOST=https://db1.Example.com/" + R28, {}},
        {"a data source name's user part", "SENTRY_DSN=https://" + R40 + "@o1.ingest.sentry.io/123", {}},
        {"a user part elsewhere", "REMOTE=https://" + R40 + "@git.example.org/x", {R40}},
        {"a cloud resource id", "SUBNET=subnet-0a1b2c3d4e5f6a7b8", {}},
        {"comments and section heads", "# TOKEN=" + R40 + "\n[" + R40 + "]\n; " + R40 + "\n// " + R40 + "\n//", {}},
        {"a line that names a key and assigns nothing", "KEY_NAME=\n" + R40 + "=", {R40}},
        {"a line without a key name", R20 + " and " + R24, {R20, R24}},
        {"words, hosts and paths", "A=api2.example-service.com\nB=my-service-Name-2024-prod\nC=assets/Images/logo/2024/header",
         {}},
    };
    for (const Case& c : cases) EXPECT_EQ(secret_values(c.text), c.values) << c.what;
}

TEST(EgressSecrets, EscapedPrivateKeyFallsApartIntoLines) {
    const std::string body1 = "qDsDfNSWLkNIASVriF6ckFHzILDbg/Oep629DXTm3sfz367Mj2RlZmQae6JmDzAR";
    const std::string body2 = "/DVwKRxXmQ0aAJEmiRnyXZ0GEt81nWAmokD0WJpdeR8d2Xz++nd6e08VJBq/V71D";
    const std::string text =
        "PRIVATE_KEY=\"-----BEGIN RSA PRIVATE KEY-----\\n" + body1 + "\\n" + body2 + "\\n-----END RSA PRIVATE KEY-----\"";
    EXPECT_EQ(secret_values(text), (Values{body1, "qDsDfNSWLkNIASVriF6ckFHzILDbg", "Oep629DXTm3sfz367Mj2RlZmQae6JmDzAR",
                                           body2.substr(1), "DVwKRxXmQ0aAJEmiRnyXZ0GEt81nWAmokD0WJpdeR8d2Xz++nd6e08VJBq"}));
}

TEST(EgressSecrets, CapKeepsTheFirstValues) {
    std::string text;
    Values expected;
    for (int index = 0; index < 40; ++index) {
        const std::string value = R20 + std::to_string(100 + index);
        text += "TOKEN_" + std::to_string(index) + "=" + value + "\n";
        if (index < 32) expected.push_back(value);
    }
    EXPECT_EQ(secret_values(text), expected);
    EXPECT_EQ(secret_values(text, 2), (Values{expected[0], expected[1]}));
    EXPECT_EQ(secret_values(text, 0), Values{expected[0]});  // the cap is at least 1
}

TEST(EgressSecrets, FingerprintsAreLengthAndKeyedHash) {
    const std::string key(32, 'k');
    const std::vector<ValueFingerprint> found = fingerprints("A_TOKEN=" + R40 + "\nB_TOKEN=" + R24, key);
    EXPECT_EQ(found, (std::vector<ValueFingerprint>{{40, hk1(key, R40)}, {24, hk1(key, R24)}}));
}

TEST(EgressSecrets, SecretishFilters) {
    struct Row {
        std::string value;
        bool secret;
    };
    const std::vector<Row> rows = {
        {R20, true},
        {"u8jzPde0IgxLd6G", false},             // 15 characters
        {"abcdefghijklmnopqrstu", false},       // one class only
        {"aaaaaaaaaaaaaaaaaaaaAAAA", false},    // entropy below 3 bits
        {"api2.example-service.com", false},    // a host name
        {"aB3.x9Z.qW7.k2L.io", false},          // a host name of random labels
        {"aB3.x9Z.qW7.k2L.99", true},           // its last label is a number
        {"aB3.x9Z.qW7.k2L.io.", true},          // it ends with a dot
        {"my-service-Name-2024-prod", false},   // words and numbers joined
        {"my-service-Name-2024-productionline", true},  // a word longer than 12 characters
        {"assets/Images/logo/2024/header", false},  // a path of words
        {"assets/Images/logo/2024/header9", true},
    };
    for (const Row& row : rows) EXPECT_EQ(secretish(row.value), row.secret) << row.value;
}

TEST(EgressSecrets, CredentialIdentifierKeyMatchesItsPattern) {
    const support::Regex pattern(R"re((?i)(?:SECRET|TOKEN|PASSWORD|PRIVATE|KEY)\w*_ID$)re");
    const std::vector<std::string> keys = {
        "CLIENT_SECRET_ID", "secret_id", "KEYID_ID", "TOKEN.X_ID", "X_TOKEN-Y_ID", "KEY_ID_X", "_ID", "KEY",
        "AWS_ACCESS_KEY_ID", "SECRET_İD", "SECRET_ıD", "PRIVATE.KEY._ID", "MY_KEY\u00e9_ID", "KE\u212a_ID",
        test_support::repeated("KEY", 3000) + "_ID",
    };
    for (const std::string& key : keys) {
        EXPECT_EQ(detail::credential_id_key(key), pattern.search(key).has_value()) << key.substr(0, 40);
    }
    // The pattern would retry the whole run of name characters from each of
    // its 3,000 starts here and runs out of steps; the reading stays linear.
    const std::string long_key = test_support::repeated("KEY", 3000) + "._ID";
    EXPECT_THROW(pattern.search(long_key), support::RegexLimitError);
    EXPECT_FALSE(detail::credential_id_key(long_key));
}

TEST(EgressSecrets, UrlParts) {
    const UrlParts parts = url_parts("a https://user:p@ss:word@host/" + R20 + "/x?q=" + R24 +
                                     " and ftp://anonymous@files.example.org x://y git+ssh://git@h/" + R28 + "#" +
                                     R40 + " 9http://bare/" + R24);
    EXPECT_EQ(parts.passwords, (std::set<std::string>{"p@ss:word"}));
    EXPECT_EQ(parts.users, (std::set<std::string>{"anonymous", "git"}));
    EXPECT_EQ(parts.path_segments, (std::set<std::string>{R20, R28, R24}));
    EXPECT_TRUE(url_parts("://x 1://y").path_segments.empty());
}

TEST(EgressSecrets, DecodesUtf16FilesLikeUtf8) {
    const std::string utf8 = "API_TOKEN=" + R40 + "\n# comment \u00e9\nOTHER_SECRET=" + R24 + "\n";
    std::string little;
    std::string big;
    for (char c : utf8) {
        // The text is ASCII apart from one letter, written as its UTF-16 unit below.
        if (static_cast<unsigned char>(c) >= 0x80) continue;
        little += c;
        little += '\0';
        big += '\0';
        big += c;
    }
    const Values expected = {R40, R24};
    ASSERT_EQ(secret_values(utf8), expected);
    EXPECT_EQ(secret_values(decode_file("\xFF\xFE"s + little)), expected);
    EXPECT_EQ(secret_values(decode_file("\xFE\xFF"s + big)), expected);
    EXPECT_EQ(secret_values(decode_file(little)), expected);  // no mark: the zero bytes tell
    EXPECT_EQ(secret_values(decode_file(big)), expected);
    EXPECT_EQ(decode_file("\xFF\xFE" "A\0\0\xD8"s), "A\uFFFD");
    EXPECT_EQ(decode_file("abc\xFF"), "abc\uFFFD");
    EXPECT_EQ(decode_file("a\0b\0"s), "a\0b\0"s);  // under 8 bytes: UTF-8
}

TEST(EgressSecrets, ReadFile) {
    test_support::TemporaryFolder folder;
    const std::filesystem::path file = folder.path() / ".env";
    test_support::write_file(file, "API_TOKEN=" + R40 + "\n");
    EXPECT_EQ(read_file(file.string()), "API_TOKEN=" + R40 + "\n");
    test_support::write_file(file, "");
    EXPECT_EQ(read_file(file.string()), "");
    test_support::write_file(file, std::string(MAX_FILE, 'a') + R40);
    EXPECT_EQ(read_file(file.string()), std::string(MAX_FILE, 'a'));
    const std::filesystem::path pipe = folder.path() / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(read_file(pipe.string()), std::nullopt);
    EXPECT_EQ(read_file(folder.path().string()), std::nullopt);
    EXPECT_EQ(read_file((folder.path() / "missing").string()), std::nullopt);
}

}  // namespace
}  // namespace quelt_local::egress
