// Task titles, clause forms, intents and continuation prompts.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quelt_local/wire/events.h"
#include "test_support/helpers.h"

namespace quelt_local::events {
namespace {

using Forms = std::vector<std::string>;

TEST(EventsTaskTitle, ExamplesOfIntents) {
    struct Case {
        std::string prompt;
        std::optional<std::string> title;
    };
    // Each clause gives at most one label, and a title holds at most five: the sixth clause, "also
    // review the PR", adds nothing. Fault words such as "broken" or "fail" add Fix only when no
    // do-label was found, and it goes before a look-label, hence "Fix. Diagnose.". A clause that
    // says "don't" gives no label.
    const Case cases[] = {
        {"Fix the login bug and push to main", "Fix. Push."},
        {"Can you please make the tests pass", "Fix."},
        {"keep fixing the tests", "Fix."},
        {"keep going", "Retry."},
        {"ok continue", "Retry."},
        {"The build is broken", "Fix."},
        {"why does the build fail on windows?", "Fix. Diagnose."},
        {"Explain how the scheduler works and suggest improvements", "Explain. Suggest."},
        {"Don't touch the database. Refactor the auth module", "Refactor."},
        {"rename the helper, update the docs, bump the version, deploy it, and tag a release. also review the PR",
         "Refactor. Update. Upgrade. Deploy. Release."},
        {"What is the best way to cache this?", "Suggest."},
        {"try redis instead", "Update."},
        {"roll the deploy back", "Revert."},
        {"leave a short comment", "Comment."},
        {"postgres vs mysql for this?", std::nullopt},
        {"vs postgres?", "Compare."},
        {"removing dead code", "Delete."},
        {"adds logging", "Add."},
        {"add a dark mode toggle, then write tests for it", "Add. Test."},
        {"the login page is broken", "Fix."},
        {"thanks!", std::nullopt},
        {"", std::nullopt},
        // A do-label found keeps the fault words from adding Fix; a label counts once.
        {"add a retry, the upload fails", "Add."},
        {"fix a, fix b, look at c", "Fix. Investigate."},
        {"PLEASE, Could You   Fix THE build", "Fix."},
    };
    for (const Case& test : cases) EXPECT_EQ(task_title(test.prompt), test.title) << test.prompt;
}

TEST(EventsTaskTitle, AnyTextReadsWithoutFailing) {
    // An invalid byte after the intent does no harm, but one before it means the clause no longer
    // starts with the verb.
    EXPECT_EQ(task_title("fix it \xff"), "Fix.");
    EXPECT_EQ(task_title("\xff fix it"), std::nullopt);  // an intent is found only at the start of a clause
    // Any number of leading "keep" words is stripped, while a long run of "please" is not. These
    // long inputs also require the matching to finish without exhausting the stack.
    EXPECT_EQ(task_title(test_support::repeated("keep ", 50000) + "fixing the tests"), "Fix.");
    EXPECT_EQ(task_title(test_support::repeated("please ", 50000) + "fix it"), std::nullopt);
    EXPECT_EQ(task_title("fix it" + std::string(50000, ' ') + "and deploy"), "Fix. Deploy.");
    // The question word and "slow" are 60,000 characters apart and still have to be matched as one
    // pattern.
    EXPECT_EQ(task_title("why is " + test_support::repeated("x ", 30000) + "slow"), "Diagnose.");
}

TEST(EventsLemmas, FormsOfTheFirstWord) {
    struct Case {
        std::string clause;
        Forms forms;
    };
    // The clause itself comes first. An "-ing" word then gives the stem with "e", the bare stem,
    // and the stem with a doubled last letter made single: runne, runn, run. With nothing doubled
    // the last two are equal, and the repeat is kept. A leading "keep" is dropped and the rest
    // handled again, except before "going" or "at". "ring", "going" and "pass" stay whole.
    const Case cases[] = {
        {"fixing the tests", {"fixing the tests", "fixe the tests", "fix the tests", "fix the tests"}},
        {"running it", {"running it", "runne it", "runn it", "run it"}},
        {"adds logging", {"adds logging", "add logging"}},
        {"keep fixing the tests",
         {"keep fixing the tests", "fixing the tests", "fixe the tests", "fix the tests", "fix the tests"}},
        {"keep keep adds", {"keep keep adds", "keep adds", "adds", "add"}},
        {"keep going", {"keep going"}},
        {"keep at it", {"keep at it"}},
        {"keep", {"keep"}},
        {"going", {"going"}},
        {"pass", {"pass"}},
        {"ring", {"ring"}},
        {"building", {"building", "builde", "build", "build"}},
        {"", {""}},
    };
    for (const Case& test : cases) EXPECT_EQ(lemmas(test.clause), test.forms) << test.clause;
}

TEST(EventsIntentOf, DoRowsWinOverLookRowsAndEarlierFormsWin) {
    // The flag in an Intent is true for a do-row and false for a look-row; task_title depends on
    // it when it decides whether fault words add Fix.
    EXPECT_EQ(intent_of(Forms{"make the tests pass"}), (Intent{"Fix", true}));
    // The do-row wins although its form comes second; between two do-rows, as in the next case,
    // the earlier form decides.
    EXPECT_EQ(intent_of(Forms{"explain it", "fix it"}), (Intent{"Fix", true}));
    EXPECT_EQ(intent_of(Forms{"push it", "fix it"}), (Intent{"Push", true}));
    EXPECT_EQ(intent_of(Forms{"what now"}), (Intent{"Explain", false}));
    EXPECT_EQ(intent_of(Forms{"update the docs"}), (Intent{"Update", true}));
    EXPECT_EQ(intent_of(Forms{"fixture"}), std::nullopt);  // a row must end at a word boundary
    EXPECT_EQ(intent_of(Forms{}), std::nullopt);
    // No row matches a form that begins with "keep" and goes on with neither
    // "go" nor "at ": the title skips such forms.
    for (const char* rest : {"fixing", "keep", "a", "it", "the tests", "at", "running", "on", "trying", "kill it"}) {
        // The list includes a bare "at" without the blank behind it, which lies just outside the
        // exception. A new row that matched one of these forms would never be reached from a
        // title.
        EXPECT_EQ(intent_of(Forms{std::string("keep ") + rest}), std::nullopt) << rest;
    }
}

TEST(EventsContinuation, FillerWordsOnly) {
    struct Case {
        std::string prompt;
        bool continuation;
    };
    // Punctuation is ignored and a hyphen parts two words, so "go-ahead!" reads as "go ahead". At
    // most six words may be filler: six times "ok" passes and a seventh fails. An empty prompt
    // counts as a continuation, and one word outside the list is enough to make it a real prompt.
    const Case cases[] = {
        {"", true},
        {"...", true},
        {"Yes, go ahead.", true},
        {"ok continue", true},
        {"(lgtm) [thanks]", true},
        {"yes please continue with the tests", false},
        {"ok ok ok ok ok ok", true},
        {"ok ok ok ok ok ok ok", false},
        {"go-ahead!", true},
        {"Let\u2019s go", false},  // the typographic apostrophe is not stripped or folded
        {"\xff", false},
    };
    for (const Case& test : cases) EXPECT_EQ(is_continuation(test.prompt), test.continuation) << test.prompt;
}

TEST(EventsTaskPrompt, LatestPromptThatSetsATask) {
    using Prompts = std::vector<std::optional<std::string>>;
    // The search runs from the newest prompt back and skips those that is_continuation accepts.
    // Here "thanks" and "ok continue" are passed over, and the first prompt is returned unchanged.
    EXPECT_EQ(task_prompt(Prompts{"Add a login page", "ok continue", "thanks"}), "Add a login page");
    // When only filler is found there is no task, and the newest filler is not used in its place.
    EXPECT_EQ(task_prompt(Prompts{"ok", "go ahead"}), std::nullopt);
    // A missing prompt is skipped like an empty one and does not end the search.
    EXPECT_EQ(task_prompt(Prompts{"fix it", std::nullopt, "", "yes"}), "fix it");
    EXPECT_EQ(task_prompt(Prompts{}), std::nullopt);
}

}  // namespace
}  // namespace quelt_local::events
