/*
 * Checks, table by table, how a server's start command is taken apart. launcher_of() reduces the
 * command to a launcher word, package_arg() uses that word to find the package among the
 * arguments, and split_package() uses it to divide the package into a name and a kind of pin. The
 * launcher word decides which flags take a value and which version syntax applies, so the same
 * text can give different results. The tests need no files or environment.
 */
#include "quelt_local/inventory/launchers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace quelt_local::inventory;
using Words = std::vector<std::string>;

TEST(InventoryLaunchers, EveryExpressionCompiles) {
    // compile_now() forces each pattern to compile here, so a broken one is reported with its
    // text.
    for (const support::Regex* expression : launcher_expressions()) {
        EXPECT_NO_THROW(expression->compile_now()) << expression->pattern();
    }
}

TEST(InventoryLaunchers, LauncherWords) {
    // Folders, letter case and the endings .cmd and .exe are ignored, but .ps1 is not. A Python
    // version may have one dot: python3.12 is accepted, python3.12.1 is not. Unknown commands are
    // "binary", and an empty one is "other".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"npx", "npx"},           {"NPX.CMD", "npx"},          {"/usr/local/bin/npx", "npx"},
        {"node.exe", "node"},     {"docker", "docker"},        {"uvx", "uvx"},
        {"bunx", "bunx"},         {"pipx", "pipx"},            {"python", "python"},
        {"python3.exe", "python"}, {"python3.12", "python"},   {"python312", "python"},
        {"python3.12.1", "binary"}, {"pythonw", "binary"},     {"py", "binary"},
        {"uv", "binary"},         {"bun", "binary"},           {"npx.ps1", "binary"},
        {"python3.12.exe", "python"}, {"/opt/tools/", "binary"}, {"", "other"},
        {"./server", "binary"},   {"C:\\tools\\x", "binary"},
    };
    for (const auto& [command, launcher] : cases) EXPECT_EQ(launcher_of(command), launcher) << command;
}

TEST(InventoryLaunchers, FirstPositional) {
    // The result pairs the word with its index in the arguments; no word gives an empty value and
    // -1.
    EXPECT_EQ(first_positional(Words{"-y", "tool", "x"}), std::pair(std::optional<std::string>("tool"), 1));
    // `-e` is listed as taking a value, so "A" is skipped and the image is found at index 2. In
    // the next case the value is joined with `=`, so just one word is passed over.
    EXPECT_EQ(first_positional(Words{"-e", "A", "img"}, DOCKER_VALUE_FLAGS),
              std::pair(std::optional<std::string>("img"), 2));
    EXPECT_EQ(first_positional(Words{"--env=A", "img"}, DOCKER_VALUE_FLAGS),
              std::pair(std::optional<std::string>("img"), 1));
    // A flag at the end whose value is absent must not make the scan run past the list.
    EXPECT_EQ(first_positional(Words{"-e"}, DOCKER_VALUE_FLAGS), std::pair(std::optional<std::string>(), -1));
    EXPECT_EQ(first_positional(Words{}), std::pair(std::optional<std::string>(), -1));
    // Both a lone dash and a double dash are passed over like flags.
    EXPECT_EQ(first_positional(Words{"-", "--", "x"}), std::pair(std::optional<std::string>("x"), 2));
}

TEST(InventoryLaunchers, PackageArguments) {
    struct ArgumentCase {
        std::string launcher;
        Words args;
        std::optional<std::string> package;
    };
    // A package named by a flag wins over the first plain word: `-p a b` gives "a", and with two
    // such flags the last one counts. Docker needs `run` before an image is looked for. A package
    // flag without its value gives nothing.
    const std::vector<ArgumentCase> cases = {
        {"docker", {"run", "-i", "--rm", "-e", "TOKEN", "img:1.0"}, "img:1.0"},
        {"docker", {"pull", "img"}, std::nullopt},
        {"docker", {"run", "-i"}, std::nullopt},
        {"docker", {"run", "--cap-add", "NET_ADMIN", "img"}, "NET_ADMIN"},
        {"npx", {"-y", "@scope/tool"}, "@scope/tool"},
        {"npx", {"-p", "a", "b"}, "a"},
        {"npx", {"--package", "a", "-p", "b"}, "b"},
        {"npx", {"-c", "cmd", "tool"}, "tool"},
        {"npx", {"-y", "--package=a", "tool"}, "tool"},
        {"npx", {"-p"}, std::nullopt},
        {"bunx", {"--package", "a", "b"}, "a"},
        {"pipx", {"run", "--spec", "pkg==1.0", "tool"}, "pkg==1.0"},
        {"pipx", {"run", "--python", "3.11", "tool"}, "tool"},
        {"pipx", {"install", "tool"}, "install"},
        {"uvx", {"--from", "pkg==1.0", "tool"}, "pkg==1.0"},
        {"uvx", {"--python", "3.12", "tool"}, "tool"},
        {"uvx", {"--from"}, std::nullopt},
        {"node", {"--inspect", "srv.js"}, "srv.js"},
    };
    for (const ArgumentCase& test : cases) {
        EXPECT_EQ(package_arg(test.launcher, test.args), test.package)
            << test.launcher << " " << ::testing::PrintToString(test.args);
    }
}

