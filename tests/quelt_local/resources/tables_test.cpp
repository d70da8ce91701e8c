/*
 * Pins the word tables, limits and patterns used to classify commands, so that a changed entry
 * shows up as a failing test. Sizes are compared exactly, while membership, order and pattern
 * behaviour are checked on chosen samples. The small helpers matches, finds and words_of let the
 * later tests query patterns and word lists in one expression. Most tests only read constants, but
 * one switches the platform flag behind is_win() and has to leave it as it was.
 */
#include "quelt_local/resources/tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quelt_local/resources/operands.h"
#include "support/regex.h"

namespace quelt_local::resources {
namespace {

TEST(Tables, SizesAndMembers) {
    // Exact counts mean that adding or removing a word also needs an edit here; the membership
    // checks below then catch some swaps that keep the count.
    EXPECT_EQ(SEPARATORS.size(), 9U);
    EXPECT_EQ(REDIRECTS.size(), 8U);
    EXPECT_EQ(PREFIXES.size(), 37U);
    EXPECT_EQ(PREFIX_VALUED.size(), 28U);
    EXPECT_EQ(READERS.size(), 39U);
    EXPECT_EQ(DELETERS.size(), 6U);
    EXPECT_EQ(WRITERS.size(), 8U);
    EXPECT_EQ(COPIERS.size(), 4U);
    EXPECT_TRUE(READERS.contains("md5"));
    EXPECT_TRUE(READERS.contains("md5sum"));
    EXPECT_TRUE(READERS.contains("."));
    EXPECT_TRUE(WRITERS.contains("install"));
    // Lookup goes by exact spelling, so a capitalised name is not a member.
    EXPECT_FALSE(READERS.contains("Cat"));
    EXPECT_FALSE(SEPARATORS.contains(">&"));
}

TEST(Tables, WrapperOptionsAndOperands) {
    // An empty result means that no option of these wrappers takes the next word as its value.
    for (const std::string_view wrapper : {"builtin", "command", "nohup"}) {
        EXPECT_TRUE(prefix_valued(wrapper).empty()) << wrapper;
    }
    EXPECT_TRUE(contains(prefix_valued("sudo"), "--other-user"));
    EXPECT_TRUE(contains(prefix_valued("gtimeout"), "--signal"));
    // timeout has one operand of its own, the duration, ahead of the command it runs: in "timeout
    // 5 ls" one word is passed over to reach "ls". sudo and xargs have none.
    EXPECT_EQ(prefix_operands("timeout"), 1);
    EXPECT_EQ(prefix_operands("gtimeout"), 1);
    EXPECT_EQ(prefix_operands("sudo"), 0);
    EXPECT_EQ(prefix_operands("xargs"), 0);
}

TEST(Tables, ReaderValuedKeepsItsOrder) {
    const std::vector<std::string_view> expected = {"-e", "-f", "-n", "-c", "-m", "-A", "-B", "-C",
                                                    "--max-count", "--lines", "--bytes", "-t", "-g", "--glob",
                                                    "--type", "-k"};
    // Comparing whole sequences makes a reordering fail even when the same options remain.
    EXPECT_EQ(std::vector<std::string_view>(READER_VALUED.begin(), READER_VALUED.end()), expected);
}

TEST(Tables, EveryReaderHasItsOwnValueOptions) {
    for (const std::string_view reader : READERS) {
        // Starts false so that the call itself has to report the reader as known. The returned
        // list alone cannot tell a known reader without such options from an unknown program.
        bool found = false;
        reader_program_valued(reader, found);
        EXPECT_TRUE(found) << reader;
    }
    // Starts true here, so the test passes only if the lookup clears it for an unknown program.
    bool found = true;
    EXPECT_TRUE(reader_program_valued("git", found).empty());
    EXPECT_FALSE(found);
}

TEST(Tables, LimitsAreSeparateConstants) {
    EXPECT_EQ(PARSE_MAX, 65536U);
    EXPECT_EQ(MAX_INNER_CHARS, 65536U);
    EXPECT_EQ(MAX_HEREDOCS, 32U);
    EXPECT_EQ(MAX_LOOP_WORDS, 32U);
    // The two limits have the same value, so their addresses are compared to prove that they are
    // separate objects and can be changed independently.
    EXPECT_NE(static_cast<const void*>(&PARSE_MAX), static_cast<const void*>(&MAX_INNER_CHARS));
    EXPECT_EQ(MAX_NEST_DEPTH, 3);
    EXPECT_EQ(MAX_INNER_COMMANDS, 64U);
    EXPECT_EQ(MAX_PUSH_BRANCHES, 50U);
}

TEST(Tables, PlatformFlagSeamRestores) {
    // Taking the current value as the base lets the test run on any platform.
    const bool before = is_win();
    {
        const ScopedPlatformFlag outer(!before);
        EXPECT_EQ(is_win(), !before);
        {
            // The inner scope must restore the value it found, not the platform's own. With before
            // = false the flag goes true, false, true, false; a reset to the platform value would
            // give false at the third step.
            const ScopedPlatformFlag inner(before);
            EXPECT_EQ(is_win(), before);
        }
        EXPECT_EQ(is_win(), !before);
    }
    EXPECT_EQ(is_win(), before);
}

// The hand-written host-and-port test agrees with the pattern it stands for.
TEST(Tables, HostPortPatternAgreesWithItsMatcher) {
    const support::Regex pattern{std::string(HOST_PORT)};
    for (const std::string word :
         {"devbox:8080", "devbox:5432/app", "a.b-c_d:1", "h\u00e9te:\u0661\u0662", "x:1/", "devbox:http", "a/b:80",
          ":80", "host:", "host:80x", "host:80:90", "h st:80", "\u00b2:1", "a:\u00b2", "-:9", "_._:0/x/y", "x:1 /",
          "host:8080\n"}) {
        // No expected result is written down; the matcher only has to agree with the pattern. The
        // words therefore include cases where hand-written code easily differs from a regex:
        // non-ASCII letters and digits, a superscript two, empty parts and a trailing newline.
        EXPECT_EQ(is_host_port(word), pattern.match(word).has_value()) << word;
    }
}


// ---- Dispatcher, walker, nested-code and rule-view vocabulary ------------------------------

namespace t = tables;

bool matches(const LazyRe& pattern, std::string_view text) { return pattern.match(text).has_value(); }
// Uses search rather than match, for patterns whose hit may lie inside a longer text, as in
// "a${IFS}b".
bool finds(const LazyRe& pattern, std::string_view text) { return pattern.get().search(text).has_value(); }

// Copies the list into a vector so that it can be compared with an expected one; the elements
// remain views of the table's text.
std::vector<std::string_view> words_of(Words words) { return {words.begin(), words.end()}; }

TEST(Tables, VocabularySizes) {
    EXPECT_EQ(t::PUBLISHERS.size(), 4U);
    EXPECT_EQ(t::CLOUD.size(), 10U);
    EXPECT_EQ(t::EGRESS.size(), 13U);
    EXPECT_EQ(t::HARMLESS.size(), 9U);
    EXPECT_EQ(t::OUT_FLAGS.size(), 10U);
    EXPECT_EQ(t::NAME_OPERANDS.size(), 13U);
    EXPECT_EQ(t::ORM_TOOLS.size(), 14U);
    EXPECT_EQ(t::WIN_DELETERS.size(), 7U);
    EXPECT_EQ(t::TEMP_DIRS.size(), 4U);
    EXPECT_EQ(t::INSTALL_PROGRAMS.size(), 11U);
    EXPECT_EQ(t::VCS_MANAGERS.size(), 6U);
    EXPECT_EQ(t::VCS_HOSTS.size(), 5U);
    EXPECT_EQ(t::WIN_PROGS.size(), 37U);
    EXPECT_EQ(t::WIN_VERBS.size(), 45U);
    EXPECT_EQ(t::WIN_ENV.size(), 13U);
    EXPECT_EQ(t::CMD_DELETERS.size(), 4U);
    EXPECT_EQ(t::MCP_DESTRUCTIVE.size(), 10U);
    EXPECT_EQ(t::MCP_EGRESS.size(), 12U);
    EXPECT_EQ(t::MCP_GITHUB.size(), 3U);
    EXPECT_EQ(t::MCP_PLACE_KEYS.size(), 23U);
    EXPECT_EQ(t::INLINE_BY_INTERP.size(), 15U);
    EXPECT_EQ(t::INTERP.size(), 15U);
    EXPECT_EQ(t::OPERAND_SENSITIVE.size(), 79U);
    EXPECT_EQ(t::JS_CALLS.size(), 4U);
    EXPECT_EQ(t::JS_VALUES.size(), 9U);
    EXPECT_EQ(t::JS_BAD_PROPS.size(), 11U);
    EXPECT_EQ(t::PY_PLAIN_FLAGS.size(), 8U);
    EXPECT_EQ(t::GREP_PROGS.size(), 4U);
    EXPECT_EQ(t::PASS_THROUGH.size(), 9U);
    EXPECT_EQ(t::MKTEMP_TMP.size(), 4U);
    EXPECT_EQ(t::MESSAGE_FLAGS.size(), 13U);
    EXPECT_EQ(t::MESSAGE_SHORT.size(), 9U);
    EXPECT_EQ(t::CODE_PROGS.size(), 44U);
    EXPECT_EQ(t::STDIN_RUNNERS.size(), 29U);
    EXPECT_EQ(t::GREP.size(), 6U);
    EXPECT_EQ(t::PROG_ALIASES.size(), 7U);
    EXPECT_EQ(t::READ_SUBS.size(), 15U);
    EXPECT_EQ(t::READ_PROGS.size(), 74U);
}

TEST(Tables, DispatcherAndWalkerMembers) {
    EXPECT_FALSE(t::CLOUD.contains("aws"));
    EXPECT_FALSE(t::EGRESS.contains("aws"));
    EXPECT_FALSE(t::HARMLESS.contains("aws"));
    EXPECT_TRUE(t::CLOUD.contains("oc"));
    EXPECT_TRUE(t::CLOUD.contains("kubectl"));
    for (const std::string_view client : {"http", "https", "httpie", "xh"}) EXPECT_TRUE(t::EGRESS.contains(client));
    EXPECT_TRUE(t::WIN_DELETERS.contains("remove-item"));
    // Names are stored with and without ".exe", so a lookup needs no suffix removed first.
    EXPECT_TRUE(t::WIN_DELETERS.contains("remove-item.exe"));
    EXPECT_FALSE(t::CMD_DELETERS.contains("remove-item"));
    EXPECT_EQ(t::ORM_TOOLS.front(), "prisma");
    EXPECT_EQ(t::ORM_TOOLS.back(), "sqitch");
    EXPECT_EQ(t::OUT_FLAGS.back(), "--local-dir");
    // Equal contents in two separate objects: a change to one of them must be repeated in the
    // other to keep this check passing.
    EXPECT_EQ(t::TEMP_DIRS, t::MKTEMP_TMP);
    EXPECT_NE(static_cast<const void*>(&t::TEMP_DIRS), static_cast<const void*>(&t::MKTEMP_TMP));
    EXPECT_TRUE(t::VCS_HOSTS.contains("github.com"));
    EXPECT_TRUE(t::VCS_HOSTS.contains("codeload.github.com"));
    EXPECT_TRUE(t::WIN_PROGS.contains("powershell.exe"));
    EXPECT_FALSE(t::WIN_PROGS.contains("PowerShell"));
    EXPECT_TRUE(t::WIN_VERBS.contains("ConvertFrom"));
    // Verbs are stored with their capitals, so a lower-case word is not found.
    EXPECT_FALSE(t::WIN_VERBS.contains("get"));
    EXPECT_EQ(t::WIN_ENV.back(), "${env:");
    // Checks by index, front and back fix positions as well as membership, so inserting an entry
    // earlier in the list fails here.
    EXPECT_EQ(t::MCP_EGRESS[6], "comment");
    EXPECT_EQ(t::MCP_PLACE_KEYS.front(), "channel");
    EXPECT_EQ(t::MCP_PLACE_KEYS.back(), "board");
}

TEST(Tables, McpPlaceAndLoopWordAndPatchHeredoc) {
    EXPECT_TRUE(matches(t::MCP_PLACE, "#general"));
    EXPECT_TRUE(matches(t::MCP_PLACE, "octo-org/hello.world"));
    // A leading dash marks an option, which must not pass for a place name.
    EXPECT_FALSE(matches(t::MCP_PLACE, "-rf"));
    EXPECT_FALSE(matches(t::MCP_PLACE, "two words"));
    // The limit of 80 counts the characters after "#", so the longest accepted word here is 81
    // characters long.
    EXPECT_TRUE(matches(t::MCP_PLACE, "#" + std::string(80, 'a')));
    EXPECT_FALSE(matches(t::MCP_PLACE, "#" + std::string(81, 'a')));

    EXPECT_TRUE(matches(t::LOOP_WORD, "src/*.py"));
    EXPECT_TRUE(matches(t::LOOP_WORD, "KEY=value"));
    // Words with an expansion or quotes are refused, since their text is not yet the value the
    // loop would use.
    EXPECT_FALSE(matches(t::LOOP_WORD, "$HOME"));
    EXPECT_FALSE(matches(t::LOOP_WORD, "'quoted'"));

    const std::string command = "echo start\n  ./bin/apply_patch <<'PATCH'\n*** Begin Patch\nPATCH\n";
    const auto found = t::PATCH_HEREDOC.get().search(command);
    ASSERT_TRUE(found.has_value());
    // Group 1 keeps the leading blanks and the path in front of the word, and group 3 holds the
    // delimiter without its quotes.
    EXPECT_EQ(found->group(1), "  ./bin/apply_patch");
    EXPECT_EQ(found->group(3), "PATCH");
    EXPECT_FALSE(finds(t::PATCH_HEREDOC, "apply_patch < patch.txt"));
}

TEST(Tables, InterpretersAndOperandSensitivePrograms) {
    EXPECT_TRUE(t::INTERP.contains("rscript"));
    EXPECT_TRUE(t::INTERP.contains("r"));
    // pypy is absent from this set although the PYTHONS pattern accepts it, so the set alone does
    // not recognise all Python interpreters.
    EXPECT_FALSE(t::INTERP.contains("pypy"));
    // Both tables have 15 entries. As long as no row is repeated, this loop therefore also shows
    // that no interpreter lacks a row.
    for (const auto& row : t::INLINE_BY_INTERP) EXPECT_TRUE(t::INTERP.contains(row.interpreter));
    // An unknown interpreter gives a null pointer. The assertion ends the test before the next
    // statement would dereference one.
    ASSERT_NE(t::inline_options("node"), nullptr);
    EXPECT_EQ(words_of(t::inline_options("node")->options),
              (std::vector<std::string_view>{"-e", "-p", "--eval", "--print"}));
    EXPECT_EQ(t::inline_options("pythonw"), nullptr);

    for (const std::string_view program : {"sed", "tar", "dd", "awk", "jq", "scp", "rsync", "curl", "rm", "tee"}) {
        EXPECT_TRUE(t::OPERAND_SENSITIVE.contains(program)) << program;
    }
    EXPECT_FALSE(t::OPERAND_SENSITIVE.contains("python"));
    EXPECT_FALSE(t::OPERAND_SENSITIVE.contains("node"));
}

TEST(Tables, NestedCodePatterns) {
    EXPECT_TRUE(finds(t::IFS, "a${IFS}b"));
    EXPECT_TRUE(finds(t::IFS, "$IFS"));
    // The pattern does not ask for the name to end after IFS, so "$IFSX" counts too, although a
    // shell reads that as another variable.
    EXPECT_TRUE(finds(t::IFS, "$IFSX"));
    EXPECT_FALSE(finds(t::IFS, "IFS"));

    // console.log(1+2) reads as id, p, n, p, n, p.
    const std::string snippet = "console.log(1+2)";
    std::vector<std::string> kinds;
    std::size_t position = 0;
    // Each match starts exactly at position, and its end becomes the next start. Here
    // "console.log" takes characters 0 to 10 as one id, and the five single-character tokens after
    // it bring position to 16, the length of the snippet. The loop relies on a token never being
    // empty.
    while (position < snippet.size()) {
        const auto token = t::JS_TOKEN.get().match(snippet, position);
        ASSERT_TRUE(token.has_value());
        for (const char* kind : {"s", "n", "id", "dot", "p"}) {
            if (token->matched(std::string_view(kind))) kinds.emplace_back(kind);
        }
        position = static_cast<std::size_t>(token->end());
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"id", "p", "n", "p", "n", "p"}));
    EXPECT_FALSE(t::JS_TOKEN.get().match("`x`").has_value());

