// The guided setup's steps, driven through its question function and line
// writer (no terminal), with the init step, the sign-in, the checks and the
// browser replaced, in home and data folders of their own.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "quelt_local/base/paths.h"
#include "quelt_local/base/version.h"
#include "quelt_local/doctor/checks.h"
#include "quelt_local/install/install.h"
#include "quelt_local/onboard/setup.h"
#include "quelt_local/wire/device.h"
#include "support/json.h"
#include "test_support/helpers.h"

namespace {

namespace fs = std::filesystem;
using quelt_local::checks::Check;
using quelt_local::onboard::Environment;
using support::Json;
using Lines = std::vector<std::string>;

const std::string SERVICE_OK = "Background agent: running (uploads, alerts, git watching)";
const std::string INCOMPLETE =
    "     Setup incomplete: fix the problems above, then run `quelt setup` again (it is safe to repeat). `quelt doctor` "
    "explains each one.";
const std::string STATUS_LINE =
    "     `quelt status` shows the first action as soon as it happens; `quelt log` shows what Quelt saw.";
// These tests start without a rules file, so all five starter presets are missing and are named
// here.
const std::string ALL_PRESETS_LATER =
    "     None turned on (no terminal to ask). To turn them on later: quelt rules add --preset prod-deploys --preset "
    "publishes --preset public-uploads --preset ci-edits --preset test-config";
const std::string NO_PROTECTIONS = "     None turned on. `quelt rules presets` lists them whenever you want them.";
// This text is both the key in answers_ and part of what asked_ records, so it must match the
// setup's question to the letter. A difference would turn the prepared answer into no answer.
const std::string EARLIER_QUESTION =
    "If this laptop records activity while it isn't signed in, upload it to your account automatically once you're "
    "signed in?";

// A test fills options_, answers_ and the results of the replaced steps, calls run(), and then
// reads what was recorded: lines_ for the output, asked_ for the questions, init_calls_, logins_
// and opened_ for the steps that ran. The defaults describe a computer where the init step and the
// background agent work, so a test sets only what differs.
class GuidedSetup : public ::testing::Test {
protected:
    GuidedSetup() {
        fs::create_directories(home());
        fs::create_directories(data());
        // PATH points at this empty folder, so agents installed on the computer running the tests
        // are not found through it.
        fs::create_directories(folder_.path() / "bin");
        // The environment is given as empty, so that running the tests from a coding agent's shell
        // does not make the setup refuse.
        options_.env = Environment{};
        options_.out = [this](const std::string& line) { lines_.push_back(line); };
        options_.ask = [this](const std::string& question, bool default_answer) -> std::optional<bool> {
            // The default is recorded with the question, so a comparison of asked_ also catches a
            // changed default. The lookup below uses the bare question without this ending.
            asked_.push_back(question + (default_answer ? " [Y/n]" : " [y/N]"));
            auto answer = answers_.find(question);
            // A question without a prepared answer behaves like end of input, not like Enter, so
            // the default is not taken.
            return answer == answers_.end() ? std::nullopt : answer->second;
        };
        steps_.init = [this](const std::string& agents, bool dry_run, const quelt_local::checks::LineWriter& out) {
            // The dry run's plan goes to standard output (no writer), the init step's report to the setup.
            init_calls_.push_back(agents + (dry_run ? " (dry run)" : "") + (out ? "" : " to standard output"));
            if (out) {
                for (const std::string& line : init_lines_) out(line);
            }
            return init_rc_;
        };
        steps_.login = [this] {
            ++logins_;
            // The record is saved whatever login_rc_ says, which lets a test play a sign-in that
            // connected the laptop but still returned a failure.
            if (login_record_) quelt_local::device::save(*login_record_);
            return login_rc_;
        };
        steps_.check_service = [this](bool settle) {
            // The setup has just had the agent started, so it must ask the check to settle; a call
            // without that fails the test.
            EXPECT_TRUE(settle);
            return service_;
        };
        steps_.check_path = [] { return std::optional<Check>(); };
        // An agent without an entry gets an empty list here, meaning no findings and therefore no
        // problem.
        steps_.check_agent = [this](std::string_view agent) { return findings_[std::string(agent)]; };
        steps_.open_url = [this](const std::string& url) {
            opened_.push_back(url);
            return true;
        };
    }

