// Attention items: the server's findings worth a look (or its high and
// critical alerts), each tied to its session and prompt, and the actions that
// caused it.
#include "quelt_local/today_report/attention.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <utility>

#include "quelt_local/today/shell.h"
#include "quelt_local/today/texts.h"
#include "quelt_local/today_report/values.h"
#include "support/text.h"

namespace quelt_local::today_report {

namespace {

using values::field;
using values::text_or_empty;

// A finding's kind to the class of shell command that causes it; the first
// row whose word stands anywhere in the kind counts.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> KIND_CLASS{{
    {"deploy", today::DEPLOY},
    {"publish", today::DEPLOY},
    {"upload", today::DEPLOY},
    {"infra", today::DEPLOY},
    {"force", today::DESTRUCTIVE},
    {"delete", today::DESTRUCTIVE},
    {"destroy", today::DESTRUCTIVE},
    {"push", today::PUSH},
    {"pr", today::PR},
}};

// Seconds: how near the nearest of the fitting actions must be to stand alone.
constexpr double FITTING_SLACK = 60.0;

// The text of a server value: "None" for a missing or null one.
std::string text_or_none(const Json& value) { return value.is_null() ? "None" : today::text_of(value); }

// Tries the rows of KIND_CLASS from top to bottom, so their order settles kinds that hold two
// words: "force-push" meets "force" before "push" and comes out as DESTRUCTIVE, not PUSH. A row
// moved up or down can change which commands a finding is tied to.
std::optional<std::string_view> kind_class(std::string_view kind) {
    for (const auto& [word, shell_class] : KIND_CLASS)
        if (kind.find(word) != std::string_view::npos) return shell_class;
    return std::nullopt;
}

// Classifies the summary text, which holds the command for a shell action. Both callers, locate
// and kind_match, test is_shell first; keep that order, since the tool is not checked here.
std::optional<std::string_view> class_of(const Json& action) {
    return today::shell_class(today::text_of(field(action, "summary")));
}

// The kind (before the first ":") and the target (after the last ":", none
// without one) of a finding's key.
std::pair<std::string, std::string> kind_and_target(const Json& record) {
    std::string key = text_or_empty(field(record, "key"));
    std::size_t first = key.find(':');
    if (first == std::string::npos) return {key, ""};
    // With more than two parts the middle is dropped: "force-push:repo:main" gives the kind
    // "force-push" and the target "main".
    return {key.substr(0, first), key.substr(key.rfind(':') + 1)};
}

// A whole number in Python's sense: an integer, or true and false as 1 and 0.
std::optional<std::int64_t> whole_number(const Json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) return static_cast<std::int64_t>(value.get<std::uint64_t>());
    return std::nullopt;
}

// The local session of a session entry, or none.
const Json& local_of(const Json* entry) {
    // Static because the function returns a reference, which must still be valid after the call
    // when there is no entry.
    static const Json none;
    return entry ? field(*entry, "local") : none;
}

// The row nearest in time to `at` among `rows`, the earliest on ties, and its distance.
std::pair<const Json*, double> nearest(const std::vector<const Json*>& rows, double at) {
    const Json* best = nullptr;
    double distance = 0;
    for (const Json* row : rows) {
        std::optional<double> ts = values::seconds(field(*row, "ts"));
        // Rows without a readable time are left out, so the result is a null pointer when no row
        // has one. Callers must test the pointer before they trust the distance, which is then 0.
        if (!ts) continue;
        double gap = std::fabs(*ts - at);
        if (!best || gap < distance) best = row, distance = gap;
    }
    return {best, distance};
}

}  // namespace

// The result points into `session`, so it lives only as long as that value does.
const Json* find_turn(const Json& session, const Json& number) {
    if (!today::present(session)) return nullptr;
    std::optional<std::int64_t> wanted = whole_number(number);
    if (!wanted) return nullptr;
    // A turn without a whole number yields an empty optional, which can't equal `wanted`, since
    // that holds a value by now.
    for (const Json& turn : field(session, "turns"))
        if (whole_number(field(turn, "turn")) == wanted) return &turn;
    return nullptr;
}

