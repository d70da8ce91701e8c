// Passwords and tokens in every spelling a client accepts, through the built
// binary and the payloads of Claude Code, Codex and Cursor: credential options
// (a value glued to its option, after "=", as the next word, inside a cluster
// of options, after a Windows switch), secrets piped into a reader of secrets
// or written into a credential file, secret-named values in inline code and
// credential keys of URL queries, and the prompts a person or an agent writes.
// A user rule of effect alert covers every call. Afterwards no piece of 8
// characters of any secret (in any case) may stand in any table of the local
// log, in any file of the data folder, in what the desktop notifier was
// handed, or in what `quelt log`, `quelt why`, `quelt today` and
// `quelt agents` print; the stored lines still say what ran.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "quelt_local/store/store.h"
#include "support/json.h"
#include "support/text.h"
#include "test_support/helpers.h"
#include "test_support/realistic_secrets.h"

namespace {

namespace fs = std::filesystem;
using support::Json;

enum class Agent { claude, codex, cursor };
constexpr Agent AGENTS[] = {Agent::claude, Agent::codex, Agent::cursor};

const char* agent_word(Agent agent) {
    switch (agent) {
        case Agent::claude:
            return "claude";
        case Agent::codex:
            return "codex";
        case Agent::cursor:
            return "cursor";
    }
    return "";
}

// A shell command, the secrets it carries, and what its stored line still shows.
struct Form {
    std::string command;
    std::vector<std::string> secrets;
    std::vector<std::string> shown = {};  // held by the call's stored summary
};

// The first piece of PIECE characters of `secret` that `text` holds, case
// ignored; empty when none.
constexpr std::size_t PIECE = 8;
std::string piece_held(const std::string& text, const std::string& secret) {
    const std::string lowered = support::ascii_lower(text);
    const std::string wanted = support::ascii_lower(secret);
    for (std::size_t at = 0; at + PIECE <= wanted.size(); ++at) {
        const std::string piece = wanted.substr(at, PIECE);
        if (lowered.find(piece) != std::string::npos) return piece;
    }
    return "";
}

class KeptSecrets : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(data());
        fs::create_directories(app());
        fs::create_directories(tools());
        // The notifier: records every argument it is started with.
        test_support::write_file(tools() / "notify-send",
                                 "#!/bin/sh\nfor word in \"$@\"; do printf '%s\\n' \"$word\"; done >> \"$NOTIFIER_LOG\"\n"
                                 "echo '--end--' >> \"$NOTIFIER_LOG\"\n");
        fs::permissions(tools() / "notify-send", fs::perms::owner_all);
        // A budget no busy machine runs out of: every call is judged and recorded.
        test_support::write_file(data() / "local.yaml", "budget_ms: 5000\n");
        watch({});
    }

    // The rules: an alert on every address, and alerts on the commands that
    // name one of `programs` (whose text the alert quotes).
    void watch(const std::vector<std::string>& programs) const {
        Json rules = Json::array();
        rules.push_back({{"id", "r-0000a1e7"}, {"name", "Watch"}, {"effect", "alert"}, {"agents", {"*"}},
                         {"kind", "any"}, {"targets", {"*"}}});
        for (std::size_t first = 0; first < programs.size(); first += MOST_TARGETS) {
            Json targets = Json::array();
            for (std::size_t at = first; at < programs.size() && at < first + MOST_TARGETS; ++at)
                targets.push_back(programs[at]);
            rules.push_back({{"id", "r-" + std::to_string(10000000 + first)}, {"name", "Commands"}, {"effect", "alert"},
                             {"agents", {"*"}}, {"kind", "commands"}, {"targets", targets}});
        }
        test_support::write_file(data() / "rules.json", Json{{"format", 1}, {"rules", rules}}.dump());
    }
    static constexpr std::size_t MOST_TARGETS = 24;

    // The program each command runs first, once each.
    static std::vector<std::string> programs_of(const std::vector<Form>& forms) {
        std::vector<std::string> programs;
        for (const Form& form : forms) {
            for (const std::string& word : support::split(form.command, " ")) {
                if (word.find('=') != std::string::npos) continue;
                if (std::find(programs.begin(), programs.end(), word) == programs.end()) programs.push_back(word);
                break;
            }
        }
        return programs;
    }

    fs::path home() const { return folder.path(); }
    fs::path data() const { return home() / ".quelt"; }
    fs::path app() const { return home() / "app"; }
    fs::path tools() const { return home() / "tools"; }
    fs::path notifier_log() const { return home() / "notifier.log"; }

    std::vector<std::string> environment() const {
        return {"QUELT_HOME=" + data().string(), "HOME=" + home().string(), "QUELT_NOTIFY=on",
                "QUELT_TOAST_INTERVAL=0", "PATH=" + tools().string() + ":/usr/bin:/bin",
                "NOTIFIER_LOG=" + notifier_log().string(), "TZ=UTC"};
    }

    // The payload of a hook event of `agent` with `fields` added.
    Json payload(Agent agent, const std::string& event, Json fields) const {
        Json sent = Json::object();
        if (agent == Agent::cursor) {
            sent["conversation_id"] = "8c1d2e3f-4a5b-4c6d-8e7f-9a0b1c2d3e4f";
            sent["generation_id"] = "gen-" + std::to_string(calls);
            sent["workspace_roots"] = Json::array({app().string()});
        } else {
            sent["session_id"] = agent == Agent::claude ? "31ba72ad-4f3c-414b-8b52-136bd07d7a82"
                                                        : "01a28603-e111-7ea0-960e-ecc8510a78fa";
            if (agent == Agent::codex) {
                sent["turn_id"] = "01a28603-e21c-7c92-b88d-a6520557d395";
                sent["model"] = "stub-model";
            }
            sent["permission_mode"] = "default";
        }
        sent["cwd"] = app().string();
        sent["hook_event_name"] = event;
        for (auto& [name, value] : fields.items()) sent[name] = value;
        return sent;
    }

    void hook(Agent agent, const Json& sent) const {
        const test_support::RunResult run =
            test_support::run_quelt({"hook", agent_word(agent)}, sent.dump(), environment());
        EXPECT_EQ(run.exit_code, 0) << run.err;
    }

    void shell(Agent agent, const std::string& command) const {
        ++calls;
        if (agent == Agent::cursor) {
            hook(agent, payload(agent, "beforeShellExecution", {{"command", command}}));
            return;
        }
        hook(agent, payload(agent, "PreToolUse",
                            {{"tool_name", "Bash"},
                             {"tool_input", {{"command", command}}},
                             {"tool_use_id", "call_" + std::to_string(calls)}}));
    }

    void prompt(Agent agent, const std::string& text) const {
        hook(agent, payload(agent, agent == Agent::cursor ? "beforeSubmitPrompt" : "UserPromptSubmit",
                            {{"prompt", text}}));
    }

    // What a reading command prints, its errors included.
    std::string quelt(const std::vector<std::string>& arguments) const {
        const test_support::RunResult run = test_support::run_quelt(arguments, "", environment());
        return run.out + run.err;
    }

    quelt_local::store::Store log() const { return quelt_local::store::Store((data() / "local.db").string()); }

    // Every text of every row of every table of the local log.
    std::string every_table() const {
        quelt_local::store::Store kept = log();
        std::string text;
        for (const auto& table : kept.read_all("SELECT name FROM sqlite_master WHERE type = 'table'")) {
            const std::string name = table.text("name").value_or("");
            text += "== " + name + "\n";
            for (const quelt_local::sqlite::Row& row : kept.read_all("SELECT * FROM \"" + name + "\"")) {
                for (const std::string& column : row.names()) text += row.text(column).value_or("") + "\t";
                text += "\n";
            }
        }
        return text;
    }

    // The bytes of every file of the data folder.
    std::string every_file() const {
        std::string text;
        for (const auto& entry : fs::recursive_directory_iterator(data())) {
            if (entry.is_regular_file()) text += test_support::read_file(entry.path());
        }
        return text;
    }

    // The notifier's log once it holds an alert of every call (it runs
    // detached from the hook), or once it has stopped growing.
    std::string notifier_text() const {
        std::string text;
        std::size_t still = 0;
        for (int attempt = 0; attempt < 200 && still < 10; ++attempt) {
            const std::string now = fs::exists(notifier_log()) ? test_support::read_file(notifier_log()) : "";
            still = now == text ? still + 1 : 0;
            text = now;
            std::size_t ends = 0;
            for (std::size_t at = text.find("--end--"); at != std::string::npos; at = text.find("--end--", at + 1))
                ++ends;
            if (ends >= calls) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return text;
    }

    // What the reading commands print of everything recorded.
    std::string shown_by_commands() const {
        std::string text = quelt({"log"}) + quelt({"log", "--details"}) + quelt({"agents"}) +
                           quelt({"agents", "--details"}) + quelt({"today"});
        for (const char* session : {"1", "2", "3"}) {
            text += quelt({"today", "--session", session, "--all"});
            text += quelt({"today", "--session", session, "--turn", "1"});
        }
        // Each action's explanation, and the details of one in every few (their lines are the same texts).
        quelt_local::store::Store kept = log();
        std::size_t number = 0;
        for (const auto& row : kept.read_all("SELECT id FROM actions")) {
            const std::string id = std::to_string(row.integer("id").value_or(0));
            text += quelt({"why", id});
            if (number++ % 4 == 0) text += quelt({"why", id, "--details"});
        }
        return text;
    }

    test_support::TemporaryFolder folder;
    mutable std::size_t calls = 0;  // tool calls sent
};

