// The report of one day: header, offline note, the attention sections,
// the session blocks and the footer.
#include "quelt_local/today_report/report.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <set>
#include <vector>

#include "quelt_local/base/calendar_words.h"
#include "quelt_local/base/terminal.h"
#include "quelt_local/today/clock_times.h"
#include "quelt_local/today/numbering.h"
#include "quelt_local/today/texts.h"
#include "quelt_local/today_report/attention.h"
#include "quelt_local/today_report/local_stops.h"
#include "quelt_local/today_report/look_section.h"
#include "quelt_local/today/folder_words.h"
#include "quelt_local/today_report/session_block.h"
#include "quelt_local/today_report/session_head.h"
#include "quelt_local/today_report/stop_words.h"
#include "quelt_local/today_report/today_command.h"
#include "quelt_local/today_report/waiting_section.h"
#include "quelt_local/today_report/values.h"
#include "support/text.h"

namespace quelt_local::today_report {

namespace {

using values::field;
using values::DOT;

constexpr std::string_view ITEM = "  \u00b7 ";
// offline_note recognises a reason that begins with this text and ends with ")", and lifts out
// what stands between the brackets.
constexpr std::string_view UNREACHABLE = "Quelt could not be reached (";
constexpr std::string_view FOOTER_FIRST = "See more:  ";
// Eleven spaces, the width of "See more:  ", so the dot of a further line stands under the first
// suggestion. Change the two texts together.
constexpr std::string_view FOOTER_NEXT = "           \u00b7  ";
constexpr std::string_view FOOTER_JOIN = "  \u00b7  ";

// A shared entry is left out of the header's counts, the local stops and the footer, because its
// work is listed under the session it ran in.
bool shared(const Json& entry) { return support::is_truthy(field(entry, "shared")); }

// The entries that `session` ("2", "#2", " ##2 ") names: those whose number
// reads the same.
std::vector<const Json*> chosen(const Json& every, const std::optional<std::string>& session) {
    // Holds pointers into `every`, so that list must outlive the result and stay unchanged.
    std::vector<const Json*> covered;
    std::string wanted;
    if (session) {
        // " ##2 " is trimmed to "##2" and then loses its leading hashes, leaving "2". The
        // comparison below is between texts, not numbers, so "02" does not find session 2.
        wanted = support::trim(*session);
        wanted.erase(0, wanted.find_first_not_of('#') == std::string::npos ? wanted.size()
                                                                            : wanted.find_first_not_of('#'));
    }
    for (const Json& entry : every)
        if (!session || today::text_of(field(entry, "n")) == wanted) covered.push_back(&entry);
    return covered;
}

// "Mon Feb 3" in English names.
std::string day_text(const today::CalendarDay& day) {
    // The date goes to seconds and back in UTC both times, so the machine's own zone cannot shift
    // the weekday. For 2025-02-03 tm_year is 125 and tm_mon is 1; gmtime_r then gives tm_wday 1,
    // counted from Sunday as 0, and the text is "Mon Feb 3".
    std::tm parts{};
    parts.tm_year = day.year - 1900;
    parts.tm_mon = day.month - 1;
    parts.tm_mday = day.day;
    parts.tm_hour = 12;
    std::time_t noon = ::timegm(&parts);
    std::tm normal{};
    ::gmtime_r(&noon, &normal);
    return std::string(calendar_words::WEEKDAYS[normal.tm_wday]) + " " +
           std::string(calendar_words::MONTHS[day.month - 1]) + " " + std::to_string(day.day);
}

bool is_local_today(const today::CalendarDay& day) {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::localtime_r(&now, &parts);
    return parts.tm_year + 1900 == day.year && parts.tm_mon + 1 == day.month && parts.tm_mday == day.day;
}

// Builds the top line from the covered sessions, so with one session asked for it counts that
// session alone. When the label yields no day, the label itself stands in for the date and "Today"
// is not tried.
std::string header(const Json& view, const std::string& label, const std::vector<const Json*>& covered) {
    std::optional<today::CalendarDay> day = day_of(view, label);
    std::string zone_name;
    if (view.is_object() && !view.empty() && today::present(field(view, "tz")))
        zone_name = today::text_of(field(view, "tz"));
    else
        zone_name = today::local_zone_name();
    std::int64_t sessions = 0, prompts = 0;
    for (const Json* entry : covered) {
        if (shared(*entry)) continue;
        ++sessions;
        // The local list and the server's count describe the same prompts, so the larger is taken
        // instead of their sum: 5 logged here and 7 on the server count as 7.
        std::int64_t most = 0;
        const Json& local = field(*entry, "local");
        if (today::present(local)) most = std::max<std::int64_t>(most, field(local, "prompts").size());
        const Json& agent_count = field(field(*entry, "agent"), "prompts");
        if (agent_count.is_number_integer()) most = std::max(most, agent_count.get<std::int64_t>());
        prompts += most;
    }
    // Keeps the last part of a zone name: "America/New_York" reads "New York", while a name
    // without a slash, such as "UTC", stays whole.
    std::string place = zone_name;
    if (std::size_t slash = zone_name.rfind('/'); slash != std::string::npos)
        place = support::replace_all(zone_name.substr(slash + 1), "_", " ");
    std::string first = day ? day_text(*day) : label;
    if (day && is_local_today(*day)) first = "Today, " + first;
    return support::join({first, "your time (" + place + ")", today::plural(sessions, "session"),
                          today::plural(prompts, "prompt")},
                         DOT);
}

// Rewords an unreachable-server reason: "Quelt could not be reached (timed out)" becomes "Quelt's
// server couldn't be reached (timed out), so this is this laptop's own log." Another reason is
// appended as it stands with a full stop added, so it should come without one.
std::string offline_note(const std::string& why_offline) {
    if (why_offline.starts_with(UNREACHABLE) && why_offline.ends_with(")") &&
        why_offline.size() >= UNREACHABLE.size() + 1)
        return "Quelt's server couldn't be reached (" +
               why_offline.substr(UNREACHABLE.size(), why_offline.size() - UNREACHABLE.size() - 1) +
               "), so this is this laptop's own log.";
    if (!why_offline.empty()) return "This is this laptop's own log only: " + why_offline + ".";
    return "This is this laptop's own log only.";
}

// Takes the first covered session that has local turns and is not shared, uses its number in the
// example commands and returns. If there is none, no footer is printed.
void footer(const std::vector<const Json*>& covered, const LineWriter& w) {
    for (const Json* entry : covered) {
        const Json& local = field(*entry, "local");
        if (!today::present(local) || shared(*entry) || field(local, "turns").empty()) continue;
        std::string n = today::text_of(field(*entry, "n"));
        // The single-prompt example names the session's last turn; the check above has made sure
        // that back() has one to return.
        std::vector<std::string> suggestions{
            "every command: quelt today --session " + n + " --all",
            "one prompt in full: quelt today --session " + n + " --turn " +
                today::text_of(field(field(local, "turns").back(), "turn"))};
        if (today::present(field(field(*entry, "agent"), "commit")))
            suggestions.push_back("what the commit changed: quelt today --diff " + n);
        suggestions.push_back("reopen a session: quelt resume " + n);
        w("");
        // Two suggestions go on a line. With the commit suggestion there are four, filling two
        // lines; without it there are three, and the last stands alone.
        for (std::size_t i = 0; i < suggestions.size(); i += 2) {
            std::string line = std::string(i == 0 ? FOOTER_FIRST : FOOTER_NEXT) + suggestions[i];
            if (i + 1 < suggestions.size()) line += std::string(FOOTER_JOIN) + suggestions[i + 1];
            w(line);
        }
        return;
    }
}

}  // namespace

// Sets the zone, numbers the sessions and picks the covered ones, then prints from top to bottom.
// A single prompt skips the attention sections and the footer and gets its exit code from whether
// some session held it.
int render(const Json& view, const Json& local, const std::string& label, const std::string& why_offline,
           const LineWriter& writer, const std::optional<std::string>& session, std::optional<std::int64_t> turn,
           bool full) {
    // The server's texts may hold line breaks or control characters that no
    // part folded: each call of the writer stays one clean line of the report.
    const LineWriter out = or_standard(writer);
    // Refers to `out` in this call's frame, so `w` must not be kept beyond the call.
    const LineWriter w = [&out](std::string_view line) { out(terminal::single_line(line)); };
    // Must come before the first time is worded below. Without a view the display zone stays as it
    // was.
    if (!view.is_null()) today::set_display_zone(today::zone(field(view, "tz")));
    Window day_window = window(view, label);
    // The pointers in `covered`, `by_ref` and the attention items refer to elements of this list,
    // so it is const and lives until the end.
    const Json every = today::numbered(view, local);
    // Learns from the whole day, not just the asked-for session, and runs before a line names a
    // folder.
    today::learn_homes(every);

    std::vector<const Json*> covered = chosen(every, session);
    // An empty selection is an error only when a session was asked for; a day without sessions
    // goes on to its header.
    if (session && covered.empty()) {
        w("No session " + *session + " that day (`quelt today` lists them).");
        return 1;
    }
    std::set<std::string> refs;
    for (const Json* entry : covered) refs.insert(today::text_of(field(*entry, "ref")));
    std::map<std::string, const Json*> by_ref;
    // Covers the whole day, while `refs` holds just the selected sessions. If two entries had the
    // same ref, the later one would win.
    for (const Json& entry : every) by_ref[today::text_of(field(entry, "ref"))] = &entry;
    auto covers = [&](const Json* entry) { return entry && refs.contains(today::text_of(field(*entry, "ref"))); };

    w(header(view, label, covered));
    if (view.is_null()) {
        w(offline_note(why_offline));
        if (!local.is_array() || local.empty()) {
            w("  Nothing logged on this laptop for that day.");
            return 0;
        }
    }

    if (!turn) {
        std::vector<AttentionItem> items;
        if (view.is_object() && !view.empty()) items = look(view, every);
        std::vector<AttentionItem> selected;
        // With a session asked for, an item that has no entry is dropped, since covers() is false
        // for null.
        for (AttentionItem& item : items)
            if (!session || covers(item.entry)) selected.push_back(std::move(item));
        if (!selected.empty()) render_look(selected, w);

        // The server's stops, then those of the sessions it does not know, from this laptop's log.
        Json stopped = today::items(field(view, "stopped"));
        for (const Json& entry : every)
            if (!shared(entry))
                for (Json& stop : local_stops(entry)) stopped.push_back(std::move(stop));
        // Pointers are taken only after the local stops have been appended, as growing the array
        // could move its elements.
        std::vector<const Json*> stops;
        for (const Json& stop : stopped)
            if (stop.is_object() && (!session || refs.contains(values::ref_of(stop))))
                stops.push_back(&stop);
        if (!stops.empty()) {
            w("");
            w("Quelt stepped in");
            for (const Json* stop : stops) {
                std::string ref = values::ref_of(*stop);
                auto found = by_ref.find(ref);
                std::string name = !ref.empty() && found != by_ref.end() ? agent_name(*found->second) : "An agent";
                std::string who = ref.empty() ? name : ref + " " + name;
                std::string line(ITEM);
                // A stop without a readable time is still listed, just without the clock time.
                if (std::optional<double> at = today::iso_ts(field(*stop, "when"))) line += today::when(*at) + "  ";
                w(line + stop_sentence(*stop, who));
            }
        }

        std::vector<std::string> waits;
        for (std::string& line : waiting(view, every)) {
            bool kept = !session;
            // These lines are already finished text, so the session is recognised by its ref at
            // the start or after "by ". The space after the ref matters: without it "a1" would
            // also match a line that begins with "a12 ".
            for (const std::string& ref : refs)
                if (line.starts_with(ref + " ") || line.find("by " + ref + " ") != std::string::npos) kept = true;
            if (kept) waits.push_back(std::move(line));
        }
        if (!waits.empty()) {
            w("");
            w("Waiting on you");
            for (const std::string& line : waits) w(std::string(ITEM) + line);
        }

        // Nothing is claimed without a view. With one, the server's quiet flag must agree with the
        // three lists as filtered here.
        if (!view.is_null() && support::is_truthy(field(view, "quiet")) && selected.empty() && stops.empty() &&
            waits.empty()) {
            std::int64_t later = 0;
            for (const Json& thing : today::items(field(view, "review_later")))
                if (thing.is_object()) ++later;
            w("");
            w(later > 0 ? "Nothing needs you" + std::string(DOT) + std::to_string(later) +
                              " to review later on the dashboard."
                        : std::string("Nothing needs you."));
        }
    }

    bool shown = false;
    for (const Json* entry : covered) {
        // Prompt numbers may occur in several sessions; each covered session that has this one
        // prints its block, and the others are passed over without a heading.
        if (turn && !find_turn(field(*entry, "local"), Json(*turn))) continue;
        render_session(*entry, view, w, day_window.start, day_window.end, full, turn);
        shown = true;
    }
    if (turn) {
        if (!shown) {
            w("No prompt " + std::to_string(*turn) + " in that day's sessions on this laptop.");
            return 1;
        }
        return 0;
    }
    footer(covered, w);
    return 0;
}

}  // namespace quelt_local::today_report
