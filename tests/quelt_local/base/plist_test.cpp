#include "quelt_local/base/plist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using quelt_local::plist::string_at;

// A binary property list of one dictionary {key: value}.
std::string one_entry_plist(const std::string& key, const std::string& value) {
    std::string body = "bplist00";
    std::vector<std::size_t> offsets;
    offsets.push_back(body.size());
    body += static_cast<char>(0xd1);
    body += static_cast<char>(1);
    body += static_cast<char>(2);
    for (const std::string& text : {key, value}) {
        offsets.push_back(body.size());
        body += static_cast<char>(0x5f);  // ASCII string, length follows as an integer object
        body += static_cast<char>(0x10);
        body += static_cast<char>(text.size());
        body += text;
    }
    std::size_t table = body.size();
    for (std::size_t offset : offsets) body += static_cast<char>(offset);
    std::string trailer(32, '\0');
    trailer[6] = 1;
    trailer[7] = 1;
    trailer[15] = static_cast<char>(offsets.size());
    trailer[31] = static_cast<char>(table);
    return body + trailer;
}

TEST(Plist, ReadsAStringOfEitherForm) {
    EXPECT_EQ(string_at(one_entry_plist("CFBundleShortVersionString", "1.7.2"), {"CFBundleShortVersionString"}),
              "1.7.2");
    EXPECT_EQ(string_at(one_entry_plist("CFBundleVersion", "17"), {"CFBundleShortVersionString"}), std::nullopt);
    EXPECT_EQ(string_at("<dict><key>CFBundleShortVersionString</key> <string>2.0</string></dict>",
                        {"CFBundleShortVersionString"}),
              "2.0");
    EXPECT_EQ(string_at("<key>Name</key><string>" + std::string(300, 'n') + "</string>", {"Name"}, 253), std::nullopt);
    EXPECT_EQ(string_at("<key>Name</key><string>" + std::string(253, 'n') + "</string>", {"Name"}, 253),
              std::string(253, 'n'));
    EXPECT_EQ(string_at("bplist00", {"Name"}), std::nullopt);
    EXPECT_EQ(string_at("<key>Name</key><string>x</string>", {}), std::nullopt);
}

}  // namespace
