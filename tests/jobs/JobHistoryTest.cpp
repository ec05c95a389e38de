// The history row of an ended job: durations, text forms, the option gate, the error file
// and the reset of the unit's job times.
#include "jobs/JobHistory.h"

#include "JobFixture.h"
#include "jobs/JobInfo.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace zv::test {
namespace {

class JobHistoryTest : public TJobCellTest {
protected:
  void SetUp() override {
    TJobCellTest::SetUp();
    // The data folder is the program folder under the base folder when ORV.ini says nothing.
    const char* previous = std::getenv("MARROWBY_BASE");
    // The old value is kept so TearDown can put it back. An unset variable leaves previousBase_
    // empty, and TearDown reads empty as "was unset".
    if (previous) previousBase_ = previous;
    // The overwrite flag 1 replaces any value the environment already had. The history code's data
    // folder then lands inside this test's temporary cell folder.
    setenv("MARROWBY_BASE", Cell().Folder().c_str(), 1);
    // The folder must exist before a test runs, or the SQL error file of the failing-insert test
    // has nowhere to go.
    std::filesystem::create_directories(DataFolder());
    Cell().SetOption(kOptionJobHistory, true);
    AddJob(QJob(4, 2));
    // The doubled quote is SQL escaping for a single apostrophe. The update has no where clause,
    // so it changes the one queued row.
    Db().Execute(
        "update JobQueue set Job_Name = 'Gear', Responsible = 'O''Brien', Preset_By = 'Ann', "
        "Chuck_Number = 2, TS_Preset = '4/1/2024 9:00:00', Need_By = '4/5/2024 12:00:00'");
    // Load has to follow the update so the record carries the job name, responsible, preset and
    // chuck columns that the history row copies.
    Job.Load(4, 2);
  }
  // Undoes SetUp in reverse order: the environment first, then the base fixture's clock and
  // user-interface hooks.
  void TearDown() override {
    if (previousBase_.empty())
      unsetenv("MARROWBY_BASE");
    else
      setenv("MARROWBY_BASE", previousBase_.c_str(), 1);
    TJobCellTest::TearDown();
  }

  // The same folder the SQL error file is expected in.
  std::string DataFolder() { return Cell().Folder() + "ORV/"; }
  // Counts back from the manual clock in milliseconds. For example, SecondsAgo(3723) is 1 h 2 min
  // 3 s before 7:05:09.
  TDateTime SecondsAgo(int64_t seconds) { return AddMilliseconds(Clock.Now(), -seconds * 1000); }

