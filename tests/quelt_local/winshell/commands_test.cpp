#include "quelt_local/winshell/commands.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "quelt_local/winshell/parse.h"
#include "reading_fixture.h"

namespace quelt_local::winshell {
namespace {

using namespace testing;

TEST(WinshellCommands, TablesHoldTogether) {
    EXPECT_EQ(handler_rows().size(), 140u);
    for (const HandlerRow& row : handler_rows()) {
        EXPECT_EQ(find_handler(row.name), &row) << row.name;
        EXPECT_NE(row.handler, nullptr) << row.name;
    }
    EXPECT_EQ(find_handler("git"), nullptr);
    EXPECT_EQ(find_handler(""), nullptr);

    std::size_t without_handler = 0;
    for (const AliasRow& row : ALIASES) {
        EXPECT_EQ(find_alias(row.name), &row) << row.name;
        if (row.target.empty()) {
            ++without_handler;
        } else {
            EXPECT_NE(find_handler(row.target), nullptr) << row.name << " -> " << row.target;
        }
    }
    EXPECT_EQ(without_handler, 4u);
    for (const std::string_view word : HARMLESS_WORDS) {
        EXPECT_EQ(find_alias(word), nullptr) << word;
        EXPECT_EQ(find_handler(word), nullptr) << word;
    }
}

TEST(WinshellCommands, HandlerChoice) {
    const struct {
        const char* prog;
        std::vector<std::string> args;
        bool piped;
        const char* row;  // nullptr: no handler
    } cases[] = {
        // The alias target's handler, whatever the name as written.
        {"del", {"a.txt"}, false, "remove-item"},
        {"iwr", {"https://x"}, false, "invoke-webrequest"},
        {"export-pfxcertificate", {}, false, "export-cert"},
        {"robocopy", {"a", "b"}, false, "robocopy"},
        // A name without an alias row is found under itself.
        {"schtasks", {"/run"}, false, "schtasks"},
        // An alias row without a handler.
        {"get-clipboard", {}, false, nullptr},
        {"git", {"status"}, false, nullptr},
        // sc: the service program only with a service subcommand.
        {"sc", {"query", "wuauserv"}, false, "sc"},
        {"sc", {"STOP", "spooler"}, false, "sc"},
        {"sc", {"notes.txt", "hello"}, false, "set-content"},
        {"sc", {}, false, "set-content"},
        // find: cmd.exe's program only with one of its switches.
        {"find", {"/I", "todo", "notes.txt"}, false, "findstr"},
        {"find", {".", "-name", "*.log"}, false, nullptr},
        // A removal with nothing to remove.
        {"del", {}, false, nullptr},
        {"rm", {}, true, "remove-item"},
        {"remove-item", {}, false, "remove-item"},
    };
    for (const auto& test : cases) {
        const HandlerRow* row = choose_handler(test.prog, test.args, test.piped);
        if (!test.row) {
            EXPECT_EQ(row, nullptr) << test.prog;
        } else {
            ASSERT_NE(row, nullptr) << test.prog;
            EXPECT_EQ(row->name, test.row) << test.prog;
        }
    }
}

}  // namespace
}  // namespace quelt_local::winshell
