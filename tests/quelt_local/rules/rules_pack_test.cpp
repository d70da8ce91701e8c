#include "quelt_local/rules/rules_pack.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support/helpers.h"

namespace {

using namespace quelt_local::rules;
using support::Json;
namespace fs = std::filesystem;

using TextSet = std::set<std::string, std::less<>>;

// A data folder of the test's own, where pack.json is written.
class RulesPackFile : public ::testing::Test {
protected:
    test_support::TemporaryFolder folder;
    const std::string data = folder.path().string();
    test_support::ScopedEnvironment data_variable{"QUELT_HOME", data.c_str()};
    const fs::path file = folder.path() / "pack.json";

    // Writes the file with a modification time of its own, so that every write
    // is a change even within the clock's resolution.
    void write(const std::string& content) {
        static int writes = 0;
        test_support::write_file(file, content);
        fs::last_write_time(file, fs::file_time_type::clock::now() + std::chrono::seconds(++writes));
    }

    static void expect_empty(const Pack& pack) {
        EXPECT_TRUE(pack.bait_hashes.empty());
        EXPECT_TRUE(pack.bait_paths.empty());
        EXPECT_EQ(pack.version, "");
    }
};

TEST_F(RulesPackFile, NoFileGivesTheThreeEmptyKeysAndCachesNothing) {
    const std::shared_ptr<const Pack> missing = load_pack();
    expect_empty(*missing);
    EXPECT_FALSE(missing->updates.has_value());
    EXPECT_FALSE(missing->rules_elsewhere.has_value());
    write(R"({"version": "3"})");
    EXPECT_EQ(load_pack()->version, "3");
}

TEST_F(RulesPackFile, BrokenFilesGiveTheFiveEmptyKeysAndAreCached) {
    for (const std::string content : {"[]", "{", "\"text\"", "{\"version\": \"\xff\"}", ""}) {
        write(content);
        const std::shared_ptr<const Pack> pack = load_pack();
        expect_empty(*pack);
        EXPECT_EQ(pack->updates, Json::object()) << content;
        EXPECT_EQ(pack->rules_elsewhere, std::vector<Json>()) << content;
        EXPECT_EQ(load_pack(), pack) << content;  // not read again
    }
    // A folder in the file's place reads as a broken file.
    fs::remove(file);
    fs::create_directory(file);
    EXPECT_EQ(load_pack()->updates, Json::object());
}

TEST_F(RulesPackFile, MembersOfTheWrongKindAreSkipped) {
    write(R"({"bait_hashes": ["a", 1, null], "rules": {"bait_paths": ["b"]}, "version": "7"})");
    std::shared_ptr<const Pack> pack = load_pack();
    EXPECT_EQ(pack->bait_hashes, TextSet{"a"});
    EXPECT_EQ(pack->bait_paths, TextSet{"b"});
    EXPECT_EQ(pack->version, "7");
    EXPECT_EQ(pack->updates, Json::object());
    EXPECT_EQ(pack->rules_elsewhere, std::vector<Json>());

    write(R"({"bait_paths": ["top"], "bait_hashes": "a", "rules": ["x"], "updates": [1], "rules_elsewhere": {},
              "version": false})");
    pack = load_pack();
    expect_empty(*pack);
    EXPECT_EQ(pack->updates, Json::object());
    EXPECT_EQ(pack->rules_elsewhere, std::vector<Json>());

    write(R"({"version": 12, "updates": {"auto": true, "channel": "x"}, "rules": {"bait_paths": [["b"], "c"]}})");
    pack = load_pack();
    EXPECT_EQ(pack->version, "12");
    EXPECT_EQ(pack->updates, Json::parse(R"({"auto": true, "channel": "x"})"));
    EXPECT_EQ(pack->bait_paths, TextSet{"c"});
}