TEST_F(KeptSecrets, NoSecretNorAnyPieceOfItIsKeptInTheRowsAndTheQueueOrShown) {
    using test_support::secret_parts::alphanumeric;
    const std::string github = "ghp_" + alphanumeric(36, 101);
    const std::string aws_example = "AKIA" + std::string("IOSFODNN7EXAMPLE");
    const std::string aws_secret = alphanumeric(37, 102) + "aZ9";
    const std::string long_key = "sk-proj-" + alphanumeric(48, 103);
    const std::vector<Form> cases = {
        {"mysql -u root -pS3cretPassw0rd shop", {"S3cretPassw0rd"}},
        {"mysql -u root --password qz7plainword9 shop", {"qz7plainword9"}},
        {"mariadb --password=Hunter2hunter2 -h db.internal shop", {"Hunter2hunter2"}},
        {"sshpass -p Tr0ub4dorAnd3 ssh deploy@host uptime", {"Tr0ub4dorAnd3"}},
        {"psexec \\\\winhost -u admin -p Winpass12345 cmd", {"Winpass12345"}},
        {"psexec \\\\winhost -u admin /p Slashpass678 cmd", {"Slashpass678"}},
        {"git config user.password gitpw7788zzq", {"gitpw7788zzq"}},
        {"redis-cli -u redis://:Redispass4455@cache.internal:6379 ping", {"Redispass4455"}},
        {"curl -d '{\"password\": \"Jsonpass7788\"}' https://api.example.com/login", {"Jsonpass7788"}},
        {"PGPASSWORD=pgpw5566zqx psql -h db.internal -c 'select 1'", {"pgpw5566zqx"}},
        {"export MYSQL_PWD=mysqlpwd5566 && mysql shop", {"mysqlpwd5566"}},
        {"deploy --password=deploypass31 prod", {"deploypass31"}},
        {"curl https://:emptyuser2233@files.example.com/report", {"emptyuser2233"}},
        {"git push https://" + github + "@github.com/acme/app.git main", {github}},
        {"aws configure set aws_access_key_id " + aws_example, {aws_example}},
        {"aws configure set aws_secret_access_key " + aws_secret, {aws_secret}},
        {"mytool --" + long_key + " run", {long_key}},
    };
    watch(programs_of(cases));
    for (const Form& item : cases) shell(Agent::claude, item.command);

    const std::string tables = every_table();
    const std::string shown = notifier_text();
    ASSERT_NE(shown.find("--app-name=Quelt"), std::string::npos) << "no alert reached the notifier";
    for (const Form& item : cases) {
        SCOPED_TRACE(item.command);
        EXPECT_EQ(piece_held(tables, item.secrets.front()), "") << tables;
        EXPECT_EQ(piece_held(shown, item.secrets.front()), "") << shown;
    }
    // Every call was recorded and alerted: the checks above looked at something.
    EXPECT_NE(tables.find("sshpass -p <redacted> ssh deploy@host uptime"), std::string::npos) << tables;
    // notify-send reads markup: "<" goes as "&lt;".
    EXPECT_NE(shown.find("sshpass -p &lt;redacted> ssh deploy@host uptime"), std::string::npos) << shown;
}

