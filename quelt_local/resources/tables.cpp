/*
 * Holds the option tables and patterns by which the words of a command are sorted into options,
 * values, operands, scripts and names of secrets, with the lookups that search them. Checks at
 * compile time tie the tables to each other, so an edit that breaks the order or leaves a program
 * out stops the build. The patterns are constant-initialized and can therefore be named before
 * dynamic initialization has run. The one piece of changeable state is the platform flag, which a
 * scoped object overrides and puts back.
 */
#include "quelt_local/resources/tables.h"

namespace quelt_local::resources {

namespace {

// Starts from the build's platform and can be overridden at run time, so code that must follow an
// override has to ask is_win() and not IS_WIN.
bool platform_is_win = IS_WIN;

using O = ValuedOption;

// Value-taking options of the readers, per program. A flag that READER_VALUED
// takes for a value for every reader (cat -n, wc -c, tail -f, hexdump -C) is
// no value-taking option here.
constexpr O AG[] = {{"-A"}, {"-B"}, {"-C"}, {"-G"}, {"-g"}, {"-m"}, {"-p"}, {"-W"}, {"--after"}, {"--before"},
                    {"--context"}, {"--depth"}, {"--file-search-regex"}, {"--ignore"}, {"--ignore-dir"},
                    {"--max-count"}, {"--path-to-ignore"}, {"--pager"}, {"--width"}};
constexpr O AWK[] = {{"-f"}, {"-v"}, {"-F"}, {"-i"}, {"-l"}, {"-E"}, {"--file"}, {"--assign"},
                     {"--field-separator"}, {"--include"}, {"--load"}, {"--exec"}};
// Covers both families of the tool: -w and --wrap are the GNU spellings, -b and --break the macOS
// ones.
constexpr O BASE64[] = {{"-w"}, {"-b"}, {"--wrap"}, {"--break"}};
constexpr O BAT[] = {{"-l"}, {"-H"}, {"-r"}, {"-m"}, {"--language"}, {"--highlight-line"}, {"--line-range"},
                     {"--map-syntax"}, {"--theme"}, {"--style"}, {"--tabs"}, {"--wrap"}, {"--terminal-width"},
                     {"--file-name"}, {"--diff-context"}, {"--color"}, {"--italic-text"}, {"--decorations"},
                     {"--paging"}, {"--pager"}};
constexpr O CMP[] = {{"-i"}, {"-n"}, {"--ignore-initial"}, {"--bytes"}};
constexpr O CODE[] = {{"--user-data-dir"}, {"--extensions-dir"}, {"--profile"}, {"--install-extension"},
                      {"--uninstall-extension"}, {"--locale"}, {"--log"}, {"--sync"}, {"--category"}};
constexpr O CUT[] = {{"-b"}, {"-c"}, {"-d"}, {"-f"}, {"--bytes"}, {"--characters"}, {"--delimiter"},
                     {"--fields"}, {"--output-delimiter"}};
constexpr O DIFF[] = {{"-C"}, {"-U"}, {"-I"}, {"-x"}, {"-X"}, {"-S"}, {"-F"}, {"-W"}, {"--ignore-matching-lines"},
                      {"--exclude"}, {"--exclude-from"}, {"--starting-file"}, {"--show-function-line"},
                      {"--label"}, {"--width"}, {"--horizon-lines"}, {"--tabsize"}, {"--from-file"},
                      {"--to-file"}};
// The trailing underscore keeps the name apart from FILE, the stream type of the C library.
constexpr O FILE_[] = {{"-m"}, {"-f"}, {"-F"}, {"-e"}, {"-P"}, {"--magic-file"}, {"--files-from"},
                       {"--separator"}, {"--exclude"}, {"--parameter"}};
// Shared by the grep and egrep rows below, so a change here affects both.
constexpr O GREP[] = {{"-e"}, {"-f"}, {"-m"}, {"-A"}, {"-B"}, {"-C"}, {"-d"}, {"-D"}, {"--regexp"}, {"--file"},
                      {"--max-count"}, {"--after-context"}, {"--before-context"}, {"--context"}, {"--label"},
                      {"--include"}, {"--exclude"}, {"--exclude-dir"}, {"--exclude-from"}, {"--directories"},
                      {"--devices"}, {"--binary-files"}, {"--group-separator"}};
// With -n listed, the 5 in "head -n 5 notes.txt" can be told from a file operand.
constexpr O HEAD[] = {{"-n"}, {"-c"}, {"--lines"}, {"--bytes"}};
constexpr O HEXDUMP[] = {{"-e"}, {"-f"}, {"-n"}, {"-s"}, {"--format"}, {"--format-file"}, {"--length"},
                         {"--skip"}};
// The 2 marks options followed by two words: in "jq --arg name value . data.json" the filter is
// the word after "value".
constexpr O JQ[] = {{"-f"}, {"-L"}, {"--from-file"}, {"--indent"}, {"--arg", 2}, {"--argjson", 2},
                    {"--slurpfile", 2}, {"--rawfile", 2}};
constexpr O LESS[] = {{"-b"}, {"-h"}, {"-j"}, {"-k"}, {"-o"}, {"-O"}, {"-p"}, {"-t"}, {"-T"}, {"-x"}, {"-y"},
                      {"-z"}, {"--pattern"}, {"--tag"}, {"--tag-file"}, {"--log-file"}, {"--LOG-FILE"},
                      {"--lesskey-file"}, {"--tabs"}, {"--window"}, {"--shift"}};
constexpr O MD5[] = {{"-s"}};
constexpr O MORE[] = {{"-n"}, {"--lines"}};
constexpr O NANO[] = {{"-T"}, {"-Y"}, {"-o"}, {"-r"}, {"-Q"}, {"-X"}, {"-f"}, {"-J"}, {"--tabsize"},
                      {"--syntax"}, {"--operatingdir"}, {"--fill"}, {"--quotestr"}, {"--wordchars"},
                      {"--rcfile"}, {"--guidestripe"}};
constexpr O NL[] = {{"-b"}, {"-d"}, {"-f"}, {"-h"}, {"-i"}, {"-l"}, {"-n"}, {"-s"}, {"-v"}, {"-w"},
                    {"--body-numbering"}, {"--section-delimiter"}, {"--footer-numbering"},
                    {"--header-numbering"}, {"--line-increment"}, {"--join-blank-lines"}, {"--number-format"},
                    {"--number-separator"}, {"--starting-line-number"}, {"--number-width"}};
constexpr O OD[] = {{"-A"}, {"-j"}, {"-N"}, {"-S"}, {"-t"}, {"-w"}, {"--address-radix"}, {"--skip-bytes"},
                    {"--read-bytes"}, {"--strings"}, {"--format"}, {"--width"}};
constexpr O OPEN[] = {{"-a"}, {"-b"}};
constexpr O RG[] = {{"-e"}, {"-f"}, {"-m"}, {"-A"}, {"-B"}, {"-C"}, {"-g"}, {"-t"}, {"-T"}, {"-j"}, {"-M"},
                    {"-E"}, {"-r"}, {"-d"}, {"--regexp"}, {"--file"}, {"--max-count"}, {"--after-context"},
                    {"--before-context"}, {"--context"}, {"--glob"}, {"--iglob"}, {"--type"}, {"--type-not"},
                    {"--type-add"}, {"--type-clear"}, {"--threads"}, {"--max-columns"}, {"--max-depth"},
                    {"--max-filesize"}, {"--encoding"}, {"--replace"}, {"--sort"}, {"--sortr"}, {"--color"},
                    {"--colors"}, {"--pre"}, {"--pre-glob"}, {"--ignore-file"}, {"--path-separator"},
                    {"--context-separator"}, {"--field-match-separator"}, {"--field-context-separator"}};
constexpr O SHASUM[] = {{"-a"}, {"--algorithm"}};
constexpr O SORT[] = {{"-k"}, {"-t"}, {"-o"}, {"-S"}, {"-T"}, {"--key"}, {"--field-separator"}, {"--output"},
                      {"--buffer-size"}, {"--temporary-directory"}, {"--parallel"}, {"--batch-size"},
                      {"--files0-from"}, {"--compress-program"}, {"--random-source"}};
constexpr O STAT[] = {{"-c"}, {"-f"}, {"-t"}, {"--format"}, {"--printf"}};
constexpr O STRINGS[] = {{"-n"}, {"-t"}, {"-e"}, {"-T"}, {"--bytes"}, {"--radix"}, {"--encoding"},
                         {"--target"}};
constexpr O TAIL[] = {{"-n"}, {"-c"}, {"-s"}, {"--lines"}, {"--bytes"}, {"--sleep-interval"}, {"--pid"},
                      {"--max-unchanged-stats"}};
constexpr O UNIQ[] = {{"-f"}, {"-s"}, {"-w"}, {"--skip-fields"}, {"--skip-chars"}, {"--check-chars"}};
// Shared by the vi, vim and nvim rows.
constexpr O VIM[] = {{"-c"}, {"-t"}, {"-u"}, {"-U"}, {"-i"}, {"-s"}, {"-w"}, {"-W"}, {"-T"}, {"--cmd"}};
constexpr O WC[] = {{"--files0-from"}};
constexpr O XXD[] = {{"-c"}, {"-g"}, {"-l"}, {"-o"}, {"-s"}, {"-n"}, {"--cols"}, {"--groupsize"}, {"--len"},
                     {"--offset"}, {"--seek"}, {"--name"}};
constexpr O YQ[] = {{"-o"}, {"-p"}, {"-I"}, {"--output-format"}, {"--input-format"}, {"--indent"},
                    {"--expression"}, {"--from-file"}, {"--front-matter"}};
// Marks a reader that is known but has no value-taking options of its own, which differs from a
// program without a row.
constexpr std::span<const O> NONE{};

// Sorted by program name (checked at compile time below).
constexpr ReaderOptions READER_PROGRAM_VALUED[] = {
    {".", NONE},        {"ag", AG},         {"awk", AWK},     {"base64", BASE64},   {"bat", BAT},
    {"cat", NONE},      {"cmp", CMP},       {"code", CODE},   {"cut", CUT},         {"diff", DIFF},
    {"egrep", GREP},    {"file", FILE_},    {"grep", GREP},   {"head", HEAD},       {"hexdump", HEXDUMP},
    {"jq", JQ},         {"less", LESS},     {"md5", MD5},     {"md5sum", NONE},     {"more", MORE},
    {"nano", NANO},     {"nl", NL},         {"nvim", VIM},    {"od", OD},           {"open", OPEN},
    {"rg", RG},         {"sha256sum", NONE}, {"shasum", SHASUM}, {"sort", SORT},    {"source", NONE},
    {"stat", STAT},     {"strings", STRINGS}, {"tail", TAIL}, {"uniq", UNIQ},       {"vi", VIM},
    {"vim", VIM},       {"wc", WC},         {"xxd", XXD},     {"yq", YQ},
};

// The lookup below is a binary search and would miss rows in an unsorted table. The strict
// comparison also rejects a program listed twice.
constexpr bool reader_table_is_sorted() {
    for (std::size_t index = 1; index < std::size(READER_PROGRAM_VALUED); ++index) {
        if (!(READER_PROGRAM_VALUED[index - 1].program < READER_PROGRAM_VALUED[index].program)) return false;
    }
    return true;
}
static_assert(reader_table_is_sorted());

// Equal sizes and membership, together with the distinct names proved above, mean that the table
// and READERS hold the same programs. Adding a reader to one without the other fails the build.
constexpr bool reader_table_covers_readers() {
    if (std::size(READER_PROGRAM_VALUED) != READERS.size()) return false;
    for (const auto& entry : READER_PROGRAM_VALUED) {
        if (!READERS.contains(entry.program)) return false;
    }
    return true;
}
static_assert(reader_table_covers_readers());

// Launchers and wrappers with value-taking options must also be in PREFIXES; a name added to
// either table alone does not compile.
constexpr bool launchers_are_wrappers() {
    for (const std::string_view launcher : LAUNCHERS) {
        if (!PREFIXES.contains(launcher)) return false;
    }
    for (const WrapperOptions& entry : PREFIX_VALUED) {
        if (!PREFIXES.contains(entry.wrapper)) return false;
    }
    return true;
}
static_assert(launchers_are_wrappers());

}  // namespace

bool is_win() { return platform_is_win; }

// The old value is saved before the new one is set, and the destructor restores it. Overlapping
// scopes have to end in reverse order, or an earlier value comes back too soon.
ScopedPlatformFlag::ScopedPlatformFlag(bool windows) : previous_(platform_is_win) { platform_is_win = windows; }
ScopedPlatformFlag::~ScopedPlatformFlag() { platform_is_win = previous_; }

// An unknown wrapper gives the same empty list as one without value-taking options, so the result
// cannot tell the two apart.
Words prefix_valued(std::string_view wrapper) {
    for (const auto& entry : PREFIX_VALUED) {
        if (entry.wrapper == wrapper) return entry.options;
    }
    return {};
}

// The single-value table is asked first, so an option present in both tables counts as one word.
// Zero means that no following word is known to belong to the option.
int prefix_option_words(std::string_view wrapper, std::string_view option) {
    if (contains(prefix_valued(wrapper), option)) return 1;
    for (const WrapperWordCounts& entry : PREFIX_MULTI_VALUED) {
        if (entry.wrapper == wrapper && entry.option == option) return entry.words;
    }
    return 0;
}

int prefix_operands(std::string_view wrapper) {
    for (const auto& entry : PREFIX_OPERANDS) {
        if (entry.wrapper == wrapper) return entry.count;
    }
    return 0;
}

// `found` is written on every call and is needed because an empty span is ambiguous: "cat" gives
// true with no options, while a program without a row gives false.
std::span<const ValuedOption> reader_program_valued(std::string_view program, bool& found) {
    const auto* begin = std::begin(READER_PROGRAM_VALUED);
    const auto* end = std::end(READER_PROGRAM_VALUED);
    const auto* at = std::lower_bound(begin, end, program,
                                      [](const ReaderOptions& entry, std::string_view name) {
                                          return entry.program < name;
                                      });
    // The search returns the first row not below the name, which may be another program: "bash"
    // lands on "bat" and is not found. The end test must come first, since a name past "yq" has no
    // row to look at.
    found = at != end && at->program == program;
    return found ? at->options : std::span<const ValuedOption>{};
}


namespace tables {

// ---- Patterns ------------------------------------------------------------------------------
// Each is compiled the first time a reader uses it.

constinit const LazyRe PATCH_HEREDOC{
    R"re((?m)^([ \t]*(?:[\w./-]*/)?apply_patch)[ \t]*<<-?[ \t]*(["']?)([A-Za-z_][\w.-]*)\2[ \t]*$)re"};
constinit const LazyRe LOOP_WORD{R"re(^[\w.@%+:=,/~*?\[\]-]+$)re"};
// At most 80 characters after an optional "#", the first of them a letter or digit.
constinit const LazyRe MCP_PLACE{R"re(^#?[A-Za-z0-9][A-Za-z0-9_.:@/-]{0,79}$)re"};

constinit const LazyRe IFS{R"re(\$\{?IFS\}?)re"};
// A dotted chain is one token, so console.log("a") yields the name console.log, a parenthesis, a
// string and a parenthesis. Operators such as "=" and template literals fit no alternative.
constinit const LazyRe JS_TOKEN{
    R"re(\s+|(?P<s>'(?:\\.|[^'\\\n])*'|"(?:\\.|[^"\\\n])*")|(?P<n>\d+(?:\.\d+)?)|(?P<id>[A-Za-z_$][\w$]*(?:\.[A-Za-z_$][\w$]*)*)|(?P<dot>\.[A-Za-z_$][\w$]*)|(?P<p>[()\[\],;+:{}]))re"};
// The anchors demand that the entire script be prints of constants. Double-quoted text may not
// hold a dollar sign, at sign, backslash or backtick, so print "hi"; print 3 matches and print
// "$x" does not.
constinit const LazyRe PERL_PRINT{
    R"re(^(?:\s*print\s+(?:'[^'\\]*'|"[^"$@\\`]*"|\d+)\s*(?:;|$))+\s*$)re"};
// A "#" is accepted in double quotes unless a brace follows, because "#{" starts Ruby
// interpolation: "#1" passes and "#{x}" does not.
constinit const LazyRe RUBY_PRINT{
    R"re(^(?:\s*(?:puts|print|p)\s*\(?\s*(?:'[^'\\]*'|"(?:[^"#\\]|#(?!\{))*"|\d+)\s*\)?\s*(?:;|$))+\s*$)re"};
constinit const LazyRe PHP_PRINT{
    R"re(^(?:\s*(?:echo|print)\s*\(?\s*(?:'[^'\\]*'|"[^"$\\{]*"|\d+)\s*\)?\s*(?:;|$))+\s*$)re"};
