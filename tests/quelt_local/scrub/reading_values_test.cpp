// The value sets of a shell call taken from the walker's reading of its line,
// the call filled by the real adapters: secrets and paths in texts the walker
// read as deeper stages, in texts it does not read (a container's shell, a
// remote command, a file's heredoc), and in the folder a cd stage moved to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quelt_local/adapters/claude.h"
#include "quelt_local/adapters/cursor.h"
#include "quelt_local/base/paths.h"
#include "quelt_local/scrub/value_sets.h"
#include "support/json.h"

namespace quelt_local::scrub {
namespace {

// The adapters get their context from here through context_for, which swaps in the folder named by
// the call and keeps the host and home folder.
const resources::Context READING_CONTEXT("devbox", "/work/app", "/home/dev");

adapters::ContextFor context_for() {
    return [](std::string_view cwd) { return READING_CONTEXT.with_cwd(std::string(cwd)); };
}

// Builds a call the way the adapter does for a real payload: head makes it from the payload, then
// fill completes that same call, including the reading of its line. The command sits inside
// tool_input here.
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

// Same two steps as claude_bash, but in this payload the command stands at the top level, so both
// places an adapter takes a line from are covered.
hook::HookCall cursor_shell(const std::string& command) {
    support::Json payload = {{"conversation_id", "c1"},
                             {"hook_event_name", "beforeShellExecution"},
                             {"cwd", "/work/app"},
                             {"command", command}};
    hook::HookCall call = adapters::cursor::head(payload);
    adapters::cursor::fill(call, payload, context_for());
    return call;
}

// An empty secret or path leaves out that half of the check; a case with both empty would prove
// nothing beyond the presence of a reading.
struct ReadingCase {
    std::string command;
    std::string secret;  // found as a secret
    std::string path;    // found as a path, when not empty
};

TEST(ScrubReading, SecretsAndPathsOfEveryStageTheCallReads) {
    // Paths are expected in full, worked out from /work/app. "cd lib && rm ./build/out.o" gives
    // /work/app/lib/build/out.o. In "cd lib; bash -c 'cd /opt && cat ./key.pem'" the inner cd is
    // absolute and replaces the outer folder, which gives /opt/key.pem. In the file heredoc and
    // the patch, the secret is found in text that is written out and not run.
    const std::vector<ReadingCase> cases = {
        // Texts the walker reads as deeper stages.
        {"bash -c 'mysql -pN3stedPw shop'", "N3stedPw", ""},
        {"sudo -u ops bash -lc \"cat /etc/app.conf; mysql --password=N3stedTwice\"", "N3stedTwice", "/etc/app.conf"},
        {"echo $(curl -u bob:Subst1tutedPw https://api.example.com)", "Subst1tutedPw", ""},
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
            // Sets can also be drawn from the bare text of a line, so without this check a call
            // that lost its reading might still pass. The assertion ends the test, as nothing
            // after it would show what it claims to.
            ASSERT_NE(call.reading, nullptr) << item.command;
            const ValueSets sets = values_and_paths(call);
            // The hook name tells the two adapters apart in a failure message, as both run the
            // same command.
            const std::string where = call.hook + ": " + item.command;
            if (!item.secret.empty()) { EXPECT_TRUE(sets.secrets.contains(item.secret)) << where; }
            if (!item.path.empty()) { EXPECT_TRUE(sets.paths.contains(item.path)) << where; }
        }
    }
}

// A line, the secrets it carries, and values that stay readable (no secret).
struct CredentialCase {
    std::string command;
    std::vector<std::string> secrets;
    // Each of these must be among the values and absent from the secrets; the default lets a case
    // stop after its secrets.
    std::vector<std::string> readable = {};
};

// The sets of a line read from its text and from each adapter's reading of it.
std::vector<std::pair<std::string, ValueSets>> every_reading(const std::string& command) {
    // The folder matches the one in the payloads, but the home folder is that of the running
    // process and not /home/dev. Cases run through here should therefore not expect a spelled-out
    // home path.
    return {{"text", command_values_full(command, "/work/app", paths::home_dir())},
            {"claude", values_and_paths(claude_bash(command))},
            {"cursor", values_and_paths(cursor_shell(command))}};
}

// Secrets are expected without the text around them, so the user name or file beside them can stay
// readable. From "-u admin:Pw0rdSep" the secret is Pw0rdSep, while the joined "admin:Pw0rdSep" is
// a plain value. Text written to a credential file is the exception: there the whole line, such as
// "key = Pw0rdAw", is the secret.
TEST(ScrubReading, EverySpellingOfACredentialOptionAndEveryInputOfASecret) {
    // In the cluster "-fsSuadmin:Pw0rdCg" the letters f, s and S take no value, u takes the rest,
    // and the part after the colon is the secret. The separator depends on the program: "%" for
    // smbclient, "," for lftp, "/" up to "@" for sqlplus. Operands are counted after the options:
    // "htpasswd -b" has file, user, password, but -n drops the file, so the password moves up to
    // second place. A piped secret is traced back through stages between, as from sudo -S over tr
    // to echo.
    const std::vector<CredentialCase> cases = {
        // One option, each spelling its program's parser takes.
        {"curl -u admin:Pw0rdSep https://h.example", {"Pw0rdSep"}, {"admin:Pw0rdSep"}},
        {"curl -uadmin:Pw0rdGlu https://h.example", {"Pw0rdGlu"}},
        {"curl --user=admin:Pw0rdEq https://h.example", {"Pw0rdEq"}},
        {"curl -fsSu admin:Pw0rdClu https://h.example", {"Pw0rdClu"}},
        {"curl -fsSuadmin:Pw0rdCg https://h.example", {"Pw0rdCg"}},
        {"redis-cli -a Pw0rdRa ping", {"Pw0rdRa"}},
        {"redis-cli -aPw0rdRg ping", {"Pw0rdRg"}},
        {"redis-cli --pass=Pw0rdRe ping", {"Pw0rdRe"}},
        {"ldapsearch -xw Pw0rdLc -b dc=x", {"Pw0rdLc"}},
        {"ldapsearch -x -wPw0rdLg -b dc=x", {"Pw0rdLg"}},
        {"sqlcmd -S db -U sa -P Pw0rdSq", {"Pw0rdSq"}},
        {"openssl rsa -passin pass:Pw0rdOs -in k.pem", {"Pw0rdOs"}, {"k.pem"}},
        {"openssl rsa -passin=pass:Pw0rdOe -in k.pem", {"Pw0rdOe"}},
        {"keytool -list -storepass Pw0rdKs -keypass Pw0rdKp", {"Pw0rdKs", "Pw0rdKp"}},
        {"7z x -pPw0rd7z a.7z", {"Pw0rd7z"}, {"a.7z"}},
        {"rar a -hpPw0rdRh a.rar f", {"Pw0rdRh"}},
        {"smbclient //srv/s -U admin%Pw0rdSm", {"Pw0rdSm"}, {"admin%Pw0rdSm"}},
        {"lftp -u bob,Pw0rdLf sftp://h.example", {"Pw0rdLf"}},
        {"docker login -u me -pPw0rdDk r.example", {"Pw0rdDk"}},
        {"gcloud-like login -p Pw0rdGl", {"Pw0rdGl"}},
        {"psexec.exe \\\\h -u admin /p Pw0rdPx cmd", {"Pw0rdPx"}},
        {"xfreerdp /v:h /u:admin /p:Pw0rdXf", {"Pw0rdXf"}},
        {"wmic /node:h /user:admin /password:Pw0rdWm os get", {"Pw0rdWm"}},
        {"anything /pass:Pw0rdWs", {"Pw0rdWs"}},
        {"mvn deploy -Dpassword=Pw0rdMv", {"Pw0rdMv"}},
        // Passwords standing as operands.
        {"htpasswd -b .htpasswd admin Pw0rdHb", {"Pw0rdHb"}, {"admin"}},
        {"htpasswd -bc .htpasswd admin Pw0rdHc", {"Pw0rdHc"}},
        {"htpasswd -nbB admin Pw0rdHn", {"Pw0rdHn"}},
        {"net use \\\\srv\\share Pw0rdNu /user:admin", {"Pw0rdNu"}},
        {"net use Z: \\\\srv\\share /user:admin Pw0rdNz", {"Pw0rdNz"}},
        {"net user bob Pw0rdNb /add", {"Pw0rdNb"}},
        {"cargo login Pw0rdCargo", {"Pw0rdCargo"}},
        {"sqlplus scott/Pw0rdSp@orcl", {"Pw0rdSp"}, {"scott/Pw0rdSp@orcl"}},
        // Secrets on standard input and text written into a credential file.
        {"echo Pw0rdE1 | docker login -u me --password-stdin", {"Pw0rdE1"}},
        {"echo -n Pw0rdE2 | tr -d x | sudo -S true", {"Pw0rdE2"}},
        {"printf 'bob:Pw0rdCp\n' | chpasswd", {"Pw0rdCp"}, {"bob:Pw0rdCp"}},
        {"gh auth login --with-token <<< Pw0rdGh", {"Pw0rdGh"}},
        {"cat <<EOF | docker login --password-stdin\nPw0rdHd\nEOF", {"Pw0rdHd"}},
        {"echo 'machine h password Pw0rdNr' >> ~/.netrc", {"machine h password Pw0rdNr"}},
        {"echo '[default]' > ~/.aws/credentials && echo 'key = Pw0rdAw' | tee -a ~/.aws/credentials",
         {"key = Pw0rdAw"}},
        {"cat > ~/.pgpass <<'EOF'\nh:5432:*:u:Pw0rdPg\nEOF", {"h:5432:*:u:Pw0rdPg"}},
        // Secret-named values inside code and data.
        {"python -c \"connect(password='Pw0rdPy')\"", {"Pw0rdPy"}},
        {"node -e 'f({\"apiKey\": \"Pw0rdJs\"})'", {"Pw0rdJs"}},
        {"kubectl create secret generic s --from-literal=password=Pw0rdKc", {"Pw0rdKc"}},
        {"mount -t cifs //h/s /mnt -o username=bob,password=Pw0rdMt", {"Pw0rdMt"}},
        {"psql 'host=db user=app password=Pw0rdLq'", {"Pw0rdLq"}},
        {"curl -H 'Authorization: Bearer Pw0rdAuthBearer' https://h.example", {"Pw0rdAuthBearer"}},
        {"curl 'https://h.example/x?token=Pw0rdQt&a=b'", {"Pw0rdQt"}},
    };
    for (const CredentialCase& item : cases) {
        // The readers run separately for each line, so a failure names the route that missed the
        // secret.
        for (const auto& [reader, sets] : every_reading(item.command)) {
            const std::string where = reader + ": " + item.command;
            for (const std::string& secret : item.secrets) EXPECT_TRUE(sets.secrets.contains(secret)) << where;
            for (const std::string& value : item.readable) {
                EXPECT_TRUE(sets.values.contains(value)) << where << " / " << value;
                // Being a value is not enough: a joined text such as "bob:Pw0rdCp" among the
                // secrets would hide the user name too.
                EXPECT_FALSE(sets.secrets.contains(value)) << where << " / " << value;
            }
        }
    }
}

TEST(ScrubReading, OptionsAndInputsThatCarryNoSecretStayValues) {
    // Counterparts to the cases above, where the same letter or option means something else. "-p"
    // is a password after "docker login" but a port mapping after "docker run". "env:KEY_PASS" and
    // "file:/run/pass" say where a password is kept and are not the password. "htpasswd -c"
    // without -b has no password operand, and notes.txt is not a credential file, so text echoed
    // into it is no secret.
    const std::vector<std::string> lines = {
        "docker run -p 8080:80 web",              // a port, not a login's password
        "curl -dusername=bob https://h.example",  // -d takes the rest of the cluster
        "curl -o out.bin https://h.example",
        "openssl rsa -passin env:KEY_PASS -in k.pem",
        "openssl rsa -passin file:/run/pass -in k.pem",
        "keytool -list -storepass:env STORE_PASS",
        "psql -p 5432 -h db.example",
        "ldapsearch -s sub -b dc=x uid=bob",
        "htpasswd -c .htpasswd admin",
        "mysql -u root shop",
        "echo hello-world | sort",
        "echo build-done > notes.txt",
        "echo release-one | docker login -u me",  // reads no secret on its input without --password-stdin
        "smbclient //srv/s -p 445",
    };
    for (const std::string& line : lines) {
        // The whole secret set must be empty, so any word of the line wrongly taken for a secret
        // fails, whichever it is.
        for (const auto& [reader, sets] : every_reading(line)) EXPECT_TRUE(sets.secrets.empty()) << reader << ": " << line;
    }
}

TEST(ScrubReading, APromptsOwnSecretsAreItsNamedValues) {
    // The exact comparison fixes where each value ends: quotes, the comma after the second and the
    // semicolon after the third are not part of it. "key is short" has no separator after the name
    // and gives nothing.
    EXPECT_EQ(text_secrets("use password=Pw0rdP1 and \"token\": \"Pw0rdP2\", api_key: Pw0rdP3; key is short"),
              (std::set<std::string>{"Pw0rdP1", "Pw0rdP2", "Pw0rdP3"}));
    EXPECT_TRUE(text_secrets("fix the login page and push").empty());
    // Code with "=", "==" and ":" has separators too, but no name that marks a secret.
    EXPECT_TRUE(text_secrets("if a == b: x = 1").empty());
}

TEST(ScrubReading, AReadingOfAnotherLineIsNotTaken) {
    // The reading is made for "ls" and stays on the call while the line is changed under it.
    hook::HookCall call = claude_bash("ls");
    call.command = "mysql -pN0tTheReading shop";
    // Command and tool input are changed together, so the call agrees with itself and the reading
    // alone is out of date. Finding the password then shows that the sets came from the new line.
    call.tool_input = support::Json{{"command", call.command}};
    EXPECT_TRUE(values_and_paths(call).secrets.contains("N0tTheReading"));
}

TEST(ScrubReading, ALoopListTheBodyDoesNotUseStaysAValue) {
    // Nothing in the body mentions x, so the listed words reach no command; they must still be
    // recorded from the list itself.
    const ValueSets sets = values_and_paths(claude_bash("for x in /srv/listed-one db.example.com; do echo hi; done"));
    EXPECT_TRUE(sets.values.contains("/srv/listed-one"));
    EXPECT_TRUE(sets.values.contains("db.example.com"));
}

TEST(ScrubReading, ALineCutShortKeepsItsUnreadPiecesAsValues) {
    std::string command;
    while (command.size() < 70000) command += "ls; ";
    // 70000 characters of "ls; " come before this path, which puts it beyond the part of the line
    // that is read.
    command += "cat /srv/unread-Piece.txt";
    const hook::HookCall call = claude_bash(command);
    // A line that is too long still gets a reading; whole being false is how a caller can tell
    // that it does not cover everything.
    ASSERT_NE(call.reading, nullptr);
    EXPECT_FALSE(call.reading->whole);
    // Past the characters read nothing is kept; before them, what the walker did not reach still is.
    EXPECT_FALSE(values_and_paths(call).values.contains("/srv/unread-Piece.txt"));
    command.clear();
    // These 6000 stages take just 18000 characters, so the line is not cut by length. What keeps
    // the walker from the last path is the number of stages, and the path must then be kept as an
    // unread piece.
    for (int index = 0; index < 6000; ++index) command += "ls;";
    command += " cat /srv/unread-Piece.txt";
    EXPECT_TRUE(values_and_paths(claude_bash(command)).values.contains("/srv/unread-Piece.txt"));
}

}  // namespace
}  // namespace quelt_local::scrub
