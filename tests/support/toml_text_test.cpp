#include "support/toml_text.h"

#include <gtest/gtest.h>

#include <string>

namespace support {
namespace {

TEST(TomlText, MovesTheCodePointsTheReaderCannotTestAndBringsThemBack) {
    // U+FAE6 and U+FEFE are the first and last moved; U+FAE5 and U+FEFF stay.
    const std::string text = "a = \"\xEF\xAB\xA6 \xEF\xBB\xBE \xEF\xAB\xA5 \xEF\xBB\xBF\"";
    const std::optional<TomlText> input = toml_input(text);
    ASSERT_TRUE(input.has_value());
    EXPECT_TRUE(input->shifted);
    EXPECT_EQ(input->text, "a = \"\xEE\x80\x80 \xEE\x90\x98 \xEF\xAB\xA5 \xEF\xBB\xBF\"");
    EXPECT_EQ(toml_restored(input->text), text);
}

TEST(TomlText, LeavesOtherTextsAlone) {
    for (const std::string text : {std::string("a = 1"), std::string("a = \"\xEE\x80\x80\""), std::string("\xEF\xBB"),
                                   std::string("\xFF\xEF\xBB\xBA")}) {
        const std::optional<TomlText> input = toml_input(text);
        ASSERT_TRUE(input.has_value()) << text;
        EXPECT_EQ(input->shifted, text.find("\xEF\xBB\xBA") != std::string::npos) << text;
    }
    // A private-use code point beside one that moves could not be told apart.
    EXPECT_FALSE(toml_input("\xEE\x80\x80 \xEF\xBB\xBA").has_value());
}

}  // namespace
}  // namespace support