// Splits at the first equals sign, so A=b=c gives A and b=c; the (?s) flag lets the value run over
// several lines.
constinit const LazyRe ASSIGN{R"re((?s)^([A-Za-z_][A-Za-z0-9_]*)=(.*)$)re"};
constinit const LazyRe REDACT_SED{R"re(^s([/|#,])=\.\*\1[^/|#,\\&]*\1g?$)re"};

constinit const LazyRe VERSIONED_PYTHON{R"re(python\d*(?:\.\d+)?)re"};
// The comma is required: {a,b} matches, {1..3} and {} do not.
constinit const LazyRe BRACE_LIST{R"re(\{[^{}\s]*,[^{}\s]*\})re"};
// HOME, PWD and OLDPWD are excluded as whole names only, so $HOMEDIR still matches. Positional and
// special parameters such as $1 and $@ match too.
constinit const LazyRe UNRESOLVED_VAR{R"re(\$(?!\{?(?:HOME|PWD|OLDPWD)\}?(?![A-Za-z0-9_]))\{?[A-Za-z_*@#?!0-9-])re"};
// Looks for a variable placed like a path: at the start of the word, or next to a slash or tilde.
// "$DIR/file" and "src/$name" match, "a$b" does not.
constinit const LazyRe VAR_OPERAND{R"re((?:^['"]?\$|[/~]['"]?\$|\$\{?[A-Za-z_][A-Za-z0-9_]*\}?['"]?[/~]))re"};