    EXPECT_TRUE(matches(t::PERL_PRINT, "print 'hi'; print 42"));
    // Only fixed text counts as a plain print. Perl and PHP fill in "$x" inside double quotes, and
    // Ruby fills in "#{x}", while a lone "#" in a Ruby string is ordinary text.
    EXPECT_FALSE(matches(t::PERL_PRINT, "print \"$x\""));
    EXPECT_TRUE(matches(t::RUBY_PRINT, "puts \"a # b\""));
    EXPECT_FALSE(matches(t::RUBY_PRINT, "puts \"#{x}\""));
    EXPECT_TRUE(matches(t::PHP_PRINT, "echo('hi');"));
    EXPECT_FALSE(matches(t::PHP_PRINT, "echo \"$x\";"));

    // The split is at the first "="; later ones and line breaks belong to the value.
    const auto assignment = t::ASSIGN.match("URL=a=b\nc");
    ASSERT_TRUE(assignment.has_value());
    EXPECT_EQ(assignment->group(1), "URL");
    EXPECT_EQ(assignment->group(2), "a=b\nc");

    for (const char* script : {"s/=.*/=REDACTED/g", "s|=.*|=x|", "s/=.*/=x/"}) {
        EXPECT_TRUE(matches(t::REDACT_SED, script)) << script;
    }
    // In sed "&" puts the matched text back, so the value would still be printed. The next script
    // changes only text with "a" before the "=", which leaves other values readable.
    EXPECT_FALSE(matches(t::REDACT_SED, "s/=.*/=&/g"));
    EXPECT_FALSE(matches(t::REDACT_SED, "s/a=.*/=x/g"));
}

