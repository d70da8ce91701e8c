#include "quelt_local/resources/inplace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quelt_local/resources/lexer.h"
#include "quelt_local/resources/wrappers.h"

namespace quelt_local::resources {
namespace {

using WordList = std::vector<std::string>;

// The in-place files of a command line of one stage.
std::optional<WordList> files_of(std::string_view command) {
    const auto parts = stages(command);
    const WordList argv = strip(parts.at(0).argv);
    return inplace_files(prog(argv.at(0)), WordList(argv.begin() + 1, argv.end()));
}

TEST(InplaceFiles, PerlAndRuby) {
    EXPECT_EQ(files_of("perl -pi -e 's/a/b/g' a.txt b.txt"), (WordList{"a.txt", "b.txt"}));
    EXPECT_EQ(files_of("perl -i.bak -pe 's/a/b/' a.txt"), (WordList{"a.txt"}));
    EXPECT_EQ(files_of("perl -pi -e 's/a/b/'"), WordList{});
    EXPECT_EQ(files_of("perl script.pl a.txt"), std::nullopt);
    EXPECT_EQ(files_of("perl -e 'print 1'"), std::nullopt);
    EXPECT_EQ(files_of("perl -e 'if (1) {}' x"), std::nullopt);
    EXPECT_EQ(files_of("perl -Mstrict script.pl data.txt"), (WordList{"data.txt"}));
    EXPECT_EQ(files_of("perl -pi.orig -e 's/x/y/' -- f"), (WordList{"f"}));
    EXPECT_EQ(files_of("ruby -i -n -e 'puts 1' f.txt"), (WordList{"f.txt"}));
    EXPECT_EQ(files_of("sudo /usr/bin/perl -ni -e 'print' conf"), (WordList{"conf"}));
    EXPECT_EQ(files_of("perl --version"), std::nullopt);
}

TEST(InplaceFiles, Yq) {
    EXPECT_EQ(files_of("yq -i '.a = 1' conf.yaml"), (WordList{"conf.yaml"}));
    EXPECT_EQ(files_of("yq e -i '.a = 1' conf.yaml"), (WordList{"conf.yaml"}));
    EXPECT_EQ(files_of("yq -o json -i '.a = 1' conf.yaml"), (WordList{"conf.yaml"}));
    EXPECT_EQ(files_of("yq eval-all -i --expression '.a = 1' x.yaml y.yaml"), (WordList{"x.yaml", "y.yaml"}));
    EXPECT_EQ(files_of("yq --inplace '.a = 1' c.yml"), (WordList{"c.yml"}));
    EXPECT_EQ(files_of("yq '.a' conf.yaml"), std::nullopt);
}

TEST(InplaceFiles, OtherPrograms) {
    EXPECT_EQ(files_of("sed -i 's/a/b/' f.txt"), std::nullopt);
    EXPECT_EQ(files_of("python -i x.py"), std::nullopt);
}

}  // namespace
}  // namespace quelt_local::resources
