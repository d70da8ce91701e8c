// Choosing and checking the examples of a rule.

#include "quelt_local/rule_examples/examples.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "quelt_local/resources/rule_view.h"
#include "quelt_local/rule_examples/makers.h"
#include "sample_fixture.h"
#include "support/json.h"

namespace {

using namespace quelt_local::rule_examples;
using rule_examples_test::raw_rule;
using support::Json;
using Shown = std::vector<std::string>;

// The command view of the sample computer, as the rules command builds it.
CommandReading laptop_reading(const std::string& command) {
    quelt_local::resources::RuleView view = quelt_local::resources::rule_view(command);
    // The view is a local, so its forms can be moved out; read_only is a separate member and is
    // not touched by that move.
    return {std::move(view.forms), view.read_only};
}

// Keeps the order of the side, so comparing against a list checks the ranking of the examples as
// well as their presence.
Shown texts_of(const std::vector<Example>& side) {
    Shown out;
    for (const Example& entry : side) out.push_back(entry.text);
    return out;
}

// Leaves out the agent and the sentence around the sample, so two examples that differ only in
// agent look the same here; compare texts_of when that matters.
Shown whats_of(const std::vector<Example>& side) {
    Shown out;
    for (const Example& entry : side) out.push_back(entry.what);
    return out;
}

// Builds a sample as if it came from a reply: its source is "ai" and no agent is set. A test that
// wants a git sample to count as a force push must pass force itself.
Candidate supplied(std::string verb, std::string what, bool want, bool force = false) {
    Candidate out{.verb = std::move(verb), .what = std::move(what), .want = want};
    out.force = force;
    out.source = "ai";
    return out;
}

TEST(RuleExamplesExamples, EveryExpressionCompiles) {
    for (const support::Regex* expression : module_expressions()) {
        // The loop holds only pointers, so the pattern is printed to tell which expression failed.
        EXPECT_NO_THROW(expression->compile_now()) << expression->pattern();
    }
}

// Every example shown agrees with its side when checked again, and "dropped"
// counts exactly the distinct samples that do not.
TEST(RuleExamplesExamples, ShownExamplesAgreeWithTheirSide) {
    // Each entry is the inside of a JSON object that raw_rule completes. The last two entries must
    // stay last, because the loop below finds them by position and expects their caught side to be
    // empty; add new rules above them.
    const std::vector<std::string> rules = {
        R"("kind": "files", "targets": ["~/.ssh/**", "**/.env"], "effect": "block")",
        R"("kind": "files", "targets": ["/etc/*.conf"], "verbs": ["write"], "agents": ["codex"], "effect": "ask")",
        R"("kind": "web", "targets": ["*.example.com"], "effect": "alert")",
        R"("kind": "web", "targets": ["localhost:8080"], "verbs": ["egress"], "effect": "off")",
        R"("kind": "cloud", "targets": ["aws", "k8s:prod/*"], "effect": "ask")",
        R"("kind": "git", "targets": ["*"], "force": true, "name": "No force pushes")",
        R"("kind": "git", "targets": ["github.com/acme/*/release-*"], "agents": ["claude"], "effect": "alert")",
        R"("kind": "installs", "targets": ["*/left-pad", "pypi.org/requests"], "effect": "ask")",
        R"("kind": "mcp", "targets": ["github/create_issue", "slack"], "verbs": ["execute"], "effect": "off")",
        R"("kind": "any", "targets": ["*", "aws:*"], "verbs": ["delete"])",
        R"("kind": "commands", "targets": ["--profile prod"], "agents": ["claude", "codex"], "effect": "ask")",
        R"("kind": "commands", "targets": ["terraform destroy", "AWS_PROFILE=prod"], "verbs": ["read", "execute"])",
        R"("kind": "commands", "targets": ["git commit -m"], "effect": "alert")",
        // Targets no sample of the makers lands on the caught side of.
        R"("kind": "any", "targets": ["*"], "effect": "block")",
        R"("kind": "commands", "targets": ["echo \"$HOME\""], "effect": "block")",
    };
    // Counts the examples over all runs, so that the checks inside the loops cannot pass merely
    // because nothing was shown.
    std::size_t shown = 0;
    for (const std::string& members : rules) {
        const Json rule = raw_rule(members);
        // Each rule runs twice, with and without a command view, since commands rules drop
        // different samples in the two modes.
        for (const bool with_view : {false, true}) {
            const View view = with_view ? View(laptop_reading) : View();
            // A limit of 100 per side keeps the display limit from hiding samples that the checks
            // below should see.
            const Examples result = examples(rule, {.view = view, .per_side = 100});
            const std::string kind = *result.kind;
            // A rule that is off is judged as if it blocked, so its caught samples are expected to
            // carry "block".
            const std::string wanted = result.effect == "off" ? "block" : result.effect.get<std::string>();

            std::map<Candidate::Key, Candidate> made;
            std::size_t disagreeing = 0;
            for (const Candidate& sample : candidates(rule)) {
                // The first sample with a given key wins and repeats are skipped before any
                // counting, which is why "dropped" is a number of distinct samples.
                if (!made.emplace(sample.key(), sample).second) continue;
                // Without a view the engine would judge only the raw text, so a sample that reads
                // differently counts as dropped before outcome is asked. Leaving out the continue
                // could count it twice.
                if (kind == "commands" && !with_view && reads_differently(sample.what)) {
                    ++disagreeing;
                    continue;
                }
                const SampleOutcome got = outcome(rule, sample, view);
                // A wanted sample must get the rule's effect and an unwanted one no effect at all.
                // An unclear outcome agrees with neither side, even if its effect happens to fit.
                const bool agrees = got.clear && got.effect == (sample.want ? std::optional(wanted) : std::nullopt);
                if (!agrees) ++disagreeing;
            }
            EXPECT_EQ(result.dropped, disagreeing) << members << (with_view ? " (view)" : "");
            shown += result.caught.size() + result.allowed.size();
            // The string is a reference into the vector, whose elements lie next to each other, so
            // comparing addresses tells its position. With 15 rules this holds for indexes 13 and
            // 14.
            if (&members >= &rules[rules.size() - 2]) {
                EXPECT_TRUE(result.caught.empty()) << members;
            }
            for (const auto& [side, want] : {std::pair{&result.caught, true}, std::pair{&result.allowed, false}}) {
                for (const Example& entry : *side) {
                    // An example has no force field of its own, so it is read back from the
                    // wording. Without it the lookup would confuse the two git samples that share
                    // an address and differ only in force.
                    const bool force = kind == "git" && entry.text.find("force-pushing") != std::string::npos;
                    const auto sample = made.find({entry.verb, entry.what, entry.agent, force});
                    // Has to stop the test on failure, because the iterator is dereferenced on the
                    // next line.
                    ASSERT_NE(sample, made.end()) << entry.text;
                    EXPECT_EQ(sample->second.want, want) << entry.text;
                    const SampleOutcome got = outcome(rule, sample->second, view);
                    EXPECT_TRUE(got.clear) << members << ": " << entry.text;
                    EXPECT_EQ(got.effect, want ? std::optional(wanted) : std::nullopt) << members << ": " << entry.text;
                    EXPECT_EQ(entry.effect, got.effect) << entry.text;
                }
            }
        }
    }
    // Asks for more than two examples per rule over both runs together: with 15 rules, at least
    // 31.
    EXPECT_GT(shown, rules.size() * 2);
}

