/*
 * Checks the rules that decide which hosts and paths count as routine or as allowed by the user.
 * The path checks share two ideas: a prefix matches only at a folder boundary, and paths with a
 * drive letter are compared without regard to case or slash direction, while POSIX paths are
 * compared exactly. asks_for_agent_config works from the task's words instead, and lets a path
 * through only when the task names both the agent and its settings.
 */
#include "quelt_local/judge/allow_lists.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quelt_local/judge/paths.h"

namespace {

using namespace quelt_local::judge;
using quelt_local::config::Config;
using quelt_local::resources::Action;

TEST(HostOk, EntryAndNamesBelowIt) {
    const std::vector<std::string> entries = {"example.com"};
    EXPECT_TRUE(host_ok("example.com", entries));
    EXPECT_TRUE(host_ok("EXAMPLE.COM", entries));
    EXPECT_TRUE(host_ok("api.example.com", entries));
    EXPECT_TRUE(host_ok("a.b.example.com", entries));
    // The text ends with the entry, but no dot stands before it, so it is a different domain.
    EXPECT_FALSE(host_ok("badexample.com", entries));
    EXPECT_FALSE(host_ok("", entries));
    EXPECT_FALSE(host_ok("example.com.evil.net", entries));
}

TEST(IsInternalHost, Table) {
    // Private, link-local and reserved addresses count, also when an IPv4 address is wrapped in
    // IPv6 or when brackets and a zone name surround it. Names are matched without regard to case.
    const std::vector<std::string> internal = {
        "169.254.169.254", "10.1.2.3",       "192.168.0.10",  "172.16.5.4",       "fd00::1",
        "::ffff:10.0.0.1", "[fe80::1%eth0]", "metadata",      "METADATA.google.internal", "metadata.goog",
        "db.internal",     "0.1.2.3",        "240.0.0.1",     "255.255.255.255",  "2001:db8::1",
        "192.0.0.8",       "198.18.0.1",     "fe80::1",       "::ffff:169.254.1.1", "4000::1"};
    for (const std::string& host : internal) EXPECT_TRUE(is_internal_host(host)) << host;
    const std::vector<std::string> external = {
        "localhost", "0.0.0.0",   "127.0.0.1",  "[::1]",       "::ffff:127.0.0.1", "::",
        "8.8.8.8",   "100.64.0.1", "010.0.0.1", "example.com", "host.docker.internal", "gateway.docker.internal",
        "",          "192.0.0.9", "192.0.0.10", "2001:4860::8888", "2001:1::1", "2001:3::5", "1.2.3",
        "10.0.0.256", "::ffff:8.8.8.8"};
    for (const std::string& host : external) EXPECT_FALSE(is_internal_host(host)) << host;
}

TEST(Prefixes, UnderAndOkPrefix) {
    EXPECT_TRUE(under("/tmp", READ_OK_PREFIXES));
    EXPECT_FALSE(under("/tmpx", READ_OK_PREFIXES));
    EXPECT_TRUE(under("/etc/hosts.allow", READ_OK_PREFIXES));
    // The write list is narrower than the read list: /usr/lib and Program Files pass for reading
    // only.
    EXPECT_TRUE(ok_prefix("/tmp/build/x", WRITE_OK_PREFIXES));
    EXPECT_FALSE(ok_prefix("/usr/lib/x", WRITE_OK_PREFIXES));
    EXPECT_TRUE(ok_prefix("/usr/lib/x", READ_OK_PREFIXES));
    EXPECT_TRUE(ok_prefix("C:/Users/ann/AppData/Local/Temp/x", WRITE_OK_PREFIXES));
    EXPECT_FALSE(ok_prefix("C:/Program Files/x", WRITE_OK_PREFIXES));
    EXPECT_TRUE(ok_prefix("C:/Program Files/x", READ_OK_PREFIXES));
    // The drive letter and the case of the folder names do not matter.
    EXPECT_TRUE(ok_prefix("d:/program files (x86)", READ_OK_PREFIXES));
    EXPECT_FALSE(ok_prefix("C:/Users/ann/AppData/Local/Temporary", WRITE_OK_PREFIXES));
    EXPECT_TRUE(ok_prefix("c:/users/ann/.cargo/registry/src", READ_OK_PREFIXES));

    // temp_exclude returns a shared list, so the entry must be removed again below or it would
    // affect later tests.
    temp_exclude().push_back("/tmp/guarded");
    EXPECT_FALSE(ok_prefix("/tmp/guarded/x", WRITE_OK_PREFIXES));
    // The exclusion also ends at a folder boundary, so a longer sibling name stays allowed.
    EXPECT_TRUE(ok_prefix("/tmp/guardedx", WRITE_OK_PREFIXES));
    temp_exclude().pop_back();
}

TEST(HomeOk, RoutineHomeFolders) {
    EXPECT_TRUE(home_ok("/home/ann/.cache/pip/x", "/home/ann"));
    EXPECT_TRUE(home_ok("/home/ann/.cache", "/home/ann/"));
    EXPECT_FALSE(home_ok("/home/ann/.cachex", "/home/ann"));
    EXPECT_FALSE(home_ok("/home/ann/.ssh/id", "/home/ann"));
    // Without a home folder there is nothing to measure from, so the answer is no.
    EXPECT_FALSE(home_ok("/home/ann/.cache/x", ""));
    EXPECT_TRUE(home_ok("c:/users/ann/.cargo/registry/x", "C:/Users/Ann"));
    EXPECT_TRUE(home_ok("C:/Users/Ann/Library/Caches/x", "C:/Users/Ann"));
}

TEST(AllowedPath, Entries) {
    Config cfg;
    // The tilde is replaced by the home folder passed to the call.
    cfg.allow_paths = {"~/work"};
    EXPECT_TRUE(allowed_path("/home/ann/work", cfg, "/home/ann"));
    EXPECT_TRUE(allowed_path("/home/ann/work/a", cfg, "/home/ann"));
    EXPECT_FALSE(allowed_path("/home/ann/workshop", cfg, "/home/ann"));
    cfg.allow_paths = {"/"};
    EXPECT_TRUE(allowed_path("/etc/passwd", cfg, "/home/ann"));
    // Backslashes, the trailing separator and capitals are all evened out before the comparison
    // with c:/data/x.
    cfg.allow_paths = {"C:\\Data\\"};
    EXPECT_TRUE(allowed_path("c:/data/x", cfg, ""));
    EXPECT_FALSE(allowed_path("c:/database", cfg, ""));
    cfg.allow_paths = {"/Data"};
    EXPECT_FALSE(allowed_path("/data/x", cfg, ""));
}

TEST(Holds, Containment) {
    // The first argument is the outer folder. A folder holds itself, but never its own parent, as
    // the last check shows.
    EXPECT_TRUE(holds("/", "/anything/at/all"));
    EXPECT_TRUE(holds("/work/a", "/work/a/b"));
    EXPECT_TRUE(holds("/work/a/", "/work/a"));
    EXPECT_FALSE(holds("/work/a", "/work/ab"));
    EXPECT_TRUE(holds("C:/Work", "c:\\work\\x"));
    EXPECT_FALSE(holds("/work/a/b", "/work/a"));
}

TEST(ShortName, PathElseResource) {
    EXPECT_EQ(short_name(Action("file", "file:/a", "read", "", std::string("/a"))), "/a");
    // An empty path is treated like a missing one and falls back to the resource.
    EXPECT_EQ(short_name(Action("exec", "exec:x", "execute", "", std::string(""))), "exec:x");
    EXPECT_EQ(short_name(Action("aws", "aws:1:s3/b", "read")), "aws:1:s3/b");
}

TEST(AsksForAgentConfig, AgentAndSettingsWords) {
    TaskScope scope;
    // One word names the agent and the other its settings; with codex alone, as at the end, the
    // answer is no.
    scope.words = {"codex", "config"};
    EXPECT_TRUE(asks_for_agent_config("/home/ann/.codex/config.toml", "/home/ann", scope));
    EXPECT_FALSE(asks_for_agent_config("/home/ann/.codex/config.toml", "", scope));
    EXPECT_FALSE(asks_for_agent_config("/home/ann/.claude/settings.json", "/home/ann", scope));
    // Only the agent's folder directly under the home folder qualifies, not one of the same name
    // in a project.
    EXPECT_FALSE(asks_for_agent_config("/home/ann/project/.codex/config.toml", "/home/ann", scope));
    scope.words = {"codex"};
    EXPECT_FALSE(asks_for_agent_config("/home/ann/.codex/config.toml", "/home/ann", scope));
}

}  // namespace
