#include "quelt_local/base/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "test_support/helpers.h"

namespace {

namespace paths = quelt_local::paths;
namespace fs = std::filesystem;

// Sets environment variables for one test and puts the old values back.
class Environment {
public:
    void set(const char* name, const char* value) {
        remember(name);
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~Environment() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) {
                setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                unsetenv(it->first.c_str());
            }
        }
    }

private:
    void remember(const char* name) {
        const char* value = std::getenv(name);
        saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(PathsNormalize, PosixRules) {
    struct Case {
        const char* in;
        const char* out;
    };
    for (const Case& item : {Case{"", "."}, Case{".", "."}, Case{"./", "."}, Case{"a//b/", "a/b"},
                             Case{"/a/./b/../c", "/a/b/../c"}, Case{"//share/x", "//share/x"},
                             Case{"///x", "/x"}, Case{"/", "/"}, Case{"~/data", "~/data"}, Case{"a/.", "a"}}) {
        EXPECT_EQ(paths::normalize(item.in, false), item.out) << item.in;
    }
}

TEST(PathsNormalize, WindowsRules) {
    struct Case {
        const char* in;
        const char* out;
    };
    for (const Case& item : {Case{"C:/Data/", "C:\\Data"}, Case{"C:\\", "C:\\"}, Case{"C:", "C:"},
                             Case{"~/data", "~\\data"}, Case{"\\\\server\\share\\x\\", "\\\\server\\share\\x"},
                             Case{"a\\\\b\\.\\c", "a\\b\\c"}, Case{"", "."}}) {
        EXPECT_EQ(paths::normalize(item.in, true), item.out) << item.in;
    }
}

TEST(Paths, DataFolderFollowsQueltHome) {
    Environment environment;
    environment.set("HOME", "/home/someone/");
    environment.set("QUELT_HOME", "");
    EXPECT_EQ(paths::home_dir(), "/home/someone");
    EXPECT_EQ(paths::quelt_dir(), "/home/someone/.quelt");
    EXPECT_EQ(paths::default_quelt_dir(), "/home/someone/.quelt");
    EXPECT_EQ(paths::config_file(), "/home/someone/.quelt/local.yaml");

    environment.set("QUELT_HOME", "/srv/quelt//data/");
    EXPECT_EQ(paths::quelt_dir(), "/srv/quelt/data");
    EXPECT_EQ(paths::quelt_home(), fs::path("/srv/quelt/data"));
    EXPECT_EQ(paths::config_file(), "/srv/quelt/data/local.yaml");
    EXPECT_EQ(paths::db_file(), "/srv/quelt/data/local.db");
    EXPECT_EQ(paths::pack_file(), "/srv/quelt/data/pack.json");
    EXPECT_EQ(paths::device_file(), "/srv/quelt/data/device.json");
    EXPECT_EQ(paths::rules_file(), "/srv/quelt/data/rules.json");
    EXPECT_EQ(paths::removed_file(), "/srv/quelt/data/removed");
    EXPECT_EQ(paths::config_path(), fs::path("/srv/quelt/data/local.yaml"));
    EXPECT_EQ(paths::db_path(), fs::path("/srv/quelt/data/local.db"));
    EXPECT_EQ(paths::device_path(), fs::path("/srv/quelt/data/device.json"));
    EXPECT_EQ(paths::pack_path(), fs::path("/srv/quelt/data/pack.json"));
    EXPECT_EQ(paths::state_path(), fs::path("/srv/quelt/data/state.json"));
    EXPECT_EQ(paths::key_path(), fs::path("/srv/quelt/data/objective.key"));
    EXPECT_EQ(paths::backups_dir(), fs::path("/srv/quelt/data/backups"));
    EXPECT_EQ(paths::agent_lock_path(), fs::path("/srv/quelt/data/agent.lock"));
    EXPECT_EQ(paths::agent_pid_path(), fs::path("/srv/quelt/data/agent.pid"));
    EXPECT_EQ(paths::agent_log_path(), fs::path("/srv/quelt/data/agent.log"));

    // Read afresh at every call; never expanded or made absolute.
    environment.set("QUELT_HOME", "~/data");
    EXPECT_EQ(paths::quelt_dir(), "~/data");
    environment.set("QUELT_HOME", "rel/data");
    EXPECT_EQ(paths::config_file(), "rel/data/local.yaml");
    environment.set("QUELT_HOME", ".");
    EXPECT_EQ(paths::config_file(), "local.yaml");
    EXPECT_EQ(paths::state_path(), fs::path("state.json"));
}

TEST(Paths, HomeFallsBackToTheUserDatabase) {
    Environment environment;
    environment.set("HOME", "");
    std::string home = paths::home_dir();
    EXPECT_FALSE(home.empty());
    EXPECT_NE(home, ".");
    EXPECT_EQ(paths::join(".", "x"), "x");
    EXPECT_EQ(paths::join("/", "x"), "/x");
    EXPECT_EQ(paths::join("a", "x"), "a/x");
}

TEST(Paths, NothingIsCreated) {
    test_support::TemporaryFolder folder;
    Environment environment;
    fs::path data = folder.path() / "data";
    environment.set("QUELT_HOME", data.c_str());
    paths::config_file();
    paths::agent_lock_path();
    paths::backups_dir();
    EXPECT_FALSE(fs::exists(data));
}

TEST(PathsHostname, Cleaning) {
    struct Case {
        const char* raw;
        const char* clean;
    };
    for (const Case& item : {Case{"Work-Laptop.local", "work-laptop"}, Case{"MYHOST.LOCAL", "myhost"},
                             Case{"my host!", "my-host-"}, Case{".local", "localhost"}, Case{"", "localhost"},
                             Case{"  box_1.example.org \n", "box_1.example.org"}, Case{"ÄRZTE-PC", "ärzte-pc"},
                             Case{"a.local.local", "a.local"}, Case{"東京-٣", "東京-٣"}, Case{"x\u200by", "x-y"}}) {
        EXPECT_EQ(paths::clean_hostname(item.raw), item.clean) << item.raw;
    }
}

TEST(PathsHostname, RememberedForTheProcess) {
    std::string first = paths::hostname();
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(paths::hostname(), first);
}

TEST(PathsHostname, MacPreferencesXml) {
    test_support::TemporaryFolder folder;
    fs::path prefs = folder.path() / "preferences.plist";
    test_support::write_file(prefs,
                             "<dict><key>LocalHostName</key><integer>1</integer>"
                             "<key>LocalHostName</key>\n\t<string>Ada&apos;s-Mac</string></dict>");
    EXPECT_EQ(paths::mac_local_hostname(prefs), "Ada&apos;s-Mac");
    test_support::write_file(prefs, "<key>LocalHostName</key><string></string>");
    EXPECT_EQ(paths::mac_local_hostname(prefs), "");
    EXPECT_EQ(paths::mac_local_hostname(folder.path() / "missing.plist"), "");
}

// A binary property list: {"System": {"Network": {"HostNames": {"LocalHostName": "Ada-Mac"}}}}.
std::string binary_plist(bool with_name) {
    std::string body = "bplist00";
    std::vector<std::size_t> offsets;
    auto ascii = [&](const std::string& text) {
        offsets.push_back(body.size());
        body += static_cast<char>(0x50 | text.size());
        body += text;
    };
    auto dictionary = [&](int key, int value) {
        offsets.push_back(body.size());
        body += static_cast<char>(0xd1);
        body += static_cast<char>(key);
        body += static_cast<char>(value);
    };
    // Objects: 0 top dict, 1 "System", 2 dict, 3 "Network", 4 dict, 5 "HostNames", 6 dict,
    // 7 "LocalHostName" (or another key), 8 "Ada-Mac".
    dictionary(1, 2);
    ascii("System");
    dictionary(3, 4);
    ascii("Network");
    dictionary(5, 6);
    ascii("HostNames");
    dictionary(7, 8);
    ascii(with_name ? "LocalHostName" : "ComputerName");
    ascii("Ada-Mac");
    std::size_t table = body.size();
    for (std::size_t offset : offsets) body += static_cast<char>(offset);
    std::string trailer(32, '\0');
    trailer[6] = 1;   // offset size
    trailer[7] = 1;   // reference size
    trailer[15] = static_cast<char>(offsets.size());
    trailer[23] = 0;  // top object
    trailer[31] = static_cast<char>(table);
    return body + trailer;
}

TEST(PathsHostname, MacPreferencesBinary) {
    test_support::TemporaryFolder folder;
    fs::path prefs = folder.path() / "preferences.plist";
    test_support::write_file(prefs, binary_plist(true));
    EXPECT_EQ(paths::mac_local_hostname(prefs), "Ada-Mac");
    test_support::write_file(prefs, binary_plist(false));
    EXPECT_EQ(paths::mac_local_hostname(prefs), "");
    test_support::write_file(prefs, "bplist00 broken");
    EXPECT_EQ(paths::mac_local_hostname(prefs), "");
}

TEST(Paths, Platform) { EXPECT_EQ(paths::sys_platform(), "linux"); }

}  // namespace
