#include "contracts/install.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(InstallTexts, AreFormedFromTheSiteAddress) {
    const std::string site(contracts::SITE_URL);
    EXPECT_EQ(site.rfind("https://", 0), 0u);
    EXPECT_EQ(contracts::INSTALL_COMMAND, "curl -fsSL " + site + "/install.sh | sh");
    EXPECT_EQ(contracts::INSTALL_COMMAND_WINDOWS, "irm " + site + "/install.ps1 | iex");
    EXPECT_EQ(contracts::INSTALL_GUIDE_URL, site + "/local#install");
    for (std::string_view text : {contracts::INSTALL_COMMAND, contracts::INSTALL_COMMAND_WINDOWS,
                                  contracts::INSTALL_GUIDE_URL}) {
        EXPECT_EQ(text.find('\n'), std::string_view::npos);
    }
}

}  // namespace
