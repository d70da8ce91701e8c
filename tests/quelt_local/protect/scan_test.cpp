/*
 * Checks how protected paths are found in command lines and tool calls. scan_text splits a command
 * into stages and checks their words against the compiled entries, following cd, nested shell
 * scripts and heredocs. scan_call picks its source by tool: a shell call's kept reading or its
 * command text, a Glob call's pattern, or the strings inside another tool's input. Hits are turned
 * into short lines by described(), so a table row shows decision, kind and path at once. When a
 * limit ends the work early the result carries cut, which is why most tests look at the hits and
 * the flag together.
 */
#include "quelt_local/protect/scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quelt_local/resources/shell_reading.h"
#include "quelt_local/resources/shell_walker.h"
#include "support/deadline.h"
#include "support/json.h"
#include "test_support/helpers.h"

namespace quelt_local::protect {
namespace {

namespace fs = std::filesystem;
using config::Config;
using config::ProtectedPath;

// Takes whole entries, so a test can choose mode and reason; an entry built from the glob alone
// asks.
Config protecting(std::vector<ProtectedPath> list, std::vector<std::string> exceptions = {}) {
    Config cfg;
    cfg.protected_paths = std::move(list);
    cfg.protected_exceptions = std::move(exceptions);
    return cfg;
}

// A home folder <tmp>/dev holding the project proj, whose folder secrets is
// protected ("secrets/**", block, "client files").
class ScanFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The project sits inside the home folder, so ~/proj and $HOME/proj lead to the same files
        // as relative words do.
        home = fs::canonical(folder.path()).string() + "/dev";
        project = home + "/proj";
        fs::create_directories(project + "/secrets");
        fs::create_directories(project + "/src");
        test_support::write_file(project + "/secrets/a.pem", "a");
        test_support::write_file(project + "/secrets/b.pem", "b");
        test_support::write_file(project + "/notes.txt", "n");
    }

    // Each hit as "<decision> <kind> <path>", the project's path written as "P".
    std::vector<std::string> described(const std::vector<Hit>& hits) const {
        std::vector<std::string> out;
        for (const Hit& hit : hits) {
            std::string path = hit.path;
            // Paths outside the project keep their full form, such as "/" for a recursive listing
            // of the root.
            if (path.starts_with(project)) path = "P" + path.substr(project.size());
            // The order of the questions matters. A names-only note has its listing flag set as
            // well, so "allow" must be looked at before listing, or notes would show up as "list".
            const char* kind = hit.inside ? "inside" : hit.decision == "allow" ? "note" : hit.listing ? "list" : "touch";
            out.push_back(hit.decision + " " + kind + " " + path);
        }
        return out;
    }

    Scan text(const std::string& command, bool listing_ok = true, const Config* cfg = nullptr) const {
        // The project is passed both as the working folder and as the root for relative entries. A
        // null cfg stands for the fixture's block entry.
        return scan_text(command, project, home, cfg ? *cfg : block, project, listing_ok);
    }

    test_support::TemporaryFolder folder;
    std::string home;
    std::string project;
    const Config block = protecting({ProtectedPath("secrets/**", "block", "client files")});
};

using Described = std::vector<std::string>;

