#include "quelt_local/judge/scope.h"

#include <gtest/gtest.h>

#include <string>

#include "support/errors.h"

namespace {

using quelt_local::judge::MAX_STORED_WORDS;
using quelt_local::judge::TaskScope;
using Set = std::set<std::string>;

TEST(TaskScope, DefaultsAndStoredForm) {
    const TaskScope empty;
    EXPECT_TRUE(empty.flags.empty() && empty.hosts.empty() && empty.paths.empty() && empty.words.empty());
    EXPECT_EQ(empty.prompts, 0);
    EXPECT_EQ(empty.to_json(), R"({"flags": [], "hosts": [], "paths": [], "words": [], "prompts": 0})");
    EXPECT_EQ(empty.repr(), "TaskScope(flags=set(), hosts=set(), paths=set(), words=set(), prompts=0)");
}

TEST(TaskScope, StoredFormSortsByCodePointAndEscapes) {
    const TaskScope scope{{"git_push", "egress"},
                          {"b.example", "a.example"},
                          {"src/ü.py", "src/z.py", "C:/\"q\"\\x", "line\nbreak", "😀"},
                          {"zeta", "alpha", "Beta"},
                          3};
    EXPECT_EQ(scope.to_json(),
              R"({"flags": ["egress", "git_push"], "hosts": ["a.example", "b.example"], )"
              R"("paths": ["C:/\"q\"\\x", "line\nbreak", "src/z.py", "src/\u00fc.py", "\ud83d\ude00"], )"
              R"("words": ["Beta", "alpha", "zeta"], "prompts": 3})");
}

TEST(TaskScope, RoundTripKeepsTheFirst400Words) {
    TaskScope scope{{"egress"}, {"example.com"}, {"src/app.py"}, {}, 2};
    for (int index = 0; index < 450; ++index) {
        char word[8];
        std::snprintf(word, sizeof word, "w%03d", index);
        scope.words.insert(word);
    }
    const TaskScope back = TaskScope::from_json(scope.to_json());
    EXPECT_EQ(back.words.size(), MAX_STORED_WORDS);
    EXPECT_EQ(*back.words.rbegin(), "w399");
    EXPECT_EQ(back.flags, scope.flags);
    EXPECT_EQ(back.prompts, 2);

    TaskScope small{{"a"}, {"h"}, {"p"}, {"w"}, 7};
    EXPECT_EQ(TaskScope::from_json(small.to_json()), small);
}

TEST(TaskScope, FromJsonReadsPartsAndRefusesBadValues) {
    EXPECT_EQ(TaskScope::from_json(R"({"prompts": 4})"), (TaskScope{{}, {}, {}, {}, 4}));
    EXPECT_EQ(TaskScope::from_json("{}"), TaskScope{});
    EXPECT_EQ(TaskScope::from_json(R"({"prompts": 2.9, "other": null})").prompts, 2);
    EXPECT_EQ(TaskScope::from_json(R"({"prompts": -2.9})").prompts, -2);
    for (std::string_view bad :
         {"", "not json", R"({"flags": 1})", R"({"hosts": true})", R"({"paths": null})", R"({"prompts": null})",
          R"({"prompts": []})", R"({"prompts": {}})", R"({"words": "abc"})", R"({"words": {"a": 1}})",
          R"({"words": [1]})", R"({"prompts": "3"})", R"({"prompts": true})", R"({"prompts": 1e300})", "[]", "3",
          R"("text")", "null"}) {
        EXPECT_THROW(TaskScope::from_json(bad), support::ValueError) << bad;
    }
}

