// `quelt rules export [file]` and `quelt rules import <file> [--replace]`:
// the live rules as one JSON document, and such a document (or a bare list
// of rules) taken back in as added, changed and, with --replace, deleted
// rules, saved like any other change made at the terminal.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "contracts/user_rules.h"
#include "quelt_local/cli/rules_cli.h"
#include "quelt_local/user_rules/rules_file.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/text.h"

namespace quelt_local::rules_cli {

namespace {

// The members of a rule that an export writes.
constexpr std::string_view EXPORTED_KEYS[] = {"id",    "name",    "effect", "agents", "kind",
                                              "verbs", "targets", "force",  "source", "unless_asked"};
// The members by which an import tells a changed rule from an unchanged one.
constexpr std::string_view COMPARED_KEYS[] = {"name",  "effect",  "agents", "kind",
                                              "verbs", "targets", "force",  "unless_asked"};

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

struct ImportGroup {
    std::string_view label;  // padded to 7 columns before the row
    std::vector<Json> rules;
};

std::string text_id(const Json& rule) {
    const Json* id = support::find_member(rule, "id");
    return id != nullptr && id->is_string() ? id->get<std::string>() : std::string();
}

bool is_marker(const Json& rule) {
    const Json* deleted = support::find_member(rule, "deleted");
    return deleted != nullptr && deleted->is_boolean() && deleted->get<bool>();
}

// The rules list of an import file, validated; support::ValueError with the
// text that follows "Not imported: ".
Json imported_rules(const std::string& file) {
    errno = 0;
    std::optional<support::BoundedRead> content = support::read_regular_file(file, user_rules::MAX_RULES_FILE_BYTES);
    if (!content) {
        int error = errno;
        throw support::ValueError(file + ": " + (error != 0 ? std::strerror(error) : "not a regular file"));
    }
    if (content->over)
        throw support::ValueError(file + ": larger than " + std::to_string(user_rules::MAX_RULES_FILE_BYTES) +
                                  " bytes");
    if (!support::is_valid_utf8(content->bytes)) throw support::ValueError(file + ": not UTF-8 text");
    // The JSON reader would skip a byte-order mark; a rules document never has one.
    if (content->bytes.starts_with(BYTE_ORDER_MARK))
        throw support::ValueError("Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)");
    Json document = support::parse_json(content->bytes);
    if (document.is_object()) {
        const Json* rules = support::find_member(document, "rules");
        document = rules != nullptr ? *rules : Json(nullptr);
    }
    return contracts::user_rules::validate_rules(document);
}

// The rule as the import saves it: the file's rule without its bookkeeping,
// `rev` as given, stamped.
Json taken_in(const Json& rule, const Json& rev) {
    Json copy = rule;
    copy.erase("updated_at");
    copy.erase("updated_via");
    copy["rev"] = rev;
    return stamp(copy);
}

// The rule as validation writes it; as it stands when validation refuses it.
Json normal_form(const Json& rule) {
    try {
        return contracts::user_rules::validate_rule(rule);
    } catch (const support::ValueError&) {
        return rule;
    }
}

Json rev_of(const Json& stored) {
    const Json* rev = support::find_member(stored, "rev");
    return rev != nullptr ? *rev : Json(0);
}

}  // namespace

Json core(const Json& rule) {
    Json compared = Json::object();
    for (std::string_view key : COMPARED_KEYS) {
        const Json* value = support::find_member(rule, key);
        compared[std::string(key)] = value != nullptr ? *value : Json(nullptr);
    }
    return compared;
}

std::string export_text(const std::vector<Json>& rules) {
    Json exported = Json::array();
    for (const Json& rule : live(rules)) {
        Json kept = Json::object();
        for (std::string_view key : EXPORTED_KEYS)
            if (const Json* value = support::find_member(rule, key)) kept[std::string(key)] = *value;
        exported.push_back(std::move(kept));
    }
    Json document = Json::object();
    document["format"] = user_rules::FORMAT;
    document["rules"] = std::move(exported);
    return support::dump_json(document, {.indent = 2, .ensure_ascii = true, .sort_keys = true}) + "\n";
}

int export_rules(const cli::ParsedArgs& args) {
    std::vector<Json> rules = live(read_rules());
    std::string text = export_text(rules);
    std::string file = args.text("file").value_or("");
    if (file.empty()) {
        cli::write_stdout(text);
        return 0;
    }
    // Written in place, as the user named it; a failed write may leave it partial.
    errno = 0;
    std::FILE* stream = std::fopen(file.c_str(), "w");
    if (stream == nullptr) {
        out("Not exported: " + file + ": " + std::strerror(errno));
        return 1;
    }
    bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
    int error = errno;
    if (std::fclose(stream) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written) {
        out("Not exported: " + file + ": " + std::strerror(error != 0 ? error : EIO));
        return 1;
    }
    out("Wrote " + std::to_string(rules.size()) + " rule(s) to " + file + ".");
    return 0;
}

int import_rules(const cli::ParsedArgs& args) {
    const std::string file = args.text("file").value_or("");
    Json validated;
    try {
        validated = imported_rules(file);
    } catch (const support::ValueError& error) {
        // Every refusal names the file, a fault of its content too.
        const std::string what = error.what();
        out("Not imported: " + (what.starts_with(file + ": ") ? what : file + ": " + what));
        return 1;
    }
    std::vector<Json> from_file;
    std::set<std::string> file_ids;
    for (const Json& rule : validated) {
        if (is_marker(rule)) continue;
        from_file.push_back(rule);
        file_ids.insert(text_id(rule));
    }

    // Stored rules are compared in their normal form, so that a hand-edited
    // rule that leaves out a default (no verbs) is the same rule.
    std::map<std::string, Json> stored_live;
    std::vector<Json> stored = read_rules();
    for (const Json& rule : live(stored)) stored_live.emplace(text_id(rule), normal_form(rule));

    ImportGroup added{"add", {}}, changed{"change", {}}, deleted{"delete", {}};
    for (const Json& rule : from_file) {
        auto match = stored_live.find(text_id(rule));
        if (match == stored_live.end()) {
            added.rules.push_back(rule);
        } else if (core(rule) != core(match->second)) {
            changed.rules.push_back(rule);
        }
    }
    if (args.flag("replace")) {
        for (const Json& rule : live(stored))
            if (!file_ids.contains(text_id(rule))) deleted.rules.push_back(rule);
    }

    for (const ImportGroup* group : {&added, &changed, &deleted}) {
        for (const Json& rule : group->rules) {
            out(padded(group->label, 7) + row(rule));
            if (group != &deleted) out(std::string(7, ' ') + contracts::user_rules::describe(rule));
        }
    }
    if (added.rules.empty() && changed.rules.empty() && deleted.rules.empty()) {
        out("Nothing to change: you already have these rules.");
        return 0;
    }
    if (!confirm("Apply (" + std::to_string(added.rules.size()) + " new, " + std::to_string(changed.rules.size()) +
                     " changed, " + std::to_string(deleted.rules.size()) + " deleted)?",
                 args.flag("yes"), "Not imported")) {
        return 1;
    }

    std::map<std::string, const Json*> incoming;
    for (const ImportGroup* group : {&added, &changed})
        for (const Json& rule : group->rules) incoming[text_id(rule)] = &rule;
    std::set<std::string> leaving;
    for (const Json& rule : deleted.rules) leaving.insert(text_id(rule));

    save([&](const std::vector<Json>& current) {
        user_rules::RuleChange change;
        std::set<std::string> placed;
        for (const Json& entry : current) {
            const std::string id = text_id(entry);
            if (!is_marker(entry) && leaving.contains(id)) continue;
            auto match = incoming.find(id);
            // A changed rule, or a new one whose deletion marker is still stored, takes the
            // entry's place and revision.
            if (match != incoming.end() && !placed.contains(id)) {
                change.rules.push_back(taken_in(*match->second, rev_of(entry)));
                placed.insert(id);
                continue;
            }
            change.rules.push_back(entry);
        }
        for (const Json& rule : added.rules)
            if (!placed.contains(text_id(rule))) change.rules.push_back(taken_in(rule, 0));
        return change;
    });
    out("Imported.");
    return 0;
}

}  // namespace quelt_local::rules_cli