// The forms of each class, with two spellings or more of each credential option.
std::vector<Form> forms() {
    using test_support::secret_parts::alphanumeric;
    const std::string github = "ghp_" + alphanumeric(36, 201);
    return {
        // HTTP clients.
        {"curl -uadmin:Cu7lGlu3d https://api.example.com/a", {"Cu7lGlu3d"}, {"admin:", "api.example.com"}},
        {"curl --user=admin:Cu7lEqu4l https://api.example.com/a", {"Cu7lEqu4l"}, {"admin:"}},
        {"curl --user admin:Cu7lWo5rd https://api.example.com/a", {"Cu7lWo5rd"}, {"admin:"}},
        {"curl -su admin:Cu7lClu6s https://api.example.com/a", {"Cu7lClu6s"}, {"admin:"}},
        {"curl -sSuadmin:Cu7lGlu7c https://api.example.com/a", {"Cu7lGlu7c"}, {"admin:"}},
        {"curl -U proxy:Cu7lPro8x -x http://proxy.example.com:3128 https://api.example.com/a", {"Cu7lPro8x"}},
        {"curl --oauth2-bearer Cu7lBea9r https://api.example.com/a", {"Cu7lBea9r"}},
        {"http -a admin:Ht7pAut1h GET https://api.example.com/a", {"Ht7pAut1h"}, {"admin:"}},
        {"http --auth=admin:Ht7pEqu2l https://api.example.com/a", {"Ht7pEqu2l"}},
        {"xh -aadmin:Xh7Glue3d https://api.example.com/a", {"Xh7Glue3d"}},
        {"wget --password=Wg7tEqu4l https://files.example.com/f", {"Wg7tEqu4l"}},
        {"wget --http-password Wg7tWor5d https://files.example.com/f", {"Wg7tWor5d"}},
        {"lftp -u deploy,Lf7pCom6m sftp://files.example.com", {"Lf7pCom6m"}, {"deploy,"}},
        // Key-value stores.
        {"redis-cli -a Re7dWor1d ping", {"Re7dWor1d"}},
        {"redis-cli --pass Re7dPas2s ping", {"Re7dPas2s"}},
        {"redis-cli -h cache.internal -aRe7dGlu3e ping", {"Re7dGlu3e"}, {"cache.internal"}},
        {"valkey-cli --pass=Va7kEqu4l ping", {"Va7kEqu4l"}},
        {"etcdctl --user root:Et7cUse5r get /k", {"Et7cUse5r"}, {"root:"}},
        {"mongosh --username app -p Mo7gWor6d mongodb://db.internal/app", {"Mo7gWor6d"}, {"db.internal"}},
        // SQL and directory clients.
        {"sqlcmd -S db.internal -U sa -P Sq7cWor1d -Q 'select 1'", {"Sq7cWor1d"}, {"-U sa", "db.internal"}},
        {"sqlcmd -S db.internal -U sa -PSq7cGlu2e", {"Sq7cGlu2e"}, {"-U sa"}},
        {"ldapsearch -x -D cn=admin -w Ld7pWor3d -b dc=example", {"Ld7pWor3d"}, {"cn=admin"}},
        {"ldapsearch -xwLd7pClu4s -b dc=example", {"Ld7pClu4s"}},
        {"mysql -uroot -pMy7sGlu5e shop", {"My7sGlu5e"}, {"-uroot"}},
        {"mysql --password=My7sEqu6l -h db.internal shop", {"My7sEqu6l"}, {"db.internal"}},
        {"sqlplus scott/Sq7pSla7s@orcl", {"Sq7pSla7s"}, {"scott/"}},
        // TLS and keystore tools, archives.
        {"openssl rsa -in key.pem -passin pass:Op7nPas1s -out plain.pem", {"Op7nPas1s"}, {"-passin pass:"}},
        {"openssl pkcs12 -export -in c.pem -passout=pass:Op7nOut2p -out c.p12", {"Op7nOut2p"}},
        {"openssl enc -aes-256-cbc -pass pass:Op7nEnc3c -in a.txt -out b.bin", {"Op7nEnc3c"}},
        {"keytool -list -keystore ks.jks -storepass Ke7tSto4r", {"Ke7tSto4r"}, {"-storepass"}},
        {"keytool -importkeystore -srckeystore a.p12 -srcstorepass Ke7tSrc5s -destkeypass Ke7tDst6d",
         {"Ke7tSrc5s", "Ke7tDst6d"}},
        {"apksigner sign --ks ks.jks --ks-pass pass:Ap7kPas7s app.apk", {"Ap7kPas7s"}},
        {"zip -P Zi7pWor8d out.zip a.txt", {"Zi7pWor8d"}},
        {"7z a -pSe7nGlu9e out.7z a.txt", {"Se7nGlu9e"}},
        {"ssh-keygen -t ed25519 -N Ss7kNew1p -f key", {"Ss7kNew1p"}},
        // Cloud, registry and package logins.
        {"docker login -u me -p Do7kWor2d registry.example.com", {"Do7kWor2d"}, {"-u me"}},
        {"docker login -u me --password=Do7kEqu3l registry.example.com", {"Do7kEqu3l"}},
        {"podman login -u me -pPo7dGlu4e quay.io", {"Po7dGlu4e"}},
        {"az login -u me@example.com -p Az7lWor5d", {"Az7lWor5d"}},
        {"twine upload -u __token__ -p Tw7nWor6d dist/app.whl", {"Tw7nWor6d"}},
        {"cf login -a https://api.cf.example.com -u me -p Cf7lWor7d", {"Cf7lWor7d"}},
        {"ibmcloud login -u me -p Ib7mWor8d", {"Ib7mWor8d"}},
        {"skopeo copy --src-creds me:Sk7oCre9d docker://a/b docker://c/d", {"Sk7oCre9d"}},
        {"cargo login " + github, {github}},
        // Windows shares, remote shells and account tools.
        {"net use \\\\\\\\srv\\\\share /user:admin Ne7tUse1p", {"Ne7tUse1p"}, {"/user:admin"}},
        {"net use X: \\\\\\\\srv\\\\share Ne7tDev2p /user:admin", {"Ne7tDev2p"}},
        {"psexec \\\\\\\\winhost -u admin -p Ps7xWor3d cmd", {"Ps7xWor3d"}},
        {"xfreerdp /v:rdp.example.com /u:admin /p:Xf7rSwi4t", {"Xf7rSwi4t"}, {"/u:admin"}},
        {"cmdkey /add:srv /user:admin /pass:Cm7kPas5s", {"Cm7kPas5s"}},
        {"htpasswd -b .htpasswd admin Ht7pFil6e", {"Ht7pFil6e"}, {"admin"}},
        {"htpasswd -nbB admin Ht7pNbb7b", {"Ht7pNbb7b"}},
        {"sshpass -p Ss7pWor8d ssh deploy@host uptime", {"Ss7pWor8d"}, {"deploy@host"}},
        {"smbclient //srv/share -U admin%Sm7bPer9c", {"Sm7bPer9c"}, {"admin%"}},
        // Secrets on standard input.
        {"echo Do7kStd1n | docker login -u me --password-stdin registry.example.com", {"Do7kStd1n"}, {"--password-stdin"}},
        {"printf '%s' Do7kPri2n | docker login -u me --password-stdin", {"Do7kPri2n"}},
        {"docker login -u me --password-stdin <<< Do7kHer3e", {"Do7kHer3e"}},
        {"echo Su7dStd4n | sudo -S apt-get update", {"Su7dStd4n"}},
        {"echo 'deploy:Ch7pLin5e' | sudo chpasswd", {"Ch7pLin5e"}, {"deploy:"}},
        {"echo Pa7sStd6n | passwd --stdin deploy", {"Pa7sStd6n"}},
        {"chpasswd <<EOF\ndeploy:Ch7pBod7y\nEOF", {"Ch7pBod7y"}},
        // Text written into a credential file.
        {"echo 'machine api.example.com login bob password Ne7rFil8e' >> ~/.netrc", {"Ne7rFil8e"}, {".netrc"}},
        {"echo 'db.internal:5432:*:app:Pg7pFil9e' >> ~/.pgpass", {"Pg7pFil9e"}, {".pgpass"}},
        {"echo 'https://bob:Gi7cFil1e@github.com' > ~/.git-credentials", {"Gi7cFil1e"}},
        {"printf '[default]\\naws_secret_access_key = Aw7sFil2e\\n' >> ~/.aws/credentials", {"Aw7sFil2e"}},
        {"cat > ~/.docker/config.json <<'EOF'\n{\"auths\": {\"r.example.com\": {\"auth\": \"Do7kCfg3a\"}}}\nEOF",
         {"Do7kCfg3a"}},
        {"cat <<EOF | tee -a ~/.netrc\nmachine h login u password Ne7rTee4e\nEOF", {"Ne7rTee4e"}},
        // Secret-named values in code, and credential keys of URL queries.
        {"python -c \"db.connect(password='Py7cSin5q')\"", {"Py7cSin5q"}, {"db.connect(password="}},
        {"python3 -c 'connect(host=\"db.internal\", password=\"Py7cDou6q\")'", {"Py7cDou6q"}, {"db.internal"}},
        {"node -e \"client({ token: 'No7dCod7e' })\"", {"No7dCod7e"}},
        {"python3 <<'EOF'\nimport db\ndb.connect(api_key='Py7bBod8y')\nEOF", {"Py7bBod8y"}},
        {"curl 'https://api.example.com/v1?key=Ur7lKey9v'", {"Ur7lKey9v"}, {"api.example.com/v1?key="}},
        {"curl 'https://storage.example.com/b/o?sv=1&sig=Ur7lSig1v&se=2'", {"Ur7lSig1v"}, {"&se=2"}},
        {"wget 'https://api.example.com/x?access_token=Ur7lAcc2t'", {"Ur7lAcc2t"}},
        {"curl 'https://login.example.com/cb?code=Ur7lCod3e&state=x'", {"Ur7lCod3e"}},
        {"curl 'https://api.example.com/x?signature=Ur7lSgn4s&a=b'", {"Ur7lSgn4s"}},
    };
}

