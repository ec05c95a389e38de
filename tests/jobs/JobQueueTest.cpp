// Next-job selection, the extended status and its cache, pallet availability, the re-queue
// of completed jobs and the stress-test registration.
#include "jobs/JobQueue.h"

#include "JobFixture.h"

#include <utility>

namespace zv::test {
namespace {

using TPick = std::optional<std::pair<int, int>>;

class JobQueueTest : public TJobCellTest {
protected:
  // Only keys and the machine number are filled, which is all LastMachine reads.
  void AddHistory(int pallet, int job, int machineNumber) {
    Db().Execute(
        "insert into JobHistory (Pallet_Number, Job_Number, Machine_Number) values(?, ?, ?)",
        {int64_t{pallet}, int64_t{job}, int64_t{machineNumber}});
  }
  // Puts the pallet in magazine 1 of the given cell under the chuck type.
  void AddMagazinePlace(int cell, int pallet, const std::string& chuckType = "EROWA") {
    Db().Execute(
        "insert into MagazineList (Cell_Number, Chuck_Type, Item_Number, Magazine) "
        "values(?, ?, ?, 1)",
        {int64_t{cell}, chuckType, int64_t{pallet}});
  }
};

// An empty type list gives an error and no job. Otherwise a job's type must equal one of the
// unit's types, and the lowest sequence among the matches wins: 2 before 3.
TEST_F(JobQueueTest, JobTypeConditionForNoneOneAndTwoTypes) {
  AddJob(QJob(1, 1).Sequence(1).Type("Other"));
  AddJob(QJob(2, 1).Sequence(2).Type("VQ ZORVANE/Indexer"));
  AddJob(QJob(3, 1).Sequence(3).Type("Velquantis ZORVANE"));

  Owner.Types = {};
  TNextJob none = NextJob(Owner);
  EXPECT_FALSE(none.Job);
  EXPECT_EQ(none.Error, "No job types specified");

  Owner.Types = {"Velquantis ZORVANE"};
  EXPECT_EQ(Picked(Owner), TPick({3, 1}));
  Owner.Types = {"Velquantis ZORVANE", "VQ ZORVANE/Indexer"};
  EXPECT_EQ(Picked(Owner), TPick({2, 1}));
  // A type with an apostrophe is a value like any other.
  Db().Execute("update JobQueue set Job_Type = 'O''Brien''s' where Pallet_Number = 1");
  Owner.Types = {"X", "O'Brien's"};
  EXPECT_EQ(Picked(Owner), TPick({1, 1}));
}

// A row's cell must be 0 or the unit's cell, its group empty or the unit's group, and its machine
// 0 or the unit's display number (4 here).
TEST_F(JobQueueTest, QueueRowsMatchCellGroupAndMachineOrAny) {
  Owner.Props.DisplayNumber = 4;
  struct TCase {
    int Cell;
    std::string Group;
    int Machine;
    bool Taken;
  };
  const std::vector<TCase> cases{
      {0, "", 0, true},      {1, "", 0, true}, {2, "", 0, false}, {0, "EDM", 0, true},
      {0, "Mill", 0, false}, {0, "", 4, true}, {0, "", 5, false}, {1, "EDM", 4, true},
  };
  for (const TCase& c : cases) {
    Db().Execute("delete from JobQueue");
    Db().Execute("delete from JobList");
    AddJob(QJob(1, 1).Cell(c.Cell).MachineGroup(c.Group).MachineNumber(c.Machine));
    EXPECT_EQ(Picked(Owner).has_value(), c.Taken)
        << "cell " << c.Cell << " group '" << c.Group << "' machine " << c.Machine;
  }
}

// The lowest sequence wins, then the lower pallet, then the lower job. So (3,9) goes before (7,1),
// which goes before (7,2). Status 7, completed, takes a job out.
TEST_F(JobQueueTest, SequenceOrdersTheQueueAndPalletAndJobBreakTies) {
  AddJob(QJob(7, 2).Sequence(5));
  AddJob(QJob(7, 1).Sequence(5).Order("1"));
  AddJob(QJob(3, 9).Sequence(5));
  AddJob(QJob(1, 1).Sequence(6));
  EXPECT_EQ(Picked(Owner), TPick({3, 9}));
  Db().Execute("update JobList set Job_Status = 7 where Pallet_Number = 3");
  EXPECT_EQ(Picked(Owner), TPick({7, 1}));
  // A queue row whose pallet is missing from the pallet list is never a job.
  Db().Execute("update JobList set Job_Status = 7 where Pallet_Number = 7");
  Db().Execute("delete from PalletList where Pallet_Number = 1");
  // Pallet 1 is gone from a pallet list that still has a row, so the sequence-6 job (1,1) is not
  // taken.
  Db().Execute("insert into PalletList (Pallet_Number) values(99)");
  EXPECT_EQ(Picked(Owner), std::nullopt);
}

TEST_F(JobQueueTest, APalletWithAFailedJobIsNotAvailable) {
  AddJob(QJob(1, 1).Status(kJobFailed));
  AddJob(QJob(1, 2).Sequence(2));
  // With and without magazine places: the pallet rule does not depend on the magazine.
  for (bool withMagazine : {false, true}) {
    if (withMagazine)
      Db().Execute(
          "insert into MagazineList (Cell_Number, Chuck_Type, Item_Number, Magazine) "
          "values(1, 'EROWA', 1, 1)");
    EXPECT_EQ(Picked(Owner), std::nullopt) << "magazine " << withMagazine;
    // The arguments are cell, pallet and chuck type.
    EXPECT_FALSE(PalletAvailable(1, 1, "EROWA")) << "magazine " << withMagazine;
  }
  Db().Execute("update JobList set Job_Status = 7 where Job_Number = 1");
  EXPECT_TRUE(PalletAvailable(1, 1, "EROWA"));
  EXPECT_EQ(Picked(Owner), TPick({1, 2}));
}

TEST_F(JobQueueTest, AJobWaitingForAnEarlierOrderIsSkipped) {
  // Orders are numbers written as text: 9 comes before 10.
  AddJob(QJob(1, 2).Sequence(1).Order("10"));
  AddJob(QJob(1, 1).Sequence(2).Status(kJobCompleted).Order("2"));
  AddJob(QJob(1, 3).Sequence(3).Status(kJobCompleted).Order("9"));
  AddJob(QJob(2, 1).Sequence(4));
  EXPECT_EQ(Picked(Owner), TPick({1, 2}));
  Db().Execute("update JobList set Job_Status = 3 where Pallet_Number = 1 and Job_Number = 3");
  // Without the drop, the cached status of (1,2) would stay as it was.
  DropExtendedStatus(1, 0, 0);
  EXPECT_EQ(GetExtendedJobStatus(1, 2), kJobWaiting);
  EXPECT_EQ(Picked(Owner), TPick({1, 3}));
}

// A resumed job with no history is taken only by a unit whose load number is 0. With history, the
// load number must equal the machine number of the latest row.
TEST_F(JobQueueTest, AResumedJobRunsOnlyOnTheMachineThatLastRanIt) {
  struct TCase {
    std::optional<int> HistoryMachine;  // the latest history row's "Load Number"
    int16_t LoadNumber;
    bool Taken;
  };
  const std::vector<TCase> cases{
      {std::nullopt, 0, true}, {std::nullopt, 3, false}, {3, 3, true}, {4, 3, false}};
  for (const TCase& c : cases) {
    Db().Execute("delete from JobQueue");
    Db().Execute("delete from JobList");
    Db().Execute("delete from JobHistory");
    AddJob(QJob(1, 1).Status(kJobQueuedResume));
    if (c.HistoryMachine) {
      // An older row with a different machine shows that only the latest row counts.
      AddHistory(1, 1, c.HistoryMachine == 3 ? 4 : 3);  // an older run elsewhere
      AddHistory(1, 1, *c.HistoryMachine);
    }
    Owner.Props.LoadNumber = c.LoadNumber;
    // The display number is not what the history records.
    Owner.Props.DisplayNumber = 20;
    EXPECT_EQ(Picked(Owner).has_value(), c.Taken)
        << "history " << c.HistoryMachine.value_or(-1) << " load number " << c.LoadNumber;
    EXPECT_EQ(LastMachine(1, 1), c.HistoryMachine.value_or(0));
  }
}

// The unit is in cell 2 and the job row's cell is 0. A magazine row in cell 3 hides the pallet
// from this unit, and moving that row to cell 2 makes the job visible again.
TEST_F(JobQueueTest, MagazinePlaceDecidesForAnyCellJobsByTheUnitsOwnCell) {
  Owner = TTestOwner(2, 1);
  AddJob(QJob(1, 1).Cell(0));
  EXPECT_EQ(Picked(Owner), TPick({1, 1}));  // no magazine yet
  // Magazine rows that arrive later count at once.
  AddMagazinePlace(3, 1);
  EXPECT_EQ(Picked(Owner), std::nullopt);
  Db().Execute("update MagazineList set Cell_Number = 2");
  EXPECT_EQ(Picked(Owner), TPick({1, 1}));
  EXPECT_TRUE(PalletAvailable(2, 1, "EROWA"));
  EXPECT_FALSE(PalletAvailable(3, 1, "EROWA"));
}

TEST_F(JobQueueTest, MagazineFormServesACellWithoutPallets) {
  AddJob(QJob(1, 1));
  Db().Execute("delete from PalletList");
  AddMagazinePlace(1, 1);
  // Without pallet rows the magazine form's join with the pallet list finds nothing.
  TNextJob next = NextJob(Owner);
  EXPECT_FALSE(next.Job);
  EXPECT_EQ(next.Error, "");
}

// Dropping the queue table makes the read fail, which returns the fixed error text and no job.
TEST_F(JobQueueTest, AReadErrorEndsWithTheQueueErrorText) {
  AddJob(QJob(1, 1));
  Db().Execute("drop table JobQueue");
  TNextJob next = NextJob(Owner);
  EXPECT_FALSE(next.Job);
  EXPECT_EQ(next.Error, "Error reading job queue");
}

// An empty order marks the job failed and shows one message. The next call returns -1 from the
// cache and shows nothing.
TEST_F(JobQueueTest, AJobWithoutOrderIsReportedOnceAndNotTaken) {
  AddJob(QJob(1, 1).Order(""));
  EXPECT_EQ(GetExtendedJobStatus(1, 1), kJobFailed);
  ASSERT_EQ(Ui.Messages.size(), 1u);
  EXPECT_EQ(Ui.Messages[0],
            "Order is not set for pallet 1 job 1.\r\n\r\nThe job cannot be queued.");
  EXPECT_EQ(GetExtendedJobStatus(1, 1), -1);  // cached, no second message
  EXPECT_EQ(Ui.Messages.size(), 1u);
  EXPECT_EQ(Picked(Owner), std::nullopt);
}

// Results are cached by pallet and job, so status writes go unseen until DropExtendedStatus drops
// the entry. A job with no row gives 0.
TEST_F(JobQueueTest, ExtendedStatusIsCachedUntilDropped) {
  AddJob(QJob(1, 1).Order("1"));
  AddJob(QJob(1, 2).Order("2"));
  AddJob(QJob(2, 1));
  EXPECT_EQ(GetExtendedJobStatus(1, 2), kJobWaiting);
  EXPECT_EQ(GetExtendedJobStatus(2, 1), kJobQueued);
  EXPECT_EQ(GetExtendedJobStatus(1, 9), 0);  // no such job
  Db().Execute("update JobList set Job_Status = 7");
  EXPECT_EQ(GetExtendedJobStatus(1, 2), kJobWaiting);
  DropExtendedStatus(1, 2, 0);
  EXPECT_EQ(GetExtendedJobStatus(1, 2), kJobCompleted);
  EXPECT_EQ(GetExtendedJobStatus(2, 1), kJobQueued);
  // Job 0 drops every entry of the pallet, and only of that pallet.
  Db().Execute("update JobList set Job_Status = 8");
  DropExtendedStatus(1, 0, 0);
  EXPECT_EQ(GetExtendedJobStatus(1, 2), kJobFailed);
  EXPECT_EQ(GetExtendedJobStatus(2, 1), kJobQueued);
  // A given status is taken as the job's status.
  EXPECT_EQ(GetExtendedJobStatus(3, 3, kJobStarted), kJobStarted);
}

// Each job sits on its own pallet in group 5. Worked cases: {3,5,6} gives 6, {3,7} gives 3,
// {6,7,7} gives 6, {7,7} gives 7 and {3,8} gives 8.
TEST_F(JobQueueTest, GroupStatusIsTheSharedOrHighestStatusBelowCompleted) {
  struct TCase {
    std::vector<int> Statuses;
    int Expected;
  };
  const std::vector<TCase> cases{{{6, 6}, 6},    {{3, 5, 6}, 6}, {{3, 7}, 3},
                                 {{6, 7, 7}, 6}, {{7, 7}, 7},    {{3, 8}, 8}};
  for (const TCase& c : cases) {
    Db().Execute("delete from JobList");
    ClearExtendedStatusCache();
    int pallet = 1;
    for (int status : c.Statuses) AddJob(QJob(pallet++, 1).Status(status).Group(5));
    const int first = c.Statuses.front();
    EXPECT_EQ(GetExtendedJobStatus(1, 1, 0, 5), c.Expected) << "first status " << first;
    // The group result is not cached.
    Db().Execute("update JobList set Job_Status = 6");
    EXPECT_EQ(GetExtendedJobStatus(1, 1, 0, 5), 6);
  }
}

// On the read failure, the given status is returned. The clipboard gets the function name and a
// key line.
TEST_F(JobQueueTest, ADatabaseErrorPutsTheTraceOnTheClipboard) {
  AddJob(QJob(1, 1));
  Db().Execute("drop table JobList");
  EXPECT_EQ(GetExtendedJobStatus(1, 1, kJobQueued), kJobQueued);
  EXPECT_NE(Ui.Clipboard.find("GetExtendedJobStatus(ORV)\r\nKey: 1-1-0\r\n"), std::string::npos)
      << Ui.Clipboard;
}

// Completed jobs go back to queued, each with one message 103 from module key 7, and their run
// columns are emptied. Error_Msg is kept, and the failed job's row is not touched.
TEST_F(JobQueueTest, RequeueCompletedQueuesEveryCompletedJobAgain) {
  AddJob(QJob(1, 1).Status(kJobCompleted));
  AddJob(QJob(2, 1).Status(kJobCompleted));
  AddJob(QJob(3, 1).Status(kJobFailed));
  Db().Execute(
      "update JobQueue set TS_Started = 's', TS_Finished = 'f', Process_Time = 'p', "
      "Machine_Time = 'm', Error_Time = 'e', Error_Msg = 'kept'");
  RequeueCompleted(Owner);
  EXPECT_EQ(StatusOf(1, 1), kJobQueued);
  EXPECT_EQ(StatusOf(2, 1), kJobQueued);
  EXPECT_EQ(StatusOf(3, 1), kJobFailed);
  EXPECT_EQ(Scalar("select count(*) from SystemMessages where Message = 103 and From_Key = 7"), 2);
  EXPECT_EQ(Scalar("select count(*) from JobQueue where TS_Started = '' and TS_Finished = '' and "
                   "Process_Time = '' and Machine_Time = '' and Error_Time = ''"),
            2);
  EXPECT_EQ(Text("select Error_Msg from JobQueue where Pallet_Number = 1"), "kept");
}

// Without robot access, the unit only reaches the files-sent state. With it, the unit gets one
// registration row and the stress-testing state. A repeat call adds no row and no state, and
// switching the option off removes the row.
TEST_F(JobQueueTest, StressTestRegistration) {
  Cell().AddConfig(1, 1, "Machine", "Chuck 1", "EROWA");
  Cell().AddConfig(1, 1, "Machine", "Chuck 2", "(none)");
  Cell().AddConfig(1, 1, "Machine", "Chuck Type", "EROWA");
  Cell().AddConfig(1, 1, "Machine", "Chuck 3", "O'Brien");  // not a chuck key
  Cell().AddConfig(1, 2, "Machine", "Chuck 1", "3R");
  Owner.Props.LoadNumber = 6;
  auto rows = [this] {
    return Scalar("select count(*) from StressTest where Cell_Number = 1 and Unit_Number = 1");
  };

  Owner.RobotAccess = false;
  Owner.Props.StressTest = true;
  StressTestRegistration(Owner);
  EXPECT_EQ(Owner.States, std::vector<uint8_t>{kStateFilesSent});
  EXPECT_EQ(rows(), 0);

  Owner.RobotAccess = true;
  Owner.States.clear();
  StressTestRegistration(Owner);
  EXPECT_EQ(Owner.States, std::vector<uint8_t>{kStateStressTesting});
  EXPECT_EQ(rows(), 1);
  // The chuck type is EROWA, the machine 1, the load number 6 and the position 0. Unit 2's setting
  // does not appear.
  EXPECT_EQ(Text("select Chuck_Type || '/' || Machine || '/' || Load_Number || '/' || "
                 "Pos_Number from StressTest"),
            "EROWA/1/6/0");
  StressTestRegistration(Owner);  // registered already
  EXPECT_EQ(rows(), 1);
  EXPECT_EQ(Owner.States.size(), 1u);

  Owner.Props.StressTest = false;
  StressTestRegistration(Owner);
  EXPECT_EQ(rows(), 0);
}

}  // namespace
}  // namespace zv::test
