/*
 * Runs update::apply against a throwaway install folder and a loopback HTTPS server, then checks
 * the folder, the result and the names beside it. offer() sets the bytes the server hands out and
 * returns a ReleaseInfo whose sha256 matches them, so a test breaks one thing at a time by
 * changing either the archive or the info. refusal() turns the UpdateError of a failed apply into
 * its message, and leftovers() shows whether working files remained. Further tests start the agent
 * again through a recording systemctl and read a program's version with version_of.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <iterator>
#include <map>

#include "quelt_local/service/update.h"
#include "support/digest.h"
#include "test_support/helpers.h"
#include "test_support/releases.h"
#include "test_support/servers.h"

namespace fs = std::filesystem;
namespace update = quelt_local::update;
using test_support::read_file;
using test_support::release_archive;
using test_support::version_script;
using test_support::write_file;

namespace {

const std::string FILE_NAME = "quelt-test-any.tar.gz";
const std::string TOP = "quelt-test-any";

// An install folder beside a loopback HTTPS server that offers one archive.
class Install : public ::testing::Test {
protected:
    // Builds an install of 0.1.0 that apply() accepts: a runnable quelt, a VERSION file and the
    // list of names that belong to the install. A file not on that list, such as notes.txt, makes
    // apply() keep the old folder.
    void SetUp() override {
        fs::create_directories(install_);
        write_file(install_ / "quelt", version_script("quelt 0.1.0"));
        fs::permissions(install_ / "quelt", fs::perms(0755));
        write_file(install_ / "VERSION", "0.1.0\n");
        write_file(install_ / ".quelt-bundle", "VERSION\nquelt\n");
        // The handler reads archive_ when a request comes in, so offer() can change the download
        // after the server has started.
        server_.routes().Get("/rel/1.2.3/" + FILE_NAME, [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(archive_, "application/gzip");
        });
        server_.start();
    }

    // Each call replaces the one archive the server holds. An info from an earlier call with
    // another archive would then fail on its digest, so apply an info before offering the next.
    update::ReleaseInfo offer(const std::string& archive) {
        archive_ = archive;
        update::ReleaseInfo info;
        info.current = "0.1.0";
        info.latest = "1.2.3";
        info.newer = true;
        info.file = FILE_NAME;
        info.url = server_.url("/rel/1.2.3/" + FILE_NAME);
        // The digest is taken from whatever bytes are offered, even damaged ones, so they pass the
        // digest check and reach the unpacking steps.
        info.sha256 = support::sha256_hex(archive);
        info.is_signed = true;  // as check() finds a manifest signed with the release key
        return info;
    }
    std::string good_archive() {
        return release_archive(TOP, {{"quelt", version_script("quelt 1.2.3")}, {"VERSION", "1.2.3\n"}});
    }
    // Only UpdateError is caught; another exception type leaves the helper and fails the test.
    std::string refusal(const update::ReleaseInfo& info) {
        try {
            update::apply(info, install_);
        } catch (const update::UpdateError& error) {
            return error.what();
        }
        // An apply that goes through gives the empty string, which matches none of the messages
        // the tests expect.
        return "";
    }
    // The names beside the install folder other than the folder itself.
    std::vector<std::string> leftovers() const {
        // An empty list after apply() means that no lock, unpacking folder or kept install is
        // left. The order of a directory listing is unspecified, so the tests ask only whether it
        // is empty.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_.path())) {
            std::string name = entry.path().filename().string();
            if (name != "inst") names.push_back(name);
        }
        return names;
    }

    test_support::TemporaryFolder folder_;
    // Initialized from folder_, so it has to be declared after it.
    fs::path install_ = folder_.path() / "inst";
    test_support::NoProxies no_proxies_;
    test_support::TrustedHttpsServer server_;
    std::string archive_;
};

TEST_F(Install, InstallsTheReleaseAndWritesItsBundleList) {
    update::InstallResult result = update::apply(offer(good_archive()), install_);
    EXPECT_EQ(result.from, "0.1.0");
    EXPECT_EQ(result.to, "1.2.3");
    EXPECT_EQ(result.dir, install_.string());
    // The old folder held only names from its bundle list, so there was nothing of the user's to
    // keep.
    EXPECT_EQ(result.kept, "");
    EXPECT_EQ(result.version, "quelt 1.2.3");
    EXPECT_EQ(read_file(install_ / "VERSION"), "1.2.3\n");
    // The archive carries no .quelt-bundle, so apply() writes the list itself from what it
    // installed.
    EXPECT_EQ(read_file(install_ / ".quelt-bundle"), "VERSION\nquelt\n");
    // The mask also covers the setuid, setgid and sticky bits, so the comparison fails if one of
    // them is set.
    EXPECT_EQ(fs::status(install_ / "quelt").permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(Install, KeepsThePreviousInstallWhenItHeldOtherFiles) {
    // This name is not in .quelt-bundle, which is what makes apply() keep the previous folder.
    write_file(install_ / "notes.txt", "mine");
    update::InstallResult first = update::apply(offer(good_archive()), install_);
    EXPECT_EQ(first.kept, install_.string() + ".previous");
    EXPECT_EQ(read_file(install_.string() + ".previous/notes.txt"), "mine");
    // The user's file stays in the kept folder and is not copied into the new install.
    EXPECT_FALSE(fs::exists(install_ / "notes.txt"));

    // The kept name is taken: the next keeps under the process id.
    write_file(install_ / "more.txt", "mine too");
    // The folder already holds 1.2.3, but the info from offer() still says newer, so the same
    // release is installed again.
    update::InstallResult second = update::apply(offer(good_archive()), install_);
    // apply() runs inside the test process, so the process id in the name is the test's own.
    EXPECT_EQ(second.kept, install_.string() + ".previous." + std::to_string(::getpid()));
    EXPECT_TRUE(fs::exists(fs::path(second.kept) / "more.txt"));
}

TEST_F(Install, ARefusedDownloadLeavesNothingBehind) {
    update::ReleaseInfo info = offer(good_archive());
    // It has the 64 characters of a SHA-256 digest in hex, so the refusal is about a mismatch and
    // not about the length.
    info.sha256 = std::string(64, '0');
    EXPECT_EQ(refusal(info), "the download does not match the release's sha256; nothing was changed");
    EXPECT_TRUE(leftovers().empty());
    EXPECT_EQ(read_file(install_ / "VERSION"), "0.1.0\n");

    // The program reports 1.2.2 while the info promises 1.2.3. The digest is right, so running the
    // unpacked program is what uncovers it.
    EXPECT_EQ(refusal(offer(release_archive(TOP, {{"quelt", version_script("quelt 1.2.2")}}))),
              "the downloaded quelt reports a different version; nothing was changed");
    EXPECT_EQ(refusal(offer(release_archive(TOP, {{"VERSION", "1.2.3"}}))),
              "the archive does not contain " + TOP + "/quelt");
    EXPECT_EQ(refusal(offer(release_archive(TOP, {{"quelt", "#!/bin/sh\nexit 3\n"}}))),
              "the new quelt does not run on this machine");
    // The reader's own detail follows the colon, so only the first 40 characters, up to and
    // including that colon, are compared.
    EXPECT_EQ(refusal(offer("not gzip at all")).substr(0, 40), "the update did not finish (damaged gzip:");
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(Install, PutsThePreviousInstallBackWhenTheNewProgramFailsInPlace) {
    // Runs where it was unpacked, fails from the install folder.
    std::string script = "#!/bin/sh\ncase \"$0\" in */inst/quelt) exit 1;; esac\necho 'quelt 1.2.3'\n";
    // The first version check passes in the unpacking folder. After the swap $0 ends in
    // /inst/quelt, the script exits with 1, and apply() has to undo the swap.
    EXPECT_EQ(refusal(offer(release_archive(TOP, {{"quelt", script}, {"VERSION", "1.2.3\n"}}))),
              "the new quelt does not run from where it is installed; your previous install was put back");
    EXPECT_EQ(read_file(install_ / "VERSION"), "0.1.0\n");
    EXPECT_EQ(read_file(install_ / "quelt"), version_script("quelt 0.1.0"));
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(Install, RefusesArchiveEntriesOutsideTheTopFolderUnsafeOrSpecial) {
    // The archive is otherwise good, so each refusal below comes from the one added entry.
    std::map<std::string, std::string> files = {{"quelt", version_script("quelt 1.2.3")}};
    EXPECT_EQ(refusal(offer(release_archive(TOP, files, "mkdir -p other && echo x > other/quelt",
                                            TOP + " other/quelt"))),
              "the archive has an entry outside " + TOP + "/: other/quelt");
    // This name starts with the top folder, so a check of the prefix alone would let it through,
    // though the .. leads out of the folder again.
    EXPECT_EQ(refusal(offer(release_archive(TOP, files, "echo x > evil", TOP + " " + TOP + "/../evil"))),
              "the archive has an unsafe entry: " + TOP + "/../evil");
    EXPECT_EQ(refusal(offer(release_archive(TOP, files, "ln -s /etc/passwd " + TOP + "/link"))),
              "the archive contains a link or special file: " + TOP + "/link");
    EXPECT_TRUE(leftovers().empty());
    // Refusing is not enough: the entry must not have been written beside the install folder
    // either.
    EXPECT_FALSE(fs::exists(folder_.path() / "evil"));
}

