// The POSIX reader behind the Windows one: stages without a Windows handler,
// and script texts read one level deeper.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quelt_local/resources/installs.h"
#include "quelt_local/resources/shell_walker.h"
#include "quelt_local/winshell/parse.h"
#include "reading_fixture.h"

namespace quelt_local::winshell {
namespace {

using namespace testing;

// The source is used twice, inside the resource and as the action's last string argument, so an
// expectation cannot name two different ones.
Action install(const std::string& manager, const std::string& source, const std::string& package, Detail detail) {
    return Action("install", installs::install_resource(installs::Install{manager, source, package}), "execute",
                  manager + " install", std::nullopt, source, std::move(detail));
}

TEST(WinshellPosix, StagesWithoutAWindowsHandler) {
    EXPECT_EQ(read("git status"), posix({"git", "status"}));
    // Backslashes are turned into slashes before the POSIX reader gets the words, since in a POSIX
    // shell a backslash is an escape character.
    EXPECT_EQ(read("git add .\\src\\main.py"), posix({"git", "add", "./src/main.py"}));
    // Literal words stay as written; others are expanded against the model.
    EXPECT_EQ(read("git commit -m '$env:HOME'"), posix({"git", "commit", "-m", "$env:HOME"}));
    EXPECT_EQ(read("git commit -m $env:HOME"), posix({"git", "commit", "-m", "C:/Users/alice"}));
    // The quoted text stays a single argument, and the command name inside it is not read as a
    // command.
    EXPECT_EQ(read("git commit -m \"fix Get-Item\""), posix({"git", "commit", "-m", "fix Get-Item"}));
}

TEST(WinshellPosix, TheStageRunsInTheModelledFolder) {
    resources::ParseBudget budget;
    Parse parse(CONTEXT, 0, budget);
    // The folder is changed after construction and before run, so it differs from the one in
    // CONTEXT. Both the redirection target and the context handed to the POSIX reader must follow
    // the model, or the two would be resolved in different folders.
    parse.env.cwd = "C:/work";
    parse.run("git add .\\src\\main.py > log.txt");
    EXPECT_EQ(parse.out, joined({{file_action("C:/work/log.txt", "write", ">")},
                                 resources::stage_actions({"git", "add", "./src/main.py"}, CONTEXT.with_cwd("C:/work"), 0)}));
}

TEST(WinshellPosix, UnreadableStages) {
    // An interpreter whose inline code cannot be judged may send data out.
    const Actions inline_code = read("python -c \"import os; os.system(cmd)\"");
    // back() on an empty vector is undefined, so the test must stop here if nothing was read.
    ASSERT_FALSE(inline_code.empty());
    EXPECT_EQ(inline_code.back(), unresolved("runs inline code via python", true));
    // A program name the POSIX reader cannot tell either.
    EXPECT_EQ(read("sudo $x"),
              joined({posix({"sudo", "$x"}),
                      {unresolved("the command name is built at runtime (variable, substitution or glob)")}}));
}

// Running pip through py -m still counts as a pip install. The git_install flag is set for npm
// with a repository URL and is otherwise absent, not false; cargo install --git is an install
// without that flag.
TEST(WinshellPosix, PackageInstalls) {
    EXPECT_EQ(read("py -m pip install requests"),
              joined({posix({"py", "-m", "pip", "install", "requests"}),
                      {install("pip", "pypi.org", "requests", {{"manager", "pip"}, {"package", "requests"}})}}));
    EXPECT_EQ(read("npm install https://github.com/org/tool").back().detail.flag("git_install"), true);
    EXPECT_EQ(read("npm install left-pad").back().detail.flag("git_install"), std::nullopt);
    const Actions cargo = read("cargo install --git https://github.com/org/tool");
    EXPECT_EQ(cargo.back().kind, "install");
    EXPECT_EQ(cargo.back().detail.flag("git_install"), std::nullopt);
}

TEST(WinshellNested, LimitsAndBlankTexts) {
    resources::ParseBudget budget;
    {
        // At depth 3 a nested text would be read at depth 4, which is refused for both dialects.
        // The blank text is dropped before that check and reports nothing, and a refused text
        // costs no budget.
        Parse parse(CONTEXT, 3, budget);
        parse.nested(" \n ");
        EXPECT_TRUE(parse.out.empty());
        parse.nested("echo hi");
        parse.nested("echo hi", "posix");
        EXPECT_EQ(parse.out, Actions(2, unresolved("scripts nested too deeply to read")));
        EXPECT_EQ(budget.commands, 0u);
    }
    // With 64 commands already counted, the first text raises the count to 65 and is refused. The
    // second is refused without being counted, and the blank one neither reports nor counts.
    budget.commands = 64;
    {
        Parse parse(CONTEXT, 0, budget);
        parse.nested("echo hi");
        parse.nested("echo again");
        parse.nested("  ");
        EXPECT_EQ(parse.out, Actions(2, unresolved("too much nested shell to read (more than 64 nested commands)")));
        EXPECT_EQ(budget.commands, 65u);  // a spent budget is not charged again
    }
}

TEST(WinshellNested, AWindowsScriptStartsWithCopiesOfTheModel) {
    resources::ParseBudget budget;
    Parse parse(CONTEXT, 0, budget);
    // Both assignments change the parse's own model. The nested script then starts from that
    // model, including the folder set afterwards, which is why $x, %TEMP% and a.txt resolve to
    // C:/data, E:/t and D:/moved.
    parse.run("$x = 'C:\\data'; $env:TEMP = 'E:\\t'");
    parse.env.cwd = "D:/moved";
    parse.nested("echo hi > a.txt; > $x\\b; > %TEMP%\\c; $y = 'F:\\y'; $x = 'G:\\x'");
    EXPECT_EQ(parse.out, (Actions{file_action("D:/moved/a.txt", "write", ">"), run("echo", "D:/moved"),
                                  file_action("C:/data/b", "write", ">"), file_action("E:/t/c", "write", ">")}));
    // What the script assigns stays inside it.
    EXPECT_EQ(parse.env.expand("$y $x"), "$y C:/data");
    // A nested text costs one command, however many statements it holds.
    EXPECT_EQ(budget.commands, 1u);

    // Its downloads join the parse's own.
    parse.nested("(New-Object Net.WebClient).DownloadFile('https://dl.example.net/x.exe', 'x.exe')");
    // The URL is kept as written, while the saved file is recorded by its absolute path in lower
    // case, so later lookups have to use that form.
    EXPECT_EQ(parse.fetched, std::vector<std::string>{"https://dl.example.net/x.exe"});
    EXPECT_TRUE(parse.downloaded.contains("d:/moved/x.exe"));
}

TEST(WinshellNested, APosixScriptGoesToTheWalkerInTheModelledFolder) {
    resources::ParseBudget budget;
    Parse parse(CONTEXT, 1, budget);
    parse.env.cwd = "D:/moved";
    parse.nested("cat a.txt > b.txt", "posix");
    // The expected walk gets a budget of its own, so that it does not add to the count checked
    // below. Its depth is 2, one more than that of the parse.
    resources::ParseBudget own;
    EXPECT_EQ(parse.out, resources::walk_shell("cat a.txt > b.txt", CONTEXT.with_cwd("D:/moved"), 2, own, "posix"));
    EXPECT_EQ(budget.commands, 1u);
}

}  // namespace
}  // namespace quelt_local::winshell