TEST(InventoryLaunchers, PackagesAndPins) {
    // `pin` tells how firmly the version is fixed: none, latest, range or exact.
    struct PinCase {
        std::string launcher;
        std::string spec;
        std::string name;
        std::string pin;
    };
    // For images, a colon before a slash is a port, so registry:5000/img has no tag, and a digest
    // is cut first, leaving the tag in the name. For requirements, == and === are exact and other
    // comparisons are ranges. For packages, a leading @ belongs to the scope and an exact pin
    // needs three version parts: 1.2.3 is exact, 1.2 a range. "LATEST" shows the launcher's part:
    // exact for uvx, a range for npx.
    const std::vector<PinCase> cases = {
        // Image references.
        {"docker", "img", "img", "none"},
        {"docker", "img:1.0", "img", "exact"},
        {"docker", "org/img:latest", "org/img", "latest"},
        {"docker", "org/img:1.2", "org/img", "exact"},
        {"docker", "img@sha256:abc", "img", "exact"},
        {"docker", "img:1.0@sha256:abc", "img:1.0", "exact"},
        {"docker", "registry:5000/img", "registry:5000/img", "none"},
        {"docker", "img:", "img", "exact"},
        {"docker", "img@", "img", "none"},
        {"docker", "img:LATEST", "img", "exact"},
        // Requirements.
        {"uvx", "tool", "tool", "none"},
        {"uvx", "tool==1.0", "tool", "exact"},
        {"pipx", "tool == 1.0", "tool", "exact"},
        {"uvx", "tool===1.0", "tool", "exact"},
        {"uvx", "tool>=1", "tool", "range"},
        {"uvx", "tool~=1.0", "tool", "range"},
        {"uvx", "tool!=1.0", "tool", "range"},
        {"python", "tool<2", "tool", "range"},
        {"uvx", "tool@latest", "tool", "latest"},
        {"uvx", "tool@LATEST", "tool", "exact"},
        {"uvx", "tool@1.2.3", "tool", "exact"},
        {"uvx", "tool[cli]>=1", "tool[cli]", "range"},
        {"uvx", "tool; python_version>'3'", "tool", "none"},
        {"uvx", "git+https://example.com/tool.git", "git", "none"},
        {"uvx", "", "", "none"},
        {"uvx", " tool", " tool", "none"},
        // Package@version.
        {"npx", "@scope/tool", "@scope/tool", "none"},
        {"npx", "@scope/tool@1.2.3", "@scope/tool", "exact"},
        {"npx", "tool@", "tool", "none"},
        {"npx", "tool@^1.2.0", "tool", "range"},
        {"npx", "tool@latest", "tool", "latest"},
        {"bunx", "tool@next", "tool", "latest"},
        {"npx", "tool@*", "tool", "latest"},
        {"npx", "tool@x", "tool", "latest"},
        {"npx", "tool@LATEST", "tool", "range"},
        {"npx", "tool@v1.2.3", "tool", "exact"},
        {"npx", "tool@1.2.3-beta.1", "tool", "exact"},
        {"npx", "tool@1.2.3+build.7", "tool", "exact"},
        {"npx", "tool@1.2.3-rc.1+build.7", "tool", "range"},
        {"npx", "tool@~1.2.3", "tool", "range"},
        {"npx", "tool@1.2", "tool", "range"},
        {"npx", "tool@1.x", "tool", "range"},
        {"node", "tool@>=1", "tool", "range"},
    };
    for (const PinCase& test : cases) {
        // Name and pin are compared together, so a wrong cut shows up even when the pin is right.
        EXPECT_EQ(split_package(test.launcher, test.spec), std::pair(test.name, test.pin))
            << test.launcher << " " << test.spec;
    }
}

}  // namespace
