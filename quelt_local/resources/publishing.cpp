/*
 * Turns the words of one command stage into the actions it stands for. runner_targets cuts the
 * real program out of a package runner's words, while egress_kinds sorts a stage by its program
 * name and hands it to the helper for that kind. The tests there run in a fixed order and a
 * helper's answer is final. Helpers that index `pos` rely on egress_kinds having tested its size
 * first.
 */
#include "quelt_local/resources/publishing.h"

#include "quelt_local/resources/addresses.h"
#include "quelt_local/resources/database_servers.h"
#include "quelt_local/resources/hosts.h"
#include "quelt_local/resources/operands.h"
#include "support/text.h"

namespace quelt_local::resources {

namespace {

// Runner options whose value is the next word.
constexpr std::array<std::string_view, 5> RUNNER_VALUED = {"-p", "--package", "-c", "--call", "--with"};
// Runner options known to take no value.
constexpr WordSet<16> RUNNER_FLAGS{{"--frozen", "--ignore-existing", "--isolated", "--locked", "--no-install",
                                    "--no-project", "--no-sync", "--offline", "--prefer-offline", "--quiet",
                                    "--silent", "--yes", "-q", "-s", "-v", "-y"}};
// The package runners and the managers with a run verb, for a quick test.
constexpr WordSet<14> RUNNER_PROGRAMS{{"bun", "bundle", "bunx", "hatch", "npm", "npx", "pdm", "pipenv", "pnpm", "pnpx",
                                       "poetry", "rye", "uv", "yarn"}};
static_assert(RUNNER_PROGRAMS.size() == RUNNERS.size() + RUN_VERBS.size());
// Readings of a runner stage whose options the tables do not all know.
constexpr std::size_t MAX_RUNNER_READINGS = 4;

// Options whose value is the next word, for the operands of every kind below.
constexpr std::array<std::string_view, 14> KIND_VALUED = {
    "--filter", "-F", "-C", "--dir", "-w", "--workspace", "--prefix", "--registry", "--access", "--tag", "--otp",
    "--repository-url", "--index", "--token"};

constexpr WordSet<3> PUBLISH_VERBS{{"publish", "upload", "push"}};
// Tried in this order by publish, and the first one present decides the host. Each also stands in
// KIND_VALUED, so that its value is not taken for the publish verb.
constexpr std::array<std::string_view, 3> REGISTRY_OVERRIDES = {"--registry", "--repository-url", "--index"};

constexpr WordSet<2> CONTAINER_PROGRAMS{{"docker", "podman"}};
constexpr std::array<std::string_view, 3> CONTAINER_FILE_OPTIONS = {"-f", "--file", "--env-file"};

// Looked for as substrings of text already put in lower case, so an entry with a capital letter
// would never match. `db.dropDatabase()` is caught by "dropdatabase", and the blank at the end of
// "truncate " leaves `truncated` out.
constexpr std::array<std::string_view, 9> DESTRUCTIVE_SQL_MARKERS = {"drop table",  "drop database", "drop schema",
                                                             "truncate ",   "delete from",   "flushall",
                                                             "flushdb",     "dropdatabase",  "alter table"};
constexpr WordSet<3> LOCAL_DB_HOSTS{{"localhost", "127.0.0.1", "::1"}};

// Sought in the first three positional words only, as the verb may follow a group name: in `kaggle
// datasets create` it is the second.
constexpr WordSet<8> HUB_SENDING_WORDS{{"upload", "submit", "push", "create", "init", "sync", "log", "artifact"}};
// An option that names a local place, with what the client does there.
struct FileOption {
    std::string_view option;
    std::string_view verb;
};
constexpr std::array<FileOption, 5> HUB_FILE_OPTIONS = {{
    {"--local-dir", "write"},
    {"-p", "write"},
    {"--path", "write"},
    {"-f", "read"},
    {"--file", "read"},
}};

constexpr std::string_view PULLED_ENV_FILE = ".env.local";

template <std::size_t N>
std::optional<std::string_view> host_for(const std::array<ProgramHost, N>& table, std::string_view program) {
    for (const ProgramHost& row : table) {
        if (row.program == program) return row.host;
    }
    return std::nullopt;
}

std::optional<Words> run_verbs(std::string_view program) {
    for (const RunVerbs& row : RUN_VERBS) {
        if (row.program == program) return row.verbs;
    }
    return std::nullopt;
}

bool has_word(const std::vector<std::string>& words, std::string_view word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

std::string working_folder(const Context& context) { return context.cwd().empty() ? "/" : context.cwd(); }

Action run_in_working_folder(const Context& context, std::string native) {
    const std::string folder = working_folder(context);
    return Action(std::string(kind::EXEC), file_resource(context.host(), folder), "execute", std::move(native),
                  folder);
}

// The kind is egress even when nothing is sent; the verb tells the directions apart, "egress" for
// sending and "read" for fetching. The path stays absent because no local file takes part.
Action web_egress(std::string_view host, bool sends, std::string native, Detail detail) {
    return Action(std::string(kind::EGRESS), http_resource(host), sends ? "egress" : "read", std::move(native),
                  std::nullopt, std::string(host), std::move(detail));
}

// Expects a non-empty `pos` whose first word is the publish verb. Gives the network action first
// and the run in the working folder second; absent when no host can be told.
std::optional<std::vector<Action>> publish(std::string_view program, const std::vector<std::string>& args,
                                           const std::vector<std::string>& pos, const Context& context) {
    std::optional<std::string> host;
    std::optional<std::string> override_value;
    for (const std::string_view option : REGISTRY_OVERRIDES) {
        override_value = opt(args, {option});
        if (override_value) break;
    }
    // A registry named on the command line rules out the default one, even if no host can be drawn
    // from its value; the upload must not be reported under the wrong registry.
    if (override_value) {
        host = host_of(*override_value);
    } else if (const std::optional<std::string_view> registry = host_for(REGISTRY, program)) {
        host = std::string(*registry);
    }
    if (!host) return std::nullopt;
    // The short `-n` is read as a dry run for cargo alone. A dry run turns the network action into
    // a read with upload false, while the publish mark below stays true.
    const bool dry = has_word(args, "--dry-run") || (program == "cargo" && has_word(args, "-n"));
    const std::string native = std::string(program) + " " + pos.front();
    Detail detail;
    detail.set(detail_key::UPLOAD, !dry);
    detail.set(detail_key::PUBLISH, true);
    std::vector<Action> actions;
    actions.push_back(web_egress(*host, !dry, native, std::move(detail)));
    actions.push_back(run_in_working_folder(context, native));
    return actions;
}

std::vector<Action> image_transfer(std::string_view program, const std::vector<std::string>& pos) {
    const std::string& reference = pos[1];
    const std::string first = reference.substr(0, reference.find('/'));
    std::string registry(CONTAINER_REGISTRY);
    // The first segment is a registry only if a slash follows and it has a dot or colon or is
    // `localhost`. So `ubuntu:22.04`, with no slash, and `team/app` stay with the default
    // registry, while `localhost:5000/app` gives `localhost:5000`, whose port is dropped below.
    if ((first.find('.') != std::string::npos || first.find(':') != std::string::npos || first == "localhost") &&
        reference.find('/') != std::string::npos) {
        registry = first;
    }
    const std::string host = registry.substr(0, registry.find(':'));
    const bool push = pos[0] == "push";
    Detail detail;
    detail.set(detail_key::UPLOAD, push);
    detail.set(detail_key::IMAGE, true);
    return {web_egress(host, push, std::string(program) + " " + pos[0], std::move(detail))};
}

std::vector<Action> container_command(std::string_view program, const std::vector<std::string>& args,
                                      const std::vector<std::string>& pos, const Context& context) {
    std::vector<Action> actions;
    actions.push_back(run_in_working_folder(context, std::string(program) + " " + (pos.empty() ? "" : pos[0])));
    for (const std::string_view option : CONTAINER_FILE_OPTIONS) {
        const std::optional<std::string> value = opt(args, {option});
        if (!value || value->empty() || *value == "-") continue;
        if (looks_like_path(*value) || *value == ".env") actions.push_back(file(*value, "read", context, program));
    }
    return actions;
}

// The run in the working folder is reported whatever the server is. It must stay at the front of
// the list, because the destructive mark is put on it by position.
std::vector<Action> database_client(std::string_view program, const std::vector<std::string>& args,
                                    const Context& context) {
    std::optional<std::string> host = database_server(program, args);
    if (!host) host = database_server_setting(program, context.env());

    std::vector<Action> actions;
    actions.push_back(run_in_working_folder(context, std::string(program)));
    std::string text;
    // Joining with single blanks lets a marker span two words: `DROP` and `TABLE` as separate
    // arguments become `drop table`.
    for (const std::string& word : args) {
        if (!text.empty()) text += ' ';
        text += word;
    }
    text = support::lower(text);
    bool destructive = false;
    for (const std::string_view marker : DESTRUCTIVE_SQL_MARKERS) {
        if (text.find(marker) != std::string::npos) destructive = true;
    }
    if (destructive) actions.front().detail.set(detail_key::DESTRUCTIVE, true);

    // A host that begins with a slash is the folder of a Unix socket, as in `psql -h
    // /var/run/postgresql`, so it adds no network action; neither does a server that was not
    // found.
    if (host && !LOCAL_DB_HOSTS.contains(*host) && !host->starts_with("/")) {
        Detail detail;
        detail.set(detail_key::UPLOAD, true);
        detail.set(detail_key::DB, program);
        if (destructive) detail.set(detail_key::DESTRUCTIVE, true);
        actions.emplace_back(std::string(kind::EGRESS), "db:" + scope(*host), "egress", std::string(program),
                             std::nullopt, *host, std::move(detail));
    }
    for (const std::string_view option : {std::string_view("-f"), std::string_view("--file")}) {
        const std::optional<std::string> value = opt(args, {option});
        if (value && !value->empty() && looks_like_path(*value)) {
            actions.push_back(file(*value, "read", context, program));
        }
    }
    return actions;
}

std::vector<Action> data_hub(std::string_view program, std::string_view host, const std::vector<std::string>& args,
                             const std::vector<std::string>& pos, const Context& context) {
    bool sends = false;
    for (std::size_t index = 0; index < pos.size() && index < 3; ++index) {
        if (HUB_SENDING_WORDS.contains(pos[index])) sends = true;
    }
    Detail detail;
    detail.set(detail_key::UPLOAD, sends);
    std::vector<Action> actions;
    actions.push_back(web_egress(host, sends, std::string(program) + " " + join_first(pos, 2), std::move(detail)));
    for (const FileOption& option : HUB_FILE_OPTIONS) {
        const std::optional<std::string> value = opt(args, {option.option});
        if (!value || value->empty()) continue;
        // `-f` and `--file` are taken even with a bare name such as `train.csv`; the other options
        // must hold something that looks like a path.
        if (looks_like_path(*value) || option.option == "-f" || option.option == "--file") {
            actions.push_back(file(*value, option.verb, context, program));
        }
    }
    return actions;
}

}  // namespace

namespace {

// The words after a package runner's run verb (all of an npx's words), or
// none when the stage runs no package.
std::optional<std::vector<std::string>> runner_words(std::string_view program, std::span<const std::string> args) {
    std::vector<std::string> rest;
    if (RUNNERS.contains(program)) {
        rest.assign(args.begin(), args.end());
    } else if (const std::optional<Words> verbs = run_verbs(program)) {
        // The first word without a leading dash is the verb: for `pnpm --silent dlx cowsay hi`
        // that is `dlx`, and the words kept are `cowsay hi`.
        const auto first = std::find_if(args.begin(), args.end(), [](const std::string& word) {
            return !word.starts_with("-");
        });
        if (first == args.end()) return std::nullopt;
        if (contains(*verbs, *first)) {
            rest.assign(first + 1, args.end());
        } else if ((program == "pnpm" || program == "yarn") && PM_BINS.contains(*first)) {
            // Here the word found is the program itself, so it is kept: `pnpm vitest run` gives
            // `vitest run`.
            rest.assign(first, args.end());
        } else {
            return std::nullopt;
        }
    } else {
        return std::nullopt;
    }

    return rest;
}

// The words a runner runs when its program stands at `start` of `rest`, the
// package spec cut down to its bare name.
std::vector<std::string> target_at(const std::vector<std::string>& rest, std::size_t start) {
    std::string name = rest[start];
    if (name.starts_with("@")) {
        // The first `@` of a scoped name belongs to the scope, so only a second one starts a
        // version. `@scope/tool@2` is cut to `@scope/tool` and then to `tool`; cutting at the sole
        // `@` of `@scope/tool` would leave an empty name.
        if (std::count(name.begin(), name.end(), '@') > 1) name.resize(name.rfind('@'));
        name = name.substr(name.rfind('/') + 1);
    } else if (const std::size_t at = name.find('@'); at != std::string::npos) {
        name.resize(at);
    }
    std::vector<std::string> target{std::move(name)};
    target.insert(target.end(), rest.begin() + static_cast<std::ptrdiff_t>(start) + 1, rest.end());
    return target;
}

// Where the program stands in `rest` when scanning from `start`: past the
// options, a known valued one with its value. `unknown` tells whether the
// last option passed is one the tables do not know, which may take the
// program's place as its value.
std::size_t program_place(const std::vector<std::string>& rest, std::size_t start, bool& unknown) {
    unknown = false;
    while (start < rest.size() && rest[start].starts_with("-")) {
        const std::string& option = rest[start];
        const bool valued = contains(Words(RUNNER_VALUED), option);
        // Set afresh for each option, so a known flag after an unknown one clears it. An option
        // with `=` carries its value with it and `--` takes none, so neither can claim the next
        // word.
        unknown = !valued && !RUNNER_FLAGS.contains(option) && option != "--" && option.find('=') == std::string::npos;
        // A valued option at the very end moves `start` one beyond the size, so callers must
        // compare with `<` and not with `!=`.
        start += valued ? 2 : 1;
    }
    return start;
}

}  // namespace

bool runs_packages(std::string_view program) { return RUNNER_PROGRAMS.contains(program); }

// For `uv run --python 3.12 git push` the words are `--python 3.12 git push`. The first scan stops
// at index 1 with `unknown` set and gives `3.12 git push`; the next starts at 2, passes no option,
// clears `unknown`, gives `git push` and ends the loop.
std::vector<std::vector<std::string>> runner_targets(std::string_view program, std::span<const std::string> args) {
    const std::optional<std::vector<std::string>> rest = runner_words(program, args);
    std::vector<std::vector<std::string>> readings;
    if (!rest) return readings;
    bool unknown = false;
    std::size_t start = program_place(*rest, 0, unknown);
    while (start < rest->size() && readings.size() < MAX_RUNNER_READINGS) {
        readings.push_back(target_at(*rest, start));
        if (!unknown) break;
        // The unknown option may take the word as its value: the program comes later.
        start = program_place(*rest, start + 1, unknown);
    }
    return readings;
}

std::optional<std::vector<std::string>> runner_target(std::string_view program, const std::vector<std::string>& args) {
    std::vector<std::vector<std::string>> readings = runner_targets(program, args);
    if (readings.empty()) return std::nullopt;
    return std::move(readings.front());
}

std::optional<std::vector<Action>> egress_kinds(std::string_view program, const std::vector<std::string>& args,
                                                const Context& context) {
    const bool publisher = host_for(REGISTRY, program).has_value();
    // Tested before the words are split, so a program of no kind costs only table look-ups. A kind
    // added below must be added here too, or its branch is never reached.
    if (!publisher && !CONTAINER_PROGRAMS.contains(program) && !DB_CLIENTS.contains(program) &&
        !host_for(DATA_HOSTS, program) && program != "vercel" && program != "netlify") {
        return std::nullopt;  // none of the kinds below
    }
    const std::vector<std::string> pos = positionals(args, Words(KIND_VALUED));

    // A publisher with another verb, as in `npm install`, falls through the tests below and ends
    // as absent.
    if (publisher && !pos.empty() && PUBLISH_VERBS.contains(pos.front())) {
        return publish(program, args, pos, context);
    }
    if (CONTAINER_PROGRAMS.contains(program)) {
        if (pos.size() >= 2 && (pos[0] == "push" || pos[0] == "pull")) return image_transfer(program, pos);
        return container_command(program, args, pos, context);
    }
    if (DB_CLIENTS.contains(program)) return database_client(program, args, context);
    if (const std::optional<std::string_view> host = host_for(DATA_HOSTS, program)) {
        return data_hub(program, *host, args, pos, context);
    }
    if (program == "vercel" && !pos.empty() &&
        (pos[0] == "whoami" || (pos.size() >= 2 && pos[0] == "teams" && (pos[1] == "ls" || pos[1] == "list")))) {
        // Dereferenced without a test, which relies on PLATFORM_HOSTS keeping a row for this
        // program.
        const std::string_view host = *host_for(PLATFORM_HOSTS, program);
        Detail detail;
        detail.set(detail_key::UPLOAD, false);
        return std::vector<Action>{web_egress(host, false, "vercel " + join_first(pos, 2), std::move(detail))};
    }
    if ((program == "vercel" || program == "netlify") && pos.size() >= 2 && pos[0] == "env" && pos[1] == "pull") {
        const std::string_view host = *host_for(PLATFORM_HOSTS, program);
        const std::string native = std::string(program) + " env pull";
        // A third word that does not look like a path is not the target, and the default file is
        // assumed.
        const std::string target = pos.size() > 2 && looks_like_path(pos[2]) ? pos[2] : std::string(PULLED_ENV_FILE);
        Action written = file(target, "write", context, native);
        // The mark goes on the write, because the pulled values land in that file; it must be set
        // before the action is moved below.
        written.detail.set(detail_key::SECRET, native);
        Detail detail;
        detail.set(detail_key::UPLOAD, false);
        std::vector<Action> actions;
        actions.push_back(web_egress(host, false, native, std::move(detail)));
        actions.push_back(std::move(written));
        return actions;
    }
    return std::nullopt;
}

}  // namespace quelt_local::resources