constinit const LazyRe PYTHONS{R"re(^(?:python\d*(?:\.\d+)?|pypy\d*)$)re"};
constinit const LazyRe ASSIGN_OR_OPT{R"re((?s)^(?:[A-Za-z_][A-Za-z0-9_]*|--?[A-Za-z][\w-]*)=)re"};
// Anchored at both ends, so a whole word must match, in either case: "Secrets" does, "my-secret"
// does not.
constinit const LazyRe SECRETS{
    R"re((?i)^(?:secrets?|get-secret-value|get-parameters?|get-parameters-by-path|decrypt|get-login-password|get-authorization-token|get-session-token|--with-decryption|--raw|--show-secrets|--reveal|exec|port-forward|cp|attach|proxy|batch-get-secret-value)$)re"};
// In sed, "e" runs a command and "w" and "W" write a file. They are looked for where a command may
// stand and among the flags after a slash, so "s/a/b/w out" matches and "s/a/b/g" does not.
constinit const LazyRe SED_RUNS{
    R"re((?:^|[;{}\n]\s*|\d\s*|\$\s*)[ewW](?:\s|;|}|$)|/[gpIiMm0-9]*[ewW](?:\s|;|}|$))re"};
// ---- Lookups ---------------------------------------------------------------------------------

const ProgramWords* find_row(std::span<const ProgramWords> table, std::string_view program) {
    // The first row with the name wins, and the returned pointer leads into the caller's table, so
    // it is valid only as long as that table is.
    for (const ProgramWords& row : table) {
        if (row.program == program) return &row;
    }
    return nullptr;
}