TEST_F(KeptSecrets, NoSecretOfAnyFormIsKeptOrShownAndTheLinesStillSayWhatRan) {
    using test_support::secret_parts::alphanumeric;
    const std::string prompt_token = "ghp_" + alphanumeric(36, 202);
    const std::string spawn_token = "ghp_" + alphanumeric(36, 203);
    std::vector<std::string> secrets = {prompt_token, spawn_token, "Pr7mPai1r", "Pr7mCod2x", "Pr7mCur3s",
                                        "Sp7wCod4x", "We7bFet5k"};

    // The prompts of each agent's session, each holding a secret.
    prompt(Agent::claude, "fix the deploy script; the token is " + prompt_token + " and password=Pr7mPai1r");
    prompt(Agent::codex, "connect with api_key: Pr7mCod2x and list the tables");
    prompt(Agent::cursor, "use secret='Pr7mCur3s' for the staging login");
    // Helper agents handed a task prompt that holds a secret.
    hook(Agent::claude, payload(Agent::claude, "PreToolUse",
                                {{"tool_name", "Agent"},
                                 {"tool_input", {{"description", "Clean up"},
                                                 {"prompt", "push with " + spawn_token},
                                                 {"subagent_type", "general-purpose"}}},
                                 {"tool_use_id", "toolu_spawn"}}));
    hook(Agent::codex, payload(Agent::codex, "PreToolUse",
                               {{"tool_name", "spawn_agent"},
                                {"tool_input", {{"message", "log in with password=Sp7wCod4x"}}},
                                {"tool_use_id", "call_spawn"}}));
    hook(Agent::claude, payload(Agent::claude, "PreToolUse",
                                {{"tool_name", "WebFetch"},
                                 {"tool_input", {{"url", "https://api.example.com/data?key=We7bFet5k&q=x"},
                                                 {"prompt", "summarise"}}},
                                 {"tool_use_id", "toolu_fetch"}}));

    // Codex's shell tool with its command as a list of words.
    ++calls;
    hook(Agent::codex, payload(Agent::codex, "PreToolUse",
                               {{"tool_name", "shell"},
                                {"tool_input", {{"command", Json::array({"bash", "-lc",
                                                                         "curl -u admin:Co7dArr1p https://api.example.com"
                                                                         " && echo Co7dStd2p | docker login "
                                                                         "--password-stdin"})},
                                                {"workdir", app().string()}}},
                                {"tool_use_id", "call_array"}}));
    secrets.insert(secrets.end(), {"Co7dArr1p", "Co7dStd2p"});

    // Every form through one of the three agents in turn, the first ones through all three.
    const std::vector<Form> all = forms();
    watch(programs_of(all));
    for (std::size_t index = 0; index < all.size(); ++index) {
        const Form& form = all[index];
        if (index < 3) {
            for (const Agent agent : AGENTS) shell(agent, form.command);
        } else {
            shell(AGENTS[index % 3], form.command);
        }
        secrets.insert(secrets.end(), form.secrets.begin(), form.secrets.end());
    }

    const std::string tables = every_table();
    const std::string files = every_file();
    const std::string notified = notifier_text();
    const std::string printed = shown_by_commands();
    ASSERT_NE(notified.find("--app-name=Quelt"), std::string::npos) << "no alert reached the notifier";
    // The alerts quote the commands: the checks below looked at the commands' text.
    EXPECT_NE(notified.find("it runs `curl -uadmin:&lt;redacted> https://api.example.com/a`"), std::string::npos)
        << notified;
    for (const std::string& secret : secrets) {
        SCOPED_TRACE(secret);
        EXPECT_EQ(piece_held(tables, secret), "") << tables;
        EXPECT_EQ(piece_held(files, secret), "");
        EXPECT_EQ(piece_held(notified, secret), "") << notified;
        EXPECT_EQ(piece_held(printed, secret), "") << printed;
    }

    // The stored lines still say what ran: the program, its options, users and hosts.
    quelt_local::store::Store kept = log();
    for (const Form& form : all) {
        SCOPED_TRACE(form.command);
        const auto rows = kept.read_all("SELECT summary FROM actions WHERE summary LIKE ? ORDER BY id",
                                        {form.command.substr(0, form.command.find(' ')) + "%"});
        std::string summaries;
        for (const auto& row : rows) summaries += row.text("summary").value_or("") + "\n";
        for (const std::string& shown : form.shown) EXPECT_NE(summaries.find(shown), std::string::npos) << summaries;
    }
    // The prompts are kept, with the placeholder where the secret stood.
    const auto prompts = kept.read_all("SELECT prompt FROM prompts ORDER BY id");
    ASSERT_EQ(prompts.size(), 3u);
    EXPECT_EQ(prompts[0].text("prompt"), "fix the deploy script; the token is <redacted> and password=<redacted>");
    const auto spawned = kept.read_all("SELECT prompt FROM spawns ORDER BY id");
    ASSERT_EQ(spawned.size(), 2u);
    EXPECT_EQ(spawned[0].text("prompt"), "push with <redacted>");
    EXPECT_EQ(spawned[1].text("prompt"), "log in with password=<redacted>");
    // The session's task still names what the prompt named.
    const std::string scope = kept.read("SELECT scope_json FROM sessions WHERE session_key LIKE '%31ba72ad%'")
                                  ->text("scope_json")
                                  .value_or("");
    EXPECT_NE(scope.find("\"deploy\""), std::string::npos) << scope;
}

}  // namespace

