// The device-code login against a real HTTPS server on 127.0.0.1 that
// scripts the device endpoints, with an injected clock and sleep.
#include <csignal>
#include <filesystem>
#include <thread>

#include "account_server.h"
#include "quelt_local/account/account.h"
#include "quelt_local/base/interrupt.h"
#include "quelt_local/base/paths.h"
#include "support/text.h"

namespace {

using namespace quelt_local;
using account_tests::AccountServerTest;
using support::Json;

constexpr std::string_view CODE = "/v1/device/code";
constexpr std::string_view TOKEN = "/v1/device/token";
// Shared by two paths that must read alike: the server reporting an expired code and the login
// reaching its own deadline.
const std::string EXPIRED = "the code expired before it was approved; run `quelt login` again";
// Made only of characters that need no escaping in a URL, because the test puts it into a query
// string as it is.
const std::string HANDED_PROOF = "proof_from-the-browser-0123";

// The fixture runs the login on simulated time: the injected sleep records the wait and moves
// `now` forward, and the injected clock reads `now`. Minutes of polling pass at once, and the
// recorded waits can be compared exactly. Printed lines and opened links are recorded the same
// way.
class LoginTest : public AccountServerTest {
protected:
    // The callbacks hold `this`, so the options must not outlive the fixture. Each call returns a
    // fresh set, and a test changes the fields it cares about before passing it on.
    account::LoginOptions options() {
        account::LoginOptions o;
        o.out = [this](const std::string& line) { lines.push_back(line); };
        // Sleep and clock must move together. If the wait were only recorded, no time would pass
        // for the login and its deadline would never come.
        o.sleep = [this](double seconds) {
            sleeps.push_back(seconds);
            now += seconds;
        };
        o.clock = [this] { return now; };
        // The link is recorded before the result is returned, so it is known even when the browser
        // is said not to open.
        o.browser = [this](const std::string& link) {
            opened.push_back(link);
            return browser_opens;
        };
        return o;
    }
    // `extra` adds keys or replaces the ones above. No "expires_in" is given by default, so the
    // login falls back on its own limit unless a test names one.
    Json code_reply(const Json& extra = Json::object()) {
        Json reply{{"device_code", "dc-1"},
                   {"user_code", "ABCD-EFGH"},
                   {"verification_uri", https.base() + "/device/"},
                   {"verification_uri_complete", https.base() + "/device/?code=ABCD-EFGH"},
                   {"interval", 5}};
        reply.update(extra);
        return reply;
    }
    Json success(const Json& extra = Json::object()) {
        {
            // The server works on threads of its own, so the shared table of secrets is changed
            // under the lock. Registering the secret lets the server check requests signed with
            // the new credential, such as the withdrawal after a refused address.
            std::lock_guard<std::mutex> guard(lock);
            secrets["c-new"] = "issued-secret";
        }
        Json reply{{"collector_id", "c-new"}, {"secret", "issued-secret"}, {"tenant_id", "t-1"}};
        reply.update(extra);
        return reply;
    }
    // Only LoginError is turned into text; another exception, such as an interrupt, goes on to the
    // test. The final text matches no expected message, so an unexpected success shows up as a
    // mismatch.
    std::string login_error(const std::optional<std::string>& url, const account::LoginOptions& o) {
        try {
            account::login(url, o);
        } catch (const account::LoginError& error) {
            return error.what();
        }
        return "(no error)";
    }
    // Bodies of the token requests in order of arrival, so an index is the number of the poll
    // counted from zero.
    std::vector<Json> polls() {
        std::vector<Json> out;
        for (const auto& seen : requests_to(std::string(TOKEN))) out.push_back(seen.body);
        return out;
    }

