#include "quelt_local/inventory/launchers.h"

#include <algorithm>

#include "support/text.h"

namespace quelt_local::inventory {

namespace {

// The launchers named by their own program word.
constexpr std::array<std::string_view, 6> LAUNCHER_WORDS = {"npx", "uvx", "bunx", "pipx", "docker", "node"};
// Version words that follow whatever is newest.
constexpr std::array<std::string_view, 4> FLOATING_TAGS = {"latest", "next", "*", "x"};

// python, python3, python312, python3.12 (matched whole).
constinit const support::Regex INTERPRETER{R"re(python(\d+(\.\d+)?)?)re"};
// A requirement: the name (with extras), an optional operator, the rest.
constinit const support::Regex REQUIREMENT{R"re(^([A-Za-z0-9._\[\]-]+)\s*(==|>=|<=|~=|!=|>|<|@)?\s*(.*)$)re"};
// An exact version number (matched whole).
constinit const support::Regex VERSION_NUMBER{R"re(v?\d+\.\d+\.\d+([-+][0-9A-Za-z.-]+)?)re"};

// Compares whole words, with case, so callers lower-case first where case must not matter.
template <std::size_t N>
bool listed(const std::array<std::string_view, N>& table, std::string_view word) {
    return std::find(table.begin(), table.end(), word) != table.end();
}

// The argument right after the first `option`, when one follows it.
std::optional<std::string> value_after(std::span<const std::string> args, std::string_view option) {
    const auto found = std::find(args.begin(), args.end(), option);
    if (found == args.end() || found + 1 == args.end()) return std::nullopt;
    return *(found + 1);
}

// Docker is not in this table, as package_arg passes its flags directly. For node, python and
// binary the result is empty: no option of theirs is taken to have a separate value.
std::span<const std::string_view> value_flags_of(std::string_view launcher) {
    const auto row = std::find_if(LAUNCHER_VALUE_FLAGS.begin(), LAUNCHER_VALUE_FLAGS.end(),
                                  [&](const LauncherFlags& entry) { return entry.launcher == launcher; });
    return row == LAUNCHER_VALUE_FLAGS.end() ? std::span<const std::string_view>() : row->flags;
}

// A digest after "@" fixes the image, whatever tag stands before it. The tag is looked for only
// after the last "/", so that a registry port is not mistaken for one: "localhost:5000/tool" gives
// "none", and "localhost:5000/tool:1.2" gives "localhost:5000/tool" and "exact".
std::pair<std::string, std::string> image_pin(std::string_view spec) {
    const std::size_t at = spec.find('@');
    const std::string_view name = at == std::string_view::npos ? spec : spec.substr(0, at);
    if (at != std::string_view::npos && at + 1 < spec.size()) return {std::string(name), "exact"};
    const std::size_t slash = name.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
    const std::size_t colon = last.find(':');
    if (colon == std::string_view::npos) return {std::string(name), "none"};
    const std::string_view tag = last.substr(colon + 1);
    const std::string_view bare = name.substr(0, name.size() - tag.size() - 1);
    return {std::string(bare), tag == "latest" ? "latest" : "exact"};
}

// Only "==" and an "@" with something other than "latest" are exact: "foo==1.2" is exact,
// "foo[cli]>=1.2" is a range of "foo[cli]", and a bare "foo" has no pin. Text that does not fit
// the expression is returned whole with "none".
std::pair<std::string, std::string> requirement_pin(std::string_view spec) {
    const std::optional<support::Match> match = REQUIREMENT.match(spec);
    if (!match) return {std::string(spec), "none"};
    std::string name(match->group(1));
    if (!match->matched(2)) return {std::move(name), "none"};
    const std::string_view operation = match->group(2);
    if (operation == "@") return {std::move(name), match->group(3) == "latest" ? "latest" : "exact"};
    return {std::move(name), operation == "==" ? "exact" : "range"};
}

std::pair<std::string, std::string> version_pin(std::string_view spec) {
    const std::size_t at = spec.rfind('@');
    if (at == std::string_view::npos || at == 0) return {std::string(spec), "none"};
    const std::string name(spec.substr(0, at));
    const std::string_view version = spec.substr(at + 1);
    if (version.empty()) return {name, "none"};
    if (listed(FLOATING_TAGS, version)) return {name, "latest"};
    return {name, VERSION_NUMBER.fullmatch(version) ? "exact" : "range"};
}

}  // namespace

std::string launcher_of(std::string_view command) {
#ifdef _WIN32
    std::string_view base = command;
    if (base.size() >= 2 && base[1] == ':') base.remove_prefix(2);
    if (const std::size_t separator = base.find_last_of("/\\"); separator != std::string_view::npos) {
        base = base.substr(separator + 1);
    }
    const bool has_separator = command.find_first_of("/\\") != std::string_view::npos;
#else
    std::string_view base = command;
    if (const std::size_t separator = base.rfind('/'); separator != std::string_view::npos) {
        base = base.substr(separator + 1);
    }
    const bool has_separator = command.find_first_of("/\\") != std::string_view::npos;
#endif
    // Lower-casing comes before the suffix and table tests, which heed case: "NPX.CMD" becomes
    // "npx".
    std::string name = support::lower(base);
    if (name.ends_with(".exe") || name.ends_with(".cmd")) name.resize(name.size() - 4);
    if (listed(LAUNCHER_WORDS, name)) return name;
    if (INTERPRETER.fullmatch(name)) return "python";
    // An empty base name after a separator, as in "/srv/tools/", still counts as a program; only
    // an empty name without one gives "other".
    return has_separator || !name.empty() ? "binary" : "other";
}

// For docker's "-e", "A=1", "img" the first is a value flag, the second is skipped, and the result
// is "img" with index 2. The joined form "--env=A=1" equals no flag, so it takes nothing after it.
// The index counts within the span passed in.
std::pair<std::optional<std::string>, int> first_positional(std::span<const std::string> args,
                                                            std::span<const std::string_view> value_flags) {
    bool skip = false;
    for (std::size_t index = 0; index < args.size(); ++index) {
        const std::string& argument = args[index];
        if (skip) {
            skip = false;
            continue;
        }
        if (argument.starts_with("-")) {
            skip = std::find(value_flags.begin(), value_flags.end(), argument) != value_flags.end();
            continue;
        }
        return {argument, static_cast<int>(index)};
    }
    return {std::nullopt, -1};
}

std::optional<std::string> package_arg(std::string_view launcher, std::span<const std::string> args) {
    if (launcher == "docker") {
        const auto run = std::find(args.begin(), args.end(), "run");
        // Without "run" no image is started, so other subcommands give no package.
        if (run == args.end()) return std::nullopt;
        return first_positional(args.subspan(static_cast<std::size_t>(run - args.begin()) + 1), DOCKER_VALUE_FLAGS)
            .first;
    }
    if (launcher == "pipx") {
        if (const auto run = std::find(args.begin(), args.end(), "run"); run != args.end()) {
            // "run" has to go first, or it would itself be taken as the first positional argument.
            args = args.subspan(static_cast<std::size_t>(run - args.begin()) + 1);
        }
        if (std::optional<std::string> spec = value_after(args, "--spec")) return spec;
    } else if (launcher == "npx" || launcher == "bunx") {
        // The option wins over the positional argument, which then names a command inside the
        // package: "npx -p pkg tool" gives "pkg".
        if (std::optional<std::string> spec = value_after(args, "-p")) return spec;
        if (std::optional<std::string> spec = value_after(args, "--package")) return spec;
    } else if (launcher == "uvx") {
        // Here "-p" takes a value but names no package: "uvx -p 3.12 tool" gives "tool".
        if (std::optional<std::string> spec = value_after(args, "--from")) return spec;
    }
    // With no value flags, "python -m server" gives "server": "-m" is passed over as an option.
    return first_positional(args, value_flags_of(launcher)).first;
}

std::pair<std::string, std::string> split_package(std::string_view launcher, std::string_view spec) {
    if (launcher == "docker") return image_pin(spec);
    if (launcher == "uvx" || launcher == "pipx" || launcher == "python") return requirement_pin(spec);
    return version_pin(spec);
}

// The pointers stay valid for the whole run, as the expressions are static. A new expression must
// be added here to be covered by the test.
std::vector<const support::Regex*> launcher_expressions() { return {&INTERPRETER, &REQUIREMENT, &VERSION_NUMBER}; }

}  // namespace quelt_local::inventory