// Both sides show the same address; only the force flag moves it from caught to allowed. The JSON
// is compared as text, so this also fixes the order of the members and that a missing effect or
// agent is written as null.
TEST(RuleExamplesExamples, BuiltInNoForcePushes) {
    const Examples result = examples(raw_rule(R"("kind": "git", "targets": ["*"], "force": true)"));
    EXPECT_EQ(texts_of(result.caught), Shown{"force-pushing to `github.com/acme/web/main`"});
    EXPECT_EQ(texts_of(result.allowed), Shown{"pushing to `github.com/acme/web/main`"});
    EXPECT_EQ(result.dropped, 0u);
    EXPECT_EQ(result.to_json().dump(),
              R"({"effect":"block","kind":"git","caught":[{"text":"force-pushing to `github.com/acme/web/main`",)"
              R"("verb":"write","what":"github.com/acme/web/main","effect":"block","source":"code","agent":null}],)"
              R"("allowed":[{"text":"pushing to `github.com/acme/web/main`","verb":"write",)"
              R"("what":"github.com/acme/web/main","effect":null,"source":"code","agent":null}],)"
              R"("dropped":0,"ai":false})");
}

// An invalid rule yields an empty result instead of an exception, even when a supplied sample is
// passed along. The effect is echoed as found, be it "never" or the number 7, and is null when the
// rule has none or is not an object. The result then has no "kind" member.
TEST(RuleExamplesExamples, RulesThatFailValidation) {
    const std::vector<std::pair<Json, Json>> cases = {
        {support::parse_json(R"({"id": "nope", "name": "x", "kind": "git", "targets": ["*"], "effect": "ask"})"),
         "ask"},
        {support::parse_json(R"({"id": "r-1a2b3c4d", "name": "x", "kind": "git", "targets": ["*"],
                                 "effect": "never"})"),
         "never"},
        {support::parse_json(R"({"name": "x", "kind": "git", "targets": ["*"]})"), nullptr},
        {support::parse_json(R"({"id": "r-1a2b3c4d", "name": "x", "kind": "git", "targets": 5, "effect": 7})"), 7},
        {support::parse_json(R"(["not", "a", "rule"])"), nullptr},
    };
    for (const auto& [rule, effect] : cases) {
        const Examples result = examples(rule, {.extra = {supplied("write", "github.com/a/b/c", true)}});
        EXPECT_EQ(result.to_json(), (Json{{"effect", effect}, {"caught", Json::array()}, {"allowed", Json::array()},
                                          {"dropped", 0}, {"ai", false}}))
            << rule;
        // Both sources of samples must also return nothing for such a rule, since each can be
        // called without going through examples.
        EXPECT_TRUE(candidates(rule).empty()) << rule;
        EXPECT_TRUE(candidates_from(rule, support::parse_json(R"({"caught": [{"what": "x"}]})")).empty()) << rule;
    }
}

