/*
 * Fixes the behaviour of resource addresses of the form scheme:scope/path, from reading to
 * navigation. A text goes through parse_resource, which trims and splits it, or the parts go
 * straight to the ResourceURI constructor; both routes end in a lower-cased scheme and scope and
 * an untouched path, or in a ResourceURIError whose exact wording is compared. The navigation
 * tests then walk up the path segments of such addresses. The key tests cover encode_key and
 * decode_key, which turn free text into segments that the address checks accept and back again.
 */
#include "contracts/resource.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "support/errors.h"

namespace {

using contracts::ResourceURI;
using contracts::ResourceURIError;
using Parts = std::vector<std::string>;

// The message of the ResourceURIError that `action` throws, or "" when it throws none.
template <typename Action>
std::string error_of(Action action) {
    // Another type of exception is not caught here and fails the calling test. Since "" stands for
    // no throw, an expected message must not be empty, or the comparison would prove nothing.
    try {
        action();
    } catch (const ResourceURIError& error) {
        return error.what();
    }
    return "";
}

// Begins with a closing bracket because each expected message opens one at "(segment" and then
// appends this tail.
const std::string NO_SECRETS = "); addresses must not carry secrets";

// ---- Reading ---------------------------------------------------------------------------

struct ReadCase {
    // Handed to parse_resource as it stands, with outer blanks and upper case.
    std::string input;
    std::string scheme;
    // Expected in lower case, unlike the path, which keeps the case of the input.
    Parts scope;
    Parts path;
    // The normal form, which drops outer blanks and a lone slash after the scope: "file:h/" gives
    // "file:h".
    std::string text;
    // For aws, gcp and az the first scope element belongs to the key, so "aws:s3:x/a/b" gives
    // "aws:s3"; the other schemes listed here give the scheme alone.
    std::string type_key;
};

TEST(ResourceRead, AcceptedTexts) {
    // For example "AWS: S3 :x/a/b" splits at the first slash into "AWS: S3 :x" and "a/b". The
    // colons of the left part give the scheme aws and the scope s3 and x, each trimmed and
    // lower-cased. A colon after the first slash is plain text, as in "a:b". Some literals are cut
    // in two after a hex escape, because the escape would otherwise swallow a following letter
    // such as the e of env.
    const std::vector<ReadCase> cases = {
        {"  File:H/Src/Main.txt  ", "file", {"h"}, {"Src", "Main.txt"}, "file:h/Src/Main.txt", "file"},
        {"search:web", "search", {"web"}, {}, "search:web", "search"},
        {"AWS: S3 :x/a/b", "aws", {"s3", "x"}, {"a", "b"}, "aws:s3:x/a/b", "aws:s3"},
        {"gcp:Storage:proj/b", "gcp", {"storage", "proj"}, {"b"}, "gcp:storage:proj/b", "gcp:storage"},
        {"az:blob", "az", {"blob"}, {}, "az:blob", "az:blob"},
        {"file:h/", "file", {"h"}, {}, "file:h", "file"},
        {"file:h/a:b", "file", {"h"}, {"a:b"}, "file:h/a:b", "file"},
        {"Git+SSH:h", "git+ssh", {"h"}, {}, "git+ssh:h", "git+ssh"},
        {"x-1:h", "x-1", {"h"}, {}, "x-1:h", "x-1"},
        {"\xC2\xA0" "env:Local/PATH\xE3\x80\x80", "env", {"local"}, {"PATH"}, "env:local/PATH", "env"},
        {"file:\xC3\x89T\xC3\x89/\xC3\x89t\xC3\xA9", "file", {"\xC3\xA9t\xC3\xA9"}, {"\xC3\x89t\xC3\xA9"},
         "file:\xC3\xA9t\xC3\xA9/\xC3\x89t\xC3\xA9", "file"},
        {"file:h/\xE2\x80\x8B", "file", {"h"}, {"\xE2\x80\x8B"}, "file:h/\xE2\x80\x8B", "file"},  // U+200B is no white space
    };
    for (const ReadCase& expected : cases) {
        // Adds the input to every failure reported in this round of the loop, since the checks
        // below do not print it.
        SCOPED_TRACE(expected.input);
        const ResourceURI address = contracts::parse_resource(expected.input);
        EXPECT_EQ(address.scheme(), expected.scheme);
        EXPECT_EQ(address.scope(), expected.scope);
        EXPECT_EQ(address.path(), expected.path);
        EXPECT_EQ(address.to_string(), expected.text);
        EXPECT_EQ(address.type_key(), expected.type_key);
        // Depth counts path segments only; the scope adds nothing, so "search:web" has depth 0.
        EXPECT_EQ(address.depth(), expected.path.size());
        // The text form reads back as the same address.
        EXPECT_EQ(contracts::parse_resource(address.to_string()), address);
    }
}

TEST(ResourceRead, RefusedTexts) {
    // The refused text is quoted after this prefix before any trimming, so " file " keeps its
    // blanks in the message.
    const std::string format = "expected '<scheme>:<scope>[/<path>]', got ";
    // A slash before the first colon counts as a missing scheme, so "a/b:c" gets the format
    // message and not one about a scheme. Quoted segments are escaped: a no-break space appears as
    // \xa0 and a backslash is doubled. Single quotes surround the segment unless it contains one
    // itself, as "it's?" does, which switches to double quotes.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"file:h//a", "empty scope or path segment"},
        {"file:h/a/", "empty scope or path segment"},
        {"file:", "empty scope or path segment"},
        {"file::h", "empty scope or path segment"},
        {"file: :h", "empty scope or path segment"},
        {"file", format + "'file'"},
        {" file ", format + "' file '"},
        {"a/b:c", format + "'a/b:c'"},
        {"/a:b", format + "'/a:b'"},
        {"", "empty resource address"},
        {"   ", "empty resource address"},
        {"\xE3\x80\x80\n", "empty resource address"},
        {":h", "invalid scheme ''"},
        {"1ab:h", "invalid scheme '1ab'"},
        {"fi_le:h", "invalid scheme 'fi_le'"},
        {"\xC3\xA9:h", "invalid scheme '\xC3\xA9'"},
        {"file:h/a b", "whitespace in segment 'a b'"},
        {"file:h/a\xC2\xA0" "b", "whitespace in segment 'a\\xa0b'"},
        {"file:h/p?x=1", "'?' is not allowed in a resource address (segment 'p?x=1'" + NO_SECRETS},
        {"file:h/a#b?c", "'?' is not allowed in a resource address (segment 'a#b?c'" + NO_SECRETS},
        {"file:h/a#b", "'#' is not allowed in a resource address (segment 'a#b'" + NO_SECRETS},
        {"file:h/a\\b", "'\\\\' is not allowed in a resource address (segment 'a\\\\b'" + NO_SECRETS},
        {"file:h?/a#", "'?' is not allowed in a resource address (segment 'h?'" + NO_SECRETS},
        {"file:h/it's?", "'?' is not allowed in a resource address (segment \"it's?\"" + NO_SECRETS},
    };
    for (const auto& [input, message] : cases) {
        EXPECT_EQ(error_of([&] { contracts::parse_resource(input); }), message) << input;
    }
}

