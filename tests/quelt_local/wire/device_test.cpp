// The device record, the owner key, the cached current owner and the
// device identity lock.

#include "quelt_local/wire/device.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/json.h"
#include "test_support/helpers.h"

namespace {

namespace fs = std::filesystem;
using support::Json;

// Checks how the device record is loaded, saved, removed and turned into an owner key, how the
// current owner is cached against the file's signature, and how the identity lock shuts out other
// processes. The fixture points QUELT_HOME at a folder inside a temporary one, where the calls
// find device.json. It can write that file in place, or by a rename that brings a new inode, and
// the caching tests rest on that difference. The lock test forks, since it needs a second process
// to contend with.
class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("QUELT_HOME", home().c_str(), 1); }
    void TearDown() override { unsetenv("QUELT_HOME"); }
    // SetUp names this folder without creating it, so a test starts with no home at all: the first
    // load() meets a missing folder, and the lock test sees the one the lock made.
    fs::path home() const { return folder.path() / "home"; }
    fs::path device_file() const { return home() / "device.json"; }
    void write_device(const std::string& content) {
        fs::create_directories(home());
        test_support::write_file(device_file(), content);
    }
    // Writes through a new file moved over the old one, as the program saves.
    void replace_device(const std::string& content) {
        fs::create_directories(home());
        // The new file is written while the old one still exists, so the two cannot share an
        // inode. That makes the save visible even when size and times are equal.
        test_support::write_file(home() / "device.tmp", content);
        fs::rename(home() / "device.tmp", device_file());
    }
    test_support::TemporaryFolder folder;
};

// Nothing here counts as a record: a missing or empty file, a list, a collector_id that is absent,
// empty, null, zero or false, JSON cut short, a leading byte order mark, or a byte that is not
// UTF-8. The answer is an empty result, not an exception.
TEST_F(DeviceTest, SignedOutFilesLoadAsNothing) {
    EXPECT_FALSE(quelt_local::device::load());
    EXPECT_EQ(quelt_local::device::current_owner(), "");
    const char* contents[] = {
        "",
        "[1, 2]",
        R"({"tenant_id": "t"})",
        R"({"collector_id": ""})",
        R"({"collector_id": null})",
        R"({"collector_id": 0})",
        R"({"collector_id": false})",
        "{\"collector_id\": \"c\"",
        "\xEF\xBB\xBF{\"collector_id\": \"c\"}",
        "{\"collector_id\": \"\xff\"}",
    };
    for (const char* content : contents) {
        replace_device(content);
        EXPECT_FALSE(quelt_local::device::load()) << content;
        EXPECT_EQ(quelt_local::device::current_owner(), "") << content;
    }
}