TEST_F(RulesPackFile, RulesElsewhereAreFilteredThenCut) {
    Json elsewhere = Json::array();
    for (int index = 0; index < 60; ++index) {
        if (index % 10 == 3) {
            elsewhere.push_back(Json::array({"not an object"}));
            elsewhere.push_back(Json::object({{"applies_to", "x"}}));
            elsewhere.push_back(Json::object({{"name", 5}}));
        }
        elsewhere.push_back(Json::object({{"name", "rule " + std::to_string(index)}, {"applies_to", "laptop"}}));
    }
    write(Json::object({{"rules_elsewhere", elsewhere}}).dump());
    const std::vector<Json>& kept = *load_pack()->rules_elsewhere;
    ASSERT_EQ(kept.size(), RULES_ELSEWHERE_MAX);
    EXPECT_EQ(kept.front()["name"], "rule 0");
    EXPECT_EQ(kept.back()["name"], "rule 49");
    EXPECT_EQ(kept.back()["applies_to"], "laptop");
}

TEST_F(RulesPackFile, TheValueIsKeptUntilTheFileChanges) {
    write(R"({"version": "1"})");
    const std::shared_ptr<const Pack> first = load_pack();
    EXPECT_EQ(load_pack(), first);
    // Same size, new modification time.
    write(R"({"version": "2"})");
    const std::shared_ptr<const Pack> second = load_pack();
    EXPECT_NE(second, first);
    EXPECT_EQ(second->version, "2");
    EXPECT_EQ(first->version, "1");  // a caller's value stays as it was
}

TEST(RulesStrings, TextsWithinTheBudget) {
    const Json value = Json::parse(R"({"a": "xyz", "b": ["pq", 5, {"c": "r"}]})");
    struct Case {
        Json value;
        std::ptrdiff_t budget;
        std::vector<std::string> texts;
        std::ptrdiff_t left;
    };
    const Case cases[] = {
        {value, 4, {"xyz", "p"}, 0},
        {value, 6, {"xyz", "pq", "r"}, 0},
        {value, 10, {"xyz", "pq", "r"}, 4},
        {value, 0, {}, 0},
        {value, -3, {}, 0},
        {Json(5), 9, {}, 9},
        {Json(nullptr), 9, {}, 9},
        {Json("abc"), 2, {"ab"}, 0},
        {Json("h\xC3\xA9llo"), 2, {"h\xC3\xA9"}, 0},  // characters, not bytes
        {Json::parse(R"(["", "a", ""])"), 1, {"", "a"}, 0},  // nothing once the budget is spent
        {Json::parse(R"([["", []], {}, "a"])"), 5, {"", "a"}, 4},
    };
    for (const Case& test : cases) {
        std::vector<std::string> out = {"before"};
        EXPECT_EQ(strings(test.value, out, test.budget), test.left) << test.value.dump() << " " << test.budget;
        out.erase(out.begin());
        EXPECT_EQ(out, test.texts) << test.value.dump() << " " << test.budget;
    }
    std::vector<std::string> out;
    EXPECT_EQ(strings(Json(std::string(300000, 'x')), out), 0);
    EXPECT_EQ(out.at(0).size(), static_cast<std::size_t>(STRINGS_BUDGET));
}

TEST(RulesStrings, AnyDepthOfNesting) {
    Json value = Json("deep");
    for (int level = 0; level < 10000; ++level) {
        Json outer = level % 2 == 0 ? Json::array() : Json::object();
        if (level % 2 == 0) {
            outer.push_back(std::move(value));
            outer.push_back("x" + std::to_string(level));
        } else {
            outer["k"] = std::move(value);
        }
        value = std::move(outer);
    }
    std::ptrdiff_t characters = 4;
    for (int level = 0; level < 10000; level += 2) characters += 1 + std::to_string(level).size();
    std::vector<std::string> out;
    EXPECT_EQ(strings(value, out, 1000000), 1000000 - characters);
    ASSERT_EQ(out.size(), 5001u);
    EXPECT_EQ(out.front(), "deep");
    EXPECT_EQ(out[1], "x0");
    EXPECT_EQ(out.back(), "x9998");
    out.clear();
    EXPECT_EQ(strings(value, out, 6), 0);
    EXPECT_EQ(out, (std::vector<std::string>{"deep", "x0"}));
}

}  // namespace
