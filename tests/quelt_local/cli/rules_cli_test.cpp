// The shared steps of `quelt rules` (rows, counts, lists, stamps, questions),
// the conflict question at a pseudo-terminal, and the replay of a local log.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <regex>

#include "contracts/user_rules.h"
#include "quelt_local/base/paths.h"
#include "quelt_local/cli/rules_cli.h"
#include "quelt_local/store/store.h"
#include "quelt_local/uplink/uplink.h"
#include "quelt_local/user_rules/rules_file.h"
#include "quelt_local/wire/device.h"
#include "test_support/helpers.h"
#include "test_support/servers.h"

using namespace quelt_local;
using namespace quelt_local::rules_cli;
using test_support::ScopedEnvironment;
using test_support::TemporaryFolder;

namespace {

// What `run` writes to standard output, with standard input at the null
// device (never a terminal, so no question waits for an answer).
template <class Run>
std::string standard_output_of(Run&& run) {
    // Text already buffered in stdout must go to the real output first, or it would be written out
    // later into the capture file.
    std::fflush(stdout);
    std::FILE* capture = std::tmpfile();
    // The duplicates keep the original output and input reachable while descriptors 0 and 1 point
    // elsewhere. The swap is made on descriptors rather than on the stream, so direct writes to
    // descriptor 1 are captured too.
    int saved = ::dup(STDOUT_FILENO);
    int saved_input = ::dup(STDIN_FILENO);
    int null_device = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::dup2(null_device, STDIN_FILENO);
    ::close(null_device);
    ::dup2(fileno(capture), STDOUT_FILENO);
    // The call has to return normally, since the lines after it put both descriptors back.
    run();
    // This flush must come before the restore: output still in the stdio buffer would otherwise
    // land on the real standard output and be missing from the result.
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ::dup2(saved_input, STDIN_FILENO);
    ::close(saved_input);
    // The text is read before the close because a tmpfile is deleted once it is closed.
    std::string text = test_support::read_stream(capture);
    std::fclose(capture);
    return text;
}

// A pseudo-terminal whose far side types the answers.
class Terminal {
public:
    Terminal() {
        // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test
        // process. The far side can be opened by name only after grantpt and unlockpt, so the
        // order of these calls matters.
        main_ = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(main_);
        unlockpt(main_);
        in_ = std::fopen(ptsname(main_), "r");
        // Output goes to a plain file instead of the terminal. The terminal's echo of typed
        // answers comes back on the main side, so shown() holds just what the tested code wrote.
        out_ = std::tmpfile();
    }
    ~Terminal() {
        std::fclose(in_);
        std::fclose(out_);
        ::close(main_);
    }
    // The bytes wait in the terminal until they are read, so a test can type before the question
    // is asked. The terminal hands over whole lines by default, so an answer needs its newline.
    // The negation before the cast uses the result, which quiets the unused-result warning that a
    // cast alone may leave.
    void type(const std::string& text) const { (void)!::write(main_, text.data(), text.size()); }
    // Output and error share one stream, so shown() returns both in the order they were written.
    cli::Console console() const { return {.in = in_, .out = out_, .err = out_}; }
    std::string shown() const { return test_support::read_stream(out_); }

private:
    int main_ = -1;
    std::FILE* in_ = nullptr;
    std::FILE* out_ = nullptr;
};

// A console whose input is a plain file (not a terminal).
struct FileConsole {
    // The input starts empty, so a read would meet end of file at once unless the test has put
    // text in it first.
    std::FILE* in = std::tmpfile();
    std::FILE* out = std::tmpfile();
    ~FileConsole() {
        std::fclose(in);
        std::fclose(out);
    }
    cli::Console console() const { return {.in = in, .out = out, .err = out}; }
};

Json rule_of(const char* text) { return support::parse_json(text); }

// split breaks each argument at commas, trims the pieces and drops empty ones, but keeps order and
// repeats, so "claude" comes back twice. label gives a known effect in capitals and returns an
// unknown word unchanged.
TEST(RulesSteps, CountsSplitsAndLabels) {
    EXPECT_EQ(count_of(0, "rule"), "0 rules");
    EXPECT_EQ(count_of(1, "rule"), "1 rule");
    EXPECT_EQ(count_of(2, "rule"), "2 rules");
    EXPECT_EQ(split({}), std::vector<std::string>{});
    EXPECT_EQ(split({" , ,, "}), std::vector<std::string>{});
    EXPECT_EQ(split({"claude, codex,", " cursor ", "claude"}),
              (std::vector<std::string>{"claude", "codex", "cursor", "claude"}));
    EXPECT_EQ(label("alert"), "ALERT");
    EXPECT_EQ(label("later"), "later");
}

TEST(RulesSteps, RowsTable) {
    struct Case {
        const char* rule;
        const char* row;
    };
    // The id is padded to 12 characters and the effect to 6, each followed by one space. A longer
    // id or effect is not cut and just pushes the rest to the right. Padding counts characters,
    // not bytes: "r-éééé" is 6 characters and gets 6 of padding plus the space. A missing agents
    // field means all agents, as does "*" anywhere in the list, while an empty list prints "()". A
    // missing effect is shown as BLOCK.
    const Case cases[] = {
        {R"({"id": "r-1a2b3c4d", "effect": "block", "name": "Stay out of finance", "agents": ["*"]})",
         "r-1a2b3c4d   BLOCK  Stay out of finance  (all agents)"},
        {R"({"id": "r-1a2b3c4d", "effect": "ask", "name": "Stay out of finance", "agents": ["claude", "codex"]})",
         "r-1a2b3c4d   ASK    Stay out of finance  (Claude Code, Codex)"},
        {R"({"id": "r-1a2b3c4d", "effect": "off", "name": "N", "agents": ["claude", "*"]})",
         "r-1a2b3c4d   OFF    N  (all agents)"},
        {R"({"id": "r-1a2b3c4d", "effect": "alert", "name": "N", "agents": ["cursor", "claude", "other"]})",
         "r-1a2b3c4d   ALERT  N  (Cursor, Claude Code, other)"},
        {R"({"id": "r-0123456789abcdef", "effect": "alert", "name": "N"})", "r-0123456789abcdef ALERT  N  (all agents)"},
        {R"({"id": "r-éééé", "effect": "strange", "name": "N", "agents": []})", "r-éééé       strange N  ()"},
        {R"({"id": "r-1a2b3c4d", "name": "No effect"})", "r-1a2b3c4d   BLOCK  No effect  (all agents)"},
    };
    for (const Case& item : cases) EXPECT_EQ(row(rule_of(item.rule)), item.row) << item.rule;
}

TEST(RulesSteps, LiveDropsOnlyDeletionMarkers) {
    std::vector<Json> rules = {rule_of(R"({"id": "a", "deleted": false})"), rule_of(R"({"id": "b"})"),
                               rule_of(R"({"id": "c", "deleted": true})")};
    // A rule with no deleted field and one with deleted set to false both stay, in their original
    // order.
    std::vector<Json> kept = live(rules);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0]["id"], "a");
    EXPECT_EQ(kept[1]["id"], "b");
}