TEST_F(DeviceTest, RecordLoadsWithItsKeysInOrder) {
    write_device(R"({"tenant_id": "t", "collector_id": "c", "ingest_url": "https://x", "generation": 3})");
    auto record = quelt_local::device::load();
    ASSERT_TRUE(record);
    std::vector<std::string> keys;
    for (const auto& item : record->items()) keys.push_back(item.key());
    // A container that sorts its keys would put collector_id first.
    EXPECT_EQ(keys, (std::vector<std::string>{"tenant_id", "collector_id", "ingest_url", "generation"}));
    EXPECT_EQ(quelt_local::device::owner_key(record), "t/c/3");
}

TEST(DeviceOwnerKey, IsTenantCollectorAndGeneration) {
    struct Case {
        const char* record;
        const char* key;
    };
    // Without a non-empty collector_id the key is empty, whatever else is there. A missing tenant
    // leaves its part blank, as in "/c/0", and a missing, null or empty generation counts as 0. A
    // generation given as the text "4" or as 2.0 is written as 4 or 2.
    const Case cases[] = {
        {R"({"collector_id": "c"})", "/c/0"},
        {R"({"tenant_id": "t", "collector_id": "c", "generation": 3})", "t/c/3"},
        {R"({"tenant_id": "t"})", ""},
        {R"({})", ""},
        {R"({"collector_id": ""})", ""},
        {R"({"collector_id": "c", "generation": null})", "/c/0"},
        {R"({"collector_id": "c", "generation": 0})", "/c/0"},
        {R"({"collector_id": "c", "generation": ""})", "/c/0"},
        {R"({"collector_id": "c", "generation": "4"})", "/c/4"},
        {R"({"collector_id": "c", "generation": 2.0})", "/c/2"},
        {R"({"tenant_id": "t-17", "collector_id": "c-0042", "generation": 3})", "t-17/c-0042/3"},
        {R"([1])", ""},
    };
    for (const auto& test : cases)
        EXPECT_EQ(quelt_local::device::owner_key(support::parse_json(test.record)), test.key) << test.record;
    EXPECT_EQ(quelt_local::device::owner_key(std::nullopt), "");
}

TEST_F(DeviceTest, CurrentOwnerFollowsTheFilesSignature) {
    const std::string first = R"({"tenant_id": "t", "collector_id": "c", "generation": 1})";
    const std::string other = R"({"tenant_id": "t", "collector_id": "d", "generation": 1})";
    // The sizes must match, or the size alone would give the rewrite away and the cached answer
    // below could not be expected.
    ASSERT_EQ(first.size(), other.size());
    write_device(first);
    EXPECT_EQ(quelt_local::device::current_owner(), "t/c/1");

    // Rewritten in place with the same size and time: the file is not parsed again.
    struct stat before {};
    // The times are taken before the rewrite, which would move the modification time.
    ASSERT_EQ(::stat(device_file().c_str(), &before), 0);
    test_support::write_file(device_file(), other);
    struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, device_file().c_str(), times, 0), 0);
    EXPECT_EQ(quelt_local::device::current_owner(), "t/c/1");

    // Saved as a new file (new inode) with the same size and time: read again.
    const std::string next = R"({"tenant_id": "t", "collector_id": "c", "generation": 2})";
    ASSERT_EQ(next.size(), first.size());
    replace_device(next);
    // Puts back the first file's times, so that the inode is left to tell the new file from the
    // old.
    ASSERT_EQ(::utimensat(AT_FDCWD, device_file().c_str(), times, 0), 0);
    EXPECT_EQ(quelt_local::device::current_owner(), "t/c/2");

    // A missing file must clear the cached owner, not repeat "t/c/2".
    fs::remove(device_file());
    EXPECT_EQ(quelt_local::device::current_owner(), "");
    replace_device(R"({"tenant_id": "u", "collector_id": "c", "generation": 1})");
    EXPECT_EQ(quelt_local::device::current_owner(), "u/c/1");

    // Another data folder is another file.
    setenv("QUELT_HOME", (folder.path() / "elsewhere").c_str(), 1);
    EXPECT_EQ(quelt_local::device::current_owner(), "");
}

