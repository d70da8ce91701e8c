/*
 * Pins down how Python code given on a command line is judged: whether a snippet is inert, which
 * literal paths it opens for reading, and which project modules it imports. Most tests feed source
 * text to py_inert or whole argument lists to py_inline_reads and py_project_modules, then compare
 * the answer with a fixed one. A refusal is false or an empty optional, and py_inert then leaves
 * the caller's list as it was. The PyProjectModules tests need files on disk, so a fixture lays
 * out a small project before each of them; the others work on text alone.
 */
#include "quelt_local/resources/python_snippet.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quelt_local/resources/python_syntax.h"
#include "test_support/helpers.h"

namespace resources = quelt_local::resources;
using resources::py_inert;
using Strings = std::vector<std::string>;

namespace {

// ---- Strict and read mode -------------------------------------------------------------

struct InertCase {
    const char* code;
    bool strict;          // answer without a read list
    bool read;            // answer with a read list
    // Left out in rows that open nothing. It is compared only when read is true, because a refused
    // snippet must report no path.
    Strings reads = {};   // paths reported in read mode
};

// Rows whose two answers differ show what passing a read list changes. It lets open() through with
// a literal path and a reading mode, and Counter and statistics.mean become usable. It also
// reserves more names: "open = 1" and "csv = 1" pass without a list but fail with one, since
// rebinding them would change what a later open or csv call means. Read mode is therefore not
// simply the looser of the two, and a new row needs both answers worked out separately.
const InertCase INERT_CASES[] = {
    // Only computes and prints.
    {"print(1)", true, true},
    {"import json; print(json.dumps({'a': [1, 2]}))", true, true},
    {"import json as j; print(j.dumps(1))", false, false},
    {"x = [3, 1, 2]; x.sort(); print(sorted(x))", true, true},
    {"print(sum(range(10)), len('abc'), max(1, 2), isinstance(1, int))", true, true},
    {"while True:\n    pass", true, true},
    {"for i in range(3):\n    print(i)", true, true},
    {"print([x * 2 for x in range(5) if x % 2], {k: v for k, v in []})", true, true},
    {"print(f'{1 + 1:>4}')", true, true},
    // Risky or unplain imports.
    {"import os", false, false},
    {"import OS", false, false},
    {"import os.path", false, false},
    {"from os import path", false, false},
    {"import _private", false, false},
    {"from json import *", false, false},
    {"from . import x", false, false},
    {"from json import _x", false, false},
    {"from json import loads", true, true},
    {"from json import loads; loads('1')", false, false},
    // Version text of a plainly imported module.
    {"import numpy; print(numpy.__version__)", true, true},
    {"import numpy as np; print(np.__version__.split('.'))", true, true},
    {"import numpy; print(numpy.array)", false, false},
    {"import numpy; numpy = 1; print(numpy.__version__)", false, false},
    // Module attributes.
    {"import sys; sys.exit(0)", false, false},
    {"import sys; sys.stdout.write(sys.stdin.read().upper())", true, true},
    {"import sys; print(sys.version_info.major, sys.version.split())", true, true},
    {"print(sys.argv)", true, true},
    {"import math; print(math.sqrt(2), math.pi)", true, true},
    {"import math; print(math._private)", false, false},
    {"print(sys.modules)", false, false},
    // Dangerous names and shapes.
    {"getattr(x, 'y')", false, false},
    {"eval('1')", false, false},
    {"print(type(1))", false, false},
    {"print(__name__)", false, false},
    {"x = 1; print(x.__class__)", false, false},
    {"x = 5; print(x.bit_length())", false, false},
    {"def f():\n    pass", false, false},
    {"lambda: 0", false, false},
    {"try:\n    pass\nexcept Exception:\n    pass", false, false},
    {"x = 1\ndel x", false, false},
    {"if (n := 1):\n    pass", false, false},
    {"print(", false, false},
    // Shadowing.
    {"print = 1", false, false},
    {"sys = 1", false, false},
    {"__builtins__ = 1", false, false},
    {"open = 1", true, false},
    {"csv = 1", true, false},
    {"x = 1; x += 2; print(x)", true, true},
    // Files.
    {"print(open('README.md').read())", false, true, {"README.md"}},
    {"open('a', 'w').write('x')", false, false},
    {"open('a', 'a')", false, false},
    {"open('a', 'r+')", false, false},
    {"open('a', 'br')", false, false},
    {"open('a', mode='rb', encoding='utf-8').read()", false, true, {"a"}},
    {"open('a', 'r', mode='r')", false, false},
    {"open('a', 'r', 1)", false, false},
    {"open('a', buffering=1)", false, false},
    {"open('a', **kw)", false, false},
    {"name = 'a'; open(name)", false, false},
    {"open('')", false, false},
    {"open('~/.ssh/id_rsa')", false, false},
    {"open('$HOME/x')", false, false},
    {"open('`id`')", false, false},
    {"print(open)", false, false},
    {"f = open; f('x')", false, false},
    {"with open('a.txt') as f, open('b.txt') as g:\n    print(f.read(), g.readline())", false, true,
     {"a.txt", "b.txt"}},
    {"with open('a.txt') as f:\n    f.write('x')", false, false},
    {"with x:\n    pass", false, false},
    {"print(open('a').read(), open('b').read())", false, true, {"a", "b"}},
    {"print(open('a').read()); print(open('a').read())", false, true, {"a", "a"}},
    {"import csv\nfor row in csv.reader(open('data.csv')):\n    print(row)", false, true, {"data.csv"}},
    {"import csv; csv.writer(open('data.csv'))", false, false},
    {"import collections.abc; print(collections.abc.Mapping)", false, false},
    {"from collections import Counter\nc = Counter(open('w.txt').read().split())\nprint(c.most_common(3))", false,
     true, {"w.txt"}},
    {"from collections import Counter\nc = Counter('abc')\nprint(c.most_common(1))", false, true},
    {"from csv import reader as r", true, false},
    {"import open", true, true},
    {"import statistics; print(statistics.mean([1, 2]))", false, true},
    // Escapes through the object model and the builtins.
    {"__import__('os').system('id')", false, false},
    {"getattr(__builtins__, 'ev' + 'al')('1')", false, false},
    {"[c for c in ().__class__.__base__.__subclasses__()]", false, false},
    {"print(''.join(chr(c) for c in [104, 105]))", false, false},
    {"globals()['x'] = 1", false, false},
    {"breakpoint()", false, false},
    {"input('name? ')", false, false},
    {"print(open(file='a.txt').read())", false, false},
    {"print(open('a.txt', newline='').read())", false, false},
    {"print(open('a.txt', encoding='utf-8', errors='replace').read())", false, true, {"a.txt"}},
    {"import tomllib; print(tomllib.load(open('pyproject.toml', 'rb'))['project'])", false, false},
    {"import yaml; print(yaml.__version__)", true, true},
    {"print(max(open('a.txt'), key=len))", false, true, {"a.txt"}},
};

// Each snippet is judged twice, first without a list and then with one. The pointer argument alone
// selects the mode, and the streamed text tells which of the checks failed for which snippet.
TEST(PyInert, StrictAndReadModeTable) {
    for (const InertCase& c : INERT_CASES) {
        EXPECT_EQ(py_inert(c.code), c.strict) << "strict: " << c.code;
        // The list starts with an entry of its own, which shows that py_inert appends to what the
        // caller holds instead of replacing it.
        Strings reads{"kept"};
        EXPECT_EQ(py_inert(c.code, &reads), c.read) << "read: " << c.code;
        Strings expected{"kept"};
        // Order and repeats count: opening 'a' twice must leave "kept", "a", "a". For a refused
        // snippet the expected list stays at "kept".
        if (c.read) expected.insert(expected.end(), c.reads.begin(), c.reads.end());
        EXPECT_EQ(reads, expected) << "reads: " << c.code;
    }
}

// Paths are reported exactly as spelled in the snippet, so "./a/../b.txt" is not shortened to
// "b.txt"; resolving it is left to the caller.
TEST(PyInert, PathsComeBackAsWrittenAndNothingOnFailure) {
    Strings reads;
    EXPECT_TRUE(py_inert("print(open('./a/../b.txt').read())", &reads));
    EXPECT_EQ(reads, (Strings{"./a/../b.txt"}));
    // A later failing node drops the paths found before it.
    reads.clear();
    EXPECT_FALSE(py_inert("print(open('a').read())\nimport os", &reads));
    EXPECT_TRUE(reads.empty());
}

// The escaped bytes are the UTF-8 form of four full-width letters. Python normalises identifiers
// with NFKC, so comparing raw bytes would miss that the assigned name and the later json are the
// same.
TEST(PyInert, CompatibilityCharactersCannotHideAShadowedName) {
    // Python reads the full-width name as "json": assigning it shadows json.
    EXPECT_FALSE(py_inert("\xef\xbd\x8a\xef\xbd\x93\xef\xbd\x8f\xef\xbd\x8e = 1\nprint(json.dumps(1))"));
}

// A plain name is made of dotted ASCII parts that are not empty and do not start with a digit. A
// risky first part such as os refuses the whole name, in any letter case, and so does the leading
// underscore of "_thread".
TEST(PyPlainImport, PlainNamesOnly) {
    EXPECT_TRUE(resources::py_plain_import("numpy"));
    EXPECT_TRUE(resources::py_plain_import("a.b_c.d2"));
    EXPECT_FALSE(resources::py_plain_import("os"));
    EXPECT_FALSE(resources::py_plain_import("Os"));
    EXPECT_FALSE(resources::py_plain_import("os.path"));
    EXPECT_FALSE(resources::py_plain_import("_thread"));
    EXPECT_FALSE(resources::py_plain_import("a..b"));
    EXPECT_FALSE(resources::py_plain_import("caf\xc3\xa9"));
    EXPECT_FALSE(resources::py_plain_import("2a"));
}

// Calls py_open_path on a single parsed call, without the surrounding checks of py_inert. A path
// comes back only for a text literal with a reading mode and literal options, so a bytes path or
// encoding=enc gives nothing.
TEST(PyOpenPath, ReadsTheLiteralPathOfAReadingCall) {
    auto path_of = [](const char* code) -> std::optional<std::string> {
        auto tree = quelt_local::resources::python_syntax::parse(code);
        // A snippet that does not parse also ends as nullopt, so the sources below have to be
        // valid Python for a nullopt to say something about py_open_path.
        if (!tree) return std::nullopt;
        // Each source is one expression statement: the first entry of the module body wraps the
        // call in its value field. The node belongs to the tree, so it is used before the tree
        // goes out of scope.
        const auto* call = tree->root()->children("body").at(0)->child("value");
        return resources::py_open_path(*call);
    };
    EXPECT_EQ(path_of("open('x.txt')"), "x.txt");
    EXPECT_EQ(path_of("open('x.txt', 'rt', errors='ignore')"), "x.txt");
    EXPECT_EQ(path_of("open('x.txt', 'wb')"), std::nullopt);
    EXPECT_EQ(path_of("open()"), std::nullopt);
    EXPECT_EQ(path_of("open(b'x')"), std::nullopt);
    EXPECT_EQ(path_of("open('x', 'r', encoding=enc)"), std::nullopt);
}

// ---- python -c stages -------------------------------------------------------------------

const std::string READS_TWO = "print(open('README.md').read()); print(open('setup.cfg').read())";

// The answer is the list of paths in the order they are opened. Words after the code are the
// snippet's own arguments and do not matter, while code glued to -c, a second -c, a missing
// snippet or another interpreter name is refused. A snippet that opens no file, such as print(1),
// gives nullopt and not an empty list.
TEST(PyInlineReads, StagesOfOneReadOnlySnippet) {
    using resources::py_inline_reads;
    EXPECT_EQ(py_inline_reads("python3", {"-c", READS_TWO}), (Strings{"README.md", "setup.cfg"}));
    EXPECT_EQ(py_inline_reads("python3", {"-c", READS_TWO, "input.txt", "-v"}), (Strings{"README.md", "setup.cfg"}));
    EXPECT_EQ(py_inline_reads("python3", {"-W", "ignore", "-c", READS_TWO}), (Strings{"README.md", "setup.cfg"}));
    EXPECT_EQ(py_inline_reads("python3", {"-c" + READS_TWO}), std::nullopt);
    EXPECT_EQ(py_inline_reads("python3", {"-c", READS_TWO, "-c", READS_TWO}), std::nullopt);
    EXPECT_EQ(py_inline_reads("pypy3", {"-c", READS_TWO}), std::nullopt);
    EXPECT_EQ(py_inline_reads("python3", {"-c", "print(1)"}), std::nullopt);
    EXPECT_EQ(py_inline_reads("python3", {"-c"}), std::nullopt);
    EXPECT_EQ(py_inline_reads("python", {"-c", "open('a', 'w')"}), std::nullopt);
}

// The head ends in "#", so whatever is added after it is a Python comment. The snippet can grow to
// any length while still reading just 'a', which leaves length as the one thing that varies.
TEST(PyInlineReads, SnippetLengthLimit) {
    std::string head = "print(open('a').read())#";
    // The head is 24 characters long, so the filler is MAX_INLINE_CODE - 24 and the sum lands
    // exactly on the limit. One more "x" must then be refused.
    std::string exact = head + std::string(resources::MAX_INLINE_CODE - head.size(), 'x');
    EXPECT_EQ(resources::py_inline_reads("python", {"-c", exact}), (Strings{"a"}));
    EXPECT_EQ(resources::py_inline_reads("python", {"-c", exact + "x"}), std::nullopt);
    // Characters, not bytes: 1999 two-byte characters are within the limit.
    std::string wide = "print(open('a').read())#";
    while (quelt_local::resources::MAX_INLINE_CODE > 0 && wide.size() < 2 * 1900) wide += "\xc3\xa9";
    EXPECT_EQ(resources::py_inline_reads("python", {"-c", wide}), (Strings{"a"}));
    // The length 9 counts the eight characters of print(1) and the NUL after them; without it the
    // string would end before the NUL.
    EXPECT_EQ(resources::py_inline_reads("python", {"-c", std::string("print(1)\0", 9)}), std::nullopt);
}

// GoogleTest builds a new fixture object for each test, so every TEST_F gets its own folder and
// project. The files are empty because the tests look at where modules are found, not at what they
// contain.
class PyProjectModules : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = folder_.path().string();
        // The layout is chosen for clashes and gaps: app is both a package under src and a file at
        // the root, twin exists in two folders, pkg and ns have no __init__.py, and deep/sub holds
        // no Python file.
        for (const char* file : {"src/app/__init__.py", "src/app/cli.py", "app.py", "pkg/sub.py", "deep/sub/x.txt",
                                 "first/twin.py", "twin.py", "ns/pack/__init__.py", "ns/pack/mod.py"}) {
            std::filesystem::path path = folder_.path() / file;
            // Most of the files sit in nested folders, which have to exist before a file can be
            // written into them.
            std::filesystem::create_directories(path.parent_path());
            test_support::write_file(path, "");
        }
    }
    // Runs the lookup with root_ as the project folder, so relative search entries such as 'src'
    // are resolved against the files made in SetUp.
    std::optional<Strings> modules(const Strings& args) {
        return resources::py_project_modules("python", args, resources::Context("devbox", root_, "/home/dev"));
    }
    std::string at(const std::string& relative) const { return root_ + "/" + relative; }

    test_support::TemporaryFolder folder_;
    std::string root_;
};

