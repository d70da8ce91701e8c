/*
 * Tests how one stage of a command line finds its way to the code that describes it. stage() peels
 * off assignments, wrappers such as sudo and env, and runners such as npx, and what remains is
 * described by a program's own summariser, as an interpreter or in the generic way. It also writes
 * the assignments it meets into a map owned by the caller, so several tests look at that map as
 * well as the text. The helpers below lex a line and turn a missing sentence into an empty string.
 */
#include "quelt_local/summary/dispatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quelt_local/resources/lexer.h"
#include "quelt_local/summary/generic.h"
#include "quelt_local/summary/tables.h"

namespace quelt_local::summary {
namespace {

using Words = std::vector<std::string>;

const resources::Context DISPATCH_CONTEXT("devbox", "/srv/app", "/home/u");

// The sentence of one stage written as a command line, "" for none.
std::string stage_text(const std::string& line, Assignments& env) {
    // The map is passed on by reference, so whatever the stage records in it is visible to the
    // test afterwards.
    const std::optional<Sentence> sentence = stage(resources::lex(line), Where(DISPATCH_CONTEXT), env, 0);
    return sentence ? sentence->text() : "";
}

// For cases that do not look at assignments: each call starts from an empty map and drops it, so
// no row can affect another.
std::string stage_text(const std::string& line) {
    Assignments env;
    return stage_text(line, env);
}

// The exact sizes are pinned, so adding or removing a program or a row means changing the numbers
// here too.
TEST(HandlerTable, Shape) {
    std::size_t names = 0;
    for (const HandlerRow& row : handler_rows()) {
        names += row.programs.size();
        // Looks up each listed name through the public function, so a name listed under two
        // different functions fails for at least one of them.
        for (const std::string_view program : row.programs) EXPECT_EQ(handler_for(program), row.function) << program;
    }
    EXPECT_EQ(handler_rows().size(), 34u);
    EXPECT_EQ(names, 168u);
    EXPECT_EQ(handler_for("az"), nullptr);
    EXPECT_EQ(DEPTH_PROGRAMS.size(), 130u);
    EXPECT_EQ(INTERPRETERS.size(), 23u);
    // The depth is how many subcommand words the generic sentence keeps. An unknown program gets
    // 1, which is why "mytool run build" becomes "mytool run" further down. An interpreter such as
    // php and a name starting with a dot get 0.
    EXPECT_EQ(generic_depth("gcloud"), 3u);
    EXPECT_EQ(generic_depth("php"), 0u);
    EXPECT_EQ(generic_depth("mytool"), 1u);
    EXPECT_EQ(generic_depth(".hidden"), 0u);
}

// Until the per-program summarisers land, a program with one gets the
// generic sentence of its depth; the cases below show which road was taken.
TEST(Dispatch, Roads) {
    // A runner gives way to the program it starts when that program is known; otherwise the runner
    // stays, as with "npx wandb login". Package scope and version are stripped from the name. pnpm
    // and yarn can start a known tool directly, but npm needs exec, so "npm vitest" stays as it
    // is. For python, -m counts as the first argument, not after -u. A folder or filter given to
    // the runner ends up in brackets.
    const struct {
        std::string line;
        std::string text;
    } rows[] = {
        {"npx -y tsc --noEmit", "tsc --noEmit"},
        {"npx -p typescript tsc", "tsc"},
        {"npx --package=typescript tsc", "tsc"},
        {"npx", "npx"},
        {"npx -y", "npx"},
        {"npm exec", "npm"},
        {"npx create-vite@latest my-app", "npx create-vite my-app"},
        {"npx @biomejs/biome check .", "biome check → ."},
        {"npx sequelize-cli db:migrate", "sequelize db:migrate"},
        {"npx eas-cli build", "eas build"},
        {"npx wandb login", "npx wandb login"},
        {"pnpm dlx create-vite my-app", "pnpm dlx create-vite my-app"},
        {"uv run pytest -q", "pytest -q"},
        {"poetry run python -m pytest", "pytest"},
        {"uv run --frozen", "uv run --frozen"},
        {"uv run --with requests pytest", "requests pytest"},
        {"python3 -m pip install -r requirements.txt", "pip install → requirements.txt"},
        {"python -m http.server 8000", "python -m http.server"},
        {"python -m pre_commit run", "pre-commit run"},
        {"python -u -m pytest", "python"},
        {"npm --prefix web exec tsc", "tsc (in web)"},
        {"pnpm --filter api exec vitest", "vitest (filter api)"},
        {"pnpm -F api exec vitest", "vitest (filter api)"},
        {"pnpm vitest run", "vitest run"},
        {"yarn jest --ci", "jest --ci"},
        {"pnpm test", "pnpm test"},
        {"npm vitest", "npm vitest"},
        {"pnpm --filter vitest vitest run", "vitest"},
        {"bun install", "bun install"},
        {"php artisan migrate", "php → artisan migrate"},
        {"node server.js", "node → server.js"},
        {"mkfs.ext4 /dev/sdb1", "mkfs.ext4 → /dev/sdb1"},
        {"./mvnw clean install", "mvnw clean install"},
        {"az vm list", "az vm list"},
        {"az vm list --all", "az vm list --all"},
        {"mytool run build", "mytool run"},
        {"./script.sh run", "script.sh run"},
    };
    for (const auto& row : rows) EXPECT_EQ(stage_text(row.line), row.text) << row.line;
}

// Compares function addresses, so it shows which summariser is chosen whatever text that function
// produces.
TEST(Dispatch, HandledProgramsReachTheirSummariser) {
    EXPECT_EQ(handler_for("sequelize"), &orm_summary);
    EXPECT_EQ(handler_for("bun"), &pm_summary);
    EXPECT_EQ(handler_for("eas-cli"), &eas_summary);
    EXPECT_EQ(handler_for("mvn"), &build_tool_summary);
}

// Each "bun x" is one more runner to unwrap, here 1000 in front of tsc. The nesting must end in an
// exception, not in a stack that grows with the length of the input.
TEST(Dispatch, RepeatedRunnerFormsFailBounded) {
    std::string line;
    for (int index = 0; index < 1000; ++index) line += "bun x ";
    line += "tsc";
    Assignments env;
    EXPECT_THROW(stage(resources::lex(line), Where(DISPATCH_CONTEXT), env, 0), DispatchTooDeep);
}

TEST(Stage, WrappersAndAssignments) {
    Assignments env{{"EARLIER", "1"}};
    EXPECT_EQ(stage_text("sudo -u deploy systemctl restart app", env), "sudo systemctl restart");
    EXPECT_EQ(stage_text("doas -u admin mytool build", env), "sudo mytool build");
    // Neither line above assigns anything, so the entry from earlier must be the only one left.
    EXPECT_EQ(env, (Assignments{{"EARLIER", "1"}}));

    // The -i flag does not clear the map: AWS_PROFILE is added and EARLIER survives.
    EXPECT_EQ(stage_text("env -i AWS_PROFILE=prod az vm list", env), "az vm list");
    EXPECT_EQ(env.at("AWS_PROFILE"), "prod");
    EXPECT_EQ(env.at("EARLIER"), "1");

    Assignments fresh;
    // An empty value is recorded, and for a repeated name the last value wins, so X ends as 2.
    EXPECT_EQ(stage_text("FOO=1 BAR= X=1 X=2 mytool", fresh), "mytool");
    EXPECT_EQ(fresh, (Assignments{{"BAR", ""}, {"FOO", "1"}, {"X", "2"}}));

    Assignments only;
    // With no command after them the assignments are not recorded here. Followed by true they are,
    // although that stage has no sentence either.
    EXPECT_EQ(stage_text("FOO=1 BAR=2", only), "");
    EXPECT_TRUE(only.empty());
    EXPECT_EQ(stage_text("FOO=1 true", only), "");
    EXPECT_EQ(only, (Assignments{{"FOO", "1"}}));

    Assignments invalid;
    // Words with an invalid variable name are skipped on the way to the program but not recorded.
    EXPECT_EQ(stage_text("1X=2 mytool", invalid), "mytool");
    EXPECT_EQ(stage_text("a-b=1 mytool", invalid), "mytool");
    EXPECT_TRUE(invalid.empty());

    Assignments split;
    // The string after -S is split into words to find the program, but an assignment inside it
    // does not reach the map.
    EXPECT_EQ(stage_text("env -S 'FOO=1 mytool'", split), "mytool");
    EXPECT_EQ(stage_text("sudo env -S 'FOO=1 mytool'", split), "mytool");
    EXPECT_TRUE(split.empty());
}

// Shell keywords, tests, no-ops and waiting commands give no sentence. The no-op is recognised in
// any case and behind a path, as TRUE and /bin/true show.
TEST(Stage, NoSentence) {
    for (const std::string line : {"", "then", "[[ -f x ]]", ":", "TRUE", "/bin/true", "sleep 1", "wait",
                                   "quelt_subst_0 arg"}) {
        EXPECT_EQ(stage_text(line), "") << line;
    }
    // A keyword in front of a real command is dropped and the command is described as usual.
    EXPECT_EQ(stage_text("then mytool push"), "mytool push");
    EXPECT_EQ(stage_text("sudo"), "sudo");
    Assignments env;
    // Passed as ready words so that the backslashes do not go through the lexer. Folder, case and
    // the .EXE ending are all ignored when the wrapper is recognised.
    const std::optional<Sentence> windows_sudo =
        stage(Words{"C:\\Tools\\SUDO.EXE", "mytool", "status"}, Where(DISPATCH_CONTEXT), env, 0);
    // An assertion, because the next line dereferences the optional and must not run when it is
    // empty.
    ASSERT_TRUE(windows_sudo);
    EXPECT_EQ(windows_sudo->text(), "sudo mytool status");
    EXPECT_EQ(stage_text("/usr/bin/sudo mytool status"), "sudo mytool status");
}

// Inline code is replaced by a remark and its text is not shown. In "bash -lc" the c is split off
// as the code flag and -l stays. At most four flags are listed, so -q falls away, and the flag
// with an attached value is not listed. Unlike the generic sentence, this one does name /dev/null
// as an output.
TEST(Interp, Sentences) {
    const struct {
        std::string line;
        std::string text;
    } rows[] = {
        {"python -c 'import os; os.remove(\"x\")'", "python -c (inline code)"},
        {"node --eval 'x()'", "node --eval (inline code)"},
        {"bash -lc", "bash -l (inline code)"},
        {"perl -w - arg", "perl - (inline script)"},
        {"python", "python"},
        {"python -u -B --check-hash-based-pycs=always -W -v -q", "python -u -B -W -v"},
        {"python manage.py migrate", "python → manage.py migrate"},
        {"python manage.py ./x", "python → manage.py"},
        {"java com.example.Main$Inner", "java → com.example.Main$Inner"},
        {"java -jar app.jar", "java → app.jar"},
        {"java weird/name!", "java"},
        {"python tool.py -o out/report.txt", "python -o → tool.py > out/report.txt"},
        {"python tool.py --out /dev/null", "python → tool.py > /dev/null"},
        {"python tool.py --out=out/a.txt --output b.txt", "python → tool.py > out/a.txt > b.txt"},
        {"python -W error script.py", "python"},
    };
    for (const auto& row : rows) EXPECT_EQ(stage_text(row.line), row.text) << row.line;
}

// Operands are listed when they look like a host or a path, so plain is left out after src/a.py.
// With = the output value becomes the destination, but as a separate word it is a target and the
// flag stays visible. A bare word after an unknown flag is taken as its value, which hides both.
TEST(Generic, Sentences) {
    const struct {
        std::string line;
        std::string text;
    } rows[] = {
        {"mytool deploy example.com src/a.py plain", "mytool deploy → example.com, src/a.py"},
        {"mytool --output=out/x.json", "mytool > out/x.json"},
        {"mytool --output out/x.json", "mytool --output → out/x.json"},
        {"mytool -o - --out=/dev/null", "mytool -o"},
        {"mytool plain --flag other", "mytool plain"},
        {"mytool plain --flag ./path", "mytool plain --flag → path"},
        {"mytool --flag plain", "mytool"},
    };
    for (const auto& row : rows) EXPECT_EQ(stage_text(row.line), row.text) << row.line;
}

}  // namespace
}  // namespace quelt_local::summary
