// The `quelt` command tree: what each command line parses into, the usage
// errors and their messages, help, and the number types.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "quelt_local/cli/cli.h"
#include "quelt_local/base/cli_grammar.h"
#include "support/errors.h"

using namespace quelt_local::cli;

namespace {

// `positive` and `read_int` stop at this value when the digits run past it; `action_id` accepts it
// and refuses the next number up.
constexpr std::int64_t INT64_HIGHEST = std::numeric_limits<std::int64_t>::max();

// Parses with the real command tree and lets a ParserExit escape, so a caller that expects one
// goes through exit_of instead.
ParsedArgs parse(const std::vector<std::string>& words) { return grammar()->parse(words); }

// Turns the parser's way of ending, a thrown ParserExit, into a value whose code, out and err can
// be compared. Help, version and usage errors all arrive this way.
ParserExit exit_of(const std::vector<std::string>& words) {
    try {
        grammar()->parse(words);
    } catch (const ParserExit& exit) {
        return exit;
    }
    // Reached only when the parse returned normally. The failure is recorded without stopping the
    // test, so a default ParserExit goes back and the caller's own checks still run.
    ADD_FAILURE() << "parsed without an exit";
    return {};
}

// Drops at most one closing newline, then keeps what follows the last newline left. "usage: quelt
// why\nquelt why: error: x\n" gives "quelt why: error: x". Without the first step the result would
// be empty.
std::string last_line(const std::string& text) {
    std::string trimmed = text.substr(0, text.size() - (text.ends_with('\n') ? 1 : 0));
    // With no newline in the text rfind gives npos, and npos + 1 wraps to 0, so a text of one line
    // comes back whole.
    return trimmed.substr(trimmed.rfind('\n') + 1);
}

// One command line and one field to look up in its result. `expected` is typed: the number 5 and
// the text "5" are different values, so a row also fixes which type the parser stores.
struct FieldCase {
    std::vector<std::string> words;
    std::string field;
    ArgValue expected;
};

// Each row parses afresh and checks a single field, so a command line appears again when two of
// its fields matter. std::monostate is the expected value for a field that is declared but was not
// given and has no default.
TEST(CliGrammar, FieldsOfEachCommandLine) {
    using List = std::vector<std::string>;
    // The rows for `limit` cover the spellings of one option: a separate word, `=`, a value joined
    // to the short flag with or without `=`, and an unambiguous prefix such as `--lim`. " +1_0 "
    // reads as 10, since blanks around the number, a plus sign and single underscores between
    // digits are allowed. `--session -5` shows that a negative number counts as a value, not as an
    // option, and `--session` keeps it as text.
    const FieldCase cases[] = {
        {{"log"}, "limit", std::int64_t{30}},
        {{"agents"}, "limit", std::int64_t{10}},
        {{"log", "-n", "5"}, "limit", std::int64_t{5}},
        {{"log", "--limit=5"}, "limit", std::int64_t{5}},
        {{"log", "-n5"}, "limit", std::int64_t{5}},
        {{"log", "-n=5"}, "limit", std::int64_t{5}},
        {{"log", "--lim", "7"}, "limit", std::int64_t{7}},
        {{"log", "--limit", " +1_0 "}, "limit", std::int64_t{10}},
        {{"log", "--det"}, "details", true},
        {{"log"}, "details", false},
        {{"log"}, "session", std::monostate{}},
        {{"log", "--session", "-5"}, "session", std::string("-5")},
        {{"today", "--session", "0"}, "session", std::string("0")},
        {{"today", "--turn", "2"}, "turn", std::int64_t{2}},
        {{"why", "9223372036854775807"}, "id", INT64_HIGHEST},
        {{"why", "1", "--details"}, "details", true},
        {{"mode", "ask", "--category", "files"}, "category", std::string("files")},
        {{"share-titles"}, "state", std::monostate{}},
        {{"share-titles", "on"}, "state", std::string("on")},
        {{"protect"}, "protect_cmd", std::monostate{}},
        {{"protect", "ls"}, "protect_cmd", std::string("ls")},
        {{"protect", "remove", "a/**"}, "protect_cmd", std::string("remove")},
        {{"protect", "remove", "a/**"}, "glob", std::string("a/**")},
        {{"protect", "add", "x"}, "reason", std::string("")},
        {{"protect", "add", "x"}, "block", false},
        {{"protect", "add", "x", "--block", "--reason", "wall"}, "reason", std::string("wall")},
        {{"protect", "except", "x", "--rm"}, "rm", true},
        {{"protect", "check", "rm -rf x", "--cwd", "/tmp"}, "target", std::string("rm -rf x")},
        {{"settings"}, "key", std::monostate{}},
        {{"settings"}, "value", std::monostate{}},
        {{"settings", "upload_earlier", "auto"}, "key", std::string("upload_earlier")},
        {{"settings", "upload_earlier", "auto"}, "value", std::string("auto")},
        {{"settings", "upload_earlier"}, "value", std::monostate{}},
        {{"upload", "--from", "X", "--earlier"}, "from_owner", std::string("X")},
        {{"upload", "--from", "X", "--earlier"}, "earlier", true},
        {{"setup", "--keep-open", "--from-installer"}, "keep_open", true},
        {{"setup", "--upload-earlier", "off"}, "upload_earlier", std::string("off")},
        {{"uninstall", "--logs", "keep", "--all", "--yes"}, "logs", std::string("keep")},
        {{"init", "--agents", "claude,codex", "--no-service"}, "agents", std::string("claude,codex")},
        {{"resume", "3", "--fork"}, "target", std::string("3")},
        {{"service", "stop"}, "action", std::string("stop")},
        {{"agent", "--once", "--headless"}, "headless", true},
        {{"login", "--ingest-url", "https://example.test"}, "ingest_url", std::string("https://example.test")},
        {{"hook", "cursor"}, "agent", std::string("cursor")},
        {{"status"}, "cmd", std::string("status")},
        {{"share-titles"}, "cmd", std::string("share-titles")},
        {{}, "cmd", std::monostate{}},
        {{"resume", "--", "--fork"}, "target", std::string("--fork")},
        // The rules branch, declared by the rules command itself.
        {{"rules"}, "rules_cmd", std::monostate{}},
        {{"rules", "ls"}, "rules_cmd", std::string("ls")},
        {{"rules", "add", "--ask"}, "effect", std::string("ask")},
        {{"rules", "add"}, "effect", std::monostate{}},
        {{"rules", "add", "--path", "a", "--path=b"}, "path", List{"a", "b"}},
        {{"rules", "add", "stay out", "-y"}, "text", std::string("stay out")},
        {{"rules", "add", "-y"}, "yes", true},
        {{"rules", "block", "r-1", "r-2"}, "ids", List{"r-1", "r-2"}},
        {{"rules", "remove", "r-1", "-y"}, "ids", List{"r-1"}},
        {{"rules", "test"}, "days", std::int64_t{7}},
        {{"rules", "test"}, "agent", std::string("claude")},
        {{"rules", "test", "git push", "--history", "--days", "3"}, "days", std::int64_t{3}},
        {{"rules", "import", "f.json", "--replace"}, "file", std::string("f.json")},
        {{"rules", "export"}, "file", std::monostate{}},
    };
    // The first row that throws ends the test, while rows with a wrong value are all reported.
    for (const FieldCase& test : cases) {
        // Brackets keep the word boundaries and blanks visible in a failure: {"log", "--limit", "
        // +1_0 "} shows as [log][--limit][ +1_0 ].
        std::string shown;
        for (const auto& word : test.words) shown += "[" + word + "]";
        // Declared outside the assertion because the parse runs inside the macro's own block, and
        // the result is needed after it.
        ParsedArgs parsed;
        ASSERT_NO_THROW(parsed = parse(test.words)) << shown;
        // Presence is checked apart from the value: a field left out on the command line holds
        // std::monostate and still has to be present. Handlers can then tell "not given" from "not
        // a field of this command".
        EXPECT_TRUE(parsed.has(test.field)) << shown << " " << test.field;
        EXPECT_EQ(parsed.get(test.field), test.expected) << shown << " " << test.field;
    }
}

// Subcommand fields are filled in only along the path taken. `log` brings its own `limit`, but
// nothing from `protect`, `rules` or `setup`, so code shared by several commands has to ask has()
// before it relies on such a field.
TEST(CliGrammar, OnlyTheChosenLevelsFieldsArePresent) {
    ParsedArgs parsed = parse({"log"});
    EXPECT_FALSE(parsed.has("protect_cmd"));
    EXPECT_FALSE(parsed.has("rules_cmd"));
    EXPECT_FALSE(parsed.has("keep_open"));
    EXPECT_TRUE(parsed.has("limit"));
}

// A command line that must be refused. Only the last line of the message is spelled out, because
// the usage text before it changes whenever an option is added.
struct ErrorCase {
    std::vector<std::string> words;
    std::string message;  // the last line of standard error
};

// A refused value is reported by the innermost command that was reached, which is why `protect
// add` without a glob names "quelt protect add", while an unknown action names "quelt protect".
TEST(CliGrammar, UsageErrorsEndWithCode2AndTheParsersMessage) {
    // The wording is compared exactly, including the order of the choices. `hook` and `rules test`
    // offer the same three agents in different orders, so sorting either list would break a row.
    // In `log --session --all` the second word is a known option, so it is not taken as the
    // session's value, unlike "-5" in the table of accepted lines.
    const ErrorCase cases[] = {
        {{"log", "-n", "0"}, "quelt log: error: argument -n/--limit: must be a positive whole number (got '0')"},
        {{"log", "-n", "-2"}, "quelt log: error: argument -n/--limit: must be a positive whole number (got '-2')"},
        {{"log", "-n", "abc"}, "quelt log: error: argument -n/--limit: must be a positive whole number (got 'abc')"},
        {{"today", "--turn", "0"}, "quelt today: error: argument --turn: must be a positive whole number (got '0')"},
        {{"why", "9223372036854775808"},
         "quelt why: error: argument id: must be an action number from `quelt log` (got '9223372036854775808')"},
        {{"why", "0"}, "quelt why: error: argument id: must be an action number from `quelt log` (got '0')"},
        {{"why", "x"}, "quelt why: error: argument id: must be an action number from `quelt log` (got 'x')"},
        {{"why"}, "quelt why: error: the following arguments are required: id"},
        {{"mode", "strict"},
         "quelt mode: error: argument mode: invalid choice: 'strict' (choose from 'observe', 'ask', 'block')"},
        {{"hook"}, "quelt hook: error: the following arguments are required: agent"},
        {{"hook", "foo"},
         "quelt hook: error: argument agent: invalid choice: 'foo' (choose from 'claude', 'cursor', 'codex')"},
        {{"frobnicate"}, "quelt: error: argument command: invalid choice: 'frobnicate' (choose from 'setup', 'init', "
                         "'uninstall', 'doctor', 'status', 'log', 'today', 'resume', 'agents', 'why', 'mode', 'rules', "
                         "'protect', 'share-titles', 'login', 'update', 'settings', 'upload', 'logout', 'team', "
                         "'whoami', 'service', 'agent', 'hook')"},
        {{"--frobnicate"}, "quelt: error: unrecognized arguments: --frobnicate"},
        {{"status", "now"}, "quelt status: error: unrecognized arguments: now"},
        {{"today", "--d", "x"}, "quelt today: error: ambiguous option: --d could match --date, --diff"},
        {{"log", "--session"}, "quelt log: error: argument --session: expected one argument"},
        {{"log", "--session", "--all"}, "quelt log: error: argument --session: expected one argument"},
        {{"log", "--all=yes"}, "quelt log: error: argument --all: ignored explicit argument 'yes'"},
        {{"setup", "--upload-earlier", "maybe"},
         "quelt setup: error: argument --upload-earlier: invalid choice: 'maybe' (choose from 'auto', 'off')"},
        {{"protect", "wipe"}, "quelt protect: error: argument action: invalid choice: 'wipe' (choose from 'list', "
                              "'ls', 'add', 'rm', 'remove', 'except', 'check')"},
        {{"protect", "add"}, "quelt protect add: error: the following arguments are required: glob"},
        {{"rules", "add", "--block", "--off"}, "quelt rules add: error: argument --off: not allowed with argument --block"},
        {{"rules", "add", "--exact", "--variants"},
         "quelt rules add: error: argument --variants: not allowed with argument --exact"},
        {{"rules", "block"}, "quelt rules block: error: the following arguments are required: ids"},
        {{"rules", "test", "--days", "x"}, "quelt rules test: error: argument --days: invalid int value: 'x'"},
        {{"rules", "test", "--agent", "gpt"},
         "quelt rules test: error: argument --agent: invalid choice: 'gpt' (choose from 'claude', 'codex', 'cursor')"},
    };
    // Rows are told apart by their message in a failure, and a failed row does not keep the later
    // ones from running.
    for (const ErrorCase& test : cases) {
        ParserExit exit = exit_of(test.words);
        EXPECT_EQ(exit.code, 2) << test.message;
        // Usage errors leave standard output empty, so a script that captures the output gets no
        // usage text mixed into it.
        EXPECT_EQ(exit.out, "");
        // The usage text comes first and the error last. The prefix stops at the program name
        // because a subcommand's usage goes on with its own name.
        EXPECT_TRUE(exit.err.starts_with("usage: quelt")) << exit.err;
        EXPECT_EQ(last_line(exit.err), test.message);
    }
}

// An option can be accepted and still be hidden: `setup --keep-open --from-installer` and `agent
// --headless` parse in the table above, yet no help text may mention them.
TEST(CliGrammar, HiddenOptionsAreLeftOutOfHelp) {
    ParserExit top = exit_of({"--help"});
    EXPECT_EQ(top.code, 0);
    // The usage line shows the subcommands as the single word `command`, so adding a subcommand
    // doesn't change it.
    EXPECT_TRUE(top.out.starts_with("usage: quelt [-h] [--version] command ...\n"));
    ParserExit setup = exit_of({"setup", "-h"});
    ParserExit agent = exit_of({"agent", "--help"});
    // Every hidden name is looked for in every text, so an option that turns up in the wrong
    // command's help is caught as well.
    for (const std::string& help : {top.out, setup.out, agent.out}) {
        EXPECT_EQ(help.find("--from-installer"), std::string::npos);
        EXPECT_EQ(help.find("--keep-open"), std::string::npos);
        EXPECT_EQ(help.find("--headless"), std::string::npos);
    }
    // The searches above would also succeed on an empty text. Finding a visible option shows that
    // the setup help really lists its options.
    EXPECT_NE(setup.out.find("--local-only"), std::string::npos);
}

// The order of the list is part of what users see, and it matches the order of the choices in the
// error for an unknown command.
TEST(CliGrammar, TopLevelHelpListsTheSubcommandsInOrder) {
    std::string help = exit_of({"-h"}).out;
    const char* names[] = {"setup", "init", "uninstall", "doctor", "status", "log", "today", "resume",
                           "agents", "why", "mode", "rules", "protect", "share-titles", "login", "update",
                           "settings", "upload", "logout", "team", "whoami", "service", "agent", "hook"};
    // The search starts at the heading of the list, so a name used in the text before it can't
    // count as an entry.
    std::size_t position = help.find("\n  command\n");
    ASSERT_NE(position, std::string::npos);
    for (const char* name : names) {
        // An entry is a new line, four blanks, the name and a blank. The closing blank keeps
        // `agent` from matching the entry `agents`. Starting from the previous entry makes the
        // loop check the order: a name listed too early is not found again.
        std::size_t next = help.find("\n    " + std::string(name) + " ", position);
        ASSERT_NE(next, std::string::npos) << name;
        position = next;
    }
    EXPECT_NE(help.find("Quelt Local: checks what your coding agents do"), std::string::npos);
}

// `why` needs an id, yet `why --help` ends with code 0: help and version leave the parser as soon
// as they are read, before missing arguments are counted.
TEST(CliGrammar, HelpAndVersionWinOverMissingArguments) {
    ParserExit why = exit_of({"why", "--help"});
    EXPECT_EQ(why.code, 0);
    // Help goes to `out`, whereas the usage text of an error goes to `err`.
    EXPECT_TRUE(why.out.starts_with("usage: quelt why [-h] [--details] id\n"));
    ParserExit version = exit_of({"--version"});
    EXPECT_EQ(version.code, 0);
    // The whole output is compared, so this line has to change together with the program's
    // version.
    EXPECT_EQ(version.out, "quelt 0.1.19\n");
    // Prefixes work for top-level options too, as long as a single option matches.
    EXPECT_EQ(exit_of({"--vers"}).out, "quelt 0.1.19\n");
    // A run of short flags: -y then -h.
    EXPECT_EQ(exit_of({"rules", "rm", "x", "-yh"}).code, 0);
}

// The name shown to users and the name of the field differ: messages say N|ID, but the parsed
// value is read as `target`. Renaming one must not change the other.
TEST(CliGrammar, ResumeShowsItsTargetAsNOrId) {
    ParserExit resume = exit_of({"resume"});
    EXPECT_EQ(last_line(resume.err), "quelt resume: error: the following arguments are required: N|ID");
    EXPECT_NE(resume.err.find("N|ID"), std::string::npos);
}

// Only the start of the address is checked, so the default server can change without touching this
// test. The whole help is printed on failure.
TEST(CliGrammar, LoginHelpNamesTheServer) {
    std::string help = exit_of({"login", "-h"}).out;
    EXPECT_NE(help.find("Quelt's API (default https://"), std::string::npos) << help;
}

// ---- Number types -------------------------------------------------------------------------

TEST(CliNumbers, PositiveAcceptsWhatIntegerReadingAccepts) {
    // The texts may hold blanks, tabs or digits outside ASCII, and `value` is the number they must
    // give.
    struct Case {
        const char* text;
        std::int64_t value;
    };
    // Leading zeros don't switch to another base, so "007" is 7. Decimal digits of other scripts
    // count by their value, and a number too large for 64 bits gives the highest one instead of an
    // error, which suits a limit.
    const Case accepted[] = {
        {"1", 1}, {" 7 ", 7}, {"+3", 3}, {"1_000", 1000}, {"007", 7}, {"\t12\n", 12},
        {"\xd9\xa3", 3},                   // ARABIC-INDIC DIGIT THREE
        {"\xef\xbc\x94\xef\xbc\x92", 42},  // FULLWIDTH 4 2
        {"99999999999999999999999", INT64_HIGHEST},
    };
    // The refusal is an exception, so a text that is wrongly refused ends the test here.
    for (const Case& test : accepted) EXPECT_EQ(positive(test.text), test.value) << test.text;
    // "-0" is a well-formed number but not a positive one. An underscore is allowed only singly
    // and between digits, which rules out "1__0", "_1" and "1_". A sign needs digits right after
    // it, so "+" and "--1" fail.
    const char* refused[] = {"0", "-2", "-0", "abc", "", " ", "1.0", "0x10", "1__0", "_1", "1_", "+", "1 2", "--1"};
    for (const char* text : refused) {
        try {
            positive(text);
            // Reached only when the call returned. The handler below takes ValueError alone, so it
            // doesn't swallow this failure.
            ADD_FAILURE() << "accepted '" << text << "'";
        } catch (const support::ValueError& error) {
            // The message quotes the text as it was typed, untrimmed: " " gives (got ' ').
            EXPECT_EQ(std::string(error.what()), "must be a positive whole number (got '" + std::string(text) + "')");
        }
    }
}

// An id names one exact action, so a number past the end is refused here, where `positive` would
// clamp it. Clamping would quietly turn a mistyped id into a different one.
TEST(CliNumbers, ActionIdIsAPositiveSigned64BitNumber) {
    EXPECT_EQ(action_id("1"), 1);
    EXPECT_EQ(action_id("9223372036854775807"), INT64_HIGHEST);
    // Blanks and underscores are read as they are by `positive`; only the range rule differs.
    EXPECT_EQ(action_id(" 9_223_372_036_854_775_807 "), INT64_HIGHEST);
    // 9223372036854775808 is one past the highest value. 18446744073709551616 is 2 to the power
    // 64, which would come out as 0 if the digits simply wrapped around.
    const char* refused[] = {"0", "-1", "9223372036854775808", "18446744073709551616", "x", ""};
    for (const char* text : refused) {
        try {
            action_id(text);
            ADD_FAILURE() << "accepted '" << text << "'";
        } catch (const support::ValueError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "must be an action number from `quelt log` (got '" + std::string(text) + "')");
        }
    }
}

