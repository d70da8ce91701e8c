/*
 * Checks the Python parser in two ways. Where python3 is installed, a corpus of snippets is parsed
 * by both sides and the dumped trees are compared as text, one line per snippet, so our dump has
 * to match the layout printed by the embedded script. The remaining tests need no interpreter:
 * they look at node fields, walk order, constants, nesting limits and refused input directly. The
 * helpers run in a fixed order, with corpus() splitting the files, python_dumps() passing the
 * snippets through hex() to Python, and ours() giving the other half of each pair.
 */
#include "quelt_local/resources/python_syntax.h"
#include "test_support/helpers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_support/helpers.h"

namespace python_syntax = quelt_local::resources::python_syntax;
using python_syntax::Kind;

namespace {

std::filesystem::path corpus_folder() {
    return test_support::source_path("tests/quelt_local/resources/data/python_snippets");
}

struct Snippet {
    // Used in failure messages, to lead back to the corpus file that holds the snippet.
    std::string file;
    std::string text;
    bool refused = false;  // Python reads it, we refuse on purpose
};

// A corpus file holds several snippets separated by lines that read exactly "#---". For example,
// "x = 1", "#---", "y = 2" gives the two snippets "x = 1\n" and "y = 2\n".
std::vector<Snippet> corpus() {
    std::vector<Snippet> out;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(corpus_folder())) {
        if (entry.path().extension() == ".py") files.push_back(entry.path());
    }
    // directory_iterator gives entries in no particular order, so sorting keeps runs and failure
    // output the same from one machine to the next.
    std::sort(files.begin(), files.end());
    for (const auto& path : files) {
        std::istringstream lines(test_support::read_file(path));
        std::string line, current;
        // Ends the current snippet. Empty blocks are dropped, so a separator at the start of a
        // file or two in a row add nothing.
        auto flush = [&] {
            if (!current.empty()) {
                Snippet snippet{path.filename().string(), current};
                // rfind with position 0 can match only at the start, so the mark has to open the
                // snippet's first line. It stays in the text, where Python takes it as a comment.
                snippet.refused = current.rfind("# refused:", 0) == 0;
                out.push_back(std::move(snippet));
            }
            current.clear();
        };
        while (std::getline(lines, line)) {
            if (line == "#---") {
                flush();
            } else {
                // getline removes the line break, so it is put back; every snippet therefore ends
                // in a newline, even when the file does not.
                current += line + "\n";
            }
        }
        // The last snippet has no separator after it and would be lost without this call.
        flush();
    }
    return out;
}

// Turns a snippet with several lines into a single line for the dumper to read back: "x = 1\n"
// becomes 78203d20310a.
std::string hex(const std::string& text) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    // With a signed char, bytes from 0x80 up would be negative and c >> 4 would index before the
    // start of DIGITS.
    for (unsigned char c : text) {
        out += DIGITS[c >> 4];
        out += DIGITS[c & 15];
    }
    return out;
}

// Python's own dump of each snippet, in the layout of python_syntax::dump, or
// "ERROR" when Python refuses the snippet.
constexpr const char* PYTHON_DUMPER = R"(
import ast, sys, warnings
warnings.simplefilter('ignore')
SKIP = {'type_comment', 'type_ignores', 'type_params'}
def d(x):
    if isinstance(x, ast.AST):
        fields = [f + '=' + d(getattr(x, f, None)) for f in x._fields if f not in SKIP]
        return type(x).__name__ + '(' + ', '.join(fields) + ')'
    if isinstance(x, list):
        return '[' + ', '.join(d(e) for e in x) + ']'
    return repr(x)
for line in open(sys.argv[1]):
    source = bytes.fromhex(line.strip()).decode('utf-8')
    try:
        print(d(ast.parse(source)))
    except (SyntaxError, ValueError, RecursionError, MemoryError):
        print('ERROR')
)";

bool have_python() { return std::system("command -v python3 >/dev/null 2>&1") == 0; }

