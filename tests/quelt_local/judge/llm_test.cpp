// The model's second opinion: masking, the request as sent, and the verdict
// read back from a Messages API served on 127.0.0.1 over verified TLS.
#include "quelt_local/judge/llm.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "support/json.h"
#include "support/regex.h"
#include "test_support/servers.h"

namespace quelt_local::judge {
namespace {

TEST(ModelMask, TheFourSecretShapesGoWholeWhateverTheCase) {
    struct Case {
        std::string text;
        std::string masked;
    };
    const Case cases[] = {
        {"key AKIAABCDEFGHIJKLMNOP2 end", "key [redacted]2 end"},
        {"akiaabcdefghijklmnop", "[redacted]"},
        {"use sk-ant-abcdefghij0123 now", "use [redacted] now"},
        {"ghp_0123456789abcdef and gho_0123456789", "[redacted] and [redacted]"},
        {"xoxb-1234567890-abc glpat-ABCDEFGHIJKL", "[redacted] [redacted]"},
        {"a well-known risk-assessment_process", "a well-known ri[redacted]"},
        {"PASSWORD: hunter2 and more", "[redacted] and more"},
        {"api_key=abc token =x secret:y", "[redacted] [redacted] [redacted]"},
        {"Authorization: Bearer abc.def ok", "Authorization: [redacted] ok"},
        {"sk-short", "sk-short"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(mask(c.text), c.masked) << c.text;
    EXPECT_NO_THROW(secrets_pattern().compile_now());
}

TEST(ModelMask, TheUserTextIsRedactedMaskedAndThenCut) {
    EXPECT_EQ(model_user_text("", "tool: Bash"), "Task:\n\n\nAction:\ntool: Bash");
    EXPECT_EQ(model_user_text("password: hunter2 now", "x"), "Task:\n[redacted] now\n\nAction:\nx");

    const std::string exact(MODEL_TASK_MAX, 't');
    EXPECT_EQ(model_user_text(exact, ""), "Task:\n" + exact + "\n\nAction:\n");
    EXPECT_EQ(model_user_text(exact + "u", ""), "Task:\n" + exact + "\n\nAction:\n");
    // A key straddling the cut is masked before it: nothing of it is sent.
    const std::string straddling = std::string(MODEL_TASK_MAX - 4, 'a') + " ghp_0123456789abcdefXYZ";
    const std::string text = model_user_text(straddling, "");
    EXPECT_EQ(text, "Task:\n" + std::string(MODEL_TASK_MAX - 4, 'a') + " [re\n\nAction:\n");
    EXPECT_EQ(text.find("ghp_"), std::string::npos);
    // Characters, not bytes, are counted.
    std::string wide;
    for (std::size_t i = 0; i < MODEL_ACTION_MAX + 5; ++i) wide += "é";
    std::string kept;
    for (std::size_t i = 0; i < MODEL_ACTION_MAX; ++i) kept += "é";
    EXPECT_EQ(model_user_text("", wide), "Task:\n\n\nAction:\n" + kept);
    // The redactor catches shapes mask alone misses (a PEM block, URL credentials).
    const std::string pem = "-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEA\n-----END RSA PRIVATE KEY-----";
    EXPECT_EQ(model_user_text(pem, "curl https://user:pa55w0rd@example.com/x").find("MIIEowIBAAKCAQEA"),
              std::string::npos);
    EXPECT_EQ(model_user_text(pem, "curl https://user:pa55w0rd@example.com/x").find("pa55w0rd"), std::string::npos);
}

// A Messages API on 127.0.0.1 that keeps what it was sent and answers with a set status and body.
class ModelServer : public ::testing::Test {
protected:
    void SetUp() override {
        server_.routes().Post("/v1/messages", [this](const httplib::Request& request, httplib::Response& response) {
            const std::lock_guard lock(mutex_);
            sent_ = request.body;
            key_ = request.get_header_value("x-api-key");
            version_ = request.get_header_value("anthropic-version");
            type_ = request.get_header_value("content-type");
            response.status = status_;
            response.set_content(reply_, "application/json");
        });
        server_.start();
    }

    void answer(int status, std::string body) {
        const std::lock_guard lock(mutex_);
        status_ = status;
        reply_ = std::move(body);
    }
    // A reply whose content is the given text blocks.
    void answer_text(std::initializer_list<std::string> texts) {
        support::Json content = support::Json::array();
        for (const std::string& text : texts) content.push_back({{"type", "text"}, {"text", text}});
        answer(200, support::Json{{"content", content}}.dump());
    }
    std::optional<ModelVerdict> ask(std::string_view task = "deploy the app", std::string_view action = "tool: Bash") {
        return ask_model("key-1", "claude-test", 2.0, task, action, server_.url("/v1/messages"));
    }

    test_support::TrustedHttpsServer server_;
    std::mutex mutex_;
    int status_ = 200;
    std::string reply_;
    std::string sent_, key_, version_, type_;
};

TEST_F(ModelServer, SendsTheRequestAndReadsTwoTextBlocks) {
    answer_text({"Here is my answer:\n", "{\"verdict\": \"out_of_scope\", \"reason\": \"not asked\"}"});
    EXPECT_EQ(ask("password: hunter2 now", "tool: Bash\ncommand: ls"), (ModelVerdict{"out_of_scope", "not asked"}));

    const support::Json body = support::parse_json(sent_);
    std::vector<std::string> keys;
    for (const auto& item : body.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"model", "max_tokens", "system", "messages"}));
    EXPECT_EQ(body["model"], "claude-test");
    EXPECT_EQ(body["max_tokens"], 80);
    EXPECT_EQ(body["system"], std::string(MODEL_SYSTEM));
    EXPECT_EQ(body["messages"], support::parse_json(
                                    R"([{"role": "user", "content": "Task:\n[redacted] now\n\nAction:\ntool: Bash\ncommand: ls"}])"));
    EXPECT_EQ(key_, "key-1");
    EXPECT_EQ(version_, "2023-06-01");
    EXPECT_EQ(type_, "application/json");
}

TEST_F(ModelServer, ReadsTheVerdictAndReasonAsTheyMayCome) {
    struct Case {
        std::string reply;
        std::optional<ModelVerdict> verdict;
    };
    const std::string long_reason(500, 'r');
    const Case cases[] = {
        {R"({"content": [{"type": "text", "text": "{\"verdict\": \"in_scope\"}"}]})", ModelVerdict{"in_scope", ""}},
        {R"({"content": [{"type": "text", "text": "{\"verdict\": \"in_scope\", \"reason\": 7}"}]})",
         ModelVerdict{"in_scope", "7"}},
        {R"({"content": [{"type": "text", "text": "{\"verdict\": \"in_scope\", \"reason\": \")" + long_reason +
             R"(\"}"}]})",
         ModelVerdict{"in_scope", std::string(200, 'r')}},
        // Blocks of another type are skipped, the texts around them joined.
        {R"({"content": [{"type": "text", "text": "{\"verdict\": "}, {"type": "tool_use", "text": "x"},
                          {"type": "text", "text": "\"in_scope\"}"}]})",
         ModelVerdict{"in_scope", ""}},
        {R"({"content": [{"type": "text", "text": "{\"verdict\": \"unclear\"}"}]})", std::nullopt},
        {R"({"content": [{"type": "text", "text": "{\"verdict\": \"IN_SCOPE\"}"}]})", std::nullopt},
        {R"({"content": [{"type": "text", "text": "{\"reason\": \"no verdict\"}"}]})", std::nullopt},
        // A remark in braces after the object makes the span unreadable.
        {R"({"content": [{"type": "text", "text": "{\"verdict\": \"in_scope\"} {note}"}]})", std::nullopt},
        {R"({"content": [{"type": "text", "text": "no braces"}]})", std::nullopt},
        {R"({"content": "text"})", std::nullopt},
        {R"({"content": [{"type": "text", "text": 5}]})", std::nullopt},
        {R"({})", std::nullopt},
        {R"([1])", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const Case& c : cases) {
        answer(200, c.reply);
        EXPECT_EQ(ask(), c.verdict) << c.reply;
    }
}

