/*
 * Decides from the words of one shell stage and its redirection targets whether the stage may
 * count as only looking. stage_reads_only is a chain of checks in which the first return settles
 * the answer: redirections, bare assignments, secret words, rules for particular programs, then
 * the general tables. Refusals for a program therefore have to stand before the broader list that
 * could admit it. The cloud command lines have helpers of their own, and what is left needs a row
 * of read-only forms, compared with the words that form_words picks out. A program with neither a
 * rule nor a table entry gets false.
 */
#include "quelt_local/resources/read_only.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "quelt_local/resources/aws_commands.h"
#include "quelt_local/resources/operands.h"
#include "quelt_local/resources/tables.h"
#include "quelt_local/resources/wrappers.h"
#include "support/text.h"

namespace quelt_local::resources {

namespace {

using tables::ProgramWords;

// Redirection targets that keep the output off the disk.
constexpr WordSet<3> HARMLESS_TARGETS{{"/dev/null", "/dev/stdout", "/dev/stderr"}};

constexpr WordSet<4> AWK_FAMILY{{"awk", "gawk", "mawk", "nawk"}};
constexpr WordSet<5> IN_PLACE_EDITORS{{"sed", "awk", "yq", "perl", "sort"}};
constexpr WordSet<6> FIND_ACTIONS{{"-delete", "-exec", "-execdir", "-ok", "-okdir", "-fprint"}};

// Keep the declared size equal to the number of entries: spare elements would be empty views, and
// every operation starts with an empty prefix.
constexpr std::array<std::string_view, 10> AWS_READ_PREFIXES = {
    "describe-", "list-", "get-", "head-", "lookup-", "search-", "batch-get-", "filter-log-", "tail", "test-"};
constexpr std::array<std::string_view, 7> AWS_SECRET_PREFIXES = {
    "get-object", "get-secret", "get-parameter", "get-login", "get-session", "get-authorization", "get-federation"};

constexpr WordSet<4> GCLOUD_SECRET_WORDS{{"access", "get-credentials", "print-access-token", "print-identity-token"}};
constexpr WordSet<8> GCLOUD_READ_WORDS{{"list", "info", "show", "describe", "get", "logs", "get-iam-policy", "read"}};
constexpr WordSet<6> GCLOUD_WRITE_WORDS{{"update", "set", "create", "add-iam-policy-binding", "delete", "deploy"}};

// Options that take the next word as their value, for kubectl, oc and helm together. They are
// listed so that in "-n prod get pods" the word "prod" is not taken for the subcommand.
constexpr std::array<std::string_view, 22> KUBE_READ_VALUED = {
    "-n",         "--namespace", "--context",  "--kube-context", "-o",        "--output",         "-l",
    "--selector", "-c",          "--container", "--kubeconfig",  "-f",        "--filename",       "--values",
    "--set",      "--version",   "--since",    "--tail",         "--field-selector", "--sort-by", "-L",
    "--label-columns"};

constexpr WordSet<10> GIT_BRANCH_CHANGES{{"-d", "-D", "-m", "-M", "--delete", "--move", "-c", "-C", "-f", "--force"}};

constexpr WordSet<3> TERRAFORM_FAMILY{{"terraform", "tofu", "terragrunt"}};

using support::starts_with;

bool is_secret_word(std::string_view word) { return tables::SECRETS.match(word).has_value(); }

// The row of read-only forms of a program, through the rows it shares.
const ProgramWords* read_row(std::string_view program) {
    std::string_view row = program;
    if (program == "oc") row = "kubectl";
    if (program == "tofu" || program == "terragrunt") row = "terraform";
    return tables::find_row(tables::READ_SUBS, row);
}

// The first two positional words are the service and the operation. "ec2 describe-instances"
// matches "describe-" and no secret prefix, so it is admitted; "ssm get-parameters-by-path"
// matches "get-" but also "get-parameter", so it is refused.
bool aws_reads_only(const std::vector<std::string>& args) {
    const std::vector<std::string> words = positionals(args, AWS_GLOBAL_VALUED);
    if (words.size() < 2) return words.size() == 1 && (words[0] == "help" || words[0] == "sts");
    const std::string& service = words[0];
    const std::string& operation = words[1];
    if (service == "s3") return operation == "ls";
    // "wait" only polls, but starts with none of the read prefixes, so it has to be admitted here.
    if (operation == "get-caller-identity" || operation == "wait") return true;
    for (const std::string_view prefix : AWS_READ_PREFIXES) {
        if (!starts_with(operation, prefix)) continue;
        // Both replies carry the function's environment variables, which often hold credentials.
        // The names are compared whole, so "get-function-concurrency" still passes.
        if (operation == "get-function-configuration" || operation == "get-function") return false;
        for (const std::string_view secret : AWS_SECRET_PREFIXES) {
            if (starts_with(operation, secret)) return false;
        }
        return true;
    }
    return false;
}

// A secret word refuses at any position, while read and write words count only among the first
// four non-option words. "compute instances describe web" is admitted through its third word; with
// no read word in that range the answer is false.
bool gcloud_reads_only(const std::vector<std::string>& args) {
    std::vector<std::string> words;
    for (const std::string& word : args) {
        if (!starts_with(word, "-")) words.push_back(word);
    }
    for (const std::string& word : words) {
        if (GCLOUD_SECRET_WORDS.contains(word)) return false;
    }
    bool reads = false;
    for (std::size_t index = 0; index < words.size() && index < 4; ++index) {
        // Returning at once lets a write word override a read word seen earlier in the loop.
        if (GCLOUD_WRITE_WORDS.contains(words[index])) return false;
        reads = reads || GCLOUD_READ_WORDS.contains(words[index]);
    }
    return reads;
}

// The words of a stage that are matched against its program's read-only forms.
std::vector<std::string> form_words(std::string_view program, const std::vector<std::string>& args) {
    if (program == "kubectl" || program == "oc" || program == "helm") return positionals(args, KUBE_READ_VALUED);
    std::vector<std::string> words;
    // These subcommands keep their second word even when it is an option, because the option tells
    // the forms apart: "config --list --global" becomes "config --list". The minimum covers a
    // subcommand standing alone.
    if (program == "git" && !args.empty() && (args[0] == "branch" || args[0] == "tag" || args[0] == "config")) {
        words.assign(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(2, args.size())));
        return words;
    }
    const bool terraform = TERRAFORM_FAMILY.contains(program);
    for (const std::string& word : args) {
        // Keeping "-check" lets "-chdir=x fmt -check" become "fmt -check"; the fmt rule in
        // stage_reads_only sees only a leading "fmt".
        if (!starts_with(word, "-") || (terraform && word == "-check")) words.push_back(word);
    }
    return words;
}

}  // namespace