// Gives one line for each snippet, in the same order, since the script prints either a dump or
// "ERROR" per input line. repr() escapes line breaks inside strings, which keeps a dump on one
// line. If the pipe cannot be opened the result is empty, and the caller's size check reports it.
std::vector<std::string> python_dumps(const std::vector<Snippet>& snippets) {
    // Has to live until the pipe has been read to its end, because the script and its input are in
    // this folder.
    test_support::TemporaryFolder folder;
    std::string input;
    for (const Snippet& snippet : snippets) input += hex(snippet.text) + "\n";
    test_support::write_file(folder.path() / "snippets.hex", input);
    test_support::write_file(folder.path() / "dump.py", PYTHON_DUMPER);
    std::string command = "python3 '" + (folder.path() / "dump.py").string() + "' '" +
                          (folder.path() / "snippets.hex").string() + "'";
    std::vector<std::string> out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    std::string text;
    char buffer[65536];
    std::size_t count;
    while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, count);
    pclose(pipe);
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) out.push_back(line);
    return out;
}

// Uses the same word as the Python script for a refusal, so the two results can be compared as
// plain strings.
std::string ours(const std::string& source) {
    auto tree = python_syntax::parse(source);
    return tree ? python_syntax::dump(tree->root()) : "ERROR";
}

// Snippets and dumps are paired by index. A snippet marked as refused must fail here and still be
// read by Python, so a mark that no longer holds shows up as a failure.
TEST(PythonSyntaxDifferential, TreesMatchPythonsAst) {
    if (!have_python()) GTEST_SKIP() << "python3 is not installed";
    std::vector<Snippet> snippets = corpus();
    // A corpus that is missing or split wrongly would leave the loop with little or nothing to
    // compare and the test would pass; the lower bound stops that.
    ASSERT_GT(snippets.size(), 200u);
    std::vector<std::string> expected = python_dumps(snippets);
    // The loop indexes both lists, so a shorter answer from Python has to stop the test here.
    ASSERT_EQ(expected.size(), snippets.size());
    for (std::size_t i = 0; i < snippets.size(); ++i) {
        const Snippet& snippet = snippets[i];
        std::string actual = ours(snippet.text);
        if (snippet.refused) {
            EXPECT_EQ(actual, "ERROR") << snippet.file << ":\n" << snippet.text;
            EXPECT_NE(expected[i], "ERROR") << "Python refuses a snippet marked as read by Python\n" << snippet.text;
        } else {
            EXPECT_EQ(actual, expected[i]) << snippet.file << ":\n" << snippet.text;
        }
    }
}

// ---- Without Python -----------------------------------------------------------------

TEST(PythonSyntax, NodesCarryFieldsContextsAndIdentity) {
    // The tree is followed by field name: child for one node, children for a list, identifier for
    // a name and constant for a literal. A literal's value is kept as text, so the index 1 is read
    // back as "1".
    auto tree = python_syntax::parse("x = sys.argv[1]\nprint(x)\n");
    ASSERT_TRUE(tree);
    const auto* module = tree->root();
    ASSERT_EQ(module->kind, Kind::Module);
    const auto& body = module->children("body");
    ASSERT_EQ(body.size(), 2u);
    const auto* assign = body[0];
    ASSERT_EQ(assign->kind, Kind::Assign);
    const auto* target = assign->children("targets").at(0);
    EXPECT_EQ(*target->identifier("id"), "x");
    EXPECT_EQ(target->child("ctx")->kind, Kind::Store);
    const auto* subscript = assign->child("value");
    EXPECT_EQ(subscript->kind, Kind::Subscript);
    EXPECT_EQ(subscript->child("value")->kind, Kind::Attribute);
    EXPECT_EQ(*subscript->child("value")->identifier("attr"), "argv");
    EXPECT_EQ(subscript->child("slice")->constant()->value, "1");
    EXPECT_EQ(python_syntax::family_of(Kind::Load), python_syntax::Family::expr_context);
    EXPECT_EQ(python_syntax::family_of(Kind::NotIn), python_syntax::Family::cmpop);
    // operator is a C++ keyword, hence the trailing underscore in the enumerator; the printed name
    // goes without it.
    EXPECT_EQ(python_syntax::family_name(python_syntax::Family::operator_), "operator");
}

TEST(PythonSyntax, WalkIsBreadthFirstInFieldOrder) {
    auto tree = python_syntax::parse("a = b + c");
    ASSERT_TRUE(tree);
    std::vector<std::string> kinds;
    for (const auto* node : python_syntax::walk(tree->root())) {
        kinds.emplace_back(python_syntax::kind_name(node->kind));
    }
    // Read level by level: Module, then Assign, then its target Name and BinOp. Below those come
    // the target's Store, then b, Add and c, and last the Load contexts of b and c.
    std::vector<std::string> expected = {"Module", "Assign", "Name", "BinOp", "Store",
                                         "Name",   "Add",    "Name", "Load",  "Load"};
    EXPECT_EQ(kinds, expected);
    // Every node appears once.
    auto nodes = python_syntax::walk(tree->root());
    // The two Load contexts are separate nodes, so a set of pointers is as large as the walk only
    // if no node is visited twice.
    std::set<const python_syntax::Node*> distinct(nodes.begin(), nodes.end());
    EXPECT_EQ(distinct.size(), nodes.size());
}

