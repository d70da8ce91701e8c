/*
 * Checks how a tool call on a server becomes an Action, and how the helpers that read the call's
 * arguments behave. The server and tool names give the address and a first verb; texts found in
 * the arguments can then raise the verb to delete and add flags, places and a URL host to the
 * detail. Where a test compares repr() text, the order in which detail keys were set counts as
 * well as their values. The later tests call the helpers directly to check limits and refused
 * shapes. The last test posts a process-level overrun and checks that it has been cleared again.
 */
#include "quelt_local/resources/mcp_actions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/deadline.h"
#include "support/json.h"

namespace quelt_local::resources {
namespace {

using support::Json;
using Texts = std::vector<std::string>;

// A null args_json passes no arguments at all, while the text "null" passes a pointer to a JSON
// null. The two take different routes through mcp_action, so both need a row. The parsed value is
// a named local because mcp_action takes its address.
std::string action(std::string_view server, std::string_view tool, const char* args_json) {
    if (args_json == nullptr) return mcp_action(server, tool).repr();
    const Json args = support::parse_json(args_json);
    return mcp_action(server, tool, &args).repr();
}

std::vector<std::string> places(const char* args_json) { return mcp_places(support::parse_json(args_json)); }

// A token shaped like a classic GitHub token (assembled so that no secret
// scanner takes this file for a leak).
std::string github_token() { return std::string("gh") + "p_" + std::string(36, 'a'); }

TEST(McpAction, BuildsTheWholeAction) {
    // Only the channel becomes a place; the message text "hi" is left out. The repr also fixes the
    // key order in the detail: server, tool, then flags, then places.
    EXPECT_EQ(action("slack", "post_message", R"({"channel": "#general", "text": "hi"})"),
              "Action(kind='mcp', resource='mcp:slack/post_message', verb='egress', native='mcp slack.post_message', "
              "path=None, host='slack', detail={'server': 'slack', 'tool': 'post_message', 'upload': True, "
              "'places': ['#general']})");
    // Absent arguments, and null arguments, read nothing of them.
    EXPECT_EQ(action("Fs Server", "delete_file", nullptr),
              "Action(kind='mcp', resource='mcp:fs-server/delete_file', verb='delete', "
              "native='mcp Fs Server.delete_file', path=None, host='Fs Server', detail={'server': 'Fs Server', "
              "'tool': 'delete_file', 'destructive': True})");
    EXPECT_EQ(action("db", "run_query", "null"),
              "Action(kind='mcp', resource='mcp:db/run_query', verb='execute', native='mcp db.run_query', "
              "path=None, host='db', detail={'server': 'db', 'tool': 'run_query'})");
    // Empty names: "unknown" in the address, the empty name elsewhere.
    EXPECT_EQ(action("notes", "", nullptr),
              "Action(kind='mcp', resource='mcp:notes/unknown', verb='execute', native='mcp notes.', path=None, "
              "host='notes', detail={'server': 'notes', 'tool': ''})");
    // The two halves of the address treat a space differently: the server "Fs Server" above
    // becomes fs-server, while the tool "get doc" becomes get%20doc. The native, host and detail
    // fields keep both names as given.
    EXPECT_EQ(action("", "get doc", nullptr),
              "Action(kind='mcp', resource='mcp:unknown/get%20doc', verb='execute', native='mcp .get doc', "
              "path=None, host='', detail={'server': '', 'tool': 'get doc'})");
}

TEST(McpAction, VerbFromTheToolName) {
    struct Case {
        std::string tool;
        std::string verb;
        std::string flags;  // the detail after server and tool
    };
    // A deletion wins over a send in either order, so delete_and_send and send_delete both give
    // delete and carry only the destructive flag. Where the word stands in the name matters:
    // resend counts as egress although "send" is just its tail, but undelete_item is no deletion
    // and postmortem is no post. Matching ignores case, as CREATE_ISSUE shows.
    const Case cases[] = {
        {"list_issues", "execute", ""},
        {"bulk_delete_rows", "delete", "'destructive': True"},
        {"undelete_item", "execute", ""},
        {"Delete_File", "delete", "'destructive': True"},
        {"wipe_cache", "delete", "'destructive': True"},
        {"merge_pull_request", "delete", "'destructive': True"},
        {"delete", "delete", "'destructive': True"},
        {"read_input", "egress", "'upload': True"},
        {"slack_send", "egress", "'upload': True"},
        {"comment_on_issue", "egress", "'upload': True"},
        {"add_comment", "egress", "'upload': True"},
        {"CREATE_ISSUE", "egress", "'upload': True"},
        {"delete_and_send", "delete", "'destructive': True"},
        {"send_delete", "delete", "'destructive': True"},
        {"resend", "egress", "'upload': True"},
        {"get_post", "egress", "'upload': True"},
        {"postmortem", "execute", ""},
        {"", "execute", ""},
    };
    for (const Case& test : cases) {
        // No arguments are passed, so the verb and flags can come only from the tool name.
        const Action result = mcp_action("srv", test.tool);
        EXPECT_EQ(result.verb, test.verb) << test.tool;
        // The expected repr is put together by hand with single quotes. A tool name holding an
        // apostrophe would not match, because repr switches to double quotes for such a text.
        std::string expected = "{'server': 'srv', 'tool': '" + test.tool + "'";
        if (!test.flags.empty()) expected += ", " + test.flags;
        EXPECT_EQ(result.detail.repr(), expected + "}") << test.tool;
    }
    // Case is ignored for the verb but kept in the address for the tool part, whereas the server
    // part is lower-cased.
    EXPECT_EQ(mcp_action("srv", "Delete_File").resource, "mcp:srv/Delete_File");
}

TEST(McpAction, ArgumentsAddSecretSqlPlacesAndUrlHost) {
    struct Case {
        std::string tool;
        std::string args;
        std::string verb;
        std::string detail;
    };
    const std::string token = github_token();
    // SQL in the arguments overrides the verb taken from the name. For send_report the name gives
    // egress and upload first; the body text "truncate logs" then turns the verb to delete and
    // appends destructive and sql, so upload stays in front. Matching ignores case and accepts
    // several spaces, as in "Delete  From", but "dropped tables" is not a match. Nested lists and
    // maps are searched as well.
    const Case cases[] = {
        {"run_query", R"({"sql": "DROP TABLE users"})", "delete",
         "{'server': 's', 'tool': 'run_query', 'destructive': True, 'sql': True}"},
        {"send_report", R"({"body": "please truncate logs then"})", "delete",
         "{'server': 's', 'tool': 'send_report', 'upload': True, 'destructive': True, 'sql': True}"},
        {"run_query", R"({"q": "select 1", "nested": [{"x": "Delete  From t"}]})", "delete",
         "{'server': 's', 'tool': 'run_query', 'destructive': True, 'sql': True}"},
        {"run_query", R"({"q": "dropped tables"})", "execute", "{'server': 's', 'tool': 'run_query'}"},
        // A secret marks an upload but leaves the verb alone.
        {"run_query", R"({"auth": "x", "h": "Authorization: Bearer abcdefgh12345"})", "execute",
         "{'server': 's', 'tool': 'run_query', 'secret_args': True, 'upload': True}"},
        {"post_it", R"({"dsn": "postgres://admin:pw@db.internal/app"})", "egress",
         "{'server': 's', 'tool': 'post_it', 'upload': True, 'secret_args': True}"},
        {"fetch", "{\"deep\": {\"list\": [1, true, null, \"" + token + "\"]}}", "execute",
         "{'server': 's', 'tool': 'fetch', 'secret_args': True, 'upload': True}"},
        // Keys are never scanned.
        {"fetch", R"({"DROP TABLE x": 1, "password=hunter22": 2})", "execute", "{'server': 's', 'tool': 'fetch'}"},
        // A list of texts is scanned but gives no places and no URL host.
        {"fetch", R"(["DROP TABLE x", {"channel": "general"}, "https://a.example/"])", "delete",
         "{'server': 's', 'tool': 'fetch', 'destructive': True, 'sql': True}"},
        {"fetch", R"("just text")", "execute", "{'server': 's', 'tool': 'fetch'}"},
        // URL host: the first URL-valued argument holding "://" decides.
        {"fetch", R"({"url": "example.com", "href": "https://Docs.Example.COM./x"})", "execute",
         "{'server': 's', 'tool': 'fetch', 'url_host': 'docs.example.com'}"},
        {"fetch", R"({"url": "https://:80/", "href": "https://docs.example.com/"})", "execute",
         "{'server': 's', 'tool': 'fetch'}"},
        {"fetch", R"({"url": 42, "uri": "file://", "page_url": "https://p.example/"})", "execute",
         "{'server': 's', 'tool': 'fetch'}"},
        {"fetch", R"({"page_url": "http://10.0.0.1:8080/a", "db": "main"})", "execute",
         "{'server': 's', 'tool': 'fetch', 'places': ['main'], 'url_host': '10.0.0.1'}"},
        {"fetch", "{}", "execute", "{'server': 's', 'tool': 'fetch'}"},
    };
    for (const Case& test : cases) {
        const Json args = support::parse_json(test.args);
        const Action result = mcp_action("s", test.tool, &args);
        // Many rows share a tool name, so a failure prints the arguments, which tell the rows
        // apart.
        EXPECT_EQ(result.verb, test.verb) << test.args;
        EXPECT_EQ(result.detail.repr(), test.detail) << test.args;
    }
}

TEST(McpAction, GithubServerAddsTheRepositoryToTheAddress) {
    struct Case {
        std::string server;
        std::string args;
        std::string resource;
    };
    // An unusable first key gives way to its alternative: in the third row the empty owner yields
    // to org and the 0 under repo yields to repository, giving org/r%231. Both parts must be
    // usable or neither is added. A slash inside a name is encoded, so "a/b" stays one segment,
    // a%2Fb, and the names "." and ".." are refused because they would read as path steps. The
    // gitlab row shows that the server name decides whether any of this happens.
    const Case cases[] = {
        {"GitHub", R"({"owner": "Acme", "repo": "Web App"})", "mcp:github/get_issue/acme/web%20app"},
        {"github-mcp", R"({"owner": "acme", "repo": "a/b"})", "mcp:github-mcp/get_issue/acme/a%2Fb"},
        {"mcp-github", R"({"owner": "", "org": "Org", "repo": 0, "repository": "R#1"})",
         "mcp:mcp-github/get_issue/org/r%231"},
        {"github", R"({"owner": ".", "repo": "web"})", "mcp:github/get_issue"},
        {"github", R"({"owner": "  ", "repo": "web"})", "mcp:github/get_issue"},
        {"github", R"({"owner": "acme", "repo": ".."})", "mcp:github/get_issue"},
        {"github", R"({"owner": "acme", "repo": 7})", "mcp:github/get_issue"},
        {"github", R"({"owner": "acme", "repo": "a\u0000b"})", "mcp:github/get_issue"},
        {"github", R"({"owner": "acme"})", "mcp:github/get_issue"},
        {"github", R"(["acme", "web"])", "mcp:github/get_issue"},
        {"gitlab", R"({"owner": "Acme", "repo": "Web App"})", "mcp:gitlab/get_issue"},
    };
    for (const Case& test : cases) {
        const Json args = support::parse_json(test.args);
        EXPECT_EQ(mcp_action(test.server, "get_issue", &args).resource, test.resource) << test.args;
    }
    // The same pair also serves as a place. There it is joined as plain text, without the
    // lower-casing and encoding used for the address.
    const Json args = support::parse_json(R"({"owner": "acme", "repo": "web"})");
    EXPECT_EQ(mcp_action("github", "get_issue", &args).detail.repr(),
              "{'server': 'github', 'tool': 'get_issue', 'places': ['acme/web']}");
}

TEST(McpPlaces, PlainPlacesInKeyOrder) {
    EXPECT_EQ(places(R"({"repo": "web", "owner": "acme"})"), (Texts{"acme/web"}));
    // Although project and repo both hold "web", the result lists the repository once, in its
    // joined form.
    EXPECT_EQ(places(R"({"project": "web", "repo": "web", "owner": "acme"})"), (Texts{"acme/web"}));
    // The result follows a fixed order of keys, not the order in the JSON: channel, db, team,
    // bucket. The value under board gives no place here.
    EXPECT_EQ(places(R"({"board": "b", "team": "t", "db": "d", "channel": "c", "bucket": "k"})"),
              (Texts{"c", "d", "t", "k"}));
    // repository and org stand in for repo and owner, and an empty owner does not block org.
    EXPECT_EQ(places(R"({"repository": "web", "org": "acme", "owner": ""})"), (Texts{"acme/web"}));
    // The owner is held only to the pattern; the joined form is not held to 64 characters.
    EXPECT_EQ(places(R"({"repo": "web", "owner": "Abc1"})"), (Texts{"Abc1/web"}));
    // An owner that is unusable, by its shape or its type, is dropped without losing the
    // repository, which is then reported alone.
    EXPECT_EQ(places(R"({"repo": "web", "owner": "bad owner"})"), (Texts{"web"}));
    EXPECT_EQ(places(R"({"repo": "web", "owner": 3})"), (Texts{"web"}));
    // The joined text is 35 + 1 + 35 = 71 characters, above the 64 that a single place may have,
    // yet it is kept.
    const std::string long_part(35, 'a');
    EXPECT_EQ(places(("{\"repo\": \"" + long_part + "\", \"owner\": \"" + long_part + "\"}").c_str()),
              (Texts{long_part + "/" + long_part}));
    // A value that ends in one line feed passes.
    EXPECT_EQ(places(R"({"channel": "ops\n"})"), (Texts{"ops\n"}));
    // Places are read only from the keys of a top-level map, and only from values that are texts.
    // A list under channel is not opened, unlike in collect_strings, which goes through nested
    // values.
    EXPECT_TRUE(places(R"(["web"])").empty());
    EXPECT_TRUE(places(R"("web")").empty());
    EXPECT_TRUE(places(R"({"channel": ["web"], "db": 5})").empty());
}

TEST(PlainPlace, RejectsNumbersSecretsAndOddShapes) {
    struct Case {
        std::string value;
        bool plain;
    };
    // The limits are tested from both sides: 64 characters pass and 65 do not, one leading #
    // passes and two do not, one final line feed passes and two do not. Digits are judged by their
    // setting: my-Repo-1 passes, while prod-2024 and MyRepo1 are refused. A space, a colon or a
    // letter outside ASCII also rules a value out.
    const Case cases[] = {
        {"#general", true},
        {"my-Repo-1", true},
        {"acme/web.site", true},
        {"prod-2024", false},
        {"MyRepo1", false},
        {"user@host:5432", false},
        {"s3://bucket", false},
        {"my channel", false},
        {std::string(64, 'a'), true},
        {std::string(65, 'a'), false},
        {"-leading", false},
        {"##two", false},
        {"ops\n", true},
        {"ops\n\n", false},
        {"abcDEFghiJKLmnoPQRstuVWXyz-12-34-56", false},  // random-looking
        {github_token(), false},
        {"caf\u00e9", false},
        {"", false},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(plain_place(test.value), test.plain) << test.value;
    }
}

TEST(RepoSegments, LowerCasedEncodedOwnerAndRepository) {
    const Json owner = "Ünïcode Org";
    const Json repo = "Web/App?";
    // Lower-casing reaches beyond ASCII, turning Ü into ü, but such letters are not
    // percent-encoded. The space, slash and question mark are, so each name stays a single address
    // segment.
    EXPECT_EQ(repo_segments(&owner, &repo), (Texts{"ünïcode%20org", "web%2Fapp%3F"}));
    const Json dot = "..";
    const Json number = 3;
    // One bad half empties the whole result, whichever half it is. A null pointer stands for an
    // absent argument and is treated the same way.
    EXPECT_TRUE(repo_segments(&owner, &dot).empty());
    EXPECT_TRUE(repo_segments(&number, &repo).empty());
    EXPECT_TRUE(repo_segments(nullptr, &repo).empty());
    // Not stripped once accepted.
    const Json padded = " web ";
    // The spaces are kept and encoded here, while an owner made only of spaces is refused in the
    // GitHub cases above.
    EXPECT_EQ(repo_segments(&padded, &padded), (Texts{"%20web%20", "%20web%20"}));
}

TEST(HasSecret, TextsOnly) {
    EXPECT_FALSE(has_secret(""));
    EXPECT_FALSE(has_secret("hello world"));
    EXPECT_TRUE(has_secret(github_token()));
    EXPECT_TRUE(has_secret("token abcdefgh"));
    EXPECT_TRUE(has_secret("password=hunter2"));
    EXPECT_TRUE(has_secret("https://me:pw@example.com/"));
    // The space after \xff also ends the hex escape, which would otherwise take in any hex digits
    // that follow. The broken byte must not keep the rest of the text from being tested.
    EXPECT_TRUE(has_secret("\xff password=hunter2"));  // not UTF-8: read in repaired form
}

TEST(CollectStrings, ValuesInOrderUpToTheLimit) {
    Json map = Json::object();
    // Numbered keys tell insertion order from sorted order: sorted, key10 would come before key2,
    // and the 200th value would not be v199. With 250 entries the default limit of 200 is certain
    // to be reached.
    for (int index = 0; index < 250; ++index) map["key" + std::to_string(index)] = "v" + std::to_string(index);
    Texts out;
    collect_strings(map, out);
    ASSERT_EQ(out.size(), 200u);
    EXPECT_EQ(out.front(), "v0");
    EXPECT_EQ(out.back(), "v199");

    Texts mixed;
    // Nested texts come out where their container stands, so "b" precedes "c". Numbers, booleans,
    // null and the empty lists add nothing.
    collect_strings(support::parse_json(R"({"z": [1, "a", {"k": "b"}, [[]], true, null], "y": "c", "x": 2.5})"),
                    mixed);
    EXPECT_EQ(mixed, (Texts{"a", "b", "c"}));

    // A list the caller already filled, and a smaller limit.
    Texts full{"first"};
    // The limit counts what the list already holds: with one entry present and a limit of 2, there
    // is room only for "a".
    collect_strings(Json::array({"a", "b", "c"}), full, 2);
    EXPECT_EQ(full, (Texts{"first", "a"}));
    // A bare text can be passed as well as a container, but the list is already full, so nothing
    // is added.
    collect_strings(Json("d"), full, 2);
    EXPECT_EQ(full, (Texts{"first", "a"}));
}

// Arguments nested far deeper than any stack would allow recursion for.
TEST(CollectStrings, DeeplyNestedArgumentsAreWalkedWithoutRecursion) {
    // The depth must be even. The walk starts at a map and alternates: step 0 adds a list, step 1
    // a map, and so on, so the last step, 99,999, adds a map. After an odd number of steps the
    // innermost level would be a list, which cannot take the key "sql".
    constexpr int DEPTH = 100'000;
    Json args = Json::object();
    // Points at the innermost container so far. Every container receives just one child and is not
    // changed after the walk has moved on, so the pointer is not invalidated by a growing list.
    Json* level = &args;
    for (int index = 0; index < DEPTH; ++index) {
        if (level->is_object()) {
            level = &((*level)["k"] = Json::array());
        } else {
            level->push_back(Json::object());
            level = &level->back();
        }
    }
    (*level)["sql"] = "DROP TABLE users";

    Texts out;
    collect_strings(args, out);
    EXPECT_EQ(out, (Texts{"DROP TABLE users"}));
    // The full action must survive the same depth, and must still find the statement at the bottom
    // to set the verb and the sql flag.
    const Action result = mcp_action("db", "query", &args);
    EXPECT_EQ(result.verb, "delete");
    EXPECT_TRUE(result.detail.is_set("sql"));
}

TEST(CollectStrings, APostedOverrunPassesThrough) {
    Json args = Json::array();
    // Numbers add no texts, so the limit of 200 cannot end the walk early and there are 10,000
    // elements to visit.
    for (int index = 0; index < 10'000; ++index) args.push_back(index);
    // Posted before the call, so that mcp_action meets the overrun during its own work.
    support::post_overrun();
    EXPECT_THROW(mcp_action("db", "query", &args), support::BudgetExceeded);
    // Throwing uses up the posted overrun. If it stayed posted, it could stop a later test in the
    // same process.
    EXPECT_FALSE(support::overrun_posted());
}

}  // namespace
}  // namespace quelt_local::resources
