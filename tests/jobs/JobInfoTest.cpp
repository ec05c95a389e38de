// The job record: loading, status writes with their messages, the claim, start, error
// lines and the end-of-job update.
#include "jobs/JobInfo.h"

#include "JobFixture.h"
#include "db/DbAccess.h"

#include <chrono>
#include <future>
#include <thread>

namespace zv::test {
namespace {

// The helpers work on the fixture's cell through the test thread's connection.
class JobInfoTest : public TJobCellTest {
protected:
  // The record takes the owner's cell, unit and sender. The casts are there because Load takes
  // 16-bit keys.
  TJobInfo Loaded(int pallet, int job) {
    TJobInfo info(Owner.CellNumber(), Owner.UnitNumber(), Owner.SenderName());
    info.Load(static_cast<int16_t>(pallet), static_cast<int16_t>(job));
    return info;
  }
  // Status messages use code 100 plus the status; for example, 107 follows a write of status 7,
  // completed.
  int64_t MessagesWith(int message, int pallet, int job) {
    return Scalar(
        "select count(*) from SystemMessages where Message = ? and Pallet = ? and Job = ?",
        {int64_t{message}, int64_t{pallet}, int64_t{job}});
  }
  // The column name is pasted into the SQL, so only fixed column names are passed.
  std::string QueueText(const std::string& column, int pallet, int job) {
    return Text("select " + column + " from JobQueue where Pallet_Number = ? and Job_Number = ?",
                {int64_t{pallet}, int64_t{job}});
  }
};

// Priority, part number, chip id, pallet name and Est_Seconds 60 come from the defaults of the
// test row helper. The test checks that Load joins the queue, job-list and pallet rows into one
// record.
TEST_F(JobInfoTest, LoadCopiesQueueListAndPalletColumns) {
  AddJob(QJob(4, 2).Sequence(12).Group(3));
  Db().Execute(
      "update JobQueue set Job_Name = ?, Responsible = ?, Need_By = ?, Chuck_Number = 2, "
      "Indexer = 1, Command_File = 'PRG1' where Pallet_Number = 4",
      {"Gear", "O'Brien", DateTimeText(EncodeDateTime(2024, 5, 6, 14, 0, 0))});
  // Need_By is stored as text and parsed back, so it compares through DateTimeText.
  const TJobInfo info = Loaded(4, 2);
  EXPECT_EQ(info.Sequence, 12);
  EXPECT_EQ(info.Job_Name, "Gear");
  EXPECT_EQ(info.Responsible, "O'Brien");
  EXPECT_EQ(info.Job_Status, kJobQueued);
  EXPECT_EQ(info.Priority, "Normal");
  EXPECT_EQ(info.Part_Number, "PART-2");
  EXPECT_EQ(DateTimeText(info.Need_By), "5/6/2024 14:00:00");
  EXPECT_EQ(info.Chip_ID, "chip4");
  EXPECT_EQ(info.Pallet, "P4");
  EXPECT_EQ(info.Chuck_Type, "EROWA");
  EXPECT_EQ(info.Chuck_Number, 2);
  EXPECT_TRUE(info.Indexer);
  EXPECT_EQ(info.Command_File, "PRG1");
  EXPECT_EQ(info.Est_Seconds, 60);
  EXPECT_EQ(info.GroupNumber(), 3);
  EXPECT_EQ(info.Describe(), "Pallet: 4 - Job: 2 - Part: PART-2");
}

// Surrounding spaces are accepted, but any fraction, letters or empty text loads as 0.
TEST_F(JobInfoTest, EstSecondsThatIsNotAWholeNumberLoadsAsZero) {
  const std::vector<std::pair<std::string, int>> cases{{"120", 120}, {" 45 ", 45}, {"abc", 0},
                                                       {"", 0},      {"12.5", 0},  {"7min", 0}};
  for (const auto& [text, expected] : cases) {
    // Both tables are cleared at the end of each pass, because AddJob writes a queue row and a
    // job-list row for pallet 1 every time.
    AddJob(QJob(1, 1));
    Db().Execute("update JobQueue set Est_Seconds = ?", {text});
    EXPECT_EQ(Loaded(1, 1).Est_Seconds, expected) << "Est_Seconds '" << text << "'";
    Db().Execute("delete from JobQueue");
    Db().Execute("delete from JobList");
  }
}

// Status 8 is kJobFailed. The job name left from before is cleared, the chip id still comes from
// the pallet row, and Need_By falls back to the clock's now.
TEST_F(JobInfoTest, LoadWithoutQueueRowIsClearedButKeepsItsKeys) {
  AddPallet(9);
  // A job-list row alone still gives status and priority; the queue columns stay cleared.
  Db().Execute(
      "insert into JobList (Pallet_Number, Job_Number, Job_Status, Priority) "
      "values(9, 2, 8, 'Low')");
  TJobInfo info(1, 1, "HOST1");
  info.Job_Name = "left over";
  info.Load(9, 2);
  EXPECT_EQ(info.Pallet_Number, 9);
  EXPECT_EQ(info.Job_Number, 2);
  EXPECT_EQ(info.Job_Name, "");
  EXPECT_EQ(info.Job_Status, kJobFailed);
  EXPECT_EQ(info.Priority, "Low");
  EXPECT_EQ(info.Chip_ID, "chip9");
  EXPECT_EQ(info.Need_By, Clock.Now());

  // With no rows at all, only the keys are set. Priority defaults to "High" and status to 0.
  TJobInfo none(1, 1, "HOST1");
  none.Load(30, 1);
  EXPECT_EQ(none.Pallet_Number, 30);
  EXPECT_EQ(none.Job_Number, 1);
  EXPECT_EQ(none.Priority, "High");
  EXPECT_EQ(none.Job_Status, 0);
}

// A pallet argument of 0 means the record's own pallet; any other value writes that pallet with
// the same job number. Either way, exactly one message 107 is posted for the pallet actually
// changed.
TEST_F(JobInfoTest, SetJobStatusWritesTheOwnOrTheGivenPalletAndPostsStatusPlus100) {
  struct TCase {
    int16_t PalletArg;
    int ChangedPallet;
    int UntouchedPallet;
  };
  for (const TCase c : {TCase{0, 1, 2}, TCase{2, 2, 1}}) {
    Db().Execute("delete from JobList");
    AddJob(QJob(1, 5));
    AddJob(QJob(2, 5));
    TJobInfo info = Loaded(1, 5);
    ASSERT_TRUE(info.SetJobStatus(kJobCompleted, c.PalletArg));
    EXPECT_EQ(StatusOf(c.ChangedPallet, 5), kJobCompleted) << "pallet argument " << c.PalletArg;
    EXPECT_EQ(StatusOf(c.UntouchedPallet, 5), kJobQueued) << "pallet argument " << c.PalletArg;
    EXPECT_EQ(MessagesWith(107, c.ChangedPallet, 5), 1) << "pallet argument " << c.PalletArg;
  }
  // The record's sender, cell and unit; its target is 0.
  TQuery q(Db(), "select From_Key, From_Computer, From_Cell, From_Unit from SystemMessages");
  ASSERT_TRUE(q.Open());
  // From_Key is 0 and the rest are the record's sender, cell and unit.
  EXPECT_EQ(q.Field(0).AsInteger(), 0);
  EXPECT_EQ(q.Field(1).AsString(), "HOST1");
  EXPECT_EQ(q.Field(2).AsInteger(), 1);
  EXPECT_EQ(q.Field(3).AsInteger(), 1);
}

// The link row ties pallet 3 job 1 to job J1, detail D2, operation 3. Only that schedule row takes
// the new status, as the count of non-zero rows (1) shows.
TEST_F(JobInfoTest, SetJobStatusKeepsThePreSchedulingTableInStep) {
  AddJob(QJob(3, 1));
  Db().Execute("insert into JobLinks values(3, 1, 'J1/D2/3')");
  Db().Execute(
      "insert into JobSchedule (Job_Number, Detail_Number, Operation_Number, Status) "
      "values('J1', 'D2', 3, 0), ('J1', 'D2', 4, 0), ('J1', 'D9', 3, 0)");
  TJobInfo info = Loaded(3, 1);
  ASSERT_TRUE(info.SetJobStatus(kJobStarted));
  EXPECT_EQ(Scalar("select Status from JobSchedule where Detail_Number = 'D2' and "
                   "Operation_Number = 3"),
            kJobStarted);
  EXPECT_EQ(Scalar("select count(*) from JobSchedule where Status <> 0"), 1);

  // A cell without the link table writes the status and nothing else.
  Db().Execute("drop table JobLinks");
  // The call still returns true without the link table.
  EXPECT_TRUE(info.SetJobStatus(kJobCompleted));
  EXPECT_EQ(StatusOf(3, 1), kJobCompleted);
  EXPECT_EQ(Scalar("select Status from JobSchedule where Detail_Number = 'D2' and "
                   "Operation_Number = 3"),
            kJobStarted);
}

// The failed write is undone, so the status stays queued. No message is posted and no transaction
// is left open.
TEST_F(JobInfoTest, SetJobStatusFailureUndoesItsWritesAndPostsNothing) {
  AddJob(QJob(1, 1));
  Db().Execute("insert into JobLinks values(1, 1, 'J1/D2/3')");
  // The pre-scheduling update fails after the job-list row was written.
  Cell().FailWrites("JobSchedule", "update", "schedule locked");
  // Only updates are made to fail, so this insert of the schedule row still works.
  Db().Execute("insert into JobSchedule values('J1', 'D2', 3, 0)");
  TJobInfo info = Loaded(1, 1);
  EXPECT_FALSE(info.SetJobStatus(kJobStarted));
  EXPECT_EQ(StatusOf(1, 1), kJobQueued);
  EXPECT_EQ(Scalar("select count(*) from SystemMessages"), 0);
  EXPECT_FALSE(Db().InTransaction());
}

// A claim needs status queued or queued-to-resume and no assigned job on the same pallet. It sets
// status assigned, clears the run columns, takes Machine_Number from the unit's "Display Number"
// setting, and posts message 105.
TEST_F(JobInfoTest, MarkAssignedClaimsOnlyAQueuedJobOfAFreePallet) {
  AddJob(QJob(1, 1));
  AddJob(QJob(1, 2));
  AddJob(QJob(2, 1).Status(kJobQueuedResume));
  Db().Execute(
      "update JobQueue set TS_Started = 'x', Process_Time = 'x', Machine_Time = 'x', "
      "Error_Time = 'x', Error_Msg = 'old' where Pallet_Number = 1 and Job_Number = 1");
  Cell().AddConfig(1, 1, "Machine", "Display Number", "12");

  TJobInfo first = Loaded(1, 1);
  ASSERT_TRUE(first.MarkAssigned(Owner));
  EXPECT_EQ(StatusOf(1, 1), kJobAssigned);
  EXPECT_EQ(first.Machine_Number, 12);
  for (const char* column :
       {"TS_Started", "Process_Time", "Machine_Time", "Error_Time", "Error_Msg"})
    EXPECT_EQ(QueueText(column, 1, 1), "") << column;
  EXPECT_EQ(MessagesWith(105, 1, 1), 1);

  // Taken already, and a second job of a pallet whose job is assigned: no claim, no trace.
  TJobInfo again = Loaded(1, 1);
  EXPECT_FALSE(again.MarkAssigned(Owner));
  TJobInfo samePallet = Loaded(1, 2);
  EXPECT_FALSE(samePallet.MarkAssigned(Owner));
  EXPECT_EQ(StatusOf(1, 2), kJobQueued);
  // The sum stays 1, because the refused claims posted nothing.
  EXPECT_EQ(MessagesWith(105, 1, 1) + MessagesWith(105, 1, 2), 1);
  EXPECT_FALSE(Db().InTransaction());

  // A job queued to resume is claimable too.
  TJobInfo resume = Loaded(2, 1);
  EXPECT_TRUE(resume.MarkAssigned(Owner));
  EXPECT_EQ(StatusOf(2, 1), kJobAssigned);
}

// A started or a failed job on the pallet blocks a claim on any of its other jobs.
TEST_F(JobInfoTest, AFailedOrRunningJobBlocksClaimsOnItsPallet) {
  for (int blocking : {kJobStarted, kJobFailed}) {
    Db().Execute("delete from JobList");
    AddJob(QJob(1, 1).Status(blocking));
    AddJob(QJob(1, 2));
    TJobInfo info = Loaded(1, 2);
    EXPECT_FALSE(info.MarkAssigned(Owner)) << "blocked by status " << blocking;
    EXPECT_EQ(StatusOf(1, 2), kJobQueued);
  }
}

// Writers of the queue take turns: a claim on a pallet whose first claim is still open waits
// for it, then sees the pallet taken (under the server's READ COMMITTED it would not, without
// the cell's write lock).
TEST_F(JobInfoTest, ASecondClaimOnAPalletWaitsForAnOpenFirstThenTakesNothing) {
  AddJob(QJob(1, 1));
  AddJob(QJob(1, 2));
  // Two separate connections let the claims run as two writers.
  auto firstDb = Cell().OpenDatabase("First");
  auto secondDb = Cell().OpenDatabase("Second");
  std::promise<void> firstClaimed;
  std::promise<void> commitFirst;
  // The first claim runs inside a transaction that stays open until the main thread releases
  // commitFirst.
  std::thread first([&] {
    TThreadDatabaseScope scope(*firstDb);
    firstDb->StartTransaction();
    TJobInfo info = Loaded(1, 1);
    EXPECT_TRUE(info.MarkAssigned(Owner));
    firstClaimed.set_value();
    commitFirst.get_future().wait();
    firstDb->Commit();
  });
  // The second claim starts only after the first has claimed, which fixes the order of the two.
  firstClaimed.get_future().wait();
  auto second = std::async(std::launch::async, [&] {
    TThreadDatabaseScope scope(*secondDb);
    TJobInfo info = Loaded(1, 2);
    return info.MarkAssigned(Owner);
  });
  // If the second claim had not finished after 500 ms, it is counted as waiting. A claim that
  // returned while the first was open fails this check.
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout)
      << "the second claim waits for the first";
  commitFirst.set_value();
  first.join();
  // After the commit, the second claim sees pallet 1 taken and declines.
  EXPECT_FALSE(second.get());
  EXPECT_EQ(StatusOf(1, 1), kJobAssigned);
  EXPECT_EQ(StatusOf(1, 2), kJobQueued);
}

// The start stamp uses the manual clock and is written to both the queue row and the record.
TEST_F(JobInfoTest, MarkStartedStampsTheStartAndSendsCycleStart) {
  AddJob(QJob(1, 1));
  TJobInfo info = Loaded(1, 1);
  ASSERT_TRUE(info.MarkAssigned(Owner));
  ASSERT_TRUE(info.MarkStarted(Owner));
  EXPECT_EQ(StatusOf(1, 1), kJobStarted);
  EXPECT_EQ(QueueText("TS_Started", 1, 1), "4/3/2024 7:05:09");
  EXPECT_EQ(info.TS_Started, "4/3/2024 7:05:09");
  EXPECT_EQ(Owner.MdcEvents, std::vector<TMdcCode>{kMdcCycleStart});

  Owner.MdcEvents.clear();
  // With the cycle switch off, the start still succeeds but sends no event.
  Owner.Props.MdcSwitches[static_cast<size_t>(TMdcSwitch::Cycle)] = false;
  ASSERT_TRUE(info.MarkStarted(Owner));
  EXPECT_TRUE(Owner.MdcEvents.empty());
}

// Each call adds the clock time, three spaces, the text and a CR LF. CR and LF inside the text
// each become a space. Advance(1000) is in milliseconds, so the second line reads 7:05:10.
TEST_F(JobInfoTest, AppendErrorStoresOneDatedLinePerCall) {
  AddJob(QJob(1, 1));
  TJobInfo info = Loaded(1, 1);
  info.AppendError("Wire broke\r\nat 'corner' A");
  Clock.Advance(1000);
  info.AppendError("second");
  EXPECT_EQ(QueueText("Error_Msg", 1, 1),
            "4/3/2024 7:05:09   Wire broke  at 'corner' A\r\n4/3/2024 7:05:10   second\r\n");
}

// Finish takes the process time, status, error text, error time and machine time, in that order.
// An empty error text appends nothing. A non-empty one appends a dated line without a trailing CR
// LF, while the record keeps only the new text.
TEST_F(JobInfoTest, FinishWritesTimesAppendsTheErrorAndSendsTheEndEvents) {
  struct TCase {
    int16_t Status;
    std::string ErrorText;
    std::string StoredError;
    std::vector<TMdcCode> Events;
  };
  // With the scrap switch on, a failed job sends a scrap-part event after the cycle end; a
  // completed job sends good-part.
  Owner.Props.MdcSwitches[static_cast<size_t>(TMdcSwitch::ScrapPart)] = true;
  const std::vector<TCase> cases{
      {kJobCompleted, "", "earlier\r\n", {kMdcCycleEnd, kMdcGoodPart}},
      {kJobFailed,
       "O'Brien stopped it",
       "earlier\r\n4/3/2024 7:05:09   O'Brien stopped it",
       {kMdcCycleEnd, kMdcScrapPart}},
  };
  for (const TCase& c : cases) {
    Db().Execute("delete from JobQueue");
    Db().Execute("delete from JobList");
    AddJob(QJob(1, 1).Status(kJobStarted));
    Db().Execute("update JobQueue set Error_Msg = 'earlier\r\n'");
    Owner.MdcEvents.clear();
    TJobInfo info = Loaded(1, 1);
    ASSERT_TRUE(info.Finish(Owner, "01:00:00", c.Status, c.ErrorText, "00:02:00", "00:50:00"));
    EXPECT_EQ(StatusOf(1, 1), c.Status);
    EXPECT_EQ(QueueText("TS_Finished", 1, 1), "4/3/2024 7:05:09");
    EXPECT_EQ(QueueText("Process_Time", 1, 1), "01:00:00");
    EXPECT_EQ(QueueText("Machine_Time", 1, 1), "00:50:00");
    EXPECT_EQ(QueueText("Error_Time", 1, 1), "00:02:00");
    EXPECT_EQ(QueueText("Error_Msg", 1, 1), c.StoredError) << "status " << c.Status;
    EXPECT_EQ(info.Error_Msg, c.ErrorText);
    EXPECT_EQ(Owner.MdcEvents, c.Events) << "status " << c.Status;
  }
}

// The failed status write leaves the times, the error text and the status as they were. No event
// is sent and no transaction is left open.
TEST_F(JobInfoTest, FinishWritesNothingWhenTheStatusCannotBeWritten) {
  AddJob(QJob(1, 1).Status(kJobStarted));
  Cell().FailWrites("JobList", "update of Job_Status", "status locked");
  TJobInfo info = Loaded(1, 1);
  EXPECT_FALSE(info.Finish(Owner, "01:00:00", kJobCompleted, "text", "00:00:00", "00:00:00"));
  EXPECT_EQ(QueueText("TS_Finished", 1, 1), "");
  EXPECT_EQ(QueueText("Error_Msg", 1, 1), "");
  EXPECT_EQ(StatusOf(1, 1), kJobStarted);
  EXPECT_TRUE(Owner.MdcEvents.empty());
  EXPECT_FALSE(Db().InTransaction());
}

}  // namespace
}  // namespace zv::test
