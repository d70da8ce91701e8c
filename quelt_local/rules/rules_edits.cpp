/*
 * Works out in memory the text a file would hold after an edit tool's call, given its current
 * text. edit_result chooses by tool name: Write supplies the whole text, Edit and MultiEdit go
 * through replace_text, and apply_patch goes to patch_result, which finds the section for the file
 * and passes an update's hunks to updated. The outcome is a text, a deletion, or opaque where the
 * result can't be worked out from the input.
 */
#include "quelt_local/rules/rules_edits.h"

#include <algorithm>
#include <vector>

#include "quelt_local/call/hook_call.h"
#include "support/json.h"
#include "support/json_box.h"
#include "support/text.h"

namespace quelt_local::rules {

namespace {

using support::Json;

// An edit value read as text: a missing or empty value (null, false, zero,
// "") is the empty text; a value of another kind is in its text form.
std::string edit_text(const Json& input, std::string_view key) {
    const Json* value = support::find_member(input, key);
    if (value == nullptr || !support::is_truthy(*value)) return "";
    return value->is_string() ? value->get<std::string>() : support::python_str(*value);
}

bool edit_flag(const Json& input, std::string_view key) {
    const Json* value = support::find_member(input, key);
    return value != nullptr && support::is_truthy(*value);
}

// A missing "old_string" reads as empty, which replace_text answers with the text unchanged.
std::string apply_edit(std::string_view text, const Json& edit) {
    return replace_text(text, edit_text(edit, "old_string"), edit_text(edit, "new_string"),
                        edit_flag(edit, "replace_all"));
}

// A path for comparison with a patch section's: slashes forward, case-folded.
std::string comparable_path(std::string_view path) {
    std::string out = support::casefold(path);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

// The section path less its leading "/", "./" and "../" pieces.
std::string_view without_leading_dots(std::string_view path) {
    // Loops because the pieces can be mixed: "./../src/a.cpp" loses "./", then "../", and leaves
    // "src/a.cpp".
    while (true) {
        if (path.starts_with("/")) {
            path.remove_prefix(1);
        } else if (path.starts_with("./")) {
            path.remove_prefix(2);
        } else if (path.starts_with("../")) {
            path.remove_prefix(3);
        } else {
            return path;
        }
    }
}

// Both paths must already be in comparable_path form. A section path may be relative, so it also
// matches as the tail of the file's path, but only at a folder boundary: "src/a.cpp" names
// "/work/src/a.cpp" and not "/work/xsrc/a.cpp". The size test comes first so that the index of the
// "/" can't fall below zero.
bool section_names(std::string_view section_path, std::string_view file) {
    if (section_path.empty()) return false;
    if (section_path == file) return true;
    const std::string_view tail = without_leading_dots(section_path);
    return !tail.empty() && file.size() > tail.size() && file.ends_with(tail) &&
           file[file.size() - tail.size() - 1] == '/';
}

std::string joined_lines(const std::vector<std::string_view>& lines) {
    std::string out;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        if (index > 0) out += '\n';
        out += lines[index];
    }
    return out;
}

// Applies an update section's hunks one after another. Lines before the first "@@" form a hunk of
// their own, the text after "@@" is not used, and lines with no known marker are passed over.
FutureText updated(const std::vector<std::string>& body, std::string_view current) {
    std::vector<std::vector<std::string_view>> hunks(1);
    static const std::string EMPTY_CONTEXT = " ";
    for (const std::string& line : body) {
        if (line.starts_with("@@")) {
            hunks.emplace_back();
        } else if (line.starts_with(' ') || line.starts_with('-') || line.starts_with('+')) {
            hunks.back().push_back(line);
        } else if (line.empty()) {
            hunks.back().push_back(EMPTY_CONTEXT);
        }
    }
    std::string running(current);
    for (const std::vector<std::string_view>& hunk : hunks) {
        if (hunk.empty()) continue;
        // Context lines go to both sides: " a", "-b", "+c" gives the old text "a\nb" and the new
        // text "a\nc". Each stored line has at least its marker, so front() is valid.
        std::vector<std::string_view> old_lines;
        std::vector<std::string_view> new_lines;
        for (const std::string_view line : hunk) {
            if (line.front() != '+') old_lines.push_back(line.substr(1));
            if (line.front() != '-') new_lines.push_back(line.substr(1));
        }
        const std::string old_text = joined_lines(old_lines);
        const std::size_t found = running.find(old_text);
        // One hunk that doesn't fit makes the whole result opaque, and the hunks already applied
        // are dropped. Each search runs over the text as the earlier hunks left it.
        if (found == std::string::npos) return FutureText::opaque();
        running.replace(found, old_text.size(), joined_lines(new_lines));
    }
    return FutureText::text(std::move(running));
}

}  // namespace

std::string replace_text(std::string_view text, std::string_view old, std::string_view replacement, bool every) {
    // An empty `old` would be found at every position without moving `copied` on, so with `every`
    // the loop below would not end.
    if (old.empty()) return std::string(text);
    std::string out;
    std::size_t copied = 0;
    // The search goes on behind the replaced piece, so the replacement is not searched itself.
    // With `every`, "aaa" with "aa" replaced by "b" becomes "ba"; without it, only the first match
    // is replaced.
    for (std::size_t found = text.find(old); found != std::string_view::npos; found = text.find(old, copied)) {
        out += text.substr(copied, found - copied);
        out += replacement;
        copied = found + old.size();
        if (!every) break;
    }
    out += text.substr(copied);
    return out;
}

// The first section that names the file decides the result; later sections for the same file are
// not read.
FutureText patch_result(std::string_view patch, std::string_view path, std::string_view current) {
    const std::vector<std::string> lines = support::split_lines(patch);
    const std::string file = comparable_path(path);
    for (std::size_t index = 0; index < lines.size(); ++index) {
        const std::string& line = lines[index];
        const std::size_t colon = line.find(':');
        // Headers without a colon, such as "*** Begin Patch", name no file and are skipped.
        if (!line.starts_with("*** ") || colon == std::string::npos) continue;
        const std::string section_path = comparable_path(support::trim(std::string_view(line).substr(colon + 1)));
        if (!section_names(section_path, file)) continue;

        const std::string_view kind = std::string_view(line).substr(0, colon);
        std::vector<std::string> body;
        for (std::size_t at = index + 1; at < lines.size() && !lines[at].starts_with("*** "); ++at) {
            body.push_back(lines[at]);
        }
        const std::size_t next = index + 1 + body.size();
        // The body stops at any "*** " line, so a move line right after the header leaves the body
        // empty. It is tested before the kinds, or such an update would pass as leaving the text
        // unchanged.
        if (next < lines.size() && lines[next].starts_with("*** Move to:")) return FutureText::opaque();
        if (kind == "*** Delete File") return FutureText::deleted();
        if (kind == "*** Add File") {
            std::string text;
            for (const std::string& added : body) {
                if (added.starts_with('+')) text.append(added, 1).append("\n");
            }
            // Each added line ends with a line feed, and a section without "+" lines gives a
            // single line feed rather than an empty text.
            return FutureText::text(text.empty() ? std::string("\n") : text);
        }
        if (kind == "*** Update File") return updated(body, current);
        return FutureText::opaque();
    }
    // No section names this file, so the patch leaves its text as it is.
    return FutureText::text(std::string(current));
}

FutureText edit_result(const hook::HookCall& call, std::string_view path, std::string_view current) {
    static const Json NO_INPUT = Json::object();
    // Input that is not an object is read as an empty one: Write and MultiEdit then turn out
    // opaque, while Edit and apply_patch leave the text unchanged.
    const Json& input = call.tool_input && call.tool_input->is_object() ? *call.tool_input : NO_INPUT;
    if (call.tool == "Write") {
        const Json* content = support::find_member(input, "content");
        if (content == nullptr || !content->is_string()) return FutureText::opaque();
        return FutureText::text(content->get<std::string>());
    }
    if (call.tool == "Edit") return FutureText::text(apply_edit(current, input));
    if (call.tool == "MultiEdit") {
        const Json* edits = support::find_member(input, "edits");
        if (edits == nullptr || !edits->is_array()) return FutureText::opaque();
        // Each edit works on the result of the one before, so their order matters. An entry that
        // is not an object makes the whole result opaque.
        std::string running(current);
        for (const Json& edit : *edits) {
            if (!edit.is_object()) return FutureText::opaque();
            running = apply_edit(running, edit);
        }
        return FutureText::text(std::move(running));
    }
    if (call.tool == "apply_patch") {
        std::string patch;
        // The first of these members with a non-empty text is taken as the patch.
        for (const std::string_view key : {"command", "input", "patch"}) {
            patch = edit_text(input, key);
            if (!patch.empty()) break;
        }
        return patch_result(patch, path, current);
    }
    return FutureText::opaque();
}

}  // namespace quelt_local::rules
