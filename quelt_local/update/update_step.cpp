/*
 * Runs one background update step and keeps its memory in a single JSON object under one meta key
 * of the store. The step checks for a release, saves what it found, then installs or announces it,
 * merging the results into that object through save_state. The state returned by the first save
 * still carries the "failed" and "told" versions of earlier steps, and comparing them with the
 * latest version is what keeps a notice from being repeated. Whether to install unasked comes from
 * mode, which asks the settings first and the rule pack second.
 */
#include "quelt_local/update/update_step.h"

#include <chrono>
#include <ctime>

#include "quelt_local/config/config.h"
#include "quelt_local/rules/rules_pack.h"
#include "support/text.h"

namespace quelt_local::update {

namespace {

constexpr std::string_view STATE_KEY = "update";

std::string utc_now() {
    std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    // The literal Z holds only because gmtime_r filled the parts in UTC; a local-time call here
    // would mislabel the stamp.
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

std::string cut(std::string_view text) { return support::cut_code_points(text, ERROR_KEEP); }

std::string announcement(const std::string& method, bool automatic, const std::string& latest) {
    std::string head = "Quelt Local " + latest + " is available. ";
    if (method == "brew") return head + "Run `brew upgrade quelt` to update.";
    if (method == "windows")
        return head + "To update, run `" + std::string(INSTALL_COMMAND_WINDOWS) + "` in PowerShell again.";
    // scheduled gets here with automatic updates on and the "installer" method only when the
    // release is not marked signed, so the text says why it was not installed by itself.
    if (automatic) return head + "Run `quelt update` to install it (automatic updates install signed releases only).";
    return head + "Run `quelt update`, or turn on automatic updates in your Quelt dashboard (Settings).";
}

std::string text_or_empty(const support::Json& object, std::string_view key) {
    const support::Json* value = support::find_member(object, key);
    return value && value->is_string() ? value->get<std::string>() : "";
}

}  // namespace

std::string mode() {
    std::string setting;
    try {
        setting = config::load().auto_update;
    } catch (const config::ConfigError&) {
        // A failed load leaves the same empty setting as an unset one, so the rule pack decides
        // instead of the step failing.
        setting.clear();
    }
    if (setting == "on" || setting == "off") return setting;
    std::shared_ptr<const rules::Pack> pack = rules::load_pack();
    if (pack && pack->updates && pack->updates->is_object()) {
        const support::Json* automatic = support::find_member(*pack->updates, "auto");
        // Only a JSON true turns updates on; a text "true", a 1, a missing member or no pack at
        // all ends in "off".
        if (automatic && automatic->is_boolean() && automatic->get<bool>()) return "on";
    }
    return "off";
}

std::string auto_words() {
    std::string words = mode();
    if (words == "on" && PUBLIC_KEY.empty()) return std::string(AUTO_WAITING);
    return words;
}

support::Json state(store::Store& st) {
    std::optional<std::string> stored = st.meta(std::string(STATE_KEY));
    if (!stored || stored->empty()) return support::Json::object();
    try {
        support::Json value = support::parse_json(*stored);
        return value.is_object() ? value : support::Json::object();
    } catch (const support::JsonError&) {
        return support::Json::object();
    }
}

support::Json save_state(store::Store& st, const StateFields& fields) {
    support::Json merged = state(st);
    // Fields not named keep their stored value. An empty optional writes null instead of removing
    // the key, and text_or_empty later reads that null as "".
    for (const auto& [name, value] : fields) merged[name] = value ? support::Json(*value) : support::Json(nullptr);
    merged["at"] = utc_now();
    support::JsonDumpOptions options;
    options.sort_keys = true;
    st.set_meta(std::string(STATE_KEY), support::dump_json(merged, options));
    return merged;
}

StepOperations default_operations() {
    return StepOperations{[] { return check(); }, [](const ReleaseInfo& info) { return apply(info); },
                          [] { return update_method(); }, [] { return mode(); }};
}

support::Json scheduled(store::Store& st, const Show& show, const Log& log, const StepOperations& operations) {
    ReleaseInfo info;
    try {
        info = operations.check();
    } catch (const std::exception& failure) {
        // The stored error starts with the exception's kind, the returned one is the bare message.
        // "latest", "told" and "failed" stay as they were, so a failed check does not cause an old
        // announcement to be repeated.
        save_state(st, {{"error", cut(kind_name(failure) + ": " + failure.what())}});
        return support::Json{{"error", cut(failure.what())}};
    }
    // Keep this result: it is the state from before this step's install or announcement, with any
    // earlier error cleared.
    support::Json before = save_state(st, {{"latest", info.latest}, {"current", info.current}, {"error", std::nullopt}});
    if (!info.newer) return support::Json{{"latest", info.latest}, {"up_to_date", true}};

    std::string method = operations.update_method();
    bool automatic = operations.mode() == "on";
    if (method == "installer" && automatic && info.is_signed == true) {
        InstallResult result;
        try {
            result = operations.apply(info);
        } catch (const UpdateError& failure) {
            std::string message = failure.what();
            save_state(st, {{"failed", info.latest}, {"error", cut(message)}});
            // Compares with the state read before this failure was saved. The first failure of a
            // version is shown; when a later step fails on the same version again, it is only
            // logged.
            if (text_or_empty(before, "failed") != info.latest)
                show("Quelt Local could not update", message + ". Still on " + info.current + ".");
            log("update to " + info.latest + " failed: " + message);
            return support::Json{{"error", message}};
        }
        save_state(st, {{"updated_to", result.to}, {"updated_from", result.from}, {"failed", std::nullopt}});
        show("Quelt Local updated",
             "Quelt Local " + result.to + " is installed and running (was " + result.from + ").");
        std::string line = "updated from " + result.from + " to " + result.to;
        if (!result.kept.empty()) line += "; kept other files in " + result.kept;
        log(line);
        return support::Json{{"updated", result.to}, {"restart", true}};
    }
    // A "source" install gets no announcement, and neither does a version already told; the result
    // then lacks "told".
    if (text_or_empty(before, "told") == info.latest || method == "source")
        return support::Json{{"latest", info.latest}, {"available", true}};
    show("Quelt Local update available", announcement(method, automatic, info.latest));
    // Saved after show returns, so an exception from show leaves the version unannounced and the
    // next step tries again.
    save_state(st, {{"told", info.latest}});
    return support::Json{{"latest", info.latest}, {"available", true}, {"told", true}};
}

}  // namespace quelt_local::update
