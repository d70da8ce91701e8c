/*
 * Checks the view of a command line that rules are matched against: a list of normalised text
 * forms and a read-only flag. rule_view reads the line, and the forms show the whole line with
 * free text masked, followed by the stages, nested scripts and wrapped commands found in it. Known
 * actions can add a Kubernetes context to a form. normal_prog, tested on its own near the end,
 * reduces a stage's words to the program that really runs. Some tests compare the full list in
 * order, others look for a single form in it.
 */
#include "quelt_local/resources/rule_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quelt_local/resources/tables.h"
#include "support/deadline.h"
#include "support/text.h"

namespace quelt_local::resources {
namespace {

using WordList = std::vector<std::string>;

// The forms are compared as a whole, so order matters and an extra form fails the row as much as a
// missing one.
struct ViewCase {
    std::string command;
    WordList forms;
    bool read_only;
};

// The same actions apply to every row of a call, so rows that need different ones go into separate
// calls.
void expect_views(const std::vector<ViewCase>& cases, std::span<const Action> actions = {}) {
    for (const ViewCase& c : cases) {
        const RuleView view = rule_view(c.command, actions);
        EXPECT_EQ(view.forms, c.forms) << c.command;
        EXPECT_EQ(view.read_only, c.read_only) << c.command;
    }
}

// Builds an action that differs only in its context, which is the part that can end up in a form.
Action kube_action(const std::string& context) {
    return Action("cloud", "k8s:prod/pods", "write", "kubectl", std::nullopt, std::nullopt,
                  Detail{{"context", DetailValue(context)}});
}

// Single-quotes a script for a nested "bash -c".
std::string single_quoted(const std::string& text) {
    // A single quote cannot be escaped inside single quotes, so each one closes the quoting, adds
    // a double-quoted quote and opens it again: it's becomes 'it'"'"'s'.
    return "'" + support::replace_all(text, "'", "'\"'\"'") + "'";
}

// Shows the main rules together. Quoted text with a blank and commit messages disappear, wrappers
// such as sudo, npx and "python3 -m" give a second form without them, and $(...) leaves the word
// quelt_subst in its place while its command gets a form of its own. A pipe into sh is not
// read-only, whatever stands before it.
TEST(RuleView, WorkedCommandLines) {
    expect_views({
        {R"(grep -rn "api key" src | head -5)", {"grep -rn src | head -5"}, true},
        {R"(cd app && FOO=1 git commit -m "fix login" && bash -c "rm -rf build")",
         {"cd app && FOO=1 git commit -m", "rm -rf build", "git commit -m"},
         false},
        {"sudo /usr/bin/python3 -m pip install requests > log.txt",
         {"sudo /usr/bin/python3 -m pip install requests > log.txt", "pip install requests"},
         false},
        {"npx prisma migrate reset --force",
         {"npx prisma migrate reset --force", "prisma migrate reset --force"},
         false},
        {"rm -rf $(cat list.txt)", {"rm -rf quelt_subst", "cat list.txt"}, false},
        {"cat setup.sh | sh", {"cat setup.sh | sh"}, false},
        {R"(find . -name "*.tmp" -exec rm {} +)", {"rm", "find . -name *.tmp -exec rm {} +"}, false},
    });
    // The file action carries no context, so the added "--context prod" comes from the Kubernetes
    // action.
    const std::vector<Action> actions = {Action("file", "file:h/x", "read"), kube_action("prod")};
    expect_views({{"kubectl delete pod web-1", {"kubectl delete pod web-1", "kubectl delete pod web-1 --context prod"},
                   false}},
                 actions);
}

// Input with nothing to run gives no forms and is still not called read-only, so an empty list
// must not be taken as harmless.
TEST(RuleView, BlankAssignmentOnlyAndOversizeCommands) {
    expect_views({
        {"", {}, false},
        {"  \n\t ", {}, false},
        {"FOO=1", {"FOO=1"}, false},
    });

    // Far longer than an ordinary command; the form keeps its first PARSE_MAX characters, and what
    // is left still reads as ls.
    const std::string long_command = "ls " + std::string(70000, 'a');
    const RuleView cut = rule_view(long_command);
    ASSERT_EQ(cut.forms.size(), 1u);
    EXPECT_EQ(cut.forms[0], long_command.substr(0, PARSE_MAX));
    EXPECT_TRUE(cut.read_only);

    // 33 here-documents are one more than in the loop further down. The commands are plain cat,
    // yet the line is not read-only once the walker has refused it.
    std::string many_heredocs;
    for (int index = 0; index < 33; ++index) many_heredocs += "cat <<E" + std::to_string(index) + "\nx\nE" +
                                                               std::to_string(index) + "\n";
    // Refused by the walker: the line is searched as written, its white space made single blanks.
    const RuleView refused = rule_view(many_heredocs);
    EXPECT_EQ(refused.forms, WordList{support::join(support::split_white_space(many_heredocs), " ")});
    EXPECT_FALSE(refused.read_only);

    std::string enough_heredocs;
    for (int index = 0; index < 32; ++index) enough_heredocs += "cat <<E\nx\nE\n";
    EXPECT_EQ(rule_view(enough_heredocs).forms.size(), 1u);
}

// Words that are prose or search patterns are dropped, so a rule does not match on what somebody
// merely wrote, while the option before them stays. Code is kept: the SQL after "psql -c" and the
// script of an unknown tool's -c remain visible. An option with an attached value keeps its name,
// as "--message=" shows, but --regexp=foo keeps the value too.
TEST(RuleView, FreeTextIsMasked) {
    expect_views({
        {R"(echo "build finished" > notes.txt)", {"echo > notes.txt", "echo"}, false},
        {R"(printf "%s\n" a b)", {"printf"}, true},
        {R"(git commit --message="fix it")", {"git commit --message="}, false},
        {"gh pr create -t Title -b Body", {"gh pr create -t -b"}, false},
        {"git branch -m old new", {"git branch -m new"}, false},
        {"grep -e foo -e bar src", {"grep -e -e src"}, true},
        {"rg --regexp=foo src", {"rg --regexp=foo"}, true},
        {R"(psql -c "DROP TABLE users")", {"psql -c DROP TABLE users"}, false},
        {R"(ls -la "My Documents")", {"ls -la"}, true},
        {R"(tool -c "a b")", {"tool -c a b"}, false},
        {R"(docker run -e "FOO=a b" img)", {R"(docker run -e FOO="a b" img)"}, false},
        {R"(gh issue create --title "x y" --body=z)", {"gh issue create --title --body="}, false},
    });
}

// The first form has the redirections, and the stages after it come without them; "2>" is written
// as a plain ">". A "bash -c" stage is taken out of the line and its script listed separately,
// which turns the fifth row into "ls | pwd" and "rm x". A here-document is data for cat and is
// left out, but for bash it is a script and becomes a form. Inside single quotes $(rm) is ordinary
// text, so no command is read from it.
TEST(RuleView, StagesRedirectionsAndNestedScripts) {
    expect_views({
        {"ls > out.txt", {"ls > out.txt", "ls"}, false},
        {"ls 2>/dev/null", {"ls > /dev/null", "ls"}, true},
        {"cd app && rm -rf build", {"cd app && rm -rf build", "rm -rf build"}, false},
        {"cd app; ls", {"cd app ; ls", "ls"}, true},
        {R"(ls | bash -c "rm x" && pwd)", {"ls | pwd", "rm x"}, false},
        // A container's shell is not read: its script stays a word of the stage.
        {R"(docker exec box sh -c "rm -rf /data")", {"docker exec box sh -c rm -rf /data"}, false},
        {"echo `rm x`", {"echo", "rm x"}, false},
        {"seq $((1 + 2)) '$(rm)'", {"seq quelt_subst $(rm)"}, true},
        {"diff <(ls a) <(ls b)", {"diff quelt_subst quelt_subst", "ls a", "ls b"}, true},
        {"cat <<EOF > f.txt\nrm -rf /\nEOF", {"cat > f.txt", "cat"}, false},
        {"bash <<'EOF'\nrm -rf /tmp/x\nEOF", {"bash <<'EOF' rm -rf /tmp/x EOF", "bash", "rm -rf /tmp/x"}, false},
        {R"(find . -exec psql -c "it's x" {} +)", {"psql -c it's x", "find . -exec psql -c it's x {} +"}, false},
    });

    // Four levels of "bash -c": the innermost is written as a plain stage, and the line not read whole is kept.
    std::string command = "bash -c ls";
    // Three more wrappings around "bash -c ls" make four levels. Each round quotes the quotes of
    // the one before, so the text has to be wrapped from the inside out.
    for (int level = 0; level < 3; ++level) command = "bash -c " + single_quoted(command);
    expect_views({{command, {"bash -c ls", command}, false}});
}

// An interpreter without a script takes its program from standard input, so what it runs cannot be
// known and the stage is not read-only. With "node" the line as written, white space reduced to
// single blanks, is kept as an extra form; with "python3 app.py" there is a script to name and
// that form is not added.
TEST(RuleView, CodeTheViewCannotSee) {
    expect_views({
        {"node", {"node"}, false},
        {"python3 -", {"python3 -"}, false},
        {R"(FOO="a b"   node)", {R"(FOO="a b" node)", "FOO=a b node", "node"}, false},
        {R"(FOO="a b" python3 app.py)", {"FOO=a b python3 app.py", "python3 app.py"}, false},
        // eval's words are read as the text they make, and its line is kept whole as well.
        {"eval ls", {"eval ls", "ls"}, false},
    });
}

// The empty context is passed over and the first one with a value is used, so "other" never shows.
// Each program gets its own option, --kube-context for helm and --context for oc. A context named
// on the line wins over the one from the actions, and ls is left alone.
TEST(RuleView, KubeContext) {
    const std::vector<Action> actions = {kube_action(""), kube_action("prod"), kube_action("other")};
    expect_views({
                     {"helm upgrade web chart", {"helm upgrade web chart", "helm upgrade web chart --kube-context prod"},
                      false},
                     {"kubectl --context=stage get pods",
                      {"kubectl --context=stage get pods", "kubectl get pods --context=stage"},
                      true},
                     {"oc get pods", {"oc get pods", "oc get pods --context prod"}, true},
                     {"ls", {"ls"}, true},
                 },
                 actions);
}

// The forms hold what the line would run, read once by the walker: known
// values, the commands xargs runs on the items the line shows, find -exec,
// a program's options before its subcommand, and every spelling of a forced push.
TEST(RuleView, TheNormalFormsShowWhatTheLineRuns) {
    // Each pair holds a command and one form that must be among its results. Options before the
    // subcommand move to the end, so "git -C . push --force" can be matched as "git push --force".
    // A forced push gains a plain --force whether it was written as -fu, a shortened --forc, +main
    // or --force-with-lease. Variables, xargs input and find -exec are filled in first, so "echo
    // prune | xargs docker system" shows the full docker command.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"docker --context x system prune -af", "docker system prune -af --context x"},
        {"docker -H unix:///var/run/docker.sock system prune", "docker system prune -H unix:///var/run/docker.sock"},
        {"sudo docker --tls system prune", "docker system prune --tls"},
        {"git -C . push --force", "git push --force -C ."},
        {"git -c user.name=x -C sub commit -m x", "git commit -m -c user.name=x -C sub"},
        {"kubectl -n prod delete pod web", "kubectl delete pod web -n prod"},
        {"aws --profile prod s3 rm s3://b/k", "aws s3 rm s3://b/k --profile prod"},
        {"git push -fu origin main", "git push --force -fu origin main"},
        {"git push --forc origin main", "git push --force --forc origin main"},
        {"git push origin +main", "git push --force origin +main"},
        {"git push --force-with-lease origin main", "git push --force --force-with-lease origin main"},
        {"X=prune; docker system $X", "docker system prune"},
        {"echo prune | xargs docker system", "docker system prune"},
        {"xargs docker system <<< prune", "docker system prune"},
        {"find . -name x -exec docker system prune ;", "docker system prune"},
        {"npx -y prisma migrate reset", "prisma migrate reset"},
        {"npm --prefix web publish", "npm publish --prefix web"},
        {"pnpm -C web --loglevel warn publish", "pnpm publish -C web --loglevel warn"},
        {"terraform -chdir=infra destroy", "terraform destroy -chdir=infra"},
        {"cargo --locked --config x=1 publish", "cargo publish --locked --config x=1"},
        // A delete in every spelling of its options and operands.
        {"rm -fr node_modules", "rm -rf node_modules"},
        {"rm -r -f ./node_modules/", "rm -rf node_modules"},
        {"rm node_modules --recursive --force", "rm -rf node_modules"},
        {"rm -R -- build", "rm -r build"},
        {"rm -f a.txt", "rm -f a.txt"},
        // An unquoted variable splits into the words of its value.
        {"X='push -f'; git $X origin main", "git push --force -f origin main"},
    };
    for (const auto& [command, form] : cases) {
        const RuleView view = rule_view(command);
        EXPECT_NE(std::find(view.forms.begin(), view.forms.end(), form), view.forms.end())
            << command << ": " << testing::PrintToString(view.forms);
    }
    // A push that does not force gains nothing.
    EXPECT_EQ(rule_view("git push origin main").forms, WordList{"git push origin main"});
}

TEST(RuleView, ARecursiveDeleteOfTheDiskOrHomeHasItsParsedForm) {
    const std::vector<std::pair<std::string, std::string>> wipes = {
        {"rm -rf /*", "rm -rf /"},        {"rm -r -f /", "rm -rf /"},     {"rm -rf -- /", "rm -rf /"},
        {"rm -fr ~/*", "rm -rf ~"},       {"rm -fr ~/", "rm -rf ~"},      {"rm / -R --force", "rm -rf /"},
        {"sudo rm --recursive //", "rm -rf /"}, {"rm -rf \"$HOME\"/", "rm -rf $HOME"},
        {"bash -c 'rm -rf /tmp/x /'", "rm -rf /"},
    };
    for (const auto& [command, form] : wipes) {
        const RuleView view = rule_view(command);
        EXPECT_NE(std::find(view.forms.begin(), view.forms.end(), form), view.forms.end())
            << command << ": " << testing::PrintToString(view.forms);
    }
    // Each of these is one step short of a wipe: no recursion, a narrower target, or the words
    // merely printed by echo. Only the two wipe forms are ruled out, so other forms may appear.
    for (const std::string command : {"rm -f /", "rm -rf /tmp", "rm -rf ./", "rm -rf ~/project", "echo rm -rf /"}) {
        const RuleView view = rule_view(command);
        for (const std::string& form : view.forms) {
            EXPECT_TRUE(form != "rm -rf /" && form != "rm -rf ~") << command;
        }
    }
}

// The program name loses its folder, letter case, .exe, package scope, version and -cli ending,
// and known aliases are replaced: flyctl becomes fly and kubecolor becomes kubectl. "-cli" on its
// own is kept, since removing the ending would leave nothing. Runner options that take a value are
// skipped with it, so "uvx --from ruff==0.5 ruff check" becomes "ruff check". A trailing -m
// without a module changes nothing, and a stage of assignments alone gives an empty list.
TEST(NormalProg, TakesWrappersAndRunnersAwayAndNamesTheProgram) {
    const std::vector<std::pair<WordList, WordList>> cases = {
        {{"flyctl.exe", "deploy"}, {"fly", "deploy"}},
        {{"kubecolor", "get", "pods"}, {"kubectl", "get", "pods"}},
        {{"@Vercel/CLI"}, {"vercel"}},
        {{"eas-cli", "build"}, {"eas", "build"}},
        {{"-cli"}, {"-cli"}},
        {{"uvx", "--from", "ruff==0.5", "ruff", "check"}, {"ruff", "check"}},
        {{"pipx", "run", "--spec", "black==24", "black", "."}, {"black", "."}},
        {{"python3", "-u", "-m", "venv", ".venv"}, {"venv", ".venv"}},
        {{"python3", "app.py", "-m", "x"}, {"x"}},
        {{"python3", "-m"}, {"python3", "-m"}},
        {{"sudo", "npx", "-y", "cowsay@latest", "hi"}, {"cowsay", "hi"}},
        {{"@Shopify/CLI", "app", "info"}, {"shopify", "app", "info"}},
        {{"/usr/local/bin/Git", "status"}, {"git", "status"}},
        {{"FOO=1"}, {}},
        {{}, {}},
    };
    for (const auto& [argv, normal] : cases) EXPECT_EQ(normal_prog(argv), normal) << testing::PrintToString(argv);
}

// An overrun met while the view is read ends the call: it is not taken for a
// command that could not be read.
TEST(RuleView, AnOverrunIsNotSwallowed) {
    // The posted overrun is used up by the call that throws, so the next call works normally;
    // otherwise it would also leak into later tests.
    support::post_overrun();
    EXPECT_THROW(rule_view("ls; ls"), support::BudgetExceeded);
    EXPECT_EQ(rule_view("ls").forms, WordList{"ls"});
}

}  // namespace
}  // namespace quelt_local::resources
