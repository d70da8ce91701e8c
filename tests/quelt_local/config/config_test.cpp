#include "quelt_local/config/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "test_support/helpers.h"

namespace {

using quelt_local::config::Config;
using quelt_local::config::ConfigError;
using quelt_local::config::from_dict;
using quelt_local::config::load;
using quelt_local::config::parse_yaml;
using quelt_local::config::ProtectedPath;
using quelt_local::config::render;
using quelt_local::config::save;
using quelt_local::config::SubagentLimits;
using quelt_local::config::Value;

namespace fs = std::filesystem;

Config from_yaml(const std::string& text) {
    Value document = parse_yaml(text);
    if (!document.truthy()) document = Value::map();
    return from_dict(document);
}

std::string refusal(const std::string& text) {
    try {
        from_yaml(text);
    } catch (const ConfigError& error) {
        return error.what();
    }
    return "(accepted)";
}

std::string keys_of(const Value& map) {
    std::string out;
    for (const Value& key : map.keys()) out += (out.empty() ? "" : ",") + key.as_string();
    return out;
}

std::string golden_default() {
    return test_support::read_file(test_support::source_path("tests/quelt_local/config/data/default.yaml"));
}

// ---- Model ---------------------------------------------------------------------------------

TEST(ConfigModel, DefaultsAreEqualAndOwnTheirContainers) {
    Config first;
    Config second;
    EXPECT_EQ(first, second);
    first.allow_hosts.push_back("example.com");
    first.subagents.denied_types.push_back("x");
    EXPECT_TRUE(second.allow_hosts.empty());
    EXPECT_TRUE(second.subagents.denied_types.empty());
    EXPECT_NE(first, second);
}

TEST(ConfigModel, ProtectedPathDictLeavesOutEmptyReason) {
    EXPECT_EQ(keys_of(ProtectedPath("x/**").to_dict()), "path,mode");
    EXPECT_EQ(ProtectedPath("x/**").to_dict().find("mode")->as_string(), "ask");
    Value with_reason = ProtectedPath("x/**", "ask", "r").to_dict();
    EXPECT_EQ(keys_of(with_reason), "path,mode,reason");
    EXPECT_EQ(with_reason.find("reason")->as_string(), "r");
}

TEST(ConfigModel, ModeForAnyBlockAndEnabled) {
    Config config;
    config.modes = {{"egress", "block"}};
    EXPECT_EQ(config.mode_for("egress"), "block");
    EXPECT_EQ(config.mode_for("agent_memory"), "observe");
    EXPECT_TRUE(config.any_block());

    Config blocking;
    blocking.default_mode = "block";
    EXPECT_TRUE(blocking.any_block());

    Config asking;
    asking.default_mode = "ask";
    asking.modes = {{"egress", "ask"}, {"credential", "ask"}};
    EXPECT_FALSE(asking.any_block());

    quelt_local::config::LLMConfig llm;
    EXPECT_FALSE(llm.enabled());
    llm.api_key = " ";
    EXPECT_TRUE(llm.enabled());
}

TEST(ConfigModel, DefaultDictHasTheThirteenKeys) {
    EXPECT_EQ(keys_of(Config().to_dict()),
              "version,default_mode,modes,fail_closed,budget_ms,ask_fallback,allow,protected,"
              "protected_exceptions,aws,llm,task_titles,share_task_titles");
}

TEST(ConfigModel, OptionalKeysFollowInOrderOnlyWhenChanged) {
    const std::string base =
        "version,default_mode,modes,fail_closed,budget_ms,ask_fallback,allow,protected,"
        "protected_exceptions,aws,llm,task_titles,share_task_titles";
    Config config;
    config.inventory = false;
    EXPECT_EQ(keys_of(config.to_dict()), base + ",inventory");
    config.upload_earlier = "off";
    EXPECT_EQ(keys_of(config.to_dict()), base + ",upload_earlier,inventory");
    config.auto_update = "on";
    config.injection_taint = false;
    config.retain_days = 0;
    config.subagents.max_depth.reset();
    Value dict = config.to_dict();
    EXPECT_EQ(keys_of(dict), base + ",upload_earlier,auto_update,inventory,injection_taint,subagents,retain_days");
    EXPECT_EQ(keys_of(*dict.find("subagents")), "effect,max_depth,max_live,allowed_types,denied_types");
    EXPECT_TRUE(dict.find("subagents")->find("max_depth")->is_null());
    EXPECT_EQ(dict.find("retain_days")->as_int(), 0);

    Config ninety;
    ninety.retain_days = 90;
    EXPECT_EQ(ninety.to_dict().find("retain_days"), nullptr);
}

TEST(ConfigModel, TaskTitlesAreWrittenUnderBothNames) {
    Config config;
    config.share_task_titles = false;
    Value dict = config.to_dict();
    EXPECT_FALSE(dict.find("task_titles")->as_bool());
    EXPECT_FALSE(dict.find("share_task_titles")->as_bool());
}

TEST(ConfigModel, DictIsACopy) {
    Config config;
    config.allow_hosts = {"a"};
    Value dict = config.to_dict();
    dict.set("allow", Value::map());
    EXPECT_EQ(config.allow_hosts, std::vector<std::string>{"a"});
}

TEST(ConfigModel, PrintedFormMasksTheApiKey) {
    Config config;
    config.llm.api_key = "sk-ant-api03-secretsecret-WXYZ";
    std::string printed = config.repr();
    EXPECT_EQ(printed.find("secretsecret"), std::string::npos);
    EXPECT_NE(printed.find("llm=LLMConfig(api_key='\u2026WXYZ', model='claude-haiku-4-5-20251001', timeout_ms=1500)"),
              std::string::npos);
    config.llm.api_key = "short";
    EXPECT_EQ(config.llm.repr(), "LLMConfig(api_key='\u2026', model='claude-haiku-4-5-20251001', timeout_ms=1500)");
    EXPECT_EQ(ProtectedPath("x/**").repr(), "ProtectedPath(path='x/**', mode='ask', reason='')");
}

// ---- Validation: refusals ---------------------------------------------------------------------

struct RefusalCase {
    const char* yaml;
    const char* message;
};

void PrintTo(const RefusalCase& item, std::ostream* out) { *out << item.yaml; }

class ConfigRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ConfigRefusal, NamesTheKey) { EXPECT_EQ(refusal(GetParam().yaml), GetParam().message); }

