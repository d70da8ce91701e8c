/*
 * Feeds command lines through the lexer and checks two readers of the resulting words: one names
 * destructive migration commands, the other turns delete commands with Windows switches into file
 * actions. Both take the program name apart from its arguments, so the helpers split the words
 * that way before calling. Table rows hold a command and its expected result, and a failure prints
 * the command.
 */
#include "quelt_local/resources/migrations.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quelt_local/resources/lexer.h"

namespace quelt_local::resources {
namespace {

// The stage must hold at least one word, since at(0) throws on an empty list.
std::optional<std::string> migration(std::string_view stage) {
    const std::vector<std::string> words = lex(stage);
    return orm_destructive(words.at(0), std::vector<std::string>(words.begin() + 1, words.end()));
}

TEST(OrmDestructive, Labels) {
    // The label is the arguments as typed, case included, cut to three words. In the "migrate
    // -path db -database x DROP" row the destructive word is the fifth argument: it still triggers
    // a label, but the label ends at -database. No value means not destructive, and that depends
    // on the program too: npm with db:drop gives none. A flag may be decisive, since drizzle-kit
    // push counts only with --force.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"prisma migrate reset --force", "migrate reset --force"},
        {"prisma migrate reset", "migrate reset"},
        {"prisma db push --accept-data-loss", "db push --accept-data-loss"},
        {"prisma db push --force-reset", "db push --force-reset"},
        {"prisma db push --Accept-Data-Loss", "db push --Accept-Data-Loss"},
        {"drizzle-kit push --force", "push --force"},
        {"knex migrate:rollback --all", "migrate:rollback --all"},
        {"typeorm schema:drop", "schema:drop"},
        {"flyway clean", "clean"},
        {"alembic downgrade -1", "downgrade -1"},
        {"sequelize-cli db:migrate:undo:all", std::nullopt},
        {"sequelize db:seed:undo --force db:drop", "db:seed:undo --force db:drop"},
        {"migrate -path db -database x DROP", "-path db -database"},
        {"goose", std::nullopt},
        {"drizzle-kit push", std::nullopt},
        {"prisma generate --force", std::nullopt},
        {"prisma migrate dev", std::nullopt},
        {"liquibase update", std::nullopt},
        {"prisma --reset", std::nullopt},
        {"npm run db:drop --force", std::nullopt},
    };
    for (const auto& [stage, label] : cases) EXPECT_EQ(migration(stage), label) << stage;
}

struct Deleted {
    std::string path;
    bool recursive;
    // Empty when the action has no force flag at all, which the tests keep apart from a flag set
    // to false.
    std::optional<bool> force;
    friend bool operator==(const Deleted&, const Deleted&) = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Deleted.
// Without it, a failure would show raw bytes.
void PrintTo(const Deleted& deleted, std::ostream* out) {
    *out << deleted.path << (deleted.recursive ? " recursive" : "")
         << (deleted.force ? (*deleted.force ? " force" : " force=false") : "");
}

std::vector<Deleted> deleted(std::string_view stage, const Context& context) {
    const std::vector<std::string> words = lex(stage);
    std::vector<Deleted> out;
    for (const Action& action :
         windows_delete(words.at(0), std::vector<std::string>(words.begin() + 1, words.end()), context)) {
        EXPECT_EQ(action.kind, "file");
        EXPECT_EQ(action.verb, "delete");
        EXPECT_EQ(action.native, words.at(0));
        // Every action must carry a recursive flag, true or false, because value() throws when it
        // is missing. The force flag may be absent.
        out.push_back({action.path.value_or("?"), action.detail.flag("recursive").value(), action.detail.flag("force")});
    }
    return out;
}

TEST(WindowsDelete, TargetsAndSwitches) {
    const Context context("devbox", "/w", "/home/u");
    // A slash word that is not a known switch is read as an absolute path, so "/a:h" becomes a
    // target of its own, while /p is dropped. -RecurseX still counts as recursive, but -forced
    // does not count as force. With no target, as in "rd /s", the working folder itself is the
    // target.
    const std::vector<std::pair<std::string, std::vector<Deleted>>> cases = {
        {"del /f /q build", {{"/w/build", false, true}}},
        {"rd /s /q build", {{"/w/build", true, true}}},
        {"Remove-Item -Recurse -Force dist", {{"/w/dist", true, true}}},
        {"ri -RecurseX dist", {{"/w/dist", true, std::nullopt}}},
        {"del a.txt b.txt", {{"/w/a.txt", false, std::nullopt}, {"/w/b.txt", false, std::nullopt}}},
        {"del /Q x", {{"/w/x", false, true}}},
        {"rd /s", {{"/w", true, std::nullopt}}},
        {"Remove-Item -Path x", {{"/w/x", false, std::nullopt}}},
        {"del /a:h x", {{"/a:h", false, std::nullopt}, {"/w/x", false, std::nullopt}}},
        {"erase -r /p y", {{"/w/y", true, std::nullopt}}},
        {"rmdir -forced y", {{"/w/y", false, std::nullopt}}},
    };
    for (const auto& [stage, expected] : cases) EXPECT_EQ(deleted(stage, context), expected) << stage;
}

TEST(WindowsDelete, NoTargetWithoutWorkingFolder) {
    // With an empty working folder the fallback target is the root: the path is "/" and the
    // resource is the bare host.
    const Context context("devbox", "", "");
    const auto actions = windows_delete("rd", {"/s"}, context);
    ASSERT_EQ(actions.size(), 1U);
    EXPECT_EQ(actions[0].path, "/");
    EXPECT_EQ(actions[0].resource, "file:devbox");
    EXPECT_EQ(actions[0].detail.repr(), "{'recursive': True}");
}

TEST(WindowsDelete, EveryActionHasItsOwnDetail) {
    auto actions = windows_delete("del", {"/f", "a", "b"}, Context("devbox", "/w", ""));
    ASSERT_EQ(actions.size(), 2U);
    // Marks one action to show that the two targets of a single command do not share a detail
    // object.
    actions[0].detail.set("marked", true);
    EXPECT_FALSE(actions[1].detail.contains("marked"));
}

}  // namespace
}  // namespace quelt_local::resources
