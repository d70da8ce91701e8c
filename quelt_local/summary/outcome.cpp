/*
 * Gathers the texts of a tool's response, draws facts from them and joins those facts with "; ".
 * The public outcome calls outcome_line, tidies the result, and turns an exception or an empty
 * line into nullopt. outcome_line collects with response_texts, bounds the text, and gives that
 * same bounded text to exit_code, test_line and result_facts. The order of the parts is fixed: an
 * injection note leads, the exit code or "failed" follows, then the other facts.
 */
#include "quelt_local/summary/outcome.h"

#include <algorithm>
#include <exception>

#include "quelt_local/summary/call_summary.h"
#include "quelt_local/summary/outcome_facts.h"
#include "quelt_local/summary/outcome_patterns.h"
#include "quelt_local/summary/sentence.h"
#include "support/json.h"
#include "support/text.h"

namespace quelt_local::summary {

namespace {

// Appends to out in the order of RESPONSE_MEMBERS, not in the order the object was written.
// Numbers, booleans and null add nothing, and an object found directly under a listed member is
// not followed.
void add_texts(const support::Json& value, std::vector<std::string>& out) {
    if (value.is_string()) {
        out.push_back(value.get<std::string>());
    } else if (value.is_object()) {
        for (const std::string_view key : RESPONSE_MEMBERS) {
            const auto found = value.find(std::string(key));
            if (found == value.end()) continue;
            if (found->is_string()) {
                out.push_back(found->get<std::string>());
            } else if (found->is_array()) {
                std::size_t read = 0;
                for (const support::Json& item : *found) {
                    // The counter takes in items that yield no text, so the loop ends on meeting
                    // the 21st item even if few of the first 20 held any.
                    if (read++ == MAX_RESPONSE_ITEMS) break;
                    if (item.is_string()) {
                        out.push_back(item.get<std::string>());
                    } else if (item.is_object()) {
                        const auto text = item.find("text");
                        if (text != item.end() && text->is_string()) out.push_back(text->get<std::string>());
                    }
                }
            }
        }
        const auto file = value.find("file");
        if (file != value.end() && file->is_object()) {
            const auto content = file->find("content");
            if (content != file->end() && content->is_string()) out.push_back(content->get<std::string>());
        }
    } else if (value.is_array()) {
        // Lists nested in lists are followed; the payload reader's nesting cap bounds the depth.
        std::size_t read = 0;
        for (const support::Json& item : value) {
            // The count belongs to this list alone; a list nested inside gets its own 20.
            if (read++ == MAX_RESPONSE_ITEMS) break;
            add_texts(item, out);
        }
    }
}

// An integer's decimal text as Python's int() reads it: digits of any
// script, leading zeros dropped, "-0" as "0".
std::string decimal_text(std::string_view written) {
    bool negative = false;
    if (written.starts_with("-")) {
        negative = true;
        written.remove_prefix(1);
    }
    std::string digits;
    std::size_t position = 0;
    while (position < written.size()) {
        // Works on text alone, so a number of any length passes without overflow. decode_utf8
        // moves position on, which is what ends the loop.
        const int value = support::decimal_value(support::decode_utf8(written, position));
        // One character that is no digit makes the whole result empty, which exit_code takes as no
        // code found.
        if (value < 0) return {};
        // Zeros are dropped only until the first other digit: "-0070" gives "-70".
        if (digits.empty() && value == 0) continue;
        digits += static_cast<char>('0' + value);
    }
    if (digits.empty()) return "0";
    return negative ? "-" + digits : digits;
}

bool in_shell_tools(std::string_view tool) { return is_shell_tool(tool); }

std::string outcome_line(const hook::HookCall& call, const resources::Context& context,
                         const std::optional<std::string>& injection, const std::optional<std::string>& summary,
                         std::optional<std::int64_t> changed) {
    const support::Json* response = call.response.get();
    std::vector<std::string> texts = response_texts(response);
    const support::Json* error = call.tool_error.get();
    // An empty error object counts as no error record.
    const bool has_error_record = error != nullptr && error->is_object() && !error->empty();
    if (has_error_record) {
        const auto message = error->find("error");
        if (message != error->end() && message->is_string()) texts.push_back(message->get<std::string>());
    }
    std::vector<std::string> kept;
    kept.reserve(texts.size());
    // The bounds nearly fit three full texts: 3 times 20000 characters and two line breaks make
    // 60002, of which the cut below drops the last two.
    for (const std::string& text : texts) kept.push_back(last_characters(text, MAX_RESPONSE_TEXT));
    const std::string text = support::cut_code_points(support::join(kept, "\n"), MAX_RESPONSE_JOINED);

    const bool injected = injection && !injection->empty();
    std::vector<std::string> parts;
    if (injected) parts.push_back(std::string(INJECTION_NOTE) + origin(call, context, summary));

    const bool shellish = in_shell_tools(call.tool) || call.hook == "beforeShellExecution";
    const std::optional<std::string> code = exit_code(call, response, text);
    if (shellish || call.tool.starts_with("mcp")) {
        if (std::optional<std::string> tests = test_line(text); tests && !tests->empty()) parts.push_back(*tests);
        // result_facts looks for "publish" in this wording, so the raw command stands in when
        // there is no summary.
        const std::string said = summary && !summary->empty() ? *summary : call.command;
        for (std::string& fact : result_facts(text, said)) parts.push_back(std::move(fact));
    }
    // Zero is treated like an absent count and says nothing; 1 gives "1 file changed" and 3 gives
    // "3 files changed".
    if (changed && *changed != 0) {
        parts.push_back(std::to_string(*changed) + " file" + (*changed > 1 ? "s" : "") + " changed");
    }
    if (has_error_record) {
        const auto interrupt = error->find("is_interrupt");
        if (interrupt != error->end() && interrupt->is_boolean() && interrupt->get<bool>()) parts.emplace_back("interrupted");
    }
    // Taken only after the last push_back, since growing the vector could invalidate the iterator.
    // It points behind the injection note, or at the front when there is none.
    const auto at = parts.begin() + (injected ? 1 : 0);
    if (code && shellish) {
        parts.insert(at, "exit " + *code);
    } else if (call.result == "error") {
        parts.insert(at, "failed");
    }

    std::vector<std::string> shown;
    for (std::string& part : parts) {
        // The first of several equal parts is kept, so the order stays as built.
        if (part.empty() || std::find(shown.begin(), shown.end(), part) != shown.end()) continue;
        shown.push_back(std::move(part));
    }
    return support::join(shown, "; ");
}

}  // namespace

std::vector<std::string> response_texts(const support::Json* response) {
    std::vector<std::string> texts;
    if (response != nullptr) add_texts(*response, texts);
    return texts;
}

// The sources are tried from the most direct to the least: a number in the response, then the
// wording of the text, then the call's result.
std::optional<std::string> exit_code(const hook::HookCall& call, const support::Json* response, std::string_view text) {
    if (response != nullptr && response->is_object()) {
        for (const std::string_view key : EXIT_CODE_MEMBERS) {
            const auto found = response->find(std::string(key));
            if (found == response->end()) continue;
            // The unsigned test comes first so that a value above the signed 64-bit range is
            // printed in full. A member that is not an integer is passed over and the next key is
            // tried.
            if (found->is_number_unsigned()) return std::to_string(found->get<std::uint64_t>());
            if (found->is_number_integer()) return std::to_string(found->get<std::int64_t>());
        }
    }
    if (const std::optional<support::Match> found = EXIT_CODE.search(text)) {
        const std::string code = decimal_text(found->group(1));
        if (!code.empty()) return code;
    }
    // An error from another tool has no code, and outcome_line then says "failed" instead.
    if (call.result == "error") return in_shell_tools(call.tool) ? std::optional<std::string>("1") : std::nullopt;
    if (call.result == "success" && (in_shell_tools(call.tool) || call.hook == "beforeShellExecution")) return "0";
    return std::nullopt;
}

std::optional<std::string> outcome(const hook::HookCall& call, const resources::Context& context,
                                   const std::optional<std::string>& injection,
                                   const std::optional<std::string>& summary, std::optional<std::int64_t> changed) {
    std::string line;
    // The outcome is an extra, so a failure while it is made costs the line and does not reach the
    // caller as an exception.
    try {
        line = tidy(outcome_line(call, context, injection, summary, changed));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (line.empty()) return std::nullopt;
    return line;
}

}  // namespace quelt_local::summary
