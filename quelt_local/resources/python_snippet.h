#pragma once
// Inline Python given to an interpreter with "-c": whether a snippet is inert
// (it only computes and prints, or in read mode also reads files named by
// string literals), which literal files a read-only snippet opens, and which
// of the project's own module files a snippet that imports and calls them
// would load. The snippet is read into Python's syntax tree and walked against
// fixed allow-lists; nothing is ever run.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quelt_local/resources/model.h"
#include "quelt_local/resources/tables.h"

namespace quelt_local::resources {

namespace python_syntax {
struct Node;
}

// ---- Allow-lists ------------------------------------------------------------------------

// Bare names a snippet may read.
inline constexpr WordSet<31> PY_NAMES{{"False", "None",    "True",   "abs",  "all",       "any",   "bool",
                                       "dict",  "enumerate", "float", "frozenset", "int", "isinstance",
                                       "json",  "len",     "list",   "math", "max",       "min",   "print",
                                       "range", "repr",    "reversed", "round", "set",    "sorted", "str",
                                       "sum",   "sys",     "tuple",  "zip"}};

// Modules that may be imported without further test.
inline constexpr WordSet<3> PY_IMPORTS{{"json", "math", "sys"}};

// Attribute chains of json and sys that a snippet may use.
inline constexpr WordSet<16> PY_MODULE_ATTRS{{"json.dump", "json.dumps", "json.load", "json.loads", "sys.argv",
                                              "sys.maxsize", "sys.platform", "sys.stdin", "sys.stdin.read",
                                              "sys.stdin.readline", "sys.stdin.readlines", "sys.stdout",
                                              "sys.stdout.flush", "sys.stdout.write", "sys.version",
                                              "sys.version_info"}};

// Attribute names allowed on any other value.
inline constexpr WordSet<44> PY_METHODS{{"append",  "center",     "copy",      "count",  "endswith", "extend",
                                         "find",    "get",        "imag",      "index",  "insert",   "isalnum",
                                         "isalpha", "isdigit",    "items",     "join",   "keys",     "ljust",
                                         "lower",   "lstrip",     "major",     "micro",  "minor",    "partition",
                                         "pop",     "real",       "replace",   "reverse", "rfind",   "rjust",
                                         "rpartition", "rsplit",  "rstrip",    "setdefault", "sort", "split",
                                         "splitlines", "startswith", "strip",  "title",  "update",   "upper",
                                         "values",  "zfill"}};

// Attribute names allowed in read mode only.
inline constexpr WordSet<7> PY_READ_METHODS{{"close", "elements", "most_common", "read", "readline", "readlines",
                                             "total"}};

// Modes of open() that only read (the whole mode text is compared).
inline constexpr WordSet<3> PY_READ_MODES{{"r", "rb", "rt"}};

// Read mode only: modules whose listed attributes a snippet may use or import.
struct PyReadModule {
    std::string_view module;
    Words attributes;
};
namespace table_data {
inline constexpr std::array<std::string_view, 2> PY_CSV = {"DictReader", "reader"};
inline constexpr std::array<std::string_view, 13> PY_STATISTICS = {
    "fmean",  "geometric_mean", "harmonic_mean", "mean",      "median",   "median_high", "median_low",
    "mode",   "pstdev",         "pvariance",     "quantiles", "stdev",    "variance"};
inline constexpr std::array<std::string_view, 4> PY_COLLECTIONS = {"Counter", "OrderedDict", "defaultdict", "deque"};
}  // namespace table_data
inline constexpr std::array<PyReadModule, 3> PY_READ_MODULES = {{
    {"csv", table_data::PY_CSV},
    {"statistics", table_data::PY_STATISTICS},
    {"collections", table_data::PY_COLLECTIONS},
}};

// Modules whose import makes a snippet not inert.
inline constexpr WordSet<95> PY_RISKY_IMPORTS{{
    "_thread",  "aiohttp",   "antigravity", "ast",       "asyncio",  "atexit",    "bdb",        "boto3",
    "botocore", "builtins",  "bz2",         "cPickle",   "cffi",     "code",      "codeop",     "concurrent",
    "ctypes",   "dbm",       "dis",         "distutils", "ensurepip", "fabric",   "fcntl",      "fileinput",
    "fnmatch",  "ftplib",    "gc",          "getpass",   "glob",     "grp",       "gzip",       "http",
    "httpx",    "imaplib",   "imp",         "importlib", "inspect",  "io",        "keyring",    "linecache",
    "lzma",     "marshal",   "mmap",        "multiprocessing", "nt", "os",        "paramiko",   "pathlib",
    "pdb",      "pexpect",   "pickle",      "pip",       "pkgutil",  "platform",  "poplib",     "posix",
    "pty",      "pwd",       "readline",    "requests",  "resource", "runpy",     "sched",      "secrets",
    "select",   "selectors", "setuptools",  "shelve",    "shutil",   "signal",    "site",       "smtplib",
    "socket",   "socketserver", "sqlite3",  "ssl",       "subprocess", "sysconfig", "tarfile",  "telnetlib",
    "tempfile", "this",      "threading",   "trace",     "tty",      "types",     "urllib",     "urllib3",
    "venv",     "webbrowser", "websocket",  "websockets", "xmlrpc",  "zipfile",   "zipimport"}};

// Syntax-tree node kinds and families allowed anywhere in a snippet (read mode
// adds "With" and "withitem").
inline constexpr WordSet<46> PY_NODES{{
    "Module",   "Expr",     "Assign",   "AugAssign", "AnnAssign", "If",      "For",       "While",
    "Break",    "Continue", "Pass",     "Import",    "ImportFrom", "Name",   "Constant",  "Call",
    "Attribute", "Subscript", "Slice",  "List",      "Tuple",     "Dict",    "Set",       "BinOp",
    "UnaryOp",  "BoolOp",   "Compare",  "IfExp",     "ListComp",  "SetComp", "DictComp",  "GeneratorExp",
    "JoinedStr", "FormattedValue", "Starred", "comprehension", "keyword", "alias", "Index", "Load",
    "Store",    "expr_context", "operator", "unaryop", "boolop",  "cmpop"}};

// Longest inline snippet that is read at all, in characters.
inline constexpr std::size_t MAX_INLINE_CODE = 2000;

// ---- The judgement ----------------------------------------------------------------------

// Whether a Python snippet is inert. Without `reads` (strict mode) it may only
// compute and print; with `reads` (read mode) it may also open files named by
// string literals for reading, and on a true answer their paths are appended
// to `reads` in walk order (repeats kept). On false `reads` is unchanged.
// Never throws; a snippet that does not parse is not inert.
bool py_inert(std::string_view code, std::vector<std::string>* reads = nullptr);

// The literal path of an open() call that only reads a file; absent otherwise.
// `call` is a Call node whose callee is the bare name open.
std::optional<std::string> py_open_path(const python_syntax::Node& call);

// Whether a dotted module name is plain (ASCII identifiers starting with a
// letter) and its first part is not a risky module (in any letter case).
bool py_plain_import(std::string_view name);

// ---- Readers of python -c stages ----------------------------------------------------------

// The files a read-only "python -c CODE" stage opens, as the snippet writes
// them; absent when the stage is not such a snippet or opens no file.
// `prog` is the program name as prog() gives it; `args` the words after it.
std::optional<std::vector<std::string>> py_inline_reads(std::string_view prog, const std::vector<std::string>& args);

// The project module files that a "python -c CODE" stage would load when the
// snippet only extends the module search path, imports the project's modules
// and calls them with literal arguments; absent otherwise or when a module is
// not found on disk. Reads the file system (existence tests only).
std::optional<std::vector<std::string>> py_project_modules(std::string_view prog, const std::vector<std::string>& args,
                                                           const Context& context);

}  // namespace quelt_local::resources
