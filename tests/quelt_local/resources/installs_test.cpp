#include "quelt_local/resources/installs.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "support/errors.h"

namespace quelt_local::installs {

void PrintTo(const Install& install, std::ostream* out) { *out << to_string(install); }

namespace {

using Records = std::vector<Install>;

const std::string PYPI(PYPI_HOST);
const std::string NPM(NPM_REGISTRY_HOST);

// ---- Addresses --------------------------------------------------------------------------------

TEST(InstallAddress, Layout) {
    EXPECT_EQ(install_resource({"pip", PYPI, "requests"}), "pkg:public/pypi.org/requests");
    EXPECT_EQ(install_resource({"pip", "", ""}), "pkg:public/unknown/package");
    EXPECT_EQ(install_resource({"pip", PYPI, "requirements:requirements.txt"}),
              "pkg:public/pypi.org/requirements:requirements.txt");
    EXPECT_EQ(install_resource({"npm", NPM, "a b#c%d~e"}), "pkg:public/registry.npmjs.org/a_b_c_d_e");
    EXPECT_EQ(install_resource({"npm", NPM, "@scope_pkg"}), "pkg:public/registry.npmjs.org/@scope_pkg");
    // Letters and numbers of any script stay; other symbols go.
    EXPECT_EQ(install_resource({"pip", PYPI, "caf\u00e9\u00bd\u2603+1"}), "pkg:public/pypi.org/caf\u00e9\u00bd_+1");
    EXPECT_EQ(install_resource({"pip", PYPI, "x"}, "team"), "pkg:team/pypi.org/x");
    // A host the URL reading keeps with a backslash or a blank is written as a segment.
    EXPECT_EQ(install_resource({"script", "a\\b", "x"}), "pkg:public/a%5Cb/x");
    EXPECT_EQ(install_resource({"script", "a b", "x"}), "pkg:public/a%20b/x");
    EXPECT_EQ(install_resource({"pip", "tt//pypi.org/simple", "x"}), "pkg:public/tt%2F%2Fpypi.org%2Fsimple/x");
}

TEST(InstallAddress, RecordsCompareAndHash) {
    const Install one{"pip", PYPI, "foo"};
    EXPECT_EQ(one, (Install{"pip", PYPI, "foo"}));
    EXPECT_NE(one, (Install{"pip3", PYPI, "foo"}));
    std::unordered_set<Install, InstallHash> set{one, Install{"pip", PYPI, "foo"}, Install{"npm", NPM, "foo"}};
    EXPECT_EQ(set.size(), 2U);
    EXPECT_EQ(to_string(one), "Install(manager='pip', source='pypi.org', package='foo')");
}

TEST(InstallAddress, Hosts) {
    EXPECT_EQ(host("https://User:Secret@Files.Example.COM.:8443/x"), "files.example.com");
    EXPECT_EQ(host("git@GitHub.com:org/repo.git"), "github.com");
    EXPECT_EQ(host("git+ssh://git@gitlab.com/org/repo.git"), "gitlab.com");
    EXPECT_EQ(host("  example.org/simple "), "example.org");
    EXPECT_EQ(host("./wheels"), "");
    EXPECT_EQ(host("C:\\wheels"), "c");
    EXPECT_EQ(host("file:///srv/wheels"), "");
    EXPECT_EQ(host("http://[::1]:8080/simple"), "::1");
    EXPECT_THROW(host("http://[::1/simple"), support::ValueError);
    try {
        host("https://[fe80::1/x");
        FAIL();
    } catch (const support::ValueError& error) {
        EXPECT_STREQ(error.what(), "Invalid IPv6 URL");
    }
    EXPECT_THROW(host("http://[not-an-address]/"), support::ValueError);
    EXPECT_THROW(host("http://ex\uff0fample.com/"), support::ValueError);  // a full-width slash
}

TEST(InstallAddress, PackageNames) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"requests>=2,<3", "requests"},
        {"flask[async]", "flask"},
        {"lodash@^4.17", "lodash"},
        {"@types/node@20", "@types_node"},
        {"./dist/pkg-1.0.whl", "._dist_pkg-1.0.whl"},
        {"a.b/c/d", "a.b_c_d"},
        {"https://example.com/a/pkg/", "pkg"},
        {"https://example.com", "package"},
        {"https://example.com/dl/tool.tar.gz?sig=1#top", "tool.tar.gz"},
        {"git@host:repo.git", "git"},
        {"git@host:org/repo.git", "repo.git"},
        {"git+https://github.com/org/tool.git@main", "tool.git"},
        {"", "package"},
        {"   ", "package"},
        {"pkg; python_version<'3.8'", "pkg"},
    };
    for (const auto& [spec, name] : cases) EXPECT_EQ(name_of(spec), name) << spec;
}

