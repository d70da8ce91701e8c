// Prompt cleaning, one-line texts and item labels; every pattern of the folder compiles.

#include "quelt_local/today/texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quelt_local/today/internal.h"
#include "support/json.h"
#include "support/regex.h"
#include "support/text.h"
#include "test_support/helpers.h"

namespace quelt_local::today {
namespace {

using test_support::repeated;

TEST(TodayPatterns, EveryPatternOfTheFolderCompiles) {
    const auto all = internal::patterns();
    // The lower bound keeps the loop below from passing on an empty or shortened list; adding
    // patterns does not break it.
    EXPECT_GE(all.size(), 17u);
    // The pattern's own text is printed, because the list gives no other hint which entry failed
    // to compile.
    for (const support::Regex* pattern : all) EXPECT_NO_THROW(pattern->compile_now()) << pattern->pattern();
}

TEST(TodayCleanPrompt, Table) {
    struct Case {
        Json prompt;
        std::string cleaned;
    };
    // Reminders go with their content, up to the end of the text if never closed. Pasted blocks
    // lose only their tags, and "(pasted)" is put in front once when the prompt begins with such a
    // block. Tags with a hyphen, underscore or colon in the name are removed around their text,
    // while plain ones such as <b> or <h1> stay. Blanks are then joined, and a prompt with nothing
    // left becomes "(empty prompt)".
    const std::vector<Case> cases = {
        {nullptr, "(empty prompt)"},
        {"", "(empty prompt)"},
        {" \n\t ", "(empty prompt)"},
        {"<system-reminder>be nice</system-reminder>", "(empty prompt)"},
        {"<SYSTEM-Reminder a=1>x\ny</System-Reminder> fix it", "fix it"},
        {"fix it <system-reminder>open to the end\nstill", "fix it"},
        // A pasted block inside a reminder goes with the reminder.
        {"go <system-reminder><pasted_content>p</pasted_content></system-reminder>", "go"},
        {"fix <pasted_content a=1>line1\nline2</pasted_content> now", "fix line1 line2 now"},
        {"<pasted_content>x\n  y</pasted_content>", "(pasted) x y"},
        {"<pasted_content>x\n y", "(pasted) x y"},
        {"<PASTED_CONTENT>a</PASTED_CONTENT> <pasted_content>b</pasted_content>", "(pasted) a b"},
        {"look at this <pasted_content", "look at this"},
        {"<note-text>hi</note-text> <b>x</b>", "hi <b>x</b>"},
        {"<My_Tag>a</My_Tag> <ns:item k='v'/> <div>c</div> <h1>d</h1>", "a <div>c</div> <h1>d</h1>"},
        {"  two\n\nlines   here ", "two lines here"},
        {42, "42"},
    };
    for (const auto& row : cases) EXPECT_EQ(clean_prompt(row.prompt), row.cleaned) << row.prompt.dump();
}

TEST(TodayCleanPrompt, ReadsIllFormedTextAndLongBlocks) {
    // The byte 0xff can't occur in UTF-8; it becomes one replacement character and the words
    // around it survive.
    EXPECT_EQ(clean_prompt(std::string("fix \xff it")), "fix \uFFFD it");
    // Blocks longer than one match call of the engine can take still read as blocks.
    const std::string block = repeated("word ", 200000);
    // The block ends in a blank, which cleaning joins with the blank that follows or drops at the
    // end, so the expected text uses the trimmed form.
    const std::string words = support::trim(block);
    EXPECT_EQ(clean_prompt("see <pasted_content>" + block + "</pasted_content> and <pasted_content>b</pasted_content>"),
              "see " + words + " and b");
    // The tag in mixed case is never closed, so the block runs to the end of the prompt and still
    // gets its mark.
    EXPECT_EQ(clean_prompt("<PASTED_content>" + block), "(pasted) " + words);
    // The closing tag differs in case from the opening one, and the second reminder is never
    // closed; both must go, leaving just the word between them.
    EXPECT_EQ(clean_prompt("<system-reminder>" + block + "</System-Reminder> fix <system-reminder>x"), "fix");
    EXPECT_EQ(clean_prompt("<system-reminder>" + block), "(empty prompt)");
    // A tag left open for that long keeps its text.
    const std::string open_tag = "<x-y " + std::string(600000, 'x');
    EXPECT_EQ(clean_prompt(open_tag), open_tag);
}

TEST(TodayOneLine, CapsAndJoins) {
    EXPECT_EQ(one_line(nullptr), "");
    EXPECT_EQ(one_line("a\nb\t c"), "a b c");
    EXPECT_EQ(one_line(Json::array({"a", "b"})), "a, b");
    // Numbers and booleans take Python's spelling: a whole float keeps its ".0", and true is
    // written "True".
    EXPECT_EQ(one_line(2.0), "2.0");
    EXPECT_EQ(one_line(1e16), "1e+16");
    EXPECT_EQ(one_line(true), "True");
    // An object is put into words the way label() does it, not dumped as JSON.
    EXPECT_EQ(one_line(Json{{"name", "vite"}, {"port", 5173}}), "vite on port 5173");

    const std::string long_text(250, 'x');
    const std::string cut = one_line(long_text);
    // The cap of 200 includes the mark: 199 letters plus one ellipsis. The length is counted in
    // code points, as the ellipsis alone takes three bytes in UTF-8.
    EXPECT_EQ(support::code_point_length(cut), 200u);
    EXPECT_EQ(cut, std::string(199, 'x') + "\u2026");
    // A cut right after a blank keeps the blank before the mark.
    EXPECT_EQ(one_line("abcd efgh", 6), "abcd \u2026");
    // Each letter here is two bytes long; a cap counted in bytes would split one of them.
    EXPECT_EQ(one_line("\u00e9\u00e9\u00e9\u00e9", 3), "\u00e9\u00e9\u2026");
    // Each element of a list is capped on its own, then the whole.
    EXPECT_EQ(one_line(Json::array({"abcdef", "gh"}), 5), "abcd\u2026");
}

TEST(TodayShortTexts, ItemsAndListsAndPlurals) {
    // Anything but an array becomes an empty array, so the result can be looped over without a
    // check of its type.
    EXPECT_EQ(items(Json::array({1})), Json::array({1}));
    EXPECT_EQ(items(Json::object()), Json::array());
    EXPECT_EQ(items("text"), Json::array());
    EXPECT_EQ(items(nullptr), Json::array());

    EXPECT_EQ(and_list({}), "");
    EXPECT_EQ(and_list({"a"}), "a");
    EXPECT_EQ(and_list({"a", "b"}), "a and b");
    // There is no comma before the "and".
    EXPECT_EQ(and_list({"a", "b", "c"}), "a, b and c");

    // Only a count of exactly 1 takes the singular, so 0 reads "0 files". A third argument
    // replaces the plural made with "s".
    EXPECT_EQ(plural(1, "file"), "1 file");
    EXPECT_EQ(plural(0, "file"), "0 files");
    EXPECT_EQ(plural(2, "match", "matches"), "2 matches");
}

TEST(TodayLabel, Table) {
    struct Case {
        Json item;
        std::string label;
    };
    // The ref comes first, then the main text, then the remaining details in brackets. A field
    // used as main text is not repeated: "words" is in brackets beside a name but leads when only
    // a ref is there, and "branch" leads when nothing better exists. Details that are objects or
    // lists, and a port of 0, are left out.
    const std::vector<Case> cases = {
        {Json{{"name", "vite"}, {"port", 5173}, {"words", "dev server"}}, "vite on port 5173 (dev server)"},
        {Json{{"ref", "#3"}, {"name", "vite"}, {"port", 5173}, {"words", "dev server"}},
         "#3 vite on port 5173 (dev server)"},
        {Json{{"words", "tests failing"}, {"ref", "#12"}}, "#12 tests failing"},
        {Json{{"what", "deploy waits"}, {"count", 3}, {"branch", "main"}}, "deploy waits (count 3, branch main)"},
        {Json{{"branch", "main"}, {"count", 2}}, "main (count 2)"},
        {Json{{"count", 3}}, "(count 3)"},
        {Json::object(), ""},
        {Json{{"title", "t"}, {"project", Json{{"id", 1}}}, {"pr", Json::array({1})}, {"port", 0}}, "t"},
        {Json{{"what", Json::array({"a", "b"})}}, "a, b"},
        {Json{{"title", Json{{"name", "x"}, {"port", 1}}}}, "x on port 1"},
        {"plain\ntext", "plain text"},
    };
    for (const auto& row : cases) EXPECT_EQ(label(row.item), row.label) << row.item.dump();
    // The cap covers the whole label, so a long title can't push it past 200 with the count added.
    EXPECT_EQ(support::code_point_length(label(Json{{"title", std::string(300, 't')}, {"count", 1}})), 200u);
}

}  // namespace
}  // namespace quelt_local::today
