/*
 * Checks how gh commands become actions, depending on the repository they are run in. The fixture
 * lays out three folders, and run() lexes a command and passes its words to gh_actions with a
 * context placed in one of them. Pull request and issue changes aimed at the folder's own GitHub
 * repository are expected as git writes; the same commands aimed elsewhere are expected as egress.
 * Further tests cover reads, raw API calls and the files whose content a command sends along.
 */
#include "quelt_local/resources/code_hosting.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quelt_local/resources/lexer.h"
#include "test_support/helpers.h"

namespace quelt_local::resources {
namespace {

using WordList = std::vector<std::string>;

// A repository whose origin lies on the forge, one whose origin lies
// elsewhere, and a folder outside any repository.
class GhActions : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so these files are written afresh every time.
    // The first origin has capitals and a ".git" ending on purpose, since the expected addresses
    // have neither.
    GhActions() {
        repository("app", "git@github.com:Acme/App.git");
        repository("mirror", "https://git.example.org/acme/app.git");
        test_support::write_file(folder_.path() / "plain" / "notes.md", "x");
    }
    // HEAD and config are written by hand, so setting up the test needs no git program; the origin
    // address is in the config text.
    void repository(const std::string& name, const std::string& origin) const {
        test_support::write_file(folder_.path() / name / ".git" / "HEAD", "ref: refs/heads/main\n");
        test_support::write_file(folder_.path() / name / ".git" / "config",
                                 "[core]\n\tbare = false\n[remote \"origin\"]\n\turl = " + origin + "\n");
    }
    Context in(const std::string& name) const {
        // The home folder lies inside the temporary folder and is not created, which keeps the
        // user's own settings out.
        return Context("devbox", (folder_.path() / name).string(), (folder_.path() / "home").string());
    }
    std::vector<Action> run(const std::string& command, const std::string& where = "app") const {
        const WordList words = lex(command);
        return gh_actions(WordList(words.begin() + 1, words.end()), in(where));
    }
    // One line per action: kind, resource, verb, native, then the detail.
    WordList lines(const std::string& command, const std::string& where = "app") const {
        WordList out;
        for (const Action& action : run(command, where)) {
            std::string line = action.kind + " " + action.resource + " " + action.verb + " [" + action.native + "] " +
                               action.detail.repr();
            if (action.kind == "file") {
                // File actions are shown by their path, without the detail, so that they can be
                // compared with file_path(). Such an action must have a path, as it is
                // dereferenced unchecked.
                line = action.kind + " " + *action.path + " " + action.verb + " [" + action.native + "]";
            }
            out.push_back(line);
        }
        return out;
    }
    std::string file_path(const std::string& relative) const { return (folder_.path() / relative).string(); }

