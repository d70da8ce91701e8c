#pragma once
// Package runners (npx, pnpm dlx, uv run, ...) seen through to the program
// they really run, and the commands that send or fetch through a package
// registry, a container registry, a database server, a data hub or a hosting
// platform's API, turned into their actions. Nothing is run or contacted.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/resources/installs.h"
#include "quelt_local/resources/model.h"
#include "quelt_local/resources/tables.h"

namespace quelt_local::resources {

// Programs that always run a package.
inline constexpr WordSet<4> RUNNERS{{"npx", "pnpx", "bunx", "uvx"}};

// Package managers and the verbs by which they run a program.
struct RunVerbs {
    std::string_view program;
    Words verbs;
};
namespace table_data {
inline constexpr std::array<std::string_view, 2> EXEC_DLX = {"exec", "dlx"};
inline constexpr std::array<std::string_view, 2> EXEC_X = {"exec", "x"};
inline constexpr std::array<std::string_view, 1> X = {"x"};
inline constexpr std::array<std::string_view, 1> EXEC = {"exec"};
inline constexpr std::array<std::string_view, 1> RUN = {"run"};
inline constexpr std::array<std::string_view, 2> EXEC_RUN = {"exec", "run"};
}  // namespace table_data
// Package managers, environment managers and secret injectors that run the
// command after their run verb (and its options) in an environment of their own.
inline constexpr std::array<RunVerbs, 20> RUN_VERBS = {{
    {"pnpm", table_data::EXEC_DLX},
    {"yarn", table_data::EXEC_DLX},
    {"npm", table_data::EXEC_X},
    {"bun", table_data::X},
    {"bundle", table_data::EXEC},
    {"uv", table_data::RUN},
    {"poetry", table_data::RUN},
    {"pipenv", table_data::RUN},
    {"rye", table_data::RUN},
    {"pdm", table_data::RUN},
    {"hatch", table_data::RUN},
    {"pipx", table_data::RUN},
    {"conda", table_data::RUN},
    {"mamba", table_data::RUN},
    {"micromamba", table_data::RUN},
    {"pixi", table_data::EXEC_RUN},
    {"devbox", table_data::RUN},
    {"op", table_data::RUN},
    {"doppler", table_data::RUN},
    {"infisical", table_data::RUN},
}};

// Managers whose run verb may follow a word of its own: `uv tool run`,
// `hatch env run`.
struct RunVerbLead {
    std::string_view program;
    std::string_view lead;
};
inline constexpr std::array<RunVerbLead, 2> RUN_VERB_LEADS = {{
    {"uv", "tool"},
    {"hatch", "env"},
}};

// Package binaries that pnpm and yarn run when named straight after the manager.
inline constexpr WordSet<16> PM_BINS{{"drizzle-kit", "eas", "expo", "firebase", "jest", "knex", "netlify",
                                      "playwright", "prisma", "sequelize", "sequelize-cli", "supabase", "typeorm",
                                      "vercel", "vitest", "wrangler"}};

// A program and the public host of the service it talks to.
struct ProgramHost {
    std::string_view program;
    std::string_view host;
};

// The upload host of the Python package index (packages are fetched from
// installs::PYPI_HOST but published here).
inline constexpr std::string_view PYPI_UPLOAD_HOST = "upload.pypi.org";

// The package registry each publishing program uploads to.
inline constexpr std::array<ProgramHost, 9> REGISTRY = {{
    {"npm", installs::NPM_REGISTRY_HOST},
    {"pnpm", installs::NPM_REGISTRY_HOST},
    {"bun", installs::NPM_REGISTRY_HOST},
    {"yarn", installs::YARN_REGISTRY_HOST},
    {"cargo", installs::CRATES_HOST},
    {"twine", PYPI_UPLOAD_HOST},
    {"poetry", PYPI_UPLOAD_HOST},
    {"uv", PYPI_UPLOAD_HOST},
    {"gem", installs::RUBYGEMS_HOST},
}};

// The service each data-hub client talks to.
inline constexpr std::array<ProgramHost, 4> DATA_HOSTS = {{
    {"huggingface-cli", "huggingface.co"},
    {"hf", "huggingface.co"},
    {"kaggle", "www.kaggle.com"},
    {"wandb", "api.wandb.ai"},
}};

// The registry a container image without a registry part comes from.
inline constexpr std::string_view CONTAINER_REGISTRY = "docker.io";

// The API host of each hosting platform.
inline constexpr std::array<ProgramHost, 2> PLATFORM_HOSTS = {{
    {"vercel", "api.vercel.com"},
    {"netlify", "api.netlify.com"},
}};

// Database clients and dump tools.
inline constexpr WordSet<12> DB_CLIENTS{{"mariadb", "mongo", "mongodump", "mongorestore", "mongosh", "mysql",
                                         "mysqldump", "pg_dump", "pg_dumpall", "pg_restore", "psql", "redis-cli"}};

// The words of the program that a package runner stage really runs, the
// package spec cut down to its bare name (`npx -y cowsay@latest hi` gives
// `cowsay hi`); absent when the stage runs no package. `program` is the name
// that prog() gives, `args` the words after it.
std::optional<std::vector<std::string>> runner_target(std::string_view program, const std::vector<std::string>& args);

// Every reading of what a package runner stage runs, runner_target's first:
// an option the tables do not know may take the next word as its value, so
// the program may stand after it too (`uv run --python 3.12 git push` runs
// git). A few readings at most; none when the stage runs no package.
std::vector<std::vector<std::string>> runner_targets(std::string_view program, std::span<const std::string> args);

// Whether a program runs packages (npx, or a manager with a run verb).
bool runs_packages(std::string_view program);

// The actions of a package publish, a container command, a database client,
// a data-hub client or a hosting platform's account or environment-pull
// command; absent when the stage is none of these.
std::optional<std::vector<Action>> egress_kinds(std::string_view program, const std::vector<std::string>& args,
                                                const Context& context);

}  // namespace quelt_local::resources
