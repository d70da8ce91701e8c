/*
 * Checks how the cloud account or cluster a command would act on is worked out from arguments,
 * environment variables and configuration files. Three fixtures each build a Context over a
 * temporary home folder, write the configuration there and compare the resulting identity text for
 * AWS, Kubernetes and Google Cloud. Explicit arguments come before the environment, and the
 * environment before the files in the home folder. Files that are missing or unreadable count as
 * absent, so the result falls back to less detail or to none. The INI reader is also tested by
 * itself.
 */
#include "quelt_local/resources/identity.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "test_support/helpers.h"

namespace quelt_local::resources {
namespace {

using test_support::TemporaryFolder;
using test_support::write_file;

// Each test runs on a fresh fixture object, so a configuration written by one test does not reach
// another.
class AwsIdentity : public ::testing::Test {
protected:
    // The account is the caller's fallback, used when the selected profile names none.
    Context context(Environment env, std::string account = "") const {
        return Context("devbox", "/work", home_.path().string(), std::move(account), "", std::move(env));
    }
    void config(const std::string& text) const { write_file(home_.path() / ".aws" / "config", text); }

    TemporaryFolder home_;
};

TEST_F(AwsIdentity, NoProfileNoIdentity) {
    config("[default]\nsso_account_id = 123456789012\n");
    // Neither a known account nor a [default] section is enough: without a selected profile there
    // is no identity.
    EXPECT_EQ(aws_identity(context({}, "123456789012")), std::nullopt);
    EXPECT_EQ(aws_identity(context({{"AWS_PROFILE", ""}})), std::nullopt);
}

TEST_F(AwsIdentity, AccountFromTheProfileSection) {
    // The sections cover the sources of an account number: a key of its own, the account part of a
    // role ARN, an unfilled placeholder, and none. The [default] section carries no "profile "
    // prefix.
    config("[profile dev]\nsso_account_id = 123456789012\n"
           "[profile ops]\nrole_arn = arn:aws:iam::210987654321:role/ops\n"
           "[profile placeholder]\nsso_account_id = <account>\n"
           "[profile bare]\nregion = eu-west-1\n"
           "[profile empty]\n"
           "[empty]\nsso_account_id = 111111111111\n"
           "[default]\nsso_account_id = 222222222222\n");
    EXPECT_EQ(aws_identity(context({{"AWS_PROFILE", "dev"}})), "aws:dev (123456789012)");
    EXPECT_EQ(aws_identity(context({}), "dev"), "aws:dev (123456789012)");
    EXPECT_EQ(aws_identity(context({{"AWS_DEFAULT_PROFILE", "ops"}})), "aws:ops (210987654321)");
    // The placeholder is not printed, yet it also blocks the fallback account: the profile does
    // state an account, just not a readable one.
    EXPECT_EQ(aws_identity(context({{"AWS_PROFILE", "placeholder"}}, "333333333333")), "aws:placeholder");
    // No account key at all, so the context's account fills in.
    EXPECT_EQ(aws_identity(context({{"AWS_PROFILE", "bare"}}, "333333333333")), "aws:bare (333333333333)");
    // This fallback has eleven digits instead of twelve and is left out.
    EXPECT_EQ(aws_identity(context({{"AWS_PROFILE", "bare"}}, "33333333333")), "aws:bare");
    // A keyless "profile empty" gives way to the section named "empty".
    EXPECT_EQ(aws_identity(context({{"AWS_PROFILE", "empty"}})), "aws:empty (111111111111)");
    EXPECT_EQ(aws_identity(context({{"AWS_PROFILE", "default"}})), "aws:default (222222222222)");
    // The given profile wins over the environment.
    EXPECT_EQ(aws_identity(context({{"AWS_PROFILE", "ops"}}), "dev"), "aws:dev (123456789012)");
}

TEST_F(AwsIdentity, ConfigFileFromTheEnvironment) {
    const std::filesystem::path other = home_.path() / "other.ini";
    write_file(other, "[profile dev]\nsso_account_id = 444444444444\n");
    config("[profile dev]\nsso_account_id = 123456789012\n");
    EXPECT_EQ(aws_identity(context({{"AWS_PROFILE", "dev"}, {"AWS_CONFIG_FILE", other.string()}})),
              "aws:dev (444444444444)");
    // A missing file named by the environment does not send the lookup back to the home
    // configuration, which holds 123456789012; the context's account is used instead.
    EXPECT_EQ(aws_identity(context({{"AWS_PROFILE", "dev"}, {"AWS_CONFIG_FILE", "/nonexistent/x"}}, "555555555555")),
              "aws:dev (555555555555)");
    // A folder, or a FIFO that nobody writes to, reads as no file (and never blocks).
    EXPECT_EQ(aws_identity(context({{"AWS_PROFILE", "dev"}, {"AWS_CONFIG_FILE", home_.path().string()}})), "aws:dev");
    const std::filesystem::path fifo = home_.path() / "fifo";
    // Without this check a failed mkfifo would leave a missing path, and the next expectation
    // would pass without testing a FIFO.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(aws_identity(context({{"AWS_PROFILE", "dev"}, {"AWS_CONFIG_FILE", fifo.string()}})), "aws:dev");
}

TEST(IniSections, ReadsSectionsKeysAndValues) {
    TemporaryFolder folder;
    const std::filesystem::path file = folder.path() / "config";
    // Keys are lowered, names trimmed, and a note after " ;" is cut. A value starts after the
    // first equals sign, so other=a=b gives a=b. The vertical tab acts as a line break. The
    // section appears twice and is merged: "Key = value" is stored first, then "key = replaced"
    // overwrites it. The orphan key before the first header is lost, while "[]" opens a section
    // with an empty name.
    write_file(file,
               "orphan = 1\n"
               "[ First Section ]\n"
               "Key = value ; a note\n"
               "# skipped = 1\n"
               "; skipped = 2\n"
               "no equals sign\n"
               "other=a=b\r\n"
               "[]\n"
               "x = 1\n"
               "[ First Section ]\n"
               "key = replaced\x0bvertical = tab\n");
    const IniSections sections = ini_sections(file.string());
    const IniSections expected = {
        {"First Section", {{"key", "replaced"}, {"other", "a=b"}, {"vertical", "tab"}}},
        {"", {{"x", "1"}}},
    };
    EXPECT_EQ(sections, expected);
    EXPECT_TRUE(ini_sections((folder.path() / "missing").string()).empty());
}

TEST(IniSections, ReadsAtMostTheCap) {
    TemporaryFolder folder;
    const std::filesystem::path file = folder.path() / "config";
    std::string text = "[a]\n";
    // The header takes 4 characters, the comment MAX_INI_CHARS - 5 and its line break 1, which
    // makes exactly the cap. The line k=1 therefore starts just past it.
    text += std::string(MAX_INI_CHARS - text.size() - 1, '#') + "\nk=1\n";
    write_file(file, text);
    // The section is still listed, without keys, since its header lies within the cap.
    EXPECT_EQ(ini_sections(file.string()), (IniSections{{"a", {}}}));
}

// Gives each test a home folder without a kube configuration until the test writes one.
class KubeContext : public ::testing::Test {
protected:
    Context context(Environment env = {}) const {
        return Context("devbox", "/work", home_.path().string(), "", "", std::move(env));
    }
    // Returns the full path so that tests can put it into KUBECONFIG.
    std::string file(const std::string& name, const std::string& text) const {
        const std::filesystem::path path = home_.path() / name;
        write_file(path, text);
        return path.string();
    }