TEST_F(ScanFixture, ShellTexts) {
    struct Case {
        std::string text;
        Described hits;
        // False makes the scan treat a listing as a read, so "ls secrets" goes from an ask to a
        // deny.
        bool listing_ok = true;
    };
    const std::string deny_key = "deny touch P/secrets/a.pem";
    // Expected where a command works through the project folder as a whole: P is not covered, but
    // secrets lies in it.
    const std::string reach = "deny inside P";
    // Hits are expected in the order they are found. Program names are words too and are checked
    // against the folder they run in: after "cd secrets", the stage "cat a.pem" gives
    // P/secrets/cat and then P/secrets/a.pem, behind the listing from the cd. popd is looked up in
    // secrets in the same way before the folder changes back. Repeats are told apart by spelling,
    // so secrets/a.pem and ./secrets/a.pem give two hits for one file.
    const Case cases[] = {
        {"", {}},
        {"cat secrets/a.pem", {deny_key}},
        {"cat secrets/a.pem", {deny_key}, false},
        // Listings: a block entry listed asks; read when listing is not allowed.
        {"ls secrets", {"ask list P/secrets"}},
        {"ls secrets", {"deny touch P/secrets"}, false},
        {"ls", {}},
        {"ls -la", {}},
        {"ls -R", {"allow note P"}},
        {"ls -lT src", {}},
        {"du", {"allow note P"}},
        {"find . -name '*.pem'", {"allow note P"}},
        {"ls -R /", {"allow note /"}},
        {"ls -R x=/", {}},
        // A listing that feeds a reader reads what it finds.
        {"find . -name '*.pem' | xargs cat", {reach}},
        {"find . -exec cat {} +", {reach}},
        {"find . -print0 | sort -z", {reach}},
        {"find . -print0", {"allow note P"}},
        {"tar czf out.tgz .", {reach}},
        {"cp -r . /tmp/x", {reach}},
        // Searches: the working folder, past exclusions, unless links are followed.
        {"rg password", {reach}},
        {"rg -g '!secrets' password", {}},
        {"rg -L -g '!secrets' password", {reach}},
        {"grep -r needle .", {reach}},
        {"grep -r --exclude-dir=secrets needle .", {}},
        {"grep needle .", {reach}},
        {"rg --files", {"allow note P"}},
        {"rg --files | xargs cat", {reach}},
        {"rg --files --null", {reach}},
        // Text tools: files, not scripts; substitutions in a pattern are read.
        {"sed -n 1p secrets/a.pem", {deny_key}},
        {"sed 's/secrets/x/' notes.txt", {}},
        {"grep -f secrets/patterns.txt notes.txt", {"deny touch P/secrets/patterns.txt"}},
        {"grep \"$(cat secrets/key)\" notes.txt", {"deny touch P/secrets/key"}},
        // Shell scripts given with -c are read; a script file is a word.
        {"bash -c 'cat secrets/a.pem'", {deny_key}},
        {"bash script.sh", {}},
        {"sh secrets/run.sh", {"deny touch P/secrets/run.sh"}},
        // cd changes the folder of the stages after it.
        {"cd secrets && cat a.pem", {"ask list P/secrets", "deny touch P/secrets/cat", deny_key}},
        {"cd /tmp; cat secrets/a.pem", {}},
        {"pushd secrets; popd; cat a.pem", {"ask list P/secrets", "ask list P/secrets/popd"}},
        {"pushd secrets; cat a.pem", {"ask list P/secrets", "deny touch P/secrets/cat", deny_key}},
        {"cd -P -- secrets && cat a.pem", {"ask list P/secrets", "deny touch P/secrets/cat", deny_key}},
        {"cd secrets; cd -; cat a.pem", {"ask list P/secrets", "ask list P/secrets/cd"}},
        {"pushd -n secrets; cat a.pem", {"ask list P/secrets"}},
        {"bash -c 'cd /tmp'; cat secrets/a.pem", {deny_key}},
        // Every word of a generic stage, redirection targets included.
        {"echo hi > secrets/out.txt", {"deny touch P/secrets/out.txt"}},
        {"cat ~/proj/secrets/a.pem", {deny_key}},
        {"cat $HOME/proj/secrets/a.pem", {deny_key}},
        {"curl file://" + project + "/secrets/a.pem", {}},
        // git reaches into folders only with some subcommands.
        {"git add .", {reach}},
        {"git -C . commit -a", {reach}},
        {"git status .", {}},
        {"ag needle", {reach}},
        {"ag needle src", {}},
        // A word checked once per folder and program.
        {"cat secrets/a.pem secrets/a.pem", {deny_key}},
        {"cat secrets/a.pem ./secrets/a.pem", {deny_key, deny_key}},
        {"cat secrets/*.pem", {deny_key, "deny touch P/secrets/b.pem"}},
        // Heredocs: data bodies are not read, code bodies and substitutions are.
        {"cat > notes.txt <<'EOF'\nsecrets/a.pem\nEOF", {}},
        {"cat > notes.txt <<EOF\nsee $(cat secrets/a.pem) here\nEOF", {deny_key}},
        {"python3 - <<'EOF'\nopen(\"secrets/a.pem\")\nEOF", {deny_key}},
    };
    for (const Case& test : cases) {
        const Scan scan = text(test.text, test.listing_ok);
        std::vector<std::string> got = described(scan.hits);
        // Only this row depends on the order in which the folder returns its files, so only its
        // hits are sorted. For the others the order is part of the test.
        if (test.text == "cat secrets/*.pem") std::sort(got.begin(), got.end());  // in the folder's order
        EXPECT_EQ(got, test.hits) << test.text << (test.listing_ok ? "" : " (listing not allowed)");
        // None of these commands comes near a limit, so a cut here would mean the counting is
        // wrong.
        EXPECT_FALSE(scan.cut) << test.text;
    }
}

