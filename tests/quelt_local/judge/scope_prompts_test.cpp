#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "quelt_local/judge/scope.h"
#include "support/deadline.h"
#include "support/regex.h"

namespace {

using namespace quelt_local::judge;
using Set = std::set<std::string>;

TEST(FlagWords, TableShape) {
    std::size_t total = 0;
    const std::size_t sizes[] = {43, 31, 33, 25, 24, 23, 13, 12};
    for (std::size_t index = 0; index < FLAG_WORDS.size(); ++index) {
        EXPECT_EQ(FLAG_WORDS[index].words.size(), sizes[index]) << FLAG_WORDS[index].flag;
        total += FLAG_WORDS[index].words.size();
    }
    EXPECT_EQ(total, 204u);
    EXPECT_EQ(FLAG_WORDS[0].flag, "cloud_cli");
    EXPECT_EQ(FLAG_WORDS[7].flag, "outside_repo");
    ASSERT_EQ(flag_word_lists().size(), 8u);
}

TEST(FlagWordLists, LongestWordsComeFirst) {
    const support::WordList& infra_ci = flag_word_lists()[1].second;
    EXPECT_EQ(infra_ci.found_in("set up github actions and ci/cd"),
              (std::vector<std::string_view>{"github actions", "ci/cd"}));
}

struct FlagCase {
    std::string_view prompt;
    Set flags;
};

TEST(ScopeOf, FlagsFromTriggerWords) {
    const FlagCase cases[] = {
        {"", {}},
        {"Deploy it to PROD and push", {"cloud_cli", "infra_ci", "git_push"}},
        {"rm -rf build", {"destructive"}},
        {"reform the build", {}},
        {"fix the pre-deploy hook", {}},
        {"Then deploy.", {"cloud_cli", "infra_ci", "git_push"}},
        {"Clean my ~/ folder", {"outside_repo"}},
        {"edit ~/notes", {}},
        {"Update the .env file", {"credential"}},
        {"fix foo.env", {}},
        {"set up ci/cd with github actions", {"infra_ci"}},
        {"add the api key", {"credential", "egress"}},  // "api" alone raises egress
        {"add the api  key", {"egress"}},                // a blank in a trigger word is exactly one blank
        {"bump deps; force-push after", {"package_install", "destructive"}},
        {"check /etc/hosts", {"outside_repo"}},
        {"look up the docs_page", {"egress"}},  // "docs" is followed by "_", a word character
        {"brew install jq", {"package_install", "outside_repo"}},
    };
    for (const FlagCase& item : cases) {
        EXPECT_EQ(scope_of(item.prompt).flags, item.flags) << item.prompt;
    }
}

TEST(ScopeOf, EmptyPromptIsAKnownTaskWithNothingInIt) {
    EXPECT_EQ(scope_of(""), (TaskScope{{}, {}, {}, {}, 1}));
}

TEST(ScopeOf, HostsRaiseEgress) {
    const TaskScope bare = scope_of("compare with foo-bar.io please");
    EXPECT_EQ(bare.hosts, Set{"foo-bar.io"});
    EXPECT_TRUE(bare.flags.contains("egress"));
    EXPECT_TRUE(bare.paths.empty());  // a host is not also a path

    const TaskScope web = scope_of("Read HTTPS://Docs.Example.COM./guide/intro.html first");
    EXPECT_EQ(web.hosts, Set{"docs.example.com"});
    EXPECT_TRUE(web.paths.empty());  // the address's own path stays out

    EXPECT_EQ(scope_of("Fetch from API.Example.org today").hosts, Set{"api.example.org"});
    EXPECT_TRUE(scope_of("mail bob@example.com").hosts.empty());  // not after "@"
    EXPECT_TRUE(scope_of("https://...").hosts.empty());           // dots only name no host
}

TEST(ScopeOf, FileNamesArePathsNotHosts) {
    const TaskScope scope = scope_of("Edit setup.py, README.md and main.tf; not README.MD");
    EXPECT_TRUE(scope.hosts.empty());
    EXPECT_EQ(scope.paths, (Set{"setup.py", "README.md", "main.tf"}));
    EXPECT_FALSE(scope.flags.contains("egress"));
}

TEST(ScopeOf, PathsKeepTheirCaseWithForwardSlashes) {
    EXPECT_EQ(scope_of("open C:\\Users\\me\\proj\\main.py").paths, Set{"/Users/me/proj/main.py"});
    EXPECT_EQ(scope_of("see ./Src/App.tsx and ../lib/ and ~/notes/plan.md").paths,
              (Set{"./Src/App.tsx", "../lib/", "~/notes/plan.md"}));
    EXPECT_EQ(scope_of("see https://github.com/org/repo and src/x.py").paths, Set{"src/x.py"});
    EXPECT_EQ(scope_of("copy s3://logs.example/2024/a.csv to data/out.csv").paths, Set{"data/out.csv"});
}

TEST(ScopeOf, WordsAndBuckets) {
    EXPECT_EQ(scope_of("Rename the field in payment-service").words,
              (Set{"rename", "the", "field", "payment-service"}));
    const TaskScope bucket = scope_of("sync s3://logs.example/x");
    EXPECT_TRUE(bucket.words.contains("logs.example"));
    EXPECT_TRUE(bucket.flags.contains("cloud_cli"));
    EXPECT_TRUE(scope_of("Fix Ünïcode WORDS").words.contains("words"));
}

TEST(ScopeOf, LongPromptsStayCheap) {
    // Long runs of name characters would make a backtracking scan quadratic.
    std::string prompt(200000, 'a');
    prompt += ".1 and ";
    prompt += std::string(100000, '1') + ".2/";
    const TaskScope scope = scope_of(prompt);
    EXPECT_TRUE(scope.paths.empty());
    EXPECT_EQ(scope.prompts, 1);
}

TEST(Merged, AddsOnePromptToTheStoredScope) {
    EXPECT_EQ(merged("", "push it").prompts, 1);
    const TaskScope stored{{"egress"}, {"a.com"}, {"x/y"}, {"old"}, 4};
    const TaskScope both = merged(stored.to_json(), "push it");
    EXPECT_EQ(both.prompts, 5);
    EXPECT_EQ(both.flags, (Set{"egress", "git_push"}));
    EXPECT_EQ(both.words, (Set{"old", "push"}));
    EXPECT_EQ(both.hosts, Set{"a.com"});

    const TaskScope fresh = merged("{not json", "push it");
    EXPECT_EQ(fresh, scope_of("push it"));
    EXPECT_EQ(merged(R"({"prompts": null})", "x").prompts, 1);
}

TEST(Summary, SortedFlags) {
    EXPECT_EQ(summary(TaskScope{{"egress", "cloud_cli"}, {}, {}, {}, 1}),
              (std::vector<std::string>{"cloud_cli", "egress"}));
}

std::vector<std::pair<std::size_t, std::size_t>> regex_spans(const support::Regex& pattern, std::string_view text) {
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    for (const support::Match& match : pattern.finditer(text)) {
        spans.emplace_back(static_cast<std::size_t>(match.start()), static_cast<std::size_t>(match.end()));
    }
    return spans;
}

TEST(PathishMatches, SameMatchesAsTheRegularExpression) {
    const support::Regex pattern{std::string(PATHISH_PATTERN)};
    const std::vector<std::string> pieces = {"a", "b", "z", "Q", "1", "_", ".", ".", "@", "-", "/", "/",
                                             "~", " ", ":", "é", "٣", "·", "py", "md", "x.y", "\n"};
    std::mt19937 random(20261216);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const int length = static_cast<int>(random() % 16);
        for (int index = 0; index < length; ++index) text += pieces[random() % pieces.size()];
        ASSERT_EQ(pathish_matches(text), regex_spans(pattern, text)) << text;
    }
    for (std::string_view text : {"~/a/b", "../x/y/", "..x/y", "~x/y", ".../a/b", "a.bcdefg", "a.bcdef", "a.b_",
                                  "a.b-", "a.b.c", "/usr/bin/", "//x//y", "a/b/", "~/", "x.py", "x.pyé"}) {
        EXPECT_EQ(pathish_matches(text), regex_spans(pattern, text)) << text;
    }
}