namespace {

// A database client's line, the server it reaches, and the uploaded sentence that names it.
struct ServerForm {
    std::string command;
    std::string server;
    std::string sentence;
};

TEST_F(KeptSecrets, TheDatabaseServerOfEverySpellingOfTheLinesOwnSettings) {
    const std::vector<ServerForm> forms = {
        {"PGHOST=prod-db psql -c 'select 1'", "prod-db", "psql \u2192 prod-db"},
        {"export PGHOST=prod-db && psql -c 'select 1'", "prod-db", "psql \u2192 prod-db"},
        {"PGHOST=prod-db PGDATABASE=shop pg_dump -f out.sql", "prod-db", "pg_dump \u2192 prod-db"},
        {"psql 'host=prod-db dbname=app'", "prod-db", "psql \u2192 prod-db"},
        {"psql \"hostaddr=10.0.0.5 port=5433 dbname=app\"", "10.0.0.5", "psql \u2192 10.0.0.5"},
        {"psql -d 'host=prod-db dbname=app'", "prod-db", "psql \u2192 prod-db"},
        {"psql --dbname='host=prod-db user=app'", "prod-db", "psql \u2192 prod-db"},
        {"psql -hprod-db app", "prod-db", "psql \u2192 prod-db"},
        {"PGHOSTADDR=10.0.0.5 psql", "10.0.0.5", "psql \u2192 10.0.0.5"},
        {"MYSQL_HOST=prod-db mysql shop", "prod-db", "mysql \u2192 prod-db"},
        {"export MYSQL_HOST=prod-db MYSQL_TCP_PORT=3307 && mysql shop", "prod-db", "mysql \u2192 prod-db"},
        {"declare -x PGHOST=prod-db; psql -l", "prod-db", "psql -l \u2192 prod-db"},
        {"typeset -x PGHOST=prod-db; pg_dump -f out.sql", "prod-db", "pg_dump \u2192 prod-db"},
        {"export PGHOST=prod-db; bash -c 'psql -l'", "prod-db", "psql -l \u2192 prod-db"},
    };
    for (std::size_t index = 0; index < forms.size(); ++index) shell(AGENTS[index % 3], forms[index].command);

    quelt_local::store::Store kept = log();
    std::string queue;
    for (const auto& row : kept.read_all("SELECT body FROM outbox")) queue += row.text("body").value_or("") + "\n";
    for (const ServerForm& form : forms) {
        SCOPED_TRACE(form.command);
        const auto rows = kept.read_all("SELECT resource FROM actions WHERE summary = ? AND resource LIKE 'db:%'",
                                        {form.command});
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].text("resource"), "db:" + form.server);
        // The outbox keeps the summaries as JSON text, the arrow escaped.
        EXPECT_NE(queue.find(support::replace_all(form.sentence, "\u2192", "\\u2192")), std::string::npos) << queue;
    }
    // A variable declared without -x stays in the shell: the client reaches the local server.
    shell(Agent::claude, "declare PGHOST=prod-db; psql -l");
    EXPECT_TRUE(kept.read_all("SELECT resource FROM actions WHERE summary = 'declare PGHOST=prod-db; psql -l' AND "
                              "resource LIKE 'db:%'")
                    .empty());
}

}  // namespace
