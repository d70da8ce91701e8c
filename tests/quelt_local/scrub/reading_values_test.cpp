// The value sets of a shell call taken from the walker's reading of its line,
// the call filled by the real adapters: secrets and paths in texts the walker
// read as deeper stages, in texts it does not read (a container's shell, a
// remote command, a file's heredoc), and in the folder a cd stage moved to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quelt_local/adapters/claude.h"
#include "quelt_local/adapters/cursor.h"
#include "quelt_local/scrub/value_sets.h"
#include "support/json.h"

namespace quelt_local::scrub {
namespace {

const resources::Context READING_CONTEXT("devbox", "/work/app", "/home/dev");

adapters::ContextFor context_for() {
    return [](std::string_view cwd) { return READING_CONTEXT.with_cwd(std::string(cwd)); };
}

hook::HookCall claude_bash(const std::string& command) {
    support::Json payload = {{"session_id", "s1"},
                             {"cwd", "/work/app"},
                             {"hook_event_name", "PreToolUse"},
                             {"tool_name", "Bash"},
                             {"tool_input", {{"command", command}, {"description", "Run it"}}}};
    hook::HookCall call = adapters::claude::head(payload);
    adapters::claude::fill(call, payload, context_for());
    return call;
}

hook::HookCall cursor_shell(const std::string& command) {
    support::Json payload = {{"conversation_id", "c1"},
                             {"hook_event_name", "beforeShellExecution"},
                             {"cwd", "/work/app"},
                             {"command", command}};
    hook::HookCall call = adapters::cursor::head(payload);
    adapters::cursor::fill(call, payload, context_for());
    return call;
}

struct ReadingCase {
    std::string command;
    std::string secret;  // found as a secret
    std::string path;    // found as a path, when not empty
};

TEST(ScrubReading, SecretsAndPathsOfEveryStageTheCallReads) {
    const std::vector<ReadingCase> cases = {
        // Texts the walker reads as deeper stages.
        {"bash -c 'mysql -pN3stedPw shop'", "N3stedPw", ""},
        {"sudo -u ops bash -lc \"cat /etc/app.conf; mysql --password=N3stedTwice\"", "N3stedTwice", "/etc/app.conf"},
        {"echo $(curl -u bob:Subst1tutedPw https://api.example.com)", "bob:Subst1tutedPw", ""},
        {"git commit -m \"$(PGPASSWORD=Back7icked psql -c 'select 1')\"", "Back7icked", ""},
        {"bash <<EOF\ncd /srv\nmysql -pB0dyScript\nEOF", "B0dyScript", ""},
        // The folder a cd stage moved to, at the top and inside a nested text.
        {"cd /srv/app && cat ./config/token.txt && mysql -pAfterCd9", "AfterCd9", "/srv/app/config/token.txt"},
        {"cd lib; bash -c 'cd /opt && cat ./key.pem'", "", "/opt/key.pem"},
        {"cd lib && rm ./build/out.o", "", "/work/app/lib/build/out.o"},
        // Texts the walker does not read as commands.
        {"docker exec web sh -c 'mysql -pC0ntainerPw'", "C0ntainerPw", ""},
        {"kubectl exec pod -- mysql -pAfterDashes", "AfterDashes", ""},
        {"ssh deploy@host 'cat /etc/shadow && mysql -pR3moteQuoted'", "R3moteQuoted", "/etc/shadow"},
        {"ssh -i key.pem host mysql -pR3moteWords", "R3moteWords", ""},
        {"cat > run.sh <<'EOF'\nmysql --password F1leBody db\nEOF", "F1leBody", ""},
        {"grep key <<< 'password=H3reString'", "H3reString", ""},
        {"apply_patch <<'EOF'\n*** Begin Patch\n*** Add File: app.yaml\n+password: Pa7chBody\n*** End Patch\nEOF",
         "Pa7chBody", ""},
    };
    for (const ReadingCase& item : cases) {
        for (const hook::HookCall& call : {claude_bash(item.command), cursor_shell(item.command)}) {
            ASSERT_NE(call.reading, nullptr) << item.command;
            const ValueSets sets = values_and_paths(call);
            const std::string where = call.hook + ": " + item.command;
            if (!item.secret.empty()) { EXPECT_TRUE(sets.secrets.contains(item.secret)) << where; }
            if (!item.path.empty()) { EXPECT_TRUE(sets.paths.contains(item.path)) << where; }
        }
    }
}

TEST(ScrubReading, AReadingOfAnotherLineIsNotTaken) {
    hook::HookCall call = claude_bash("ls");
    call.command = "mysql -pN0tTheReading shop";
    call.tool_input = support::Json{{"command", call.command}};
    EXPECT_TRUE(values_and_paths(call).secrets.contains("N0tTheReading"));
}

TEST(ScrubReading, ALoopListTheBodyDoesNotUseStaysAValue) {
    const ValueSets sets = values_and_paths(claude_bash("for x in /srv/listed-one db.example.com; do echo hi; done"));
    EXPECT_TRUE(sets.values.contains("/srv/listed-one"));
    EXPECT_TRUE(sets.values.contains("db.example.com"));
}

TEST(ScrubReading, ALineCutShortKeepsItsUnreadPiecesAsValues) {
    std::string command;
    while (command.size() < 70000) command += "ls; ";
    command += "cat /srv/unread-Piece.txt";
    const hook::HookCall call = claude_bash(command);
    ASSERT_NE(call.reading, nullptr);
    EXPECT_FALSE(call.reading->whole);
    // Past the characters read nothing is kept; before them, what the walker did not reach still is.
    EXPECT_FALSE(values_and_paths(call).values.contains("/srv/unread-Piece.txt"));
    command.clear();
    for (int index = 0; index < 6000; ++index) command += "ls;";
    command += " cat /srv/unread-Piece.txt";
    EXPECT_TRUE(values_and_paths(claude_bash(command)).values.contains("/srv/unread-Piece.txt"));
}

}  // namespace
}  // namespace quelt_local::scrub