TEST_F(ScanFixture, AskEntriesAndNoEntries) {
    const Config ask = protecting({ProtectedPath("secrets/**")});
    // An ask entry does not object to being listed, while reading it or deleting the folder above
    // it asks.
    EXPECT_EQ(described(text("ls secrets", true, &ask).hits), Described{});
    EXPECT_EQ(described(text("cat secrets/a.pem", true, &ask).hits), Described{"ask touch P/secrets/a.pem"});
    EXPECT_EQ(described(text("rm -rf .", true, &ask).hits), Described{"ask inside P"});
    // Default settings protect nothing, so there is nothing to scan for.
    const Config none;
    EXPECT_TRUE(text("cat secrets/a.pem", true, &none).hits.empty());
    // An exception opens a hole, but a folder above the entry is still reached.
    const Config excepted = protecting({ProtectedPath("secrets/**", "block")}, {"secrets/a.pem"});
    // The hole covers a.pem alone, and b.pem beside it is still denied in the same command.
    EXPECT_EQ(described(text("cat secrets/a.pem secrets/b.pem", true, &excepted).hits),
              Described{"deny touch P/secrets/b.pem"});
}

TEST_F(ScanFixture, TheWordCapCutsTheScanAndSaysSo) {
    const auto words = [](std::size_t count) { return test_support::repeated("w ", count); };
    // "cat" and 399 words are the first 400: the path is the 401st word.
    Scan cut = text("cat " + words(399) + "secrets/a.pem; cat secrets/b.pem");
    EXPECT_TRUE(cut.hits.empty());
    EXPECT_TRUE(cut.cut);
    // One word fewer in front: cat, 398 words and the path make exactly 400, which still fits.
    Scan whole = text("cat " + words(398) + "secrets/a.pem");
    EXPECT_EQ(described(whole.hits), Described{"deny touch P/secrets/a.pem"});
    EXPECT_FALSE(whole.cut);
    // Stages count their words too; stages that give none (a search with no file) do not.
    Scan stages = text(test_support::repeated("ls; ", 450) + "cat secrets/a.pem");
    EXPECT_TRUE(stages.hits.empty());
    EXPECT_TRUE(stages.cut);
    // The x is a search pattern and no file is named, so these stages add nothing to the count and
    // the cat is still read.
    Scan searches = text(test_support::repeated("grep x; ", 450) + "cat secrets/a.pem");
    EXPECT_EQ(described(searches.hits), Described{"deny touch P/secrets/a.pem"});
    EXPECT_FALSE(searches.cut);
    // A shell's script has a count of its own; its cut ends only itself.
    Scan nested = text("sh -c 'cat " + words(400) + "'; cat secrets/a.pem");
    EXPECT_EQ(described(nested.hits), Described{"deny touch P/secrets/a.pem"});
    EXPECT_TRUE(nested.cut);
}

TEST_F(ScanFixture, TheSegmentsCheckedInAllCutTheScan) {
    // Scripts of 400 different words each: every script is read whole, but
    // their words' path segments add up across the whole scan.
    const std::size_t per_word = static_cast<std::size_t>(std::count(project.begin(), project.end(), '/')) + 2;
    // The division rounds down. The test below therefore stays one script under this number for a
    // full scan and goes one script over it for a cut one.
    const std::size_t scripts_in_budget = MAX_CHECKED_SEGMENTS / (400 * per_word);
    // The counter runs on through both texts, so no word comes twice. A word met again in the same
    // folder and program is not checked again and would not use up the budget as planned.
    std::size_t word = 0;
    const auto scripts = [&](std::size_t count) {
        std::string out;
        for (std::size_t k = 0; k < count; ++k) {
            out += "sh -c '";
            // 400 words are just what one script may hold, so no script is cut by the word cap and
            // only the shared segment budget can end the scan.
            for (int n = 0; n < 400; ++n) out += "w" + std::to_string(word++) + " ";
            out += "'; ";
        }
        return out;
    };
    Scan within = text(scripts(scripts_in_budget - 1) + "cat secrets/a.pem");
    EXPECT_EQ(described(within.hits), Described{"deny touch P/secrets/a.pem"});
    EXPECT_FALSE(within.cut);
    Scan past = text(scripts(scripts_in_budget + 1) + "cat secrets/a.pem");
    // The budget ran out inside the scripts, so the closing cat was not reached and its path is
    // missing from the hits.
    EXPECT_TRUE(past.hits.empty());
    EXPECT_TRUE(past.cut);
}

