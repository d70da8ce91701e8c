// The quelt program is linked statically, C library included: what a static
// program cannot do by itself still works through the built binary. User
// look-ups read the plain files and ask `getent` for other accounts (a missing
// account is no crash, for the program's own user neither); requests go through
// the HTTP helper carried inside the program (itself static), which resolves
// names and serves the login's loopback hand-off, and starts where the kernel
// refuses to run memory files.
#include <gtest/gtest.h>

#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/json.h"
#include "test_support/helpers.h"
#include "test_support/servers.h"

using namespace test_support;

extern "C" char** environ;

namespace {

namespace fs = std::filesystem;

// A user id that no account of the test machine has.
constexpr const char* NO_ACCOUNT_UID = "54321";

std::string bash_call(const std::string& command, const std::string& project) {
    support::Json call{{"session_id", "static-1"},
                       {"transcript_path", project + "/t.jsonl"},
                       {"cwd", project},
                       {"hook_event_name", "PreToolUse"},
                       {"tool_name", "Bash"},
                       {"tool_input", {{"command", command}}}};
    return support::dump_json(call);
}

// The HTTP helper the program carries inside itself, as the build made it.
fs::path carried_helper() { return fs::path(quelt_binary()).parent_path() / "quelt_local/base/http_module/quelt-http"; }

// Neither the program nor the helper it carries asks for a dynamic loader or
// a shared library of the build machine: both run on any Linux host.
TEST(StaticProgram, HasNoDynamicLoader) {
    for (const fs::path& program : {fs::path(quelt_binary()), carried_helper()}) {
        SCOPED_TRACE(program.string());
        std::ifstream binary(program, std::ios::binary);
        Elf64_Ehdr header{};
        ASSERT_TRUE(binary.read(reinterpret_cast<char*>(&header), sizeof header));
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(header.e_ident), SELFMAG), ELFMAG);
        ASSERT_GT(header.e_phnum, 0);
        for (int index = 0; index < header.e_phnum; ++index) {
            // A program header starts with its type.
            Elf64_Word type = 0;
            binary.seekg(static_cast<std::streamoff>(header.e_phoff + index * header.e_phentsize));
            ASSERT_TRUE(binary.read(reinterpret_cast<char*>(&type), sizeof type));
            EXPECT_NE(type, static_cast<Elf64_Word>(PT_INTERP)) << "the program asks for a dynamic loader";
            EXPECT_NE(type, static_cast<Elf64_Word>(PT_DYNAMIC)) << "the program links shared libraries";
        }
    }
}

// A protected path under another account's home, named with `~account`: the
// account's home is found, an unknown account stays a plain word, and neither
// ends the call.
TEST(StaticProgram, HomeFoldersOfOtherAccounts) {
    TemporaryFolder data;
    const std::string project = (data.path() / "shop").string();
    fs::create_directories(project);
    const std::vector<std::string> environment = {"QUELT_HOME=" + data.path().string(),
                                                  "HOME=" + data.path().string(), "QUELT_NOTIFY=off"};
    ASSERT_EQ(run_quelt({"protect", "add", "/root/quelt-static-secret"}, "", environment).exit_code, 0);

    const RunResult named = run_quelt({"hook", "claude"}, bash_call("cat ~root/quelt-static-secret", project),
                                      environment);
    EXPECT_EQ(named.exit_code, 0) << named.err;
    EXPECT_NE(named.out.find("protected path"), std::string::npos) << named.out;

    const RunResult unknown = run_quelt(
        {"hook", "claude"}, bash_call("cat ~no-such-account-here/quelt-static-secret", project), environment);
    EXPECT_EQ(unknown.exit_code, 0) << unknown.err;
    EXPECT_EQ(unknown.out.find("protected path"), std::string::npos) << unknown.out;
}