bool stage_reads_only(const std::vector<std::string>& argv, const std::vector<std::string>& writes) {
    for (const std::string& target : writes) {
        if (!HARMLESS_TARGETS.contains(target)) return false;
    }
    if (argv.empty()) return true;

    bool only_assignments = true;
    // One word without "=" or with a leading "-" is enough to make this a command; "A=1 B=2" runs
    // no program.
    for (const std::string& word : argv) {
        if (word.find('=') == std::string::npos || starts_with(word, "-")) only_assignments = false;
    }
    if (only_assignments) return true;

    const std::string& program = argv[0];
    const std::vector<std::string> args(argv.begin() + 1, argv.end());

    for (const std::string& word : args) {
        if (is_secret_word(word)) return false;
    }

    // "secret/db", "secrets.v1" and "pods,secrets" name secrets too.
    if (program == "kubectl" || program == "oc") {
        for (const std::string& word : args) {
            for (const std::string& piece : support::split(word, ",")) {
                std::string_view name = piece;
                // Without the mark, find gives npos and substr keeps the whole piece.
                // "secrets.v1/db" is cut to "secrets.v1" here and to "secrets" by the next line.
                name = name.substr(0, name.find('/'));
                name = name.substr(0, name.find('.'));
                if (is_secret_word(name)) return false;
            }
        }
    }

    if (AWK_FAMILY.contains(program)) {
        for (const std::string& word : args) {
            // Awk can start commands through system() or a pipe and write files with ">". The
            // search does not parse the script, so a plain comparison such as "$1 > 5" is refused
            // too.
            if (word.find("system") != std::string::npos || word.find_first_of("|>") != std::string::npos) {
                return false;
            }
        }
    }

    if (program == "sed") {
        for (const std::string& word : args) {
            if (tables::SED_RUNS.get().search(word)) return false;
        }
    }

    if (program == "kubectx" || program == "kubens") {
        for (const std::string& word : args) {
            // A bare name switches the current context or namespace, and "-" switches back to the
            // previous one.
            if (!starts_with(word, "-") || word == "-") return false;
        }
        return true;
    }

    if (IN_PLACE_EDITORS.contains(program)) {
        for (const std::string& word : args) {
            // The prefix test also catches a backup suffix, as in "-i.bak"; "-o" is how sort names
            // an output file.
            if (starts_with(word, "-i") || starts_with(word, "--in-place") || word == "-o") return false;
            // Perl switches can be bundled, so "-pi.bak" edits in place without starting with
            // "-i".
            if (program == "perl" && starts_with(word, "-p") && word.find('i') != std::string::npos) return false;
        }
        return true;
    }

    if (program == "find") {
        for (const std::string& word : args) {
            if (FIND_ACTIONS.contains(word)) return false;
        }
        return true;
    }

    // Has to follow the program rules above, since a listed program is admitted whatever its
    // arguments are.
    if (tables::READ_PROGS.contains(program)) return true;
    if (program == "aws") return aws_reads_only(args);
    if (program == "gcloud" || program == "az") return gcloud_reads_only(args);

    const ProgramWords* row = read_row(program);
    if (row == nullptr) return false;

    const std::vector<std::string> words = form_words(program, args);

    // "npm audit fix" rewrites the lock file and node_modules although the
    // form "audit" admits it.
    if (program == "npm" && words.size() >= 2 && words[0] == "audit" && words[1] == "fix") return false;

    // A bare "remote" has one word and goes on to the forms; "remote add" is refused here.
    if (program == "git" && words.size() >= 2 && words[0] == "remote" && words[1] != "show" &&
        words[1] != "get-url") {
        return false;
    }

    if (program == "git" && !args.empty() && args[0] == "branch") {
        for (const std::string& word : args) {
            if (GIT_BRANCH_CHANGES.contains(word)) return false;
        }
        // A name after "branch" would create a branch, so only options may follow: "branch -a"
        // passes, "branch topic" does not.
        for (std::size_t index = 1; index < args.size(); ++index) {
            if (!starts_with(args[index], "-")) return false;
        }
        return true;
    }

    // Plain fmt rewrites the files, while "-check" only reports on them.
    if (TERRAFORM_FAMILY.contains(program) && !args.empty() && args[0] == "fmt") {
        for (const std::string& word : args) {
            if (word == "-check") return true;
        }
        return false;
    }

    if (words.empty()) return false;
    const std::string joined = join_first(words, 3);
    for (const std::string_view form : row->words) {
        if (joined == form) return true;
        // The space test keeps a form from matching part of a word: a form "get" admits "get pods"
        // but not "getx".
        if (joined.size() > form.size() && starts_with(joined, form) && joined[form.size()] == ' ') return true;
    }
    return false;
}

}  // namespace quelt_local::resources
