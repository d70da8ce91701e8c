/*
 * Checks a file reader that returns at most a given number of bytes from an offset and says
 * whether more was left. It gives no value for anything that is not a regular file and leaves the
 * reason in errno, which unread_reason turns into words. The tests work on real files, pipes and
 * links in a temporary folder.
 */
#include "support/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "test_support/helpers.h"

namespace support {
namespace {

TEST(ReadRegularFile, ReadsUpToTheLimitAndTellsWhatWasLeft) {
    test_support::TemporaryFolder folder;
    const std::filesystem::path file = folder.path() / "data";
    test_support::write_file(file, "0123456789");
    // A limit equal to the file's length reads all ten bytes and is not over. With a limit of 4
    // the first four come back and over is set.
    std::optional<BoundedRead> read = read_regular_file(file.string(), 10);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->bytes, "0123456789");
    EXPECT_FALSE(read->over);
    read = read_regular_file(file.string(), 4);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->bytes, "0123");
    EXPECT_TRUE(read->over);
    test_support::write_file(file, "");
    // An empty file is a successful read of no bytes, which callers must keep apart from an empty
    // optional.
    read = read_regular_file(file.string(), 4);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->bytes, "");
}

TEST(ReadRegularFile, StartsAtTheOffset) {
    test_support::TemporaryFolder folder;
    const std::filesystem::path file = folder.path() / "data";
    test_support::write_file(file, "0123456789");
    // Three bytes from offset 4 are "456", and over is set because "789" remains.
    std::optional<BoundedRead> read = read_regular_file(file.string(), 3, 4);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->bytes, "456");
    EXPECT_TRUE(read->over);
    read = read_regular_file(file.string(), 100, 8);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->bytes, "89");
    EXPECT_FALSE(read->over);
    read = read_regular_file(file.string(), 100, 50);  // past the end: nothing left
    ASSERT_TRUE(read);
    EXPECT_EQ(read->bytes, "");
}

TEST(ReadRegularFile, GivesNothingForWhatIsNoRegularFile) {
    test_support::TemporaryFolder folder;
    const std::filesystem::path pipe = folder.path() / "pipe";
    // Opening a pipe for reading normally waits for a writer, and there is none here, so a reader
    // that opened it plainly would hang the test.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_FALSE(read_regular_file(pipe.string(), 100));  // and does not block
    EXPECT_FALSE(read_regular_file(folder.path().string(), 100));
    EXPECT_FALSE(read_regular_file((folder.path() / "missing").string(), 100));
}

TEST(ReadRegularFile, ErrnoTellsWhyNothingWasRead) {
    test_support::TemporaryFolder folder;
    const std::filesystem::path pipe = folder.path() / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::filesystem::path file = folder.path() / "data";
    test_support::write_file(file, "held");
    const std::filesystem::path link = folder.path() / "link";
    std::filesystem::create_symlink(file, link);
    const std::filesystem::path link_to_pipe = folder.path() / "link-to-pipe";
    std::filesystem::create_symlink(pipe, link_to_pipe);
    struct Case {
        std::filesystem::path path;
        Links links;
        int error;
        std::string reason;
    };
    // An errno of 0 means that no system call failed but the path leads to something other than a
    // regular file. Refusing links gives ELOOP whatever the link points to, even a readable file.
    const Case cases[] = {
        {folder.path() / "missing", Links::refuse, ENOENT, std::strerror(ENOENT)},
        {pipe, Links::follow, 0, "not a regular file"},
        {pipe, Links::refuse, 0, "not a regular file"},
        {link_to_pipe, Links::follow, 0, "not a regular file"},
        {link_to_pipe, Links::refuse, ELOOP, "a symbolic link"},
        {link, Links::refuse, ELOOP, "a symbolic link"},
        {folder.path(), Links::refuse, 0, "not a regular file"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.path.string());
        // An odd value beforehand shows that the reader sets errno itself, also in the cases that
        // expect 0.
        errno = 12345;
        EXPECT_FALSE(read_regular_file(each.path.string(), 100, 0, each.links));
        EXPECT_EQ(errno, each.error);
        EXPECT_EQ(unread_reason(errno), each.reason);
    }
    std::optional<BoundedRead> read = read_regular_file(link.string(), 100, 0, Links::follow);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->bytes, "held");
}

}  // namespace
}  // namespace support
