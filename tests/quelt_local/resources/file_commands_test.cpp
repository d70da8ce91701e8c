/*
 * Checks how single shell commands become file actions, by running table rows through the code
 * under test. Each row's text is split into stages, the first stage is stripped and handed to
 * file_stage, and the resulting actions are reduced to verb, path and recursive mark. They are
 * compared as a whole list, so order, duplicates and surplus actions all count. Two tests and part
 * of the pattern file checks reach past the tables and call the functions directly, for details
 * the reduced form does not carry.
 */
#include "quelt_local/resources/file_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quelt_local/resources/lexer.h"
#include "quelt_local/resources/wrappers.h"

namespace quelt_local::resources {
namespace {

using WordList = std::vector<std::string>;

// One expected action: verb and path, and the "recursive" mark (absent, false or true).
struct Expected {
    std::string verb;
    std::string path;
    // Absent is not the same as false: a row that leaves the mark out fails if the action carries
    // an explicit false. Deleters set the mark either way, so their rows spell out false, while
    // other rows give it only when it is true.
    std::optional<bool> recursive = std::nullopt;
    friend bool operator==(const Expected&, const Expected&) = default;
};

// googletest finds this through argument-dependent lookup, so it must stay in the namespace of
// Expected. An absent mark prints nothing, which keeps it apart from "not-recursive" in a failure
// message.
void PrintTo(const Expected& expected, std::ostream* out) {
    *out << expected.verb << " " << expected.path;
    if (expected.recursive) *out << (*expected.recursive ? " recursive" : " not-recursive");
}

// One shared instance, built on first use, fixes what the expected paths rest on: relative paths
// resolve under /w, "~" becomes /home/u, and devbox shows up in resource names. Changing a value
// here breaks rows throughout the tables.
const Context& context() {
    static const Context value("devbox", "/w", "/home/u");
    return value;
}

// The file actions of the first stage of a command line, as verb and path.
std::vector<Expected> actions_of(std::string_view command) {
    // at() throws on a command that yields no stage, so such a row fails instead of reading out of
    // range.
    const auto parts = stages(command);
    // Wrappers have to go before the program name is read: in "sudo rm -rf /var/www" the first
    // word must be rm by the time file_stage is called.
    const WordList argv = strip(parts.at(0).argv);
    const std::vector<Action> actions = file_stage(prog(argv.at(0)), WordList(argv.begin() + 1, argv.end()), context());
    std::vector<Expected> result;
    for (const Action& action : actions) {
        // These two checks are not fatal, so a wrong kind or native name is reported and the list
        // is still built and compared.
        EXPECT_EQ(action.kind, "file");
        EXPECT_EQ(action.native, prog(argv.at(0)));
        // An action without a path becomes "?", which shows up as a readable mismatch. The flag is
        // passed on as an optional, keeping absent apart from false.
        result.push_back({action.verb, action.path.value_or("?"), action.detail.flag("recursive")});
    }
    return result;
}

// An empty expected list is a real claim: the command must yield no file action at all.
struct Case {
    std::string command;
    std::vector<Expected> expected;
};

// The command is added to the message because the rows share one assertion. A failing row does not
// stop those after it.
void check(const std::vector<Case>& cases) {
    for (const auto& test : cases) EXPECT_EQ(actions_of(test.command), test.expected) << test.command;
}

TEST(FileStage, Deleters) {
    check({
        {"rm -rf build dist", {{"delete", "/w/build", true}, {"delete", "/w/dist", true}}},
        {"rm -f notes.txt", {{"delete", "/w/notes.txt", false}}},
        {"rm --force x", {{"delete", "/w/x", false}}},
        {"rm -vR x", {{"delete", "/w/x", true}}},
        {"rm x --recursive", {{"delete", "/w/x", true}}},
        {"rm", {}},
        {"rm *.log", {{"delete", "/w/*.log", false}}},
        {"sudo rm -rf /var/www", {{"delete", "/var/www", true}}},
        {"unlink ~/x", {{"delete", "/home/u/x", false}}},
        {"shred -u -n 3 key.pem", {{"delete", "/w/3", false}, {"delete", "/w/key.pem", false}}},
    });
}

// Calls file_stage directly because Expected holds neither the glob flag nor the resource name.
// The resource joins "file:", the host and the absolute path.
TEST(FileStage, GlobMarkOnADeleterOperand) {
    const auto actions = file_stage("rm", {"*.log"}, context());
    // Fatal on purpose: the lines below index the first element.
    ASSERT_EQ(actions.size(), 1U);
    EXPECT_EQ(actions[0].detail.flag("glob"), true);
    EXPECT_EQ(actions[0].resource, "file:devbox/w/*.log");
}

// Reads come before writes, and mv puts a delete after the read of its source. A trailing slash on
// the target means a folder, so "mv x/y.txt z/" writes /w/z/y.txt, while "mv old new" writes
// /w/new itself. For rsync a slash on the source matters too: x/ fills the target folder and marks
// it recursive, whereas x lands as one entry under it.
TEST(FileStage, Copiers) {
    check({
        // Several sources land under their own names in the folder named last.
        {"cp a b c out",
         {{"read", "/w/a"}, {"read", "/w/b"}, {"read", "/w/c"}, {"write", "/w/out/a"}, {"write", "/w/out/b"},
          {"write", "/w/out/c"}}},
        {"cp settings.json ~/.claude/", {{"read", "/w/settings.json"}, {"write", "/home/u/.claude/settings.json"}}},
        {"mv x/y.txt z/", {{"read", "/w/x/y.txt"}, {"delete", "/w/x/y.txt"}, {"write", "/w/z/y.txt"}}},
        {"rsync -a --delete x/ ~/.claude/", {{"read", "/w/x", true}, {"write", "/home/u/.claude", true}}},
        {"rsync -a x ~/.claude/", {{"read", "/w/x", true}, {"write", "/home/u/.claude/x"}}},
        // What "x/." holds is copied into the folder itself.
        {"cp -r x/. ~/.claude/", {{"read", "/w/x", true}, {"write", "/home/u/.claude", true}}},
        {"mv old new", {{"read", "/w/old"}, {"delete", "/w/old"}, {"write", "/w/new"}}},
        {"cp only", {{"read", "/w/only"}}},
        // A recursive copy reads all a folder holds.
        {"cp -r src/ ../backup", {{"read", "/w/src", true}, {"write", "/backup"}}},
        {"rsync -av ./site backup:/srv/site", {{"read", "/w/site"}}},
        {"rsync backup:/srv/site ./copy", {{"read", "/w/copy"}}},
        {"rsync -e ssh a b", {{"read", "/w/a"}, {"write", "/w/b"}}},
        {"cp C:/data/a.txt b", {{"read", "/w/b"}}},
        {"cp https://x/y z", {{"read", "/w/z"}}},
        // A target folder given by option receives the write; every operand is a source.
        {"cp -t dest a b", {{"read", "/w/a"}, {"read", "/w/b"}, {"write", "/w/dest/a"}, {"write", "/w/dest/b"}}},
        {"mv --target-directory=old/ x", {{"read", "/w/x"}, {"delete", "/w/x"}, {"write", "/w/old/x"}}},
        {"cp -S .orig a b", {{"read", "/w/a"}, {"write", "/w/b"}}},
        // For rsync -t is a flag, and the values of its own options are no operands.
        {"rsync -t src/ dst/", {{"read", "/w/src"}, {"write", "/w/dst", true}}},
        {"rsync -av --exclude node_modules ./ ../mirror", {{"read", "/w", true}, {"write", "/mirror"}}},
        {"ditto -e x src dst", {{"read", "/w/src", true}, {"write", "/w/dst"}}},
        {"cp", {}},
    });
}

// The leading mode or owner word is no file, even when it looks like a path, as /etc/owner does.
// With --reference that word is absent, so the first operand is already a file. For chmod, -R
// recurses but -r is a mode, hence no mark on f. mknod writes its first operand only, since type
// and device numbers follow; mkfifo writes each operand.
TEST(FileStage, Writers) {
    check({
        {"chmod 644 a b", {{"write", "/w/a"}, {"write", "/w/b"}}},
        {"chmod -R u+w src", {{"write", "/w/src", true}}},
        {"chmod -r f", {{"write", "/w/f"}}},
        {"chmod --reference=ref f", {{"write", "/w/f"}}},
        {"chown /etc/owner f", {{"write", "/w/f"}}},
        {"tee -a log.txt", {{"write", "/w/log.txt"}}},
        {"tee", {}},
        {"install -m 755 tool /usr/local/bin/tool", {{"write", "/w/tool"}, {"write", "/usr/local/bin/tool"}}},
        {"mkdir -p a/b", {{"write", "/w/a/b"}}},
        {"ln -s target link", {{"read", "/w/target"}, {"write", "/w/link"}}},
        {"touch .env", {{"write", "/w/.env"}}},
        // A special file made at a path writes it.
        {"mkfifo -m 600 p q", {{"write", "/w/p"}, {"write", "/w/q"}}},
        {"mknod dev c 1 3", {{"write", "/w/dev"}}},
        {"mknod -m 600 pipe p", {{"write", "/w/pipe"}}},
    });
}

// For chattr a word starting with +, - or = can be the attribute change, so neither "-i" nor "=ia"
// becomes a path. The 2 after -v is that option's value. chflags and chgrp instead drop their
// first operand.
TEST(FileStage, AttributeSetters) {
    check({
        {"chattr +i ~/.claude/settings.json", {{"write", "/home/u/.claude/settings.json"}}},
        {"chattr -R -i a b", {{"write", "/w/a", true}, {"write", "/w/b", true}}},
        {"chattr -v 2 =ia f", {{"write", "/w/f"}}},
        {"chflags -R uchg f", {{"write", "/w/f", true}}},
        {"chgrp staff f", {{"write", "/w/f"}}},
    });
}

// Which options consume a word decides the operands: -m takes the next one, --modify= carries its
// value inside, and -b takes none, so both a and b are files.
TEST(FileStage, AccessListsAndExtendedAttributes) {
    check({
        {"setfacl -m u:x:r ~/.quelt/local.db", {{"write", "/home/u/.quelt/local.db"}}},
        {"setfacl -b a b", {{"write", "/w/a"}, {"write", "/w/b"}}},
        {"setfacl -R --modify=u:x:rwx src", {{"write", "/w/src", true}}},
        {"setfattr -n user.x -v y f", {{"write", "/w/f"}}},
    });
}

// The first operand is the file being changed and the second the patch being read. With -i the
// patch comes from the option, and -o adds a further write. The separate 1 in "-p 1" must be
// consumed, or it would count as the file to patch.
TEST(FileStage, PatchWritesWhatItPatches) {
    check({
        {"patch ~/.claude/settings.json", {{"write", "/home/u/.claude/settings.json"}}},
        {"patch f.txt fix.diff", {{"write", "/w/f.txt"}, {"read", "/w/fix.diff"}}},
        {"patch -i fix.diff -o out.txt f.txt", {{"write", "/w/f.txt"}, {"read", "/w/fix.diff"}, {"write", "/w/out.txt"}}},
        // Without a file named, the files the patch names, under -d's folder or the working folder.
        {"patch -p1", {{"write", "/w", true}}},
        {"patch -d ~/.quelt -p 1", {{"write", "/home/u/.quelt", true}}},
    });
}

// Commands given by -c, +command or a script mode turn the read into a write for every file named.
// In "ex -sc" the cluster ends in c, so the next word is its value and not a file.
TEST(FileStage, EditorsGivenCommandsWriteTheirFiles) {
    check({
        {"vim -c wq ~/.claude/settings.json", {{"write", "/home/u/.claude/settings.json"}}},
        {"vim +wq a b", {{"write", "/w/a"}, {"write", "/w/b"}}},
        {"vim -es f < script", {{"write", "/w/f"}}},
        {"nvim --cmd 'set x' -c '%d|x' f", {{"write", "/w/f"}}},
        {"ex -sc '%d|x' f", {{"write", "/w/f"}}},
        {"ed -s f", {{"write", "/w/f"}}},
        {"ed -p '*' f", {{"write", "/w/f"}}},
        // An editor only opened reads.
        {"vim f", {{"read", "/w/f"}}},
    });
}

// The archive comes first, then what is extracted or packed. Extraction with no members named
// writes the whole target folder, marked recursive; named members are written one by one under it,
// without the mark. When creating, -C shifts the members read: .quelt under ~ becomes
// /home/u/.quelt. Listing or printing writes nothing, and "-" as archive gives no action.
TEST(FileStage, ArchivesWriteWhereTheyExtract) {
    check({
        {"tar -xf x.tar -C ~/.claude", {{"read", "/w/x.tar"}, {"write", "/home/u/.claude", true}}},
        {"tar xzf x.tgz", {{"read", "/w/x.tgz"}, {"write", "/w", true}}},
        {"tar --extract --file=x.tar --directory out a/b",
         {{"read", "/w/x.tar"}, {"write", "/w/out/a/b"}}},
        {"tar -Cout -xf x.tar", {{"read", "/w/x.tar"}, {"write", "/w/out", true}}},
        {"tar -czf o.tgz -C ~ .quelt", {{"write", "/w/o.tgz"}, {"read", "/home/u/.quelt", true}}},
        {"tar cf - src", {{"read", "/w/src", true}}},
        {"tar -rf x.tar new", {{"write", "/w/x.tar"}, {"read", "/w/new", true}}},
        {"tar -tvf x.tar", {{"read", "/w/x.tar"}}},
        {"tar --version", {}},
        {"unzip -o x.zip -d ~/.codex", {{"read", "/w/x.zip"}, {"write", "/home/u/.codex", true}}},
        {"unzip x.zip", {{"read", "/w/x.zip"}, {"write", "/w", true}}},
        {"unzip -dout x.zip a.txt -x b.txt", {{"read", "/w/x.zip"}, {"write", "/w/out/a.txt"}}},
        {"unzip -l x.zip", {{"read", "/w/x.zip"}}},
        {"unzip -p x.zip a.txt", {{"read", "/w/x.zip"}}},
    });
}

// rg marks its folder recursive with no flag given, while grep and zip need -r. For zip and 7z the
// first operand after any subcommand is the archive, written when packing and read when extracting
// or listing.
TEST(FileStage, ReadsThatTakeAFolderWhole) {
    check({
        {"grep -r key ~/.quelt", {{"read", "/home/u/.quelt", true}}},
        {"grep key notes.txt", {{"read", "/w/notes.txt"}}},
        {"rg key ~/.quelt", {{"read", "/home/u/.quelt", true}}},
        {"zip -r out.zip ~/.quelt", {{"write", "/w/out.zip"}, {"read", "/home/u/.quelt", true}}},
        {"zip out.zip a.txt", {{"write", "/w/out.zip"}, {"read", "/w/a.txt"}}},
        {"7z a out.7z ~/.quelt", {{"write", "/w/out.7z"}, {"read", "/home/u/.quelt", true}}},
        {"7z x in.7z -o/tmp/x", {{"read", "/w/in.7z"}, {"write", "/tmp/x", true}}},
        {"7z l in.7z", {{"read", "/w/in.7z"}}},
    });
}

// The first operand is the script unless -e, -f or --expression supplies it; then every operand is
// a file. In-place editing yields a write in place of the read. The empty word after -i is a
// suffix, not a path. Compare -ni, which edits in place, with -ne, where e takes the next word as
// the script.
TEST(FileStage, Sed) {
    check({
        {"sed -i 's/a/b/' f.txt", {{"write", "/w/f.txt"}}},
        {"sed -n 1p f.txt", {{"read", "/w/f.txt"}}},
        {"sed -i '' -e 's/a/b/' f.txt", {{"write", "/w/f.txt"}}},
        {"sed -i.bak 's/a/b/' f.txt g.txt", {{"write", "/w/f.txt"}, {"write", "/w/g.txt"}}},
        {"sed -f edit.sed f.txt", {{"read", "/w/f.txt"}}},
        {"sed --in-place 's/a/b/' f", {{"write", "/w/f"}}},
        {"sed s/a/b/", {}},
        // Forms that also edit in place: a cluster of flags ending in i, a
        // suffix given with "=", and the script given as --expression.
        {"sed -Ei 's/a+/b/' f", {{"write", "/w/f"}}},
        {"sed -ni 'p' f", {{"write", "/w/f"}}},
        {"sed --in-place=.bak 's/a/b/' f", {{"write", "/w/f"}}},
        {"sed -i --expression='s/a/b/' f.txt", {{"write", "/w/f.txt"}}},
        {"sed -i --expression 's/a/b/' f.txt", {{"write", "/w/f.txt"}}},
        {"sed -ne 's/x/y/p' f", {{"read", "/w/f"}}},
    });
}

// With no path recognised the working folder is listed. A bare word such as src also yields /w,
// while ./src and docs/ are resolved. -delete turns the find into a recursive delete, but -exec
// leaves it a listing. From /w, ".." resolves to "/".
TEST(FileStage, Listers) {
    check({
        {"ls", {{"list", "/w"}}},
        {"ls src", {{"list", "/w"}}},
        {"ls ./src ../lib", {{"list", "/w/src"}, {"list", "/lib"}}},
        {"tree -L 2 docs/", {{"list", "/w/docs"}}},
        {"ls -la ~", {{"list", "/home/u"}}},
        {"find . -name '*.tmp' -delete", {{"delete", "/w", true}}},
        {"find . -exec rm {} +", {{"list", "/w"}}},
        {"find /tmp .. -type f", {{"list", "/tmp"}, {"list", "/"}}},
        {"du -sh node_modules", {{"list", "/w"}}},
    });
}

// Output to "-" or /dev/null is no write. For openssl the files come from -in and -out, so the 16
// of "rand -hex 16" is not taken for a path.
TEST(FileStage, Encoders) {
    check({
        {"openssl enc -in plain.txt -out plain.enc", {{"read", "/w/plain.txt"}, {"write", "/w/plain.enc"}}},
        {"gpg -d -o - msg.gpg", {}},
        {"gpg -d msg.gpg", {}},
        {"gpg --output /dev/null -d msg.gpg", {}},
        {"base64 data.bin", {{"read", "/w/data.bin"}}},
        {"base64 -i data.bin -o data.b64", {{"read", "/w/data.bin"}, {"write", "/w/data.b64"}}},
        {"openssl x509 -in cert.pem -noout", {{"read", "/w/cert.pem"}}},
        {"openssl rand -hex 16", {}},
    });
}

// Programs that take a pattern or program text first lose that operand unless an option supplies
// it: "grep error" reads nothing, yet with -e the only operand, src, is a file. grep's pattern
// file is read too, listed after the operands. jq's --arg consumes two words, and web addresses
// are dropped.
TEST(FileStage, Readers) {
    check({
        {"grep -r error src", {{"read", "/w/src", true}}},
        {"grep -e error -e warn src", {{"read", "/w/src"}}},
        {"grep -f pats.txt src", {{"read", "/w/src"}, {"read", "/w/pats.txt"}}},
        // The value of a cluster's last valued letter is no operand.
        {"grep -rf pats.txt src", {{"read", "/w/src", true}, {"read", "/w/pats.txt"}}},
        {"tail -fn 5 app.log", {{"read", "/w/app.log"}}},
        {"grep error", {}},
        {"head -n 5 f", {{"read", "/w/f"}}},
        {"cat -", {{"read", "/w/-"}}},
        {"open https://example.com", {}},
        {"open report.pdf", {{"read", "/w/report.pdf"}}},
        {"code . https://x.y/z", {{"read", "/w"}}},
        {"awk '{print $1}' data.csv", {{"read", "/w/data.csv"}}},
        {"awk -F, -f prog.awk data.csv", {{"read", "/w/data.csv"}}},
        {"awk -F ',' '{print}' data.csv", {{"read", "/w/data.csv"}}},
        {"jq .name pkg.json", {{"read", "/w/pkg.json"}}},
        {"jq --arg name v '.x' a.json", {{"read", "/w/a.json"}}},
        {"jq -r --argjson n 1 -f prog.jq a.json", {{"read", "/w/a.json"}}},
        {"vim notes.md", {{"read", "/w/notes.md"}}},
        {"source ~/.bashrc", {{"read", "/home/u/.bashrc"}}},
        {". ./env.sh", {{"read", "/w/env.sh"}}},
        {"diff -u a b", {{"read", "/w/a"}, {"read", "/w/b"}}},
        {"sort -k 2 -t , data.csv", {{"read", "/w/data.csv"}}},
        {"shasum -a 256 release.tar.gz", {{"read", "/w/release.tar.gz"}}},
        {"rg -n --glob '*.ts' TODO src", {{"read", "/w/src", true}}},
        {"yq '.a' conf.yaml", {{"read", "/w/conf.yaml"}}},
    });
}

// Each reader reads its file whatever flags stand before it: the options that
// take a value are looked up per program.
TEST(FileStage, ReaderFlagsAreNotValueOptions) {
    // The same letter differs by program: -n takes a value for tail but not for cat or grep, and
    // -c does for head but not for wc. One shared list would swallow key.pem in "cat -n key.pem"
    // as a value.
    check({
        {"cat -n key.pem", {{"read", "/w/key.pem"}}},
        {"tail -f app.log", {{"read", "/w/app.log"}}},
        {"tail -n 100 -f app.log", {{"read", "/w/app.log"}}},
        {"grep -n pw secrets.txt", {{"read", "/w/secrets.txt"}}},
        {"grep -c pw secrets.txt", {{"read", "/w/secrets.txt"}}},
        {"wc -c id_rsa", {{"read", "/w/id_rsa"}}},
        {"wc -m notes", {{"read", "/w/notes"}}},
        {"hexdump -C blob.bin", {{"read", "/w/blob.bin"}}},
        {"head -c 100 key", {{"read", "/w/key"}}},
        {"less -N log", {{"read", "/w/log"}}},
        {"grep -A 3 -B2 -m 1 pw .env", {{"read", "/w/.env"}}},
    });
}

// Names come back as written, unresolved and in order. "-" is skipped, and an option at the end
// with no value adds nothing. --fixed-strings must not match merely because it starts with f.
TEST(PatternFiles, NamesPatternFiles) {
    EXPECT_EQ(pattern_files({"-e", "x", "--file=a.txt", "-fb.txt", "-f", "-", "-rf"}), (WordList{"a.txt", "b.txt"}));
    EXPECT_EQ(pattern_files({"--file", "p1", "-rf", "p2"}), (WordList{"p1", "p2"}));
    EXPECT_EQ(pattern_files({"--file"}), WordList{});
    EXPECT_EQ(pattern_files({"--fixed-strings", "x"}), WordList{});
}

// An unknown or empty program name gives an empty list, not an error, even where the arguments
// look like files.
TEST(FileStage, UnknownProgramsYieldNothing) {
    EXPECT_TRUE(file_stage("git", {"status"}, context()).empty());
    EXPECT_TRUE(file_stage("perl", {"-pi", "-e", "s/a/b/", "f"}, context()).empty());
    EXPECT_TRUE(file_stage("", {}, context()).empty());
}

}  // namespace
}  // namespace quelt_local::resources