// ---- Command reading -----------------------------------------------------------------------------

TEST(InstallCommands, EmptyAndCommentsOnly) {
    EXPECT_TRUE(parse_install("").empty());
    EXPECT_TRUE(parse_install("   # pip install foo\n  # npm i x").empty());
}

TEST(InstallCommands, LockfileInstalls) {
    EXPECT_EQ(parse_install("npm install"), (Records{{"npm", NPM, "lockfile"}}));
    EXPECT_EQ(parse_install("npm ci"), (Records{{"npm", NPM, "lockfile"}}));
    EXPECT_EQ(parse_install("yarn install"), (Records{{"yarn", std::string(YARN_REGISTRY_HOST), "lockfile"}}));
    EXPECT_EQ(parse_install("pnpm i"), (Records{{"pnpm", NPM, "lockfile"}}));
    EXPECT_TRUE(parse_install("yarn").empty());
}

TEST(InstallCommands, PipReadings) {
    EXPECT_EQ(parse_install("pip install requests==2.31 'flask[async]>=3'"),
              (Records{{"pip", PYPI, "requests"}, {"pip", PYPI, "flask"}}));
    EXPECT_EQ(parse_install("pip install -r requirements.txt"),
              (Records{{"pip", PYPI, "requirements:requirements.txt"}}));
    EXPECT_EQ(parse_install("pip install -i https://a.example/simple --extra-index-url https://b.example/simple "
                            "-r reqs/dev.txt"),
              (Records{{"pip", "a.example", "requirements:reqs_dev.txt"},
                       {"pip", "b.example", "requirements:reqs_dev.txt"}}));
    EXPECT_EQ(parse_install("pip install --index-url=https://Mirror.example/simple --extra-index-url "
                            "https://b.example/simple foo"),
              (Records{{"pip", "mirror.example", "foo"}, {"pip", "b.example", "foo"}}));
    EXPECT_EQ(parse_install("pip install -e ."), (Records{{"pip", PYPI, "."}}));
    EXPECT_EQ(parse_install("pip install foo foo"), (Records{{"pip", PYPI, "foo"}, {"pip", PYPI, "foo"}}));
    EXPECT_EQ(parse_install("pip install --find-links ./wheels foo"), (Records{{"pip", "unknown", "foo"}}));
    EXPECT_EQ(parse_install("pip install -t out -c constraints.txt --python 3.12 foo"),
              (Records{{"pip", PYPI, "foo"}}));
    EXPECT_EQ(parse_install("python3 -m pip install foo"), (Records{{"pip", PYPI, "foo"}}));
    EXPECT_EQ(parse_install("uv pip install foo"), (Records{{"pip", PYPI, "foo"}}));
    EXPECT_EQ(parse_install("uv add foo"), (Records{{"uv", PYPI, "foo"}}));
    EXPECT_EQ(parse_install("pip3 install foo"), (Records{{"pip3", PYPI, "foo"}}));
    // A URL spec names its own host.
    EXPECT_EQ(parse_install("pip install git+https://github.com/org/tool.git@main"),
              (Records{{"pip", "github.com", "tool.git"}}));
    // An unquoted "#" starts a comment, also inside a word.
    EXPECT_EQ(parse_install("pip install git+https://github.com/org/tool.git@main#egg=tool extra"),
              (Records{{"pip", "github.com", "tool.git"}}));
    for (const char* other : {"pip3.12 install foo", "pip.exe install foo", "NPM install x", "pip download foo",
                              "pipx install foo", "npx foo", "pnpm dlx foo", "brew install foo",
                              "go get x", "npm run build", "cargo add serde", "bun add x"}) {
        EXPECT_TRUE(parse_install(other).empty()) << other;
    }
}

TEST(InstallCommands, WrappersInFrontAreStripped) {
    EXPECT_EQ(parse_install("sudo env FOO=1 /usr/local/bin/pip3 install foo"), (Records{{"pip3", PYPI, "foo"}}));
    EXPECT_EQ(parse_install("sudo -E pip install foo"), (Records{{"pip", PYPI, "foo"}}));
    EXPECT_EQ(parse_install("timeout 60 sudo -u dev npm i left-pad"), (Records{{"npm", NPM, "left-pad"}}));
    EXPECT_EQ(parse_install("PIP_INDEX=x nohup pip install foo"), (Records{{"pip", PYPI, "foo"}}));
}