const Json* locate(const Json& session, std::string_view kind) {
    if (!today::present(session)) return nullptr;
    std::optional<std::string_view> wanted = kind_class(kind);
    if (!wanted) return nullptr;
    // Overwritten by each later turn that fits, so the last one in list order remains. The break
    // leaves only the loop over actions: one fitting command is enough for a turn, and the search
    // goes on with the next turn.
    const Json* latest = nullptr;
    for (const Json& turn : field(session, "turns"))
        for (const Json& action : field(turn, "actions"))
            if (today::is_shell(action) && class_of(action) == wanted) {
                latest = &turn;
                break;
            }
    return latest;
}

// Shell commands are judged by class or by a mention of the target, edits and reads by their path,
// and other tools never fit. An empty target can fit only a shell command whose class the kind
// names.
bool kind_match(const Json& action, std::string_view kind, std::string_view target) {
    const Json& tool = field(action, "tool");
    if (today::is_one_of(today::QUIET_TOOLS, tool)) return false;
    std::optional<std::string_view> wanted = kind_class(kind);
    std::string summary = today::text_of(field(action, "summary"));
    if (today::is_shell(action)) {
        // When the kind names a class, the class alone decides and the target is ignored.
        // Otherwise the target must appear somewhere in the command, and an empty one is refused
        // first because find would report it in every text.
        if (wanted) return class_of(action) == wanted;
        return !target.empty() && summary.find(target) != std::string::npos;
    }
    if (target.empty() || !(today::is_one_of(today::EDIT_TOOLS, tool) || today::is_one_of(today::READ_TOOLS, tool)))
        return false;
    std::string path = text_or_empty(field(action, "path"));
    if (path.empty()) path = text_or_empty(field(action, "summary"));
    // The slash keeps the comparison to whole path parts: "src/main.py" fits the target "main.py",
    // but "src/domain.py" does not.
    if (path == target || path.ends_with("/" + std::string(target))) return true;
    // Serves rows whose summary stands in for a missing path and has other words around it, such
    // as "Read main.py".
    for (const std::string& word : support::split_white_space(path))
        if (word == target) return true;
    return false;
}

// Works in two stages. Actions that fit the finding's kind come first, narrowed to the nearest one
// if it lies within FITTING_SLACK of the finding's time. Only when none fits does time alone
// decide, under the much tighter AT_SLACK. The pointers returned lead into `turn`, and
// render_item_turn compares them by address, so rows must not be copied here.
std::vector<const Json*> culprits(const Json& turn, const Json& item) {
    std::vector<const Json*> candidates;
    for (const Json& action : field(turn, "actions"))
        if (!today::is_one_of(today::QUIET_TOOLS, field(action, "tool"))) candidates.push_back(&action);
    auto [kind, target] = kind_and_target(item);
    const std::optional<double> at = values::seconds(field(item, "at"));
    std::vector<const Json*> fitting;
    if (!kind.empty())
        for (const Json* action : candidates)
            if (kind_match(*action, kind, target)) fitting.push_back(action);
    if (!fitting.empty()) {
        if (!at) return fitting;
        auto [best, distance] = nearest(fitting, *at);
        // With fitting actions 10 and 40 seconds away, only the first is returned. If the nearest
        // is 90 seconds away, time can't tell them apart well enough and all fitting actions are
        // returned.
        if (best && distance <= FITTING_SLACK) return {best};
        return fitting;
    }
    if (!at || candidates.empty()) return {};
    auto [best, distance] = nearest(candidates, *at);
    // Nothing links this action to the finding but its time, so 2 seconds away counts and 8
    // seconds away gives no culprit at all.
    if (best && distance <= AT_SLACK) return {best};
    return {};
}

