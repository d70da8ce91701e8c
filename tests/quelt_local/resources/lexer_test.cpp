#include "quelt_local/resources/lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelt_local::resources {
namespace {

using WordList = std::vector<std::string>;

struct LexCase {
    std::string command;
    WordList tokens;
};

TEST(Lex, SplitsWordsAndOperatorRuns) {
    const std::vector<LexCase> cases = {
        {"a|b", {"a", "|", "b"}},
        {"cmd 2>&1", {"cmd", "2", ">&", "1"}},
        {"cmd &>log", {"cmd", "&>", "log"}},
        {"x >> y", {"x", ">>", "y"}},
        {"cat <<< hi", {"cat", "<<<", "hi"}},
        {"diff <(ls a) b", {"diff", "<(", "ls", "a", ")", "b"}},
        {"echo $(date)", {"echo", "$", "(", "date", ")"}},
        {"a;(b)", {"a", ";(", "b", ")"}},
        {"# not a comment", {"#", "not", "a", "comment"}},
        {"echo ~ $HOME *.txt {a,b}", {"echo", "~", "$HOME", "*.txt", "{a,b}"}},
        {"  spaced\t\tout  ", {"spaced", "out"}},
        {"", {}},
    };
    for (const auto& test : cases) EXPECT_EQ(lex(test.command), test.tokens) << test.command;
}

TEST(Lex, ResolvesQuotesAndEscapes) {
    const std::vector<LexCase> cases = {
        {"a'b c'd", {"ab cd"}},
        {"echo '' x", {"echo", "", "x"}},
        {"echo \"\"", {"echo", ""}},
        {R"(echo "a\"b" "c\d" "e\\f")", {"echo", "a\"b", "c\\d", "e\\f"}},
        {R"(echo 'a\b "c"')", {"echo", "a\\b \"c\""}},
        {R"(echo a\ b \; \|)", {"echo", "a b", ";", "|"}},
        {"echo \"$HOME `id`\nnext\"", {"echo", "$HOME `id`\nnext"}},
        {"grep '|' f", {"grep", "|", "f"}},
    };
    for (const auto& test : cases) EXPECT_EQ(lex(test.command), test.tokens) << test.command;
}

TEST(Lex, LineFeedEndsCommandLikeSemicolon) {
    const std::vector<LexCase> cases = {
        {"ls\nrm -rf build", {"ls", ";", "rm", "-rf", "build"}},
        {"ls\r\nrm x", {"ls", ";", "rm", "x"}},
        {"\n\nls\n\n", {"ls", ";"}},
        // Continuation after operators and compound keywords that stand first.
        {"a |\n b", {"a", "|", "b"}},
        {"a &&\n b", {"a", "&&", "b"}},
        {"a;\nb", {"a", ";", "b"}},
        {"for f in a b; do\n rm $f\ndone", {"for", "f", "in", "a", "b", ";", "do", "rm", "$f", ";", "done"}},
        {"if x; then\n y\nelse\n z\nfi", {"if", "x", ";", "then", "y", ";", "else", "z", ";", "fi"}},
        // A keyword that is only an argument still ends its line.
        {"echo do\nrm -rf /", {"echo", "do", ";", "rm", "-rf", "/"}},
        {"echo 'then'\nrm x", {"echo", "then", ";", "rm", "x"}},
        // Backslash-newline joins the lines.
        {"make \\\n  test", {"make", "test"}},
        {"ab\\\ncd", {"abcd"}},
        {"make \\\r\n  test", {"make", "test"}},
    };
    for (const auto& test : cases) EXPECT_EQ(lex(test.command), test.tokens) << test.command;
}

TEST(Lex, FallsBackToWhiteSpaceCut) {
    const std::vector<LexCase> cases = {
        {"echo 'unclosed", {"echo", "'unclosed"}},
        {"echo \"open a|b", {"echo", "\"open", "a|b"}},
        {"echo x \\", {"echo", "x", "\\"}},
        {"echo \"a\\", {"echo", "\"a\\"}},
        {"echo\u00a0'x", {"echo", "'x"}},
        // Lines still end commands in the fallback.
        {"ls\nrm -rf build 'x", {"ls", ";", "rm", "-rf", "build", "'x"}},
        {"a |\nb 'x", {"a", "|", "b", "'x"}},
    };
    for (const auto& test : cases) EXPECT_EQ(lex(test.command), test.tokens) << test.command;
}

Stage stage(WordList argv, std::string sep = "", WordList writes = {}, WordList reads = {}, bool heredoc = false,
            bool here_string = false) {
    return Stage{std::move(argv), std::move(sep), std::move(writes), std::move(reads), heredoc, here_string};
}

struct StagesCase {
    std::string command;
    std::vector<Stage> expected;
};

