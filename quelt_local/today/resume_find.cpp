// Finding a session to resume.
#include "quelt_local/today/resume_find.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <set>
#include <vector>

#include "quelt_local/base/paths.h"
#include "quelt_local/store/store.h"
#include "quelt_local/today/day_view.h"
#include "quelt_local/today/internal.h"
#include "quelt_local/today/keys.h"
#include "quelt_local/today/local_sessions.h"
#include "quelt_local/today/numbering.h"
#include "quelt_local/today/resume_plan.h"
#include "quelt_local/today/session_info.h"
#include "quelt_local/today/texts.h"
#include "support/text.h"

namespace quelt_local::resume {

namespace {

// Together with MIN_PREFIX at 4 this keeps numbers and ids apart: up to three decimal digits name
// a day number, while 1234 is already tried as an id prefix.
constexpr std::size_t NUMBER_DIGITS_MAX = 3;
constexpr std::size_t AMBIGUOUS_SHOWN = 6;
constexpr std::size_t AMBIGUOUS_CUT_MIN = 12;
// The same 128 characters as the longest id that SAFE_ID in the resume plan accepts.
constexpr std::size_t DISTINCT_LENGTH_MAX = 128;

// The smallest length past the prefix at which the ids all differ; 0 when none.
std::size_t distinct_length(const std::vector<std::u32string>& ids, std::size_t prefix_length) {
    // For ids abcd12 and abcd34 with a prefix of 4, the set at length 5 holds abcd1 and abcd3, as
    // many entries as ids, so 5 is returned. The ids passed in must be distinct, or the sizes
    // could never agree.
    for (std::size_t length = prefix_length + 1; length <= DISTINCT_LENGTH_MAX; ++length) {
        std::set<std::u32string> starts;
        for (const std::u32string& id : ids) starts.insert(id.substr(0, length));
        if (starts.size() == ids.size()) return length;
    }
    return 0;
}

// The count in the message is of root sessions and can exceed the ids listed: equal ids are folded
// into one, and at most AMBIGUOUS_SHOWN are printed. The length asked for is still worked out over
// all the ids, not just the printed ones.
std::string ambiguity(std::string_view prefix, std::size_t roots, const std::vector<std::string>& session_ids) {
    std::set<std::string> distinct(session_ids.begin(), session_ids.end());  // UTF-8 order is code point order
    std::vector<std::u32string> ids;
    // Cutting by code points rather than bytes keeps a multi-byte character whole.
    for (const std::string& id : distinct) ids.push_back(support::to_code_points(id));
    std::size_t needed = distinct_length(ids, support::code_point_length(prefix));
    std::vector<std::string> shown;
    // A needed length of 5 still shows 12 characters; a needed length of 15 shows 15, so that the
    // printed ids can be told apart.
    for (std::size_t i = 0; i < ids.size() && i < AMBIGUOUS_SHOWN; ++i)
        shown.push_back(support::from_code_points(ids[i].substr(0, std::max(needed, AMBIGUOUS_CUT_MIN))));
    std::string hint = needed == 0 ? "give the whole id" : "give at least " + std::to_string(needed) + " characters of the id";
    return support::quoted(prefix) + " matches " + std::to_string(roots) + " sessions (" + support::join(shown, ", ") +
           "); " + hint;
}

}  // namespace

std::optional<std::int64_t> day_number(std::string_view target) {
    std::string word = support::trim(target);
    std::string_view trimmed = word;
    while (!trimmed.empty() && trimmed.front() == '#') trimmed.remove_prefix(1);
    std::u32string code_points = support::to_code_points(trimmed);
    // The length test comes before the loop, so the value cannot pass 999 and the sum cannot
    // overflow.
    if (code_points.empty() || code_points.size() > NUMBER_DIGITS_MAX) return std::nullopt;
    std::int64_t value = 0;
    for (char32_t code_point : code_points) {
        if (!support::is_decimal(code_point)) return std::nullopt;
        // "042" runs through 0, 4 and 42, so leading zeros do not change the number.
        value = value * 10 + support::decimal_value(code_point);
    }
    return value;
}

// Rebuilds the day's list from the day view and the local sessions of the same window, then looks
// the number up in it. The numbering comes from today::numbered, so the key depends on the date
// and on whether a day view was available.
ByNumber by_number(std::int64_t n, const std::optional<std::string>& date, uplink::Uplink* uplink, store::Store& store) {
    today::DayView day = today::fetch(date, uplink);
    // A null view stands for a missing day view, so the same calls serve both cases.
    Json view = day.view ? *day.view : Json();
    today::DayWindow window = today::bounds(view, date);
    Json sessions = today::local_sessions(window.start, window.end, &store);
    Json list = today::numbered(view, sessions);
    std::string label = "#" + std::to_string(n);
    for (const Json& entry : list) {
        if (entry["n"].get<std::int64_t>() != n) continue;
        // A numbered entry without a local session is refused here rather than passed over, which
        // gives the user a different reason from a number that is not in the list.
        if (!today::present(entry["local"]))
            throw ResumeError(label + " did not run on this laptop, so it can't be resumed here");
        return {today::text_of(entry["local"]["session_key"]), label, !day.view.has_value()};
    }
    throw ResumeError("there is no " + label + " in " + date.value_or("today") +
                      "'s sessions (`quelt today` lists them)");
}

std::string by_id(std::string_view prefix, const std::optional<std::string>& date, store::Store& store) {
    // Ids may contain an underscore, which LIKE would take as any one character; the escaping
    // makes the prefix match literally, and only the added % is a wildcard.
    std::string pattern = sqlite::escape_like(prefix) + "%";
    std::vector<std::string> roots;
    std::vector<std::string> session_ids;
    for (const sqlite::Row& row :
         store.db.query("SELECT session_key, session, parent FROM sessions WHERE session LIKE ? ESCAPE '\\'", {pattern})) {
        std::optional<std::string> parent = row.at(2).text();
        // A recorded, non-empty parent wins; otherwise the root is derived from the key itself. A
        // session and its helper agents thus count as one match.
        std::string root = parent && !parent->empty() ? *parent : today::parent_key(row.at(0).text().value_or(""));
        // The first row met for a root supplies its id, and both vectors grow together, so index i
        // means the same session in each.
        if (std::find(roots.begin(), roots.end(), root) != roots.end()) continue;
        roots.push_back(root);
        session_ids.push_back(today::text_of(today::internal::column_json(row.at(1))));
    }
    // The date is applied before the matches are counted, so it can settle an ambiguous prefix: of
    // two matching sessions with one active that day, that one is returned.
    if (date) {
        today::DayWindow window = today::bounds(Json(), date);
        std::set<std::string> active;
        // Active keys are reduced to their roots, so a helper agent's activity counts for the
        // session above it.
        for (const std::string& key : today::window_keys(store.db, window.start, window.end))
            active.insert(today::parent_key(key));
        std::vector<std::string> kept_roots, kept_ids;
        for (std::size_t i = 0; i < roots.size(); ++i) {
            if (!active.contains(roots[i])) continue;
            kept_roots.push_back(roots[i]);
            kept_ids.push_back(session_ids[i]);
        }
        roots = std::move(kept_roots);
        session_ids = std::move(kept_ids);
    }
    if (roots.empty())
        throw ResumeError("no session on this laptop starts with " + support::quoted(prefix) +
                          (date ? " on " + *date : std::string()));
    if (roots.size() > 1) throw ResumeError(ambiguity(prefix, roots.size(), session_ids));
    return roots.front();
}

Found find(std::string_view target, const std::optional<std::string>& date, uplink::Uplink* uplink,
           store::Store* store) {
    std::string word = support::trim(target);
    std::string_view trimmed = word;
    while (!trimmed.empty() && trimmed.front() == '#') trimmed.remove_prefix(1);
    if (trimmed.empty()) throw ResumeError("say which session: its number in `quelt today` or the start of its id");

    // Declared outside the branch because store points into it until the function returns.
    std::optional<store::Store> owned;
    if (!store) {
        if (!std::filesystem::exists(paths::db_path())) throw ResumeError("nothing is logged on this laptop yet");
        owned.emplace();
        store = &*owned;
    }

    std::string key, label;
    bool offline = false;
    // The number is tried first, then the length: "12" is looked up in the day's list, "abc" is
    // refused as too short, and "abcd" goes to by_id.
    if (std::optional<std::int64_t> number = day_number(trimmed)) {
        ByNumber found = by_number(*number, date, uplink, *store);
        key = found.key;
        label = found.label;
        offline = found.offline;
    } else if (support::code_point_length(trimmed) < MIN_PREFIX) {
        throw ResumeError(support::quoted(trimmed) + " is too short to pick a session: give at least " +
                          std::to_string(MIN_PREFIX) + " characters of its id, or its number in `quelt today`");
    } else {
        key = by_id(trimmed, date, *store);
        label = std::string(trimmed);
    }

    Json record = today::session_info(*store, key);
    const Json& parent = today::internal::member(record, "parent");
    // plan reads parent_info to reopen the parent session in place of the helper agent's.
    if (today::present(parent)) record["parent_info"] = today::session_info(*store, today::text_of(parent));
    if (offline) {
        record["picked_offline"] = true;
        Json last_prompt;
        try {
            std::vector<sqlite::Row> rows = store->prompts(today::present(parent) ? today::text_of(parent) : key);
            // The test for rows must come first, since back() on an empty vector is undefined;
            // without rows the prompt stays null.
            if (!rows.empty()) last_prompt = today::clean_prompt(today::internal::column_json(rows.back()["prompt"]));
        } catch (const std::exception&) {
            last_prompt = Json();  // the last prompt is only a courtesy
        }
        // Set even when the lookup failed or found nothing, so last_prompt is there whenever
        // picked_offline is.
        record["last_prompt"] = std::move(last_prompt);
    }
    return {std::move(record), label};
}

}  // namespace quelt_local::resume
