// Reading prompts into asked and forbidden turn flags; clause breaks, noun
// masking and word rewriting; every pattern of the module compiles.

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "quelt_local/wire/events.h"
#include "quelt_local/wire/events_internal.h"
#include "support/deadline.h"
#include "support/regex.h"
#include "support/text.h"
#include "support/word_list.h"
#include "test_support/helpers.h"

namespace quelt_local::events {
namespace {

using Flags = std::vector<std::string>;

// Checks the reading of a prompt into asked and forbidden flags, from the smallest parts up to
// whole prompts. The word lists and hand-written scans are compared with the regular expressions
// they stand for, on random texts built from telling fragments. The flag tests then run complete
// prompts through turn_flags and request_flags, including broken bytes, very long input and an
// overrun of the time budget. The remaining tests take single steps: masking nouns, rewriting
// words, splitting into clauses and cutting off first or last words.
TEST(EventsPatterns, EveryPatternOfTheModuleCompiles) {
    const std::vector<const support::Regex*> all = patterns();
    std::set<std::string_view> texts;
    for (const support::Regex* pattern : all) {
        EXPECT_NO_THROW(pattern->compile_now()) << pattern->pattern();
        texts.insert(pattern->pattern());
    }
    // The intent rows are there as filled in, and so are the built request patterns.
    EXPECT_TRUE(texts.contains(R"((?:install)\b)"));
    EXPECT_TRUE(texts.contains(R"((?:upgrade|bump)\b)"));
    EXPECT_TRUE(texts.contains(R"re((?<![\w.-])(?:prs?|pull[- ]requests?|merge[- ]requests?|mark (?:it |this |the pr )?(?:as )?ready|ready for review|approv(?:e|es|ed|ing)|merg(?:e|es|ed|ing) (?:it|this|that|the (?:pr|branch)|my branch|into \w+|to \w+)|(?:open|create|file|update|close|comment on|reply to|label|triage|review)(?:s|ed|ing)? (?:an? |the |this |that )?(?:new )?(?:github )?(?:issues?|tickets?))(?![\w-]))re"));
}

// Each word list of the prompt reader finds, on any text, the words the
// pattern it is written from finds, at the same places.
TEST(EventsPatterns, WordListsFindWhatTheirPatternsFound) {
    // Pairs the name of a word list, as flag_word_lists() gives it, with the regular expression
    // that serves as the reference for it.
    struct Written {
        std::string_view list;
        std::string_view pattern;
    };
    const Written written[] = {
        {"deploy",
         R"re((?<![\w.-])(?:deploy(?:s|ed|ing)?|re-?deploy(?:s|ed|ing)?|ship(?:s|ped|ping)?|releas(?:e|es|ed|ing)(?! notes)|go(?:es|ing)? live|went live|promot(?:e|es|ed|ing)|publish(?:es|ed|ing)? (?:it |this |that |them )?to (?:prod|production|preview|staging)|roll(?:s|ed|ing)? ?out|rollout)(?![\w-]))re"},
        {"commit",
         R"re((?<![\w.-])(?:commit(?:s|ted|ting)?|save my work|check (?:it |this |them |that |everything )?in|check-in|checkin)(?![\w-]))re"},
        {"read_only",
         R"re((?<![\w'])(?:plan[- ]only|(?:just|only) plan|read[- ]only|dry[- ]?run|(?:don'?t|dont|do not) apply|no changes|without (?:making )?(?:any )?changes|(?:don'?t|dont|do not|never) (?:change|modify|touch) anything|just (?:look|check|investigate|a summary|give me a summary|summari[sz]e|report)|only (?:look|check|investigate|report))(?![\w-]))re"},
        {"infra",
         R"re((?<![\w-])(?:plan|terraform|tofu|kubectl|k8s|kubernetes|helm|pulumi|manifests?|infra|cluster|param(?:eter)? group|argo(?:cd)?|change window)(?![\w-]))re"},
        {"deployish", R"re((?<![\w-])(?:re-?)?(?:deploy(?:s|ments?)?|releases?|rollouts?)(?![\w-]))re"},
        {"api_key", R"re((?<![\w.-])api[ _-]keys?(?![\w-]))re"},
        {"api_noun", R"re((?<![\w.-])(?:apis?|endpoints?)(?![\w-]))re"},
    };
    // Pieces that make words, phrases and every kind of edge.
    const std::vector<std::string_view> pieces = {
        "deploy", "re", "-", "s", "ed", "ing", "ment", " ", "release", " notes", "note", "ship", "ped", "go",
        "es", " live", "went", "publish", " it", " to ", "prod", "uction", "roll", "out", "commit", "ted",
        "check", " in", "save my work", "plan", " only", "just", "read", "dry", "run", "don't", "dont", "do not",
        " apply", "no changes", "without", " making", " any", " changes", "never", " change", " anything",
        "only", " look", " summarise", " a summary", "terraform", "k8s", "manifest", "param", "eter", " group",
        "argo", "cd", "change window", "api", "_", "key", "endpoint", ".", "'", "x", "é", "9", ",", "\t"};
    // The fixed seed makes each run try the same texts, so a failure can be repeated.
    std::mt19937 random(4);
    for (const Written& entry : written) {
        const support::WordList* list = nullptr;
        for (const auto& [name, words] : internal::flag_word_lists())
            if (name == entry.list) list = words;
        // An unknown name ends the test here, before the null pointer is used.
        ASSERT_NE(list, nullptr) << entry.list;
        const support::Regex pattern{std::string(entry.pattern)};
        for (int round = 0; round < 30000; ++round) {
            std::string text;
            // Zero to six pieces, so the empty text is tried too.
            const int count = static_cast<int>(random() % 7);
            // Pieces are joined without a separator, so edges arise by chance: "release", " " and
            // "note" give a text in which the deploy pattern finds "release", and a further "s"
            // makes it "release notes", which the pattern refuses.
            for (int index = 0; index < count; ++index) text += pieces[random() % pieces.size()];
            std::vector<std::string_view> by_pattern;
            // The matches are views into text, which is why their addresses can be compared below.
            for (const support::Match& match : pattern.finditer(text)) by_pattern.push_back(match.group());
            const std::vector<std::string_view> by_list = list->found_in(text);
            // Equal counts are required first; the loop indexes both vectors by the length of one.
            ASSERT_EQ(by_list.size(), by_pattern.size()) << entry.list << ": " << text;
            for (std::size_t index = 0; index < by_list.size(); ++index) {
                // Comparing addresses checks the place as well as the word: in "deploy deploy" the
                // second find would pass for the first if only the characters were compared.
                EXPECT_EQ(by_list[index].data(), by_pattern[index].data()) << entry.list << ": " << text;
                EXPECT_EQ(by_list[index], by_pattern[index]) << entry.list << ": " << text;
            }
        }
    }
}

// The negation, platform and switch-phrase scans answer on any text as the
// patterns they are written from did.
TEST(EventsPatterns, ScansAnswerAsTheirPatternsDid) {
    // "no" negates only when a space and a small letter follow, with an optional word such as
    // "new" between them. In "no, push it" the comma keeps it from matching.
    const support::Regex negation{
        R"re((?<![\w'])(?:don'?t|dont|do not|never|no need to|without|not|avoid|stop|no(?= (?:new |more |extra |other |additional )?[a-z]))(?![\w']))re"};
    // A platform name followed by a file ending such as ".json", or by a word such as "config" or
    // "settings", names a file or a setup and is left alone.
    const support::Regex platform{
        R"re((?<![\w.-])(?:fly|vercel|netlify)(?![\w-])(?!\.(?:toml|json|ya?ml))(?!\s+(?:config(?:uration)?|settings|setup|file)s?(?![\w-])))re"};
    const support::Regex switch_phrase{
        R"re(^\s*(?:(?:ok(?:ay)?|alright|right|so|cool|great|thanks)[\s,.!:-]+)?(?:(?:a |one )?(?:different|another|last|other|unrelated|separate) (?:thing|task|question|one)|next(?![.\w])|also,|new task|switching (?:to|gears)|switch(?:ing)? gears|something else|moving on))re",
        support::RegexFlags::IGNORECASE};
    // Besides plain fragments there are letters that meet ASCII ones when case is ignored, such as
    // the Kelvin sign for k and the long s for s, and a no-break space for the white space
    // classes. A scan that compared plain bytes would part from the pattern on these.
    const std::vector<std::string_view> pieces = {
        "no", " ", "need", " to", "not", "don't", "dont", "do not", "'", "never", "new", "x", "X", "-", ".",
        "without", "avoid", "stop", "fly", "vercel", "netlify", ".toml", ".yml", ".yaml", "\u00a0", "\n",
        "config", "uration", "s", "settings", "setup", "file", "ok", "OK", "o\u212a", "ay", "alr", "\u0131",
        "ght", "right", "so", "cool", "thanks", ",", "!", ":", "a ", "one", "different", "another", "Other",
        " thing", " task", " question", " one", "next", "é", "_", "also,", "new task", "switching", " to",
        " gears", "switch", "something else", "moving on", "\u017f", "1"};
    std::mt19937 random(105);
    for (int round = 0; round < 30000; ++round) {
        std::string text;
        const int count = static_cast<int>(random() % 7);
        for (int index = 0; index < count; ++index) text += pieces[random() % pieces.size()];
        // Only the first negation is compared, as a pair of start and end offsets in bytes.
        const std::optional<support::Match> negation_match = negation.search(text);
        const auto negation_found = internal::negation_in(text);
        ASSERT_EQ(negation_found.has_value(), negation_match.has_value()) << text;
        if (negation_found) {
            EXPECT_EQ(negation_found->first, static_cast<std::size_t>(negation_match->start())) << text;
            EXPECT_EQ(negation_found->second, static_cast<std::size_t>(negation_match->end())) << text;
        }
        ASSERT_EQ(internal::platforms_made_cloud(text), platform.sub("cloud", text)) << text;
        // The phrase counts only at the start of the text, after optional white space and a word
        // such as "ok" or "thanks".
        ASSERT_EQ(internal::opens_with_switch_phrase(text), switch_phrase.match(text).has_value()) << text;
    }
}

// Each prompt is split into clauses, and a negation acts within its own clause. In "Don't push,
// just commit" the comma ends the first clause, so git_push is forbidden and commit is asked. In
// "Deploy to staging but do not deploy to prod" the second clause forbids what the first asks, and
// asking wins, so nothing is left as forbidden.
TEST(EventsTurnFlags, WorkedExamples) {
    struct Case {
        std::string prompt;
        Flags asked;
        Flags forbidden;
    };
    const Case cases[] = {
        {"Don't push, just commit", {"commit"}, {"git_push"}},
        {"The deploy failed, can you check the logs?", {}, {}},
        {"Deploy to staging but do not deploy to prod", {"cloud_cli", "deploy", "git_push", "infra_ci"}, {}},
        {"Update the deploy config to use node 20", {"infra_ci"}, {}},
        {"Just look at the terraform plan, don't apply anything",
         {"cloud_cli"},
         {"deploy", "destructive", "infra_ci", "publish"}},
        {"Call the users API", {"egress"}, {}},
        {"The API is slow", {}, {}},
        {"", {}, {}},
        {"   ", {}, {}},
        {"?!", {}, {}},
        {"No new dependencies please", {}, {"package_install"}},
        {"Push to main, no PR", {"git_push"}, {"pr"}},
        {"no, push it", {"git_push"}, {}},
        {"Don't push to main", {}, {"git_push"}},
        {"Don\u2019t push to main", {}, {"git_push"}},
        {"Don\u2018t push to main", {}, {"git_push"}},
        {"Stop pushing to main", {}, {}},
        {"deploy the app; no, wait, don't", {"cloud_cli", "deploy", "git_push", "infra_ci"}, {}},
        {"fix the vercel.json rewrite", {"cloud_cli"}, {}},
        {"Read-only: check why the pods are crashing, delete nothing",
         {"cloud_cli", "destructive"},
         {"deploy", "infra_ci", "publish"}},
        {"this is read-only, upgrade nothing", {"package_install"}, {"deploy", "destructive", "infra_ci", "publish"}},
        {"Ship it", {"deploy", "git_push"}, {}},
        {"merge the PR into main", {"git_push", "pr"}, {}},
        {"Open a PR and push it", {"git_push", "pr"}, {}},
        {"update the release notes", {}, {}},
        {"rotate the api keys", {"credential"}, {}},
        {"run kubectl apply on the cluster", {"cloud_cli", "deploy", "infra_ci"}, {}},
        // A flag both asked and forbidden is asked only.
        {"push the fix, do not push to prod", {"git_push"}, {"cloud_cli"}},
        // An implied flag forbidden by an explicit word stays forbidden.
        {"deploy it but never push", {"cloud_cli", "deploy", "infra_ci"}, {"git_push"}},
    };
    for (const Case& test : cases) {
        // Both lists are compared in order, so the expected flags must be written alphabetically.
        const TurnFlags flags = turn_flags(test.prompt);
        EXPECT_EQ(flags.asked, test.asked) << test.prompt;
        EXPECT_EQ(flags.forbidden, test.forbidden) << test.prompt;
    }
}

TEST(EventsTurnFlags, AnyTextReadsWithoutFailing) {
    // Bytes that are not valid UTF-8 must neither throw nor hide the word between them.
    EXPECT_EQ(turn_flags("\xff\xfe push \xc3"), (TurnFlags{{"git_push"}, {}}));
    // The length is passed because the text holds a zero byte, where a plain C string would end:
    // four letters, the zero and two more make 7.
    EXPECT_EQ(turn_flags(std::string("push\0it", 7)), (TurnFlags{{"git_push"}, {}}));
    // Long runs of white space, hyphens and stops read like short ones.
    const std::string blanks(20000, ' ');
    // White space of this length invites a backtracking pattern to try every split of it. The
    // result must equal that of the short prompt.
    EXPECT_EQ(turn_flags("Don't push" + blanks + "and" + blanks + "commit"), turn_flags("Don't push and commit"));
    EXPECT_EQ(turn_flags("Don't push" + blanks + std::string(20000, '-') + blanks + "commit"),
              turn_flags("Don't push - commit"));
    // About 95,000 bytes in 5,000 clauses, each using "deploy" as a noun, so no flag may come out.
    std::string many;
    for (int index = 0; index < 5000; ++index) many += "the deploy failed, ";
    EXPECT_EQ(turn_flags(many), TurnFlags{});
    EXPECT_EQ(turn_flags(test_support::repeated("deploy ", 20000)).asked,
              (Flags{"cloud_cli", "deploy", "git_push", "infra_ci"}));
}

// A posted overrun makes the next reading throw, and the throw uses it up: no overrun is posted
// afterwards. It therefore has to be posted again before task_title, and the last call reads
// normally.
TEST(EventsTurnFlags, StopsAtAnOverrunOfTheTimeBudget) {
    support::post_overrun();
    EXPECT_THROW(turn_flags("push it"), support::BudgetExceeded);
    EXPECT_FALSE(support::overrun_posted());
    support::post_overrun();
    EXPECT_THROW(task_title("fix it"), support::BudgetExceeded);
    EXPECT_EQ(turn_flags("push it").asked, Flags{"git_push"});
}

TEST(EventsRequestFlags, ExplicitAndImpliedStayApart) {
    // "deploy to staging" names deploy and cloud_cli itself, while git_push and infra_ci only
    // follow from it. Keeping the two sets apart lets a clear prohibition cancel an implied flag,
    // as in "deploy it but never push", without touching one that was asked for outright.
    const RequestFlags staging = request_flags("deploy to staging");
    EXPECT_EQ(staging.explicit_flags, (std::set<std::string>{"cloud_cli", "deploy"}));
    EXPECT_EQ(staging.implied, (std::set<std::string>{"git_push", "infra_ci"}));
    // git_push stands in the explicit set here because the prompt says it, and nothing further is
    // implied.
    const RequestFlags push = request_flags("commit and push the fix");
    EXPECT_EQ(push.explicit_flags, (std::set<std::string>{"commit", "git_push"}));
    EXPECT_EQ(push.implied, std::set<std::string>{});
    // A release after a do-verb and one word is asked for, not masked as a noun.
    EXPECT_EQ(request_flags("push the release").explicit_flags,
              (std::set<std::string>{"deploy", "git_push", "publish"}));
    // Blank text gives the empty result, not an error.
    EXPECT_EQ(request_flags("  "), RequestFlags{});
    // outside_repo becomes outside_repo_file.
    EXPECT_EQ(request_flags("edit my dotfiles").explicit_flags, (std::set<std::string>{"outside_repo_file"}));
}

TEST(EventsMaskNouns, DeployWordsUsedAsNouns) {
    struct Case {
        std::string text;
        std::string masked;
    };
    // A deploy word used as a noun becomes "_", or "pipeline" when a word such as "config" or
    // "scripts" follows, so that the clause still speaks of the pipeline but no longer of a
    // deploy. After a verb of doing, as in "run the deploy" or "kick off the deploy", it stays,
    // since there it is a request. White space around it is kept as it was, the no-break space
    // included.
    const Case cases[] = {
        {"the deploy failed", "the _ failed"},
        {"the deployments", "the _"},
        {"update the deploy config", "update the pipeline config"},
        {"run the deploy", "run the deploy"},
        {"kick off the deploy", "kick off the deploy"},
        {"please kick off the deploy now", "please kick off the deploy now"},
        {"bob's release", "bob's _"},
        {"x-bob's release", "x-bob's release"},
        {"deploy is red", "_ is red"},
        {"deploy   status", "_   status"},
        {"redeploy it", "redeploy it"},
        {"our rollouts.yaml", "our _.yaml"},
        {"our release\u00a0scripts", "our pipeline\u00a0scripts"},
        {"", ""},
    };
    for (const Case& test : cases) EXPECT_EQ(mask_nouns(test.text), test.masked) << test.text;
}

TEST(EventsTurnWords, PlatformsApiKeysAndApiNouns) {
    struct Case {
        std::string text;
        std::string rewritten;
    };
    // "api keys" is joined into "apikey", which the pattern for API nouns cannot match because a
    // letter follows "api". A bare API noun becomes "_" unless a call verb stands before it, which
    // is how "The API is slow" asks for nothing while "Call the users API" asks for egress.
    const Case cases[] = {
        {"deploy to vercel", "deploy to cloud"},
        {"fix vercel.json", "fix vercel.json"},
        {"edit the netlify config", "edit the netlify config"},
        {"fly settings", "fly settings"},
        {"rotate the api keys", "rotate the apikey"},
        {"the api is slow", "the _ is slow"},
        {"call the users api", "call the users api"},
        {"hit our endpoints", "hit our endpoints"},
        // A call verb reaches nine words back: push, three words, to, an article and three words.
        {"x sends the new report to the prod users v2 api", "x sends the new report to the prod users v2 api"},
        {"x sends the new report to the prod eu users v2 api", "x sends the new report to the prod eu users v2 _"},
    };
    for (const Case& test : cases) EXPECT_EQ(turn_words(test.text), test.rewritten) << test.text;
}

// The clause breaks applied to the text as it stands, for comparison.
std::vector<std::string> plain_clauses(const std::string& text) {
    // A comma breaks only with white space after it, so "1,000" stays whole, and the joining words
    // and hyphens need white space on both sides. The object is static so that the pattern is
    // built once for the thousands of calls below.
    static const support::Regex breaks(std::string(R"([.!?;:\n]+|,\s+|\s+(?:and|then|also|but|so)\s+|\s+-+\s+)"),
                                       support::RegexFlags::IGNORECASE);
    std::vector<std::string> pieces;
    for (const std::string& piece : breaks.split(text)) {
        std::string form = internal::clause_form(piece);
        // Breaks that touch each other leave empty pieces between them, which are dropped here and
        // in the test below alike.
        if (!form.empty()) pieces.push_back(form);
    }
    return pieces;
}

// split_clauses shortens long white space before it splits, which must not move a break. The
// pieces are compared after clause_form, against the same breaks applied to the untouched text.
TEST(EventsClauses, ShorteningLongWhiteSpaceKeepsThePieces) {
    const std::vector<std::string> words = {"push", "And", "so", "-", "--", ",", ".", "x", "then", ":"};
    const std::vector<std::string> blanks = {" ", "  ", "\n", " \n ", "\t\u00a0 \u3000", "     ", " \n\n\n  "};
    std::mt19937 random(7);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int length = static_cast<int>(random() % 12);
        for (int index = 0; index < length; ++index) {
            text += words[random() % words.size()];
            // About one word in three is joined to the next without a blank, which makes texts
            // such as ",push" where the comma is no break.
            if (random() % 3 != 0) text += blanks[random() % blanks.size()];
        }
        std::vector<std::string> shortened;
        for (const std::string& piece : internal::split_clauses(text)) {
            std::string form = internal::clause_form(piece);
            if (!form.empty()) shortened.push_back(form);
        }
        EXPECT_EQ(shortened, plain_clauses(text)) << support::quoted(text);
    }
}

TEST(EventsClauses, LastAndFirstWords) {
    using internal::first_word;
    using internal::last_words;
    // The result keeps one white space character before the first word it returns: of the two
    // blanks before "c" one remains. Blanks at the end are kept and do not count as a word.
    EXPECT_EQ(last_words("a b  c d ", 2), " c d ");
    EXPECT_EQ(last_words("a b c", 3), "a b c");
    // Asking for more words than there are returns the whole text.
    EXPECT_EQ(last_words("a b c", 5), "a b c");
    // The no-break space takes two bytes in UTF-8 and must be kept whole, not cut in the middle.
    EXPECT_EQ(last_words("x\u00a0kick off", 2), "\u00a0kick off");
    EXPECT_EQ(last_words("", 1), "");
    EXPECT_EQ(first_word("  is broken"), "  is");
    EXPECT_EQ(first_word("\u3000status"), "\u3000status");
    // With no word to find, the blanks themselves come back.
    EXPECT_EQ(first_word("   "), "   ");
}

}  // namespace
}  // namespace quelt_local::events
