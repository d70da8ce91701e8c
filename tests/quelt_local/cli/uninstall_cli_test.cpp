// `quelt uninstall` in this process: a home, data and tools folder of its own
// (a stand-in systemctl first on the PATH, so nothing reaches this machine's
// service manager), the default secret store inside the data folder, and the
// product's server as a real HTTPS server on 127.0.0.1. Hooks are written
// with a made-up program path; no hook command is ever run. Standard input
// is a file here, never a terminal (the terminal's questions are asked
// through the built binary, tests/e2e/uninstall_command_test.cpp).
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "quelt_local/base/paths.h"
#include "quelt_local/cli/cli.h"
#include "quelt_local/cli/uninstall_cli.h"
#include "quelt_local/install/farewell.h"
#include "quelt_local/install/install.h"
#include "quelt_local/service/service.h"
#include "quelt_local/uplink/uplink.h"
#include "quelt_local/user_rules/rules_file.h"
#include "quelt_local/wire/device.h"
#include "quelt_local/wire/device_secret.h"
#include "support/json.h"
#include "support/text.h"
#include "test_support/helpers.h"
#include "test_support/servers.h"

namespace {

using namespace quelt_local;
using cli::UninstallOptions;
using support::Json;
namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Printed when no choice about the logs was given and nobody could be asked; a run with logs =
// "keep" goes without it.
const std::string KEPT_LINE =
    "This laptop's logs were kept. Run `quelt uninstall --logs both|laptop|server` to delete them.";
// Expected with `--all`, where the logs need no deletion of their own because the folder holding
// them goes.
const std::string GONE_WITH_FOLDER =
    "The logs on this laptop go with the Quelt folder; the copy on Quelt's server (if any) stays.";
// The two leading spaces belong to the text: lines about single steps are indented, closing lines
// are not.
const std::string FORGOTTEN =
    "  Quelt's server is deleting this laptop's logs, and this laptop is disconnected from your account.";
// The closing line when no program path was reported before it, so it has to mention the PATH
// itself.
const std::string REMOVED_FROM_LAPTOP =
    "Quelt is removed from this laptop. If you added Quelt to your PATH in a shell profile, remove that line too.";
// After the program's own line, which already speaks of the PATH.
const std::string REMOVED_BESIDE_PROGRAM = "Quelt is removed from this laptop.";

// Runs the uninstall code inside the test process against temporary folders and a local HTTPS
// server. Tests read results from three places: lines_ for functions given collect(), printed()
// for the whole command, and requests() for what reached the server.
class UninstallTest : public ::testing::Test {
protected:
    UninstallTest() {
        for (const fs::path& folder : {home(), data(), tools()}) fs::create_directories(folder);
        // Writes its arguments to the file named by TOOL_LOG and exits with 0, so code that runs
        // systemctl sees success.
        test_support::write_file(tools() / "systemctl", "#!/bin/sh\necho \"systemctl $*\" >> \"$TOOL_LOG\"\nexit 0\n");
        ::chmod((tools() / "systemctl").c_str(), 0755);
        // The offset belongs to the process and not to this object, so a value set by an earlier
        // test would otherwise carry over.
        uplink::set_clock_offset(0);
        // One handler takes a POST to any path. It notes the request, picks the status, runs the
        // hook for that path if there is one, and then answers. A request to an unexpected path is
        // therefore recorded as well, and shows up in the tests' exact lists.
        https_.routes().Post(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
            std::function<void()> hook;
            int status = 200;
            {
                // The handler runs on a thread of the server while the test's thread fills and
                // reads the same members.
                std::lock_guard<std::mutex> guard(lock_);
                requests_.push_back(request.path + " " + request.body);
                // A path without queued statuses gets an empty queue here, which leaves the status
                // at 200. With {500, 500} queued, the first two requests get 500 and the third
                // 200.
                std::deque<int>& queued = statuses_[request.path];
                if (!queued.empty()) {
                    status = queued.front();
                    queued.pop_front();
                }
                auto found = hooks_.find(request.path);
                // The hook is copied under the lock and called after it is released: a hook that
                // itself called answer() or requests() would otherwise wait for a mutex its own
                // thread holds.
                if (found != hooks_.end()) hook = found->second;
            }
            if (hook) hook();
            response.status = status;
            // The body stays the same for errors; the expected text "returned 500: {}" quotes it.
            response.set_content("{}", "application/json");
        });
        // Comes after the route is set, so no request can arrive before the handler exists.
        https_.start();
    }
    ~UninstallTest() override {
        // console() opens these streams and leaves them open, since the output is read after the
        // command has ended.
        for (std::FILE* stream : streams_) std::fclose(stream);
    }

    fs::path home() const { return folder_.path() / "home"; }
    fs::path data() const { return folder_.path() / "data"; }
    fs::path tools() const { return folder_.path() / "tools"; }
    fs::path claude_file() const { return home() / ".claude" / "settings.json"; }