TEST(ResourceRead, ErrorsAreValueErrors) {
    // Callers may catch the general support::ValueError, so the type thrown for a bad address has
    // to remain one.
    EXPECT_THROW(contracts::parse_resource("nothing"), support::ValueError);
}

// ---- Building directly -----------------------------------------------------------------

TEST(ResourceBuild, LowerCasesSchemeAndScopeOnly) {
    // The constructor takes parts that are already split, so only the case of scheme and scope
    // changes here.
    const ResourceURI address("File", {"Host"}, {"Dir"});
    EXPECT_EQ(address.scheme(), "file");
    EXPECT_EQ(address.scope(), Parts{"host"});
    EXPECT_EQ(address.path(), Parts{"Dir"});
    // Full Unicode lower-casing: the Kelvin sign becomes a plain k, İ keeps its dot.
    EXPECT_EQ(ResourceURI("\xE2\x84\xAA" "ey", {"\xC4\xB0"}).to_string(), "key:i\xCC\x87");
}

TEST(ResourceBuild, ChecksRunInOrder) {
    // Several cases hold two flaws, and the message shows which check comes first. The scheme is
    // checked before the missing scope, as "1x" with no scope shows. After that, segments are
    // checked one by one from left to right, scope before path, so {"a b", ""} reports the blank
    // in the first segment and never gets to the empty second one. Nothing is trimmed on this
    // route, so "file\n" is an invalid scheme.
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[] { ResourceURI("1x", {}, {}); }, "invalid scheme '1x'"},
        {[] { ResourceURI("file\n", {"h"}); }, "invalid scheme 'file\\n'"},
        {[] { ResourceURI("file", {}, {"a"}); }, "at least one scope element is required"},
        {[] { ResourceURI("file", {"h"}, {"a", ""}); }, "empty scope or path segment"},
        {[] { ResourceURI("file", {"h"}, {"a b", ""}); }, "whitespace in segment 'a b'"},
        // A bad scope element is reported before a bad path segment.
        {[] { ResourceURI("file", {"h", "a?"}, {"b c"}); },
         "'?' is not allowed in a resource address (segment 'a?'" + NO_SECRETS},
        {[] { ResourceURI("file", {"h\t"}, {""}); }, "whitespace in segment 'h\\t'"},
        // The fixed order of the forbidden characters decides, not their position.
        {[] { ResourceURI("file", {"h"}, {"\\#?"}); },
         "'?' is not allowed in a resource address (segment '\\\\#?'" + NO_SECRETS},
        {[] { ResourceURI("file", {"h"}, {"\\#"}); },
         "'#' is not allowed in a resource address (segment '\\\\#'" + NO_SECRETS},
    };
    for (const auto& [build, message] : cases) EXPECT_EQ(error_of(build), message) << message;
}

