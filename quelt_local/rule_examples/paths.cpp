/*
 * Turns the path globs of a rule into example paths and into name variants for near misses. A glob
 * is split at "/", its wildcard segments are filled by fill_segment, and the pieces are joined
 * again with the leading "~" or "/" put back. The shape of the original target, not of the filled
 * path, decides whether a file name or a "docs/" parent is added. The letter-case and word helpers
 * both start from the last segment without wildcards. Nothing is kept between calls, and results
 * are owned strings.
 */
#include "quelt_local/rule_examples/paths.h"

#include <algorithm>
#include <vector>

#include "quelt_local/rule_examples/samples.h"
#include "support/text.h"

namespace quelt_local::rule_examples {

namespace {

bool has_letter(std::string_view text) {
    // The loop has no step of its own: decode_utf8 moves position past each character it reads.
    for (std::size_t position = 0; position < text.size();) {
        if (support::is_alpha(support::decode_utf8(text, position))) return true;
    }
    return false;
}

// The last segment of the target that is named and holds no wildcard.
std::optional<std::string> plain_name(std::string_view target) {
    const std::vector<std::string> segments = support::split(target, "/");
    const auto found = std::find_if(segments.rbegin(), segments.rend(), [](const std::string& segment) {
        return is_named(segment) && !has_wildcard(segment);
    });
    if (found == segments.rend()) return std::nullopt;
    return *found;
}

}  // namespace

std::string concrete_path(std::string_view target) {
    const bool home_lead = target.starts_with("~");
    std::string_view rest = home_lead ? target.substr(1) : target;
    if (rest.starts_with("**/")) {
        rest.remove_prefix(3);
    } else if (rest == "**") {
        return "src/app.ts";
    }
    std::vector<std::string> segments = support::split(rest, "/");
    if (!home_lead && target.starts_with("/")) segments.erase(segments.begin());

    const bool wild = has_wildcard(target);
    const bool ends_any = target.ends_with("/**");
    // The closing "**" is dropped here and remembered in ends_any, which later adds a file inside
    // the folder.
    if (ends_any && !segments.empty()) segments.pop_back();

    std::vector<std::string> names;
    for (std::size_t index = 0; index < segments.size(); ++index) {
        if (segments[index] == "**") continue;
        std::string name = fill_segment(segments[index], index + 1 < segments.size() || ends_any);
        if (!name.empty()) names.push_back(std::move(name));
    }
    std::string path = support::join(names, "/");

    const auto last_named = std::find_if(segments.rbegin(), segments.rend(), [](const std::string& segment) {
        return is_named(segment);
    });
    const std::string_view last = last_named == segments.rend() ? std::string_view() : std::string_view(*last_named);

    if (ends_any || (!wild && last.find('.') == std::string_view::npos)) {
        path = path.empty() ? std::string(SAMPLE_FILE) : path + "/" + std::string(SAMPLE_FILE);
    } else if (!wild && last.starts_with(".") && std::count(last.begin(), last.end(), '.') == 1 && last != ".env") {
        path += "/config";
    }
    if (target.starts_with("**/") && words_folder(segments, ends_any)) path = "docs/" + path;

    if (home_lead) return path.empty() ? "~" : "~/" + path;
    if (target.starts_with("/")) return "/" + path;
    return path;
}

bool words_folder(std::span<const std::string> segments, bool folder) {
    const auto first = std::find_if(segments.begin(), segments.end(), [](const std::string& segment) {
        return is_named(segment);
    });
    if (first == segments.end()) return false;
    const std::string& name = *first;
    std::size_t position = 0;
    if (!support::is_alpha(support::decode_utf8(name, position))) return false;
    if (name.find('.') != std::string::npos) return false;
    return folder || segments.size() > 1 || support::split_white_space(name).size() > 1;
}

std::optional<std::string> swap_case(std::string_view path, std::string_view target) {
    const std::optional<std::string> name = plain_name(target);
    if (!name || !has_letter(*name)) return std::nullopt;
    const std::size_t at = path.find(*name);
    if (at == std::string_view::npos) return std::nullopt;

    std::string other = support::title(*name);
    if (other == *name) other = support::lower(*name);
    if (other == *name) other = support::upper(*name);
    std::string swapped = std::string(path.substr(0, at)) + other + std::string(path.substr(at + name->size()));
    // Letters of a script without letter case can leave all three forms equal to the name, so no
    // variant is offered then.
    if (swapped == path) return std::nullopt;
    return swapped;
}

std::optional<std::string> last_word(std::string_view target) {
    const std::optional<std::string> name = plain_name(target);
    if (!name) return std::nullopt;
    // A view into name, which must stay alive until the result is copied out below.
    std::string_view rest = *name;
    while (rest.starts_with(".")) rest.remove_prefix(1);
    // ".env.local" gives "env" and "id_rsa" gives "id"; a name starting with a digit gives none.
    std::size_t length = 0;
    while (length < rest.size() && is_ascii_letter(rest[length])) ++length;
    if (length == 0) return std::nullopt;
    return support::ascii_lower(rest.substr(0, length));
}

}  // namespace quelt_local::rule_examples