    // The server answers `path` with these statuses first (then 200).
    void answer(const std::string& path, std::initializer_list<int> statuses) {
        std::lock_guard<std::mutex> guard(lock_);
        // Appends, so that several calls for one path line up their statuses in the order of the
        // calls.
        statuses_[path].insert(statuses_[path].end(), statuses);
    }
    // The hook runs before the answer goes out, while the caller is still waiting. This lets a
    // test change the files on disk in the middle of a request.
    void when_asked(const std::string& path, std::function<void()> hook) {
        std::lock_guard<std::mutex> guard(lock_);
        hooks_[path] = std::move(hook);
    }
    Lines requests() {
        std::lock_guard<std::mutex> guard(lock_);
        // Returns a copy, so the caller can compare it without holding the lock.
        return requests_;
    }
    Lines request_paths() {
        Lines paths;
        // A request is kept as path, space, body: "/v1/device/forget {}" is cut at its first space
        // to "/v1/device/forget".
        for (const std::string& request : requests()) paths.push_back(request.substr(0, request.find(' ')));
        return paths;
    }

    // A device record of the test server, its secret in the default store.
    Json identity(const std::string& collector, const std::string& secret) const {
        Json record{{"tenant_id", "u-1"}, {"collector_id", collector}, {"generation", 1}, {"ingest_url", https_.base()},
                    {"host", "h"}};
        // Stores the secret but doesn't write the device file, so a test can still change the
        // record, its server address for instance, before saving it.
        device::put_secret(record, secret);
        return record;
    }
    // Leaves the state of a signed-in laptop: secret, device file and folder marker. Called from a
    // server hook with other ids, it plays a second sign-in that replaces the first.
    Json sign_in(const std::string& collector = "c-1", const std::string& secret = "s-1") const {
        Json record = identity(collector, secret);
        device::save(record);
        marked();
        return record;
    }
    // The marker init leaves in the data folder it sets up.
    void marked() const {
        // The content matters as much as the name: a marker file with other words in it doesn't
        // make a data folder.
        test_support::write_file(data() / ".quelt-data-folder", std::string(quelt_local::paths::DATA_FOLDER_MARKER));
    }
    // Claude Code's file with a foreign handler, then the program's hooks merged in.
    void hook_claude() const {
        marked();
        test_support::write_file(claude_file(), R"({"hooks": {"Stop": [{"hooks": [{"type": "command", "command": "echo hi"}]}]}})");
        // The callback supplies the command to be written for each agent, here
        // "/opt/quelt/bin/quelt hook claude". Tests search for this text in the backup to see that
        // the hooks were in the file.
        std::vector<install::Change> plan = install::plan_install(
            {"claude"}, [](std::string_view agent) { return "/opt/quelt/bin/quelt hook " + std::string(agent); });
        install::apply_install(plan);
        // In a helper a failed ASSERT ends just the helper. The test goes on, but is already
        // marked as failed.
        ASSERT_TRUE(install::installed("claude"));
    }
    // Writes `live` rules with the ids r0, r1 and so on. Tests use them for the number in the
    // closing text and for the "account" member that is stamped into the file.
    void rules(int live) const {
        Json list = Json::array();
        for (int index = 0; index < live; ++index)
            list.push_back(Json{{"id", "r" + std::to_string(index)}, {"name", "n"}, {"effect", "ask"}});
        test_support::write_file(data() / "rules.json", Json{{"format", 1}, {"rules", list}}.dump());
    }

    // A console reading `typed` (a file, not a terminal) and writing to a file.
    cli::Console console(const std::string& typed = "") {
        std::FILE* in = std::tmpfile();
        std::FILE* out = std::tmpfile();
        std::fputs(typed.c_str(), in);
        // The typed text has just been written through this same stream; without going back to the
        // start, the command would read from its end and find nothing.
        std::rewind(in);
        streams_.push_back(in);
        streams_.push_back(out);
        // Points at the newest console's output, so after several runs printed() gives the lines
        // of the last one.
        out_ = out;
        return {in, out, stderr};
    }
    Lines printed() const {
        Lines lines = support::split(test_support::read_stream(out_), "\n");
        // Output ending in a newline splits into one empty piece too many: "a\nb\n" gives "a", "b"
        // and "". That last piece is dropped so that the lists hold the printed lines alone.
        if (!lines.empty() && lines.back().empty()) lines.pop_back();
        return lines;
    }
    int uninstall(const UninstallOptions& options) { return cli::cmd_uninstall(options, console()); }
    // Appends to lines_ across calls; a test that looks at one round at a time has to clear it
    // first.
    account::Out collect() {
        return [this](const std::string& line) { lines_.push_back(line); };
    }

    // Stays first, because the initialisers below call home(), data() and tools(), which need its
    // path.
    test_support::TemporaryFolder folder_;
    test_support::ScopedEnvironment home_variable_{"HOME", home().c_str()};
    test_support::ScopedEnvironment data_variable_{"QUELT_HOME", data().c_str()};
    std::string path_ = tools().string() + ":/usr/bin:/bin";
    test_support::ScopedEnvironment path_variable_{"PATH", path_.c_str()};
    std::string tool_log_ = (folder_.path() / "tools.log").string();
    test_support::ScopedEnvironment tool_log_variable_{"TOOL_LOG", tool_log_.c_str()};
    test_support::ScopedEnvironment alerts_{"QUELT_NOTIFY", "off"};
    test_support::ScopedEnvironment default_store_{"QUELT_SECRET_STORE", nullptr};
    test_support::ScopedEnvironment no_server_{"QUELT_INGEST_URL", nullptr};
    test_support::TrustedHttpsServer https_;
    std::mutex lock_;
    std::map<std::string, std::deque<int>> statuses_;
    std::map<std::string, std::function<void()>> hooks_;
    Lines requests_;
    std::vector<std::FILE*> streams_;
    // Null until console() is called, so printed() makes sense only after a command has run.
    std::FILE* out_ = nullptr;
    Lines lines_;
};

