#pragma once
// Tables of a command's forms through the built binary: the plain form is not
// allowed, and each equivalent form gets the plain form's decision.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace e2e_forms {

struct Forms {
    std::string plain;
    std::vector<std::string> equivalents;
};

// Checks each row of `table` with `decision`, the decision the hook gives a Bash call of a command.
inline void expect_same_decisions(const std::vector<Forms>& table,
                                  const std::function<std::string(const std::string&)>& decision) {
    for (const Forms& row : table) {
        const std::string plain = decision(row.plain);
        EXPECT_NE(plain, "allow") << row.plain;
        for (const std::string& equivalent : row.equivalents) {
            EXPECT_EQ(decision(equivalent), plain) << equivalent << "\n(plain: " << row.plain << ")";
        }
    }
}

}  // namespace e2e_forms
