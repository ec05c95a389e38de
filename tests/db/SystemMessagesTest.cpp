/*
 * Tests posting, reading and module registration of cell system messages on a temporary cell
 * database, with a manual clock installed before each test and removed after it. The fixture posts
 * each message with the same fixed fields and drains what one reader may see by calling
 * GetSystemMessage until it yields a Message of zero or less. The cursor it passes is a fixture
 * member starting at 07:00 on the clock's day, so each drain resumes where the last one stopped
 * and no message is delivered twice.
 */
#include "db/SystemMessages.h"
#include "platform/TimeText.h"
#include "support/CellFixture.h"

#include <gtest/gtest.h>

namespace zv {
namespace {

class SystemMessages : public ::testing::Test {
protected:
  void SetUp() override { SetClock(&clock); }
  // Clearing the clock keeps later tests from reading this fixture's clock once it is destroyed.
  void TearDown() override { SetClock(nullptr); }
  void Post(int32_t message, const std::string& computer, int cell, int unit, int32_t key = 0) {
    PostSystemMessage(cell_.Db(), TMessageParty{key, computer, cell, unit},
                      TSystemMessage{message, 0, 7, 8, 9});
  }
  std::vector<int32_t> Delivered(const TMessageParty& reader) {
    std::vector<int32_t> got;
    for (TSystemMessage m = GetSystemMessage(cell_.Db(), reader, cursor); m.Message > 0;
         m = GetSystemMessage(cell_.Db(), reader, cursor))
      got.push_back(m.Message);
    return got;
  }
  TManualClock clock{EncodeDateTime(2024, 4, 3, 7, 5, 9)};
  TTimeStamp cursor = DateTimeToTimeStamp(EncodeDateTime(2024, 4, 3, 7, 0, 0));
  test::TTempCell cell_;
};

TEST_F(SystemMessages, RegisterOnceAndUnregister) {
  const int32_t key = RegisterModule(cell_.Db(), "PC1", 1, 2);
  EXPECT_GT(key, 0);
  // Registering the same computer, cell and unit again gives back the same key, and another unit
  // gets a new one; after unit 2 is unregistered only unit 3's row remains.
  EXPECT_EQ(RegisterModule(cell_.Db(), "PC1", 1, 2), key);
  EXPECT_NE(RegisterModule(cell_.Db(), "PC1", 1, 3), key);
  UnregisterModule(cell_.Db(), "PC1", 1, 2);
  TQuery q(cell_.Db(), "select count(*) from SystemModules");
  ASSERT_TRUE(q.Open());
  EXPECT_EQ(q.Field(0).AsInteger(), 1);
}

TEST_F(SystemMessages, StampsStrictlyIncreaseEvenWhenTheClockStands) {
  Post(105, "PC1", 1, 2);
  Post(106, "PC2", 1, 2);
  Post(107, "PC1", 1, 3);
  TQuery q(cell_.Db(),
           "select Date_Int, Time_Int, Pallet, Job, [Group] from SystemMessages order by rowid");
  std::vector<int64_t> times;
  for (bool row = q.Open(); row; row = q.Next()) {
    times.push_back(q.Field(1).AsInteger());
    EXPECT_EQ(q.Field(0).AsInteger(), DateTimeToTimeStamp(clock.Now()).Date);
    EXPECT_EQ(q.Field(2).AsInteger(), 7);
    EXPECT_EQ(q.Field(4).AsInteger(), 9);
  }
  // The clock stands at 07:05:09, so the first stamp is 25509 seconds times 1000; the next two
  // posts at that same instant must each come out one higher.
  EXPECT_EQ(times, (std::vector<int64_t>{25509000, 25509001, 25509002}));
}

TEST_F(SystemMessages, SkipAndDeliverRules) {
  struct Case {
    const char* Name;
    int32_t Message;
    const char* Computer;
    int Cell, Unit;
    TMessageParty Reader;
    bool Delivered;
  };
  const TMessageParty unit12{50, "PC1", 1, 2};
  const Case cases[] = {
      {"below 20 from another computer", 5, "PC2", 1, 0, unit12, false},
      {"below 20 from this computer, another unit", 5, "PC1", 1, 0, unit12, true},
      {"20 and above from another computer", 105, "PC2", 1, 2, unit12, true},
      {"cell mode of another cell", 4, "PC1", 2, 0, unit12, false},
      {"cell mode of another cell, reader in cell 0", 4, "PC1", 2, 0, {50, "PC1", 0, 2}, true},
      {"own unit, message 30", 30, "PC1", 1, 2, unit12, true},
      {"own unit, message 26", 26, "PC1", 1, 2, unit12, false},
      {"own message in unit 3000", 30, "PC1", 1, 3000, {50, "PC1", 1, 3000}, false},
  };
  for (const Case& c : cases) {
    clock.Advance(1000);
    // Every case posts with key 50, the reader's own key, and the clock moves on first, so the
    // drain finds only this case's message.
    Post(c.Message, c.Computer, c.Cell, c.Unit, 50);
    const auto got = Delivered(c.Reader);
    EXPECT_EQ(got, c.Delivered ? std::vector<int32_t>{c.Message} : std::vector<int32_t>{})
        << c.Name;
  }
}

// Two posters at the same instant: the second must not hide behind the first's stamp.
TEST_F(SystemMessages, TwoMessagesArriveInOrderAndTheCursorPassesThem) {
  Post(103, "PC2", 1, 0);
  Post(11, "PC1", 1, 0);
  const TMessageParty reader{50, "PC1", 1, 2};
  EXPECT_EQ(Delivered(reader), (std::vector<int32_t>{103, 11}));
  EXPECT_EQ(Delivered(reader), std::vector<int32_t>{}) << "nothing is read twice";
}

}  // namespace
}  // namespace zv
