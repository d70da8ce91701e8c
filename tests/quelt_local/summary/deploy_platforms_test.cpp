/*
 * Pins the sentences for hosting and deployment tools, from vercel and netlify to fly, cdk, eas
 * and heroku. Each row pairs a command line with the sentence the shared helper must get. The rows
 * mostly settle which flag or operand becomes the target and which values are left out.
 */
#include <gtest/gtest.h>

#include <string>

#include "stage_text.h"

namespace quelt_local::summary {
namespace {

// Names given to vercel env are the target ahead of the environment flag, with three listed and
// the rest counted: A B C D gives "A, B, C, +1". A scope becomes the target when there is no
// other, and otherwise follows after @. An env pull without a usable path falls back to
// .env.local, and a path below /srv/app is shown relative to it.
TEST(DeployPlatformSummary, VercelAndNetlify) {
    summary_testing::expect_stage_texts({
        {"vercel --prod", "vercel --prod (production)"},
        {"netlify --prod", "netlify --prod (production)"},
        {"vercel", "vercel"},
        {"vercel env add X production", "vercel env add → X, production"},
        {"vercel env pull --environment preview", "vercel env pull → preview > .env.local"},
        {"vercel env pull /srv/app/web/.env.dev other", "vercel env pull > web/.env.dev"},
        {"vercel env pull quelt_subst0", "vercel env pull > .env.local"},
        {"vercel env ls -e production", "vercel env ls → production (production)"},
        {"vercel env rm A B C D -e preview", "vercel env rm → A, B, C, +1"},
        {"vercel deploy --scope acme", "vercel deploy → vercel:acme"},
        {"netlify deploy --team acme", "netlify deploy → netlify:acme"},
        {"vercel env add X production --scope acme", "vercel env add → X, production @ vercel:acme"},
        {"vercel deploy ./dist", "vercel deploy"},
        {"vercel deploy dist", "vercel deploy → dist"},
        {"vercel alias set dist my-app.vercel.app", "vercel alias set → my-app.vercel.app"},
        {"vercel whoami", "vercel whoami (reads the signed-in account)"},
        {"vercel teams list", "vercel teams list (lists teams)"},
        {"vercel teams ls", "vercel teams ls (lists teams)"},
        {"vercel teams switch", "vercel teams switch"},
        {"vercel --token SECRET deploy", "vercel deploy"},
    });
}

// A fly app name must start with a letter and not be too long, so 1app and the 33-character name
// give no target, while My-App keeps its case. Where several flags could name the target there is
// an order: railway takes the environment before the service, but prod/x is not accepted as a
// name, so api is used instead. Likewise eas update prefers the branch to the channel, and
// serverless the stage to the region. For heroku logs the app is not named at all.
TEST(DeployPlatformSummary, FlyServerlessExpoAndHeroku) {
    summary_testing::expect_stage_texts({
        {"fly apps destroy my-app", "fly apps destroy → my-app (destroys)"},
        {"flyctl deploy -a my-app", "flyctl deploy → my-app"},
        {"fly deploy -a My-App", "fly deploy → My-App"},
        {"fly deploy -a 1app", "fly deploy"},
        {"fly deploy -a abcdefghijabcdefghijabcdefghijabc", "fly deploy"},
        {"fly apps destroy", "fly apps destroy (destroys)"},
        {"fly machine destroy 3d8d", "fly machine destroy (destroys)"},
        {"wrangler deploy", "wrangler deploy"},
        {"wrangler deploy --env staging", "wrangler deploy → staging"},
        {"firebase deploy --only hosting", "firebase deploy"},
        {"firebase deploy --only hosting -P my-proj", "firebase deploy → my-proj"},
        {"railway up --service api --environment production", "railway up → production"},
        {"railway up --service api --environment prod/x", "railway up → api"},
        {"cdk deploy --profile prod", "cdk deploy → prod"},
        {"sls deploy -s dev", "sls deploy → dev"},
        {"serverless remove --stage prod --region eu-west-1", "serverless remove → prod"},
        {"eas-cli build --profile production --platform ios", "eas build → production"},
        {"eas update --branch main --channel beta", "eas update → main"},
        {"eas-cli", "eas"},
        {"heroku run bash -a myapp", "heroku run → heroku:myapp"},
        {"heroku logs --tail -a myapp", "heroku logs"},
        {"heroku apps:destroy --app old --confirm old", "heroku apps:destroy --confirm → heroku:old"},
    });
}

}  // namespace
}  // namespace quelt_local::summary
