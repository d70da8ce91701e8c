// Upload forms of a tool call: its summary and resource addresses scrubbed of
// its literal values, the work-tree files a shell call changed, and the
// call's project root.
#include <exception>
#include <filesystem>
#include <system_error>

#include "quelt_local/hook/recording.h"
#include "quelt_local/resources/git_repository.h"
#include "quelt_local/scrub/scrub_line.h"
#include "quelt_local/scrub/tidy.h"
#include "quelt_local/scrub/words.h"
#include "quelt_local/summary/call_summary.h"
#include "quelt_local/summary/sentence.h"
#include "quelt_local/summary/work_tree.h"
#include "support/errors.h"
#include "support/json.h"
#include "support/text.h"

namespace quelt_local::hook {

namespace {

// True when something (a dangling link included) is at `path` on this computer.
bool something_at(const std::string& path) {
    // The error_code form keeps a failed lookup from throwing, and symlink_status looks at the
    // link itself, so a link whose target is gone still counts.
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

// The upload forms made last and still alive; each knows the ones made before it.
UploadForms* newest_forms = nullptr;

}  // namespace

// Worked out on first use and then shared by the address forms, the summary and call_secrets. The
// reference lives as long as this object; a throw leaves values_ unset, so the next caller tries
// again.
const scrub::ValueSets& UploadForms::values() {
    if (!values_) values_ = scrub::values_and_paths(*call_);
    return *values_;
}

// Keeps pointers to the call and settings, not copies, so both must outlive this object. It puts
// itself at the head of the list that call_secrets searches.
UploadForms::UploadForms(const HookCall& call, const config::Config* cfg)
    : call_(&call), cfg_(cfg), previous_(newest_forms) {
    newest_forms = this;
}

UploadForms::~UploadForms() {
    // Walks the links rather than the objects, so the head and a middle entry come out the same
    // way: with C, B, A in the list, destroying B points C at A.
    for (UploadForms** link = &newest_forms; *link != nullptr; link = &(*link)->previous_) {
        if (*link == this) {
            *link = previous_;
            break;
        }
    }
}

// Matches the call by address, not by content: a copy of the call finds no forms here and has its
// values worked out afresh.
scrub::TextSet call_secrets(const HookCall& call) {
    for (UploadForms* forms = newest_forms; forms != nullptr; forms = forms->previous_) {
        if (forms->call_ == &call) return forms->values().secrets;
    }
    return scrub::values_and_paths(call).secrets;
}

std::vector<std::string> UploadForms::places() const {
    std::vector<std::string> places;
    for (const resources::Action& action : call_->actions) {
        if (action.kind != "mcp") continue;
        if (const std::vector<std::string>* named = action.detail.texts("places"))
            places.insert(places.end(), named->begin(), named->end());
    }
    return places;
}

std::optional<std::string> UploadForms::resource(const std::optional<std::string>& resource, std::string_view verb) {
    if (!resource || resource->empty()) return resource;
    // The flag is part of the key because writes and deletes skip the guessed-name pass below, so
    // one address can have two forms. All other verbs share one entry.
    const std::pair<std::string, bool> key{*resource, verb == "write" || verb == "delete"};
    if (const auto known = resources_.find(key); known != resources_.end()) return known->second;
    try {
        const scrub::ValueSets& sets = values();
        const std::set<std::string> secrets = scrub::shortest(sets.secrets, *resource);
        std::string result = scrub::scrub(*resource, secrets, secrets);
        if (!result.empty() && support::starts_with(result, "file:") && verb != "write" && verb != "delete") {
            // The local path starts at the first slash: "file:box/home/a.txt" gives "/home/a.txt".
            // Without a slash the path stays empty and the existence check is skipped.
            const std::size_t slash = result.find('/');
            const std::string path = slash == std::string::npos ? "" : "/" + result.substr(slash + 1);
            if (!path.empty() && !something_at(path)) {
                // A file that is not there may be a name the agent guessed: its
                // values that look like names go too.
                std::vector<std::string_view> guessed;
                for (const std::string& value : sets.values) {
                    // Only values with a slash or a dot count as names: "notes.txt" may go, while
                    // "notes" and "-o.txt" are passed over here.
                    if (support::starts_with(value, "-") || value.find_first_of("/.") == std::string::npos) continue;
                    if (!sets.paths.contains(value)) guessed.push_back(value);
                }
                const std::set<std::string> found = scrub::shortest(guessed, result);
                result = scrub::scrub(result, found, found);
            }
        }
        resources_.emplace(key, result);
        return result;
    } catch (const std::exception&) {
        return resource;
    }
}

const std::optional<std::string>& UploadForms::plain_summary() {
    // Two layers of optional: the outer one says whether the summary was tried, the inner one
    // holds the text. A failure is stored as an inner none, so it is not tried again.
    if (!plain_) {
        try {
            plain_ = summary::for_call(*call_, context_for(call_->cwd, cfg_));
        } catch (const std::exception&) {
            plain_ = std::optional<std::string>();
        }
    }
    return *plain_;
}

std::optional<std::string> UploadForms::scrubbed(const std::optional<std::string>& text, std::size_t most) {
    if (!text) return std::nullopt;
    try {
        const scrub::ValueSets& sets = values();
        std::vector<std::string> keep;
        for (const resources::Action& action : call_->actions) {
            if (action.resource.empty()) continue;
            // Uses the address in its scrubbed form, so a secret inside the raw address is not
            // handed on as text to keep.
            if (std::optional<std::string> form = resource(action.resource, action.verb)) keep.push_back(*form);
        }
        for (std::string& place : places()) keep.push_back(std::move(place));
        // Clipping comes last: cutting first could leave part of a value that no longer matches
        // the whole one.
        return summary::clip(scrub::tidy(scrub::scrub(*text, sets.values, sets.secrets, keep)), most);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> UploadForms::summary() {
    if (!summary_) summary_ = scrubbed(plain_summary(), summary::MAX_SUMMARY);
    return *summary_;
}

// Works in two halves joined by the request id: before the call it returns the tree state to
// store, after it the count of changes and the same key with no value. It writes nothing itself; a
// stored state that does not parse throws to the caller.
FilesChanged files_changed(const HookCall& call, store::Store& store, std::string_view decision) {
    if (!call.request_id || call.request_id->empty() || (call.kind != PRE && call.kind != POST) ||
        !summary::changes_files(call))
        return {};
    const std::string key = std::string(summary::TREE_META) + *call.request_id;
    if (call.kind == PRE) {
        // A denied call is not meant to run, so there is no later state to compare with.
        if (decision == "deny") return {};
        const std::optional<std::vector<std::string>> state = summary::tree_state(call.cwd);
        if (!state) return {};
        return {std::nullopt, std::pair{key, std::optional<std::string>(support::dump_json(support::Json(*state)))}};
    }
    const std::optional<std::string> stored = store.meta(key);
    if (!stored) return {};
    const std::optional<std::vector<std::string>> now = summary::tree_state(call.cwd);
    // Without a present state there is no count, but the key is still returned so that the stored
    // state gets cleared.
    if (!now) return {std::nullopt, std::pair{key, std::optional<std::string>()}};
    const support::Json before = support::parse_json(*stored);
    if (!before.is_array()) throw support::ValueError("the kept work-tree state is not a JSON array");
    return {summary::changed_count(before.get<std::vector<std::string>>(), *now),
            std::pair{key, std::optional<std::string>()}};
}

void keep_tree_state(Writer& write, const std::pair<std::string, std::optional<std::string>>& meta) {
    write(&store::Store::set_meta, meta.first, meta.second);
    // Only a newly stored state can push the number of keys over the limit, so clearing one needs
    // no pruning.
    if (!meta.second) return;
    // Bounds the states left by calls whose second half never came. Comparing with substr takes
    // the prefix literally, where LIKE would read "_" as a wildcard; keys without the prefix are
    // untouched.
    write([](store::Store& store) {
        // Newest by insertion: a key stored again takes a new row.
        store.db.execute(
            "DELETE FROM meta WHERE substr(k, 1, ?1) = ?2 AND rowid NOT IN "
            "(SELECT rowid FROM meta WHERE substr(k, 1, ?1) = ?2 ORDER BY rowid DESC LIMIT ?3)",
            {static_cast<std::int64_t>(summary::TREE_META.size()), std::string(summary::TREE_META), TREE_KEYS_KEPT});
    });
}

std::string project_root(const HookCall& call) {
    // Only the first root counts when a call has several; the working folder stands in when it has
    // none. If no repository root is found, this base is the answer.
    const std::string base = call.roots.empty() ? call.cwd : call.roots.front();
    return resources::repo_root(base).value_or(base);
}

}  // namespace quelt_local::hook