TEST(ResourceBuild, ColonAndSlashInsideSegmentsAreNotRefused) {
    // Splitting is the parser's work, so the constructor accepts these characters. The price is
    // that the text form no longer reads back: "file:a:b/c/d" parses as scope a, b and path c, d
    // instead of one element each. The round trip tested under ResourceRead therefore holds for
    // parsed addresses, not for every built one.
    const ResourceURI address("file", {"a:b"}, {"c/d"});
    EXPECT_EQ(address.to_string(), "file:a:b/c/d");
    EXPECT_NE(contracts::parse_resource(address.to_string()), address);
}

TEST(ResourceBuild, IllFormedUtf8IsReplaced) {
    // Both the stray byte and the cut-off two-byte sequence turn into U+FFFD, bytes EF BF BD,
    // rather than raising an error.
    const ResourceURI address("file", {"h\xFF"}, {"a\xC3"});
    EXPECT_EQ(address.scope(), Parts{"h\xEF\xBF\xBD"});
    EXPECT_EQ(address.path(), Parts{"a\xEF\xBF\xBD"});
}

TEST(ResourceBuild, ValueSemantics) {
    const ResourceURI first = contracts::parse_resource("file:h/a/b");
    const ResourceURI same("FILE", {"H"}, {"a", "b"});
    EXPECT_EQ(first, same);
    // Equal addresses must hash alike, or the set further down would keep both of them.
    EXPECT_EQ(std::hash<ResourceURI>{}(first), std::hash<ResourceURI>{}(same));
    EXPECT_NE(first, contracts::parse_resource("file:h/a/B"));
    // The same three names differ as addresses when one moves from the path into the scope.
    EXPECT_NE(contracts::parse_resource("file:h:a/b"), contracts::parse_resource("file:h/a/b"));
    const std::unordered_set<ResourceURI> set = {first, same, contracts::parse_resource("file:h/a")};
    // first and same collapse into one entry and "file:h/a" is the other.
    EXPECT_EQ(set.size(), 2u);
    std::ostringstream printed;
    printed << first;
    EXPECT_EQ(printed.str(), "file:h/a/b");
    EXPECT_EQ(contracts::to_string(first), "file:h/a/b");
}

// ---- Navigation ------------------------------------------------------------------------

TEST(ResourceNavigation, Ancestry) {
    const ResourceURI a = contracts::parse_resource("file:h/a");
    const ResourceURI b = contracts::parse_resource("file:h/a/b");
    // Shares the text "file:h/a" with a, but its first segment is ab, which a comparison of plain
    // strings would miss.
    const ResourceURI c = contracts::parse_resource("file:h/ab/x");
    const ResourceURI root = contracts::parse_resource("file:h");
    EXPECT_TRUE(a.is_ancestor_of(b));
    EXPECT_FALSE(b.is_ancestor_of(a));
    // Ancestry is strict: no address is its own ancestor, not even a root without a path.
    EXPECT_FALSE(a.is_ancestor_of(a));
    EXPECT_FALSE(a.is_ancestor_of(c));  // whole segments, never a text prefix
    EXPECT_FALSE(root.is_ancestor_of(root));
    for (const ResourceURI& below : {a, b, c}) EXPECT_TRUE(root.is_ancestor_of(below)) << below;
    EXPECT_FALSE(contracts::parse_resource("git:h").is_ancestor_of(a));
    EXPECT_FALSE(contracts::parse_resource("file:g").is_ancestor_of(a));
    // The scope must match in full. Here h:i is only the beginning of h:i:j, and that does not
    // make it an ancestor, unlike a shorter path.
    EXPECT_FALSE(contracts::parse_resource("file:h:i").is_ancestor_of(contracts::parse_resource("file:h:i:j/a")));
    EXPECT_FALSE(contracts::parse_resource("file:h").is_ancestor_of(contracts::parse_resource("file:h:i/a")));
}

