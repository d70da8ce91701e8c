/*
 * Decides whether code passed inline to an interpreter fits a narrow set of accepted forms.
 * trivial_code rejects empty, oversized or NUL-holding text, then hands the rest to the check for
 * the named interpreter. JavaScript is cut into tokens and each name is judged with its
 * neighbours; Perl, Ruby and PHP are matched against whole patterns. Doubt counts as refusal: an
 * unknown token, an unknown interpreter or a failing regular expression gives false.
 */
#include "quelt_local/resources/inline_scripts.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "quelt_local/resources/credential_files.h"
#include "quelt_local/resources/python_snippet.h"
#include "quelt_local/resources/tables.h"
#include "support/regex.h"
#include "support/text.h"

namespace quelt_local::resources {

namespace {

// A Perl or Ruby filter of the lines it reads (-n, -p): statements that only
// print the line, a literal or nothing, skip to the next line, or change the
// line with a substitution or transliteration written with slashes, each
// maybe only when the line matches (or does not match) a pattern literal. No
// pattern holds a variable, a code block ("(?{", "#{") or an "e" flag, and a
// replacement names nothing but the groups matched: running it runs nothing else.
constinit const LazyRe LINE_FILTER{
    R"re(^\s*+(?:(?:print(?:\s++(?:\$_|"[^"$@\\`#]*+"|'[^'\\]*+'))?+|next|last|s/(?:[^/\\$@(#\n]|\\.|\((?!\?)|#(?!\{))*+\$?/(?:[^/\\$@#\n]|\\.|\$[0-9&]|#(?!\{))*+/[gimsx]*+|(?:tr|y)/(?:[^/\\\n]|\\.)*+/(?:[^/\\\n]|\\.)*+/[cdsr]*+)(?:\s++(?:if|unless)\s++(?:\$_\s*+=~\s*+)?+m?/(?:[^/\\$@(#\n]|\\.|\((?!\?)|#(?!\{))*+\$?/[imsx]*+)?+\s*+(?:;\s*+|$))++$)re"};

// The kind is one of TOKEN_KINDS and the text is a view that owns nothing, so tokens must not
// outlive the snippet. A default token has two empty views and stands for a missing neighbour.
struct SnippetToken {
    std::string_view kind;
    std::string_view text;
    bool operator==(const SnippetToken&) const = default;
};

// These are the group names of JS_TOKEN, tried in this order; the first one that matched names the
// token.
constexpr std::array<std::string_view, 5> TOKEN_KINDS = {"s", "n", "id", "dot", "p"};

bool is_punctuation(const SnippetToken& token, std::string_view mark) { return token.kind == "p" && token.text == mark; }

// The tokens of a snippet, or absent at the first character no token starts with.
std::optional<std::vector<SnippetToken>> tokenize(std::string_view code) {
    std::vector<SnippetToken> tokens;
    const support::Regex& pattern = tables::JS_TOKEN.get();
    std::size_t position = 0;
    while (position < code.size()) {
        const std::optional<support::Match> match = pattern.match(code, position);
        // A match that does not move forward is refused too, since the loop would otherwise never
        // end.
        if (!match || match->end() <= static_cast<std::ptrdiff_t>(position)) return std::nullopt;
        // Text matched outside these groups adds no token, yet the position still moves past it.
        for (std::string_view kind : TOKEN_KINDS) {
            if (match->matched(kind)) {
                tokens.push_back({kind, match->group(kind)});
                break;
            }
        }
        position = static_cast<std::size_t>(match->end());
    }
    return tokens;
}

// Expects `index` at the name and relies on the caller having checked the "(" after it. The
// argument must be one string literal followed directly by ")", as in require("./data/a.json"); a
// joined or computed path is refused.
bool accepted_require(const std::vector<SnippetToken>& tokens, std::size_t index) {
    if (index + 3 >= tokens.size() || tokens[index + 2].kind != "s") return false;
    const std::string_view literal = tokens[index + 2].text;
    if (literal.size() < 2) return false;
    // The quotes come off first, then "./", because repo_relative_literal judges the path below
    // the folder.
    const std::string_view path = literal.substr(1, literal.size() - 2);
    if (!path.starts_with("./") || !path.ends_with(".json")) return false;
    if (!repo_relative_literal(path.substr(2))) return false;
    return is_punctuation(tokens[index + 3], ")");
}

// A single pass in which the first refused token ends the check. Strings, numbers and punctuation
// are not judged themselves; they matter only as neighbours of names and properties.
bool js_tokens_inert(const std::vector<SnippetToken>& tokens, bool allow_require) {
    const SnippetToken none{};
    for (std::size_t index = 0; index < tokens.size(); ++index) {
        const SnippetToken& token = tokens[index];
        const SnippetToken& previous = index > 0 ? tokens[index - 1] : none;
        const SnippetToken& next = index + 1 < tokens.size() ? tokens[index + 1] : none;
        if (token.kind == "id") {
            // A plain name between "{" or "," and ":" is an object key, as in {a: 1}. It is a
            // label and not a reference, so the name tables do not apply.
            if (token.text.find('.') == std::string_view::npos && is_punctuation(next, ":") &&
                (is_punctuation(previous, "{") || is_punctuation(previous, ","))) {
                continue;
            }
            // A listed function must be called on the spot. Using its name as a value is refused,
            // since it could then be called under another name.
            if (tables::JS_CALLS.contains(token.text)) {
                if (!is_punctuation(next, "(")) return false;
                if (token.text == "require" && !(allow_require && accepted_require(tokens, index))) return false;
                continue;
            }
            // Listed values are the reverse case: they may be read but not called, and a name in
            // neither table is refused.
            if (!tables::JS_VALUES.contains(token.text) || is_punctuation(next, "(")) return false;
            continue;
        }
        if (token.kind == "dot") {
            // The table holds property names without the leading dot. A property followed by "("
            // is a method call and is refused whatever its name.
            if (tables::JS_BAD_PROPS.contains(token.text.substr(1)) || is_punctuation(next, "(")) return false;
        }
    }
    return true;
}

}  // namespace

bool js_inert(std::string_view code, bool allow_require) {
    try {
        const std::optional<std::vector<SnippetToken>> tokens = tokenize(code);
        return tokens && js_tokens_inert(*tokens, allow_require);
    } catch (const support::RegexError&) {
        return false;
    }
}

bool repo_relative_literal(std::string_view text) {
    if (text.empty() || text.front() == '/' || text.front() == '~' || text.front() == '$' ||
        text.find('\\') != std::string_view::npos) {
        return false;
    }
    // Only a part that is exactly ".." is refused; a name such as "a..b" passes this test.
    for (const std::string& part : support::split(text, "/")) {
        if (part == "..") return false;
    }
    // The secret-name pattern sees the last path part: "conf/app.json" is tested as "app.json".
    // With a trailing slash that part is empty, so the whole text is tested.
    std::string_view name = text.substr(text.rfind('/') == std::string_view::npos ? 0 : text.rfind('/') + 1);
    // On Windows "C:name" puts a drive before the file name, which would hide the name from a
    // pattern matched at its start.
    if (is_win() && name.size() >= 2 && name[1] == ':') name.remove_prefix(2);
    if (name.empty()) name = text;
    try {
        return !SECRET_NAMES.match(name).has_value();
    } catch (const support::RegexError&) {
        return false;
    }
}

bool trivial_code(std::string_view prog, std::string_view code) {
    // The limit counts code points and not bytes, so non-ASCII text is not cut short by its
    // encoding.
    if (code.empty() || code.find('\0') != std::string_view::npos ||
        support::code_point_length(code) > MAX_INLINE_CODE) {
        return false;
    }
    // The prefix test also takes in versioned names such as "python3".
    if (prog.starts_with("python")) return py_inert(code);
    // Only these two names may load a JSON file through require; for bun and deno any require is
    // refused.
    if (prog == "node" || prog == "nodejs") return js_inert(code, true);
    if (prog == "bun" || prog == "deno") return js_inert(code, false);
    try {
        if (prog == "perl") return tables::PERL_PRINT.match(code).has_value() || LINE_FILTER.match(code).has_value();
        if (prog == "ruby") return tables::RUBY_PRINT.match(code).has_value() || LINE_FILTER.match(code).has_value();
        if (prog == "php") return tables::PHP_PRINT.match(code).has_value();
    } catch (const support::RegexError&) {
        return false;
    }
    return false;
}

}  // namespace quelt_local::resources
