// The quelt program is linked statically, C library included: what a static
// program cannot do by itself still works through the built binary. User
// look-ups read the plain files and ask `getent` for other accounts (a missing
// account is no crash, for the program's own user neither); requests go through
// the HTTP helper carried inside the program, which resolves names and serves
// the login's loopback hand-off.
#include <gtest/gtest.h>

#include <elf.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/json.h"
#include "test_support/helpers.h"
#include "test_support/servers.h"

using namespace test_support;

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

TEST(StaticProgram, HasNoDynamicLoader) {
    std::ifstream binary(quelt_binary(), std::ios::binary);
    Elf64_Ehdr header{};
    ASSERT_TRUE(binary.read(reinterpret_cast<char*>(&header), sizeof header));
    for (int index = 0; index < header.e_phnum; ++index) {
        // A program header starts with its type.
        Elf64_Word type = 0;
        binary.seekg(static_cast<std::streamoff>(header.e_phoff + index * header.e_phentsize));
        ASSERT_TRUE(binary.read(reinterpret_cast<char*>(&type), sizeof type));
        EXPECT_NE(type, static_cast<Elf64_Word>(PT_INTERP)) << "the program asks for a dynamic loader";
        EXPECT_NE(type, static_cast<Elf64_Word>(PT_DYNAMIC)) << "the program links shared libraries";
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

// A login against a server named "localhost": the helper resolves the name,
// makes the requests and answers them to the program.
TEST(StaticProgram, RequestsThroughTheHelper) {
    LocalServer server;
    server.routes().Post("/v1/device/code", [&](const httplib::Request&, httplib::Response& response) {
        support::Json reply{{"device_code", "dc-1"},
                            {"user_code", "ABCD-EFGH"},
                            {"verification_uri", "http://localhost/device"},
                            {"interval", 0},
                            {"expires_in", 60}};
        response.set_content(reply.dump(), "application/json");
    });
    server.routes().Post("/v1/device/token", [](const httplib::Request&, httplib::Response& response) {
        support::Json reply{{"collector_id", "c-new"}, {"secret", "issued-secret"}, {"tenant_id", "u-9"},
                            {"account", "dev@example.com"}};
        response.set_content(reply.dump(), "application/json");
    });
    server.start();
    TemporaryFolder data;
    NoProxies no_proxies;
    const std::string base = "http://localhost:" + std::to_string(server.port());
    const RunResult login =
        run_quelt({"login", "--ingest-url", base, "--no-browser", "--upload-earlier", "off"}, "",
                  {"QUELT_HOME=" + data.path().string(), "HOME=" + data.path().string(), "QUELT_SECRET_STORE=file",
                   "PATH=/nonexistent"});
    EXPECT_EQ(login.exit_code, 0) << login.out << login.err;
    EXPECT_NE(login.out.find("to dev@example.com."), std::string::npos) << login.out;
    const support::Json device = support::parse_json(read_file(data.path() / "device.json"));
    EXPECT_EQ(device["ingest_url"], base);
}

}  // namespace
