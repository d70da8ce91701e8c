#pragma once
// The user's settings: the records Config, LLMConfig, SubagentLimits and
// ProtectedPath with their defaults, the checking of the settings document
// (from_dict) and the settings file local.yaml in the data folder (load, save).
//
// A Config built with no arguments is the complete default setting, which is
// what a missing settings file means. The model's API key is a secret: a
// record's printed form shows it masked.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quelt_local/base/records.h"
#include "quelt_local/config/config_value.h"
#include "support/errors.h"

namespace quelt_local::config {

// ---- Fixed tables ------------------------------------------------------------------

inline constexpr std::array<std::string_view, 3> MODES = {"observe", "ask", "block"};
inline constexpr std::array<std::string_view, 9> CATEGORIES = {
    "repo_file", "outside_repo_file", "credential",      "cloud_cli",   "infra_ci",
    "destructive", "package_install", "egress",        "agent_config"};
inline constexpr std::array<std::string_view, 2> PROTECTED_MODES = {"ask", "block"};
inline constexpr std::array<std::string_view, 4> SUBAGENT_EFFECTS = {"off", "alert", "ask", "block"};
inline constexpr std::int64_t MAX_BUDGET_MS = 5000;
inline constexpr std::int64_t MAX_LLM_TIMEOUT_MS = 10000;
// The most of local.yaml that is read: every hook call reads the file before
// its budget starts, so a larger file counts as one that can't be read.
inline constexpr std::size_t MAX_SETTINGS_BYTES = 1024 * 1024;
inline constexpr std::string_view DEFAULT_LLM_MODEL = "claude-haiku-4-5-20251001";

// The ten comment lines written in front of the settings document.
extern const std::string_view HEADER;

// A settings file that can't be read or parsed (named by its path), or a
// refused value (named by its key path, such as llm.timeout_ms or protected[2].mode).
class ConfigError : public support::ValueError {
public:
    using support::ValueError::ValueError;
};

// ---- Records ---------------------------------------------------------------------------

// The optional second opinion of a language model.
struct LLMConfig {
    QUELT_RECORD(LLMConfig)

    std::string api_key;  // secret: the user's own key; non-empty turns the second opinion on
    std::string model = std::string(DEFAULT_LLM_MODEL);
    std::int64_t timeout_ms = 1500;

    // True when an API key is set (not trimmed: any non-empty text counts).
    bool enabled() const { return !api_key.empty(); }

    static constexpr auto fields() {
        return std::tuple{records::field("api_key", &LLMConfig::api_key, {.secret = true}),
                          records::field("model", &LLMConfig::model),
                          records::field("timeout_ms", &LLMConfig::timeout_ms)};
    }
};

// Limits on spawning subagents.
struct SubagentLimits {
    QUELT_RECORD(SubagentLimits)

    std::string effect = "alert";                   // one of SUBAGENT_EFFECTS
    std::optional<std::int64_t> max_depth = 3;      // absent: no limit
    std::optional<std::int64_t> max_live = 40;      // absent: no limit
    std::vector<std::string> allowed_types;         // when not empty, the only types allowed
    std::vector<std::string> denied_types;          // types that always trip

    // effect, max_depth, max_live, allowed_types, denied_types (an absent limit as null).
    Value to_dict() const;

    static constexpr auto fields() {
        return std::tuple{records::field("effect", &SubagentLimits::effect),
                          records::field("max_depth", &SubagentLimits::max_depth),
                          records::field("max_live", &SubagentLimits::max_live),
                          records::field("allowed_types", &SubagentLimits::allowed_types),
                          records::field("denied_types", &SubagentLimits::denied_types)};
    }
};

// One protected path glob.
struct ProtectedPath {
    QUELT_RECORD(ProtectedPath)

    std::string path;           // the protected files, a path glob such as "matters/x/**"
    std::string mode = "ask";   // one of PROTECTED_MODES
    std::string reason;         // the user's reason, shown with the decision

    explicit ProtectedPath(std::string path_glob, std::string path_mode = "ask", std::string path_reason = "")
        : path(std::move(path_glob)), mode(std::move(path_mode)), reason(std::move(path_reason)) {}

    // path, mode, then reason only when not empty.
    Value to_dict() const;

    static constexpr auto fields() {
        return std::tuple{records::field("path", &ProtectedPath::path),
                          records::field("mode", &ProtectedPath::mode),
                          records::field("reason", &ProtectedPath::reason)};
    }
};

// Per-category modes in file order.
using ModeMap = std::vector<std::pair<std::string, std::string>>;

// The validated settings of local.yaml.
struct Config {
    QUELT_RECORD(Config)

    std::string default_mode = "observe";  // mode of every category without an entry in `modes`
    ModeMap modes;                         // category -> mode
    bool fail_closed = false;              // a failing hook denies (while any_block())
    std::int64_t budget_ms = 300;          // time budget of one hook call
    std::string ask_fallback = "allow";    // "deny" or "allow": for agents that cannot ask
    std::vector<std::string> allow_hosts;
    std::vector<std::string> allow_paths;
    std::vector<std::string> allow_commands;
    std::vector<ProtectedPath> protected_paths;  // the key "protected" in the file
    std::vector<std::string> protected_exceptions;
    std::string aws_account;
    std::string aws_region;
    LLMConfig llm;
    std::string upload_earlier;  // "", "auto" or "off"
    std::string auto_update;     // "", "on" or "off" ("" is the dashboard's choice)
    bool share_task_titles = true;
    bool inventory = true;
    bool injection_taint = true;
    SubagentLimits subagents;
    std::int64_t retain_days = 90;  // 0 keeps everything

