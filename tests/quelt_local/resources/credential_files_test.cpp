/*
 * Checks the search for credential files that a broad git add would pick up. Two name tests are
 * tried on their own first: a pattern for names that hold secrets and a path check with its
 * exceptions. The fixture then fills a temporary folder, and found() runs credential_files on it
 * with the words of a git add command. Those tests pin the order of results, the limits on depth
 * and number, and how ignore lines and exclusion words remove names. The last test covers the
 * wildcard rules by themselves.
 */
#include "quelt_local/resources/credential_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "quelt_local/resources/tables.h"
#include "test_support/helpers.h"

namespace quelt_local::resources {
namespace {

namespace fs = std::filesystem;
using test_support::TemporaryFolder;
using Names = std::vector<std::string>;

class CredentialFiles : public ::testing::Test {
protected:
    // Writing to an existing name replaces its content, which the ignore file test relies on.
    void touch(const std::string& relative, const std::string& content = "x") const {
        test_support::write_file(folder.path() / relative, content);
    }
    // The default stands for "git add -A", which excludes nothing.
    Names found(const Names& args = {"-A"}) const { return credential_files(folder.path().string(), args); }

    TemporaryFolder folder;
};

TEST(SecretNames, FileNamesThatHoldSecrets) {
    // Sample endings such as ".example" are excused only at the very end of the name, so
    // ".env.example.bak" still matches. A line break after the ending does not hide "key.pem"
    // either.
    for (std::string_view yes : {".env", ".env.local", ".env.example.bak", ".env.production", "id_rsa", "id_ed25519",
                                 "server.pem", "a.key", "store.p12", "vault.kdbx", "credentials", "credentials.json",
                                 "secret.yaml", "secrets.yml", "secrets.env", "service-account-prod.json",
                                 "service_account.json", ".htpasswd", "kubeconfig", "terraform.tfstate",
                                 "terraform.tfstate.backup", "key.pem\n"}) {
        EXPECT_TRUE(SECRET_NAMES.match(yes)) << yes;
    }
    // Matching is by case and on the whole name, so "KUBECONFIG" and "x.pem.bak" do not match.
    for (std::string_view no : {".env.example", ".env.sample", ".env.template", ".env.dist", ".env.defaults", ".envrc",
                                "id_rsa.pub", "credentials.txt", "secret.txt", "KUBECONFIG", "x.pem.bak", "env"}) {
        EXPECT_FALSE(SECRET_NAMES.match(no)) << no;
    }
}

TEST(CredentialNames, PatternAndExcuses) {
    // Only the last part of a path has to match, as in "x/.netrc". This list is not the same as
    // the one above: ".npmrc" and "credentials.csv" are among the names checked only here.
    for (const std::string name : {".env", ".env.local", ".env.production", "server.key", "id_ed25519",
                                   "service_account_prod.json", "serviceaccount.json", "secrets.yaml", "secret.env",
                                   ".npmrc", ".pgpass", "credentials", "credentials.csv", "a/b.p12", "x/.netrc",
                                   ".pypirc", ".git-credentials", "credentials.json", "id_rsa", "id_ecdsa", "a.pem",
                                   "b.pfx", "c.jks", "d.keystore", "e.ppk", "f.kdbx", "secret.toml", "secrets.yml",
                                   "secrets.json", "x.pem\n"}) {
        EXPECT_TRUE(is_credential_path(name)) << name;
    }
    // The excusing endings work for any of the names, as "server.key.example" shows, and "my.env"
    // fails because ".env" must begin the name.
    for (const std::string name : {".ENV", "Credentials.json", "id_rsa.pub", ".env.sample", ".env.dist",
                                   ".env.defaults", "server.key.example", "notes.md", "my.env", "envfile"}) {
        EXPECT_FALSE(is_credential_path(name)) << name;
    }
}

TEST_F(CredentialFiles, RootEntriesFirstThenOneFolderLevel) {
    touch(".env");
    touch(".env.example");
    touch("config/credentials.json");
    touch("src/app.py");
    EXPECT_EQ(found(), (Names{".env", "config/credentials.json"}));

    // Two levels down, and the folders never entered, are not looked at.
    touch("a/b/.env");
    // These folders are only one level deep, so it is their names that keep them out, not the
    // depth limit.
    touch("node_modules/.env");
    touch(".git/credentials");
    touch(".venv/id_rsa");
    touch("venv/server.pem");
    EXPECT_EQ(found(), (Names{".env", "config/credentials.json"}));

    // At most three names, root entries before folder entries.
    touch("zz.pem");
    touch("aa/.npmrc");
    // Four files qualify now. The root names fill two of the three places, "aa" sorts before
    // "config", and so config/credentials.json drops out.
    EXPECT_EQ(found(), (Names{".env", "zz.pem", "aa/.npmrc"}));
}

TEST_F(CredentialFiles, AFolderIsLookedAtUpToItsFirstEntriesInNameOrder) {
    // Of a folder with more entries than are looked at, the first in name order count.
    for (std::size_t index = 0; index < MAX_FOLDER_ENTRIES + 5; ++index) {
        // Starting at 1000 gives the numbers equal width, so name order and number order agree.
        touch("big/f" + std::to_string(1000 + index) + ".txt");
    }
    touch("big/zz.pem");   // sorted past the entries looked at
    touch("big/.npmrc");   // sorted first
    // A folder whose name is not UTF-8 is named with the replacement character.
    touch("bad\xff/.env");
    // Folders are visited in name order too, which puts the "bad" folder before "big".
    EXPECT_EQ(found(), (Names{"bad\ufffd/.env", "big/.npmrc"}));
}

TEST_F(CredentialFiles, IgnoreFileLines) {
    touch(".env");
    touch("certs/server.pem");
    touch("config/.env");
    struct Case {
        std::string ignore;
        Names expected;
    };
    const std::vector<Case> cases = {
        {"", {".env", "certs/server.pem", "config/.env"}},
        {".env\n", {"certs/server.pem"}},
        {"/.env\n", {"certs/server.pem"}},
        {"config/\n", {".env", "certs/server.pem"}},
        {"config\n", {".env", "certs/server.pem"}},
        {"*.pem\n", {".env", "config/.env"}},
        {"!.env\n", {".env", "certs/server.pem", "config/.env"}},
        {"# .env\n", {".env", "certs/server.pem", "config/.env"}},
        {"   # .env\n", {".env", "certs/server.pem", "config/.env"}},  // the pattern "# .env" hides nothing
        {"   .env   \r\n", {"certs/server.pem"}},
        {"cert?/*\n", {".env", "config/.env"}},
        {"[cd]*/\n", {".env"}},
        {"[!.]*\n", {".env"}},
        {"*.PEM\n", {".env", "certs/server.pem", "config/.env"}},
    };
    for (const Case& item : cases) {
        // The same ignore file is overwritten for each case, so the cases do not add up.
        touch(".gitignore", item.ignore);
        EXPECT_EQ(found(), item.expected) << item.ignore;
    }
    // On Windows names compare without case.
    ScopedPlatformFlag windows(true);
    // In the loop above, the same line hid nothing, because names were compared with case there.
    touch(".gitignore", "*.PEM\n");
    EXPECT_EQ(found(), (Names{".env", "config/.env"}));
}

TEST_F(CredentialFiles, ExcludePathspecs) {
    touch(".env");
    touch("config/.env");
    touch("keys/deploy.key");
    // A bare file name excludes that name at both levels, so config/.env goes along with the root
    // .env.
    EXPECT_EQ(found({"-A", ":!.env"}), (Names{"keys/deploy.key"}));
    EXPECT_EQ(found({"-A", ":^keys/deploy.key"}), (Names{".env", "config/.env"}));
    // The exclusion ends with ".env", so the root .env goes too.
    EXPECT_EQ(found({".", ":(exclude)config/.env"}), (Names{"keys/deploy.key"}));
    // The "(top)" between the mark and the path does not stop the exclusion from working.
    EXPECT_EQ(found({".", ":^(top)keys/deploy.key"}), (Names{".env", "config/.env"}));
    // Only the three spellings count: a magic word list with more than
    // "exclude" in it is no exclusion, so the file is still reported.
    EXPECT_EQ(found({".", ":(exclude,icase)keys/deploy.key"}), (Names{".env", "config/.env", "keys/deploy.key"}));
    // Other words are passed over.
    EXPECT_EQ(found({"-A", ".env", "--", "config"}), (Names{".env", "config/.env", "keys/deploy.key"}));
}

TEST_F(CredentialFiles, RootsThatGiveNothing) {
    // An empty root must give an empty result and not fall back to the current folder.
    EXPECT_TRUE(credential_files("", {"-A"}).empty());
    EXPECT_TRUE(credential_files((folder.path() / "missing").string(), {"-A"}).empty());
    touch("file.txt");
    // A root that is a plain file gives nothing, and neither does a folder without credential
    // names.
    EXPECT_TRUE(credential_files((folder.path() / "file.txt").string(), {"-A"}).empty());
    EXPECT_TRUE(found().empty());
}

TEST_F(CredentialFiles, BoundsOfTheSearch) {
    // Only the first 500 root names in sorted order are looked at.
    for (int number = 0; number < 500; ++number) {
        char name[16];
        // Three digits keep the names in number order, and "a499" with its closing zero fits the
        // buffer easily.
        std::snprintf(name, sizeof name, "a%03d", number);
        touch(name);
    }
    touch("zz.pem");
    // The names a000 to a499 take all 500 places, which leaves zz.pem as number 501. Removing one
    // of them makes it number 500, and it is found.
    EXPECT_TRUE(found().empty());
    fs::remove(folder.path() / "a499");
    EXPECT_EQ(found(), (Names{"zz.pem"}));

    // Of an entered folder only the first 200 names.
    TemporaryFolder other;
    for (int number = 0; number < 200; ++number) {
        char name[24];
        std::snprintf(name, sizeof name, "sub/a%03d", number);
        test_support::write_file(other.path() / name, "x");
    }
    test_support::write_file(other.path() / "sub/zz.pem", "x");
    // Here zz.pem is name 201 of its folder, one past the limit.
    EXPECT_TRUE(credential_files(other.path().string(), {"-A"}).empty());

    // A FIFO as the ignore file is not read (and does not block).
    touch("zz.pem");
    // Without the FIFO in place the rest would prove nothing, so a failed call ends the test.
    ASSERT_EQ(::mkfifo((folder.path() / ".gitignore").c_str(), 0600), 0);
    // ".gitignore" sorts before the "a" names and takes a place itself. There were 499 of those
    // names plus zz.pem, so the FIFO makes 501 and would push zz.pem out; removing a000 brings the
    // count back to 500.
    fs::remove(folder.path() / "a000");
    EXPECT_EQ(found(), (Names{"zz.pem"}));
}

TEST(Wildcards, ShellPatternRules) {
    struct Case {
        std::string text;
        std::string pattern;
        bool matches;
    };
    // A star also crosses slashes. In a set, "]" straight after the opening bracket and "-" at the
    // end are ordinary characters, and a reversed range such as "[c-a]" matches nothing. A bracket
    // that is never closed stands for itself. The last row has one letter made of two bytes, so
    // "?" counts characters, not bytes.
    const std::vector<Case> cases = {
        {"a/b/c.pem", "*.pem", true},   {"c.pem", "*.pem", true},     {"c.pem.bak", "*.pem", false},
        {"ab", "a?", true},             {"a", "a?", false},           {"b", "[abc]", true},
        {"d", "[abc]", false},          {"d", "[!abc]", true},        {"b", "[a-c]", true},
        {"b", "[c-a]", false},          {"-", "[a-]", true},          {"]", "[]]", true},
        {"[", "[", true},               {"[x", "[x", true},           {"abc", "a*c*", true},
        {"", "*", true},                {"", "", true},               {"x", "", false},
        {"ab", "a[", false},            {"a\\b", "a\\b", true},       {"\xc3\xa9", "?", true},
    };
    for (const Case& item : cases) {
        EXPECT_EQ(wildcard_match(item.text, item.pattern), item.matches) << item.text << " ~ " << item.pattern;
    }
    // Case matters until the platform flag is set; afterwards the same pair matches.
    EXPECT_FALSE(wildcard_match("A.PEM", "*.pem"));
    ScopedPlatformFlag windows(true);
    EXPECT_TRUE(wildcard_match("A.PEM", "*.pem"));
    // Under Windows rules the two kinds of slash are equal as well.
    EXPECT_TRUE(wildcard_match("a\\b", "a/b"));
}

}  // namespace
}  // namespace quelt_local::resources