// The result lists the files an import loads, a package's __init__.py before the module inside it.
// With 'src' put on the search path, app.cli is found under src/app; without it, "import app"
// finds app.py at the root.
TEST_F(PyProjectModules, SearchPathImportAndCall) {
    EXPECT_EQ(modules({"-u", "-c",
                       "import sys; sys.path.insert(0, 'src'); from app.cli import main; main('--dry-run')"}),
              (Strings{at("src/app/__init__.py"), at("src/app/cli.py")}));
    EXPECT_EQ(modules({"-c", "import app"}), (Strings{at("app.py")}));
    // Python's -I keeps the current folder off the module search path, so app.py would not be
    // found this way.
    EXPECT_EQ(modules({"-I", "-c", "import app"}), std::nullopt);
    // pkg has no __init__.py, so the submodule's file is the whole answer. The next case shows
    // that a folder without Python files does not count as a module.
    EXPECT_EQ(modules({"-c", "import pkg.sub"}), (Strings{at("pkg/sub.py")}));
    EXPECT_EQ(modules({"-c", "import deep.sub"}), std::nullopt);
    // Both imports lead to ns/pack/__init__.py, yet it is listed once.
    EXPECT_EQ(modules({"-c", "import ns.pack.mod, ns.pack"}),
              (Strings{at("ns/pack/__init__.py"), at("ns/pack/mod.py")}));
    // The first folder that holds the module wins; search entries come first.
    EXPECT_EQ(modules({"-c", "import sys; sys.path.append('first'); import twin"}), (Strings{at("first/twin.py")}));
    EXPECT_EQ(modules({"-c", "import twin"}), (Strings{at("twin.py")}));
}