  // The keys 1, 1 are placeholders; SetUp's Load replaces them with pallet 4 job 2.
  TJobInfo Job{1, 1, "HOST1"};

private:
  // Empty means the variable was not set before the test.
  std::string previousBase_;
};

// Process seconds run from the assignment to now. Machine seconds are (end, or now when unset)
// minus start minus hold minus error. For the first case that is 3623 - 20 - 3 = 3600, shown as
// "01:00:00". The hours field does not wrap at 24: 360000 s prints as "100:00:00".
TEST_F(JobHistoryTest, DurationsAndDatesOfTheRow) {
  struct TCase {
    int64_t AssignedAgo;
    std::optional<int64_t> StartedAgo, EndedAgo;
    int64_t Hold, Error;
    std::string ProcessTime, MachineTime, ErrorTime, HoldTime;
    int64_t MachineSeconds;
  };
  const std::vector<TCase> cases{
      // Started 100 s after the assignment, ended now, 20 s on hold, 3 s in error.
      {3723, 3623, 0, 20, 3, "01:02:03", "01:00:00", "00:00:03", "00:00:20", 3600},
      // Never started: no machine time, no cycle dates.
      {360000, std::nullopt, std::nullopt, 0, 0, "100:00:00", "00:00:00", "00:00:00", "00:00:00",
       0},
      // Running until now without an end time.
      {70, 60, std::nullopt, 0, 10, "00:01:10", "00:00:50", "00:00:10", "00:00:00", 50},
  };
  for (const TCase& c : cases) {
    // Each case starts from an empty history, so the query sees only this case's row. The Next
    // check below proves there is exactly one.
    Db().Execute("delete from JobHistory");
    TJobTimes& t = Owner.Times;
    t.Assigned = SecondsAgo(c.AssignedAgo);
    // The load request is set one second later than the assignment. TS_Started must still match
    // the assignment time, not the request.
    t.PalletLoadRequest = SecondsAgo(c.AssignedAgo - 1);
    // A time of 0 means "not happened". A null TS_Cycle_Start (and TS_Cycle_End below) is expected
    // for it.
    t.Start = c.StartedAgo ? SecondsAgo(*c.StartedAgo) : 0;
    t.End = c.EndedAgo ? SecondsAgo(*c.EndedAgo) : 0;
    t.HoldSeconds = c.Hold;
    t.ErrorSeconds = c.Error;
    // WriteJobHistory clears the unit's times afterwards, so every field is set again on each
    // pass.
    WriteJobHistory(Owner, Job, kJobResultCompleted);

    TQuery q(Db(), "select * from JobHistory");
    ASSERT_TRUE(q.Open());
    auto f = [&q](const char* name) { return q.FieldByName(name); };
    const std::string label = "assigned " + std::to_string(c.AssignedAgo) + " s ago";
    EXPECT_EQ(f("Process_Seconds").AsInteger(), c.AssignedAgo) << label;
    EXPECT_EQ(f("Process_Time").AsString(), c.ProcessTime) << label;
    EXPECT_EQ(f("Machine_Seconds").AsInteger(), c.MachineSeconds) << label;
    EXPECT_EQ(f("Machine_Time").AsString(), c.MachineTime) << label;
    EXPECT_EQ(f("Error_Time").AsString(), c.ErrorTime) << label;
    EXPECT_EQ(f("Hold_Time").AsString(), c.HoldTime) << label;
    EXPECT_EQ(f("Error_Seconds").AsInteger(), c.Error) << label;
    EXPECT_EQ(f("Hold_Seconds").AsInteger(), c.Hold) << label;
    EXPECT_EQ(f("TS_Started").AsString(), DateTimeText(SecondsAgo(c.AssignedAgo))) << label;
    EXPECT_EQ(f("TS_Cycle_Start").IsNull(), !c.StartedAgo) << label;
    EXPECT_EQ(f("TS_Cycle_End").IsNull(), !c.EndedAgo) << label;
    EXPECT_FALSE(q.Next());
  }
  // The last case's end time was not set, and the times start again from nothing.
  EXPECT_EQ(Owner.Times.Assigned, 0);
  EXPECT_EQ(Owner.Times.Start, 0);
  EXPECT_EQ(Owner.Times.HoldSeconds, 0);
}

// The unit's load number, not its display number, becomes Machine_Number. Chuck_Number becomes
// Receiver_Loc, and the queue's Preset_By fills both Prepared_By and Preset_By. LastMachine then
// reads the 6 back.
TEST_F(JobHistoryTest, TheRowDescribesTheJobAndTheUnit) {
  Owner.Props.LoadNumber = 6;
  Owner.Props.DisplayNumber = 60;
  Owner.Times.Assigned = Clock.Now();
  // Equal to the manual clock, so the cycle start prints as "4/3/2024 7:05:09", with no leading
  // zeros on month, day or hour.
  Owner.Times.Start = EncodeDateTime(2024, 4, 3, 7, 5, 9);
  WriteJobHistory(Owner, Job, kJobResultAborted);
  TQuery q(Db(), "select * from JobHistory");
  ASSERT_TRUE(q.Open());
  auto f = [&q](const char* name) { return q.FieldByName(name).AsString(); };
  EXPECT_EQ(f("Pallet_Number"), "4");
  EXPECT_EQ(f("Job_Number"), "2");
  EXPECT_EQ(f("Job_Name"), "Gear");
  EXPECT_EQ(f("Responsible"), "O'Brien");
  EXPECT_EQ(f("Prepared_By"), "Ann");
  EXPECT_EQ(f("Preset_By"), "Ann");
  EXPECT_EQ(f("Receiver_Loc"), "2");
  EXPECT_EQ(f("Need_By"), "4/5/2024 12:00:00");
  EXPECT_EQ(f("TS_Preset"), "4/1/2024 9:00:00");
  EXPECT_EQ(f("TS_Cycle_Start"), "4/3/2024 7:05:09");
  EXPECT_EQ(f("Cell_Number"), "1");
  EXPECT_EQ(f("Cell_Name"), "Cell A");
  EXPECT_EQ(f("Machine_Number"), "6");  // the "Load Number", which the queue compares
  EXPECT_EQ(f("Machine_Name"), "Wire 1");
  EXPECT_EQ(f("Machine_Type"), "Velquantis ZORVANE");
  EXPECT_EQ(f("Machine_Group"), "EDM");
  EXPECT_EQ(f("Status"), "Aborted");
  EXPECT_EQ(LastMachine(4, 2), 6);
}

// With the option off, no row is written but the times are still reset.
TEST_F(JobHistoryTest, OptionOffOrNeverAssigned) {
  Cell().SetOption(kOptionJobHistory, false);
  Owner.Times.Assigned = SecondsAgo(10);
  Owner.Times.HoldSeconds = 5;
  Owner.Times.ErrorSeconds = 6;
  WriteJobHistory(Owner, Job, kJobResultCompleted);
  EXPECT_EQ(Scalar("select count(*) from JobHistory"), 0);
  EXPECT_EQ(Owner.Times.Assigned, 0);
  EXPECT_EQ(Owner.Times.HoldSeconds, 0);
  EXPECT_EQ(Owner.Times.ErrorSeconds, 0);

  // A job this unit never assigned leaves no row and no trace.
  Cell().SetOption(kOptionJobHistory, true);
  // Assigned is 0 at this point because the first call reset it. That is what makes this job
  // "never assigned".
  Owner.Times.HoldSeconds = 5;
  WriteJobHistory(Owner, Job, kJobResultFailed);
  EXPECT_EQ(Scalar("select count(*) from JobHistory"), 0);
  EXPECT_EQ(Owner.Times.HoldSeconds, 5);
}

// The insert fails, yet the times are still reset. The statement text goes to a file named from
// the clock's month 4, day 3, year 2024 and time 7:05:09.
TEST_F(JobHistoryTest, AFailingInsertIsSavedToTheSqlErrorFile) {
  Cell().FailWrites("JobHistory", "insert", "history is read-only");
  Owner.Times.Assigned = SecondsAgo(3723);
  Owner.Times.ErrorSeconds = 4;
  WriteJobHistory(Owner, Job, kJobResultCompleted);
  EXPECT_EQ(Owner.Times.Assigned, 0);
  EXPECT_EQ(Owner.Times.ErrorSeconds, 0);

  const std::string file = DataFolder() + "SQL Error 432024 70509.txt";
  ASSERT_TRUE(std::filesystem::exists(file)) << file;
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  // rfind with position 0 matches only at the start, so the file must begin with the insert
  // statement.
  EXPECT_EQ(text.str().rfind("insert into JobHistory (Pallet_Number, Job_Number, Job_Name", 0), 0u)
      << text.str();
  EXPECT_NE(text.str().find("values(4, 2, 'Gear', "), std::string::npos) << text.str();
  // In the saved SQL text, the apostrophe appears doubled.
  EXPECT_NE(text.str().find("'O''Brien'"), std::string::npos) << text.str();
  // 3723 s prints as the process time "01:02:03", right after the status text.
  EXPECT_NE(text.str().find("'Completed', '01:02:03'"), std::string::npos) << text.str();
}

}  // namespace
}  // namespace zv::test
