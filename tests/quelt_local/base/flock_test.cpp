/*
 * Checks advisory locks on one lock file by opening it several times within the test process, so
 * that separate open files compete as separate processes would. The fixture opens two descriptors
 * without locking them; each test then takes, refuses or releases locks through them or through a
 * FileLock.
 */
#include "quelt_local/base/flock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include "test_support/helpers.h"

namespace {

namespace flock = quelt_local::flock;

class FileLocks : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = folder_.path() / "agent.lock";
        first_ = flock::open_lock_file(path_);
        second_ = flock::open_lock_file(path_);  // another open file: locks conflict as between processes
    }
    // Closing also drops a lock that a test leaves held, as the shared-lock test does.
    void TearDown() override {
        ::close(first_);
        ::close(second_);
    }
    test_support::TemporaryFolder folder_;
    std::filesystem::path path_;
    int first_ = -1;
    int second_ = -1;
};

TEST_F(FileLocks, LockFileIsCreatedPrivate) {
    struct stat status {};
    ASSERT_EQ(::stat(path_.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(FileLocks, NonBlockingLockHeldElsewhereFailsAtOnce) {
    // The holder keeps its lock until the call has returned: a call that
    // waited for it would never return.
    flock::lock(first_);
    try {
        flock::lock(second_, true, false);
        FAIL() << "lock granted twice";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), EWOULDBLOCK);
    }
    flock::unlock(first_);
    // The same request now succeeds, so the refusal above came from the holder alone.
    flock::lock(second_, true, false);
    flock::unlock(second_);
}

TEST_F(FileLocks, SharedLocksCoexistAndExcludeExclusive) {
    flock::lock(first_, false, false);
    flock::lock(second_, false, false);
    // A third open file asks, because first_ and second_ are both holders themselves.
    int third = flock::open_lock_file(path_);
    EXPECT_THROW(flock::lock(third, true, false), std::system_error);
    ::close(third);
}

TEST_F(FileLocks, BlockingLockWaitsForRelease) {
    flock::lock(first_);
    std::atomic<bool> released{false};
    std::thread holder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Set before the unlock: the other way round, the main thread could get the lock and still
        // read false.
        released = true;
        flock::unlock(first_);
    });
    flock::lock(second_);
    EXPECT_TRUE(released);
    holder.join();
}

TEST_F(FileLocks, FileLockReleasesOnDestruction) {
    {
        flock::FileLock held(path_, true, false);
        EXPECT_THROW(flock::FileLock(path_, true, false), std::system_error);
    }
    flock::FileLock again(path_, true, false);
    EXPECT_GE(again.fd(), 0);
}

}  // namespace