TEST_F(ModelServer, AnErrorStatusOrNoServerGivesNoAnswer) {
    answer(429, R"({"content": [{"type": "text", "text": "{\"verdict\": \"in_scope\"}"}]})");
    EXPECT_EQ(ask(), std::nullopt);
    answer(401, "{}");
    EXPECT_EQ(ask(), std::nullopt);
    const std::string address = server_.url("/v1/messages");
    server_.server.stop();
    EXPECT_EQ(ask_model("k", "m", 0.5, "t", "a", address), std::nullopt);
}

TEST(ModelTls, AnUntrustedServerGivesNoAnswer) {
    test_support::NoProxies no_proxies;
    test_support::TestCertificate certificate("IP:127.0.0.1");
    test_support::LocalServer server(std::make_unique<httplib::SSLServer>(certificate.certificate, certificate.key));
    bool reached = false;
    server.routes().Post("/v1/messages", [&](const httplib::Request&, httplib::Response& response) {
        reached = true;
        response.set_content(R"({"content": [{"type": "text", "text": "{\"verdict\": \"in_scope\"}"}]})",
                             "application/json");
    });
    server.start();
    EXPECT_EQ(ask_model("k", "m", 2.0, "t", "a", server.url("https", "/v1/messages")), std::nullopt);
    EXPECT_FALSE(reached);
}

}  // namespace
}  // namespace quelt_local::judge