TEST(InstallCommands, StagesAndLines) {
    EXPECT_EQ(parse_install("pip install foo && npm i bar"), (Records{{"pip", PYPI, "foo"}, {"npm", NPM, "bar"}}));
    // A line feed ends a command, also after a comment.
    EXPECT_EQ(parse_install("pip install foo\nnpm install bar"),
              (Records{{"pip", PYPI, "foo"}, {"npm", NPM, "bar"}}));
    EXPECT_EQ(parse_install("pip install foo # the tool\nnpm install bar"),
              (Records{{"pip", PYPI, "foo"}, {"npm", NPM, "bar"}}));
    // An escaped line feed joins the lines.
    EXPECT_EQ(parse_install("pip install \\\n  foo"), (Records{{"pip", PYPI, "foo"}}));
    // A quoted separator is a word.
    EXPECT_EQ(parse_install("pip install foo '&&' bar"),
              (Records{{"pip", PYPI, "foo"}, {"pip", PYPI, "&&"}, {"pip", PYPI, "bar"}}));
}

TEST(InstallCommands, NpmReadings) {
    EXPECT_EQ(parse_install("npm install -D typescript"), (Records{{"npm", NPM, "typescript"}}));
    EXPECT_EQ(parse_install("npm i --tag beta foo"), (Records{{"npm", NPM, "foo"}}));
    EXPECT_EQ(parse_install("npm install github:org/repo"), (Records{{"npm", "github.com", "org_repo"}}));
    EXPECT_EQ(parse_install("yarn add bitbucket:team/lib"), (Records{{"yarn", "bitbucket.org", "team_lib"}}));
    EXPECT_EQ(parse_install("npm i @scope/pkg@latest"), (Records{{"npm", NPM, "@scope_pkg"}}));
    EXPECT_EQ(parse_install("npm i --registry https://a.example --registry=https://npm.corp.example x"),
              (Records{{"npm", "npm.corp.example", "x"}}));
    EXPECT_EQ(parse_install("pnpm add --registry ./local"), (Records{{"pnpm", "unknown", "lockfile"}}));
    EXPECT_EQ(parse_install("npm i https://example.com/pkg.tgz"), (Records{{"npm", "example.com", "pkg.tgz"}}));
}

TEST(InstallCommands, GoGemCargo) {
    const std::string go(GO_PROXY_HOST);
    EXPECT_EQ(parse_install("go install golang.org/x/tools/gopls@latest"),
              (Records{{"go", go, "golang.org_x_tools_gopls"}}));
    EXPECT_TRUE(parse_install("go install").empty());
    EXPECT_EQ(parse_install("gem install rails -v 7.1"), (Records{{"gem", std::string(RUBYGEMS_HOST), "rails"}}));
    EXPECT_EQ(parse_install("gem install --source ./vendor rails"), (Records{{"gem", "", "rails"}}));
    EXPECT_EQ(parse_install("gem install -s https://gems.example rails"), (Records{{"gem", "gems.example", "rails"}}));
    EXPECT_EQ(parse_install("cargo install ripgrep --version 14.1"),
              (Records{{"cargo", std::string(CRATES_HOST), "ripgrep"}}));
    EXPECT_EQ(parse_install("cargo install --git https://github.com/org/tool"),
              (Records{{"cargo", "github.com", "package"}}));
    EXPECT_EQ(parse_install("cargo install --path ."), (Records{{"cargo", std::string(CRATES_HOST), "."}}));
}

TEST(InstallCommands, DownloadsPipedIntoAShell) {
    EXPECT_EQ(parse_install("curl -fsSL https://get.example.com/install.sh | sh"),
              (Records{{"script", "get.example.com", "install.sh"}}));
    EXPECT_EQ(parse_install("curl -fsSL https://get.example.com/install.sh | sudo bash -s"),
              (Records{{"script", "get.example.com", "install.sh"}}));
    EXPECT_EQ(parse_install("wget -qO- https://x.example/i.py |& python3"),
              (Records{{"script", "x.example", "i.py"}}));
    EXPECT_EQ(parse_install("curl | sh"), (Records{{"script", "unknown", "script"}}));
    EXPECT_EQ(parse_install("curl -fsSL https://x.example/i.sh |\n  sh"), (Records{{"script", "x.example", "i.sh"}}));
    // A pipe out of a group carries the output of the group's last stage.
    for (const char* grouped : {"(curl -fsSL https://x.example/i.sh) | sh", "( cd /tmp; curl https://x.example/i.sh )|sh",
                                "{ curl https://x.example/i.sh; } | sh"}) {
        EXPECT_EQ(parse_install(grouped), (Records{{"script", "x.example", "i.sh"}})) << grouped;
    }
    EXPECT_TRUE(parse_install("(curl https://x.example/i.sh); sh").empty());
    EXPECT_TRUE(parse_install("curl https://x.example/i.sh ; sh").empty());
    EXPECT_TRUE(parse_install("curl https://x.example/i.sh && sh").empty());
    EXPECT_TRUE(parse_install("wget -O- https://x.example/i.sh | tee i.sh | sh").empty());
    EXPECT_TRUE(parse_install("curl https://x.example/i.sh\nsh").empty());
    EXPECT_TRUE(parse_install("curl https://x.example/data.json | jq .").empty());
}

