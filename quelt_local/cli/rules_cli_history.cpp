// `quelt rules test`: what the rules would do to one command line, and with
// --history what each rule would have matched in the local log lately (the
// replay that listing and showing rules use for their history notes too).
#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <set>
#include <tuple>
#include <unordered_map>

#include "contracts/resource.h"
#include "contracts/user_rules.h"
#include "quelt_local/base/paths.h"
#include "quelt_local/base/sqlite.h"
#include "quelt_local/cli/rules_cli.h"
#include "quelt_local/resources/rule_view.h"
#include "quelt_local/resources/shell_reading.h"
#include "quelt_local/resources/shell_walker.h"
#include "quelt_local/store/store.h"
#include "quelt_local/today/log_words.h"
#include "quelt_local/user_rules/rule_set.h"
#include "support/json_box.h"
#include "support/regex.h"
#include "support/text.h"

namespace quelt_local::rules_cli {

namespace {

// Runs the rules either over one typed command or over rows already in the local log. Both routes
// gather the same inputs for RuleSet::check: actions, the command's text, its forms and its
// read-only mark. The typed command goes through the shell reader and ends in one verdict. Logged
// rows are rebuilt from the store and end as counts, example lines and a coverage record in a
// Replay. A store that can't be read is recorded in that coverage instead of thrown, so whoever
// prints the Replay must look at the error before trusting the counts.
constexpr double SECONDS_PER_DAY = 86400.0;
constexpr int TEST_DAYS = 7;

double now_seconds() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// "03-14 09:26" in this computer's time zone.
std::string local_minute(double seconds) {
    auto whole = static_cast<std::time_t>(std::floor(seconds));
    std::tm fields{};
    localtime_r(&whole, &fields);
    char text[32];
    std::strftime(text, sizeof text, "%m-%d %H:%M", &fields);
    return text;
}

// `number` with a comma between groups of three digits.
std::string with_commas(std::int64_t number) {
    std::string digits = std::to_string(number < 0 ? -number : number);
    std::string result;
    // A comma goes in wherever the digits still to come form whole groups of three. For 1234567
    // that is at index 1 (six left) and index 4 (three left), giving 1,234,567. The index > 0 test
    // keeps 123456 from starting with a comma.
    for (std::size_t index = 0; index < digits.size(); ++index) {
        if (index > 0 && (digits.size() - index) % 3 == 0) result += ',';
        result += digits[index];
    }
    return number < 0 ? "-" + result : result;
}

// A copy of the rules in which an off rule is on (as block).
std::vector<Json> switched_on(const std::vector<Json>& rules) {
    // The effect is changed on copies, so the caller's rules keep "off" when their rows are
    // printed later. A rule with no effect, or one that isn't text, passes through unchanged.
    std::vector<Json> copies = rules;
    for (Json& rule : copies) {
        const Json* effect = support::find_member(rule, "effect");
        if (effect != nullptr && effect->is_string() && effect->get<std::string>() == "off") rule["effect"] = "block";
    }
    return copies;
}

// A JSON object's members as an action's detail: flags, whole numbers, texts
// and lists of texts; members of other kinds are left out.
resources::Detail detail_of(const Json& object) {
    resources::Detail detail;
    if (!object.is_object()) return detail;
    for (const auto& [key, value] : object.items()) {
        if (value.is_boolean()) {
            detail.set(key, value.get<bool>());
        } else if (value.is_number_integer()) {
            detail.set(key, value.get<std::int64_t>());
        } else if (value.is_string()) {
            // An empty list also takes the list branch below, because all_of holds for no items; a
            // list with even one item that isn't text is dropped whole.
            detail.set(key, value.get<std::string>());
        } else if (value.is_array() && std::all_of(value.begin(), value.end(), [](const Json& item) {
                       return item.is_string();
                   })) {
            detail.set(key, value.get<std::vector<std::string>>());
        }
    }
    return detail;
}

std::optional<std::string> text_member(const Json& object, std::string_view key) {
    const Json* value = support::find_member(object, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// The action of one logged row, with the five fields the rule set reads.
resources::Action logged_action(const sqlite::Row& logged) {
    Json detail_json = Json::object();
    // Detail that is missing, malformed or not an object leaves an empty object behind. The row is
    // still checked then, by its resource and verb alone, rather than being lost from the replay.
    if (std::optional<std::string> text = logged.text("detail_json"); text && !text->empty()) {
        try {
            Json parsed = support::parse_json(*text);
            if (parsed.is_object()) detail_json = std::move(parsed);
        } catch (const support::JsonError&) {
        }
    }
    resources::Action action;
    action.resource = logged.text("resource").value_or("");
    action.verb = logged.text("verb").value_or("");
    action.path = text_member(detail_json, "path");
    action.host = text_member(detail_json, "host");
    if (const Json* inner = support::find_member(detail_json, "detail")) action.detail = detail_of(*inner);
    return action;
}

// Turns an empty list into no value, so RuleSet::check is told that there are no forms instead of
// being handed an empty set of them.
std::optional<std::vector<std::string>> forms_or_none(const std::vector<std::string>& forms) {
    if (forms.empty()) return std::nullopt;
    return forms;
}

// The folder made absolute against the current folder, with "." and ".."
// folded and no separator at the end (as Python's os.path.abspath gives it).
std::string absolute_folder(const std::string& folder) {
    std::error_code error;
    // The folding works on the text alone, so "/a/b/../c/" becomes "/a/c/" and then "/a/c",
    // without following links. The error code overload gives an empty path on failure instead of
    // throwing. The loop below stops at one character so that the root stays "/".
    std::filesystem::path absolute = std::filesystem::absolute(folder, error).lexically_normal();
    std::string text = absolute.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

}  // namespace

// Replays the last days of logged actions against the rules, with off rules switched on, and
// gathers counts and sample lines. The hits go through three filters: unresolved ones are dropped,
// repeats within a session count once, and sample lines stop at their limits while counting goes
// on.
Replay history(const std::vector<Json>& rules, std::int64_t days) {
    Replay replay;
    for (const Json& rule : rules) {
        std::string id = support::string_member(rule, "id");
        // Starting each id at zero lets a caller tell a rule that matched nothing from an id that
        // was never replayed. A rule with no id gets no entry.
        if (!id.empty()) replay.counts.emplace(id, 0);
    }
    std::error_code missing;
    // A missing database is an ordinary state, not a failure: the zero counts go back with no
    // error set. The error code overload also makes a failed existence check count as missing
    // instead of throwing.
    if (rules.empty() || !std::filesystem::exists(paths::db_path(), missing)) return replay;

    std::vector<Json> replayed = switched_on(rules);
    user_rules::RuleSet rule_set(replayed, paths::home_dir());

    std::vector<sqlite::Row> logged;
    try {
        store::Store store;
        // The window is counted back from this moment, so 7 days means the last 604800 seconds and
        // not seven calendar days.
        logged = store.checked_since(now_seconds() - static_cast<double>(days) * SECONDS_PER_DAY, HISTORY_LIMIT);
    } catch (const sqlite::Error& error) {
        // The kind of error is kept rather than thrown, so that listing rules can still print them
        // with a note saying that the history was unavailable.
        replay.coverage.error = error.kind_name();
        return replay;
    }

    if (!logged.empty()) {
        double oldest = logged.front().at("ts").as_real();
        // Scans every row for the smallest time, so the result doesn't depend on the order in
        // which the store returns them.
        for (const sqlite::Row& entry : logged) oldest = std::min(oldest, entry.at("ts").as_real());
        // Coverage is the age of the oldest row, held between 0 and the days asked for. With 7
        // days asked and the oldest row 3 days old it is 3; a row stamped in the future gives 0
        // rather than a negative span.
        replay.coverage.days = std::min(static_cast<double>(days), std::max(0.0, (now_seconds() - oldest) / SECONDS_PER_DAY));
        // Reaching the limit counts as partial even if the log held exactly that many rows, since
        // the two cases look the same from here.
        replay.coverage.partial = static_cast<std::int64_t>(logged.size()) >= HISTORY_LIMIT;
    }

    // Keys are rule id, session and shown text. The same command run three times in one session
    // counts once for a rule, and in two sessions it counts twice.
    std::set<std::tuple<std::string, std::string, std::string>> counted;
    // Readings are kept by command text, so a command logged many times is read by the shell
    // reader only once per replay.
    std::unordered_map<std::string, resources::RuleView> views;
    for (const sqlite::Row& entry : logged) {
        resources::Action action = logged_action(entry);
        std::string command = entry.text("summary").value_or("");
        auto view = views.find(command);
        // A row without a command gets an empty view: no forms and nothing for the shell reader to
        // do.
        if (view == views.end())
            view = views.emplace(command, command.empty() ? resources::RuleView{} : resources::rule_view(command)).first;
        std::vector<user_rules::RuleHit> hits;
        try {
            hits = rule_set.check(entry.text("agent").value_or(""), std::span(&action, 1), command,
                                  {.forms = forms_or_none(view->second.forms), .read_only = view->second.read_only, .asked = std::nullopt});
        } catch (const support::RegexLimitError&) {
            continue;  // a runaway search on one row counts nothing
        }
        // Rows without a command are shown, and told apart when counting, by their resource.
        std::string shown = command.empty() ? action.resource : command;
        for (const user_rules::RuleHit& hit : hits) {
            if (hit.unresolved) continue;
            std::string id = hit.id();
            // The insert fails for a key already seen, which is what skips the repeat; this must
            // come before the count goes up.
            if (!counted.emplace(id, entry.text("session_key").value_or(""), shown).second) continue;
            ++replay.counts[id];
            std::string line = local_minute(entry.at("ts").as_real()) + " " + entry.text("agent").value_or("") +
                               ": " + support::cut_code_points(shown, EXAMPLE_WIDTH);
            // This list is shared by all the rules, while the one below has its own limit per
            // rule. The line is copied here first because the push below moves it away.
            if (replay.examples.size() < REPLAY_EXAMPLES) replay.examples.push_back(line);
            std::vector<std::string>& lines = replay.by_rule[id];
            if (lines.size() < PER_RULE) lines.push_back(std::move(line));
        }
    }
    return replay;
}

// Words a number of days. From 1 upwards the value is rounded to a whole day: 1.4 reads as "1 day"
// and 2.5 as "2 days".
std::string span(double days) {
    if (days <= 0) return "no history on this laptop yet";
    if (days < 1) return "less than a day of history on this laptop";
    // Halfway values go to the even number, as the default rounding mode does.
    auto whole = static_cast<std::int64_t>(std::nearbyint(days));
    return std::to_string(whole) + " day" + (whole == 1 ? "" : "s") + " of history on this laptop";
}

// Words one rule's count for display. A history error wins over any count, because a zero from an
// unread log would look like a real result. With partial coverage the count is only a lower bound,
// hence "at least".
std::string note(const Json& rule, std::int64_t count, const Coverage& coverage) {
    if (coverage.error && !coverage.error->empty())
        return "unavailable: couldn't read this laptop's history (" + *coverage.error + ")";
    std::string part = coverage.partial ? "; partial: only the newest " + with_commas(HISTORY_LIMIT) +
                                              " actions were read, older ones not checked"
                                        : "";
    std::string covered = span(coverage.days) + part;
    if (count == 0) return "no matches observed (" + covered + ")";
    std::string text = "would have matched " + std::string(coverage.partial ? "at least " : "") +
                       std::to_string(count) + " of your agents' actions (" + covered + ")";
    if (support::string_member(rule, "effect") == "block")
        text += "; consider --alert first, then block once you're sure";
    return text;
}

namespace {

// What an action touches, as a rule names it: a file by its path (the home
// folder as "~"), any other address without this computer's name, which is
// the first scope of the addresses of local things. Every path on this
// computer is written the same way, the home folder as "~": a folder a
// program runs in, a folder a cloud tool works from.
std::string touched(const resources::Action& action, const std::string& host) {
    if (action.kind == resources::kind::FILE && action.path) return today::plain_path(*action.path);
    try {
        const contracts::ResourceURI address = contracts::parse_resource(action.resource);
        const std::vector<std::string>& scope = address.scope();
        // Only addresses whose first scope is this computer's lowercased name are shortened; one
        // that belongs elsewhere keeps its full form, so the two can't be confused.
        if (scope.empty() || scope.front() != support::lower(host)) return action.resource;
        const std::string path = today::plain_path("/" + support::join(address.path(), "/"));
        if (address.scheme() == "file" && scope.size() == 1) return path;
        // The computer's name is left out and the other scopes are kept. Scheme s with scopes host
        // and x and path /a/b outside the home folder reads "s:x:/a/b".
        std::string text = address.scheme();
        for (auto part = scope.begin() + 1; part != scope.end(); ++part) text += ":" + *part;
        return text + ":" + path;
    } catch (const contracts::ResourceURIError&) {
        return action.resource;
    }
}

// One line of what a command does: a program run in a folder says so (the
// folder is where it runs, not a file it runs); anything else is what it
// touches and how.
std::string action_line(const resources::Action& action, const std::string& host) {
    const std::string address = touched(action, host);
    if (action.kind == resources::kind::EXEC && action.verb == "execute") {
        const std::string program = action.native.empty() || action.native == "shell"
                                        ? std::string("a command")
                                        : "`" + action.native + "`";
        return "  runs " + program + " in " + address + " (execute)";
    }
    return "  touches " + address + " (" + action.verb + ")";
}

}  // namespace

// Handles both forms of the command. The exit code says whether the test could be carried out, not
// what the rules decided: a command that would be blocked still returns 0.
int test(const cli::ParsedArgs& args) {
    std::vector<Json> rules = live(read_rules());
    if (rules.empty()) {
        out("No rules yet: nothing would be blocked, asked about or alerted by them.");
        return 0;
    }
    if (args.flag("history")) {
        std::int64_t days = args.number("days").value_or(0);
        // A missing or zero day count becomes 7, and the call below lifts a negative one to 1.
        if (days == 0) days = TEST_DAYS;
        return test_history(rules, std::max<std::int64_t>(days, 1));
    }
    std::string command = args.text("command").value_or("");
    if (command.empty()) {
        out("Give a command to test (`quelt rules test \"terraform destroy\"`), or --history.");
        return 1;
    }
    std::string folder = args.text("cwd").value_or("");
    folder = absolute_folder(folder.empty() ? "." : folder);

    resources::Context context(paths::hostname(), folder, paths::home_dir(), "", "",
                               resources::process_environment());
    resources::ShellReading reading;
    reading.command = command;
    // The shell reader fills in the reading while it collects the actions, and rule_view needs
    // both, so this call has to come first.
    std::vector<resources::Action> actions = resources::shell_actions(command, context, 0, std::nullopt, &reading);
    for (const resources::Action& action : actions)
        out(action_line(action, context.host()));
    resources::RuleView view = resources::rule_view(reading, actions);
    if (view.read_only) out("  only reads (rules whose verbs leave out read skip it)");

    user_rules::RuleSet rule_set(rules, paths::home_dir());
    std::vector<user_rules::RuleHit> hits =
        rule_set.check(args.text("agent").value_or("claude"), actions, command,
                       {.forms = forms_or_none(view.forms), .read_only = view.read_only, .asked = std::nullopt});
    if (hits.empty()) {
        out("ALLOW: none of your rules covers this (the task check still applies).");
        return 0;
    }
    std::vector<std::string> effects;
    // Unlike the replay, this keeps hits for commands that could not be resolved, marks them as
    // such and lets their effects count towards the verdict.
    for (const user_rules::RuleHit& hit : hits) {
        out("  " + padded(label(hit.effect), 6) + " " + hit.id() + " " + hit.name() +
            (hit.unresolved ? " (Quelt could not read what the command does)" : ""));
        effects.push_back(hit.effect);
    }
    std::optional<std::string> verdict = contracts::user_rules::strongest(effects);
    out(label(verdict.value_or("off")) + ": by your rules.");
    return 0;
}

// Prints the replay rule by rule. The rows show each rule's own effect, so an off rule reads OFF
// while its matches are still counted.
int test_history(const std::vector<Json>& rules, std::int64_t days) {
    Replay replay = history(rules, days);
    if (replay.coverage.error && !replay.coverage.error->empty()) {
        out("Couldn't read this laptop's history (" + *replay.coverage.error + ").");
        return 1;
    }
    out("What your rules would have matched in the last " + std::to_string(days) + " day" + (days == 1 ? "" : "s") +
        " (" + span(replay.coverage.days) +
        (replay.coverage.partial ? "; partial: only the newest actions were read" : "") + "):");
    for (const Json& rule : rules) {
        out("  " + row(rule));
        std::string id = support::string_member(rule, "id");
        // A rule without an id has no entry in the counts and is shown with no matches.
        auto found = replay.counts.find(id);
        std::int64_t count = found == replay.counts.end() ? 0 : found->second;
        out(count == 0 ? std::string("      no matches")
                       : "      " + std::to_string(count) + (count == 1 ? " match" : " matches"));
        if (auto lines = replay.by_rule.find(id); lines != replay.by_rule.end())
            for (const std::string& line : lines->second) out("        " + line);
    }
    return 0;
}

}  // namespace quelt_local::rules_cli
