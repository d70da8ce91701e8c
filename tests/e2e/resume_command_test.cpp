// `quelt resume` through the built binary, on seeded local.db files, with a
// temporary home and data folder, TZ set to a zone where the test runs at
// midday (so that "today" holds every session it seeds) and stand-ins for
// `claude` and `codex` first on PATH; a loopback HTTPS server stands in for
// Quelt's server.

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "quelt_local/store/store.h"
#include "support/json.h"
#include "test_support/helpers.h"
#include "test_support/servers.h"

namespace {

namespace fs = std::filesystem;
using support::Json;
using test_support::RunResult;

// The last segment of both keys is the session id that `seed` gets separately. The agent column
// holds the short name, so a key with "claude-code" goes with agent "claude".
const std::string CLAUDE_KEY = "local:claude-code:laptop:7f3a-91c2-b8e0-44d1";
const std::string CODEX_KEY = "local:codex:laptop:c0de-5e55-1000";
// Expected on stderr right after the "Reopening" line when a session is launched without --fork.
// The refusals compare the full text, so this notice must not appear in them.
const std::string TWO_COPIES =
    "If this conversation is still open in another window, close it first, or add --fork to start a copy: two copies "
    "of one conversation overwrite each other.\n";

class ResumeCommand : public ::testing::Test {
protected:
    // The path members are already set when this body runs, because their initialisers come first.
    // One folder name has a space so that the printed command has something to quote.
    ResumeCommand() {
        fs::create_directories(bin);
        fs::create_directories(data);
        fs::create_directories(home / "my app");
        fs::create_directories(home / "api");
        for (const char* program : {"claude", "codex"}) {
            fs::path stub = bin / program;
            // The stub writes its name, its physical folder and its arguments to STUB_LOG,
            // replacing what an earlier run left. `pwd -P` resolves symbolic links, which is why
            // `home` is made canonical below: otherwise the folder lines could differ from the
            // expected paths.
            test_support::write_file(stub, "#!/bin/sh\n{ echo \"" + std::string(program) +
                                               "\"; pwd -P; for word in \"$@\"; do echo \"$word\"; done; } > \"$STUB_LOG\"\n");
            fs::permissions(stub, fs::perms::owner_all);
        }
    }

    // The local log, made by the store, with one session of the given agent.
    void seed(const std::string& key, const std::string& agent, const std::string& id, const fs::path& cwd,
              double last, const std::string& prompt = "a prompt") {
        quelt_local::store::Store store((data / "local.db").string());
        // The start lies 60 seconds and the prompt 30 seconds before `last`, so `last` stays the
        // newest time in the log and is what the tests steer by.
        store.db.execute(
            "INSERT INTO sessions (session_key, agent, session, cwd, parent, started, updated) VALUES (?,?,?,?,?,?,?)",
            {key, agent, id, cwd.string(), {}, last - 60, last});
        store.db.execute("INSERT INTO prompts (session_key, ts, prompt, objective_hash) VALUES (?,?,?,?)",
                         {key, last - 30, prompt, "hash"});
    }