// The plain reader has no lower limit of 1, so zero and negative numbers pass. It clamps at both
// ends of the 64-bit range.
TEST(CliNumbers, ReadIntKeepsItsSignAndStopsAtTheEnds) {
    EXPECT_EQ(read_int("-5"), -5);
    EXPECT_EQ(read_int(" 0 "), 0);
    // The lowest value has no positive counterpart in 64 bits, so reading the digits first and
    // then changing the sign would overflow on this text.
    EXPECT_EQ(read_int("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(read_int("-99999999999999999999"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(read_int("99999999999999999999"), INT64_HIGHEST);
    // Clamping is for numbers only; a text that is not a number is an error.
    EXPECT_THROW(read_int("seven"), support::ValueError);
}

// ---- The engine on its own -----------------------------------------------------------------

TEST(CliParser, PositionalsLeaveEnoughForTheRequiredOnesAfterThem) {
    // A small parser of its own shows how words are shared out when an optional, a repeated and a
    // required positional follow one another.
    Parser parser("tool");
    parser.add({.names = "first", .kind = ArgKind::Positional, .count = Count::Optional});
    parser.add({.names = "rest", .kind = ArgKind::Positional, .count = Count::OneOrMore});
    parser.add({.names = "last", .kind = ArgKind::Positional});
    // `rest` and `last` need one word each, which uses up both. The optional `first` gets none,
    // although it is declared first.
    ParsedArgs two = parser.parse({"a", "b"});
    EXPECT_EQ(two.get("first"), ArgValue{});
    EXPECT_EQ(two.texts("rest"), std::vector<std::string>{"a"});
    EXPECT_EQ(two.text("last"), "b");
    // With four words `first` takes one, then `rest` takes as many as it can while leaving one for
    // `last`: a, then b and c, then d.
    ParsedArgs four = parser.parse({"a", "b", "c", "d"});
    EXPECT_EQ(four.text("first"), "a");
    EXPECT_EQ(four.texts("rest"), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(four.text("last"), "d");
}

// A leading dash alone doesn't make a word an option. A word with a blank in it, a negative number
// and a single dash are values, and so is whatever follows `--`.
TEST(CliParser, WordsWithBlanksAndNegativeNumbersAreValues) {
    Parser parser("tool");
    parser.add({.names = "word", .kind = ArgKind::Positional});
    EXPECT_EQ(parser.parse({"-x y"}).text("word"), "-x y");
    EXPECT_EQ(parser.parse({"-1.5"}).text("word"), "-1.5");
    EXPECT_EQ(parser.parse({"-"}).text("word"), "-");
    // After `--` even `--help` is plain text, so this parses instead of ending with the help.
    EXPECT_EQ(parser.parse({"--", "--help"}).text("word"), "--help");
}

}  // namespace