// Each snippet leaves the narrow accepted shape in one way: no project module at all, an alias or
// star import, control flow, unpacked or computed arguments, a private attribute, or a search path
// change that is not a literal. Near misses matter here: insert(0, ...) is accepted elsewhere but
// insert(1, ...) is not, and sys.path may not be touched before "import sys".
TEST_F(PyProjectModules, RefusesOtherShapes) {
    const char* refused[] = {
        "import json",
        "import app as a",
        "from app import *",
        "from . import x",
        "from sys import path",
        "x = 1",
        "import app\nfor i in app.items():\n    pass",
        "def f():\n    pass",
        "import app; app.show(*r)",
        "import app; app.show(**opts)",
        "import app; app.show(app.VERSION)",
        "import app; app.__dict__.clear()",
        "import app; len(app.load())",
        "sys.path.insert(0, 'src'); import app",
        "import sys; sys.path.insert(1, 'src'); import app",
        "import sys; sys.path.append('~/lib'); import app",
        "import sys; sys.path.append('$HOME/lib'); import app",
        "import sys; base = 'src'; sys.path.append(base); import app",
        "import sys; sys.path.insert(0, 'src')",
        "import app; app.run(",
    };
    for (const char* code : refused) EXPECT_EQ(modules({"-c", code}), std::nullopt) << code;
}

