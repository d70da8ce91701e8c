/*
 * Checks how the text of a rule's target becomes something that can be matched. Globs turn into
 * expressions, file and host targets into GlobMatcher objects, and command phrases into searchable
 * regular expressions. Some tables pin the exact expression, others list subjects that must meet
 * or miss, so a rewritten expression can fail the first kind while the second still holds. The
 * remaining tests cover the fixed prefix of a path, the parts of a resource address, ports, and
 * bracketed IPv6 targets.
 */
#include "contracts/user_rules_patterns.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "contracts/user_rules_facts.h"
#include "contracts/user_rules_ports.h"
#include "contracts/user_rules_variants.h"
#include "support/errors.h"
#include "support/text.h"

namespace {

using namespace contracts::user_rules;

// Every fixed expression of the user-rule modules compiles, so none can fail
// when a hook call first needs it.
TEST(UserRulePatterns, EveryFixedExpressionCompiles) {
    // The three lists are joined through pointers, so compile_now runs on the modules' own
    // expressions and not on copies.
    std::vector<const support::Regex*> expressions = pattern_expressions();
    for (const auto& table : {variant_expressions(), fact_expressions()}) {
        expressions.insert(expressions.end(), table.begin(), table.end());
    }
    for (const support::Regex* expression : expressions) {
        EXPECT_NO_THROW(expression->compile_now()) << expression->pattern();
    }
}

// The whole target must be one option with its value or one assignment. Case, repeated blanks and
// blanks around it make no difference.
TEST(Selector, OneOptionWithItsValueOrOneAssignment) {
    for (const char* target : {"--profile prod", "--region  us-east-1", "-n kube-system", "--context=prod",
                               "AWS_PROFILE=prod", "MY_CLUSTER=x", "--PROFILE x", "aws_profile=x", " --kube-context\tc "}) {
        EXPECT_TRUE(is_selector(target)) << target;
    }
    // The misses lack a value, have a word too many, or use a name that is not known: "--colour
    // red" and "FOO=bar" have the right shape but are still refused.
    for (const char* target : {"--profile", "--profile=prod x", "kubectl --context prod", "PROFILE=", "--colour red",
                               "FOO=bar", ""}) {
        EXPECT_FALSE(is_selector(target)) << target;
    }
}

TEST(Glob, TranslatesWildcardsAndEscapesTheRest) {
    struct Case {
        const char* pattern;
        // True keeps a single "*" or "?" within one folder name; false lets it take "/" as well.
        bool segments;
        const char* expression;
    };
    const std::vector<Case> cases = {
        {"a*b", true, "a[^/]*b"},
        {"a*b", false, "a.*b"},
        {"a?b", true, "a[^/]b"},
        {"a?b", false, "a.b"},
        {"**/x", true, "(?:.*/)?x"},
        {"**/x", false, ".*/x"},
        {"a**", true, "a.*"},
        {"***", true, ".*[^/]*"},
        {"[a]{b}\\", false, "\\[a\\]\\{b\\}\\\\"},
        {"", false, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(glob(c.pattern, c.segments), c.expression) << c.pattern;
}

TEST(PathRegex, ExpressionsOfFileTargets) {
    struct Case {
        const char* pattern;
        std::optional<std::string> home;
        std::string expression;
    };
    const std::vector<Case> cases = {
        {"/etc/hosts", std::nullopt, "/etc/hosts(?:/.*)?"},
        {"~/.ssh", "/home/u/", "/home/u/\\.ssh(?:/.*)?"},
        {"~", std::nullopt, std::string(ANY_HOME) + "(?:/.*)?"},
        {"~", "", std::string(ANY_HOME) + "(?:/.*)?"},
        {"/tmp/*.log", std::nullopt, "/tmp/[^/]*\\.log"},
        {"/srv/**", std::nullopt, "/srv(?:/.*)?"},
        {"/srv/**/config", std::nullopt, "/srv/(?:.*/)?config"},
        {"**/.env", std::nullopt, "/?(?:.*/)?\\.env"},
        {"**", std::nullopt, "/?.*"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(path_regex(c.pattern, c.home).expression(), c.expression) << c.pattern;
    }
    const GlobMatcher folded = path_regex("~/Stra\u00dfe", "/Users/Bob", true);
    EXPECT_EQ(folded.expression(), "/users/bob/strasse(?:/.*)?");
    EXPECT_TRUE(folded.ignore_case());
}

TEST(PathRegex, Matching) {
    // The paths in meets must match as a whole, and those in misses must not.
    struct Case {
        const char* pattern;
        std::optional<std::string> home;
        bool fold;
        std::vector<std::string> meets;
        std::vector<std::string> misses;
    };
    const std::vector<Case> cases = {
        {"**/x", std::nullopt, false, {"x", "/x", "/a/b/x"}, {"/a/x/y", "/ax"}},
        {"**/x/**", std::nullopt, false, {"/a/x/y", "/x", "x/y"}, {"/ax/y"}},
        {"/a", std::nullopt, false, {"/a", "/a/b"}, {"/ab", "/A"}},
        {"/a/**", std::nullopt, false, {"/a", "/a/b"}, {"/ab"}},
        {"/a/*", std::nullopt, false, {"/a/b"}, {"/a", "/a/b/c"}},
        {"/a/?", std::nullopt, false, {"/a/b", "/a/\n"}, {"/a//", "/a/bc"}},
        {"/a*b", std::nullopt, false, {"/axxb", "/a\nb"}, {"/ax/yb"}},
        {"~/x", "/home/u", false, {"/home/u/x"}, {"/home/bob/x", "/root/x"}},
        {"~/x", std::nullopt, false, {"/Users/bob/x", "/home/bob/x", "/root/x", "/var/root/x"}, {"/home/x", "/x"}},
        // The rule folds the path before matching; here the path is given folded.
        {"~/Secrets", "/Users/Bob", true, {"/users/bob/secrets/a"}, {"/users/bob/secret"}},
        {"~/Secrets", "/Users/Bob", false, {"/Users/Bob/Secrets/a"}, {"/users/bob/secrets/a"}},
        // "**" and a plain path's tail run across folders but never over a line feed.
        {"/srv/**", std::nullopt, false, {"/srv/a/b"}, {"/srv/a\n/b"}},
        {"/srv/**.log", std::nullopt, false, {"/srv/a/b.log"}, {"/srv/a\nb.log"}},
    };
    for (const Case& c : cases) {
        const GlobMatcher matcher = path_regex(c.pattern, c.home, c.fold);
        for (const std::string& path : c.meets) EXPECT_TRUE(matcher.fullmatch(path)) << c.pattern << " " << path;
        for (const std::string& path : c.misses) EXPECT_FALSE(matcher.fullmatch(path)) << c.pattern << " " << path;
    }
}

TEST(HostRegex, Matching) {
    struct Case {
        const char* pattern;
        std::vector<std::string> meets;
        std::vector<std::string> misses;
    };
    const std::vector<Case> cases = {
        {"*.example.com", {"example.com", "a.example.com", "a.b.example.com", "A.EXAMPLE.com"},
         {"badexample.com", "example.com.evil"}},
        {"*example.com", {"badexample.com", "example.com"}, {"example.org"}},
        {"*.example.*", {"example.*", "a.example.*"}, {"a.example.com"}},
        {"localhost:3000", {"localhost:3000", "LOCALHOST:3000"}, {"localhost:30001", "localhost"}},
        {"api.?.io", {"api.x.io", "api.:.io"}, {"api..io", "api.xy.io"}},
        {"stra\u00dfe.de", {"STRA\u1e9eE.de"}, {"strasse.de", "STRASSE.de"}},
    };
    for (const Case& c : cases) {
        const GlobMatcher matcher = host_regex(c.pattern);
        for (const std::string& host : c.meets) EXPECT_TRUE(matcher.fullmatch(host)) << c.pattern << " " << host;
        for (const std::string& host : c.misses) EXPECT_FALSE(matcher.fullmatch(host)) << c.pattern << " " << host;
    }
}

TEST(WordsRegex, FindsPhrasesBetweenBorders) {
    // The lookarounds demand a blank, a quote, a shell separator or the end of the text on each
    // side. "/usr/bin/git" fails at the slash before the phrase and "--force-with-lease" at the
    // hyphen after it. Between words, quotes are optional but a blank is not.
    EXPECT_EQ(words_regex("git push --force").pattern(),
              "(?<![^\\s'\\\";|&()`])git[\\\"']?\\s+[\\\"']?push[\\\"']?\\s+[\\\"']?\\-\\-force(?![^\\s'\\\";|&()`])");
    struct Case {
        const char* phrase;
        std::vector<std::string> found;
        std::vector<std::string> missed;
    };
    // An option and its value may be joined by "=" even where the phrase has a space. Quotes
    // around the words of a phrase are dropped, so "'git' \"push\"" finds "git push". A phrase
    // made of nothing but quotes is searched for as it stands.
    const std::vector<Case> cases = {
        {"git push --force",
         {"git push --force", "cd app && git push --force origin", "GIT push --FORCE", "git 'push' --force"},
         {"git push --force-with-lease", "/usr/bin/git push --force", "git pushy --force"}},
        {"--profile prod", {"--profile=prod", "--profile 'prod'", "--profile=\"prod\"", "aws --profile  prod s3"},
         {"--profile production"}},
        {"AWS_PROFILE=prod", {"AWS_PROFILE=\"prod\" aws s3 ls", "env aws_profile=prod x"}, {"AWS_PROFILE=production"}},
        {"rm -rf /", {"sudo rm -rf /", "(rm -rf /)", "rm -rf /;ls"}, {"rm -rf /tmp"}},
        {"\"'", {"a \"' b"}, {"a b"}},
        {"'git' \"push\"", {"git push"}, {"gitpush"}},
    };
    for (const Case& c : cases) {
        const support::Regex expression = words_regex(c.phrase);
        // The phrase may lie anywhere in the text, so this uses search and not fullmatch.
        for (const std::string& text : c.found) EXPECT_TRUE(expression.search(text)) << c.phrase << " in " << text;
        for (const std::string& text : c.missed) EXPECT_FALSE(expression.search(text)) << c.phrase << " in " << text;
    }
}

TEST(LiteralPrefix, FixedLeadingFolder) {
    struct Case {
        const char* pattern;
        std::optional<std::string> home;
        std::optional<std::string> prefix;
    };
    // The prefix stops right at the first wildcard, even inside a name: "/var/log/app*.log" gives
    // "/var/log/app". A single folder such as "/etc" gives none, while "/Srv/Data/" gives its two
    // folders without the closing slash. "~" needs a known, non-empty home.
    const std::vector<Case> cases = {
        {"/var/log/app*.log", std::nullopt, "/var/log/app"},
        {"/etc/**", std::nullopt, std::nullopt},
        {"/etc", std::nullopt, std::nullopt},
        {"/", std::nullopt, std::nullopt},
        {"**/secrets", std::nullopt, std::nullopt},
        {"~/.ssh/**", "/home/bob/", "/home/bob/.ssh"},
        {"~/.ssh", std::nullopt, std::nullopt},
        {"~/.ssh", "", std::nullopt},
        {"/Srv/Data/", std::nullopt, "/Srv/Data"},
    };
    for (const Case& c : cases) EXPECT_EQ(literal_prefix(c.pattern, c.home), c.prefix) << c.pattern;
}

TEST(ResourceAddresses, SplitPathAndHost) {
    using Pair = std::pair<std::string, std::string>;
    // The part before the colon is lowercased and the rest is kept as written.
    EXPECT_EQ(split_resource("FILE:laptop/x"), Pair("file", "laptop/x"));
    EXPECT_EQ(split_resource("nocolon"), Pair("nocolon", ""));
    EXPECT_EQ(split_resource(std::nullopt), Pair("", ""));
    // The first colon splits; later ones stay in the second part.
    EXPECT_EQ(split_resource("a:b:c"), Pair("a", "b:c"));

    // The name up to the first slash is dropped, and percent escapes in the path are decoded.
    EXPECT_EQ(file_path("file:laptop/Users/a%20b/notes.txt"), "/Users/a b/notes.txt");
    // An address without a path stands for the root.
    EXPECT_EQ(file_path("file:laptop"), "/");
    EXPECT_EQ(file_path("file:laptop/"), "/");
    // A "%" without two hex digits stays as it is, and a byte that is not valid UTF-8 becomes
    // U+FFFD, so odd input still yields a path.
    EXPECT_EQ(file_path("file:laptop/100%"), "/100%");
    EXPECT_EQ(file_path("file:laptop/%ff"), "/\ufffd");
    EXPECT_EQ(file_path("http:example.com/x"), std::nullopt);

    // The port stays with the host, the path goes, and the result is lowercased.
    EXPECT_EQ(resource_host("http:api.example.com:8080/docs"), "api.example.com:8080");
    EXPECT_EQ(resource_host("SSH:Git.Example.COM"), "git.example.com");
    EXPECT_EQ(resource_host("http:"), std::nullopt);
    // A search address has no host of its own, so the word "search" takes its place.
    EXPECT_EQ(resource_host("search:anything"), "search");
    EXPECT_EQ(resource_host("file:laptop/x"), std::nullopt);
}

TEST(Ports, SplitAndDefault) {
    using Split = std::pair<std::string, std::optional<std::string>>;
    EXPECT_EQ(split_port("localhost:3000"), Split("localhost", "3000"));
    // This is the form ipv6_target gives for "[::1]:8080". Its colons have become hyphens, so the
    // colon left over marks the port.
    EXPECT_EQ(split_port("--1:8080"), Split("--1", "8080"));
    // Unless there is both a host and a numeric port, the text comes back whole and without a
    // port.
    for (const char* host : {":3000", "host:", "a:b", "plain"}) EXPECT_EQ(split_port(host), Split(host, std::nullopt));
    EXPECT_EQ(port_value("0080"), 80);
    EXPECT_EQ(port_value("\u0668\u0660"), 80);  // Arabic-Indic digits, as int() reads them
    // A number too large to hold gives no value instead of wrapping round to a wrong port.
    EXPECT_EQ(port_value("99999999999999999999"), std::nullopt);

    EXPECT_TRUE(is_default_port("HTTPS", 443));
    // Without a scheme, 80 and 443 are both taken as defaults, as this line and the next show.
    EXPECT_TRUE(is_default_port(std::nullopt, 80));
    EXPECT_TRUE(is_default_port("", 443));
    EXPECT_FALSE(is_default_port("http", 443));
    EXPECT_FALSE(is_default_port("ssh", 22));
    EXPECT_FALSE(is_default_port("http", std::nullopt));
}

TEST(Ipv6Target, CleansBracketedAddresses) {
    // The brackets go and each colon of the address becomes a hyphen: "::1" gives "--1". Dots of
    // an embedded IPv4 part stay.
    EXPECT_EQ(ipv6_target("[::1]"), "--1");
    EXPECT_EQ(ipv6_target("[::1]:8080"), "--1:8080");
    EXPECT_EQ(ipv6_target("[fe80::1]"), "fe80--1");
    EXPECT_EQ(ipv6_target("[::ffff:10.0.0.1]"), "--ffff-10.0.0.1");
    // Refused are a digit that is not hex, a plain IPv4 address, an empty port, an unclosed
    // bracket, text after the bracket, a zone name and a second port.
    for (const char* target : {"[::g]", "[10.0.0.1]", "[::1]:", "[::1", "[::1]x", "[fe80::1%eth0]", "[::1]:80:80"}) {
        try {
            ipv6_target(target);
            // Reached when nothing was thrown, which would otherwise pass unnoticed.
            ADD_FAILURE() << target;
        } catch (const support::ValueError& error) {
            EXPECT_EQ(std::string(error.what()), "web target " + support::quoted(target) +
                                                     ": an IPv6 address goes in brackets, then an optional port "
                                                     "([::1]:8080)");
        }
    }
    try {
        ipv6_target("[::g]");
    } catch (const support::ValueError& error) {
        // The loop above already shows that this target is refused. Here the message is written
        // out in full, quotes included, without relying on support::quoted.
        EXPECT_STREQ(error.what(), "web target '[::g]': an IPv6 address goes in brackets, then an optional port ([::1]:8080)");
    }
}

}  // namespace