// ---- Forgetting on the server ----------------------------------------------------------

TEST_F(UninstallTest, ForgettingAcceptedStampsTheRulesAndForgetsTheCredential) {
    rules(1);
    const Json record = sign_in();
    // The argument says whether the laptop keeps its key after a failure. It changes the advice in
    // the failure lines; with an accepted request the credential is forgotten in any case.
    EXPECT_EQ(cli::forget_on_server(false, collect()), cli::Forgetting::forgotten);
    EXPECT_EQ(lines_, Lines{FORGOTTEN});
    EXPECT_EQ(requests(), Lines{"/v1/device/forget {}"});
    EXPECT_FALSE(device::load());
    EXPECT_FALSE(fs::exists(data() / "device.json"));
    EXPECT_EQ(device::get_secret(record), std::nullopt);
    // The stamp is the record's tenant_id. It has to be taken from the record before the device
    // file is gone.
    EXPECT_EQ(support::parse_json(test_support::read_file(data() / "rules.json"))["account"], "u-1");
}

// Each failure is told as what happened: the server's refusal, no network
// reached, or a request that could not be made here; only the second is
// advised to wait until the laptop is online. The credential stays for the
// next try.
TEST_F(UninstallTest, AFailedForgettingSaysWhatHappenedAndKeepsEverything) {
    struct Case {
        std::string address;  // the record's server, empty for the test server
        std::vector<int> statuses;
        cli::Forgetting outcome;
        std::string opening;
        std::string again;
    };
    // The first two cases queue two statuses because each case asks twice. Port 1 on this machine
    // gives no connection, and the plain http address fails before anything is sent. The three
    // kinds of failure differ in their opening words and in when to try again.
    const Case cases[] = {
        {"", {500, 500}, cli::Forgetting::answered,
         "  Quelt's server turned the request down (/v1/device/forget returned 500: {})", "again later"},
        {"", {401, 401}, cli::Forgetting::answered, "  Quelt's server turned the request down (/v1/device/forget: 401",
         "again later"},
        {"https://127.0.0.1:1", {}, cli::Forgetting::unreachable, "  Could not reach Quelt (",
         "again when you are online"},
        {"http://quelt.example", {}, cli::Forgetting::failed_here, "  The request could not be made on this computer (",
         "again once that is mended"},
    };
    for (const Case& item : cases) {
        Json record = identity("c-1", "s-1");
        if (!item.address.empty()) record["ingest_url"] = item.address;
        device::save(record);
        // answer() takes an initializer_list, which a vector doesn't convert to, so the statuses
        // are queued one at a time.
        for (int status : item.statuses) answer("/v1/device/forget", {status});
        lines_.clear();
        // First with the key kept, then without. The two lines share opening and middle and differ
        // in their endings, checked below: the first counts on the kept key, the second sends the
        // user to the dashboard first.
        EXPECT_EQ(cli::forget_on_server(true, collect()), item.outcome) << item.opening;
        EXPECT_EQ(cli::forget_on_server(false, collect()), item.outcome) << item.opening;
        ASSERT_EQ(lines_.size(), 2u);
        for (const std::string& line : lines_) {
            EXPECT_TRUE(line.starts_with(item.opening)) << line;
            EXPECT_NE(line.find("), so this laptop's logs are still on Quelt's server. "), std::string::npos) << line;
        }
        EXPECT_TRUE(lines_[0].ends_with("Run `quelt uninstall --logs server` " + item.again +
                                        ": this laptop keeps its key for that."))
            << lines_[0];
        EXPECT_TRUE(lines_[1].ends_with("Delete them from the dashboard instead (Laptops, Remove from this laptop), or "
                                        "run `quelt uninstall --logs server` " +
                                        item.again + "."))
            << lines_[1];
        // All three outcomes leave something to repeat, so each must count as worth another try.
        EXPECT_TRUE(cli::worth_another_try(item.outcome));
        EXPECT_TRUE(device::load());
        EXPECT_EQ(device::get_secret(record), "s-1");
    }
    // Only the server that was reached was asked.
    EXPECT_EQ(request_paths(),
              (Lines{"/v1/device/forget", "/v1/device/forget", "/v1/device/forget", "/v1/device/forget"}));
}

TEST_F(UninstallTest, ForgettingKeepsASignInThatReplacedTheDeviceFileMeanwhile) {
    const Json old_record = sign_in();
    Json newer;
    // The second sign-in happens while the forget request of the first is still unanswered. When
    // the answer arrives, the device file names c-2, and clearing it would throw away a working
    // sign-in.
    when_asked("/v1/device/forget", [&] { newer = sign_in("c-2", "s-2"); });
    EXPECT_EQ(cli::forget_on_server(false, collect()), cli::Forgetting::forgotten);
    EXPECT_EQ(lines_, Lines{FORGOTTEN});
    ASSERT_TRUE(device::load());
    EXPECT_EQ(support::string_member(*device::load(), "collector_id"), "c-2");
    EXPECT_EQ(device::get_secret(newer), "s-2");
    // The request's own secret stays too: the device file no longer names it.
    EXPECT_EQ(device::get_secret(old_record), "s-1");
}