const InterpreterOptions* inline_options(std::string_view interpreter_key) {
    for (const InterpreterOptions& row : INLINE_BY_INTERP) {
        if (row.interpreter == interpreter_key) return &row;
    }
    return nullptr;
}

// ---- Heredocs, substitutions and secret variables ----

constinit const LazyRe HEREDOC_START{R"re(<<(-?)[ \t]*(["'`]?)([A-Za-z_][\w.-]*)\2)re"};
constinit const LazyRe SUBST{R"re(\$\(|`|<\(|>\()re"};
// The lookbehind keeps "mytest" from counting as test. An empty default such as ${X:-} is still a
// presence test, while ${X:-abc} is not. The closing lookahead leaves the separator after test in
// place, so replacing the match does not join two commands.
constinit const LazyRe PRESENCE_TEST{
    R"re((?:(?<![\w.-])\[\[?\s+-[nz]\s+"?\$(?:\{[A-Za-z_][A-Za-z0-9_]*(?::?-)?\}|[A-Za-z_][A-Za-z0-9_]*)"?\s+\]\]?|(?<![\w.-])test\s+-[nz]\s+"?\$(?:\{[A-Za-z_][A-Za-z0-9_]*(?::?-)?\}|[A-Za-z_][A-Za-z0-9_]*)"?(?=\s*(?:$|[;&|)\n]))))re"};
// Group 1 is the alternative text, which may not contain another expansion, a backtick or a
// backslash.
constinit const LazyRe PRESENCE_ALT{R"re(\$\{[A-Za-z_][A-Za-z0-9_]*:?\+([^${}`\\]*)\})re"};
// The name is optional, so a match can come without group 1: in "$1" only the dollar sign matches.
// Callers have to allow for a missing name.
constinit const LazyRe VAR_EXPANSION{R"re(\$\{?([A-Za-z_][A-Za-z0-9_]*)?\}?)re"};
// Three ways to match, all in capitals: a database name followed by URL, URI or DSN, as
// APP_DATABASE_URL; a secret word bounded by underscores or the ends, as DB_PASSWORD but not
// PASSWORDLESS; or a service name first and TOKEN, PAT or KEY last, as GITHUB_TOKEN.
constinit const LazyRe SECRET_VAR{
    R"re(^(?:[A-Z0-9]+_)*(?:DATABASE|DB|POSTGRES|POSTGRESQL|PG|MYSQL|MONGO|MONGODB|REDIS|AMQP|RABBITMQ)_(?:URL|URI|DSN)$|(?:^|_)(?:SECRET|PASSWORD|PASSWD|PASSPHRASE|PRIVATE_?KEY|API_?KEY|ACCESS_?KEY|SECRET_?KEY|CLIENT_SECRET|AUTH_?TOKEN|ACCESS_?TOKEN|REFRESH_?TOKEN|SESSION_?TOKEN|BEARER_?TOKEN|ID_?TOKEN|CREDENTIALS?)(?:$|_)|^(?:GITHUB|GH|GITLAB|GL|BITBUCKET|NPM|PYPI|TWINE|SLACK|HF|HUGGINGFACE|HUGGING_FACE|VERCEL|NETLIFY|CLOUDFLARE|CF|DIGITALOCEAN|DO|HEROKU|OPENAI|ANTHROPIC|AWS|AZURE|GCP|GOOGLE|DOCKER|DOCKERHUB|SENTRY|STRIPE|TWILIO|SENDGRID|MAILGUN|CIRCLE|CIRCLECI|TRAVIS|CODECOV|LINEAR|NOTION|DISCORD|TELEGRAM|FIREBASE|SUPABASE|PLANETSCALE|NEON|RAILWAY|FLY|RENDER|DATADOG|DD|NEWRELIC|PAGERDUTY|JIRA|ATLASSIAN|CONFLUENT|SNOWFLAKE|DATABRICKS|REPLICATE|MISTRAL|GROQ|COHERE|GEMINI|XAI|OPENROUTER|TOGETHER|PINECONE|CODECOV|SONAR|SNYK|TF|TERRAFORM|VAULT|CONSUL|NOMAD|OP|ONEPASSWORD|BW|BITWARDEN|POSTMAN|EXPO|APPLE|ASC|FASTLANE|MATCH|SHOPIFY|SQUARE|PAYPAL|PLAID|COINBASE|ALGOLIA|MAPBOX|AUTH0|OKTA|CLERK|LAUNCHDARKLY|SEGMENT|MIXPANEL|AMPLITUDE|POSTHOG|INTERCOM|ZENDESK|HUBSPOT|SALESFORCE|AIRTABLE|ASANA|TRELLO|DROPBOX|BOX|FIGMA|CONTENTFUL|SANITY|PRISMIC|STORYBLOK|CODESPACES)(?:_[A-Z0-9]+)*_(?:TOKEN|PAT|KEY)$)re"};

// Looks up one step only and does not follow an alias of an alias. A name without a row comes back
// as the caller's own view, so its text must outlive the result.
std::string_view program_alias(std::string_view program) {
    for (const ProgramAlias& row : PROG_ALIASES) {
        if (row.alias == program) return row.program;
    }
    return program;
}

}  // namespace tables

}  // namespace quelt_local::resources
