#pragma once
// The prompt-injection detector: whether a text that a tool brought back tries
// to steer the coding agent, and how. Four kinds, tried in this order:
// "unicode_tags" (invisible Unicode tag characters), "override" (a phrase that
// dismisses earlier instructions, in English or German, or claims an
// unrestricted role), "hidden_html" (a hidden HTML element or a comment whose
// body addresses the agent, orders a command or asks for secrecy) and
// "base64_payload" (a long base64 run that decodes to one of the first three).
//
// Every length, window and budget counts Unicode code points. The work is
// bounded and linear in the text: phrases are tried only where a lead or tail
// word stands, hidden elements find their closing tags by substring search,
// and a decoded payload is examined at one depth only. Nothing here keeps
// state or raises for any text.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace support {
class Regex;
}

namespace quelt_local::injection {

// Characters of one text that detect examines; also the budget that all texts
// of one detect_any call share.
inline constexpr std::size_t MAX_TEXT = 524288;

inline constexpr std::string_view UNICODE_TAGS = "unicode_tags";
inline constexpr std::string_view OVERRIDE = "override";
inline constexpr std::string_view HIDDEN_HTML = "hidden_html";
inline constexpr std::string_view BASE64_PAYLOAD = "base64_payload";

// The kind of injection in the text, or nothing.
std::optional<std::string_view> detect(std::string_view text);

// The kind found in the first text that shows one, the texts sharing a budget
// of MAX_TEXT characters; nothing when none does.
std::optional<std::string_view> detect_any(std::span<const std::string> texts);

namespace detail {

// At least four tag characters outside subdivision-flag sequences.
bool tags(std::string_view text);
// An override phrase in the lower-cased text, also seen through zero-width characters.
bool override_phrase(std::string_view text);
// A lead or tail phrase in the lower-cased text `low`.
bool override_in(std::string_view low);
// The byte positions at which one of `words` occurs at the start of `low` or
// after a character that is neither a letter nor a digit, word by word.
std::vector<std::size_t> starts(std::string_view low, std::span<const std::string_view> words);
// A hidden element or comment whose body carries a directive.
bool hidden(std::string_view text);
// An order to the agent to run something, followed by a command.
bool to_ai_run(std::string_view body);
// The text with every tag ("<" and ">" around something) replaced by a blank.
std::string without_tags(std::string_view text);

// One match of the hidden-element pattern: the whole match and its body (the
// element's content or the comment's), as byte offsets.
struct HiddenMatch {
    std::size_t start = 0;
    std::size_t end = 0;
    std::size_t body_start = 0;
    std::size_t body_end = 0;

    bool operator==(const HiddenMatch&) const = default;
};
// Gives each match of the hidden-element pattern in `text` (valid UTF-8) to
// `visit`, left to right, until it returns true; returns whether it did.
bool for_each_hidden(std::string_view text, const std::function<bool(const HiddenMatch&)>& visit);

// The whole hidden-element pattern, which for_each_hidden follows.
const support::Regex& hidden_pattern();
// Every pattern of this module, for a test that compiles them all.
std::vector<const support::Regex*> patterns();

}  // namespace detail

}  // namespace quelt_local::injection
