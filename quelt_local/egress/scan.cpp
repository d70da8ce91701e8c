/*
 * Looks for remembered secrets in outgoing text by nesting three walks. scan spends a shared
 * character budget over the texts and hands each one to search; search has walk_variants produce
 * the text and its decodings, for_each_candidate cut each of these into tokens, and looks up the
 * tokens' keyed fingerprints by length. The walks report through callbacks whose true result
 * unwinds every level at once, so the first match ends the work. credential_reads and
 * egress_capable stand apart from this and classify single actions. No state outlives a call.
 */
#include "quelt_local/egress/scan.h"

#include <algorithm>
#include <functional>

#include "quelt_local/egress/key.h"
#include "quelt_local/egress/runs.h"
#include "quelt_local/egress/secrets.h"
#include "quelt_local/judge/credentials.h"
#include "quelt_local/judge/paths.h"
#include "support/codecs.h"
#include "support/deadline.h"
#include "support/json.h"
#include "support/text.h"
#include "support/url.h"

namespace quelt_local::egress {

namespace {

// Names reported as EgressMatch::encoding. walk_variants passes on all of them but REVERSED, which
// search alone puts in when a plain text matches backwards.
constexpr std::string_view PLAIN = "plain";
constexpr std::string_view REVERSED = "reversed";
constexpr std::string_view URL_LAYER = "url";
constexpr std::string_view BASE64_LAYER = "base64";
constexpr std::string_view HEX_LAYER = "hex";

// Shortest base64 and hex tokens.
constexpr std::size_t SHORTEST_BASE64 = 20;
// 24 digits decode to 12 bytes, while 20 base64 characters decode to 15.
constexpr std::size_t SHORTEST_HEX = 24;
// Share of a decoded base64 text that must be printable.
constexpr double PRINTABLE_SHARE = 0.9;
// Candidates looked at between two checks of the time budget.
constexpr std::size_t CANDIDATES_PER_CHECKPOINT = 4096;

// Visits (encoding name, text); true stops the walk.
using VariantVisit = std::function<bool(std::string_view name, std::string_view text)>;
// Visits a candidate token; true stops the walk.
using CandidateVisit = std::function<bool(std::string_view candidate)>;

// Python's unquote_plus: "+" is a blank, percent escapes are bytes read as UTF-8.
std::string unquote_plus(std::string_view text) { return support::unquote(support::replace_all(text, "+", " ")); }

// Gives each candidate of `text` to `visit`: every token run, then, for a run
// holding "/" or ".", its slash-separated pieces of MIN_LEN characters or more
// and the run without leading and trailing dots.
bool for_each_candidate(std::string_view text, const CandidateVisit& visit) {
    // One run can be visited several times with the same content: "a.b" comes as the run, as its
    // only slash piece and as the undotted form. Visitors must therefore bear repeats.
    return runs::for_each_run(text, runs::TOKEN, MIN_LEN, [&](std::size_t start, std::size_t length) {
        const std::string_view run = text.substr(start, length);
        if (visit(run)) return true;
        if (run.find_first_of("/.") == std::string_view::npos) return false;
        std::size_t piece_start = 0;
        // The index goes one past the last character so that the final piece is closed as well;
        // the size test comes first and keeps run[at] within bounds. In "a/bb" the pieces end at 1
        // and at 4.
        for (std::size_t at = 0; at <= run.size(); ++at) {
            if (at == run.size() || run[at] == '/') {
                if (at - piece_start >= MIN_LEN && visit(run.substr(piece_start, at - piece_start))) return true;
                piece_start = at + 1;
            }
        }
        // Strips the full stops of a sentence or an ellipsis: in "..key." first is 2 and the last
        // other character is at 4, which gives 3 characters, "key". A run of dots alone gives an
        // empty view. Unlike the pieces, this form is visited even when it is shorter than
        // MIN_LEN.
        const std::size_t first = run.find_first_not_of('.');
        const std::string_view undotted =
            first == std::string_view::npos ? std::string_view() : run.substr(first, run.find_last_not_of('.') - first + 1);
        return visit(undotted);
    });
}

// Gives `text` (named `name`) and, below MAX_DEPTH, every variant of its URL,
// base64 and hex decodings, depth first, each named after the last decoding.
bool walk_variants(std::string_view text, int depth, std::string_view name, const VariantVisit& visit) {
    // Checked once for each variant, as decodings add work that the character budget of scan
    // doesn't count.
    support::checkpoint();
    if (visit(name, text)) return true;
    // The original text has depth 0, so with MAX_DEPTH at 2 its decodings (1) and their decodings
    // (2) are visited, but the latter are decoded no further. This also bounds the recursion.
    if (depth >= MAX_DEPTH) return false;
    if (text.find('%') != std::string_view::npos) {
        const std::string decoded = unquote_plus(text);
        // An unchanged result is dropped, since walking it would only repeat the same text one
        // level deeper. The decoded string lives just for this call, so a visitor must copy
        // whatever it keeps.
        if (decoded != text && walk_variants(decoded, depth + 1, URL_LAYER, visit)) return true;
    }
    const bool stopped = runs::for_each_run(text, runs::BASE64_ANY, SHORTEST_BASE64, [&](std::size_t start, std::size_t length) {
        std::size_t end = start + length;
        // "=" is in no run class, so up to two padding signs are added to the token here;
        // base64_text works out the padding anew and also takes a token without any.
        for (int pad = 0; pad < 2 && end < text.size() && text[end] == '='; ++pad) ++end;
        const std::optional<std::string> decoded = detail::base64_text(text.substr(start, end - start));
        return decoded && walk_variants(*decoded, depth + 1, BASE64_LAYER, visit);
    });
    if (stopped) return true;
    // Hex digits are base64 characters too, so a long hex run has already been tried as base64
    // above and is now read a second way.
    return runs::for_each_run(text, runs::HEX, SHORTEST_HEX, [&](std::size_t start, std::size_t length) {
        // Two digits make a byte, so an odd last digit is left off: of 25 digits, 24 are decoded.
        const std::optional<std::string> decoded = detail::hex_text(text.substr(start, length - length % 2));
        return decoded && walk_variants(*decoded, depth + 1, HEX_LAYER, visit);
    });
}

// Reversing bytes equals reversing characters here, because candidates hold ASCII only.
std::string reversed(std::string_view text) { return std::string(text.rbegin(), text.rend()); }

// The first match of one text, in the order of variants, candidates, and the
// candidate as written before it read backwards.
std::optional<EgressMatch> search(std::string_view text, std::string_view key, const FingerprintTable& table) {
    std::optional<EgressMatch> found;
    // Counts across all variants of the text, so many short variants reach a checkpoint as surely
    // as one long one.
    std::size_t looked_at = 0;
    walk_variants(text, 0, PLAIN, [&](std::string_view name, std::string_view variant) {
        return for_each_candidate(variant, [&](std::string_view candidate) {
            if (++looked_at % CANDIDATES_PER_CHECKPOINT == 0) support::checkpoint();
            // The cheap length lookup comes first and spares the HMACs for candidates as long as
            // no remembered value. The byte count serves as the character count because tokens are
            // ASCII.
            const auto same_length = table.find(candidate.size());
            if (same_length == table.end()) return false;
            std::string fingerprint = hk1(key, candidate);
            if (same_length->second.contains(fingerprint)) {
                found = EgressMatch{std::move(fingerprint), std::string(name)};
                return true;
            }
            fingerprint = hk1(key, reversed(candidate));
            if (same_length->second.contains(fingerprint)) {
                // Backwards inside a decoded text keeps the name of the decoding: a reversed value
                // within base64 is reported as "base64", not "reversed".
                found = EgressMatch{std::move(fingerprint), std::string(name == PLAIN ? REVERSED : name)};
                return true;
            }
            return false;
        });
    });
    return found;
}

}  // namespace

support::Json EgressMatch::to_json() const {
    support::Json json = support::Json::object();
    json["fp"] = fp;
    json["encoding"] = encoding;
    return json;
}

std::vector<std::string> credential_reads(std::span<const resources::Action> actions, std::string_view home) {
    std::vector<std::string> paths;
    for (const resources::Action& action : actions) {
        if (action.kind != resources::kind::FILE || action.verb != "read" || !action.path || action.path->empty()) {
            continue;
        }
        std::string real;
        if (const resources::DetailValue* value = action.detail.find(resources::detail_key::REAL)) {
            const std::string* text = std::get_if<std::string>(value);
            // A detail that holds something other than a string is judged by its text form.
            real = text ? *text : resources::to_string(*value);
        }
        if (judge::is_credential_path(*action.path, home) || (!real.empty() && judge::is_credential_path(real, home))) {
            // The path as the action gives it is listed, even when only the real path is a
            // credential path.
            paths.push_back(*action.path);
        }
    }
    return paths;
}

bool egress_capable(const resources::Action& action, std::optional<std::string_view> root, std::string_view home) {
    const std::string_view kind = action.kind;
    if (kind == resources::kind::EGRESS || kind == resources::kind::GIT || kind == resources::kind::MCP ||
        kind == resources::kind::SEARCH || action.verb == "egress") {
        return true;
    }
    if (kind == resources::kind::FILE && action.verb == "write" && action.path && !action.path->empty() && root &&
        !root->empty()) {
        // Without a project root no file write gets this far, whatever its path.
        return judge::inside(*action.path, *root) && !judge::is_credential_path(*action.path, home);
    }
    return false;
}

ScanResult scan(std::span<const std::string> texts, std::string_view key, const FingerprintTable& fingerprints) {
    // With nothing to find the answer is complete, however long the texts are.
    if (fingerprints.empty()) return {};
    ScanResult result;
    std::size_t budget = MAX_SCAN;
    for (const std::string& text : texts) {
        // Skipped before the budget is tested, so an empty text after the budget has run out
        // doesn't mark the result incomplete.
        if (text.empty()) continue;
        if (budget == 0) {
            result.complete = false;
            continue;
        }
        // The budget counts code points, while the sizes compared next are bytes; a shorter cut
        // still means that something was left out. After a text of 524000 characters, one of 1000
        // is cut to 288, which clears complete and leaves a budget of 0.
        const std::string cut = support::cut_code_points(text, budget);
        if (cut.size() < text.size()) result.complete = false;
        budget -= support::code_point_length(cut);
        if (std::optional<EgressMatch> found = search(cut, key, fingerprints)) {
            // A match settles the answer, so complete is true even if an earlier text was cut.
            return {std::move(found), true};
        }
    }
    return result;
}

namespace detail {

std::vector<std::string> candidates(std::string_view text) {
    std::vector<std::string> found;
    for_each_candidate(text, [&](std::string_view candidate) {
        // Copies the view; returning false keeps the walk going to the end.
        found.emplace_back(candidate);
        return false;
    });
    return found;
}

std::optional<std::string> base64_text(std::string_view token) {
    const std::size_t last = token.find_last_not_of('=');
    std::string data(last == std::string_view::npos ? std::string_view() : token.substr(0, last + 1));
    // One character left over after groups of four carries 6 bits, less than a byte, so no base64
    // text has such a length.
    if (data.size() % 4 == 1) return std::nullopt;
    const bool url_safe = data.find_first_of("-_") != std::string::npos;
    // Restores the padding that was stripped: 22 characters get 2 signs, 23 get 1, and 20 get none
    // through the outer remainder.
    data.append((4 - data.size() % 4) % 4, '=');
    const std::optional<std::string> bytes =
        support::base64_decode(data, url_safe ? support::Base64Alphabet::URL_SAFE : support::Base64Alphabet::STANDARD);
    if (!bytes) return std::nullopt;
    const std::size_t third = bytes->size() / 3;
    const std::size_t zeros = static_cast<std::size_t>(std::count(bytes->begin(), bytes->end(), '\0'));
    std::optional<std::string> text;
    // ASCII text in UTF-16 has a zero in every second byte: 30 bytes hold 15 zeros, past the third
    // of 10, and are read as little-endian UTF-16. Without the test for third > 0, one or two
    // bytes would pass with no zero at all.
    if (third > 0 && zeros >= third) {
        text = support::utf16_decode(*bytes, support::ByteOrder::LITTLE);
    } else if (support::is_valid_utf8(*bytes)) {
        text = *bytes;
    }
    if (!text || !support::mostly_printable(*text, PRINTABLE_SHARE)) return std::nullopt;
    return text;
}

std::optional<std::string> hex_text(std::string_view token) {
    const std::optional<std::string> bytes = support::hex_decode(token);
    // Every character printable: the hex test admits none that is not.
    if (!bytes || !support::is_valid_utf8(*bytes) || !support::mostly_printable(*bytes, 1.0)) return std::nullopt;
    return bytes;
}

std::vector<std::pair<std::string, std::string>> variants(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> found;
    walk_variants(text, 0, PLAIN, [&](std::string_view name, std::string_view variant) {
        // The copy is needed, as the view may point into a decoded string that is gone once its
        // branch of the walk returns.
        found.emplace_back(name, variant);
        return false;
    });
    return found;
}

}  // namespace detail

}  // namespace quelt_local::egress
