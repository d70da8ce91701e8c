/*
 * Checks which short scripts given on a command line, as with node -e or perl -e, are simple
 * enough to count as trivial. trivial_code takes the program name and the code and accepts a few
 * known forms: printing literals, reading a JSON file in the repository, and plain line filters.
 * Whatever does not fit a known form is refused, so a harmless snippet may be refused too. The
 * path rule for the JSON files is also tested directly.
 */
#include "quelt_local/resources/inline_scripts.h"

#include <gtest/gtest.h>

#include <string>

namespace quelt_local::resources {
namespace {

TEST(InlineScripts, JavaScript) {
    // The word constructor is fine as a key of an object literal, though reading it as a property
    // is refused below. Code made of blanks is trivial, but an empty string is not.
    for (const char* code : {"console.log(process.version)", "require('./package.json').version",
                             "console.log(JSON.stringify({a: 1, b: [true, null]}))", "console.log(1+2)",
                             "console.log('x'.length)", "console.log({constructor: 1})",
                             "require(\"./src/data.json\")", "   "}) {
        EXPECT_TRUE(trivial_code("node", code)) << code;
    }
    // require must have one argument, a relative path ending in lower-case .json whose name does
    // not suggest secrets. Even 1-2, a comment and a template string are refused, because they lie
    // outside the accepted forms.
    for (const char* code : {"require('fs')", "require('./.env.json')", "require('./credentials.json')",
                             "require('./a/../x.json')", "require('./data.JSON')", "require('./config.json', 'x')",
                             "console.log(1-2)", "x = 1", "console.log(`a`)", "// note", "'x'.toUpperCase()",
                             "console.log('x'.constructor)", "process.version()", "console.log",
                             "console.log({a: b})", "process.env.HOME", "eval('1')", "require"}) {
        EXPECT_FALSE(trivial_code("node", code)) << code;
    }
    // Reading package.json through require is accepted for node but not for deno or bun, while bun
    // may still print a literal.
    EXPECT_FALSE(trivial_code("deno", "require('./package.json').version"));
    EXPECT_FALSE(trivial_code("bun", "require('./package.json').version"));
    EXPECT_TRUE(trivial_code("bun", "console.log(1)"));
    // js_inert accepts empty text; trivial_code refuses it, as SnippetLimits shows.
    EXPECT_TRUE(js_inert("", false));
}

TEST(InlineScripts, PrintOnlyPerlRubyPhp) {
    // The accepted form is one literal per print statement. Perl needs a semicolon between
    // statements, so "print 1;\nprint 2" passes and the same without it fails below. In Ruby "#1"
    // is plain text, since interpolation needs "#{".
    const std::vector<std::pair<const char*, const char*>> trivial = {
        {"perl", "print 'hello';"}, {"perl", "print 42"},       {"perl", "print 1;\nprint 2"},
        {"ruby", "puts \"hi\""},    {"ruby", "puts(\"hi\")"},   {"ruby", "p 1; puts 2"},
        {"ruby", "puts \"#1\""},    {"php", "echo \"hi\";"},    {"php", "print(1);"},
    };
    for (const auto& [program, code] : trivial) EXPECT_TRUE(trivial_code(program, code)) << program << ": " << code;
    // Double quotes lose their literal status once they hold a variable or, in Perl, a backslash.
    // The last three fail because of the program, whatever the code.
    const std::vector<std::pair<const char*, const char*>> not_trivial = {
        {"perl", "print \"hello\\n\""}, {"perl", "print \"$x\""},       {"perl", "print \"a\" . \"b\""},
        {"perl", "print(1)"},           {"perl", "print 1\nprint 2"},   {"ruby", "puts \"#{x}\""},
        {"ruby", "puts 'a', 'b'"},      {"php", "echo \"$x\";"},        {"php", "echo 'a' . 'b';"},
        {"pypy3", "print(1)"},          {"osascript", "1"},             {"sh", "echo"},
    };
    for (const auto& [program, code] : not_trivial) {
        EXPECT_FALSE(trivial_code(program, code)) << program << ": " << code;
    }
}

TEST(InlineScripts, LineFiltersOfPerlAndRuby) {
    // Matches, substitutions and transliterations pass, also with a condition behind them. A group
    // reference such as $1 is allowed in the replacement.
    for (const char* code : {"print if /x/", "print unless /^#/", "next if /x/; print", "print $_ if $_ =~ m/a.(b)c$/i",
                             "s/a/b/", "s/(a)b/$1c/g", "s/\\t/ /g if /x/", "tr/a-z/A-Z/", "y/a/b/; print", "print",
                             "print 'x' if /y/"}) {
        EXPECT_TRUE(trivial_code("perl", code)) << code;
    }
    EXPECT_TRUE(trivial_code("ruby", "print if /x/"));
    // Perl can run code from inside a pattern with (?{...}), from a replacement with the e flag,
    // and from @{[...]} in interpolated text. Other variables, unclosed patterns and other
    // delimiters are refused as well.
    for (const char* code : {"print if /(?{system 1})/", "print if /$x/", "print if /@a/", "s/a/system 1/e",
                             "s/a/$x/", "s/a/@{[system 1]}/", "print \"$1\" if /x/", "print if /#{x}/", "system 1",
                             "print if /x/; unlink 'f'", "s{a}{b}", "print if /x"}) {
        EXPECT_FALSE(trivial_code("perl", code)) << code;
    }
}

TEST(InlineScripts, SnippetLimits) {
    // The wrapper is 15 characters, 13 before the filler and 2 after it, so the snippet is exactly
    // 2000 long, the largest size accepted. The next one has 2001.
    const std::string at_limit = "console.log('" + std::string(2000 - 15, 'a') + "')";
    ASSERT_EQ(at_limit.size(), 2000u);
    EXPECT_TRUE(trivial_code("node", at_limit));
    const std::string over = "console.log('" + std::string(2001 - 15, 'a') + "')";
    EXPECT_FALSE(trivial_code("node", over));
    EXPECT_FALSE(trivial_code("perl", "print '" + std::string(2000, 'a') + "'"));
    EXPECT_FALSE(trivial_code("node", ""));
    // The explicit length 15 keeps the NUL byte in the string; without it the text would end at
    // the accepted console.log(1).
    EXPECT_FALSE(trivial_code("node", std::string("console.log(1)\0", 15)));
    EXPECT_TRUE(trivial_code("python3.12", "print(1)"));
    EXPECT_FALSE(trivial_code("python3", "print(open('x').read())"));
}

TEST(InlineScripts, RepositoryRelativeLiterals) {
    for (const char* text : {"package.json", "src/data.json", "a/b/c.json"}) {
        EXPECT_TRUE(repo_relative_literal(text)) << text;
    }
    // Any ".." step is refused, even a/../x.json, which would stay inside the repository. Names
    // that suggest secrets fail at the top level and in a subfolder alike.
    for (const char* text : {"", "/etc/x.json", "~/x.json", "$HOME/x.json", "a\\b.json", "../x.json", "a/../x.json",
                             ".env", "secrets.json", "conf/credentials.json", "key.pem"}) {
        EXPECT_FALSE(repo_relative_literal(text)) << text;
    }
}

}  // namespace
}  // namespace quelt_local::resources
