#include <gtest/gtest.h>

#include <string>

#include "test_support/helpers.h"
#include "stage_text.h"

namespace quelt_local::summary {
namespace {

std::string package_text(const std::string& line, const std::string& cwd = "/srv/app") {
    return summary_testing::stage_text_in(line, cwd);
}

TEST(PackageManagerSummary, WordsAlone) {
    const struct {
        const char* line;
        const char* expected;
    } cases[] = {
        // JavaScript package managers.
        {"npm run build", "npm run build"},
        {"pnpm --filter web add -D zod", "pnpm add -D → zod (filter web)"},
        {"pnpm --filter web run build", "pnpm run build → web"},
        {"npm --prefix packages/api install", "npm install (in packages/api)"},
        {"npm version patch", "npm version → patch"},
        {"npm version", "npm version"},
        {"npm install --save-dev typescript", "npm install → typescript"},
        {"npm install -g typescript", "npm install -g → typescript"},
        {"npm install --global typescript", "npm install → typescript"},
        {"npm test -- -u", "npm test (updates snapshots)"},
        {"npm test --updateSnapshot src/a.test.ts", "npm test --updateSnapshot → src/a.test.ts (updates snapshots)"},
        {"npm install ./local-pkg lodash@^4.17.0", "npm install → ./local-pkg, lodash@^4.17.0"},
        {"npm install @scope/pkg@1.2.3 a b c d", "npm install → @scope/pkg@1.2.3, a, b, +1"},
        {"npm install git+ssh://git@github.com/o/r.git", "npm install"},
        {"npm publish --registry https://registry.example.com --otp 123456", "npm publish"},
        {"npm login", "npm login"},
        {"yarn", "yarn"},
        {"yarn build", "yarn build"},
        {"yarn -w web lint", "yarn lint → web"},
        {"bun ./server.ts", "bun"},
        {"npm ./x", "npm"},
        {"yarn --cwd= install", "yarn install"},
        // npm's "-p" takes no value; the other managers' does.
        {"npm ls -p react", "npm ls -p → react"},
        {"pnpm ls -p react", "pnpm ls"},
        // cargo.
        {"cargo build -p core", "cargo build → core"},
        {"cargo publish --token secret -p core", "cargo publish → core"},
        {"cargo install ripgrep bat@0.24 https://x.example/y", "cargo install → ripgrep, bat@0.24"},
        {"cargo test --features serde", "cargo test"},
        // go.
        {"go mod tidy", "go mod tidy"},
        {"go build -o bin/app ./cmd/app", "go build → ./cmd/app > bin/app"},
        {"go test -o /dev/null ./...", "go test → ./..."},
        {"go test -run TestX -count=1 ./pkg/a ./pkg/b ./pkg/c ./pkg/d", "go test → ./pkg/a, ./pkg/b, ./pkg/c"},
        {"go", "go"},
        // pip and uv.
        {"pip install -i https://user:pass@pypi.example.com/simple requests", "pip install → requests"},
        {"uv pip install -r requirements.txt", "uv pip install → requirements.txt"},
        {"pip install \"django>=4.2\" -e .", "pip install → django>=4.2"},
        {"pip install requests[socks] flask==3.0 git+https://x.example/r.git", "pip install → requests[socks], flask==3.0"},
        {"pip3 install -r req.txt a b c d e", "pip3 install → req.txt, a, b, +2"},
        {"uv pip compile pyproject.toml -o requirements.txt", "uv pip compile → pyproject.toml > requirements.txt"},
        {"uv tool install ruff", "uv tool install → ruff"},
        {"uv sync", "uv sync"},
        {"python3 -m pip install -r requirements.txt", "pip install → requirements.txt"},
    };
    for (const auto& row : cases) EXPECT_EQ(package_text(row.line), row.expected) << row.line;
}

TEST(PackageManagerSummary, ManifestsOfTheProject) {
    test_support::TemporaryFolder folder;
    const std::string root = folder.path().string();
    EXPECT_EQ(package_text("npm publish --access public", root), "npm publish");
    EXPECT_EQ(package_text("cargo publish", root), "cargo publish");

    test_support::write_file(folder.path() / "package.json", R"({"name": "my-lib"})");
    EXPECT_EQ(package_text("npm publish --access public", root), "npm publish → my-lib");
    test_support::write_file(folder.path() / "package.json", R"({"name": "my-lib", "version": "1.2.0"})");
    EXPECT_EQ(package_text("npm publish --access public", root), "npm publish → my-lib@1.2.0");
    EXPECT_EQ(package_text("pnpm --filter web publish", root), "pnpm publish → web");
    EXPECT_EQ(package_text("npm version minor", root), "npm version → minor");

    test_support::write_file(folder.path() / "packages" / "api" / "package.json", R"({"name": "@acme/api"})");
    EXPECT_EQ(package_text("npm --prefix packages/api publish", root), "npm publish → @acme/api (in packages/api)");

    test_support::write_file(folder.path() / "Cargo.toml",
                             "[workspace]\nname = \"nope\"\n[package]\nname = \"tool\"\nversion = \"0.3.1\"\n");
    EXPECT_EQ(package_text("cargo publish", root), "cargo publish → tool@0.3.1");
    EXPECT_EQ(package_text("cargo publish -p other", root), "cargo publish → other");
}

}  // namespace
}  // namespace quelt_local::summary
