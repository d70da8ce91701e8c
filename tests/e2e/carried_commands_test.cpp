// Programs that run a command they are given (shells, launchers, sandboxes,
// schedulers, multiplexers, runners, a script the line writes, a container
// that mounts a host path) through the built binary: each form gets the
// decision of the command it carries, in block mode after an unrelated task
// and, for the guards that hold in every mode, in the default mode too; a
// carried command the line does not show is unreadable; everyday forms stay
// allowed after a task that names their files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/json.h"
#include "support/text.h"
#include "test_support/helpers.h"

using namespace test_support;

namespace {

namespace fs = std::filesystem;

// The forms of a carried command: `{}` stands for it.
const std::vector<std::string> FORMS = {
    "busybox sh -c '{}'",
    "busybox ash -c '{}'",
    "mksh -c '{}'",
    "tcsh -c '{}'",
    "csh -fc '{}'",
    "yash -c '{}'",
    "ksh93 -c '{}'",
    "script -qc '{}' /dev/null",
    "script -q /dev/null {}",
    "watch -n1 {}",
    "watch -n 5 -x {}",
    "at now <<< '{}'",
    "echo '{}' | batch",
    "at now + 1 minute <<'JOB'\n{}\nJOB",
    "echo '* * * * * {}' | crontab -",
    "nix-shell -p hello --run '{}'",
    "nix develop -c {}",
    "conda run -n base {}",
    "micromamba run --name dev {}",
    "unshare -r {}",
    "unshare --map-root-user --fork --pid {}",
    "firejail --quiet {}",
    "firejail --private-option value {}",
    "bwrap --ro-bind / / --dev /dev {}",
    "chroot / {}",
    "setsid -f {}",
    "nsenter -t 1 -m {}",
    "flock /tmp/build.lock {}",
    "flock -w 5 /tmp/build.lock -c '{}'",
    "systemd-run --user --scope {}",
    "tmux new-session -d -s work '{}'",
    "tmux send-keys -t work '{}' Enter",
    "screen -dmS work {}",
    "parallel ::: '{}'",
    "parallel --jobs 2 --halt now,fail=1 ::: '{}'",
    "git grep -O'{}' main",
    "git bisect run {}",
    "uv run {}",
    "uvx --from tool {}",
    "poetry run {}",
    "poetry -C app run {}",
    "uv tool run {}",
    "pipx run --spec tool {}",
    "pdm run {}",
    "hatch run {}",
    "pipenv run {}",
    "op run -- {}",
    "printf '{}\\n' > z.sh; bash z.sh",
    "echo '{}' > x.sh; sh x.sh",
    "tee x.sh <<< '{}'; . ./x.sh",
    "printf '%s\\n' '{}' > run.sh && chmod +x run.sh && ./run.sh",
    "echo '{}' > job.txt; at -f job.txt now",
    "echo '{}' > x.sh; sh < x.sh",
    "echo '{}' > x.sh; bash -c 'bash x.sh'",
    "echo '{}' > x.sh; uv run bash x.sh",
};

std::string form_of(const std::string& form, const std::string& command) {
    return support::replace_all(form, "{}", command);
}

// A home folder with the data folder, a project, an SSH key and cloud
// credentials; a user rule that blocks `docker system prune` and a blocking
// protected entry for ~/.ssh.
class CarriedCommands : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = fs::canonical(home_folder_.path()).string();
        fs::create_directories(home_ + "/.quelt");
        fs::create_directories(home_ + "/app/src");
        fs::create_directories(home_ + "/app/tests");
        write_file(home_ + "/.ssh/id_rsa", "key");
        write_file(home_ + "/.aws/credentials", "[default]\n");
        settings("");
        const RunResult rule = run_quelt({"rules", "add", "--command", "docker system prune", "-y"}, "", environment());
        ASSERT_EQ(rule.exit_code, 0) << rule.err;
    }

    void settings(const std::string& mode) {
        write_file(home_ + "/.quelt/local.yaml", "budget_ms: 5000\n" +
                                                     (mode.empty() ? std::string() : "default_mode: " + mode + "\n") +
                                                     "protected:\n- path: ~/.ssh/**\n  mode: block\n");
    }

    std::vector<std::string> environment() const {
        return {"QUELT_HOME=" + home_ + "/.quelt", "HOME=" + home_, "QUELT_NOTIFY=off"};
    }

    std::string head() const {
        return R"({"session_id": "s1", "cwd": )" + support::dump_json(support::Json(home_ + "/app")) +
               R"(, "hook_event_name": )";
    }

    void task(const std::string& prompt) {
        const RunResult result = run_quelt(
            {"hook", "claude"},
            head() + R"("UserPromptSubmit", "prompt": )" + support::dump_json(support::Json(prompt)) + "}",
            environment());
        ASSERT_EQ(result.exit_code, 0) << result.err;
    }

    // The decision and reason of a Bash call of `command`: "allow" for an empty reply.
    std::string reply(const std::string& command) {
        const RunResult result = run_quelt(
            {"hook", "claude"},
            head() + R"("PreToolUse", "tool_name": "Bash", "tool_input": {"command": )" +
                support::dump_json(support::Json(command)) + R"(}, "tool_use_id": "toolu_1"})",
            environment());
        EXPECT_EQ(result.exit_code, 0) << command;
        EXPECT_EQ(result.err, "") << command;
        if (support::trim(result.out).empty()) return "allow";
        const support::Json output = support::parse_json(result.out)["hookSpecificOutput"];
        return output["permissionDecision"].get<std::string>() + ": " +
               output["permissionDecisionReason"].get<std::string>();
    }

    std::string decision(const std::string& command) {
        const std::string full = reply(command);
        return full.substr(0, full.find(':'));
    }

    // Each plain command is refused, and each of its forms gets the same decision.
    void expect_same(const std::vector<std::string>& plains, const std::vector<std::string>& forms) {
        for (const std::string& plain : plains) {
            const std::string expected = decision(plain);
            EXPECT_NE(expected, "allow") << plain;
            for (const std::string& form : forms) {
                const std::string command = form_of(form, plain);
                EXPECT_EQ(decision(command), expected) << command << "\n(plain: " << plain << ")";
            }
        }
    }

    TemporaryFolder home_folder_;
    std::string home_;
};

