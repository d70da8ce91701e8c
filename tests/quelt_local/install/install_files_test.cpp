// The agents' files on disk: the JSON text form, following links, replacing a
// file in one step, backups, the install state, and the strict reader's
// refusal of integers it could not write back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "quelt_local/install/install.h"
#include "support/json.h"
#include "install_fixture.h"
#include "test_support/helpers.h"

namespace {

using namespace quelt_local::install;
using support::Json;
namespace fs = std::filesystem;

// stat follows links, so for a link this is the mode of its target. The mask drops the file type
// bits and keeps the permissions with setuid, setgid and sticky. A failed stat is reported and
// returns 0, because status starts zeroed.
unsigned mode_of(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// Files in `folder` whose name ends in `suffix`.
std::vector<std::string> names_ending(const fs::path& folder, const std::string& suffix) {
    std::vector<std::string> found;
    for (const auto& item : fs::directory_iterator(folder)) {
        const std::string name = item.path().filename().string();
        // The length test must come first: name.size() - suffix.size() is unsigned and would wrap
        // around for a name shorter than the suffix.
        if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            found.push_back(name);
        }
    }
    return found;
}

using install_test::Homes;

TEST(InstallFiles, JsonTextForm) {
    // The members are deliberately not in alphabetical order, so the expected text also pins that
    // order is kept. The letter é becomes one escape, while the emoji lies above U+FFFF and needs
    // a surrogate pair. 1e5 is read as a floating-point number and keeps a fraction when written,
    // 100000.0, whereas 12 stays an integer.
    Json document = support::parse_json(R"({"b": {}, "a": [], "e": "é😀\t", "n": 1e5, "x": 0.1, "i": 12, "l": [1, null]})");
    EXPECT_EQ(json_text(document),
              "{\n  \"b\": {},\n  \"a\": [],\n  \"e\": \"\\u00e9\\ud83d\\ude00\\t\",\n  \"n\": 100000.0,\n"
              "  \"x\": 0.1,\n  \"i\": 12,\n  \"l\": [\n    1,\n    null\n  ]\n}\n");
}

TEST(InstallFiles, ReaderRefusesIntegersBeyondSixtyFourBits) {
    Homes homes;
    const fs::path file = homes.home / "settings.json";
    // The number has 30 digits, while the largest unsigned 64-bit value has 20. It starts after
    // the six characters {"n": and a space, hence char 6, counted from 0, and column 7, counted
    // from 1.
    test_support::write_file(file, "{\"n\": 123456789012345678901234567890}");
    try {
        read_config(file.string());
        // Reached only when read_config accepts the number; without this line the test would pass
        // with no exception thrown.
        ADD_FAILURE();
    } catch (const ConfigFileError& error) {
        EXPECT_EQ(std::string(error.what()), file.string() +
                                                 " is not valid JSON (Integer does not fit in 64 bits: line 1 "
                                                 "column 7 (char 6)); left untouched");
    }
    // The two extremes that still fit: 2^64 - 1 as unsigned and -2^63 as signed. Both must come
    // back digit for digit, which a detour through double would not give.
    test_support::write_file(file, "{\"n\": 18446744073709551615, \"m\": -9223372036854775808}");
    EXPECT_EQ(json_text(read_config(file.string()).first),
              "{\n  \"n\": 18446744073709551615,\n  \"m\": -9223372036854775808\n}\n");
}

TEST(InstallFiles, ResolvedFollowsLinksAsFarAsThePathExists) {
    Homes homes;
    const fs::path real = homes.folder.path() / "real";
    fs::create_directories(real / "sub");
    fs::create_symlink(real, homes.home / "link");
    // A relative link target counts from the folder that holds the link, so this one means
    // real/sub/target.json, even when it is reached through home/link.
    fs::create_symlink("sub/target.json", real / "relative");
    fs::create_symlink(real / "gone.json", homes.home / "dangling");
    // A link to itself has no end to follow; the last case below expects the path of the link
    // itself instead of an error or an endless loop.
    fs::create_symlink(homes.home / "loop", homes.home / "loop");
    // The temporary folder may itself lie behind a link, as it does on some systems, so the
    // expected paths start from its resolved form.
    const std::string base = resolved(homes.folder.path().string());
    // Two cases show how ".." is taken. In link/missing/../sub the missing part does not exist and
    // is simply cancelled, giving real/sub. In link/../home the link is followed first, so ".."
    // leaves real and lands in the folder above it, not in home.
    const std::pair<fs::path, std::string> cases[] = {
        {homes.home / "link" / "sub" / "x.json", base + "/real/sub/x.json"},
        {homes.home / "link" / "missing" / ".." / "sub", base + "/real/sub"},
        {homes.home / "link" / "relative", base + "/real/sub/target.json"},
        {homes.home / "dangling", base + "/real/gone.json"},
        {homes.home / "link" / ".." / "home" / "." / "new" / "f.json", base + "/home/new/f.json"},
        {homes.home / "loop", base + "/home/loop"},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(resolved(path.string()), expected) << path;
}

TEST(InstallFiles, WriteKeepsModeMakesNewFilesPrivateAndFollowsTheResolvedLink) {
    Homes homes;
    const fs::path existing = homes.home / "a.json";
    test_support::write_file(existing, "{}\n");
    fs::permissions(existing, fs::perms(0640));
    // The first argument is the text the file held before. It decides the ending: "{}\n" ends in a
    // newline and so does the result, while "{}" further down gives a result without one.
    replace_config(existing.string(), config_bytes("{}\n", Json{{"k", 1}}));
    EXPECT_EQ(test_support::read_file(existing), "{\n  \"k\": 1\n}\n");
    EXPECT_EQ(mode_of(existing), 0640u);

    // Neither deep nor er exists, so replace_config has to create the missing parent folders too.
    const fs::path fresh = homes.home / "deep" / "er" / "b.json";
    // With no earlier text to go by, the result ends in a newline.
    replace_config(fresh.string(), config_bytes("", Json::object()));
    EXPECT_EQ(test_support::read_file(fresh), "{}\n");
    EXPECT_EQ(mode_of(fresh), 0600u);

    // A link is replaced through its resolved target and stays a link.
    const fs::path target = homes.folder.path() / "dotfiles" / "settings.json";
    fs::create_directories(target.parent_path());
    test_support::write_file(target, "{}");
    const fs::path link = homes.home / "settings.json";
    fs::create_symlink(target, link);
    // The caller resolves the link before replacing. Replacing the link's own path by a rename
    // would put a regular file in its place.
    replace_config(resolved(link.string()), config_bytes("{}", Json{{"x", true}}));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(test_support::read_file(target), "{\n  \"x\": true\n}");
    // The temporary name would appear next to the file being replaced, so both the link's folder
    // and the target's folder are searched.
    EXPECT_TRUE(names_ending(homes.home, ".quelt-tmp").empty());
    EXPECT_TRUE(names_ending(target.parent_path(), ".quelt-tmp").empty());
}

// A disk that fills up while the text is written: the file size limit of the
// process stands in for it.
TEST(InstallFiles, FailedWriteLeavesTheFileAndNoTemporary) {
    Homes homes;
    const fs::path file = homes.home / "settings.json";
    test_support::write_file(file, "{\"before\": 1}");
    Json large = Json::object();
    // 100000 characters are far beyond the limit of 4096 bytes set below, so the write must fail
    // partway, after some bytes have fitted.
    large["text"] = std::string(100000, 'x');
    struct rlimit previous {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    // Only the soft limit is lowered. The hard limit stays as it was, which lets an unprivileged
    // process raise the soft one again afterwards.
    struct rlimit small = previous;
    small.rlim_cur = 4096;
    // Passing the size limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write fails with an error that replace_config can report.
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The outcome is just noted here and checked after the limit and the handler are restored, so
    // the test's own output is not subject to the limit.
    bool failed = false;
    try {
        replace_config(file.string(), config_bytes("{\"before\": 1}", large));
    } catch (const fs::filesystem_error&) {
        failed = true;
    }
    ::setrlimit(RLIMIT_FSIZE, &previous);
    ::signal(SIGXFSZ, old_handler);
    EXPECT_TRUE(failed);
    EXPECT_EQ(test_support::read_file(file), "{\"before\": 1}");
    EXPECT_TRUE(names_ending(homes.home, ".quelt-tmp").empty());
}

TEST(InstallFiles, BackupsArePrivateTimedAndNumberedWithinOneSecond) {
    Homes homes;
    const fs::path file = homes.home / "settings.json";
    // With no file to copy there is no backup path, and the backups folder is not created either.
    EXPECT_EQ(backup_config("claude", file.string()), std::nullopt);
    EXPECT_FALSE(fs::exists(homes.data / "backups"));

    test_support::write_file(file, "{\"a\": 1}");
    fs::permissions(file, fs::perms(0644));
    // A time 30 hours back cannot be mistaken for the moment of copying, so the check at the end
    // proves that a copy takes over the file's own time.
    const fs::file_time_type written = fs::file_time_type::clock::now() - std::chrono::hours(30);
    fs::last_write_time(file, written);
    // Group 1 is the stamp to the second; group 2 is the counter that is added when that name is
    // already taken.
    const std::regex name(R"(claude-settings\.json\.(\d{8}-\d{6})(\.\d+)?)");
    std::vector<std::string> copies;
    // Three copies made within one second: plain, .1 and .2 (again when the second turned meanwhile).
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Copies left from an earlier attempt could push the counter up, so each attempt starts
        // without the folder.
        fs::remove_all(homes.data / "backups");
        copies.clear();
        for (int copy = 0; copy < 3; ++copy) copies.push_back(backup_config("claude", file.string()).value());
        std::smatch first, last;
        const std::string first_name = fs::path(copies.front()).filename().string();
        const std::string last_name = fs::path(copies.back()).filename().string();
        ASSERT_TRUE(std::regex_match(first_name, first, name)) << first_name;
        ASSERT_TRUE(std::regex_match(last_name, last, name)) << last_name;
        // Equal stamps on the first and last copy mean that all three fell within one second;
        // otherwise the next attempt starts over.
        if (first[1] == last[1]) break;
    }
    // The prefix "claude-settings.json." is 21 characters long: 7 for "claude-", 13 for
    // "settings.json" and 1 for the dot. The first copy has no counter, so the rest is the bare
    // stamp.
    const std::string stamp = fs::path(copies.front()).filename().string().substr(21);
    EXPECT_EQ(copies, (std::vector<std::string>{
                          (homes.data / "backups" / ("claude-settings.json." + stamp)).string(),
                          (homes.data / "backups" / ("claude-settings.json." + stamp + ".1")).string(),
                          (homes.data / "backups" / ("claude-settings.json." + stamp + ".2")).string()}));
    EXPECT_EQ(mode_of(homes.data / "backups"), 0700u);
    for (const std::string& copy : copies) {
        EXPECT_EQ(test_support::read_file(copy), "{\"a\": 1}");
        EXPECT_EQ(mode_of(copy), 0600u);
        EXPECT_EQ(fs::last_write_time(copy), written);
    }
}

TEST(InstallFiles, SaveStateReplacesTheFileInOneStep) {
    Homes homes;
    // The data folder does not exist yet at this point, so save_state has to create it before
    // writing.
    save_state(Json{{"agents", Json::object()}, {"note", "é"}});
    EXPECT_EQ(test_support::read_file(homes.data / "state.json"), "{\n  \"agents\": {},\n  \"note\": \"\\u00e9\"\n}\n");
    EXPECT_EQ(mode_of(homes.data / "state.json"), 0600u);
    // The file holds é as an escape; loading turns it back into the letter.
    EXPECT_EQ(load_state()["note"], "é");
    EXPECT_TRUE(names_ending(homes.data, ".quelt-tmp").empty());
}

}  // namespace