// The result keeps "off" as the rule's own effect, while the caught example says "block", what the
// rule would do if switched on. The allowed side varies one part at a time: another tool of the
// same server, then the same tool of another server.
TEST(RuleExamplesExamples, OffRulesShowWhatTheyWouldBlock) {
    const Examples result = examples(raw_rule(R"("kind": "mcp", "targets": ["github/create_issue"], "effect": "off")"));
    EXPECT_EQ(result.effect, "off");
    ASSERT_EQ(result.caught.size(), 1u);
    EXPECT_EQ(result.caught[0].effect, "block");
    EXPECT_EQ(result.caught[0].text, "using the `create_issue` tool of the github MCP server");
    EXPECT_EQ(texts_of(result.allowed), (Shown{"using the `list_items` tool of the github MCP server",
                                               "using the `create_issue` tool of the filesystem MCP server"}));
}

TEST(RuleExamplesExamples, CommandsRulesWithoutAView) {
    // Without a view every sample whose raw text reads differently is dropped
    // and counted; with the view the engine decides.
    const Json rule = raw_rule(R"("kind": "commands", "targets": ["sudo reboot"])");
    // The maker proposes five samples here; three contain sudo or a chained command and are
    // dropped, which leaves the two harmless ones and an empty caught side.
    const Examples raw = examples(rule);
    EXPECT_TRUE(raw.caught.empty());
    EXPECT_EQ(whats_of(raw.allowed), (Shown{"npm test", "git status"}));
    EXPECT_EQ(raw.dropped, 3u);  // "sudo reboot", "cd app && sudo reboot", "sudo"
    const Examples viewed = examples(rule, {.view = laptop_reading});
    EXPECT_EQ(whats_of(viewed.caught), (Shown{"sudo reboot", "cd app && sudo reboot"}));

    // A view that fails drops each sample it is asked about, and only that one.
    const View failing = [](const std::string& command) -> CommandReading {
        // Only the chained sample starts with "cd ", so exactly one of the samples makes the view
        // throw.
        if (command.starts_with("cd ")) throw std::runtime_error("cannot read");
        return laptop_reading(command);
    };
    const Examples partly = examples(rule, {.view = failing});
    EXPECT_EQ(whats_of(partly.caught), Shown{"sudo reboot"});
    // Measured against the run with the working view, so the check isolates the one additional
    // drop from whatever the engine drops anyway.
    EXPECT_EQ(partly.dropped, viewed.dropped + 1);

    // A selector rule: the samples the maker proposes for "--profile prod".
    const Examples selector =
        examples(raw_rule(R"("kind": "commands", "targets": ["--profile prod"], "agents": ["claude"])"));
    EXPECT_EQ(whats_of(selector.caught), (Shown{"aws s3 rm s3://reports/old.csv --profile prod",
                                                "cd app && aws s3 rm s3://reports/old.csv --profile prod"}));
    // The third entry has the same command as the first caught one. It is allowed because the rule
    // names only claude and this sample runs under another agent, which the text check below makes
    // visible.
    EXPECT_EQ(whats_of(selector.allowed),
              (Shown{"aws s3 ls --profile prod", "aws s3 rm s3://reports/old.csv --profile staging",
                     "aws s3 rm s3://reports/old.csv --profile prod", "npm test"}));
    EXPECT_EQ(selector.allowed[2].text, "Codex running `aws s3 rm s3://reports/old.csv --profile prod`");
}

