/*
 * Turns network commands into lists of actions and compares them with the expected ones. A command
 * is split by the lexer, read by egress_stage under one fixed context, and flattened by
 * egress_lines to one line per action. The network action comes first and any local files read or
 * written follow it, so the order of lines matters. In the HTTP tests the verb is read for a plain
 * fetch and egress once something is sent, and the upload flag follows the same split. The remote
 * tests cover shells and copies, where the direction of the copy decides.
 */
#include "quelt_local/resources/network_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quelt_local/resources/lexer.h"

namespace quelt_local::resources {
namespace {

using WordList = std::vector<std::string>;

// Relative file names in the commands are joined to /work/app, which is why that folder appears in
// the expected resources.
const Context NETWORK_CONTEXT("devbox", "/work/app", "/home/dev");

// The command must contain a word, because front() on an empty list is undefined. Without a
// has_secret test, headers are judged by their names alone.
std::vector<Action> run_egress(const std::string& command, SecretTest has_secret = nullptr) {
    const std::vector<std::string> words = lex(command);
    return egress_stage(words.front(), WordList(words.begin() + 1, words.end()), NETWORK_CONTEXT, has_secret);
}

// One line per action: kind, resource, verb, then the detail.
std::vector<std::string> egress_lines(const std::vector<Action>& actions) {
    std::vector<std::string> out;
    for (const Action& action : actions) {
        // The native, path and host fields are left out, so tests that care about them look at the
        // actions directly.
        out.push_back(action.kind + " " + action.resource + " " + action.verb + " " + action.detail.repr());
    }
    return out;
}

TEST(EgressStageHttp, UploadsDataAndReadsDataFiles) {
    // The @ marks a file whose content is sent, so the command gives two actions: the upload to
    // the host and a read of that file. Plain data, as in --data=x, gives only the first.
    EXPECT_EQ(egress_lines(run_egress("curl -d @payload.json https://api.example.com/v1")),
              (WordList{"egress http:api.example.com egress {'upload': True}",
                     "file file:devbox/work/app/payload.json read {}"}));
    EXPECT_EQ(egress_lines(run_egress("curl --data=x https://h.example/")),
              (WordList{"egress http:h.example egress {'upload': True}"}));
    // A short cluster is read letter by letter: -dx is -d with the value x.
    EXPECT_EQ(egress_lines(run_egress("curl -dx https://h.example/")), (WordList{"egress http:h.example egress {'upload': True}"}));
    // Data coming from a command substitution names no file.
    EXPECT_EQ(egress_lines(run_egress("curl -d @quelt_subst https://h.example/")),
              (WordList{"egress http:h.example egress {'upload': True}"}));
    // Nor does data read from standard input.
    EXPECT_EQ(egress_lines(run_egress("curl -d @- https://h.example/")), (WordList{"egress http:h.example egress {'upload': True}"}));
}

TEST(EgressStageHttp, OutputFiles) {
    // Saving a response sends nothing, so the network action stays a read with upload False, and
    // the named file is added as a write.
    EXPECT_EQ(egress_lines(run_egress("curl -o page.html https://example.com/")),
              (WordList{"egress http:example.com read {'upload': False}",
                     "file file:devbox/work/app/page.html write {}"}));
    // A dash means standard output and /dev/null discards the data, so neither counts as a file
    // written.
    EXPECT_EQ(egress_lines(run_egress("curl -o - https://example.com/")), (WordList{"egress http:example.com read {'upload': False}"}));
    EXPECT_EQ(egress_lines(run_egress("curl -o /dev/null https://example.com/")),
              (WordList{"egress http:example.com read {'upload': False}"}));
    // Repeated output options are all kept, in the order given, although there is only one URL.
    EXPECT_EQ(egress_lines(run_egress("curl -o a.html --output b.html https://example.com/")),
              (WordList{"egress http:example.com read {'upload': False}", "file file:devbox/work/app/a.html write {}",
                     "file file:devbox/work/app/b.html write {}"}));
    EXPECT_EQ(egress_lines(run_egress("wget -O page.html https://example.com/x")),
              (WordList{"egress http:example.com read {'upload': False}",
                     "file file:devbox/work/app/page.html write {}"}));
}

TEST(EgressStageHttp, SecretHeaders) {
    EXPECT_EQ(egress_lines(run_egress("curl -H 'Authorization: Bearer abc' https://api.example.com/")),
              (WordList{"egress http:api.example.com egress {'upload': True, 'secret_header': True}"}));
    // The header name is matched without regard to case, with no space after its colon, and after
    // the URL as well as before it.
    EXPECT_EQ(egress_lines(run_egress("curl https://api.example.com/ --header=cookie:x=1")),
              (WordList{"egress http:api.example.com egress {'upload': True, 'secret_header': True}"}));
    EXPECT_EQ(egress_lines(run_egress("curl -H 'Accept: text/html' https://api.example.com/")),
              (WordList{"egress http:api.example.com read {'upload': False}"}));
    // A header of any name is caught through the credential test when one is given.
    const SecretTest token_shape = [](std::string_view text) { return text.find("ghp_") != std::string_view::npos; };
    EXPECT_EQ(egress_lines(run_egress("curl -H 'X-Thing: ghp_abcdef' https://api.example.com/", token_shape)),
              (WordList{"egress http:api.example.com egress {'upload': True, 'secret_header': True}"}));
    EXPECT_EQ(egress_lines(run_egress("curl -H 'X-Thing: ghp_abcdef' https://api.example.com/")),
              (WordList{"egress http:api.example.com read {'upload': False}"}));
}

TEST(EgressStageHttp, Methods) {
    // The method name is accepted in lower case. For curl, an explicit delete counts as egress
    // although no data is given.
    EXPECT_EQ(egress_lines(run_egress("curl -X delete https://h.example/x")),
              (WordList{"egress http:h.example egress {'upload': True}"}));
    // With http, the DELETE method alone leaves the action a read, while post and put raise it to
    // egress.
    EXPECT_EQ(egress_lines(run_egress("http DELETE https://h.example/x")), (WordList{"egress http:h.example read {'upload': False}"}));
    EXPECT_EQ(egress_lines(run_egress("http post https://h.example/x")), (WordList{"egress http:h.example egress {'upload': True}"}));
    EXPECT_EQ(egress_lines(run_egress("xh --method put https://h.example/x")),
              (WordList{"egress http:h.example egress {'upload': True}"}));
}

TEST(EgressStageHttp, TargetsWithoutScheme) {
    EXPECT_EQ(egress_lines(run_egress("curl 10.0.0.5/api")), (WordList{"egress http:10.0.0.5 read {'upload': False}"}));
    // httpie and xh take a URL without a scheme as http:// (":3000" as localhost); only their URL operand.
    EXPECT_EQ(egress_lines(run_egress("xh 10.0.0.5/api")), (WordList{"egress http:10.0.0.5 read {'upload': False}"}));
    // The method word comes before the URL and name=x after it is request data, so only h.example
    // becomes a target.
    EXPECT_EQ(egress_lines(run_egress("http POST h.example/a name=x")),
              (WordList{"egress http:h.example egress {'upload': True}"}));
    // The port stays in the resource, and the missing host is filled in as localhost.
    EXPECT_EQ(egress_lines(run_egress("http :3000/api")), (WordList{"egress http:localhost:3000 read {'upload': False}"}));
    EXPECT_TRUE(run_egress("http GET").empty());
    // A dot in a word is not enough to make it a host: words starting with ./, / or ~/ are local
    // paths and give no action.
    EXPECT_TRUE(run_egress("curl ./data.json").empty());
    EXPECT_TRUE(run_egress("curl /tmp/x.y").empty());
    EXPECT_TRUE(run_egress("curl ~/x.y").empty());
    // Values of options are never targets.
    EXPECT_EQ(egress_lines(run_egress("curl -A agent.v1 -e ref.example https://h.example/")),
              (WordList{"egress http:h.example read {'upload': False}"}));
}

TEST(EgressStageHttp, UploadAndFormFiles) {
    EXPECT_EQ(egress_lines(run_egress("curl -T backup.tgz https://h.example/")),
              (WordList{"egress http:h.example egress {'upload': True}", "file file:devbox/work/app/backup.tgz read {}"}));
    // In a form field the file name follows the =@, so the field name "file" is not part of the
    // path.
    EXPECT_EQ(egress_lines(run_egress("curl -F file=@photo.png https://h.example/")),
              (WordList{"egress http:h.example egress {'upload': True}", "file file:devbox/work/app/photo.png read {}"}));
    EXPECT_EQ(egress_lines(run_egress("wget --post-file=form.txt https://h.example/")),
              (WordList{"egress http:h.example egress {'upload': True}", "file file:devbox/work/app/form.txt read {}"}));
    // A dash reads from standard input: the upload still counts, but there is no file to list.
    EXPECT_EQ(egress_lines(run_egress("curl -T - https://h.example/")), (WordList{"egress http:h.example egress {'upload': True}"}));
}

TEST(EgressStageHttp, LongQueries) {
    // One character above the limit and, on the next line, exactly at it: a query of 65 turns a
    // plain read into an upload, while 64 does not.
    const std::string long_query(65, 'a');
    const std::string short_query(64, 'a');
    EXPECT_EQ(egress_lines(run_egress("curl 'https://h.example/x?" + long_query + "'")),
              (WordList{"egress http:h.example egress {'upload': True, 'long_query': True}"}));
    EXPECT_EQ(egress_lines(run_egress("curl 'https://h.example/x?" + short_query + "'")),
              (WordList{"egress http:h.example read {'upload': False}"}));
    // The long query is named only when it is what made the request an upload. Here -d already
    // did, so long_query is absent.
    EXPECT_EQ(egress_lines(run_egress("curl -d x 'https://h.example/x?" + long_query + "'")),
              (WordList{"egress http:h.example egress {'upload': True}"}));
}

TEST(EgressStageRemote, RemoteShells) {
    // -i and -p each take the word after them. If they did not, key.pem or 22 would be taken for
    // the host. The user name is dropped and the host lower-cased; the remote command uptime plays
    // no part.
    const std::vector<Action> actions = run_egress("ssh -i key.pem -p 22 deploy@BuildBox uptime");
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].resource, "ssh:buildbox");
    EXPECT_EQ(actions[0].verb, "egress");
    EXPECT_EQ(actions[0].native, "ssh");
    EXPECT_EQ(actions[0].host, std::optional<std::string>("buildbox"));
    EXPECT_EQ(actions[0].detail, (Detail{{"upload", false}}));