TEST_F(UninstallTest, ForgettingWithoutARecordOrASecretSendsNothing) {
    // Without a device record the outcome is signed_out. With a record whose secret is gone it is
    // no_key: a request can't be made, but the record stays.
    EXPECT_EQ(cli::forget_on_server(true, collect()), cli::Forgetting::signed_out);
    Json record = sign_in();
    device::delete_secret(record);
    EXPECT_EQ(cli::forget_on_server(true, collect()), cli::Forgetting::no_key);
    EXPECT_EQ(lines_, (Lines{"  Not connected to a Quelt account: there is nothing of this laptop's on a server.",
                             "  This laptop's key to your Quelt account is missing: delete its logs from the "
                             "dashboard (Laptops, Remove)."}));
    // Neither call may reach the server, although the second has a record with a valid address.
    EXPECT_TRUE(requests().empty());
    EXPECT_TRUE(device::load());
}

// ---- Which folders --all may delete, and how ---------------------------------------------

// A local log's first bytes: SQLite's header with the layout version `version`.
std::string log_header(unsigned char version) {
    // The length is passed explicitly and the zero byte is added after it: SQLite's opening text
    // is 16 bytes including that zero, and the header as a whole is 100.
    std::string header("SQLite format 3", 15);
    header.push_back('\0');
    header.resize(100, '\0');
    // The user version is a big-endian number in bytes 60 to 63, so a small version goes into the
    // last byte: version 3 gives 0, 0, 0, 3.
    header[63] = static_cast<char>(version);
    return header;
}

// A folder counts on the strength of the marker's exact words or of a local log with a layout
// version, and then only if it lies below the home folder. Each entry in the table breaks one of
// these conditions or reaches a good folder by a detour.
TEST_F(UninstallTest, OnlyAProgramDataFolderBelowHomeMayBeDeleted) {
    const fs::path plain = folder_.path() / "plain";
    fs::create_directories(plain / "sub");
    test_support::write_file(plain / "sub" / "local.yaml", "");
    // Files that share the program's names are no sign: a project may hold them.
    const fs::path project = home() / "project";
    for (const char* name : {"local.yaml", "state.json", "rules.json", "device.json"})
        test_support::write_file(project / name, "{}");
    // A proper SQLite file, but with version 0, which any other program's database may have; it
    // must not pass as the program's log.
    test_support::write_file(project / "local.db", log_header(0));
    const fs::path claimed = home() / "claimed";
    test_support::write_file(claimed / ".quelt-data-folder", "mine\n");
    fs::create_directories(home() / "linked");
    // This folder has no marker: the log with version 3 is enough by itself.
    test_support::write_file(home() / "linked" / "local.db", log_header(3));
    fs::create_directory_symlink(home(), folder_.path() / "to-home");
    // Gives the home folder the same sign that makes "linked" removable, so its refusal, directly
    // or through the link "to-home", rests on its place alone.
    test_support::write_file(home() / "local.db", log_header(3));  // the home folder itself holds a local log
    test_support::write_file(data() / ".quelt-data-folder", std::string(quelt_local::paths::DATA_FOLDER_MARKER));
    const struct {
        fs::path folder;
        bool removable;
    } cases[] = {
        {"/", false},
        {home(), false},
        {folder_.path() / "to-home", false},
        {home() / "..", false},
        {folder_.path(), false},
        {plain, false},  // nothing of the program's
        {project, false},
        {claimed, false},  // a marker of other words
        {folder_.path() / "missing", false},
        {data(), true},  // the marker init leaves
        {home() / "linked", true},  // the program's local log
        {home() / "linked" / ".." / "linked", true},
    };
    // Paths are judged by where they lead: home/".." is the temporary folder above home and is
    // refused, while "linked/../linked" comes back to a folder that may go.
    for (const auto& entry : cases) EXPECT_EQ(cli::quelt_data_folder(entry.folder), entry.removable) << entry.folder;
}

TEST_F(UninstallTest, DeletingAFolderRemovesLinksAndNeverTheirTargets) {
    const fs::path outside = folder_.path() / "outside";
    fs::create_directories(outside / "inner");
    test_support::write_file(outside / "keep.txt", "mine");
    test_support::write_file(outside / "inner" / "keep.txt", "mine");
    const fs::path tree = data() / "tree";
    fs::create_directories(tree / "a" / "b");
    test_support::write_file(tree / "a" / "b" / "file", "x");
    test_support::write_file(tree / "top", "x");
    // Three kinds of link inside the tree: to a folder outside, to a file outside, and to nothing.
    // Following the first would empty the outside folder.
    fs::create_directory_symlink(outside, tree / "a" / "to-outside");
    fs::create_symlink(outside / "keep.txt", tree / "to-file");
    fs::create_symlink(folder_.path() / "nowhere", tree / "dangling");
    // The result lists what could not be deleted, so an empty list means that everything went.
    EXPECT_EQ(cli::delete_folder(tree), Lines{});
    // symlink_status looks at the path itself and doesn't follow it; plain exists would report a
    // leftover dangling link as gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_EQ(test_support::read_file(outside / "keep.txt"), "mine");
    EXPECT_EQ(test_support::read_file(outside / "inner" / "keep.txt"), "mine");
    // A folder that is itself a link goes as a link.
    fs::create_directory_symlink(outside, data() / "link");
    EXPECT_EQ(cli::delete_folder(data() / "link"), Lines{});
    EXPECT_FALSE(fs::exists(fs::symlink_status(data() / "link")));
    EXPECT_TRUE(fs::exists(outside / "inner" / "keep.txt"));
    // A folder that isn't there is no failure, so deleting twice gives the same result as once.
    EXPECT_EQ(cli::delete_folder(data() / "missing"), Lines{});
}

