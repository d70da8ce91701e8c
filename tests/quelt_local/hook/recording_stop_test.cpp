// The stop record and its fallback for agents that send no stop event.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "quelt_local/base/paths.h"
#include "quelt_local/hook/recording.h"
#include "quelt_local/wire/events.h"
#include "support/json.h"
#include "test_support/helpers.h"
#include "tests/quelt_local/hook/recording_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace hook = quelt_local::hook;
using hook::HookCall;
using support::Json;

// Checks how the working state of a project is recorded when an agent stops, and how snapshots
// after tool calls replace that for agents without a stop event. A test states what the server
// accepts with accepts(), opens the store and passes record_stop or state_fallback a probe that
// returns the state member. It then reads the local action rows, the queued events and the meta
// marks. The probes counter shows whether the state was asked for at all.
class StopRecord : public recording_test::RecordingFixture {
protected:
    void SetUp() override {
        RecordingFixture::SetUp();
        // The path is resolved before the subfolders are added, since canonical needs an existing
        // path. A temporary folder reached through a symbolic link would otherwise not match the
        // recorded address. The blank in the folder name is there to test its escaping.
        project = fs::canonical(work.path()) / "My Projects" / "app";
        fs::create_directories(project);
    }
    void accepts(const std::string& list) {
        // Takes the list as raw JSON and replaces the whole file. The stream is a temporary, so it
        // is closed and flushed at the end of the statement, before the hook code reads.
        std::ofstream(quelt_local::paths::pack_file()) << R"({"accepts": )" << list << "}";
    }
    // Takes the kind before the event, the reverse of HookCall. Both are strings, so swapped
    // arguments would still compile.
    HookCall call(const std::string& kind, const std::string& event) {
        return HookCall("claude", event, kind, "s-1", project.string());
    }
    hook::StateProbe probe() {
        // Captures the fixture and reads state when called, so a test may change state up to that
        // moment.
        return [this](std::string_view) -> std::optional<Json> { ++probes; return state; };
    }
    std::vector<quelt_local::store::Row> state_rows() {
        return store->db.query("SELECT * FROM actions WHERE hook = 'quelt-state' ORDER BY id");
    }
    test_support::TemporaryFolder work;
    fs::path project;
    std::optional<Json> state = Json{{"branch", "main"}, {"uncommitted", 2}};
    int probes = 0;
    const std::string aid = "local:claude-code:laptop:s-1";
};

TEST_F(StopRecord, AStopOutsideARepositoryRecordsItsFolderBlanksAndAll) {
    accepts(R"(["session_state"])");
    hook::Writer& write = open();
    hook::record_stop(call("stop", "Stop"), write, aid, "laptop", probe());
    EXPECT_EQ(store->meta("stop_seen:claude"), "1");
    const auto rows = state_rows();
    ASSERT_EQ(rows.size(), 1u);
    // Only the two folders made in SetUp are written in escaped form; the part above them is used
    // as it is.
    const std::string address = "file:laptop" + project.parent_path().parent_path().string() + "/My%20Projects/app";
    EXPECT_EQ(rows[0].text("resource"), address);
    EXPECT_EQ(rows[0].text("verb"), "list");
    EXPECT_EQ(rows[0].text("decision"), "allow");
    EXPECT_EQ(rows[0].text("summary"), "session state");
    EXPECT_EQ(support::parse_json(*rows[0].text("detail_json")),
              Json({{"phase", "stop"}, {"session_state", Json{{"branch", "main"}, {"uncommitted", 2}}}}));

    const auto queued = store->pending("event");
    ASSERT_EQ(queued.size(), 1u);
    const Json event = support::parse_json(*queued[0].text("body"));
    EXPECT_EQ(event["_m"], false);
    EXPECT_EQ(event["resource"], address);
    EXPECT_EQ(event["session_state"]["branch"], "main");
    EXPECT_FALSE(event.contains("turn"));  // no prompt yet
    // The id is built from the key, the word stop and the clock's text, so the test can work it
    // out again.
    EXPECT_EQ(event["event_id"], quelt_local::events::event_id({aid, "stop", support::float_repr(clock)}));
}

