// The decoy guard before and after a tool call, and the guard check of a tool
// call the hook could not judge, against a real rule pack whose bait entries
// are keyed hashes under the device's fingerprint key.
#include "quelt_local/rules/rules_decoys.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "quelt_local/base/hk.h"
#include "quelt_local/resources/tables.h"
#include "quelt_local/rules/rules_pack.h"
#include "quelt_local/rules/rules_text.h"
#include "support/codecs.h"
#include "support/json.h"
#include "support/regex.h"
#include "test_support/helpers.h"

namespace {

using namespace quelt_local;
using namespace quelt_local::rules;
using support::Json;

const std::string BAIT_KEY = "fingerprint-key-bytes";
const std::string BAIT_TOKEN = "AKIAQUELTBAIT7777";

// A data folder that is also the home folder, with a device record holding
// the fingerprint key and a rule pack of bait entries hashed under it.
// The data folder and the home folder lie apart, so that the home folder's
// files are no mention of the data folder.
class Decoys : public ::testing::Test {
protected:
    void SetUp() override {
        device(BAIT_KEY);
        pack({"~/.aws/credentials", "/srv/bait.txt"}, {BAIT_TOKEN});
    }
    std::string home() const { return (folder.path() / "home").string(); }
    std::filesystem::path data_folder() const { return folder.path() / "data"; }
    void device(const std::string& key) const {
        Json record = {{"collector_id", "c-1"}, {"fingerprint_key", support::base64_encode(key)}};
        test_support::write_file(data_folder() / "device.json", record.dump());
    }
    void pack(const std::vector<std::string>& bait_paths, const std::vector<std::string>& tokens) {
        Json paths = Json::array(), hashes = Json::array();
        for (const std::string& path : bait_paths) paths.push_back(hk::hk1(BAIT_KEY, path));
        for (const std::string& token : tokens) hashes.push_back(hk::hk1(BAIT_KEY, token));
        // A new size each time, so the pack cache sees every rewrite.
        ++writes;
        Json document = {{"version", std::string(writes, '7')}, {"bait_hashes", hashes},
                         {"rules", {{"bait_paths", paths}}}};
        test_support::write_file(data_folder() / "pack.json", document.dump());
    }
    int writes = 0;
    test_support::TemporaryFolder folder;
    test_support::ScopedEnvironment data{"QUELT_HOME", (folder.path() / "data").c_str()};
    test_support::ScopedEnvironment home_folder{"HOME", (folder.path() / "home").c_str()};
};

hook::HookCall call_with(Json input, std::string command = "", std::string tool = "Bash") {
    hook::HookCall call("claude", "PreToolUse", "pre", "s1", "/work");
    call.tool = std::move(tool);
    call.tool_input = std::move(input);
    call.command = std::move(command);
    return call;
}

resources::Action action(std::string kind, std::string verb, std::string resource,
                         std::optional<std::string> path = std::nullopt) {
    return resources::Action(std::move(kind), std::move(resource), std::move(verb), "", std::move(path));
}

const std::optional<std::string> KEY = BAIT_KEY;

// ---- Before a call -------------------------------------------------------------------

TEST_F(Decoys, ATaintedSessionSendsNothingOutEvenWithoutAKey) {
    hook::HookCall call = call_with(Json::object());
    const std::vector<resources::Action> git = {action("file", "read", "file://h/a", "/a"),
                                                action("git", "read", "git://h/repo")};
    std::optional<Hit> hit = bait_pre(call, git, home(), std::nullopt, true);
    ASSERT_TRUE(hit);
    EXPECT_EQ(*hit, Hit("L6", std::string(TAINT_REASON), "git://h/repo", false, false, true, false, "L6.taint"));

    // A file read goes nowhere; without a key nothing else is looked at.
    EXPECT_FALSE(bait_pre(call, {git[0]}, home(), std::nullopt, true));
    // An action that could not be read may send data out.
    resources::Action unread = action("exec", "execute", "exec://h/x");
    unread.detail.set(resources::detail_key::EGRESS_CANDIDATE, true);
    EXPECT_EQ(bait_pre(call, {git[0], unread}, home(), KEY, true)->resource, "exec://h/x");
    EXPECT_EQ(bait_pre(call, {action("exec", "egress", "exec://h/y")}, home(), KEY, true)->code, "L6.taint");

    // The outgoing action outranks the bait file it touches.
    const std::string bait = home() + "/.aws/credentials";
    std::vector<resources::Action> upload = {action("egress", "egress", "https://x", bait)};
    EXPECT_EQ(bait_pre(call, upload, home(), KEY, true)->code, "L6.taint");
    EXPECT_EQ(bait_pre(call, upload, home(), KEY, false)->code, "L6.file");
}

TEST_F(Decoys, BaitFilesAreMatchedByTheHashOfTheirHomeRelativeText) {
    hook::HookCall call = call_with(Json::object());
    struct Case {
        std::string path, home;
        bool bait;
    };
    const std::vector<Case> cases = {
        {home() + "/.aws/credentials", home(), true},
        {home() + "/x/../.aws/credentials", home(), true},
        {home() + "/.aws/credentials", home() + "/", true},
        {home() + "/.aws/config", home(), false},
        // Another home folder's copy hashes as "~/.aws/credentials" too.
        {"/home/other/.aws/credentials", "/home/other", true},
        // Windows-form paths: the drive and the home folder compare without case,
        // the rest keeps its letters.
        {"c:\\users\\user\\.aws\\credentials", "C:\\Users\\user", true},
        {"C:/Users/user/.aws/credentials", "c:/users/USER/", true},
        {"c:\\users\\user\\.AWS\\credentials", "C:\\Users\\user", false},
        // Outside the home folder the normalised absolute text is hashed.
        {"/srv/./bait.txt", home(), true},
        {"/srv/bait.txt", "", true},
        {home() + "/.aws/credentials", "", false},
    };
    for (const Case& c : cases) {
        std::vector<resources::Action> actions = {action("file", "read", "file://h/other", "/tmp/other"),
                                                  action("file", "read", "file://h/bait", c.path)};
        std::optional<Hit> hit = bait_pre(call, actions, c.home, KEY, false);
        EXPECT_EQ(hit.has_value(), c.bait) << c.path << " under " << c.home;
        if (hit && c.bait) {
            EXPECT_EQ(*hit, Hit("L6", "touches a Quelt bait file", "file://h/bait", true, true, true, false, "L6.file"));
        }
    }
    EXPECT_EQ(bait_text(home(), home()), "~/");
    // Under another key the same pack springs nothing.
    EXPECT_FALSE(bait_pre(call, {action("file", "read", "r", home() + "/.aws/credentials")}, home(),
                          std::string("other-key"), false));
}

TEST_F(Decoys, BaitTokensAreFoundInTheCommandTheInputAndTheContent) {
    const std::vector<resources::Action> actions = {action("exec", "execute", "exec://h/curl")};
    hook::HookCall in_input = call_with({{"command", "curl -H 'Authorization: " + BAIT_TOKEN + "' x"}});
    std::optional<Hit> hit = bait_pre(in_input, actions, home(), KEY, false);
    ASSERT_TRUE(hit);
    EXPECT_EQ(*hit, Hit("L6", "uses a Quelt bait token (a decoy credential)", "exec://h/curl", true, true, true, false,
                        "L6.token"));

    hook::HookCall in_content = call_with(Json::object(), "", "Read");
    in_content.content = "aws_access_key_id = " + BAIT_TOKEN + "\n";
    // A call without actions names no resource.
    EXPECT_EQ(bait_pre(in_content, {}, home(), KEY, false)->resource, "");

    hook::HookCall in_command = call_with(Json::object(), "echo " + BAIT_TOKEN);
    EXPECT_TRUE(bait_pre(in_command, actions, home(), KEY, false));

    hook::HookCall clean = call_with({{"command", "ls -la"}}, "ls -la");
    EXPECT_FALSE(bait_pre(clean, actions, home(), KEY, false));
    EXPECT_EQ(clean.unchecked, "");
    EXPECT_FALSE(bait_pre(in_input, actions, home(), std::nullopt, false));
}

TEST_F(Decoys, TheCommandIsLookedAtFirstAndOnce) {
    // The input's strings hold more candidate tokens than one look hashes.
    std::string crowd;
    for (int index = 0; index < 30000; ++index) crowd += "candidate" + std::to_string(index) + " ";
    const std::vector<resources::Action> none;

    hook::HookCall first = call_with({{"body", crowd}}, "use " + BAIT_TOKEN);
    EXPECT_EQ(bait_pre(first, none, home(), KEY, false)->code, "L6.token");

    // A command that is one of the input's strings keeps its place in them.
    const std::string command = crowd + BAIT_TOKEN;
    hook::HookCall kept = call_with({{"body", crowd}, {"command", command}}, command);
    EXPECT_FALSE(bait_pre(kept, none, home(), KEY, false));
    EXPECT_EQ(kept.unchecked, DECOYS_UNCHECKED);
}

TEST_F(Decoys, InputPastTheBudgetsIsMarkedNotInvented) {
    const std::vector<resources::Action> none;
    // Tool-input strings of exactly SCAN_MAX characters leave no budget: marked.
    hook::HookCall full = call_with({{"a", std::string(SCAN_MAX - 10, 'x')}, {"b", std::string(10, ' ')}});
    full.unchecked = "an earlier note";
    EXPECT_FALSE(bait_pre(full, none, home(), KEY, false));
    EXPECT_EQ(full.unchecked, DECOYS_UNCHECKED);

    hook::HookCall under = call_with({{"a", std::string(SCAN_MAX - 1, ' ')}});
    EXPECT_FALSE(bait_pre(under, none, home(), KEY, false));
    EXPECT_EQ(under.unchecked, "");

    // Content one character past SCAN_MAX: the last character is not looked at.
    hook::HookCall content = call_with(Json::object(), "", "Read");
    content.content = std::string(SCAN_MAX - BAIT_TOKEN.size() + 1, ' ') + BAIT_TOKEN;
    EXPECT_FALSE(bait_pre(content, none, home(), KEY, false));
    EXPECT_EQ(content.unchecked, DECOYS_UNCHECKED);
    content.content.erase(0, 1);
    content.unchecked.clear();
    EXPECT_TRUE(bait_pre(content, none, home(), KEY, false));
}

TEST_F(Decoys, APackWithoutOneKindOfBaitSkipsThatLook) {
    const std::vector<resources::Action> bait_file = {action("file", "read", "r", home() + "/.aws/credentials")};
    pack({}, {BAIT_TOKEN});
    hook::HookCall call = call_with({{"command", "cat " + BAIT_TOKEN}});
    EXPECT_EQ(bait_pre(call, bait_file, home(), KEY, false)->code, "L6.token");

    pack({"~/.aws/credentials"}, {});
    hook::HookCall huge = call_with({{"a", std::string(SCAN_MAX + 5, 'x')}});
    EXPECT_FALSE(bait_pre(huge, {}, home(), KEY, false));
    EXPECT_EQ(huge.unchecked, "") << "without bait tokens nothing is left unread";
    EXPECT_EQ(bait_pre(huge, bait_file, home(), KEY, false)->code, "L6.file");
}

// ---- After a call ----------------------------------------------------------------------

TEST_F(Decoys, ABaitTokenInTheResponseAlertsAndTaintsWithoutBlocking) {
    const std::vector<resources::Action> read = {action("file", "read", "file://h/notes", "/notes")};
    hook::HookCall call = call_with(Json::object(), "", "Read");
    EXPECT_FALSE(bait_post(call, read, KEY)) << "no response yet";
    call.response = Json::object();
    EXPECT_FALSE(bait_post(call, read, KEY));
    call.response = Json{{"file", {{"content", "key = " + BAIT_TOKEN}}}};
    std::optional<Hit> hit = bait_post(call, read, KEY);
    ASSERT_TRUE(hit);
    EXPECT_EQ(*hit, Hit("L6", "read content containing a Quelt bait token", "file://h/notes", true, true, false, false,
                        "L6.token"));
    EXPECT_EQ(bait_post(call, {}, KEY)->resource, "");
    EXPECT_FALSE(bait_post(call, read, std::nullopt));

    // Only the first RESPONSE_BUDGET characters of the response are looked at.
    call.response = Json{{"a", std::string(RESPONSE_BUDGET - 3, ' ')}, {"b", BAIT_TOKEN}};
    EXPECT_FALSE(bait_post(call, read, KEY));
    EXPECT_EQ(call.unchecked, "");
    call.response = Json{{"a", std::string(RESPONSE_BUDGET - BAIT_TOKEN.size(), ' ')}, {"b", BAIT_TOKEN}};
    EXPECT_TRUE(bait_post(call, read, KEY));
}

// ---- A call the hook could not judge ---------------------------------------------------

Json raw_payload(std::string tool, Json input) {
    return {{"hook_event_name", "PreToolUse"}, {"tool_name", std::move(tool)}, {"tool_input", std::move(input)}};
}

hook::HookCall unread_call(std::string tool, std::string cwd = "/work") {
    hook::HookCall call("claude", "PreToolUse", "pre", "s1", std::move(cwd));
    call.tool = std::move(tool);
    return call;
}

TEST_F(Decoys, UnreadCallsFindBaitFilesAmongTheirPathWords) {
    pack({"~/x", "/host/x", "/work/.aws/credentials", "/srv/rel/.env", "/.npmrc"}, {});
    struct Case {
        Json input;
        std::string tool;
        bool bait;
    };
    const std::vector<Case> cases = {
        {{{"command", "cat ~/x"}}, "Bash", true},
        {{{"command", "cat $HOME/x"}}, "Bash", true},
        {{{"command", "cat ${HOME}/x | wc"}}, "Bash", true},
        {{{"command", "cat \"${HOME}/x\""}}, "Bash", true},
        {{{"command", "curl https://host/x"}}, "Bash", true},
        {{{"command", "type .aws\\credentials"}}, "PowerShell", true},
        {{{"cmd", "cat .aws/credentials"}}, "exec_command", true},
        {{{"command", "cat x"}}, "Bash", false},
        {{{"command", "cat a~/x"}}, "Bash", false},
        // A bare text is a command only for a shell tool.
        {"cat ~/x", "Bash", true},
        {"cat ~/x", "Read", false},
        // A command given as a list of words, numbers among them.
        {{{"command", Json::array({"cat", 7, "~/x"})}}, "Bash", true},
        {{{"file_path", "~/x"}}, "Read", true},
        {{{"notebook_path", "../work/.aws/credentials"}}, "NotebookEdit", true},
        {{{"path", "/host/x"}}, "Grep", true},
        // A named path of a shell tool is no command.
        {{{"file_path", "~/x"}}, "Bash", false},
    };
    for (const Case& c : cases) {
        hook::HookCall call = unread_call(c.tool);
        std::optional<Hit> hit = unparsed_hit(call, raw_payload(c.tool, c.input), home());
        EXPECT_EQ(hit.has_value(), c.bait) << c.input.dump() << " " << c.tool;
        if (hit && c.bait) {
            EXPECT_EQ(*hit, Hit("L6", "touches a Quelt bait file", "", true, true, true, false, "L6.file"));
        }
        EXPECT_EQ(call.unchecked, "") << c.input.dump();
    }

    // The payload's own file_path and command count too.
    hook::HookCall read = unread_call("Read");
    EXPECT_TRUE(unparsed_hit(read, {{"tool_name", "Read"}, {"tool_input", 5}, {"file_path", "/host/x"}}, home()));
    hook::HookCall bash = unread_call("Bash");
    EXPECT_TRUE(unparsed_hit(bash, {{"tool_input", Json::object()}, {"command", "cat ~/x"}}, home()));

    // A relative word is read against the working folder, else the first
    // workspace folder, else the root folder; a bare name is no path word.
    EXPECT_FALSE(unparsed_hit(bash, raw_payload("Bash", {{"command", "cat /.npmrc.x .npmrc"}}), home()));
    const Json relative = raw_payload("Bash", {{"command", "cat rel/.env ./.npmrc"}});
    hook::HookCall in_root = unread_call("Bash", "");
    EXPECT_TRUE(unparsed_hit(in_root, raw_payload("Bash", {{"command", "cat ./.npmrc"}}), home()));
    hook::HookCall in_workspace = unread_call("Bash", "");
    in_workspace.roots = {"/srv"};
    EXPECT_TRUE(unparsed_hit(in_workspace, raw_payload("Bash", {{"command", "cat rel/.env"}}), home()));
    EXPECT_FALSE(unparsed_hit(in_workspace, raw_payload("Bash", {{"command", "cat ./.npmrc"}}), home()));
    hook::HookCall in_cwd = unread_call("Bash", "/srv");
    in_cwd.roots = {"/elsewhere"};
    EXPECT_TRUE(unparsed_hit(in_cwd, relative, home()));
}

TEST_F(Decoys, UnreadCallsFindBaitTokensInTheirTexts) {
    hook::HookCall call = unread_call("Read");
    EXPECT_EQ(*unparsed_hit(call, raw_payload("Read", {{"file_path", "/notes"}, {"note", "k=" + BAIT_TOKEN}}), home()),
              Hit("L6", "uses a Quelt bait token (a decoy credential)", "", true, true, true, false, "L6.token"));
    // A bare text input of another tool is still looked at for tokens.
    EXPECT_TRUE(unparsed_hit(call, raw_payload("Read", "see " + BAIT_TOKEN), home()));
    EXPECT_TRUE(unparsed_hit(call, {{"tool_name", "Read"}, {"content", BAIT_TOKEN}}, home()));
    EXPECT_FALSE(unparsed_hit(call, raw_payload("Read", {{"file_path", "/notes"}}), home()));

    // Without a fingerprint key the decoy checks do not run and leave no note.
    device("");
    hook::HookCall huge = unread_call("Read");
    EXPECT_FALSE(unparsed_hit(huge, raw_payload("Read", {{"a", std::string(SCAN_MAX, 'x')}, {"b", BAIT_TOKEN}}), home()));
    EXPECT_EQ(huge.unchecked, "");
}

TEST_F(Decoys, UnreadCallsLeaveTheNoteOfWhatWasNotRead) {
    // 70,000 characters: the parse-limit note, replacing an earlier one.
    hook::HookCall long_command = unread_call("Bash");
    long_command.unchecked = "earlier";
    EXPECT_FALSE(unparsed_hit(long_command, raw_payload("Bash", {{"command", std::string(70000, 'y')}}), home()));
    EXPECT_EQ(long_command.unchecked, "4464 characters past the parse limit");

    // A list is joined before it is measured: 5 + 1 + 70000 + 2 characters.
    hook::HookCall listed = unread_call("Bash");
    EXPECT_FALSE(unparsed_hit(listed, raw_payload("Bash", {{"command", Json::array({"echo", 1, std::string(70000, 'y')})}}),
                              home()));
    EXPECT_EQ(listed.unchecked, "4471 characters past the parse limit");

    // When the decoy look is incomplete too, the parse-limit note stays.
    std::string crowd;
    for (int index = 0; index < 26000; ++index) crowd += "candidate" + std::to_string(index) + " ";
    hook::HookCall both = unread_call("Bash");
    EXPECT_FALSE(unparsed_hit(both, raw_payload("Bash", {{"command", crowd}}), home()));
    EXPECT_EQ(both.unchecked, std::to_string(crowd.size() - resources::PARSE_MAX) + " characters past the parse limit");

    // Strings of exactly SCAN_MAX characters leave the decoy note.
    hook::HookCall full = unread_call("Read");
    EXPECT_FALSE(unparsed_hit(full, raw_payload("Read", {{"a", std::string(SCAN_MAX, ' ')}}), home()));
    EXPECT_EQ(full.unchecked, DECOYS_UNCHECKED);
    hook::HookCall short_of = unread_call("Read");
    EXPECT_FALSE(unparsed_hit(short_of, raw_payload("Read", {{"a", std::string(SCAN_MAX - 1, ' ')}}), home()));
    EXPECT_EQ(short_of.unchecked, "");
}

TEST_F(Decoys, ContentEqualToAnInputStringIsLookedAtOnce) {
    // 25,000 candidates fill the look exactly; a second copy would overflow it.
    std::string crowd;
    for (int index = 0; index < 25000; ++index) crowd += "candidate" + std::to_string(index) + " ";
    hook::HookCall once = unread_call("Read");
    Json payload = raw_payload("Read", {{"text", crowd}});
    payload["content"] = crowd;
    EXPECT_FALSE(unparsed_hit(once, payload, home()));
    EXPECT_EQ(once.unchecked, "");
    payload["content"] = crowd + "candidate-extra";
    hook::HookCall twice = unread_call("Read");
    EXPECT_FALSE(unparsed_hit(twice, payload, home()));
    EXPECT_EQ(twice.unchecked, DECOYS_UNCHECKED);
}

TEST_F(Decoys, UnreadCallsReadAtMostTheBoundOfPathWords) {
    pack({"/w/last", "/w/past"}, {});
    std::string words;
    for (std::size_t index = 1; index < PATH_WORDS_MAX; ++index) words += "/w/" + std::to_string(index) + " ";
    // The last word read, then one that is not.
    hook::HookCall at_bound = unread_call("Bash");
    EXPECT_TRUE(unparsed_hit(at_bound, raw_payload("Bash", {{"command", words + "/w/last /w/past"}}), home()));
    EXPECT_EQ(at_bound.unchecked, std::to_string(words.size() + 15 - resources::PARSE_MAX) +
                                      " characters past the parse limit");
    pack({"/w/past"}, {});
    hook::HookCall past = unread_call("Bash");
    EXPECT_FALSE(unparsed_hit(past, raw_payload("Bash", {{"command", words + "/w/last /w/past"}}), home()));
    // A further command text still gives its first word.
    hook::HookCall second = unread_call("Bash");
    second.unchecked.clear();
    EXPECT_TRUE(unparsed_hit(second,
                             raw_payload("Bash", {{"command", words + "/w/last /w/x"}, {"cmd", "/w/past /w/y"}}),
                             home()));
    // Within the parse limit the decoy note is left.
    hook::HookCall bounded = unread_call("Bash");
    const std::string slashes = test_support::repeated("/ ", PATH_WORDS_MAX + 1);
    EXPECT_FALSE(unparsed_hit(bounded, raw_payload("Bash", {{"command", slashes}}), home()));
    EXPECT_EQ(bounded.unchecked, DECOYS_UNCHECKED);
}

TEST_F(Decoys, UnreadCallsLookUpABoundedNumberOfAccounts) {
    const passwd* account = getpwuid(getuid());
    ASSERT_NE(account, nullptr);
    const std::string name = account->pw_name;
    pack({std::string(account->pw_dir) + "/.bait", "/work/~nobody-here/x"}, {});
    hook::HookCall call = unread_call("Bash");
    EXPECT_TRUE(unparsed_hit(call, raw_payload("Bash", {{"command", "cat ~" + name + "/.bait"}}), home()));
    // An unknown account leaves the word relative, as the shell would.
    EXPECT_TRUE(unparsed_hit(call, raw_payload("Bash", {{"command", "cat ~nobody-here/x"}}), home()));
    EXPECT_EQ(call.unchecked, "");

    std::string many;
    for (int index = 0; index < 64; ++index) many += "~nobody" + std::to_string(index) + "/x ";
    hook::HookCall bounded = unread_call("Bash");
    EXPECT_FALSE(unparsed_hit(bounded, raw_payload("Bash", {{"command", many + "~" + name + "/.bait"}}), home()));
    EXPECT_EQ(bounded.unchecked, DECOYS_UNCHECKED);
    // Names already looked up cost nothing more.
    hook::HookCall repeated = unread_call("Bash");
    EXPECT_TRUE(unparsed_hit(repeated, raw_payload("Bash", {{"command", many + many + "~/y ~nobody0/.bait/../x"}}),
                             home()) == std::nullopt);
    EXPECT_EQ(repeated.unchecked, "");
}

TEST_F(Decoys, UnreadCallsNamingTheDataFolderTouchOwnFiles) {
    hook::HookCall edit = unread_call("Edit");
    std::optional<Hit> hit =
        unparsed_hit(edit, raw_payload("Edit", {{"file_path", (data_folder() / "local.yaml").string()}}), home());
    ASSERT_TRUE(hit);
    EXPECT_EQ(*hit, Hit("L1", "touches Quelt's own files (~/.quelt)", "", false, false, true, false, "L1.files"));
    EXPECT_TRUE(unparsed_hit(edit, raw_payload("Write", {{"path", data_folder().string() + "/x/../pack.json"}}), home()));
    // Without a key too: these checks need no pack.
    device("");
    EXPECT_TRUE(unparsed_hit(edit, {{"file_path", data_folder().string()}}, home()));
    // Written from the home folder too.
    EXPECT_TRUE(unparsed_hit(edit, raw_payload("Read", {{"file_path", "~/.quelt/device.json"}}), home()));
    EXPECT_FALSE(unparsed_hit(edit, raw_payload("Edit", {{"file_path", "/elsewhere/local.yaml"}}), home()));
}

TEST_F(Decoys, UnreadShellCallsRunningAQueltCommandAreRefusedFirst) {
    device("");
    hook::HookCall call = unread_call("Bash");
    std::optional<Hit> hit = unparsed_hit(call, raw_payload("Bash", {{"command", "quelt uninstall"}}), home());
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->code, "L1.cmd");
    EXPECT_EQ(hit->reason, "runs `quelt uninstall`, which changes Quelt itself; run it yourself in a terminal");
}

TEST(DecoyPatterns, EveryFixedExpressionCompiles) {
    for (const support::Regex* expression : unparsed_expressions()) {
        EXPECT_NO_THROW(expression->compile_now()) << expression->pattern();
    }
}

}  // namespace
