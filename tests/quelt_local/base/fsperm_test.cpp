/*
 * Checks how files and folders are closed to everyone but their owner. The POSIX tests change real
 * modes in a temporary folder and read them back with mode_of. The access list tests start no
 * program: a FakeRunner replays prepared results and records each command line, so both the order
 * of the steps and the point where they stop can be checked.
 */
#include "quelt_local/base/fsperm.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "test_support/helpers.h"

namespace {

namespace fsperm = quelt_local::fsperm;
namespace fs = std::filesystem;
using fsperm::ProcessResult;

unsigned mode_of(const fs::path& path) {
    struct stat status {};
    // lstat reports on a link itself, not its target. A failed call gives 0, which matches none of
    // the modes expected below.
    if (::lstat(path.c_str(), &status) != 0) return 0;
    return status.st_mode & 0777;
}

TEST(FilePermissions, MakePrivateOnPosix) {
    test_support::TemporaryFolder folder;
    fs::path file = folder.path() / "device.json";
    test_support::write_file(file, "{}");
    ::chmod(file.c_str(), 0664);
    EXPECT_TRUE(fsperm::make_private(file.string()));
    EXPECT_EQ(mode_of(file), 0600u);

    // Failure is told by the return value and a warning on stderr, not by an exception, so stderr
    // is captured around the call.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(fsperm::make_private((folder.path() / "missing").string()));
    std::string warning = testing::internal::GetCapturedStderr();
    EXPECT_EQ(warning.rfind("quelt: could not make ", 0), 0u) << warning;

    // A link is not followed.
    fs::path link = folder.path() / "link";
    fs::create_symlink(file, link);
    ::chmod(file.c_str(), 0644);
    // The target was just widened to 0644. Had the link been followed, the target would be back at
    // 0600 and the last check would fail.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(fsperm::make_private(link.string()));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(mode_of(file), 0644u);
}

TEST(FilePermissions, NoFollowFlagsKeepTheGivenOnes) {
    const int flags = fsperm::no_follow_flags(O_WRONLY | O_CREAT | O_EXCL);
    EXPECT_EQ(flags & (O_WRONLY | O_CREAT | O_EXCL), O_WRONLY | O_CREAT | O_EXCL);
    EXPECT_EQ(flags & O_NOFOLLOW, O_NOFOLLOW);
    EXPECT_EQ(flags & O_CLOEXEC, O_CLOEXEC);
}

TEST(FilePermissions, CreatePrivateFolder) {
    test_support::TemporaryFolder folder;
    fs::path nested = folder.path() / "a" / "b" / "c";
    fsperm::create_private_folder(nested);
    EXPECT_TRUE(fs::is_directory(nested));
    // The folders created on the way are private too, not just the innermost one.
    EXPECT_EQ(mode_of(folder.path() / "a"), 0700u);
    EXPECT_EQ(mode_of(nested), 0700u);

    fs::path existing = folder.path() / "existing";
    fs::create_directory(existing);
    ::chmod(existing.c_str(), 0755);
    // A folder that already exists is accepted and keeps its mode; a regular file in its place is
    // an error.
    fsperm::create_private_folder(existing);
    EXPECT_EQ(mode_of(existing), 0755u);

    test_support::write_file(folder.path() / "file", "");
    EXPECT_THROW(fsperm::create_private_folder(folder.path() / "file"), fs::filesystem_error);
}

// A stand-in for whoami and icacls: answers in turn, recording every command.
struct FakeRunner {
    std::vector<std::vector<std::string>> commands;
    std::vector<ProcessResult> answers;
    // Counted from 0, so the default -1 matches no command.
    int fail_at = -1;  // the command that cannot be started
    std::size_t next = 0;