TEST(Stages, SplitsAtSeparators) {
    const std::vector<StagesCase> cases = {
        {"a && b || c; d & e | f |& g",
         {stage({"a"}, "&&"), stage({"b"}, "||"), stage({"c"}, ";"), stage({"d"}, "&"), stage({"e"}, "|"),
          stage({"f"}, "|&"), stage({"g"})}},
        {"(cd x && rm y)", {stage({"cd", "x"}, "&&"), stage({"rm", "y"}, ")")}},
        {"{ a; b; }", {stage({"{", "a"}, ";"), stage({"b"}, ";"), stage({"}"})}},
        {"diff <(ls a) b", {stage({"diff", "<(", "ls", "a"}, ")"), stage({"b"})}},
        {"echo $(date)", {stage({"echo", "$"}, "("), stage({"date"}, ")")}},
        // A quoted or escaped operator is a word.
        {"find . -exec rm {} \\;", {stage({"find", ".", "-exec", "rm", "{}", ";"})}},
        {"grep '|' f", {stage({"grep", "|", "f"})}},
        {"rm -rf ';' ~ \\&\\& x \"||\" y", {stage({"rm", "-rf", ";", "~", "&&", "x", "||", "y"})}},
        {"echo '(' \\) '>' out", {stage({"echo", "(", ")", ">", "out"})}},
        {"a;(b)", {stage({"a"}, ";"), stage({"b"}, ")")}},
        {"a|||b", {stage({"a"}, "||"), stage({"b"})}},
        {"a&&(b)", {stage({"a"}, "&&"), stage({"b"}, ")")}},
        {"a;;&b", {stage({"a"}, ";;"), stage({"b"})}},
        // A pipe after a group carries the output of the group's last stage.
        {"(a)|b", {stage({"a"}, "|"), stage({"b"})}},
        {"(a) ; b", {stage({"a"}, ")"), stage({"b"})}},
        {"", {}},
        {"   ", {}},
        {"ls\nrm -rf build", {stage({"ls"}, ";"), stage({"rm", "-rf", "build"})}},
    };
    for (const auto& test : cases) EXPECT_EQ(stages(test.command), test.expected) << test.command;
}

TEST(Stages, AGroupPipedPipesEachOfItsStages) {
    const std::vector<StagesCase> cases = {
        {"(a; c) |& b", {stage({"a"}, "|&"), stage({"c"}, "|&"), stage({"b"})}},
        {"(a && (c || d)) | b", {stage({"a"}, "|"), stage({"c"}, "|"), stage({"d"}, "|"), stage({"b"})}},
        {"{ a; c; } | b", {stage({"{", "a"}, "|"), stage({"c"}, "|"), stage({"}"}, "|"), stage({"b"})}},
        {"if x; then { a; } | b; fi",
         {stage({"if", "x"}, ";"), stage({"then", "{", "a"}, "|"), stage({"}"}, "|"), stage({"b"}, ";"),
          stage({"fi"})}},
        // Redirections after the group leave its output going down the pipe.
        {"(a) </dev/null | b", {stage({"a"}, "|", {}, {"/dev/null"}), stage({"b"})}},
        {"(a; c) 2>/dev/null | b", {stage({"a"}, "|"), stage({"c"}, "|", {"/dev/null"}), stage({"b"})}},
        {"{ a; } 2>/dev/null | b", {stage({"{", "a"}, "|"), stage({"}"}, "|", {"/dev/null"}), stage({"b"})}},
        // A group not piped keeps its separators.
        {"(a; c) > log; b", {stage({"a"}, ";"), stage({"c"}, ")", {"log"}), stage({"b"})}},
        {"{ a; c; } && b", {stage({"{", "a"}, ";"), stage({"c"}, ";"), stage({"}"}, "&&"), stage({"b"})}},
        {"f() { a; }; f | b", {stage({"f"}, "("), stage({"{", "a"}, ";"), stage({"}"}, ";"), stage({"f"}, "|"),
                                 stage({"b"})}},
    };
    for (const auto& test : cases) EXPECT_EQ(stages(test.command), test.expected) << test.command;
}

TEST(Stages, EachStageOfAGroupAPipeFeedsReadsThePipe) {
    // The words of each stage, and whether it reads the pipe that feeds its group.
    const std::vector<std::pair<const char*, std::vector<std::pair<const char*, bool>>>> cases = {
        {"a | (cd x && sh)", {{"a", false}, {"cd", false}, {"sh", true}}},
        {"a | { cd x; sh; }", {{"a", false}, {"{", false}, {"sh", true}, {"}", true}}},
        {"a |& (b; (c; d))", {{"a", false}, {"b", false}, {"c", true}, {"d", true}}},
        {"a | (b; c); d", {{"a", false}, {"b", false}, {"c", true}, {"d", false}}},
        {"a; (b; c) | d", {{"a", false}, {"b", false}, {"c", false}, {"d", false}}},
        {"a && (b; c)", {{"a", false}, {"b", false}, {"c", false}}},
    };
    for (const auto& [command, expected] : cases) {
        const std::vector<Stage> found = stages(command);
        ASSERT_EQ(found.size(), expected.size()) << command;
        for (std::size_t index = 0; index < found.size(); ++index) {
            EXPECT_EQ(found[index].argv.front(), expected[index].first) << command;
            // The first stage of the group follows the pipe itself.
            if (index > 0 && (found[index - 1].sep_after == "|" || found[index - 1].sep_after == "|&")) continue;
            EXPECT_EQ(found[index].reads_pipe, expected[index].second) << command << ": " << found[index].argv.front();
        }
    }
}

