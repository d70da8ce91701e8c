/*
 * Checks how the updater finds the newest release and decides whether it can be used. Versions are
 * parsed and compared first; the rest runs against a local HTTPS server, where publish sets the
 * manifest and its signature and update::check fetches them through QUELT_DL_BASE. Unusable
 * manifests and addresses throw FetchError, whereas a bad signature or checksum is reported in the
 * returned ReleaseInfo, as false or an empty string.
 */
#include <gtest/gtest.h>

#include "quelt_local/base/ed25519.h"
#include "quelt_local/base/version.h"
#include "quelt_local/service/update.h"
#include "support/text.h"
#include "test_support/helpers.h"
#include "test_support/servers.h"

namespace update = quelt_local::update;
using test_support::ScopedEnvironment;

namespace {

TEST(UpdateVersions, ParseTable) {
    using Triple = std::array<std::string, 3>;
    struct Case {
        const char* text;
        update::Version parsed;
    };
    // Numbers are kept as digit strings without leading zeros, so 002 becomes 2 and a number of
    // any length fits. Outer blanks and one lower-case v are dropped; a missing or extra part, a
    // suffix or an inner blank gives no version.
    const Case cases[] = {
        {"v1.2.3", Triple{"1", "2", "3"}},
        {"1.2.3", Triple{"1", "2", "3"}},
        {"  1.2.3\n", Triple{"1", "2", "3"}},
        {"01.002.3", Triple{"1", "2", "3"}},
        {"1.2.123456789012345678901234567890", Triple{"1", "2", "123456789012345678901234567890"}},
        {"1.2", std::nullopt},
        {"1.2.3.4", std::nullopt},
        {"V1.2.3", std::nullopt},
        {"1.2.3-rc1", std::nullopt},
        {"1. 2.3", std::nullopt},
        {"", std::nullopt},
        {"vv1.2.3", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(update::parse(c.text), c.parsed) << c.text;

    // Parts are compared as numbers, not as text, in which 9 would come after 10. No version ranks
    // below every version, even 0.0.0. The last pair is too large for 64-bit integers.
    EXPECT_TRUE(update::greater(update::parse("1.10.0"), update::parse("1.9.9")));
    EXPECT_FALSE(update::greater(update::parse("1.2.3"), update::parse("v1.2.3")));
    EXPECT_TRUE(update::greater(update::parse("1.2.3"), update::parse("not a version")));
    EXPECT_FALSE(update::greater(std::nullopt, update::parse("0.0.0")));
    EXPECT_TRUE(update::greater(update::parse("1.0.100000000000000000000"), update::parse("1.0.99999999999999999999")));
}

TEST(UpdateVersions, BaseAndPlatformFile) {
    {
        ScopedEnvironment base("QUELT_DL_BASE", "https://example.test/rel///");
        // All trailing slashes go, so that adding /latest.json gives a single one.
        EXPECT_EQ(update::base(), "https://example.test/rel");
    }
    ScopedEnvironment base("QUELT_DL_BASE", "");
    // An empty variable counts as unset.
    EXPECT_EQ(update::base(), update::DEFAULT_BASE);
    EXPECT_TRUE(update::DEFAULT_BASE.starts_with("https://"));
    std::optional<std::string> file = update::platform_file();
    ASSERT_TRUE(file.has_value());
    EXPECT_TRUE(file->starts_with("quelt-linux-") && file->ends_with(".tar.gz")) << *file;
    EXPECT_EQ(update::current(), quelt_local::VERSION);
}

// A release site on a loopback HTTPS server; `key` signs its manifest.
class ReleaseSite : public ::testing::Test {
protected:
    void SetUp() override {
        // The handlers read the members when a request comes in, so a test can publish again
        // without restarting the server.
        server_.routes().Get("/rel/latest.json", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(manifest_, "application/json");
        });
        server_.routes().Get("/rel/latest.json.sig", [this](const httplib::Request&, httplib::Response& res) {
            if (signature_) {
                res.set_content(*signature_, "text/plain");
            } else {
                res.status = 404;
            }
        });
        server_.start();
        // The address is taken after the server has started, which is why base_ is optional. The
        // extra slash makes the tests in this fixture pass through the trimming in update::base.
        base_.emplace("QUELT_DL_BASE", (server_.url("/rel") + "/").c_str());
    }
    // Signs the manifest's exact bytes and stores the signature as hex with a line end. With
    // false, signature_ stays as it was: missing on a first call, so the server answers 404.
    void publish(const std::string& manifest, bool signed_by_key = true) {
        manifest_ = manifest;
        if (signed_by_key) signature_ = support::hex_digits(quelt_local::ed25519::sign(seed_, manifest)) + "\n";
    }
    std::string key() const { return support::hex_digits(quelt_local::ed25519::public_key(seed_)); }

    test_support::NoProxies no_proxies_;
    test_support::TrustedHttpsServer server_;
    std::optional<ScopedEnvironment> base_;
    // Ed25519 seeds are 32 bytes long. A fixed one makes key() and the signatures the same in each
    // run.
    std::string seed_ = std::string(32, '\x07');
    std::string manifest_;
    std::optional<std::string> signature_;
};

TEST_F(ReleaseSite, ASignedManifestDescribesThisMachinesBuild) {
    std::string file = *update::platform_file();
    std::string sha = std::string(64, 'a');
    publish(R"({"version": "v99.0.0", "files": {")" + file + R"(": {"sha256": ")" + sha + R"("}}})");
    update::ReleaseInfo info = update::check(key());
    EXPECT_EQ(info.current, quelt_local::VERSION);
    EXPECT_EQ(info.latest, "v99.0.0");
    EXPECT_TRUE(info.newer);
    EXPECT_EQ(info.file, file);
    // The folder is the version as published, with its v, although the v plays no part in
    // comparisons.
    EXPECT_EQ(info.url, server_.url("/rel") + "/v99.0.0/" + file);
    EXPECT_EQ(info.sha256, sha);
    EXPECT_EQ(info.is_signed, true);

    // No key: nothing is fetched or verified. Another key: not signed.
    EXPECT_EQ(update::check("").is_signed, std::nullopt);
    EXPECT_EQ(update::check(std::string(64, '0')).is_signed, false);
    // A key that cannot be decoded gives false and throws nothing.
    EXPECT_EQ(update::check("not hex").is_signed, false);
}

TEST_F(ReleaseSite, SignatureProblemsLeaveTheReleaseUnsigned) {
    publish(R"({"version": "0.0.1"})", false);
    update::ReleaseInfo info = update::check(key());  // the signature answers 404
    EXPECT_EQ(info.is_signed, false);
    EXPECT_FALSE(info.newer);
    // A manifest without a files entry is accepted; it just yields no checksum.
    EXPECT_EQ(info.sha256, "");
    publish(R"({"version": "0.0.1"})");
    EXPECT_EQ(update::check(key()).is_signed, true);  // also when not newer
    // Replaces the signature under an unchanged manifest. Neither an overlong text nor one that is
    // not hex may make the check throw.
    signature_ = std::string(4097, 'a');
    EXPECT_EQ(update::check(key()).is_signed, false);
    signature_ = "zz";
    EXPECT_EQ(update::check(key()).is_signed, false);
}

TEST_F(ReleaseSite, ChecksumsMustBeLowerCaseHexOfSixtyFourDigits) {
    std::string file = *update::platform_file();
    // Upper case, a digit too few, null and a letter beyond f are each treated as no checksum, and
    // the check itself still succeeds.
    for (const std::string& value : {"\"" + std::string(64, 'A') + "\"", "\"" + std::string(63, 'a') + "\"", std::string("null"),
                                     "\"" + std::string(64, 'g') + "\""}) {
        publish(R"({"version": "9.0.0", "files": {")" + file + R"(": {"sha256": )" + value + "}}}");
        EXPECT_EQ(update::check("").sha256, "") << value;
    }
    // An empty array passes as a list without files, but a string in its place is an error.
    publish(R"({"version": "9.0.0", "files": []})");
    EXPECT_EQ(update::check("").sha256, "");
    publish(R"({"version": "9.0.0", "files": "yes"})");
    EXPECT_THROW(update::check(""), update::FetchError);
}

TEST_F(ReleaseSite, ManifestsThatNameNoVersionFail) {
    // The version must be a string of three parts: the number 1.2 and the text "1.2" both fail, as
    // does a manifest that is not an object.
    for (const char* manifest : {"[1, 2]", R"({"version": 1.2})", R"({"name": "x"})", R"({"version": "1.2"})"}) {
        publish(manifest);
        try {
            update::check(key());
            // Records the failure and goes on with the next manifest, where FAIL would leave the
            // test.
            ADD_FAILURE() << manifest;
        } catch (const update::FetchError& error) {
            EXPECT_EQ(std::string(error.what()), "the published release names no valid version");
            EXPECT_EQ(update::kind_name(error), "bad value");
        }
    }
    publish("{not json");
    EXPECT_THROW(update::check(key()), update::FetchError);
}

TEST_F(ReleaseSite, AManifestMayCarryAByteOrderMarkOrBeUtf16) {
    publish("\xef\xbb\xbf{\"version\": \"1.2.3\"}");
    EXPECT_EQ(update::check(key()).latest, "1.2.3");
    std::string utf16 = "\xff\xfe";
    // Appends each ASCII character with a zero byte after it, which is its UTF-16 form with the
    // low byte first, to match the mark above.
    for (char c : std::string(R"({"version": "1.2.4"})")) utf16 += std::string{c, '\0'};
    publish(utf16);
    update::ReleaseInfo info = update::check(key());
    EXPECT_EQ(info.latest, "1.2.4");
    EXPECT_EQ(info.is_signed, true);  // over the bytes as fetched
}

TEST_F(ReleaseSite, TheManifestIsReadUpToItsLimit) {
    std::string head = R"({"version": "1.2.3"})";
    // Blanks after the object are valid JSON, so only the size changes. The object is 20
    // characters long; padding it to exactly MAX_MANIFEST is accepted, and one more blank is
    // refused.
    publish(head + std::string(update::MAX_MANIFEST - head.size(), ' '));
    EXPECT_EQ(update::check("").latest, "1.2.3");
    publish(head + std::string(update::MAX_MANIFEST - head.size() + 1, ' '));
    try {
        update::check("");
        FAIL() << "no error";
    } catch (const update::FetchError& error) {
        EXPECT_EQ(std::string(error.what()), server_.url("/rel") + "/latest.json is larger than expected");
    }
}

TEST_F(ReleaseSite, OnlyHttpsIsFetched) {
    {
        ScopedEnvironment plain("QUELT_DL_BASE", "http://127.0.0.1:9");
        try {
            update::check("");
            FAIL() << "no error";
        } catch (const update::FetchError& error) {
            // The address is refused for its scheme; no server is needed on that port.
            EXPECT_EQ(std::string(error.what()), "not an https address: http://127.0.0.1:9/latest.json");
        }
    }
    std::string http_target = "http://127.0.0.1:9/latest.json";
    server_.routes().Get("/away/latest.json", [&](const httplib::Request&, httplib::Response& res) {
        // The manifest address is https, so this refusal has to come from checking the redirect's
        // target.
        res.set_redirect(http_target);
    });
    server_.routes().Get("/moved/latest.json", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/rel/latest.json", 301);
    });
    server_.routes().Get("/loop/latest.json", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/loop/latest.json");
    });
    publish(R"({"version": "1.2.3"})");
    {
        ScopedEnvironment away("QUELT_DL_BASE", server_.url("/away").c_str());
        try {
            update::check("");
            FAIL() << "no error";
        } catch (const update::FetchError& error) {
            EXPECT_EQ(std::string(error.what()), "refused a redirect away from https: " + http_target);
            EXPECT_EQ(update::kind_name(error), "network");
        }
    }
    {
        ScopedEnvironment moved("QUELT_DL_BASE", server_.url("/moved").c_str());
        // A redirect that stays on https is followed, here by a path relative to the same server.
        EXPECT_EQ(update::check("").latest, "1.2.3");
    }
    ScopedEnvironment loop("QUELT_DL_BASE", server_.url("/loop").c_str());
    // A redirect to itself must end in an error and not go on forever.
    EXPECT_THROW(update::check(""), update::FetchError);
}

}  // namespace