    fs::path home() const { return folder_.path() / "home"; }
    fs::path data() const { return folder_.path() / "data"; }

    int run() { return quelt_local::onboard::run(options_, steps_); }

    // The greeting and steps 1 and 2 for these agents.
    static Lines opening(const Lines& names, const Lines& files) {
        // The line shows only the first word of the hook command, the program itself. The command
        // for claude serves for this whichever agents are being set up.
        const std::vector<std::string> words =
            quelt_local::checks::argv(quelt_local::install::quelt_command("claude"));
        Lines lines{"", "Set up Quelt Local", "", "1/7  This install",
                    "     quelt " + std::string(quelt_local::VERSION) + ", hooks will run " + words.front(), "",
                    "2/7  Your coding agents"};
        std::string found;
        for (const std::string& name : names) found += (found.empty() ? "" : ", ") + name;
        lines.push_back("     Found: " + found + ". Quelt will:");
        // A file that is not there yet is created; one that is gets the hooks added.
        for (const std::string& file : files) {
            // Cuts the leading "~/", so "~/.claude/settings.json" is looked up as
            // ".claude/settings.json" under the home folder. The replaced init step writes no
            // files, so the answer is the same before and after a run.
            const bool there = std::filesystem::exists(quelt_local::paths::home() / file.substr(2));
            lines.push_back(there ? "     - add its hooks to " + file +
                                        " (a backup is saved first; nothing else in it changes)"
                                  : "     - create " + file + " with its hooks");
        }
        lines.push_back("     - start a small background agent (uploads, alerts)");
        lines.push_back("     - start in observe mode: it records what your agents do and blocks only changes to Quelt itself and "
        "the use of its decoy files");
        lines.push_back("     You can undo all of it with `quelt uninstall`.");
        return lines;
    }

    // Lines from `from` on.
    Lines after(std::size_t from) const {
        // A start past the end gives an empty list instead of an invalid iterator, so a run that
        // stopped early shows up as a failed comparison.
        return from < lines_.size() ? Lines(lines_.begin() + static_cast<std::ptrdiff_t>(from), lines_.end()) : Lines{};
    }

    // The optional fields team_name and teams_url are left out on purpose; a test that needs them
    // adds them to the result.
    static Json record(const std::string& tenant, const std::string& account) {
        return Json{{"collector_id", "c-1"},  {"tenant_id", tenant}, {"account", account},
                    {"host", "dev-laptop"},  {"dashboard_url", "https://dash.example/app"}};
    }

    // This has to stay ahead of the environment members: their initializers call home() and
    // data(), which use the folder. Members are destroyed in reverse order, so the folder also
    // outlives them.
    test_support::TemporaryFolder folder_;
    test_support::ScopedEnvironment home_env_{"HOME", home().c_str()};
    test_support::ScopedEnvironment data_env_{"QUELT_HOME", data().c_str()};
    test_support::ScopedEnvironment path_env_{"PATH", (folder_.path() / "bin").c_str()};
    test_support::ScopedEnvironment alerts_env_{"QUELT_NOTIFY", "off"};