TEST_F(UninstallTest, DeletingAFolderGoesOnPastWhatItCannotDelete) {
    const fs::path tree = data() / "tree";
    fs::create_directories(tree / "locked");
    test_support::write_file(tree / "locked" / "file", "x");
    test_support::write_file(tree / "loose", "x");
    ::chmod((tree / "locked").c_str(), 0500);
    // As a user that file permissions stop, the owner of the whole tree.
    const std::optional<std::string> told = test_support::as_unprivileged({data()}, [&tree] {
        return support::join(cli::delete_folder(tree), "\n");
    });
    ::chmod((tree / "locked").c_str(), 0700);
    // Checked after the mode is back at 0700, so that a failed assertion can't leave behind a
    // folder that the cleanup is unable to empty.
    ASSERT_TRUE(told.has_value());
    const Lines failures = support::split(*told, "\n");
    // One entry that can't go causes three failures, deepest first: the file itself, then "locked"
    // and then the tree, as neither is empty. "loose" lies beside them and must still be deleted.
    ASSERT_EQ(failures.size(), 3u);
    EXPECT_TRUE(failures[0].starts_with((tree / "locked" / "file").string() + ": ")) << failures[0];
    EXPECT_TRUE(failures[1].starts_with((tree / "locked").string() + ": ")) << failures[1];
    EXPECT_TRUE(failures[2].starts_with(tree.string() + ": ")) << failures[2];
    EXPECT_FALSE(fs::exists(tree / "loose"));
    EXPECT_TRUE(fs::exists(tree / "locked" / "file"));
}

// ---- Removing everything ------------------------------------------------------------------

TEST_F(UninstallTest, RemovingEverythingSignedInTellsTheServerAndDeletesTheFolder) {
    rules(2);
    const Json record = sign_in();
    const fs::path link = home() / ".local" / "bin" / "quelt";
    fs::create_directories(link.parent_path());
    fs::create_directories(data() / "bin");
    test_support::write_file(data() / "bin" / "quelt", "");
    // This link leads into the data folder and is removed. The later test with a link to
    // /usr/bin/true shows that one leading elsewhere stays.
    fs::create_symlink(data() / "bin" / "quelt", link);
    cli::remove_everything("/opt/quelt/bin/quelt", collect());
    // Without a request to delete the logs, the server is told of a logout and is not asked to
    // forget.
    EXPECT_EQ(request_paths(), Lines{"/v1/device/logout"});
    // bin/quelt is not the running program's install: it is no file of Quelt's, and stays.
    EXPECT_EQ(lines_, (Lines{"  Removed " + link.string() + ".",
                             "  Deleted Quelt's files in " + data().string() + "; what isn't Quelt's stays there:",
                             "    bin",
                             "The quelt program is /opt/quelt/bin/quelt; delete that file to remove it, and remove it "
                             "from your PATH if you added it there.",
                             REMOVED_BESIDE_PROGRAM}));
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_EQ(device::get_secret(record), std::nullopt);
    // No hook calls the program that stays outside: no stand-down marker is written.
    std::vector<fs::path> left;
    // Lists what is left by name: rules, device file and folder marker must all be gone, with
    // "bin" alone remaining.
    for (const fs::directory_entry& entry : fs::directory_iterator(data())) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<fs::path>{"bin"});
}

TEST_F(UninstallTest, RemovingEverythingStandsDownAProgramAHookStillCalls) {
    // Claude's file still calls the program when everything is removed. Unlike in the test before,
    // the "removed" marker must therefore be written, even though the folder's other files go.
    hook_claude();
    cli::remove_everything("/opt/quelt/bin/quelt", collect());
    EXPECT_EQ(support::parse_json(test_support::read_file(data() / "removed"))["why"], "uninstall");
}

TEST_F(UninstallTest, RemovingEverythingWhenTheServerCantBeToldAndALinkPointsElsewhere) {
    const Json record = sign_in();
    // The refusal is reported and pointed to the dashboard, but it holds nothing up: folder and
    // secret are deleted all the same.
    answer("/v1/device/logout", {500});
    const fs::path link = home() / ".local" / "bin" / "quelt";
    fs::create_directories(link.parent_path());
    fs::create_symlink("/usr/bin/true", link);
    // With no program path given, the line about the program falls away and the closing text
    // speaks of the PATH instead.
    cli::remove_everything(std::nullopt, collect());
    ASSERT_EQ(lines_.size(), 3u);
    EXPECT_TRUE(lines_[0].starts_with("  Could not tell Quelt this laptop left (")) << lines_[0];
    EXPECT_TRUE(lines_[0].ends_with("); remove it on the dashboard (Laptops).")) << lines_[0];
    EXPECT_EQ(lines_[1], "  Deleted " + data().string() + ".");
    EXPECT_EQ(lines_[2], REMOVED_FROM_LAPTOP);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_FALSE(fs::exists(data()));
    EXPECT_EQ(device::get_secret(record), std::nullopt);
}