const char* const LONG_OFF =
    "default_mode must be one of observe, ask, block; YAML reads a bare off/no/false as False. There is no off "
    "mode: use observe to only record (and quote any word YAML might read as a boolean)";
const char* const LONG_ON =
    "default_mode must be one of observe, ask, block; YAML reads a bare on/yes/true as True. There is no off "
    "mode: use observe to only record (and quote any word YAML might read as a boolean)";
const char* const LONG_MODES_OFF =
    "modes.egress must be one of observe, ask, block; YAML reads a bare off/no/false as False. There is no off "
    "mode: use observe to only record (and quote any word YAML might read as a boolean)";
#define UNKNOWN_CATEGORY_TAIL                                                                \
    "; expected one of repo_file, outside_repo_file, credential, cloud_cli, infra_ci, destructive, " \
    "package_install, egress, agent_config"

INSTANTIATE_TEST_SUITE_P(
    Messages, ConfigRefusal,
    ::testing::Values(
        RefusalCase{"- a\n", "local.yaml must be a mapping"}, RefusalCase{"42\n", "local.yaml must be a mapping"},
        RefusalCase{"just text\n", "local.yaml must be a mapping"},
        RefusalCase{"default_mode: off\n", LONG_OFF}, RefusalCase{"default_mode: on\n", LONG_ON},
        RefusalCase{"default_mode: No\n", LONG_OFF},
        RefusalCase{"default_mode: Ask\n", "default_mode must be one of observe, ask, block (got 'Ask')"},
        RefusalCase{"default_mode:\n", "default_mode must be one of observe, ask, block (got None)"},
        RefusalCase{"default_mode: 3\n", "default_mode must be one of observe, ask, block (got 3)"},
        RefusalCase{"modes: [ask]\n", "modes must be a mapping of category to mode (got ['ask'])"},
        RefusalCase{"modes: {agent_memory: ask}\n", "unknown category 'agent_memory'" UNKNOWN_CATEGORY_TAIL},
        RefusalCase{"modes: {1: ask}\n", "unknown category 1" UNKNOWN_CATEGORY_TAIL},
        RefusalCase{"modes: {egress: off}\n", LONG_MODES_OFF},
        RefusalCase{"modes: {egress: ask, credential: nope, bad: ask}\n",
                    "modes.credential must be one of observe, ask, block (got 'nope')"},
        RefusalCase{"fail_closed: 'yes'\n", "fail_closed must be true or false (got 'yes')"},
        RefusalCase{"budget_ms: 0\n", "budget_ms must be a positive integer (got 0)"},
        RefusalCase{"budget_ms: -1\n", "budget_ms must be a positive integer (got -1)"},
        RefusalCase{"budget_ms: 2.5\n", "budget_ms must be a positive integer (got 2.5)"},
        RefusalCase{"budget_ms:\n", "budget_ms must be a positive integer (got None)"},
        RefusalCase{"budget_ms: true\n", "budget_ms must be a positive integer (got True)"},
        RefusalCase{"budget_ms: '300'\n", "budget_ms must be a positive integer (got '300')"},
        RefusalCase{"ask_fallback: Deny\n", "ask_fallback must be deny or allow (got 'Deny')"},
        RefusalCase{"ask_fallback:\n", "ask_fallback must be deny or allow (got None)"},
        RefusalCase{"ask_fallback: no\n", "ask_fallback must be deny or allow (got False)"},
        RefusalCase{"allow: {hosts: [8080]}\n", "allow.hosts must be a list of strings (got 8080)"},
        RefusalCase{"allow: {hosts: example.com}\n", "allow.hosts must be a list of strings (got 'example.com')"},
        RefusalCase{"allow: {paths: [a, [b]]}\n", "allow.paths must be a list of strings (got ['b'])"},
        RefusalCase{"allow: {commands: false}\n", "allow.commands must be a list of strings (got False)"},
        RefusalCase{"allow: text\n", "allow must be a mapping (got 'text')"},
        RefusalCase{"aws: [1]\n", "aws must be a mapping (got [1])"}, RefusalCase{"llm: 5\n", "llm must be a mapping (got 5)"},
        RefusalCase{"protected: secrets/**\n",
                    "protected must be a list of path globs, or of {path, mode, reason} mappings (got 'secrets/**')"},
        RefusalCase{"protected: {path: x}\n",
                    "protected must be a list of path globs, or of {path, mode, reason} mappings (got {'path': 'x'})"},
        RefusalCase{"protected: ['']\n", "protected[0].path must be a non-empty path glob (got '')"},
        RefusalCase{"protected: [a, '   ']\n", "protected[1].path must be a non-empty path glob (got '   ')"},
        RefusalCase{"protected: [{mode: ask}]\n", "protected[0].path must be a non-empty path glob"},
        RefusalCase{"protected: [{path: null, glob: x}]\n", "protected[0].path must be a non-empty path glob (got None)"},
        RefusalCase{"protected: [{path: x, mode: Block}]\n",
                    "protected[0].mode must be one of ask, block (got 'Block')"},
        RefusalCase{"protected: [{path: x, mode: null}]\n", "protected[0].mode must be one of ask, block (got None)"},
        RefusalCase{"protected: [{path: x, reason: 5}]\n", "protected[0].reason must be text (got 5)"},
        RefusalCase{"protected: [{path: x, why: a, also: b}]\n",
                    "protected[0]: unknown key 'also'; expected path, mode, reason"},
        RefusalCase{"protected: [42]\n", "protected[0] must be a path glob or a mapping with path, mode and reason (got 42)"},
        RefusalCase{"protected_exceptions: [1]\n", "protected_exceptions must be a list of strings (got 1)"},
        RefusalCase{"llm: {timeout_ms: -1}\n", "llm.timeout_ms must be a positive integer (got -1)"},
        RefusalCase{"llm: {timeout_ms: true}\n", "llm.timeout_ms must be a positive integer (got True)"},
        RefusalCase{"llm: {timeout_ms: 1.5}\n", "llm.timeout_ms must be a positive integer (got 1.5)"},
        RefusalCase{"upload_earlier: Auto\n", "upload_earlier must be auto or off (got 'Auto')"},
        RefusalCase{"upload_earlier: 1\n", "upload_earlier must be auto or off (got 1)"},
        RefusalCase{"auto_update: 2\n", "auto_update must be on, off or dashboard (got 2)"},
        RefusalCase{"share_task_titles: 'no'\n", "share_task_titles must be true or false (got 'no')"},
        RefusalCase{"task_titles: 1\n", "task_titles must be true or false (got 1)"},
        RefusalCase{"inventory:\n", "inventory must be true or false (got None)"},
        RefusalCase{"injection_taint: 'false'\n", "injection_taint must be true or false (got 'false')"},
        RefusalCase{"subagents: []\n",
                    "subagents must be a mapping (effect, max_depth, max_live, allowed_types, denied_types) (got [])"},
        RefusalCase{"subagents: {effect: on}\n",
                    "subagents.effect must be one of off, alert, ask, block (got True)"},
        RefusalCase{"subagents: {effect: null}\n",
                    "subagents.effect must be one of off, alert, ask, block (got None)"},
        RefusalCase{"subagents: {effect: 0}\n", "subagents.effect must be one of off, alert, ask, block (got 0)"},
        RefusalCase{"subagents: {max_depth: 0}\n",
                    "subagents.max_depth must be a whole number of at least 1, or null for no limit (got 0)"},
        RefusalCase{"subagents: {max_live: true}\n",
                    "subagents.max_live must be a whole number of at least 1, or null for no limit (got True)"},
        RefusalCase{"subagents: {limit: 3}\n",
                    "subagents: unknown key 'limit'; expected effect, max_depth, max_live, allowed_types, "
                    "denied_types"},
        RefusalCase{"subagents: {denied_types: [1]}\n", "subagents.denied_types must be a list of strings (got 1)"},
        RefusalCase{"retain_days: -1\n", "retain_days must be a whole number of days (0 keeps everything) (got -1)"},
        RefusalCase{"retain_days: true\n", "retain_days must be a whole number of days (0 keeps everything) (got True)"},
        // The first bad value decides.
        RefusalCase{"retain_days: -1\nbudget_ms: 0\n", "budget_ms must be a positive integer (got 0)"}));