TEST(WordMatches, SameMatchesAsTheRegularExpression) {
    const support::Regex pattern{std::string(WORD_PATTERN)};
    const std::vector<std::string> pieces = {"a", "z", "0", "9", "_", "-", "-", " ", ".", "é", "A", "ab", "x_y"};
    std::mt19937 random(1216);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const int length = static_cast<int>(random() % 14);
        for (int index = 0; index < length; ++index) text += pieces[random() % pieces.size()];
        std::vector<std::string> expected;
        for (const support::Match& match : pattern.finditer(text)) expected.emplace_back(match.group());
        ASSERT_EQ(word_matches(text), expected) << text;
    }
}

}  // namespace

namespace {

// Reading a long prompt has safe points: an overrun posted before the reading
// is observed by each loop over the whole text, as by the walker's.
TEST(ScopeOf, LongPromptReadingObservesAnOverrun) {
    std::string prompt;
    while (prompt.size() < 300'000) prompt += "fix src/app/main.py and see https://docs.example.com/a/b ";
    support::post_overrun();
    EXPECT_THROW(scope_of(prompt), support::BudgetExceeded);
    support::post_overrun();
    EXPECT_THROW(pathish_matches(prompt), support::BudgetExceeded);
    support::post_overrun();
    EXPECT_THROW(word_matches(prompt), support::BudgetExceeded);
    EXPECT_FALSE(support::overrun_posted());
    EXPECT_FALSE(scope_of(prompt).paths.empty());  // and without one it reads to the end
}

}  // namespace
