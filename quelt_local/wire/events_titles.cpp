// Task titles: the kinds of work a prompt asks for, as short intent labels
// ("Fix. Push."), and the tests that tell a prompt that only says "go on".
#include <algorithm>
#include <tuple>

#include "quelt_local/wire/events.h"
#include "quelt_local/wire/events_internal.h"
#include "support/deadline.h"
#include "support/text.h"

namespace quelt_local::events {

namespace {

using internal::matches_at_start;
using support::Regex;

// The words of a continuation, sorted.
constexpr std::array<std::string_view, 59> FILLER = {
    "again",  "agreed", "ahead",    "alright", "and",     "approve", "approved", "carry",  "continue", "continuing",
    "cool",   "correct", "do",      "done",    "fine",    "finish",  "go",       "go-ahead", "going",  "good",
    "great",  "it",     "k",        "keep",    "kk",      "let's",   "lets",     "lgtm",   "more",     "next",
    "nice",   "now",    "ok",       "okay",    "on",      "perfect", "please",   "pls",    "proceed",  "resume",
    "retry",  "right",  "same",     "sounds",  "sure",    "thank",   "thanks",   "that",   "then",     "this",
    "try",    "ty",     "up",       "y",       "yeah",    "yep",     "yes",      "you",    "yup"};

// The most words a continuation holds.
constexpr std::size_t CONTINUATION_MAX_WORDS = 6;

// The trailing + eats a whole chain of lead words, so "ok so please push it" is cut down to "push
// it". The \b keeps a lead word from biting into a longer one: without it "so" would take the
// front of "sort out the imports", and the Fix row could no longer match.
constinit const Regex LEAD{
    R"re(^(?:(?:please|pls|plz|hey|hi|yo|ok|okay|so|alright|right|now|also|then|and|first|next|finally|just|quickly|real quick|tbh|honestly|ugh|lol|nvm|never mind|actually|hmm|oh|can (?:you|u)|could (?:you|u)|would (?:you|u)|will (?:you|u)|would you mind|could you please|can you please|would you please|do you mind|mind|go ahead and|i want you to|i need you to|i'?d like you to|i'?d like to|i want to|i need to|help me|let'?s|lets|we need to|we should|you should|need to|need you to|try to|make sure to|be sure to)\b[\s,:!]*)+)re",
    support::RegexFlags::IGNORECASE};
// There is no case flag here, because task_title matches this against a clause that clause_form
// has already lower-cased. The optional opening lets "make sure you don't push" count as
// forbidden, and the closing \b keeps "not" from matching "notify" and "no" from matching "node".
constinit const Regex NEGATED{
    R"re(^(?:(?:make sure|be sure|be careful|careful|remember|please)\s+(?:that\s+)?(?:you\s+|we\s+|to\s+)?)?(?:don'?t|dont|do not|does not|doesn'?t|never|no need to|there'?s no need to|without|not|shouldn'?t|should not|must not|mustn'?t|avoid|no)\b)re"};
// Unlike the intent rows, this is searched for anywhere in the prompt as it was typed, hence the
// case flag. It is consulted only when no clause named work to be done.
constinit const Regex SYMPTOM{
    R"re(\b(broken|breaks|broke|bug|crash(?:es|ing)?|fail(?:s|ing|ed)?|faling|error|exception|doesn'?t work|not working|isn'?t working|won'?t (?:load|start|build|compile|run)|wrong|hidden|cut off|overlap(?:s|ping)?|garbage|regression|flaky|stuck|hangs?|leak(?:s|ing)?)\b)re",
    support::RegexFlags::IGNORECASE};

// A row holds a bare alternation; filled() adds the group and the closing \b. Patterns are written
// in lower case because they are compiled without a case flag and matched against lower-cased
// clauses. The first letter of each top-level alternative must not be optional, since first_bytes
// records that letter alone as a possible beginning.
struct IntentRow {
    std::string_view label;
    std::string_view pattern;
};

// Work to be done; the order decides which label a clause gets.
constexpr std::array<IntentRow, 40> DO_INTENTS{{
    {"Fix", R"re(fix(?:es|ing)?|repair|resolve|debug|patch|sort out|make (?:it|this|them|the \w+) (?:work|pass))re"},
    {"Revert", R"re(revert|roll ?back|roll (?:it|that|this|them|the \w+) back|undo|back out|restore (?:the )?previous)re"},
    {"Retry",
     R"re(retry|try again|re-?run|rerun|run (?:it|that|this) again|keep go(?:ing|in)|keep at it|continue|resume|pick up where|carry on|go on|work through|proceed)re"},
    {"Stop", R"re(stop|pause|halt|cancel|abort|kill|disable|turn off|freeze)re"},
    {"Add",
     R"re(add|implement|create|build|make|write (?:a |an |the )?(?:new |small |quick |simple )?(?:function|class|component|endpoint|feature|script|module|page|screen|test|job|hook|cli|tool|migration)|support)re"},
    {"Update",
     R"re(update|change|modify|edit|adjust|tweak|replace|move|swap|increase|decrease|resize|set|try (?:\w+ )?instead|use (?:\w+ )?instead|switch (?:to|from))re"},
    {"Refactor",
     R"re(refactor|rename|restructure|simplify|split|extract|clean (?:it|this|the code) up|reorganize|reorganise|dedupe|deduplicate)re"},
    {"Format", R"re(format|lint|prettier|fix (?:the )?lint)re"},
    {"Optimize", R"re(optimi[sz]e|speed up|make (?:it |this )?faster|reduce|cut down|shrink|cache|tune)re"},
    {"Test", R"re(test|run (?:the )?(?:tests?|specs?|suite)|add tests?|write tests?|cover)re"},
    {"Migrate", R"re(migrate|port|convert|translate (?:this |the )?(?:code|script|function|file))re"},
    {"Upgrade", R"re(upgrade|bump)re"},
    {"Install", R"re(install)re"},
    {"Configure", R"re(configure|set ?up|bootstrap|scaffold|init(?:iali[sz]e)?|wire up|hook up|enable|turn on)re"},
    {"Provision",
     R"re(provision|spin up|stand up|create (?:a |an |the )?(?:new )?(?:cluster|bucket|vpc|instance|database|db|queue|environment|env))re"},
    {"Scale", R"re(scale|add (?:more )?replicas|autoscale)re"},
    {"Restart", R"re(restart|reboot|bounce|recycle|redeploy|roll (?:the )?(?:pods?|deployment))re"},
    {"Rotate", R"re(rotate|renew|regenerate|reissue)re"},
    {"Back up", R"re(back ?up|snapshot|dump)re"},
    {"Restore", R"re(restore|recover)re"},
    {"Tear down", R"re(tear down|teardown|destroy|decommission|delete (?:the )?(?:env|environment|cluster|stack))re"},
    {"Train", R"re(train|retrain|fine-?tune|finetune)re"},
    {"Evaluate", R"re(evaluate|eval|score|validate)re"},
    {"Export", R"re(export|save (?:the )?model|serialize)re"},
    {"Generate", R"re(generate|seed|populate|mock|fake|scaffold (?:some )?data)re"},
    {"Translate", R"re(translate|locali[sz]e|internationali[sz]e|i18n)re"},
    {"Write docs",
     R"re(document|write (?:the |a |some )?(?:docs|documentation|readme|comments?|docstrings?)|update (?:the )?(?:docs|readme)|comment (?:the|this) code)re"},
    {"Write",
     R"re(write|draft (?:a |an |the )?(?:email|message|reply|post|announcement|changelog|release notes|description|summary|report|postmortem)|compose|reply|respond)re"},
    {"Comment",
     R"re(comment|post (?:a )?(?:comment|reply|message|update)|leave (?:a |an )?(?:\w+ )?(?:comment|note|reply)|ping|notify|let (?:\w+ )?know|tell (?:the )?(?:author|team|client|reporter))re"},
    {"Label", R"re(label|triage|categori[sz]e|assign|close (?:the |any |all )?(?:issues?|tickets?|duplicates?)|close)re"},
    {"Commit", R"re(commit)re"},
    {"Rebase", R"re(rebase|cherry-?pick|squash|resolve (?:the )?conflicts?|merge (?:main|master|develop) into)re"},
    {"Push", R"re(push)re"},
    {"Open PR",
     R"re(open (?:a )?(?:pr|pull request)|create (?:a )?(?:pr|pull request)|raise (?:a )?pr|send (?:a )?pr)re"},
    {"Merge", R"re(merge|approve|land|lgtm)re"},
    {"Deploy", R"re(deploy|ship|promote|roll out|rollout|go live|launch)re"},
    {"Publish", R"re(publish|upload|submit|push (?:the )?(?:build|app) to)re"},
    {"Release", R"re(release|tag|cut (?:a )?release)re"},
    {"Delete", R"re(delete|remove|drop|purge|prune|get rid of|nuke|wipe|erase)re"},
    {"Clean up", R"re(clean ?up|tidy)re"},
}};

// Questions and inspection.
constexpr std::array<IntentRow, 17> LOOK_INTENTS{{
    {"Estimate", R"re(estimate|estmate|how long|how much|how many hours|ballpark|quote)re"},
    {"Compare",
     R"re(compare|which (?:is|one|of)|should (?:we|i)|vs\b|versus|pros and cons|trade-?offs?|is it worth|would it be better)re"},
    {"Suggest",
     R"re(suggest|propose|recommend|advise|brainstorm|ideas|what do you think|any (?:ideas|thoughts)|is there (?:a|any) (?:way|better|cleaner)|how (?:do|would|should) (?:other|people|teams|we|i) (?:usually |normally |typically )?(?:handle|deal|approach)|what(?:'s| is) the best way)re"},
    {"Diagnose",
     R"re(diagnose|figure out|find out (?:why|what)|troubleshoot|debug why|look at why|see why|take a look at why|why (?:is|does|do|are|did|would|has|won'?t|can'?t|isn'?t|doesn'?t)\b.*(?:fail|crash|broken|error|wrong|slow|down|not|hang|stuck|leak|timeout|backoff|garbage|empty|null|nil|missing|flak|500|404))re"},
    {"Investigate", R"re(investigate|look(?: at| into)?|dig into|take a look|have a look|check out|poke at|trace)re"},
    {"Review", R"re(review|look over|audit|proofread|critique)re"},
    {"Search", R"re(search|find|grep|locate|list|show|where (?:is|are|do|does)|which files|tail|print)re"},
    {"Teach", R"re(teach|quiz|tutor|help me learn|show me how)re"},
    {"Summarize", R"re(summari[sz]e|recap|tl;?dr|give me (?:a |an )?(?:summary|overview)|sum up)re"},
    {"Analyse", R"re(analy[sz]e|plot|visuali[sz]e|chart|graph|break down|dig through|measure)re"},
    {"Profile", R"re(profile|benchmark|load ?test|stress ?test|time (?:it|this))re"},
    {"Design", R"re(design|architect|how (?:would|should) (?:you|we|i) (?:structure|design|model|approach))re"},
    {"Explain", R"re(explain|tell me|what|why|how|walk me through|help me understand|describe|help)re"},
    {"Check", R"re(check|verify|confirm|make sure|double-?check|sanity-?check|is|are|does|do|did|can|could)re"},
    {"Reproduce", R"re(reproduce|repro)re"},
    {"Draft", R"re(draft|outline|sketch)re"},
    {"Plan", R"re(plan|scope|break (?:it|this) into|roadmap|give me (?:a |an )?(?:quick |rough |short )?plan)re"},
}};

// The bytes a match of the pattern can begin with: the first character of
// each top-level alternative when every one begins with a lower-case ASCII
// letter (as every intent row does), otherwise every byte. A form whose first
// byte is not among them cannot match at its start, so its row is not tried.
constexpr std::array<bool, 256> first_bytes(std::string_view pattern) {
    // All entries start as false. For "fix(?:es|ing)?|repair" the scan sets 'f' and 'r'; the bar
    // inside the group is at depth 1 and starts no new top-level alternative.
    std::array<bool, 256> bytes{};
    int depth = 0;
    bool in_class = false;
    bool at_alternative = true;
    for (std::size_t index = 0; index < pattern.size(); ++index) {
        const char character = pattern[index];
        // Set at the start of the pattern and after each top-level bar, so just one character per
        // alternative is recorded.
        if (at_alternative) {
            at_alternative = false;
            // A group, class, escape or second bar here could begin with anything the scan does
            // not work out, so the row is tried on every form. That costs time but loses no match.
            if (character < 'a' || character > 'z') {
                bytes.fill(true);
                return bytes;
            }
            bytes[static_cast<unsigned char>(character)] = true;
        }
        // An escape takes the next character with it, so an escaped bracket or bar is not read as
        // structure. In "vs\b|versus" the b is skipped and the bar after it still counts.
        if (character == '\\') {
            ++index;
        } else if (in_class) {
            // Inside a class, brackets and bars are plain characters; until the closing ] they
            // must change neither the depth nor the alternative.
            in_class = character != ']';
        } else if (character == '[') {
            in_class = true;
        } else if (character == '(') {
            ++depth;
        } else if (character == ')') {
            --depth;
        } else if (character == '|' && depth == 0) {
            at_alternative = true;
        }
    }
    if (at_alternative) bytes.fill(true);  // an empty alternative matches anywhere
    return bytes;
}

// The label is a view of a literal in the intent tables and outlives any clause. The addresses of
// the patterns are handed out by add_title_patterns, so a finished table must not grow, shrink or
// be reordered.
struct CompiledIntent {
    std::string_view label;
    Regex pattern;
    std::array<bool, 256> first_bytes;
};

// Each row filled into "(?:%s)\b", built on first use and compiled on a row's first match.
template <std::size_t N>
std::vector<CompiledIntent> filled(const std::array<IntentRow, N>& rows) {
    std::vector<CompiledIntent> out;
    out.reserve(N);
    for (const IntentRow& row : rows) {
        // The group makes \b apply to every alternative and not just the last. The boundary keeps
        // "add" from matching "address" and "set" from matching "settings"; it also means "test"
        // does not match "testing", which is why lemmas() supplies shorter forms.
        out.push_back({row.label, Regex("(?:" + std::string(row.pattern) + ")\\b"), first_bytes(row.pattern)});
    }
    return out;
}

// The static is built once, on the first call, and lives until the program ends, so views of
// labels and pointers to patterns taken from it stay valid.
const std::vector<CompiledIntent>& do_intents() {
    static const std::vector<CompiledIntent> table = filled(DO_INTENTS);
    return table;
}

// Kept apart from the work table so that intent_of can try every work row before any of these.
const std::vector<CompiledIntent>& look_intents() {
    static const std::vector<CompiledIntent> table = filled(LOOK_INTENTS);
    return table;
}

// Forms are the outer loop, so an earlier form beats a later one whatever the row order; among the
// rows that match one form, the earliest wins. "add tests" fits both Add and Test and gets "Add",
// because that row comes first.
std::optional<std::string_view> first_row(const std::vector<CompiledIntent>& rows, std::span<const std::string> forms) {
    for (const std::string& form : forms) {
        // The cast matters for bytes above 127, which would be negative indexes where char is
        // signed. An empty form looks up byte 0, which no row marks as long as every alternative
        // begins with a letter.
        const auto first = static_cast<unsigned char>(form.empty() ? '\0' : form.front());
        for (const CompiledIntent& row : rows) {
            // The table lookup comes first, so the regular expression runs only for rows that
            // could begin with this byte. The returned label views the table's text, not the form.
            if (row.first_bytes[first] && matches_at_start(row.pattern, form)) return row.label;
        }
    }
    return std::nullopt;
}

// The first word of a clause and the rest after its first blank.
std::pair<std::string_view, std::string_view> first_and_rest(std::string_view clause) {
    // A plain blank is enough to look for, since clause_form has joined the words with single
    // blanks. Both halves are views into the clause, so it must outlive them; a single word gives
    // an empty rest.
    const std::size_t blank = clause.find(' ');
    if (blank == std::string_view::npos) return {clause, {}};
    return {clause.substr(0, blank), clause.substr(blank + 1)};
}

// A leading "keep" whose rest begins neither with "go" nor with "at ".
bool keeps_on(std::string_view first, std::string_view rest) {
    // "keep going" and "keep at it" stay whole because the Retry row matches them with their
    // "keep". In "keep fixing the lint" the word only adds emphasis and can be peeled off. A lone
    // "keep" has nothing to peel.
    return first == "keep" && !rest.empty() && !support::starts_with(rest, "go") && !support::starts_with(rest, "at ");
}

// The code points of `text` without its last `count`.
std::string without_last(std::string_view text, std::size_t count) {
    // Counting in code points keeps the cut from landing inside a multi-byte character. A text no
    // longer than `count` becomes empty instead of wrapping the unsigned subtraction.
    const std::size_t length = support::code_point_length(text);
    return support::cut_code_points(text, length > count ? length - count : 0);
}

// The last code point of `text`, and the one before it.
std::pair<char32_t, char32_t> last_two(std::string_view text) {
    // Missing code points come back as 0, so a text of one ordinary character does not look
    // doubled.
    const std::u32string code_points = support::to_code_points(text);
    const std::size_t size = code_points.size();
    return {size > 0 ? code_points[size - 1] : 0, size > 1 ? code_points[size - 2] : 0};
}

}  // namespace

// The result is ordered by preference, since first_row takes the first form that matches: the
// clause as written, then what follows each leading "keep", then guesses at the base form of the
// first word. "running tests" yields itself, "runne tests", "runn tests" and "run tests", and the
// last one matches the Test row. Guesses that are not words do no harm, as they just fail to
// match.
std::vector<std::string> lemmas(std::string_view clause) {
    std::vector<std::string> forms{std::string(clause)};
    auto [first, rest] = first_and_rest(clause);
    // The forms of "keep <rest>" are the clause and the forms of the rest.
    while (keeps_on(first, rest)) {
        // "keep keep push" adds "keep push" and then "push". Each pass shortens the rest by at
        // least one word, so the loop ends.
        forms.emplace_back(rest);
        std::tie(first, rest) = first_and_rest(rest);
    }
    const std::size_t first_length = support::code_point_length(first);
    std::vector<std::string> words;
    // The length test leaves short words such as "bring" and "going" alone, where "ing" belongs to
    // the word or too little would remain.
    if (support::ends_with(first, "ing") && first_length > 5) {
        const std::string stem = without_last(first, 3);
        // The form with an e comes before the bare stem: "updating" gives "update", which the
        // Update row knows, while "updat" matches nothing.
        words.push_back(stem + "e");
        words.push_back(stem);
        const auto [last, before] = last_two(stem);
        // A doubled last letter is halved, so "shipping" goes from "shipp" to "ship". Otherwise
        // the stem is simply repeated, which changes no result.
        words.push_back(support::code_point_length(stem) > 2 && last == before ? without_last(stem, 1) : stem);
    } else if (support::ends_with(first, "s") && !support::ends_with(first, "ss") && first_length > 3) {
        // "deploys" becomes "deploy". Words ending in "ss", such as "pass", and words of up to
        // three letters, such as "is", are left as they are.
        words.push_back(without_last(first, 1));
    }
    // Trimming removes the blank left behind when the first word was the whole clause.
    for (const std::string& word : words) forms.push_back(support::trim(word + " " + std::string(rest)));
    return forms;
}

// Every form is tried against the work rows before any look row, so work wins when both would fit.
// "draft an email" matches the Write row and counts as work; "draft a plan" matches no work row
// and falls through to the look row Draft.
std::optional<Intent> intent_of(std::span<const std::string> forms) {
    if (std::optional<std::string_view> label = first_row(do_intents(), forms)) return Intent{*label, true};
    if (std::optional<std::string_view> label = first_row(look_intents(), forms)) return Intent{*label, false};
    return std::nullopt;
}

// Clauses are read in order, each giving at most one label, and the labels are gathered in two
// lists. "Fix the login, then push" splits into "fix the login" and "then push"; the lead word
// "then" is dropped and the title is "Fix. Push."
std::optional<std::string> task_title(std::string_view raw) {
    const std::string prompt = support::make_valid_utf8(raw);
    std::vector<std::string_view> do_labels;
    std::vector<std::string_view> look_labels;
    for (const std::string& piece : internal::split_clauses(prompt)) {
        support::checkpoint();
        std::string clause = internal::clause_form(piece);
        try {
            // The end of the match is used as an offset into the clause: for "please fix it" it is
            // 7, which leaves "fix it". Intent rows match only at the start, so without this step
            // a polite opening would hide the work.
            if (std::optional<support::Match> lead = LEAD.match(clause)) {
                clause = support::trim(std::string_view(clause).substr(static_cast<std::size_t>(lead->end())));
            }
            // A clause of lead words alone is empty by now. The negation test comes after the lead
            // is cut, so "ok don't push" is recognised too; its clause is skipped and the others
            // still count.
            if (clause.empty() || NEGATED.match(clause)) continue;
        } catch (const support::RegexLimitError&) {
            // A run of lead words too long to read: the clause sets no intent.
            continue;
        }
        // A chain of leading "keep"s adds forms that begin with "keep" and go on
        // with neither "go" nor "at ": no intent row matches them, so only the
        // forms after the chain are tried (a long chain costs nothing).
        std::string_view rest = clause;
        // `rest` is a view into `clause`, which must not change from here until the intent has
        // been found.
        while (true) {
            const auto [first, after] = first_and_rest(rest);
            if (!keeps_on(first, after)) break;
            rest = after;
        }
        const std::optional<Intent> intent = intent_of(lemmas(rest));
        if (!intent) continue;
        std::vector<std::string_view>& labels = intent->do_work ? do_labels : look_labels;
        // Labels keep the order of first mention, and a repeat is dropped: two clauses that both
        // ask for a fix give one "Fix."
        if (std::find(labels.begin(), labels.end(), intent->label) == labels.end()) labels.push_back(intent->label);
    }
    // Look labels do not prevent this fallback. "why is the build broken" gives only Diagnose from
    // its clause, then gains "Fix" from "broken", and the work label is placed first.
    if (do_labels.empty()) {
        bool symptom = false;
        try {
            // The whole prompt is searched, since a symptom seldom opens a clause as an intent
            // does. If the matcher reaches its limit, no symptom is assumed.
            symptom = SYMPTOM.search(prompt).has_value();
        } catch (const support::RegexLimitError&) {
        }
        if (symptom) do_labels.push_back("Fix");
    }
    std::string title;
    std::size_t count = 0;
    // Work labels come before look labels even when the question was asked first, and both lists
    // share one limit.
    for (const std::vector<std::string_view>* labels : {&do_labels, &look_labels}) {
        for (std::string_view label : *labels) {
            // This leaves the inner loop only; on the second list the same test stops at once, so
            // the limit holds for the whole title.
            if (count == TITLE_MAX_INTENTS) break;
            if (count > 0) title += ' ';
            title += label;
            title += '.';
            ++count;
        }
    }
    // A prompt without a recognised intent gives no title at all, not an empty one.
    if (title.empty()) return std::nullopt;
    return title;
}

// The search runs from the newest prompt back, so { "Fix the parser", null, "yes please" } gives
// "Fix the parser". The text is returned as it was typed.
std::optional<std::string> task_prompt(const std::vector<std::optional<std::string>>& prompts) {
    for (auto prompt = prompts.rbegin(); prompt != prompts.rend(); ++prompt) {
        if (*prompt && !(*prompt)->empty() && !is_continuation(**prompt)) return **prompt;
    }
    return std::nullopt;
}

// A prompt with no words left, such as blanks or "...", also counts, because all_of is true of an
// empty list; task_prompt therefore passes over it. is_turn_continuation decides that case the
// other way.
bool is_continuation(std::string_view prompt) {
    // stripped_words stops after one word more than the limit, so seven words mean "too long" and
    // a huge prompt is not read to its end.
    const std::vector<std::string> words = internal::stripped_words(prompt, CONTINUATION_MAX_WORDS);
    return words.size() <= CONTINUATION_MAX_WORDS && std::all_of(words.begin(), words.end(), [](const std::string& word) {
               return internal::is_filler(word);
           });
}

namespace internal {

// Binary search needs FILLER in byte order, where "go-ahead" comes before "going" and "let's"
// before "lets"; a misplaced entry could be missed. The word must already be lower-cased and
// stripped, as stripped_words leaves it.
bool is_filler(std::string_view word) { return std::binary_search(FILLER.begin(), FILLER.end(), word); }

// Asking for the tables builds them if no title has been made yet. The pointers stay valid because
// both tables are static and are not changed after they are built.
void add_title_patterns(std::vector<const support::Regex*>& out) {
    out.push_back(&LEAD);
    out.push_back(&NEGATED);
    out.push_back(&SYMPTOM);
    for (const CompiledIntent& row : do_intents()) out.push_back(&row.pattern);
    for (const CompiledIntent& row : look_intents()) out.push_back(&row.pattern);
}

}  // namespace internal

}  // namespace quelt_local::events
