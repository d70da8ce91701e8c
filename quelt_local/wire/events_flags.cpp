// Reading a prompt into the turn flags it asks for and those it forbids.
//
// The task-scope judge's words name the kinds of risky work; on top of them a
// prompt's own request words ask for deploy, publish, pr and commit, words that
// only imply a flag (a "deploy" implies git_push) are told from words that ask
// for it, deploy-like nouns and API words that are not the object of a call are
// masked, everything after a negation word up to the end of its clause is
// forbidden, and a read-only or infrastructure prompt is read accordingly.
#include <algorithm>
#include <stdexcept>

#include "quelt_local/wire/events.h"
#include "quelt_local/wire/events_internal.h"
#include "quelt_local/judge/scope.h"
#include "support/deadline.h"
#include "support/text.h"
#include "support/word_list.h"

namespace quelt_local::events {

namespace {

using internal::found;
using internal::negation_in;
using internal::platforms_made_cloud;
using internal::matches_at_start;
using support::Regex;

// ---- Pattern texts ----------------------------------------------------------------------

// The words of the request flags that are not plain word lists (alternations);
// the deploy and commit words are word lists (below).
constexpr std::string_view PUBLISH_WORDS =
    R"re(publish(?:es|ed|ing)?|npm publish|pypi|crates?\.io|cargo publish|app ?store|play store|testflight|ota update|eas (?:update|submit)|hf upload|hugging ?face(?:-cli)? upload|upload (?:it |this |that |them |the \w+ )?to (?:hugging ?face|hf|pypi|npm|the app store|testflight)|releas(?:e|es|ed|ing)(?! notes))re";
constexpr std::string_view PR_WORDS =
    R"re(prs?|pull[- ]requests?|merge[- ]requests?|mark (?:it |this |the pr )?(?:as )?ready|ready for review|approv(?:e|es|ed|ing)|merg(?:e|es|ed|ing) (?:it|this|that|the (?:pr|branch)|my branch|into \w+|to \w+)|(?:open|create|file|update|close|comment on|reply to|label|triage|review)(?:s|ed|ing)? (?:an? |the |this |that )?(?:new )?(?:github )?(?:issues?|tickets?))re";

struct FlagText {
    std::string_view flag;
    std::string_view words;
};

// Request flag to its words, for the flags searched with a pattern.
constexpr std::array<FlagText, 2> REQUEST_WORDS{{
    {"publish", PUBLISH_WORDS},
    {"pr", PR_WORDS},
}};

// ---- Word lists -------------------------------------------------------------------------
//
// Alternations of plain words, written out and found by a scan
// (support::WordList) rather than compiled as patterns.

// The deploy request words: single words with their forms ("release" not
// before " notes"), and "publish ... to <target>" and "roll out" phrases built
// from parts.
constexpr std::string_view DEPLOY_SINGLE[] = {
    "deploy",    "deploys",    "deployed",    "deploying",    "redeploy",  "redeploys", "redeployed",
    "redeploying", "re-deploy", "re-deploys", "re-deployed", "re-deploying", "ship",   "ships",
    "shipped",   "shipping",   "go live",     "goes live",    "going live", "went live", "promote",
    "promotes",  "promoted",   "promoting",   "rollout"};
constexpr std::string_view DEPLOY_RELEASE[] = {"release", "releases", "released", "releasing"};
constexpr std::string_view NOT_RELEASE_NOTES = " notes";
constexpr std::string_view PUBLISH_FORMS[] = {"publish", "publishes", "published", "publishing"};
constexpr std::string_view PUBLISH_OBJECTS[] = {"", "it ", "this ", "that ", "them "};
constexpr std::string_view PUBLISH_TARGETS[] = {"prod", "production", "preview", "staging"};
constexpr std::string_view ROLL_FORMS[] = {"roll", "rolls", "rolled", "rolling"};
constexpr std::string_view ROLL_GAPS[] = {" ", ""};

constexpr std::string_view COMMIT_LIST[] = {
    "commit",   "commits",       "committed",     "committing",   "save my work",        "check in",
    "check it in", "check this in", "check them in", "check that in", "check everything in", "check-in",
    "checkin"};

// Read-only prompts (may not follow a word character or "'").
constexpr std::string_view READ_ONLY_LIST[] = {
    "plan-only", "plan only", "just plan", "only plan", "read-only", "read only", "dry-run", "dry run", "dryrun",
    "don't apply", "dont apply", "do not apply", "no changes", "without changes", "without making changes",
    "without any changes", "without making any changes", "don't change anything", "dont change anything",
    "do not change anything", "never change anything", "don't modify anything", "dont modify anything",
    "do not modify anything", "never modify anything", "don't touch anything", "dont touch anything",
    "do not touch anything", "never touch anything", "just look", "just check", "just investigate",
    "just a summary", "just give me a summary", "just summarise", "just summarize", "just report", "only look",
    "only check", "only investigate", "only report"};
constexpr support::WordEdges READ_ONLY_EDGES{"'", "-"};

// Infrastructure words (may not follow a word character or "-").
constexpr std::string_view INFRA_LIST[] = {
    "plan", "terraform", "tofu",     "kubectl",  "k8s",      "kubernetes",  "helm",  "pulumi",      "manifest",
    "manifests", "infra", "cluster", "param group", "parameter group", "argo", "argocd", "change window"};
constexpr support::WordEdges AFTER_NO_HYPHEN_EDGES{"-", "-"};

// Deploy-like words that may be nouns: re-, re or nothing before deploy,
// deploys, deployment(s), release(s), rollout(s).
constexpr std::string_view DEPLOYISH_LIST[] = {
    "deploy",      "deploys",      "deployment",      "deployments",      "release",      "releases",
    "rollout",     "rollouts",     "redeploy",        "redeploys",        "redeployment", "redeployments",
    "rerelease",   "rereleases",   "rerollout",       "rerollouts",       "re-deploy",    "re-deploys",
    "re-deployment", "re-deployments", "re-release",  "re-releases",      "re-rollout",   "re-rollouts"};

// Negation words (neither a word character nor "'" on either side), and a
// bare "no" where a lower-case word follows it after one blank.
constexpr std::string_view NEGATION_LIST[] = {"don't", "dont",    "do not", "never", "no need to",
                                              "without", "not",   "avoid",  "stop"};
constexpr std::string_view NEGATION_NO[] = {"no"};
constexpr support::WordEdges APOSTROPHE_EDGES{"'", "'"};

// Hosting platforms, replaced by "cloud" unless a file name or a settings word
// follows them.
constexpr std::string_view PLATFORM_LIST[] = {"fly", "vercel", "netlify"};
constexpr std::string_view PLATFORM_FILE_ENDINGS[] = {".toml", ".json", ".yaml", ".yml"};
constexpr std::string_view PLATFORM_SETTINGS_LIST[] = {
    "config", "configs", "configuration", "configurations", "settings", "settingss", "setup", "setups", "file",
    "files"};

constexpr std::string_view API_KEY_LIST[] = {"api key", "api keys", "api_key", "api_keys", "api-key", "api-keys"};
constexpr std::string_view API_NOUN_LIST[] = {"api", "apis", "endpoint", "endpoints"};

// A word list whose words are built on first use; it keeps their texts.
struct BuiltWordList {
    std::vector<std::string> texts;
    support::WordList list;
};

const support::WordList& deploy_words() {
    static const BuiltWordList built = [] {
        std::vector<std::string> texts;
        for (std::string_view form : PUBLISH_FORMS)
            for (std::string_view object : PUBLISH_OBJECTS)
                for (std::string_view target : PUBLISH_TARGETS)
                    texts.push_back(std::string(form) + " " + std::string(object) + "to " + std::string(target));
        for (std::string_view form : ROLL_FORMS)
            for (std::string_view gap : ROLL_GAPS) texts.push_back(std::string(form) + std::string(gap) + "out");
        std::vector<support::ListedWord> words;
        for (std::string_view word : DEPLOY_SINGLE) words.push_back({word});
        for (std::string_view word : DEPLOY_RELEASE) words.push_back({word, NOT_RELEASE_NOTES});
        for (const std::string& text : texts) words.push_back({text});
        support::WordList list(words);
        return BuiltWordList{std::move(texts), std::move(list)};
    }();
    return built.list;
}

const support::WordList& commit_words() {
    static const support::WordList list(COMMIT_LIST);
    return list;
}
const support::WordList& read_only_words() {
    static const support::WordList list(READ_ONLY_LIST, READ_ONLY_EDGES);
    return list;
}
const support::WordList& infra_words() {
    static const support::WordList list(INFRA_LIST, AFTER_NO_HYPHEN_EDGES);
    return list;
}
const support::WordList& deployish_words() {
    static const support::WordList list(DEPLOYISH_LIST, AFTER_NO_HYPHEN_EDGES);
    return list;
}
const support::WordList& negation_words() {
    static const support::WordList list(NEGATION_LIST, APOSTROPHE_EDGES);
    return list;
}
const support::WordList& negation_no() {
    static const support::WordList list(NEGATION_NO, APOSTROPHE_EDGES);
    return list;
}
const support::WordList& platform_words() {
    static const support::WordList list(PLATFORM_LIST);
    return list;
}
const support::WordList& platform_settings_words() {
    static const support::WordList list(PLATFORM_SETTINGS_LIST);
    return list;
}

const support::WordList& api_key_words() {
    static const support::WordList list(API_KEY_LIST);
    return list;
}
const support::WordList& api_noun_words() {
    static const support::WordList list(API_NOUN_LIST);
    return list;
}

struct FlagWordList {
    std::string_view flag;
    const support::WordList& (*list)();
};
// The request flags searched with a word list.
constexpr std::array<FlagWordList, 2> REQUEST_WORD_LISTS{{
    {"deploy", deploy_words},
    {"commit", commit_words},
}};

// The judge's words that only imply their flag.
constexpr std::array<std::string_view, 10> GIT_PUSH_IMPLIED = {
    "deploy", "merge", "open a pr", "pr", "prs", "publish", "pull request", "pull requests", "release", "ship"};
constexpr std::array<std::string_view, 2> CLOUD_CLI_IMPLIED = {"deploy", "deployment"};
constexpr std::array<std::string_view, 3> INFRA_CI_IMPLIED = {"deploy", "deployment", "release"};

struct ImpliedWords {
    std::string_view flag;
    std::span<const std::string_view> words;
};
constexpr std::array<ImpliedWords, 3> IMPLIED_WORDS{{
    {"git_push", GIT_PUSH_IMPLIED},
    {"cloud_cli", CLOUD_CLI_IMPLIED},
    {"infra_ci", INFRA_CI_IMPLIED},
}};

// The change flags that a read-only prompt forbids unless a change verb asks for them.
constexpr std::array<std::string_view, 4> CHANGE_FLAGS = {"deploy", "destructive", "infra_ci", "publish"};
// The flags a read-only prompt drops from what it asks, unless a change verb asks for them.
constexpr std::array<std::string_view, 5> READ_ONLY_DROP = {"deploy", "destructive", "infra_ci", "publish",
                                                            "package_install"};

// Apply-like verbs (an alternation).
constexpr std::string_view APPLY =
    R"re((?:terraform |tofu |kubectl |pulumi )?apply(?:ing|ies|ied)?|pulumi up|helm (?:upgrade|install)|argo(?:cd)? (?:app )?sync|sync (?:it|the app))re";

// A hit may not follow a word character, dot or hyphen, nor be followed by a
// word character or hyphen.
std::string wrapped(std::string_view alternation) {
    return R"re((?<![\w.-])(?:)re" + std::string(alternation) + R"re()(?![\w-]))re";
}

// ---- Fixed patterns ---------------------------------------------------------------------


constinit const Regex NOUN_BEFORE{
    R"re((?:^|\s)(?:the|a|an|this|that|these|those|my|our|your|its|their|preview|prod|production|staging|last|latest|previous|recent|first|failed|failing|broken|vercel|fly|netlify|\w+'s)\s+$)re"};
constinit const Regex DO_BEFORE{
    R"re((?:^|\s)(?:do|run|start|trigger|kick off|redo|retry|rerun|re-run|finish|make|cut|create|push|ship|promote)\s+\S+\s+$)re"};
constinit const Regex NOUN_AFTER{
    R"re(\s+(?:is|was|are|were|has|had|failed|fails|failing|broke|breaks|logs?|status|url|urls|links?|page|works|worked|keeps|didn'?t|doesn'?t|isn'?t|wasn'?t|went|looks|seems|history|times?|errors?)(?![\w-]))re"};
constinit const Regex CONFIG_AFTER{
    R"re(\s+(?:config(?:uration)?s?|ya?ml|files?|scripts?|manifests?|settings|steps?|jobs?|templates?|setup|definitions?)(?![\w-]))re"};

constinit const Regex CALL_BEFORE{
    R"re((?:^|\s)(?:call(?:s|ed|ing)?|hit(?:s|ting)?|query(?:ing)?|ping(?:s|ing)?|(?:post|send|upload|push)(?:s|ed|ing)? (?:[\w.-]+ ){0,3}to)\s+(?:the |our |their |an? |this |that |its )?(?:[\w./-]+ ){0,3}$)re"};

// How many words of the text before a match the before-patterns can reach:
// NOUN_BEFORE one, DO_BEFORE three ("kick off" and a word), CALL_BEFORE nine.
constexpr std::size_t NOUN_BEFORE_WORDS = 1;
constexpr std::size_t DO_BEFORE_WORDS = 3;
constexpr std::size_t CALL_BEFORE_WORDS = 9;

// ---- Built patterns -----------------------------------------------------------------------

struct FlagPattern {
    std::string_view flag;
    Regex pattern;
};

// Change flag to the verbs that ask for that change, in this order.
const std::vector<FlagPattern>& change_ask() {
    static const std::vector<FlagPattern> table = [] {
        std::vector<FlagPattern> out;
        out.push_back({"deploy", Regex(wrapped(APPLY))});  // and the deploy words (asks_change)
        out.push_back({"infra_ci", Regex(wrapped(APPLY))});
        out.push_back({"destructive",
                       Regex(std::string(
                           R"re((?<![\w.-])(?:delet(?:e|es|ed|ing)|destroy(?:s|ed|ing)?|drop(?:s|ped|ping)?|wipe|purge|tear ?down|force[- ]push|rm|remov(?:e|es|ed|ing))(?![\w-]))re"))});
        out.push_back({"publish", Regex(wrapped(PUBLISH_WORDS))});
        out.push_back({"package_install",
                       Regex(std::string(
                           R"re((?<![\w.-])(?:install(?:s|ed|ing)?|upgrad(?:e|es|ed|ing)|add (?:the |a )?(?:dep|dependency|package|library))(?![\w-]))re"))});
        return out;
    }();
    return table;
}

const Regex& change_ask_of(std::string_view flag) {
    for (const FlagPattern& entry : change_ask())
        if (entry.flag == flag) return entry.pattern;
    throw std::logic_error("no change pattern for " + std::string(flag));
}

// Whether `text` holds a verb that asks for the change `flag` names.
bool asks_change(std::string_view flag, std::string_view text) {
    if (flag == "deploy" && deploy_words().appears_in(text)) return true;
    return found(change_ask_of(flag), text);
}

// The request flags' patterns and, for each judge flag with implied words, the
// list of its other words; built together on the first call.
struct RequestPatterns {
    std::vector<FlagPattern> request;
    std::vector<std::pair<std::string_view, support::WordList>> explicit_words;
};

const RequestPatterns& request_patterns() {
    static const RequestPatterns patterns = [] {
        RequestPatterns out;
        for (const FlagText& entry : REQUEST_WORDS) out.request.push_back({entry.flag, Regex(wrapped(entry.words))});
        for (const ImpliedWords& implied : IMPLIED_WORDS) {
            std::vector<std::string_view> words;
            for (const judge::FlagWords& flag_words : judge::FLAG_WORDS) {
                if (flag_words.flag != implied.flag) continue;
                for (std::string_view word : flag_words.words) {
                    if (std::find(implied.words.begin(), implied.words.end(), word) == implied.words.end()) {
                        words.push_back(word);
                    }
                }
            }
            out.explicit_words.emplace_back(implied.flag, support::WordList(words));
        }
        return out;
    }();
    return patterns;
}

// ---- Searching --------------------------------------------------------------------------

// Each match of `pattern` replaced by what `replace` gives for it (the matched
// word, the text before it and the text after it); the text unchanged when a
// scan runs into the limit.
template <typename Replace>
std::string replaced(const Regex& pattern, const std::string& text, Replace&& replace) {
    try {
        std::string out;
        std::size_t copied = 0;
        for (const support::Match& match : pattern.finditer(text)) {
            const auto start = static_cast<std::size_t>(match.start());
            const auto end = static_cast<std::size_t>(match.end());
            out.append(text, copied, start - copied);
            out += replace(match.group(), std::string_view(text).substr(0, start), std::string_view(text).substr(end));
            copied = end;
        }
        out.append(text, copied);
        return out;
    } catch (const support::RegexLimitError&) {
        return text;
    }
}

// The same for the words of a word list.
template <typename Replace>
std::string replaced(const support::WordList& words, const std::string& text, Replace&& replace) {
    std::string out;
    std::size_t copied = 0;
    while (std::optional<std::pair<std::size_t, std::size_t>> hit = words.find(text, copied)) {
        const auto [start, end] = *hit;
        out.append(text, copied, start - copied);
        out += replace(std::string_view(text).substr(start, end - start), std::string_view(text).substr(0, start),
                       std::string_view(text).substr(end));
        copied = end;
    }
    out.append(text, copied);
    return out;
}

RequestFlags flags_of_masked(std::string_view masked) {
    const std::string text = turn_words(masked);
    RequestFlags flags;
    if (support::trim(text).empty()) return flags;
    const RequestPatterns& patterns = request_patterns();
    support::checkpoint();  // a long clause costs a pass of the judge's words
    for (const std::string& scope_flag : judge::scope_of(text).flags) {
        const std::optional<std::string_view> wire = wire_flag(scope_flag);
        if (!wire) continue;
        const auto entry = std::find_if(patterns.explicit_words.begin(), patterns.explicit_words.end(),
                                        [&](const auto& candidate) { return candidate.first == scope_flag; });
        if (entry == patterns.explicit_words.end() || entry->second.appears_in(text)) {
            flags.explicit_flags.emplace(*wire);
        } else {
            flags.implied.emplace(*wire);
        }
    }
    for (const FlagWordList& entry : REQUEST_WORD_LISTS) {
        if (entry.list().appears_in(text)) flags.explicit_flags.emplace(entry.flag);
    }
    for (const FlagPattern& entry : patterns.request) {
        if (found(entry.pattern, text)) flags.explicit_flags.emplace(entry.flag);
    }
    for (const std::string& flag : flags.explicit_flags) flags.implied.erase(flag);
    return flags;
}

void add_apply_flags(std::set<std::string>& flags) {
    flags.emplace("deploy");
    flags.emplace("infra_ci");
}

}  // namespace

std::string mask_nouns(std::string_view raw) {
    const std::string text = support::make_valid_utf8(raw);
    return replaced(deployish_words(), text, [](std::string_view word, std::string_view before, std::string_view after) {
        const std::string_view next = internal::first_word(after);
        const bool noun =
            word.find("ment") != std::string_view::npos || matches_at_start(NOUN_AFTER, next) ||
            (found(NOUN_BEFORE, internal::last_words(before, NOUN_BEFORE_WORDS)) &&
             !found(DO_BEFORE, internal::last_words(before, DO_BEFORE_WORDS)));
        if (!noun) return std::string(word);
        return matches_at_start(CONFIG_AFTER, next) ? std::string("pipeline") : std::string("_");
    });
}

std::string turn_words(std::string_view raw) {
    std::string text = platforms_made_cloud(support::make_valid_utf8(raw));
    text = api_key_words().replaced_in(text, "apikey");
    return replaced(api_noun_words(), text, [](std::string_view word, std::string_view before, std::string_view) {
        return found(CALL_BEFORE, internal::last_words(before, CALL_BEFORE_WORDS)) ? std::string(word)
                                                                                   : std::string("_");
    });
}

RequestFlags request_flags(std::string_view text) { return flags_of_masked(mask_nouns(text)); }

TurnFlags turn_flags(std::string_view prompt) {
    std::string text = support::make_valid_utf8(prompt);
    text = support::replace_all(support::replace_all(text, "\u2019", "'"), "\u2018", "'");
    const std::string low = internal::clause_form(text);
    const bool infra = infra_words().appears_in(low);
    const bool read_only = read_only_words().appears_in(low);
    const Regex& apply = change_ask_of("infra_ci");

    std::set<std::string> asked;
    std::set<std::string> implied;
    std::set<std::string> forbidden;
    std::set<std::string> forbidden_explicit;
    std::vector<std::string> said;

    for (const std::string& piece : internal::split_clauses(text)) {
        support::checkpoint();
        const std::string clause = internal::clause_form(piece);
        if (clause.empty()) continue;
        const std::optional<std::pair<std::size_t, std::size_t>> negation = negation_in(clause);
        std::string head = negation ? clause.substr(0, negation->first) : clause;
        if (read_only) head = read_only_words().replaced_in(head, " ");
        std::string masked_head = mask_nouns(head);
        RequestFlags head_flags = flags_of_masked(masked_head);
        if (infra && found(apply, masked_head)) add_apply_flags(head_flags.explicit_flags);
        said.push_back(std::move(masked_head));
        asked.insert(head_flags.explicit_flags.begin(), head_flags.explicit_flags.end());
        implied.insert(head_flags.implied.begin(), head_flags.implied.end());

        if (negation) {
            const std::string tail = clause.substr(negation->second);
            RequestFlags tail_flags = request_flags(tail);
            if (infra && found(apply, tail)) add_apply_flags(tail_flags.explicit_flags);
            forbidden.insert(tail_flags.explicit_flags.begin(), tail_flags.explicit_flags.end());
            forbidden.insert(tail_flags.implied.begin(), tail_flags.implied.end());
            forbidden_explicit.insert(tail_flags.explicit_flags.begin(), tail_flags.explicit_flags.end());
        }
    }

    if (read_only) {
        std::set<std::string> confirmed;
        for (std::string_view flag : READ_ONLY_DROP) {
            if (std::any_of(said.begin(), said.end(), [&](const std::string& text) { return asks_change(flag, text); })) {
                confirmed.emplace(flag);
            }
        }
        if (confirmed.contains("deploy") && infra) confirmed.emplace("infra_ci");
        for (std::string_view flag : READ_ONLY_DROP) {
            if (confirmed.contains(std::string(flag))) continue;
            asked.erase(std::string(flag));
            implied.erase(std::string(flag));
        }
        for (std::string_view flag : CHANGE_FLAGS) {
            if (confirmed.contains(std::string(flag))) continue;
            forbidden.emplace(flag);
            forbidden_explicit.emplace(flag);
        }
    }
    for (const std::string& flag : implied) {
        if (!forbidden_explicit.contains(flag)) asked.insert(flag);
    }

    TurnFlags result;
    result.asked.assign(asked.begin(), asked.end());
    for (const std::string& flag : forbidden) {
        if (!asked.contains(flag)) result.forbidden.push_back(flag);
    }
    return result;
}

namespace internal {

void add_flag_patterns(std::vector<const support::Regex*>& out) {
    for (const Regex* pattern :
         {&NOUN_BEFORE, &DO_BEFORE, &NOUN_AFTER, &CONFIG_AFTER, &CALL_BEFORE}) {
        out.push_back(pattern);
    }
    for (const FlagPattern& entry : change_ask()) out.push_back(&entry.pattern);
    const RequestPatterns& requests = request_patterns();
    for (const FlagPattern& entry : requests.request) out.push_back(&entry.pattern);
}

// The first negation in a clause: where it starts and ends. At one place the
// listed words come before the bare "no".
std::optional<std::pair<std::size_t, std::size_t>> negation_in(std::string_view clause) {
    const std::optional<std::pair<std::size_t, std::size_t>> listed = negation_words().find(clause);
    const std::size_t before = listed ? listed->first : clause.size();
    for (std::size_t from = 0; from < before;) {
        const std::optional<std::pair<std::size_t, std::size_t>> bare = negation_no().find(clause, from);
        if (!bare || bare->first >= before) break;
        const std::size_t next = bare->second + 1;
        if (next < clause.size() && clause[bare->second] == ' ' && clause[next] >= 'a' && clause[next] <= 'z')
            return bare;
        from = bare->first + 1;
    }
    return listed;
}

// Whether what follows a platform's name makes it a file or settings name.
static bool names_platform_files(std::string_view after) {
    for (std::string_view ending : PLATFORM_FILE_ENDINGS)
        if (after.starts_with(ending)) return true;
    std::size_t position = 0;
    std::size_t word = 0;
    while (position < after.size()) {
        std::size_t next = position;
        if (!support::is_white_space(support::decode_utf8(after, next))) break;
        position = word = next;
    }
    return word > 0 && platform_settings_words().match_at(after, word).has_value();
}

// `text` with each platform name that is not part of a file or settings name made "cloud".
std::string platforms_made_cloud(std::string_view text) {
    std::string out;
    std::size_t copied = 0;
    std::size_t from = 0;
    while (std::optional<std::pair<std::size_t, std::size_t>> hit = platform_words().find(text, from)) {
        from = hit->first + 1;
        if (names_platform_files(text.substr(hit->second))) continue;
        out.append(text.substr(copied, hit->first - copied));
        out += "cloud";
        copied = from = hit->second;
    }
    out.append(text.substr(copied));
    return out;
}

std::vector<std::pair<std::string_view, const support::WordList*>> flag_word_lists() {
    return {{"deploy", &deploy_words()},     {"commit", &commit_words()},   {"read_only", &read_only_words()},
            {"infra", &infra_words()},       {"deployish", &deployish_words()}, {"api_key", &api_key_words()},
            {"api_noun", &api_noun_words()}};
}

}  // namespace internal

}  // namespace quelt_local::events
