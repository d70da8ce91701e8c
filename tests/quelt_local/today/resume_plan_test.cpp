// The resume plan: agent kinds, home folders, the agents' resume commands and
// the notes that stand in the way.

#include "quelt_local/today/resume_plan.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/json.h"
#include "test_support/helpers.h"

namespace quelt_local::resume {
namespace {

using Argv = std::optional<std::vector<std::string>>;

// A fixed present, handed to plan() as an argument, so that the age limits can be tested to the
// second without the real clock.
constexpr double NOW = 1'700'000'000;
constexpr double DAY = 86400;

class ResumePlan : public ::testing::Test {
protected:
    // Fixes the home folder for each test, since the expected "~" forms depend on HOME and not on
    // the machine's user.
    test_support::ScopedEnvironment home{"HOME", "/home/dev"};

    // A record with nothing in its way: not running, no parent, last active two days ago and so
    // well inside the seven-day limit. Tests change single fields to bring out one note at a time.
    static Json session(const std::string& agent, const std::string& id, const std::string& cwd = "/srv/app") {
        return Json{{"agent", agent}, {"session_id", id}, {"cwd", cwd}, {"parent", nullptr},
                    {"running", false}, {"started", NOW - 3 * DAY}, {"last", NOW - 2 * DAY}};
    }
};

TEST_F(ResumePlan, WorkedExample) {
    const Plan planned = plan(session("claude-code", "7f3a-91c2-b8e0-44d1", "/home/dev/my app"), false, NOW);
    // The tilde stays outside the quotes because a shell doesn't expand it inside them. The short
    // command takes the first 8 characters of the id, "7f3a-91c", while the agent's own command
    // needs the whole id.
    EXPECT_EQ(planned, (Plan{Argv({"claude", "--resume", "7f3a-91c2-b8e0-44d1"}), "/home/dev/my app",
                             "cd ~/'my app' && claude --resume 7f3a-91c2-b8e0-44d1", "quelt resume 7f3a-91c",
                             std::nullopt}));
}

TEST_F(ResumePlan, Kinds) {
    // Names are matched without regard to case, and variants such as "claude-desktop" map to the
    // same kind. Unknown names and values that aren't text give an empty kind rather than an
    // error.
    EXPECT_EQ(kind("Claude"), CLAUDE_CODE);
    EXPECT_EQ(kind("claude-desktop"), CLAUDE_CODE);
    EXPECT_EQ(kind("CODEX"), CODEX);
    EXPECT_EQ(kind("cursor-agent"), CURSOR);
    EXPECT_EQ(kind("aider"), "");
    EXPECT_EQ(kind(nullptr), "");
    EXPECT_EQ(kind(false), "");
}

TEST_F(ResumePlan, ArgumentLists) {
    EXPECT_EQ(argv_for("codex", "abc"), Argv({"codex", "resume", "abc"}));
    EXPECT_EQ(argv_for("codex", "abc", true), Argv({"codex", "fork", "abc"}));
    // The agents fork differently: claude keeps --resume and takes an extra flag at the end, while
    // codex swaps its subcommand from resume to fork.
    EXPECT_EQ(argv_for("claude", "abc", true), Argv({"claude", "--resume", "abc", "--fork-session"}));
    EXPECT_EQ(argv_for("cursor", "abc"), std::nullopt);
    EXPECT_EQ(argv_for("aider", "abc"), std::nullopt);
    // 128 characters is the longest id accepted; the list below refuses 129.
    EXPECT_EQ(argv_for("codex", std::string(128, 'a')), Argv({"codex", "resume", std::string(128, 'a')}));
    EXPECT_EQ(argv_for("codex", "a1._:-Z"), Argv({"codex", "resume", "a1._:-Z"}));
    // Ids that must not reach a command line. A leading dash could be taken for an option; blanks,
    // slashes, newlines and non-ASCII letters are outside the allowed set, and the word "unknown"
    // is not an id. A dot or dash is fine later in the id, as the line above shows.
    for (const std::string& id : {std::string("unknown"), std::string(""), std::string("-abc"), std::string(".abc"),
                                 std::string("a b"), std::string("a/b"), std::string(129, 'a'), std::string("a\nb"),
                                 std::string("\u00e9t\u00e9")})
        EXPECT_EQ(argv_for("codex", id), std::nullopt) << id;
}

TEST_F(ResumePlan, Notes) {
    // Without a way to resume, the plan has no argument list and no commands but still carries the
    // folder, which a caller can show.
    EXPECT_EQ(plan(session("cursor", "abc"), false, NOW),
              (Plan{std::nullopt, "/srv/app", std::nullopt, std::nullopt, "cursor"}));
    EXPECT_EQ(plan(session("codex", std::string(129, 'a')), false, NOW).note, "unknown");
    EXPECT_EQ(plan(session("aider", "abc"), false, NOW).note, "unknown");
    EXPECT_EQ(plan(Json::object(), false, NOW), (Plan{std::nullopt, "", std::nullopt, std::nullopt, "unknown"}));

    Json last_week = session("codex", "abc");
    // The limit is exclusive: exactly seven days gives no note, and one second more gives "old".
    last_week["last"] = NOW - 7 * DAY;
    EXPECT_EQ(plan(last_week, false, NOW).note, std::nullopt);
    last_week["last"] = NOW - 7 * DAY - 1;
    EXPECT_EQ(plan(last_week, false, NOW).note, "old");

    // This session is both running and old, which shows the order: running comes first. A fork
    // doesn't disturb the open conversation, so that note falls away and "old" appears.
    Json running = last_week;
    running["running"] = true;
    EXPECT_EQ(plan(running, false, NOW).note, "running");
    EXPECT_EQ(plan(running, true, NOW).note, "old");
    // An unknown last activity can't be judged, so it gives no note.
    last_week["last"] = nullptr;
    EXPECT_EQ(plan(last_week, false, NOW).note, std::nullopt);
}

TEST_F(ResumePlan, HelperAgentIsPlannedForItsParent) {
    Json helper = session("claude-code", "parent-id.helper");
    helper["parent"] = "local:claude-code:laptop:parent-id";
    // The parent's record supplies the id, folder and running state. Its id differs from the one
    // in the helper's key, so the expected command proves which record was used.
    helper["parent_info"] = session("claude-code", "parent-id-0001", "/home/dev");
    const Plan planned = plan(helper, false, NOW);
    EXPECT_EQ(planned, (Plan{Argv({"claude", "--resume", "parent-id-0001"}), "/home/dev",
                             "cd ~ && claude --resume parent-id-0001", "quelt resume parent-i", "subagent"}));

    // The parent's running state outranks the "subagent" note. With a fork the note returns to
    // "subagent", and the fork flag is added to the parent's command.
    helper["parent_info"]["running"] = true;
    EXPECT_EQ(plan(helper, false, NOW).note, "running");
    EXPECT_EQ(plan(helper, true, NOW).note, "subagent");
    EXPECT_EQ(plan(helper, true, NOW).argv, Argv({"claude", "--resume", "parent-id-0001", "--fork-session"}));

    // Without parent info the helper's own record is planned.
    helper.erase("parent_info");
    EXPECT_EQ(plan(helper, false, NOW).command, "cd /srv/app && claude --resume parent-id.helper");
}

TEST_F(ResumePlan, Folders) {
    EXPECT_EQ(home_short("/home/dev"), "~");
    EXPECT_EQ(home_short("/home/dev/x"), "~/x");
    // Sharing the leading letters of the home folder is not enough: the match has to end at a
    // slash or at the end of the path.
    EXPECT_EQ(home_short("/home/developer"), "/home/developer");
    EXPECT_EQ(home_short(nullptr), "");
    EXPECT_EQ(quote_folder("/home/dev"), "~");
    EXPECT_EQ(quote_folder("/home/dev/a b"), "~/'a b'");
    // A single quote can't stand inside single quotes, so the quoting is closed, the quote is
    // added in double quotes, and the quoting is opened again.
    EXPECT_EQ(quote_folder("/srv/team's"), R"('/srv/team'"'"'s')");
    EXPECT_EQ(quote_folder(""), "''");
    // With an empty folder the cd part is left out altogether, rather than written as cd ''.
    EXPECT_EQ(plan(session("codex", "abc", ""), false, NOW).command, "codex resume abc");
    {
        // Overrides the fixture's HOME within this block. With the root as home, every absolute
        // path would lie under it, so paths are not shortened.
        test_support::ScopedEnvironment root_home("HOME", "/");
        EXPECT_EQ(home_short("/srv"), "/srv");
    }
}

}  // namespace
}  // namespace quelt_local::resume
