// The loopback hand-off listener over real HTTP on 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "quelt_local/account/account.h"
#include "support/text.h"
#include "test_support/helpers.h"

namespace {

using namespace quelt_local;

// A connection to the listener, written and read byte for byte.
class RawConnection {
public:
    // A failed connection does not throw. The tests ask connected() where it matters, and
    // otherwise the reply simply comes back empty.
    explicit RawConnection(int port) {
        socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawConnection() { ::close(socket_); }
    bool connected() const { return connected_; }
    // Leaves the connection open without waiting for an answer, which is how a test gets a client
    // that stops in the middle of a request.
    void send_only(const std::string& bytes) { ::send(socket_, bytes.data(), bytes.size(), 0); }

    // Sends `request` and reads until the listener closes the connection.
    std::string exchange(const std::string& request) {
        ::send(socket_, request.data(), request.size(), 0);
        std::string reply;
        char buffer[4096];
        ssize_t got = 0;
        while ((got = ::recv(socket_, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, static_cast<std::size_t>(got));
        // The loop ends when recv gives 0 on close or -1 on an error, and whatever arrived until
        // then is returned. The request does not ask for the connection to be closed, so the
        // listener has to do that by itself.
        return reply;
    }

private:
    int socket_ = -1;
    bool connected_ = false;
};

struct HandoffReply {
    // Stays 0 when no status line could be read, so a comparison with a real status fails instead
    // of the parser throwing.
    int status = 0;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
};

// Opens a new connection for each request, because exchange only returns once the listener has
// closed the old one.
HandoffReply request(int port, const std::string& method, const std::string& target) {
    RawConnection connection(port);
    std::string raw = connection.exchange(method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                          (method == "POST" ? "Content-Length: 0\r\n" : "") + "\r\n");
    HandoffReply reply;
    std::size_t end = raw.find("\r\n\r\n");
    std::vector<std::string> lines = support::split(raw.substr(0, end), "\r\n");
    // "HTTP/1.1 303" is exactly 12 characters long, with the status at positions 9 to 11. Anything
    // shorter would make the substr or stoi below throw.
    if (lines.empty() || lines[0].size() < 12) return reply;
    reply.status = std::stoi(lines[0].substr(9, 3));
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::size_t colon = lines[i].find(':');
        if (colon != std::string::npos)
            reply.headers[support::ascii_lower(lines[i].substr(0, colon))] = support::trim(lines[i].substr(colon + 1));
    }
    if (end != std::string::npos) reply.body = raw.substr(end + 4);
    return reply;
}

// Exactly 20 characters, the shortest length accepted, and it contains both "_" and "-", the two
// signs allowed besides letters and digits.
const std::string PROOF_20 = "abcdefghij_-0123456Z";
const std::string PROOF_OTHER = "ZYXWVUTSRQPONMLKJIHGFEDCBA";

TEST(Handoff, FirstValidProofIsKeptAndTheBrowserSentOn) {
    account::Handoff listener;
    ASSERT_GT(listener.port(), 0);

    // Before the login set done_url.
    HandoffReply first = request(listener.port(), "GET", "/quelt/approved?proof=" + PROOF_20);
    EXPECT_EQ(first.status, 303);
    EXPECT_EQ(first.headers["location"], "about:blank");
    EXPECT_EQ(first.headers["cache-control"], "no-store");
    EXPECT_EQ(listener.proof(), PROOF_20);

    // The address is looked up for each request, so setting it on a running listener takes effect
    // at once. A later proof is not stored, but its browser is still sent on.
    listener.set_done_url("https://quelt.example/device/done");
    HandoffReply second = request(listener.port(), "GET", "/quelt/approved?proof=" + PROOF_OTHER);
    EXPECT_EQ(second.status, 303);
    EXPECT_EQ(second.headers["location"], "https://quelt.example/device/done");
    EXPECT_EQ(listener.proof(), PROOF_20);  // the first one wins
    listener.close();
    // A second close must be harmless, since the owner may close the listener before it is
    // destroyed.
    listener.close();
}

TEST(Handoff, AnythingButAValidProofOnThePathIs404) {
    account::Handoff listener;
    // The lengths 19 and 201 lie just outside the accepted range, and ".", "=" and "+" are outside
    // the accepted characters. The others have a wrong path or no proof to judge.
    const std::vector<std::string> refused = {
        "/quelt/approved?proof=" + PROOF_20.substr(0, 19),
        "/quelt/approved?proof=" + test_support::repeated("a", 201),
        "/quelt/approved?proof=abcdefghij.0123456789",
        "/quelt/approved?proof=abcdefghij=0123456789",
        "/quelt/approved?proof=abcdefghij+0123456789",
        "/quelt/approved/?proof=" + PROOF_20,
        "/?proof=" + PROOF_20,
        "/quelt/other?proof=" + PROOF_20,
        "/quelt/approved?proof=",
        "/quelt/approved",
        "/quelt/approved?proof=abcdefghij.0123456789&proof=" + PROOF_20,  // the first one is judged
    };
    for (const std::string& target : refused) EXPECT_EQ(request(listener.port(), "GET", target).status, 404) << target;
    // One listener served the whole list, so this also shows that no refused request left a proof
    // behind.
    EXPECT_EQ(listener.proof(), std::nullopt);

    // The path and proof are good, so the method alone is the reason for the refusal.
    EXPECT_EQ(request(listener.port(), "POST", "/quelt/approved?proof=" + PROOF_20).status, 501);
    EXPECT_EQ(listener.proof(), std::nullopt);

    // Percent escapes are decoded, an empty value is skipped, and the first of two proofs is stored.
    const std::string longest = test_support::repeated("b", 200);
    // "%41" is "A", so the value has 1 + 199 = 200 characters once decoded but 202 as sent. It is
    // accepted only if the length is checked after decoding.
    EXPECT_EQ(request(listener.port(), "GET", "/quelt/approved?x=1&proof=&proof=%41" + longest.substr(1) +
                                                  "&proof=" + PROOF_20)
                  .status,
              303);
    EXPECT_EQ(listener.proof(), "A" + longest.substr(1));
}

TEST(Handoff, ListenersGetPortsFromTheSystem) {
    // Both listeners are alive at the same time, so a fixed port number would make the second one
    // fail.
    std::unique_ptr<account::Handoff> one = account::listen();
    std::unique_ptr<account::Handoff> two = account::listen();
    ASSERT_TRUE(one && two);
    EXPECT_GT(one->port(), 0);
    EXPECT_GT(two->port(), 0);
    EXPECT_NE(one->port(), two->port());
}

TEST(Handoff, ASilentClientDoesNotHoldCloseBack) {
    account::Handoff listener;
    // This client sends nothing and the next one stops inside the request line. Both stay
    // connected until the test ends, so close cannot count on them hanging up.
    RawConnection silent(listener.port());
    ASSERT_TRUE(silent.connected());
    RawConnection halfway(listener.port());
    ASSERT_TRUE(halfway.connected());
    halfway.send_only("GET /quelt/appr");
    listener.close();  // returns: the connections' read time-out bounds the wait
    SUCCEED();
}

TEST(Handoff, ProofShape) {
    EXPECT_TRUE(account::valid_proof(PROOF_20));
    EXPECT_TRUE(account::valid_proof(test_support::repeated("Z", 200)));
    EXPECT_FALSE(account::valid_proof(test_support::repeated("Z", 201)));
    EXPECT_FALSE(account::valid_proof(PROOF_20.substr(1)));
    // The 20 characters before the "é" would be valid alone and the length is within the range, so
    // it is the two bytes outside ASCII that are refused.
    EXPECT_FALSE(account::valid_proof("abcdefghij0123456789\xc3\xa9"));
}

}  // namespace
