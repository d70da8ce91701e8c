/*
 * Pins the sentences for the 1Password client, brew, fastlane, stripe and the commands that open
 * files. Most rows go through the shared helper one stage at a time, and one goes through shell()
 * to cover a command nested in another. Much of what is fixed here is what stays out of a
 * sentence, such as field names, user names and keys.
 */
#include <gtest/gtest.h>

#include <string>

#include "quelt_local/summary/command_line.h"
#include "stage_text.h"

namespace quelt_local::summary {
namespace {

TEST(DeveloperToolSummary, OnePassword) {
    const std::string long_vault(90, 'v');
    summary_testing::expect_stage_texts({
        {"op read op://V/I/F", "op read → op://V/I (reads a secret)"},
        {"op read op://Vault/Item/field op://Other/Thing/x", "op read → op://Vault/Item (reads a secret)"},
        {"op read op://" + long_vault + "/I/F", "op read → op://" + std::string(74, 'v') + "… (reads a secret)"},
        {"op item get X --reveal", "op item get --reveal (reads a secret)"},
        {"op document get doc1 -o out.pdf", "op document get > out.pdf (reads a secret)"},
        {"op item get X -o /dev/null", "op item get (reads a secret)"},
        {"op item get X --out-file=secrets.txt", "op item get > secrets.txt (reads a secret)"},
        {"op vault list --account my", "op vault list → 1password:my"},
        {"op vault get Private", "op vault get"},
        {"op item list", "op item list"},
        {"op account list", "op account"},
        {"op user get someone", "op user"},
        {"op run -- npm start", "op run"},
        {"op inject -i tpl.env", "op inject -i"},
        {"op", "op"},
    });
    const resources::Context context("devbox", "/srv/app", "/home/u");
    // The command inside $( ) gets its own sentence after the one for export, and export shows the
    // variable's name but not its value.
    EXPECT_EQ(shell("export TOKEN=$(op read op://V/I/F)", context), "export → TOKEN; $(op read → op://V/I (reads a secret))");
}

// A package name may have up to three parts, so homebrew/cask/firefox is listed and a/b/c/d is
// not. Words of the form key:value are dropped for fastlane. For stripe the forward target is
// reduced to host and port, a bare path gives none, and the API key is replaced by a remark. The
// open commands list at most two operands.
TEST(DeveloperToolSummary, BrewFastlaneStripeAndOpeners) {
    summary_testing::expect_stage_texts({
        {"brew install jq wget", "brew install → jq, wget"},
        {"brew services start redis", "brew services start → redis"},
        {"brew services", "brew services"},
        {"brew services list", "brew services list"},
        {"brew install a b c d e", "brew install → a, b, c, +1"},
        {"brew install a/b/c/d homebrew/cask/firefox", "brew install → homebrew/cask/firefox"},
        {"brew upgrade --greedy", "brew upgrade --greedy"},
        {"fastlane match nuke development", "fastlane match nuke development (revokes signing certificates)"},
        {"fastlane beta version:1.2", "fastlane beta"},
        {"fastlane ios beta", "fastlane ios beta"},
        {"fastlane run upload_to_testflight skip_waiting:true", "fastlane run upload_to_testflight"},
        {"fastlane pilot upload -u someone", "fastlane pilot upload -u"},
        {"fastlane pilot upload --username someone", "fastlane pilot upload"},
        {"stripe listen --forward-to localhost:3000", "stripe listen → localhost:3000"},
        {"stripe listen --forward-to /webhooks", "stripe listen"},
        {"stripe listen -f https://hooks.example.com:8443/x", "stripe listen → hooks.example.com:8443"},
        {"stripe customers list --api-key sk_test_123", "stripe customers list (api key given)"},
        {"open https://x", "open → x"},
        {"open report.html", "open → report.html"},
        {"open -a Preview file.pdf", "open → Preview, file.pdf"},
        {"xdg-open a.txt b.txt c.txt", "xdg-open → a.txt, b.txt"},
        {"xdg-open file:///srv/app/index.html", "xdg-open → file:///srv/app/index.html"},
        {"open", "open"},
    });
}

}  // namespace
}  // namespace quelt_local::summary