TEST_F(ScanFixture, TheWordLoopIsASafePoint) {
    // Marks the time budget as overrun before the scan starts. The scan has to notice this while
    // it goes through the words, even in a command this short.
    support::post_overrun();
    EXPECT_THROW(text("cat notes.txt"), support::BudgetExceeded);
    // The throw uses up the posted overrun, so it does not stop a later scan as well.
    EXPECT_FALSE(support::overrun_posted());
}

TEST_F(ScanFixture, RelativeWorkingFolders) {
    // No working folder: the home folder; cd follows relative words.
    EXPECT_EQ(described(scan_text("cat proj/secrets/a.pem", "", home, block, project).hits),
              Described{"deny touch P/secrets/a.pem"});
    // Each cd starts from the folder the one before it left: home, then proj, then secrets.
    // Entering proj gives no hit, since it lies above the entry and is not covered.
    EXPECT_EQ(described(scan_text("cd proj && cd secrets && cat a.pem", home, home, block, project).hits),
              (Described{"ask list P/secrets", "deny touch P/secrets/cat", "deny touch P/secrets/a.pem"}));
}

hook::HookCall call_of(const std::string& tool, const support::Json& input, const std::string& cwd = "") {
    // The command field is left as it is, so tests of shell calls set it themselves. Without a cwd
    // the working folder is empty.
    hook::HookCall call("claude", "PreToolUse", "pre", "s1", cwd);
    call.tool = tool;
    call.tool_input = input;
    return call;
}

TEST_F(ScanFixture, CallsByTool) {
    using support::Json;
    const auto scan = [&](const hook::HookCall& call, const Config* cfg = nullptr) {
        return scan_call(call, cfg ? *cfg : block, project, home);
    };
    // The tool input is empty on purpose: for a shell call the scan goes by the command field.
    hook::HookCall bash = call_of("Bash", Json::object(), project);
    bash.command = "cat secrets/a.pem";
    EXPECT_EQ(described(scan(bash).hits), Described{"deny touch P/secrets/a.pem"});
    const Config none;
    EXPECT_TRUE(scan(bash, &none).hits.empty());
    hook::HookCall cursor("cursor", "beforeShellExecution", "pre", "s1", "");  // no tool name, no folder: the root
    cursor.command = "ls secrets";
    EXPECT_EQ(described(scan(cursor).hits), Described{"ask list P/secrets"});
    // An empty command gives no hits, even for a shell tool.
    bash.command = "";
    EXPECT_TRUE(scan(bash).hits.empty());

    const Json named = Json{{"path", "secrets/a.pem"}};
    // The last name belongs to no known tool. Its input is searched like that of the MCP names, so
    // unknown tools are covered by default.
    for (const char* tool : {"mcp__files__read", "mcp:files.read", "beforeMCPExecution", "Frobnicate"}) {
        EXPECT_EQ(described(scan(call_of(tool, named, project)).hits), Described{"deny touch P/secrets/a.pem"}) << tool;
    }
    // A listing named in an input string reads.
    EXPECT_EQ(described(scan(call_of("mcp__sh__run", Json{{"cmd", "ls secrets"}}, project)).hits),
              Described{"deny touch P/secrets"});
    // Strings are found at any depth, here in a list inside a mapping inside a list. The call has
    // no working folder, but "~" makes the path independent of it.
    EXPECT_EQ(described(scan(call_of("mcp__x__y", Json::array({Json{{"a", Json::array({"cat ~/proj/secrets/a.pem"})}}}))).hits),
              Described{"deny touch P/secrets/a.pem"});
    // For these tools the same input gives nothing: this scan leaves their arguments alone.
    for (const char* tool : {"Write", "Edit", "MultiEdit", "apply_patch", "Task", "Read", "Grep", "LS", "NotebookRead",
                             "beforeReadFile"}) {
        EXPECT_TRUE(scan(call_of(tool, named, project)).hits.empty()) << tool;
    }
    // Keys are not read; inputs that hold no mapping or list give nothing.
    EXPECT_TRUE(scan(call_of("mcp__x__y", Json{{"secrets/a.pem", 1}}, project)).hits.empty());
    for (const Json& input : {Json("cat secrets/a.pem"), Json(3), Json(nullptr)}) {
        EXPECT_TRUE(scan(call_of("mcp__x__y", input, project)).hits.empty()) << input.dump();
    }
    EXPECT_TRUE(scan(call_of("mcp__x__y", support::Json(), project)).hits.empty());
}