TEST_F(StopRecord, AnEmptyStateLeavesOnlyTheStopMark) {
    accepts(R"(["session_state"])");
    state = Json::object();
    hook::Writer& write = open();
    hook::record_stop(call("stop", "Stop"), write, aid, "laptop", probe());
    EXPECT_EQ(store->meta("stop_seen:claude"), "1");
    // An empty object counts as nothing to record, but the stop mark has to be set anyway, as it
    // is what ends the fallback.
    EXPECT_TRUE(state_rows().empty());
}

TEST_F(StopRecord, AStateOfOnlyATimeZoneGoesUpOnlyWhenTheServerTakesIt) {
    state = Json{{"tz", "Europe/Berlin"}};
    accepts(R"(["session_state"])");
    hook::Writer& write = open();
    hook::record_stop(call("stop", "Stop"), write, aid, "laptop", probe());
    EXPECT_EQ(state_rows().size(), 1u);
    // The server takes session_state but not its tz part, and nothing else is in the state. The
    // row is kept locally and no event is queued.
    EXPECT_TRUE(store->pending("event").empty());

    accepts(R"(["session_state", "session_state.tz"])");
    clock += 1;
    hook::record_stop(call("stop", "Stop"), write, aid, "laptop", probe());
    EXPECT_EQ(state_rows().size(), 2u);
    EXPECT_EQ(store->pending("event").size(), 1u);
}

TEST_F(StopRecord, TheFallbackTakesASnapshotEvery300Seconds) {
    accepts(R"(["session_state"])");
    hook::Writer& write = open();
    const HookCall after = call("post", "PostToolUse");
    hook::state_fallback(after, *store, write, aid, "laptop", probe());
    // At 299 seconds the probe is not even called; one second later, at exactly 300, the next
    // snapshot is due.
    clock += 299;
    hook::state_fallback(after, *store, write, aid, "laptop", probe());
    EXPECT_EQ(probes, 1);
    clock += 1;
    hook::state_fallback(after, *store, write, aid, "laptop", probe());
    EXPECT_EQ(probes, 2);
    const auto rows = state_rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(support::parse_json(*rows[1].text("event_json"))["action"], "list");
    EXPECT_EQ(support::parse_json(*rows[1].text("detail_json"))["phase"], "stop");
    // A snapshot must not set the stop mark, or the fallback would switch itself off after its
    // first one.
    EXPECT_FALSE(store->meta("stop_seen:claude"));
    EXPECT_EQ(store->pending("event").size(), 2u);
}

TEST_F(StopRecord, NoFallbackForHelpersAfterAStopOrWithoutSessionState) {
    accepts(R"(["session_state"])");
    hook::Writer& write = open();
    HookCall helper = call("post", "PostToolUse");
    helper.subagent = "agent-1";
    hook::state_fallback(helper, *store, write, aid, "laptop", probe());
    EXPECT_EQ(probes, 0);

    accepts(R"(["turn"])");
    hook::state_fallback(call("post", "PostToolUse"), *store, write, aid, "laptop", probe());
    EXPECT_EQ(probes, 0);
    // A call turned away because of the accepted list leaves no time mark, so it does not start
    // the 300 seconds.
    EXPECT_FALSE(store->meta("state_at:" + aid));

    accepts(R"(["session_state"])");
    // The stop belongs to another session, but its mark is kept per agent. The one probe counted
    // is made by record_stop itself.
    hook::record_stop(call("stop", "Stop"), write, "local:claude-code:laptop:other", "laptop", probe());
    EXPECT_EQ(probes, 1);
    hook::state_fallback(call("post", "PostToolUse"), *store, write, aid, "laptop", probe());
    EXPECT_EQ(probes, 1);  // the agent sends stop events: every session of it is done with the fallback
}

}  // namespace
