// `quelt upload` in this process: adopting what was recorded while signed out
// or for a legacy earlier sign-in, and deleting what is held for a previous
// account. The question is answered by a stand-in; without a terminal the
// command runs through the built binary (tests/e2e/uninstall_command_test.cpp).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "quelt_local/account/earlier.h"
#include "quelt_local/cli/upload_cli.h"
#include "quelt_local/store/store.h"
#include "quelt_local/wire/device.h"
#include "support/json.h"
#include "test_support/helpers.h"

namespace {

using namespace quelt_local;
using cli::UploadOptions;
using support::Json;
namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Owner keys read tenant/collector/generation, so signing in as u-2 and c-2 at generation 1 gives
// "u-2/c-2/1". Neither key here matches that account, which is what makes their rows count as a
// previous account's.
const std::string HELD_OWNER = "u-1/c-1/1";
const std::string LEGACY_OWNER = "u-3/c-3/3";

// Tests arrange state through the real device record and store, run the command, then check its
// exit code, its printed lines and the questions it asked.
class UploadCommand : public ::testing::Test, protected test_support::HookHome {
protected:
    void sign_in(const std::string& tenant, const std::string& collector, bool revoked = false) const {
        // The generation stays at 1, and the third test relies on that when it spells out the
        // signed-in owner as "u-2/c-2/1".
        Json record{{"tenant_id", tenant}, {"collector_id", collector}, {"generation", 1}};
        if (revoked) record["revoked"] = true;
        device::save(record);
    }
    // `rows` queued under `owner`, whose uploads the server acknowledged with `mark` (none: never).
    static void queue(const std::string& owner, int rows, const std::string& mark = "") {
        // The store is local to this call, so it is closed again before the command under test
        // runs.
        store::Store log;
        for (int row = 0; row < rows; ++row)
            log.enqueue("event", Json{{"event_id", owner + "-" + std::to_string(row)}}, std::nullopt, std::nullopt,
                        owner);
        // The mark decides whether rows may change owner: with "1" they can only be kept or
        // discarded, while "legacy" also lets `--earlier --from` move them. An empty mark writes
        // no entry at all.
        if (!mark.empty()) log.set_meta(std::string(store::ACKED) + owner, mark);
    }
    int upload(const UploadOptions& options, const account::Ask& ask = {}) {
        // Cleared on each run, so `lines` holds the latest output only, whereas `questions` keeps
        // growing through a test.
        lines.clear();
        return cli::upload_command(options, [this](const std::string& line) { lines.push_back(line); }, ask);
    }
    // A stand-in for the person at the terminal, who answers `answer` and notes the question.
    account::Ask answering(std::optional<bool> answer, std::function<void()> meanwhile = {}) {
        return [this, answer, meanwhile](const std::string& question, bool default_answer) {
            questions.push_back(question + (default_answer ? " [Y/n]" : " [y/N]"));
            // Runs after the question is noted but before the answer returns, so a test can change
            // the sign-in while the command waits.
            if (meanwhile) meanwhile();
            return answer;
        };
    }
    Lines lines;
    Lines questions;
};

TEST_F(UploadCommand, ExactlyOneBranchAndASignedInComputerWithALog) {
    const std::string usage =
        "usage: quelt upload --earlier | --discard-previous [--yes]  (new activity is uploaded automatically)";
    EXPECT_EQ(upload({}), 2);
    EXPECT_EQ(lines, Lines{usage});
    EXPECT_EQ(upload({.earlier = true, .discard_previous = true}), 2);
    EXPECT_EQ(lines, Lines{usage});
    for (const UploadOptions& options : {UploadOptions{.earlier = true}, UploadOptions{.discard_previous = true}}) {
        EXPECT_EQ(upload(options), 1);
        EXPECT_EQ(lines, Lines{"Not signed in: run `quelt login` first."});
    }
    // A revoked sign-in is refused with the same exit code as no sign-in at all.
    sign_in("u-2", "c-2", true);
    EXPECT_EQ(upload({.earlier = true}), 1);
    sign_in("u-2", "c-2");
    EXPECT_EQ(upload({.earlier = true}), 0);
    EXPECT_EQ(lines, Lines{"Nothing recorded on this laptop yet."});
    // With nothing recorded, the command must report that without creating the log as a side
    // effect.
    EXPECT_FALSE(fs::exists(folder.path() / "local.db"));
}

TEST_F(UploadCommand, EarlierAdoptsWhatWasRecordedWhileSignedOut) {
    sign_in("u-2", "c-2");
    queue("", 3);
    queue(HELD_OWNER, 2, "1");
    EXPECT_EQ(upload({.earlier = true, .yes = true}), 0);
    EXPECT_EQ(lines, (Lines{"Uploading 3 earlier event(s) recorded while signed out (within a minute).",
                            "2 event(s) from a previous account stay on this laptop (never sent to this account)."}));
    // The second run finds nothing because the first gave the three rows to the current account;
    // the two held rows are still reported.
    EXPECT_EQ(upload({.earlier = true}), 0);
    EXPECT_EQ(lines, (Lines{"No earlier events to upload.",
                            "2 event(s) from a previous account stay on this laptop (never sent to this account)."}));
    store::Store log;
    // Adopted rows stay queued under the current account, and the two held ones are not counted as
    // waiting.
    EXPECT_EQ(account::earlier::queue_split(log).waiting, 3);
}

TEST_F(UploadCommand, EarlierFromMovesOnlyALegacyEarlierSignIn) {
    sign_in("u-2", "c-2");
    queue(HELD_OWNER, 2, "1");
    queue(LEGACY_OWNER, 1, "legacy");
    // Three refusals: an owner the server acknowledged, the account signed in now, and an owner
    // with no rows.
    for (const std::string& owner : {HELD_OWNER, std::string("u-2/c-2/1"), std::string("nobody")}) {
        EXPECT_EQ(upload({.earlier = true, .from_owner = owner}), 1);
        EXPECT_EQ(lines, Lines{"Nothing moved: " + owner +
                               " is not an earlier sign-in listed by `quelt status` (one Quelt acknowledged on this "
                               "laptop is never moved)."});
    }
    EXPECT_EQ(upload({.earlier = true, .from_owner = LEGACY_OWNER}), 0);
    EXPECT_EQ(lines, (Lines{"Uploading 1 earlier event(s) recorded while signed out (within a minute).",
                            "2 event(s) from a previous account stay on this laptop (never sent to this account)."}));
}

TEST_F(UploadCommand, DiscardingListsAsksAndDeletes) {
    sign_in("u-2", "c-2");
    queue("", 1);
    queue(HELD_OWNER, 2, "1");
    queue(LEGACY_OWNER, 1, "legacy");
    const UploadOptions discard{.discard_previous = true, .from_owner = HELD_OWNER};
    // A plain no and a missing answer both exit with 1 and delete nothing; the second pass still
    // lists all 3 events.
    for (const std::optional<bool> answer : {std::optional<bool>(false), std::optional<bool>()}) {
        EXPECT_EQ(upload(discard, answering(answer)), 1);
        // Fatal on mismatch, since the checks below index up to lines[3].
        ASSERT_EQ(lines.size(), 4u);
        // 2 held plus 1 legacy; the row recorded while signed out belongs to no previous account
        // and is left out.
        EXPECT_EQ(lines[0], "3 event(s) held for a previous account (never uploaded to this one):");
        EXPECT_TRUE(lines[1].starts_with("  " + HELD_OWNER + ": 2 event(s), ")) << lines[1];
        EXPECT_EQ(lines[1].find("(recorded before"), std::string::npos) << lines[1];
        EXPECT_TRUE(lines[2].starts_with("  " + LEGACY_OWNER + ": 1 event(s), ")) << lines[2];
        EXPECT_TRUE(lines[2].ends_with(" (recorded before this version tracked uploads: if it is not a real account of "
                                       "yours, `quelt upload --earlier --from " + LEGACY_OWNER +
                                       "` sends them here instead)"))
            << lines[2];
        EXPECT_EQ(lines[3], "Nothing deleted.");
    }
    // One question per pass, checked before the accepting run below adds a third.
    EXPECT_EQ(questions, Lines(2, "Delete them from this laptop? They can't be recovered. [y/N]"));
    EXPECT_EQ(upload(discard, answering(true)), 0);
    // The accepting run prints its listing first, so only the last two lines are compared. Both
    // owners are deleted although `from_owner` names just one: it does not narrow a discard.
    EXPECT_EQ(Lines(lines.end() - 2, lines.end()),
              (Lines{"Deleted 2 event(s) of " + HELD_OWNER + ".", "Deleted 1 event(s) of " + LEGACY_OWNER + "."}));
    EXPECT_EQ(upload(discard), 0);
    EXPECT_EQ(lines, Lines{"Nothing is held for a previous account on this laptop."});
    store::Store log;
    // The signed-out event survives the discard.
    EXPECT_EQ(account::earlier::queue_split(log).local, 1);
}

TEST_F(UploadCommand, DiscardingWithYesAsksNothingAndFollowsTheAccountSignedInAtTheEnd) {
    sign_in("u-2", "c-2");
    queue(HELD_OWNER, 2, "1");
    // Signing in to the held owner's account while the question is open keeps its records.
    EXPECT_EQ(upload({.discard_previous = true}, answering(true, [this] { sign_in("u-1", "c-9"); })), 0);
    // The new sign-in shares only the tenant u-1 with the held owner, its collector being c-9
    // instead of c-1, and that is enough to keep the rows.
    EXPECT_EQ(lines.back(), "Nothing deleted: the account signed in changed meanwhile; run it again.");
    // Back on u-2, the u-1 rows count as a previous account's again.
    sign_in("u-2", "c-2");
    EXPECT_EQ(upload({.discard_previous = true, .yes = true}, answering(false)), 0);
    EXPECT_TRUE(questions.size() == 1u);
    EXPECT_EQ(lines.back(), "Deleted 2 event(s) of " + HELD_OWNER + ".");
}

}  // namespace