TEST(RulesSteps, StampReplacesBothFieldsInPlace) {
    Json rule = rule_of(R"({"id": "r-1", "updated_at": "old", "updated_via": "old"})");
    Json& stamped = stamp(rule);
    // stamp changes the rule it is given and returns a reference to that same object, so callers
    // can go on using either one.
    EXPECT_EQ(&stamped, &rule);
    // The time is written to the second with an explicit +00:00 offset. No fraction and no "Z"
    // form would pass this pattern.
    EXPECT_TRUE(std::regex_match(rule["updated_at"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00)")));
    EXPECT_EQ(rule["updated_via"], "cli:" + paths::hostname());
    // The two old stamps are overwritten, so the field count stays at 3.
    EXPECT_EQ(rule.size(), 3u);
}

TEST(RulesSteps, SkippedRulesAndTheirAdvice) {
    std::vector<Json> rules = {
        rule_of(R"({"id": "r-00000001", "name": "All", "kind": "files", "targets": ["*"]})"),
        rule_of(R"({"id": "r-00000002", "name": "Fine", "kind": "files", "targets": ["~/x/**"]})"),
        rule_of(R"({"id": "r-00000003", "name": "", "kind": "files", "targets": ["~/x/**"]})"),
    };
    // The result maps a rule's id to the reason it was turned down. The acceptable rule has no
    // entry, so an empty map would mean that nothing was skipped.
    std::map<std::string, std::string> reasons = skipped(rules);
    EXPECT_EQ(reasons, (std::map<std::string, std::string>{
                           {"r-00000001", "file target '*' matches no file; use ** to mean every file"},
                           {"r-00000003", "give the rule a name"}}));
    // The advice depends on the reason: a lone * target is told to use **, and the other reason
    // gets the general wording.
    EXPECT_EQ(fix("r-00000001", reasons["r-00000001"]),
              "Remove it with `quelt rules rm r-00000001`, or re-add it with ** where it says *.");
    EXPECT_EQ(fix("r-00000003", reasons["r-00000003"]),
              "Remove it with `quelt rules rm r-00000003`, or add it again in a form Quelt accepts.");
}

TEST(RulesSteps, ConfirmingWithoutATerminal) {
    FileConsole file;
    // With the yes flag set, confirm agrees before it prints or reads anything. Without the flag
    // and without a terminal it declines, and its third argument opens the message that says why.
    EXPECT_TRUE(confirm("Delete 1 rule(s)?", true, "Not removed", file.console()));
    EXPECT_EQ(test_support::read_stream(file.out), "");
    EXPECT_FALSE(confirm("Delete 1 rule(s)?", false, "Not removed", file.console()));
    EXPECT_EQ(test_support::read_stream(file.out), "Not removed: add -y to confirm when not running in a terminal.\n");
}

TEST(RulesSteps, ConfirmingAtATerminal) {
    // An empty line counts as yes, matching the capital Y in the prompt. The answer is trimmed and
    // its case ignored, but it has to be the whole word: "yep" is a no.
    const std::pair<const char*, bool> answers[] = {{"\n", true},    {"Y\n", true},  {"  yes \n", true},
                                                    {"n\n", false},  {"no\n", false}, {"yep\n", false}};
    for (const auto& [typed, expected] : answers) {
        // A fresh terminal for each answer keeps shown() down to a single prompt.
        Terminal terminal;
        terminal.type(typed);
        EXPECT_EQ(confirm("Delete 2 rule(s)?", false, "Not removed", terminal.console()), expected) << typed;
        EXPECT_EQ(terminal.shown(), "Delete 2 rule(s)? [Y/n] ");
    }
}

const char* const OURS = R"({"id": "r-00000001", "name": "No destroy", "effect": "block", "agents": ["*"],
                              "kind": "commands", "targets": ["terraform destroy"]})";
// This copy differs from the one above in its effect and is the one with stamps, which supply the
// "changed elsewhere" line in the question.
const char* const THEIRS = R"({"id": "r-00000001", "name": "No destroy", "effect": "alert", "agents": ["*"],
                                "kind": "commands", "targets": ["terraform destroy"], "updated_via": "cli:desk",
                                "updated_at": "2026-01-02T03:04:05+00:00"})";

TEST(RulesSync, DecidingAtATerminal) {
    // Here the default is the reverse of confirm: an empty line, or anything other than y or yes,
    // gives up the local change and takes the account's copy.
    const std::pair<const char*, const char*> answers[] = {
        {" Yes \n", "mine"}, {"y\n", "mine"}, {"\n", "theirs"}, {"n\n", "theirs"}, {"q\n", "theirs"},
        {"quelt\n", "theirs"}};
    Json ours = rule_of(OURS);
    Json theirs = rule_of(THEIRS);
    for (const auto& [typed, expected] : answers) {
        Terminal terminal;
        terminal.type(typed);
        EXPECT_EQ(decide(ours, &theirs, terminal.console()), expected) << typed;
        EXPECT_EQ(terminal.shown(),
                  "\nr-00000001 was changed elsewhere (cli:desk, 2026-01-02T03:04:05+00:00).\n"
                  "  Quelt's: " + contracts::user_rules::describe(theirs) + "\n"
                  "  Yours:   " + contracts::user_rules::describe(ours) + "\n"
                  "  Keep [y]ours or take [q]uelt's? (q) ");
    }
}

TEST(RulesSync, DecidingWithoutATerminalKeepsTheAccountsCopy) {
    FileConsole file;
    // A "y" is waiting in the file, and it would keep the local change if it were read. The
    // position is set back to 0 so that the check on it further down can show the input was left
    // alone.
    std::fputs("y\n", file.in);
    std::rewind(file.in);
    Json removal = rule_of(R"({"id": "r-00000001", "deleted": true})");
    // With no stamps on the account's copy, both places in the first line read "None".
    Json unstamped = rule_of(R"({"id": "r-00000001", "name": "N", "kind": "commands", "targets": ["x"]})");
    EXPECT_EQ(decide(removal, &unstamped, file.console()), "theirs");
    EXPECT_EQ(test_support::read_stream(file.out), "\nr-00000001 was changed elsewhere (None, None).\n"
                                   "  Quelt's: " + contracts::user_rules::describe(unstamped) + "\n"
                                   "  Yours:   delete it\n"
                                   "  Kept Quelt's (not in a terminal to ask).\n");
    // The input was never read.
    EXPECT_EQ(std::ftell(file.in), 0);

    FileConsole gone;
    // A null pointer for the account's copy means the rule was deleted there, and the message says
    // so instead of describing it.
    EXPECT_EQ(decide(rule_of(OURS), nullptr, gone.console()), "theirs");
    EXPECT_TRUE(test_support::read_stream(gone.out).starts_with("\nr-00000001 was changed elsewhere (deleted).\n  Quelt's: deleted\n"));
}

TEST(RulesHistory, SpanInWords) {
    // Zero and negative spans read as no history. Longer ones are rounded to whole days with
    // halves going to the even number, so 2.5 gives 2 days and 3.5 gives 4.
    const std::pair<double, const char*> cases[] = {
        {0.0, "no history on this laptop yet"},
        {-2.0, "no history on this laptop yet"},
        {0.4, "less than a day of history on this laptop"},
        {1.0, "1 day of history on this laptop"},
        {1.4, "1 day of history on this laptop"},
        {2.5, "2 days of history on this laptop"},
        {3.5, "4 days of history on this laptop"},
        {13.7, "14 days of history on this laptop"},
    };
    for (const auto& [days, words] : cases) EXPECT_EQ(span(days), words) << days;
}

TEST(RulesHistory, NotesTable) {
    Json block = rule_of(R"({"effect": "block"})");
    Json ask = rule_of(R"({"effect": "ask"})");
    Json off = rule_of(R"({"effect": "off"})");
    // The three coverages stand for a complete read, one stopped at the row limit and one that
    // failed. 3.2 days is worded as 3.
    Coverage full{.days = 3.2, .partial = false, .error = std::nullopt};
    Coverage partial{.days = 3.2, .partial = true, .error = std::nullopt};
    Coverage broken{.days = 0.0, .partial = false, .error = "OperationalError"};
    EXPECT_EQ(note(block, 0, full), "no matches observed (3 days of history on this laptop)");
    // The advice to start with an alert is given for a blocking rule that has matches, and not for
    // ask or off.
    EXPECT_EQ(note(block, 4, full), "would have matched 4 of your agents' actions (3 days of history on this laptop); "
                                    "consider --alert first, then block once you're sure");
    EXPECT_EQ(note(ask, 4, full), "would have matched 4 of your agents' actions (3 days of history on this laptop)");
    EXPECT_EQ(note(off, 4, full), "would have matched 4 of your agents' actions (3 days of history on this laptop)");
    // A partial read makes the count a lower bound, hence "at least". With no matches that phrase
    // is dropped, but the remark about unread older actions stays.
    EXPECT_EQ(note(ask, 7, partial),
              "would have matched at least 7 of your agents' actions (3 days of history on this laptop; partial: only "
              "the newest 200,000 actions were read, older ones not checked)");
    EXPECT_EQ(note(ask, 0, partial), "no matches observed (3 days of history on this laptop; partial: only the "
                                     "newest 200,000 actions were read, older ones not checked)");
    // An error overrides the count: the 3 passed in is not mentioned.
    EXPECT_EQ(note(block, 3, broken), "unavailable: couldn't read this laptop's history (OperationalError)");
}

// A data folder (also the home folder) with a rules-free local log, in UTC.
class LocalLog : public ::testing::Test {
protected:
    // The fixture's members are built before SetUp runs, so TZ is already UTC when the C library
    // is told to read it again.
    void SetUp() override { tzset(); }
    void TearDown() override { tzset(); }

    // Adds one action dated age_seconds before now_. A null resource leaves the column out
    // altogether.
    void add(double age_seconds, const char* agent, const char* session, const char* summary, const char* resource,
             const Json& extra = Json::object()) {
        Json columns = {{"ts", now_ - age_seconds}, {"agent", agent},        {"session_key", session},
                        {"hook", "PreToolUse"},     {"summary", summary},    {"decision", "allow"}};
        if (resource != nullptr) columns["resource"] = resource;
        columns["verb"] = "execute";
        // The extra columns are copied last, so they can replace a default as well as add a
        // column; the finance row turns the verb from "execute" to "read" this way.
        for (const auto& [key, value] : extra.items()) columns[key] = value;
        store_->add_action(columns);
    }

    std::string home() const { return folder_.path().string(); }
    // Builds the month, day and minute that start a replay line. It formats in UTC, which agrees
    // with the replay because the fixture sets TZ to UTC.
    std::string minute(double age_seconds) const {
        auto whole = static_cast<std::time_t>(std::floor(now_ - age_seconds));
        std::tm fields{};
        gmtime_r(&whole, &fields);
        char text[32];
        std::strftime(text, sizeof text, "%m-%d %H:%M", &fields);
        return text;
    }

    // Declaration order matters. The folder must exist before the variables that point to it, and
    // the store comes last so that it opens with QUELT_HOME already set. now_ is read once, so the
    // ages of the rows share one reference time.
    TemporaryFolder folder_;
    ScopedEnvironment data_{"QUELT_HOME", folder_.path().c_str()};
    ScopedEnvironment home_{"HOME", folder_.path().c_str()};
    ScopedEnvironment zone_{"TZ", "UTC"};
    double now_ = static_cast<double>(std::time(nullptr));
    std::unique_ptr<store::Store> store_ = std::make_unique<store::Store>();
};

const char* const DESTROY_RULE = R"({"id": "r-00000001", "name": "No terraform destroy", "effect": "block",
                                     "agents": ["*"], "kind": "commands", "targets": ["terraform destroy"]})";
// The target starts with ~, and HOME is the temporary folder, so a file under home() + "/finance"
// matches.
const char* const FINANCE_OFF = R"({"id": "r-00000002", "name": "Stay out of finance", "effect": "off",
                                    "agents": ["*"], "kind": "files", "targets": ["~/finance/**"]})";

TEST_F(LocalLog, ReplayCountsEachCommandOncePerRuleAndSession) {
    std::string finance = "file:laptop" + home() + "/finance/q3.csv";
    Json finance_detail = {{"detail_json", Json{{"path", home() + "/finance/q3.csv"}}.dump()}, {"verb", "read"}};
    add(3600, "claude", "s1", "terraform destroy", "terraform:laptop/p");
    add(3500, "claude", "s1", "terraform destroy", "terraform:laptop/p");  // the same session: counted once
    add(3400, "claude", "s1", "terraform plan", "terraform:laptop/p");
    add(7200, "codex", "s2", "", finance.c_str(), finance_detail);  // the off rule is replayed as block
    // The command in the next four rows matches the first rule, but a count of 1 shows they are
    // left out: one judged by "cloud", one from the "quelt-state" hook, one whose detail has the
    // phase "post" and one without a resource.
    add(100, "claude", "s3", "terraform destroy", "terraform:laptop/p", {{"judged_by", "cloud"}});
    add(100, "claude", "s3", "terraform destroy", "terraform:laptop/p", {{"hook", "quelt-state"}});
    add(100, "claude", "s3", "terraform destroy", "terraform:laptop/p",
        {{"detail_json", R"({"phase": "post"})"}});
    add(100, "claude", "s3", "terraform destroy", nullptr);
    add(30 * 86400.0, "claude", "s4", "terraform destroy", "terraform:laptop/p");  // outside the window
    // Detail text that is not JSON must not stop the replay. This row and the next match neither
    // rule.
    add(50, "claude", "s5", "ls", "file:laptop/p", {{"detail_json", "not json"}});
    add(40, "cursor", "s5", "git status", "git:laptop/p");
    // The writing handle is closed before the replay opens the same database.
    store_.reset();

    std::vector<Json> rules = {rule_of(DESTROY_RULE), rule_of(FINANCE_OFF)};
    Replay replay = history(rules, 7);
    EXPECT_EQ(replay.counts, (std::map<std::string, std::int64_t>{{"r-00000001", 1}, {"r-00000002", 1}}));
    // Rows are replayed newest first, so the newer of the two repeats is the one shown.
    std::string destroyed = minute(3500) + " claude: terraform destroy";
    // The summary of this action is empty, so the example line shows the resource instead.
    std::string read = minute(7200) + " codex: " + finance;
    EXPECT_EQ(replay.examples, (std::vector<std::string>{destroyed, read}));
    EXPECT_EQ(replay.by_rule["r-00000001"], std::vector<std::string>{destroyed});
    EXPECT_EQ(replay.by_rule["r-00000002"], std::vector<std::string>{read});
    // Coverage runs back to the oldest action inside the window, 7200 seconds or about 0.083 days;
    // the row from 30 days ago does not stretch it. The tolerance of 0.01 days, 864 seconds,
    // absorbs the time the test itself takes.
    EXPECT_NEAR(replay.coverage.days, 7200 / 86400.0, 0.01);
    EXPECT_FALSE(replay.coverage.partial);
    EXPECT_EQ(replay.coverage.error, std::nullopt);
    EXPECT_EQ(note(rules[0], replay.counts["r-00000001"], replay.coverage),
              "would have matched 1 of your agents' actions (less than a day of history on this laptop); consider "
              "--alert first, then block once you're sure");
    EXPECT_EQ(note(rules[1], replay.counts["r-00000002"], replay.coverage),
              "would have matched 1 of your agents' actions (less than a day of history on this laptop)");

    std::string shown = standard_output_of([&] { show({rules[0]}); });
    EXPECT_EQ(shown, "r-00000001   BLOCK  No terraform destroy  (all agents)\n"
                     "    " + contracts::user_rules::describe(rules[0]) + "\n"
                     "    " + note(rules[0], 1, replay.coverage) + "\n"
                     "      e.g. " + destroyed + "\n");

    // The return value is checked inside the lambda because standard_output_of hands back just the
    // text. A one-day window still holds both matches, and the wording turns to the singular: "1
    // day", "1 match".
    std::string report = standard_output_of([&] { EXPECT_EQ(test_history(rules, 1), 0); });
    EXPECT_EQ(report, "What your rules would have matched in the last 1 day (less than a day of history on this "
                      "laptop):\n"
                      "  r-00000001   BLOCK  No terraform destroy  (all agents)\n"
                      "      1 match\n"
                      "        " + destroyed + "\n"
                      "  r-00000002   OFF    Stay out of finance  (all agents)\n"
                      "      1 match\n"
                      "        " + read + "\n");
}

TEST_F(LocalLog, ReplayKeepsThreeLinesPerRuleAndFiveInAll) {
    // Seven different sessions run the command, so the once-per-session rule removes none of them.
    // The session digit sits behind 100 filler characters and is lost when the example text is
    // cut.
    for (int session = 0; session < 7; ++session) {
        std::string key = "s" + std::to_string(session);
        std::string summary = "terraform destroy " + std::string(100, 'x') + std::to_string(session);
        add(1000 - session, "claude", key.c_str(), summary.c_str(), "terraform:laptop/p");
    }
    store_.reset();
    // The second rule has the same target under another id, so an action matches both and produces
    // a line for each.
    Json second = rule_of(DESTROY_RULE);
    second["id"] = "r-00000003";
    Replay replay = history({rule_of(DESTROY_RULE), second});
    // The limits apply to the example lines and not to the counts, which still reach 7 for both
    // rules.
    EXPECT_EQ(replay.counts["r-00000001"], 7);
    EXPECT_EQ(replay.counts["r-00000003"], 7);
    ASSERT_EQ(replay.by_rule["r-00000001"].size(), PER_RULE);
    EXPECT_EQ(replay.examples.size(), REPLAY_EXAMPLES);
    // Newest first (the last session, 994 seconds ago); the text is cut at 90
    // characters with nothing added.
    EXPECT_EQ(replay.by_rule["r-00000001"][0], minute(994) + " claude: " + ("terraform destroy " + std::string(72, 'x')));
    // Both rules match the newest action, so the second line of the overall list is the second
    // rule's line for it.
    EXPECT_EQ(replay.examples[1], replay.by_rule["r-00000003"][0]);
}

TEST_F(LocalLog, NoDatabaseOrNoRulesReadsNothing) {
    store_.reset();
    std::filesystem::remove(paths::db_path());
    // The rule still gets an entry with a count of 0, so callers find its id in the map even when
    // there was nothing to read. The check on the file afterwards shows that looking for history
    // does not create a database.
    Replay replay = history({rule_of(DESTROY_RULE)});
    EXPECT_EQ(replay.counts, (std::map<std::string, std::int64_t>{{"r-00000001", 0}}));
    EXPECT_EQ(replay.coverage.days, 0.0);
    EXPECT_FALSE(std::filesystem::exists(paths::db_path()));
    EXPECT_TRUE(history({}).counts.empty());
}

TEST_F(LocalLog, ADamagedDatabaseIsNamedByItsKind) {
    store_.reset();
    // Closing a handle leaves the write-ahead log in place; a damaged log has none.
    for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(paths::db_path().string() + suffix);
    // A page of x bytes lacks the header SQLite expects, so the file is rejected as not being a
    // database.
    test_support::write_file(paths::db_path(), std::string(4096, 'x'));
    Replay replay = history({rule_of(DESTROY_RULE)});
    EXPECT_EQ(replay.coverage.error, "DatabaseError");
    EXPECT_EQ(replay.counts["r-00000001"], 0);
    // On a read error the command returns 1 and prints the one error line, with no per-rule report
    // that could be taken for a real zero.
    std::string report = standard_output_of([&] { EXPECT_EQ(test_history({rule_of(DESTROY_RULE)}, 7), 1); });
    EXPECT_EQ(report, "Couldn't read this laptop's history (DatabaseError).\n");
}

// A signed-in computer whose account's server answers the sync from a script.
class AccountSync : public ::testing::Test, protected test_support::HookHome {
protected:
    void SetUp() override {
        // Each sync request takes the reply at the front of the queue, and an empty queue answers
        // with an empty object. The handler runs on the server's thread, so tests queue their
        // replies before they start the command.
        https_.routes().Post("/v1/device/rules/sync", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(replies_.empty() ? std::string("{}") : replies_.front(), "application/json");
            if (!replies_.empty()) replies_.erase(replies_.begin());
        });
        https_.start();
        // The saved device has the local server's base address as ingest_url, so sync requests
        // reach the route above. The server is started before that address is asked for.
        device::save(Json{{"collector_id", "c-0042"}, {"generation", 1}, {"ingest_url", https_.base()},
                          {"secret_store", "file"}, {"secret", "rules-s3cret"}, {"tenant_id", "t-17"}});
    }
    // Writes the rules file directly, so a test begins with rules that no command has changed.
    void write_rules(const Json& rules) const {
        test_support::write_file(folder.path() / "rules.json", Json{{"format", 1}, {"rules", rules}}.dump());
    }

    test_support::TrustedHttpsServer https_;
    std::vector<std::string> replies_;
};

// The rule starts at rev 3, which the replies below exceed when the account has moved on or has
// accepted a change.
const char* const SYNCED_RULE = R"({"id": "r-00000001", "name": "No destroy", "effect": "block", "agents": ["*"],
                                    "kind": "commands", "targets": ["terraform destroy"], "rev": 3})";

TEST_F(AccountSync, AConflictWithoutATerminalTakesTheAccountsCopy) {
    write_rules(Json::array({rule_of(SYNCED_RULE)}));
    Json current = rule_of(SYNCED_RULE);
    // The account's copy has changed the same field as the command will, to "alert" at rev 5
    // against "ask" on top of rev 3.
    current["effect"] = "alert";
    current["rev"] = 5;
    current["updated_via"] = "cli:desk";
    current["updated_at"] = "2026-01-02T03:04:05+00:00";
    // The results list has one entry because the command changes one rule. The conflict entry
    // carries the account's whole copy, which is what the question describes and what gets saved.
    replies_.push_back(Json{{"results", {Json{{"status", "conflict"}, {"current", current}, {"rev", 5}}}},
                            {"rev", 5}}.dump());
    // Standard input is the null device here, so the question is settled for the account's copy
    // without waiting. The command still returns 0.
    std::string shown = standard_output_of([] { EXPECT_EQ(set_effect({"r-00000001"}, "ask"), 0); });
    Json ours = rule_of(SYNCED_RULE);
    ours["effect"] = "ask";
    EXPECT_EQ(shown, "\nr-00000001 was changed elsewhere (cli:desk, 2026-01-02T03:04:05+00:00).\n"
                     "  Quelt's: " + contracts::user_rules::describe(current) + "\n"
                     "  Yours:   " + contracts::user_rules::describe(ours) + "\n"
                     "  Kept Quelt's (not in a terminal to ask).\n"
                     "Synced with your Quelt account. Took Quelt's version of r-00000001.\n"
                     "r-00000001   ASK    No destroy  (all agents)\n");
    // The file ends up with the account's "alert", not the "ask" passed to set_effect.
    EXPECT_EQ(user_rules::read().rules.at(0)["effect"], "alert");
}

TEST_F(AccountSync, ARefusedOnlyChangeIsReportedWithoutASyncedLine) {
    write_rules(Json::array({rule_of(SYNCED_RULE)}));
    // The refusal comes back with the account's rev still at 3 and a reason that is shown to the
    // user word for word.
    replies_.push_back(
        Json{{"results", {Json{{"status", "invalid"}, {"reason", "too broad for this team"}}}}, {"rev", 3}}.dump());
    std::string shown = standard_output_of([] { EXPECT_EQ(set_effect({"r-00000001"}, "alert"), 0); });
    EXPECT_EQ(shown, "Quelt refused r-00000001: too broad for this team\n"
                     "r-00000001   ALERT  No destroy  (all agents)\n");
    // The refusal is still known after the command that met it has ended, so a later listing
    // repeats the reason beside the rule. The false argument leaves out the history note and its
    // examples.
    std::string listed = standard_output_of([] { show(live(read_rules()), false); });
    EXPECT_EQ(listed, "r-00000001   ALERT  No destroy  (all agents)  (Quelt's cloud refused it: too broad for this "
                      "team; kept on this laptop only)\n"
                      "    " + contracts::user_rules::describe(user_rules::read().rules.at(0)) + "\n");
}

TEST_F(AccountSync, AnAppliedChangeSaysSynced) {
    write_rules(Json::array({rule_of(SYNCED_RULE)}));
    replies_.push_back(Json{{"results", {Json{{"status", "applied"}, {"rev", 4}}}}, {"rev", 4}}.dump());
    std::string shown = standard_output_of([] { EXPECT_EQ(set_effect({"r-00000001"}, "off"), 0); });
    EXPECT_EQ(shown, "Synced with your Quelt account.\nr-00000001   OFF    No destroy  (all agents)\n");
    // Once the account has applied the change, nothing is left waiting to be sent.
    EXPECT_EQ(user_rules::pending(), std::vector<Json>{});
}

}  // namespace