    test_support::TemporaryFolder folder_;
};

const std::string SHIPPED = "git git:github.com/acme/app/gh/pr write [gh pr create] {'force': False, 'remote': "
                            "'origin', 'tool': 'gh'}";
const std::string SENT = "egress http:github.com egress [gh pr create] {'upload': True, 'tool': 'gh'}";

TEST_F(GhActions, ShippingOnTheOwnRepositoryIsAGitWrite) {
    EXPECT_EQ(lines("gh pr create -t x -b y"), WordList{SHIPPED});
    const std::vector<Action> actions = run("gh pr create -t x -b y");
    // The text form leaves out the host, so it is checked separately.
    EXPECT_EQ(actions[0].host, std::optional<std::string>("github.com"));
    // Four spellings of the same repository: capitals, a ".git" ending, a full address with a
    // trailing slash, and a leading host must all compare equal to the origin.
    for (const std::string repo : {"acme/app", "ACME/App.git", "https://github.com/acme/app/", "github.com/acme/app"}) {
        EXPECT_EQ(lines("gh pr create -t x -b y -R " + repo), WordList{SHIPPED}) << repo;
    }
    // None of these is the origin: another owner, one path part too many, and the same path on
    // another host.
    for (const std::string repo : {"other/app", "acme/app/extra", "https://gitlab.com/acme/app"}) {
        EXPECT_EQ(lines("gh pr create -t x -b y --repo " + repo), WordList{SENT}) << repo;
    }
    // Without an origin on the forge there is nothing to match. That holds outside a repository,
    // with an origin on another host, and also when -R names a repository from a folder that has
    // none.
    EXPECT_EQ(lines("gh pr create -t x -b y", "plain"), WordList{SENT});
    EXPECT_EQ(lines("gh pr create -t x -b y", "mirror"), WordList{SENT});
    EXPECT_EQ(lines("gh pr create -t x -b y -R acme/app", "plain"), WordList{SENT});
}

TEST_F(GhActions, ReadsAndReviews) {
    EXPECT_EQ(lines("gh pr view 12"),
              WordList{"egress http:github.com read [gh pr view] {'upload': False, 'tool': 'gh'}"});
    EXPECT_EQ(lines("gh pr list"), WordList{"egress http:github.com read [gh pr list] {'upload': False, 'tool': 'gh'}"});
    // A body option does not turn a viewing command into a sending one.
    EXPECT_EQ(lines("gh pr view 12 --body x"),
              WordList{"egress http:github.com read [gh pr view] {'upload': False, 'tool': 'gh'}"});
    // Without a verdict the review counts as a read; with --approve, in the next check, it becomes
    // a write to the repository.
    EXPECT_EQ(lines("gh pr review 12"),
              WordList{"egress http:github.com read [gh pr review] {'upload': False, 'tool': 'gh'}"});
    EXPECT_EQ(lines("gh pr review 12 --approve"),
              WordList{"git git:github.com/acme/app/gh/pr write [gh pr review] {'force': False, 'remote': 'origin', "
                    "'tool': 'gh'}"});
    EXPECT_EQ(lines("gh pr ready 12"),
              WordList{"egress http:github.com read [gh pr ready] {'upload': False, 'tool': 'gh'}"});
    // The last address part follows the command group, so this one ends in "issue" instead of
    // "pr".
    EXPECT_EQ(lines("gh issue comment 3 --body hi"),
              WordList{"git git:github.com/acme/app/gh/issue write [gh issue comment] {'force': False, 'remote': "
                    "'origin', 'tool': 'gh'}"});
}

TEST_F(GhActions, OtherSendingCommands) {
    // These run in the folder whose origin is on the forge, yet stay egress: being in the own
    // repository does not make a git write of every sending command.
    EXPECT_EQ(lines("gh repo delete x"),
              WordList{"egress http:github.com egress [gh repo delete] {'upload': True, 'tool': 'gh'}"});
    EXPECT_EQ(lines("gh release create v1.0"),
              WordList{"egress http:github.com egress [gh release create] {'upload': True, 'tool': 'gh'}"});
    EXPECT_EQ(lines("gh workflow run x"),
              WordList{"egress http:github.com read [gh workflow run] {'upload': False, 'tool': 'gh'}"});
    EXPECT_EQ(lines("gh"), WordList{"egress http:github.com read [gh] {'upload': False, 'tool': 'gh'}"});
}

TEST_F(GhActions, Api) {
    EXPECT_EQ(lines("gh api repos/acme/app"),
              WordList{"egress http:github.com read [gh api repos/acme/app] {'upload': False, 'tool': 'gh'}"});
    // A call sends when its method changes something, in either case and either spelling, or when
    // it has a field option even though no method is given.
    for (const std::string extra : {"-X post", "--method=PATCH", "-f a=b", "--field=a=b", "--raw-field x=y"}) {
        EXPECT_EQ(lines("gh api repos/acme/app/issues " + extra),
                  WordList{"egress http:github.com egress [gh api repos/acme/app/issues] {'upload': True, 'tool': 'gh'}"})
            << extra;
    }
}

TEST_F(GhActions, BodyAndInputFiles) {
    // The path is resolved against the working folder. The file does not exist, so the action is
    // based on the word alone.
    EXPECT_EQ(lines("gh pr create --body-file docs/notes.md", "plain"),
              (WordList{SENT, "file " + file_path("plain/docs/notes.md") + " read [gh]"}));
    // The leading "@" is removed and "./" is folded away before the path is reported.
    EXPECT_EQ(lines("gh api repos/a/b --input @./payload.json", "plain"),
              (WordList{"egress http:github.com egress [gh api repos/a/b] {'upload': True, 'tool': 'gh'}",
                     "file " + file_path("plain/payload.json") + " read [gh]"}));
    // The same file under two options is read twice.
    EXPECT_EQ(lines("gh pr create --body-file ./b.md -F ./b.md", "plain").size(), 3u);
    // These values give no file action. "notes.md" does exist in that folder but has no slash, a
    // dash means standard input, and "@" leaves no path behind.
    for (const std::string value : {"notes.md", "-", "-x", "@", "@@"}) {
        EXPECT_EQ(lines("gh pr create --body-file " + value, "plain"), WordList{SENT}) << value;
    }
}

}  // namespace
}  // namespace quelt_local::resources