TEST(TaskScope, MergeNarrowDefang) {
    const TaskScope left{{"egress", "git_push"}, {"a.com"}, {"src"}, {"alpha"}, 2};
    const TaskScope right{{"git_push", "destructive"}, {"b.com"}, {"src", "lib"}, {"beta"}, 1};

    const TaskScope both = left.merge(right);
    EXPECT_EQ(both, (TaskScope{{"destructive", "egress", "git_push"}, {"a.com", "b.com"}, {"lib", "src"},
                               {"alpha", "beta"}, 3}));
    EXPECT_EQ(left.prompts, 2);  // operands unchanged
    EXPECT_EQ(right.flags.size(), 2u);

    const TaskScope narrowed = left.narrowed_by(right);
    EXPECT_EQ(narrowed, (TaskScope{{"git_push"}, {}, {"src"}, {"alpha"}, 2}));

    EXPECT_EQ(TaskScope({{"x"}, {"h"}, {"p"}, {"w"}, 3}).defanged(), (TaskScope{{}, {}, {}, {}, 3}));
}

TEST(TaskScope, MentionsHost) {
    const TaskScope scope{{}, {"api.example.com"}, {}, {}, 1};
    EXPECT_TRUE(scope.mentions_host("api.example.com"));
    EXPECT_TRUE(scope.mentions_host("v2.api.example.com"));
    EXPECT_TRUE(scope.mentions_host("example.com"));  // the named host is a subdomain of it
    EXPECT_TRUE(scope.mentions_host("API.Example.COM"));
    EXPECT_FALSE(scope.mentions_host("myapi.example.com"));
    EXPECT_FALSE(scope.mentions_host("ample.com"));
    EXPECT_FALSE(scope.mentions_host("other.org"));
    EXPECT_FALSE(TaskScope{}.mentions_host("example.com"));
}

struct PathCase {
    std::string_view named;
    std::string_view path;
    bool expected;
};

TEST(TaskScope, MentionsPath) {
    const PathCase cases[] = {
        {"src/app.py", "/home/u/proj/src/app.py", true},
        {"src/app.py", "/home/u/proj/xsrc/app.py", false},
        {"src/app.py", "/home/u/proj/src/app.py/inner", true},
        {"./lib", "/repo/lib/util.js", true},
        {"./lib", "/repo/lib", true},
        {"../../lib/x", "/repo/lib/x", true},
        {".github/workflows", "/repo/.github/workflows/ci.yml", true},
        {".github/workflows", "/repo/github/workflows/ci.yml", false},
        {"~/notes/plan.md", "/home/u/notes/plan.md", true},
        {"~/notes/plan.md", "/srv/notes/plan.md", true},
        {"/etc/hosts", "/etc/hosts", true},
        {"/etc/hosts", "/chroot/etc/hosts", true},
        {"/etc/hosts", "/etc/hosts.allow", false},
        {"/src/app/", "/x/src/app/y", true},
        {"app.py", "/r/app.py", true},
        {"app.py", "/r/app.py/x", true},
        {"a.c", "/r/a.c", true},
        {"a.c", "/r/a.c/x", false},
        {"src/app.py", "C:/Repo/Src/App.py", true},  // Windows form: folded
        {"src/app.py", "/repo/Src/App.py", false},
        {"C:/Repo", "c:/repo/x.py", true},
        {"C:/Repo/", "c:/repository/x.py", false},
        {"STRASSE.md", "C:/docs/straße.md", true},  // full folding
        {"C:\\Repo\\app.py", "C:\\Repo\\app.py", true},  // one segment, its own name
        {"app.py", "C:\\Repo\\app.py", false},
        {"///", "/anything", false},
    };
    for (const PathCase& item : cases) {
        const TaskScope scope{{}, {}, {std::string(item.named)}, {}, 1};
        EXPECT_EQ(scope.mentions_path(item.path), item.expected) << item.named << " / " << item.path;
    }
    EXPECT_FALSE((TaskScope{{}, {}, {"x"}, {}, 1}).mentions_path(""));
    EXPECT_TRUE((TaskScope{{}, {}, {"nothing", "libs/"}, {}, 1}).mentions_path("/r/libs/a.js"));
}

TEST(TaskScope, MentionsWord) {
    const TaskScope scope{{}, {}, {}, {"terraform", "straße"}, 1};
    EXPECT_TRUE(scope.mentions_word("Terraform"));
    EXPECT_TRUE(scope.mentions_word("STRAßE"));
    EXPECT_FALSE(scope.mentions_word("terra"));
}

}  // namespace
