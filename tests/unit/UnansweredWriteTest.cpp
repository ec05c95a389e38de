// Writes whose COMMIT lost its answer on the way back from a database server: the unit keeps
// the transaction with its work and asks the server once it answers again, so that a claim
// the server stored becomes the unit's job and a job end it stored is not written twice.
#include "db/DbAccess.h"
#include "db/SystemMessages.h"
#include "support/CutProxy.h"
#include "unit/CycleFixture.h"

#include <gtest/gtest.h>

namespace zv {
namespace {

using S = TProcessState;
using TCut = test::TCutProxy::TCut;
using test::Row;

// The unit's operations go to the server through a proxy that can cut the line; the test's
// own reads go straight to the server.
class UnansweredWrite : public test::TCycleTest {
protected:
  void SetUp() override {
    TCycleTest::SetUp();
    TDatabaseParams params = Db().Params();
    proxy = std::make_unique<test::TCutProxy>(params.Server.Host, params.Server.Port);
    params.Server.Port = proxy->Port();
    params.BusyTimeoutMs = 1000;  // how long a lost COMMIT is asked about before giving up
    proxied = std::make_unique<TDatabase>("ORV", params);
    proxied->Open();
    SetSharedDatabase(proxied.get());
    SetCellMode(5);
  }
  void TearDown() override {
    SetSharedDatabase(&Db());
    proxied.reset();
    proxy.reset();
    TCycleTest::TearDown();
  }
  // The next COMMIT after `statement` goes out but its answer never comes back, and the
  // server cannot be reached until Reachable.
  void LoseTheAnswerAfter(const std::string& statement) {
    proxy->CutAt(TCut::AfterCommit, statement);
    proxy->RefuseConnections(true);
  }
  void Reachable() { proxy->RefuseConnections(false); }

  std::unique_ptr<test::TCutProxy> proxy;
  std::unique_ptr<TDatabase> proxied;
};

TEST_F(UnansweredWrite, PostgresOnly_AClaimTheServerStoredBecomesTheUnitsJob) {
  AddJob(Row(5, 1));
  SetState(S::Ready);
  LoseTheAnswerAfter("update JobList set Job_Status");
  Step();
  ASSERT_TRUE(proxy->Cut());
  EXPECT_EQ(inst->Job, nullptr) << "the claim's outcome is not known yet";
  EXPECT_EQ(StatusOf(5, 1), kJobAssigned) << "yet the server stored it";

  Step();  // still unreachable: the unit waits, looking for no other job
  EXPECT_EQ(inst->Job, nullptr);

  Reachable();
  Step();
  ASSERT_NE(inst->Job, nullptr) << "the stored claim is the unit's, not a job stuck in 5";
  EXPECT_EQ(inst->Job->Pallet_Number, 5);
  EXPECT_EQ(StatusOf(5, 1), kJobAssigned);
  // It goes on with the job at once: assigned once, and its pallet asked for.
  for (const char* text : {"Job assigned", "Request pallet 5"})
    EXPECT_EQ(Number("select count(*) from HistoryLog where Log_Text = ?", {std::string(text)}), 1)
        << text;
}

TEST_F(UnansweredWrite, PostgresOnly_AJobEndTheServerStoredIsNotWrittenAgain) {
  AddJob(Row(5, 1));
  Assign(Row(5, 1));
  SetState(S::RunningJob);
  LoseTheAnswerAfter("update JobQueue set TS_Finished");
  inst->EndOfJob();
  ASSERT_TRUE(proxy->Cut());
  EXPECT_EQ(inst->PendingJobEnds, 1);
  EXPECT_EQ(StatusOf(5, 1), kJobCompleted) << "the server stored the end";
  EXPECT_EQ(Number("select count(*) from JobHistory"), 0) << "the history waits for the answer";

  inst->RetryJobEnds();  // still unreachable: nothing is written
  EXPECT_EQ(inst->PendingJobEnds, 1);

  Reachable();
  inst->RetryJobEnds();
  inst->RetryJobEnds();
  EXPECT_EQ(inst->PendingJobEnds, 0);
  EXPECT_EQ(Number("select count(*) from JobHistory where Pallet_Number = 5 and Job_Number = 1"),
            1);
  EXPECT_EQ(Number("select count(*) from SystemMessages where Message = ?",
                   {int64_t{kMsgJobStatusBase} + kJobCompleted}),
            1)
      << "the end's status was written once";
}

}  // namespace
}  // namespace zv