TEST_F(ScanFixture, AShellCallIsScannedFromTheWalkersReading) {
    hook::HookCall bash = call_of("Bash", support::Json::object(), project);
    bash.command = "true";
    // The stages kept, not the text again: a reading that says more than the text shows it.
    auto reading = std::make_shared<resources::ShellReading>();
    reading->command = bash.command;
    reading->stages.push_back({.argv = {"true"}, .sep_after = ";", .folder = project});
    // argv still has the variable, expanded has its value. The hits show that the expanded words
    // are used, and that they are looked up in the stage's own folder, not in the call's.
    reading->stages.push_back({.argv = {"cat", "$F"}, .expanded = {"cat", "a.pem"}, .folder = project + "/secrets"});
    bash.reading = reading;
    Scan scan = scan_call(bash, block, project, home);
    EXPECT_EQ(described(scan.hits), (Described{"deny touch P/secrets/cat", "deny touch P/secrets/a.pem"}));
    EXPECT_FALSE(scan.cut);
    // A reading cut short cuts the scan.
    reading->whole = false;
    EXPECT_TRUE(scan_call(bash, block, project, home).cut);
    // A reading of another text, or one a Windows shell read, is not used: the text is read.
    reading->whole = true;
    // The reading counts only while its command equals the call's. Otherwise the text "true" is
    // scanned, which names no path.
    reading->command = "cat notes.txt";
    EXPECT_TRUE(scan_call(bash, block, project, home).hits.empty());
    reading->command = bash.command;
    reading->posix = false;
    EXPECT_TRUE(scan_call(bash, block, project, home).hits.empty());
    // The walker's own reading of a line: its folders, nested texts and known values.
    const std::string deny_key = "deny touch P/secrets/a.pem";
    const std::pair<std::string, Described> cases[] = {
        {"cd secrets && cat a.pem", {"ask list P/secrets", "deny touch P/secrets/cat", deny_key}},
        {"X=secrets; bash -c \"cat $X/a.pem\"", {"ask list P/secrets", deny_key}},
        {"cat > notes.txt <<EOF\n$(cat secrets/a.pem)\nEOF", {deny_key}},
        {"echo $(cd secrets; cat a.pem)", {"ask list P/secrets", "deny touch P/secrets/cat", deny_key}},
        {"sh <<'EOF'\ncat secrets/a.pem\nEOF", {deny_key}},
        // A pushd, a cd given an option first.
        {"pushd secrets; cat a.pem", {"ask list P/secrets", "deny touch P/secrets/cat", deny_key}},
        {"cd -P secrets && cat a.pem", {"ask list P/secrets", "deny touch P/secrets/cat", deny_key}},
    };
    for (const auto& [command, expected] : cases) {
        bash.command = command;
        auto read = std::make_shared<resources::ShellReading>();
        read->command = command;
        // The walker fills the reading through the last pointer, and the actions it returns are
        // not needed here. Its command was set above, since a reading whose text differs from the
        // call's is passed over.
        resources::shell_actions(command, resources::Context("", project, home), 0, "posix", read.get());
        bash.reading = read;
        EXPECT_EQ(described(scan_call(bash, block, project, home).hits), expected) << command;
    }
}

TEST_F(ScanFixture, CallInputsPastTheBudgetOrTheWordCapAreCut) {
    using support::Json;
    // The first string uses up the whole input budget, so the second, which names the protected
    // file, is not read. The flag is the only sign of it.
    const Json past_budget = Json{{"a", std::string(static_cast<std::size_t>(INPUT_BUDGET), 'x')}, {"b", "cat secrets/a.pem"}};
    Scan scan = scan_call(call_of("mcp__x__y", past_budget, project), block, project, home);
    EXPECT_TRUE(scan.hits.empty());
    EXPECT_TRUE(scan.cut);
    // "cat secrets/a.pem" has 17 characters. Leaving room for just these makes both strings fill
    // the budget exactly, which is still within it.
    const Json within = Json{{"a", std::string(static_cast<std::size_t>(INPUT_BUDGET) - 17, 'x')}, {"b", "cat secrets/a.pem"}};
    scan = scan_call(call_of("mcp__x__y", within, project), block, project, home);
    EXPECT_EQ(described(scan.hits), Described{"deny touch P/secrets/a.pem"});
    EXPECT_FALSE(scan.cut);
    // A protected path after 400 junk words of one argument.
    const Json junk = Json{{"q", test_support::repeated("junk ", 400) + "secrets/a.pem"}};
    scan = scan_call(call_of("mcp__x__y", junk, project), block, project, home);
    EXPECT_TRUE(scan.hits.empty());
    EXPECT_TRUE(scan.cut);
}