    double now = 1000.0;
    std::vector<double> sleeps;
    std::vector<std::string> lines;
    std::vector<std::string> opened;
    bool browser_opens = true;
};

// One login goes through seven polls: five outages, one pending answer and the success. Along the
// way the browser calls back on the local listener, and the test then checks waits, printed lines,
// sent requests and the stored record.
TEST_F(LoginTest, ConnectsThroughOutagesAPendingAnswerAndTheBrowsersProof) {
    answer(std::string(CODE), 200, code_reply());
    for (int i = 0; i < 5; ++i) answer_raw(std::string(TOKEN), 503, "");
    answer(std::string(TOKEN), 400, Json{{"error", "authorization_pending"}});
    answer(std::string(TOKEN), 200,
           success({{"dashboard_url", "https://dash.example/t-1"},
                    {"account", test_support::repeated("a", 250)},
                    {"teams_url", "https://quelt.example/teams/?from=cli"},
                    {"team_name", "Blue"}}));
    // The browser brings its proof while the third poll is answered.
    int token_requests = 0;
    std::string location;
    on_request = [&](const std::string& path) {
        // The order of the condition matters: the counter goes up only for token requests, so
        // requests to other paths cannot shift which poll is the third.
        if (path != TOKEN || ++token_requests != 3) return;
        // The login tells the server its listener's port in the code request; that is how the test
        // finds where to deliver the proof. `at` throws if the port was not sent.
        const int port = requests_to(std::string(CODE)).at(0).body.at("loopback").get<int>();
        httplib::Client browser("127.0.0.1", port);
        auto result = browser.Get(("/quelt/approved?proof=" + HANDED_PROOF).c_str());
        // The client does not follow redirects by default, so the address the listener sends the
        // browser to can still be read.
        if (result) location = result->get_header_value("Location");
    };

    // The trailing slashes must be gone from the stored address, as the check of "ingest_url"
    // below shows.
    Json record = account::login(https.base() + "//", options());

    // A wait comes before each poll. Outages add an extra delay to the interval of 5 that doubles
    // up to 60: 5+5, 5+10, 5+20, 5+40, then 5+60 instead of 5+80. The pending answer shows that
    // the server is back, so the last wait is the plain 5 again.
    EXPECT_EQ(sleeps, (std::vector<double>{5, 10, 15, 25, 45, 65, 5}));
    const std::string link = https.base() + "/device/?code=ABCD-EFGH";
    EXPECT_EQ(opened, std::vector<std::string>{link});
    // Five outages give a single "Can't reach" line. The hint follows the pending answer, after
    // 5+10+15+25+45+65 = 165 s, and counts the minutes left from there.
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "Connect this computer to Quelt. Your code is ABCD-EFGH",
                  "",
                  "    " + link,
                  "",
                  "Finish in your browser: sign in, then press Approve. This terminal continues by itself -- there is "
                  "nothing to type here.",
                  "Check that the page shows the same code. If you didn't start this, don't approve it.",
                  "Opened it in your default browser. If you're signed in to Quelt in another browser, paste the link "
                  "there instead.",
                  "Waiting for your approval (Ctrl-C to stop)...",
                  "Can't reach Quelt right now (503); still trying until the code expires.",
                  "Still waiting. No sign-in email? Check your spam folder, or sign in with GitHub on that page if "
                  "it's offered; if the page said it couldn't send the email, write to " +
                      std::string(account::SUPPORT_EMAIL) + ". The code stays valid for 12 more minute(s).",
              }));

    // The code request, and the polls: the proof rides along once the browser brought it.
    const Json ask = requests_to(std::string(CODE)).at(0).body;
    EXPECT_EQ(ask["client"], "quelt-local");
    EXPECT_EQ(ask["host"], paths::hostname());
    EXPECT_TRUE(ask.contains("loopback"));
    const std::vector<Json> sent = polls();
    ASSERT_EQ(sent.size(), 7u);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i]["device_code"], "dc-1");
        // The proof arrives during the third poll, whose body was already sent, so index 3 is the
        // first that can carry it. It is then repeated in the remaining polls.
        EXPECT_EQ(sent[i].contains("proof"), i >= 3) << i;
    }
    EXPECT_EQ(sent.back()["proof"], HANDED_PROOF);
    EXPECT_EQ(location, https.base() + "/device/done");

    // device.json: the keys in order, the account cut, the teams address without query or trailing "/".
    const Json stored = device::load().value();
    // Comparing the order works because this Json type keeps keys as inserted. The secret is not
    // among them; it is fetched separately through get_secret.
    std::vector<std::string> keys;
    for (const auto& item : stored.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"tenant_id", "collector_id", "ingest_url", "dashboard_url",
                                              "fingerprint_key", "account", "host", "logged_in_at", "teams_url",
                                              "team_name", "generation", "secret_store"}));
    EXPECT_EQ(stored["ingest_url"], https.base());
    EXPECT_EQ(stored["account"], test_support::repeated("a", 200));
    EXPECT_EQ(stored["teams_url"], "https://quelt.example/teams");
    EXPECT_EQ(stored["team_name"], "Blue");
    EXPECT_EQ(stored["fingerprint_key"], "");
    EXPECT_TRUE(stored["logged_in_at"].is_number_float());
    EXPECT_EQ(stored["generation"], 1);
    EXPECT_EQ(device::get_secret(stored), "issued-secret");
    EXPECT_EQ(record["collector_id"], "c-new");
}