TEST_F(Install, RefusalsComeInOrderBeforeAnythingIsWritten) {
    // Offered once for the whole test: the cases change only copies of the info, so the served
    // archive keeps matching its digest.
    update::ReleaseInfo good = offer(good_archive());
    struct Case {
        std::function<void(update::ReleaseInfo&)> change;
        std::string message;
    };
    // The second row breaks two things at once. The answer is still "already the latest", so newer
    // is checked before the missing file. An is_signed without a value and one that is false have
    // separate messages.
    const Case cases[] = {
        {[](update::ReleaseInfo& i) { i.newer = false; }, "Quelt Local 0.1.0 is already the latest"},
        {[](update::ReleaseInfo& i) { i.newer = false; i.file.reset(); }, "Quelt Local 0.1.0 is already the latest"},
        // No release key built in: nothing was verified, so nothing is installed.
        {[](update::ReleaseInfo& i) { i.is_signed.reset(); },
         "this build cannot check releases: it carries no release key; nothing was changed"},
        {[](update::ReleaseInfo& i) { i.is_signed = false; },
         "the release's signature does not match Quelt's release key; nothing was changed"},
        {[](update::ReleaseInfo& i) { i.sha256.clear(); }, "the release has no build for this machine"},
        {[](update::ReleaseInfo& i) { i.file.reset(); }, "the release has no build for this machine"},
    };
    for (const Case& c : cases) {
        update::ReleaseInfo info = good;
        c.change(info);
        EXPECT_EQ(refusal(info), c.message);
    }
    EXPECT_TRUE(leftovers().empty());

    // A folder named VERSION exists but cannot be read as a version file, so finding the name
    // alone must not count as an install.
    fs::remove(install_ / "VERSION");
    fs::create_directory(install_ / "VERSION");
    EXPECT_EQ(refusal(good), install_.string() + " does not look like a quelt install; reinstall from " +
                                 std::string(update::DOWNLOAD_PAGE));
    // The install is made whole again, so that the lock is the only reason left for the next
    // refusal.
    fs::remove(install_ / "VERSION");
    write_file(install_ / "VERSION", "0.1.0\n");

    // The lock is a folder beside the install, named after it with .lock added.
    fs::create_directory(install_.string() + ".lock");
    EXPECT_EQ(refusal(good), "another quelt install into " + install_.string() + " is running (or left " +
                                 install_.string() + ".lock behind)");
    // A refused apply() must leave a lock it did not take, since another install may still be
    // running under it.
    EXPECT_TRUE(fs::exists(install_.string() + ".lock"));
    fs::remove(install_.string() + ".lock");
    EXPECT_EQ(read_file(install_ / "VERSION"), "0.1.0\n");
}

