/*
 * Builds rules from JSON fragments with `compiled` and checks which actions they meet by resource,
 * path and host. The first test reads the rule's accessors in a fixed order, because part of the
 * rule is filled in only on first use. The other tests pass a rule and a table of probes to
 * `expect_probes`, which compares each `target_hit` result with the expected one, so near misses
 * sit beside the hits they differ from.
 */
#include "quelt_local/user_rules/compiled_rule.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quelt_local/resources/addresses.h"
#include "quelt_local/resources/hosts.h"
#include "quelt_local/resources/tool_inputs.h"
#include "rule_fixture.h"

namespace {

using user_rules_test::compiled;
using Optional = std::optional<std::string>;

// One action's resource, path and host, and whether the rule meets it.
struct Probe {
    std::string resource;
    // `std::nullopt` and an empty string both leave the path to be taken from a `file:` address.
    Optional path;
    // May carry a port of its own, as in `localhost:3000`, and an IPv6 host may come with or
    // without brackets.
    Optional host;
    bool hit;
};

// Uses `EXPECT_EQ`, so one failing probe does not stop the rest. The message prints the probe
// because a failure is reported at the same source line whichever table it came from; "-" stands
// for an absent value.
void expect_probes(const quelt_local::user_rules::CompiledRule& rule, const std::vector<Probe>& probes) {
    for (const Probe& probe : probes) {
        EXPECT_EQ(rule.target_hit(probe.resource, probe.path, probe.host), probe.hit)
            << probe.resource << " path " << probe.path.value_or("-") << " host " << probe.host.value_or("-");
    }
}

// A list the JSON leaves out is held as no value, which differs from an empty set.
TEST(CompiledRule, HoldsTheRuleAsSetsAndCompilesOnFirstUse) {
    const auto rule = compiled(R"("kind":"web","targets":["a.com"],"agents":["codex","claude"])");
    EXPECT_EQ(rule.agents(), (std::set<std::string>{"claude", "codex"}));
    EXPECT_FALSE(rule.verbs().has_value());
    ASSERT_TRUE(rule.schemes().has_value());
    EXPECT_EQ(rule.schemes()->size(), 3u);
    // Has to run before `target_matchers()`: that call fills `ported`, so the check would fail if
    // moved below it.
    EXPECT_TRUE(rule.ported().empty());
    const auto* first = &rule.target_matchers();
    // Equal addresses show that both calls hand out the same stored object, not a fresh one.
    EXPECT_EQ(&rule.target_matchers(), first);
    // One flag per target; `a.com` names no port.
    EXPECT_EQ(rule.ported(), std::vector<bool>{false});

    const auto every_agent = compiled(R"("kind":"commands","targets":["x","--profile prod"],"verbs":["read"])");
    EXPECT_FALSE(every_agent.agents().has_value());
    EXPECT_EQ(every_agent.verbs(), (std::set<std::string>{"read"}));
    EXPECT_FALSE(every_agent.schemes().has_value());
    // Flags follow target order: `x` gives false, `--profile prod` gives true.
    EXPECT_EQ(every_agent.selectors(), (std::vector<bool>{false, true}));
    // Command targets become phrase expressions, one each, and leave no matchers. That is why
    // `target_hit` is false below even for a well-formed file action.
    EXPECT_TRUE(every_agent.target_matchers().empty());
    EXPECT_EQ(every_agent.phrase_expressions().size(), 2u);
    EXPECT_TRUE(every_agent.phrase_expressions()[0].is_compiled());
    EXPECT_FALSE(every_agent.target_hit("file:x/y", "/y", std::nullopt));
}

TEST(CompiledRule, WebTargetsWithPortsHostsAndIpv6) {
    // With a port in the target, the port must be present and equal. It may come from the resource
    // or from the host: the last probe has none in `http:localhost` and hits through
    // `localhost:3000`.
    expect_probes(compiled(R"("kind":"web","targets":["localhost:3000"])"),
                  {{"http:localhost:3000", std::nullopt, "localhost", true},
                   {"http:localhost", std::nullopt, "localhost", false},
                   {"http:localhost:3001", std::nullopt, "localhost", false},
                   {"http:localhost:3000/x", std::nullopt, std::nullopt, true},
                   {"http:localhost", std::nullopt, "localhost:3000", true}});
    // Without a port in the target, 3001 and no port at all both hit. An address with no host in
    // it meets nothing.
    expect_probes(compiled(R"("kind":"web","targets":["localhost"])"),
                  {{"http:localhost:3001", std::nullopt, "localhost", true},
                   {"http:localhost", std::nullopt, std::nullopt, true},
                   {"http:", std::nullopt, std::nullopt, false}});
    // A target kept with its scheme is matched on host and port alone.
    expect_probes(compiled(R"("kind":"web","targets":["http://example.com:443"])"),
                  {{"http:example.com:443", std::nullopt, "example.com", true},
                   {"http:example.com", std::nullopt, "example.com", false}});
    // Host case is ignored. The dot belongs to the pattern, so `badexample.com` misses although it
    // ends in `example.com`.
    expect_probes(compiled(R"("kind":"web","targets":["*.example.com"])"),
                  {{"http:api.example.com", std::nullopt, "API.Example.COM", true},
                   {"http:badexample.com", std::nullopt, std::nullopt, false}});
    // The address writes the colons of `::1` as dashes, leaving one colon to mark the port.
    const std::string ipv6 = quelt_local::resources::http_resource("::1", 8080);
    EXPECT_EQ(ipv6, "http:--1:8080");
    expect_probes(compiled(R"("kind":"web","targets":["[::1]:8080"])"), {{ipv6, std::nullopt, "::1", true},
                                                                         {ipv6, std::nullopt, "[::1]", true},
                                                                         {"http:--1:8081", std::nullopt, "::1", false}});
    // Colons inside the brackets are not read as a port, so this target hits on 8080 too.
    expect_probes(compiled(R"("kind":"web","targets":["[::1]"])"), {{ipv6, std::nullopt, "::1", true}});
    const auto search = quelt_local::resources::search_action("WebSearch");
    expect_probes(compiled(R"("kind":"web","targets":["search"])"), {{search.resource, search.path, search.host, true}});
}

// A leading `~` is replaced by the home directory passed to `compiled`, and a target also covers
// what lies beneath it. With home `C:\Users\Bob`, `~/.ssh` covers `.SSH\id_rsa` under Bob, but not
// `Bobby`, since whole path segments must agree.
TEST(CompiledRule, FilePathsFoldedAndWithBackslashes) {
    // Windows: backslashes become "/" and letter case does not count.
    expect_probes(compiled(R"("kind":"files","targets":["~/.ssh"])", std::string("C:\\Users\\Bob"), true, true),
                  {{"file:pc/C:/Users/Bob/.SSH/id_rsa", "C:\\Users\\Bob\\.SSH\\id_rsa", std::nullopt, true},
                   {"file:pc/C:/Users/Bobby/.ssh", "C:\\Users\\Bobby\\.ssh", std::nullopt, false}});
    // macOS: folded, backslashes stay.
    expect_probes(compiled(R"("kind":"files","targets":["~/Secrets"])", std::string("/Users/Bob"), true, false),
                  {{"file:mac/Users/Bob/SECRETS/a", "/Users/Bob/SECRETS/a", std::nullopt, true},
                   {"file:mac/x", "/Users/Bob\\SECRETS", std::nullopt, false},
                   {"file:mac/x", "/USERS/BOB/STRASSE", std::nullopt, false}});
    // Case counts without `fold`.
    expect_probes(compiled(R"("kind":"files","targets":["~/Secrets"])", std::string("/Users/Bob")),
                  {{"file:mac/x", "/Users/Bob/SECRETS/a", std::nullopt, false}});
    // The path comes from a file address when the action carries none; a path
    // given is used whatever the address says.
    const std::string address = quelt_local::resources::file_resource("Laptop", "/etc/my hosts");
    // An `http:` address yields no file path, even when its text ends in the target.
    expect_probes(compiled(R"("kind":"files","targets":["/etc/my hosts"])"),
                  {{address, std::nullopt, std::nullopt, true},
                   {address, "", std::nullopt, true},
                   {address, "/tmp/x", std::nullopt, false},
                   {"http:example.com/etc/my hosts", std::nullopt, std::nullopt, false}});
    const auto folding = compiled(R"("kind":"files","targets":["/data/Stra\u00dfe"])", std::nullopt, true);
    expect_probes(folding, {{"file:x/y", "/DATA/STRASSE", std::nullopt, true}});
}

TEST(CompiledRule, AddressKinds) {
    expect_probes(compiled(R"("kind":"installs","targets":["npm/*"])"),
                  {{"pkg:public/npm/left-pad", std::nullopt, std::nullopt, true},
                   {"pkg:corp/npm/x", std::nullopt, std::nullopt, false}});
    expect_probes(compiled(R"("kind":"installs","targets":["corp/npm/*"])"),
                  {{"pkg:corp/npm/x", std::nullopt, std::nullopt, true}});
    // A bare server name covers its tools and the address without a tool. Server case is ignored,
    // but the name must end where the target does, so `githubx` misses.
    expect_probes(compiled(R"("kind":"mcp","targets":["github"])"),
                  {{"mcp:github/create_issue", std::nullopt, std::nullopt, true},
                   {"mcp:GitHub/list_issues", std::nullopt, std::nullopt, true},
                   {"mcp:github", std::nullopt, std::nullopt, true},
                   {"mcp:githubx/a", std::nullopt, std::nullopt, false}});
    // The star crosses slashes, so `create_issue/extra` hits. Case counts in the tool part, unlike
    // the server part.
    expect_probes(compiled(R"("kind":"mcp","targets":["github/create_*"])"),
                  {{"mcp:github/create_issue", std::nullopt, std::nullopt, true},
                   {"mcp:github/create_issue/extra", std::nullopt, std::nullopt, true},
                   {"mcp:github/list_issues", std::nullopt, std::nullopt, false},
                   {"mcp:github/Create_issue", std::nullopt, std::nullopt, false}});
    expect_probes(compiled(R"("kind":"cloud","targets":["aws:*"])"),
                  {{"aws:s3/bucket", std::nullopt, std::nullopt, true}});
    expect_probes(compiled(R"("kind":"cloud","targets":["aws:s3/MyBucket"])"),
                  {{"aws:s3/MyBucket", std::nullopt, std::nullopt, true},
                   {"aws:s3/mybucket", std::nullopt, std::nullopt, false}});
    // The star takes in `github.com/org/repo`, while the last segment must be exactly `main`.
    expect_probes(compiled(R"("kind":"git","targets":["*/main"])"),
                  {{"git:github.com/org/repo/main", std::nullopt, std::nullopt, true},
                   {"git:github.com/org/repo/Main", std::nullopt, std::nullopt, false}});
    // The first star stands for the scheme, so file and `k8s` addresses both hit wherever `prod`
    // appears after the colon.
    expect_probes(compiled(R"("kind":"any","targets":["*:*prod*"])"),
                  {{"file:host/srv/prod/x", "/srv/prod/x", std::nullopt, true},
                   {"k8s:prod-cluster/ns/pod", std::nullopt, std::nullopt, true},
                   {"http:example.com", std::nullopt, std::nullopt, false}});
}

}  // namespace
