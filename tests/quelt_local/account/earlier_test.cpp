// The census of earlier activity, adoption, the choice after sign-in and the
// status lines.
#include <filesystem>

#include "account_server.h"
#include "quelt_local/account/earlier.h"
#include "quelt_local/config/config.h"
#include "quelt_local/wire/device.h"
#include "support/numbers.h"

namespace {

using namespace quelt_local;
using account_tests::AccountServerTest;
using support::Json;
namespace earlier = account::earlier;

// Each test builds its state on disk first, a device record and queued rows, and then opens a
// Store of its own to call the functions and look at the result.
class EarlierTest : public AccountServerTest {
protected:
    // The three values together make the owner key of the signed-in identity, so "t", "c" and 1
    // give "t/c/1". Saving again replaces the earlier sign-in.
    void sign_in(const std::string& tenant, const std::string& collector, int generation) {
        device::save(Json{{"tenant_id", tenant}, {"collector_id", collector}, {"generation", generation}});
    }
    // An empty owner stands for activity recorded while signed out. The Store is gone when the
    // helper returns, so the rows must be found again by the test's own Store. Event ids are the
    // owner followed by the row number, for example "t/c/10" to "t/c/12" for three rows under
    // "t/c/1".
    void queue_under(const std::string& owner, int rows) {
        store::Store log;
        for (int row = 0; row < rows; ++row)
            log.enqueue("event", Json{{"event_id", owner + std::to_string(row)}}, std::nullopt, std::nullopt, owner);
    }
    std::vector<std::string> lines_;
    // Appends to lines_ through the captured fixture, so a test that compares exact output has to
    // clear lines_ between two calls.
    account::Out out_ = [this](const std::string& line) { lines_.push_back(line); };
};

TEST_F(EarlierTest, QueueLineSortsTheQueueByOwner) {
    sign_in("t", "c", 1);
    queue_under("t/c/1", 3);
    queue_under("", 2);
    store::Store log;
    log.set_meta(std::string(store::ACKED) + "u/c9/1", "1");
    // The split is filled in by hand, so the line can show a number above 999 with its comma
    // without queuing 1,204 rows.
    earlier::QueueSplit split{3, 1204, 2};
    EXPECT_EQ(earlier::queue_line(log, split),
              "3 waiting \u00b7 1,204 held for a previous account (not uploaded; `quelt upload --discard-previous` "
              "deletes them) \u00b7 2 kept on this laptop only (recorded while signed out; `quelt upload --earlier` "
              "sends them)");
    earlier::QueueSplit counted = earlier::queue_split(log);
    EXPECT_EQ(counted.waiting, 3);
    EXPECT_EQ(counted.local, 2);
    EXPECT_EQ(earlier::survey(log).eligible.count, 2);
    // The same two ownerless rows stop being eligible when the owner key passed in is empty, so
    // leaving the argument out is not the same as passing "".
    EXPECT_EQ(earlier::survey(log, "").eligible.count, 0);
}

TEST_F(EarlierTest, MaybeAdoptWithAutoThenStatusLinesSettleOnce) {
    sign_in("t", "c", 2);
    queue_under("", 2);
    queue_under("t/c/1", 1);
    earlier::set_setting("auto");
    store::Store log;
    // The result covers the 2 ownerless rows and the 1 row under the older key t/c/1, which
    // belongs to the same tenant. The ADOPTED counter below takes in only the 2 ownerless ones.
    EXPECT_EQ(earlier::maybe_adopt(log), 3);
    EXPECT_EQ(log.meta(std::string(earlier::ADOPTED)), "2");
    std::vector<std::string> lines = earlier::status_lines(log);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Uploading 2 event(s) recorded while signed out (2 still queued).");
    // Plays the part of a finished upload: the adopted rows leave the outbox and their outcome is
    // recorded. The third row is not listed in the adopted table, so it stays queued and must not
    // show up in the adoption line.
    log.db.execute("DELETE FROM outbox WHERE id IN (SELECT id FROM adopted)");
    log.db.execute("UPDATE adopted SET outcome='accepted'");
    lines = earlier::status_lines(log);
    EXPECT_EQ(lines.front(), "Uploaded 2 event(s) recorded while signed out.");
    // The finished adoption is reported once. The call before this one settled it, so only the
    // setting is left to show.
    lines = earlier::status_lines(log);
    EXPECT_EQ(lines, std::vector<std::string>{"Upload earlier activity: auto"});
}

TEST_F(EarlierTest, AfterLoginAnsweredYesAndWithoutATerminal) {
    sign_in("t", "c", 1);
    queue_under("", 2);
    // With nobody to ask and no choice given, nothing is adopted and the setting stays unset. Both
    // rows therefore keep their empty owner and are still there for the second call, which returns
    // 2.
    EXPECT_EQ(earlier::after_login(out_, {}, false, std::nullopt), 0);
    EXPECT_EQ(earlier::setting(), "");
    ASSERT_EQ(lines_.size(), 2u);
    lines_.clear();
    account::Ask yes = [](const std::string&, bool) { return std::optional<bool>(true); };
    EXPECT_EQ(earlier::after_login(out_, yes, true, std::nullopt), 2);
    EXPECT_EQ(earlier::setting(), "auto");
    EXPECT_EQ(lines_, (std::vector<std::string>{
                          "     Saved: upload_earlier = auto (change it with `quelt settings upload_earlier auto|off`).",
                          "     Uploading 2 earlier event(s) recorded while signed out (the background agent sends "
                          "them within a minute)."}));
    EXPECT_THROW(earlier::set_setting("on"), support::ValueError);
}

TEST_F(EarlierTest, SameAccountFoldsInOlderKeysOnly) {
    sign_in("t", "c", 3);
    queue_under("t/c/1", 2);
    // Another collector and a higher generation number, but the same tenant, so this row is folded
    // in too: 2 + 1 makes 3. The tenant "tx" only begins with the same letter and has to be left
    // alone.
    queue_under("t/old/7", 1);
    queue_under("tx/c/1", 1);
    queue_under("", 1);
    store::Store log;
    EXPECT_EQ(earlier::same_account(log), 3);
    std::map<std::string, std::int64_t> counts;
    for (const store::OwnerRows& group : log.owners()) counts[group.owner] = group.count;
    EXPECT_EQ(counts, (std::map<std::string, std::int64_t>{{"", 1}, {"t/c/3", 3}, {"tx/c/1", 1}}));
    // Folding in rows of the same tenant is not adoption, so the counter is not even created.
    EXPECT_EQ(log.meta(std::string(earlier::ADOPTED)), std::nullopt);
    // Without a signed-in identity there is no key to move rows to.
    device::remove();
    EXPECT_EQ(earlier::same_account(log), 0);
}

TEST_F(EarlierTest, AdoptLegacyTakesOnlyAnOwnerMarkedLegacy) {
    sign_in("t", "c", 1);
    queue_under("u/old/1", 2);
    queue_under("u/acked/1", 1);
    store::Store log;
    log.set_meta(std::string(store::ACKED) + "u/old/1", "legacy");
    log.set_meta(std::string(store::ACKED) + "u/acked/1", "1");
    // The counter says 4 while the adopted table has no rows, which is the state the move to the
    // legacy counter is for.
    log.set_meta(std::string(earlier::ADOPTED), "4");
    // Refused are an owner marked with something other than "legacy", an unknown one, the empty
    // one and the current identity itself. None of these calls may touch the counter, or the 4
    // checked further down would be wrong.
    EXPECT_EQ(earlier::adopt_legacy(log, "u/acked/1"), 0);
    EXPECT_EQ(earlier::adopt_legacy(log, "u/none/1"), 0);
    EXPECT_EQ(earlier::adopt_legacy(log, ""), 0);
    EXPECT_EQ(earlier::adopt_legacy(log, "t/c/1"), 0);
    // Adopted rows counted before tracking began move to the legacy counter first.
    EXPECT_EQ(earlier::adopt_legacy(log, "u/old/1"), 2);
    EXPECT_EQ(log.meta(std::string(earlier::ADOPTED)), "2");
    EXPECT_EQ(log.meta(std::string(earlier::ADOPTED_LEGACY)), "4");
    EXPECT_EQ(log.meta(std::string(store::ACKED) + "u/old/1"), "legacy");
    std::map<std::string, std::int64_t> counts;
    for (const store::OwnerRows& group : log.owners()) counts[group.owner] = group.count;
    EXPECT_EQ(counts, (std::map<std::string, std::int64_t>{{"t/c/1", 2}, {"u/acked/1", 1}}));
}

TEST_F(EarlierTest, AdoptionRollsBackOnABadCounter) {
    sign_in("t", "c", 1);
    queue_under("", 2);
    store::Store log;
    // The counter cannot be read as a number, so adoption has to fail. The checks after it cover
    // the owner of the rows, the counter and the adopted table, which must change together or not
    // at all.
    log.set_meta(std::string(earlier::ADOPTED), "many");
    EXPECT_ANY_THROW(earlier::adopt(log));
    EXPECT_EQ(log.owners().size(), 1u);
    EXPECT_EQ(log.owners()[0].owner, "");
    EXPECT_EQ(log.meta(std::string(earlier::ADOPTED)), "many");
    EXPECT_FALSE(log.read("SELECT 1 FROM adopted LIMIT 1"));
}

TEST_F(EarlierTest, AChoiceThatCannotBeSavedKeepsActivityLocal) {
    sign_in("t", "c", 1);
    queue_under("", 2);
    // The bracket is never closed, so the settings cannot be parsed and a new value cannot be
    // saved into them.
    settings("upload_earlier: [\n");
    // The caller asked for "auto" but gets "off", because uploading under a choice that was not
    // stored would go against what the settings say at the next start.
    EXPECT_EQ(earlier::decide(out_, {}, false, std::string("auto")), "off");
    ASSERT_EQ(lines_.size(), 1u);
    // Only the text around the parentheses is compared, as the reason inside comes from the
    // settings code.
    EXPECT_TRUE(lines_[0].rfind("     Could not save upload_earlier (", 0) == 0) << lines_[0];
    EXPECT_TRUE(lines_[0].find("); activity recorded while signed out stays on this laptop.") != std::string::npos);
    lines_.clear();
    EXPECT_EQ(earlier::after_login(out_, {}, false, std::string("auto")), 0);
    store::Store log;
    EXPECT_EQ(log.owners()[0].owner, "");
}

TEST(Numbers, WithCommas) {
    EXPECT_EQ(support::with_commas(0), "0");
    EXPECT_EQ(support::with_commas(999), "999");
    EXPECT_EQ(support::with_commas(2500), "2,500");
    // Groups are counted from the right and the sign is not counted as a digit, so no comma can
    // follow the minus.
    EXPECT_EQ(support::with_commas(-1234567), "-1,234,567");
}

}  // namespace
