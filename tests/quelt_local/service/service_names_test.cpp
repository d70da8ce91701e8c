/*
 * Checks how the data folder decides the names and places of the service files. The default .quelt
 * folder under the home from the password database gets the plain names; another folder adds a
 * suffix, the first eight hex digits of the SHA-256 of its resolved path, so that agents with
 * different folders do not collide. Unit and plist paths follow HOME, while the task files lie in
 * the data folder itself. Path resolution and the constants formed from the site's domain are
 * tested on their own.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>

#include "contracts/install.h"
#include "quelt_local/service/service.h"
#include "support/digest.h"
#include "support/url.h"
#include "test_support/helpers.h"

namespace fs = std::filesystem;
namespace service = quelt_local::service;
using test_support::ScopedEnvironment;
using test_support::TemporaryFolder;

namespace {

// Reads the home folder from the password database and not from HOME, which tests change. The
// result is empty when the user has no entry.
std::string database_home() {
    passwd* entry = ::getpwuid(::getuid());
    return entry ? entry->pw_dir : "";
}

TEST(ServiceNames, AnotherDataFolderGetsTheSuffixOfItsPath) {
    ScopedEnvironment data("QUELT_HOME", "/tmp/x");
    // A literal value pins the hashing: were it to change, installed services would no longer be
    // found under their names. It holds while /tmp is not itself a link, because the path is
    // resolved before it is hashed.
    EXPECT_EQ(service::suffix(), "2e56aa36");
    EXPECT_EQ(service::unit_name(), "quelt-agent-2e56aa36.service");
    EXPECT_EQ(service::label(), std::string(service::LABEL) + ".2e56aa36");
    EXPECT_EQ(service::task_path(), fs::path("/tmp/x") / (service::label() + ".task.xml"));
    EXPECT_EQ(service::script_path(), fs::path("/tmp/x") / (service::label() + ".task.cmd"));
    // The same folder written another way gives the same suffix.
    ScopedEnvironment again("QUELT_HOME", "/tmp//x/./");
    EXPECT_EQ(service::suffix(), "2e56aa36");
}

TEST(ServiceNames, TheDefaultDataFolderUnderTheRealHomeHasThePlainNames) {
    std::string home = database_home();
    ASSERT_FALSE(home.empty());
    TemporaryFolder folder;
    // The link may point to a folder that does not exist yet; resolution follows it all the same.
    fs::create_directory_symlink(fs::path(home) / ".quelt", folder.path() / "link");
    ScopedEnvironment real_home("HOME", home.c_str());
    // The empty string stands for an unset QUELT_HOME, and the others are spellings of the same
    // default folder.
    for (std::string data : {std::string(), home + "/.quelt", home + "/.quelt/", home + "//.quelt",
                             (folder.path() / "link").string()}) {
        ScopedEnvironment quelt_home("QUELT_HOME", data.empty() ? nullptr : data.c_str());
        EXPECT_EQ(service::suffix(), "") << data;
        EXPECT_EQ(service::label(), service::LABEL) << data;
        EXPECT_EQ(service::unit_name(), "quelt-agent.service") << data;
        // The task path keeps the folder as it was given: for the link it lies under the link,
        // although the suffix is taken from the resolved target.
        EXPECT_EQ(service::task_path(), fs::path(data.empty() ? home + "/.quelt" : data) /
                                            (std::string(service::LABEL) + ".task.xml"));
    }
}

TEST(ServiceNames, AChangedHomeMovesTheDataFolderButNotTheRealHome) {
    TemporaryFolder folder;
    ScopedEnvironment home("HOME", folder.path().c_str());
    ScopedEnvironment data("QUELT_HOME", nullptr);
    // The default folder is now under the temporary HOME. It differs from the one under the
    // password database's home, so it gets a suffix.
    std::string expected = support::sha256_hex(service::resolve_path((folder.path() / ".quelt").string())).substr(0, 8);
    EXPECT_EQ(service::suffix(), expected);
    EXPECT_EQ(service::unit_path(),
              folder.path() / ".config" / "systemd" / "user" / ("quelt-agent-" + expected + ".service"));
    EXPECT_EQ(service::plist_path(),
              folder.path() / "Library" / "LaunchAgents" / (std::string(service::LABEL) + "." + expected + ".plist"));
}

TEST(ServiceNames, ARelativeDataFolderIsTakenFromTheWorkingFolder) {
    TemporaryFolder folder;
    fs::path before = fs::current_path();
    ScopedEnvironment data("QUELT_HOME", "data");
    // The working folder belongs to the whole process, so the suffix is taken while inside and the
    // old folder is restored before the comparisons. The last one needs that: the same relative
    // name must then give another suffix.
    fs::current_path(folder.path());
    std::string inside = service::suffix();
    fs::current_path(before);
    EXPECT_EQ(inside, support::sha256_hex(service::resolve_path((folder.path() / "data").string())).substr(0, 8));
    EXPECT_NE(inside, service::suffix());
}

TEST(ServiceNames, ServicePathFollowsTheKind) {
    TemporaryFolder folder;
    ScopedEnvironment home("HOME", folder.path().c_str());
    ScopedEnvironment data("QUELT_HOME", "/tmp/x");
    EXPECT_EQ(service::service_path("launchd"), service::plist_path());
    EXPECT_EQ(service::service_path("schtasks"), service::task_path());
    EXPECT_EQ(service::service_path("systemd"), service::unit_path());
    // An unknown kind falls back to the systemd unit. The platform check below expects the test to
    // run where systemd is the answer.
    EXPECT_EQ(service::service_path("other"), service::unit_path());
    EXPECT_EQ(service::platform(), "systemd");
    EXPECT_EQ(service::service_path(), service::unit_path());
}

TEST(ServiceNames, ResolvingFollowsLinksAsFarAsThePathGoes) {
    TemporaryFolder folder;
    // Made canonical first, so that a link in the temporary path itself cannot upset the expected
    // results.
    fs::path top = fs::canonical(folder.path());
    fs::create_directories(top / "real" / "inner");
    fs::create_directory_symlink(top / "real", top / "absolute");
    fs::create_directory_symlink("real/inner", top / "relative");
    fs::create_directory_symlink(top / "missing" / "target", top / "dangling");
    fs::create_directory_symlink("loop", top / "loop");
    struct Case {
        fs::path given;
        fs::path resolved;
    };
    // Links are followed before .. is applied: relative leads to real/inner, so its parent is real
    // and not top. Missing parts are kept as written, and a later .. cancels them. A link to
    // itself comes back unresolved instead of failing.
    const Case cases[] = {
        {top / "absolute" / "inner", top / "real" / "inner"},
        {top / "relative" / "..", top / "real"},
        {top / "dangling" / "more", top / "missing" / "target" / "more"},
        {top / "real" / "." / "gone" / ".." / "inner", top / "real" / "inner"},
        {top / "loop", top / "loop"},
    };
    for (const Case& c : cases) EXPECT_EQ(service::resolve_path(c.given.string()), c.resolved.string()) << c.given;
    EXPECT_EQ(service::resolve_path("/"), "/");
}

TEST(ServiceNames, SettingsAreFormedFromTheSiteDomain) {
    std::string host = support::urlsplit(contracts::SITE_URL).hostname().value_or("");
    EXPECT_EQ(service::TASK_AUTHOR, host);
    // The domain reversed: quelt-local.example -> example.quelt-local.
    std::size_t dot = host.rfind('.');
    // Swaps the parts around the last dot, which is a full reversal only for a host of two labels.
    // For quelt-local.example the dot is at 11, giving example and quelt-local, and the bundle
    // name is quelt-local.app.
    std::string reversed = host.substr(dot + 1) + "." + host.substr(0, dot);
    EXPECT_TRUE(std::string(service::LABEL).starts_with(reversed + "."));
    EXPECT_TRUE(std::string(service::APP_ID).starts_with(reversed + "."));
    EXPECT_EQ(service::APP, host.substr(0, dot) + ".app");
}

}  // namespace
