/*
 * Pins the short text for test runners and build tools: the program, the mode or goals, the flags
 * worth showing and the selected paths. All rows go through the shared `stage_text_in` helper, so
 * wrappers such as `python -m` and `npx` are expected to vanish before the runner is named.
 */
#include <gtest/gtest.h>

#include <string>

#include "stage_text.h"

namespace quelt_local::summary {
namespace {

using summary_testing::stage_text_in;

// Flag order matters: "-x tests/" shows neither word, while "tests/ -x" shows both. At most three
// paths are listed, and two pytest selections in one file collapse into that file, though rspec
// keeps its ":42". A bare word such as "auth" is not taken for a path. After "--" a "-u" is no
// longer a flag. For make, goals are kept while "-j8" and "ENV=prod" are dropped.
TEST(TestRunnerSummary, ModesSelectionsAndGoals) {
    const struct {
        const char* line;
        const char* expected;
    } cases[] = {
        // Test runners.
        {"pytest -k x tests/", "pytest → tests/"},
        {"pytest -x tests/", "pytest"},
        {"pytest tests/ -x", "pytest -x → tests/"},
        {"pytest tests/test_api.py::test_login tests/test_api.py::test_logout", "pytest → tests/test_api.py"},
        {"pytest -m 'not slow' --junitxml=out.xml /srv/app/tests/unit a.py b.py c.py", "pytest → tests/unit, a.py, b.py"},
        {"vitest run src/utils.test.ts -u", "vitest run -u → src/utils.test.ts (updates snapshots)"},
        {"jest --updateSnapshot", "jest --updateSnapshot (updates snapshots)"},
        {"jest auth", "jest"},
        {"jest --watch", "jest --watch"},
        {"jest src/auth.test.ts", "jest → src/auth.test.ts"},
        {"playwright test --project chromium tests/e2e", "playwright test → tests/e2e"},
        {"playwright show-report", "playwright show-report"},
        {"rspec spec/models/user_spec.rb:42", "rspec → spec/models/user_spec.rb:42"},
        {"mocha -- -u", "mocha"},
        {"python -m pytest -q tests/", "pytest -q → tests/"},
        {"npx jest --ci", "jest --ci"},
        // Build tools.
        {"mvn clean install -DskipTests", "mvn clean install -D"},
        {"mvn -pl api -am package", "mvn package -am"},
        {"gradle test --tests com.acme.AppTest", "gradle test"},
        {"./gradlew build", "gradlew build"},
        {"tools/mvnw -q verify", "mvnw verify -q"},
        {"make -j8 build test", "make build test"},
        {"make -C services/api deploy ENV=prod", "make deploy (in services/api)"},
        {"gmake --directory=/srv/app/lib all", "gmake all (in lib)"},
        {"make", "make"},
    };
    for (const auto& row : cases) EXPECT_EQ(stage_text_in(row.line), row.expected) << row.line;
}

}  // namespace
}  // namespace quelt_local::summary
