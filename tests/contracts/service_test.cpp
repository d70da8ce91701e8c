/*
 * Rebuilds the expected label from SITE_URL, so the two cannot drift apart: a host a.b must give
 * "b.a.agent".
 */
#include "contracts/service.h"

#include <gtest/gtest.h>

#include <string>

#include "contracts/install.h"
#include "support/text.h"

namespace {

TEST(ServiceLabel, IsTheSiteDomainReversedInLowerCaseWords) {
    const std::string site(contracts::SITE_URL);
    const std::string host = site.substr(site.find("://") + 3);
    std::vector<std::string> labels = support::split(host, ".");
    std::string reversed;
    for (auto label = labels.rbegin(); label != labels.rend(); ++label) reversed += *label + ".";
    EXPECT_EQ(contracts::LABEL, reversed + "agent");
    EXPECT_EQ(support::ascii_lower(contracts::LABEL), contracts::LABEL);
    // An empty word would mean two dots in a row or a dot at either end.
    for (const std::string& word : support::split(contracts::LABEL, ".")) EXPECT_FALSE(word.empty());
}

}  // namespace
