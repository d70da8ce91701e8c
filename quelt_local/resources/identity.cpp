/*
 * Works out which AWS profile, Kubernetes context or Google Cloud project a command acts under.
 * Each lookup tries an explicit argument first, then the call's environment, then a configuration
 * file whose folder defaults to one under the home folder. ini_sections parses the AWS and gcloud
 * files, while the kubeconfig files are only scanned line by line. An unreadable file counts as
 * one that says nothing, so the lookup moves on to its next source or ends absent.
 */
#include "quelt_local/resources/identity.h"

#include <filesystem>
#include <string_view>

#include "quelt_local/base/paths.h"
#include "quelt_local/resources/aws_commands.h"
#include "quelt_local/resources/git_repository.h"
#include "quelt_local/resources/infrastructure.h"
#include "support/regex.h"
#include "support/text.h"

namespace quelt_local::resources {

namespace {

// A variable of the call's environment; an empty value counts as unset.
std::optional<std::string> variable(const Context& context, std::string_view name) {
    const auto found = context.env().find(std::string(name));
    if (found == context.env().end() || found->second.empty()) return std::nullopt;
    return found->second;
}

// The process's own home folder stands in only when the call's context carries none.
std::string home_folder(const Context& context) {
    return context.home().empty() ? paths::home_dir() : context.home();
}

std::string in_home(const Context& context, std::string_view folder, std::string_view name) {
    return (std::filesystem::path(home_folder(context)) / folder / name).string();
}

// A header with no keys under it counts as a missing section, which lets aws_identity try the next
// name. The pointer refers into `sections`, so that map must outlive it.
const std::map<std::string, std::string>* keyed_section(const IniSections& sections, const std::string& name) {
    const auto found = sections.find(name);
    if (found == sections.end() || found->second.empty()) return nullptr;
    return &found->second;
}

// Accepts a null section, so callers can chain lookups without testing whether the section was
// found. A missing key and an empty value look the same to them.
std::string value_of(const std::map<std::string, std::string>* section, const std::string& key) {
    if (section == nullptr) return {};
    const auto found = section->find(key);
    return found == section->end() ? std::string() : found->second;
}

bool is_twelve_digits(const std::string& account) {
    static const support::Regex pattern(R"(\d{12})");
    try {
        return pattern.fullmatch(account).has_value();
    } catch (const support::RegexError&) {
        return false;
    }
}

// Removes quotes from each end separately, without asking that they pair up: both "dev" in double
// quotes and dev with one stray trailing quote give dev.
std::string strip_quotes(std::string_view text) {
    while (!text.empty() && (text.front() == '\'' || text.front() == '"')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == '\'' || text.back() == '"')) text.remove_suffix(1);
    return std::string(text);
}

}  // namespace

IniSections ini_sections(const std::string& path) {
    IniSections sections;
    const std::optional<std::string> text = read_text_prefix(path, MAX_INI_CHARS);
    if (!text) return sections;
    // Points at the section being filled. Adding later sections does not move it, because std::map
    // keeps its elements in place.
    std::map<std::string, std::string>* current = nullptr;
    for (const std::string& raw : support::split_lines(*text)) {
        const std::string line = support::trim(raw);
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            current = &sections[support::trim(std::string_view(line).substr(1, line.size() - 2))];
            continue;
        }
        if (current == nullptr || line.starts_with("#") || line.starts_with(";")) continue;
        // The first "=" splits the line, so "Key = a=b" stores "a=b" under "key".
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        (*current)[support::lower(support::trim(std::string_view(line).substr(0, equals)))] =
            support::trim(std::string_view(line).substr(equals + 1));
    }
    return sections;
}

std::optional<std::string> aws_identity(const Context& context, const std::optional<std::string>& profile) {
    std::optional<std::string> name = profile && !profile->empty() ? profile : variable(context, "AWS_PROFILE");
    if (!name) name = variable(context, "AWS_DEFAULT_PROFILE");
    if (!name) return std::nullopt;

    const std::string config = variable(context, "AWS_CONFIG_FILE").value_or(in_home(context, ".aws", "config"));
    const IniSections sections = ini_sections(config);
    // AWS configuration files write a named profile as "[profile dev]" but the default one as
    // "[default]", so the prefixed name is tried before the plain one.
    const std::map<std::string, std::string>* section = keyed_section(sections, "profile " + *name);
    if (section == nullptr) section = keyed_section(sections, *name);

    // Each source is asked only while the account is still empty. A value that is present but
    // malformed therefore stops the search, and the identity then carries the profile name alone.
    std::string account = value_of(section, "sso_account_id");
    if (account.empty()) account = arn_account(value_of(section, "role_arn")).value_or("");
    if (account.empty()) account = context.aws_account();

    std::string identity = "aws:" + *name;
    if (is_twelve_digits(account)) identity += " (" + account + ")";
    return identity;
}

std::optional<std::string> kube_context(const Context& context, const std::optional<std::string>& given) {
    if (given && !given->empty()) return given;
    const std::string listed = variable(context, "KUBECONFIG").value_or(in_home(context, ".kube", "config"));
    const std::vector<std::string> files =
        support::split(listed, std::string(1, kubeconfig_separator()));
    // The cap counts list entries, not files that could be read: a missing file or an empty entry
    // uses up one of the three.
    for (std::size_t index = 0; index < files.size() && index < MAX_KUBE_FILES; ++index) {
        const std::optional<std::string> text = read_text_prefix(files[index], MAX_KUBE_CHARS);
        if (!text) continue;
        for (const std::string& line : support::split_lines(*text)) {
            // The key must start in the first column, so an indented line of the same name is
            // passed over. An empty value does not end the search; later lines and files are still
            // tried.
            if (!line.starts_with("current-context:")) continue;
            std::string value = strip_quotes(support::trim(std::string_view(line).substr(line.find(':') + 1)));
            if (!value.empty()) return value;
        }
    }
    return std::nullopt;
}

std::optional<std::string> gcloud_identity(const Context& context, const std::optional<std::string>& configuration,
                                           const std::optional<std::string>& project) {
    // A project from the argument or the environment settles the answer before any file is opened.
    if (project && !project->empty()) return "gcp:" + *project;
    if (std::optional<std::string> core = variable(context, "CLOUDSDK_CORE_PROJECT")) return "gcp:" + *core;

    const std::string folder = variable(context, "CLOUDSDK_CONFIG").value_or(in_home(context, ".config", "gcloud"));
    std::optional<std::string> name =
        configuration && !configuration->empty() ? configuration : variable(context, "CLOUDSDK_ACTIVE_CONFIG_NAME");
    if (!name) {
        // A file that is not valid UTF-8 names no configuration.
        const std::optional<std::string> text =
            read_text_prefix_strict(path_join(folder, "active_config"), MAX_ACTIVE_CONFIG_CHARS);
        if (text) name = support::trim(*text);
    }
    // The name can be empty here when the active_config file holds only white space.
    if (!name || name->empty()) return std::nullopt;

    // A configuration named "dev" is read from configurations/config_dev below the gcloud folder.
    const IniSections sections = ini_sections(path_join(path_join(folder, "configurations"), "config_" + *name));
    const auto core = sections.find("core");
    if (core != sections.end()) {
        const auto found = core->second.find("project");
        if (found != core->second.end() && !found->second.empty()) return "gcp:" + found->second;
    }
    return "gcloud:" + *name;
}

}  // namespace quelt_local::resources