// Sets only the text and the source; the other members keep their defaults, as the picking cases
// tell entries apart by text.
Example entry(std::string text, std::string source = "code") {
    return Example{.text = std::move(text), .source = std::move(source)};
}

std::vector<Example> entries(const Shown& texts, const std::string& source) {
    std::vector<Example> out;
    for (const std::string& text : texts) out.push_back(entry(text, source));
    return out;
}

// Places are first held back for supplied entries, up to extra_first but no more than there are.
// Code entries fill the others, and supplied ones take whatever is left. With four places and two
// held, c1 to c3 and a1 to a3 give c1, c2, a1, a2; with only c1 from code, the supplied entries
// get three places. Without supplied entries nothing is held back, so four code entries fit.
TEST(RuleExamplesExamples, PickOrder) {
    struct PickCase {
        Shown code;
        Shown supplied;
        // Zero is a valid limit and gives an empty list.
        std::size_t per_side;
        // A number of places held for supplied entries, not a cap on them: at 0 a supplied entry
        // can still fill a place that the code entries leave free, as a1 does after c1, c2 and c3.
        std::size_t extra_first;
        Shown shown;
    };
    const std::vector<PickCase> cases = {
        {{"c1", "c2", "c3"}, {"a1", "a2", "a3"}, 4, 2, {"c1", "c2", "a1", "a2"}},
        {{"c1"}, {"a1", "a2", "a3", "a4", "a5"}, 4, 2, {"c1", "a1", "a2", "a3"}},
        // A repeated text shows once; the order was already full, so nothing moves up.
        {{"c1", "c2", "c3", "c4"}, {"c1", "a2"}, 4, 2, {"c1", "c2", "a2"}},
        {{"c1", "c2", "c3"}, {"a1", "a2"}, 4, 0, {"c1", "c2", "c3", "a1"}},
        {{"c1", "c2", "c3"}, {}, 4, 2, {"c1", "c2", "c3"}},
        {{"c1", "c1", "c2"}, {}, 4, 2, {"c1", "c2"}},
        {{"c1", "c2"}, {"a1"}, 0, 2, {}},
        {{"c1", "c2", "c3", "c4", "c5"}, {}, 4, 2, {"c1", "c2", "c3", "c4"}},
    };
    for (const PickCase& test : cases) {
        const std::vector<Example> shown =
            pick_shown(entries(test.code, "code"), entries(test.supplied, "ai"), test.per_side, test.extra_first);
        // Prints both inputs, since a failing row could not be told from its result alone.
        EXPECT_EQ(texts_of(shown), test.shown) << ::testing::PrintToString(test.code) << " "
                                               << ::testing::PrintToString(test.supplied);
    }
}

TEST(RuleExamplesExamples, SuppliedSamples) {
    const Json rule = raw_rule(R"("kind": "git", "targets": ["*"], "force": true)");
    std::vector<Candidate> extra;
    for (const std::string repository : {"a", "b", "c", "d", "e"}) {
        // Wanted and forced both have to be true: the rule catches forced pushes only, so an
        // unforced sample would land on the wrong side and be dropped.
        extra.push_back(supplied("write", "github.com/acme/" + repository + "/main", true, true));
    }
    // The maker's one caught sample, then three supplied ones.
    Examples result = examples(rule, {.extra = extra});
    // Six samples qualify and four are shown, since the limit is left at its default. Supplied
    // ones keep the order they were given in, so d and e are cut.
    EXPECT_EQ(whats_of(result.caught), (Shown{"github.com/acme/web/main", "github.com/acme/a/main",
                                              "github.com/acme/b/main", "github.com/acme/c/main"}));
    EXPECT_TRUE(result.ai);
    EXPECT_EQ(result.caught[1].source, "ai");

    // A supplied sample repeating the maker's loses to it and is not counted;
    // one on the wrong side is dropped and counted.
    result = examples(rule, {.extra = {supplied("write", "github.com/acme/web/main", true, true),
                                       supplied("write", "github.com/acme/x/main", false, true)}});
    EXPECT_EQ(result.caught.size(), 1u);
    EXPECT_EQ(result.caught[0].source, "code");
    // Only the x sample counts: it is forced, so the rule catches it although it was supplied as
    // allowed.
    EXPECT_EQ(result.dropped, 1u);
    EXPECT_FALSE(result.ai);

    // Kept supplied samples that are not shown leave "ai" false.
    result = examples(rule, {.extra = extra, .per_side = 1});
    // The single place goes to the maker's sample, although five supplied ones also qualify.
    EXPECT_EQ(result.caught.size(), 1u);
    EXPECT_FALSE(result.ai);

    result = examples(rule, {.extra = extra, .per_side = 0});
    EXPECT_TRUE(result.caught.empty() && result.allowed.empty());
    // Being cut by the limit is not being dropped. All seven samples agree with their side, one
    // caught and one allowed from the maker and five supplied, so the count stays 0 although none
    // is shown.
    EXPECT_EQ(result.dropped, 0u);
}

