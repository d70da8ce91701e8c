#pragma once
// Project facts a summary names, read from the call's environment and small
// files of the project: the database host an ORM command reaches, the
// package and crate being published, the current branch. Every read is of a
// regular file, capped; nothing is cached and no program is started.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "quelt_local/resources/model.h"
#include "quelt_local/summary/where.h"

namespace quelt_local::summary {

// Characters of an environment file and of Cargo.toml that are read; bytes
// of package.json that are read (a larger one names nothing).
inline constexpr std::size_t MAX_ENV_FILE_CHARS = 65536;
inline constexpr std::size_t MAX_CARGO_TOML_CHARS = 65536;
inline constexpr std::size_t MAX_PACKAGE_JSON_BYTES = 1024 * 1024;

// The environment files searched in each folder, in order.
inline constexpr std::string_view DATABASE_ENV_FILES[] = {".env", ".env.local"};

// The database host of DATABASE_URL (the call's environment, else the first
// such line of .env or .env.local in `cwd`, then in the top of its work
// tree): lower-cased, without trailing dots; "local file" for a file: URL;
// absent when the first URL found holds no "://". The URL's user name and
// password never leave this function. Given `where` (a shortener at `cwd`),
// the top of the work tree is the one the call has already looked for.
std::optional<std::string> db_host(const resources::Context& context, std::string_view cwd,
                                   const Where* where = nullptr);

// "name@version" of the package.json in `folder`, or the name alone; absent
// when it cannot be read as a JSON object with a string name.
std::optional<std::string> package_json(std::string_view folder);

// "name@version" of the [package] section of Cargo.toml in `folder`, or the
// name alone (a version from the workspace); absent without a quoted name,
// or when the file cannot be read as UTF-8.
std::optional<std::string> cargo_toml(std::string_view folder);

// The current branch of the repository holding `cwd` (a branch switched to by
// an earlier stage of the same command line winning); absent outside a
// repository and for a detached HEAD.
std::optional<std::string> git_branch(std::string_view cwd);

}  // namespace quelt_local::summary
