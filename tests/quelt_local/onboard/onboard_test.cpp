// The yes/no question at the terminal.
#include <gtest/gtest.h>

#include <cstdio>

#include "quelt_local/onboard/onboard.h"

namespace {

// Runs the question over two temporary files standing in for the terminal, and hands back the
// prompt text on request.
std::optional<bool> answer(const std::string& typed, bool default_answer, std::string* prompt = nullptr) {
    std::FILE* in = std::tmpfile();
    std::FILE* out = std::tmpfile();
    std::fwrite(typed.data(), 1, typed.size(), in);
    // The write left the position at the end, so without this the question would read nothing.
    std::rewind(in);
    std::optional<bool> result = quelt_local::onboard::ask_on(in, out, "Connect now?", default_answer);
    if (prompt) {
        std::rewind(out);
        char buffer[128] = {};
        prompt->assign(buffer, std::fread(buffer, 1, sizeof buffer, out));
    }
    std::fclose(in);
    std::fclose(out);
    return result;
}

TEST(TtyAsk, PromptsAndReadsTheAnswer) {
    std::string prompt;
    EXPECT_EQ(answer("\n", true, &prompt), true);
    EXPECT_EQ(prompt, "Connect now? [Y/n] ");
    EXPECT_EQ(answer("\n", false, &prompt), false);
    EXPECT_EQ(prompt, "Connect now? [y/N] ");
    // Blanks and letter case are ignored, and the last line may lack its newline.
    for (const char* yes : {"  \n", "y\n", "Y\n", "  YES  \n", "yes"}) EXPECT_EQ(answer(yes, true), true) << yes;
    for (const char* no : {"n\n", "nope\n", "yes please\n"}) EXPECT_EQ(answer(no, true), false) << no;
    // End of input is no answer at all, so the default does not apply.
    EXPECT_EQ(answer("", true), std::nullopt);
}

}  // namespace
