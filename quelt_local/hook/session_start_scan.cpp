// The scan of a project's agent settings when a session starts: the settings
// files reduced to control signals, compared with the signals last seen in
// the same project (a marker file in the data folder), and one alert and one
// desktop notice for a risky first sight or a change.
#include <fcntl.h>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>

#include "quelt_local/base/fsperm.h"
#include "quelt_local/base/notify.h"
#include "quelt_local/base/paths.h"
#include "quelt_local/hook/hook.h"
#include "quelt_local/hook/recording.h"
#include "quelt_local/hook/risk_checks.h"
#include "quelt_local/rules/rules.h"
#include "quelt_local/rules/rules_agent_settings.h"
#include "quelt_local/rules/rules_control.h"
#include "support/digest.h"
#include "support/files.h"
#include "support/json.h"
#include "support/text.h"

namespace quelt_local::hook {
namespace {

// Signal kinds that count: a proxy setting alone never alerts.
constexpr std::array<std::string_view, 10> INTERESTING_KINDS = {
    "hook",         "enableAllProjectMcpServers", "baseurl",    "mcp",         "enabledMcp",
    "autoApprove",  "bypassPermissions",          "broad_allow", "disableAllHooks", "unparsed"};
// Most bytes of a marker read: far above what seven settings files of
// READ_LIMIT characters can make it hold (its signals, escaped twice).
constexpr std::size_t MARKER_READ_LIMIT = std::size_t{256} << 20;

// Cuts at the first colon: "unparsed:a.json" gives "unparsed". Without a colon find returns npos
// and the whole signal is its kind.
std::string_view signal_kind(std::string_view signal) { return signal.substr(0, signal.find(':')); }

// What the project's settings files say.
struct ProjectSettings {
    // An ordered set, because the digest depends on order: the same signals must give the same
    // sequence on the next scan.
    std::set<std::string> signals;
    std::map<std::string, std::string> risks;  // token -> "<file>: <reason>"
};

// Merges the signals and risks of the scanned files into one result. A file that cannot be decoded
// or parsed becomes a signal and a risk of its own, so breaking a settings file shows up as a
// change instead of as silence.
ProjectSettings read_project_settings(const std::string& root) {
    ProjectSettings found;
    for (std::string_view relative : SESSION_SCAN_FILES) {
        const std::string path = root + "/" + std::string(relative);
        const std::string unparsed = "unparsed:" + std::string(relative);
        std::optional<support::Json> document;
        try {
            std::optional<std::string> text = rules::read_text(path);
            // No text, or nothing but white space, means there is nothing to report, which is
            // different from a file that has text but fails to parse.
            if (!text || support::trim(*text).empty()) continue;
            document = rules::jsonc(*text);
        } catch (const rules::TextDecodeError&) {
            // One bad byte must not hide what the other files hold.
        } catch (const support::JsonError&) {
        }
        // Reached with no document after either exception above; the loop then goes on to the next
        // file.
        if (!document) {
            found.signals.insert(unparsed);
            found.risks.emplace(unparsed, std::string(relative) + " could not be read");
            continue;
        }
        for (const std::string& signal : rules::control_signals(*document)) found.signals.insert(signal);
        // emplace keeps the first entry for a token, so when two files carry the same risk the
        // reason names the one that comes earlier in SESSION_SCAN_FILES.
        for (const rules::SettingRisk& risk : rules::config_risks(*document))
            found.risks.emplace(risk.what, std::string(relative) + ": " + risk.why);
    }
    return found;
}

// The marker's text, read without following a link and only from a regular
// file of bounded size; none otherwise.
std::optional<std::string> read_marker(const std::string& path) {
    // O_NONBLOCK keeps the open from hanging when a FIFO sits at this path; the fstat check below
    // then turns it away. Checking the open descriptor, not the path, means the file tested is the
    // file read.
    int fd = ::open(path.c_str(), fsperm::no_follow_flags(O_RDONLY | O_NONBLOCK));
    if (fd < 0) return std::nullopt;
    std::optional<std::string> text;
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        std::string bytes;
        // The size is just a hint for the buffer: a negative one counts as 0 and a huge one is
        // capped. The loop enforces the real limit, since the file may grow while it is read.
        bytes.reserve(std::min(static_cast<std::size_t>(std::max<off_t>(status.st_size, 0)), MARKER_READ_LIMIT));
        char buffer[65536];
        for (;;) {
            ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) break;
            // The text is handed over at end of file alone. A read error or too many bytes leaves
            // it empty, so a partial marker cannot pass for a whole one.
            if (got == 0) {
                text = std::move(bytes);
                break;
            }
            bytes.append(buffer, static_cast<std::size_t>(got));
            if (bytes.size() > MARKER_READ_LIMIT) break;
        }
    }
    ::close(fd);
    return text;
}

