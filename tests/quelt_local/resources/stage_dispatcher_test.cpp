#include "quelt_local/resources/stage_dispatcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quelt_local/resources/aws_commands.h"
#include "quelt_local/resources/cloud_secrets.h"
#include "quelt_local/resources/code_hosting.h"
#include "quelt_local/resources/git_commands.h"
#include "quelt_local/resources/infrastructure.h"
#include "quelt_local/resources/lexer.h"
#include "quelt_local/resources/network_commands.h"
#include "quelt_local/resources/parse_budget.h"
#include "quelt_local/resources/publishing.h"
#include "quelt_local/resources/shell_walker.h"
#include "quelt_local/winshell/winshell.h"
#include "test_support/helpers.h"

namespace quelt_local::resources {
namespace {

using WordList = std::vector<std::string>;

const Context& dispatch_context() {
    static const Context value("devbox", "/w", "/home/u");
    return value;
}

// One action in a line: kind, address, verb, [native], then the detail map when it has keys.
std::string brief(const Action& action) {
    std::string out = action.kind + " " + action.resource + " " + action.verb + " [" + action.native + "]";
    if (!action.detail.empty()) out += " " + action.detail.repr();
    return out;
}

std::vector<std::string> briefs(const std::vector<Action>& actions) {
    std::vector<std::string> out;
    for (const Action& action : actions) out.push_back(brief(action));
    return out;
}

// The actions of one stage written as shell words.
std::vector<Action> dispatch(std::string_view stage, int depth = 0, const Context& where = dispatch_context()) {
    return stage_actions(lex(stage), where, depth);
}

struct StageCase {
    std::string stage;
    std::vector<std::string> expected;
};

void check_stages(const std::vector<StageCase>& cases, int depth = 0) {
    for (const StageCase& test : cases) EXPECT_EQ(briefs(dispatch(test.stage, depth)), test.expected) << test.stage;
}

const std::string RUN = "exec file:devbox/w execute ";

TEST(StageDispatcher, EmptyAfterStripping) {
    EXPECT_TRUE(stage_actions({}, dispatch_context(), 0).empty());
    EXPECT_TRUE(dispatch("env A=1").empty());
    EXPECT_TRUE(dispatch("A=1 B=2").empty());
}

TEST(StageDispatcher, ExecActionCarriesTheWorkingFolder) {
    const auto actions = dispatch("make build");
    ASSERT_EQ(actions.size(), 1U);
    EXPECT_EQ(actions[0].path, "/w");
    EXPECT_EQ(actions[0].host, std::nullopt);

    const Context nowhere("devbox", "", "");
    const auto bare = dispatch("make build", 0, nowhere);
    ASSERT_EQ(bare.size(), 1U);
    EXPECT_EQ(bare[0].resource, "file:devbox");
    EXPECT_EQ(bare[0].path, "");
}

// A nested script at the depth limit is refused with the shell's name: this
// shows which word the search took as the script without reading it.
TEST(StageDispatcher, NestedScriptSearch) {
    const std::string deep = "exec file:devbox/w execute [shell] {'unresolved': '";
    const std::string refused = " scripts nested too deeply to read', 'egress_candidate': False}";
    check_stages(
        {
            {"sudo -u deploy bash -lc 'rm -rf /srv/app'", {deep + "bash" + refused}},
            {"bash --rcfile x -c 'ls'", {deep + "bash" + refused}},
            {"bash --init-file x -c 'ls'", {deep + "bash" + refused}},
            {"bash -o pipefail -c 'rm -rf /srv'", {deep + "bash" + refused}},
            {"bash +O extglob -ec 'ls'", {deep + "bash" + refused}},
            {"bash -eo pipefail -c 'ls'", {deep + "bash" + refused}},
            {"zsh --login -xc 'ls'", {deep + "zsh" + refused}},
            {"eval ls -la", {deep + "eval" + refused}},
            {"eval", {deep + "eval" + refused}},
            // The first operand is the script file: a later -c is its argument.
            {"bash script.sh -c ls", {RUN + "[bash]"}},
            {"bash ./deploy.sh -c ls", {RUN + "[bash]", "file file:devbox/w/deploy.sh read [bash]"}},
            {"bash -- -c ls", {RUN + "[bash]"}},
            {"bash -c", {RUN + "[bash]"}},
            {"bash deploy.sh", {RUN + "[bash]"}},
            {"fish", {RUN + "[fish]"}},
        },
        3);
}

TEST(StageDispatcher, NestedScriptIsChargedToTheActiveBudget) {
    BudgetScope scope;
    dispatch("bash -c 'rm -rf /srv'");
    EXPECT_EQ(scope.budget().commands, 1U);
    EXPECT_EQ(scope.budget().chars, 11U);
    dispatch("eval");
    EXPECT_EQ(scope.budget().commands, 2U);
    // A shell without a script charges nothing.
    dispatch("bash deploy.sh -c ls");
    EXPECT_EQ(scope.budget().commands, 2U);
}

TEST(StageDispatcher, SpentBudgetRefusesEveryFurtherScript) {
    BudgetScope scope;
    dispatch("bash -c '" + test_support::repeated("x", 65537) + "'");
    const std::string reason = "too much nested shell to read (more than 65536 characters of nested commands)";
    for (const char* stage : {"bash -c ls", "eval ls", "sh -c :"}) {
        const auto actions = dispatch(stage);
        ASSERT_EQ(actions.size(), 1U) << stage;
        EXPECT_EQ(actions[0].detail.text("unresolved") ? *actions[0].detail.text("unresolved") : "", reason)
            << stage;
    }
    EXPECT_EQ(scope.budget().commands, 1U);
}

TEST(StageDispatcher, DepthLimitDoesNotChargeTheBudget) {
    BudgetScope scope;
    dispatch("bash -c ls", 3);
    EXPECT_EQ(scope.budget().commands, 0U);
}

TEST(StageDispatcher, WindowsShellsGoToTheWindowsReader) {
    for (const auto& [stage, text] : std::vector<std::pair<std::string, std::string>>{
             {"powershell -Command 'Remove-Item x'", "powershell -Command 'Remove-Item x'"},
             {"sudo pwsh -c \"it's\"", "pwsh -c 'it''s'"},
             {"cmd.exe /c del a", "cmd.exe /c del a"},
         }) {
        ParseBudget budget;
        EXPECT_EQ(dispatch(stage, 2), winshell::shell_actions(text, dispatch_context(), 2, budget)) << stage;
    }
}

TEST(StageDispatcher, InlinePythonReads) {
    check_stages({
        {"python3 -c \"print(open('data/a.txt').read())\"", {"file file:devbox/w/data/a.txt read [python -c]"}},
        {"python -c \"print(open('a.txt').read()); print(open('b.txt').read()); print(open('a.txt').read())\"",
         {"file file:devbox/w/a.txt read [python -c]", "file file:devbox/w/b.txt read [python -c]"}},
    });
}

TEST(StageDispatcher, HarmlessCloudCalls) {
    check_stages({
        {"kubectl version", {RUN + "[kubectl version]"}},
        {"terraform fmt -recursive", {RUN + "[terraform fmt]"}},
        {"aws --version", {RUN + "[aws --version]"}},
        {"aws help", {RUN + "[aws help]"}},
        {"helm completion bash", {RUN + "[helm completion]"}},
        // The program is named by its last path component, lower case, without ".exe".
        {"/opt/bin/Terraform.EXE version", {RUN + "[terraform version]"}},
    });
    // Four words go to the cloud builders.
    std::vector<Action> expected = cloud_actions("kubectl", {"version", "--client", "-o", "json"}, dispatch_context());
    cloud_secret("kubectl", {"version", "--client", "-o", "json"}, expected);
    EXPECT_EQ(dispatch("kubectl version --client -o json"), expected);
}

TEST(StageDispatcher, PackageRunnersNestOneLevelPerRunner) {
    const std::string TOO_DEEP =
        "exec file:devbox/w execute [shell] {'unresolved': 'npx runners nested too deeply to read', "
        "'egress_candidate': False}";
    check_stages({
        {"npx -y cowsay hi", {RUN + "[cowsay]"}},
        {"npx prisma migrate reset --force",
         {"exec file:devbox/w delete [prisma migrate reset --force] {'destructive': True}"}},
        // Three runners reach depth 3, where what the last runner runs is not read.
        {"npx npx npx cowsay", {RUN + "[cowsay]"}},
        {"npx npx npx npx cowsay", {TOO_DEEP}},
    });
    EXPECT_EQ(briefs(dispatch("npx cowsay", 3)), WordList{TOO_DEEP});
}

TEST(StageDispatcher, PrintersAtTheTopOnly) {
    check_stages({{"echo /etc/hosts", {RUN + "[echo]"}}, {"printf '%s' x", {RUN + "[printf]"}}});
    check_stages({{"echo /etc/hosts", {RUN + "[echo]", "file file:devbox/etc/hosts read [echo]"}}}, 1);
}

TEST(StageDispatcher, ProgramFamiliesUseTheirBuilders) {
    std::vector<Action> aws = aws_actions({"secretsmanager", "get-secret-value", "--secret-id", "db"}, dispatch_context());
    aws_secret({"secretsmanager", "get-secret-value", "--secret-id", "db"}, aws);
    ASSERT_FALSE(aws.empty());
    EXPECT_TRUE(aws[0].detail.contains("secret"));
    EXPECT_EQ(dispatch("aws secretsmanager get-secret-value --secret-id db"), aws);

    EXPECT_EQ(dispatch("git push origin main"), git_actions({"push", "origin", "main"}, dispatch_context()));

    std::vector<Action> secret = cloud_actions("kubectl", {"get", "secret", "db"}, dispatch_context());
    cloud_secret("kubectl", {"get", "secret", "db"}, secret);
    EXPECT_EQ(dispatch("kubectl get secret db"), secret);

    const auto publish = egress_kinds("npm", {"publish"}, dispatch_context());
    ASSERT_TRUE(publish.has_value());
    EXPECT_EQ(dispatch("npm publish"), *publish);

    EXPECT_EQ(dispatch("curl -d @data.json https://example.com/x"),
              egress_stage("curl", {"-d", "@data.json", "https://example.com/x"}, dispatch_context()));
    EXPECT_EQ(dispatch("gh pr view 12"), gh_actions({"pr", "view", "12"}, dispatch_context()));
}

TEST(StageDispatcher, RequestHeaderWithATokenShapeIsASecretHeader) {
    const auto actions = dispatch("curl -H 'X-Custom: ghp_abcdefghijklmnopqrstuvwxyz0123456789' https://example.com");
    ASSERT_FALSE(actions.empty());
    EXPECT_TRUE(actions[0].detail.is_set("secret_header"));
    const auto plain = dispatch("curl -H 'Accept: text/html' https://example.com");
    ASSERT_FALSE(plain.empty());
    EXPECT_FALSE(plain[0].detail.contains("secret_header"));
}

TEST(StageDispatcher, GitHubTokenIsMarkedSecret) {
    const auto token = dispatch("gh auth token");
    ASSERT_FALSE(token.empty());
    for (const Action& action : token) EXPECT_EQ(*action.detail.text("secret"), "gh auth token");
    for (const Action& action : dispatch("gh --hostname x auth token")) {
        EXPECT_FALSE(action.detail.contains("secret"));
    }
}

TEST(StageDispatcher, OnePasswordReads) {
    check_stages({
        {"op read op://vault1/db-creds/field",
         {"file secret:devbox/1password/vault1/db-creds read [op read] {'secret': '1password'}"}},
        {"op item get db-creds --vault vault1", {"file secret:devbox/1password read [op item] {'secret': '1password'}"}},
        {"op document get --vault v doc", {"file secret:devbox/1password read [op document] {'secret': '1password'}"}},
        {"op read op://vault1//field", {"file secret:devbox/1password/vault1 read [op read] {'secret': '1password'}"}},
        {"op read 'op://my vault/item'",
         {"file secret:devbox/1password/my%20vault/item read [op read] {'secret': '1password'}"}},
        {"op signin", {RUN + "[op]"}},
        {"op", {RUN + "[op]"}},
    });
}

TEST(StageDispatcher, KeychainReads) {
    check_stages({
        {"security find-generic-password -s svc -w",
         {"file keychain:devbox/find-generic-password read [security find-generic-password] {'keychain': True}"}},
        {"security dump-keychain", {"file keychain:devbox/dump-keychain read [security dump-keychain] {'keychain': True}"}},
        {"security list-keychains", {RUN + "[security]"}},
    });
}

TEST(StageDispatcher, InPlaceEditorsAndDd) {
    check_stages({
        {"perl -pi -e 's/a/b/' src/app.c", {RUN + "[perl]", "file file:devbox/w/src/app.c write [perl]"}},
        {"dd if=/dev/sda of=disk.img bs=1M",
         {"file file:devbox/w/disk.img write [dd]", "file file:devbox/dev/sda read [dd]"}},
        {"dd if=a of=b of=c", {"file file:devbox/w/b write [dd]", "file file:devbox/w/c write [dd]",
                               "file file:devbox/w/a read [dd]"}},
        {"dd bs=1M count=1", {}},
    });
}

TEST(StageDispatcher, EnvironmentDumpsAndPrinters) {
    check_stages({
        {"printenv", {"file env:devbox/all read [printenv] {'secret_env': True, 'env_dump': True}"}},
        {"env", {"file env:devbox/all read [env] {'secret_env': True, 'env_dump': True}"}},
        {"printenv AWS_SECRET_ACCESS_KEY GITHUB_TOKEN",
         {"file env:devbox/AWS_SECRET_ACCESS_KEY read [printenv] {'secret_env': True}",
          "file env:devbox/GITHUB_TOKEN read [printenv] {'secret_env': True}"}},
        {"printenv HOME", {RUN + "[printenv]"}},
    });
}

TEST(StageDispatcher, DiskFormattersDeleteTheDevices) {
    const std::string device = "exec file:devbox/dev delete [";
    check_stages({
        {"diskutil list", {device + "diskutil] {'destructive': True}"}},
        {"mkfs.ext4 /dev/sdb1", {device + "mkfs.ext4] {'destructive': True}"}},
        {"sudo fdisk -l", {device + "fdisk] {'destructive': True}"}},
    });
    EXPECT_EQ(dispatch("mkfs /dev/sdb").at(0).path, std::nullopt);
}

TEST(StageDispatcher, DestructiveMigrations) {
    check_stages({
        {"npx knex migrate:rollback --all", {"exec file:devbox/w delete [knex migrate:rollback --all] {'destructive': True}"}},
        {"flyway clean", {"exec file:devbox/w delete [flyway clean] {'destructive': True}"}},
        {"prisma migrate dev", {RUN + "[prisma]"}},
    });
    EXPECT_EQ(dispatch("flyway clean").at(0).path, "/w");
}

TEST(StageDispatcher, WindowsDeletersBeforeFileCommands) {
    check_stages({
        {"rmdir build", {"file file:devbox/w/build delete [rmdir] {'recursive': False}"}},
        {"del /f /q build", {"file file:devbox/w/build delete [del] {'recursive': False, 'force': True}"}},
        {"Remove-Item -Recurse -Force dist",
         {"file file:devbox/w/dist delete [remove-item] {'recursive': True, 'force': True}"}},
        {"rm -rf build", {"file file:devbox/w/build delete [rm] {'recursive': True}"}},
    });
}

TEST(StageDispatcher, GenericPrograms) {
    check_stages({
        {"gcc -o build/app main.c", {RUN + "[gcc]", "file file:devbox/w/build/app write [gcc]"}},
        {"tool --output=report.pdf", {RUN + "[tool]", "file file:devbox/w/report.pdf write [tool]"}},
        {"tool -o=report.pdf", {RUN + "[tool]"}},
        {"tool --out-dir=- --output=/dev/null --out=", {RUN + "[tool]"}},
        {"tool -o - data/in.csv", {RUN + "[tool]", "file file:devbox/w/data/in.csv read [tool]"}},
        {"tool -o /dev/null", {RUN + "[tool]"}},
        {"tool --local-dir models/x a=b/c", {RUN + "[tool]", "file file:devbox/w/models/x write [tool]"}},
        {"tool --out-file=a.bin -o b.bin ./c", {RUN + "[tool]", "file file:devbox/w/a.bin write [tool]",
                                                 "file file:devbox/w/b.bin write [tool]",
                                                 "file file:devbox/w/c read [tool]"}},
        {"tool -o", {RUN + "[tool]"}},
        {"pip install ./dist/pkg.whl", {RUN + "[pip]"}},
        {"cargo add serde", {RUN + "[cargo]"}},
        {"go build ./cmd/app", {RUN + "[go]", "file file:devbox/w/cmd/app read [go]"}},
        {"go get ./x", {RUN + "[go]"}},
        {"cargo run ./x", {RUN + "[cargo]", "file file:devbox/w/x read [cargo]"}},
        {"pytest tests/test_api.py::TestX::test_y", {RUN + "[pytest]", "file file:devbox/w/tests/test_api.py read [pytest]"}},
        {"node scripts/build.js", {RUN + "[node]", "file file:devbox/w/scripts/build.js read [node]"}},
        {"sqlite3 app.db 'DELETE FROM users'", {RUN + "[sqlite3] {'destructive': True}"}},
        {"sqlite3 app.db 'select 1'", {RUN + "[sqlite3]"}},
    });
}

TEST(StageDispatcher, InlineKubeconfigReachesTheCloudBuilders) {
    test_support::TemporaryFolder folder;
    const std::string path = (folder.path() / "kc").string();
    test_support::write_file(path,
                             "apiVersion: v1\nkind: Config\ncurrent-context: staging\ncontexts:\n"
                             "- name: staging\n  context: {cluster: c, user: u}\n");
    Environment environment{{"KUBECONFIG", path}};
    const Context with_file("devbox", "/w", "/home/u", "", "", environment);
    std::vector<Action> expected = cloud_actions("kubectl", {"get", "pods"}, with_file);
    cloud_secret("kubectl", {"get", "pods"}, expected);
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(expected[0].detail.text("context") ? *expected[0].detail.text("context") : "", "staging");

    EXPECT_EQ(dispatch("KUBECONFIG=" + path + " kubectl get pods"), expected);
    EXPECT_EQ(dispatch("env KUBECONFIG=" + path + " kubectl get pods"), expected);
    EXPECT_EQ(dispatch("KUBECONFIG=/elsewhere KUBECONFIG=" + path + " kubectl get pods"), expected);

    std::vector<Action> plain = cloud_actions("kubectl", {"get", "pods"}, dispatch_context());
    cloud_secret("kubectl", {"get", "pods"}, plain);
    EXPECT_EQ(dispatch("KUBECONFIG= kubectl get pods"), plain);
    EXPECT_NE(plain, expected);
}

// ---- Whole command lines through the walker ------------------------------------------------

TEST(StageDispatcherWholeLines, NestedScriptsAreReadOneLevelDeeper) {
    const std::string too_deep = "exec file:devbox/w execute [shell] {'unresolved': 'bash scripts nested too deeply "
                                 "to read', 'egress_candidate': False}";
    const std::vector<StageCase> cases = {
        {"sudo -u deploy bash -lc 'rm -rf /srv/app'", {"file file:devbox/srv/app delete [rm] {'recursive': True}"}},
        {"bash -o pipefail -c 'rm -rf /srv'", {"file file:devbox/srv delete [rm] {'recursive': True}"}},
        {"eval 'rm -rf /tmp/x'", {"file file:devbox/tmp/x delete [rm] {'recursive': True}"}},
        {"bash -c 'echo /etc/hosts'", {RUN + "[echo]", "file file:devbox/etc/hosts read [echo]"}},
        {"cd /srv && bash -c 'rm -rf data'", {"file file:devbox/srv/data delete [rm] {'recursive': True}"}},
        {"bash -c \"bash -c 'bash -c \\\"rm -rf x\\\"'\"", {"file file:devbox/w/x delete [rm] {'recursive': True}"}},
        {"bash -c \"bash -c 'bash -c \\\"bash -c ls\\\"'\"", {too_deep}},
        // The script file runs; its own arguments are not a script.
        {"bash script.sh -c 'rm -rf x'", {RUN + "[bash]"}},
        {"npx -y cowsay hi", {RUN + "[cowsay]"}},
    };
    for (const StageCase& test : cases) {
        EXPECT_EQ(briefs(shell_actions(test.stage, dispatch_context(), 0, "posix")), test.expected) << test.stage;
    }
}

TEST(StageDispatcherWholeLines, WindowsShellInAPosixLineGoesToTheWindowsReader) {
    ParseBudget budget;
    EXPECT_EQ(shell_actions("cd /srv && pwsh -c 'Remove-Item x'", dispatch_context(), 0, "posix"),
              winshell::shell_actions("pwsh -c 'Remove-Item x'", dispatch_context().with_cwd("/srv"), 0, budget));
}

}  // namespace
}  // namespace quelt_local::resources

