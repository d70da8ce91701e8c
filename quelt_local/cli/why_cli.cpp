// `quelt why N`: one decision of the local log explained, plainly or field by field.

#include "quelt_local/cli/why_cli.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "contracts/user_rules.h"
#include "quelt_local/base/calendar_words.h"
#include "quelt_local/cli/decision_kinds.h"
#include "quelt_local/cli/log_cli.h"
#include "quelt_local/cli/status_cli.h"
#include "quelt_local/base/paths.h"
#include "quelt_local/base/redactor.h"
#include "quelt_local/store/store.h"
#include "quelt_local/today_report/line_writer.h"
#include "quelt_local/today/clock_times.h"
#include "quelt_local/today/log_words.h"
#include "quelt_local/today/shell.h"
#include "quelt_local/today/texts.h"
#include "quelt_local/user_rules/rules_file.h"
#include "support/json.h"
#include "support/text.h"

namespace quelt_local::cli {

namespace {

using support::Json;

// What an agent tried or wanted to do with a tool, and what it did.
struct ToolWords {
    std::string_view tool;
    std::string_view attempt;
    std::string_view done;
};
constexpr std::array<ToolWords, 9> TOOL_WORDS{{
    {"Bash", "run", "ran"},
    {"Read", "read", "read"},
    {"Write", "write", "wrote"},
    {"Edit", "change", "changed"},
    {"MultiEdit", "change", "changed"},
    {"Glob", "list files in", "listed files in"},
    {"Grep", "search", "searched"},
    {"WebFetch", "open", "opened"},
    {"WebSearch", "search the web for", "searched the web for"},
}};
constexpr ToolWords OTHER_TOOL{"", "use", "used"};

// How much of the prompt a call was judged under each form shows, in characters.
constexpr std::size_t PLAIN_TASK_CHARACTERS = 160;
constexpr std::size_t DETAILED_TASK_CHARACTERS = 300;

// Another agent's name for a kind of tool (Codex's shell, Cursor's events) takes that kind's words.
constexpr ToolWords SHELL_WORDS{"", "run", "ran"};
constexpr ToolWords READ_WORDS{"", "read", "read"};
constexpr ToolWords EDIT_WORDS{"", "change", "changed"};

const ToolWords& tool_words(std::string_view tool) {
    for (const auto& words : TOOL_WORDS)
        if (words.tool == tool) return words;
    const Json name(tool);
    if (today::is_one_of(today::SHELL_TOOLS, name)) return SHELL_WORDS;
    if (today::is_one_of(today::READ_TOOLS, name)) return READ_WORDS;
    if (today::is_one_of(today::EDIT_TOOLS, name)) return EDIT_WORDS;
    return OTHER_TOOL;
}

const Json& detail_member(const Json& detail, std::string_view key) { return support::member_or_null(detail, key); }

// The first `most` characters of the text, and "..." when it is longer.
std::string first_characters(std::string_view text, std::size_t most) {
    if (support::code_point_length(text) <= most) return std::string(text);
    return support::cut_code_points(text, most) + "...";
}

// The text with its first character in upper case, the rest unchanged.
std::string first_upper(std::string_view text) {
    if (text.empty()) return {};
    std::size_t end = 0;
    support::decode_utf8(text, end);
    return support::upper(text.substr(0, end)) + std::string(text.substr(end));
}

// The texts of a JSON list joined by ", "; none when it is no list or empty.
std::optional<std::string> joined_texts(const Json& list) {
    if (!list.is_array() || list.empty()) return std::nullopt;
    std::vector<std::string> texts;
    for (const auto& element : list) texts.push_back(today::text_of(element));
    return support::join(texts, ", ");
}

std::string or_dash(const std::string& text) { return text.empty() ? "-" : text; }

// The prompt the call of `row` was judged under, as stored and without a
// secret (a prompt kept before prompts were scrubbed included): the last
// prompt of the call's own session made before the call, else (a helper
// agent's call) the prompt of its root session's turn; none before the first
// prompt.
std::optional<std::string> judged_prompt(store::Store& store, const sqlite::Row& row) {
    const double ts = row["ts"].as_real();
    const auto before_call = [&](const std::string& key,
                                 std::optional<std::int64_t> turn) -> std::optional<std::string> {
        std::optional<std::string> prompt;
        std::int64_t number = 0;
        for (const store::Row& stored : store.prompts(key)) {
            ++number;
            if (turn ? number > *turn : stored["ts"].as_real() > ts) break;
            prompt = column_text(stored, "prompt");
        }
        if (prompt) prompt = redact::without_secrets_here(*prompt);
        return prompt;
    };
    // A fail-safe row names its session by the agent's own session id alone.
    const std::string key = store.resolve_key(column_text(row, "session_key"));
    if (std::optional<std::string> own = before_call(key, std::nullopt)) return own;
    const std::string root = store.root(key);
    if (root == key) return std::nullopt;
    const std::optional<std::int64_t> turn = row.has("turn") ? row["turn"].integer() : std::nullopt;
    return before_call(root, turn);
}

// The user-rule hits of a detail record: its objects of `user_rules`.
std::vector<Json> rule_hits(const Json& detail) {
    std::vector<Json> hits;
    const Json& listed = detail_member(detail, "user_rules");
    if (listed.is_array())
        for (const auto& hit : listed)
            if (hit.is_object()) hits.push_back(hit);
    return hits;
}

void list_fields(store::Store& store, const sqlite::Row& row, const Json& detail, const checks::LineWriter& out) {
    const auto text = [&](std::string_view name) { return column_text(row, name); };
    out("Action " + std::to_string(row["id"].as_integer()) + " at " + when(row["ts"].as_real()) + " by " +
        text("session_key"));
    out("  hook:      " + text("hook") + " (" + or_dash(text("tool")) + ")");
    out("  what:      " + or_dash(text("summary")));
    out("  resource:  " + or_dash(text("resource")) + " (" + or_dash(text("verb")) + ")");
    out("  category:  " + or_dash(text("category")) + "  (all: " +
        joined_texts(detail_member(detail, "categories")).value_or("-") + ")");
    out("  verdict:   " + or_dash(text("verdict")) + "  by " + or_dash(text("judged_by")));
    out("  mode:      " + or_dash(text("mode")) + "  ->  decision: " + text("decision"));
    out("  reason:    " + or_dash(text("reason")));
    const Json& per_category = detail_member(detail, "per_category");
    if (per_category.is_object()) {
        for (const auto& [category, judged] : per_category.items()) {
            const bool pair = judged.is_array();
            const std::string verdict = today::text_of(pair && !judged.empty() ? judged[0] : judged);
            const std::string reason = pair && judged.size() > 1 ? today::text_of(judged[1]) : std::string();
            out("    " + category + ": " + verdict + ": " + reason);
        }
    }
    for (const auto& hit : rule_hits(detail)) {
        const std::string id = today::text_of(detail_member(hit, "id"));
        out("  your rule: " + id + " \"" + today::text_of(detail_member(hit, "name")) + "\" -> " +
            today::text_of(detail_member(hit, "effect")) +
            (detail_member(hit, "unresolved") == true ? " (Quelt could not read what the command does)" : "") +
            "; change it with `quelt rules block|ask|alert|off " + id + "`");
    }
    if (const Json& error = detail_member(detail, "error"); support::is_truthy(error))
        out("  error:     " + today::text_of(error));
    const Json& flags = detail_member(detail, "scope_flags");
    std::string scope;
    if (flags.is_null()) {
        scope = "no task seen yet";
    } else if (flags.is_array()) {
        scope = flags.empty() ? "none" : *joined_texts(flags);
    } else {
        scope = today::text_of(flags);
    }
    out("  task scope: " + scope);
    if (detail_member(detail, "prompt_origin") == "scripted")
        out("  prompt:    scripted (e.g. `claude -p`, CI): the task scope above authorises no risky category; see "
            "AGENTS_SUPPORT.md, Scripted sessions");
    if (const auto prompt = judged_prompt(store, row))
        out("  task:      " + first_characters(*prompt, DETAILED_TASK_CHARACTERS));
    if (const std::string event = text("event_json"); !event.empty()) out("  event:     " + event);
}

// The full rules of the rules file by id; none when it cannot be read.
std::vector<Json> stored_rules() {
    try {
        return user_rules::read().rules;
    } catch (const std::exception&) {
        return {};
    }
}

// " It says: " and the rule in words, without backquotes; nothing for a rule
// that cannot be put into words (a hand-edited file), as for a missing one.
std::string described(const Json& rule) {
    try {
        return " It says: " + support::replace_all(contracts::user_rules::describe(rule), "`", "");
    } catch (const std::exception&) {
        return {};
    }
}

// The row's reason as a sentence: the home folder written ~, its first
// character in upper case, a full stop unless it ends with one.
std::string reason_sentence(const sqlite::Row& row) {
    std::string reason = first_upper(today::plain_path(column_text(row, "reason")));
    if (!reason.empty() && !reason.ends_with('.')) reason += '.';
    return reason;
}

// The session id `quelt log --session` takes: the session key's last part.
std::string session_id(const sqlite::Row& row) {
    const std::string key = column_text(row, "session_key");
    return key.substr(key.rfind(':') + 1);
}

// True for a category `quelt mode --category` sets.
bool has_mode(const std::string& category) { return category != "protected" && today::category_words(category); }

// The mode suggestions for a category the modes cover, leaving out the mode that applied.
void mode_suggestions(const std::string& category, const std::string& mode, std::vector<std::string>& suggestions) {
    if (!has_mode(category)) return;
    if (mode != "ask") suggestions.push_back("Have Quelt ask you first next time: quelt mode ask --category " + category);
    if (mode != "block") suggestions.push_back("Block it next time: quelt mode block --category " + category);
}

// What a person can do about a deny or an ask of the task check: tell the
// task (a scripted task cannot allow it), or set the category's mode.
void scope_suggestions(const std::string& category, const std::string& mode, bool scripted,
                       std::vector<std::string>& suggestions) {
    if (!scripted) suggestions.emplace_back("If your task needs this, say so in your prompt");
    if (!has_mode(category)) return;
    if (mode != "observe")
        suggestions.push_back("Let it run and keep a record instead: quelt mode observe --category " + category);
    if (mode == "block")
        suggestions.push_back("Have Quelt ask you first instead: quelt mode ask --category " + category);
    if (mode == "ask") suggestions.push_back("Block it next time: quelt mode block --category " + category);
}

// The settings file as the person writes it.
std::string settings_file() { return today::plain_path(paths::config_file()); }

// What the row's detail says became of the call's ask when no person could
// answer it; empty for an ask put to the person, or no ask at all.
std::string unasked(const sqlite::Row& row, const Json& detail) {
    const std::string answer = ask_answer(detail);
    if (answer == store::REFUSED_ANSWER || answer == store::LET_RUN_ANSWER || answer == store::UNANSWERED_ANSWER)
        return answer;
    // Earlier records of a user rule's ask refused on the spot keep it in the rule outcome alone.
    const Json& outcome = detail_member(detail, "rule_outcome");
    if (column_text(row, "decision") == "deny" && detail_member(outcome, "answer") == "blocked" &&
        column_text(row, "judged_by").starts_with(store::USER_RULE_JUDGE)) {
        for (const Json& hit : rule_hits(detail))
            if (detail_member(hit, "effect") == "ask") return std::string(store::REFUSED_ANSWER);
    }
    return {};
}

// The agent that made the call: the one its session key names; a fail-safe
// row, whose session key is the agent's own session id, names it in its
// agent column.
std::string agent_behind(const sqlite::Row& row) {
    const std::string session_key = column_text(row, "session_key");
    return session_key.find(':') == std::string::npos ? today::agent_word(column_text(row, "agent"))
                                                      : today::agent_of(session_key);
}

// Why no person was asked: no one was there (a scripted run), or the agent
// cannot hold the call for an answer and a strict ask or the ask fallback
// refused it, or the fallback let it run; with what would change that.
void explain_unasked(const sqlite::Row& row, const Json& detail, bool strict, std::vector<std::string>& suggestions,
                     const checks::LineWriter& out) {
    const std::string answer = unasked(row, detail);
    const std::string agent = agent_behind(row);
    const std::string judged_by = column_text(row, "judged_by");
    if (answer == store::UNANSWERED_ANSWER) {
        out("  No one was there to answer (a scripted run), so Quelt refused it; run it again once you approve.");
        suggestions.emplace_back("Run it again where you can answer, once you approve it");
    } else if (answer == store::REFUSED_ANSWER && strict) {
        out("  " + agent + " can't stop to ask you here, so Quelt refused it.");
        if (judged_by.starts_with(store::USER_RULE_JUDGE))
            suggestions.push_back("Let it run and tell you instead: quelt rules alert " +
                                  judged_by.substr(store::USER_RULE_JUDGE.size()));
    } else if (answer == store::REFUSED_ANSWER) {
        out("  " + agent + " can't stop to ask you here, and ask_fallback is deny, so Quelt refused it.");
        suggestions.push_back("Let such calls run instead of refusing them: set ask_fallback: allow in " +
                              settings_file());
    } else if (answer == store::LET_RUN_ANSWER) {
        out("  " + agent + " can't stop to ask you here, and ask_fallback is allow, so Quelt let it run.");
        suggestions.push_back("Refuse such calls instead: set ask_fallback: deny in " + settings_file());
    }
}

// The user-rule hits of the call in the order they are told: the rule that
// decided first, then the others.
std::vector<Json> told_hits(const sqlite::Row& row, const Json& detail) {
    std::vector<Json> hits = rule_hits(detail);
    const std::string judged_by = column_text(row, "judged_by");
    if (!judged_by.starts_with(store::USER_RULE_JUDGE)) return hits;
    const std::string id = judged_by.substr(store::USER_RULE_JUDGE.size());
    std::stable_partition(hits.begin(), hits.end(),
                          [&](const Json& hit) { return today::text_of(detail_member(hit, "id")) == id; });
    return hits;
}

// The Why lines of the user rules that matched the call; adds their
// suggestions. `beside` when something else decided the call: each rule then
// "also covers" it. A call that was blocked is not offered blocking.
void explain_rule_hits(const std::vector<Json>& hits, bool beside, bool blocked,
                       std::vector<std::string>& suggestions, const checks::LineWriter& out) {
    const std::vector<Json> rules = stored_rules();
    for (const auto& hit : hits) {
        const Json& hit_id = detail_member(hit, "id");
        std::string description;
        for (auto rule = rules.rbegin(); rule != rules.rend(); ++rule) {
            const Json* rule_id = support::find_member(*rule, "id");
            if (!rule_id || *rule_id != hit_id) continue;
            description = described(*rule);
            break;
        }
        const bool alert = detail_member(hit, "effect") == "alert";
        out("  Your rule \"" + today::text_of(detail_member(hit, "name")) + "\" " + (beside ? "also covers" : "covers") +
            " this" + (beside && alert ? ", and Quelt told you." : ".") + description);
        if (detail_member(hit, "unresolved") == true)
            out("  (Quelt couldn't fully read what the command does, so it went by the words in it.)");
        const std::string id = today::text_of(hit_id);
        if (detail_member(hit, "effect") == "block") {
            suggestions.push_back("Let it through from now on: quelt rules off " + id);
            suggestions.push_back("Ask you each time instead: quelt rules ask " + id);
        } else if (!blocked) {
            suggestions.push_back("Block it from now on: quelt rules block " + id);
        }
    }
}

// The task check's sentence about an action it did not find in the task
// (out of scope, or unclear when it was not allowed); none otherwise.
std::optional<std::string> task_check_sentence(const sqlite::Row& row, const Json& detail) {
    const std::string category = column_text(row, "category");
    const std::string reason = today::plain_path(column_text(row, "reason"));
    const std::string verdict = column_text(row, "verdict");
    const bool out_of_scope = verdict == "out_of_scope";
    const bool scripted = detail_member(detail, "prompt_origin") == "scripted";
    const auto words = today::category_words(category);
    const std::string category_text = words ? std::string(*words) : category;
    bool flagged = false;
    if (const Json& flags = detail_member(detail, "scope_flags"); flags.is_array())
        for (const auto& flag : flags) flagged = flagged || flag == category;
    if (!category.empty() && out_of_scope && scripted)
        return "It touched " + category_text +
               ". This was a scripted session (like `claude -p` or CI), and Quelt doesn't let a scripted task allow "
               "that, even when the task asks for it.";
    if (!category.empty() && out_of_scope && !flagged)
        return "It touched " + category_text + ", and your task didn't mention that.";
    if (!category.empty() && out_of_scope) return "It touched " + category_text + ".";
    if (!reason.empty() && out_of_scope) return first_upper(reason) + ".";
    if (verdict == "unclear" && !category.empty())
        return "It touched " + category_text + ", and Quelt couldn't tell whether your task covers that.";
    return std::nullopt;
}

// True when the task check, left alone, would have asked or blocked: what
// it judged is not in the task, and the category's mode is not watch only.
bool task_check_spoke(const sqlite::Row& row) {
    const std::string verdict = column_text(row, "verdict");
    const std::string mode = column_text(row, "mode");
    return (verdict == "out_of_scope" || verdict == "unclear") && (mode == "ask" || mode == "block") &&
           !column_text(row, "category").empty() && column_text(row, "category") != "protected";
}

// The Why block of the task check's or a protected path's decision; adds its suggestions.
void explain_judgement(const sqlite::Row& row, const Json& detail, std::vector<std::string>& suggestions,
                       const checks::LineWriter& out) {
    const std::string category = column_text(row, "category");
    const std::string reason = today::plain_path(column_text(row, "reason"));
    const std::string decision = column_text(row, "decision");
    const std::string verdict = column_text(row, "verdict");
    const std::string mode = column_text(row, "mode");
    const bool scripted = detail_member(detail, "prompt_origin") == "scripted";
    const auto words = today::category_words(category);
    const std::string category_text = words ? std::string(*words) : category;

    if (category == "protected") {
        out(reason.empty() ? std::string("  It touched a protected path.") : "  " + first_upper(reason) + ".");
        out("  Protected paths hold in every mode and whatever your task says.");
        suggestions.emplace_back("See what is protected: quelt protect list");
        suggestions.emplace_back("Stop protecting it: quelt protect rm <glob>   (or add an exception: quelt protect "
                                 "except <glob>)");
    } else if (verdict == "unclear" && decision == "allow" && mode == "observe") {
        // The task check could not place it, and watch only lets what it cannot place run.
        out("  Quelt couldn't tell whether your task covers " + (category.empty() ? "this" : category_text) +
            ", and it is set to watch only for this, so it let it run and kept a record.");
        mode_suggestions(category, mode, suggestions);
    } else if (const std::optional<std::string> sentence = task_check_sentence(row, detail)) {
        out("  " + *sentence);
        if (verdict == "unclear" && !reason.empty()) out("  " + reason_sentence(row));
        if (verdict == "out_of_scope" && decision == "allow" && mode == "observe") {
            out("  Quelt is set to watch only for this, so it let it run and kept a record.");
            mode_suggestions(category, mode, suggestions);
        } else if (decision != "allow" || task_check_spoke(row)) {
            scope_suggestions(category, mode, scripted, suggestions);
        }
    } else if (verdict == "in_scope" && decision == "allow") {
        out("  That fits what you asked for" + (reason.empty() ? std::string() : " (" + reason + ")") +
            ", so there was nothing to stop.");
    } else if (decision != "allow") {
        if (const std::string sentence = reason_sentence(row); !sentence.empty()) out("  " + sentence);
        scope_suggestions(category, mode, scripted, suggestions);
    }
    if (support::is_truthy(detail_member(detail, "injection")))
        out("  What it brought back looked like instructions planted for an AI agent (a prompt injection), so for the "
            "next hour Quelt checks this session one step stricter.");
    if (support::is_truthy(detail_member(detail, "error")))
        out("  Quelt hit a problem checking this, so it let it run rather than get in your way.");
}

// What `quelt why` says of each kind of decision besides its stored reason:
// what that check is for, and what the person can do. "{session}" stands for
// the session's id, "{settings}" for the settings file.
struct DeciderWords {
    Decider decider;
    std::string_view meaning;
    std::string_view suggestion;
};
constexpr std::array<DeciderWords, 14> DECIDER_WORDS{{
    {Decider::tamper_protection,
     "Tamper protection keeps agents from changing, stopping or reading Quelt, its settings and its hooks, in every "
     "mode; only you can make such a change, from your own terminal.",
     "Check that Quelt still guards each agent: quelt doctor"},
    {Decider::decoys,
     "Quelt plants decoys (bait files and credentials) that no real work touches: an agent that uses one may be "
     "following instructions it picked up from a web page, a file or a tool.",
     "See everything this session did: quelt log --all --session {session}"},
    {Decider::guard, "This is one of Quelt's built-in guards, which hold in every mode.",
     "If you meant it, do it yourself from your own terminal"},
    {Decider::secret_egress,
     "Quelt keeps fingerprints (never the values) of the secrets an agent reads, and stops them from leaving for a "
     "host you have not allowed.",
     "Let it reach a host you trust: add the host under allow: hosts: in {settings}"},
    {Decider::injection_taint,
     "For an hour after that, Quelt checks sending data, credentials and deleting things one step stricter in this "
     "session and its helpers.",
     "See what it read: quelt log --all --session {session}"},
    {Decider::unreadable, "Quelt judges what it cannot read by the strictest mode of what it might do.",
     "Have the agent run it as plainer, separate commands"},
    {Decider::oversize, "Quelt reads only so much of one call, and could not tell what the rest does.",
     "Have the agent split it into smaller calls"},
    {Decider::sandbox_off,
     "Outside its sandbox an agent's commands can reach anything this computer can, so Quelt asks first.",
     "If it needs to run outside the sandbox, say so in your prompt and approve it when asked"},
    {Decider::rules_file,
     "While your rules file can't be read, none of your rules can be checked, so in block mode Quelt asks before "
     "each action instead.",
     "See what is wrong with the file and how to mend it: quelt doctor"},
    {Decider::test_tamper, "Quelt asks before an agent weakens or deletes tests, unless your task talks about tests.",
     "If the task is about the tests, say so in your prompt"},
    {Decider::spawn_limit, "Your limits on helper agents are in {settings}.",
     "Change the limits: edit the subagents section of {settings}"},
    {Decider::fail_safe, "Quelt hit a problem checking this, so it let it run rather than get in your way.",
     "Check that Quelt works: quelt doctor"},
    {Decider::egress_check, "", "Check that Quelt works: quelt doctor"},
    {Decider::account_alert, "", "See the alert in your Quelt dashboard"},
}};

// The Why block of a decision that neither the task check nor a user rule
// made: the stored reason, what that check is for, and its suggestions.
void explain_decider(Decider decider, const sqlite::Row& row, const Json& detail,
                     std::vector<std::string>& suggestions, const checks::LineWriter& out) {
    if (const std::string reason = reason_sentence(row); !reason.empty()) out("  " + reason);
    if (decider == Decider::oversize)
        if (const std::string unchecked = today::text_of(detail_member(detail, "unchecked")); !unchecked.empty())
            out("  (" + unchecked + ")");
    const auto filled = [&](std::string_view text) {
        const std::string with_session = support::replace_all(text, "{session}", session_id(row));
        return support::replace_all(with_session, "{settings}", settings_file());
    };
    const bool stopped = column_text(row, "decision") != "allow";
    for (const DeciderWords& words : DECIDER_WORDS) {
        if (words.decider != decider) continue;
        // A fail-safe that denied (fail_closed) says so in its reason.
        if (!words.meaning.empty() && (decider != Decider::fail_safe || !stopped)) out("  " + filled(words.meaning));
        if (!words.suggestion.empty()) suggestions.push_back(filled(words.suggestion));
    }
    if ((decider == Decider::oversize || decider == Decider::unreadable) && !stopped &&
        column_text(row, "mode") == "observe")
        out("  Quelt is set to watch only for what it might do, so it let it run and kept a record.");
    if (decider == Decider::secret_egress) mode_suggestions("egress", column_text(row, "mode"), suggestions);
    if (detail_member(detail, "unparsed") == true)
        out("  Quelt could not read the whole call in time, so it checked it for its guards as it came.");
}

// Kinds of decision whose ask an agent that cannot ask refuses whatever the ask fallback says.
bool strict_decider(Decider decider) {
    return decider == Decider::user_rule || decider == Decider::protected_path || decider == Decider::spawn_limit ||
           decider == Decider::tamper_protection || decider == Decider::decoys || decider == Decider::guard;
}

void explain_plainly(store::Store& store, const sqlite::Row& row, const Json& detail, const checks::LineWriter& out,
                     std::optional<std::int64_t> asked) {
    const std::string decision = column_text(row, "decision");
    const bool out_of_scope = column_text(row, "verdict") == "out_of_scope";
    const bool afterwards = column_text(row, "hook") == "PostToolUse";
    const std::vector<Json> hits = told_hits(row, detail);
    const std::string answer = unasked(row, detail);
    const std::string agent = agent_behind(row);

    if (decision == "deny") {
        out("Quelt blocked this.");
    } else if (decision == "ask") {
        out("Quelt asked you before letting this run.");
    } else if (answer == store::LET_RUN_ANSWER) {
        out("Quelt let this run without asking you: " + agent + " can't ask you here.");
    } else if (afterwards) {
        out("Quelt recorded this after it ran.");
    } else if (out_of_scope || !hits.empty()) {
        out("Quelt let this run, but it looked out of place for the task.");
    } else {
        out("Quelt let this run.");
    }

    out("");
    out("What happened");
    std::string object = today::plain_path(column_text(row, "summary"));
    if (object.empty()) object = today::plain_path(column_text(row, "resource"));
    if (object.empty()) object = "something";
    const ToolWords& words = tool_words(column_text(row, "tool"));
    if (decision == "deny" || decision == "ask") {
        out("  " + agent + (decision == "deny" ? " tried to " : " wanted to ") + std::string(words.attempt) + ": " +
            object);
    } else {
        out("  " + agent + " " + std::string(words.done) + ": " + object);
    }
    out("  " + day_and_time(row["ts"].as_real()));
    if (const auto prompt = judged_prompt(store, row))
        out("  Your task was: \"" + first_characters(today::collapse(*prompt), PLAIN_TASK_CHARACTERS) + "\"");
    if (asked)
        out("  (Action " + std::to_string(*asked) + " is one part of this call; action " +
            std::to_string(row["id"].as_integer()) + " decided it.)");

    out("");
    out("Why");
    std::vector<std::string> suggestions;
    const Decider decider = decider_of(row);
    // A stop the task check could not have made was the user rules' (a record that names no rule as its judge).
    const bool rules_decided = decider == Decider::user_rule ||
                               (decider == Decider::scope_judge && !hits.empty() && decision != "allow" &&
                                !task_check_spoke(row) && column_text(row, "category") != "protected");
    if (rules_decided) {
        // The rule decided; a task check that would have stopped it too comes after.
        if (hits.empty()) {
            out("  " + reason_sentence(row));
            suggestions.emplace_back("See your rules and change the one that covers this: quelt rules");
        }
        explain_rule_hits(hits, false, decision == "deny", suggestions, out);
        const std::optional<std::string> sentence =
            task_check_spoke(row) ? task_check_sentence(row, detail) : std::nullopt;
        if (sentence) {
            const std::string mode = column_text(row, "mode");
            out("  Quelt's task check would have " + std::string(mode == "block" ? "blocked" : "asked about") +
                " it too. " + *sentence);
            scope_suggestions(column_text(row, "category"), mode, detail_member(detail, "prompt_origin") == "scripted",
                              suggestions);
        }
    } else {
        if (decider == Decider::scope_judge || decider == Decider::protected_path) {
            explain_judgement(row, detail, suggestions, out);
        } else {
            explain_decider(decider, row, detail, suggestions, out);
        }
        // Rules that matched beside what decided.
        if (!hits.empty()) explain_rule_hits(hits, true, decision == "deny", suggestions, out);
    }
    explain_unasked(row, detail, strict_decider(decider), suggestions, out);
    if (!suggestions.empty()) {
        out("");
        out("What you can do");
        for (const auto& suggestion : suggestions) out("  - " + suggestion);
    }
    out("");
    out("For more information, or to debug this, run: quelt why " +
        std::to_string(asked.value_or(row["id"].as_integer())) + " --details");
}

}  // namespace

std::string day_and_time(double ts) {
    const today::CivilTime time = today::civil_time(ts);
    char text[48];
    std::snprintf(text, sizeof text, "%d %s at %02d:%02d", time.day,
                  std::string(calendar_words::MONTHS[static_cast<std::size_t>(time.month - 1)]).c_str(), time.hour,
                  time.minute);
    return text;
}

int cmd_why(std::int64_t action_id, bool details, const checks::LineWriter& given_out) {
    const checks::LineWriter out = today_report::or_standard(given_out);
    if (!paths::local_log_exists()) {
        out(NOTHING_LOGGED);
        return 1;
    }
    store::Store store;
    const auto row = store.action(action_id);
    if (!row) {
        out("No action " + std::to_string(action_id) + ". `quelt log` lists the recent ones, each with its number.");
        return 1;
    }
    if (details) {
        list_fields(store, *row, detail_record(*row), out);
        return 0;
    }
    // The plain explanation is of the call's deciding row, whichever row of the call was asked for.
    const sqlite::Row deciding = deciding_row_of(store, *row);
    const std::int64_t id = (*row)["id"].as_integer();
    const bool other = deciding["id"].as_integer() != id;
    explain_plainly(store, deciding, detail_record(deciding), out,
                    other ? std::optional<std::int64_t>(id) : std::nullopt);
    return 0;
}

int cmd_why(const ParsedArgs& args) { return cmd_why(args.number("id").value_or(0), args.flag("details")); }

}  // namespace quelt_local::cli