    RunResult run(const std::vector<std::string>& arguments, std::vector<std::string> environment = {}) {
        // The stub folder comes first on PATH, so `claude` and `codex` resolve to the stubs even
        // on a machine that has the real programs. The system folders stay on PATH for the
        // `/bin/sh` scripts.
        environment.insert(environment.end(), {"HOME=" + home.string(), "QUELT_HOME=" + data.string(),
                                               "TZ=" + zone.name,
                                               "PATH=" + bin.string() + ":/usr/bin:/bin",
                                               "STUB_LOG=" + stub_log.string()});
        std::vector<std::string> argv{test_support::quelt_binary(), "resume"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return test_support::run_program(argv, "", environment);
    }

    // What the stand-in that ran saw: its name, its folder and its arguments, one a line.
    std::string stub_saw() const { return fs::exists(stub_log) ? test_support::read_file(stub_log) : ""; }

    // Shifts the time by the zone's offset and formats it as UTC, which gives the wall clock of
    // that zone without touching this process's own TZ. With an offset of 3600, a time of 11:00
    // UTC prints as 12:00.
    std::string clock_words(double ts) const {
        std::time_t seconds = static_cast<std::time_t>(ts) + zone.offset_seconds;
        std::tm parts{};
        ::gmtime_r(&seconds, &parts);
        char buffer[32];
        std::strftime(buffer, sizeof buffer, "%b %d %H:%M", &parts);
        return buffer;
    }

    // The order of these members matters, because each initialiser uses the ones above it:
    // `folder` gives `home`, `home` gives the other paths, and `now` gives `zone`.
    test_support::TemporaryFolder folder;
    fs::path home = fs::canonical(folder.path());
    fs::path data = home / "data";
    fs::path bin = home / "bin";
    fs::path stub_log = home / "stub.log";
    // Taken once per test, so the binary runs slightly later than this moment, and ages written as
    // `now - n` are lower bounds.
    double now = static_cast<double>(std::time(nullptr));
    test_support::MiddayZone zone = test_support::midday_zone(now);
};

TEST_F(ResumeCommand, RefusalsBeforeAnythingIsLogged) {
    RunResult nothing = run({"7f3a"});
    EXPECT_EQ(nothing.exit_code, 1);
    EXPECT_EQ(nothing.err, "quelt resume: nothing is logged on this laptop yet\n");

    // February 30 has the right form but is not a real day. It counts as a usage error with exit
    // code 2, where the missing log gave 1, and it is reported although nothing is logged.
    RunResult bad_date = run({"3", "--date", "2025-02-30"});
    EXPECT_EQ(bad_date.exit_code, 2);
    EXPECT_EQ(bad_date.err, "quelt resume: --date wants a real day as YYYY-MM-DD, not '2025-02-30'\n");
    // Neither refusal may leave a new, empty database behind.
    EXPECT_FALSE(fs::exists(data / "local.db"));
}

TEST_F(ResumeCommand, PrefixRefusals) {
    // The ids are chosen for the advice in the message. The last two share the nine characters
    // "abcd-two-" and part at the tenth, b against d, so 10 characters is the shortest length that
    // tells all three apart. The message itself shows the first 12 characters of each.
    for (const char* id : {"abcd-one-alpha", "abcd-two-bravo", "abcd-two-delta"})
        seed(std::string("local:claude-code:laptop:") + id, "claude", id, home / "my app", now - 86400);
    // The letter makes this an id prefix and not a number. No seeded id starts with it either, but
    // the length is what gets reported.
    RunResult short_target = run({"12a"});
    EXPECT_EQ(short_target.exit_code, 1);
    EXPECT_EQ(short_target.err, "quelt resume: '12a' is too short to pick a session: give at least 4 characters of its "
                                "id, or its number in `quelt today`\n");
    RunResult ambiguous = run({"abcd"});
    EXPECT_EQ(ambiguous.exit_code, 1);
    EXPECT_EQ(ambiguous.err, "quelt resume: 'abcd' matches 3 sessions (abcd-one-alp, abcd-two-bra, abcd-two-del); give "
                             "at least 10 characters of the id\n");
    // An absent log reads as an empty string, so this shows that no stub was launched.
    EXPECT_EQ(stub_saw(), "");
}

TEST_F(ResumeCommand, ReopensAClaudeCodeSessionInItsFolder) {
    seed(CLAUDE_KEY, "claude", "7f3a-91c2-b8e0-44d1", home / "my app", now - 2 * 86400);
    RunResult reopened = run({"7f3a"});
    EXPECT_EQ(reopened.exit_code, 0) << reopened.err;
    // The tilde stands outside the quotes, since a shell would not expand it inside them, and just
    // the part with the space is quoted.
    EXPECT_EQ(reopened.err, "Reopening 7f3a, Claude Code in ~/my app, with: cd ~/'my app' && claude --resume "
                            "7f3a-91c2-b8e0-44d1\n" + TWO_COPIES);
    // The stub's own folder shows that the command really ran in the session's folder, beyond
    // printing a `cd`.
    EXPECT_EQ(stub_saw(), "claude\n" + (home / "my app").string() + "\n--resume\n7f3a-91c2-b8e0-44d1\n");
}

TEST_F(ResumeCommand, RefusesASessionStillOpen) {
    // An age of 90 seconds shows as "1 min", rounded down, and leaves about 30 seconds for the
    // binary to start before the text would turn to 2 min.
    seed(CLAUDE_KEY, "claude", "7f3a-91c2-b8e0-44d1", home / "my app", now - 90);
    RunResult refused = run({"7f3a"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, "7f3a is still open: Claude Code in ~/my app, last active 1 min ago. Switch to its terminal, "
                           "or add --fork to start a copy (claude --fork-session).\n");
    EXPECT_EQ(stub_saw(), "");
}

TEST_F(ResumeCommand, NumberPickedOfflineByThisLaptopsOwnNumbering) {
    // No device file is written, so the number has to come from the local log. The Claude session
    // starts and ends before the Codex one, which makes Codex #2. Both were last active over 11
    // minutes ago and count as closed, unlike the 90 seconds of the test above.
    seed(CLAUDE_KEY, "claude", "7f3a-91c2-b8e0-44d1", home / "my app", now - 1100);
    seed(CODEX_KEY, "codex", "c0de-5e55-1000", home / "api", now - 700, "add the export button");
    RunResult reopened = run({"2"});
    EXPECT_EQ(reopened.exit_code, 0) << reopened.err;
    EXPECT_EQ(reopened.err, "Quelt couldn't be reached, so #2 is this laptop's own numbering. Picked: Codex in ~/api, "
                            "last active " + clock_words(now - 700) + ", last prompt \"add the export button\".\n"
                            "Reopening #2, Codex in ~/api, with: cd ~/api && codex resume c0de-5e55-1000\n" + TWO_COPIES);
    EXPECT_EQ(stub_saw(), "codex\n" + (home / "api").string() + "\nresume\nc0de-5e55-1000\n");
}

TEST_F(ResumeCommand, NumberFromTheServersDayView) {
    test_support::TrustedHttpsServer https;
    // The view knows the Claude session as #2 and a session of another machine as 50, and it
    // leaves out the Codex session. Its refs come with and without the hash sign, and both forms
    // have to be read.
    Json view = {{"date", zone.date},
                 {"from", zone.date + "T00:00:00" + zone.offset},
                 {"to", zone.date + "T23:59:59.999" + zone.offset},
                 {"tz", zone.name},
                 {"agents", {{{"ref", "#2"}, {"session", CLAUDE_KEY}}, {{"ref", "50"}, {"session", "s-0000000000000000"}}}}};
    https.routes().Get("/v1/device/today", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(view.dump(), "application/json");
    });
    https.start();
    test_support::write_signed_in_device(data, https.base());
    seed(CLAUDE_KEY, "claude", "7f3a-91c2-b8e0-44d1", home / "my app", now - 1240);
    seed(CODEX_KEY, "codex", "c0de-5e55-1000", home / "api", now - 1239);

    // Number 50 is in the server's view, but its session is not in the local log, so there is no
    // folder here to reopen it in.
    RunResult elsewhere = run({"50"}, https.trust_environment());
    EXPECT_EQ(elsewhere.exit_code, 1);
    EXPECT_EQ(elsewhere.err, "quelt resume: #50 did not run on this laptop, so it can't be resumed here\n");

    // The Codex session is missing from the view, so it gets the number after the highest one
    // there: 50 + 1 = 51. The expected text has no line about local numbering, which shows that
    // the server's view was used.
    RunResult reopened = run({"51"}, https.trust_environment());
    EXPECT_EQ(reopened.exit_code, 0) << reopened.err;
    EXPECT_EQ(reopened.err, "Reopening #51, Codex in ~/api, with: cd ~/api && codex resume c0de-5e55-1000\n" + TWO_COPIES);
    EXPECT_EQ(stub_saw(), "codex\n" + (home / "api").string() + "\nresume\nc0de-5e55-1000\n");
}

}  // namespace
