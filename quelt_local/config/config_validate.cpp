// Checking the settings document and turning it into a Config, key by key. A
// refused value is named by its key path (llm.timeout_ms, modes.egress,
// protected[2].mode), with the value and what is accepted, and its key keeps
// its default; every other key applies, so one broken value never takes the
// user's other settings (their protected paths above all) with it.

#include <algorithm>

#include "quelt_local/config/config.h"
#include "quelt_local/config/settings_text.h"
#include "support/text.h"

namespace quelt_local::config {

namespace {

// Builds the word list for the "must be one of" messages. The array's size is a template
// parameter, so the same function serves word tables of different lengths.
template <std::size_t N>
std::string joined(const std::array<std::string_view, N>& words) {
    std::string out;
    for (std::size_t i = 0; i < N; ++i) {
        if (i) out += ", ";
        out += words[i];
    }
    return out;
}

// The match is exact, case included, and a value that is not a string never matches. The kind is
// tested first, so as_string() is called on strings only.
template <std::size_t N>
bool is_member(const Value& value, const std::array<std::string_view, N>& words) {
    if (!value.is_string()) return false;
    return std::find(words.begin(), words.end(), value.as_string()) != words.end();
}

// Inside Checker::key the throw becomes a recorded problem; outside it, as for a document that is
// not a mapping, it reaches the caller. Being noreturn, it lets mode_of, bool_of and limit_of end
// without a return statement.
[[noreturn]] void refuse(const std::string& message) { throw ConfigError(message); }

// The most characters of a refused value shown in a message.
constexpr std::size_t SHOWN_VALUE = 60;

// " (got <value>)", the value's literal form cut to SHOWN_VALUE characters.
std::string got(const Value& value) {
    std::string shown = value.literal();
    // The cut leaves room for the three dots: 57 characters plus "..." make the 60 of SHOWN_VALUE.
    // Cutting by code point keeps a multi-byte character from being split in the message.
    if (shown.size() > SHOWN_VALUE) shown = support::cut_code_points(shown, SHOWN_VALUE - 3) + "...";
    return " (got " + shown + ")";
}

bool is_blank(const std::string& text) { return support::trim(text).empty(); }

// Sort order for unknown keys: by kind first, then by value (strings by code
// point, which is the byte order of UTF-8).
bool key_before(const Value& left, const Value& right) {
    // Booleans, integers and floats share one rank so that they compare with each other as
    // numbers. Keys null, true, 7 and "x" sort in that order, with ranks 0, 1, 1 and 2.
    auto rank = [](const Value& value) {
        switch (value.kind()) {
            case Value::Kind::Null: return 0;
            case Value::Kind::Bool:
            case Value::Kind::Int:
            case Value::Kind::Float: return 1;
            case Value::Kind::String: return 2;
            default: return 3;
        }
    };
    if (rank(left) != rank(right)) return rank(left) < rank(right);
    if (rank(left) == 1) {
        auto number = [](const Value& value) {
            if (value.is_bool()) return value.as_bool() ? 1.0L : 0.0L;
            if (value.is_int()) return static_cast<long double>(value.as_int());
            return static_cast<long double>(value.as_float());
        };
        // A tie is possible here: true counts as 1, so neither true nor the key 1 comes before the
        // other, and first_unknown_key keeps the one it met first.
        return number(left) < number(right);
    }
    return left.text() < right.text();
}

// The first unknown key of `map` in sorted order, if any.
const Value* first_unknown_key(const Value& map, std::initializer_list<std::string_view> known) {
    const Value* first = nullptr;
    for (const Value& key : map.keys()) {
        // A key that is not a string is unknown whatever it says. With the unknown keys "zeta" and
        // 5, the result is 5, since numbers rank before strings. Callers get one key per mapping
        // however many are unknown, and the choice does not hang on the order they were written
        // in, ties aside.
        bool is_known = key.is_string() && std::find(known.begin(), known.end(), key.as_string()) != known.end();
        if (!is_known && (!first || key_before(key, *first))) first = &key;
    }
    return first;
}

// Goes by the kind of the value, not its amount: a float or a quoted number is refused even if it
// spells a whole number. Callers rely on this before they call as_int().
bool is_whole_number(const Value& value) { return value.is_int(); }

std::string mode_of(const Value& value, const std::string& where) {
    // Booleans are caught before the word test, which would refuse them too but only with the
    // general message. This one tells the user why an unquoted off or on did not arrive as a word.
    if (value.is_bool()) {
        bool truth = value.as_bool();
        refuse(where + " must be one of " + joined(MODES) + "; YAML reads a bare " +
               (truth ? "on/yes/true" : "off/no/false") + " as " + (truth ? "True" : "False") +
               ". There is no off mode: use observe to only record (and quote any word YAML might read as a "
               "boolean)");
    }
    if (is_member(value, MODES)) return value.as_string();
    refuse(where + " must be one of " + joined(MODES) + got(value));
}

std::vector<std::string> strings_of(const Value* value, const std::string& where) {
    std::vector<std::string> result;
    // An absent key and an explicit null both mean an empty list. Any other value that is not a
    // list is refused, a single string included.
    if (!value || value->is_null()) return result;
    if (!value->is_list()) refuse(where + " must be a list of strings" + got(*value));
    // One item of the wrong kind refuses the whole list: the throw comes before the caller assigns
    // its field, so [a, 5] leaves the default in place, not a list holding just a.
    for (const Value& item : value->items()) {
        if (!item.is_string()) refuse(where + " must be a list of strings" + got(item));
    }
    for (const Value& item : value->items()) {
        // Blank items are dropped without a problem being recorded. The others are kept as
        // written, with any spaces around them.
        if (!is_blank(item.as_string())) result.push_back(item.as_string());
    }
    return result;
}

// The map is static because section_of returns a reference to it, which has to stay valid after
// that call ends.
const Value& empty_map() {
    static const Value empty = Value::map();
    return empty;
}

// Absent and null both read as false, so this suits only settings for which false is the right
// answer to silence. Settings that default to true test the value themselves.
bool bool_of(const Value* value, const std::string& where) {
    if (!value || value->is_null()) return false;
    if (value->is_bool()) return value->as_bool();
    refuse(where + " must be true or false" + got(*value));
}

// Checks one key at a time: a key whose check refuses its value is recorded
// with what applies instead, and the check goes on with the next key.
class Checker {
public:
    // Only a reference is kept, so the vector must outlive the Checker.
    explicit Checker(std::vector<SettingProblem>& problems) : problems_(problems) {}