// Values are stored the way Python would print them and not as written: 0x10 becomes 16 and 1e3
// becomes 1000.0. The zero flag is set for 0, 0.0 and False but not for None.
TEST(PythonSyntax, ConstantsKeepTheirType) {
    struct Case {
        const char* source;
        python_syntax::Constant::Type type;
        const char* value;
        bool zero;
    };
    using Type = python_syntax::Constant::Type;
    const Case cases[] = {
        {"'a\\tb'", Type::text, "a\tb", false},
        {"b'\\x00'", Type::bytes, std::string_view("\0", 1).data(), false},
        {"0", Type::integer, "0", true},
        {"0x10", Type::integer, "16", false},
        {"0.0", Type::floating, "0.0", true},
        {"1e3", Type::floating, "1000.0", false},
        {"2j", Type::complex, "2j", false},
        {"False", Type::boolean, "False", true},
        {"None", Type::none, "None", false},
        {"...", Type::ellipsis, "Ellipsis", false},
    };
    for (const Case& c : cases) {
        auto tree = python_syntax::parse(c.source);
        ASSERT_TRUE(tree) << c.source;
        const auto* constant = tree->root()->children("body").at(0)->child("value")->constant();
        ASSERT_NE(constant, nullptr) << c.source;
        EXPECT_EQ(constant->type, c.type) << c.source;
        // The bytes value holds a NUL, and comparing with a C string stops at the first NUL, so
        // that row checks the type and the flag alone.
        if (c.type != Type::bytes) {
            EXPECT_EQ(constant->value, c.value) << c.source;
        }
        EXPECT_EQ(constant->zero, c.zero) << c.source;
    }
}

// Some of these are Python 2 forms or broken code, but a match statement and a \N{...} escape are
// valid in current Python and are refused as well. The bytes ff fe are not valid UTF-8.
TEST(PythonSyntax, RefusesWhatItCannotReadCleanly) {
    const char* refused[] = {
        "print 1", "x = (", "def f(:", "x = 10L", "x = `a`", "x = '\\N{BULLET}'",
        "match x:\n    case 1:\n        pass\n",
        "\xff\xfe",
        // Python 3.11 refuses both (3.12 reads them; refusing is the cautious answer).
        "x = f'{x:{y:{z}}}'", "x = f'{x # comment\n}'",
    };
    for (const char* source : refused) EXPECT_FALSE(python_syntax::parse(source)) << source;
    // Built with a length because a plain C string would end at the NUL and parse as just "a".
    EXPECT_FALSE(python_syntax::parse(std::string("a\0b", 3)));
}

// The cap applies to the depth of the tree, not to brackets alone. "1 + 1 + 1" groups as (1 + 1) +
// 1, so 300 additions nest 300 levels deep without a single bracket.
TEST(PythonSyntax, NestingBeyondTheCapIsRefused) {
    std::string shallow = std::string(40, '[') + "1" + std::string(40, ']');
    EXPECT_TRUE(python_syntax::parse(shallow));
    std::string deep = std::string(500, '[') + "1" + std::string(500, ']');
    EXPECT_FALSE(python_syntax::parse(deep));
    std::string chain = "x = 1";
    for (int i = 0; i < 300; ++i) chain += " + 1";
    EXPECT_FALSE(python_syntax::parse(chain));
}

// Both "\r\n" and a lone "\r" end a line, so the two sources must give the same tree.
TEST(PythonSyntax, LineEndingsAndIdentifiersReadAsPythonReadsThem) {
    EXPECT_EQ(ours("x = 1\r\ny = 2\r"), ours("x = 1\ny = 2\n"));
    // Python folds compatibility characters in names: this is print.
    auto tree = python_syntax::parse("\xef\xbd\x90rint(1)");
    ASSERT_TRUE(tree);
    EXPECT_EQ(*tree->root()->children("body").at(0)->child("value")->child("func")->identifier("id"), "print");
}

}  // namespace
