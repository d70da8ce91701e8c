/*
 * Feeds command texts to lex and compares what it gives back: the stages, with their words, marks,
 * separators, redirections and block depth, and the inner texts cut out of groups. Most cases are
 * table rows that expect_lexes runs; it turns each Expected into a WStage through stage, and plain
 * shortens the rows whose words carry no marks. The last two tests call lex directly, one on
 * inputs near 65,536 characters and one while a time overrun is posted.
 */
#include "quelt_local/winshell/lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/deadline.h"

namespace quelt_local::winshell {
namespace {

using Words = std::vector<std::string>;
using Marks = std::vector<bool>;

// What a row expects of one stage. Rows fill it by position in braces, so the order of the fields
// matters, and the fields with defaults let a row end after sep_after. lit and quoted hold one
// entry for each word of argv.
struct Expected {
    Words argv;
    // True when the whole word is literal single-quoted text or a single here-string. 'a'b gives
    // the word ab with lit false but quoted true, and a double-quoted word is quoted without being
    // literal.
    Marks lit;
    Marks quoted;
    // The separator that ended the stage. A line feed counts as ";", while the end of the text or
    // a brace of a block leaves it empty.
    std::string sep_after;
    Words writes = {};
    Words reads = {};
    bool call = false;
    // How many script blocks are open around the stage: b in "{ a; b" has depth 1, even though the
    // block is never closed.
    int depth = 0;
};

// Copies field by field so that the comparison runs on WStage itself. A field added to WStage
// needs a line here and one in Expected before a row can ask for a value in it.
WStage stage(const Expected& expected) {
    WStage result;
    result.argv = expected.argv;
    result.lit = expected.lit;
    result.quoted = expected.quoted;
    result.sep_after = expected.sep_after;
    result.writes = expected.writes;
    result.reads = expected.reads;
    result.call = expected.call;
    result.depth = expected.depth;
    return result;
}

// Words that are neither literal nor quoted.
Expected plain(Words argv, std::string sep_after = "", int depth = 0) {
    // The marks are sized before argv is moved from in the next statement; taken afterwards, the
    // size could be that of an emptied vector.
    const Marks none(argv.size(), false);
    return Expected{std::move(argv), none, none, std::move(sep_after), {}, {}, false, depth};
}

// One table row. command is a std::string because some rows build their text, such as a
// here-string opening followed by 37 blanks.
struct Case {
    const char* name;
    std::string command;
    std::vector<Expected> stages;
    // The texts cut out of $(...), @(...) and (...), in the order met. Only the outermost group is
    // cut, so "(a (b))" would give the single text "a (b)".
    Words inners;
};

// Both checks are EXPECTs that print the row's name, so one wrong row shows its stages and its
// inner texts and the rows after it still run.
void expect_lexes(const Case& test) {
    const Lexed lexed = lex(test.command);
    std::vector<WStage> expected;
    for (const Expected& item : test.stages) expected.push_back(stage(item));
    EXPECT_EQ(lexed.stages, expected) << test.name;
    EXPECT_EQ(lexed.inners, test.inners) << test.name;
}

// A stage with neither words nor redirections is dropped, as for a lone "&", but ">> out.txt" is
// kept for its target. A single digit or * right before > belongs to the operator, so "dir 2>x"
// loses the 2 while "dir 12>x" keeps 12 as a word. A caret escapes an operator, as in a^&b, and
// otherwise stays in the word.
TEST(WinshellLex, StagesSeparatorsAndRedirections) {
    const Case cases[] = {
        {"empty", "", {}, {}},
        {"blanks", " \t\r\f\v ", {}, {}},
        {"cmd pipeline",
         "dir \"C:\\Program Files\" > out.txt 2>&1 | findstr x",
         {{{"dir", "C:\\Program Files"}, {false, false}, {false, true}, "|", {"out.txt"}},
          plain({"findstr", "x"})},
         {}},
        {"separators", "a; b || c && d & e\nf",
         {plain({"a"}, ";"), plain({"b"}, "||"), plain({"c"}, "&&"), plain({"d"}, "&"), plain({"e"}, ";"),
          plain({"f"})},
         {}},
        {"comma list", "Remove-Item a.txt,b.txt", {plain({"Remove-Item", "a.txt", "b.txt"})}, {}},
        {"stream number dropped", "dir 2>x", {{{"dir"}, {false}, {false}, "", {"x"}}}, {}},
        {"all streams dropped", "dir *>x", {{{"dir"}, {false}, {false}, "", {"x"}}}, {}},
        {"two digits stay a word", "dir 12>x", {{{"dir", "12"}, {false, false}, {false, false}, "", {"x"}}}, {}},
        {"word before operator", "a>b", {{{"a"}, {false}, {false}, "", {"b"}}}, {}},
        {"append and input", "sort < in.txt >> out.txt",
         {{{"sort"}, {false}, {false}, "", {"out.txt"}, {"in.txt"}}}, {}},
        {"merges record nothing", "a 1>&2 2>&- b", {plain({"a", "b"})}, {}},
        {"operator without target", "dir >", {plain({"dir"})}, {}},
        {"target only", ">> out.txt", {{{}, {}, {}, "", {"out.txt"}}}, {}},
        {"quoted target", "echo x > 'my file.txt'", {{{"echo", "x"}, {false, false}, {false, false}, "", {"my file.txt"}}},
         {}},
        {"block comment is a dropped redirection", "<# note #>", {}, {}},
        {"comment to end of line", "# setup\ndel x # y", {plain({"del", "x"})}, {}},
        {"hash inside a word", "a#b", {plain({"a#b"})}, {}},
        {"call operator", "& 'C:\\Tools\\app.exe' --flag",
         {{{"C:\\Tools\\app.exe", "--flag"}, {true, false}, {true, false}, "", {}, {}, true}},
         {}},
        {"call mark alone is dropped", "&", {}, {}},
        {"caret escapes", "echo a^&b & del x.txt", {plain({"echo", "a&b"}, "&"), plain({"del", "x.txt"})}, {}},
        {"caret before other characters", "a^b ^", {plain({"a^b", "^"})}, {}},
        {"caret before a line feed ends the stage", "a ^\nb", {plain({"a", "^"}, ";"), plain({"b"})}, {}},
    };
    for (const Case& test : cases) expect_lexes(test);
}

// The two unclosed quotes differ: 'abc keeps its quote as an ordinary character, but an open
// double quote takes the rest of the text, pipes included. Escapes differ by place too: `0 gives a
// NUL outside quotes and the digit 0 inside double quotes. A here-string may have its line end as
// the 38th character after the opening: 37 blanks pass, and 38 turn @' into a plain word.
TEST(WinshellLex, QuotesEscapesAndHereStrings) {
    const Case cases[] = {
        {"empty single quotes", "''", {{{""}, {true}, {true}, ""}}, {}},
        {"empty double quotes", "\"\"", {{{""}, {false}, {true}, ""}}, {}},
        {"doubled single quote", "'it''s'", {{{"it's"}, {true}, {true}, ""}}, {}},
        {"quoted then bare", "'a'b", {{{"ab"}, {false}, {true}, ""}}, {}},
        {"unclosed single quote", "'abc", {plain({"'abc"})}, {}},
        {"quoted words with blanks", "x 'a b' 'c'",
         {{{"x", "a b", "c"}, {false, true, true}, {false, true, true}, ""}}, {}},
        {"double-quoted escapes", "\"a`tb`nc`r`0`\"\"\"d\"", {{{"a\tb\ncr0\"\"d"}, {false}, {true}, ""}}, {}},
        {"unclosed double quote takes the rest", "echo \"a | b", {{{"echo", "a | b"}, {false, false}, {false, true}, ""}},
         {}},
        {"subexpression inside double quotes", "Write-Output \"Today is $(Get-Date)\"",
         {{{"Write-Output", "Today is $(Get-Date)"}, {false, false}, {false, true}, ""}},
         {"Get-Date"}},
        {"outer backtick escapes", "a`tb `$x `n`0 ``", {plain({"a\tb", "$x", std::string("\n\0", 2), "`"})}, {}},
        {"backtick at the end", "a`", {plain({"a"})}, {}},
        {"continuation after a blank", "a `\nb", {plain({"a", "b"})}, {}},
        {"continuation inside a word", "a`\r\nb", {plain({"ab"})}, {}},
        {"single here-string", "$s = @'\nline1\n'@",
         {{{"$s", "=", "line1"}, {false, false, true}, {false, false, true}, ""}}, {}},
        {"double here-string", "$s = @\"\n$(a) and $(b)\r\n\"@ | x",
         {{{"$s", "=", "$(a) and $(b)"}, {false, false, false}, {false, false, true}, "|"}, plain({"x"})},
         {"a", "b"}},
        {"empty here-string", "@'\n'@ x", {{{"", "x"}, {true, false}, {true, false}, ""}}, {}},
        {"unclosed here-string", "@'  \nrest\nof text", {{{"rest\nof text"}, {true}, {true}, ""}}, {}},
        {"no here-string without a line end", "@'x'", {{{"@x"}, {false}, {true}, ""}}, {}},
        {"opening line end within 38 characters", "@'" + std::string(37, ' ') + "\nbody\n'@",
         {{{"body"}, {true}, {true}, ""}}, {}},
        {"opening line end past 38 characters", "@'" + std::string(38, ' ') + "\nbody",
         {plain({"@'"}, ";"), plain({"body"})}, {}},
        {"hash literal", "$h = @{a=1; b='x)'}", {plain({"$h", "=", "@{a=1; b='x)'}"})}, {}},
        {"braced variable", "echo ${env:Program Files}x ${abc", {plain({"echo", "${env:Program Files}x", "${abc"})}, {}},
        {"non-ASCII words", "dir caf\u00e9 `\u00e9", {plain({"dir", "caf\u00e9", "\u00e9"})}, {}},
        {"ill-formed UTF-8", std::string("dir a\xff"), {plain({"dir", "a\uFFFD"})}, {}},
    };
    for (const Case& test : cases) expect_lexes(test);
}

// A cut-out group leaves quelt_subst in its word, so a$(b)c reads as aquelt_substc. A parenthesis
// straight after a member name stays in the word as a method call, but one after a placeholder is
// cut out. Script blocks are not cut out: their stages join the same list at a greater depth, and
// a stray closing brace leaves the depth at 0.
TEST(WinshellLex, GroupsSubexpressionsAndScriptBlocks) {
    const Case cases[] = {
        {"subexpression and script block",
         "Get-ChildItem $(Get-Location) | % { Remove-Item $_ -WhatIf }",
         {plain({"Get-ChildItem", "quelt_subst"}, "|"), plain({"%"}), plain({"Remove-Item", "$_", "-WhatIf"}, "", 1)},
         {"Get-Location"}},
        {"placeholder joins its word", "a$(b)c @(d)", {plain({"aquelt_substc", "quelt_subst"})}, {"b", "d"}},
        {"method call stays one word", "[IO.File]::ReadAllText('a.txt')", {plain({"[IO.File]::ReadAllText('a.txt')"})},
         {}},
        {"method call on a group", "(Get-Item a.txt).Delete()", {plain({"quelt_subst.Delete()"})}, {"Get-Item a.txt"}},
        {"group after a placeholder is cut out", "$(a).x$(b)(c)", {plain({"quelt_subst.xquelt_subst", "quelt_subst"})},
         {"a", "b", "c"}},
        {"if block", "if ($x) { del y }", {plain({"if", "quelt_subst"}), plain({"del", "y"}, "", 1)}, {"$x"}},
        {"block piped", "{ a } | b", {plain({"a"}, "|", 1), plain({"b"})}, {}},
        {"nested groups and quoted parentheses", "(a (b) ')' \")\")", {plain({"quelt_subst"})},
         {"a (b) ')' \")\""}},
        {"unclosed subexpression ends the scan", "x $(echo a", {plain({"x", "quelt_subst"})}, {"echo a"}},
        {"unclosed group", "(a | b", {plain({"quelt_subst"})}, {"a | b"}},
        {"unclosed block keeps its depth", "{ a; b", {plain({"a"}, ";", 1), plain({"b"}, "", 1)}, {}},
        {"stray closing brace", "a } b", {plain({"a"}), plain({"b"})}, {}},
        {"blank inner text", "$( ) x", {plain({"quelt_subst", "x"})}, {" "}},
    };
    for (const Case& test : cases) expect_lexes(test);
}

// Long and hostile lines give the results the rules define, in one pass.
TEST(WinshellLex, LongHostileLines) {
    // The same number of characters as the driver tests show being read before the rest of a line
    // is counted as unparsed.
    constexpr std::size_t LENGTH = 65536;

    // Every single quote falls back to an ordinary character or an escape.
    std::string unclosed = "'";
    while (unclosed.size() + 3 <= LENGTH) unclosed += "`''";
    const Lexed quotes = lex(unclosed);
    ASSERT_EQ(quotes.stages.size(), 1u);
    // To each opening quote the rest of the text holds only doubled quotes, so none ever closes.
    // The first quote stays as it is and each three-character piece leaves two, the escaped one
    // and the ordinary one: 21,845 pieces give 43,691 quotes in one word.
    EXPECT_EQ(quotes.stages[0].argv, Words{std::string((unclosed.size() - 1) / 3 * 2 + 1, '\'')});

    const Lexed nested = lex(std::string(LENGTH / 2, '(') + std::string(LENGTH / 2, ')'));
    ASSERT_EQ(nested.inners.size(), 1u);
    // Only the outer pair is taken off; the 32,767 pairs inside stay in the text for a deeper
    // reading.
    EXPECT_EQ(nested.inners[0].size(), LENGTH - 2);

    const Lexed opened = lex(std::string(LENGTH, '('));
    ASSERT_EQ(opened.inners.size(), 1u);
    // Without a closing parenthesis the group runs to the end, so just the first character is
    // missing.
    EXPECT_EQ(opened.inners[0].size(), LENGTH - 1);

    // The braces hold no words before x and so make no stages of their own; they only raise the
    // depth of the one that x starts.
    const Lexed blocks = lex(std::string(LENGTH, '{') + "x");
    ASSERT_EQ(blocks.stages.size(), 1u);
    EXPECT_EQ(blocks.stages[0].depth, static_cast<int>(LENGTH));

    // The dot makes b a member name, so each "()" that follows is a call and stays in the word
    // instead of being cut out.
    std::string calls = "a.b";
    while (calls.size() < LENGTH) calls += "()";
    EXPECT_EQ(lex(calls).stages[0].argv, Words{calls});

    std::string stages;
    while (stages.size() < LENGTH) stages += "a|";
    // Two characters make one stage, 32,768 in all, and the last pipe adds no empty stage after
    // it.
    EXPECT_EQ(lex(stages).stages.size(), LENGTH / 2);
}

// The overrun stays posted until it is withdrawn. EXPECT_THROW carries on after a failure, so the
// withdrawal is reached either way, and the short line at the end shows that lex works again.
TEST(WinshellLex, LongLinesStopAtTheTimeBudget) {
    support::post_overrun();
    EXPECT_THROW(lex(std::string(8192, 'a') + " b"), support::BudgetExceeded);
    support::withdraw_overrun();
    EXPECT_EQ(lex("a b").stages.size(), 1u);
}

}  // namespace
}  // namespace quelt_local::winshell
