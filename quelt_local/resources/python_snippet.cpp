/*
 * Judges Python snippets by their syntax tree without running them. py_inert tests every node
 * against allow lists and can gather the literal files a snippet opens; py_inline_reads applies it
 * to a `python -c` stage. py_project_modules takes the same kind of stage and follows its
 * top-level statements to the local files its imports load. They refuse at the first thing they do
 * not recognise, and get their trees through parsed(), so that asking in turn about one short
 * snippet parses it once per thread.
 */
#include "quelt_local/resources/python_snippet.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <unordered_set>

#include "quelt_local/resources/pathnorm.h"
#include "quelt_local/resources/python_syntax.h"
#include "support/text.h"

namespace quelt_local::resources {

namespace {

using python_syntax::Kind;
using python_syntax::Node;

constexpr std::string_view READ_MODE_EXTRA_NODES[] = {"With", "withitem"};

// A kind passes by its own name or by its family's, so one family entry in PY_NODES admits a whole
// group. With-statements depend on read mode unless PY_NODES lists them.
bool allowed_kind(Kind kind, bool read_mode) {
    std::string_view name = python_syntax::kind_name(kind);
    if (PY_NODES.contains(name)) return true;
    python_syntax::Family family = python_syntax::family_of(kind);
    if (family != python_syntax::Family::none && PY_NODES.contains(python_syntax::family_name(family))) return true;
    return read_mode && std::find(std::begin(READ_MODE_EXTRA_NODES), std::end(READ_MODE_EXTRA_NODES), name) !=
                            std::end(READ_MODE_EXTRA_NODES);
}

const PyReadModule* read_module(std::string_view name) {
    for (const PyReadModule& entry : PY_READ_MODULES) {
        if (entry.module == name) return &entry;
    }
    return nullptr;
}

bool is_name(const Node* node, std::string_view id) {
    if (!node || node->kind != Kind::Name) return false;
    const std::string* text = node->identifier("id");
    return text && *text == id;
}

// The text of a string literal node.
std::optional<std::string> lit(const Node* node) {
    if (!node) return std::nullopt;
    const python_syntax::Constant* constant = node->constant();
    if (!constant || !constant->is_text()) return std::nullopt;
    return constant->value;
}

// The dotted text of an attribute chain that ends in a bare name.
std::optional<std::string> chain(const Node* node) {
    // Attributes nest from the right, so the parts are gathered last first and joined in reverse:
    // `sys.path.append` is met as append, path, sys. A base that is a call or a literal, as in
    // `f().x`, has no dotted text.
    std::vector<std::string_view> parts;
    while (node && node->kind == Kind::Attribute) {
        parts.push_back(*node->identifier("attr"));
        node = node->child("value");
    }
    if (!node || node->kind != Kind::Name) return std::nullopt;
    parts.push_back(*node->identifier("id"));
    std::string out;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        if (!out.empty()) out += '.';
        out += *it;
    }
    return out;
}

using support::starts_with;

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

// Gives the path only if the call can be seen to read one literal file. A computed mode, a third
// positional argument or a `**options` unpacking could hide something else, so each makes the
// answer absent.
std::optional<std::string> py_open_path(const Node& call) {
    const auto& args = call.children("args");
    if (args.empty() || args.size() > 2) return std::nullopt;
    std::optional<std::string> path = lit(args[0]);
    // The length 3 is given because the set begins with NUL, which would otherwise end the
    // literal. Python's open() takes `~` and `$HOME` as plain characters while abspath reads them
    // as the home folder, so the two could disagree about the file.
    if (!path || path->empty() || path->find_first_of(std::string_view("\0$`", 3)) != std::string::npos ||
        path->front() == '~') {
        return std::nullopt;
    }
    std::optional<std::string> mode;
    if (args.size() == 2) {
        mode = lit(args[1]);
        if (!mode) return std::nullopt;
    }
    for (const Node* keyword : call.children("keywords")) {
        const std::string* name = keyword->identifier("arg");
        if (!name) return std::nullopt;
        std::optional<std::string> value = lit(keyword->child("value"));
        if (!value) return std::nullopt;
        if (*name != "mode" && *name != "encoding" && *name != "errors") return std::nullopt;
        if (*name == "mode") {
            if (mode) return std::nullopt;
            mode = value;
        }
    }
    if (mode && !PY_READ_MODES.contains(*mode)) return std::nullopt;
    return path;
}

// Accepts dotted names made of ASCII letters, digits and underscores, each part beginning with a
// letter; `a..b` fails on its empty part and `_x` on its first character. The risky list is
// matched on the top part only, so a listed package rules out its submodules too.
bool py_plain_import(std::string_view name) {
    std::vector<std::string> parts = support::split(name, ".");
    for (const std::string& part : parts) {
        if (part.empty() || !is_ascii_letter(part[0])) return false;
        for (char c : part) {
            if (!is_ascii_letter(c) && !(c >= '0' && c <= '9') && c != '_') return false;
        }
    }
    const std::string& first = parts.front();
    return !PY_RISKY_IMPORTS.contains(first) && !PY_RISKY_IMPORTS.contains(support::ascii_lower(first));
}

namespace {

// The tree of a snippet. The readers of one stage ask about the same snippet
// several times (is it trivial, which files does it read, which project
// modules does it load), so the last short snippet's tree is kept.
std::shared_ptr<const python_syntax::Tree> parsed(std::string_view code) {
    constexpr std::size_t LONGEST_KEPT = 4096;
    // The flag is separate from the tree because a null tree is a valid entry, the memory of a
    // failed parse; without it a first empty snippet would match the empty kept_code and be
    // answered unparsed. Being thread-local, the three need no lock, and they must be changed
    // together.
    thread_local bool kept = false;
    thread_local std::string kept_code;
    thread_local std::shared_ptr<const python_syntax::Tree> kept_tree;
    if (kept && kept_code == code) return kept_tree;
    std::optional<python_syntax::Tree> tree = python_syntax::parse(code);
    // Shared ownership keeps a caller's nodes alive when a later snippet replaces the kept tree.
    std::shared_ptr<const python_syntax::Tree> result;
    if (tree) result = std::make_shared<const python_syntax::Tree>(std::move(*tree));
    if (code.size() <= LONGEST_KEPT) {
        kept = true;
        kept_code = code;
        kept_tree = result;
    }
    return result;
}

}  // namespace

// With `reads` null, open() gets no special treatment; with a list, open() of literal paths in a
// read mode is accepted and the paths are reported. The passes find the names assigned, readable
// and bound by imports, then the version look-ups, and last give a verdict on every node. The
// earlier ones only refuse or prepare, so the last pass must stay complete.
bool py_inert(std::string_view code, std::vector<std::string>* reads) {
    const bool read_mode = reads != nullptr;
    const std::shared_ptr<const python_syntax::Tree> tree = parsed(code);
    if (!tree) return false;
    const std::vector<const Node*> nodes = python_syntax::walk(tree->root());

    // Names the snippet assigns anywhere.
    std::set<std::string, std::less<>> local;
    // Scope and order are ignored: loop variables, comprehension targets and the `as` names of a
    // with-statement count for the whole snippet.
    for (const Node* node : nodes) {
        if (node->kind == Kind::Name && node->child("ctx") && node->child("ctx")->kind == Kind::Store) {
            local.insert(*node->identifier("id"));
        }
    }
    auto is_local = [&](std::string_view name) { return local.find(name) != local.end(); };

    // Readable names, and in read mode the literal files of accepted open() calls.
    std::set<std::string, std::less<>> names(PY_NAMES.begin(), PY_NAMES.end());
    // Holds the exact `open` nodes that were called with an accepted path. In read mode the last
    // pass lets no other `open` through, so `f = open` or `map(open, names)` is refused.
    std::unordered_set<const Node*> open_names;
    std::set<std::string, std::less<>> from_ok;
    std::vector<std::string> found;
    if (read_mode) {
        for (const PyReadModule& entry : PY_READ_MODULES) names.insert(std::string(entry.module));
        names.insert("open");
        for (const Node* node : nodes) {
            if (node->kind == Kind::Import) {
                for (const Node* alias : node->children("names")) {
                    const std::string* asname = alias->identifier("asname");
                    if (asname && *asname == "open") return false;
                }
            } else if (node->kind == Kind::ImportFrom) {
                const std::string* module = node->identifier("module");
                const PyReadModule* entry = module ? read_module(*module) : nullptr;
                for (const Node* alias : node->children("names")) {
                    // Renaming is refused for every from-import in read mode, since names are
                    // judged by their original spelling. A name that the module's entry does not
                    // list is not refused here; it just does not become readable.
                    if (alias->identifier("asname")) return false;
                    const std::string& name = *alias->identifier("name");
                    if (entry && contains(entry->attributes, name)) from_ok.insert(name);
                }
            } else if (node->kind == Kind::Call && is_name(node->child("func"), "open")) {
                std::optional<std::string> path = py_open_path(*node);
                if (!path) return false;
                open_names.insert(node->child("func"));
                found.push_back(std::move(*path));
            } else if (node->kind == Kind::withitem) {
                const Node* context = node->child("context_expr");
                // Entering and leaving another kind of context manager could run code of its own.
                if (!context || context->kind != Kind::Call || !is_name(context->child("func"), "open")) return false;
            }
        }
        names.insert(from_ok.begin(), from_ok.end());
    }

    // No readable name may be assigned (True, None and False cannot be).
    for (const std::string& name : local) {
        if (name == "__builtins__") return false;
        if (name != "True" && name != "None" && name != "False" && names.count(name)) return false;
    }

    // Top names bound by imports, for the version lookups.
    std::set<std::string, std::less<>> imported;
    for (const Node* node : nodes) {
        if (node->kind == Kind::Import) {
            for (const Node* alias : node->children("names")) {
                const std::string& name = *alias->identifier("name");
                if (!py_plain_import(name)) continue;
                const std::string* asname = alias->identifier("asname");
                // `import a.b` binds `a`, while `import a.b as c` binds `c`.
                imported.insert(asname ? *asname : name.substr(0, name.find('.')));
            }
        } else if (node->kind == Kind::ImportFrom) {
            for (const Node* alias : node->children("names")) {
                const std::string* asname = alias->identifier("asname");
                imported.insert(asname ? *asname : *alias->identifier("name"));
            }
        }
    }
    for (std::string_view module : PY_IMPORTS) imported.erase(std::string(module));

    // module.__version__ of a plainly imported module.
    std::unordered_set<const Node*> version_attrs, version_names;
    // For `import pkg` and `pkg.__version__` both the attribute and its base are exempted, since
    // the last pass would refuse the first for its underscore and the second unless it is a
    // readable name. `pkg.sub.__version__` gets no exemption, because its base is not a bare name.
    for (const Node* node : nodes) {
        if (node->kind != Kind::Attribute || *node->identifier("attr") != "__version__") continue;
        const Node* value = node->child("value");
        if (!value || value->kind != Kind::Name) continue;
        const std::string& id = *value->identifier("id");
        if (imported.count(id) && !is_local(id)) {
            version_attrs.insert(node);
            version_names.insert(value);
        }
    }

    for (const Node* node : nodes) {
        if (!allowed_kind(node->kind, read_mode)) return false;
        switch (node->kind) {
            case Kind::Import:
                for (const Node* alias : node->children("names")) {
                    const std::string& name = *alias->identifier("name");
                    bool plain_module = PY_IMPORTS.contains(name) && !alias->identifier("asname");
                    if (!plain_module && !py_plain_import(name)) return false;
                }
                break;
            case Kind::ImportFrom: {
                const std::string* module = node->identifier("module");
                // A level above zero is a relative import, whose meaning depends on the
                // surrounding package.
                if (node->integer("level") != 0 || !module || !py_plain_import(*module)) return false;
                for (const Node* alias : node->children("names")) {
                    const std::string& name = *alias->identifier("name");
                    if (name == "*" || starts_with(name, "_")) return false;
                }
                break;
            }
            case Kind::Name: {
                if (version_names.count(node)) break;
                const std::string& id = *node->identifier("id");
                if (read_mode && !is_local("open") && id == "open") {
                    if (!open_names.count(node)) return false;
                    break;
                }
                // Refused even when the snippet assigned the name itself; one leading underscore
                // is allowed for a local name.
                if (starts_with(id, "__")) return false;
                if (!names.count(id) && !is_local(id)) return false;
                break;
            }
            case Kind::Attribute: {
                if (version_attrs.count(node)) break;
                const std::string& attr = *node->identifier("attr");
                // One underscore is enough to refuse an attribute, stricter than for names. This
                // keeps out `__class__` and the like, which lead from a plain value to the
                // interpreter's internals.
                if (starts_with(attr, "_")) return false;
                // Absent for a method on a literal or a call result, such as `','.join`; those go
                // on to the method lists at the end.
                std::optional<std::string> dotted = chain(node);
                std::string root = dotted ? dotted->substr(0, dotted->find('.')) : std::string();
                if (dotted && (root == "json" || root == "sys" || root == "math") && !is_local(root)) {
                    if (root == "math") break;
                    if (PY_MODULE_ATTRS.contains(*dotted)) break;
                    bool method_of_listed = false;
                    // Accepts a method on a listed attribute. If `sys.version` is listed,
                    // `sys.version.split` continues with a dot at index 11 and qualifies, while
                    // `sys.version_info` has an underscore there and does not. The method's own
                    // name must then be in PY_METHODS.
                    for (std::string_view entry : PY_MODULE_ATTRS) {
                        if (starts_with(*dotted, entry) && dotted->size() > entry.size() &&
                            (*dotted)[entry.size()] == '.') {
                            method_of_listed = true;
                            break;
                        }
                    }
                    if (method_of_listed && PY_METHODS.contains(attr)) break;
                    return false;
                }
                const PyReadModule* entry = dotted && read_mode ? read_module(root) : nullptr;
                if (entry && !is_local(root)) {
                    // Exactly one dot means the attribute hangs directly on the module: `mod.name`
                    // may pass, `mod.name.other` may not.
                    if (std::count(dotted->begin(), dotted->end(), '.') != 1 || !contains(entry->attributes, attr)) {
                        return false;
                    }
                    break;
                }
                // The receiver's type is not known here, so the method's name alone decides.
                if (PY_METHODS.contains(attr) || (read_mode && PY_READ_METHODS.contains(attr))) break;
                return false;
            }
            default:
                break;
        }
    }
    // Appended only once every node has passed, so a refused snippet leaves the caller's list as
    // it was.
    if (read_mode) reads->insert(reads->end(), found.begin(), found.end());
    return true;
}

// ---- Readers of python -c stages ----------------------------------------------------------

namespace {

// The single inline code of a python -c stage, checked for size and NUL;
// absent when there is not exactly one.
std::optional<std::string> single_code(const std::vector<std::string>& args) {
    std::vector<std::string> candidates;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // A trailing `-c` adds an empty text, which the check below refuses, and a second `-c`
        // anywhere makes the count wrong. The size limit counts code points, not bytes.
        if (args[i] == "-c") candidates.push_back(i + 1 < args.size() ? args[i + 1] : std::string());
    }
    if (candidates.size() != 1) return std::nullopt;
    const std::string& code = candidates.front();
    if (code.empty() || code.find('\0') != std::string::npos ||
        support::code_point_length(code) > MAX_INLINE_CODE) {
        return std::nullopt;
    }
    return code;
}

// What the statements so far have made available: `names` holds what imports bound and may be
// called, `assigned` holds variables with call results, which may be passed on but not called.
struct ProjectState {
    std::set<std::string, std::less<>> names;
    std::set<std::string, std::less<>> assigned;
};

bool call_ok(const Node* node, const ProjectState& state);

bool constant_ok(const Node* node) {
    const python_syntax::Constant* constant = node ? node->constant() : nullptr;
    if (!constant) return false;
    using Type = python_syntax::Constant::Type;
    return constant->type == Type::text || constant->type == Type::integer || constant->type == Type::floating ||
           constant->type == Type::boolean || constant->type == Type::none;
}

// Accepts literals, negated literals, earlier results and nested calls, for which it and call_ok
// recurse into each other. Lists, arithmetic and bare imported names are refused.
bool arg_ok(const Node* node, const ProjectState& state) {
    if (!node) return false;
    if (constant_ok(node)) return true;
    if (node->kind == Kind::UnaryOp && node->child("op") && node->child("op")->kind == Kind::USub &&
        constant_ok(node->child("operand"))) {
        return true;
    }
    if (node->kind == Kind::Name && state.assigned.count(*node->identifier("id"))) return true;
    return call_ok(node, state);
}

// Accepts print or something reached from an imported name, with plain arguments. `pkg.mod.run(1)`
// peels off run and mod and ends at `pkg`, which must be in names; `pkg.make().run()` meets a call
// on the way and fails.
bool call_ok(const Node* node, const ProjectState& state) {
    if (!node || node->kind != Kind::Call) return false;
    for (const Node* arg : node->children("args")) {
        if (arg->kind == Kind::Starred) return false;
    }
    for (const Node* keyword : node->children("keywords")) {
        if (!keyword->identifier("arg") || !arg_ok(keyword->child("value"), state)) return false;
    }
    for (const Node* arg : node->children("args")) {
        if (!arg_ok(arg, state)) return false;
    }
    const Node* function = node->child("func");
    if (function && function->kind == Kind::Name) {
        const std::string& id = *function->identifier("id");
        return id == "print" || state.names.count(id);
    }
    while (function && function->kind == Kind::Attribute) {
        if (starts_with(*function->identifier("attr"), "__")) return false;
        function = function->child("value");
    }
    return function && function->kind == Kind::Name && state.names.count(*function->identifier("id"));
}

// The error_code overload turns a path that cannot be examined into false instead of an exception.
bool is_file(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

bool is_folder(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

// The search-path folder of `sys.path.insert(0, 'dir')` or
// `sys.path.append('dir')` after `import sys`: the folder, absent when the
// call is not a search-path call, or refused (a search-path call of the
// wrong shape) through `refused`.
std::optional<std::string> search_path_call(const Node* call, bool sys_imported, bool& refused) {
    refused = false;
    const Node* function = call->child("func");
    if (!sys_imported || !function || function->kind != Kind::Attribute) return std::nullopt;
    const std::string& method = *function->identifier("attr");
    if (method != "insert" && method != "append") return std::nullopt;
    const Node* path = function->child("value");
    if (!path || path->kind != Kind::Attribute || *path->identifier("attr") != "path" ||
        !is_name(path->child("value"), "sys")) {
        return std::nullopt;
    }
    // From here the call is known to touch sys.path, so each early return below reports it as
    // refused; only a complete pass clears the flag again.
    refused = true;
    const auto& args = call->children("args");
    if (args.size() != (method == "insert" ? 2u : 1u) || !call->children("keywords").empty()) return std::nullopt;
    std::optional<std::string> folder = lit(args.back());
    if (!folder || folder->empty() || folder->find('$') != std::string::npos || folder->front() == '~') {
        return std::nullopt;
    }
    if (method == "insert") {
        const python_syntax::Constant* first = args.front()->constant();
        if (!first || !first->zero) return std::nullopt;
    }
    refused = false;
    return folder;
}

}  // namespace

// A list that is returned is never empty: a snippet that is inert but opens nothing gives absent
// too.
std::optional<std::vector<std::string>> py_inline_reads(std::string_view prog, const std::vector<std::string>& args) {
    if (!starts_with(prog, "python")) return std::nullopt;
    for (const std::string& word : args) {
        // Code glued to the option, as in `-cprint(1)`, is refused because single_code only knows
        // `-c` as a word of its own.
        if (word != "-c" && starts_with(word, "-c")) return std::nullopt;
    }
    std::optional<std::string> code = single_code(args);
    if (!code) return std::nullopt;
    std::vector<std::string> paths;
    if (!py_inert(*code, &paths) || paths.empty()) return std::nullopt;
    return paths;
}

// Reads the statements in order into search folders and wanted modules, then looks each module up
// on disk. A statement, command word or module that it cannot account for makes the whole answer
// absent.
std::optional<std::vector<std::string>> py_project_modules(std::string_view prog, const std::vector<std::string>& args,
                                                           const Context& context) {
    if (!starts_with(prog, "python")) return std::nullopt;
    std::optional<std::string> code = single_code(args);
    if (!code) return std::nullopt;
    bool isolated = false;
    for (const std::string& word : args) {
        if (word != "-c" && word != *code && !tables::PY_PLAIN_FLAGS.contains(word)) return std::nullopt;
        if (word == "-I") isolated = true;
    }
    const std::shared_ptr<const python_syntax::Tree> tree = parsed(*code);
    if (!tree) return std::nullopt;

    ProjectState state;
    bool sys_imported = false;
    std::vector<std::string> search, wanted;
    for (const Node* statement : tree->root()->children("body")) {
        switch (statement->kind) {
            case Kind::Import:
                for (const Node* alias : statement->children("names")) {
                    if (alias->identifier("asname")) return std::nullopt;
                    const std::string& name = *alias->identifier("name");
                    // sys is neither looked up on disk nor added to names, so `sys.exit()` is
                    // refused by call_ok and only search-path calls can use it.
                    if (name == "sys") {
                        sys_imported = true;
                    } else {
                        wanted.push_back(name);
                        state.names.insert(name.substr(0, name.find('.')));
                    }
                }
                break;
            case Kind::ImportFrom: {
                const std::string* module = statement->identifier("module");
                // `from sys import path` would let the search path be changed through a bare name.
                if (statement->integer("level") != 0 || !module || *module == "sys") return std::nullopt;
                for (const Node* alias : statement->children("names")) {
                    if (alias->identifier("asname") || *alias->identifier("name") == "*") return std::nullopt;
                }
                wanted.push_back(*module);
                for (const Node* alias : statement->children("names")) state.names.insert(*alias->identifier("name"));
                break;
            }
            case Kind::Assign: {
                const auto& targets = statement->children("targets");
                if (targets.size() != 1 || targets.front()->kind != Kind::Name ||
                    !call_ok(statement->child("value"), state)) {
                    return std::nullopt;
                }
                state.assigned.insert(*targets.front()->identifier("id"));
                break;
            }
            case Kind::Expr: {
                const Node* call = statement->child("value");
                if (!call || call->kind != Kind::Call) return std::nullopt;
                bool refused = false;
                // Tried before call_ok, which would refuse it because sys is not in names.
                if (std::optional<std::string> folder = search_path_call(call, sys_imported, refused)) {
                    search.push_back(std::move(*folder));
                    break;
                }
                if (refused || !call_ok(call, state)) return std::nullopt;
                break;
            }
            default:
                return std::nullopt;
        }
    }
    if (wanted.empty()) return std::nullopt;

    std::vector<std::string> folders;
    for (const std::string& folder : search) folders.push_back(abspath(folder, context));
    // Python puts the working folder on the search path of `-c` code, except under -I.
    if (!isolated) folders.push_back(context.cwd().empty() ? std::string(".") : context.cwd());

    std::vector<std::string> files;
    for (const std::string& dotted : wanted) {
        std::vector<std::string> parts = support::split(dotted, ".");
        const std::string* base = nullptr;
        // The first folder that holds the top part is used for the whole dotted name. A module
        // found in none of them, one of the standard library for instance, makes the whole answer
        // absent.
        for (const std::string& folder : folders) {
            std::filesystem::path root(folder);
            if (is_folder(root / parts[0]) || is_file(root / (parts[0] + ".py"))) {
                base = &folder;
                break;
            }
        }
        if (!base) return std::nullopt;
        std::filesystem::path current(*base);
        // For `pkg.util` under `/w`, the first turn takes `/w/pkg/__init__.py` if it exists and
        // passes over a folder without one; the second can take `/w/pkg/util.py`. A last part that
        // is only a folder without `__init__.py` gives no file, so the answer is absent.
        for (std::size_t i = 0; i < parts.size(); ++i) {
            current /= parts[i];
            bool last = i + 1 == parts.size();
            std::filesystem::path module = current;
            module += ".py";
            if (last && is_file(module)) {
                files.push_back(module.string());
            } else if (is_file(current / "__init__.py")) {
                files.push_back((current / "__init__.py").string());
            } else if (last || !is_folder(current)) {
                return std::nullopt;
            }
        }
    }
    // Modules of one package share its `__init__.py`, so repeats are dropped and the order of
    // first use is kept.
    std::vector<std::string> unique;
    for (std::string& file : files) {
        if (std::find(unique.begin(), unique.end(), file) == unique.end()) unique.push_back(std::move(file));
    }
    if (unique.empty()) return std::nullopt;
    return unique;
}

}  // namespace quelt_local::resources
