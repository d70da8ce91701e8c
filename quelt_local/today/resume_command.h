#pragma once
// `quelt resume N|ID [--date YYYY-MM-DD] [--fork]`: finds an earlier agent
// session, checks that it can be reopened, says what it is about to do,
// changes into the session's folder and hands the process over to the
// agent's own resume command. A Cursor chat is explained instead.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/json.h"

namespace quelt_local::store {
class Store;
}
namespace quelt_local::uplink {
class Uplink;
}

namespace quelt_local::resume {

using support::Json;

// What the command works with; the defaults are the platform's and the
// standard streams.
struct Surroundings {
    uplink::Uplink* uplink = nullptr;
    store::Store* store = nullptr;
    // Replaces the process with the program at an absolute path and the
    // argument list; returns only when that fails (errno set) or is stood in.
    std::function<int(const std::string& path, const std::vector<std::string>& argv)> exec;
    // The path of a program found along PATH, or none.
    std::function<std::optional<std::string>(const std::string& name)> which;
    std::FILE* out = nullptr;  // the answer (Cursor); standard output when null
    std::FILE* err = nullptr;  // every other message; standard error when null
};

// The whole command: 2 for a bad date, 1 for a refusal, 0 for a Cursor
// explanation or when the hand-over comes back without failing; does not
// return when the agent's program takes over. Database errors reach the caller.
int main(std::string_view target, const std::optional<std::string>& date = std::nullopt, bool fork = false,
         const Surroundings& surroundings = {});

// "just now", or the whole minutes since `ts` and " min ago"; "" for a value
// that is not a time.
std::string ago(const Json& ts, double now = 0);
// The local time as "Mar 05 14:07"; "at an unknown time" when it cannot be read.
std::string stamp(const Json& ts);
// Whole days since `ts`; none for a value that is not a time.
std::optional<std::int64_t> days_old(const Json& ts, double now = 0);
// The value on one line, cut to `most` characters with "…" as the last.
std::string short_text(const Json& text, std::size_t most = 80);

// A --date as the command accepts it (four-digit year, one- or two-digit month
// and day, a real day), written as zero-padded YYYY-MM-DD; none otherwise.
std::optional<std::string> accepted_date(std::string_view text);

}  // namespace quelt_local::resume
