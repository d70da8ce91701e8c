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

class EarlierTest : public AccountServerTest {
protected:
    void sign_in(const std::string& tenant, const std::string& collector, int generation) {
        device::save(Json{{"tenant_id", tenant}, {"collector_id", collector}, {"generation", generation}});
    }
    void queue_under(const std::string& owner, int rows) {
        store::Store log;
        for (int row = 0; row < rows; ++row)
            log.enqueue("event", Json{{"event_id", owner + std::to_string(row)}}, std::nullopt, std::nullopt, owner);
    }
    std::vector<std::string> lines_;
    account::Out out_ = [this](const std::string& line) { lines_.push_back(line); };
};

TEST_F(EarlierTest, QueueLineSortsTheQueueByOwner) {
    sign_in("t", "c", 1);
    queue_under("t/c/1", 3);
    queue_under("", 2);
    store::Store log;
    log.set_meta(std::string(store::ACKED) + "u/c9/1", "1");
    earlier::QueueSplit split{3, 1204, 2};
    EXPECT_EQ(earlier::queue_line(log, split),
              "3 waiting \u00b7 1,204 held for a previous account (not uploaded; `quelt upload --discard-previous` "
              "deletes them) \u00b7 2 kept on this laptop only (recorded while signed out; `quelt upload --earlier` "
              "sends them)");
    earlier::QueueSplit counted = earlier::queue_split(log);
    EXPECT_EQ(counted.waiting, 3);
    EXPECT_EQ(counted.local, 2);
    EXPECT_EQ(earlier::survey(log).eligible.count, 2);
    EXPECT_EQ(earlier::survey(log, "").eligible.count, 0);
}

TEST_F(EarlierTest, MaybeAdoptWithAutoThenStatusLinesSettleOnce) {
    sign_in("t", "c", 2);
    queue_under("", 2);
    queue_under("t/c/1", 1);
    earlier::set_setting("auto");
    store::Store log;
    EXPECT_EQ(earlier::maybe_adopt(log), 3);
    EXPECT_EQ(log.meta(std::string(earlier::ADOPTED)), "2");
    std::vector<std::string> lines = earlier::status_lines(log);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Uploading 2 event(s) recorded while signed out (2 still queued).");
    log.db.execute("DELETE FROM outbox WHERE id IN (SELECT id FROM adopted)");
    log.db.execute("UPDATE adopted SET outcome='accepted'");
    lines = earlier::status_lines(log);
    EXPECT_EQ(lines.front(), "Uploaded 2 event(s) recorded while signed out.");
    lines = earlier::status_lines(log);
    EXPECT_EQ(lines, std::vector<std::string>{"Upload earlier activity: auto"});
}

TEST_F(EarlierTest, AfterLoginAnsweredYesAndWithoutATerminal) {
    sign_in("t", "c", 1);
    queue_under("", 2);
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

TEST(Numbers, WithCommas) {
    EXPECT_EQ(support::with_commas(0), "0");
    EXPECT_EQ(support::with_commas(999), "999");
    EXPECT_EQ(support::with_commas(2500), "2,500");
    EXPECT_EQ(support::with_commas(-1234567), "-1,234,567");
}

}  // namespace