// ---- Validation: accepted values ---------------------------------------------------------------

TEST(ConfigValidation, EmptyDocumentsGiveTheDefaults) {
    for (const char* text : {"", "{}\n", "# only a comment\n", "null\n", "false\n", "0\n", "[]\n", "''\n"}) {
        EXPECT_EQ(from_yaml(text), Config()) << text;
    }
}

TEST(ConfigValidation, ModesKeepFileOrderAndFalseSectionsAreEmpty) {
    Config config = from_yaml("modes: {egress: ask, credential: block}\n");
    quelt_local::config::ModeMap expected{{"egress", "ask"}, {"credential", "block"}};
    EXPECT_EQ(config.modes, expected);
    for (const char* text : {"modes:\n", "modes: false\n", "modes: []\n"}) EXPECT_TRUE(from_yaml(text).modes.empty());
    for (const char* text : {"allow: false\n", "allow: []\n", "allow:\n"}) EXPECT_EQ(from_yaml(text), Config());
}

TEST(ConfigValidation, BudgetAndTimeoutAreClamped) {
    EXPECT_EQ(from_yaml("budget_ms: 1\n").budget_ms, 1);
    EXPECT_EQ(from_yaml("budget_ms: 5000\n").budget_ms, 5000);
    EXPECT_EQ(from_yaml("budget_ms: 5001\n").budget_ms, 5000);
    EXPECT_EQ(from_yaml("budget_ms: 99999999999999999999999\n").budget_ms, 5000);
    EXPECT_EQ(from_yaml("llm: {timeout_ms: 0}\n").llm.timeout_ms, 1500);
    EXPECT_EQ(from_yaml("llm: {timeout_ms: null}\n").llm.timeout_ms, 1500);
    EXPECT_EQ(from_yaml("llm: {timeout_ms: 20000}\n").llm.timeout_ms, 10000);
    EXPECT_EQ(from_yaml("fail_closed:\n").fail_closed, false);
    EXPECT_EQ(from_yaml("fail_closed: yes\n").fail_closed, true);
}

