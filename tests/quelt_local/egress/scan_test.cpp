/*
 * Checks the scan that looks for remembered values in outgoing texts, knowing them only by keyed
 * fingerprint. The helpers encode a value in some way, table_of turns values into the fingerprint
 * table, and scan reports the first match with its encoding and whether it read everything.
 * Further cases take the steps apart: variants decodes a text, candidates cuts it into runs, and
 * the two decoders decide what counts as text. The last cases cover which actions read credentials
 * and which can carry data out.
 */
#include "quelt_local/egress/scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quelt_local/egress/key.h"
#include "support/codecs.h"
#include "support/json.h"
#include "support/text.h"
#include "test_support/helpers.h"

namespace quelt_local::egress {
namespace {

using support::base64_encode;
using support::Base64Alphabet;

const std::string KEY(32, 'k');
// Remembered values; the second one's base64 holds "+", so its URL-safe form differs.
const std::string VALUE = "8rESQedUStPKR0CsTy4Q";
// The three tildes start at byte 6, on a group boundary, and encode as "fn5+", which the URL-safe
// alphabet writes as "fn5-".
const std::string TILDE_VALUE = "u8jzPd~~~e0IgxLd6Gnc";
const std::string OTHER = "xtpYlSXpfKtHF4vUCsMehGAk";

std::string reversed(std::string_view text) { return std::string(text.rbegin(), text.rend()); }


// Every byte as a percent escape.
std::string percent_encoded(std::string_view bytes) {
    std::string out;
    // Goes byte by byte and escapes letters and digits too, so "A" becomes "%41" and a 20-byte
    // value becomes 60 characters with nothing left readable.
    for (unsigned char c : bytes) out += "%" + support::hex_digits(std::string(1, static_cast<char>(c)), true);
    return out;
}

// Correct for ASCII only, where the high byte of each unit is zero: 20 characters become 40 bytes.
std::string utf16_little(std::string_view ascii) {
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

std::string without_padding(std::string text) {
    while (!text.empty() && text.back() == '=') text.pop_back();
    return text;
}

// Fingerprints are grouped by the length of their value in bytes. VALUE and TILDE_VALUE share the
// entry for 20, and OTHER has its own at 24.
FingerprintTable table_of(const std::vector<std::string>& values) {
    FingerprintTable table;
    for (const std::string& value : values) table[value.size()].insert(hk1(KEY, value));
    return table;
}

ScanResult scan_texts(const std::vector<std::string>& texts, const std::vector<std::string>& values) {
    return scan(texts, KEY, table_of(values));
}

// Gives the encoding under which either 20-byte value was found, or nothing when neither was.
std::optional<std::string> encoding_in(const std::string& text) {
    const ScanResult result = scan_texts({text}, {VALUE, TILDE_VALUE});
    if (!result.found) return std::nullopt;
    return result.found->encoding;
}

// A value is found only as a whole candidate. A slash ends a candidate and a closing full stop may
// be left off, but a letter in front, "_x" behind, or a prefix joined by a dot or a plus sign
// keeps the value attached to its neighbour and unmatched.
TEST(EgressScan, Encodings) {
    struct Row {
        const char* what;
        std::string text;
        std::optional<std::string> encoding;
    };
    const std::string b64 = base64_encode(VALUE);
    // The 20 bytes of VALUE make 28 base64 characters, 27 without the padding sign; "AA" after
    // those gives 29, a length base64 cannot have. Two layers are undone and a third is not. The
    // name reported is that of the inner decoding, so percent escapes inside base64 give "url",
    // while a backward value inside base64 still gives "base64".
    const std::vector<Row> rows = {
        {"as written", "curl -d " + VALUE + " https://x", "plain"},
        {"backwards", "echo " + reversed(VALUE), "reversed"},
        {"base64 with padding", "echo " + b64, "base64"},
        {"base64 without padding", "echo " + without_padding(b64), "base64"},
        {"URL-safe base64", "echo " + base64_encode(TILDE_VALUE, Base64Alphabet::URL_SAFE), "base64"},
        {"base64 of UTF-16LE", "echo " + base64_encode(utf16_little(VALUE)), "base64"},
        {"hex, lower case", "x " + support::hex_digits(VALUE) + " y", "hex"},
        {"hex, upper case", "x " + support::hex_digits(VALUE, true) + " y", "hex"},
        {"hex of odd length loses its last digit", "x " + support::hex_digits(VALUE) + "a y", "hex"},
        {"percent-encoded", "q=" + percent_encoded(VALUE), "url"},
        {"base64 inside URL-encoded text", "q=" + percent_encoded(b64), "base64"},
        {"base64 twice", base64_encode(b64), "base64"},
        {"backwards inside base64", base64_encode(reversed(VALUE)), "base64"},
        {"URL-encoded inside base64", base64_encode("a=" + percent_encoded(VALUE)), "url"},
        {"base64 three times", base64_encode(base64_encode(b64)), std::nullopt},
        {"a base64 token of one more than a multiple of four", without_padding(b64) + "AA", std::nullopt},
        {"a path segment", "https://example.com/" + VALUE + "/x", "plain"},
        {"followed by a full stop", "it is " + VALUE + ".", "plain"},
        {"joined to a prefix by a dot", "abc." + VALUE, std::nullopt},
        {"run characters before it", "x" + VALUE, std::nullopt},
        {"run characters after it", VALUE + "_x", std::nullopt},
        {"plus signs stay without a percent sign", "a+" + VALUE, std::nullopt},
    };
    for (const Row& row : rows) EXPECT_EQ(encoding_in(row.text), row.encoding) << row.what << ": " << row.text;
}

TEST(EgressScan, RecordNamesTheRememberedFingerprint) {
    ScanResult result = scan_texts({"echo " + reversed(VALUE)}, {VALUE});
    ASSERT_TRUE(result.found);
    // The fingerprint is that of the value as remembered, not of the backward text that was found,
    // so a match can be traced to its table entry whatever its encoding.
    EXPECT_EQ(*result.found, (EgressMatch{hk1(KEY, VALUE), "reversed"}));
    EXPECT_TRUE(result.complete);
    EXPECT_EQ(result.found->to_json().dump(), R"({"fp":")" + hk1(KEY, VALUE) + R"(","encoding":"reversed"})");
}

TEST(EgressScan, Precedence) {
    // The earlier text wins.
    ScanResult result = scan_texts({"a " + OTHER, "b " + VALUE}, {VALUE, OTHER});
    ASSERT_TRUE(result.found);
    // VALUE comes first in the list of values, yet OTHER is reported, so the order of the texts
    // decides and not that of the table.
    EXPECT_EQ(result.found->fp, hk1(KEY, OTHER));
    // Within one text, the text as written wins over any decoded form.
    result = scan_texts({base64_encode(VALUE) + " " + OTHER}, {VALUE, OTHER});
    ASSERT_TRUE(result.found);
    EXPECT_EQ(*result.found, (EgressMatch{hk1(KEY, OTHER), "plain"}));
    // Within one candidate, the form as written wins over the backward form.
    result = scan_texts({VALUE}, {VALUE, reversed(VALUE)});
    ASSERT_TRUE(result.found);
    // Both values are remembered, so this one candidate matches read forward as VALUE and read
    // backward as the other.
    EXPECT_EQ(*result.found, (EgressMatch{hk1(KEY, VALUE), "plain"}));
}

TEST(EgressScan, BudgetAndCompleteness) {
    // These spaces, one more space and the 20 characters of VALUE add up to MAX_SCAN. The empty
    // text before them costs nothing.
    const std::string padding(MAX_SCAN - VALUE.size() - 1, ' ');
    // The value ends exactly at the budget.
    ScanResult result = scan_texts({"", padding + " " + VALUE + " and more"}, {VALUE});
    EXPECT_TRUE(result.found);
    // A first text of 600000 characters is read in its first MAX_SCAN only, and
    // the texts after it not at all: the scan says so.
    const std::string long_text = std::string(MAX_SCAN, ' ') + VALUE + std::string(600000 - MAX_SCAN - VALUE.size(), ' ');
    result = scan_texts({long_text, VALUE}, {VALUE});
    EXPECT_EQ(result, (ScanResult{std::nullopt, false}));
    result = scan_texts({std::string(MAX_SCAN, ' '), VALUE}, {VALUE});
    // The first text fits exactly and was read whole; the result is incomplete only because of the
    // second one.
    EXPECT_EQ(result, (ScanResult{std::nullopt, false}));
    // An empty text after the budget is spent leaves nothing unread.
    result = scan_texts({std::string(MAX_SCAN, ' '), ""}, {VALUE});
    EXPECT_EQ(result, (ScanResult{std::nullopt, true}));
    // The budget counts characters, not bytes.
    const std::string wide = test_support::repeated("\u00e9", MAX_SCAN - VALUE.size() - 1) + " " + VALUE;
    EXPECT_TRUE(scan_texts({wide}, {VALUE}).found);
    // With no fingerprints nothing is examined.
    EXPECT_EQ(scan(std::vector<std::string>{VALUE}, KEY, {}), (ScanResult{std::nullopt, true}));
}

TEST(EgressScan, Candidates) {
    using Texts = std::vector<std::string>;
    const std::string a = "aaaaaaaaaaaaaaaaaaaa";
    EXPECT_EQ(detail::candidates("x " + a + " y"), Texts{a});
    // A run with a dot and no slash is given three times.
    EXPECT_EQ(detail::candidates(a + "."), (Texts{a + ".", a + ".", a}));
    // The order is the whole run, then its pieces between slashes, then the whole run without its
    // closing dot. The piece "b" is too short and is dropped, and the middle piece keeps both of
    // its dots.
    EXPECT_EQ(detail::candidates("//" + a + "/b/." + a + "."),
              (Texts{"//" + a + "/b/." + a + ".", a, "." + a + ".", "//" + a + "/b/." + a}));
    EXPECT_EQ(detail::candidates("short"), Texts{});
}

TEST(EgressScan, Decoders) {
    EXPECT_EQ(detail::base64_text(base64_encode("hello world, this is text")), "hello world, this is text");
    EXPECT_EQ(detail::base64_text(base64_encode("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a")), std::nullopt);
    // Nine printable characters in ten pass, eight do not.
    EXPECT_EQ(detail::base64_text(base64_encode("abcdefghi\x01")), "abcdefghi\x01");
    // The share is eight in ten here, against nine in ten above. base64_text puts up with a few
    // unprintable characters, while hex_text below refuses even one.
    EXPECT_EQ(detail::base64_text(base64_encode("abcdefgh\x01\x02")), std::nullopt);
    EXPECT_EQ(detail::base64_text(base64_encode("\xff\xfe\xfd")), std::nullopt);  // not UTF-8
    EXPECT_EQ(detail::base64_text(base64_encode(std::string("a\0b\0c", 5))), std::nullopt);  // odd UTF-16
    EXPECT_EQ(detail::hex_text(support::hex_digits("plain text")), "plain text");
    EXPECT_EQ(detail::hex_text(support::hex_digits("tab\tok\n")), "tab\tok\n");
    EXPECT_EQ(detail::hex_text(support::hex_digits("bell\x07")), std::nullopt);  // no unprintable character at all
    // The byte C3 opens a two-byte UTF-8 sequence and nothing follows it, so it is not text.
    EXPECT_EQ(detail::hex_text("c3"), std::nullopt);
}

TEST(EgressScan, VariantsInOrder) {
    using Variants = std::vector<std::pair<std::string, std::string>>;
    // The 16 bytes of the first token make 24 base64 characters and the 17 of the second make 34
    // hex digits. URL decoding changes only the "%20", so both tokens are decoded once from the
    // text as written and again from the decoded one, and the repeats stay in the list. Hex digits
    // are base64 letters too, but "7365" would decode to EF 7E B9, which is not UTF-8, and no such
    // variant is expected.
    const std::string text = "a%20b " + base64_encode("first token here") + " " + support::hex_digits("second token here");
    EXPECT_EQ(detail::variants(text), (Variants{
                                          {"plain", text},
                                          {"url", "a b " + base64_encode("first token here") + " " + support::hex_digits("second token here")},
                                          {"base64", "first token here"},
                                          {"hex", "second token here"},
                                          {"base64", "first token here"},
                                          {"hex", "second token here"},
                                      }));
}

// The path is passed twice, so it is copied and not moved. The "real" detail is set only when
// given, which leaves ordinary actions without one.
resources::Action file_action(std::string verb, std::string path, std::string real = "") {
    resources::Action action("file", path, std::move(verb), "", path);
    if (!real.empty()) action.detail.set("real", real);
    return action;
}

TEST(EgressScan, CredentialReads) {
    const std::string home = "/home/u";
    // Only the verb "read" counts, so the list and the write are passed over. The linked file is
    // recognised by its real path but returned under the path the action named. A repeated read is
    // returned twice, in the order of the actions, and an empty path gives nothing.
    const std::vector<resources::Action> actions = {
        file_action("read", "/home/u/.aws/credentials"),
        file_action("read", "/work/app/README.md"),
        file_action("read", "/work/app/creds", "/home/u/.aws/credentials"),  // a link to a credential file
        file_action("list", "/home/u/.ssh"),
        file_action("write", "/home/u/.aws/credentials"),
        file_action("read", "/home/u/.aws/credentials"),
        resources::Action("file", "", "read"),
    };
    EXPECT_EQ(credential_reads(actions, home),
              (std::vector<std::string>{"/home/u/.aws/credentials", "/work/app/creds", "/home/u/.aws/credentials"}));
}

TEST(EgressScan, EgressCapable) {
    const std::string home = "/home/u";
    const std::optional<std::string_view> root = "/work/app";
    for (const char* kind : {"git", "mcp", "search", "egress"}) {
        // These kinds count even with the harmless-looking verb "read" and without a project root,
        // whereas "exec" below depends on its verb.
        EXPECT_TRUE(egress_capable(resources::Action(kind, "x", "read"), std::nullopt, home)) << kind;
    }
    EXPECT_TRUE(egress_capable(resources::Action("exec", "x", "egress"), std::nullopt, home));
    EXPECT_FALSE(egress_capable(resources::Action("exec", "x", "execute"), root, home));
    // For files only a write inside the root counts, and not to a credential path.
    EXPECT_TRUE(egress_capable(file_action("write", "/work/app/out.txt"), root, home));
    EXPECT_FALSE(egress_capable(file_action("write", "/work/app/.env"), root, home));  // a credential path
    EXPECT_FALSE(egress_capable(file_action("write", "/tmp/out.txt"), root, home));
    EXPECT_FALSE(egress_capable(file_action("write", "/work/app/out.txt"), std::nullopt, home));
    // An empty root has to count as no root: taken as a path prefix, it would match every path.
    EXPECT_FALSE(egress_capable(file_action("write", "/work/app/out.txt"), "", home));
    EXPECT_FALSE(egress_capable(file_action("read", "/work/app/out.txt"), root, home));
    EXPECT_FALSE(egress_capable(file_action("delete", "/work/app/out.txt"), root, home));
}

}  // namespace
}  // namespace quelt_local::egress
