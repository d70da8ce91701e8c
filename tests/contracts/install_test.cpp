/*
 * Pins what the contracts headers publish, so that a changed constant, table size or function
 * result shows up as a failed test. The first suite rebuilds the install texts from SITE_URL and
 * compares them with the published ones. The second compares constants with literals and calls
 * parsers and checkers with one small input each, mostly to prove that the names can be reached
 * and answer as expected. The tests share no state, so their order does not matter.
 */
#include "contracts/install.h"

#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "contracts/contracts.h"
#include "quelt_local/base/version.h"
#include "support/json.h"

namespace {

TEST(InstallTexts, AreFormedFromTheSiteAddress) {
    const std::string site(contracts::SITE_URL);
    // Searching backwards from position 0 can match only at index 0, so this is a prefix test.
    EXPECT_EQ(site.rfind("https://", 0), 0u);
    EXPECT_EQ(contracts::INSTALL_COMMAND, "curl -fsSL " + site + "/install.sh | sh");
    EXPECT_EQ(contracts::INSTALL_COMMAND_WINDOWS, "irm " + site + "/install.ps1 | iex");
    EXPECT_EQ(contracts::INSTALL_GUIDE_URL, site + "/local#install");
    for (std::string_view text : {contracts::INSTALL_COMMAND, contracts::INSTALL_COMMAND_WINDOWS,
                                  contracts::INSTALL_GUIDE_URL}) {
        // A newline pasted into a shell submits whatever stands before it, so the commands must be
        // one line; the guide address is held to the same rule.
        EXPECT_EQ(text.find('\n'), std::string_view::npos);
    }
}

}  // namespace

// ---- The contracts entry ---------------------------------------------------------------

namespace {

TEST(ContractsEntry, VersionEqualsTheProgramVersion) {
    // EXPECT_STREQ compares the characters, where EXPECT_EQ on two C strings would compare their
    // addresses.
    EXPECT_STREQ(contracts::VERSION, quelt_local::VERSION);
}

TEST(ContractsEntry, ReachesEveryExportedName) {
    // Constants and tables.
    EXPECT_EQ(contracts::CORRELATION_BUCKET_SECONDS, 10);
    EXPECT_EQ(contracts::EMPTY_SEGMENT, "%");
    EXPECT_EQ(contracts::MAX_BEHIND, 16u);
    EXPECT_EQ(contracts::DEV_TOOLS.size(), 16u);
    EXPECT_EQ(contracts::EVENT_FLAGS.size(), 5u);
    EXPECT_EQ(contracts::MAX_FLAGS, 8u);
    EXPECT_EQ(contracts::MAX_RUNNING, 10u);
    EXPECT_EQ(contracts::MAX_RULE_NAME, 120u);
    EXPECT_EQ(contracts::MAX_TZ, 64u);
    EXPECT_EQ(contracts::RULE_ANSWERS.size(), 5u);
    EXPECT_EQ(contracts::RULE_ANSWERS_FOR.size(), 3u);
    EXPECT_EQ(contracts::RULE_EFFECTS.size(), 3u);
    EXPECT_EQ(contracts::MAX_OUTCOME, 160u);
    EXPECT_EQ(contracts::MAX_SUMMARY, 240u);
    EXPECT_EQ(contracts::MAX_RESOLVED, 16u);
    EXPECT_TRUE(contracts::READING_VERBS.contains(contracts::Verb::LIST));
    EXPECT_TRUE(contracts::WRITING_VERBS.contains(contracts::Verb::DELETE));
    // Operations.
    EXPECT_EQ(contracts::parse_verb(" Egress\n"), contracts::Verb::EGRESS);
    EXPECT_EQ(contracts::parse_resource("search:web").to_string(), "search:web");
    // The empty piece between the two slashes must survive the round trip, although an address
    // itself refuses empty segments.
    EXPECT_EQ(contracts::decode_key(contracts::encode_key("a//b")), "a//b");
    EXPECT_THROW(contracts::parse_resource("file"), contracts::ResourceURIError);
    EXPECT_NO_THROW(contracts::check_turn(support::Json(1)));
    EXPECT_NO_THROW(contracts::check_session_state(support::Json::object()));
    EXPECT_THROW(contracts::check_rule_outcome(support::Json::object()), support::ValueError);
    EXPECT_FALSE(contracts::validate_inventory(support::Json()).has_value());
    // Records and enumerations.
    const contracts::EvidenceRef evidence("doc:1");
    EXPECT_EQ(evidence.ref(), "doc:1");
    EXPECT_EQ(contracts::value_of(contracts::WorkflowKind::ASSIGNMENT), "assignment");
    EXPECT_EQ(contracts::value_of(contracts::WorkflowSource::COLLECTOR), "collector");
    EXPECT_EQ(contracts::value_of(contracts::Result::DENIED), "denied");
    EXPECT_EQ(contracts::value_of(contracts::SourceTrust::GATEWAY), "gateway");
    EXPECT_EQ(contracts::value_of(contracts::AttributionGranularity::PRINCIPAL), "principal");
    // Checked while compiling: a missing or non-class type stops the build instead of failing a
    // test.
    static_assert(std::is_class_v<contracts::Event> && std::is_class_v<contracts::WorkflowEvent>);
}

}  // namespace