TEST_F(UninstallTest, LeavingDeletesTheSecretOfASignInThatReplacedTheDeviceFile) {
    rules(1);
    const Json old_record = sign_in();
    Json newer;
    // The same exchange as in the forgetting test, with the opposite result: leaving ends the
    // newer sign-in too, so both secrets and the device file must go. A forget request leaves both
    // secrets alone.
    when_asked("/v1/device/logout", [&] { newer = sign_in("c-2", "s-2"); });
    cli::leave_account(collect());
    EXPECT_EQ(lines_, Lines{});
    EXPECT_EQ(device::get_secret(old_record), std::nullopt);
    EXPECT_EQ(device::get_secret(newer), std::nullopt);
    EXPECT_FALSE(fs::exists(data() / "device.json"));
    EXPECT_EQ(support::parse_json(test_support::read_file(data() / "rules.json"))["account"], "u-1");
}

TEST_F(UninstallTest, RemovingEverythingSignedOutSendsNothing) {
    // The data folder is empty and has no marker here. It is deleted nevertheless, with no word
    // about an account.
    cli::remove_everything(std::nullopt, collect());
    EXPECT_TRUE(requests().empty());
    EXPECT_EQ(lines_, (Lines{"  Deleted " + data().string() + ".", REMOVED_FROM_LAPTOP}));
}

// ---- The command ----------------------------------------------------------------------

// The lines that end a plain uninstall whose program lives outside the data folder.
class UninstallCommand : public UninstallTest {
protected:
    std::string program_line() const {
        return "The quelt program is " + program_file() + "; delete that file to remove it, and remove it from your "
               "PATH if you added it there.";
    }
    // If the program were found inside the data folder, the placeholder would end up in the
    // expected line and the comparison would fail visibly.
    static std::string program_file() { return cli::program_outside_home().value_or("(inside)"); }
    // The line of Claude Code's removed hooks, its backup written "B".
    std::string hooks_removed_line() const {
        return "  claude: Quelt's hooks removed from " + claude_file().string() + " (backup: B)";
    }
    // The printed lines with a backup path written "B"; the paths go to `backups_`.
    Lines printed_plain() {
        Lines lines = printed();
        for (std::string& line : lines) {
            const std::size_t start = line.find(" (backup: ");
            if (start == std::string::npos || !line.ends_with(")")) continue;
            // " (backup: " has 10 characters. For " (backup: /x)" the start is 0, the path begins
            // at 10 and its length is 13 - 1 - 10 = 2, which leaves out the closing bracket.
            const std::size_t from = start + 10;
            backups_.push_back(line.substr(from, line.size() - 1 - from));
            line = line.substr(0, from) + "B)";
        }
        return lines;
    }
    bool foreign_handler_stays() const {
        return test_support::read_file(claude_file()).find("echo hi") != std::string::npos;
    }
    // Grows with each call of printed_plain(), in the order of the printed lines.
    Lines backups_;
};

TEST_F(UninstallCommand, KeepingTheLogsStandsDownRemovesTheAgentAndSaysWhatStays) {
    hook_claude();
    rules(3);
    const fs::path unit = service::install(false);
    EXPECT_EQ(uninstall({.logs = "keep"}), 0);
    // The order is part of the test: the background agent goes before the hooks, then come the
    // lines on what stays.
    EXPECT_EQ(printed_plain(), (Lines{"  background agent: removed " + unit.string(), hooks_removed_line(),
                                "Your 3 rules stay too (quelt rules); they are enforced again the moment Quelt is "
                                "hooked in again. `quelt uninstall --all` removes everything.",
                                "Your log and settings stay in " + data().string() +
                                    "; delete that folder to remove them too (or run `quelt uninstall --all`).",
                                program_line()}));
    EXPECT_FALSE(install::installed("claude"));
    EXPECT_TRUE(foreign_handler_stays());
    const Json marker = support::parse_json(test_support::read_file(data() / "removed"));
    EXPECT_EQ(marker["why"], "uninstall");
    EXPECT_TRUE(marker["at"].is_number());
    EXPECT_FALSE(fs::exists(unit));
    // Nobody is signed in, so the uninstall must not contact the server at all.
    EXPECT_TRUE(requests().empty());
    // The backup is the file as it was, the program's hooks in it.
    ASSERT_EQ(backups_.size(), 1u);
    EXPECT_NE(test_support::read_file(backups_[0]).find("/opt/quelt/bin/quelt hook claude"), std::string::npos);
}

TEST_F(UninstallCommand, WithoutATerminalTheLogsAreKeptAndOneRuleIsWordedAlone) {
    rules(1);
    test_support::write_file(data() / "local.db", "");
    // No choice about the logs is given and the input is a file, so the command may not ask. It
    // keeps them and says how to delete them later.
    EXPECT_EQ(uninstall({}), 0);
    EXPECT_EQ(printed(), (Lines{"Quelt's hooks are not installed in any agent.", KEPT_LINE,
                                "Your 1 rule stays too (quelt rules); it is enforced again the moment Quelt is hooked "
                                "in again. `quelt uninstall --all` removes everything.",
                                "Your log and settings stay in " + data().string() +
                                    "; delete that folder to remove them too (or run `quelt uninstall --all`).",
                                program_line()}));
    EXPECT_TRUE(fs::exists(data() / "local.db"));
    EXPECT_TRUE(fs::exists(data() / "removed"));
}