// Writes the marker in place, owner-only, without following a link; every failure is ignored.
void write_marker(const std::string& path, std::string_view content) {
    try {
        fsperm::create_private_folder(std::filesystem::path(path).parent_path());
    } catch (const std::filesystem::filesystem_error&) {
        return;
    }
    // There is no O_TRUNC here: the old content must survive until the descriptor is known to be a
    // regular file. O_NONBLOCK makes opening a FIFO without a reader fail instead of wait.
    int fd = ::open(path.c_str(), fsperm::no_follow_flags(O_WRONLY | O_CREAT | O_NONBLOCK), 0600);
    if (fd < 0) return;
    struct stat status {};
    // The order matters. The type is checked first, then the mode is set, because the 0600 given
    // to open applies just to a newly created file, and the content is dropped and rewritten last.
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && ::fchmod(fd, 0600) == 0 && ::ftruncate(fd, 0) == 0)
        support::write_all(fd, content);
    ::close(fd);
}

// The last scan's state: its digest (a legacy marker has none) and its signals.
struct Baseline {
    // Empty for a legacy marker and for an object without a string "hash"; an empty hash equals no
    // digest, so such a marker does not end the scan early.
    std::optional<std::string> hash;
    std::set<std::string> signals;
    bool legacy = false;
};

// Accepts two shapes: a plain array of signals, which is the legacy form, and an object with
// "hash" and "signals". Bytes that are not UTF-8, bad JSON or another JSON type give nothing, and
// the scan then treats the project as seen for the first time.
std::optional<Baseline> read_baseline(const std::string& path) {
    std::optional<std::string> text = read_marker(path);
    if (!text || !support::is_valid_utf8(*text)) return std::nullopt;
    support::Json value;
    try {
        value = support::parse_json(*text);
    } catch (const support::JsonError&) {
        return std::nullopt;
    }
    Baseline baseline;
    const support::Json* items = nullptr;
    if (value.is_array()) {
        baseline.legacy = true;
        items = &value;
    } else if (value.is_object()) {
        auto hash = value.find("hash");
        if (hash != value.end() && hash->is_string()) baseline.hash = hash->get<std::string>();
        auto signals = value.find("signals");
        if (signals != value.end()) items = &*signals;
    } else {
        return std::nullopt;
    }
    // Entries that are not strings are skipped, and a "signals" value that is not an array leaves
    // the set empty.
    if (items != nullptr && items->is_array())
        for (const support::Json& item : *items)
            if (item.is_string()) baseline.signals.insert(item.get<std::string>());
    return baseline;
}

std::string scan_joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (const std::string& part : parts) {
        if (!text.empty()) text += separator;
        text += part;
    }
    return text;
}