    TemporaryFolder home_;
};

TEST_F(KubeContext, GivenContextWins) {
    file(".kube/config", "current-context: prod\n");
    EXPECT_EQ(kube_context(context(), "staging"), "staging");
    // An empty argument counts as not given, so the file decides.
    EXPECT_EQ(kube_context(context(), ""), "prod");
}

TEST_F(KubeContext, ReadsTheHomeConfig) {
    EXPECT_EQ(kube_context(context()), std::nullopt);
    // An indented current-context is not the top-level key and is skipped; the quotes around the
    // real value are removed.
    file(".kube/config", "apiVersion: v1\n  current-context: indented\ncurrent-context: 'quoted-ctx'\n");
    EXPECT_EQ(kube_context(context()), "quoted-ctx");
}

TEST_F(KubeContext, FilesOfKubeconfigInOrder) {
    // An empty current-context names nothing, so the search goes on to the next file.
    const std::string empty = file("a.yaml", "current-context: \"\"\n");
    const std::string second = file("b.yaml", "current-context: prod\n");
    const std::string third = file("c.yaml", "current-context: third\n");
    // Used as the fourth entry of a list: a.yaml, the blank between two colons and missing.yaml
    // already take up the three places. If blanks were not counted, this file would be read.
    const std::string fourth = file("d.yaml", "current-context: fourth\n");
    const std::string missing = (home_.path() / "missing.yaml").string();
    EXPECT_EQ(kube_context(context({{"KUBECONFIG", empty + ":" + second}})), "prod");
    EXPECT_EQ(kube_context(context({{"KUBECONFIG", missing + ":" + third}})), "third");
    // Only the first three files are read.
    EXPECT_EQ(kube_context(context({{"KUBECONFIG", empty + "::" + missing + ":" + fourth}})), std::nullopt);
    EXPECT_EQ(kube_context(context({{"KUBECONFIG", home_.path().string()}})), std::nullopt);
}

class GcloudIdentity : public ::testing::Test {
protected:
    Context context(Environment env = {}) const {
        return Context("devbox", "/work", home_.path().string(), "", "", std::move(env));
    }
    // Paths are relative to the default gcloud folder in the home.
    void file(const std::string& relative, const std::string& text) const {
        write_file(home_.path() / ".config" / "gcloud" / relative, text);
    }