// The program's own user has no entry in the user database and no HOME: the
// call still answers (its home is then unknown).
TEST(StaticProgram, UserWithoutAnAccount) {
    TemporaryFolder data;
    fs::permissions(data.path(), fs::perms::all);
    const std::string project = (data.path() / "shop").string();
    fs::create_directories(project);
    fs::permissions(project, fs::perms::all);
    const RunResult call = run_program(
        {"/usr/bin/env", "-u", "HOME", "-u", "USER", "-u", "LOGNAME", "QUELT_HOME=" + data.path().string(),
         "QUELT_NOTIFY=off", "/usr/bin/setpriv", std::string("--reuid=") + NO_ACCOUNT_UID,
         std::string("--regid=") + NO_ACCOUNT_UID, "--clear-groups", quelt_binary(), "hook", "claude"},
        bash_call("cat ~nobody-else/notes.txt && ls ~/", project));
    EXPECT_EQ(call.exit_code, 0) << call.err;
    EXPECT_EQ(call.err, "");
}

// A login server on 127.0.0.1 that approves at once.
class LoginServer {
public:
    LoginServer() {
        server_.routes().Post("/v1/device/code", [](const httplib::Request&, httplib::Response& response) {
            support::Json reply{{"device_code", "dc-1"},
                                {"user_code", "ABCD-EFGH"},
                                {"verification_uri", "http://127.0.0.1/device"},
                                {"interval", 0},
                                {"expires_in", 60}};
            response.set_content(reply.dump(), "application/json");
        });
        server_.routes().Post("/v1/device/token", [](const httplib::Request&, httplib::Response& response) {
            support::Json reply{{"collector_id", "c-new"}, {"secret", "issued-secret"}, {"tenant_id", "u-9"},
                                {"account", "dev@example.com"}};
            response.set_content(reply.dump(), "application/json");
        });
        server_.start();
    }
    // The server's address by `host`, a name or number of this machine.
    std::string base(const std::string& host = "127.0.0.1") const {
        return "http://" + host + ":" + std::to_string(server_.port());
    }

private:
    LocalServer server_;
};

// A login against a server named "localhost": the helper resolves the name,
// makes the requests and answers them to the program.
TEST(StaticProgram, RequestsThroughTheHelper) {
    LoginServer server;
    TemporaryFolder data;
    NoProxies no_proxies;
    const std::string base = server.base("localhost");
    const RunResult login =
        run_quelt({"login", "--ingest-url", base, "--no-browser", "--upload-earlier", "off"}, "",
                  {"QUELT_HOME=" + data.path().string(), "HOME=" + data.path().string(), "QUELT_SECRET_STORE=file",
                   "PATH=/nonexistent"});
    EXPECT_EQ(login.exit_code, 0) << login.out << login.err;
    EXPECT_NE(login.out.find("to dev@example.com."), std::string::npos) << login.out;
    const support::Json device = support::parse_json(read_file(data.path() / "device.json"));
    EXPECT_EQ(device["ingest_url"], base);
}

// `quelt login` in a process namespace of its own where the kernel refuses to
// run anonymous memory files (vm.memfd_noexec = 2, which counts only inside
// that namespace), with the data folder first mounted `noexec` when
// `noexec_data` holds.
RunResult login_where_memory_files_may_not_run(const std::string& base, const fs::path& data, bool noexec_data) {
    const std::string script = std::string("echo 2 > /proc/sys/vm/memfd_noexec && ") +
                               (noexec_data ? "mount -t tmpfs -o noexec tmpfs \"$QUELT_HOME\" && " : "") +
                               "exec \"$@\"";
    return run_program({"/usr/bin/unshare", "--pid", "--fork", "--mount", "--mount-proc", "/bin/sh", "-c", script,
                        "sh", quelt_binary(), "login", "--ingest-url", base, "--no-browser", "--upload-earlier",
                        "off"},
                       "",
                       {"QUELT_HOME=" + data.string(), "HOME=" + data.string(), "QUELT_SECRET_STORE=file",
                        "PATH=/usr/bin:/bin"});
}