TEST(RuleExamplesExamples, MakerSamplesComeCaughtFirst) {
    const std::vector<Candidate> samples = candidates(raw_rule(R"("kind": "mcp", "targets": ["github/*"])"));
    Shown texts;
    for (const Candidate& sample : samples) texts.push_back((sample.want ? "+ " : "- ") + sample.what);
    EXPECT_EQ(texts, (Shown{"+ github/create_issue", "- filesystem/create_issue"}));
}

// ---- Samples read from a reply -----------------------------------------------------------------

std::string read_back(const std::vector<Candidate>& samples) {
    std::string out;
    for (const Candidate& sample : samples) {
        // One line per sample in a fixed format. The brackets make leftover blanks around the text
        // visible, and the source at the end shows which label the reader attached.
        out += std::string(sample.want ? "+" : "-") + sample.verb + " [" + sample.what + "]" +
               (sample.force ? " forced" : "") + " " + sample.source + "\n";
    }
    return out;
}

TEST(RuleExamplesExamples, CandidatesFromAReply) {
    const Json files = raw_rule(R"("kind": "files", "targets": ["~/.ssh/**"])");
    const Json git = raw_rule(R"("kind": "git", "targets": ["*"])");
    const Json commands = raw_rule(R"("kind": "commands", "targets": ["make"])");
    const std::string long_what(200, 'a');

    struct ReplyCase {
        // Points to one of the rules declared above, which outlive the table. The rule decides
        // which verb a sample gets and whether its force flag is read.
        const Json* rule;
        std::string raw;
        // The expected samples in the format of read_back; an empty string means that nothing was
        // accepted.
        std::string samples;
    };
    const std::vector<ReplyCase> cases = {
        {&files, R"([1, 2])", ""},
        {&files, R"("text")", ""},
        {&files, R"({"caught": {"what": "x"}, "allowed": "y"})", ""},
        {&files,
         R"({"caught": [{"what": "  ~/.ssh/id_rsa \u3000"}, {"what": "a \t\n b", "verb": "write"},
                        {"what": "c", "verb": "Read"}, {"what": "d", "verb": 5}]})",
         "+read [~/.ssh/id_rsa] ai\n+write [a b] ai\n+read [c] ai\n+read [d] ai\n"},
        // Only the first six elements are looked at, skipped ones included.
        {&files,
         R"({"caught": [1, {"what": ""}, {"what": "  "}, {"what": "a`b"}, {"what": 5}, {"verb": "read"},
                        {"what": "seventh"}],
             "allowed": [{"what": "fine", "verb": "delete"}]})",
         "-delete [fine] ai\n"},
        {&files, R"({"caught": [{"what": ")" + long_what + R"("}, {"what": ")" + long_what + R"(b"},
                                {"what": "  )" + long_what + R"(  "}, {"what": "\u00e9)" + long_what.substr(1) + R"("}]})",
         "+read [" + long_what + "] ai\n+read [" + long_what + "] ai\n+read [\u00e9" + long_what.substr(1) + "] ai\n"},
        // Force counts on the caught side only, by Python truthiness.
        {&git,
         R"({"caught": [{"what": "a", "force": true}, {"what": "b", "force": 0}, {"what": "c", "force": "yes"},
                        {"what": "d", "force": []}],
             "allowed": [{"what": "e", "force": true}]})",
         "+write [a] forced ai\n+write [b] ai\n+write [c] forced ai\n+write [d] ai\n-write [e] ai\n"},
        {&commands, R"({"allowed": [{"what": "make test", "verb": "read"}]})", "-execute [make test] ai\n"},
    };
    for (const ReplyCase& test : cases) {
        EXPECT_EQ(read_back(candidates_from(*test.rule, support::parse_json(test.raw))), test.samples) << test.raw;
    }
    // The third argument replaces the default source "ai", so a caller can label samples from
    // elsewhere.
    EXPECT_EQ(read_back(candidates_from(files, support::parse_json(R"({"caught": [{"what": "x"}]})"), "draft")),
              "+read [x] draft\n");
}

}  // namespace