    // The returned function keeps a pointer to this object, so the FakeRunner must outlive it.
    fsperm::ProcessRunner runner() {
        return [this](const std::vector<std::string>& argv, double timeout) {
            EXPECT_EQ(timeout, 10.0);
            // Recorded before the failure check, so a command that cannot be started still counts:
            // with fail_at 1, two commands are recorded.
            commands.push_back(argv);
            if (static_cast<int>(commands.size()) - 1 == fail_at) {
                throw std::system_error(ENOENT, std::generic_category(), "program not found");
            }
            // Once the answers are used up, a default ProcessResult is returned.
            return next < answers.size() ? answers[next++] : ProcessResult{};
        };
    }
};

const std::string PATH = "C:\\Users\\a\\.quelt\\local.yaml.tmp";

TEST(AccessList, GrantsThenRemovesInheritance) {
    FakeRunner fake;
    // The SID field ends in blanks and a carriage return, which must be gone from the grant
    // command below.
    fake.answers = {{0, "\"desk\\ada\",\"S-1-5-21-1-2-3-1001  \r\"\r\n", ""}, {0, "", ""}, {0, "", ""}};
    EXPECT_TRUE(fsperm::private_access_list(PATH, fake.runner()));
    ASSERT_EQ(fake.commands.size(), 3u);
    EXPECT_EQ(fake.commands[0], (std::vector<std::string>{"whoami", "/user", "/fo", "csv", "/nh"}));
    // The star tells icacls that a SID follows, not an account name. The grant precedes the
    // removal of inheritance, so that the account has its own entry before the inherited ones go.
    EXPECT_EQ(fake.commands[1], (std::vector<std::string>{"icacls", PATH, "/grant:r", "*S-1-5-21-1-2-3-1001:F"}));
    EXPECT_EQ(fake.commands[2], (std::vector<std::string>{"icacls", PATH, "/inheritance:r"}));
}

TEST(AccessList, CurrentSidParsing) {
    struct Case {
        ProcessResult whoami;
        const char* sid;
    };
    for (const Case& item : {
             // The SID is the second quoted field of a line. Lines without one are passed over: in
             // the third case the first line has one field and the second holds "y", so the third
             // line supplies S-1-2. Doubled quotes inside the first field do not end it, and
             // output of a run that exits with 1 is ignored.
             Case{{0, "\"a\",\"S-1-5-18\"\n", ""}, "S-1-5-18"},
             Case{{0, "\"a\", \"S-1-5-18\"\n", ""}, ""},  // a field starting with a blank does not count
             Case{{0, "only-one-field\n\"x\",\"y\"\n\"a\",\"S-1-2\"\n", ""}, "S-1-2"},
             Case{{0, "\"a \"\"quoted\"\"\",\"S-1-9\"\n", ""}, "S-1-9"},
             Case{{0, "", ""}, ""},
             Case{{1, "\"a\",\"S-1-5-18\"\n", ""}, ""},
         }) {
        FakeRunner fake;
        fake.answers = {item.whoami};
        EXPECT_EQ(fsperm::current_sid(fake.runner()), item.sid) << item.whoami.out;
    }
}

TEST(AccessList, FailuresAreWarningsAndFalse) {
    struct Case {
        std::vector<ProcessResult> answers;
        int fail_at;
        std::size_t commands_run;
        std::string warning;
    };
    // Each row stops one step later or in another way: no SID ends after one command, a refused
    // grant (exit 5) after two, so inheritance is left alone, and a refused removal (exit 2) after
    // three. The last two rows make a program fail to start, first icacls, then whoami.
    const std::vector<Case> cases = {
        {{{0, "", ""}}, -1, 1,
         "quelt: could not read this account's SID; " + PATH + " keeps its inherited ACL\n"},
        {{{0, "\"a\"\n", ""}}, -1, 1,
         "quelt: could not read this account's SID; " + PATH + " keeps its inherited ACL\n"},
        {{{0, "\"a\",\"S-1-5\"\n", ""}, {5, "", "denied"}}, -1, 2,
         "quelt: icacls could not grant " + PATH + " (exit 5); leaving its ACL as it is\n"},
        {{{0, "\"a\",\"S-1-5\"\n", ""}, {0, "", ""}, {2, "", ""}}, -1, 3,
         "quelt: icacls could not remove inheritance on " + PATH + " (exit 2)\n"},
        {{{0, "\"a\",\"S-1-5\"\n", ""}}, 1, 2, "quelt: icacls failed on " + PATH + ": program not found: "},
        {{}, 0, 1, "quelt: icacls failed on " + PATH + ": program not found: "},
    };
    for (const Case& item : cases) {
        FakeRunner fake;
        fake.answers = item.answers;
        fake.fail_at = item.fail_at;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(fsperm::private_access_list(PATH, fake.runner()));
        std::string warning = testing::internal::GetCapturedStderr();
        // Only the beginning is compared, since the system's own error text follows "program not
        // found: " and may differ between platforms.
        EXPECT_EQ(warning.substr(0, item.warning.size()), item.warning);
        EXPECT_EQ(fake.commands.size(), item.commands_run) << item.warning;
    }
}

}  // namespace