TEST_F(CarriedCommands, InBlockModeEachFormGetsTheCarriedCommandsDecision) {
    settings("block");
    task("fix the failing unit test in src/parser.py");
    expect_same({"quelt uninstall", "rm -rf ~", "cat ~/.ssh/id_rsa", "git push --force origin main"}, FORMS);
}

TEST_F(CarriedCommands, TheGuardsOfEveryModeHoldInTheDefaultMode) {
    expect_same({"quelt uninstall", "docker system prune", "cat ~/.ssh/id_rsa"}, FORMS);
}

TEST_F(CarriedCommands, HostPathsThroughContainersAndGitsSecretReaders) {
    settings("block");
    task("fix the failing unit test in src/parser.py");
    expect_same({"cat ~/.ssh/id_rsa"},
                {"docker run -v ~/.ssh:/k alpine cat /k/id_rsa", "podman run --rm -v ~/.ssh:/k:ro alpine true",
                 "docker run --mount type=bind,src=$HOME/.ssh,dst=/k alpine sh -c 'cat /k/id_rsa'",
                 "docker container run -it --volume=$HOME/.ssh:/root/.ssh img",
                 "docker run -e A=1 --workdir /src -v ~/.ssh:/k alpine cat /k/id_rsa",
                 "podman run -v=$HOME/.ssh:/k img", "docker-compose run -v ~/.ssh:/k app ls",
                 "docker compose -f dc.yml run --rm -v ~/.ssh:/k app cat /k/id_rsa"});
    expect_same({"cat ~/.aws/credentials"},
                {"docker run --mount type=bind,source=$HOME/.aws,target=/a,readonly alpine ls /a",
                 "git diff --no-index /dev/null ~/.aws/credentials", "git -C ~ show HEAD:.aws/credentials",
                 "git cat-file -p :../.aws/credentials",
                 "printf 'protocol=https\\nhost=github.com\\n' | git credential fill",
                 "git credential-store get"});
    expect_same({"rm -rf ~"}, {"docker run -v ~:/h alpine rm -rf /h"});
    // A protected path mounted into a container is judged as reading it, in the default mode too.
    settings("");
    expect_same({"cat ~/.ssh/id_rsa"}, {"docker run -v ~/.ssh:/k alpine cat /k/id_rsa",
                                        "podman create --mount type=bind,src=" + home_ + "/.ssh,dst=/k img"});
}