TEST(ConfigValidation, HostsAreLowerCasedNotTrimmedAndBlanksDropped) {
    Config config = from_yaml("allow:\n  hosts: [' Example.COM ', '', '   ', ÄPFEL.de]\n  paths: [' a ']\n");
    EXPECT_EQ(config.allow_hosts, (std::vector<std::string>{" example.com ", "äpfel.de"}));
    EXPECT_EQ(config.allow_paths, std::vector<std::string>{" a "});
    EXPECT_TRUE(from_yaml("allow: {hosts: null}\n").allow_hosts.empty());
}

TEST(ConfigValidation, AwsValuesAreStoredAsText) {
    EXPECT_EQ(from_yaml("aws: {account: 123456789012}\n").aws_account, "123456789012");
    EXPECT_EQ(from_yaml("aws: {account: 0}\n").aws_account, "");
    EXPECT_EQ(from_yaml("aws: {account: false}\n").aws_account, "");
    EXPECT_EQ(from_yaml("aws: {account: '0123'}\n").aws_account, "0123");
    // A bare account that reads as octal keeps the digits as written.
    EXPECT_EQ(from_yaml("aws: {account: 012345670123}\n").aws_account, "012345670123");
    EXPECT_EQ(from_yaml("aws: {region: eu-west-1}\n").aws_region, "eu-west-1");
    EXPECT_EQ(from_yaml("aws: {region: true}\n").aws_region, "True");
    EXPECT_EQ(from_yaml("aws: {region: 0x10}\n").aws_region, "16");
}

TEST(ConfigValidation, LlmTextValues) {
    Config config = from_yaml("llm: {api_key: sk-1, model: ''}\n");
    EXPECT_EQ(config.llm.api_key, "sk-1");
    EXPECT_EQ(config.llm.model, "claude-haiku-4-5-20251001");
    EXPECT_EQ(from_yaml("llm: {model: 7}\n").llm.model, "7");
}

TEST(ConfigValidation, WordsThatYamlReadsAsBooleans) {
    EXPECT_EQ(from_yaml("upload_earlier: yes\n").upload_earlier, "auto");
    EXPECT_EQ(from_yaml("upload_earlier: off\n").upload_earlier, "off");
    EXPECT_EQ(from_yaml("upload_earlier:\n").upload_earlier, "");
    EXPECT_EQ(from_yaml("upload_earlier: auto\n").upload_earlier, "auto");
    EXPECT_EQ(from_yaml("auto_update: dashboard\n").auto_update, "");
    EXPECT_EQ(from_yaml("auto_update: on\n").auto_update, "on");
    EXPECT_EQ(from_yaml("auto_update: 'off'\n").auto_update, "off");
}

TEST(ConfigValidation, TaskTitlesAndTheOlderKey) {
    EXPECT_FALSE(from_yaml("task_titles:\n").share_task_titles);
    EXPECT_FALSE(from_yaml("task_titles: false\nshare_task_titles: true\n").share_task_titles);
    EXPECT_TRUE(from_yaml("share_task_titles: false\n").share_task_titles);
}

TEST(ConfigValidation, ProtectedEntries) {
    Config config = from_yaml(
        "protected:\n"
        "- '  secrets/**  '\n"
        "- {glob: a/*, mode: block, reason: '  wall  '}\n"
        "- {path: b, reason: 0}\n"
        "- {path: b}\n");
    ASSERT_EQ(config.protected_paths.size(), 4u);
    EXPECT_EQ(config.protected_paths[0], ProtectedPath("secrets/**"));
    EXPECT_EQ(config.protected_paths[1], ProtectedPath("a/*", "block", "wall"));
    EXPECT_EQ(config.protected_paths[2], ProtectedPath("b"));
    EXPECT_EQ(config.protected_paths[3], ProtectedPath("b"));  // entries are not deduplicated
    EXPECT_TRUE(from_yaml("protected: []\n").protected_paths.empty());
}

TEST(ConfigValidation, Subagents) {
    EXPECT_EQ(from_yaml("subagents:\n").subagents, SubagentLimits());
    EXPECT_EQ(from_yaml("subagents: {}\n").subagents, SubagentLimits());
    EXPECT_EQ(from_yaml("subagents: {effect: off}\n").subagents.effect, "off");
    EXPECT_EQ(from_yaml("subagents:\n  max_depth:\n").subagents.max_depth, std::nullopt);
    EXPECT_EQ(from_yaml("subagents: {max_depth: off}\n").subagents.max_depth, std::nullopt);
    EXPECT_EQ(from_yaml("subagents: {max_depth: 1000}\n").subagents.max_depth, 1000);
    SubagentLimits limits = from_yaml("subagents: {effect: block, max_live: 2, allowed_types: [a, ' '], "
                                      "denied_types: [b]}\n")
                                .subagents;
    EXPECT_EQ(limits.effect, "block");
    EXPECT_EQ(limits.max_depth, 3);
    EXPECT_EQ(limits.max_live, 2);
    EXPECT_EQ(limits.allowed_types, std::vector<std::string>{"a"});
    EXPECT_EQ(limits.denied_types, std::vector<std::string>{"b"});
}