    quelt_local::onboard::SetupOptions options_;
    quelt_local::onboard::SetupSteps steps_;
    std::map<std::string, std::optional<bool>> answers_;
    Lines lines_;
    Lines asked_;
    Lines init_lines_{"  claude: hooks written to ~/.claude/settings.json", "  local log: ready"};
    int init_rc_ = 0;
    Lines init_calls_;
    Check service_{"ok", SERVICE_OK};
    std::map<std::string, std::vector<Check>> findings_;
    int logins_ = 0;
    int login_rc_ = 0;
    std::optional<Json> login_record_;
    Lines opened_;
};

TEST_F(GuidedSetup, RefusesInAnAgentsShellAndWithoutATerminal) {
    options_.env = Environment{{"CLAUDECODE", "1"}};
    // --yes is set to show that it does not get past the agent's shell.
    options_.yes = true;
    EXPECT_EQ(run(), 2);
    EXPECT_EQ(lines_, Lines{"quelt setup changes Quelt itself, so it only runs when you type it in your own terminal "
                            "(this looks like a coding agent's shell: CLAUDECODE is set)."});

    // Both runs write to the same list, so the first refusal is removed before the second is
    // compared.
    lines_.clear();
    options_.env = Environment{};
    options_.yes = false;
    options_.is_tty = false;
    EXPECT_EQ(run(), 2);
    EXPECT_EQ(lines_, Lines{"quelt setup asks before it changes anything, so it needs a terminal. Run it in your "
                            "terminal, or use `quelt setup --yes` for an unattended install."});
    // Nothing was cleared here between the runs, so this covers both refusals: each came before
    // any step or question.
    EXPECT_TRUE(init_calls_.empty());
    EXPECT_TRUE(asked_.empty());
}

TEST_F(GuidedSetup, NoAgentOnThisComputer) {
    options_.yes = true;
    options_.is_tty = false;
    EXPECT_EQ(run(), 1);
    // Seven lines come first: the greeting, step 1 and the heading of step 2, which is index 6. No
    // agents are given in the options, so the setup looks for them itself in the empty home folder
    // and PATH.
    EXPECT_EQ(after(7), Lines{"     None found on this computer (Claude Code, Codex or Cursor). Install one, then run: "
                              "quelt setup"});
    EXPECT_EQ(lines_[6], "2/7  Your coding agents");
    EXPECT_TRUE(init_calls_.empty());
}

TEST_F(GuidedSetup, DryRunShowsThePlanWhateverItsResult) {
    options_.dry_run = true;
    options_.is_tty = false;
    options_.agents = Lines{"claude", "cursor"};
    // The init step reports a failure, but a dry run has only shown a plan, so the result stays 0.
    // It also asks nothing, which is why it works without a terminal.
    init_rc_ = 1;
    EXPECT_EQ(run(), 0);
    Lines expected = opening({"Claude Code", "Cursor"}, {"~/.claude/settings.json", "~/.cursor/hooks.json"});
    expected.push_back("");
    expected.push_back("Dry run: nothing changes. This is what would be written:");
    EXPECT_EQ(lines_, expected);
    EXPECT_EQ(init_calls_, Lines{"claude,cursor (dry run) to standard output"});
    EXPECT_TRUE(asked_.empty());
}

TEST_F(GuidedSetup, EndOfInputAtTheFirstQuestionChangesNothing) {
    options_.is_tty = true;
    options_.agents = Lines{"codex"};
    // answers_ is empty, so the first question meets end of input. Its default is yes, yet nothing
    // may be installed without a real answer.
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(lines_.back(), "Nothing was changed. Run `quelt setup` whenever you're ready.");
    EXPECT_EQ(asked_, Lines{"Set this up? [Y/n]"});
    EXPECT_TRUE(init_calls_.empty());
}

TEST_F(GuidedSetup, UnattendedWithoutATerminalShowsOnlyTheInitStepsFailures) {
    options_.yes = true;
    options_.is_tty = false;
    options_.agents = Lines{"codex"};
    // Of these four lines only the first and last tell of a failure, and only they may reach the
    // output, indented to five spaces. init_rc_ stays 0, and the run still has to end with 1.
    init_lines_ = {"  codex: NOT installed: ~/.codex/hooks.json is not JSON", "NOTE: the agent is switched off",
                   "  claude: hooks written", "  local log (/x/local.db) can't be created: read-only"};
    findings_["codex"] = {Check{"ok", "Codex: hook runs and answers correctly"}};
    EXPECT_EQ(run(), 1);
    Lines expected = opening({"Codex"}, {"~/.codex/hooks.json"});
    // Only the length of the opening is needed: the variable is then reused for the lines that
    // follow it, which are compared from this position on.
    const std::size_t opened = expected.size();
    expected = {"",
                "3/7  Hooks, local log and background agent",
                "     codex: NOT installed: ~/.codex/hooks.json is not JSON",
                "     local log (/x/local.db) can't be created: read-only",
                "     OK       " + SERVICE_OK,
                "",
                "4/7  Your Quelt account (optional)",
                "     Account: skipped (no terminal to approve the login from). Connect later with `quelt login`.",
                "     Activity recorded while signed out stays on this laptop. To upload it automatically once signed "
                "in: `quelt settings upload_earlier auto`.",
                "",
                "5/7  Recommended protections",
                ALL_PRESETS_LATER,
                "",
                "6/7  Checking each hook the way your agent runs it",
                "     OK       Codex: hook runs and answers correctly",
                "",
                "7/7  Next",
                INCOMPLETE};
    EXPECT_EQ(after(opened), expected);
    EXPECT_EQ(init_calls_, Lines{"codex"});
    EXPECT_TRUE(asked_.empty());
    // A sign-in needs someone to approve it, so without a terminal it is not even started, and the
    // output names the command for later.
    EXPECT_EQ(logins_, 0);
}

TEST_F(GuidedSetup, ListsWhatIsStillToDoWhenAllWorked) {
    options_.yes = true;
    options_.is_tty = false;
    options_.local_only = true;
    options_.agents = Lines{"claude", "cursor"};
    findings_["claude"] = {Check{"ok", "Claude Code: hook runs and answers correctly"},
                           Check{"note", "Claude Code: no call through Quelt's hooks yet", "",
                                 "Start a new Claude Code session."}};
    // This note carries no fix, so the closing list falls back on its title. The note for Claude
    // Code above has one, and there the fix is listed instead. Notes alone leave the result at 0.
    findings_["cursor"] = {Check{"note", "Cursor: no call through Quelt's hooks yet"}};
    EXPECT_EQ(run(), 0);
    const Lines expected{"",
                         "6/7  Checking each hook the way your agent runs it",
                         "     OK       Claude Code: hook runs and answers correctly",
                         "     NOTE     Claude Code: no call through Quelt's hooks yet",
                         "              Fix: Start a new Claude Code session.",
                         "     NOTE     Cursor: no call through Quelt's hooks yet",
                         "",
                         "7/7  Next",
                         "     Quelt starts guarding each agent at its first call. Still to do:",
                         "     - Start a new Claude Code session.",
                         "     - Cursor: no call through Quelt's hooks yet",
                         STATUS_LINE};
    // With fewer lines than expected the unsigned subtraction below would wrap round to a huge
    // number, so the test ends here instead.
    ASSERT_GE(lines_.size(), expected.size());
    EXPECT_EQ(after(lines_.size() - expected.size()), expected);
    // The account line belongs to step 4, ahead of the part compared above, so it is looked for in
    // the whole output.
    EXPECT_NE(std::find(lines_.begin(), lines_.end(),
                        "     Account: skipped (--local-only). Quelt guards this computer locally; connect later with "
                        "`quelt login`."),
              lines_.end());
}

TEST_F(GuidedSetup, AProblemOfTheBackgroundAgentFailsTheSetup) {
    options_.yes = true;
    options_.is_tty = false;
    options_.agents = Lines{"claude"};
    // The fields are level, title, detail and fix. The level and title share the first line, while
    // the detail and the fix follow on indented lines of their own. The init step and the hook
    // check succeed here, so this problem alone turns the result into 1.
    service_ = Check{"problem", "Background agent: installed but not running", "It stopped.", "Run `quelt doctor`."};
    findings_["claude"] = {Check{"ok", "Claude Code: hook runs and answers correctly"}};
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(lines_.back(), INCOMPLETE);
    const Lines service_lines{"     PROBLEM  Background agent: installed but not running", "              It stopped.",
                              "              Fix: Run `quelt doctor`."};
    auto at = std::search(lines_.begin(), lines_.end(), service_lines.begin(), service_lines.end());
    EXPECT_NE(at, lines_.end());
}

TEST_F(GuidedSetup, ATeamLaptopKeepsItsAccountAndOpensTheDashboard) {
    // The record is saved before the run, so step 4 finds a connected laptop and asks about
    // keeping the account instead of connecting. The empty account name leads to the wording "your
    // team", and the slash in the tenant shows that the address is encoded.
    quelt_local::device::save(record("t-1/2", ""));
    options_.is_tty = true;
    options_.agents = Lines{"claude"};
    // The keys are the bare questions. The one about the protections keeps its five leading
    // spaces, because it is passed to the question function with them.
    answers_ = {{"Set this up?", true},
                {"Keep using this account?", true},
                {EARLIER_QUESTION, false},
                {"     Turn these on? You can change them any time with `quelt rules`.", false},
                {"Open the dashboard now?", true}};
    findings_["claude"] = {Check{"ok", "Claude Code: hook runs and answers correctly"}};
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(asked_, (Lines{"Set this up? [Y/n]", "Keep using this account? [Y/n]", EARLIER_QUESTION + " [Y/n]",
                             "     Turn these on? You can change them any time with `quelt rules`. [y/N]",
                             "Open the dashboard now? [y/N]"}));
    EXPECT_EQ(opened_, Lines{"https://dash.example/app?laptop=t-1%2F2"});
    EXPECT_EQ(logins_, 0);
    // Answering no to the question about earlier activity is itself a choice, so it is saved as
    // off. Getting no answer saves nothing and only prints a remark, as the test of the failed
    // sign-in shows.
    const Lines account{"", "4/7  Your Quelt account (optional)", "     Connected to your team as dev-laptop.",
                        "     Saved: upload_earlier = off (change it with `quelt settings upload_earlier auto|off`)."};
    EXPECT_NE(std::search(lines_.begin(), lines_.end(), account.begin(), account.end()), lines_.end());
    // The only finding is ok, so there is no list of things to do. The record has no teams_url,
    // and the team line then uses the dashboard's address with /teams/signup added.
    const Lines next{"", "7/7  Next", "     Every agent has already sent Quelt a call: Quelt is guarding them.",
                     STATUS_LINE,
                     "     Dashboard: https://dash.example/app  (events appear after the first upload, within a minute)",
                     "     Set up Quelt for a team: https://dash.example/app/teams/signup  (`quelt team`)"};
    EXPECT_EQ(after(lines_.size() - next.size()), next);
}

TEST_F(GuidedSetup, DecliningToLeaveATeamKeepsTheAccount) {
    Json team = record("t-9", "Acme");
    // The blanks around the name must not reach the output, which says "the team Acme."
    team["team_name"] = " Acme ";
    team["teams_url"] = "";
    quelt_local::device::save(team);
    options_.is_tty = true;
    options_.agents = Lines{"claude"};
    // Leaving a team takes two answers: no to keeping the account, then yes to the warning. The no
    // to "Continue?" stops before any sign-in, and the result is 0 because keeping the account is
    // not a failure.
    answers_ = {{"Set this up?", true}, {"Keep using this account?", false}, {"Continue?", false}};
    EXPECT_EQ(run(), 0);
    const Lines account{"     Connected to Acme as dev-laptop.",
                        "     This laptop belongs to the team Acme. Connecting it elsewhere stops the team's rules here, "
                        "and the team's admins are told.",
                        "     Still connected as before."};
    EXPECT_NE(std::search(lines_.begin(), lines_.end(), account.begin(), account.end()), lines_.end());
    EXPECT_EQ(logins_, 0);
    // An empty teams_url: no team line; not answered: the dashboard stays closed.
    EXPECT_EQ(lines_.back(),
              "     Dashboard: https://dash.example/app  (events appear after the first upload, within a minute)");
    EXPECT_TRUE(opened_.empty());
}

TEST_F(GuidedSetup, AFailedSignInLeavesTheComputerLocal) {
    options_.is_tty = true;
    options_.agents = Lines{"claude"};
    answers_ = {{"Set this up?", true}, {"Connect now?", true}};
    // The sign-in fails and saves no record, so the laptop counts as not connected: the result is
    // 1 and no dashboard line follows the status line.
    login_rc_ = 1;
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(logins_, 1);
    // The last of these lines appears because answers_ has no entry for the question about earlier
    // activity, so the choice stays open.
    const Lines account{"     Connecting gives you the dashboard and alerts. Quelt guards this computer either way.",
                        "     Account: not connected (see above). Quelt still guards this computer locally; run `quelt "
                        "login` to try again.",
                        "     No answer: activity recorded while signed out stays on this laptop for now."};
    EXPECT_NE(std::search(lines_.begin(), lines_.end(), account.begin(), account.end()), lines_.end());
    EXPECT_EQ(lines_.back(), STATUS_LINE);
}

TEST_F(GuidedSetup, ASignInWithAStepLeftShowsTheAccountAndTheOpenDashboard) {
    options_.is_tty = true;
    options_.agents = Lines{"claude"};
    answers_ = {{"Set this up?", true}, {"Connect now?", true}};
    login_rc_ = 1;
    // With a record saved, the same failing code has another meaning than in the test before: the
    // account is connected and one step is left. The result is still 1.
    login_record_ = record("u-7", "dev@example.com");
    EXPECT_EQ(run(), 1);
    EXPECT_NE(std::find(lines_.begin(), lines_.end(),
                        "     Account: connected to dev@example.com, recovery pending (see above: one step did not "
                        "finish). Run `quelt status` to see it; `quelt login` finishes it."),
              lines_.end());
    // Second from the end, because the line about setting up a team comes after it.
    EXPECT_EQ(lines_[lines_.size() - 2],
              "     Dashboard: https://dash.example/app (already open in your browser from the approval page)");
    // The approval page has already opened the dashboard in the browser, so the setup must not
    // offer to open it again.
    EXPECT_EQ(std::count(asked_.begin(), asked_.end(), "Open the dashboard now? [y/N]"), 0);
}

TEST_F(GuidedSetup, SkippingTheSignInAsksAboutTheDashboardOnlyWhenConnected) {
    options_.is_tty = true;
    options_.from_installer = true;
    options_.agents = Lines{"claude"};
    answers_ = {{"Set this up?", true}, {"Connect now?", false}};
    // Saying no to the sign-in is a valid choice and gives 0, unlike a sign-in that was tried and
    // failed.
    EXPECT_EQ(run(), 0);
    // Index 0 is the blank line. When started by the installer, the setup greets with this
    // sentence instead of "Set up Quelt Local".
    EXPECT_EQ(lines_[1], "Quelt is installed. Let's set it up.");
    EXPECT_NE(std::find(lines_.begin(), lines_.end(), "     Skipped. Connect later with: quelt login"), lines_.end());
    EXPECT_NE(std::find(lines_.begin(), lines_.end(), NO_PROTECTIONS), lines_.end());
    EXPECT_EQ(lines_.back(), STATUS_LINE);
    EXPECT_EQ(std::count(asked_.begin(), asked_.end(), "Open the dashboard now? [Y/n]"), 0);
}

TEST(LaptopAddress, EncodesTheTenantAfterTheRightSeparator) {
    struct Case {
        const char* dashboard;
        const char* tenant;
        const char* address;
    };
    // The separator is "?" for a plain address and "&" when a query is already there. Letters,
    // digits and the signs ~ . _ - stay as they are, and other bytes are encoded one by one, so a
    // space becomes %20 and the two bytes of an accented letter become %C3%A9. An empty tenant
    // still yields the parameter, with no value.
    const Case cases[] = {
        {"https://d.example/app", "t-1/2", "https://d.example/app?laptop=t-1%2F2"},
        {"https://d.example/app?team=1", "u-7", "https://d.example/app?team=1&laptop=u-7"},
        {"https://d.example/app", "", "https://d.example/app?laptop="},
        {"https://d.example/", "a b&c=d~._-\xc3\xa9", "https://d.example/?laptop=a%20b%26c%3Dd~._-%C3%A9"},
    };
    for (const Case& c : cases) EXPECT_EQ(quelt_local::onboard::laptop_address(c.dashboard, c.tenant), c.address);
}

TEST(OpenDashboard, RefusesAddressesThatAreNotWebAddresses) {
    // Called directly rather than through the fixture's open_url, so the check on the address
    // itself is tested. A local file and a script address must both give false.
    EXPECT_FALSE(quelt_local::onboard::open_dashboard("file:///etc/passwd"));
    EXPECT_FALSE(quelt_local::onboard::open_dashboard("javascript:alert(1)"));
}

}  // namespace