TEST_F(UninstallCommand, DeletingTheLogsOnTheLaptop) {
    for (const char* name : {"local.db", "local.db-wal", "agent.log"}) test_support::write_file(data() / name, "x");
    EXPECT_EQ(uninstall({.logs = "laptop"}), 0);
    // The three files written above are what is counted. The closing line speaks of settings
    // alone, since no log is left to stay.
    EXPECT_EQ(printed(), (Lines{"Quelt's hooks are not installed in any agent.",
                                "  Deleted this laptop's logs (3 file(s) in " + data().string() + ").",
                                "Your settings stay in " + data().string() +
                                    "; delete that folder to remove them. `quelt uninstall --all` removes everything.",
                                program_line()}));
    EXPECT_FALSE(fs::exists(data() / "local.db"));
    EXPECT_FALSE(fs::exists(data() / "agent.log"));
}

TEST_F(UninstallCommand, SignedInWithBothDeletedTellsTheAccountAndTheServerForgets) {
    hook_claude();
    const Json record = sign_in();
    test_support::write_file(data() / "local.db", "");
    EXPECT_EQ(uninstall({.logs = "both"}), 0);
    const Lines lines = printed_plain();
    // Protects the indexing below; the list may be longer, as the closing lines are not looked at
    // here.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "  Quelt was told these hooks were removed on purpose (no alert).");
    EXPECT_EQ(lines[1], hooks_removed_line());
    EXPECT_TRUE(lines[2].starts_with("  Told your Quelt account that Quelt was uninstalled from this laptop")) << lines[2];
    EXPECT_EQ(lines[3], FORGOTTEN);
    // The heartbeat opened the local log: its write-ahead files go too.
    EXPECT_TRUE(lines[4].starts_with("  Deleted this laptop's logs (")) << lines[4];
    EXPECT_FALSE(fs::exists(data() / "local.db"));
    // The heartbeat goes out before the hooks are removed, so the account knows that it was on
    // purpose. The forget request has to come last: once it is accepted, the credential for the
    // others is gone.
    EXPECT_EQ(request_paths(), (Lines{"/v1/collectors/heartbeat", "/v1/device/leaving", "/v1/device/forget"}));
    EXPECT_FALSE(device::load());
    EXPECT_EQ(device::get_secret(record), std::nullopt);
}

// A failed deletion on the server keeps the key, and with --all the whole
// folder; the closing line says when another try can work.
TEST_F(UninstallCommand, AFailedDeletionOnTheServerKeepsTheKeyAndWithAllTheWholeFolder) {
    struct Case {
        std::string address;  // the record's server, empty for the test server
        std::vector<int> statuses;
        std::string again;
        std::string ending;  // of the line of the failure: the account was told of the uninstall, or not
    };
    // Each round runs the command twice, hence two statuses. The 500s apply to the forget path
    // alone, so in the first case the account is still told of the uninstall and the key is kept
    // for another try. In the other two not even that gets through, and the advice begins with the
    // dashboard.
    const Case cases[] = {
        {"", {500, 500}, "again later", "again later: this laptop keeps its key for that."},
        {"https://127.0.0.1:1", {}, "again when you are online",
         "or run `quelt uninstall --logs server` again when you are online."},
        {"http://quelt.example", {}, "again once that is mended",
         "or run `quelt uninstall --logs server` again once that is mended."},
    };
    for (const Case& item : cases) {
        Json record = identity("c-1", "s-1");
        if (!item.address.empty()) record["ingest_url"] = item.address;
        device::save(record);
        marked();
        for (int status : item.statuses) answer("/v1/device/forget", {status});
        // Without `--all` the uninstall itself succeeded and the exit code is 0, though the logs
        // on the server remain. With `--all` the same failure gives 1, because the folder that was
        // to go is kept.
        EXPECT_EQ(uninstall({.logs = "server"}), 0);
        Lines lines = printed();
        ASSERT_GE(lines.size(), 3u);
        EXPECT_TRUE(lines[2].ends_with(item.ending)) << lines[2];
        EXPECT_TRUE(device::load());
        EXPECT_EQ(device::get_secret(record), "s-1");

        EXPECT_EQ(uninstall({.logs = "server", .all = true, .yes = true}), 1);
        lines = printed();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "Kept the Quelt folder (it holds that key); the rest of Quelt is removed. Run `quelt "
                                "uninstall --all --logs server` " +
                                    item.again + ".");
        // The device file has to outlive `--all` together with the secret: both are needed to ask
        // the server again.
        EXPECT_TRUE(fs::exists(data() / "device.json"));
        EXPECT_EQ(device::get_secret(record), "s-1");
    }
}

TEST_F(UninstallCommand, AnAgentWhoseFileCantBeReadKeepsGuarding) {
    hook_claude();
    // Cut off in the middle, so it can't be parsed and its hooks can't be taken out.
    test_support::write_file(home() / ".codex" / "hooks.json", "{\"hooks\": ");
    Json state = support::parse_json(test_support::read_file(data() / "state.json"));
    // The state file must name codex as installed; that is what makes the command try its hooks
    // file.
    state["agents"]["codex"] = Json{{"installed_at", 1.0}};
    test_support::write_file(data() / "state.json", state.dump());
    // A stand-down is already in force. It has to be lifted when a hook remains, or that hook
    // would go on being called without guarding anything.
    farewell::stand_down("test");
    const fs::path unit = service::install(false);
    EXPECT_EQ(uninstall({.logs = "keep"}), 1);
    const Lines lines = printed_plain();
    ASSERT_EQ(lines.size(), 3u);
    // Claude's hooks are removed even though codex fails: one agent's bad file doesn't stop the
    // others. The exit code and the last line still report the whole as unfinished.
    EXPECT_EQ(lines[0], hooks_removed_line());
    EXPECT_TRUE(lines[1].starts_with("  codex: " + (home() / ".codex" / "hooks.json").string() + " is not valid JSON"))
        << lines[1];
    EXPECT_TRUE(lines[2].starts_with("Quelt is still guarding: Codex still has its hooks (" +
                                     (home() / ".codex" / "hooks.json").string()))
        << lines[2];
    EXPECT_TRUE(lines[2].ends_with("); fix that and run `quelt uninstall` again.")) << lines[2];
    EXPECT_FALSE(farewell::stood_down());
    // The background agent is left running for the agent that is still hooked.
    EXPECT_TRUE(fs::exists(unit));
}