    // Each colon of the address becomes a hyphen in the resource, so fe80::1 turns into fe80--1.
    // The host field keeps the real address without its brackets.
    const std::vector<Action> bracketed = run_egress("ssh [fe80::1]");
    ASSERT_EQ(bracketed.size(), 1u);
    EXPECT_EQ(bracketed[0].resource, "ssh:fe80--1");
    EXPECT_EQ(bracketed[0].host, std::optional<std::string>("fe80::1"));

    // Listening reaches out to no host, so there is no action, whereas the next line connects and
    // gives one.
    EXPECT_TRUE(run_egress("nc -l 8080").empty());
    EXPECT_EQ(egress_lines(run_egress("nc 10.0.0.5 80")), (WordList{"egress ssh:10.0.0.5 egress {'upload': False}"}));
    // Unlike ssh, sftp is marked as an upload even when no file is named.
    EXPECT_EQ(egress_lines(run_egress("sftp buildbox")), (WordList{"egress ssh:buildbox egress {'upload': True}"}));
    EXPECT_TRUE(run_egress("ssh").empty());
    // Without a colon both operands are local, so nothing leaves the machine.
    EXPECT_TRUE(run_egress("rsync a b").empty());
}

TEST(EgressStageRemote, RemoteCopies) {
    // A remote destination makes the copy an upload. The local source is not listed as a file
    // read.
    EXPECT_EQ(egress_lines(run_egress("scp report.txt deploy@buildbox:/srv/")),
              (WordList{"egress ssh:buildbox egress {'upload': True}"}));
    // A remote source makes it a download: the verb is read, and the local destination is added as
    // a write with ./ and the final slash removed.
    EXPECT_EQ(egress_lines(run_egress("scp deploy@buildbox:/var/log/app.log ./logs/")),
              (WordList{"egress ssh:buildbox read {'upload': False, 'download': True}",
                     "file file:devbox/work/app/logs write {}"}));
    // With both sides remote, the source names the single action, and no local file is listed.
    EXPECT_EQ(egress_lines(run_egress("scp a:/x b:/y")), (WordList{"egress ssh:a read {'upload': False, 'download': True}"}));
    // -P takes 2222 as its value, which leaves two local paths and so no action.
    EXPECT_EQ(egress_lines(run_egress("scp -P 2222 ./x /tmp/y")), WordList{});
}

}  // namespace
}  // namespace quelt_local::resources