// Builds the notice from the risk reasons on a first or legacy sight, and from the bare signals on
// a change, such as "gained hook:x; lost mcp:y". Exceptions end here, as the function is noexcept
// and a failed notice must not stop the session start.
void show_scan_notice(bool changed, const std::vector<std::string>& added, const std::vector<std::string>& removed,
                      const std::map<std::string, std::string>& risks) noexcept {
    try {
        std::string body;
        if (!changed) {
            std::vector<std::string> texts;
            for (const std::string& token : added)
                if (auto risk = risks.find(token); risk != risks.end()) texts.push_back(risk->second);
            body = "This project's agent settings: " + scan_joined(texts, "; ");
        } else {
            std::vector<std::string> parts;
            if (!added.empty()) parts.push_back("gained " + scan_joined(added, ", "));
            if (!removed.empty()) parts.push_back("lost " + scan_joined(removed, ", "));
            body = "This project's agent settings " + scan_joined(parts, "; ");
        }
        const std::string title = std::string("Quelt: agent config ") + (changed ? "changed" : "is risky");
        // Cut by code points, so a long body does not end in the middle of a UTF-8 character.
        notify::show(title, support::cut_code_points(body, SCAN_NOTICE_MAX));
    } catch (...) {
    }
}

}  // namespace

// The digest covers the JSON array in the order given, so callers must pass the signals sorted for
// equal sets to match.
std::string signals_digest(const std::vector<std::string>& signals) {
    return support::sha256_hex(support::dump_json(support::Json(signals)));
}

// One marker per project root: the name ends in the first 16 hex digits, 64 bits, of the root's
// SHA-256. The same folder written as a different string gets a different marker.
std::string seen_config_marker(std::string_view root) {
    return (std::filesystem::path(paths::quelt_dir()) /
            (std::string(SEEN_CONFIG_PREFIX) + support::sha256_hex(root).substr(0, 16)))
        .string();
}

// Saving is a separate step from scanning. Until this is called the old marker stands, and the
// next scan compares with the old state again.
void SeenMarker::keep() const { write_marker(path, content); }

// Compares the project's present signals with its marker and queues one alert for what is new or
// gone. An empty result means there is nothing to save: no root, no marker path, or an unchanged
// digest. Otherwise the returned marker still has to be written with keep().
std::optional<SeenMarker> session_start_scan(const HookCall& call, Writer& write, const std::string& aid) {
    const std::string root = project_root(call);
    if (root.empty()) return std::nullopt;
    const ProjectSettings found = read_project_settings(root);
    std::vector<std::string> interesting;
    for (const std::string& signal : found.signals)  // a set: sorted by code point already
        if (contains(INTERESTING_KINDS, signal_kind(signal))) interesting.push_back(signal);
    const std::string digest = signals_digest(interesting);

    std::string marker;
    try {
        marker = seen_config_marker(root);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const std::optional<Baseline> baseline = read_baseline(marker);
    // This is the usual quiet path: the same signals as last time end the scan before anything is
    // compared or written.
    if (baseline && baseline->hash == digest) return std::nullopt;
    support::Json content = support::Json::object();
    content["hash"] = digest;
    content["signals"] = interesting;
    SeenMarker seen{marker, support::dump_json(content)};

    std::vector<std::string> added;
    std::vector<std::string> removed;
    // A legacy marker counts as a first sight, not as a change, so the scan looks for risks and
    // does not report removals.
    const bool changed = baseline && !baseline->legacy;
    if (!changed) {
        // On a first sight the risk tokens are what matters, not the plain signals; a token
        // already listed in a legacy marker is left out.
        for (const auto& [token, text] : found.risks)
            if (!baseline || !baseline->signals.contains(token)) added.push_back(token);
    } else {
        const std::set<std::string> now(interesting.begin(), interesting.end());
        for (const std::string& signal : interesting)
            if (!baseline->signals.contains(signal)) added.push_back(signal);
        for (const std::string& signal : baseline->signals)
            if (!now.contains(signal)) removed.push_back(signal);
    }
    // Nothing to tell, but the marker is still returned, so a project without risks gets a
    // baseline for later scans.
    if (added.empty() && removed.empty()) return seen;

    SettingsRisks risks{root, digest, added, removed, {}};
    // Signals without a known risk stay in added but bring no reason, so why can be shorter than
    // added.
    for (const std::string& token : added)
        if (auto risk = found.risks.find(token); risk != found.risks.end()) risks.why.push_back(risk->second);
    queue_alert(write, settings_alert(aid, risks, changed, contracts::DateTime::now_utc()));
    show_scan_notice(changed, added, removed, found.risks);
    return seen;
}

}  // namespace quelt_local::hook