TEST_F(Install, UnpacksFoldersWithMode0755WhateverTheUmask) {
    const std::string archive = release_archive(
        TOP, {{"quelt", version_script("quelt 1.2.3")}, {"VERSION", "1.2.3\n"}, {"share/doc/README", "read me"}},
        "chmod 777 " + TOP + " " + TOP + "/share " + TOP + "/share/doc");
    // With a umask of 0 nothing trims the modes, so the 777 folders packed above would stay 777
    // unless apply() sets 0755 itself. The umask belongs to the whole process, so it is put back
    // on both ways out.
    const mode_t before = ::umask(0);
    update::InstallResult result;
    try {
        result = update::apply(offer(archive), install_);
    } catch (...) {
        ::umask(before);
        throw;
    }
    ::umask(before);
    EXPECT_EQ(result.version, "quelt 1.2.3");
    for (const fs::path& folder : {install_, install_ / "share", install_ / "share" / "doc"})
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms(0755)) << folder;
    // A file created with the usual 0666 would keep that mode under this umask, so 0644 has to be
    // set on purpose, also for the list that apply() writes.
    EXPECT_EQ(fs::status(install_ / "share" / "doc" / "README").permissions() & fs::perms::all, fs::perms(0644));
    EXPECT_EQ(fs::status(install_ / ".quelt-bundle").permissions() & fs::perms::all, fs::perms(0644));
}