// The error text decides, not the status: "expired_token" ends the login the same way with 400 and
// with 200. Each round uses up one code answer and one token answer.
TEST_F(LoginTest, DeclinedOrExpiredInTheBrowser) {
    struct Case {
        int status;
        std::string error;
        std::string message;
    };
    for (const Case& c : {Case{400, "access_denied", "the login was declined in the browser"},
                          Case{400, "expired_token", EXPIRED}, Case{200, "expired_token", EXPIRED}}) {
        answer(std::string(CODE), 200, code_reply());
        answer(std::string(TOKEN), c.status, Json{{"error", c.error}});
        account::LoginOptions o = options();
        o.open_browser = false;
        EXPECT_EQ(login_error(https.base(), o), c.message);
    }
    EXPECT_FALSE(device::load());
    // Without the browser: no listener, no proof, and neither browser message.
    EXPECT_TRUE(opened.empty());
    EXPECT_FALSE(requests_to(std::string(CODE)).at(0).body.contains("loopback"));
    for (const std::string& line : lines) EXPECT_FALSE(support::starts_with(line, "Opened it")) << line;
    for (const std::string& line : lines) EXPECT_FALSE(support::starts_with(line, "Couldn't open")) << line;
}

// The address is checked first, wherever it comes from. An empty argument counts as not given, so
// the second call takes the environment variable, and its trailing slash is already gone in the
// message.
TEST_F(LoginTest, PlainHttpServerAddressIsRefusedBeforeAnything) {
    EXPECT_EQ(login_error("http://public.invalid", options()),
              "invalid --ingest-url: refusing 'http://public.invalid': Quelt is only reached over https (plain http "
              "only to localhost)");
    test_support::ScopedEnvironment variable("QUELT_INGEST_URL", "http://public.invalid/");
    EXPECT_EQ(login_error(std::string(), options()),
              "invalid --ingest-url: refusing 'http://public.invalid': Quelt is only reached over https (plain http "
              "only to localhost)");
    EXPECT_TRUE(requests().empty());
    EXPECT_TRUE(lines.empty());
}

// By the time the bad upload address is seen, the server has already issued a credential. The
// login must therefore both store nothing and hand the credential back, signed with it, at the
// server that issued it, since the named address is not to be contacted.
TEST_F(LoginTest, RefusedUploadAddressStoresNothingAndWithdrawsTheCredentialAtTheLoginServer) {
    test_support::ScopedEnvironment variable("QUELT_INGEST_URL", https.base().c_str());
    answer(std::string(CODE), 200, code_reply());
    answer(std::string(TOKEN), 200, success({{"ingest_url", "http://public.invalid"}}));
    EXPECT_EQ(login_error(std::nullopt, options()),
              https.base() +
                  " named an upload address Quelt will not use: refusing 'http://public.invalid': Quelt is only "
                  "reached over https (plain http only to localhost)");
    EXPECT_FALSE(std::filesystem::exists(paths::device_path()));
    // The record and the secret are stored apart, so both places are checked.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "credentials"));
    const auto withdrawals = requests_to("/v1/device/logout");
    ASSERT_EQ(withdrawals.size(), 1u);
    EXPECT_EQ(withdrawals[0].collector, "c-new");
    EXPECT_TRUE(withdrawals[0].signature_ok);
}

// Without an argument, the environment variable only says where to log in, and the reply may name
// another upload address. An explicit argument wins over the reply.
TEST_F(LoginTest, UploadAddressComesFromTheReplyUnlessGivenExplicitly) {
    const std::string elsewhere = https.base() + "/upload";
    test_support::ScopedEnvironment variable("QUELT_INGEST_URL", https.base().c_str());
    answer(std::string(CODE), 200, code_reply());
    answer(std::string(TOKEN), 200, success({{"ingest_url", elsewhere + "/"}}));
    EXPECT_EQ(account::login(std::nullopt, options())["ingest_url"], elsewhere);

    answer(std::string(CODE), 200, code_reply());
    answer(std::string(TOKEN), 200, success({{"ingest_url", elsewhere}}));
    EXPECT_EQ(account::login(https.base(), options())["ingest_url"], https.base());
}

