#include "support/toml_text.h"

#include <gtest/gtest.h>

#include <string>

namespace support {
namespace {

TEST(TomlText, MovesTheCodePointsTheReaderCannotTestAndBringsThemBack) {
    // The first and last of each stretch move; their neighbours and U+3000 stay.
    const std::string text =
        "a = \"\u00a1 \u0499 \u2c5e \u2fff \u3001 \u3057 \ufb26 \ufefe | \u00a0 \u049a \u3000 \ufeff \U0001F600\"";
    const std::optional<TomlText> input = toml_input(text);
    ASSERT_TRUE(input.has_value());
    EXPECT_TRUE(input->shifted);
    EXPECT_EQ(input->text.find("\u00a1"), std::string::npos);
    EXPECT_NE(input->text.find("\ue000 "), std::string::npos);
    EXPECT_NE(input->text.find("\u00a0 \u049a \u3000 \ufeff \U0001F600"), std::string::npos);
    EXPECT_EQ(toml_restored(input->text), text);
}

TEST(TomlText, LeavesOtherTextsAlone) {
    for (const std::string& text : {std::string("a = 1"), std::string("a = \"\xEE\x80\x80\""), std::string("\xD1"),
                                   std::string("\xFF\xC0\x80"), std::string("a = \"\u049a\"")}) {
        const std::optional<TomlText> input = toml_input(text);
        ASSERT_TRUE(input.has_value()) << text;
        EXPECT_FALSE(input->shifted) << text;
        EXPECT_EQ(input->text, text);
    }
    // Stray bytes beside a moved code point stay as they are.
    const std::optional<TomlText> mixed = toml_input("\xFF\u0448\xD1");
    ASSERT_TRUE(mixed.has_value());
    EXPECT_EQ(toml_restored(mixed->text), "\xFF\u0448\xD1");
    // A private-use code point beside one that moves could not be told apart.
    EXPECT_FALSE(toml_input("\xEE\x80\x80 \u0448").has_value());
}

}  // namespace
}  // namespace support