TEST_F(Install, RefusesAnArchiveThatUnpacksTooLargeOrTooManyOrWithControlCharacters) {
    const std::map<std::string, std::string> files = {{"quelt", version_script("quelt 1.2.3")}, {"VERSION", "1.2.3\n"}};
    // A megabyte of zeros packs into a few kilobytes: far more than four times the archive.
    EXPECT_EQ(refusal(offer(release_archive(TOP, files, "head -c 1048576 /dev/zero > " + TOP + "/zeros"))),
              "the archive unpacks to more than 4 times its size; nothing was changed");
    // The 10000 files and the folder that holds them already make 10001 entries. The files are
    // empty, so their number is what is refused, not their size.
    EXPECT_EQ(refusal(offer(release_archive(TOP, files, "mkdir " + TOP + "/many && (cd " + TOP +
                                                            "/many && seq 1 10000 | xargs touch)"))),
              "the archive has more than 10000 entries");
    // Octal 033 is the escape character, 0x1b. The message spells it as the four characters \x1b,
    // so the raw byte does not reach a terminal.
    EXPECT_EQ(refusal(offer(release_archive(TOP, files, "touch \"" + TOP + "/a$(printf '\\033')b\""))),
              "the archive has an entry with a control character in its name: " + TOP + "/a\\x1bb");
    EXPECT_TRUE(leftovers().empty());
    EXPECT_EQ(read_file(install_ / "VERSION"), "0.1.0\n");
}

TEST_F(Install, TheAgentStartsAgainFromTheNewProgram) {
    // A file of the user's keeps the previous install beside the new one; the
    // agent must start from the program in the install folder. systemctl is a
    // stand-in that records what it is asked.
    write_file(install_ / "notes.txt", "mine");
    const update::InstallResult result = update::apply(offer(good_archive()), install_);
    const fs::path tools = folder_.path() / "tools";
    // Each call adds one line with its arguments joined by spaces, so the log also shows the order
    // of the calls.
    write_file(tools / "systemctl", "#!/bin/sh\necho \"$@\" >> \"$TOOL_LOG\"\n");
    fs::permissions(tools / "systemctl", fs::perms::owner_all);
    // The recording script comes first in the search path, and the system folders stay for the
    // shell tools.
    const std::string path = tools.string() + ":/usr/bin:/bin";
    // The unit file is written below HOME, so this keeps it inside the temporary folder and away
    // from the user's own units.
    const test_support::ScopedEnvironment home{"HOME", folder_.path().c_str()};
    const test_support::ScopedEnvironment data{"QUELT_HOME", (folder_.path() / "data").c_str()};
    const test_support::ScopedEnvironment search{"PATH", path.c_str()};
    const test_support::ScopedEnvironment log{"TOOL_LOG", (folder_.path() / "tools.log").c_str()};
    update::restart_agent(result.dir);
    const fs::path units = folder_.path() / ".config" / "systemd" / "user";
    // An assertion that stops the test, because the next line dereferences the iterator and that
    // is undefined for an empty folder.
    ASSERT_EQ(std::distance(fs::directory_iterator(units), fs::directory_iterator()), 1);
    const fs::path unit = fs::directory_iterator(units)->path();
    EXPECT_NE(read_file(unit).find("ExecStart=" + (install_ / "quelt").string() + " agent\n"), std::string::npos);
    const std::string name = unit.filename().string();
    // systemd has to reload before it can see the new unit. The restart is needed because enable
    // --now leaves an agent that already runs on its old program.
    EXPECT_EQ(read_file(folder_.path() / "tools.log"),
              "--user daemon-reload\n--user enable --now " + name + "\n--user restart " + name + "\n");
}

TEST(UpdateVersionOf, TellsWhyTheProgramDoesNotRun) {
    test_support::TemporaryFolder folder;
    // A program that cannot be started is reported as an UpdateError, not as an empty version.
    EXPECT_THROW(update::version_of(folder.path() / "missing"), update::UpdateError);
    write_file(folder.path() / "quelt", "#!/bin/sh\necho '  quelt 9.9.9  '\n");
    fs::permissions(folder.path() / "quelt", fs::perms(0755));
    // The spaces around the printed text and its line end are trimmed.
    EXPECT_EQ(update::version_of(folder.path() / "quelt"), "quelt 9.9.9");
}

}  // namespace
