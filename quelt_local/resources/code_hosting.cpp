/*
 * Turns one "gh" command line into actions. The first two words without a leading dash give the
 * subcommand and action, from which sends() decides whether something leaves the machine. Only a
 * sending command whose pair is in GH_SHIP has its repository looked up, and it becomes a git
 * write if that is the working folder's origin; otherwise the command is an egress action on the
 * forge, with the verb "egress" or "read". Files named by body and input options are appended
 * after it as reads.
 */
#include "quelt_local/resources/code_hosting.h"

#include <algorithm>

#include "quelt_local/resources/addresses.h"
#include "quelt_local/resources/git_repository.h"
#include "quelt_local/resources/hosts.h"
#include "quelt_local/resources/operands.h"
#include "quelt_local/resources/tables.h"
#include "support/text.h"

namespace quelt_local::resources {

namespace {

constexpr WordSet<5> API_FIELD_WORDS{{"-f", "--field", "-F", "--raw-field", "--input"}};
constexpr WordSet<9> SENDING_ACTIONS{{"create", "comment", "edit", "delete", "merge", "close", "fork", "transfer",
                                      "rename"}};
constexpr WordSet<6> REVIEW_VERDICTS{{"--approve", "-a", "--request-changes", "-r", "--comment", "-c"}};
constexpr WordSet<5> READING_ACTIONS{{"view", "list", "status", "checks", "diff"}};
// gh_actions walks these in this order, so the file reads follow the table and not the order on
// the command line.
constexpr std::array<std::string_view, 3> FILE_OPTIONS = {"--body-file", "-F", "--input"};

bool is_api_field_word(const std::string& word) {
    return API_FIELD_WORDS.contains(word) || word.starts_with("-f=") || word.starts_with("--field=");
}

// An exact comparison: both words must already be lower-cased, as gh_actions does.
bool ships(std::string_view subcommand, std::string_view action) {
    return std::find(GH_SHIP.begin(), GH_SHIP.end(), std::pair{subcommand, action}) != GH_SHIP.end();
}

// Expects subcommand and action in lower case. An "api" call is settled by its method and fields
// alone; the action tables are not consulted for it.
bool sends(const std::vector<std::string>& args, const std::string& subcommand, const std::string& action) {
    if (subcommand == "api") {
        const std::string method = support::upper(opt(args, {"-X", "--method"}).value_or(std::string()));
        // A field is enough without a method, since gh then sends a POST by itself: "gh api
        // repos/o/r/issues -f title=x" counts as sending.
        return tables::SENDING_METHODS.contains(method) || std::any_of(args.begin(), args.end(), is_api_field_word);
    }
    // A verdict sends a review even without a body, as in "gh pr review 5 --approve". Its short
    // letters count only beside "review".
    const bool verdict = action == "review" && std::any_of(args.begin(), args.end(), [](const std::string& word) {
                             return REVIEW_VERDICTS.contains(word);
                         });
    if (SENDING_ACTIONS.contains(action) || verdict || opt(args, {"--body", "-b", "--body-file", "-F"})) {
        // This matters only for the body options: no reading action is in SENDING_ACTIONS or can
        // carry a verdict.
        return !READING_ACTIONS.contains(action);
    }
    return false;
}

// The owner and name of the forge repository that the working folder's "origin" names.
std::optional<std::pair<std::string, std::string>> origin_repository(const Context& context) {
    // Each missing step on the way from folder to repository, remote address and forge host ends
    // in an absent result, which gh_actions treats as a repository that is not the user's own.
    if (context.cwd().empty()) return std::nullopt;
    const std::optional<RepositoryLocation> found = git_dir(context.cwd());
    if (!found) return std::nullopt;
    const std::optional<std::string> url = remote_url(found->common_dir, "origin");
    if (!url) return std::nullopt;
    const std::optional<RemoteAddress> remote = git_remote(*url);
    if (!remote || remote->host != FORGE_HOST || remote->segments.size() < 2) return std::nullopt;
    // Lower-cased because gh_own_repo compares these with pieces it has lower-cased itself.
    return std::pair{support::lower(remote->segments[0]), support::lower(remote->segments[1])};
}

}  // namespace

std::optional<std::pair<std::string, std::string>> gh_own_repo(const std::vector<std::string>& args,
                                                                const Context& context) {
    // Read even when -R is given: a named repository can only confirm the origin, never replace
    // it, so the result is the origin or nothing.
    const std::optional<std::pair<std::string, std::string>> origin = origin_repository(context);
    const std::optional<std::string> named = opt(args, {"-R", "--repo"});
    if (!named) return origin;

    std::string text = support::trim(*named);
    while (!text.empty() && text.back() == '/') text.pop_back();
    const std::string forge(FORGE_HOST);
    for (const std::string& prefix : {"https://" + forge + "/", "http://" + forge + "/", forge + "/"}) {
        // Compared in lower case but cut from the text as typed. The bare host comes last in the
        // list, for an address written without a scheme.
        if (support::lower(text).starts_with(prefix)) text = text.substr(prefix.size());
    }
    std::vector<std::string> pieces;
    for (const std::string& piece : support::split(text, "/")) {
        if (!piece.empty()) pieces.push_back(support::lower(piece));
    }
    // With the host gone, "Me/App.git/" has become "me" and "app.git" by now, and this leaves
    // "app". The suffix test guarantees the four characters that are cut.
    if (!pieces.empty() && pieces.back().ends_with(".git")) pieces.back().resize(pieces.back().size() - 4);
    // Exactly two pieces are required, so host/owner/name on another host, which has three, gives
    // nothing.
    if (pieces.size() == 2 && origin && pieces[0] == origin->first && pieces[1] == origin->second) return origin;
    return std::nullopt;
}

std::vector<Action> gh_actions(const std::vector<std::string>& args, const Context& context) {
    std::vector<std::string> words;
    for (const std::string& word : args) {
        if (!word.starts_with("-")) words.push_back(word);
    }
    const std::string subcommand = words.empty() ? std::string() : support::lower(words[0]);
    const std::string action = words.size() > 1 ? support::lower(words[1]) : std::string();
    const bool upload = sends(args, subcommand, action);
    // The lookup reads the working folder's git data, so it is left until the command is known to
    // send and to ship.
    const std::optional<std::pair<std::string, std::string>> own =
        upload && ships(subcommand, action) ? gh_own_repo(args, context) : std::nullopt;

    std::vector<Action> actions;
    if (own) {
        Detail detail;
        detail.set(detail_key::FORCE, false);
        detail.set(detail_key::REMOTE, "origin");
        detail.set(detail_key::TOOL, "gh");
        // The resource holds the subcommand but not the action: creating and merging a pull
        // request fall on the same one, while issue commands get another.
        actions.emplace_back(std::string(kind::GIT),
                             join("git:" + std::string(FORGE_HOST),
                                  {std::string_view(own->first), std::string_view(own->second), "gh",
                                   std::string_view(subcommand)}),
                             "write", "gh " + subcommand + " " + action, std::nullopt, std::string(FORGE_HOST),
                             std::move(detail));
    } else {
        Detail detail;
        detail.set(detail_key::UPLOAD, upload);
        detail.set(detail_key::TOOL, "gh");
        // A bare "gh" ends here too, with both words empty: the verb is "read", and trimming
        // leaves just "gh" as the command.
        actions.emplace_back(std::string(kind::EGRESS), http_resource(FORGE_HOST), upload ? "egress" : "read",
                             support::trim("gh " + subcommand + " " + action), std::nullopt, std::string(FORGE_HOST),
                             std::move(detail));
    }

    for (const std::string_view option : FILE_OPTIONS) {
        const std::optional<std::string> value = opt(args, {option});
        // A value with a leading dash is passed over; "--body-file -" means standard input, not a
        // file.
        if (!value || value->empty() || value->starts_with("-")) continue;
        // "@file" names a file too; the "@" characters are no part of its path.
        const std::size_t start = value->find_first_not_of('@');
        if (start == std::string::npos) continue;
        const std::string path = value->substr(start);
        if (!looks_like_path(path)) continue;
        actions.push_back(file(path, "read", context, "gh"));
    }
    return actions;
}

}  // namespace quelt_local::resources