    // The entry of `modes` for `category`, else default_mode.
    std::string mode_for(std::string_view category) const;
    // True when default_mode or any entry of `modes` is "block".
    bool any_block() const;
    // True when every category is in observe mode (the default: nothing is asked or refused by mode).
    bool observes_only() const;
    // Sets the mode of `category`: an existing entry keeps its place.
    void set_mode(std::string_view category, std::string_view mode);
    // The plain map written to the settings file, in file order (fresh copies).
    Value to_dict() const;

    static constexpr auto fields() {
        return std::tuple{records::field("default_mode", &Config::default_mode),
                          records::field("modes", &Config::modes),
                          records::field("fail_closed", &Config::fail_closed),
                          records::field("budget_ms", &Config::budget_ms),
                          records::field("ask_fallback", &Config::ask_fallback),
                          records::field("allow_hosts", &Config::allow_hosts),
                          records::field("allow_paths", &Config::allow_paths),
                          records::field("allow_commands", &Config::allow_commands),
                          records::field("protected", &Config::protected_paths),
                          records::field("protected_exceptions", &Config::protected_exceptions),
                          records::field("aws_account", &Config::aws_account),
                          records::field("aws_region", &Config::aws_region),
                          records::field("llm", &Config::llm),
                          records::field("upload_earlier", &Config::upload_earlier),
                          records::field("auto_update", &Config::auto_update),
                          records::field("share_task_titles", &Config::share_task_titles),
                          records::field("inventory", &Config::inventory),
                          records::field("injection_taint", &Config::injection_taint),
                          records::field("subagents", &Config::subagents),
                          records::field("retain_days", &Config::retain_days)};
    }
};

// ---- Validation -------------------------------------------------------------------------

// One value of the settings that can't be used, and what applies instead.
struct SettingProblem {
    std::string key;      // its key path: default_mode, modes.egress, protected[2].mode
    std::string message;  // what is wrong, naming the key, the value and what is accepted
    std::string instead;  // what applies instead: "the default, observe, applies"
    std::size_t line = 0;  // its line in local.yaml (from 1); 0 when not known

    // "<message>; <instead>".
    std::string text() const;
};

// The settings with every usable value applied, and the values that could not be.
struct CheckedSettings {
    Config config;
    std::vector<SettingProblem> problems;
};

// Checks the settings document key by key: a refused value is recorded (in
// the order of the keys in the file's layout, see render) and its key keeps
// its default, while every other key applies; a protected entry with a
// refused mode or reason still protects its path (mode ask, no reason), and
// one whose path is unusable is left out. Unknown keys at the top level and in
// allow, aws and llm are ignored; in a protected entry and in subagents they
// are recorded. Throws ConfigError only when the document is not a mapping.
CheckedSettings check_dict(const Value& data);

// The strict form of check_dict: the Config when nothing is refused; otherwise
// ConfigError with the first refusal's message.
Config from_dict(const Value& data);

// ---- The settings file -------------------------------------------------------------------

// The settings in local.yaml, key by key (check_dict), with the refused values
// and their lines; the defaults when there is no file. Throws ConfigError
// "<path>: can't be read (...)", "<path>: not valid YAML (...)" or "<path>:
// local.yaml must be a mapping" when no key of the file can be read.
CheckedSettings load_checked();

// The settings of load_checked() without the list of refused values.
Config load();

// Writes `config` to local.yaml, replacing it whole and crash-safely, owner-only
// (mode 0600; a data folder it creates gets mode 0700). Throws
// std::filesystem::filesystem_error on file errors.
void save(const Config& config);

// Changes the settings file in one step against other processes: under an
// exclusive lock on local.yaml.lock in the data folder (folder and lock file
// created owner-only when missing) it loads the settings, lets `change` alter
// them, and writes them back when `change` returns true. Only the keys whose
// value changed are written (and of a list, only the entries added or taken
// out): the rest of the file's text, its comments, its layout and any value
// it refuses, stays as it is. `keys` names the key paths the change sets
// (such as default_mode or modes.egress): one of them that holds a refused
// value is written even when its new value equals the default it had taken.
// Every writer of local.yaml that starts from its current content goes
// through here, so that two changes made at the same time are both kept.
// Failures of load (ConfigError), of `change` and of writing reach the
// caller, and nothing is written then.
void update(const std::function<bool(Config&)>& change, const std::vector<std::string>& keys = {});

// Writes the default settings to local.yaml when nothing is there yet, deciding
// under the same lock as update(), so that a file another process writes
// meanwhile is never replaced. True when it wrote the file. Failures of the
// folder, the lock file and save reach the caller.
bool create_default();

// The text save() writes: the header and the YAML document of config.to_dict().
std::string render(const Config& config);

// Reads one YAML document (YAML 1.1 scalar typing, safe tags only). Throws
// ConfigError carrying the reader's own description (no path).
Value parse_yaml(std::string_view text);
// Writes a value as block-style YAML, keys in their order, ASCII only.
std::string emit_yaml(const Value& value);

// The settings text `text` (which reads as `before`) changed to say `after`:
// each top-level key whose value differs, or that `keys` names while it holds
// a refused value, is written anew in place (a mapping key by key, a list
// entry by entry); a new key is added at the end and a key back at its
// default that the file need not hold is taken out. The rest of the text stays
// byte for byte. Falls back to render(after) when the text's layout does not
// allow an edit in place (a document written in flow style). Throws
// ConfigError when `text` is not a settings document.
std::string edited_settings(const std::string& text, const Config& before, const Config& after,
                            const std::vector<std::string>& keys, const std::vector<SettingProblem>& problems);

}  // namespace quelt_local::config
