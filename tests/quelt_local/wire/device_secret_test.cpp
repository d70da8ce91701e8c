// The device secret in the store its record names: the record itself, the
// Credential Manager's stand-in files, and the Keychain through a fake
// `security` tool put first on PATH.
#include "quelt_local/wire/device_secret.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/digest.h"
#include "support/json.h"
#include "test_support/helpers.h"

namespace {

namespace fs = std::filesystem;
using namespace quelt_local::device;
using support::Json;
using test_support::ScopedEnvironment;

class DeviceSecret : public ::testing::Test, protected test_support::HookHome {
protected:
    // A record as it stands before any secret is saved: it names no secret_store, which put_secret
    // adds.
    Json record() const { return {{"tenant_id", "t-17"}, {"collector_id", "c-0042"}}; }
    fs::path credential(const std::string& collector = "c-0042") const {
        // The file is named by the SHA-256 of the credential target, such as quelt/c-0042, so the
        // collector id does not appear in the path.
        return folder.path() / "credentials" / support::sha256_hex("quelt/" + collector);
    }
    // A `security` that logs its arguments and input to files, prints `output`
    // and `errors`, and exits with `status`.
    void fake_security(int status, const std::string& output = "", const std::string& errors = "") {
        const fs::path bin = folder.path() / "bin";
        // Arguments are logged one to a line, and both logs are appended to, so they add up over
        // several runs in one test. output and errors are pasted between single quotes of the
        // script and must not hold a single quote themselves.
        test_support::write_file(bin / "security",
                                 "#!/bin/sh\n"
                                 "printf '%s\\n' \"$@\" >> '" + (folder.path() / "security.args").string() + "'\n"
                                 "cat >> '" + (folder.path() / "security.input").string() + "'\n"
                                 "printf '%s' '" + output + "'\n"
                                 "printf '%s' '" + errors + "' >&2\n"
                                 "exit " + std::to_string(status) + "\n");
        // The script has to be executable to be run by name from PATH.
        fs::permissions(bin / "security", fs::perms::owner_all);
        // The folder comes first so that its script is found before a real tool of that name; the
        // system folders stay because the script needs cat. emplace ends an earlier override
        // before it starts the next.
        path_.emplace("PATH", (bin.string() + ":/usr/bin:/bin").c_str());
    }
    // An empty result means that there is no log, so the tool has not run: even a run without
    // arguments would log a line feed.
    std::string logged(const char* name) const {
        return fs::exists(folder.path() / name) ? test_support::read_file(folder.path() / name) : std::string();
    }
    // A member, so that the changed PATH lasts beyond fake_security, and optional, because the
    // tests of the other stores leave PATH alone.
    std::optional<ScopedEnvironment> path_;
};

TEST_F(DeviceSecret, TheStoreKindComesFromTheEnvironment) {
    // nullptr stands for an unset variable. Blanks around the value and its case do not count, and
    // an empty or unknown value falls back to wincred.
    const std::pair<const char*, const char*> cases[] = {
        {nullptr, "wincred"}, {"", "wincred"},        {"vault", "wincred"}, {" Keychain ", "keychain"},
        {"FILE", "file"},     {"wincred", "wincred"},
    };
    for (auto [value, kind] : cases) {
        ScopedEnvironment variable("QUELT_SECRET_STORE", value);
        // The kind has to be worked out anew at each call; a value kept from the first row would
        // fail at " Keychain ".
        EXPECT_EQ(store_kind(), kind) << (value ? value : "(unset)");
    }
}

TEST_F(DeviceSecret, TheFileStoreKeepsTheSecretInTheRecord) {
    ScopedEnvironment variable("QUELT_SECRET_STORE", "file");
    Json device = record();
    // put_secret changes the record it is given: here it adds both the store's name and the
    // secret.
    put_secret(device, "s3cret");
    EXPECT_EQ(device, Json({{"tenant_id", "t-17"}, {"collector_id", "c-0042"}, {"secret_store", "file"},
                            {"secret", "s3cret"}}));
    EXPECT_FALSE(fs::exists(folder.path() / "credentials"));
    EXPECT_EQ(get_secret(device), "s3cret");
    delete_secret(device);
    EXPECT_FALSE(device.contains("secret"));
    EXPECT_EQ(get_secret(device), std::nullopt);

    // A record without a store reads its own secret, whatever the environment says.
    ScopedEnvironment keychain("QUELT_SECRET_STORE", "keychain");
    EXPECT_EQ(get_secret({{"collector_id", "c"}, {"secret", "old"}}), "old");
    // An empty secret reads as none, not as an empty string.
    EXPECT_EQ(get_secret({{"collector_id", "c"}, {"secret", ""}}), std::nullopt);
}

TEST_F(DeviceSecret, TheCredentialStandInKeepsOnePrivateFilePerTarget) {
    ScopedEnvironment variable("QUELT_SECRET_STORE", nullptr);
    Json device = record();
    // A secret left in the record from before must go once the store holds it; the comparison of
    // the whole record below would show it.
    device["secret"] = "from an earlier enrolment";
    // Exactly the longest secret that is accepted, the edge that the refusals further down step
    // over.
    const std::string longest(CREDENTIAL_BLOB_MAX, 'k');
    put_secret(device, longest);
    EXPECT_EQ(device, Json({{"tenant_id", "t-17"}, {"collector_id", "c-0042"}, {"secret_store", "wincred"}}));
    EXPECT_EQ(credential_target(device), "quelt/c-0042");
    EXPECT_EQ(test_support::read_file(credential()), longest);
    struct stat status {};
    ASSERT_EQ(::stat(credential().c_str(), &status), 0);
    // The mask drops the file type bits, leaving the permissions: the owner reads and writes, and
    // nobody else has access.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(credential().parent_path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    EXPECT_EQ(get_secret(device), longest);
    // Much shorter than the first secret, so anything left of the old content would show in the
    // next read.
    put_secret(device, "second");
    EXPECT_EQ(get_secret(device), "second");

    // One byte more, or 1000 characters of three bytes each: refused, nothing written.
    for (const std::string& too_long : {std::string(CREDENTIAL_BLOB_MAX + 1, 'k'), [] {
             std::string text;
             for (int index = 0; index < 1000; ++index) text += "\xE2\x82\xAC";
             return text;
         }()}) {
        Json other = {{"collector_id", "c-other"}};
        try {
            put_secret(other, too_long);
            FAIL();
        } catch (const SecretError& error) {
            // One side is a std::string, so this compares the texts; where both sides are C
            // strings, the tests use EXPECT_STREQ.
            EXPECT_EQ(error.what(), "the device secret is too long for an owner-only file in " +
                                        credential().parent_path().string());
        }
        // The length has to be checked before the file is created, so that a refusal leaves
        // nothing behind.
        EXPECT_FALSE(fs::exists(credential("c-other")));
    }

    delete_secret(device);
    EXPECT_FALSE(fs::exists(credential()));

    // A store that cannot be written names itself as it is on this computer.
    fs::remove_all(credential().parent_path());
    // A plain file where the folder belongs makes the write fail for every user, whereas
    // permission bits would not stop root.
    test_support::write_file(credential().parent_path(), "not a folder");
    try {
        Json other = {{"collector_id", "c-other"}};
        put_secret(other, "s");
        FAIL();
    } catch (const SecretError& error) {
        const std::string refusal = error.what();
        // Only the start is compared, because the error number after it depends on the system.
        EXPECT_TRUE(refusal.starts_with("the device secret could not be saved in an owner-only file in " +
                                        credential().parent_path().string() + " (error "))
            << refusal;
    }
    fs::remove(credential().parent_path());
    // With the folder gone, reading gives none and deleting passes quietly, so a caller need not
    // check first.
    EXPECT_EQ(get_secret(device), std::nullopt);
    EXPECT_NO_THROW(delete_secret(device));
    test_support::write_file(credential(), "");
    EXPECT_EQ(get_secret(device), std::nullopt) << "an empty credential reads as none";
    // The byte 0xFF occurs nowhere in valid UTF-8.
    test_support::write_file(credential(), "\xff");
    EXPECT_EQ(get_secret(device), std::nullopt) << "a credential that is not UTF-8 reads as none";
}

TEST_F(DeviceSecret, TheKeychainGetsTheSecretOnlyOnStandardInput) {
    ScopedEnvironment variable("QUELT_SECRET_STORE", "keychain");
    fake_security(0);
    // The quote and the backslash in the id test the quoting of the command, and the stale secret
    // must leave the record.
    Json device = {{"collector_id", "c\"0\\42"}, {"secret", "stale"}};
    put_secret(device, "s3\"cret");
    EXPECT_EQ(device, Json({{"collector_id", "c\"0\\42"}, {"secret_store", "keychain"}}));
    // The lone -i makes the tool take its commands from standard input. Arguments can be seen in
    // the process list, so the secret must not be among them.
    EXPECT_EQ(logged("security.args"), "-i\n");
    // Each value stands in double quotes with a backslash before every quote and backslash in it:
    // s3"cret is sent as "s3\"cret". The line feed at the end completes the command.
    EXPECT_EQ(logged("security.input"),
              "add-generic-password -U -s \"quelt\" -a \"c\\\"0\\\\42\" -l \"Quelt device\" -w \"s3\\\"cret\"\n");
}

TEST_F(DeviceSecret, KeychainRefusalsAndValuesThatCannotBeWritten) {
    ScopedEnvironment variable("QUELT_SECRET_STORE", "keychain");
    fake_security(0);
    // The tool reads one command to a line, so a line break inside a value would end the command
    // early and start another.
    Json broken = {{"collector_id", "c\n1"}};
    try {
        put_secret(broken, "s3cret");
        FAIL();
    } catch (const SecretError& error) {
        EXPECT_STREQ(error.what(), "refusing a Keychain value with a line break or NUL in it");
    }
    EXPECT_EQ(logged("security.args"), "") << "the tool did not run";
    // The store is named in the record before the values are checked, so it stays there although
    // nothing was saved.
    EXPECT_EQ(broken["secret_store"], "keychain");

    // The tool's own words go into the error with the blanks around them trimmed and each
    // occurrence of the secret replaced, here two of them.
    fake_security(45, "", "  could not write s3cret, s3cret again  ");
    Json device = record();
    try {
        put_secret(device, "s3cret");
        FAIL();
    } catch (const SecretError& error) {
        EXPECT_STREQ(error.what(),
                     "the macOS Keychain refused to save the device secret (could not write <secret>, <secret> again)");
    }
    // With nothing on the error output, the exit status stands in its place.
    fake_security(45);
    try {
        put_secret(device, "s3cret");
        FAIL();
    } catch (const SecretError& error) {
        EXPECT_STREQ(error.what(), "the macOS Keychain refused to save the device secret (45)");
    }
}

TEST_F(DeviceSecret, KeychainReadsAndDeletes) {
    Json device = {{"collector_id", "c-0042"}, {"secret_store", "keychain"}};
    // Blanks and the line feed around the tool's output are not part of the secret.
    fake_security(0, "  s3cret\n");
    EXPECT_EQ(get_secret(device), "s3cret");
    EXPECT_EQ(logged("security.args"), "find-generic-password\n-s\nquelt\n-a\nc-0042\n-w\n");
    device["secret_store"] = "something else";
    EXPECT_EQ(get_secret(device), "s3cret") << "an unknown store is the Keychain";
    // A failing status counts for more than the output: the text printed here must not be taken
    // for the secret.
    fake_security(44, "s3cret");
    EXPECT_EQ(get_secret(device), std::nullopt);
    fake_security(0, " \n");
    EXPECT_EQ(get_secret(device), std::nullopt);
    fake_security(44);
    // The log still holds the find commands from above; without this the comparison below would
    // see them before the two deletes.
    std::filesystem::remove(folder.path() / "security.args");
    EXPECT_NO_THROW(delete_secret(device));
    EXPECT_NO_THROW(delete_secret(device));
    EXPECT_EQ(logged("security.args"), "delete-generic-password\n-s\nquelt\n-a\nc-0042\n"
                                       "delete-generic-password\n-s\nquelt\n-a\nc-0042\n");
    // Without the tool at all: none, and deleting is silent.
    path_.emplace("PATH", (folder.path() / "nothing").c_str());
    // This PATH leaves out the system folders too, so a real tool on the computer cannot be found
    // instead.
    EXPECT_EQ(get_secret(device), std::nullopt);
    EXPECT_NO_THROW(delete_secret(device));
}

}  // namespace