TEST(ConfigValidation, RetainDaysAndUnknownKeys) {
    EXPECT_EQ(from_yaml("retain_days: 0\n").retain_days, 0);
    EXPECT_EQ(from_yaml("retain_days: 3650\n").retain_days, 3650);
    EXPECT_EQ(from_yaml("version: {a: 1}\nsomething_else: [1]\nllm: {extra: 1}\n"), Config());
    EXPECT_EQ(from_yaml("version: text\n"), Config());
}

// ---- YAML reading ---------------------------------------------------------------------------------

TEST(ConfigYaml, Yaml11ScalarTyping) {
    struct Case {
        const char* text;
        Value::Kind kind;
        const char* literal;
    };
    const Case cases[] = {
        {"yes", Value::Kind::Bool, "True"},      {"Off", Value::Kind::Bool, "False"},
        {"TRUE", Value::Kind::Bool, "True"},     {"~", Value::Kind::Null, "None"},
        {"Null", Value::Kind::Null, "None"},     {"''", Value::Kind::String, "''"},
        {"012", Value::Kind::Int, "10"},         {"0x1F", Value::Kind::Int, "31"},
        {"0b101", Value::Kind::Int, "5"},        {"1_000", Value::Kind::Int, "1000"},
        {"190:20:30", Value::Kind::Int, "685230"}, {"-7", Value::Kind::Int, "-7"},
        {"09", Value::Kind::String, "'09'"},     {"1e5", Value::Kind::String, "'1e5'"},
        {"1.5", Value::Kind::Float, "1.5"},      {"1.", Value::Kind::Float, "1.0"},
        {"1.0e+5", Value::Kind::Float, "100000.0"}, {".5", Value::Kind::Float, "0.5"},
        {"-.inf", Value::Kind::Float, "-inf"},   {"190:20:30.15", Value::Kind::Float, "685230.15"},
        {"2024-01-31", Value::Kind::Timestamp, "2024-01-31"},
        {"'on'", Value::Kind::String, "'on'"},   {"!!str 12", Value::Kind::String, "'12'"},
        {"!!int '12'", Value::Kind::Int, "12"},  {"y", Value::Kind::String, "'y'"},
    };
    for (const Case& item : cases) {
        Value value = parse_yaml(std::string("key: ") + item.text + "\n").find("key") != nullptr
                          ? *parse_yaml(std::string("key: ") + item.text + "\n").find("key")
                          : Value();
        EXPECT_EQ(value.kind(), item.kind) << item.text;
        EXPECT_EQ(value.literal(), item.literal) << item.text;
    }
}

TEST(ConfigYaml, RepeatedKeyTakesTheLaterValueAndAliasesAndMergesWork) {
    EXPECT_EQ(from_yaml("budget_ms: 100\nbudget_ms: 200\n").budget_ms, 200);
    Config config = from_yaml("base: &b {hosts: [a.com]}\nallow: *b\nllm:\n  <<: {model: m, timeout_ms: 5}\n  timeout_ms: 7\n");
    EXPECT_EQ(config.allow_hosts, std::vector<std::string>{"a.com"});
    EXPECT_EQ(config.llm.model, "m");
    EXPECT_EQ(config.llm.timeout_ms, 7);
}

TEST(ConfigYaml, RefusesUnknownTagsAndSeveralDocuments) {
    EXPECT_THROW(parse_yaml("a: !!python/object:os.system x\n"), ConfigError);
    EXPECT_THROW(parse_yaml("a: !custom x\n"), ConfigError);
    EXPECT_THROW(parse_yaml("a: !!binary aGVsbG8=\n"), ConfigError);
    EXPECT_THROW(parse_yaml("a: 1\n---\nb: 2\n"), ConfigError);
    EXPECT_THROW(parse_yaml("a: [1\n"), ConfigError);
    EXPECT_THROW(parse_yaml("a: *missing\n"), ConfigError);
}

TEST(ConfigYaml, RefusesDocumentsThatMultiplyThroughAliases) {
    std::string text = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
    for (char name = 'b'; name <= 'j'; ++name) {
        std::string previous(1, static_cast<char>(name - 1));
        text += std::string(1, name) + ": &" + name + " [*" + previous + ", *" + previous + ", *" + previous +
                ", *" + previous + ", *" + previous + ", *" + previous + ", *" + previous + ", *" + previous +
                ", *" + previous + ", *" + previous + "]\n";
    }
    EXPECT_THROW(parse_yaml(text), ConfigError);
}

// ---- YAML writing -----------------------------------------------------------------------------------

TEST(ConfigRender, DefaultDocumentByteForByte) { EXPECT_EQ(render(Config()), golden_default()); }

TEST(ConfigRender, TheHeaderNamesEveryCategory) {
    for (std::string_view category : quelt_local::config::CATEGORIES)
        EXPECT_NE(quelt_local::config::HEADER.find(category), std::string_view::npos) << category;
}

TEST(ConfigRender, ModesAndProtectedPaths) {
    Config config;
    config.modes = {{"egress", "ask"}};
    config.protected_paths.emplace_back("matters/x/**", "block", "ethical wall");
    std::string text = render(config);
    EXPECT_NE(text.find("\nmodes:\n  egress: ask\nfail_closed: false\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nprotected:\n- path: matters/x/**\n  mode: block\n  reason: ethical wall\nprotected_exceptions: []\n"),
              std::string::npos)
        << text;
}

