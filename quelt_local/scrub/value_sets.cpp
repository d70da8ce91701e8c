#include "quelt_local/scrub/value_sets.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "quelt_local/base/input_limits.h"
#include "quelt_local/base/paths.h"
#include "quelt_local/resources/model.h"
#include "quelt_local/scrub/command_walk.h"
#include "quelt_local/scrub/words.h"
#include "support/deadline.h"
#include "support/json.h"
#include "support/text.h"

namespace quelt_local::scrub {
namespace {

// Values are walked this many at a time between two looks at the deadline.
constexpr std::size_t VALUES_PER_CHECKPOINT = 256;

bool long_enough(std::string_view text) { return support::code_point_length(text) >= MIN_VALUE; }

TextSet long_ones(const TextSet& texts) {
    TextSet kept;
    for (const std::string& text : texts) {
        if (long_enough(text)) kept.insert(text);
    }
    return kept;
}

// Empty as the tool input reads it: absent, null, false, zero, "", [] or {}.
bool is_empty(const support::Json* value) { return value == nullptr || !support::is_truthy(*value); }

bool is_shell_tool_name(std::string_view tool) {
    return std::find(std::begin(SHELL_TOOL_NAMES), std::end(SHELL_TOOL_NAMES), tool) != std::end(SHELL_TOOL_NAMES);
}

std::string home_folder() {
    std::string home;
    try {
        home = paths::home_dir();
    } catch (const std::exception&) {
    }
    return home.empty() ? std::string("~") : home;
}

// A text longer than the checks read gives the values of its first
// INPUT_SCAN_MAX characters only: nothing past them is ever kept or looked for.
void add_text(const std::string& whole, std::string_view key, ValueSets& sets) {
    const std::string text(input_head(whole));
    if (!long_enough(text)) return;
    sets.values.insert(text);
    for (std::string& piece : split_at_separators(text, FREE_TEXT_SEPARATORS)) {
        if (long_enough(piece) && !is_plain_word(piece)) sets.values.insert(std::move(piece));
    }
    if (secretish(key)) sets.secrets.insert(text);
}

}  // namespace

ValueSets input_values(const support::Json& tool_input) {
    ValueSets sets;
    // (value, the key it stands under); a list passes its key on to its items.
    std::vector<std::pair<const support::Json*, std::string_view>> pending{{&tool_input, ""}};
    std::size_t walked = 0;
    while (!pending.empty()) {
        if (++walked % VALUES_PER_CHECKPOINT == 0) support::checkpoint();
        const auto [value, key] = pending.back();
        pending.pop_back();
        if (value->is_string()) {
            add_text(value->get_ref<const std::string&>(), key, sets);
        } else if (value->is_object()) {
            // Pushed in reverse so that entries are walked in their order.
            for (auto entry = value->rbegin(); entry != value->rend(); ++entry) {
                pending.emplace_back(&entry.value(), std::string_view(entry.key()));
            }
        } else if (value->is_array()) {
            for (auto item = value->rbegin(); item != value->rend(); ++item) pending.emplace_back(&*item, key);
        }
    }
    return sets;
}

TextSet text_secrets(std::string_view text) {
    Found found{"", ""};
    found.secret_pairs(input_head(text));
    return long_ones(found.secrets);
}

namespace {

// The pieces of a line between separators that are not plain words, as values.
void add_pieces(std::string_view command, Found& found) {
    for (std::string& piece : split_at_separators(command, COMMAND_SEPARATORS)) {
        if (!found.plain(piece)) found.values.insert(std::move(piece));
    }
}

ValueSets long_sets(const Found& found) {
    ValueSets sets{long_ones(found.values), long_ones(found.secrets), {}};
    for (const std::string& path : long_ones(found.paths)) {
        if (!found.secrets.contains(path)) sets.paths.insert(path);
    }
    return sets;
}

}  // namespace

ValueSets command_values_full(std::string_view command, std::string_view cwd, std::string_view home) {
    Found found{std::string(cwd), std::string(home)};
    try {
        collect(command, found);
    } catch (const std::exception&) {
        // What the walk found stays; the rest of the line is taken piece by piece.
        add_pieces(command, found);
    }
    return long_sets(found);
}

ValueSets reading_values(const resources::ShellReading& reading, std::string_view cwd, std::string_view home) {
    Found found{std::string(cwd), std::string(home)};
    bool pieces = !reading.whole;
    try {
        pieces = collect_reading(reading, found) || pieces;
    } catch (const std::exception&) {
        pieces = true;
    }
    // A line not read to the end, or whose stages leave words out, is also taken piece by piece.
    if (pieces) add_pieces(support::cut_code_points(reading.command, resources::PARSE_MAX), found);
    return long_sets(found);
}

ValueSets values_and_paths(const hook::HookCall& call) {
    static const support::Json NO_INPUT = support::Json::object();
    const support::Json& input =
        call.tool_input.has_value() && call.tool_input->is_object() ? *call.tool_input : NO_INPUT;

    support::Json command;  // null: none
    if (!call.command.empty()) {
        command = call.command;
    } else if (const support::Json* entry = support::find_member(input, "command"); !is_empty(entry)) {
        command = *entry;
    } else if (const support::Json* other = support::find_member(input, "cmd"); other != nullptr) {
        command = *other;
    }

    const bool shell_call = command.is_string() && (is_shell_tool_name(call.tool) || call.hook == SHELL_HOOK) &&
                            !support::trim(command.get_ref<const std::string&>()).empty();
    if (shell_call) {
        // The line the walker read is taken from its reading; the text is read here only when no walker read it.
        const std::string& text = command.get_ref<const std::string&>();
        const resources::ShellReading* reading = call.reading_of(text);
        ValueSets sets = reading ? reading_values(*reading, call.cwd, home_folder())
                                 : command_values_full(text, call.cwd, home_folder());
        support::Json rest = support::Json::object();
        for (auto entry = input.begin(); entry != input.end(); ++entry) {
            if (entry.key() != "command" && entry.key() != "cmd") rest[entry.key()] = entry.value();
        }
        ValueSets more = input_values(rest);
        sets.values.merge(more.values);
        sets.secrets.merge(more.secrets);
        return sets;
    }
    if (!is_empty(&input)) return input_values(input);
    if (command.is_string()) {
        support::Json wrapped = support::Json::object();
        wrapped["command"] = command;
        return input_values(wrapped);
    }
    return {};
}

}  // namespace quelt_local::scrub
