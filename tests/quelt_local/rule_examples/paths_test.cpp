/*
 * Checks how a target with wildcards is turned into one concrete path, and how that path and
 * target then give variants for samples. The main table runs three functions on each target:
 * concrete_path fills the wildcards, swap_case changes the case of the last plain name inside the
 * resulting path, and last_word extracts a lower-case word from that name. The later tests cover
 * paths that do not come from the target and the choice of whether a leading "**" is worth a
 * folder of its own.
 */
#include "quelt_local/rule_examples/paths.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace quelt_local::rule_examples;

// One row feeds all three functions, and its path is both an expected result and the text in which
// the case swap is looked for.
struct PathCase {
    std::string target;
    std::string path;
    // Empty when the target has no plain name or when that name holds no letter, as with
    // /data/2024.
    std::optional<std::string> swapped;
    // Can be empty even where a swap exists: 9lives becomes 9Lives but yields no word.
    std::optional<std::string> word;
};

TEST(RuleExamplesPaths, ConcretePathsCaseSwapsAndLastWords) {
    const std::nullopt_t none = std::nullopt;
    const std::vector<PathCase> cases = {
        {"**", "src/app.ts", none, none},
        {"**/**", "plan.md", none, none},
        {"**/*", "notes", none, none},
        {"**/?", "x", none, none},
        {"**/.env", ".env", ".Env", "env"},
        {"**/.env*", ".env", none, none},
        {"**/.env.*", ".env.local", none, none},
        {"**/*.pem", "server.pem", none, none},
        {"**/.ssh", ".ssh", ".Ssh", "ssh"},
        {"**/secrets", "secrets", "Secrets", "secrets"},
        {"**/secrets/**", "docs/secrets/plan.md", "docs/Secrets/plan.md", "secrets"},
        {"**/src/*.ts", "docs/src/server.ts", "docs/Src/server.ts", "src"},
        {"**/My Notes", "docs/My Notes", "docs/my notes", "my"},
        {"**/Makefile", "Makefile", "makefile", "makefile"},
        {"~", "~/plan.md", none, none},
        {"~/**", "~/plan.md", none, none},
        {"~/.ssh", "~/.ssh/config", "~/.Ssh/config", "ssh"},
        {"~/.ssh/**", "~/.ssh/plan.md", "~/.Ssh/plan.md", "ssh"},
        {"~/.ssh/id_*", "~/.ssh/id_", "~/.Ssh/id_", "ssh"},
        {"~/.aws/credentials", "~/.aws/credentials/plan.md", "~/.aws/Credentials/plan.md", "credentials"},
        {"~/Documents", "~/Documents/plan.md", "~/documents/plan.md", "documents"},
        {"~/.config/*/token", "~/.config/app/token", "~/.config/app/Token", "token"},
        {"/", "/plan.md", none, none},
        {"/**", "/plan.md", none, none},
        {"/etc/**", "/etc/plan.md", "/Etc/plan.md", "etc"},
        {"/etc/passwd", "/etc/passwd/plan.md", "/etc/Passwd/plan.md", "passwd"},
        {"/tmp/*.log", "/tmp/server.log", "/Tmp/server.log", "tmp"},
        // Further edges.
        {"~/.bashrc", "~/.bashrc/config", "~/.Bashrc/config", "bashrc"},
        {"~/.env", "~/.env", "~/.Env", "env"},
        {"**/", "", none, none},
        {"/srv/README", "/srv/README/plan.md", "/srv/Readme/plan.md", "readme"},
        {"**/node_modules", "node_modules", "Node_Modules", "node"},
        {"~/keys/id_rsa", "~/keys/id_rsa/plan.md", "~/keys/Id_Rsa/plan.md", "id"},
        {"/data/2024", "/data/2024/plan.md", none, none},  // the name holds no letter
        {"/data/9lives", "/data/9lives/plan.md", "/data/9Lives/plan.md", none},
        {"**/{a,b}.md", "{a,b}.md", "{A,B}.Md", none},
        {"/opt/caf\xC3\xA9", "/opt/caf\xC3\xA9/plan.md", "/opt/Caf\xC3\xA9/plan.md", "caf"},
    };
    for (const PathCase& test : cases) {
        const std::string path = concrete_path(test.target);
        EXPECT_EQ(path, test.path) << test.target;
        // Works on the path just computed, so a wrong path can make this check fail as well; look
        // at the path failure first.
        EXPECT_EQ(swap_case(path, test.target), test.swapped) << test.target;
        EXPECT_EQ(last_word(test.target), test.word) << test.target;
    }
}

TEST(RuleExamplesPaths, CaseSwapNeedsTheNameInThePath) {
    // The last plain name of the target is .ssh, which this path lacks, so there is nothing to
    // swap.
    EXPECT_EQ(swap_case("~/other/plan.md", "~/.ssh"), std::nullopt);
    EXPECT_EQ(swap_case("a/sub/secrets-b/secrets", "**/secrets"), "a/sub/Secrets-b/secrets");  // first occurrence
    // There is no fallback to the earlier segment x, although it does hold a letter.
    EXPECT_EQ(swap_case("/x/123/plan.md", "/x/123"), std::nullopt);  // the last plain name holds no letter
}

TEST(RuleExamplesPaths, WordFolders) {
    using Segments = std::vector<std::string>;
    // The second argument decides for a lone plain word: the same segment gives true here and
    // false in the next check. The table above shows the effect, docs/secrets/plan.md against
    // plain secrets.
    EXPECT_TRUE(words_folder(Segments{"secrets"}, true));
    EXPECT_FALSE(words_folder(Segments{"secrets"}, false));
    // A further segment follows src, so the result is true even with the flag off.
    EXPECT_TRUE(words_folder(Segments{"src", "*.ts"}, false));
    // White space between two words is enough by itself, without the flag or a second segment.
    EXPECT_TRUE(words_folder(Segments{"My Notes"}, false));
    // The escapes are the UTF-8 bytes of the em space. They can stand directly before the N
    // because that is not a hexadecimal digit.
    EXPECT_TRUE(words_folder(Segments{"My\xE2\x80\x83Notes"}, false));  // em space: white space too
    EXPECT_FALSE(words_folder(Segments{"Notes "}, false));             // one word
    // A dot or a leading digit rules a name out even with the flag on, as this check and the next
    // two show.
    EXPECT_FALSE(words_folder(Segments{".env"}, true));
    EXPECT_FALSE(words_folder(Segments{"a.b", "c"}, true));
    EXPECT_FALSE(words_folder(Segments{"1st"}, true));
    EXPECT_TRUE(words_folder(Segments{"\xC3\xA9t\xC3\xA9"}, true));  // a letter outside ASCII
    EXPECT_TRUE(words_folder(Segments{"**", "*", "docs"}, true));   // the first named segment
    // Star segments are skipped, and with no named one left the answer is false.
    EXPECT_FALSE(words_folder(Segments{"**", "*"}, true));
    EXPECT_FALSE(words_folder(Segments{}, true));
}

}  // namespace
