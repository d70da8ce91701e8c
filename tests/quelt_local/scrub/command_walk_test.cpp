/*
 * Checks what the walk over a shell line records: values, secrets, paths and the folder reached by
 * cd. Many tests go through walked, which runs collect over a fresh Found and shows the sets
 * before short values are dropped. Others call command_values_full for the finished sets, or enter
 * lower down with program_of and stage_values. Each walk fills a Found of its own, so a cd in one
 * line cannot move the folder of another. Exact set comparisons also fail on a value too many,
 * while contains checks leave room for further entries.
 */
#include "quelt_local/scrub/command_walk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quelt_local/scrub/value_sets.h"
#include "support/shell_words.h"

namespace quelt_local::scrub {
namespace {

using WalkTexts = std::set<std::string>;

// The values and secrets one command line records (before the MIN_VALUE cut).
Found walked(std::string_view command, std::string cwd = "/w", std::string home = "/home/u") {
    // The folder is what "./" paths are joined to and home is what "~" stands for; collect adds to
    // found in place and moves its cwd on cd stages.
    Found found(std::move(cwd), std::move(home));
    collect(command, found);
    return found;
}

// Compiles each pattern up front, so a malformed one fails here under its own text and not in the
// middle of some walk.
TEST(ScrubWalk, PatternsCompile) {
    for (const support::Regex* pattern : walk_patterns()) EXPECT_NO_THROW(pattern->compile_now()) << pattern->pattern();
}

TEST(ScrubWalk, IssueCases) {
    // The password is the secret; the user name stays readable where only secrets go.
    ValueSets curl = command_values_full("curl -u alice:s3cretpw https://h/x");
    EXPECT_EQ(curl.secrets, (WalkTexts{"s3cretpw"}));
    EXPECT_TRUE(curl.values.contains("alice:s3cretpw"));
    EXPECT_TRUE(curl.values.contains("https://h/x"));

    ValueSets mysql = command_values_full("mysql -pS3cretPw shop");
    EXPECT_EQ(mysql.secrets, (WalkTexts{"S3cretPw"}));
    EXPECT_FALSE(mysql.values.contains("shop"));

    ValueSets config = command_values_full("git config --global user.password hunter22x");
    EXPECT_EQ(config.secrets, (WalkTexts{"hunter22x"}));
    EXPECT_FALSE(config.values.contains("user.password"));

    // One file yields three spellings: as written, with "~" replaced by the home folder, and the
    // bare file name. The exact comparison also shows that neither echo nor cat counts as a path.
    ValueSets token = command_values_full("echo $(cat ~/.token)", "/w", "/home/u");
    EXPECT_EQ(token.paths, (WalkTexts{"~/.token", "/home/u/.token", ".token"}));

    // The cd stage has to take effect before the next stage is read: "./notes" is joined to /srv,
    // not to the starting folder /w.
    ValueSets folder = command_values_full("cd /srv && cat ./notes", "/w", "/home/u");
    EXPECT_TRUE(folder.paths.contains("/srv/notes"));
    EXPECT_FALSE(folder.values.contains("/w/notes"));

    EXPECT_TRUE(walked("kubectl exec pod -- sh -c 'cat /etc/x'").paths.contains("/etc/x"));

    // An assignment to a plain name records nothing, unlike API_TOKEN=abc123 in the stage table,
    // whose name marks the value as a secret.
    Found assignment = walked("FOO=bar");
    EXPECT_TRUE(assignment.values.empty());
}

// One stage each: what is recorded (values) and what of it is secret.
struct StageCase {
    const char* command;
    WalkTexts values;
    WalkTexts secrets;
};

TEST(ScrubWalk, StageWords) {
    // The name before a value decides its fate: us-east-1 is dropped after --region but is a
    // secret after --token. Programs, subcommands and option names are left out, so "git push
    // origin main" records nothing, while the unknown word in "foo alice" is kept. A token-shaped
    // value such as the ghp_ one is secret even after the harmless --out.
    const StageCase cases[] = {
        {"API_TOKEN=abc123 make build", {"abc123"}, {"abc123"}},
        {"timeout 30s ./deploy.sh", {"30s"}, {}},
        {"sudo -u deploy rm x.tmp", {"x.tmp"}, {}},
        {"curl -u alice https://h", {"alice", "https://h"}, {}},
        {"mysql -p S3cret shop", {"S3cret"}, {"S3cret"}},
        {"tool --api-key=k3y", {"k3y"}, {"k3y"}},
        {"tool --password pw1", {"pw1"}, {"pw1"}},
        {"tool --region us-east-1 --region=eu-west-1 -n prod", {}, {}},
        {"tool --token=us-east-1", {"us-east-1"}, {"us-east-1"}},
        {"curl --host db.example.com https://h/x", {"https://h/x"}, {}},
        {"echo password hunter2", {"hunter2"}, {"hunter2"}},
        {"git push origin main", {}, {}},
        {"foo status", {}, {}},
        {"foo alice", {"alice"}, {}},
        {"git -c user.password=pw9", {"pw9"}, {"pw9"}},
        {"git -c user.name=alice1 push origin", {"alice1"}, {}},
        {"git config user.email dev.example", {"dev.example"}, {}},
        {"npx -y create-app@latest my-app", {"my-app"}, {}},
        {"npx -p pkg tool arg", {"arg"}, {}},
        {"pnpm install tool", {}, {}},
        {"uv run pytest -k slow", {"slow"}, {}},
        {"frob --out ghp_0123456789abcdef", {"ghp_0123456789abcdef"}, {"ghp_0123456789abcdef"}},
        // Quoted data that begins with "-" is no option.
        {"frob --key '-----BEGIN KEY-----\nabc\n-----END KEY-----'", {"-----BEGIN KEY-----\nabc\n-----END KEY-----"},
         {"-----BEGIN KEY-----\nabc\n-----END KEY-----"}},
        {"frob '--message=a b'", {"a b"}, {}},
    };
    for (const StageCase& c : cases) {
        // Empty folder and home keep the sets down to what the words themselves give.
        const Found found = walked(c.command, "", "");
        EXPECT_EQ(found.values, c.values) << c.command;
        EXPECT_EQ(found.secrets, c.secrets) << c.command;
    }
}

// The program is looked up behind the package runner, without scope or version: "@scope/tool@2"
// gives "tool". In npx, -p consumes the package name, so "tool" and not "pkg" is the program.
// "pnpm install" runs nothing, so pnpm itself stays the program, as does npx with no words after
// it.
TEST(ScrubWalk, ProgramBehindRunners) {
    const std::vector<std::pair<Words, std::string>> cases = {
        {{"npx", "-y", "create-app@latest", "my-app"}, "create-app"},
        {{"npx", "@scope/tool@2", "arg"}, "tool"},
        {{"npx", "@scope/tool", "arg"}, "tool"},
        {{"npx", "-p", "pkg", "tool", "arg"}, "tool"},
        {{"pnpm", "dlx", "tool"}, "tool"},
        {{"yarn", "exec", "tool"}, "tool"},
        {{"npm", "x", "tool"}, "tool"},
        {{"pnpm", "install", "tool"}, "pnpm"},
        {{"uv", "run", "pytest", "-k", "slow"}, "pytest"},
        {{"npx"}, "npx"},
    };
    for (const auto& [stripped, program] : cases) EXPECT_EQ(program_of(stripped).first, program) << stripped.front();
    EXPECT_EQ(program_of({"uv", "run", "--with", "x", "pytest"}).first, "x");  // options take no value here
}

// The commands nested in a stage: a nested path is a path of the line, or a
// value only of the stage word that holds it.
TEST(ScrubWalk, NestedCommands) {
    // The flag says whether /etc/n1 turns up as a path of its own, which needs the nested text to
    // be read as a command. In the docker case the shell text is opened, but there the quoted
    // words are merely an argument of echo. In "ssh -o" they are the value of the option.
    const std::vector<std::pair<const char*, bool>> cases = {
        {"bash -lc 'cat /etc/n1'", true},
        {"bash script.sh -c 'cat /etc/n1'", false},  // a script's own option
        {"sudo -u ops sh -c 'cat /etc/n1'", true},
        {"ssh -i key.pem -p 2222 host cat /etc/n1", true},
        {"ssh host 'cat /etc/n1 && ls'", true},  // the remote shell reads the quoted line
        {"ssh -o 'cat /etc/n1' host", false},
        {"kubectl exec pod -- cat /etc/n1", true},
        {"docker exec web sh -c \"echo 'cat /etc/n1'\"", false},
    };
    for (const auto& [command, nested] : cases) {
        EXPECT_EQ(walked(command, "", "").paths.contains("/etc/n1"), nested) << command;
    }
    // With no script after -c, or no command after the host, there is nothing nested to read, and
    // the host name itself is no value.
    EXPECT_TRUE(walked("sh -c", "", "").values.empty());
    EXPECT_TRUE(walked("ssh host", "", "").values.empty());
}

TEST(ScrubWalk, NestedWalksAndDepth) {
    // The options of ssh take their values first, then the host is skipped, and the rest is read
    // as a command: ls is its program and /srv its operand.
    const Found ssh = walked("ssh -i key.pem -p 2222 host ls /srv", "", "");
    EXPECT_EQ(ssh.values, (WalkTexts{"key.pem", "2222", "/srv"}));

    // The script is kept whole as a value and is also opened, so its path is found as well.
    const Found shell = walked("bash -lc 'rm -rf /tmp/x'", "", "");
    EXPECT_TRUE(shell.values.contains("rm -rf /tmp/x"));
    EXPECT_TRUE(shell.paths.contains("/tmp/x"));

    // The first word after "--" is data too when it is no plain word.
    const Found dashes = walked("rm -- a.txt b.txt", "", "");
    EXPECT_EQ(dashes.values, (WalkTexts{"a.txt", "b.txt"}));
    // A relative word with a folder in it is recorded as written and joined to the cwd, which is
    // empty here, hence "/src/app.py". The plain file names above get no joined form.
    EXPECT_EQ(walked("git diff -- src/app.py", "", "").values, (WalkTexts{"src/app.py", "/src/app.py"}));
    EXPECT_FALSE(walked("kubectl exec pod -- sh -c ls", "", "").values.contains("sh"));

    // Substitutions are followed three levels down; the fourth, which holds /p4, is not opened.
    const Found deep = walked("echo $(ls /p1 $(ls /p2 $(ls /p3 $(ls /p4))))", "", "");
    EXPECT_EQ(deep.values, (WalkTexts{"/p1", "/p2", "/p3"}));

    // Entering the stage at MAX_DEPTH shows what happens at the limit: the script survives as one
    // value, but its path is not split out.
    Found at_limit("", "");
    stage_values({"bash", "-c", "cat /etc/deep"}, at_limit, MAX_DEPTH);
    EXPECT_TRUE(at_limit.values.contains("cat /etc/deep"));
    EXPECT_FALSE(at_limit.values.contains("/etc/deep"));
}

TEST(ScrubWalk, HeredocsHereStringsAndRedirections) {
    // The redirection stands after the heredoc marker on the same line, so both the body and the
    // target file must be picked up.
    const Found heredoc = walked("cat <<EOF > notes.txt\npassword=hunter22\nEOF", "", "");
    EXPECT_TRUE(heredoc.secrets.contains("hunter22"));
    EXPECT_TRUE(heredoc.values.contains("password=hunter22"));
    EXPECT_TRUE(heredoc.values.contains("notes.txt"));

    // A here-string is data, so it stays one value and is not broken into words.
    const Found here_string = walked("grep key <<< 'some secret text'", "", "");
    EXPECT_TRUE(here_string.values.contains("some secret text"));
    EXPECT_FALSE(here_string.values.contains("secret"));
    EXPECT_TRUE(walked("sort <<<", "", "").values.empty());

    // In "2>&1" the 1 is a descriptor and not a file, so build.log is the sole target recorded.
    EXPECT_EQ(walked("make > build.log 2>&1", "", "").values, (WalkTexts{"build.log"}));
    EXPECT_TRUE(walked("echo hi > out", "", "").values.empty());
    EXPECT_EQ(walked("sort < data.csv", "", "").values, (WalkTexts{"data.csv"}));

    // A cd inside a nested text moves the folder only for that text.
    const Found folder = walked("bash <<EOF\ncd /srv\nEOF\ncat ./notes", "/w", "");
    EXPECT_TRUE(folder.values.contains("/w/notes"));
    EXPECT_FALSE(folder.values.contains("/srv/notes"));
    EXPECT_EQ(folder.cwd, "/w");
}

TEST(ScrubWalk, CdStages) {
    // The cwd left in Found is the folder after the last stage. Forms whose target is missing, "-"
    // or preceded by an option leave it as it was, and the target is not recorded as a value.
    EXPECT_EQ(walked("cd ./sub", "/w", "").cwd, "/w/sub");
    for (const char* still : {"cd", "cd -", "cd -P dir"}) EXPECT_EQ(walked(still, "/w", "").cwd, "/w") << still;
    EXPECT_TRUE(walked("cd ./sub", "/w", "").values.empty());
}

TEST(ScrubWalk, LongCommandIsCut) {
    // The walk reads 65536 characters. "echo " takes five of them, so 65531 of the x remain, and
    // the final Y is lost.
    std::string command = "echo " + std::string(70000, 'x') + "Y";
    const Found found = walked(command, "", "");
    ASSERT_EQ(found.values.size(), 1u);
    EXPECT_EQ(found.values.begin()->size(), 65536u - 5u);
}

TEST(ScrubWalk, FailedWalkFallsBackToPieces) {
    // Not UTF-8: the pattern reader refuses it, and the pieces stand in.
    const ValueSets sets = command_values_full("cat $(x) \xff\xfe/secret.txt --flag | grep abc");
    EXPECT_TRUE(sets.values.contains("\xff\xfe/secret.txt"));
    EXPECT_TRUE(sets.values.contains("--flag"));
    EXPECT_FALSE(sets.values.contains("grep"));
    EXPECT_TRUE(sets.secrets.empty());
}

TEST(ScrubWalk, SecretsNeverPathsAndShortValuesDropped) {
    // A secret that looks like a path is kept out of the paths, while /etc/hosts on the same line
    // stays there. "ab" falls to the minimum length that walked does not apply.
    const ValueSets sets = command_values_full("tool --token=/etc/tok ab /etc/hosts", "/", "");
    EXPECT_TRUE(sets.secrets.contains("/etc/tok"));
    EXPECT_FALSE(sets.paths.contains("/etc/tok"));
    EXPECT_TRUE(sets.paths.contains("/etc/hosts"));
    EXPECT_FALSE(sets.values.contains("ab"));
}

}  // namespace
}  // namespace quelt_local::scrub
