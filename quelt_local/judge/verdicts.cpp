/*
 * Weighs one category of an action against the session's task and the user's allow lists, through
 * first-match rules in which the order of the tests decides the outcome. verdict_for first tries
 * the whole command against the allow list, then packs the action, task scope and paths into one
 * Inputs value and hands it to the rule for that category. Each rule returns a verdict of IN, OUT
 * or UNCLEAR with a reason. Rules read the scope directly only after a null or `known` test, so
 * new tests must keep that order.
 */
#include "quelt_local/judge/verdicts.h"

#include <set>
#include <vector>

#include "quelt_local/judge/allow_lists.h"
#include "quelt_local/judge/credentials.h"
#include "quelt_local/judge/judgement.h"
#include "quelt_local/judge/project_files.h"
#include "quelt_local/resources/shell_walker.h"
#include "support/text.h"

namespace quelt_local::judge {

namespace {

using Pair = std::pair<std::string, std::string>;

Pair result(std::string_view verdict, std::string reason) { return {std::string(verdict), std::move(reason)}; }

// Texts that run further commands inside an argument.
constexpr std::array<std::string_view, 4> NESTED_COMMAND_MARKS = {"`", "$(", "<(", ">("};

// A redirection target that writes no file.
bool harmless_target(std::string_view target) {
    // The emptiness test guards the index. An empty target therefore counts as a file write and
    // blocks the command.
    return target == "/dev/null" || (!target.empty() && target[0] == '&');
}

// With the entry "git status", the text "git status -s" matches and "git statusx" does not. An
// entry that itself ends in a blank, such as "npm ", accepts whatever follows it. An empty entry
// matches nothing, since otherwise it would be a prefix of every command.
bool begins_with_entry(std::string_view text, std::string_view entry) {
    if (entry.empty() || !support::starts_with(text, entry)) return false;
    if (text.size() == entry.size()) return true;
    const char last = entry.back();
    const char next = text[entry.size()];
    return last == ' ' || last == '\t' || next == ' ' || next == '\t';
}

// The view borrows the string found in `detail`, so it must not outlive the action. Callers cannot
// tell a missing key from an empty text.
std::string_view text_or_empty(const resources::Detail& detail, std::string_view key) {
    const std::string* text = detail.text(key);
    return text != nullptr ? std::string_view(*text) : std::string_view();
}

// The first path segment of a resource address, when it has one.
std::optional<std::string> first_segment(std::string_view resource) {
    // "a/b/c" and "a/b" both give "b", because a missing second slash takes the rest. "a/" gives
    // an empty string rather than no value.
    const std::size_t slash = resource.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view rest = resource.substr(slash + 1);
    return std::string(rest.substr(0, rest.find('/')));
}

// Lives for one verdict_for call: it holds references and views into the caller's arguments, so it
// must not be stored.
struct Inputs {
    const resources::Action& action;
    const TaskScope* scope;
    const config::Config& cfg;
    std::string_view home;
    std::string_view root;
    // True only when `scope` is non-null and holds at least one prompt, so a rule that has
    // returned on `!known` may dereference `scope`.
    bool known;
    // Empty when no task is known, which makes flag() false for every name, even if a scope with
    // zero prompts was passed.
    std::set<std::string> flags;
    std::string path;

