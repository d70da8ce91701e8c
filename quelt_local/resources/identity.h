#pragma once
// The identity a cloud or cluster command acts under, read from the call's
// environment and the tools' own configuration files: the AWS profile with
// its account, and the current Kubernetes context. Every read opens regular
// files only and is capped; nothing is cached, no process is started.

#include <cstddef>
#include <map>
#include <optional>
#include <string>

#include "quelt_local/resources/model.h"

namespace quelt_local::resources {

// Characters read of an INI-style configuration file and of one kubeconfig file.
inline constexpr std::size_t MAX_INI_CHARS = 262144;
inline constexpr std::size_t MAX_KUBE_CHARS = 524288;
// Kubeconfig files looked at, in order.
inline constexpr std::size_t MAX_KUBE_FILES = 3;

// Section name (case kept) to key (lower-cased) to value (as written, trimmed).
using IniSections = std::map<std::string, std::map<std::string, std::string>>;

// The sections of an INI-style file; empty when it cannot be read. Key lines
// before the first header, comment lines ("#", ";") and lines without "=" are
// skipped; a repeated header continues its section, a repeated key replaces.
IniSections ini_sections(const std::string& path);

// "aws:<profile>", followed by " (<account>)" when the profile's account is
// twelve digits. The profile is `profile`, else AWS_PROFILE, else
// AWS_DEFAULT_PROFILE of the call's environment; absent when none is named.
// The account comes from the profile's sso_account_id, else its role_arn,
// else the settings' account.
std::optional<std::string> aws_identity(const Context& context,
                                        const std::optional<std::string>& profile = std::nullopt);

// The current Kubernetes context: `given` when not empty, else the first
// non-empty "current-context:" of the files KUBECONFIG names (at most three,
// split at the platform's path-list separator), else of ~/.kube/config.
std::optional<std::string> kube_context(const Context& context,
                                        const std::optional<std::string>& given = std::nullopt);

// Characters of gcloud's active-configuration file that are read.
inline constexpr std::size_t MAX_ACTIVE_CONFIG_CHARS = 200;

// The Google Cloud identity: "gcp:<project>" for `project`, else
// CLOUDSDK_CORE_PROJECT, else the core project of the configuration
// (`configuration`, else CLOUDSDK_ACTIVE_CONFIG_NAME, else the
// active_config file of the gcloud folder); "gcloud:<configuration>" when the
// configuration names no project; absent when no configuration is known or
// the active_config file is not valid UTF-8.
std::optional<std::string> gcloud_identity(const Context& context,
                                           const std::optional<std::string>& configuration = std::nullopt,
                                           const std::optional<std::string>& project = std::nullopt);

}  // namespace quelt_local::resources