    // Runs the check at once. A check must assign its Config field only after the value has been
    // accepted, so that a refusal leaves the default that `instead` describes. Only ConfigError is
    // caught; other exceptions pass through to the caller.
    template <typename Check>
    void key(const std::string& key, std::string instead, Check check) {
        try {
            check();
        } catch (const ConfigError& refusal) {
            // No line number is given, since only values are known here. checked_text later looks
            // up the line from the key for problems whose line is 0, so the key has to be the
            // setting's path in the document.
            problems_.push_back({key, refusal.what(), std::move(instead)});
        }
    }

    // Records a problem without a throw, for places that carry on with the same value, such as a
    // protected entry that keeps its path although its mode was refused.
    void note(std::string key, std::string message, std::string instead) {
        problems_.push_back({std::move(key), std::move(message), std::move(instead)});
    }

private:
    std::vector<SettingProblem>& problems_;
};

// A section (allow, aws, llm): a mapping, or a false value for an empty one.
const Value& section_of(const Value& data, const std::string& key, Checker& checker) {
    // The result is a mapping in every case, so callers can use find() on it without further
    // checks. Absent, null and false give the empty map silently; another value that is not a
    // mapping gives it with a problem.
    const Value* value = data.find(key);
    if (!value || !value->truthy()) return empty_map();
    if (value->is_map()) return *value;
    checker.note(key, key + " must be a mapping" + got(*value), "every " + key + " setting takes its default");
    return empty_map();
}

// One entry of `protected`; none when it has no usable path. A refused mode,
// reason or extra key is recorded and the entry still protects its path.
std::optional<ProtectedPath> protected_entry(const Value& given, const std::string& where, Checker& checker) {
    // Works on a copy, so that a message can still show the entry as given. A plain string becomes
    // a mapping with only a path and then goes through the same checks as a full entry.
    Value entry = given;
    if (entry.is_string()) {
        Value map = Value::map();
        map.set("path", entry);
        entry = map;
    }
    if (!entry.is_map()) {
        checker.note(where, where + " must be a path glob or a mapping with path, mode and reason" + got(given),
                     "this entry is left out");
        return std::nullopt;
    }
    if (const Value* unknown = first_unknown_key(entry, {"path", "glob", "mode", "reason"})) {
        checker.note(where, where + ": unknown key " + unknown->literal() + "; expected path, mode, reason",
                     "the key is ignored");
    }
    // "glob" is a second name for "path", looked at only when "path" is absent. An entry with a
    // blank path and a good glob is therefore left out.
    const Value* path = entry.find("path");
    if (!path) path = entry.find("glob");
    if (!path || !path->is_string() || is_blank(path->as_string())) {
        checker.note(where + ".path", where + ".path must be a non-empty path glob" + (path ? got(*path) : ""),
                     "this entry is left out");
        return std::nullopt;
    }
    // This stands unless a valid mode replaces it. A mode that is present but null is not a member
    // of PROTECTED_MODES, so it is recorded and the path is still protected with ask.
    std::string mode = "ask";
    if (const Value* value = entry.find("mode")) {
        if (is_member(*value, PROTECTED_MODES)) {
            mode = value->as_string();
        } else {
            checker.note(where + ".mode",
                         where + ".mode must be one of " + joined(PROTECTED_MODES) + got(*value),
                         "the path is protected with mode ask");
        }
    }
    std::string reason;
    if (const Value* value = entry.find("reason"); value && value->truthy()) {
        if (value->is_string()) {
            reason = support::trim(value->as_string());
        } else {
            checker.note(where + ".reason", where + ".reason must be text" + got(*value),
                         "the path is protected without a reason");
        }
    }
    // The path cannot be empty after trimming, because a blank one was turned away above.
    return ProtectedPath(support::trim(path->as_string()), mode, reason);
}

// Records its own problems and does not throw for a bad value, so a broken entry costs only itself
// and the entries around it stay in force.
std::vector<ProtectedPath> protected_of(const Value* value, Checker& checker) {
    std::vector<ProtectedPath> result;
    if (!value || value->is_null()) return result;
    if (value->is_string()) {
        // One glob written without the list: kept, so that the path stays protected.
        checker.note("protected",
                     "protected must be a list of path globs, or of {path, mode, reason} mappings" + got(*value),
                     "it is read as a list of that one path");
        // A blank string gets a second problem, for protected[0].path, and adds no entry.
        if (std::optional<ProtectedPath> entry = protected_entry(*value, "protected[0]", checker))
            result.push_back(std::move(*entry));
        return result;
    }
    // Unlike a section such as allow, a false value is reported here; only an absent key or null
    // passes silently as an empty list.
    if (!value->is_list()) {
        checker.note("protected",
                     "protected must be a list of path globs, or of {path, mode, reason} mappings" + got(*value),
                     "no path is protected by it");
        return result;
    }
    for (std::size_t index = 0; index < value->items().size(); ++index) {
        // The index counts entries as written, not as kept. If entry 1 is left out, the next is
        // still reported as protected[2] though it becomes the second element of the result.
        const std::string where = "protected[" + std::to_string(index) + "]";
        if (std::optional<ProtectedPath> entry = protected_entry(value->items()[index], where, checker))
            result.push_back(std::move(*entry));
    }
    return result;
}

// An empty optional means no limit, which is different from an absent key. For max_depth, no key
// gives 3, null or false gives no limit, 5 gives 5, and 0 is refused, which leaves the field's
// default. The fallback passed in has to agree with the number in the caller's `instead` text.
std::optional<std::int64_t> limit_of(const Value& limits, const std::string& key, std::int64_t fallback) {
    const Value* value = limits.find(key);
    if (!value) return fallback;
    if (value->is_null() || (value->is_bool() && !value->as_bool())) return std::nullopt;
    if (is_whole_number(*value) && value->as_int() >= 1) return value->as_int();
    refuse("subagents." + key + " must be a whole number of at least 1, or null for no limit" + got(*value));
}

SubagentLimits subagents_of(const Value* value, Checker& checker) {
    SubagentLimits limits;
    if (!value || value->is_null()) return limits;
    if (!value->is_map()) {
        checker.note("subagents",
                     "subagents must be a mapping (effect, max_depth, max_live, allowed_types, denied_types)" +
                         got(*value),
                     "the default limits apply");
        return limits;
    }
    if (const Value* unknown =
            first_unknown_key(*value, {"effect", "max_depth", "max_live", "allowed_types", "denied_types"})) {
        checker.note("subagents",
                     "subagents: unknown key " + unknown->literal() +
                         "; expected effect, max_depth, max_live, allowed_types, denied_types",
                     "the key is ignored");
    }
    // Each key has its own check from here on, so a bad effect does not undo a good max_depth.
    checker.key("subagents.effect", "the default, alert, applies", [&] {
        if (const Value* effect = value->find("effect")) {
            // YAML reads a bare off as false, so false is turned back into the word before the
            // member test. True is not translated and is refused, as is null.
            Value word = effect->is_bool() && !effect->as_bool() ? Value::string("off") : *effect;
            if (!is_member(word, SUBAGENT_EFFECTS)) {
                refuse("subagents.effect must be one of " + joined(SUBAGENT_EFFECTS) + got(word));
            }
            limits.effect = word.as_string();
        }
    });
    checker.key("subagents.max_depth", "the default, 3, applies",
                [&] { limits.max_depth = limit_of(*value, "max_depth", 3); });
    checker.key("subagents.max_live", "the default, 40, applies",
                [&] { limits.max_live = limit_of(*value, "max_live", 40); });
    checker.key("subagents.allowed_types", "no type is singled out as allowed", [&] {
        limits.allowed_types = strings_of(value->find("allowed_types"), "subagents.allowed_types");
    });
    checker.key("subagents.denied_types", "no type is denied", [&] {
        limits.denied_types = strings_of(value->find("denied_types"), "subagents.denied_types");
    });
    return limits;
}

// An absent key or a false value: empty text; otherwise the text form.
std::string text_or_empty(const Value& section, std::string_view key) {
    // The value's kind is not checked: a number is taken in its text form. The settings read this
    // way (aws.region, llm.api_key, llm.model) thus never record a problem.
    const Value* value = section.find(key);
    if (!value || !value->truthy()) return "";
    return value->text();
}

// The AWS account: a bare number keeps the digits as written (an account such
// as 012345670123 would otherwise read as an octal number and lose them).
std::string account_of(const Value& section) {
    const Value* value = section.find("account");
    if (!value || !value->truthy()) return "";
    // An integer without source text falls through to text(), which gives its value as a number.
    if (value->is_int() && !value->source().empty()) return value->source();
    return value->text();
}

// A word setting that YAML may have read as a boolean.
std::string word_of(const Value& data, std::string_view key, std::string_view when_true, std::string_view when_false) {
    const Value* value = data.find(key);
    // The boolean test must come before the truthy test. A bare off arrives as false, and the next
    // line would take it for an absent key and return "" where "off" was written.
    if (value && value->is_bool()) return std::string(value->as_bool() ? when_true : when_false);
    if (!value || !value->truthy()) return "";
    return value->text();
}

}  // namespace

// Joins the two halves into one sentence, such as "budget_ms must be a positive integer (got 0);
// the default, 300, applies".
std::string SettingProblem::text() const { return message + "; " + instead; }

// Reads a single list item by the rules check_dict applies to the whole list; an empty result
// means that a load would not keep the item. For protected the problems are thrown away, so an
// entry with a bad mode still comes back, with mode ask.
std::optional<Value> read_list_entry(std::string_view key_path, const Value& item) {
    if (key_path == "protected") {
        std::vector<SettingProblem> ignored;
        Checker checker(ignored);
        std::optional<ProtectedPath> entry = protected_entry(item, "protected[0]", checker);
        return entry ? std::optional<Value>(entry->to_dict()) : std::nullopt;
    }
    constexpr std::string_view TEXT_LISTS[] = {"protected_exceptions", "allow.hosts", "allow.paths", "allow.commands",
                                               "subagents.allowed_types", "subagents.denied_types"};
    if (std::find(std::begin(TEXT_LISTS), std::end(TEXT_LISTS), key_path) == std::end(TEXT_LISTS)) return std::nullopt;
    if (!item.is_string() || is_blank(item.as_string())) return std::nullopt;
    // Hosts alone are lower-cased, as in check_dict. The two places must change together, or an
    // entry read here would differ from the same entry after a load.
    return Value::string(key_path == "allow.hosts" ? support::lower(item.as_string()) : item.as_string());
}

// Throws only when the document itself is not a mapping. Refused keys end up in problems, in the
// order of the checks below and not of the file, while config starts out with its defaults and is
// changed field by field.
CheckedSettings check_dict(const Value& data) {
    if (!data.is_map()) refuse("local.yaml must be a mapping");
    CheckedSettings checked;
    Config& config = checked.config;
    Checker checker(checked.problems);

    checker.key("default_mode", "the default, observe, applies", [&] {
        if (const Value* value = data.find("default_mode")) config.default_mode = mode_of(*value, "default_mode");
    });

    if (const Value* modes = data.find("modes"); modes && modes->truthy()) {
        if (!modes->is_map()) {
            checker.note("modes", "modes must be a mapping of category to mode" + got(*modes),
                         "every category follows default_mode");
        } else {
            // Each category is checked by itself, so a misspelt category or a refused mode leaves
            // the others applied. mode_of runs before set_mode is entered, so a refused value
            // stores nothing.
            for (std::size_t i = 0; i < modes->size(); ++i) {
                const Value& key = modes->key_at(i);
                if (!is_member(key, CATEGORIES)) {
                    checker.note("modes." + key.text(),
                                 "unknown category " + key.literal() + "; expected one of " + joined(CATEGORIES),
                                 "it is ignored");
                    continue;
                }
                const std::string where = "modes." + key.as_string();
                checker.key(where, "that category follows default_mode", [&] {
                    config.set_mode(key.as_string(), mode_of(modes->value_at(i), where));
                });
            }
        }
    }

    checker.key("fail_closed", "the default, false, applies",
                [&] { config.fail_closed = bool_of(data.find("fail_closed"), "fail_closed"); });

    checker.key("budget_ms", "the default, 300, applies", [&] {
        if (const Value* value = data.find("budget_ms")) {
            if (!is_whole_number(*value) || value->as_int() <= 0)
                refuse("budget_ms must be a positive integer" + got(*value));
            // A value above MAX_BUDGET_MS is lowered to it without a problem; only zero, negative
            // and non-integer values are refused.
            config.budget_ms = std::min(value->as_int(), MAX_BUDGET_MS);
        }
    });

    checker.key("ask_fallback", "the default, allow, applies", [&] {
        if (const Value* value = data.find("ask_fallback")) {
            if (!value->is_string() || (value->as_string() != "deny" && value->as_string() != "allow")) {
                refuse("ask_fallback must be deny or allow" + got(*value));
            }
            config.ask_fallback = value->as_string();
        }
    });

    const Value& allow = section_of(data, "allow", checker);
    checker.key("allow.hosts", "no host is allowed by it", [&] {
        config.allow_hosts = strings_of(allow.find("hosts"), "allow.hosts");
        for (std::string& host : config.allow_hosts) host = support::lower(host);
    });
    checker.key("allow.paths", "no path is allowed by it",
                [&] { config.allow_paths = strings_of(allow.find("paths"), "allow.paths"); });
    checker.key("allow.commands", "no command is allowed by it",
                [&] { config.allow_commands = strings_of(allow.find("commands"), "allow.commands"); });

    // Called outside checker.key because it records problems itself. A throw would lose the
    // entries that were already accepted.
    config.protected_paths = protected_of(data.find("protected"), checker);
    checker.key("protected_exceptions", "no exception to the protected paths applies", [&] {
        config.protected_exceptions = strings_of(data.find("protected_exceptions"), "protected_exceptions");
    });

    const Value& aws = section_of(data, "aws", checker);
    config.aws_account = account_of(aws);
    config.aws_region = text_or_empty(aws, "region");

    const Value& llm = section_of(data, "llm", checker);
    checker.key("llm.timeout_ms", "the default, 1500, applies", [&] {
        // A null or false timeout keeps the default silently, whereas budget_ms refuses both.
        if (const Value* value = llm.find("timeout_ms"); value && value->truthy()) {
            if (!is_whole_number(*value) || value->as_int() <= 0)
                refuse("llm.timeout_ms must be a positive integer" + got(*value));
            config.llm.timeout_ms = std::min(value->as_int(), MAX_LLM_TIMEOUT_MS);
        }
    });
    config.llm.api_key = text_or_empty(llm, "api_key");
    std::string model = text_or_empty(llm, "model");
    config.llm.model = model.empty() ? std::string(DEFAULT_LLM_MODEL) : model;

    checker.key("upload_earlier", "it counts as not chosen yet", [&] {
        // A bare on or yes arrives as true and counts as auto; a bare off counts as off. An empty
        // word means that no choice was made, so it passes the check and is stored as it is.
        const std::string word = word_of(data, "upload_earlier", "auto", "off");
        if (!word.empty() && word != "auto" && word != "off")
            refuse("upload_earlier must be auto or off" + got(*data.find("upload_earlier")));
        config.upload_earlier = word;
    });

    checker.key("auto_update", "your account's choice on the dashboard applies", [&] {
        std::string word = word_of(data, "auto_update", "on", "off");
        if (!word.empty() && word != "on" && word != "off" && word != "dashboard")
            refuse("auto_update must be on, off or dashboard" + got(*data.find("auto_update")));
        // "dashboard" is stored as the empty text, the same as an absent key, so later code sees
        // one value for both.
        config.auto_update = word == "dashboard" ? "" : word;
    });

    if (const Value* value = data.find("task_titles")) {
        // What the person meant is unknown: nothing is shared until it is fixed.
        config.share_task_titles = false;
        // The field was set to false before this check, so a refusal leaves false and not the
        // default, the reverse of the other keys. An explicit null also gives false, without a
        // problem.
        checker.key("task_titles", "task titles are not shared until it is fixed",
                    [&] { config.share_task_titles = bool_of(value, "task_titles"); });
    } else if (const Value* older = data.find("share_task_titles")) {
        // The older key is still checked, but sharing then stays on.
        checker.key("share_task_titles", "the default, true, applies", [&] { bool_of(older, "share_task_titles"); });
    }

    // Member pointers let one check serve both fields, which must both be bool.
    for (const auto& [key, field] : {std::pair{"inventory", &Config::inventory},
                                     std::pair{"injection_taint", &Config::injection_taint}}) {
        checker.key(key, "the default, true, applies", [&] {
            if (const Value* value = data.find(key)) {
                // bool_of would turn null into false and switch the feature off silently. Here
                // null is refused and the default, true, stays.
                if (!value->is_bool()) refuse(std::string(key) + " must be true or false" + got(*value));
                config.*field = value->as_bool();
            }
        });
    }

    config.subagents = subagents_of(data.find("subagents"), checker);

    checker.key("retain_days", "the default, 90, applies", [&] {
        if (const Value* value = data.find("retain_days")) {
            // Zero is accepted here, unlike in budget_ms, because it has a meaning of its own.
            if (!is_whole_number(*value) || value->as_int() < 0)
                refuse("retain_days must be a whole number of days (0 keeps everything)" + got(*value));
            config.retain_days = value->as_int();
        }
    });
    return checked;
}

// The strict form of check_dict: a single problem makes it throw, so the caller gets a Config only
// when nothing was refused. The error carries the first problem's message without its `instead`
// part, as no default is applied in that case.
Config from_dict(const Value& data) {
    CheckedSettings checked = check_dict(data);
    if (!checked.problems.empty()) refuse(checked.problems.front().message);
    return std::move(checked.config);
}

}  // namespace quelt_local::config
