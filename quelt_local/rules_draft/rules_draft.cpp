// Drafting rules from plain words: the device's client, the drafting rounds
// with their clarifying questions, the display of the drafted rules and the
// choice of each rule's effect.
#include "quelt_local/rules_draft/rules_draft.h"

#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "contracts/user_rules.h"
#include "quelt_local/base/net.h"
#include "quelt_local/base/terminal.h"
#include "quelt_local/uplink/uplink.h"
#include "quelt_local/wire/device.h"
#include "quelt_local/wire/device_secret.h"
#include "support/errors.h"
#include "support/json_box.h"
#include "support/text.h"

namespace quelt_local::rules_draft {

namespace {

constexpr std::string_view SIGNED_OUT =
    "Describing a rule in your own words needs Quelt's cloud: run `quelt login` first. Without it, use flags "
    "(`quelt rules add -h`) or a preset (`quelt rules presets`).";
constexpr std::string_view NO_SECRET = "The device secret is missing; run `quelt login` again.";
constexpr std::string_view DISCONNECTED = "This computer is disconnected from Quelt; run `quelt login` again.";
constexpr std::string_view FAILED = "Quelt could not draft rules: ";
// Starts with the full stop because it follows the server's own reason, as in "Quelt could not
// draft rules: no answer. Add them with flags...".
constexpr std::string_view NOT_DRAFTED_TAIL = ". Add them with flags or a preset instead (`quelt rules add -h`).";
constexpr std::string_view NONE_DRAFTED = "No rules drafted.";
constexpr std::string_view NO_TERMINAL = "Not saved: add -y to save these when not running in a terminal.";
constexpr std::string_view INDENT = "    ";
constexpr std::string_view ACCOUNT = "    across your account: ";

// `what` lands inside parentheses in the middle of a sentence, so callers pass a fragment such as
// "a rule without an id", with no capital or full stop.
std::string cannot_use(std::string_view what) {
    return "Quelt sent a rule this version cannot use (" + std::string(what) + "); update Quelt Local.";
}

void write_text(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    // The prompts end without a line end, so they are flushed here; otherwise one could stay in
    // the buffer while the program already waits for the answer.
    std::fflush(stream);
}

// One typed line without its line end; none at the end of input.
std::optional<std::string> typed_line(std::FILE* in) {
    std::string line;
    // End of input stays distinct from an empty line: choose() takes an empty line as "keep the
    // drafted effect" but skips the rule at end of input.
    if (!terminal::read_line(in, line)) return std::nullopt;
    return line;
}

// A member as text for a line: a text as it stands, absent or null as "",
// anything else as Python's str() writes it.
std::string shown(const Json& object, std::string_view key) {
    const Json* value = support::find_member(object, key);
    if (value == nullptr || value->is_null()) return "";
    return support::python_str(*value);
}

// An absent member counts as false, so callers can test optional reply members without looking
// them up first.
bool truthy_member(const Json& object, std::string_view key) {
    const Json* value = support::find_member(object, key);
    return value != nullptr && support::is_truthy(*value);
}

// A list member: the list, or an empty one when absent or null.
const Json& list_member(const Json& object, std::string_view key) {
    // Static because the function returns a reference, which must outlive the call. The other
    // result points into `object`, so the caller has to keep that object alive and unchanged while
    // it uses the list.
    static const Json empty = Json::array();
    const Json* value = support::find_member(object, key);
    return value != nullptr && value->is_array() ? *value : empty;
}

// Requires every item to be a string, since get<std::string>() throws on anything else; draft()
// calls it on options that malformed() has already checked.
std::vector<std::string> texts_of(const Json& list) {
    std::vector<std::string> texts;
    for (const Json& item : list) texts.push_back(item.get<std::string>());
    return texts;
}

// "2 day(s) of uploads", "less than a day of uploads" or "the last 14 days".
std::string upload_span(const Json& entry) {
    const Json* days = support::find_member(entry, "days");
    // Whole days are rounded to the nearest number: 1.7 gives "2 day(s) of uploads". A value such
    // as 0.4 fails the test for 1 and falls to "less than a day", while an absent or zero value
    // ends at the 14-day text.
    if (days != nullptr && days->is_number() && days->get<double>() >= 1) {
        return support::python_str(Json(static_cast<std::int64_t>(std::nearbyint(days->get<double>())))) +
               " day(s) of uploads";
    }
    if (days != nullptr && support::is_truthy(*days)) return "less than a day of uploads";
    return "the last 14 days";
}

}  // namespace

// Checks the device record first and the secret second, so that each failure gets its own
// sentence. Both end as a DraftError whose text draft() prints unchanged.
uplink::Uplink device_client() {
    std::optional<Json> record = device::load();
    if (!record || truthy_member(*record, "revoked")) throw DraftError(std::string(SIGNED_OUT));
    std::optional<std::string> secret = device::get_secret(*record);
    if (!secret || secret->empty()) throw DraftError(std::string(NO_SECRET));
    return uplink::Uplink(*record, *secret);
}

std::string detail(const std::exception& error) {
    const std::string whole = error.what();
    // For an error text like `status 422: {"detail": "too long"}` the part after the first ": " is
    // parsed and "too long" is returned. Later colons belong to the JSON and must not move the
    // cut.
    std::size_t colon = whole.find(": ");
    std::string_view body = colon == std::string::npos ? std::string_view(whole)
                                                       : std::string_view(whole).substr(colon + 2);
    try {
        Json parsed = support::parse_json(body);
        const Json* text = support::find_member(parsed, "detail");
        if (text != nullptr && support::is_truthy(*text)) return support::python_str(*text);
    } catch (const support::JsonError&) {
    }
    // Reached when the body is not JSON or has no usable "detail"; the full error text is then
    // shown, so the user still gets a reason.
    return whole;
}

// Shows the options numbered from 1 and returns the text of the one picked. End of input, an empty
// line, other characters than digits and a number out of range all count as skipping; the question
// is not put a second time.
std::optional<std::string> ask_option(const std::string& question, const std::vector<std::string>& options,
                                      const Console& console) {
    // The question and its options come from the server: one clean line each.
    std::string text = "\n? " + terminal::single_line(question) + "\n";
    for (std::size_t index = 0; index < options.size(); ++index)
        text += "  " + std::to_string(index + 1) + ". " + terminal::single_line(options[index]) + "\n";
    text += "Pick 1-" + std::to_string(options.size()) + " (Enter to skip): ";
    write_text(console.out, text);
    std::optional<std::string> line = typed_line(console.in);
    if (!line) return std::nullopt;
    std::string answer = support::trim(*line);
    // Testing for digits alone also turns away signs and inner blanks, so "-1" and "1 2" skip the
    // question and std::stoull below gets nothing it could misread.
    if (answer.empty() || answer.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    // Leading zeros are dropped before the length is judged: "007" becomes "7" and picks option 7,
    // while "000" becomes "0" and fails the range test.
    std::size_t first = answer.find_first_not_of('0');
    std::string digits = first == std::string::npos ? "0" : answer.substr(first);
    // More digits than the count of options can have is beyond every option.
    if (digits.size() > 18) return std::nullopt;
    // At most 18 digits arrive here, which fit in 64 bits, so std::stoull cannot throw for
    // overflow.
    std::size_t number = std::stoull(digits);
    if (number < 1 || number > options.size()) return std::nullopt;
    return options[number - 1];
}

// Returns the effect to store in the rule: the drafted one on Enter, the chosen one for a word or
// letter, none for skip, for an unknown answer or at end of input.
std::optional<std::string> choose(const Json& rule, const Console& console) {
    const std::string fallback = shown(rule, "effect");
    std::vector<std::string> letters;
    for (const Choice& choice : CHOICES) {
        std::string letter(choice.letter);
        // The drafted effect's letter is shown in upper case to mark what Enter keeps: for "ask"
        // the prompt ends in (b/A/l/s).
        letters.push_back(choice.effect == fallback ? support::upper(letter) : letter);
    }
    write_text(console.out, terminal::single_line("  " + shown(rule, "id") + " " + shown(rule, "name")) +
                                ": [b]lock, [a]sk, a[l]ert or [s]kip? (" + support::join(letters, "/") + ") ");
    std::optional<std::string> line = typed_line(console.in);
    if (!line) return std::nullopt;
    std::string answer = support::ascii_lower(support::trim(*line));
    if (answer.empty()) return fallback;
    auto chosen = [](const Choice& choice) -> std::optional<std::string> {
        // The empty effect in CHOICES stands for skip and must become none here, or draft() would
        // store an empty effect in the rule.
        if (choice.effect.empty()) return std::nullopt;
        return std::string(choice.effect);
    };
    // A whole word chooses what it says ("alert" is alert), before the first letter counts.
    for (const Choice& choice : CHOICES)
        if (answer == choice.word) return chosen(choice);
    // Only the start of the answer counts here, so "blocked" gives block, and the unfinished word
    // "al" gives ask, because it begins with "a".
    for (const Choice& choice : CHOICES)
        if (answer.compare(0, choice.letter.size(), choice.letter) == 0) return chosen(choice);
    // An answer that matches nothing skips the rule, so a typing slip does not add one.
    return std::nullopt;
}

std::optional<std::string> account_line(const Json& entry) {
    // A failed read of the history is tested first, so it is reported as such and not passed off
    // as an absence of matches.
    if (truthy_member(entry, "unavailable"))
        return std::string(ACCOUNT) + "unavailable, couldn't read the upload history (" + shown(entry, "unavailable") +
               ")";
    if (!truthy_member(entry, "checkable")) return std::nullopt;
    const bool partial = truthy_member(entry, "partial");
    // A count of zero or a missing count says nothing after a full read. After a partial read it
    // gets a line, because older uploads could still hold matches.
    if (!truthy_member(entry, "count")) {
        if (!partial) return std::nullopt;
        return std::string(ACCOUNT) +
               "no matches observed in the newest uploads read (partial: older ones were not checked)";
    }
    // With count 5, days 2 and a partial read the line says "would have matched at least 5
    // action(s) (2 day(s) of uploads; partial, only the newest uploads were read)".
    return std::string(ACCOUNT) + "would have matched " + (partial ? "at least " : "") + shown(entry, "count") +
           " action(s) (" + upload_span(entry) + (partial ? "; partial, only the newest uploads were read" : "") + ")";
}

// Checks the shapes that draft() later reads without testing, such as question["question"],
// question["options"] and entry["rule"]. A new unchecked read of the reply there needs its check
// here. The result is a fragment for cannot_use().
std::optional<std::string> malformed(const Json& reply) {
    for (std::string_view list : {"questions", "rules", "cannot"}) {
        const Json* value = support::find_member(reply, list);
        // Absent and null lists pass, since list_member() reads them as empty. Another type must
        // be refused here, because list_member() would read it as empty too and its content would
        // vanish without a word.
        if (value != nullptr && !value->is_null() && !value->is_array()) return std::string(list) + " that is not a list";
    }
    for (const Json& question : list_member(reply, "questions")) {
        const Json* words = support::find_member(question, "question");
        const Json* options = support::find_member(question, "options");
        if (words == nullptr || !words->is_string()) return "a question without its question";
        if (options == nullptr || !options->is_array()) return "a question without options";
        for (const Json& option : *options)
            if (!option.is_string()) return "an option that is not text";
    }
    for (const Json& entry : list_member(reply, "rules")) {
        const Json* rule = support::find_member(entry, "rule");
        if (rule == nullptr || !rule->is_object()) return "a draft entry without a rule";
        if (support::find_member(*rule, "id") == nullptr) return "a rule without an id";
        try {
            // Called for its exception alone; the text is dropped. draft() describes the same rule
            // while printing, where an std::out_of_range would not be caught.
            contracts::user_rules::describe(*rule);
        } catch (const std::out_of_range&) {
            // The description cannot read it; the validation names what is wrong.
            try {
                // Also run just for its error text. When the validation accepts the rule after
                // all, the general reason below is returned.
                contracts::user_rules::validate_rule(*rule);
            } catch (const support::ValueError& error) {
                return std::string(error.what());
            }
            return "a rule without a description";
        }
    }
    for (const Json& refusal : list_member(reply, "cannot"))
        if (!refusal.is_object()) return "a refusal that is not an object";
    const Json* history = support::find_member(reply, "history");
    if (history != nullptr && !history->is_null() && !history->is_object()) return "a history that is not an object";
    return std::nullopt;
}

// Runs in three stages: drafting calls until no question needs an answer, the display of every
// rule with its notes, then validation and the user's choice. Failures are printed through `out`
// and end in none, so a returned list holds at least one rule.
std::optional<std::vector<Json>> draft(const std::string& text, std::string_view effect, bool yes,
                                       const LineWriter& out, const Display& display, const Console& console) {
    // Held in an optional so that the client can be built inside the try block and still be used
    // by the drafting loop after it.
    std::optional<uplink::Uplink> client;
    try {
        client.emplace(device_client());
    } catch (const DraftError& error) {
        out(error.what());
        return std::nullopt;
    } catch (const support::ValueError& error) {
        // A device record without the server's address.
        out(std::string(FAILED) + error.what());
        return std::nullopt;
    }
    // With `yes` the run counts as not interactive even in a terminal: no question is put and no
    // effect is chosen by hand.
    const bool interactive = terminal::is_terminal(console.in) && !yes;
    out(std::string(NOTICE) + std::string(MODEL_NOTE) + std::string(PRIVACY_URL));

    std::string words = text;
    const std::optional<std::string> named = effect.empty() ? std::nullopt : std::optional<std::string>(effect);
    Json reply;
    for (int round = 1; round <= MAX_ROUNDS; ++round) {
        out("Drafting with Quelt...");
        try {
            // Each call sends the whole text so far, including the answers of earlier rounds.
            reply = client->draft_rules(words, named);
        } catch (const uplink::Revoked&) {
            out(DISCONNECTED);
            return std::nullopt;
        } catch (const uplink::UplinkError& error) {
            out(std::string(FAILED) + detail(error));
            return std::nullopt;
        } catch (const net::NetError& error) {
            out(std::string(FAILED) + detail(error));
            return std::nullopt;
        }
        const Json* drafted = support::find_member(reply, "drafted");
        // Only the boolean true counts as drafted; a missing member or a value of another type
        // ends the draft with the server's reason, or with "no answer" when it gives none.
        if (drafted == nullptr || !drafted->is_boolean() || !drafted->get<bool>()) {
            std::string reason = truthy_member(reply, "reason") ? shown(reply, "reason") : "no answer";
            out(std::string(FAILED) + reason + std::string(NOT_DRAFTED_TAIL));
            return std::nullopt;
        }
        // Must come before the questions are read, in every round, because each round brings a new
        // reply.
        if (std::optional<std::string> fault = malformed(reply)) {
            out(cannot_use(*fault));
            return std::nullopt;
        }
        // Refers into `reply`, which the next round overwrites, so it must not be kept beyond this
        // round.
        const Json& questions = list_member(reply, "questions");
        // The questions of the last call are passed over: no call could take their answers.
        if (questions.empty() || !interactive || round == MAX_ROUNDS) break;
        std::vector<std::string> answers;
        for (const Json& question : questions) {
            std::string asked = question["question"].get<std::string>();
            if (std::optional<std::string> picked = ask_option(asked, texts_of(question["options"]), console))
                answers.push_back(asked + " " + *picked);
        }
        // Without an answer the next call would send the same words again, so the rules of this
        // reply are used as they are.
        if (answers.empty()) break;
        // "block deploys" answered with "main" to "Which branch?" becomes "block deploys
        // (Clarified: Which branch? main)". A further round appends a second such group.
        words += " (Clarified: " + support::join(answers, "; ") + ")";
    }

    std::vector<Json> rules;
    for (const Json& entry : list_member(reply, "rules")) rules.push_back(entry["rule"]);
    const Json* history_member = support::find_member(reply, "history");
    const Json history = history_member != nullptr && history_member->is_object() ? *history_member : Json::object();
    // Asked once for all rules, because the notes come from a single replay of the log; with no
    // rules the replay is spared.
    std::vector<std::string> notes = rules.empty() ? std::vector<std::string>{} : display.notes(rules);

    // `rules` was filled from this same list in order, so one index serves the rule, its entry
    // with the "why", and its note. Dropping a rule from one of them alone would pair rules with
    // the wrong reasons.
    const Json& entries = list_member(reply, "rules");
    for (std::size_t index = 0; index < rules.size(); ++index) {
        const Json& rule = rules[index];
        out(display.row(rule));
        out(std::string(INDENT) + contracts::user_rules::describe(rule));
        if (truthy_member(entries[index], "why")) out(std::string(INDENT) + "why: " + shown(entries[index], "why"));
        std::vector<std::string> examples;
        try {
            examples = display.examples(rule);
        } catch (const std::exception&) {
            // Examples are an extra: a failure in making them costs the rule its example lines,
            // not its place in the display.
            examples.clear();
        }
        for (const std::string& line : examples) out(line);
        // malformed() makes sure an id is present but not that it is a string, and the history is
        // keyed by text. Without an entry account_line() gets an empty object and adds no line.
        const Json* id = support::find_member(rule, "id");
        const Json* entry = id != nullptr && id->is_string() ? support::find_member(history, id->get<std::string>())
                                                             : nullptr;
        if (std::optional<std::string> line = account_line(entry != nullptr ? *entry : Json::object())) out(*line);
        out(std::string(INDENT) + (index < notes.size() ? notes[index] : ""));
    }
    // These are the questions of the first reply, since a run that is not interactive leaves the
    // loop in round one. They are printed so that the user can put the answers into the text.
    if (!interactive) {
        for (const Json& question : list_member(reply, "questions")) {
            out("? Not drafted, Quelt needs an answer: " + question["question"].get<std::string>() + " (" +
                support::join(texts_of(question["options"]), " / ") +
                "). Run it again in a terminal, or say which in your text.");
        }
    }
    for (const Json& refusal : list_member(reply, "cannot"))
        out("- Can't be a rule: " + shown(refusal, "text") + ": " + shown(refusal, "why"));
    if (rules.empty()) {
        out(NONE_DRAFTED);
        return std::nullopt;
    }

    // All or nothing: one rule that fails validation ends the draft, so the user is not left with
    // part of what was shown. From here on the rules returned by validate_rule() are used, not
    // those of the reply.
    std::vector<Json> valid;
    for (const Json& rule : rules) {
        try {
            valid.push_back(contracts::user_rules::validate_rule(rule));
        } catch (const support::ValueError& error) {
            out(cannot_use(error.what()));
            return std::nullopt;
        }
    }
    if (!interactive) {
        // The rules go back with their drafted effects, as nobody was asked to choose.
        if (yes) return valid;
        out(NO_TERMINAL);
        return std::nullopt;
    }
    out("");
    std::vector<Json> kept;
    for (Json& rule : valid) {
        std::optional<std::string> chosen = choose(rule, console);
        if (!chosen) continue;
        rule["effect"] = *chosen;
        // The rule may be moved out because `valid` is not read again after this loop.
        kept.push_back(std::move(rule));
    }
    // Skipping every rule gives none, not an empty list, so the caller has one test for "nothing
    // to save".
    if (kept.empty()) return std::nullopt;
    return kept;
}

}  // namespace quelt_local::rules_draft
