/*
 * Pins how command words are read as operands: whether a word looks like a path or a host with a
 * port, how options and their values are parted from the rest, and how a path word becomes a file
 * action. The file cases pass a Context of host, working folder and home folder to file, which
 * makes the word absolute and writes the result to both path and resource. Two of them fix the
 * platform with ScopedPlatformFlag. The link cases build real folders on disk, since links cannot
 * be followed from the text alone.
 */
#include "quelt_local/resources/operands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "quelt_local/resources/addresses.h"
#include "test_support/helpers.h"

namespace quelt_local::resources {
namespace {

using WordList = std::vector<std::string>;

TEST(LooksLikePath, PathWords) {
    // Dot names such as .env and .netrc pass without a slash, as does a bare ~. "a:b/c" passes
    // while "devbox:5432/app" fails below: what follows the colon is no number, so the word is no
    // host and port.
    for (const std::string word : {"src/main.c", "/etc/hosts", "~", "~/x", "~bob", "./run.sh", "../x", "C:/x",
                                   "$HOME/.ssh/id_rsa", "${HOME}/x", ".env", ".env.local", ".netrc", ".npmrc",
                                   ".pypirc", ".git-credentials", "@/components/x", "a:b/c"}) {
        EXPECT_TRUE(looks_like_path(word)) << word;
    }
}

TEST(LooksLikePath, OtherWords) {
    // Near misses of the list above. .envrc fails although .env.local passes, so a plain prefix
    // test on .env would be wrong. "@types/node" fails where "@/components/x" passes, because the
    // slash must follow the @ directly.
    for (const std::string word : {"", "main.c", ".envrc", ".bashrc", "$HOME", "$TMPDIR/x", "-o/tmp/x",
                                   "s3://bucket/key", "devbox:8080", "devbox:5432/app", "@types/node", "C:\\x",
                                   "quelt_subst", "quelt_subst/x", "${HOMEDIR}/x", "db.local:5432/"}) {
        EXPECT_FALSE(looks_like_path(word)) << word;
    }
}

TEST(HostPort, MatchesHostColonPort) {
    for (const std::string word : {"devbox:8080", "devbox:5432/app", "a.b-c_d:1", "h\u00e9te:\u0661\u0662", "x:1/"}) {
        EXPECT_TRUE(is_host_port(word)) << word;
    }
    // Each word breaks one rule: digits in the port, no slash before the colon, a host, a port,
    // nothing but a slash after the digits, and no blank in the host.
    for (const std::string word : {"devbox:http", "a/b:80", ":80", "host:", "host:80x", "host:80:90", "h st:80"}) {
        EXPECT_FALSE(is_host_port(word)) << word;
    }
}

TEST(Positionals, DropsOptionsAndTheirValues) {
    // The second argument lists the options that take the next word as value, so -n drops 5 while
    // the unlisted -v leaves a alone. A lone "-" is an operand. "--" is dropped but does not end
    // option reading: -x after it is dropped too.
    EXPECT_EQ(positionals({"-n", "5", "-v", "a", "-", "--", "-x", "b"}, {"-n"}), (WordList{"a", "-", "b"}));
    // The second -o is the value of the first. Reading it as a new option would swallow x and
    // leave nothing.
    EXPECT_EQ(positionals({"-o", "-o", "x"}, {"-o"}), (WordList{"x"}));
    EXPECT_EQ(positionals({"--output=f", "in.txt"}), (WordList{"in.txt"}));
    // A value inside the option word uses up no further word, so a survives.
    EXPECT_EQ(positionals({"-k5", "--name=x", "a"}, {"-k", "--name"}), (WordList{"a"}));
    EXPECT_EQ(positionals({"a", "-n"}, {"-n"}), (WordList{"a"}));
    EXPECT_EQ(positionals({}), WordList{});
}

TEST(Opt, LastOccurrenceWins) {
    EXPECT_EQ(opt({"-o", "a", "-o", "b"}, {"-o"}), "b");
    EXPECT_EQ(opt({"--output=x.txt"}, {"-o", "--output"}), "x.txt");
    // An option at the end has no value and gives nullopt, which differs from the empty value
    // "--output=" gives below.
    EXPECT_EQ(opt({"cmd", "-o"}, {"-o"}), std::nullopt);
    // A value glued to a short option is not split off, though one after = is, as the next check
    // shows.
    EXPECT_EQ(opt({"-ofile"}, {"-o"}), std::nullopt);
    EXPECT_EQ(opt({"-o=x"}, {"-o"}), "x");
    // The later match wins under either name, even with an empty value, and y is not taken in its
    // place.
    EXPECT_EQ(opt({"-o", "-", "--output=", "y"}, {"-o", "--output"}), "");
    EXPECT_EQ(opt({"--output", "a", "-o", "b", "--output=c"}, {"-o", "--output"}), "c");
}

TEST(JoinFirst, FirstWordsJoinedByBlanks) {
    // The count is an upper bound: asking for 3 words of a single one gives that word.
    EXPECT_EQ(join_first(WordList{"deploy", "list", "--all"}, 2), "deploy list");
    EXPECT_EQ(join_first(WordList{"deploy"}, 3), "deploy");
    EXPECT_EQ(join_first(WordList{}, 2), "");
    EXPECT_EQ(join_first(WordList{"deploy", "list"}, 0), "");
}

TEST(FileAction, BuildsTheFileAction) {
    const Context context("DevBox", "/w", "/home/u");
    // The resource takes the host in lower case and writes the blank as %20, while path keeps the
    // blank as typed.
    const Action action = file("notes/a b.txt", "read", context, "cat");
    EXPECT_EQ(action.kind, "file");
    EXPECT_EQ(action.resource, "file:devbox/w/notes/a%20b.txt");
    EXPECT_EQ(action.verb, "read");
    EXPECT_EQ(action.native, "cat");
    EXPECT_EQ(action.path, "/w/notes/a b.txt");
    EXPECT_FALSE(action.host.has_value());
    EXPECT_TRUE(action.detail.empty());
}

TEST(FileAction, MarksGlobs) {
    const Context context("devbox", "/w", "/home/u");
    const Action glob = file("*.log", "delete", context, "rm");
    EXPECT_EQ(glob.path, "/w/*.log");
    EXPECT_EQ(glob.resource, file_resource("devbox", "/w/*.log"));
    EXPECT_EQ(glob.detail.flag("glob"), true);
    EXPECT_EQ(file("data[1].csv", "read", context, "cat").detail.flag("glob"), true);
    EXPECT_EQ(file("what?", "read", context, "cat").detail.flag("glob"), true);
    // A word holding quelt_subst is exempt: despite its star, the glob key is absent, not merely
    // false.
    EXPECT_FALSE(file("quelt_subst*", "read", context, "cat").detail.contains("glob"));
}

TEST(FileAction, RealPathThroughALink) {
    const test_support::TemporaryFolder folder;
    // The temporary folder may itself lie behind a link. Without canonical, the expected paths
    // would differ and the "real" checks at the end could fail.
    const std::filesystem::path real_folder = std::filesystem::canonical(folder.path());
    std::filesystem::create_directory(real_folder / "target");
    std::filesystem::create_directory_symlink(real_folder / "target", real_folder / "link");
    const Context context("devbox", real_folder.string(), "/home/u");

    // secret.txt is never created, so the link must be resolved even when the last name is
    // missing.
    const Action through_link = file("link/secret.txt", "read", context, "cat");
    EXPECT_EQ(through_link.path, (real_folder / "link" / "secret.txt").string());
    ASSERT_NE(through_link.detail.text("real"), nullptr);
    EXPECT_EQ(*through_link.detail.text("real"), (real_folder / "target" / "secret.txt").string());

    // No link lies on these paths, so resolving changes nothing and no "real" entry is added.
    EXPECT_FALSE(file("target/missing/x.txt", "read", context, "cat").detail.contains("real"));
    EXPECT_FALSE(file("target", "list", context, "ls").detail.contains("real"));
}

TEST(FileAction, WindowsPathIsNotResolvedElsewhere) {
    const ScopedPlatformFlag posix(false);
    const Action action = file("C:/Users/x", "read", Context("devbox", "/w", "/home/u"), "cat");
    EXPECT_EQ(action.path, "C:/Users/x");
    EXPECT_FALSE(action.detail.contains("real"));
}

TEST(FileAction, WindowsFlagKeepsForwardSlashForm) {
    const ScopedPlatformFlag windows(true);
    const Action action = file("src\\app.py", "write", Context("devbox", "C:\\proj", "C:\\Users\\me"), "tee");
    EXPECT_EQ(action.path, "C:/proj/src/app.py");
    // A drive path has no leading slash, so one is put between host and drive.
    EXPECT_EQ(action.resource, "file:devbox/C:/proj/src/app.py");
    EXPECT_FALSE(action.detail.contains("real"));
}

TEST(RealPath, AReadingsMemoryAnswersAsTheFileSystemDoes) {
    // Folders, files, links to each, a dangling link, a link loop, a file
    // used as a folder and missing names, asked with and without memory.
    test_support::TemporaryFolder folder;
    namespace fs = std::filesystem;
    const fs::path root = fs::canonical(folder.path());
    fs::create_directories(root / "real" / "deep");
    test_support::write_file(root / "real" / "file.txt", "x");
    fs::create_directory_symlink(root / "real", root / "to_real");
    fs::create_directory_symlink("real/deep", root / "relative_deep");
    fs::create_symlink(root / "real" / "file.txt", root / "to_file");
    fs::create_symlink(root / "nowhere", root / "dangling");
    fs::create_symlink(root / "loop_b", root / "loop_a");
    fs::create_symlink(root / "loop_a", root / "loop_b");
    const std::vector<std::string> names = {
        "real", "real/deep", "real/deep/new.txt", "real/file.txt", "real/file.txt/below", "real/missing/x/y",
        "to_real", "to_real/file.txt", "to_real/deep/x", "relative_deep", "relative_deep/new", "to_file",
        "to_file/below", "dangling", "dangling/below", "loop_a", "loop_a/x", "missing", "missing/x"};
    std::vector<std::string> asked;
    // The answers are taken before PathMemoryScope exists, so they serve as the baseline without
    // memory. Moving this below the scope would compare the memory with itself.
    for (const std::string& name : names) asked.push_back(real_path((root / name).string()));
    const PathMemoryScope memory;
    // The second round repeats questions already asked inside the scope, so a wrongly remembered
    // answer shows up.
    for (int round = 0; round < 2; ++round) {
        for (std::size_t index = 0; index < names.size(); ++index) {
            EXPECT_EQ(real_path((root / names[index]).string()), asked[index]) << names[index];
        }
    }
    // The loop proves only that both ways agree; these two fix the answers themselves. A dangling
    // link stays as written instead of turning into its missing target.
    EXPECT_EQ(real_path((root / "to_real" / "deep").string()), (root / "real" / "deep").string());
    EXPECT_EQ(real_path((root / "dangling" / "below").string()), (root / "dangling" / "below").string());
}

TEST(RealPath, NeverFails) {
    EXPECT_EQ(real_path("/definitely/not/here/x"), "/definitely/not/here/x");
    EXPECT_EQ(real_path("/"), "/");
    // On POSIX this is a relative name, yet it comes back unchanged and is not joined to the
    // current folder.
    EXPECT_EQ(real_path("C:/x"), "C:/x");
}

}  // namespace
}  // namespace quelt_local::resources
