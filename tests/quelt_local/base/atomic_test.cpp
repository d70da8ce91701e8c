/*
 * Checks moving a file over another and writing whole contents by way of a temporary file. The
 * retry tests pass in refusing_rename and record_pause, which share file-level globals with them:
 * a test sets refusals_left, calls replace_using, then reads attempts and pauses. Real files in a
 * temporary folder show what is left after success and after failure.
 */
#include "quelt_local/base/atomic.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support/helpers.h"

namespace {

namespace atomic = quelt_local::atomic;
namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

// A rename that refuses for lack of permission a given number of times.
int refusals_left = 0;
int attempts = 0;
std::vector<double> pauses;

// A positive refusals_left counts down to 0, after which the real rename runs; a negative one is
// never changed and so refuses for good. errno must be set, as it is how the caller learns the
// reason.
int refusing_rename(const char* src, const char* dst) {
    ++attempts;
    if (refusals_left != 0) {
        if (refusals_left > 0) --refusals_left;
        errno = EACCES;
        return -1;
    }
    return std::rename(src, dst);
}

void record_pause(double seconds) { pauses.push_back(seconds); }

class AtomicReplace : public ::testing::Test {
protected:
    // refusals_left is not reset here and carries over between tests, so a test that uses
    // refusing_rename must set it first.
    void SetUp() override {
        attempts = 0;
        pauses.clear();
        src_ = folder_.path() / "file.tmp";
        dst_ = folder_.path() / "file";
        write_file(src_, "new");
    }
    test_support::TemporaryFolder folder_;
    fs::path src_;
    fs::path dst_;
};

TEST_F(AtomicReplace, OntoMissingAndExistingTargets) {
    atomic::replace(src_, dst_);
    EXPECT_EQ(read_file(dst_), "new");
    EXPECT_FALSE(fs::exists(src_));
    write_file(src_, "newer");
    atomic::replace(src_, dst_);
    EXPECT_EQ(read_file(dst_), "newer");
    EXPECT_FALSE(fs::exists(src_));
}

TEST_F(AtomicReplace, BriefRefusalIsRetried) {
    write_file(dst_, "old");
    refusals_left = 3;
    atomic::detail::replace_using(src_, dst_, refusing_rename, record_pause);
    // Three refusals and one success make four attempts, with a pause after each refusal and none
    // after the success.
    EXPECT_EQ(attempts, 4);
    EXPECT_EQ(pauses, (std::vector<double>{0.01, 0.01, 0.01}));
    EXPECT_EQ(read_file(dst_), "new");
}

TEST_F(AtomicReplace, LastingRefusalMakesSixAttempts) {
    write_file(dst_, "old");
    refusals_left = -1;  // always
    try {
        atomic::detail::replace_using(src_, dst_, refusing_rename, record_pause);
        FAIL() << "no error";
    } catch (const fs::filesystem_error& error) {
        EXPECT_EQ(error.code(), std::errc::permission_denied);
    }
    EXPECT_EQ(attempts, 6);
    // Six attempts have five gaps: there is no pause after the last refusal, when the error is
    // thrown. Source and target must then both be as they were.
    EXPECT_EQ(pauses, std::vector<double>(5, 0.01));
    EXPECT_TRUE(fs::exists(src_));
    EXPECT_EQ(read_file(dst_), "old");
}

TEST_F(AtomicReplace, MissingSourceFailsAtOnce) {
    refusals_left = 0;
    EXPECT_THROW(atomic::detail::replace_using(folder_.path() / "missing", dst_, refusing_rename, record_pause),
                 fs::filesystem_error);
    // A missing source is not a permission refusal, so waiting cannot help and no retry is made.
    EXPECT_EQ(attempts, 1);
    EXPECT_TRUE(pauses.empty());
    EXPECT_THROW(atomic::replace(folder_.path() / "missing", dst_), fs::filesystem_error);
}

class AtomicWrite : public ::testing::Test {
protected:
    test_support::TemporaryFolder folder_;
    fs::path target() const { return folder_.path() / "state.json"; }
    // Directory order is unspecified, so comparing this list with a fixed one works only while a
    // single name is expected.
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder_.path())) found.push_back(entry.path().filename());
        return found;
    }
};

TEST_F(AtomicWrite, WritesWholeContentPrivatelyWithoutLeftovers) {
    // The old text is longer and the old mode wider than what is expected afterwards, so a
    // leftover tail or a kept 0644 would show.
    write_file(target(), "old content that is longer");
    ::chmod(target().c_str(), 0644);
    atomic::write_file(target(), "{}\n");
    EXPECT_EQ(read_file(target()), "{}\n");
    struct stat status {};
    ASSERT_EQ(::stat(target().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(names(), std::vector<std::string>{"state.json"});
}

TEST_F(AtomicWrite, NamedTemporaryReplacesALeftover) {
    fs::path temporary = folder_.path() / "state.json.tmp";
    write_file(temporary, "half");
    atomic::write_file(target(), "whole", {.make_private = true, .temporary = temporary});
    EXPECT_EQ(read_file(target()), "whole");
    EXPECT_FALSE(fs::exists(temporary));
}

TEST_F(AtomicWrite, LinkAtTheTemporaryNameIsNotFollowed) {
    fs::path victim = folder_.path() / "victim";
    write_file(victim, "keep");
    fs::path temporary = folder_.path() / "state.json.tmp";
    // Opening the temporary name through this link would overwrite the victim, and renaming the
    // link itself would leave the target a link. The checks below cover both.
    fs::create_symlink(victim, temporary);
    atomic::write_file(target(), "whole", {.temporary = temporary});
    EXPECT_EQ(read_file(victim), "keep");
    EXPECT_EQ(read_file(target()), "whole");
    EXPECT_FALSE(fs::is_symlink(target()));
}

TEST_F(AtomicWrite, FailedMoveLeavesTargetAndNoTemporary) {
    fs::create_directories(target() / "inside");  // a non-empty folder cannot be replaced by a file
    EXPECT_THROW(atomic::write_file(target(), "x"), fs::filesystem_error);
    EXPECT_TRUE(fs::is_directory(target() / "inside"));
    // The temporary file must be removed when the move fails, or a second name would be listed
    // here.
    EXPECT_EQ(names(), std::vector<std::string>{"state.json"});
    EXPECT_THROW(atomic::write_file(folder_.path() / "missing" / "file", "x"), fs::filesystem_error);
}

}  // namespace