// Arguments may be numbers, including negative ones, text, True, None, names assigned from an
// earlier call, or another call into the module. A bytes literal is refused although it is a
// constant too.
TEST_F(PyProjectModules, AcceptsLiteralArgumentsAndNestedCalls) {
    EXPECT_EQ(modules({"-c", "import app; r = app.load('x'); app.show(r, -1, limit=3)"}), (Strings{at("app.py")}));
    EXPECT_EQ(modules({"-c", "import app; app.run(app.load('x'), None, 1.5, True)"}), (Strings{at("app.py")}));
    EXPECT_EQ(modules({"-c", "import app; print(app.main())"}), (Strings{at("app.py")}));
    EXPECT_EQ(modules({"-c", "import app; app.run(b'x')"}), std::nullopt);
}

// This is stricter than py_inline_reads, which accepts "-W ignore" before the code and extra words
// after it. Here both refuse the command, and just some single flags such as -B, -E and -s may
// stand beside -c.
TEST_F(PyProjectModules, OnlyPlainFlagsBesideTheCode) {
    EXPECT_EQ(modules({"-W", "ignore", "-c", "import app"}), std::nullopt);
    EXPECT_EQ(modules({"-c", "import app", "extra"}), std::nullopt);
    EXPECT_EQ(modules({"-OO", "-c", "import app"}), std::nullopt);
    EXPECT_EQ(modules({"-B", "-E", "-s", "-c", "import app"}), (Strings{at("app.py")}));
    EXPECT_EQ(resources::py_project_modules("node", {"-c", "import app"}, resources::Context("h", root_, "")),
              std::nullopt);
}

}  // namespace