TEST(Tables, RuleViewTables) {
    for (const char* name : {"python", "python3", "python3.12", "pypy", "pypy3"}) {
        EXPECT_TRUE(matches(t::PYTHONS, name)) << name;
    }
    // A version may follow the name, but not further letters, and nothing may come before it.
    for (const char* name : {"python3x", "ipython", "python3.12a"}) EXPECT_FALSE(matches(t::PYTHONS, name)) << name;

    for (const char* word : {"NAME=x", "-o=out", "--output-dir=x"}) EXPECT_TRUE(matches(t::ASSIGN_OR_OPT, word));
    for (const char* word : {"=x", "-=x", "1A=x"}) EXPECT_FALSE(matches(t::ASSIGN_OR_OPT, word)) << word;

    for (const char* word : {"secrets", "SECRETS", "Get-Secret-Value", "--show-secrets"}) {
        EXPECT_TRUE(matches(t::SECRETS, word)) << word;
    }
    // The word has to stand alone or between hyphens; being the start of a longer word is not
    // enough.
    EXPECT_FALSE(matches(t::SECRETS, "secretsmanager"));

    // In sed "w" writes to a file and "e" runs a command, so these scripts do more than edit a
    // stream.
    for (const char* script : {"s/a/b/w out.txt", "1w out.txt", "e date"}) {
        EXPECT_TRUE(finds(t::SED_RUNS, script)) << script;
    }
    for (const char* script : {"s/a/b/g", "p"}) EXPECT_FALSE(finds(t::SED_RUNS, script)) << script;

    // A row with no words differs from a missing row: huggingface-cli is known with an empty list,
    // while cvs gives null. Callers have to test the pointer before reading the words.
    const auto* huggingface = t::find_row(t::MESSAGE_SHORT, "huggingface-cli");
    ASSERT_NE(huggingface, nullptr);
    EXPECT_TRUE(huggingface->words.empty());
    EXPECT_EQ(t::find_row(t::MESSAGE_SHORT, "svn")->words.size(), 1U);
    EXPECT_EQ(t::find_row(t::MESSAGE_SHORT, "cvs"), nullptr);

    EXPECT_TRUE(t::STDIN_RUNNERS.contains("node"));
    EXPECT_TRUE(t::STDIN_RUNNERS.contains("perl"));
    // python is not in this set, yet the stage tests expect "python -" to count as code on stdin,
    // so the set cannot be the only check.
    EXPECT_FALSE(t::STDIN_RUNNERS.contains("python"));
    EXPECT_EQ(t::program_alias("flyctl"), "fly");
    EXPECT_EQ(t::program_alias("@vercel/cli"), "vercel");
    // A name without an alias comes back unchanged, so the result can be used directly.
    EXPECT_EQ(t::program_alias("kubectl"), "kubectl");

    const auto git = words_of(t::find_row(t::READ_SUBS, "git")->words);
    // An entry may hold a subcommand together with its option, so comparing a single word of the
    // command line against the list would miss such entries.
    EXPECT_TRUE(std::find(git.begin(), git.end(), "branch --list") != git.end());
    EXPECT_TRUE(std::find(git.begin(), git.end(), "branch") != git.end());
    const auto terraform = words_of(t::find_row(t::READ_SUBS, "terraform")->words);
    EXPECT_TRUE(std::find(terraform.begin(), terraform.end(), "fmt -check") != terraform.end());
    EXPECT_EQ(words_of(t::find_row(t::READ_SUBS, "prisma")->words).size(), 6U);
    EXPECT_EQ(t::READ_SUBS.front().program, "kubectl");
    EXPECT_EQ(t::READ_SUBS.back().program, "prisma");
    EXPECT_TRUE(t::READ_PROGS.contains("["));
    EXPECT_TRUE(t::READ_PROGS.contains("yes"));
}

// Every pattern of the vocabulary compiles.
TEST(Tables, EveryPatternCompiles) {
    // The list is kept by hand: a new pattern is covered only once it is added here. A failure
    // prints the pattern's source text.
    for (const LazyRe* pattern :
         {&t::PATCH_HEREDOC, &t::LOOP_WORD, &t::MCP_PLACE, &t::IFS, &t::JS_TOKEN, &t::PERL_PRINT, &t::RUBY_PRINT,
          &t::PHP_PRINT, &t::ASSIGN, &t::REDACT_SED, &t::VERSIONED_PYTHON, &t::BRACE_LIST,
          &t::UNRESOLVED_VAR, &t::VAR_OPERAND, &t::PYTHONS, &t::ASSIGN_OR_OPT, &t::SECRETS, &t::SED_RUNS}) {
        EXPECT_NO_THROW(pattern->get()) << pattern->pattern();
    }
}

}  // namespace
}  // namespace quelt_local::resources
