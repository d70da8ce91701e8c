#pragma once
// The two pieces of the guided setup that speak about protection: the
// starter protections (five rule presets offered, turned on with the user's
// consent and synced at once) and the mode line (what the setup does about the
// settings' modes, worded after the settings file).

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/onboard/onboard.h"
#include "quelt_local/rules_sync/rules_sync.h"
#include "support/json_fwd.h"

namespace quelt_local::onboard {

// Writes one line (without its line end).
using Out = std::function<void(const std::string& line)>;

// A starter preset and the words that offer it.
struct StarterPreset {
    std::string_view id;
    std::string_view offer;
};

// The starter presets in offer order.
inline constexpr std::array<StarterPreset, 5> STARTER = {{
    {"prod-deploys",
     "before an agent deploys to production (vercel --prod, fly deploy, terraform apply on prod, eas update to "
     "production, firebase deploy...)"},
    {"publishes", "before an agent publishes a package or app (npm publish, cargo publish, app store submit...)"},
    {"public-uploads", "before an agent uploads data somewhere public (public Hugging Face repo, public gist, public S3)"},
    {"ci-edits", "before an agent edits CI files (.github/workflows, .gitlab-ci.yml...)"},
    {"test-config", "and tell you when an agent changes test or coverage settings"},
}};

// The question that follows the offer.
inline constexpr std::string_view PROTECT_ASK = "Turn these on? You can change them any time with `quelt rules`.";

// What the starter protections use of the rules command: the stamp of a new
// rule (when it was made, and where) and the conflict question of the sync.
struct RuleTools {
    std::function<void(support::Json& rule)> stamp;
    rules_sync::Decide decide;
};

// Offers the starter presets that are not on yet and, when `ask` (empty: no
// question may be asked) answers yes, appends their rules to the rules file
// under its lock and pushes the change to the account. Returns the preset ids
// turned on, in offer order.
std::vector<std::string> protections(const Out& out, const Ask& ask, const RuleTools& tools);

// The phrase that says what the setup does about the settings' modes.
std::string mode_line();

}  // namespace quelt_local::onboard