// Builds items from the view's "worth_a_look" list if it has one, else from its high and critical
// alerts. Both ways use the same session index to reach an entry and its local turns. The items
// keep pointers into `entries`, so the caller must keep it alive and unchanged.
std::vector<AttentionItem> look(const Json& view, const Json& entries) {
    std::map<std::string, const Json*> by_session;
    for (const Json& entry : entries) {
        const Json& agent = field(entry, "agent");
        if (!today::present(agent) || support::is_truthy(field(entry, "shared"))) continue;
        // Entries without a server agent and shared ones are not indexed, so no item can point to
        // them. If two entries name the same session, the later one stays.
        by_session[text_or_none(field(agent, "session"))] = &entry;
    }
    auto entry_of = [&](const std::string& session) -> const Json* {
        auto found = by_session.find(session);
        return found == by_session.end() ? nullptr : found->second;
    };
    // items() gives a copy: kept alive while the items are built.
    const Json alert_list = today::items(field(view, "alerts"));
    std::vector<const Json*> alerts;
    for (const Json& alert : alert_list)
        if (alert.is_object()) alerts.push_back(&alert);

    std::vector<AttentionItem> found;
    // The key's presence decides, not its content: an empty list means nothing is worth a look,
    // and the alerts are not used as items in its place.
    if (view.is_object() && view.contains("worth_a_look")) {
        for (const Json& record : today::items(field(view, "worth_a_look"))) {
            if (!record.is_object()) continue;
            AttentionItem item;
            item.item = record;
            item.entry = entry_of(text_or_none(field(record, "session")));
            std::string kind = kind_and_target(record).first;
            std::string session = text_or_empty(field(record, "session"));
            const Json* matched = nullptr;
            for (const Json* alert : alerts) {
                std::string id = text_or_empty(field(*alert, "id"));
                // An alert belongs to a record when its id ends in the record's kind and holds its
                // session. For kind "push" and session "s1", the id "day:s1:push" fits. The colon
                // before the kind keeps "force-push" from passing as "push". The first fitting
                // alert is used.
                if (!kind.empty() && id.ends_with(":" + kind) && id.find(session) != std::string::npos) {
                    matched = alert;
                    break;
                }
            }
            if (matched && today::present(field(*matched, "do_now"))) item.do_now = field(*matched, "do_now");
            // The check is taken only when there is nothing to do now, so an item carries one kind
            // of advice.
            if (matched && item.do_now.is_null()) item.check = field(*matched, "check");
            const Json& number = field(record, "turn");
            item.turn = find_turn(local_of(item.entry), number);
            // A guess by kind is made only when the record gives no usable number. If it names
            // turn 7 and the local log has no turn 7, the item stays without a turn rather than
            // point to another one.
            if (!item.turn && !whole_number(number)) {
                item.turn = locate(local_of(item.entry), kind);
                item.located = item.turn != nullptr;
            }
            item.what = field(record, "what");
            found.push_back(std::move(item));
        }
        return found;
    }
    for (const Json* alert : alerts) {
        std::string severity = support::lower(text_or_empty(field(*alert, "severity")));
        if (severity != "high" && severity != "critical") continue;
        std::vector<std::string> pieces = support::split(text_or_empty(field(*alert, "id")), ":");
        // The session is the second part of an id with at least three: "day:s1:push" gives session
        // "s1" and, from the last part, kind "push". A shorter id leaves the session empty.
        std::string session = pieces.size() >= 3 ? pieces[1] : "";
        AttentionItem item;
        item.item = Json{{"session", session}, {"severity", field(*alert, "severity")}};
        item.entry = entry_of(session);
        item.turn = locate(local_of(item.entry), pieces.back());
        item.do_now = field(*alert, "do_now");
        if (!today::present(item.do_now)) item.check = field(*alert, "check");
        item.what = field(*alert, "headline");
        item.located = item.turn != nullptr;
        found.push_back(std::move(item));
    }
    return found;
}

}  // namespace quelt_local::today_report