// Whether this test may set the kernel's memory-file setting in a namespace of
// its own: a kernel that has it, and the right to make namespaces (root).
bool memory_file_setting_at_hand() {
    return fs::exists("/proc/sys/vm/memfd_noexec") && ::geteuid() == 0 && fs::exists("/usr/bin/unshare");
}

// Logins where the kernel refuses to run anonymous memory files.
class MemoryFilesRefused : public ::testing::Test {
protected:
    void SetUp() override {
        if (!memory_file_setting_at_hand()) GTEST_SKIP() << "setting vm.memfd_noexec in a namespace needs root";
    }
    RunResult login(bool noexec_data) const {
        return login_where_memory_files_may_not_run(server.base(), data.path(), noexec_data);
    }
    LoginServer server;
    TemporaryFolder data;
    NoProxies no_proxies;
};

// The helper then runs from a private file of the data folder, unlinked at once.
TEST_F(MemoryFilesRefused, RequestsRunTheHelperFromTheDataFolder) {
    const RunResult login = this->login(false);
    EXPECT_EQ(login.exit_code, 0) << login.out << login.err;
    EXPECT_NE(login.out.find("to dev@example.com."), std::string::npos) << login.out;
    for (const auto& entry : fs::directory_iterator(data.path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".quelt-http")) << entry.path();
}

// A helper that cannot start at all (the data folder mounted noexec too) is
// told as a failure on this computer, with what to mend, and never as being
// offline.
TEST_F(MemoryFilesRefused, AHelperThatCannotStartIsALocalFailure) {
    const RunResult login = this->login(true);
    EXPECT_EQ(login.exit_code, 1) << login.out << login.err;
    const std::string said = login.out + login.err;
    EXPECT_NE(said.find("Login failed: Quelt could not start its HTTP helper, a program it carries inside itself: "
                        "the system refuses to run it from memory ("),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("This is a problem on this computer, not of the network"), std::string::npos) << said;
    EXPECT_NE(said.find("QUELT_HOME"), std::string::npos) << said;
    EXPECT_EQ(said.find("online"), std::string::npos) << said;
    EXPECT_EQ(said.find("reach"), std::string::npos) << said;
}

// Ctrl-C while a request waits for a server that does not answer ends the
// login at once, the request's thirty seconds not waited out.
TEST(StaticProgram, CtrlCEndsARequestAtOnce) {
    std::atomic<bool> asked{false};
    std::atomic<bool> released{false};
    LocalServer server;
    server.routes().Post("/v1/device/code", [&](const httplib::Request&, httplib::Response& response) {
        asked = true;
        for (int step = 0; step < 600 && !released; ++step) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        response.set_content("{}", "application/json");
    });
    server.start();
    TemporaryFolder data;
    NoProxies no_proxies;

    const fs::path output = data.path() / "said";
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry) entries.emplace_back(*entry);
    entries.insert(entries.end(), {"QUELT_HOME=" + data.path().string(), "HOME=" + data.path().string(),
                                   "QUELT_SECRET_STORE=file"});
    std::vector<char*> environment;
    for (std::string& entry : entries) environment.push_back(entry.data());
    environment.push_back(nullptr);
    std::vector<std::string> words = {quelt_binary(), "login", "--ingest-url",
                                      "http://127.0.0.1:" + std::to_string(server.port()), "--no-browser"};
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environment.data()), 0);
    posix_spawn_file_actions_destroy(&actions);

    for (int step = 0; step < 200 && !asked; ++step) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(asked.load());
    const auto pressed = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(child, SIGINT), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count();
    released = true;
    EXPECT_LT(waited, 10.0) << "the login waited for the request's time-out";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
    const std::string said = read_file(output);
    EXPECT_NE(said.find("Login stopped."), std::string::npos) << said;
    EXPECT_EQ(said.find("online"), std::string::npos) << said;
}

}  // namespace
