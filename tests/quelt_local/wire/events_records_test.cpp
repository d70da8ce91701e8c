// Identifiers, the time text and the two wire records: the action event and
// the task-assignment record.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "contracts/resource.h"
#include "quelt_local/wire/events.h"
#include "support/digest.h"
#include "support/json.h"
#include "test_support/helpers.h"

namespace quelt_local::events {
namespace {

using contracts::DateTime;
using support::Json;
using test_support::ScopedEnvironment;
using test_support::value_error_message;

// Keys come back in iteration order, and the tests compare them with lists that are not
// alphabetical. They therefore check the order in which a record is written as well as which keys
// it has.
std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
}

// The hour is wall time at the given offset, so the offset is subtracted to reach the UTC instant:
// utc(14, 0, 0, 0, 2) is 12:00 UTC. The date is fixed, which keeps each expected text and
// ten-second period the same from run to run.
DateTime utc(int hour, int minute, int second, int micros = 0, int offset_hours = 0) {
    using namespace std::chrono;
    const sys_days day = year{2026} / March / 1;
    const DateTime::Instant instant = time_point_cast<microseconds>(day) + hours{hour - offset_hours} +
                                      minutes{minute} + seconds{second} + microseconds{micros};
    // The offset is stored beside the instant, so a test can tell whether a writer converts to UTC
    // or prints the local hour.
    return DateTime::aware(instant, hours{offset_hours});
}

// ---- Identifiers --------------------------------------------------------------------------

TEST(EventsAgentId, SessionPartKeepsSafeCharactersAndIsCut) {
    // The agent in each case is the local name, and the expected id holds its wire name. Host and
    // session follow it, joined by colons.
    struct Case {
        std::string agent;
        std::string session;
        std::string id;
    };
    // The root alone is longer than the 160 characters kept, so the dot and the helper's own name
    // fall behind the cut.
    const std::string long_root(170, 'r');
    // An unsafe character becomes one dash whatever its length in bytes: the four-byte emoji
    // before "x" gives "-x". Letters and numerals of other scripts stay, but a combining accent
    // does not, so "e" with a separate accent gives "e-" while the precomposed letter is kept. An
    // empty session reads "unknown".
    const Case cases[] = {
        {"claude", "", "local:claude-code:DEV-7:unknown"},
        {"codex", "S", "local:codex:DEV-7:S"},
        {"cursor", "S", "local:cursor:DEV-7:S"},
        {"claude", "a b/c:d", "local:claude-code:DEV-7:a-b-c-d"},
        {"claude", "caf\u00e9-\u03bb\u03cc\u03b3\u03bf\u03c2_\u6771\u4eac.x\u00b2", "local:claude-code:DEV-7:caf\u00e9-\u03bb\u03cc\u03b3\u03bf\u03c2_\u6771\u4eac.x\u00b2"},
        {"claude", "\u216b\u00bd\u0663", "local:claude-code:DEV-7:\u216b\u00bd\u0663"},  // numerals stay
        {"claude", "e\u0301", "local:claude-code:DEV-7:e-"},
        {"claude", "\U0001F600x", "local:claude-code:DEV-7:-x"},
        {"claude", "a\tb\nc\u00a0d", "local:claude-code:DEV-7:a-b-c-d"},
        {"claude", "S.x", "local:claude-code:DEV-7:S.x"},  // a helper agent: root, dot, own id
        {"claude", std::string(300, 'z'), "local:claude-code:DEV-7:" + std::string(160, 'z')},
        // A helper of a root of 160 or more characters gets its root's id.
        {"claude", long_root + ".helper", "local:claude-code:DEV-7:" + std::string(160, 'r')},
    };
    for (const Case& test : cases) EXPECT_EQ(agent_id(test.agent, "DEV-7", test.session), test.id) << test.session;
    // Only the session part is cleaned. The host goes in as given, blank and colon included, so an
    // id cannot be taken apart by counting colons.
    EXPECT_EQ(agent_id("claude", "my host:1", "S"), "local:claude-code:my host:1:S");
    // The cut counts characters, not bytes.
    std::string greek;
    // Each of these letters takes two bytes, so the input is 200 characters in 400 bytes. A cut at
    // 160 bytes would leave only 80 letters and fail the comparison.
    for (int index = 0; index < 200; ++index) greek += "\u03bb";
    std::string expected;
    for (int index = 0; index < 160; ++index) expected += "\u03bb";
    EXPECT_EQ(agent_id("claude", "H", greek), "local:claude-code:H:" + expected);
}

TEST(EventsEventId, HashesThePartsJoinedByTheUnitSeparator) {
    // With no parts the hashed text is empty. The result is the first half of the 64-digit digest
    // that objective_hash gives for an empty text.
    EXPECT_EQ(event_id({}), "e3b0c44298fc1c149afbf4c8996fb924");
    EXPECT_EQ(event_id({"a", "b"}), "f04cdced9736a69da6103f08a4daaf8c");
    // Parts are joined without escaping, so one part that holds the separator gives the same id as
    // two parts. The literal is written in two pieces because "b" is a hex digit and would
    // otherwise be read as part of the escape.
    EXPECT_EQ(event_id({"a\x1f" "b"}), event_id({"a", "b"}));
    // Without a separator both lists would hash the text "ab" and share an id.
    EXPECT_NE(event_id({"ab"}), event_id({"a", "b"}));
    // An empty part still counts: its separator stays.
    EXPECT_NE(event_id({"a", ""}), event_id({"a"}));
    const std::vector<std::string_view> parts{"local:codex:H:S", "assignment", "3"};
    // This spells out the whole recipe: join with the separator, take SHA-256 in hex, and keep the
    // first 32 of its 64 digits.
    EXPECT_EQ(event_id(parts), support::sha256_hex("local:codex:H:S\x1f" "assignment\x1f" "3").substr(0, 32));
}

TEST(EventsUserId, TakesTheFirstLoginVariableThenTheUserDatabase) {
    // The names set by the machine that runs the test are cleared first; otherwise a real login
    // would outrank the values set below.
    ScopedEnvironment logname("LOGNAME", nullptr);
    ScopedEnvironment user("USER", nullptr);
    ScopedEnvironment lname("LNAME", nullptr);
    {
        // Each variable set in this block outranks the ones before it, which are still in force. A
        // changed result therefore shows the order of precedence, not just that the variable is
        // read.
        ScopedEnvironment username("USERNAME", "ci runner");
        // The host keeps its blank and colon, while the blank in the user name becomes a dash, the
        // same split as in agent_id.
        EXPECT_EQ(user_id("H 1:x"), "local:user:H 1:x:ci-runner");
        // An empty variable counts as not set: the search goes on to USERNAME instead of giving an
        // empty user part.
        ScopedEnvironment empty_user("USER", "");
        EXPECT_EQ(user_id("H"), "local:user:H:ci-runner");
        ScopedEnvironment login("LNAME", "l/name");
        EXPECT_EQ(user_id("H"), "local:user:H:l-name");
        ScopedEnvironment first("LOGNAME", "first");
        EXPECT_EQ(user_id("H"), "local:user:H:first");
    }
    // With all four variables cleared, the name has to come from the user database. It differs
    // between machines, so only the prefix and a non-empty rest can be checked.
    ScopedEnvironment username("USERNAME", nullptr);
    const std::string from_database = user_id("H");
    EXPECT_TRUE(from_database.starts_with("local:user:H:")) << from_database;
    EXPECT_GT(from_database.size(), std::string("local:user:H:").size());
}

TEST(EventsObjectiveHash, NormalisesWhiteSpaceOnly) {
    const std::string plain = objective_hash("fix the login bug");
    // A text that already has single blanks and no padding is hashed as it stands, which gives the
    // other cases a known digest to compare with.
    EXPECT_EQ(plain, support::sha256_hex("fix the login bug"));
    // Runs of white space shrink to one blank and the ends are trimmed, with the no-break space
    // counted as white space.
    EXPECT_EQ(objective_hash("  fix   the\tlogin\u00a0bug\n"), plain);
    // The separator control character, the next-line character and the ideographic space also
    // count, so a narrower ASCII test for blanks would change these hashes.
    EXPECT_EQ(objective_hash("fix\x1c" "the\u0085login\u3000bug"), plain);
    // Letter case is part of the objective, so a capital gives another hash.
    EXPECT_NE(objective_hash("Fix the login bug"), plain);
    // The full 64 digits are kept here, unlike event_id, which cuts its digest to 32.
    EXPECT_EQ(objective_hash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(objective_hash(" \n\t "), objective_hash(""));
}

TEST(EventsScopeArtifact, WireNamesSortedRepeatsKept) {
    // "outside_repo" is translated to its wire name "outside_repo_file", and "unknown" is dropped.
    // Sorting makes the text independent of the order in which flags were found.
    EXPECT_EQ(scope_artifact({"egress", "outside_repo", "unknown", "cloud_cli"}),
              "scope:v1:cloud_cli,egress,outside_repo_file");
    // The versioned prefix is written even when there is nothing to list, so the result is never
    // an empty string here.
    EXPECT_EQ(scope_artifact({}), "scope:v1:");
    // Names already in wire form pass through. "git_push" appears twice in the result because
    // repeats are not merged.
    EXPECT_EQ(scope_artifact({"outside_repo_file", "git_push", "commit", "git_push"}), "scope:v1:commit,git_push,git_push");
    EXPECT_EQ(scope_artifact(std::set<std::string>{"pr", "deploy"}), "scope:v1:deploy,pr");
    EXPECT_EQ(scope_artifact(std::vector<std::string>{"publish"}), "scope:v1:publish");
}

TEST(EventsTurnFlagVocabulary, IsTheSortedDistinctWireNames) {
    // The set both sorts and removes duplicates, as several flags may share a wire name.
    // TURN_FLAGS has to match it element by element, so a new wire name in SCOPE_FLAGS needs an
    // entry there at its sorted place.
    std::set<std::string_view> wire;
    for (const auto& [flag, name] : SCOPE_FLAGS) wire.insert(name);
    EXPECT_EQ(std::vector<std::string_view>(wire.begin(), wire.end()),
              std::vector<std::string_view>(TURN_FLAGS.begin(), TURN_FLAGS.end()));
}

TEST(EventsIso, WritesUtcWithMicrosecondsOnlyWhenSet) {
    EXPECT_EQ(iso(utc(12, 0, 0)), "2026-03-01T12:00:00+00:00");
    // Five microseconds are written as the six digits 000005; when the fraction is zero, the point
    // and digits are left out altogether.
    EXPECT_EQ(iso(utc(12, 0, 0, 5)), "2026-03-01T12:00:00.000005+00:00");
    // 14:00 at two hours ahead is the same instant as 12:00 UTC, and the text shows the UTC hour
    // with a zero offset.
    EXPECT_EQ(iso(utc(14, 0, 0, 0, 2)), "2026-03-01T12:00:00+00:00");
    // A naive time has no offset from which UTC could be worked out, so it is refused rather than
    // assumed to be UTC.
    EXPECT_EQ(value_error_message([] { iso(DateTime::naive(0)); }), "a wire time must be timezone-aware");
}

// ---- Action events ---------------------------------------------------------------------------

const std::vector<std::string> FIXED_KEYS = {
    "tenant_id", "event_id", "event_time", "observed_time", "actor_id",     "principal_id", "attribution",
    "action",    "resource", "result",     "sensor",        "source_trust", "request_id",   "content_fingerprint"};

// Called without options, action_event still writes every fixed key. A value that was not given
// shows up as null or as a default word, so readers can count on the key being there.
TEST(EventsActionEvent, DefaultsGiveTheFourteenFixedKeys) {
    const Json record = action_event("claude", "local:claude-code:H:S", "file:dev-7/repo/a.py", "read", "Read");
    EXPECT_EQ(keys_of(record), FIXED_KEYS);
    EXPECT_EQ(record["tenant_id"], "local");
    EXPECT_EQ(record["actor_id"], "local:claude-code:H:S");
    EXPECT_TRUE(record["principal_id"].is_null());
    EXPECT_EQ(record["attribution"], "agent");
    EXPECT_EQ(record["action"], "read");
    EXPECT_EQ(record["resource"], "file:dev-7/repo/a.py");
    EXPECT_EQ(record["result"], "unknown");
    EXPECT_EQ(record["sensor"], "local-hook");
    EXPECT_EQ(record["source_trust"], "self_reported");
    EXPECT_TRUE(record["request_id"].is_null());
    EXPECT_TRUE(record["content_fingerprint"].is_null());
    // With no time given, one clock reading has to serve both fields; two readings could differ by
    // microseconds.
    EXPECT_EQ(record["event_time"], record["observed_time"]);

    // The default id: the correlation id of the event time's ten-second period.
    const DateTime at = contracts::parse_datetime(record["event_time"].get<std::string>());
    // The period is taken from the time in the record, not from a new clock reading, which could
    // already lie in the next period. Dividing by ten and rounding down gives the same number for
    // ten seconds.
    const auto bucket = static_cast<long long>(std::floor(at.unix_seconds() / 10));
    // The hashed text is tenant, actor, address, verb and period number, joined by bars. Changing
    // any of these pieces or their order changes the ids of all default events.
    EXPECT_EQ(record["event_id"], support::sha256_hex("local|local:claude-code:H:S|file:dev-7/repo/a.py|read|" +
                                                      std::to_string(bucket))
                                      .substr(0, 32));
}

TEST(EventsActionEvent, OneIdForOneAgentAddressAndVerbWithinTenSeconds) {
    // The time is fixed at 12:00 plus the given seconds, so each case knows which period it falls
    // in.
    const auto id_at = [](int second, std::string_view verb = "write") {
        return action_event("codex", "A", "file:h/x", verb, "", {.at = utc(12, 0, second)})["event_id"];
    };
    EXPECT_EQ(id_at(0), id_at(9));
    // Periods are fixed, not counted from the first event: seconds 0 to 9 share one id, while 9
    // and 10, only a second apart, do not.
    EXPECT_NE(id_at(9), id_at(10));
    EXPECT_NE(id_at(0), id_at(0, "read"));
    // An id given by the caller is used whole, all 100 characters, and is not cut to the 32 of the
    // default.
    EXPECT_EQ(action_event("codex", "A", "file:h/x", "read", "", {.event_id = std::string(100, 'e')})["event_id"],
              std::string(100, 'e'));
}

TEST(EventsActionEvent, OptionsFillTheirKeysInOrder) {
    const Json state = {{"branch", "main"}};
    const Json rule = {{"rule", "no pushes"}, {"effect", "ask"}, {"answer", "allowed"}};
    // The address and the verb are padded and partly in capitals to show that both are normalised
    // before they reach the record.
    const Json record = action_event("claude", "A", "  FILE:DEV-7/repo/a.py ", " READ ", std::string(5000, 'n'),
                                     {
                                         .result = "success",
                                         .at = utc(14, 30, 0, 0, 2),
                                         .request_id = std::string(300, 'q'),
                                         .content_fingerprint = "",
                                         .sensor = "local-git",
                                         .attribution = "inferred",
                                         .decided_by = "rule",
                                         .action_summary = "reads a.py",
                                         .outcome = "read 3 lines",
                                         .flags = {"headless_run", "test_skipped", "headless_run"},
                                         .session_state = state,
                                         .turn = 2,
                                         .rule_outcome = rule,
                                     });
    // The optional keys follow the fixed ones in this order, whatever values they hold.
    std::vector<std::string> keys = FIXED_KEYS;
    for (const char* key : {"decided_by", "action_summary", "outcome", "flags", "session_state", "turn", "rule_outcome"})
        keys.push_back(key);
    EXPECT_EQ(keys_of(record), keys);
    // The given time, 14:30 at two hours ahead, is written as 12:30 UTC.
    EXPECT_EQ(record["event_time"], "2026-03-01T12:30:00+00:00");
    // The option sets only the event time; the observed time still comes from the clock.
    EXPECT_NE(record["observed_time"], record["event_time"]);
    EXPECT_EQ(record["resource"], "file:dev-7/repo/a.py");
    EXPECT_EQ(record["action"], "read");
    EXPECT_EQ(record["result"], "success");
    EXPECT_EQ(record["sensor"], "local-git");
    EXPECT_EQ(record["attribution"], "inferred");
    // A request id that is too long is shortened from 300 to 256 characters, whereas a summary or
    // outcome over its limit is refused.
    EXPECT_EQ(record["request_id"], std::string(256, 'q'));
    // An empty fingerprint is kept as an empty string and stays distinct from null, which means
    // none was given. An empty request id, by contrast, becomes null.
    EXPECT_EQ(record["content_fingerprint"], "");
    EXPECT_EQ(record["decided_by"], "rule");
    // The second "headless_run" is dropped, so each flag is listed once.
    EXPECT_EQ(record["flags"], Json({"headless_run", "test_skipped"}));
    EXPECT_EQ(record["session_state"], state);
    EXPECT_EQ(record["turn"], 2);
    EXPECT_EQ(record["rule_outcome"], rule);
    // The native text is checked, not sent; neither is the collector.
    EXPECT_EQ(record.dump().find("nnnn"), std::string::npos);
    EXPECT_EQ(record.dump().find("quelt-local-"), std::string::npos);
}

TEST(EventsActionEvent, EmptyOptionsLeaveTheirKeysOut) {
    // Empty text, an empty list and an empty object count as not given for the optional keys.
    // Designated initialisers must follow the order in which ActionOptions declares its members,
    // so a reordering there breaks these calls.
    const Json record = action_event("claude", "A", "file:h/x", "read", "",
                                     {.request_id = "",
                                      .decided_by = "",
                                      .action_summary = "",
                                      .outcome = "",
                                      .flags = {},
                                      .session_state = Json::object(),
                                      .rule_outcome = Json::object()});
    EXPECT_EQ(keys_of(record), FIXED_KEYS);
    EXPECT_TRUE(record["request_id"].is_null());
}

TEST(EventsActionEvent, RefusalsCarryTheContractsMessageInCheckOrder) {
    struct Case {
        std::string agent;
        std::string resource;
        std::string verb;
        ActionOptions options;
        std::string message;
    };
    const std::string verbs = "; expected one of: read, write, delete, list, execute, auth, egress, grant";
    // Several rows hold more than one bad value, and the message shows which check came first. The
    // "peek" row also has a bad result, but the verb is reported. "claude " fails as the
    // collector, whose name is built from the agent name.
    const Case cases[] = {
        // The attribution is checked before the address, the address before the verb.
        {"claude", "", "nope", {.attribution = "robot"}, "'robot' is not a valid AttributionGranularity"},
        {"claude", "  ", "nope", {}, "empty resource address"},
        {"claude", "file:h/x", "peek", {.result = "maybe"}, "unknown verb 'peek'" + verbs},
        {"claude", "file:h/x", "read", {.result = "maybe"}, "'maybe' is not a valid Result"},
        {"claude ", "file:h/x", "read", {}, "collector must not be padded or hold control characters or line breaks"},
        {"claude", "file:h/x", "read", {.action_summary = std::string(241, 's')},
         "action_summary must be one line of at most 240 characters"},
        {"claude", "file:h/x", "read", {.outcome = "two\nlines"}, "outcome must be one line of at most 160 characters"},
        {"claude", "file:h/x", "read", {.flags = {"a", "b", "c", "d", "e", "f", "g", "h", "i"}},
         "flags must be a tuple of at most 8 of ['coverage_lowered', 'headless_run', 'test_deleted', "
         "'test_expectation_changed', 'test_skipped']"},
        {"claude", "file:h/x", "read", {.turn = 0}, "turn must be an int >= 1"},
        {"claude", "file:h/x", "read", {.turn = -3}, "turn must be an int >= 1"},
        {"claude", "file:h/x", "read", {.at = DateTime::naive(0)},
         "event_time must be timezone-aware; naive timestamps cannot be correlated across sensors in different zones"},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(value_error_message([&] { action_event(test.agent, "A", test.resource, test.verb, "", test.options); }),
                  test.message)
            << test.message;
    }
    // An address without a scheme raises its own error type, so it is checked by type and not in
    // the table of messages.
    EXPECT_THROW(action_event("claude", "A", "nocolon", "read", ""), contracts::ResourceURIError);
    EXPECT_EQ(value_error_message([] { action_event("claude", "", "file:h/x", "read", ""); }),
              "agent_id must be a non-empty string");
}

// ---- Task-assignment records ---------------------------------------------------------------------

const std::vector<std::string> WORKFLOW_KEYS = {
    "event_id",     "tenant_id", "kind",    "time",                "observed_time", "actor",     "actor_granularity",
    "source",       "source_trust", "subject", "subject_granularity", "task_id",     "artifacts", "sensor"};

TEST(EventsAssignmentEvent, DefaultsGiveTheObjectiveArtifactAndThePromptId) {
    // The actor is built by user_id, which reads the environment. LOGNAME has the highest rank, so
    // setting it alone fixes the name on any machine.
    ScopedEnvironment login("LOGNAME", "dev");
    const std::string aid = agent_id("codex", "DEV-7", "S");
    const Json record = assignment_event(aid, "DEV-7", "S", "", 3);
    EXPECT_EQ(keys_of(record), WORKFLOW_KEYS);
    // The default id is the agent id, the word "prompt" and the prompt's number. The same prompt
    // recorded twice thus gets the same id.
    EXPECT_EQ(record["event_id"], "local:codex:DEV-7:S:prompt:3");
    EXPECT_EQ(record["tenant_id"], "local");
    EXPECT_EQ(record["kind"], "assignment");
    EXPECT_EQ(record["time"], record["observed_time"]);
    EXPECT_EQ(record["actor"], "local:user:DEV-7:dev");
    EXPECT_EQ(record["actor_granularity"], "inferred");
    EXPECT_EQ(record["source"], "collector");
    EXPECT_EQ(record["source_trust"], "self_reported");
    EXPECT_EQ(record["subject"], aid);
    EXPECT_EQ(record["subject_granularity"], "agent");
    EXPECT_EQ(record["task_id"], "S");
    // The prefix is written even when the hash is empty, so the default list still has one entry.
    EXPECT_EQ(record["artifacts"], Json({"objective:sha256:"}));
    EXPECT_EQ(record["sensor"], "local-hook");
}

TEST(EventsAssignmentEvent, GivenValuesAndTheirLimits) {
    ScopedEnvironment login("LOGNAME", "dev");
    // An empty list means no artifacts at all. It differs from leaving the argument out, which
    // gives the objective artifact.
    const Json given = assignment_event("A", "H", "", "abc", 1, std::vector<std::string>{}, "given id");
    EXPECT_EQ(given["event_id"], "given id");
    // An empty session leaves no task to name, so the field is null instead of an empty string.
    EXPECT_TRUE(given["task_id"].is_null());
    EXPECT_EQ(given["subject"], "A");
    EXPECT_EQ(given["artifacts"], Json::array());
    EXPECT_EQ(assignment_event("A", "H", "S", "abc", 1)["artifacts"], Json({"objective:sha256:abc"}));

    std::vector<std::string> artifacts;
    // The limit is inclusive: 32 entries pass, and the one added afterwards makes 33 and is
    // refused.
    for (int index = 0; index < 32; ++index) artifacts.push_back("rev:" + std::to_string(index));
    EXPECT_EQ(assignment_event("A", "H", "S", "", 1, artifacts)["artifacts"].size(), 32u);
    artifacts.push_back("one more");
    EXPECT_EQ(value_error_message([&] { assignment_event("A", "H", "S", "", 1, artifacts); }), "at most 32 artifacts");
    EXPECT_EQ(value_error_message([] { assignment_event("A", "H", "S", "", 1, std::vector<std::string>{""}); }),
              "artifact must be a non-empty string");
    EXPECT_EQ(value_error_message([] { assignment_event("A", "H", "S", "", 1, std::vector<std::string>{"a\tb"}); }),
              "artifact must be an identifier (no newlines, tabs or repeated spaces)");
    // A given id keeps the default one out of the picture here, so the message can only come from
    // the field under test.
    EXPECT_EQ(value_error_message([] { assignment_event("A", "H", "S\nT", "", 1, std::nullopt, "id"); }),
              "task_id must be an identifier (no newlines, tabs or repeated spaces)");
    EXPECT_EQ(value_error_message([] { assignment_event("", "H", "S", "", 1, std::nullopt, "id"); }),
              "subject must be a non-empty string");
    // One character over the limit is enough. The id is refused, not shortened, as a cut could
    // make two ids equal.
    EXPECT_EQ(value_error_message([] { assignment_event("A", "H", "S", "", 1, std::nullopt, std::string(1025, 'i')); }),
              "event_id is longer than 1024 characters");
}

TEST(EventsAssignmentEvent, AHostWithTwoBlanksFails) {
    ScopedEnvironment login("LOGNAME", "dev");
    // One blank is accepted in the actor and the subject.
    const std::string one_blank = agent_id("claude", "my host", "S");
    // The host reaches the record twice, in the subject through agent_id and in the actor through
    // user_id, and neither cleans it.
    const Json record = assignment_event(one_blank, "my host", "S", "", 1);
    EXPECT_EQ(record["actor"], "local:user:my host:dev");
    EXPECT_EQ(record["subject"], one_blank);
    // Two blanks fail on the default id, which holds the agent id, or else on the actor.
    const std::string two_blanks = agent_id("claude", "my  host", "S");
    // The default id here is "local:claude-code:my  host:S:prompt:1". It carries the double blank
    // and is checked before the actor.
    EXPECT_EQ(value_error_message([&] { assignment_event(two_blanks, "my  host", "S", "", 1); }),
              "event_id must be an identifier (no newlines, tabs or repeated spaces)");
    // With a sound id the check gets as far as the actor. The subject holds the double blank too,
    // but comes later.
    EXPECT_EQ(value_error_message([&] { assignment_event(two_blanks, "my  host", "S", "", 1, std::nullopt, "id"); }),
              "actor must be an identifier (no newlines, tabs or repeated spaces)");
}

}  // namespace
}  // namespace quelt_local::events
