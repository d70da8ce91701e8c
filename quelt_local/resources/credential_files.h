#pragma once
// Credential-looking file names: the files a "git add" of everything would
// stage (the git reader reads each one; the command summaries name them), and
// the secret file names that the inline-script reader and the judge test.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "support/regex.h"

namespace quelt_local::resources {

// Bounds of the credential-file search.
inline constexpr std::size_t MAX_IGNORE_CHARS = 65536;      // characters of the root's .gitignore read
inline constexpr std::size_t MAX_ROOT_ENTRIES = 500;        // root entries looked at, in sorted order
inline constexpr std::size_t MAX_FOLDER_ENTRIES = 200;      // entries of each entered folder, in sorted order
inline constexpr std::size_t MAX_CREDENTIAL_FILES = 3;      // names given back
// Entries the file system is asked for per folder and in all, so that a
// folder of millions of files costs no more than a bounded listing.
inline constexpr std::size_t MAX_LISTED_PER_FOLDER = 10000;
inline constexpr std::size_t MAX_LISTED_IN_ALL = 100000;

// Folders the search never enters.
inline constexpr std::string_view CREDENTIAL_SKIP_FOLDERS[] = {".git", "node_modules", ".venv", "venv"};

// The credential-name pattern (tested with a search on a relative path) and
// the excuse pattern (tested on the last name) of example and template files.
inline constexpr char CRED_NAME[] =
    R"((^|/)(\.env(\.[\w.-]+)?|\.npmrc|\.pypirc|\.netrc|\.git-credentials|\.pgpass|credentials(\.json|\.csv)?|)"
    R"([\w.-]*\.(pem|key|p12|pfx|jks|keystore|ppk|kdbx)|id_(rsa|dsa|ecdsa|ed25519)|)"
    R"(service[-_]?account[\w.-]*\.json|secrets?\.(json|ya?ml|toml|env))$)";
inline constexpr char CRED_OK[] = R"(\.(example|sample|template|dist|defaults?)$)";

// File names that hold secrets wherever they lie (".env" and ".env.<x>" except
// the example forms, private SSH keys, key and certificate stores,
// "credentials", "secrets.json", service-account files, ".htpasswd",
// "kubeconfig", Terraform state). Case-sensitive; use `match` on a file name.
// The inline-script reader and the judge's credential paths test names with it.
extern const support::Regex SECRET_NAMES;

// Whether a relative path names a credential-looking file that is no example.
bool is_credential_path(std::string_view relative);

// The credential-looking files under the work-tree top `root` that a
// "git add" of everything with the words `args` would stage: "/"-separated
// paths relative to `root`, at most three, root entries before those of its
// folders. The root's .gitignore and the exclude pathspecs (":!", ":^",
// ":(exclude)") among `args` are honoured; one folder level is looked at.
// Reads no file's content but the .gitignore, starts no process, never fails.
std::vector<std::string> credential_files(std::string_view root, const std::vector<std::string>& args);

// Shell file-pattern matching of a whole text ("*" also matches "/", "?",
// "[set]", "[!set]"); on Windows without regard to case and with "\" and "/"
// alike.
bool wildcard_match(std::string_view text, std::string_view pattern);

}  // namespace quelt_local::resources