TEST_F(DeviceTest, IdentityLockIsExclusiveBetweenProcessesAndPrivate) {
    // Held in an optional so that the test can let the lock go with reset() and take it again with
    // emplace().
    std::optional<quelt_local::device::IdentityLock> lock;
    lock.emplace();
    fs::path lock_file = home() / "identity.lock";
    struct stat status {};
    ASSERT_EQ(::stat(lock_file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(home().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);

    // 0: the lock was free; 1: it was held elsewhere.
    auto probe = [&] {
        // The child opens the file anew because flock belongs to an open file description: the
        // descriptor inherited through fork would share the parent's lock and never conflict with
        // it. It leaves through _exit so that the parent's objects are not destroyed a second time
        // in the child.
        pid_t child = fork();
        if (child == 0) {
            int fd = ::open(lock_file.c_str(), O_RDWR);
            int held = ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1;
            _exit(held);
        }
        int result = 0;
        waitpid(child, &result, 0);
        return WEXITSTATUS(result);
    };
    EXPECT_EQ(probe(), 1);
    lock.reset();
    EXPECT_EQ(probe(), 0);

    // A second process waits until the first leaves.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // Taken before the fork, so the parent surely holds the lock when the child asks for it.
    lock.emplace();
    pid_t child = fork();
    if (child == 0) {
        // The copy of the parent's descriptor that fork made shares its lock.
        ::close(lock->fd());
        // Blocks here until the parent's reset(); the byte is written only once the lock is held.
        quelt_local::device::IdentityLock mine;
        char byte = 'x';
        _exit(write(ready[1], &byte, 1) == 1 ? 0 : 1);
    }
    ::close(ready[1]);
    // Gives the child time to reach the lock. The read must then not block: -1 means the pipe is
    // empty with its writer alive, while a child that had already ended would give 0, because the
    // parent has closed its own write end.
    usleep(100'000);
    int flags = fcntl(ready[0], F_GETFL);
    fcntl(ready[0], F_SETFL, flags | O_NONBLOCK);
    char byte = 0;
    EXPECT_EQ(read(ready[0], &byte, 1), -1) << "the second holder did not wait";
    // Must come before waitpid, or the parent would wait for a child that is itself waiting for
    // this lock.
    lock.reset();
    int result = 0;
    waitpid(child, &result, 0);
    EXPECT_EQ(WEXITSTATUS(result), 0);
    ::close(ready[0]);
}

TEST_F(DeviceTest, FingerprintKeyDecodesTheRecordsBase64) {
    using quelt_local::device::fingerprint_key;
    struct Case {
        Json record;
        std::optional<std::string> key;
    };
    // Twelve letters make nine bytes, and a further group of two letters and "==" adds the tenth.
    // The same fourteen letters without the padding give no key, and neither does a fifth letter
    // standing alone.
    const std::vector<Case> cases = {
        {Json::object({{"collector_id", "c"}, {"fingerprint_key", "a2V5LWJ5dGVz"}}), "key-bytes"},
        {Json::object({{"fingerprint_key", "a2V5LWJ5dGVzIQ=="}}), "key-bytes!"},
        // Line breaks, blanks and other characters outside the alphabet are skipped.
        {Json::object({{"fingerprint_key", "a2V5\nLWJ5\r\ndGVz IQ==\n"}}), "key-bytes!"},
        {Json::object({{"fingerprint_key", "a2V5-LWJ5_dGVz"}}), "key-bytes"},
        {Json::object({{"fingerprint_key", ""}}), std::nullopt},
        {Json::object({{"fingerprint_key", nullptr}}), std::nullopt},
        {Json::object({{"other", "a2V5"}}), std::nullopt},
        // Wrong padding: a length that no padding completes, or a group left open.
        {Json::object({{"fingerprint_key", "a2V5LWJ5dGVzIQ"}}), std::nullopt},
        {Json::object({{"fingerprint_key", "a2V5L"}}), std::nullopt},
        // Outside ASCII, not a text, or nothing left to decode.
        {Json::object({{"fingerprint_key", "a2V5\u00e9LWJ5dGVz"}}), std::nullopt},
        {Json::object({{"fingerprint_key", 12345678}}), std::nullopt},
        {Json::object({{"fingerprint_key", Json::array({"a2V5"})}}), std::nullopt},
        {Json::object({{"fingerprint_key", "===="}}), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(fingerprint_key(c.record), c.key) << c.record.dump();
    EXPECT_FALSE(fingerprint_key(std::nullopt));

    // Without a record argument the file on disk is read, through load().
    EXPECT_FALSE(fingerprint_key());
    write_device(R"({"fingerprint_key": "a2V5"})");
    EXPECT_FALSE(fingerprint_key()) << "a record without a collector id is no record";
    write_device(R"({"collector_id": "c", "fingerprint_key": "a2V5"})");
    EXPECT_EQ(fingerprint_key(), "key");
}

TEST_F(DeviceTest, SaveWritesAPrivateFileWholeAndRemoveDeletesIt) {
    using namespace quelt_local::device;
    Json record = Json::object({{"tenant_id", "t"}, {"collector_id", "c"}, {"account", "Caf\u00e9"}, {"generation", 1}});
    save(record);
    EXPECT_EQ(load(), record);
    EXPECT_EQ(load()->begin().key(), "tenant_id") << "keys keep their order";
    // The saved text is indented by two spaces, has no final line break and escapes what is not
    // ASCII, so the accented letter is stored as six plain characters.
    EXPECT_EQ(test_support::read_file(device_file()),
              "{\n  \"tenant_id\": \"t\",\n  \"collector_id\": \"c\",\n  \"account\": \"Caf\\u00e9\",\n"
              "  \"generation\": 1\n}");
    struct stat status {};
    ASSERT_EQ(::stat(device_file().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(current_owner(), "t/c/1");

    // A save of the same size at the same time is still seen: it is a new file.
    struct timespec times[2] = {status.st_atim, status.st_mtim};
    // One digit replaces another, so the size stays the same, and the times noted above are put
    // back after the save.
    record["generation"] = 2;
    save(record);
    ASSERT_EQ(::utimensat(AT_FDCWD, device_file().c_str(), times, 0), 0);
    EXPECT_EQ(current_owner(), "t/c/2");

    remove();
    EXPECT_FALSE(fs::exists(device_file()));
    // Removing a record that is already gone is not an error.
    EXPECT_NO_THROW(remove());
    EXPECT_EQ(current_owner(), "");
}

TEST_F(DeviceTest, AFailedSaveLeavesNoTemporaryFileAndTheOldRecord) {
    using namespace quelt_local::device;
    // A folder in the device file's place cannot be replaced by a file.
    fs::create_directories(device_file() / "in-the-way");
    EXPECT_THROW(save(Json::object({{"collector_id", "c"}})), fs::filesystem_error);
    for (const auto& entry : fs::directory_iterator(home())) {
        std::string name = entry.path().filename().string();
        EXPECT_FALSE(name.starts_with("device.") && name.ends_with(".tmp")) << name;
    }
    EXPECT_TRUE(fs::is_directory(device_file()));
    // The folder has an entry inside, so it cannot be removed as an empty one could.
    EXPECT_THROW(remove(), fs::filesystem_error);
}

}  // namespace
