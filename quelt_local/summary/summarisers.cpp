/*
 * Maps a program name to the function that summarises its command line. Each family has a
 * compile-time word set; the sets feed both a merged set of every handled name and a table that
 * pairs each family with its function. A lookup asks the merged set first, so an unknown program
 * is turned away at once, and then walks the table for the row that holds the name. A new family
 * therefore needs its set, a place in the merged list, a table row and new totals.
 */
#include "quelt_local/summary/summarisers.h"

#include <algorithm>
#include <array>

#include "quelt_local/summary/tables.h"

namespace quelt_local::summary {

namespace {

// The program names of each summariser.
inline constexpr WordSet<1> GIT_PROGRAMS{{"git"}};
inline constexpr WordSet<1> GH_PROGRAMS{{"gh"}};
inline constexpr WordSet<1> AWS_PROGRAMS{{"aws"}};
// The words are not in alphabetical order here, while handler_for runs a binary search over them;
// the lookup relies on words() giving them sorted.
inline constexpr WordSet<4> TERRAFORM_PROGRAMS{{"terraform", "tofu", "terragrunt", "pulumi"}};
inline constexpr WordSet<2> KUBECTL_PROGRAMS{{"kubectl", "oc"}};
inline constexpr WordSet<1> HELM_PROGRAMS{{"helm"}};
inline constexpr WordSet<2> GCLOUD_PROGRAMS{{"gcloud", "gsutil"}};
inline constexpr WordSet<2> DOCKER_PROGRAMS{{"docker", "podman"}};
inline constexpr WordSet<4> PM_PROGRAMS{{"npm", "pnpm", "yarn", "bun"}};
inline constexpr WordSet<1> CARGO_PROGRAMS{{"cargo"}};
inline constexpr WordSet<1> GO_PROGRAMS{{"go"}};
inline constexpr WordSet<3> PIP_PROGRAMS{{"pip", "pip3", "uv"}};
inline constexpr WordSet<9> TESTS_PROGRAMS{{"pytest", "py.test", "vitest", "jest", "playwright", "mocha", "rspec", "phpunit", "cypress"}};
inline constexpr WordSet<2> BUILD_TOOL_PROGRAMS{{"mvn", "gradle"}};
inline constexpr WordSet<2> MAKE_PROGRAMS{{"make", "gmake"}};
// The names http and https are the commands of HTTPie, not URL schemes, so they stand beside curl
// and wget.
inline constexpr WordSet<6> WEB_PROGRAMS{{"curl", "wget", "http", "https", "xh", "httpie"}};
inline constexpr WordSet<4> REMOTE_PROGRAMS{{"ssh", "scp", "rsync", "sftp"}};
inline constexpr WordSet<10> DB_PROGRAMS{{"psql", "pg_dump", "pg_restore", "mysql", "mysqldump", "mariadb", "mongosh", "redis-cli", "sqlite3", "duckdb"}};
// The number in the type follows the list: one more name here makes it 71 and the merged total
// 169.
inline constexpr WordSet<70> FILES_PROGRAMS{{"echo", "printf", "cat", "less", "more", "head", "tail", "bat", "wc", "sort", "uniq", "cut", "diff", "file", "stat", "ls", "find", "tree", "du", "fd", "rm", "rmdir", "unlink", "shred", "trash", "cp", "mv", "ditto", "touch", "mkdir", "tee", "truncate", "chmod", "chown", "chgrp", "ln", "install", "sed", "grep", "egrep", "fgrep", "rg", "ag", "awk", "jq", "yq", "base64", "gpg", "tar", "zip", "unzip", "gzip", "gunzip", "xz", "zstd", "7z", "shasum", "sha256sum", "md5", "md5sum", "xxd", "hexdump", "strings", "nl", "vi", "vim", "nvim", "nano", "code", "cmp"}};
// The single dot is the shell's short form of source. Names are compared whole, so "./run.sh" does
// not match it.
inline constexpr WordSet<2> SOURCE_PROGRAMS{{"source", "."}};
// These share a handler because their arguments name variables; export_summary looks at the
// program name again to decide whether an assignment is recorded.
inline constexpr WordSet<4> EXPORT_PROGRAMS{{"export", "unset", "declare", "typeset"}};
inline constexpr WordSet<2> VERCEL_PROGRAMS{{"vercel", "netlify"}};
// A name may stand in one family only, so supabase, listed here, cannot also be added to the
// deploy tools below.
inline constexpr WordSet<14> ORM_PROGRAMS{{"prisma", "drizzle-kit", "knex", "sequelize", "sequelize-cli", "typeorm", "alembic", "flyway", "liquibase", "goose", "dbmate", "migrate", "sqitch", "supabase"}};
inline constexpr WordSet<1> KAGGLE_PROGRAMS{{"kaggle"}};
inline constexpr WordSet<2> HF_PROGRAMS{{"huggingface-cli", "hf"}};
inline constexpr WordSet<1> OP_PROGRAMS{{"op"}};
inline constexpr WordSet<1> BREW_PROGRAMS{{"brew"}};
inline constexpr WordSet<1> FASTLANE_PROGRAMS{{"fastlane"}};
inline constexpr WordSet<1> HEROKU_PROGRAMS{{"heroku"}};
inline constexpr WordSet<1> STRIPE_PROGRAMS{{"stripe"}};
// The macOS and the Linux desktop commands for opening a file or address share one handler.
inline constexpr WordSet<2> OPEN_PROGRAMS{{"open", "xdg-open"}};
inline constexpr WordSet<2> FLY_PROGRAMS{{"fly", "flyctl"}};
inline constexpr WordSet<2> EAS_PROGRAMS{{"eas", "eas-cli"}};
// Tools without a family of their own share this handler, which can tell them apart by the program
// name it is passed.
inline constexpr WordSet<6> DEPLOY_CLI_PROGRAMS{{"serverless", "sls", "wrangler", "firebase", "railway", "cdk"}};

// Every name once: the build fails otherwise.
inline constexpr WordSet<168> HANDLED_PROGRAMS{resources::tables::detail::merge_words<168, 34>({
    GIT_PROGRAMS.words(),
    GH_PROGRAMS.words(),
    AWS_PROGRAMS.words(),
    TERRAFORM_PROGRAMS.words(),
    KUBECTL_PROGRAMS.words(),
    HELM_PROGRAMS.words(),
    GCLOUD_PROGRAMS.words(),
    DOCKER_PROGRAMS.words(),
    PM_PROGRAMS.words(),
    CARGO_PROGRAMS.words(),
    GO_PROGRAMS.words(),
    PIP_PROGRAMS.words(),
    TESTS_PROGRAMS.words(),
    BUILD_TOOL_PROGRAMS.words(),
    MAKE_PROGRAMS.words(),
    WEB_PROGRAMS.words(),
    REMOTE_PROGRAMS.words(),
    DB_PROGRAMS.words(),
    FILES_PROGRAMS.words(),
    SOURCE_PROGRAMS.words(),
    EXPORT_PROGRAMS.words(),
    VERCEL_PROGRAMS.words(),
    ORM_PROGRAMS.words(),
    KAGGLE_PROGRAMS.words(),
    HF_PROGRAMS.words(),
    OP_PROGRAMS.words(),
    BREW_PROGRAMS.words(),
    FASTLANE_PROGRAMS.words(),
    HEROKU_PROGRAMS.words(),
    STRIPE_PROGRAMS.words(),
    OPEN_PROGRAMS.words(),
    FLY_PROGRAMS.words(),
    EAS_PROGRAMS.words(),
    DEPLOY_CLI_PROGRAMS.words()})};

// Each row borrows its names from a set above, which lives as long as the program, so nothing is
// copied. Since the merged set admits no name twice, at most one row can match, and the order of
// rows does not change which function a lookup finds. The order does show to callers of
// handler_rows().
constexpr std::array<HandlerRow, 34> HANDLERS{{
    {"_git", git_summary, GIT_PROGRAMS.words()},
    {"_gh", gh_summary, GH_PROGRAMS.words()},
    {"_aws", aws_summary, AWS_PROGRAMS.words()},
    {"_terraform", terraform_summary, TERRAFORM_PROGRAMS.words()},
    {"_kubectl", kubectl_summary, KUBECTL_PROGRAMS.words()},
    {"_helm", helm_summary, HELM_PROGRAMS.words()},
    {"_gcloud", gcloud_summary, GCLOUD_PROGRAMS.words()},
    {"_docker", docker_summary, DOCKER_PROGRAMS.words()},
    {"_pm", pm_summary, PM_PROGRAMS.words()},
    {"_cargo", cargo_summary, CARGO_PROGRAMS.words()},
    {"_go", go_summary, GO_PROGRAMS.words()},
    {"_pip", pip_summary, PIP_PROGRAMS.words()},
    {"_tests", tests_summary, TESTS_PROGRAMS.words()},
    {"_build_tool", build_tool_summary, BUILD_TOOL_PROGRAMS.words()},
    {"_make", make_summary, MAKE_PROGRAMS.words()},
    {"_web", web_summary, WEB_PROGRAMS.words()},
    {"_remote", remote_summary, REMOTE_PROGRAMS.words()},
    {"_db", db_summary, DB_PROGRAMS.words()},
    {"_files", files_summary, FILES_PROGRAMS.words()},
    {"_source", source_summary, SOURCE_PROGRAMS.words()},
    {"_export", export_summary, EXPORT_PROGRAMS.words()},
    {"_vercel", vercel_summary, VERCEL_PROGRAMS.words()},
    {"_orm", orm_summary, ORM_PROGRAMS.words()},
    {"_kaggle", kaggle_summary, KAGGLE_PROGRAMS.words()},
    {"_hf", hf_summary, HF_PROGRAMS.words()},
    {"_op", op_summary, OP_PROGRAMS.words()},
    {"_brew", brew_summary, BREW_PROGRAMS.words()},
    {"_fastlane", fastlane_summary, FASTLANE_PROGRAMS.words()},
    {"_heroku", heroku_summary, HEROKU_PROGRAMS.words()},
    {"_stripe", stripe_summary, STRIPE_PROGRAMS.words()},
    {"_open", open_summary, OPEN_PROGRAMS.words()},
    {"_fly", fly_summary, FLY_PROGRAMS.words()},
    {"_eas", eas_summary, EAS_PROGRAMS.words()},
    {"_deploy_cli", deploy_cli_summary, DEPLOY_CLI_PROGRAMS.words()}
}};

}  // namespace

// The span views the static table, so callers may keep it without owning anything.
std::span<const HandlerRow> handler_rows() { return HANDLERS; }

// For "tofu" the merged set says yes, the git, gh and aws rows do not hold it, and the fourth row
// gives terraform_summary. The match is exact: "/usr/bin/git" or "Git" gets nullptr, so a caller
// must pass the bare name and test the result before calling it.
Summariser handler_for(std::string_view prog) {
    // This test spares unknown programs a search through all 34 rows.
    if (!HANDLED_PROGRAMS.contains(prog)) return nullptr;
    for (const HandlerRow& row : HANDLERS) {
        // The binary search needs each row's names in ascending order; an unsorted row could miss
        // a name it holds.
        if (std::binary_search(row.programs.begin(), row.programs.end(), prog)) return row.function;
    }
    // Reached only if a set was merged into the handled names without getting a table row; the two
    // lists now name the same 34 sets.
    return nullptr;
}

}  // namespace quelt_local::summary