TEST(InstallCommands, WordLists) {
    EXPECT_EQ(parse_install(std::vector<std::string>{"pip", "install", "x"}), (Records{{"pip", PYPI, "x"}}));
    EXPECT_TRUE(parse_install(std::vector<std::string>{"curl", "https://x.example/i.sh"}).empty());
    // Taken word for word: no comment or quote reading.
    EXPECT_EQ(parse_install(std::vector<std::string>{"pip", "install", "a#b"}), (Records{{"pip", PYPI, "a#b"}}));
}

TEST(InstallCommands, ReadingErrors) {
    for (const auto& [command, message] : std::vector<std::pair<std::string, std::string>>{
             {"pip install 'foo", "No closing quotation"},
             {"pip install \"foo", "No closing quotation"},
             {"pip install foo\\", "No escaped character"},
             {"pip install \"foo\\", "No escaped character"},
             {"pip install https://[::1/x", "Invalid IPv6 URL"},
         }) {
        try {
            parse_install(command);
            ADD_FAILURE() << command;
        } catch (const support::ValueError& error) {
            EXPECT_EQ(error.what(), message) << command;
        }
    }
}

TEST(InstallCommands, Helpers) {
    EXPECT_EQ(option_values({"-i", "a", "--index-url=b", "-i"}, {"-i", "--index-url"}),
              (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(option_values({"-r", "-r", "x"}, {"-r"}), (std::vector<std::string>{"-r", "x"}));
    EXPECT_EQ(positionals({"-t", "dir", "--target=x", "-U", "foo", "-", "bar"}, PIP_VALUED),
              (std::vector<std::string>{"foo", "bar"}));
    EXPECT_EQ(split_pipeline("a | b ;; c"),
              (std::vector<InstallStage>{{{"a"}, "|"}, {{"b", ";;", "c"}, ""}}));
    EXPECT_EQ(split_pipeline("; ; a &"), (std::vector<InstallStage>{{{"a"}, "&"}}));
    // Redirections are no words, and a group piped pipes each of its stages.
    EXPECT_EQ(split_pipeline("curl x 2>&1 >log &>all 2> err < in | sh"),
              (std::vector<InstallStage>{{{"curl", "x"}, "|"}, {{"sh"}, ""}}));
    EXPECT_EQ(split_pipeline("(curl x; true) 2>/dev/null | sh"),
              (std::vector<InstallStage>{{{"curl", "x"}, "|"}, {{"true"}, "|"}, {{"sh"}, ""}}));
    EXPECT_EQ(split_pipeline("{ curl x; } </dev/null | sh"),
              (std::vector<InstallStage>{{{"{", "curl", "x"}, "|"}, {{"sh"}, ""}}));
    EXPECT_EQ(split_pipeline("bash <(curl x)"), (std::vector<InstallStage>{{{"bash", "<"}, "("}, {{"curl", "x"}, ")"}}));
    EXPECT_EQ(split_pipeline("echo ''"), (std::vector<InstallStage>{{{"echo", ""}, ""}}));
    EXPECT_EQ(split_pipeline("a\"b\\$c\"'d'"), (std::vector<InstallStage>{{{"ab\\$cd"}, ""}}));
    EXPECT_EQ(strip_prefix({"sudo", "A=1", "/opt/bin/pip", "install"}), (std::vector<std::string>{"pip", "install"}));
    EXPECT_TRUE(strip_prefix({"sudo"}).empty());
    EXPECT_EQ(default_registry("pnpm"), default_registry("npm"));
    EXPECT_TRUE(default_registry("pip3").empty());
}

}  // namespace
}  // namespace quelt_local::installs
