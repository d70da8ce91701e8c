/*
 * Follows a protected entry from its written form to a match. normalise_glob anchors the text at
 * the project root or the home folder, segments() splits and folds it, and match() compares it
 * with a path's segments to give FULL, PARTIAL or NO_MATCH. compile_rules does this for a whole
 * Config, adds the form of each entry with links resolved, and keeps the result in a cache. That
 * cache outlives a single test, so the test of its size first brings it to a known state.
 */
#include "quelt_local/protect/rules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "test_support/helpers.h"

namespace quelt_local::protect {
namespace {

namespace fs = std::filesystem;
using config::Config;
using config::ProtectedPath;

const std::string ROOT = "/work/app";
const std::string HOME = "/home/u";

// Each glob becomes an entry in block mode without a reason; a test that needs another mode
// changes it afterwards.
Config with_entries(std::vector<std::string> globs, std::vector<std::string> exceptions = {}) {
    Config cfg;
    for (std::string& glob : globs) cfg.protected_paths.emplace_back(std::move(glob), "block");
    cfg.protected_exceptions = std::move(exceptions);
    return cfg;
}

// Sends both sides through the steps used for real entries, so a failure may come from normalising
// or folding as well as from match().
int match_glob(const std::string& glob, const std::string& path, const std::string& root = ROOT) {
    return match(segments(normalise_glob(glob, root, HOME)), segments(path));
}

TEST(NormaliseGlob, Forms) {
    struct Case {
        std::string glob;
        std::string root;
        std::string normalised;
    };
    const Case cases[] = {
        {"secrets", ROOT, "/work/app/secrets"},
        {"  secrets/  ", ROOT, "/work/app/secrets"},
        {"secrets/*", ROOT, "/work/app/secrets"},
        {"secrets/**", ROOT, "/work/app/secrets"},
        {"secrets/**/", ROOT, "/work/app/secrets"},
        {"secrets/*/**", ROOT, "/work/app/secrets"},
        {"a/../b/./c", ROOT, "/work/app/b/c"},
        {"*.env", ROOT, "/work/app/*.env"},
        {"~/.ssh/**", ROOT, "/home/u/.ssh"},
        {"$HOME/x", ROOT, "/home/u/x"},
        {"/", ROOT, "/"},
        {"/**", ROOT, "/**"},
        {"secrets", "", "/secrets"},  // no project root: relative entries count from "/"
        {"C:\\Users\\u\\secrets\\**", ROOT, "C:/Users/u/secrets"},
        {"c:/x/*", ROOT, "C:/x"},
    };
    for (const Case& c : cases) EXPECT_EQ(normalise_glob(c.glob, c.root, HOME), c.normalised) << c.glob;
}

TEST(Segments, SplitAndFold) {
    EXPECT_EQ(segments("/Work//App/./Secrets/"), Segments({"work", "app", "secrets"}));
    // Empty and "." segments disappear, but ".." is left standing. Resolving it is the work of
    // normalise_glob, which turns a/../b into b.
    EXPECT_EQ(segments("/a/../b"), Segments({"a", "..", "b"}));
    EXPECT_EQ(segments("/STRASSE/Straße"), Segments({"strasse", "strasse"}));  // full case folding
    EXPECT_TRUE(segments("/").empty());
    EXPECT_TRUE(segments("").empty());
}

TEST(Match, FormsOfSecrets) {
    struct Case {
        std::string path;
        int result;
    };
    // FULL means the whole pattern was used up, even if the path goes on below it. PARTIAL means
    // the path ended first: /work/app uses two of the three pattern segments, so it is a folder
    // above the entry.
    const Case cases[] = {
        {"/work/app/secrets/db/key.pem", FULL},
        {"/work/app/secrets", FULL},
        {"/work/app", PARTIAL},
        {"/work", PARTIAL},
        {"/", PARTIAL},
        {"/work/other", NO_MATCH},
        {"/work/app/secretsx", NO_MATCH},
        {"/WORK/App/SECRETS/x", FULL},
    };
    // The four spellings have to give the same segments, and so the same result for each path.
    for (const std::string glob : {"secrets", "secrets/", "secrets/*", "secrets/**"}) {
        EXPECT_EQ(segments(normalise_glob(glob, ROOT, HOME)), Segments({"work", "app", "secrets"})) << glob;
        for (const Case& c : cases) EXPECT_EQ(match_glob(glob, c.path), c.result) << glob << " / " << c.path;
    }
}

TEST(Match, WildcardsAndDoubleStars) {
    struct Case {
        std::string glob;
        std::string path;
        int result;
    };
    const Case cases[] = {
        {"*.env", "/work/app/.env", FULL},
        {"*.env", "/work/app/prod.env", FULL},
        {"*.env", "/work/app/prod.env/inner", FULL},
        {"*.env", "/work/app/config/prod.env", NO_MATCH},
        {"**/*.env", "/work/app/.env", FULL},
        {"**/*.env", "/work/app/prod.env", FULL},
        {"**/*.env", "/work/app/config/prod.env", FULL},
        {"**/*.env", "/work/app/config", PARTIAL},
        {"/work/app/**/secret", "/work/app/x/y", PARTIAL},
        {"/work/app/**/secret", "/work/app/x/secret/z", FULL},
        {"/work/app/**/secret", "/work/app", PARTIAL},
        {"/work/app/**/secret", "/work/other", NO_MATCH},
        {"/work/app/a**b", "/work/app/axyb", FULL},  // "**" inside a segment is "*"
        {"/work/app/a**b", "/work/app/a/b", NO_MATCH},
        {"Secrets/KEY.pem", "/work/app/secrets/key.PEM", FULL},
        {"/", "/anything/at/all", FULL},
        {"/", "/", FULL},
        {"/**", "/anything", FULL},
        {"/**", "/", FULL},
        {"/a/**/**", "/a", FULL},
        {"/a/**/b/**", "/a/x/b", FULL},
        {"/a/**/b/**/c", "/a/x/b", PARTIAL},
    };
    for (const Case& c : cases) EXPECT_EQ(match_glob(c.glob, c.path), c.result) << c.glob << " / " << c.path;
}

TEST(SegmentMatches, SetsAndLiterals) {
    EXPECT_TRUE(segment_matches("[abc]", "a"));
    EXPECT_TRUE(segment_matches("[abc]", "[abc]"));  // a name holding the pattern characters matches itself
    EXPECT_FALSE(segment_matches("[abc]", "d"));
    // "!" at the start of a set negates it: [!.] takes one character that is not a dot, so .git
    // fails and git passes.
    EXPECT_FALSE(segment_matches("[!.]*", ".git"));
    EXPECT_TRUE(segment_matches("[!.]*", "git"));
    // A bracket that is never closed is an ordinary character.
    EXPECT_TRUE(segment_matches("[", "["));
    EXPECT_FALSE(segment_matches("[", "a"));
    // The star takes a line break too, which file names may hold.
    EXPECT_TRUE(segment_matches("*", "line\nbreak"));
    EXPECT_FALSE(segment_matches("plain", "Plain"));  // both sides come folded; the matcher itself is exact
}

// The plain recursive reading of the matcher, to compare the bounded one with.
int reference_match(const Segments& pattern, const Segments& path, std::size_t i = 0, std::size_t j = 0) {
    // i and j are the positions in pattern and path. The pattern is tested first, so it is FULL
    // when both end together or the path goes on.
    if (i == pattern.size()) return FULL;
    if (j == path.size()) {
        // The path is used up. What is left of the pattern may be empty only if it is all "**";
        // any other piece still needs a segment below this folder.
        for (std::size_t k = i; k < pattern.size(); ++k) {
            if (pattern[k] != "**") return PARTIAL;
        }
        return FULL;
    }
    // "**" either ends here or takes one more segment, and the better result counts, which needs
    // NO_MATCH < PARTIAL < FULL. For **, b against a: ending gives NO_MATCH, taking the a leaves b
    // open and gives PARTIAL, so the answer is PARTIAL. Each call moves i or j on, so the
    // recursion ends.
    if (pattern[i] == "**") return std::max(reference_match(pattern, path, i + 1, j), reference_match(pattern, path, i, j + 1));
    if (!segment_matches(pattern[i], path[j])) return NO_MATCH;
    return reference_match(pattern, path, i + 1, j + 1);
}

TEST(Match, AgreesWithThePlainReading) {
    const std::vector<std::string> pattern_pieces = {"a", "b", "*", "**", "a*", "[ab]"};
    const std::vector<std::string> path_pieces = {"a", "b", "ab", "c"};
    // The fixed seed and the plain remainder instead of a distribution give the same 20000 cases
    // on each platform, so a failure can be repeated.
    std::mt19937 random(20240611);
    for (int round = 0; round < 20000; ++round) {
        // Patterns of 0 to 5 pieces and paths of 0 to 6 stay short enough for the reference, whose
        // work doubles with the ways to spread "**". Empty ones are included.
        Segments pattern(random() % 6);
        for (auto& piece : pattern) piece = pattern_pieces[random() % pattern_pieces.size()];
        Segments path(random() % 7);
        for (auto& piece : path) piece = path_pieces[random() % path_pieces.size()];
        ASSERT_EQ(match(pattern, path), reference_match(pattern, path))
            << testing::PrintToString(pattern) << " / " << testing::PrintToString(path);
    }
}

TEST(Match, ManyDoubleStarsOverALongPath) {
    // Without a memo this pattern tries every way of spreading the path over its stars.
    Segments pattern;
    // Twelve pairs of "**" and "a", then a literal the path does not contain. No spread succeeds,
    // so a search without memory would try them all before settling on PARTIAL.
    for (int k = 0; k < 12; ++k) {
        pattern.push_back("**");
        pattern.push_back("a");
    }
    pattern.push_back("zz");
    const Segments path(400, "a");
    EXPECT_EQ(match(pattern, path), PARTIAL);
    // With "**" in place of the missing literal, the rest of the path is taken and the match is
    // FULL.
    pattern.back() = "**";
    EXPECT_EQ(match(pattern, path), FULL);
}

TEST(CompileRules, EntriesExceptionsAndRoots) {
    Config cfg = with_entries({"secrets", "~/keys/*"}, {"secrets/public"});
    cfg.protected_paths[1].mode = "ask";
    cfg.protected_paths[1].reason = "mine";
    const auto compiled = compile_rules(cfg, ROOT, HOME);
    ASSERT_EQ(compiled->rules.size(), 2u);
    // A Rule holds the entry as written, its segments, the segments of its real place, the mode
    // and the reason. No links are involved here, so both lists are equal.
    EXPECT_EQ(compiled->rules[0], Rule("secrets", {"work", "app", "secrets"}, {"work", "app", "secrets"}, "block", ""));
    EXPECT_EQ(compiled->rules[1], Rule("~/keys/*", {"home", "u", "keys"}, {"home", "u", "keys"}, "ask", "mine"));
    // An exception that only matches partially counts for nothing.
    EXPECT_TRUE(excepted(segments("/work/app/secrets/public/x"), compiled->exceptions));
    EXPECT_TRUE(excepted(segments("/work/app/secrets/public"), compiled->exceptions));
    EXPECT_FALSE(excepted(segments("/work/app/secrets"), compiled->exceptions));
    EXPECT_FALSE(excepted(segments("/work/app/secrets/other"), compiled->exceptions));

    // The same settings for another root are anchored there.
    const auto elsewhere = compile_rules(cfg, "/srv/other", HOME);
    EXPECT_EQ(elsewhere->rules[0].segs, Segments({"srv", "other", "secrets"}));
    EXPECT_EQ(compile_rules(cfg, ROOT, HOME), compiled);  // kept, not compiled again

    // Exceptions alone compile to nothing.
    const auto none = compile_rules(with_entries({}, {"secrets/public"}), ROOT, HOME);
    // Exceptions only cut holes into entries, so without entries they are dropped as well.
    EXPECT_TRUE(none->rules.empty());
    EXPECT_TRUE(none->exceptions.empty());
}

TEST(CompileRules, CacheHoldsSeventeen) {
    const Config cfg = with_entries({"cache-test"});
    // The root is part of the cache key, so each new root below adds one result for the same
    // settings.
    compile_rules(cfg, "/cache/0", HOME);
    // Seventeen distinct keys fill the cache, whatever it held before.
    std::size_t before = compiled_cache_size();
    int next = 1;
    // New keys fill the cache until one too many empties it, which leaves that key alone and the
    // size at 1. At most 16 further keys are needed to get there.
    while (before != 1) {  // bring it to a known state: one key right after emptying
        compile_rules(cfg, "/cache/" + std::to_string(next++), HOME);
        before = compiled_cache_size();
    }
    // One stored key and 16 new ones make 17, the most the cache holds.
    for (int k = 0; k < 16; ++k) compile_rules(cfg, "/cache/" + std::to_string(next++), HOME);
    EXPECT_EQ(compiled_cache_size(), 17u);
    compile_rules(cfg, "/cache/" + std::to_string(next - 1), HOME);  // a stored key adds nothing
    EXPECT_EQ(compiled_cache_size(), 17u);
    // The eighteenth key does not push out a single old one: the cache is emptied and then holds
    // just the new result.
    compile_rules(cfg, "/cache/" + std::to_string(next++), HOME);
    EXPECT_EQ(compiled_cache_size(), 1u);
}

TEST(CompileRules, LinkedEntryMatchesItsRealPlace) {
    test_support::TemporaryFolder folder;
    // The expected targets are built from this base, so it must be free of links itself.
    const fs::path base = fs::canonical(folder.path());
    fs::create_directories(base / "app");
    fs::create_directories(base / "data" / "vault");
    // app/secrets is a link to data/vault, so the entry has a written place and a real one.
    fs::create_directory_symlink(base / "data" / "vault", base / "app" / "secrets");
    const std::string root = (base / "app").string();

    const auto compiled = compile_rules(with_entries({"secrets", "secrets/*.pem"}, {"secrets/open"}), root, HOME);
    const Rule& rule = compiled->rules[0];
    EXPECT_EQ(rule.segs, segments(root + "/secrets"));
    EXPECT_EQ(rule.real_segs, segments((base / "data" / "vault").string()));
    // A path reached directly in the vault, without the link, is covered too. This is what the
    // second segment list is for.
    EXPECT_EQ(match(rule.real_segs, segments((base / "data" / "vault" / "k").string())), FULL);
    // Only the literal leading part is resolved; the pattern part stays.
    EXPECT_EQ(compiled->rules[1].real_segs, segments((base / "data" / "vault").string() + "/*.pem"));
    // An exception adds its real form right after its own.
    ASSERT_EQ(compiled->exceptions.size(), 2u);
    // "open" is not on disk. The part that exists is resolved and the missing rest is put behind
    // it.
    EXPECT_EQ(compiled->exceptions[1], segments((base / "data" / "vault" / "open").string()));
}

TEST(RealVariant, UnresolvableForms) {
    // Drive paths come back untouched, and so does a path whose folders do not exist.
    EXPECT_EQ(real_variant("C:/Users/u/x"), "C:/Users/u/x");
    EXPECT_EQ(real_variant("/no/such/place/x"), "/no/such/place/x");
    // The literal leading part is "/" alone, and joining the rest to it doubles the slash.
    // segments() drops the empty piece, so the doubled slash makes no difference to matching.
    EXPECT_EQ(real_variant("/**"), "//**");
    EXPECT_EQ(segments(real_variant("/**")), Segments({"**"}));
}

TEST(IsDriveForm, LetterColonSeparator) {
    EXPECT_TRUE(is_drive_form("C:/x"));
    EXPECT_TRUE(is_drive_form("c:\\"));
    // The letter need not be ASCII and may take more than one byte, so the colon is not always at
    // the second byte.
    EXPECT_TRUE(is_drive_form("é:/"));
    // The colon alone is not enough, a separator has to follow it. A digit does not count as a
    // letter, and the form must begin the text.
    EXPECT_FALSE(is_drive_form("C:"));
    EXPECT_FALSE(is_drive_form("1:/"));
    EXPECT_FALSE(is_drive_form("/C:/"));
}

}  // namespace
}  // namespace quelt_local::protect