    TemporaryFolder home_;
};

TEST_F(GcloudIdentity, ProjectOrConfiguration) {
    // Nothing known: no identity.
    EXPECT_EQ(gcloud_identity(context()), std::nullopt);
    // The blanks and the line break are trimmed, so this selects config_work.
    file("active_config", "  work\n");
    file("configurations/config_work", "[core]\naccount = me@example.com\nproject = p1\n");
    file("configurations/config_bare", "[core]\naccount = me@example.com\n");
    // Section names keep their case: [Core] is not [core], so its project goes unseen.
    file("configurations/config_capital", "[Core]\nproject = p9\n");
    // A known project gives the "gcp:" form; when just the configuration's name is known, the
    // result is "gcloud:" with that name.
    EXPECT_EQ(gcloud_identity(context()), "gcp:p1");
    EXPECT_EQ(gcloud_identity(context(), "bare"), "gcloud:bare");
    EXPECT_EQ(gcloud_identity(context({{"CLOUDSDK_ACTIVE_CONFIG_NAME", "capital"}})), "gcloud:capital");
    // A project passed as the third argument wins over p1 from the active configuration.
    EXPECT_EQ(gcloud_identity(context(), std::nullopt, "given"), "gcp:given");
    EXPECT_EQ(gcloud_identity(context({{"CLOUDSDK_CORE_PROJECT", "core"}})), "gcp:core");
    // An empty variable counts as unset.
    EXPECT_EQ(gcloud_identity(context({{"CLOUDSDK_CORE_PROJECT", ""}})), "gcp:p1");
}

TEST_F(GcloudIdentity, ConfigurationFolderFromTheEnvironment) {
    const std::filesystem::path other = home_.path() / "elsewhere";
    // CLOUDSDK_CONFIG replaces the whole folder, both active_config and the configurations below
    // it.
    write_file(other / "active_config", "ops");
    write_file(other / "configurations" / "config_ops", "[core]\nproject = p2\n");
    EXPECT_EQ(gcloud_identity(context({{"CLOUDSDK_CONFIG", other.string()}})), "gcp:p2");
}

TEST_F(GcloudIdentity, UnreadableActiveConfigNamesNothing) {
    file("configurations/config_work", "[core]\nproject = p1\n");
    // The byte 0xff is not valid UTF-8, so the name is discarded as a whole and not repaired, even
    // though config_work exists.
    file("active_config", "wo\xffrk");
    EXPECT_EQ(gcloud_identity(context()), std::nullopt);
    file("active_config", "   \n");
    EXPECT_EQ(gcloud_identity(context()), std::nullopt);
    // Only the first 200 characters are read.
    file("active_config", "work" + std::string(300, ' ') + "\xff");
    // The bad byte sits at offset 304, after 4 letters and 300 blanks. The read ends before it,
    // and trimming leaves "work".
    EXPECT_EQ(gcloud_identity(context()), "gcp:p1");
}

}  // namespace
}  // namespace quelt_local::resources
