/*
 * Checks how the local key file is made, read, repaired and refused. The file cases build a
 * DataFolder, which points QUELT_HOME at a temporary place, put a file, link or folder at the key
 * path, and then call local_key or read_key. The two report trouble differently: read_key throws
 * KeyFileError, while local_key returns an empty string. Because local_key remembers a key it has
 * obtained, a case has to prepare the file before its first call.
 */
#include "quelt_local/egress/key.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/text.h"
#include "test_support/helpers.h"

namespace quelt_local::egress {
namespace {

namespace fs = std::filesystem;

// A fresh data folder (QUELT_HOME) for one test; the key cache is per path,
// so every test sees its own.
struct DataFolder {
    // Members are initialised in the order they are declared: data is built from folder, and home
    // and key from data. Moving one up would make it read a member that does not exist yet.
    test_support::TemporaryFolder folder;
    fs::path data = folder.path() / "data";
    test_support::ScopedEnvironment home{"QUELT_HOME", data.c_str()};
    fs::path key = data / "egress.key";

    // Creates the data folder first, since the constructor only computes its path. A case that
    // prepares nothing leaves that step to local_key.
    void write_key(const std::string& bytes) const {
        fs::create_directories(data);
        test_support::write_file(key, bytes);
    }
    // The names in the data folder.
    std::set<std::string> names() const {
        // Iterating throws if the data folder is missing, so call this only once something has
        // created it. A leftover temporary file would show up as a second name.
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(data)) found.insert(entry.path().filename().string());
        return found;
    }
    mode_t mode() const {
        struct stat status {};
        // lstat describes a link itself, where stat would report the mode of its target.
        EXPECT_EQ(::lstat(key.c_str(), &status), 0);
        // Drops the file type bits: 0100600 for a regular file becomes 0600.
        return status.st_mode & 07777;
    }
};


TEST(EgressKey, FingerprintIsTheHmacOfTheValue) {
    // Fixed answers pin the prefix, the 64 hex digits and the order of key and value. A change in
    // any of them would stop new fingerprints from matching those made earlier.
    EXPECT_EQ(hk1("0123456789abcdef0123456789abcdef", "abc"),
              "hk1:a60c859a6827c5ea576a48d8d368672fbfe4667c6a927428284a0cb3859cc1d6");
    EXPECT_EQ(hk1("", "abc"), "hk1:fd7adb152c05ef80dccf50a1fa4c05d5a3ec6da95575fc312ae7c5d091836351");
}

TEST(EgressKey, MadeOnceWhenMissingAndKeptInTheProcess) {
    DataFolder home;
    EXPECT_EQ(key_path(), home.key.string());
    const std::string key = local_key();
    ASSERT_EQ(key.size(), KEY_BYTES);
    EXPECT_EQ(test_support::read_file(home.key), key);
    EXPECT_EQ(home.mode(), 0600u);
    EXPECT_EQ(home.names(), std::set<std::string>{"egress.key"});  // no temporary file left
    // Deleting the file changes nothing for this process.
    fs::remove(home.key);
    // This answer has to come from memory: a fresh look would find no file and make a different
    // random key.
    EXPECT_EQ(local_key(), key);
}

TEST(EgressKey, FileLengths) {
    {
        DataFolder home;  // 40 bytes: used whole, not rewritten
        const std::string forty(40, 'k');
        home.write_key(forty);
        const auto written = fs::last_write_time(home.key);
        EXPECT_EQ(local_key(), forty);
        EXPECT_EQ(test_support::read_file(home.key), forty);
        // Writing the same 40 bytes again would pass the content check but move this time. A
        // repair of the mode would not, since chmod leaves the modification time alone.
        EXPECT_EQ(fs::last_write_time(home.key), written);
    }
    {
        DataFolder home;  // 31 bytes: replaced by a new key
        home.write_key(std::string(31, 's'));
        const std::string key = local_key();
        ASSERT_EQ(key.size(), KEY_BYTES);
        // Shows that the short key was not kept and merely filled up to the full length.
        EXPECT_NE(key.substr(0, 31), std::string(31, 's'));
        EXPECT_EQ(test_support::read_file(home.key), key);
        EXPECT_EQ(home.names(), std::set<std::string>{"egress.key"});
    }
    {
        DataFolder home;  // empty: left alone, no key, tried again on every call
        home.write_key("");
        // Unlike the 31-byte file, a file of zero length is not replaced.
        EXPECT_EQ(local_key(), "");
        EXPECT_EQ(local_key(), "");
        EXPECT_EQ(test_support::read_file(home.key), "");
        EXPECT_EQ(home.names(), std::set<std::string>{"egress.key"});
    }
}

TEST(EgressKey, UnusableFilesGiveNoKeyAndAreLeftAlone) {
    {
        DataFolder home;  // a folder in its place
        fs::create_directories(home.key);
        EXPECT_EQ(local_key(), "");
        EXPECT_TRUE(fs::is_directory(home.key));
        EXPECT_EQ(home.names(), std::set<std::string>{"egress.key"});
        EXPECT_THROW(read_key(home.key.string()), KeyFileError);
    }
    {
        DataFolder home;  // a link in its place, even to a valid key
        const fs::path target = home.folder.path() / "elsewhere.key";
        test_support::write_file(target, std::string(32, 't'));
        fs::create_directories(home.data);
        fs::create_symlink(target, home.key);
        EXPECT_EQ(local_key(), "");
        EXPECT_TRUE(fs::is_symlink(home.key));
        EXPECT_EQ(test_support::read_file(target), std::string(32, 't'));
        EXPECT_EQ(home.names(), std::set<std::string>{"egress.key"});
        try {
            read_key(home.key.string());
            // Reached only if read_key returns. The try block is used because the message is
            // checked too, which EXPECT_THROW cannot do.
            ADD_FAILURE() << "a link was read";
        } catch (const KeyFileError& error) {
            EXPECT_EQ(std::string(error.what()), home.key.string() + " is a symbolic link");
        }
    }
    {
        DataFolder home;  // a dangling link: nothing is written through it
        const fs::path target = home.folder.path() / "planted.key";
        fs::create_directories(home.data);
        fs::create_symlink(target, home.key);
        EXPECT_EQ(local_key(), "");
        // Opening a dangling link in create mode would normally make the file it points to, so the
        // target must still be missing.
        EXPECT_FALSE(fs::exists(target));
    }
}

TEST(EgressKey, GroupOrOtherBitsAreRepaired) {
    DataFolder home;
    const std::string key(32, 'r');
    home.write_key(key);
    ::chmod(home.key.c_str(), 0644);
    EXPECT_EQ(read_key(home.key.string()), key);
    EXPECT_EQ(home.mode(), 0600u);
    ::chmod(home.key.c_str(), 0660);
    // The first local_key call for this path, so it has to go to the file; a key answered from
    // memory would leave the mode at 0660.
    EXPECT_EQ(local_key(), key);
    EXPECT_EQ(home.mode(), 0600u);
}

TEST(EgressKey, AnotherUsersFileGivesNoKey) {
    // Root can also read a file whatever its mode, so here an empty result comes from the
    // ownership and not from a failed open.
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    DataFolder home;
    home.write_key(std::string(32, 'o'));
    ASSERT_EQ(::chown(home.key.c_str(), 65534, 65534), 0);
    EXPECT_EQ(local_key(), "");
    EXPECT_EQ(test_support::read_file(home.key), std::string(32, 'o'));
}

TEST(EgressKey, UnreadableFileGivesNoKey) {
    DataFolder home;
    home.write_key(std::string(32, 'u'));
    ::chmod(home.key.c_str(), 0);
    // As a user that file permissions stop, the owner of the folder and of the key.
    const std::optional<std::string> key =
        test_support::as_unprivileged({home.folder.path()}, [] { return local_key(); });
    // The optional has to hold a value, so a missing result does not pass for an empty key.
    EXPECT_EQ(key, "");
    EXPECT_EQ(home.names(), std::set<std::string>{"egress.key"});
}

TEST(EgressKey, ProcessesRacingToMakeTheKeyAllEndWithTheSameOne) {
    // The parent must not call local_key before it forks: the children would inherit the
    // remembered key and never compete for the file.
    DataFolder home;
    constexpr int PROCESSES = 8;
    // A starting gate: the children block on reading it until the parent closes the write end.
    int go[2];
    int results[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(results), 0);
    std::vector<pid_t> children;
    for (int index = 0; index < PROCESSES; ++index) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child leaves by _exit, so it never forks children of its own or runs the parent's
        // checks and destructors.
        if (child == 0) {
            ::close(go[1]);
            // Nothing is ever written to this pipe. Read reports its end only when no process
            // holds the write end, so the child had to close its inherited copy first or it would
            // wait for itself.
            char start;
            (void)::read(go[0], &start, 1);  // returns when the parent closes its end
            const std::string line = support::hex_digits(local_key()) + "\n";
            (void)::write(results[1], line.data(), line.size());  // one short write: never interleaved
            ::_exit(0);
        }
        children.push_back(child);
    }
    ::close(go[0]);
    ::close(go[1]);  // all start at once
    ::close(results[1]);
    // Waiting before reading works because eight short lines fit in the pipe's buffer. With output
    // larger than that, the children would block in write and this loop would never end.
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::string output;
    char buffer[4096];
    // Ends with a count of zero, which needs the parent's own write end closed above as well as
    // the children gone.
    for (ssize_t count; (count = ::read(results[0], buffer, sizeof buffer)) > 0;) {
        output.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(results[0]);
    const std::string expected = support::hex_digits(test_support::read_file(home.key)) + "\n";
    EXPECT_EQ(expected.size(), 2 * KEY_BYTES + 1);
    // A process that returned its own discarded key, or none, would add a line that differs from
    // the file.
    EXPECT_EQ(output, test_support::repeated(expected, PROCESSES));
    EXPECT_EQ(home.names(), std::set<std::string>{"egress.key"});
}

}  // namespace
}  // namespace quelt_local::egress
