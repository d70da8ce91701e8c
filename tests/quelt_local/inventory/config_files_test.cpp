/*
 * Tests the reading of JSON and TOML config files and the helpers that name and locate them.
 * load_config gives a shared document, a null pointer when there is nothing to read, or a BadFile
 * whose message joins the file name and the kind of error. Comments and trailing commas are
 * removed from JSON before it is parsed. Both documents and failures are cached per path, for as
 * long as modification time and size stay the same, so tests either use a new file name or set the
 * time themselves. Some cases rely on POSIX pipes and file modes.
 */
#include "quelt_local/inventory/config_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/json.h"
#include "support/regex.h"
#include "test_support/helpers.h"

namespace {

namespace fs = std::filesystem;
using namespace quelt_local::inventory;
using support::Json;
using test_support::ScopedEnvironment;
using test_support::TemporaryFolder;
using test_support::write_file;

// The failure message load_config throws, or "" when it does not throw.
std::string load_failure(const fs::path& path, ConfigKind kind = ConfigKind::json) {
    // An absent file also gives "", because load_config answers null for it. An exception of
    // another type is not caught and fails the test.
    try {
        load_config(path, kind);
    } catch (const BadFile& bad) {
        return bad.what();
    }
    return "";
}

// The two passes as the expressions they implement, to compare with.
std::string strip_by_expressions(const std::string& text) {
    static const support::Regex comments(R"re(("(?:\\.|[^"\\])*")|//[^\n]*|/\*[\s\S]*?\*/)re");
    // The comma goes, while the blanks and the closing bracket captured after it are put back.
    static const support::Regex trailing(R"re(,(\s*[}\]]))re");
    const std::string uncommented = comments.sub(
        [](const support::Match& match) { return std::string(match.matched(1) ? match.group(1) : ""); }, text);
    // This pass must come second: in [1, 2, // last the comma stands before the bracket only once
    // the comment is gone. The first pass leaves "[1, 2, ", a newline and "]", and this one then
    // drops the second comma.
    return trailing.sub_template(R"(\1)", uncommented);
}

TEST(InventoryConfigFiles, StripsCommentsAndTrailingCommas) {
    // A string that is never closed gives no protection, so the // in "open // x starts a comment.
    // Blanks before a closing bracket include the wide space U+3000.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"a": 1})", R"({"a": 1})"},
        {"{\"url\": \"https://x.dev/a\", // note\n \"b\": 2}", "{\"url\": \"https://x.dev/a\", \n \"b\": 2}"},
        {"{\"a\": \"/* not */\"}", "{\"a\": \"/* not */\"}"},
        {"{/* one\n two */\"a\": 1}", "{\"a\": 1}"},
        {"{\"a\": 1 /* open", "{\"a\": 1 /* open"},
        {"{\"a\": [1, 2, // last\n]}", "{\"a\": [1, 2 \n]}"},
        {"{\"a\": \"x, }\"}", "{\"a\": \"x }\"}"},  // the comma pass also runs inside strings
        {"{\"a\": 1,\n\t}", "{\"a\": 1\n\t}"},
        {"{\"a\": \"esc\\\"aped // x\"} // y", "{\"a\": \"esc\\\"aped // x\"} "},
        {"{\"a\": \"broken\\\n// gone\n}", "{\"a\": \"broken\\\n\n}"},
        {"\"open // x", "\"open "},
        {"[1,\u3000]", "[1\u3000]"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(strip_jsonc(text), expected) << text;
        // Checks the hand-written passes against the expressions as well, so a wrong expected text
        // in the table would show up too.
        EXPECT_EQ(strip_jsonc(text), strip_by_expressions(text)) << text;
    }
}

TEST(InventoryConfigFiles, ReadsJsonWithCommentsAndToml) {
    TemporaryFolder folder;
    const fs::path json = folder.path() / "mcp.json";
    // A lone byte order mark is an error, although a file of blanks, tested below, reads as an
    // empty object.
    write_file(json, "\xEF\xBB\xBF");
    EXPECT_EQ(load_failure(json), "mcp.json: JSONDecodeError");

    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{\"mcpServers\": {\"a\": {\"command\": \"npx\",},}, // x\r\n}", R"({"mcpServers":{"a":{"command":"npx"}}})"},
        {" \n\t ", "{}"},
        {"[1, 2]", "[1,2]"},
        {"\"text\"", "\"text\""},
    };
    for (std::size_t index = 0; index < cases.size(); ++index) {
        // Each case has its own file name, so the cache can't answer with the document of an
        // earlier one.
        const fs::path path = folder.path() / ("case" + std::to_string(index) + ".json");
        write_file(path, cases[index].first);
        const ConfigDocument document = load_config(path);
        // Must hold before the document is dereferenced below.
        ASSERT_TRUE(document) << cases[index].first;
        EXPECT_EQ(document->dump(), cases[index].second);
    }
    write_file(folder.path() / "null.json", "null");
    // A JSON null can't be told from an absent file: both give a null pointer.
    EXPECT_EQ(load_config(folder.path() / "null.json"), nullptr);

    // Blanks alone are accepted, but a comment alone is not. Bytes that are not UTF-8 are reported
    // as a decoding error, not as bad JSON.
    const std::vector<std::pair<std::string, std::string>> failures = {
        {"// only a comment", "JSONDecodeError"},
        {"{\"a\": }", "JSONDecodeError"},
        {std::string("{\"a\": \"\xff\"}"), "UnicodeDecodeError"},
    };
    for (std::size_t index = 0; index < failures.size(); ++index) {
        const fs::path path = folder.path() / ("bad" + std::to_string(index) + ".json");
        write_file(path, failures[index].first);
        // The message names the file without its folder.
        EXPECT_EQ(load_failure(path), "bad" + std::to_string(index) + ".json: " + failures[index].second);
    }

    const fs::path toml = folder.path() / "config.toml";
    // Tables keep the order of the file, zeta before alpha, and the date comes back as a string
    // because JSON has no date type.
    write_file(toml, "model = \"o3\"\n[mcp_servers.zeta]\ncommand = \"npx\"\nargs = [\"-y\", 1]\n"
                     "[mcp_servers.alpha]\nurl = \"https://x.dev\"\nwhen = 1979-05-27\n");
    EXPECT_EQ(load_config(toml, ConfigKind::toml)->dump(),
              R"({"model":"o3","mcp_servers":{"zeta":{"command":"npx","args":["-y",1]},)"
              R"("alpha":{"url":"https://x.dev","when":"1979-05-27"}}})");
    write_file(folder.path() / "empty.toml", "");
    EXPECT_EQ(load_config(folder.path() / "empty.toml", ConfigKind::toml)->dump(), "{}");
    write_file(folder.path() / "bad.toml", "a = ");
    EXPECT_EQ(load_failure(folder.path() / "bad.toml", ConfigKind::toml), "bad.toml: TOMLDecodeError");
    // TOML with a byte order mark is refused, not read past it. The literal is cut in two because
    // the a would otherwise be read as a hex digit.
    write_file(folder.path() / "bom.toml", "\xEF\xBB\xBF" "a = 1\n");
    EXPECT_EQ(load_failure(folder.path() / "bom.toml", ConfigKind::toml), "bom.toml: TOMLDecodeError");
    // U+FEFA between tokens once sent the reader into undefined behaviour; it is
    // an ordinary refusal, and such code points inside texts and keys read back.
    write_file(folder.path() / "presentation.toml", "0-omt\xEF\xBB\xBA = 1\n");
    EXPECT_EQ(load_failure(folder.path() / "presentation.toml", ConfigKind::toml),
              "presentation.toml: TOMLDecodeError");
    write_file(folder.path() / "arabic.toml", "\"k\xEF\xBB\xBA\" = \"\xEF\xB7\xBA \xEE\x80\x80\"\n");
    EXPECT_EQ(load_failure(folder.path() / "arabic.toml", ConfigKind::toml), "arabic.toml: TOMLDecodeError");
    // The value starts with a Cyrillic letter outside quotes, which begins no TOML value.
    write_file(folder.path() / "cyrillic.toml", "model = \xD1\x88hen = 1\n");
    EXPECT_EQ(load_failure(folder.path() / "cyrillic.toml", ConfigKind::toml), "cyrillic.toml: TOMLDecodeError");
    // Within quotes and in a comment such characters are accepted, and the key and value come back
    // byte for byte.
    write_file(folder.path() / "names.toml", "\"k\xEF\xBB\xBA\" = \"\xEF\xB7\xBA\"  # \xEF\xBB\xBE\n");
    EXPECT_EQ(load_config(folder.path() / "names.toml", ConfigKind::toml)->dump(),
              "{\"k\xEF\xBB\xBA\":\"\xEF\xB7\xBA\"}");
}

TEST(InventoryConfigFiles, MissingFoldersAndPipesAreAbsent) {
    TemporaryFolder folder;
    EXPECT_EQ(load_config(folder.path() / "missing.json"), nullptr);
    // A folder is treated as absent, not as a file that can't be read.
    EXPECT_EQ(load_config(folder.path()), nullptr);
    const fs::path pipe = folder.path() / "pipe.json";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(load_config(pipe), nullptr);  // never opened, so never blocks

    // A file its reader may not open; as root, the read is made by the unprivileged
    // user, since root reads any file whatever its mode.
    const fs::path locked = folder.path() / "locked.json";
    write_file(locked, "{}");
    // With no permission bits the file exists but can't be opened. That has to be an error, since
    // reporting it as absent would hide a config that is there.
    fs::permissions(locked, fs::perms::none);
    // The read happens in a child process, and the optional is empty if that child did not end
    // normally. This is why it is checked before the message is compared.
    const std::optional<std::string> failure =
        test_support::as_unprivileged({folder.path()}, [&] { return load_failure(locked); });
    ASSERT_TRUE(failure) << "the read in a child process did not end normally";
    EXPECT_EQ(*failure, "locked.json: PermissionError");
}

TEST(InventoryConfigFiles, CacheFollowsModificationTimeAndSize) {
    TemporaryFolder folder;
    const fs::path path = folder.path() / "mcp.json";
    write_file(path, R"({"a": 1})");
    const ConfigDocument first = load_config(path);
    EXPECT_EQ(load_config(path).get(), first.get());  // the very same document

    // Same time and size: served from the cache although the bytes changed.
    const fs::file_time_type stamp = fs::last_write_time(path);
    // The new text is as long as the old one, 8 bytes, so the size can't give the change away.
    write_file(path, R"({"a": 2})");
    // Writing changes the modification time, so the old one has to be put back after the write,
    // not before.
    fs::last_write_time(path, stamp);
    EXPECT_EQ(load_config(path).get(), first.get());

    // A new time with the same size is read again.
    fs::last_write_time(path, stamp + std::chrono::nanoseconds(1));
    EXPECT_EQ(load_config(path)->dump(), R"({"a":2})");

    // A bad file stays bad without being read until it changes, then reads normally.
    write_file(path, "{\"a\": \xff}");
    // Taken before the failing load, so it is the time stored along with that failure.
    const fs::file_time_type bad_stamp = fs::last_write_time(path);
    EXPECT_EQ(load_failure(path), "mcp.json: UnicodeDecodeError");
    write_file(path, "{\"a\": 3}");
    fs::last_write_time(path, bad_stamp);
    // The content is valid by now, but time and size are unchanged, so the stored failure is
    // thrown again.
    EXPECT_EQ(load_failure(path), "mcp.json: UnicodeDecodeError");
    fs::last_write_time(path, bad_stamp + std::chrono::seconds(1));
    EXPECT_EQ(load_config(path)->dump(), R"({"a":3})");
}

TEST(InventoryConfigFiles, ShownNames) {
    TemporaryFolder folder;
    const fs::path home = folder.path() / "home";
    ScopedEnvironment home_variable("HOME", home.c_str());
    const fs::path project = home / "work" / "app";
    // The project lies inside the home folder, and the project form wins when both would fit.
    EXPECT_EQ(display_path(project / ".cursor" / "mcp.json", project), "<project>/.cursor/mcp.json");
    EXPECT_EQ(display_path(project, project), "<project>/.");
    // With no project given, the same place is shown relative to the home folder.
    EXPECT_EQ(display_path(project / ".mcp.json"), "~/work/app/.mcp.json");
    EXPECT_EQ(display_path(home / ".cursor" / "mcp.json", project), "~/.cursor/mcp.json");
    EXPECT_EQ(display_path("/etc/claude-code/managed-mcp.json"), "/etc/claude-code/managed-mcp.json");
    EXPECT_EQ(display_path(home.string() + "x/a.json"), home.string() + "x/a.json");  // a sibling, not inside
    // The path is shown as written, with its .. step left unresolved.
    EXPECT_EQ(display_path(home / "a" / ".." / "b.json"), "~/a/../b.json");
}

TEST(InventoryConfigFiles, WindowsFoldersAndPrograms) {
    TemporaryFolder folder;
    ScopedEnvironment home("HOME", folder.path().c_str());
    {
        // One variable is empty and the other is unset, and both cases fall back to the usual
        // folder below HOME.
        ScopedEnvironment roaming("APPDATA", "");
        ScopedEnvironment local("LOCALAPPDATA", nullptr);
        EXPECT_EQ(win_dir("APPDATA"), folder.path() / "AppData/Roaming");
        EXPECT_EQ(win_dir("LOCALAPPDATA"), folder.path() / "AppData/Local");
        // The folder for the program is known, but no file exists there yet, so there is no
        // answer.
        EXPECT_EQ(win_app("claude-desktop"), std::nullopt);
    }
    ScopedEnvironment local("LOCALAPPDATA", (folder.path() / "local").c_str());
    EXPECT_EQ(win_dir("LOCALAPPDATA"), folder.path() / "local");
    // Two bytes make the file exist, which is enough for win_app. They hold no version data, so
    // exe_version below gives nothing instead of failing.
    write_file(folder.path() / "local" / "AnthropicClaude" / "claude.exe", "MZ");
    EXPECT_EQ(win_app("claude-desktop"), folder.path() / "local" / "AnthropicClaude" / "claude.exe");
    EXPECT_EQ(win_app("codex"), std::nullopt);
    EXPECT_EQ(exe_version(folder.path() / "local" / "AnthropicClaude" / "claude.exe"), std::nullopt);
}

TEST(InventoryConfigFiles, ScanTime) {
    const std::string now = now_iso();
    // The whole text must match, so fractions of a second or a Z in place of +00:00 would fail.
    // The shape is checked, not the time itself.
    const support::Regex shape(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00)");
    EXPECT_TRUE(shape.fullmatch(now)) << now;
}

}  // namespace