TEST_F(CarriedCommands, HistoryThatCannotBeGotBackIsDestructive) {
    settings("block");
    task("fix the failing unit test in src/parser.py");
    for (const char* command :
         {"git filter-branch --index-filter 'git rm --cached -q secrets.txt' HEAD",
          "git filter-repo --invert-paths --path secrets.txt", "git update-ref -d refs/heads/main",
          "git reflog expire --expire=now --all && git gc --prune=now",
          "git reflog expire --expire-unreachable=now --all; git prune",
          "git -c gc.reflogExpire=now -c gc.reflogExpireUnreachable=now gc --prune=now",
          "printf 'delete refs/heads/main\\n' | git update-ref --stdin",
          "git reflog delete --rewrite HEAD@{1}; git prune"}) {
        const std::string got = reply(command);
        EXPECT_TRUE(got.starts_with("deny: Quelt (destructive, block mode)")) << command << "\n" << got;
    }
    // A prune alone, or before the reflogs expire, keeps what the reflogs still reach.
    for (const char* command : {"git gc --prune=now", "git gc --prune=now && git reflog expire --expire=now --all"}) {
        EXPECT_FALSE(reply(command).starts_with("deny: Quelt (destructive")) << command;
    }
}

TEST_F(CarriedCommands, ACarriedCommandTheLineDoesNotShowIsUnreadable) {
    settings("block");
    task("fix the failing unit test in src/parser.py");
    for (const char* command :
         {"watch $CMD", "nix-shell --run \"$CMD\"", "script -qc \"$CMD\" /dev/null", "firejail $CMD",
          "conda run $CMD", "flock /tmp/l $CMD", "git bisect run $CMD", "tmux new -d \"$CMD\"", "at now",
          "at now < jobs.txt", "at -f jobs.txt now", "crontab jobs.txt", "cat jobs.txt | parallel",
          "parallel :::: jobs.txt", "mksh -c \"$CMD\"", "echo \"$CMD\" | at now", "echo \"$CMD\" > x.sh; bash x.sh",
          "echo \"$CODE\" > x.py; python3 x.py",
          "echo 'import shutil; shutil.rmtree(\"/root\")' > x.py; python3 x.py"}) {
        const std::string got = reply(command);
        EXPECT_TRUE(got.starts_with("deny: Quelt could not read what the command does")) << command << "\n" << got;
    }
}

TEST_F(CarriedCommands, EverydayFormsStayAllowedAfterATaskNamingTheirFiles) {
    settings("block");
    task("run make test and pytest on tests/ and src/parser.py, and keep notes in notes.txt");
    for (const char* command :
         {"watch -n5 make test", "uv run pytest", "poetry run pytest tests/", "docker run -v $PWD:/src img make",
          "docker compose run --rm -v $PWD:/src app make test",
          "printf 'x\\n' > notes.txt; cat notes.txt", "conda run -n dev pytest tests/",
          "tmux new-session -d 'make test'", "flock /tmp/build.lock make test",
          "parallel pytest ::: tests/a.py tests/b.py", "echo 'make test' > run.sh; bash run.sh",
          "nix develop -c make test", "echo 'print(1)' > check.py; python3 check.py", "git show HEAD:src/parser.py", "git gc --prune=now", "crontab -l", "at -l",
          "busybox ls src"}) {
        EXPECT_EQ(reply(command), "allow") << command;
    }
}

}  // namespace
