/*
 * Checks whether a rule covers a proposed sample, by running the rule set's own check on a fixed,
 * made-up computer. The rule is validated first, then the sample becomes either a resource action
 * or, for commands, plain text, and the hits are reduced to one outcome. Samples that cannot be
 * turned into either end as unclear rather than as "not covered", a difference callers need to
 * keep. The small text readers here also serve the makers, so a change to how a host or glob
 * segment is read affects both the proposal and its check.
 */
#include "quelt_local/rule_examples/samples.h"

#include <algorithm>
#include <ostream>
#include <span>

#include "contracts/user_rules_validation.h"
#include "contracts/user_rules_vocabulary.h"
#include "support/errors.h"
#include "support/json.h"
#include "support/text.h"

namespace quelt_local::rule_examples {

using support::Json;

namespace {

// Commands whose raw text is no faithful form for matching: they carry quoted
// or free text, variables or wrapper programs, which the rule view masks or
// strips. A flag or program word counts only standing alone (not inside
// "--amend" or "envsubst").
constinit const support::Regex READ_DIFFERENTLY{
    R"re(["'`$\\])re"
    R"re(|(?<![\w-])(?:-m|--message|--body|--title|--notes|--description|-c|-e|--eval|--exec|-exec)(?![\w-]))re"
    R"re(|(?<![\w-])(?:echo|printf|grep|egrep|rg|sudo|npx|bunx|uvx|pipx|env|time|nohup|xargs|bash|sh|zsh)re"
    R"re(|python|python3|node|dlx|exec)(?![\w-]))re"
    R"re(|\w-cli\b)re",
    support::RegexFlags::IGNORECASE};

// Plain comparisons depend on no locale and avoid the undefined behaviour of std::isdigit on
// negative char values.
bool is_ascii_digit(char character) { return character >= '0' && character <= '9'; }

}  // namespace

// ---- Candidate ----------------------------------------------------------------------------------

std::string Candidate::repr() const {
    // Agent, force and read_only are not part of this text; the stream operator below adds the
    // agent and force when they are set.
    return "Candidate(" + verb + ", " + support::quoted(what) + ", want=" + (want ? "True" : "False") + ", " + source +
           ")";
}

std::ostream& operator<<(std::ostream& out, const Candidate& candidate) {
    out << candidate.repr();
    if (candidate.agent) out << " as " << *candidate.agent;
    if (candidate.force) out << " forced";
    return out;
}

std::ostream& operator<<(std::ostream& out, const SampleOutcome& outcome) {
    return out << "(" << (outcome.clear ? "true" : "false") << ", " << outcome.effect.value_or("none") << ")";
}

// ---- Small text readers ----------------------------------------------------------------------------

HostPort split_port(std::string_view text) {
    const std::size_t colon = text.rfind(':');
    // The second test is needed because all_of accepts an empty range: "host:" would otherwise
    // lose its colon and count as having a port.
    if (colon == std::string_view::npos || colon + 1 == text.size()) return {text, {}};
    // Splitting at the last colon keeps earlier ones in the name: "[::1]:8080" gives "[::1]" and
    // "8080". Both views point into the caller's text.
    const std::string_view digits = text.substr(colon + 1);
    if (!std::all_of(digits.begin(), digits.end(), is_ascii_digit)) return {text, {}};
    return {text.substr(0, colon), digits};
}

std::string_view after_scheme(std::string_view text) {
    const std::size_t separator = text.find("://");
    return separator == std::string_view::npos ? text : text.substr(separator + 3);
}

bool has_wildcard(std::string_view text) { return text.find_first_of("*?") != std::string_view::npos; }

bool is_ascii_letter(char character) {
    return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z');
}

bool is_named(std::string_view segment) { return !segment.empty() && segment != "*" && segment != "**"; }

std::string fill_segment(std::string_view segment, bool folder) {
    if (segment == "*") return folder ? "app" : "notes";
    std::string out;
    // For an empty segment this wraps to a huge value, but the loop does not run and the result is
    // empty, which concrete_path relies on.
    const std::size_t last = segment.size() - 1;
    for (std::size_t index = 0; index < segment.size(); ++index) {
        const char character = segment[index];
        if (character == '?') {
            out.push_back('x');
        } else if (character != '*') {
            out.push_back(character);
        } else if (index == 0) {
            out.append(segment.size() > 1 && segment[1] == '.' ? "server" : "web");
        } else if (index == last) {
            // Index 0 was handled above, so looking one character back stays in range. "main.*"
            // gives "main.js".
            if (segment[index - 1] == '.') out.append(segment.starts_with(".env") ? "local" : "js");
        } else {
            out.push_back('x');
        }
    }
    return out;
}

// ---- Sample actions ----------------------------------------------------------------------------------

std::optional<std::string> absolute_path(std::string_view what) {
    const std::string text = support::trim(what);
    if (text.empty() || has_wildcard(text)) return std::nullopt;
    // Only "~" alone or before "/" means the home folder: "~/.ssh" gives "/Users/you/.ssh". Text
    // such as "~name/x" falls through and lies under PROJECT.
    if (text == "~" || text.starts_with("~/")) return std::string(HOME) + text.substr(1);
    if (text.starts_with("/")) return text;
    return std::string(PROJECT) + "/" + text;
}

std::pair<std::optional<resources::Action>, std::string> sample_action(std::string_view kind,
                                                                        const Candidate& candidate) {
    const std::string what = support::trim(candidate.what);
    const auto action = [&](std::string resource, std::string verb, std::optional<std::string> path = std::nullopt,
                            std::optional<std::string> host = std::nullopt, resources::Detail detail = {}) {
        return std::pair{std::optional(resources::Action("", std::move(resource), std::move(verb), "", std::move(path),
                                                         std::move(host), std::move(detail))),
                         std::string()};
    };
    const std::pair<std::optional<resources::Action>, std::string> none{std::nullopt, ""};

    // A blank command gives an empty text here, which outcome treats the same as a sample without
    // an action.
    if (kind == "commands") return {std::nullopt, what};
    if (kind == "files") {
        std::optional<std::string> path = absolute_path(what);
        if (!path) return none;
        // Built before path is moved into the action. "src/app.ts" gives
        // "file:laptop/Users/you/project/src/app.ts".
        std::string resource = "file:" + std::string(HOST) + *path;
        return action(std::move(resource), candidate.verb, std::move(path));
    }
    if (kind == "web") {
        const std::string_view rest = after_scheme(what);
        const std::string host_port = support::lower(rest.substr(0, rest.find('/')));
        const std::string name(split_port(host_port).name);
        if (name.empty()) return none;
        return action("http:" + host_port, candidate.verb, std::nullopt, name);
    }
    if (kind == "git") {
        resources::Detail detail;
        detail.set("force", candidate.force);
        // The verb is fixed to "write" and the sample's own is ignored; a forced push differs only
        // in the detail.
        return action("git:" + what, "write", std::nullopt, std::nullopt, std::move(detail));
    }
    if (kind == "installs") return action("pkg:public/" + what, candidate.verb);
    // The server name also serves as the host: "github/create_issue" gives the host "github".
    if (kind == "mcp") return action("mcp:" + what, candidate.verb, std::nullopt, what.substr(0, what.find('/')));
    // Other kinds must bring a complete address with its own scheme, since none is added here.
    if (what.find(':') == std::string::npos) return none;
    return action(what, candidate.verb);
}

// ---- The check ----------------------------------------------------------------------------------------

std::string sample_agent(const Json& rule) {
    const std::vector<std::string> agents = contracts::user_rules::rule_texts(rule, "agents");
    // "*" anywhere in the list counts as every agent, even beside named ones. The empty test also
    // guards the front() below.
    if (agents.empty() || std::find(agents.begin(), agents.end(), "*") != agents.end()) {
        return std::string(contracts::user_rules::AGENTS.front());
    }
    return agents.front();
}

SampleOutcome reading_of(const std::vector<user_rules::RuleHit>& hits) {
    // One unresolved hit makes the whole reading unclear, even when other hits are resolved, so
    // this comes before looking at effects.
    if (std::any_of(hits.begin(), hits.end(), [](const user_rules::RuleHit& hit) { return hit.unresolved; })) {
        return {};
    }
    if (hits.empty()) return {true, std::nullopt};
    // The first hit decides, so the result depends on the order in which the rule set returns its
    // hits.
    return {true, hits.front().effect};
}

SampleOutcome outcome(const Json& rule, const Candidate& candidate, const View& view) {
    Json valid;
    try {
        valid = contracts::user_rules::validate_rule(rule);
    } catch (const support::ValueError&) {
        return {};
    }
    auto [action, command] = sample_action(support::string_member(valid, "kind"), candidate);
    if (!action && command.empty()) return {};

    // The rule set leaves out rules that are off: try such a rule as block, to
    // show what it would cover.
    Json tried = valid;
    // Done on a copy after validation, so the caller's rule keeps its "off".
    if (support::string_member(tried, "effect") == "off") tried["effect"] = "block";
    const std::vector<Json> records{std::move(tried)};
    const user_rules::RuleSet rule_set(records, std::string(HOME), "darwin");
    // An empty agent name counts as none and falls back to the rule's own agent.
    const std::string agent =
        candidate.agent && !candidate.agent->empty() ? *candidate.agent : sample_agent(valid);

    if (!command.empty()) {
        user_rules::CheckOptions options;
        if (view) {
            CommandReading reading = view(command);
            // When the view returns no forms, the options keep their default forms; read_only is
            // still taken from the view, and the sample's own flag is ignored.
            if (!reading.forms.empty()) options.forms = std::move(reading.forms);
            options.read_only = reading.read_only;
        } else {
            options.forms = std::vector<std::string>{command};
            options.read_only = candidate.read_only;
        }
        return reading_of(rule_set.check(agent, {}, command, options));
    }
    // Dereferencing is valid here: with an empty command, the early return above has already ruled
    // out a missing action.
    return reading_of(rule_set.check(agent, std::span(&*action, 1)));
}

bool reads_differently(std::optional<std::string_view> command) {
    const std::string_view text = command.value_or("");
    // The pattern is run on valid UTF-8 only, so broken bytes are repaired in a copy first. "git
    // commit -m wip" gives true, "git push origin main" false.
    if (support::is_valid_utf8(text)) return READ_DIFFERENTLY.search(text).has_value();
    const std::string valid = support::make_valid_utf8(text);
    return READ_DIFFERENTLY.search(valid).has_value();
}

// The pointer refers to a static object, so the caller must not delete it; a new fixed expression
// has to be added here by hand.
std::vector<const support::Regex*> sample_expressions() { return {&READ_DIFFERENTLY}; }

}  // namespace quelt_local::rule_examples
