// The Claude Code adapter.
#include "quelt_local/adapters/claude.h"

#include "support/json.h"
#include "support/markup.h"
#include "support/text.h"

namespace quelt_local::adapters::claude {
namespace {

// The error record of a failed tool call: the error text (cut), whether the
// person interrupted the call, and how long it ran.
support::Json error_record(const support::Json& payload) {
    const support::Json* error = support::find_member(payload, "error");
    const support::Json* interrupt = support::find_member(payload, "is_interrupt");
    const support::Json* duration = support::find_member(payload, "duration_ms");
    support::Json record = support::Json::object();
    // The limit counts code points, not bytes, so a character of several bytes is not split. An
    // error that is not a text becomes an empty one.
    record["error"] = error && error->is_string() ? support::cut_code_points(error->get_ref<const std::string&>(),
                                                                              ERROR_LIMIT)
                                                   : std::string();
    // Only a JSON true counts; a missing member or the text "true" gives false.
    record["is_interrupt"] = interrupt && interrupt->is_boolean() && interrupt->get<bool>();
    record["duration_ms"] = duration && duration->is_number() ? *duration : support::Json(nullptr);
    return record;
}

}  // namespace

std::string_view kind_of(std::string_view event) {
    for (const EventKind& row : KINDS)
        if (row.event == event) return row.kind;
    // An event missing from the table gets the kind that fill and render both pass over.
    return hook::OTHER;
}

std::optional<std::string> person_words(std::string_view prompt) {
    static constexpr support::MarkupElement CLIENT_ELEMENTS[] = {{NOTIFICATION, NOTIFICATION_VERBATIM}, {REMINDER}};
    const std::vector<support::ElementSpan> spans = support::markup_elements(prompt, CLIENT_ELEMENTS);
    // None means that the client added nothing and the prompt can stand as it is. An empty text is
    // a different answer: the client wrote all of it.
    if (spans.empty()) return std::nullopt;
    std::string words;
    std::size_t kept_from = 0;
    // Each piece of the person's is kept; two pieces that met only at the
    // client's text are set on lines of their own.
    const auto keep = [&](std::size_t end) {
        const std::string_view piece = prompt.substr(kept_from, end - kept_from);
        // A line break goes in only where both sides lack a blank, so "fix", a client element and
        // "this" become "fix" and "this" on two lines, not "fixthis".
        if (!piece.empty() && !words.empty() && !support::markup_blank(words.back()) &&
            !support::markup_blank(piece.front()))
            words += '\n';
        words += piece;
    };
    for (const support::ElementSpan& span : spans) {
        keep(span.start);
        // Moving the start past the element is what leaves its text out of the next piece.
        kept_from = span.end;
        if (CLIENT_ELEMENTS[span.kind].name != NOTIFICATION) continue;
        // The line the client adds after its notice: RESULT_LINE and exactly
        // the file the notice names (any one word when it names none).
        std::size_t line = span.end;
        while (line < prompt.size() && support::markup_blank(prompt[line])) ++line;
        // Text after the notice that does not open with RESULT_LINE belongs to the person.
        // kept_from still points at the end of the element, so none of it is lost.
        if (prompt.substr(line, RESULT_LINE.size()) != RESULT_LINE) continue;
        const std::size_t file = line + RESULT_LINE.size();
        const std::string named =
            support::trim(support::markup_child(prompt.substr(span.start, span.end - span.start), OUTPUT_FILE));
        std::size_t end = file;
        if (named.empty()) {
            while (end < prompt.size() && !support::markup_blank(prompt[end])) ++end;
        } else if (prompt.substr(file, named.size()) == named) {
            end = file + named.size();
        }
        // Nothing was matched after RESULT_LINE, either because the name differs or because no
        // word follows, so the line is kept as the person's.
        if (end == file) continue;
        // The name must end at a blank or at the end of the prompt. If the notice names out.txt, a
        // line with out.txt.bak is kept.
        if (end < prompt.size() && !support::markup_blank(prompt[end])) continue;
        kept_from = end;
    }
    // The loop keeps only what comes before each element, so the text after the last one is added
    // here.
    keep(prompt.size());
    return support::trim(words);
}

hook::HookCall head(const support::Json& payload) { return read_head(AGENT, payload, kind_of); }

void fill(hook::HookCall& call, const support::Json& payload, const ContextFor& context_for) {
    if (call.kind == hook::PROMPT) {
        call.prompt = s(support::find_member(payload, "prompt"));
        if (std::optional<std::string> person = person_words(*call.prompt)) {
            // The whole original prompt goes to client_prompt before the person's words replace
            // it. person holds a text of its own, so the move does not disturb it.
            call.client_prompt = std::move(*call.prompt);
            call.prompt = std::move(*person);
        }
        return;
    }
    if (call.kind != hook::PRE && call.kind != hook::POST) return;

    const support::Json* given = support::find_member(payload, "tool_input");
    // A missing or empty input is stored as an empty object, so the box can be dereferenced below
    // in either case.
    if (given && support::is_truthy(*given)) {
        call.tool_input = support::JsonBox(*given);
    } else {
        call.tool_input = support::JsonBox(support::Json::object());
    }
    const support::Json& tool_input = *call.tool_input;
    call.command = summary(call.tool, &tool_input);
    // The summary and the actions both read the input stored on the call, so they describe the
    // same value.
    fill_actions(call, &tool_input, context_for(call.cwd));

    if (call.kind != hook::POST) return;
    if (call.hook == FAILURE_EVENT) {
        call.response = kept_value(support::find_member(payload, "error"));
        // The event itself says the call failed, so the response is not examined.
        call.result = "error";
        call.tool_error = support::JsonBox(error_record(payload));
        return;
    }
    call.response = kept_value(support::find_member(payload, "tool_response"));
    // With no failure shown the result is "success", even for a bare output text or a missing
    // response, where response_result would say "unknown".
    call.result = response_failed(call.response.get()) ? "error" : "success";
}

Reply render(const hook::HookCall* call, const hook::Outcome& outcome, const config::Config*) {
    // An empty reply prints nothing, so an allowed call gets no explicit permission decision from
    // here.
    if (!call || call->kind != hook::PRE || outcome.decision == "allow") return {};
    return {pre_tool_reply(outcome.decision, outcome.reason), 0};
}

}  // namespace quelt_local::adapters::claude

namespace quelt_local::adapters {

const Adapter& claude_adapter() {
    // Static storage keeps the returned reference valid for every caller.
    static constexpr Adapter ADAPTER{claude::AGENT, claude::HOOKS, claude::head, claude::fill, claude::render};
    return ADAPTER;
}

}  // namespace quelt_local::adapters