TEST_F(ScanFixture, GlobCalls) {
    using support::Json;
    const auto glob = [&](const Json& input, const Config* cfg = nullptr) {
        // The paths come in the folder's order, which is not fixed, so they are sorted before
        // comparing.
        std::vector<std::string> got = described(scan_call(call_of("Glob", input, project), cfg ? *cfg : block, project, home).hits);
        std::sort(got.begin(), got.end());
        return got;
    };
    // A Glob call shows names and no contents, so it counts as a listing: it asks for each file
    // found below a block entry instead of denying.
    EXPECT_EQ(glob(Json{{"pattern", "secrets/*.pem"}}), (Described{"ask list P/secrets/a.pem", "ask list P/secrets/b.pem"}));
    EXPECT_EQ(glob(Json{{"pattern", "*.pem"}, {"path", project + "/secrets"}}),
              (Described{"ask list P/secrets/a.pem", "ask list P/secrets/b.pem"}));
    // An absolute pattern stands on its own and the path input is ignored.
    EXPECT_EQ(glob(Json{{"pattern", project + "/secrets/a.*"}, {"path", "/elsewhere"}}), Described{"ask list P/secrets/a.pem"});
    // Found only on the way: names-only notes.
    EXPECT_EQ(glob(Json{{"pattern", "**/*.pem"}}), (Described{"allow note P/secrets/a.pem", "allow note P/secrets/b.pem"}));
    hook::HookCall found = call_of("Glob", Json{{"pattern", "**/a.pem"}}, project);
    EXPECT_EQ(scan_call(found, block, project, home).hits.at(0).message(), "listing passed protected secrets/**");
    const Config ask = protecting({ProtectedPath("secrets/**")});
    // As with ls, listing below an ask entry gives no finding.
    EXPECT_EQ(glob(Json{{"pattern", "secrets/*.pem"}}, &ask), Described{});
    const Config excepted = protecting({ProtectedPath("secrets/**", "block")}, {"secrets/a.pem"});
    EXPECT_EQ(glob(Json{{"pattern", "secrets/*.pem"}}, &excepted), Described{"ask list P/secrets/b.pem"});
    // A pattern that is missing, empty or not a string leaves nothing to expand.
    for (const Json& input : {Json::object(), Json{{"pattern", ""}}, Json{{"pattern", 3}}}) {
        EXPECT_EQ(glob(input), Described{}) << input.dump();
    }
    // A path that is not a string is passed over, and the pattern is taken from the working
    // folder.
    EXPECT_EQ(glob(Json{{"pattern", "secrets/a.pem"}, {"path", 7}}), Described{"ask list P/secrets/a.pem"});
    // The input has to be a mapping. A list has no pattern key, even if it holds a pattern.
    EXPECT_TRUE(scan_call(call_of("Glob", Json::array({"secrets/*"}), project), block, project, home).hits.empty());
}

TEST_F(ScanFixture, NamesProtected) {
    const Config excepted = protecting({ProtectedPath("secrets/**", "block")}, {"secrets/public"});
    const auto compiled = compile_rules(excepted, project, home);
    // The folders ahead of the first wildcard decide. Here they are project/secrets, which the
    // entry covers in full, so the pattern names it.
    EXPECT_TRUE(names_protected(project + "/secrets/*.pem", *compiled));
    // Case is folded as in other matches.
    EXPECT_TRUE(names_protected(project + "/SECRETS/x/**", *compiled));
    // The literal part ends at the project, which is only above the entry. The pattern may find
    // protected files but does not name them, the same line the Glob test draws between asking and
    // a note.
    EXPECT_FALSE(names_protected(project + "/**/*.pem", *compiled));
    // A set counts as a wildcard even if it can stand for one letter only, so the literal part
    // ends before this segment.
    EXPECT_FALSE(names_protected(project + "/secre[t]s/a", *compiled));
    EXPECT_FALSE(names_protected(project + "/*", *compiled));
    // The literal part lies in the exception, which takes it out again.
    EXPECT_FALSE(names_protected(project + "/secrets/public/*.pem", *compiled));
    EXPECT_FALSE(names_protected("/*", *compiled));
}

}  // namespace
}  // namespace quelt_local::protect
