// The rules file: its exact text, reading any file safely, counting, the
// compiled rules cached per process, validation with stored rules carried,
// the core fields and the rules lock between processes.
#include "quelt_local/user_rules/rules_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "contracts/user_rules_validation.h"
#include "support/json.h"
#include "test_support/helpers.h"

namespace {

using namespace quelt_local::user_rules;
using support::Json;
using support::parse_json;
namespace fs = std::filesystem;

// A rule the model accepts, in its normal form.
Json good_rule(const std::string& id, const std::string& name = "no force push") {
    return contracts::user_rules::validate_rule(
        Json{{"id", id}, {"name", name}, {"effect", "block"}, {"kind", "git"}, {"targets", {"*"}}, {"force", true}});
}

class RulesFileTest : public ::testing::Test, protected test_support::HookHome {
protected:
    fs::path file() const { return folder.path() / "rules.json"; }
    void write(const std::string& text) const { test_support::write_file(file(), text); }
    std::string text() const { return test_support::read_file(file()); }
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder.path())) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(RulesFileTest, SaveWritesTheWholeFileInItsExactLayout) {
    save({}, Json{{"account", "t-1"}, {"pending", Json::array()}});
    EXPECT_EQ(text(), "{\n  \"account\": \"t-1\",\n  \"format\": 1,\n  \"pending\": [],\n  \"rules\": []\n}\n");
    struct stat status {};
    ASSERT_EQ(::stat(file().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    // No temporary file left; the copy of the rules as last saved beside it, the same bytes.
    EXPECT_EQ(entries(), (std::vector<std::string>{"rules.json", "rules.json.bak"}));
    EXPECT_EQ(test_support::read_file(backup_file()), text());

    // Every character outside printable ASCII escaped, keys sorted at every
    // level; an extra "rules" does not change the rules, "format" is replaced.
    Json rule = good_rule("r-0000000a", "caf\u00e9 \u00ff \xF0\x9F\x98\x80 \"q\"\\");
    save({rule}, Json{{"zeta", Json{{"b", 1}, {"a", 2.0}}}, {"rules", Json::array()}, {"format", 7}});
    const std::string saved = text();
    EXPECT_NE(saved.find(R"("name": "caf\u00e9 \u00ff \ud83d\ude00 \"q\"\\")"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\"format\": 7,\n  \"rules\": [\n    {\n      \"agents\": [\n        \"*\"\n      ],"),
              std::string::npos)
        << saved;
    EXPECT_NE(saved.find("\"zeta\": {\n    \"a\": 2.0,\n    \"b\": 1\n  }\n}\n"), std::string::npos) << saved;
    for (unsigned char c : saved) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << int(c);
    StoredRules back = read();
    ASSERT_FALSE(back.error);
    ASSERT_EQ(back.rules.size(), 1u);
    EXPECT_EQ(back.rules[0]["name"], rule["name"]);

    // Without extra, only "format" and "rules" stay.
    save({rule});
    EXPECT_EQ(parse_json(text()).size(), 2u);
}

TEST_F(RulesFileTest, SaveWritesThroughAFreshTemporaryFileAndLeavesNoneBehind) {
    // A link planted at the old fixed temporary name is never written through.
    const fs::path victim = folder.path() / "victim";
    test_support::write_file(victim, "keep me");
    fs::create_symlink(victim, folder.path() / "rules.json.tmp");
    save({good_rule("r-0000000a")});
    EXPECT_EQ(test_support::read_file(victim), "keep me");
    EXPECT_EQ(read().rules.size(), 1u);

    // A save that cannot replace the file leaves it and removes its temporary file.
    fs::remove(file());
    fs::create_directories(file() / "inside");
    EXPECT_THROW(save({}), fs::filesystem_error);
    EXPECT_TRUE(fs::is_directory(file() / "inside"));
    EXPECT_EQ(entries(), (std::vector<std::string>{"rules.json", "rules.json.bak", "rules.json.tmp", "victim"}));
}

TEST_F(RulesFileTest, ReadNamesTheFileAndWhatIsWrongAndNeverFails) {
    const std::string path = file().string();
    const std::string shape = path + R"(: expected {"format": 1, "rules": [...]})";
    StoredRules missing = read();
    EXPECT_TRUE(missing.rules.empty());
    EXPECT_FALSE(missing.error);

    struct Case {
        std::string content;
        std::size_t rules;
        std::optional<std::string> error;  // the whole text, or "" for one that begins with the path
    };
    const std::string rule = good_rule("r-0000000a").dump();
    const std::vector<Case> cases = {
        {"[1]", 0, shape},
        {R"({"format": 1})", 0, shape},
        {R"({"format": 1, "rules": {}})", 0, shape},
        {"", 0, ""},
        {"{\"rules\": [", 0, ""},
        {"\xEF\xBB\xBF{\"format\": 1, \"rules\": []}", 0,
         path + ": Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)"},
        {"{\"rules\": [{\"name\": \"\xFF\"}]}", 0, ""},
        {R"({"rules": []})", 0, std::nullopt},
        {R"({"format": 2, "rules": [1, "x", null, )" + rule + "]}", 1, std::nullopt},
    };
    for (const Case& c : cases) {
        write(c.content);
        StoredRules got = read();
        EXPECT_EQ(got.rules.size(), c.rules) << c.content;
        if (!c.error) {
            EXPECT_FALSE(got.error) << c.content << ": " << got.error.value_or("");
        } else if (c.error->empty()) {
            ASSERT_TRUE(got.error) << c.content;
            EXPECT_TRUE(got.error->starts_with(path + ": ")) << *got.error;
            EXPECT_GT(got.error->size(), path.size() + 2);
        } else {
            EXPECT_EQ(got.error, c.error) << c.content;
        }
        EXPECT_EQ(live_count(), c.rules);
    }

    // A folder, a named pipe (never opened, so never waited on) and a file
    // past the size bound are reported, not read.
    fs::remove(file());
    fs::create_directory(file());
    EXPECT_EQ(read().error, path + ": Is a directory");
    fs::remove(file());
    ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
    EXPECT_EQ(read().error, path + ": not a regular file");
    EXPECT_EQ(load("/home/u"), nullptr);
    fs::remove(file());
    write(R"({"rules": [], "pad": ")" + std::string(MAX_RULES_FILE_BYTES, 'x') + "\"}");
    EXPECT_EQ(read().error, path + ": larger than 16777216 bytes");
}