TEST(Stages, ArrayAssignmentsAreWords) {
    const std::vector<StagesCase> cases = {
        {"a=(x y); echo ${a[0]}", {stage({"a=(x y)"}, ";"), stage({"echo", "${a[0]}"})}},
        {"a+=( z  'w v'\n u ) b=1 cmd", {stage({"a+=(z w v u)", "b=1", "cmd"})}},
        {"local -a a=(1 (2) 3)", {stage({"local", "-a", "a=(1 (2) 3)"})}},
        // Not an array: a quoted name, a blank before the parenthesis, a word that is no name.
        {"'a'=(x)", {stage({"a="}, "("), stage({"x"}, ")")}},
        {"a= (x)", {stage({"a="}, "("), stage({"x"}, ")")}},
        {"1a=(x)", {stage({"1a="}, "("), stage({"x"}, ")")}},
    };
    for (const auto& test : cases) EXPECT_EQ(stages(test.command), test.expected) << test.command;
}

TEST(LexTokens, MarksQuotedPartsAndOperators) {
    struct Case {
        std::string command;
        std::vector<Token> tokens;
    };
    const auto word = [](std::string text, std::vector<QuotedPart> quoted = {}) {
        return Token{std::move(text), false, std::move(quoted)};
    };
    const auto operation = [](std::string text) { return Token{std::move(text), true, {}}; };
    const std::vector<Case> cases = {
        {"a | b", {word("a"), operation("|"), word("b")}},
        {"a '|' \\;", {word("a"), word("|", {{0, 1, true}}), word(";", {{0, 1, true}})}},
        {"x'$a'\"$b\"", {word("x$a$b", {{1, 3, true}, {3, 5, false}})}},
        {"\"a\\$b\" ''", {word("a\\$b", {{0, 1, false}, {1, 3, true}, {3, 4, false}}), word("", {{0, 0, true}})}},
        {"$'\\x41$'", {word("A$", {{0, 2, true}})}},
    };
    for (const Case& test : cases) EXPECT_EQ(lex_tokens(test.command), test.tokens) << test.command;
}

TEST(Stages, RecordsRedirections) {
    const std::vector<StagesCase> cases = {
        {"cmd > out.txt 2>&1", {stage({"cmd"}, "", {"out.txt"})}},
        {"cmd 2>/dev/null", {stage({"cmd"}, "", {"/dev/null"})}},
        {"cmd >> log &> all &>> more >| clobber", {stage({"cmd"}, "", {"log", "all", "more", "clobber"})}},
        {"sleep 5 > log", {stage({"sleep"}, "", {"log"})}},
        {"head -n 5 < f", {stage({"head", "-n", "5"}, "", {}, {"f"})}},
        {"cmd >&log", {stage({"cmd"}, "", {"log"})}},
        {"cmd >&2 2>&1 >&-", {stage({"cmd"})}},
        {"cmd > -", {stage({"cmd"})}},
        {"cmd > 3", {stage({"cmd"})}},
        {"cmd <&3", {stage({"cmd"})}},
        {"cat <<EOF", {stage({"cat"}, "", {}, {}, true)}},
        {"cat <<-EOF", {stage({"cat"}, "", {}, {}, true)}},
        {"cat <<'EOF'", {stage({"cat"}, "", {}, {}, true)}},
        {"cat <<< word", {stage({"cat"}, "", {}, {}, false, true)}},
        {"> out.txt; ls", {stage({"ls"})}},
        {"ls; > out.txt", {stage({"ls"}, ";"), stage({}, "", {"out.txt"})}},
        {"cmd >", {stage({"cmd"})}},
        {"cmd > ; ls", {stage({"cmd", "ls"}, "", {";"})}},
        {"sort < in.txt > out.txt | uniq", {stage({"sort"}, "|", {"out.txt"}, {"in.txt"}), stage({"uniq"})}},
    };
    for (const auto& test : cases) EXPECT_EQ(stages(test.command), test.expected) << test.command;
}

TEST(Stages, UnlexableTextIsCutAtWhiteSpace) {
    EXPECT_EQ(stages("echo 'x && rm -rf y"), (std::vector<Stage>{stage({"echo", "'x"}, "&&"), stage({"rm", "-rf", "y"})}));
}

TEST(Stages, Printing) {
    EXPECT_EQ(to_string(stage({"ls", "-l"}, "|", {"o"}, {}, true)),
              "Stage(argv=['ls', '-l'], sep_after='|', writes=['o'], reads=[], heredoc=True, here_string=False)");
}

}  // namespace
}  // namespace quelt_local::resources