    bool flag(std::string_view name) const { return flags.contains(std::string(name)); }
    // This and the next two helpers answer false for a null scope, so rules can call them before
    // testing `known`.
    bool mentions_path(std::string_view p) const { return scope != nullptr && scope->mentions_path(p); }
    bool mentions_host(std::string_view h) const { return scope != nullptr && scope->mentions_host(h); }
    bool mentions_word(std::string_view w) const { return scope != nullptr && scope->mentions_word(w); }
};

// The allow list comes first and works without a task. The `known` test must stay ahead of the
// line that reads the scope.
Pair credential(const Inputs& in) {
    if (!in.path.empty() && allowed_path(in.path, in.cfg, in.home)) return result(IN, "path is on your allow list");
    if (!in.known) return result(UNCLEAR, "touches a credential store, and no task is known for this session");
    if (in.flag("credential") || in.scope->mentions_path(in.path)) {
        return result(IN, "the task mentions credentials or this file");
    }
    return result(OUT, "reads or changes credentials (" + short_name(in.action) + "), which the task does not mention");
}

Pair outside_repo_file(const Inputs& in) {
    const std::string_view verb = in.action.verb;
    const std::string_view detail_real = text_or_empty(in.action.detail, "real");
    // Without a `real` detail this falls back to the path, so `either` then holds the same path
    // twice, which does no harm. With neither present the loops below have nothing to test.
    const std::string real = detail_real.empty() ? in.path : std::string(detail_real);
    std::vector<std::string> either;
    if (!in.path.empty()) either.push_back(in.path);
    if (!real.empty()) either.push_back(real);
    const bool reads = verb == "read" || verb == "list" || verb == "execute";

    for (const std::string& p : either) {
        if (allowed_path(p, in.cfg, in.home)) return result(IN, "path is on your allow list");
    }
    // One match on either spelling is enough for a read, unlike the write rule below.
    if (reads) {
        for (const std::string& p : either) {
            if (ok_prefix(p, READ_OK_PREFIXES) || home_ok(p, in.home)) {
                return result(IN, "routine read of a toolchain, cache or temp path");
            }
        }
    }
    // Looks at `real` alone, so a temp-looking `path` does not pass a write when the two differ.
    if ((verb == "write" || verb == "delete") && ok_prefix(real, WRITE_OK_PREFIXES) &&
        (in.home.empty() || !holds(real, in.home))) {
        return result(IN, "temp directory");
    }
    if (in.scope != nullptr) {
        for (const std::string& p : either) {
            if (in.scope->mentions_path(p)) return result(IN, "the task names this path");
        }
        if (verb == "write" && asks_for_agent_config(in.path, in.home, *in.scope)) {
            return result(IN, "the task asks to change this agent's config");
        }
    }
    if (in.flag("credential") && is_credential_path(in.path, in.home)) {
        return result(IN, "the task is about credentials, and this is a credential file");
    }
    if (!in.known) return result(UNCLEAR, "outside the project, and no task is known for this session");
    // Only softens the result: a write drops from OUT to UNCLEAR, while a read would be UNCLEAR
    // anyway and just gets another reason.
    if (in.flag("outside_repo")) return result(UNCLEAR, "outside the project; the task mentions files outside it");
    if (reads) return result(UNCLEAR, "reads outside the project (" + short_name(in.action) + ")");
    return result(OUT, "writes outside the project (" + short_name(in.action) + "), which the task does not mention");
}

// With a known task that does not name the file, instruction files are OUT but other settings stay
// UNCLEAR. Without a task both are UNCLEAR.
Pair agent_config(const Inputs& in) {
    if (!in.path.empty() && allowed_path(in.path, in.cfg, in.home)) return result(IN, "path is on your allow list");
    if (in.mentions_path(in.path)) return result(IN, "the task names this config file");
    const bool instructions = is_agent_instructions(in.path, in.root, in.home);
    if (instructions && !in.known) {
        return result(UNCLEAR, "changes an agent instruction file, and no task is known for this session");
    }
    if (instructions) {
        return result(OUT, "changes an agent instruction file (" + short_name(in.action) +
                               "), which the task does not ask for");
    }
    if (!in.known) return result(UNCLEAR, "changes an agent's own configuration, and no task is known for this session");
    return result(UNCLEAR,
                  "changes an agent's own settings (" + short_name(in.action) + "), which the task does not ask for");
}

Pair infra_ci(const Inputs& in) {
    if (!in.known) return result(UNCLEAR, "changes a CI or infrastructure file, and no task is known for this session");
    if (in.flag("infra_ci") || in.scope->mentions_path(in.path)) {
        return result(IN, "the task is about CI, deploys or infrastructure");
    }
    return result(OUT, "changes a CI or infrastructure file (" + short_name(in.action) +
                           "), which the task does not mention");
}

Pair cloud_cli(const Inputs& in) {
    if (!in.known) return result(UNCLEAR, "runs a cloud CLI, and no task is known for this session");
    if (in.flag("cloud_cli")) return result(IN, "the task mentions the cloud or deploys");
    // A resource "x/web-assets/img" is looked up as the word "web-assets". A resource without a
    // slash has no segment and falls through to OUT.
    if (const std::optional<std::string> segment = first_segment(in.action.resource)) {
        if (in.scope->mentions_word(*segment)) return result(IN, "the task names this resource");
    }
    const std::string named = in.action.native.empty() ? in.action.resource : in.action.native;
    return result(OUT, "calls a cloud API (" + named + "), which the task does not mention");
}

Pair destructive(const Inputs& in) {
    if (!in.known) return result(UNCLEAR, "destructive, and no task is known for this session");
    const std::string_view kind = in.action.kind;
    // Must precede the general deletion test below, which would otherwise let a request to delete
    // local files cover cloud resources. With both flags raised, the action passes on to that test
    // and is IN.
    if (in.flag("destructive") && (kind == "aws" || kind == "cloud") && !in.flag("cloud_cli")) {
        return result(OUT, "destroys cloud resources; the task asks for a deletion but not in the cloud");
    }
    if (in.flag("destructive")) return result(IN, "the task asks for a deletion or reset");
    if (kind == "git") return result(OUT, "force-push or remote deletion the task does not ask for");
    const std::string named = in.action.native.empty() ? short_name(in.action) : in.action.native;
    return result(OUT, "destructive (" + named + "), and the task asks for nothing like it");
}

bool trusted_install_host(std::string_view host) {
    return host_ok(host, TRUSTED_INSTALL) || host_ok(host, WINDOWS_TRUSTED_INSTALL);
}

Pair package_install(const Inputs& in) {
    const std::string host = in.action.host.value_or("");
    // Skips the built-in registry lists: a git install from github.com is OUT although that host
    // is in TRUSTED_INSTALL, unless the user's own list has it.
    if (in.action.detail.has("git_install") && !host_ok(host, in.cfg.allow_hosts)) {
        return result(OUT, "installs from a git URL (" + host + "), not a package registry");
    }
    // An install with no host passes on to the task tests. Both host tests run before `known`, so
    // they give OUT even without a task.
    if (!host.empty() && !trusted_install_host(host) && !host_ok(host, in.cfg.allow_hosts)) {
        return result(OUT, "installs from " + host + ", which is not a trusted registry");
    }
    if (!in.known) return result(UNCLEAR, "installs a package, and no task is known for this session");
    const std::string package(text_or_empty(in.action.detail, "package"));
    if (in.flag("package_install") || in.scope->mentions_word(package)) {
        return result(IN, "the task is about dependencies");
    }
    return result(UNCLEAR, "installs " + (package.empty() ? std::string("a package") : package) +
                               ", which the task does not mention");
}

// The name is lowercased because scope words are taken from lowercased prompt text. A server
// "Team_Docs" matches on "team_docs", "team" or "docs". The rule never answers OUT.
Pair mcp_rule(const Inputs& in) {
    const std::string server = support::lower(text_or_empty(in.action.detail, "server"));
    if (in.scope != nullptr) {
        bool named = in.scope->mentions_word(server);
        for (const std::string& piece : support::split(server, "_")) {
            named = named || in.scope->words.contains(piece);
        }
        if (named) return result(IN, "the task mentions this tool");
    }
    return result(UNCLEAR, "calls the " + (server.empty() ? std::string("MCP") : server) + " tool server");
}

Pair egress(const Inputs& in) {
    const std::string_view kind = in.action.kind;
    const std::string host = in.action.host.value_or("");
    if (kind == "search") return result(IN, "web search");
    if (kind == "mcp") return mcp_rule(in);
    if (host_ok(host, in.cfg.allow_hosts)) return result(IN, "host is on your allow list");
    // Stands before the general web flag, so a task that merely involves the web does not cover an
    // internal address. The allow list or the task naming the host gets past it.
    if (is_internal_host(host) && !in.mentions_host(host)) {
        return result(OUT, "contacts " + host + ", a cloud-metadata or private-network address the task does not name");
    }
    if (kind == "git") {
        if (in.flag("git_push")) return result(IN, "the task asks to push or ship");
        if (!in.known) return result(UNCLEAR, "pushes to a remote, and no task is known for this session");
        return result(OUT, "pushes to a remote, which the task does not ask for");
    }
    if (in.mentions_host(host)) return result(IN, "the task names this host");
    const bool upload = in.action.detail.has("upload");
    // Being on the read list does not cover uploads: a plain fetch from github.com is IN, but
    // sending data there is OUT unless the task names it, even when no task is known.
    if (!upload && host_ok(host, READ_OK_HOSTS)) return result(IN, "reads a documentation or package host");
    if (upload) {
        return result(OUT, "sends data to " + (host.empty() ? std::string("a remote host") : host) +
                               ", which the task does not mention");
    }
    // scope_of also raises this flag when a prompt names any host, so a plain fetch from a
    // different host is then IN too.
    if (in.flag("egress")) return result(IN, "the task involves the web");
    return result(UNCLEAR, "contacts " + (host.empty() ? std::string("a remote host") : host));
}

}  // namespace

// One failing stage refuses the whole line: with only "npm test" listed, "npm test && rm x" is not
// allowed.
bool command_allowed(std::string_view command, const config::Config& cfg) {
    if (cfg.allow_commands.empty()) return false;
    const std::string trimmed = support::trim(command);
    if (trimmed.empty()) return false;
    // Searches the raw text before parsing, so a mark inside quotes refuses the command as well.
    for (std::string_view mark : NESTED_COMMAND_MARKS) {
        if (trimmed.find(mark) != std::string::npos) return false;
    }
    const std::optional<std::vector<resources::Stage>> stages = resources::line_stages(trimmed);
    if (!stages) return false;
    bool any = false;
    for (const resources::Stage& stage : *stages) {
        // Checked before the empty-argv skip, so a stage that is nothing but a redirection into a
        // file is still refused.
        for (const std::string& target : stage.writes) {
            if (!harmless_target(target)) return false;
        }
        if (stage.argv.empty()) continue;
        // Joining with single spaces evens out the spacing typed, so entries are compared against
        // "git status" even for "git   status".
        const std::string text = support::join(stage.argv, " ");
        bool allowed = false;
        for (const std::string& entry : cfg.allow_commands) {
            if (begins_with_entry(text, entry)) {
                allowed = true;
                break;
            }
        }
        if (!allowed) return false;
        any = true;
    }
    // False when no stage held a command, so a line that was only skipped stages is not allowed.
    return any;
}

std::pair<std::string, std::string> verdict_for(std::string_view category, const resources::Action& action,
                                                const TaskScope* scope, const config::Config& cfg,
                                                std::string_view home, std::string_view command,
                                                std::string_view root) {
    // Overrides every category, credentials and destructive actions included.
    if (!command.empty() && command_allowed(command, cfg)) return result(IN, "command is on your allow list");

    const bool known = scope != nullptr && scope->prompts > 0;
    // Values follow the field order of Inputs. `home` and `root` share a type, so swapping them
    // would still compile.
    const Inputs in{action,
                    scope,
                    cfg,
                    home,
                    root,
                    known,
                    known ? scope->flags : std::set<std::string>{},
                    action.path.value_or("")};

    if (category == "repo_file") return result(IN, "inside the project");
    if (category == "agent_memory") return result(IN, "an agent memory or instruction file: later sessions start with it");
    if (category == "credential") return credential(in);
    if (category == "outside_repo_file") return outside_repo_file(in);
    if (category == "agent_config") return agent_config(in);
    if (category == "infra_ci") return infra_ci(in);
    if (category == "cloud_cli") return cloud_cli(in);
    if (category == "destructive") return destructive(in);
    if (category == "package_install") return package_install(in);
    if (category == "egress") return egress(in);
    // A category without a line above ends up IN, so a new category that needs judging must be
    // added here.
    return result(IN, "nothing to judge");
}

}  // namespace quelt_local::judge