TEST_F(LoginTest, RefusedCodeRequestsAndAnswersOfNoKnownKind) {
    // Status 200 is not enough: an empty device code is a refusal. With both texts present
    // "detail" is quoted; "error" is used when it is the only one.
    answer(std::string(CODE), 200, Json{{"device_code", ""}, {"detail", "busy"}, {"error", "e"}});
    EXPECT_EQ(login_error(https.base(), options()), https.base() + " refused the login request (200: busy)");
    answer(std::string(CODE), 403, Json{{"error", "forbidden"}});
    EXPECT_EQ(login_error(https.base(), options()), https.base() + " refused the login request (403: forbidden)");

    answer(std::string(CODE), 200, code_reply());
    // A success needs a secret that is not empty, so half an answer is reported instead of stored.
    answer(std::string(TOKEN), 200, Json{{"collector_id", "c-1"}, {"secret", ""}, {"detail", "half"}});
    EXPECT_EQ(login_error(https.base(), options()), "unexpected answer from " + https.base() + " (200: half)");

    // Port 1 on this computer is expected to have no listener, so the connection itself fails
    // before any answer.
    const std::string message = login_error("https://127.0.0.1:1", options());
    // One sentence, its failure not inside brackets of its own, and a full stop.
    EXPECT_TRUE(support::starts_with(message, "couldn't reach Quelt: could not connect to ")) << message;
    EXPECT_TRUE(support::ends_with(
        message, ". Quelt keeps guarding this computer locally; try `quelt login` again when you're online."));
    EXPECT_EQ(message.find('('), std::string::npos) << message;
}

TEST_F(LoginTest, SlowDownStretchesTheWaitAndTheDeadlineEndsWithoutALastPoll) {
    answer(std::string(CODE), 200, code_reply({{"expires_in", "900"}}));
    answer(std::string(TOKEN), 400, Json{{"error", "slow_down"}});
    answer(std::string(TOKEN), 400, Json{{"error", "authorization_pending"}});
    account::LoginOptions o = options();
    // The shorter limit wins: 27 s here against the 900 s of the reply, which arrive as a string.
    o.max_wait = 27;
    // Longer than the login can last, so the hint stays out of this test.
    o.hint_after = 1000;
    // More pending answers than needed, so a poll too many would go on waiting and be counted, not
    // end in the server's default success.
    for (int i = 0; i < 5; ++i) answer(std::string(TOKEN), 400, Json{{"error", "authorization_pending"}});
    EXPECT_EQ(login_error(https.base(), o), EXPIRED);
    // slow_down adds 5 s to the interval for good: polls come at 5, 15 and 25 s. Only 2 s remain,
    // so the last wait is cut to that, and at 27 s the login ends without a fourth poll.
    EXPECT_EQ(sleeps, (std::vector<double>{5, 10, 10, 2}));
    EXPECT_EQ(polls().size(), 3u);
}