TEST(ResourceNavigation, ParentsAncestorsContainerDepth) {
    const ResourceURI a = contracts::parse_resource("file:h/a");
    const ResourceURI b = contracts::parse_resource("file:h/a/b");
    const ResourceURI root = contracts::parse_resource("file:h");

    EXPECT_EQ(b.parent(), a);
    EXPECT_EQ(a.parent(), root);
    // Going up stops once the path is empty; the scope is never shortened.
    EXPECT_EQ(root.parent(), std::nullopt);

    // Nearest first, ending with the address that has no path. Passing true puts the address
    // itself in front.
    EXPECT_EQ(b.ancestors(), (std::vector<ResourceURI>{a, root}));
    EXPECT_EQ(b.ancestors(true), (std::vector<ResourceURI>{b, a, root}));
    EXPECT_TRUE(root.ancestors().empty());
    EXPECT_EQ(root.ancestors(true), std::vector<ResourceURI>{root});

    EXPECT_EQ(b.container(), a);
    // Unlike parent(), container() always has an answer in these cases: without a path it is the
    // address itself.
    EXPECT_EQ(root.container(), root);
    EXPECT_EQ(b.depth(), 2u);
    EXPECT_EQ(root.depth(), 0u);

    const ResourceURI search = contracts::parse_resource("search:web");
    EXPECT_EQ(search.depth(), 0u);
    EXPECT_FALSE(search.parent().has_value());
    EXPECT_EQ(search.container(), search);
    EXPECT_EQ(search.type_key(), "search");
}

// ---- Key encoding --------------------------------------------------------------------------

TEST(ResourceKey, EncodesAndDecodes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"a//b c", "a/%/b%20c"},
        {"/", "%/%"},
        {"100%", "100%25"},
        {"?", "%3F"},
        {"#", "%23"},
        {"\\", "%5C"},
        {"\xC2\xA0", "%C2%A0"},
        {"\xE3\x80\x80", "%E3%80%80"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"a:b", "a:b"},
        {"%", "%25"},
        {"\xE2\x80\x8B", "\xE2\x80\x8B"},
        {"tab\there/", "tab%09here/%"},
        {"s3://bucket/key?x#y", "s3:/%/bucket/key%3Fx%23y"},
    };
    for (const auto& [key, encoded] : cases) {
        EXPECT_EQ(contracts::encode_key(key), encoded) << key;
        EXPECT_EQ(contracts::decode_key(encoded), key) << encoded;
        // Every encoded segment passes the address checks.
        if (!key.empty()) {
            // Cuts the text at each slash and adds what is left after the last one, so two slashes
            // give three pieces. The empty key is skipped because its single empty piece would be
            // refused by the constructor.
            const std::vector<std::string> segments = [&] {
                std::vector<std::string> pieces;
                std::string rest = encoded;
                // Erasing through the slash moves the next piece to the front, so every search
                // starts at index 0.
                for (std::size_t slash; (slash = rest.find('/')) != std::string::npos; rest.erase(0, slash + 1)) {
                    pieces.push_back(rest.substr(0, slash));
                }
                pieces.push_back(rest);
                return pieces;
            }();
            EXPECT_NO_THROW(ResourceURI("kv", {"h"}, segments)) << encoded;
        }
    }
}

TEST(ResourceKey, DecodingIsLenient) {
    // Anything that is not a full escape stays as written, such as "%4" or "%zz". Decoding runs
    // once: "%25zz" becomes "%zz" and is not read again. Only a segment that is exactly "%" means
    // an empty piece, so "%%" stays as it is.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "plain"},
        {"50%", "50%"},
        {"%zz", "%zz"},
        {"%4", "%4"},
        {"%e9", "\xEF\xBF\xBD"},                 // a lone byte that is not UTF-8
        {"%e2%82z", "\xEF\xBF\xBDz"},            // one U+FFFD for the maximal bad part
        {"%c3%a9%C3%A9", "\xC3\xA9\xC3\xA9"},    // either case of hexadecimal digits
        {"%25zz", "%zz"},
        {"%/%", "/"},
        {"a/%%", "a/%%"},
    };
    for (const auto& [text, key] : cases) EXPECT_EQ(contracts::decode_key(text), key) << text;
}

TEST(ResourceKey, IllFormedKeyBytesAreEncoded) {
    // The round trip does not hold for ill-formed bytes: FF is escaped as "%FF", but decoding
    // finds no valid UTF-8 in it and yields U+FFFD.
    EXPECT_EQ(contracts::encode_key("a\xFF" "b"), "a%FFb");
    EXPECT_EQ(contracts::decode_key("a%FFb"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(contracts::EMPTY_SEGMENT, "%");
}

}  // namespace
