/*
 * Checks how untrusted bytes are made fit for display: control characters turn into blanks,
 * invalid UTF-8 into the replacement character, and tidy_line keeps tabs and line feeds where
 * single_line does not.
 */
#include "quelt_local/base/terminal.h"

#include <gtest/gtest.h>

namespace {

using quelt_local::terminal::single_line;
using quelt_local::terminal::tidy_line;

TEST(TerminalLine, ControlCharactersBecomeBlanks) {
    // The C1 literal is split in two because a hex escape takes in all hex digits that follow, and
    // would swallow the 31.
    struct Case {
        std::string text;
        std::string shown;
    } cases[] = {
        {"plain text", "plain text"},
        {"tab\tand\nline feed stay", "tab\tand\nline feed stay"},
        {"escape \x1b[2Jclear", "escape  [2Jclear"},
        {"carriage\rreturn", "carriage return"},
        {"bell\a and back\bspace", "bell  and back space"},
        {"C1 \xc2\x9b" "31m csi", "C1  31m csi"},
        {"line separator \xe2\x80\xa8 here", "line separator   here"},
        {"caf\xc3\xa9 stays", "caf\xc3\xa9 stays"},
        {"bad \xff byte", "bad \xef\xbf\xbd byte"},
        {"", ""},
    };
    for (const Case& each : cases) EXPECT_EQ(tidy_line(each.text), each.shown) << each.text;
}

TEST(TerminalLine, ASingleLineTakesNoBreakOrTabEither) {
    // Blanks are not merged: carriage return, line feed and tab give three.
    EXPECT_EQ(single_line("name\nStatus: OK\r\n\tx"), "name Status: OK   x");
    EXPECT_EQ(single_line("escape \x1b[2J, C1 \xc2\x9b, bad \xff"), "escape  [2J, C1  , bad \xef\xbf\xbd");
    EXPECT_EQ(single_line("caf\xc3\xa9"), "caf\xc3\xa9");
}

}  // namespace