// A negative interval is treated as zero, so the simulated clock stands still and the full 30 s
// remain. That is less than a minute but is shown as 1, not 0. Two pending answers, one of them
// with status 200, still give only one hint.
TEST_F(LoginTest, NegativeIntervalPollsAtOnceAndTheHintCountsWholeMinutes) {
    answer(std::string(CODE), 200, code_reply({{"interval", -3}, {"expires_in", 30}}));
    answer(std::string(TOKEN), 400, Json{{"error", "authorization_pending"}});
    answer(std::string(TOKEN), 200, Json{{"error", "authorization_pending"}});
    answer(std::string(TOKEN), 200, success());
    account::LoginOptions o = options();
    o.hint_after = 0;
    o.open_browser = false;
    account::login(https.base(), o);
    EXPECT_EQ(sleeps, (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(polls().size(), 3u);
    std::size_t hints = 0;
    for (const std::string& line : lines) {
        if (!support::starts_with(line, "Still waiting.")) continue;
        ++hints;
        EXPECT_TRUE(support::ends_with(line, "The code stays valid for 1 more minute(s).")) << line;
    }
    EXPECT_EQ(hints, 1u);
}

TEST_F(LoginTest, CtrlCEndsTheWaitAndTheLoginStoresNothing) {
    // The default sleep would wait 30 s; Ctrl-C ends it at once.
    answer(std::string(CODE), 200, code_reply({{"interval", 30}}));
    account::LoginOptions o = options();
    // Without an injected sleep the login really waits, which is what the signal has to cut short.
    o.sleep = nullptr;
    // Set up before the thread starts, so the signal cannot arrive while its default action,
    // ending the process, is still in force. It stays active for the second half too.
    interrupt::Scope scope;
    // raise delivers the signal to the presser thread, not to the one that waits in login, so the
    // wait has to notice an interrupt that was handled on another thread.
    std::thread presser([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::raise(SIGINT);
    });
    EXPECT_THROW(account::login(https.base(), o), interrupt::Interrupted);
    presser.join();
    // The first wait comes before the first poll, so an interrupted wait leaves the token endpoint
    // untouched.
    EXPECT_TRUE(polls().empty());

    // Pressed while a poll is under way: the answer is not acted on.
    answer(std::string(CODE), 200, code_reply());
    answer(std::string(TOKEN), 200, success());
    on_request = [](const std::string& path) {
        if (path == TOKEN) std::raise(SIGINT);
    };
    // The server does send a full success here. The interrupt must be looked at before the answer
    // is used, or a cancelled login would still be stored.
    EXPECT_THROW(account::login(https.base(), options()), interrupt::Interrupted);
    EXPECT_FALSE(std::filesystem::exists(paths::device_path()));
}

TEST_F(LoginTest, BrowserNotOpenedShowsTheCode) {
    browser_opens = false;
    answer(std::string(CODE), 200, code_reply());
    answer(std::string(TOKEN), 200, success());
    account::login(https.base(), options());
    // Index 6 is where "Opened it in your default browser" stands when the browser opens; this
    // line takes its place.
    EXPECT_EQ(lines.at(6),
              "Couldn't open a browser here: open the link above yourself, in the browser where you're signed in to "
              "Quelt. On another computer, the page asks you to type the code ABCD-EFGH.");
}

// A stand-in xdg-open on PATH that notes its arguments and exits with $OPENER_STATUS.
class OpenBrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The script gets by with shell built-ins and names its shell by full path, so it runs
        // although PATH holds only this folder. It appends, so several calls leave several lines
        // in order.
        test_support::write_file(bin.path() / "xdg-open",
                                 "#!/bin/sh\necho \"$@\" >> \"" + (bin.path() / "opened").string() +
                                     "\"\nexit \"${OPENER_STATUS:-0}\"\n");
        // Without the execute permission the opener could not be started, and the successful cases
        // would fail.
        std::filesystem::permissions(bin.path() / "xdg-open", std::filesystem::perms::owner_all);
    }
    // Returns an empty string when the opener has not run, so a test can compare without checking
    // for the file first.
    std::string opened() const {
        return std::filesystem::exists(bin.path() / "opened") ? test_support::read_file(bin.path() / "opened") : "";
    }
    test_support::TemporaryFolder bin;
    // Must stay below `bin`: members are built in order, and this one needs the folder's path. On
    // the way out PATH is restored before the folder is removed. With PATH replaced, a real opener
    // on the machine is not found by name.
    test_support::ScopedEnvironment path{"PATH", bin.path().c_str()};
};

// https goes to any host, plain http only to localhost. The record of the opener shows that the
// three refused addresses did not reach it, not merely that false came back.
TEST_F(OpenBrowserTest, OnlyWebAddressesAreHandedToTheOpener) {
    EXPECT_TRUE(account::open_browser("https://quelt.example/device?code=AB"));
    EXPECT_TRUE(account::open_browser("http://localhost:8080/device"));
    EXPECT_FALSE(account::open_browser("file:///etc/passwd"));
    EXPECT_FALSE(account::open_browser("javascript:alert(1)"));
    EXPECT_FALSE(account::open_browser("http://quelt.example/device"));
    EXPECT_EQ(opened(), "https://quelt.example/device?code=AB\nhttp://localhost:8080/device\n");
    {
        // A failing opener counts as not opened. The inner block puts the variable back before the
        // next case, whose failure must come from the missing program alone.
        test_support::ScopedEnvironment failing("OPENER_STATUS", "3");
        EXPECT_FALSE(account::open_browser("https://quelt.example/device"));
    }
    test_support::TemporaryFolder empty;
    test_support::ScopedEnvironment no_opener("PATH", empty.path().c_str());
    EXPECT_FALSE(account::open_browser("https://quelt.example/device"));
}

}  // namespace