TEST_F(RulesFileTest, LiveCountLeavesOutTombstonesAndWithEnforcedRulesSwitchedOff) {
    Json rules = Json::array();
    for (const char* deleted : {"false", "null", "0", "true", "\"yes\""}) {
        rules.push_back(parse_json(R"({"id": "r-0000000a", "deleted": )" + std::string(deleted) + "}"));
    }
    rules.push_back(parse_json(R"({"id": "r-0000000b", "effect": "off"})"));
    rules.push_back(parse_json(R"({"id": "r-0000000c", "effect": "ask"})"));
    write(Json{{"rules", rules}}.dump());
    EXPECT_EQ(live_count(), 5u);
    EXPECT_EQ(live_count(true), 4u);
}

TEST_F(RulesFileTest, AStoredRuleThatNoLongerValidatesSurvivesOnlyUnchanged) {
    const std::string stored =
        R"({"id": "r-0000000b", "name": "old", "kind": "git", "targets": ["*"], "colour": 1, "rev": 3})";
    write(R"({"format": 1, "rules": [)" + good_rule("r-0000000a").dump() + ", " + stored + "]}");
    std::vector<Json> rules = read().rules;
    ASSERT_EQ(rules.size(), 2u);

    save(rules);
    const std::string first = text();
    EXPECT_NE(first.find("\"colour\": 1,"), std::string::npos) << first;
    save(read().rules);
    EXPECT_EQ(text(), first);  // byte-identical when passed on unchanged

    // One field changed, even 1 to 1.0 or true: the rule must pass validation.
    for (const Json& colour : {Json(1.0), Json(true), Json(2)}) {
        std::vector<Json> changed = read().rules;
        changed[1]["colour"] = colour;
        EXPECT_EQ(test_support::value_error_message([&] { save(changed); }), "rule 2 (old): unknown fields: colour");
        EXPECT_EQ(text(), first);
    }
    std::vector<Json> renamed = read().rules;
    renamed[1]["name"] = "new";
    EXPECT_EQ(test_support::value_error_message([&] { save(renamed); }), "rule 2 (new): unknown fields: colour");
    EXPECT_EQ(text(), first);

    // Ids: a kept rule and a validated one, or two validated ones.
    std::vector<Json> twice = read().rules;
    twice.push_back(good_rule("r-0000000b"));
    EXPECT_EQ(test_support::value_error_message([&] { save(twice); }), "a rule id is used twice");
    std::vector<Json> both = {good_rule("r-0000000a"), good_rule("r-0000000a")};
    EXPECT_EQ(test_support::value_error_message([&] { save(both); }), "rule 2: id r-0000000a is used twice");
    // A kept rule is validated afresh once it no longer comes from the file.
    EXPECT_EQ(test_support::value_error_message([&] { save(rules, std::nullopt, std::vector<Json>{}); }),
              "rule 2 (old): unknown fields: colour");
    EXPECT_EQ(text(), first);
}