TEST(ConfigRender, QuotesWordsThatWouldReadAsSomethingElse) {
    Config config;
    config.upload_earlier = "off";
    config.allow_commands = {"yes", "12", "1.5", "~", "null", "2024-01-01", "a: b", "-x", "<<", "plain"};
    std::string text = render(config);
    EXPECT_NE(text.find("upload_earlier: 'off'\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  - 'yes'\n  - '12'\n  - '1.5'\n  - '~'\n  - 'null'\n  - '2024-01-01'\n  - 'a: b'\n  - -x\n  - '<<'\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(from_yaml(text), config);
}

TEST(ConfigRender, NonAsciiIsEscapedInDoubleQuotes) {
    Config config;
    config.protected_paths.emplace_back("akten/müller/**");
    std::string text = render(config);
    EXPECT_NE(text.find("- path: \"akten/m\\xFCller/**\"\n"), std::string::npos) << text;
    for (char c : text) EXPECT_EQ(static_cast<unsigned char>(c) & 0x80, 0);
    EXPECT_EQ(from_yaml(text), config);
}

TEST(ConfigRender, AwkwardTextsReadBackUnchanged) {
    Config config;
    config.allow_commands = {
        std::string(200, 'x'),
        "npm run build -- --watch " + std::string(120, 'y') + " and more words after the long one",
        "line one\nline two",
        "  leading and trailing  ",
        "# not a comment",
        "tab\there",
        "quote ' and \" both",
        "key: value",
        "[not a list]",
        "{not: a map}",
        "&anchor",
        "*alias",
        "!tag",
        "%directive",
        "@at",
        "`back`",
        "trailing colon:",
        "0o17",
        "+1",
        ".inf",
        "=",
        "\x7f delete",
        "emoji \U0001F600",
        "bell \a",
    };
    config.llm.api_key = "sk-ant-\u00e9";
    std::string text = render(config);
    for (char c : text) EXPECT_EQ(static_cast<unsigned char>(c) & 0x80, 0);
    Config read_back = from_yaml(text);
    EXPECT_EQ(read_back.allow_commands, config.allow_commands);
    EXPECT_EQ(read_back, config);
}

// ---- The settings file ----------------------------------------------------------------------------------

class ConfigFile : public ::testing::Test {
protected:
    void SetUp() override {
        const char* previous = std::getenv("QUELT_HOME");
        if (previous) previous_home_ = previous;
        home_ = folder_.path() / "data";
        setenv("QUELT_HOME", home_.c_str(), 1);
    }
    void TearDown() override {
        if (previous_home_) {
            setenv("QUELT_HOME", previous_home_->c_str(), 1);
        } else {
            unsetenv("QUELT_HOME");
        }
    }
    fs::path file() const { return home_ / "local.yaml"; }
    void write(const std::string& content) { test_support::write_file(file(), content); }
    std::string load_refusal() {
        try {
            load();
        } catch (const ConfigError& error) {
            return error.what();
        }
        return "(accepted)";
    }

    test_support::TemporaryFolder folder_;
    fs::path home_;
    std::optional<std::string> previous_home_;
};

TEST_F(ConfigFile, MissingFileGivesDefaultsAndCreatesNothing) {
    EXPECT_EQ(load(), Config());
    EXPECT_FALSE(fs::exists(home_));
}

TEST_F(ConfigFile, SaveWritesTheGoldenDocumentPrivately) {
    save(Config());
    EXPECT_EQ(test_support::read_file(file()), golden_default());
    struct stat status {};
    ASSERT_EQ(::stat(file().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(home_.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    EXPECT_FALSE(fs::exists(home_ / "local.yaml.tmp"));
    EXPECT_EQ(load(), Config());
}

TEST_F(ConfigFile, RoundTripKeepsEveryField) {
    write(
        "default_mode: ask\n"
        "modes: {egress: block, credential: observe}\n"
        "fail_closed: true\n"
        "budget_ms: 9000\n"
        "ask_fallback: deny\n"
        "allow: {hosts: [' Example.COM '], paths: [src/**], commands: ['npm test']}\n"
        "protected: ['  secrets/**  ', {path: 'matters/x/**', mode: block, reason: ethical wall}, {path: 'é/**'}]\n"
        "protected_exceptions: [secrets/public/**]\n"
        "aws: {account: 012345670123, region: eu-west-1}\n"
        "llm: {api_key: sk-test, model: other-model, timeout_ms: 20000}\n"
        "task_titles: false\n"
        "upload_earlier: off\n"
        "auto_update: dashboard\n"
        "inventory: false\n"
        "injection_taint: false\n"
        "subagents: {effect: ask, max_depth: null, max_live: 5, allowed_types: [a], denied_types: [b]}\n"
        "retain_days: 0\n");
    Config first = load();
    EXPECT_EQ(first.budget_ms, 5000);
    EXPECT_EQ(first.aws_account, "012345670123");
    save(first);
    Config second = load();
    EXPECT_EQ(first, second);
    save(second);
    EXPECT_EQ(load(), first);
}

TEST_F(ConfigFile, EmptyAndFalseDocumentsGiveDefaults) {
    for (const std::string& text : {std::string(""), std::string(quelt_local::config::HEADER), std::string("null\n"),
                                    std::string("false\n"), std::string("0\n"), std::string("[]\n"), std::string("{}\n")}) {
        write(text);
        EXPECT_EQ(load(), Config()) << text;
    }
}

TEST_F(ConfigFile, BrokenFilesNameThePath) {
    const std::string path = file().string();
    write("- a\n- b\n");
    EXPECT_EQ(load_refusal(), path + ": local.yaml must be a mapping");

    write("a: 1\n---\nb: 2\n");
    std::string message = load_refusal();
    EXPECT_EQ(message.rfind(path + ": not valid YAML (", 0), 0u) << message;
    EXPECT_EQ(message.back(), ')');

    write("a: [1\n");
    EXPECT_EQ(load_refusal().rfind(path + ": not valid YAML (", 0), 0u);

    write("a: \xff\n");
    message = load_refusal();
    EXPECT_EQ(message.rfind(path + ": can't be read (", 0), 0u) << message;

    fs::remove(file());
    fs::create_directories(file());  // a folder where the file should be
    EXPECT_EQ(load_refusal().rfind(path + ": can't be read (", 0), 0u);
}

// A refused value takes its key's default; every other key, the protected
// entries above all, still applies, and each refusal names its line.
TEST_F(ConfigFile, ARefusedValueTakesItsDefaultAndTheRestApplies) {
    struct Case {
        const char* text;
        const char* key;
        std::size_t line;
        std::function<void(const Config&)> check;
    };
    const Case cases[] = {
        {"default_mode: strict\nprotected:\n- path: ~/.ssh/**\n  mode: block\n", "default_mode", 1,
         [](const Config& config) {
             EXPECT_EQ(config.default_mode, "observe");
             EXPECT_EQ(config.protected_paths, std::vector<ProtectedPath>{ProtectedPath("~/.ssh/**", "block")});
         }},
        {"default_mode: block\nmodes:\n  egress: strict\n  credential: ask\n", "modes.egress", 3,
         [](const Config& config) {
             EXPECT_EQ(config.mode_for("egress"), "block");
             EXPECT_EQ(config.mode_for("credential"), "ask");
         }},
        {"protected:\n- secrets/**\n- path: matters/**\n  mode: Block\n  reason: wall\n", "protected[1].mode", 4,
         [](const Config& config) {
             EXPECT_EQ(config.protected_paths,
                       (std::vector<ProtectedPath>{ProtectedPath("secrets/**"), ProtectedPath("matters/**", "ask", "wall")}));
         }},
        {"budget_ms: 0\nprotected: ~/.aws/**\n", "budget_ms", 1,
         [](const Config& config) {
             EXPECT_EQ(config.protected_paths, std::vector<ProtectedPath>{ProtectedPath("~/.aws/**")});
             EXPECT_EQ(config.budget_ms, 300);
         }},
        {"allow: {hosts: [8080, a.com]}\nfail_closed: true\n", "allow.hosts", 1,
         [](const Config& config) {
             EXPECT_TRUE(config.allow_hosts.empty());
             EXPECT_TRUE(config.fail_closed);
         }},
        {"subagents:\n  effect: loud\n  max_live: 5\n", "subagents.effect", 2,
         [](const Config& config) {
             EXPECT_EQ(config.subagents.effect, "alert");
             EXPECT_EQ(config.subagents.max_live, 5);
         }},
        // A key written twice is told at its last place, the one that applies.
        {"protected:\n- ~/.ssh/**\ndefault_mode: block\nprotected:\n- ~/.aws/**\n", "protected", 4,
         [](const Config& config) {
             EXPECT_EQ(config.protected_paths, std::vector<ProtectedPath>{ProtectedPath("~/.aws/**")});
             EXPECT_EQ(config.default_mode, "block");
         }},
        {"modes:\n  egress: ask\n  credential: block\n  egress: block\n", "modes.egress", 4,
         [](const Config& config) {
             EXPECT_EQ(config.mode_for("egress"), "block");
             EXPECT_EQ(config.mode_for("credential"), "block");
         }},
        {"protected:\n- path: a/**\n  mode: ask\n  mode: block\n", "protected[0].mode", 4,
         [](const Config& config) {
             EXPECT_EQ(config.protected_paths, std::vector<ProtectedPath>{ProtectedPath("a/**", "block")});
         }},
    };
    for (const Case& item : cases) {
        write(item.text);
        const quelt_local::config::CheckedSettings checked = quelt_local::config::load_checked();
        ASSERT_FALSE(checked.problems.empty()) << item.text;
        EXPECT_EQ(checked.problems.front().key, item.key) << item.text;
        EXPECT_EQ(checked.problems.front().line, item.line) << item.text;
        item.check(checked.config);
        EXPECT_EQ(load(), checked.config) << item.text;
    }
}

// A change writes only the keys it changes; the rest of the text, comments
// and refused values included, stays byte for byte.
TEST_F(ConfigFile, AChangeWritesOnlyTheKeysItChanges) {
    struct Case {
        const char* name;
        const char* text;
        std::function<void(Config&)> change;
        std::vector<std::string> keys;
        const char* expected;
    };
    const Case cases[] = {
        {"the mode of a file with a refused value",
         "# mine\ndefault_mode: strict   # too strict?\nbudget_ms: 0\nprotected:\n  - path: ~/.ssh/**\n    mode: block\n",
         [](Config& config) { config.default_mode = "block"; }, {"default_mode", "modes"},
         "# mine\ndefault_mode: block   # too strict?\nbudget_ms: 0\nprotected:\n  - path: ~/.ssh/**\n    mode: block\n"},
        {"the default written over a refused value the change names",
         "default_mode: strict\nbudget_ms: 0\n", [](Config& config) { config.default_mode = "observe"; },
         {"default_mode", "modes"}, "default_mode: observe\nbudget_ms: 0\n"},
        {"a protected entry added after the others, in their layout",
         "default_mode: strict\nprotected:\n  - path: ~/.ssh/**\n    mode: block   # keys\n  - bad: entry\n",
         [](Config& config) { config.protected_paths.emplace_back("~/.aws/**", "block", "cloud keys"); }, {},
         "default_mode: strict\nprotected:\n  - path: ~/.ssh/**\n    mode: block   # keys\n"
         "  - path: ~/.aws/**\n    mode: block\n    reason: cloud keys\n  - bad: entry\n"},
        {"a protected entry taken out; a refused one stays",
         "protected:\n- a/**\n- path: b/**\n  mode: Block\n- c/**\n",
         [](Config& config) { config.protected_paths.erase(config.protected_paths.begin()); }, {},
         "protected:\n- path: b/**\n  mode: Block\n- c/**\n"},
        {"one category's mode set among the others; a refused one stays",
         "modes:\n  egress: strict\n  credential: ask\n", [](Config& config) { config.set_mode("credential", "block"); },
         {"modes.credential"}, "modes:\n  egress: strict\n  credential: block\n"},
        {"a key the file lacks added at its end", "default_mode: ask\n",
         [](Config& config) { config.auto_update = "off"; }, {"auto_update"}, "default_mode: ask\nauto_update: 'off'\n"},
        {"a key back at its default taken out", "auto_update: on\nretain_days: 7\n",
         [](Config& config) { config.auto_update = ""; }, {"auto_update"}, "retain_days: 7\n"},
        {"an empty value replaced, the key after it kept", "modes:\ndefault_mode: ask\n",
         [](Config& config) { config.set_mode("egress", "block"); }, {"modes.egress"},
         "modes:\n  egress: block\ndefault_mode: ask\n"},
        {"a flow list written as a block list", "protected: []\ndefault_mode: ask\n",
         [](Config& config) { config.protected_paths.emplace_back("x/**"); }, {},
         "protected:\n- path: x/**\n  mode: ask\ndefault_mode: ask\n"},
    };
    for (const Case& item : cases) {
        write(item.text);
        quelt_local::config::update(
            [&](Config& config) {
                item.change(config);
                return true;
            },
            item.keys);
        EXPECT_EQ(test_support::read_file(file()), item.expected) << item.name;
    }
}

TEST_F(ConfigFile, LeftoverTemporaryFileDoesNotStopASave) {
    test_support::write_file(home_ / "local.yaml.tmp", "half written");
    Config config;
    config.default_mode = "block";
    save(config);
    EXPECT_EQ(load().default_mode, "block");
    EXPECT_FALSE(fs::exists(home_ / "local.yaml.tmp"));
}

TEST_F(ConfigFile, UpdateSavesOnlyWhatTheChangeAsksFor) {
    quelt_local::config::update([](Config& config) {
        config.protected_paths.emplace_back("a/**");
        return false;
    });
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_TRUE(fs::exists(home_ / "local.yaml.lock"));
    quelt_local::config::update([](Config& config) {
        config.protected_paths.emplace_back("a/**");
        return true;
    });
    EXPECT_EQ(load().protected_paths, std::vector<ProtectedPath>{ProtectedPath("a/**")});
    write("a: [1\n");
    EXPECT_THROW(quelt_local::config::update([](Config&) { return true; }), ConfigError);
    EXPECT_EQ(test_support::read_file(file()), "a: [1\n");
}

TEST_F(ConfigFile, TheDefaultsAreWrittenOnlyWhereNothingIsYet) {
    EXPECT_TRUE(quelt_local::config::create_default());
    EXPECT_EQ(test_support::read_file(file()), render(Config{}));
    write("default_mode: [\n");
    EXPECT_FALSE(quelt_local::config::create_default());
    EXPECT_EQ(test_support::read_file(file()), "default_mode: [\n");
    fs::remove(file());
    fs::create_symlink(home_ / "elsewhere.yaml", file());
    EXPECT_FALSE(quelt_local::config::create_default());
    EXPECT_FALSE(fs::exists(home_ / "elsewhere.yaml"));

    // A file written by another process while it holds the settings lock is kept.
    fs::remove(file());
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int status = 1;
        quelt_local::config::update([&](Config& config) {
            (void)!::write(ready[1], "x", 1);
            ::usleep(300000);
            config.default_mode = "block";
            status = 0;
            return true;
        });
        ::_exit(status);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_FALSE(quelt_local::config::create_default());
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(load().default_mode, "block");
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST_F(ConfigFile, ChangesMadeAtTheSameTimeAreAllKept) {
    constexpr int WRITERS = 6;
    constexpr int CHANGES = 8;
    std::vector<pid_t> children;
    for (int writer = 0; writer < WRITERS; ++writer) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int status = 0;
            try {
                for (int change = 0; change < CHANGES; ++change) {
                    quelt_local::config::update([&](Config& config) {
                        config.protected_paths.emplace_back("w" + std::to_string(writer) + "/" + std::to_string(change));
                        return true;
                    });
                }
            } catch (...) {
                status = 1;
            }
            ::_exit(status);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(load().protected_paths.size(), static_cast<std::size_t>(WRITERS * CHANGES));
}

}  // namespace
