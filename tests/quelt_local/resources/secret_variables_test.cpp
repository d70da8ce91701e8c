#include "quelt_local/resources/secret_variables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quelt_local/resources/tables.h"

namespace quelt_local::resources {
namespace {

std::vector<std::string> names(std::string_view command) {
    std::vector<std::string> found;
    for (const Action& action : secret_env_actions(command, Context("dev-box", "/w", "/home/u"))) {
        found.push_back(action.native);
    }
    return found;
}

TEST(SecretVariables, OneReadPerSecretVariable) {
    const std::vector<Action> actions = secret_env_actions("echo $API_KEY ${API_KEY}", Context("dev-box", "/w", ""));
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].kind, "file");
    EXPECT_EQ(actions[0].resource, "env:dev-box/API_KEY");
    EXPECT_EQ(actions[0].verb, "read");
    EXPECT_EQ(actions[0].native, "$API_KEY");
    EXPECT_FALSE(actions[0].path.has_value());
    EXPECT_FALSE(actions[0].host.has_value());
    EXPECT_EQ(actions[0].detail, (Detail{{"secret_env", true}}));
    EXPECT_EQ(secret_env_actions("echo $API_KEY", Context("", "/w", ""))[0].resource, "env:unknown/API_KEY");
}

TEST(SecretVariables, NamesAreTheExpansionsThePatternFinds) {
    // The reader scans for expansions by hand; it must find what the pattern finds.
    for (const std::string text :
         {"$API_KEY${API_KEY}$", "${API_KEY", "$}API_KEY", "${}$API_KEY}x", "$$API_KEY", "${{API_KEY}}", "$_A9_TOKEN",
          "$9API_KEY", "${API_KEY:-x}$GH_TOKEN", "caf\u00e9$API_KEY\u00e9", "$\u00e9API_KEY", "x$", "${", "$API_KEY}}"}) {
        std::vector<std::string> expected;
        for (const support::Match& match : tables::VAR_EXPANSION.get().finditer(text)) {
            const std::string name(match.group(1));
            if (!name.empty() && secret_variable_name(name) &&
                std::find(expected.begin(), expected.end(), "$" + name) == expected.end()) {
                expected.push_back("$" + name);
            }
        }
        EXPECT_EQ(names(text), expected) << text;
    }
}

TEST(SecretVariables, WhichNamesCount) {
    const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
        {"echo $NPM_TOKEN $AWS_SECRET_ACCESS_KEY", {"$NPM_TOKEN", "$AWS_SECRET_ACCESS_KEY"}},
        {"echo $HOME $PATH $KEY $TOKEN $SECRETS $DB_HOST", {}},
        {"echo $1 $$ $? $(id)", {}},
        {"echo $api_key", {}},
        {"[ -n $API_KEY ] && echo set", {}},
        {"echo ${GITHUB_TOKEN:+set}", {}},
        {"echo ${GITHUB_TOKEN:-none}", {"$GITHUB_TOKEN"}},
        {"echo '$API_KEY'", {"$API_KEY"}},
        {"echo $APIKEY $MY_APIKEY $XAPIKEY", {"$APIKEY", "$MY_APIKEY"}},
        {"echo $PASSWORD_FILE $MYPASSWORD", {"$PASSWORD_FILE"}},
        {"psql $DATABASE_URL $APP_DB_URI $PG_DSN", {"$DATABASE_URL", "$APP_DB_URI", "$PG_DSN"}},
        {"echo $GH_PAT $STRIPE_PUBLIC_KEY $HF_TOKEN", {"$GH_PAT", "$STRIPE_PUBLIC_KEY", "$HF_TOKEN"}},
    };
    for (const auto& [command, expected] : cases) EXPECT_EQ(names(command), expected) << command;
}

}  // namespace
}  // namespace quelt_local::resources