TEST_F(RulesFileTest, LoadIsCachedUntilTheFileChangesAndRebuiltAfterASave) {
    EXPECT_EQ(load("/home/u"), nullptr);  // no file
    save({good_rule("r-0000000a")});
    auto first = load("/home/u");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->size(), 1u);
    EXPECT_EQ(load("/home/u"), first);  // the same rule set object
    EXPECT_NE(load("/home/other"), first);
    EXPECT_NE(load("/home/u", std::string("win32")), nullptr);

    // Another process's file of the same size and time is not read again ...
    auto cached = load("/home/u");
    struct stat before {};
    ASSERT_EQ(::stat(file().c_str(), &before), 0);
    std::string same_size = text();
    same_size.replace(same_size.find("no force push"), 13, "NO FORCE PUSH");
    write(same_size);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file().c_str(), times, 0), 0);
    EXPECT_EQ(load("/home/u"), cached);
    // ... until its time changes, or its size.
    const struct timespec later[2] = {before.st_atim, {before.st_mtim.tv_sec + 5, before.st_mtim.tv_nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file().c_str(), later, 0), 0);
    auto reread = load("/home/u");
    ASSERT_NE(reread, cached);
    EXPECT_EQ(reread->rules[0].rule()->at("name"), "NO FORCE PUSH");
    write(text() + " ");
    EXPECT_NE(load("/home/u"), reread);

    // A save in this process always rebuilds, and a file with nothing in force gives none.
    auto before_save = load("/home/u");
    save({good_rule("r-0000000a", "renamed")});
    auto after_save = load("/home/u");
    ASSERT_NE(after_save, before_save);
    EXPECT_EQ(after_save->rules[0].rule()->at("name"), "renamed");
    Json off = good_rule("r-0000000a");
    off["effect"] = "off";
    save({off});
    EXPECT_EQ(load("/home/u"), nullptr);
    write("not json");
    EXPECT_EQ(load("/home/u"), nullptr);
}

TEST_F(RulesFileTest, CoreKeepsTheNineMeaningfulFields) {
    Json rule = good_rule("r-0000000a");
    rule.erase("force");
    Json core_fields = core(rule);
    EXPECT_EQ(core_fields.dump(),
              R"({"name":"no force push","effect":"block","agents":["*"],"kind":"git","verbs":[],"targets":["*"],)"
              R"("force":null,"source":null,"unless_asked":null})");
    EXPECT_TRUE(core(Json()).is_null());
    Json later = rule;
    later["rev"] = 9;
    later["updated_at"] = "2026-01-01T00:00:00Z";
    EXPECT_TRUE(same_core(rule, later));
    later["verbs"] = {"push"};
    EXPECT_FALSE(same_core(rule, later));
}

TEST_F(RulesFileTest, TheLockIsHeldAgainstOtherProcessesAndNeverTakenTwice) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The other process: changes the rules under the lock, slowly.
        int code = 0;
        try {
            RulesLock lock;
            char signal = 'x';
            if (::write(ready[1], &signal, 1) != 1) code = 2;
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            save({good_rule("r-0000000c", "from the other process")});
        } catch (...) {
            code = 1;
        }
        ::_exit(code);
    }
    char signal = 0;
    ASSERT_EQ(::read(ready[0], &signal, 1), 1);
    EXPECT_THROW(RulesLock(0.05), RulesBusy);
    {
        RulesLock lock;  // waits for the other process, then sees its result
        EXPECT_TRUE(lock_held());
        ASSERT_EQ(read().rules.size(), 1u);
        EXPECT_EQ(read().rules[0]["name"], "from the other process");
        EXPECT_THROW(RulesLock(0.05), std::logic_error);
    }
    EXPECT_FALSE(lock_held());
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ::close(ready[0]);
    ::close(ready[1]);
    struct stat lock_status {};
    ASSERT_EQ(::stat((folder.path() / "rules.json.lock").c_str(), &lock_status), 0);
    EXPECT_EQ(lock_status.st_mode & 0777, 0600u);
    RulesLock again(0.05);  // free again
}

}  // namespace
