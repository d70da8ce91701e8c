/*
 * Turns a rule into example texts of what it catches and what it lets through, keeping only
 * samples whose checked outcome agrees with the side they were made for. examples gathers the
 * samples that candidates makes and the caller's extra ones, which candidates_from can read from
 * raw JSON, runs them through outcome, and has pick_shown choose the few to show on each side. A
 * rule that validation refuses gives empty lists rather than an error, but a budget that runs out
 * during a check is passed on to the caller.
 */
#include "quelt_local/rule_examples/examples.h"

#include <algorithm>
#include <set>

#include "contracts/user_rules_validation.h"
#include "quelt_local/rule_examples/makers.h"
#include "quelt_local/rule_examples/wording.h"
#include "support/deadline.h"
#include "support/text.h"

namespace quelt_local::rule_examples {

using support::Json;

namespace {

// Samples are sorted by this exact word: one with any other source is ranked with the code's own
// and does not set the ai flag.
constexpr std::string_view SOURCE_AI = "ai";

// An absent text is written as null, so the member stands in the output either way.
Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// The validated rule, or none when validation refuses it (or a member has the wrong type).
std::optional<Json> validated(const Json& rule) {
    try {
        return contracts::user_rules::validate_rule(rule);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The verb of a supplied sample: one of the eight as given, else the kind's default.
std::string supplied_verb(const Json& element, std::string_view kind) {
    // The verb a commands sample brings along is ignored.
    if (kind == "commands") return "execute";
    const std::string given = support::string_member(element, "verb");
    const auto known = std::find_if(ING_WORDS.begin(), ING_WORDS.end(),
                                    [&](const VerbIng& entry) { return entry.verb == given; });
    if (known != ING_WORDS.end()) return given;
    // An unknown verb does not refuse the sample: the kind's default takes its place, or "read"
    // for a kind without one.
    const auto fallback = std::find_if(DEFAULT_VERBS.begin(), DEFAULT_VERBS.end(),
                                       [&](const KindVerb& entry) { return entry.kind == kind; });
    return std::string(fallback == DEFAULT_VERBS.end() ? std::string_view("read") : fallback->verb);
}

}  // namespace

Json Example::to_json() const {
    Json out = Json::object();
    out["text"] = text;
    out["verb"] = verb;
    out["what"] = what;
    out["effect"] = optional_text(effect);
    out["source"] = source;
    out["agent"] = optional_text(agent);
    return out;
}

Json Examples::to_json() const {
    Json out = Json::object();
    out["effect"] = effect;
    // Unlike effect, which may be null, the kind is left out altogether when the rule has none.
    if (kind) out["kind"] = *kind;
    for (const auto& [key, side] : {std::pair{"caught", &caught}, std::pair{"allowed", &allowed}}) {
        Json entries = Json::array();
        for (const Example& entry : *side) entries.push_back(entry.to_json());
        out[key] = std::move(entries);
    }
    out["dropped"] = dropped;
    out["ai"] = ai;
    return out;
}

// Takes two of the code's examples, then extra_first supplied ones, then the rest of the code's
// and last the rest of the supplied, as long as the side is short. With per_side 5, extra_first 2,
// four code examples and three supplied, the order holds 2 + 2 + 2 = 6, the third supplied one is
// not taken, and the shown five are code, code, supplied, supplied, code.
std::vector<Example> pick_shown(std::vector<Example> code, std::vector<Example> supplied, std::size_t per_side,
                                std::size_t extra_first) {
    std::vector<Example> order;
    const auto take = [&](std::vector<Example>& pool, std::size_t from, std::size_t to) {
        // A range that starts past the pool's end takes nothing. The ranges taken from one pool
        // must not overlap, as their entries are moved out.
        for (std::size_t index = from; index < std::min(to, pool.size()); ++index) {
            order.push_back(std::move(pool[index]));
        }
    };
    // Both length tests look at the order as it stands, before repeated texts go.
    take(code, 0, 2);
    take(supplied, 0, extra_first);
    if (order.size() < per_side) take(code, 2, code.size());
    if (order.size() < per_side) take(supplied, extra_first, supplied.size());

    std::vector<Example> shown;
    std::set<std::string> texts;
    for (Example& entry : order) {
        if (shown.size() >= per_side) break;
        // Of two examples with the same text the earlier in the order stays.
        if (!texts.insert(entry.text).second) continue;
        shown.push_back(std::move(entry));
    }
    return shown;
}

std::vector<Candidate> candidates(const Json& rule) {
    try {
        // The rule is validated here too, since a caller may pass one straight in; the maker gets
        // only the validated form.
        const Json valid = contracts::user_rules::validate_rule(rule);
        const Maker maker = maker_of(support::string_member(valid, "kind"));
        if (maker == nullptr) return {};
        Samples samples = maker(valid);
        std::vector<Candidate> out = std::move(samples.caught);
        out.insert(out.end(), std::make_move_iterator(samples.allowed.begin()),
                   std::make_move_iterator(samples.allowed.end()));
        return out;
    } catch (const std::exception&) {
        // A maker that throws gives no samples at all, not those it had made so far.
        return {};
    }
}

std::vector<Candidate> candidates_from(const Json& rule, const Json& raw, std::string_view source) {
    const std::optional<Json> valid = validated(rule);
    if (!valid || !raw.is_object()) return {};
    const std::string kind = support::string_member(*valid, "kind");

    std::vector<Candidate> out;
    for (const auto& [side, want] : {std::pair{"caught", true}, std::pair{"allowed", false}}) {
        const Json* elements = support::find_member(raw, side);
        if (elements == nullptr || !elements->is_array()) continue;
        // The limit counts the elements looked at, not those kept, so malformed ones use up places
        // too.
        const std::size_t looked_at = std::min(elements->size(), MAX_READ_PER_SIDE);
        for (std::size_t index = 0; index < looked_at; ++index) {
            const Json& element = (*elements)[index];
            const Json* what = support::find_member(element, "what");
            if (what == nullptr || !what->is_string()) continue;
            // Line feeds and runs of blanks become single blanks, so the length test below
            // measures the tidied text.
            std::string tidy = support::join(support::split_white_space(what->get_ref<const std::string&>()), " ");
            if (tidy.empty() || support::code_point_length(tidy) > MAX_WHAT ||
                tidy.find('`') != std::string::npos) {
                continue;
            }
            const Json* force = support::find_member(element, "force");
            Candidate sample{.verb = supplied_verb(element, kind), .what = std::move(tidy), .want = want};
            // Only a sample meant to be caught can carry force; on the allowed side the member is
            // ignored.
            sample.force = want && force != nullptr && support::is_truthy(*force);
            sample.source = std::string(source);
            out.push_back(std::move(sample));
        }
    }
    return out;
}

Examples examples(const Json& rule, const ExampleOptions& options) {
    Examples result;
    const std::optional<Json> valid = validated(rule);
    if (!valid) {
        const Json* effect = support::find_member(rule, "effect");
        // The refused rule's effect is handed back as it came, whatever its type.
        result.effect = effect != nullptr ? *effect : Json(nullptr);
        return result;
    }
    const std::string effect = support::string_member(*valid, "effect");
    const std::string kind = support::string_member(*valid, "kind");
    // Caught samples of a rule that is off have to come out as "block", while result.effect still
    // says "off".
    const std::string wanted = effect == "off" ? "block" : effect;
    result.effect = support::find_member(*valid, "effect") != nullptr ? Json(effect) : Json(nullptr);
    if (support::find_member(*valid, "kind") != nullptr) result.kind = kind;

    std::vector<Candidate> samples = candidates(*valid);
    // Extra samples come last, so where two share a key the rule's own sample is the one kept.
    samples.insert(samples.end(), options.extra.begin(), options.extra.end());

    // The kept examples of each side, by where their samples came from.
    struct Pools {
        std::vector<Example> code;
        std::vector<Example> ai;
    };
    Pools caught;
    Pools allowed;
    std::set<Candidate::Key> seen;
    for (const Candidate& sample : samples) {
        // A repeated sample is passed over without being counted as dropped.
        if (!seen.insert(sample.key()).second) continue;
        if (kind == "commands" && !options.view && reads_differently(sample.what)) {
            ++result.dropped;
            continue;
        }
        SampleOutcome got;
        try {
            got = outcome(*valid, sample, options.view);
        } catch (const support::BudgetExceeded&) {
            // This has to come before the catch-all, which would otherwise swallow the spent
            // budget and go on to the next sample.
            throw;
        } catch (...) {
            got = SampleOutcome{};  // one sample that cannot be checked never hides the others
        }
        // A caught sample needs exactly the wanted effect: under a "block" rule, one that comes
        // out with another effect is dropped. An allowed sample must come out with no effect at
        // all, and an outcome that is not clear fails on either side.
        const bool agrees = got.clear && (sample.want ? got.effect == wanted : !got.effect.has_value());
        if (!agrees) {
            ++result.dropped;
            continue;
        }
        Example entry{.text = example_text(*valid, sample),
                      .verb = sample.verb,
                      .what = sample.what,
                      .effect = got.effect,
                      .source = sample.source,
                      .agent = sample.agent};
        Pools& side = sample.want ? caught : allowed;
        (sample.source == SOURCE_AI ? side.ai : side.code).push_back(std::move(entry));
    }

    result.caught = pick_shown(std::move(caught.code), std::move(caught.ai), options.per_side, options.extra_first);
    result.allowed =
        pick_shown(std::move(allowed.code), std::move(allowed.ai), options.per_side, options.extra_first);
    // The flag is worked out after the picking, so a supplied example that was kept but not shown
    // does not set it.
    const auto from_ai = [](const Example& entry) { return entry.source == SOURCE_AI; };
    result.ai = std::any_of(result.caught.begin(), result.caught.end(), from_ai) ||
                std::any_of(result.allowed.begin(), result.allowed.end(), from_ai);
    return result;
}

// Only pointers are gathered, so the expressions have to outlive the use of the list.
std::vector<const support::Regex*> module_expressions() {
    std::vector<const support::Regex*> out = sample_expressions();
    const std::vector<const support::Regex*> commands = command_expressions();
    out.insert(out.end(), commands.begin(), commands.end());
    return out;
}

}  // namespace quelt_local::rule_examples