TEST_F(UninstallCommand, NamedAgentsOnlyUnhookThem) {
    hook_claude();
    const fs::path unit = service::install(false);
    // The capital letter is deliberate: agent names are matched without regard to case. Naming
    // agents takes out their hooks and leaves stand-down marker, service and logs as they are.
    EXPECT_EQ(uninstall({.agents = "Claude"}), 0);
    EXPECT_EQ(printed_plain(), Lines{hooks_removed_line()});
    EXPECT_FALSE(farewell::stood_down());
    EXPECT_TRUE(fs::exists(unit));
    // An agent without hooks is no error: the exit code stays 0 and a line says that there was
    // nothing to remove.
    EXPECT_EQ(uninstall({.agents = "cursor"}), 0);
    EXPECT_EQ(printed(), Lines{"Quelt's hooks are not installed in any agent."});
}

TEST_F(UninstallCommand, AHookRemovalThatFailsChangesNothingElse) {
    hook_claude();
    farewell::stand_down("test");
    fs::remove(data() / "state.json");
    // A folder where the state file should be makes reading and writing it fail, which stops the
    // removal before any hook is touched.
    fs::create_directories(data() / "state.json");
    EXPECT_EQ(uninstall({.logs = "both"}), 1);
    const Lines lines = printed();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("Quelt's hooks could not be removed (OSError: ")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with("). Nothing else was changed; fix that and run `quelt uninstall` again."))
        << lines[0];
    // The hooks are still in place, so the stand-down set above must be lifted here too.
    EXPECT_FALSE(farewell::stood_down());
}

TEST_F(UninstallCommand, AllRefusesBeforeAnythingChanges) {
    hook_claude();
    const std::string before = test_support::read_file(claude_file());
    // Options that contradict each other give 2; a refusal for lack of consent or because of the
    // wrong folder gives 1.
    EXPECT_EQ(uninstall({.agents = "claude", .all = true}), 2);
    EXPECT_EQ(printed(), Lines{"--all removes Quelt from every agent: leave out --agents."});
    EXPECT_EQ(uninstall({.all = true}), 1);
    // The list of what would go is printed before the refusal, so the user can judge before adding
    // --yes. The one backup in it comes from hooking Claude.
    EXPECT_EQ(printed(), (Lines{"Quelt's files in " + data().string() + " that `--all` deletes:",
                                "  .quelt-data-folder", "  backups/ (1 file)", "  state.json",
                                "`quelt uninstall --all` deletes Quelt's files in " + data().string() +
                                    " (settings, rules, logs and the backups of your agents' settings), "
                                    "and the folder when nothing else is in it. Add --yes to do it without a terminal.",
                                "Nothing was removed."}));
    {
        // Makes the home folder the data folder for this block. Even --yes must not get past the
        // check of the folder, and a file named local.yaml doesn't make it one. The old value is
        // back before the checks below, which look in the real data folder.
        test_support::ScopedEnvironment at_home("QUELT_HOME", home().c_str());
        test_support::write_file(home() / "local.yaml", "");
        EXPECT_EQ(uninstall({.all = true, .yes = true}), 1);
        EXPECT_EQ(printed(), (Lines{"`quelt uninstall --all` won't delete " + home().string() +
                                        ": it is not a Quelt data folder (check QUELT_HOME).",
                                    "Nothing was removed."}));
    }
    EXPECT_EQ(test_support::read_file(claude_file()), before);
    EXPECT_TRUE(install::installed("claude"));
    EXPECT_FALSE(farewell::stood_down());
    EXPECT_TRUE(fs::exists(home() / "local.yaml"));
}

TEST_F(UninstallCommand, AllRemovesEverything) {
    hook_claude();
    rules(2);
    EXPECT_EQ(uninstall({.all = true, .yes = true}), 0);
    // The list of files comes first even though --yes was given. Hooks go before the folder, since
    // the state file and the backups inside it are used while removing them.
    EXPECT_EQ(printed_plain(),
              (Lines{"Quelt's files in " + data().string() + " that `--all` deletes:", "  .quelt-data-folder",
                     "  backups/ (1 file)", "  rules.json", "  state.json", hooks_removed_line(), GONE_WITH_FOLDER,
                     "  Deleted " + data().string() + ".", program_line(), REMOVED_BESIDE_PROGRAM}));
    EXPECT_FALSE(install::installed("claude"));
    EXPECT_TRUE(foreign_handler_stays());
    // No hook of the program is left: nothing brings the folder back for a stand-down marker.
    EXPECT_FALSE(fs::exists(data()));
}

}  // namespace
