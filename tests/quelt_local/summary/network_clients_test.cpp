#include <gtest/gtest.h>

#include <string>

#include "quelt_local/summary/command_line.h"
#include "stage_text.h"

namespace quelt_local::summary {
namespace {

const resources::Context NETWORK_CONTEXT("devbox", "/srv/app", "/home/u");

std::string network_text(const std::string& line) { return summary_testing::stage_text_in(line); }

TEST(WebClientSummary, HostsFilesAndCredentials) {
    const struct {
        const char* line;
        const char* expected;
    } cases[] = {
        {"curl -X POST -d @secrets.json localhost:8080/upload", "curl -X POST → localhost:8080 (sends secrets.json)"},
        {"curl -sSL -o install.sh localhost:8080/install.sh", "curl -sSL → localhost:8080 > install.sh"},
        {"curl -o - localhost:8080/x", "curl → localhost:8080"},
        {"curl -o /dev/null -w '%{http_code}' localhost:8080/x", "curl → localhost:8080"},
        {"curl -F file=@photo.jpg localhost:8080/up", "curl → localhost:8080 (sends photo.jpg)"},
        {"curl -T backup.tar localhost:8080/put", "curl → localhost:8080 (sends backup.tar)"},
        {"curl -d @- localhost:8080/x", "curl → localhost:8080"},
        {"curl -d name=value localhost:8080/x", "curl → localhost:8080"},
        {"curl -T quelt_subst0 localhost:8080/x", "curl → localhost:8080 (sends command output)"},
        {"curl -d @a.json --data-binary @b.bin localhost:8080/x", "curl → localhost:8080 (sends a.json; sends b.bin)"},
        // "-O" of curl saves under the remote name; wget's "-O" names the file.
        {"curl -O https://h.example/a.tgz", "curl -O → h.example"},
        {"wget -O archive.tgz localhost:8080/a.tgz", "wget → localhost:8080 > archive.tgz"},
        {"wget --output-document=/srv/app/out/a.tgz localhost:8080/a.tgz", "wget → localhost:8080 > out/a.tgz"},
        {"curl -XPUT localhost:8080/x", "curl -X PUT → localhost:8080"},
        {"curl -X put localhost:8080/x", "curl -X PUT → localhost:8080"},
        {"curl -X OPTIONS localhost:8080/x", "curl → localhost:8080"},
        {"curl -H 'Authorization: Bearer abc123' https://api.example.com/v1", "curl → api.example.com (auth header)"},
        {"curl -H 'Accept: json' --header 'X-Api-Key: k1' https://api.example.com", "curl → api.example.com (auth header)"},
        {"curl -H 'Accept: application/json' https://api.example.com", "curl → api.example.com"},
        {"curl -u admin:hunter2 https://api.example.com", "curl -u → api.example.com (credentials)"},
        {"curl --oauth2-bearer abc123 https://api.example.com", "curl → api.example.com (credentials)"},
        {"http POST localhost:8080/items name=a", "http → localhost:8080"},
        {"curl https://a.example.com https://b.example.com:8443/x c.example.com d.example.com",
         "curl → a.example.com, b.example.com:8443, c.example.com"},
        {"curl", "curl"},
    };
    for (const auto& row : cases) EXPECT_EQ(network_text(row.line), row.expected) << row.line;
}

TEST(RemoteShellSummary, HostsDirectionsAndRemoteCommands) {
    const struct {
        const char* line;
        const char* expected;
    } cases[] = {
        {"ssh build-box 'npm run build'", "ssh → build-box (runs npm run build)"},
        {"ssh -J bastion build-box uptime", "ssh → build-box (via bastion; runs uptime)"},
        {"ssh -J ops@jump1,ops@jump2 deploy@build-box", "ssh → build-box (via jump1)"},
        {"ssh -i key.pem build-box", "ssh → build-box"},
        {"ssh", "ssh"},
        // Two levels of remote commands are read, no more.
        {"ssh a ssh b ssh c uptime", "ssh → a (runs ssh → b (runs ssh → c))"},
        {"rsync -av --delete a/ build-box:b/", "rsync -av --delete → build-box (uploads a/)"},
        {"scp build-box:/var/log/app.log logs/", "scp ← build-box > logs/"},
        {"scp dist.tar.gz build-box:/srv/", "scp → build-box (uploads dist.tar.gz)"},
        {"scp -P 2222 -i ~/.ssh/id_ed25519 deploy@build-box:app.log .", "scp ← build-box > ."},
        {"rsync -e 'ssh -p 2222' a b c host.example:/d", "rsync → host.example (uploads a, b)"},
        {"rsync -a src/ backup/", "rsync -a → src/ > backup/"},
        {"rsync -a ./host:x/ backup/", "rsync -a → host:x/ > backup/"},
        {"sftp build-box", "sftp > build-box"},
        {"scp build-box:a other-box:b", "scp → build-box"},
    };
    for (const auto& row : cases) EXPECT_EQ(network_text(row.line), row.expected) << row.line;

    // The remote command is summarised as a command line of its own.
    const std::string inner = shell("rm -rf /tmp/x", NETWORK_CONTEXT, "/srv/app", 1);
    ASSERT_FALSE(inner.empty());
    EXPECT_EQ(network_text("ssh build-box 'rm -rf /tmp/x'"), "ssh → build-box (runs " + inner + ")");
}

}  // namespace
}  // namespace quelt_local::summary
