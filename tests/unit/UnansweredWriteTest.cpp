// Writes whose COMMIT lost its answer on the way back from a database server: the unit keeps
// the transaction with its work and asks the server once it answers again, so that a claim
// the server stored becomes the unit's job and a job end it stored is not written twice.
#include "db/DbAccess.h"
#include "db/SystemMessages.h"
#include "support/CutProxy.h"
#include "unit/CycleFixture.h"

#include "unit/States.h"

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
  // The next COMMIT after `statement` is cut as `cut` says, in a transaction whose number
  // the server does not know (`number`), while the server itself answers throughout.
  void LoseAnUnknownTransactionAfter(const std::string& statement, TCut cut,
                                     const std::string& number) {
    proxy->GiveTransactionNumber(number);
    proxy->CutAt(cut, statement);
  }
  int64_t LogRows(const std::string& text) {
    return Number("select count(*) from HistoryLog where Log_Text = ?", {text});
  }

  // A claim whose outcome the server cannot tell is settled by the job's row: still queued,
  // it was not stored and the job is claimed again; anything else is not this unit's, which
  // looks for another job at once.
  struct TUnknownClaim {
    TCut Cut;
    const char* Number;
    int64_t Row;       // the claimed job's status as the server holds it
    const char* Told;  // what the unit posts about the claim
    int TakenPallet;   // the unit's job afterwards
  };
  void ExpectClaimSettledByItsRow(const TUnknownClaim& c) {
    AddJob(Row(5, 1));
    AddJob(Row(6, 1).Sequence(2));
    SetState(S::Ready);
    LoseAnUnknownTransactionAfter("update JobList set Job_Status", c.Cut, c.Number);
    Step();
    proxy->GiveTransactionNumber("");
    ASSERT_TRUE(proxy->Cut());
    EXPECT_EQ(inst->Job, nullptr) << "the claim's outcome is not known yet";
    EXPECT_EQ(StatusOf(5, 1), c.Row);

    Step();
    EXPECT_EQ(LogRows(c.Told), 1);
    ASSERT_NE(inst->Job, nullptr) << "the unit is not stuck with an unsettled claim";
    EXPECT_EQ(inst->Job->Pallet_Number, c.TakenPallet);
    EXPECT_EQ(StatusOf(c.TakenPallet, 1), kJobAssigned);
    EXPECT_EQ(LogRows("Job assigned"), 1);
  }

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

constexpr const char* kNeverGiven = "99999999999";  // a server restored or replaced
constexpr const char* kTooOld = "0";                // a number the server keeps no record of

TEST_F(UnansweredWrite, PostgresOnly_AnUnknownClaimWhoseJobIsAssignedIsNotTheUnits) {
  ExpectClaimSettledByItsRow({TCut::AfterCommit, kNeverGiven, kJobAssigned,
                              "Job claim not settled: Pallet: 5 - Job: 1 - Part: PART-1", 6});
}

TEST_F(UnansweredWrite, PostgresOnly_AnUnknownClaimWhoseJobIsQueuedWasNotStored) {
  ExpectClaimSettledByItsRow({TCut::BeforeCommit, kNeverGiven, kJobQueued,
                              "Job claim was not stored: Pallet: 5 - Job: 1 - Part: PART-1", 5});
}

TEST_F(UnansweredWrite, PostgresOnly_AnUnknownClaimOfATooOldNumberIsSettledAlike) {
  ExpectClaimSettledByItsRow({TCut::BeforeCommit, kTooOld, kJobQueued,
                              "Job claim was not stored: Pallet: 5 - Job: 1 - Part: PART-1", 5});
}

TEST_F(UnansweredWrite, PostgresOnly_AnUnknownJobEndWhoseRowShowsItsEndIsStored) {
  AddJob(Row(5, 1));
  Assign(Row(5, 1));
  SetState(S::RunningJob);
  LoseAnUnknownTransactionAfter("update JobQueue set TS_Finished", TCut::AfterCommit, kNeverGiven);
  inst->EndOfJob();
  proxy->GiveTransactionNumber("");
  ASSERT_TRUE(proxy->Cut());
  EXPECT_EQ(inst->PendingJobEnds, 1);
  EXPECT_EQ(StatusOf(5, 1), kJobCompleted);

  inst->RetryJobEnds();
  EXPECT_EQ(inst->PendingJobEnds, 0) << "the row shows the end: it is stored";
  EXPECT_EQ(HistoryResult(5, 1), "Completed");
  EXPECT_EQ(Number("select count(*) from SystemMessages where Message = ?",
                   {int64_t{kMsgJobStatusBase} + kJobCompleted}),
            1)
      << "the end's status was written once";
  EXPECT_EQ(AlarmRows(kAlarmJobEndNotStored), 0);
}

TEST_F(UnansweredWrite, PostgresOnly_AnUnknownJobEndWhoseRowStillShowsItRunningIsWrittenAgain) {
  AddJob(Row(5, 1));
  Assign(Row(5, 1));
  ASSERT_TRUE(inst->Job->MarkStarted(inst->JobOwner()));
  SetState(S::RunningJob);
  LoseAnUnknownTransactionAfter("update JobQueue set TS_Finished", TCut::BeforeCommit, kNeverGiven);
  inst->EndOfJob();
  proxy->GiveTransactionNumber("");
  ASSERT_TRUE(proxy->Cut());
  EXPECT_EQ(StatusOf(5, 1), kJobStarted);

  // The write goes again at every try; while the queue refuses it, the sixth failed retry
  // raises the alarm.
  cell.FailWrites("JobList", "update of Job_Status", "the queue is locked");
  for (int retry = 1; retry <= kJobEndRetriesBeforeAlarm; ++retry) inst->RetryJobEnds();
  EXPECT_EQ(inst->PendingJobEnds, 1);
  EXPECT_EQ(AlarmRows(kAlarmJobEndNotStored), 1);

  cell.AllowWrites("JobList");
  inst->RetryJobEnds();
  EXPECT_EQ(inst->PendingJobEnds, 0);
  EXPECT_EQ(StatusOf(5, 1), kJobCompleted);
  EXPECT_EQ(HistoryResult(5, 1), "Completed");
}

}  // namespace
}  // namespace zv
