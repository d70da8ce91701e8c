// When the refused-credential state is worth reporting.
#include <gtest/gtest.h>

#include "quelt_local/uplink/refused_credential.h"
#include "quelt_local/store/store.h"
#include "quelt_local/wire/device.h"
#include "support/json.h"
#include "test_support/helpers.h"

namespace {

using namespace quelt_local;
using support::Json;

// Both limits must be met: at least 5 refusals, and at least 1800 seconds since the first.
// Reaching a limit exactly is enough.
TEST(RefusedCredential, ReportedAfterFiveRefusalsOverHalfAnHour) {
    test_support::HookHome home;
    // These three fields make the owner "u/c/2" that the states below are compared with.
    device::save(Json{{"tenant_id", "u"}, {"collector_id", "c"}, {"generation", 2}});
    store::Store log;
    const double now = 1'000'000;
    // With the clock fixed at 1,000,000, a "since" of 998200 is exactly 1800 seconds old.
    log.set_clock([&] { return now; });
    struct Case {
        std::string state;
        bool reported;
    };
    // A state without an owner still counts, while one of generation 1 does not. A "since" given
    // as text, a missing one, or a state that is no object is not reported and does not throw.
    const Case cases[] = {
        {R"({"since": 992800.0, "count": 4, "owner": "u/c/2"})", false},                 // two hours, 4 refusals
        {R"({"since": 998800.0, "count": 10, "owner": "u/c/2"})", false},                // 20 minutes
        {R"({"since": 998200.0, "count": 5, "owner": "u/c/2", "reason": "stale"})", true},  // exactly 1800 s
        {R"({"since": 998200.0, "count": 5})", true},                                      // no owner
        {R"({"since": 998200.0, "count": 5, "owner": "u/c/1"})", false},                  // another sign-in's
        {R"({"since": "998200", "count": 5})", false},
        {R"({"count": 5})", false},
        {R"([1])", false},
        {"not json", false},
        {"", false},
    };
    for (const Case& c : cases) {
        log.set_meta(std::string(uplink::AUTH_STATE), c.state);
        std::optional<uplink::RefusedCredential> failing = uplink::auth_failing(log);
        EXPECT_EQ(failing.has_value(), c.reported) << c.state;
    }
    log.set_meta(std::string(uplink::AUTH_STATE), R"({"since": 990000.0, "count": 6, "owner": "u/c/2", "last": 999000.5, "reason": "stale", "detail": "401 stale"})");
    std::optional<uplink::RefusedCredential> failing = uplink::auth_failing(log);
    ASSERT_TRUE(failing);
    EXPECT_EQ(failing->count, 6);
    EXPECT_EQ(failing->reason, "stale");
    EXPECT_EQ(failing->detail, "401 stale");
    // The fraction of the last refusal's time must survive the reading.
    EXPECT_EQ(failing->last, 999000.5);
}

}  // namespace
