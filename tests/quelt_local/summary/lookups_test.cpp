#include "quelt_local/summary/lookups.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "quelt_local/resources/git_repository.h"
#include "test_support/helpers.h"

namespace quelt_local::summary {
namespace {

using test_support::TemporaryFolder;
using test_support::write_file;

// A repository at <temporary>/repo with a working folder <temporary>/repo/app.
class DatabaseHost : public ::testing::Test {
protected:
    DatabaseHost() { std::filesystem::create_directories(repo() / ".git"); }
    std::filesystem::path repo() const { return folder_.path() / "repo"; }
    std::string app() const { return (repo() / "app").string(); }
    resources::Context context(resources::Environment env = {}) const {
        return resources::Context("devbox", app(), folder_.path().string(), "", "", std::move(env));
    }

    TemporaryFolder folder_;
};

TEST_F(DatabaseHost, EnvironmentFirst) {
    write_file(repo() / ".env", "DATABASE_URL=postgres://db.example.com/x\n");
    EXPECT_EQ(db_host(context({{"DATABASE_URL", "mysql://u:p@Other.Example.COM:3306/x"}}), app()),
              "other.example.com");
    // A set value without "://" names nothing and no file is read.
    EXPECT_EQ(db_host(context({{"DATABASE_URL", "not a url"}}), app()), std::nullopt);
    // An empty value counts as unset.
    EXPECT_EQ(db_host(context({{"DATABASE_URL", ""}}), app()), "db.example.com");
}

TEST_F(DatabaseHost, FilesInOrder) {
    write_file(repo() / ".env", "DATABASE_URL=postgres://repo.example.com/x\n");
    write_file(repo() / "app" / ".env.local", "DATABASE_URL=postgres://local.example.com/x\n");
    EXPECT_EQ(db_host(context(), app()), "local.example.com");
    write_file(repo() / "app" / ".env.local", "# DATABASE_URL=postgres://hidden.example.com/x\n"
                                              "MY_DATABASE_URL=postgres://mine.example.com/x\n"
                                              "DATABASE_URL_RO=postgres://ro.example.com/x\n");
    EXPECT_EQ(db_host(context(), app()), "repo.example.com");
    write_file(repo() / "app" / ".env",
               "  export DATABASE_URL=\"postgres://user:secret@DB.Example.COM.:5432/app\"\n");
    EXPECT_EQ(db_host(context(), app()), "db.example.com");
    // The first URL found ends the search, even one without "://".
    write_file(repo() / "app" / ".env", "DATABASE_URL=localhost\n");
    EXPECT_EQ(db_host(context(), app()), std::nullopt);
}

TEST_F(DatabaseHost, UrlForms) {
    const struct {
        std::string line;
        std::optional<std::string> host;
    } rows[] = {
        {"DATABASE_URL=file:///tmp/dev.db", "local file"},
        {"DATABASE_URL=file:dev.db", std::nullopt},
        {"DATABASE_URL=sqlite:///dev.db", std::nullopt},
        {"DATABASE_URL='mongodb://mongo.internal:27017'", "mongo.internal"},
    };
    for (const auto& row : rows) {
        write_file(repo() / ".env", row.line + "\n");
        EXPECT_EQ(db_host(context(), repo().string()), row.host) << row.line;
    }
}

struct FileRow {
    std::string text;
    std::optional<std::string> result;
};

// Writes each row's text as `name` in a fresh folder and reads it back with `lookup`.
template <class Lookup>
void expect_file_rows(const std::string& name, const std::vector<FileRow>& rows, Lookup lookup) {
    TemporaryFolder folder;
    const std::string here = folder.path().string();
    EXPECT_EQ(lookup(here), std::nullopt) << "no " << name;
    for (const FileRow& row : rows) {
        write_file(folder.path() / name, row.text);
        EXPECT_EQ(lookup(here), row.result) << row.text;
    }
}

TEST(ProjectFiles, PackageJson) {
    expect_file_rows("package.json", {
        {R"({"name": "web", "version": "1.2.0"})", "web@1.2.0"},
        {R"({"name": "web", "version": ""})", "web"},
        {R"({"version": "1.2.0"})", std::nullopt},
        {"\xEF\xBB\xBF{\"name\": \"web\"}", std::nullopt},
        {R"(["name", "web"])", std::nullopt},
        {R"({"name": 5})", std::nullopt},
        {"{\"name\": \"w\xff\"}", std::nullopt},
        {"not json", std::nullopt},
    }, package_json);
}

TEST(ProjectFiles, CargoToml) {
    expect_file_rows("Cargo.toml", {
        {"[package]\nname = \"tool\"\nversion = \"0.3.1\"\n", "tool@0.3.1"},
        {"[package]\r\nname = \"tool\"\r\nversion.workspace = true\r\n", "tool"},
        {"[workspace]\nmembers = [\"a\"]\n", std::nullopt},
        {"[package]\nversion = \"1.0.0\"\n[dependencies]\nname = \"serde\"\n", std::nullopt},
        {"[package]\nname = 'single'\n", std::nullopt},
        {"[package]\nname = \"t\xff\"\n", std::nullopt},
    }, cargo_toml);
}

TEST(ProjectFiles, GitBranch) {
    TemporaryFolder folder;
    EXPECT_EQ(git_branch(""), std::nullopt);
    EXPECT_EQ(git_branch(folder.path().string()), std::nullopt);
    write_file(folder.path() / ".git" / "HEAD", "ref: refs/heads/main\n");
    const std::string here = folder.path().string();
    EXPECT_EQ(git_branch(here), "main");
    {
        const resources::ScopedSwitchedBranch switched(
            resources::SwitchTarget{(folder.path() / ".git").string(), "feature"});
        EXPECT_EQ(git_branch(here), "feature");
    }
    write_file(folder.path() / ".git" / "HEAD", "0123456789abcdef0123456789abcdef01234567\n");
    EXPECT_EQ(git_branch(here), std::nullopt);
}

}  // namespace
}  // namespace quelt_local::summary
