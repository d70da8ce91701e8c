/*
 * Checks which actions are read from commands that publish packages, move container images, talk
 * to databases or use data hubs and hosting platforms. Each command line is split by lex, and its
 * first word and the rest go to runner_target or egress_kinds. The first finds the tool behind a
 * runner such as npx; the second gives a list of actions, or nullopt when the command is not one
 * it decides. publish_lines turns that list into text, so one comparison covers order, verb and
 * detail.
 */
#include "quelt_local/resources/publishing.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quelt_local/resources/lexer.h"

namespace quelt_local::resources {
namespace {

using WordList = std::vector<std::string>;

// Host, working folder and home folder; relative file operands below resolve under /work/app.
const Context PUBLISH_CONTEXT("devbox", "/work/app", "/home/dev");

std::optional<WordList> target(const std::string& command) {
    // The line must hold at least one word, since front() on an empty list is undefined.
    const WordList words = lex(command);
    return runner_target(words.front(), WordList(words.begin() + 1, words.end()));
}

std::optional<std::vector<Action>> kinds(const std::string& command, const Context& context = PUBLISH_CONTEXT) {
    const WordList words = lex(command);
    return egress_kinds(words.front(), WordList(words.begin() + 1, words.end()), context);
}

// One line per action: kind, resource, verb, native, then the detail.
WordList publish_lines(const std::optional<std::vector<Action>>& actions) {
    WordList out;
    // "none" stands for nullopt, which keeps it apart from an empty list of actions: that gives no
    // lines at all.
    if (!actions) return {"none"};
    for (const Action& action : *actions) {
        out.push_back(action.kind + " " + action.resource + " " + action.verb + " [" + action.native + "] " +
                      action.detail.repr());
    }
    return out;
}

TEST(RunnerTarget, SeesThroughRunners) {
    struct Case {
        std::string command;
        std::optional<WordList> target;
    };
    // The scope and version of a package are cut off, so @scope/tool@2 gives tool. Options before
    // the tool are skipped together with their values: --package takes typescript and --with takes
    // rich, or these would be mistaken for the tool. pnpm and yarn may name a tool directly, as in
    // "pnpm prisma migrate deploy", but the same line under npm gives nullopt. A runner with
    // nothing left to run gives nullopt too.
    const Case cases[] = {
        {"npx -y cowsay@latest hi", WordList{"cowsay", "hi"}},
        {"npx @scope/tool@2 build", WordList{"tool", "build"}},
        {"npx @scope/tool build", WordList{"tool", "build"}},
        {"npx --package typescript tsc --version", WordList{"tsc", "--version"}},
        {"npx", std::nullopt},
        {"npx -y", std::nullopt},
        {"pnpm dlx create-vite app", WordList{"create-vite", "app"}},
        {"pnpm --silent exec eslint .", WordList{"eslint", "."}},
        {"npm exec -- cowsay", WordList{"cowsay"}},
        {"bun x cowsay", WordList{"cowsay"}},
        {"bundle exec rake db:migrate", WordList{"rake", "db:migrate"}},
        {"uv run --with rich python app.py", WordList{"python", "app.py"}},
        {"pnpm prisma migrate deploy", WordList{"prisma", "migrate", "deploy"}},
        {"yarn vitest run", WordList{"vitest", "run"}},
        {"npm prisma migrate", std::nullopt},
        {"npm run build", std::nullopt},
        {"pnpm", std::nullopt},
        {"git status", std::nullopt},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(target(test.command), test.target) << test.command;
    }
}

TEST(EgressKinds, PackagePublishing) {
    // Publishing gives two actions: the upload to the registry, and an execute on the working
    // folder.
    EXPECT_EQ(publish_lines(kinds("npm publish")),
              (WordList{"egress http:registry.npmjs.org egress [npm publish] {'upload': True, 'publish': True}",
                     "exec file:devbox/work/app execute [npm publish] {}"}));
    // A dry run turns the verb to read and upload to False, but publish stays True and the execute
    // action remains.
    EXPECT_EQ(publish_lines(kinds("npm publish --dry-run")),
              (WordList{"egress http:registry.npmjs.org read [npm publish] {'upload': False, 'publish': True}",
                     "exec file:devbox/work/app execute [npm publish] {}"}));
    // -n means a dry run for cargo but not for npm, where the next check still expects an upload.
    EXPECT_EQ(publish_lines(kinds("cargo publish -n"))[0],
              "egress http:crates.io read [cargo publish] {'upload': False, 'publish': True}");
    EXPECT_EQ(publish_lines(kinds("npm publish -n"))[0],
              "egress http:registry.npmjs.org egress [npm publish] {'upload': True, 'publish': True}");
    // The override replaces the default registry, and only its host name is kept: scheme, port
    // 4873 and the closing slash are gone.
    EXPECT_EQ(publish_lines(kinds("npm publish --registry https://npm.corp.example:4873/"))[0],
              "egress http:npm.corp.example egress [npm publish] {'upload': True, 'publish': True}");
    EXPECT_EQ(publish_lines(kinds("twine upload dist/pkg.whl")),
              (WordList{"egress http:upload.pypi.org egress [twine upload] {'upload': True, 'publish': True}",
                     "exec file:devbox/work/app execute [twine upload] {}"}));
    EXPECT_EQ(publish_lines(kinds("twine check dist/pkg.whl")), WordList{"none"});
    // An override that names no host leaves the stage to the later checks.
    EXPECT_EQ(publish_lines(kinds("npm publish --registry=")), WordList{"none"});

    const std::optional<std::vector<Action>> published = kinds("npm publish");
    EXPECT_EQ((*published)[0].host, std::optional<std::string>("registry.npmjs.org"));
    EXPECT_EQ((*published)[1].path, std::optional<std::string>("/work/app"));
    // Without a working folder the path falls back to /, while the resource is the bare host with
    // no slash after it.
    const std::optional<std::vector<Action>> rootless = kinds("npm publish", Context("devbox", "", "/home/dev"));
    EXPECT_EQ((*rootless)[1].resource, "file:devbox");
    EXPECT_EQ((*rootless)[1].path, std::optional<std::string>("/"));
}

TEST(EgressKinds, Containers) {
    EXPECT_EQ(publish_lines(kinds("docker push localhost:5000/app:1")),
              (WordList{"egress http:localhost egress [docker push] {'upload': True, 'image': True}"}));
    EXPECT_EQ(publish_lines(kinds("docker pull ubuntu:22.04")),
              (WordList{"egress http:docker.io read [docker pull] {'upload': False, 'image': True}"}));
    EXPECT_EQ(publish_lines(kinds("podman pull team/app")),
              (WordList{"egress http:docker.io read [podman pull] {'upload': False, 'image': True}"}));
    EXPECT_EQ(publish_lines(kinds("docker pull 10.0.0.7:5000/app")),
              (WordList{"egress http:10.0.0.7 read [docker pull] {'upload': False, 'image': True}"}));
    // With no image named there is no registry to report, so only the execute action is left.
    EXPECT_EQ(publish_lines(kinds("docker push")), (WordList{"exec file:devbox/work/app execute [docker push] {}"}));
    // With no subcommand the native text keeps the blank after docker.
    EXPECT_EQ(publish_lines(kinds("docker")), (WordList{"exec file:devbox/work/app execute [docker ] {}"}));
    // The file given to compose -f is reported as a read of its own, as is the --env-file below.
    // The build case after them expects no such action for its -f.
    EXPECT_EQ(publish_lines(kinds("docker compose -f ./deploy/compose.yml up")),
              (WordList{"exec file:devbox/work/app execute [docker compose] {}",
                     "file file:devbox/work/app/deploy/compose.yml read [docker] {}"}));
    EXPECT_EQ(publish_lines(kinds("docker run --env-file .env app")),
              (WordList{"exec file:devbox/work/app execute [docker run] {}",
                     "file file:devbox/work/app/.env read [docker] {}"}));
    EXPECT_EQ(publish_lines(kinds("docker build -f Dockerfile.prod .")),
              (WordList{"exec file:devbox/work/app execute [docker build] {}"}));
}

TEST(EgressKinds, DatabaseClients) {
    // The DROP statement marks both actions as destructive, so either one shows it when looked at
    // alone.
    EXPECT_EQ(publish_lines(kinds("psql -h 10.1.2.3 -c 'DROP TABLE users'")),
              (WordList{"exec file:devbox/work/app execute [psql] {'destructive': True}",
                     "egress db:10.1.2.3 egress [psql] {'upload': True, 'db': 'psql', 'destructive': True}"}));
    EXPECT_EQ(publish_lines(kinds("psql postgres://10.1.2.3:5432/shop")),
              (WordList{"exec file:devbox/work/app execute [psql] {}",
                     "egress db:10.1.2.3 egress [psql] {'upload': True, 'db': 'psql'}"}));
    // The -h option wins over the host in the URL.
    EXPECT_EQ(publish_lines(kinds("psql -h db.example postgres://10.1.2.3:5432/shop"))[1],
              "egress db:db.example egress [psql] {'upload': True, 'db': 'psql'}");

    // The last argument holds environment variables. A client with no host on its command line
    // takes the server from there, but only from its own variables: PGHOST serves psql and
    // pg_dump, not mysql, and MYSQL_HOST does not serve psql.
    const Context with_pghost("devbox", "/work/app", "/home/dev", "", "", {{"PGHOST", "10.1.2.3"}});
    EXPECT_EQ(publish_lines(kinds("psql", with_pghost))[1], "egress db:10.1.2.3 egress [psql] {'upload': True, 'db': 'psql'}");
    EXPECT_EQ(publish_lines(kinds("pg_dump shop", with_pghost)).size(), 2u);
    EXPECT_EQ(publish_lines(kinds("mysql", with_pghost)), (WordList{"exec file:devbox/work/app execute [mysql] {}"}));
    const Context with_mysql_host("devbox", "/work/app", "/home/dev", "", "", {{"MYSQL_HOST", "10.1.2.4"}});
    EXPECT_EQ(publish_lines(kinds("mysql shop", with_mysql_host))[1],
              "egress db:10.1.2.4 egress [mysql] {'upload': True, 'db': 'mysql'}");
    EXPECT_EQ(publish_lines(kinds("psql", with_mysql_host)), (WordList{"exec file:devbox/work/app execute [psql] {}"}));
    const Context with_hostaddr("devbox", "/work/app", "/home/dev", "", "", {{"PGHOSTADDR", "10.1.2.5"}});
    EXPECT_EQ(publish_lines(kinds("psql", with_hostaddr))[1],
              "egress db:10.1.2.5 egress [psql] {'upload': True, 'db': 'psql'}");
    // A PGHOST that starts with a slash is a socket folder on this machine, so no egress action
    // follows.
    const Context socket_pghost("devbox", "/work/app", "/home/dev", "", "", {{"PGHOST", "/var/run/postgresql"}});
    EXPECT_EQ(publish_lines(kinds("psql", socket_pghost)), (WordList{"exec file:devbox/work/app execute [psql] {}"}));

    // A libpq keyword string names the server; a database name or a keyword string without a host does not.
    for (const char* line : {"psql 'host=10.1.2.3 dbname=shop'", "psql \"dbname = shop  hostaddr = '10.1.2.3'\"",
                             "psql -d 'host=10.1.2.3,10.1.2.9 port=5433'", "psql --dbname=host=10.1.2.3"}) {
        const WordList lines = publish_lines(kinds(line));
        // Must stop the test on a mismatch, because the next line reads the second element.
        ASSERT_EQ(lines.size(), 2u) << line;
        EXPECT_EQ(lines[1], "egress db:10.1.2.3 egress [psql] {'upload': True, 'db': 'psql'}") << line;
    }
    // "hostname" is not the key "host", so a search for the bare prefix would wrongly find a
    // server. The last line has an unclosed quote and must yield no server either.
    for (const char* line : {"psql shop", "psql 'port=5433 dbname=shop'", "psql 'hostname=10.1.2.3'",
                             "psql 'host=10.1.2.3"}) {
        EXPECT_EQ(publish_lines(kinds(line)).size(), 1u) << line;
    }

    // A loopback server gives no egress action, yet the flush still marks the execute action as
    // destructive.
    EXPECT_EQ(publish_lines(kinds("redis-cli -h 127.0.0.1 flushall")),
              (WordList{"exec file:devbox/work/app execute [redis-cli] {'destructive': True}"}));
    EXPECT_EQ(publish_lines(kinds("psql -f ./migrate.sql")),
              (WordList{"exec file:devbox/work/app execute [psql] {}",
                     "file file:devbox/work/app/migrate.sql read [psql] {}"}));
}

TEST(EgressKinds, DataHubs) {
    // The native text keeps up to two words after the command name, here upload and org/model.
    EXPECT_EQ(publish_lines(kinds("hf upload org/model ./weights")),
              (WordList{"egress http:huggingface.co egress [hf upload org/model] {'upload': True}"}));
    // A download is a read at the hub but a write on disk, so --local-dir adds a file action with
    // the opposite verb.
    EXPECT_EQ(publish_lines(kinds("huggingface-cli download org/model --local-dir ./m")),
              (WordList{"egress http:huggingface.co read [huggingface-cli download org/model] {'upload': False}",
                     "file file:devbox/work/app/m write [huggingface-cli] {}"}));
    // sub.csv has no slash, but as the value of -f it is still reported as a file that is read.
    EXPECT_EQ(publish_lines(kinds("kaggle competitions submit -f sub.csv")),
              (WordList{"egress http:www.kaggle.com egress [kaggle competitions submit] {'upload': True}",
                     "file file:devbox/work/app/sub.csv read [kaggle] {}"}));
}

TEST(EgressKinds, HostingPlatforms) {
    EXPECT_EQ(publish_lines(kinds("vercel whoami")),
              (WordList{"egress http:api.vercel.com read [vercel whoami] {'upload': False}"}));
    EXPECT_EQ(publish_lines(kinds("vercel teams ls")),
              (WordList{"egress http:api.vercel.com read [vercel teams ls] {'upload': False}"}));
    // Neither a deploy nor a listing of variables is decided here, so both give nullopt, not a
    // read.
    EXPECT_EQ(publish_lines(kinds("vercel deploy")), WordList{"none"});
    EXPECT_EQ(publish_lines(kinds("vercel env ls")), WordList{"none"});
    // Pulling variables writes them to disk, so a file action follows the read. Its secret entry
    // carries the command, and the path is .env.local when none is given.
    EXPECT_EQ(publish_lines(kinds("vercel env pull")),
              (WordList{"egress http:api.vercel.com read [vercel env pull] {'upload': False}",
                     "file file:devbox/work/app/.env.local write [vercel env pull] {'secret': 'vercel env pull'}"}));
    // A named file takes the place of the default.
    EXPECT_EQ(publish_lines(kinds("netlify env pull .env.production"))[1],
              "file file:devbox/work/app/.env.production write [netlify env pull] {'secret': 'netlify env pull'}");
    // A general download tool belongs to none of these groups and is left undecided.
    EXPECT_EQ(publish_lines(kinds("curl https://example.com")), WordList{"none"});
}

}  // namespace
}  // namespace quelt_local::resources
