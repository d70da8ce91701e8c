/*
 * Shows and changes the modes, the title sharing and two upload and update choices from the
 * terminal. A command without a value prints the present state; one with a value edits the
 * settings inside a callback given to config::update, or through the account module for earlier
 * uploads. Confirmations are printed after the save has returned, and a config::ConfigError caught
 * around a change becomes one line and exit code 1. Wrong usage gives 2.
 */
#include "quelt_local/cli/settings_cli.h"

#include <algorithm>
#include <filesystem>

#include "quelt_local/account/earlier.h"
#include "quelt_local/base/paths.h"
#include "quelt_local/cli/cli.h"
#include "quelt_local/cli/status_cli.h"
#include "quelt_local/config/config.h"
#include "quelt_local/store/store.h"
#include "quelt_local/update/update_step.h"
#include "support/numbers.h"
#include "support/text.h"

namespace quelt_local::cli {

namespace {

constexpr std::string_view TITLES_ON =
    "Task titles are shared from your next task: the kind of request you made (words like \"Fix. Push.\" or "
    "\"Diagnose.\" from a fixed list), so your dashboard can say what each session was asked to do. Nothing you type "
    "is sent: your prompts never leave this computer. `quelt share-titles off` stops.";
constexpr std::string_view TITLES_OFF = "Task titles are not shared. Your dashboard describes sessions by what they did.";
constexpr std::string_view SETTINGS_USAGE[] = {"usage: quelt settings upload_earlier auto|off",
                                               "       quelt settings auto_update on|off|dashboard"};

void settings_line(std::string_view line) { write_stdout(std::string(line) + "\n"); }

// Returns the exit code too, so that a catch block can end its command with a single return.
int config_error(const config::ConfigError& error) {
    settings_line(std::string("config error: ") + error.what());
    return 1;
}

// A line when automatic updates are on but cannot happen yet.
void auto_waiting() {
    if (update::auto_words() == update::AUTO_WAITING) {
        settings_line("  automatic updates " + std::string(update::AUTO_WAITING));
    }
}

// The comparison is exact: "destructive" matches a category of that spelling, "Destructive" does
// not.
bool has_mode(std::string_view category) {
    return std::find(config::CATEGORIES.begin(), config::CATEGORIES.end(), category) != config::CATEGORIES.end();
}

int set_auto_update(const std::string& value) {
    try {
        config::update(
            [&](config::Config& settings) {
                // Following the dashboard is stored as an empty string; cmd_settings turns an
                // empty value back into the word "dashboard" when it shows it. Both places must
                // keep to the same convention.
                settings.auto_update = value == "dashboard" ? "" : value;
                return true;
            },
            {"auto_update"});
    } catch (const config::ConfigError& error) {
        return config_error(error);
    }
    // Prints the word the user typed, not the stored form, so `dashboard` is confirmed as
    // "auto_update = dashboard".
    settings_line("auto_update = " + value);
    auto_waiting();
    return 0;
}

// Saves the choice first and then, for `auto`, takes up the events already in the local log. With
// `off`, or without a log, the saved setting is the whole effect.
int set_upload_earlier(const std::string& value) {
    try {
        account::earlier::set_setting(value);
    } catch (const config::ConfigError& error) {
        return config_error(error);
    }
    settings_line("upload_earlier = " + value);
    // The local log is never created here.
    if (value != "auto" || !paths::local_log_exists()) return 0;
    std::int64_t adopted = 0;
    {
        // The inner block ends the store's lifetime before the result is printed; the count is
        // declared outside so that it outlives it.
        store::Store store;
        adopted = account::earlier::adopt(store);
    }
    // Nothing is said when no earlier event was taken up; the setting has been confirmed above
    // either way.
    if (adopted > 0) {
        settings_line("Uploading " + support::with_commas(adopted) +
                      " earlier event(s) recorded while signed out (within a minute).");
    }
    return 0;
}

}  // namespace

// `quelt mode` alone: the modes in effect, then how to change them.
int show_modes() {
    config::Config settings;
    try {
        settings = config::load();
    } catch (const config::ConfigError& error) {
        return config_error(error);
    }
    for (const std::string& line : mode_lines(settings)) settings_line(line);
    settings_line("");
    settings_line("Choose with `quelt mode observe|ask|block` for every category, or add one category's name: "
                  "`quelt mode block destructive`.");
    return 0;
}

int cmd_mode(const ParsedArgs& args) {
    const std::optional<std::string> chosen = args.text("mode");
    if (!chosen) return show_modes();
    const std::string mode = *chosen;
    const std::string word = args.text("category_word").value_or("");
    std::string category = args.text("category").value_or("");
    // The category can come as a bare word or as an option. Giving the same one twice is accepted;
    // two different ones stop here with 2, before the settings are touched.
    if (!word.empty() && !category.empty() && word != category) {
        write_stderr("quelt mode: give one category: " + support::quoted(word) + " or " + support::quoted(category) +
                     "\n");
        return 2;
    }
    // After this line `category` holds whichever form was given, and empty means every category.
    if (category.empty()) category = word;
    std::string line;
    int code = 0;
    try {
        // The callback reports back through `line` and `code`, which it captures by reference;
        // they are read after config::update returns.
        config::update([&](config::Config& settings) {
            if (category.empty()) {
                settings.default_mode = mode;
                // An entry left in the list would still count as that category's own mode, and
                // "Every category" would not be true.
                settings.modes.clear();
                line = "Every category: " + mode;
                return true;
            }
            // Refused before any field is changed. The message goes into `line` and is printed by
            // the same call as a confirmation, while `code` makes the command end with 1.
            if (!has_mode(category)) {
                line = "Unknown category " + support::quoted(category) + ". Choose from: ";
                for (std::size_t at = 0; at < config::CATEGORIES.size(); ++at) {
                    line += (at ? ", " : "") + std::string(config::CATEGORIES[at]);
                }
                code = 1;
                return false;
            }
            // An existing entry is overwritten in place, so repeating the command for one category
            // does not add a second entry for it.
            auto entry = std::find_if(settings.modes.begin(), settings.modes.end(),
                                      [&](const auto& pair) { return pair.first == category; });
            if (entry != settings.modes.end()) {
                entry->second = mode;
            } else {
                settings.modes.emplace_back(category, mode);
            }
            line = category + ": " + mode;
            // The key list follows the branch taken above: both whole keys when every category is
            // set, or one nested key such as "modes.destructive" for a single category.
            return true;
        }, category.empty() ? std::vector<std::string>{"default_mode", "modes"} : std::vector<std::string>{"modes." + category});
    } catch (const config::ConfigError& error) {
        return config_error(error);
    }
    // Confirmed once saved, so a failed save never leaves a confirmation on screen.
    settings_line(line);
    return code;
}

int cmd_share_titles(const ParsedArgs& args) {
    const std::optional<std::string> state = args.text("state");
    try {
        // Without a state the command just reads. The load sits inside the same try, so a settings
        // file that can't be loaded ends in the same message as a failed change.
        if (!state) {
            settings_line(config::load().share_task_titles ? "Task titles: shared (the default)"
                                                           : "Task titles: not shared");
            return 0;
        }
        config::update(
            [&](config::Config& settings) {
                // Any word other than "on" switches sharing off; the message below makes the same
                // comparison, so the two agree.
                settings.share_task_titles = *state == "on";
                return true;
            },
            {"task_titles", "share_task_titles"});
    } catch (const config::ConfigError& error) {
        return config_error(error);
    }
    settings_line(*state == "on" ? TITLES_ON : TITLES_OFF);
    return 0;
}

int cmd_settings(const ParsedArgs& args) {
    const std::optional<std::string> key = args.text("key");
    const std::optional<std::string> value = args.text("value");
    if (!key) {
        // Stays empty when the load fails, which the lines below show as "dashboard", and the
        // command still returns 0.
        std::string auto_update;
        try {
            auto_update = config::load().auto_update;
        } catch (const config::ConfigError&) {
            // Shown as the defaults.
        }
        const std::string upload_earlier = account::earlier::setting();
        settings_line("upload_earlier = " + (upload_earlier.empty() ? "off (not asked yet)" : upload_earlier));
        settings_line("auto_update = " +
                      (auto_update.empty() ? std::string("dashboard (follows your account setting)") : auto_update));
        auto_waiting();
        return 0;
    }
    // The accepted words are checked here because the setters store what they are given. A known
    // key with a missing or unknown value falls through to the usage text and 2.
    if (*key == "auto_update" && value && (*value == "on" || *value == "off" || *value == "dashboard")) {
        return set_auto_update(*value);
    }
    if (*key == "upload_earlier" && value && (*value == "auto" || *value == "off")) return set_upload_earlier(*value);
    for (std::string_view line : SETTINGS_USAGE) write_stderr(std::string(line) + "\n");
    return 2;
}

}  // namespace quelt_local::cli
