#pragma once
// Near spellings of the file and folder names in files-rule targets (config
// and configuration, secrets and credentials, my_config and myConfig). They
// are only proposed and shown: rule matching never uses them.

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/regex.h"

namespace contracts::user_rules {

// A long word and its short forms.
struct Abbreviation {
    std::string_view long_word;
    std::span<const std::string_view> short_forms;
};

inline constexpr std::array<std::string_view, 1> INFO_FORMS = {"info"};
inline constexpr std::array<std::string_view, 1> DOCS_FORMS = {"docs"};
inline constexpr std::array<std::string_view, 1> CONFIG_FORMS = {"config"};
inline constexpr std::array<std::string_view, 1> DIR_FORMS = {"dir"};
inline constexpr std::array<std::string_view, 1> PICS_FORMS = {"pics"};
inline constexpr std::array<std::string_view, 1> APPS_FORMS = {"apps"};
inline constexpr std::array<std::string_view, 1> DEV_FORMS = {"dev"};
inline constexpr std::array<std::string_view, 1> PROD_FORMS = {"prod"};
inline constexpr std::array<std::string_view, 2> TMP_FORMS = {"tmp", "temp"};
inline constexpr std::array<std::string_view, 1> LIB_FORMS = {"lib"};
inline constexpr std::array<std::string_view, 1> SRC_FORMS = {"src"};
inline constexpr std::array<std::string_view, 1> RES_FORMS = {"res"};
inline constexpr std::array<std::string_view, 1> DB_FORMS = {"db"};
inline constexpr std::array<std::string_view, 1> ADMIN_FORMS = {"admin"};
inline constexpr std::array<std::string_view, 1> REPO_FORMS = {"repo"};
inline constexpr std::array<std::string_view, 1> ENV_FORMS = {"env"};

inline constexpr std::array<Abbreviation, 16> ABBREVIATIONS = {{
    {"information", INFO_FORMS},    {"documents", DOCS_FORMS},   {"configuration", CONFIG_FORMS},
    {"directory", DIR_FORMS},       {"pictures", PICS_FORMS},    {"applications", APPS_FORMS},
    {"development", DEV_FORMS},     {"production", PROD_FORMS},  {"temporary", TMP_FORMS},
    {"library", LIB_FORMS},         {"source", SRC_FORMS},       {"resources", RES_FORMS},
    {"database", DB_FORMS},         {"administration", ADMIN_FORMS}, {"repository", REPO_FORMS},
    {"environment", ENV_FORMS},
}};

// Folder names related to a word.
struct RelatedNames {
    std::string_view word;
    std::span<const std::string_view> names;
};
inline constexpr std::array<std::string_view, 4> TEST_RELATED = {"testing", "__tests__", "spec", "specs"};
inline constexpr std::array<std::string_view, 3> SPEC_RELATED = {"test", "tests", "__tests__"};
inline constexpr std::array<std::string_view, 2> SECRET_RELATED = {"credentials", "creds"};
inline constexpr std::array<std::string_view, 2> CREDENTIALS_RELATED = {"creds", "secrets"};
inline constexpr std::array<std::string_view, 2> CREDS_RELATED = {"credentials", "secrets"};
inline constexpr std::array<std::string_view, 1> BACKUP_RELATED = {"bak"};
inline constexpr std::array<std::string_view, 1> KEY_RELATED = {"keys"};
inline constexpr std::array<std::string_view, 1> KEYS_RELATED = {"key"};

inline constexpr std::array<RelatedNames, 12> RELATED = {{
    {"test", TEST_RELATED},
    {"tests", TEST_RELATED},
    {"spec", SPEC_RELATED},
    {"specs", SPEC_RELATED},
    {"secret", SECRET_RELATED},
    {"secrets", SECRET_RELATED},
    {"credentials", CREDENTIALS_RELATED},
    {"creds", CREDS_RELATED},
    {"backup", BACKUP_RELATED},
    {"backups", BACKUP_RELATED},
    {"key", KEY_RELATED},
    {"keys", KEYS_RELATED},
}};

// Words that get no singular or plural form.
inline constexpr std::array<std::string_view, 36> NO_PLURAL = {
    "admin",   "administration", "alias",    "analysis", "bak",      "bus",         "cache",   "config",
    "configuration", "credentials", "creds", "data",   "dev",      "development", "env",     "environment",
    "gas",     "info",           "information", "lib",  "library",  "media",       "metadata", "music",
    "news",    "prod",           "production", "research", "software", "source",   "src",     "staging",
    "status",  "temp",           "temporary", "tmp"};

// A word's alternatives, the word itself first: a long word and its short
// forms, a short form and its long word ("tmp" and "temp" also name each
// other); a word without any stands alone.
std::vector<std::string_view> word_alternatives(std::string_view word);

// The near spellings of the last named segment of a target: the target
// itself first, then at most MAX_VARIANTS - 1 variants, no two alike.
std::vector<std::string> name_variants(std::string_view target);

// Whether the candidate differs from the reference and is one of its variants.
bool is_variant_of(std::string_view candidate, std::string_view reference);

// For a rule's targets: each target that is no variant of an earlier one, with
// its variants that are not targets already (only targets that have some).
std::vector<std::pair<std::string, std::vector<std::string>>> offered_variants(std::span<const std::string> targets);

// The lower-case words of a name ("APIKeys" gives api, keys; "my_Config-File"
// gives my, config, file).
std::vector<std::string> words_of(std::string_view name);

// Six spellings of words: blank-joined, "_"-joined, camelCase, PascalCase,
// "-"-joined, run together.
std::array<std::string, 6> spellings(std::span<const std::string> words);

// A word's singular or plural form, or the empty text when it has none.
std::string other_number(std::string_view word);

// The fixed expressions of this module, for a test that compiles them all.
std::vector<const support::Regex*> variant_expressions();

}  // namespace contracts::user_rules
