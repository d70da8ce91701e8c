/*
 * Turns the call's environment and a few small project files into short names, answering nullopt
 * where a file, a match or a usable value is lacking, so that the caller can leave the fact out.
 * The four public functions do not depend on each other and keep no state between calls. db_host
 * searches files through database_url_in and cargo_toml picks its values through first_group; both
 * helpers turn a regex failure into an ordinary miss.
 */
#include "quelt_local/summary/lookups.h"

#include <vector>

#include "quelt_local/resources/git_repository.h"
#include "quelt_local/resources/hosts.h"
#include "quelt_local/summary/patterns.h"
#include "support/files.h"
#include "support/json.h"
#include "support/text.h"

namespace quelt_local::summary {

namespace {

std::optional<std::string> database_url_in(const std::string& file) {
    const std::optional<std::string> text = resources::read_text_prefix(file, MAX_ENV_FILE_CHARS);
    if (!text) return std::nullopt;
    for (const std::string& line : support::split_lines(*text)) {
        try {
            if (const std::optional<support::Match> found = DATABASE_URL_LINE.match(line)) {
                return std::string(found->group(1));
            }
        } catch (const support::RegexError&) {
            // A line the pattern fails on is passed over, so it cannot hide a match further down.
            continue;
        }
    }
    return std::nullopt;
}

std::optional<std::string> first_group(const support::Regex& pattern, std::string_view text) {
    try {
        if (const std::optional<support::Match> found = pattern.search(text)) return std::string(found->group(1));
    } catch (const support::RegexError&) {
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> db_host(const resources::Context& context, std::string_view cwd, const Where* where) {
    std::optional<std::string> url;
    const auto given = context.env().find("DATABASE_URL");
    // An empty DATABASE_URL counts as unset and leads on to the files.
    if (given != context.env().end() && !given->second.empty()) {
        url = given->second;
    } else {
        std::vector<std::string> folders{std::string(cwd)};
        // With cwd "/w/app" and top "/w" the order is /w/app/.env, /w/app/.env.local, /w/.env,
        // /w/.env.local. Without a repository top falls back to cwd, and the comparison below
        // keeps one folder from being searched twice.
        const std::string top =
            (where != nullptr ? where->repository_root() : resources::repo_root(cwd)).value_or(std::string(cwd));
        if (top != folders.front()) folders.push_back(top);
        for (const std::string& folder : folders) {
            for (const std::string_view name : DATABASE_ENV_FILES) {
                url = database_url_in(resources::path_join(folder, name));
                if (url) break;
            }
            if (url) break;
        }
    }
    // The loops stopped at the first URL line, so a value refused here is not replaced by one from
    // a later file.
    if (!url || url->find("://") == std::string::npos) return std::nullopt;
    if (url->starts_with("file:")) return "local file";
    return resources::host_of(*url);
}

std::optional<std::string> package_json(std::string_view folder) {
    const std::optional<std::string> text =
        resources::read_text_whole(resources::path_join(folder, "package.json"), MAX_PACKAGE_JSON_BYTES);
    // A byte-order mark makes the document unreadable, as strict JSON has it.
    if (!text || text->starts_with("\xEF\xBB\xBF")) return std::nullopt;
    support::Json document;
    try {
        document = support::parse_json(*text);
    } catch (const support::JsonError&) {
        return std::nullopt;
    }
    if (!document.is_object()) return std::nullopt;
    // A missing member and one that is not a string both come back empty, so a package with the
    // version 2 written as a number is shown by its name alone.
    const auto text_of = [&document](const char* key) -> std::string {
        const auto found = document.find(key);
        return found != document.end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    const std::string name = text_of("name");
    const std::string version = text_of("version");
    if (name.empty()) return std::nullopt;
    return version.empty() ? name : name + "@" + version;
}

std::optional<std::string> cargo_toml(std::string_view folder) {
    const std::optional<std::string> text =
        resources::read_text_prefix_strict(resources::path_join(folder, "Cargo.toml"), MAX_CARGO_TOML_CHARS);
    if (!text) return std::nullopt;
    std::string_view section;
    if (const std::size_t start = text->find("[package]"); start != std::string::npos) {
        section = std::string_view(*text).substr(start);
        // The section ends where the next line opens with "[", which keeps a name or version under
        // a later table such as [dependencies] from being taken for the crate's own. A last
        // section runs to the end of the text read.
        if (const std::size_t next = section.find("\n["); next != std::string_view::npos) {
            section = section.substr(0, next);
        }
    }
    const std::optional<std::string> name = first_group(CARGO_NAME, section);
    if (!name) return std::nullopt;
    const std::optional<std::string> version = first_group(CARGO_VERSION, section);
    return version ? *name + "@" + *version : *name;
}

std::optional<std::string> git_branch(std::string_view cwd) {
    if (cwd.empty()) return std::nullopt;
    const std::optional<resources::RepositoryLocation> found = resources::git_dir(cwd);
    if (!found) return std::nullopt;
    return resources::head_branch(found->git_dir);
}

}  // namespace quelt_local::summary
