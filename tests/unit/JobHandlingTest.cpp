// The pallet handshake, the start, end and abort of a job, the user's abort and reset, and
// the duration texts, on a real cell with real queue rows.
#include "unit/CycleFixture.h"
#include "unit/ProcessCycle.h"

#include <gtest/gtest.h>

namespace zv {
namespace {

using namespace test;
using S = TProcessState;

// One robot task's fields in a form that can be compared, so a whole request is checked with a
// single vector equality. The defaulted == compares all five fields.
struct TTask {
  int Action;
  int Item;
  int Chuck;
  std::string ChuckType;
  int Priority;
  friend bool operator==(const TTask&, const TTask&) = default;
};

// Lets gtest print differing tasks by value when a comparison fails.
std::ostream& operator<<(std::ostream& out, const TTask& t) {
  return out << "{" << t.Action << " item " << t.Item << " chuck " << t.Chuck << " '" << t.ChuckType
             << "' prio " << t.Priority << "}";
}

class JobHandling : public TCycleTest {
protected:
  // The tasks of a request that is never handed over, which is then freed.
  static std::vector<TTask> TasksOf(TUnitRequest* request) {
    // Reads each task through Tasks->Items and copies ChuckType into a std::string, then frees the
    // request. The request must not be used after this call.
    std::vector<TTask> tasks;
    for (int32_t i = 0; i < request->Tasks->Count; ++i) {
      const auto* t = static_cast<const TUnitTask*>(request->Tasks->Items[i]);
      tasks.push_back(
          {t->Action, t->Item, t->Chuck, std::string(FieldText(t->ChuckType)), t->Priority});
    }
    DiscardRequest(request);
    return tasks;
  }
  void SetAction(int code, int action) {
    // Writes the action for an alarm code into the local database's Actions table, with the same
    // value for attended and unattended.
    TDbLease local = DM().LeaseLocalDatabase();
    local->Execute("insert into Actions (Number, Attended, Unattended) values(?, ?, ?)",
                   {int64_t{code}, int64_t{action}, int64_t{action}});
  }
};

// Text is the job's auxiliary field. Chuck and Pallet are what JobPalletsLoaded must derive from
// it, given the two chuck types.
struct TAuxiliaryCase {
  const char* Text;
  const char* Chuck1Type;
  const char* Chuck2Type;
  int16_t Chuck;
  int16_t Pallet;
};

class AuxiliaryLoadTest : public JobHandling,
                          public ::testing::WithParamInterface<TAuxiliaryCase> {};

TEST_P(AuxiliaryLoadTest, NamesTheChuckAndThePallet) {
  const TAuxiliaryCase& c = GetParam();
  inst->Props().Chuck1Type = c.Chuck1Type;
  inst->Props().Chuck2Type = c.Chuck2Type;
  const TJobRow row = Row(3, 1).Auxiliary(c.Text);
  AddJob(row);
  Assign(row);
  // The auxiliary text is parsed by this call; its return value does not matter to this test.
  inst->JobPalletsLoaded(false);
  EXPECT_EQ(inst->Job->Auxiliary_Chuck, c.Chuck);
  EXPECT_EQ(inst->Job->Auxiliary_Pallet, c.Pallet);
}

// "2=45" names chuck 2 and pallet 45. "Basket=12" with only chuck 2 of a basket type picks chuck
// 2. "BASKET=12" with both chucks of type Basket picks 1. "basket=12" and "x=7" with no basket
// chuck name no chuck but keep the pallet. "1=abc" keeps chuck 1 with no pallet.
INSTANTIATE_TEST_SUITE_P(Handshake, AuxiliaryLoadTest,
                         ::testing::Values(TAuxiliaryCase{"", "EROWA", "EROWA", 0, 0},
                                           TAuxiliaryCase{"2=45", "EROWA", "EROWA", 2, 45},
                                           TAuxiliaryCase{"Basket=12", "EROWA", "Basket 3R", 2, 12},
                                           TAuxiliaryCase{"BASKET=12", "Basket", "Basket", 1, 12},
                                           TAuxiliaryCase{"basket=12", "EROWA", "EROWA", 0, 12},
                                           TAuxiliaryCase{"1=abc", "EROWA", "EROWA", 1, 0},
                                           TAuxiliaryCase{"x=7", "EROWA", "EROWA", 0, 7}));

TEST_F(JobHandling, PalletsAreLoadedWhenBothChucksHoldWhatTheJobNames) {
  const TJobRow row = Row(3, 1).Auxiliary("2=45");
  AddJob(row);
  Assign(row);
  // Pallet 3 in chuck 1 alone is not enough, and 45 in chuck 2 completes the job. Swapping the two
  // fails, because each pallet must sit in the chuck the job gives it.
  inst->Status->Chuck1Item = 3;
  EXPECT_FALSE(inst->JobPalletsLoaded(false)) << "the auxiliary pallet is missing";
  inst->Status->Chuck2Item = 45;
  EXPECT_TRUE(inst->JobPalletsLoaded(false));
  inst->Status->Chuck1Item = 45;
  inst->Status->Chuck2Item = 3;
  EXPECT_FALSE(inst->JobPalletsLoaded(false)) << "each pallet in its own chuck";
}

TEST_F(JobHandling, ABasketGoesIntoTheBasketChuckWithTheBasketType) {
  inst->Props().Chuck2Type = "Basket 3R";
  const TJobRow row = Row(3, 1).Auxiliary("Basket=12").Priority("High");
  AddJob(row);
  Assign(row);
  inst->Status->Chuck1Item = 3;
  bool unloadRequested = true;
  // Only pallet 12 is asked for, since pallet 3 already sits in chuck 1. Its task names chuck 2
  // with the type text "Basket" rather than the chuck's "Basket 3R", and priority 3 for the High
  // row. No unload is asked for, and ChuckSelector becomes 2.
  EXPECT_EQ(TasksOf(inst->BuildLoadRequest(unloadRequested)),
            (std::vector<TTask>{{201, 12, 2, "Basket", 3}}));
  EXPECT_FALSE(unloadRequested);
  EXPECT_EQ(inst->ChuckSelector, 2);
  EXPECT_EQ(inst->Status->RobotText(), "Request auxiliary pallet 12");
}

TEST_F(JobHandling, BothPalletsMissingAreAskedForTogetherAndTheChucksPresentedInTurn) {
  // Pallet 45's own type differs from chuck 2's, so the expected task shows that a task's type
  // comes from PalletList.
  AddPallet(45, "ITS");
  const TJobRow row = Row(3, 1).Auxiliary("2=45");
  AddJob(row);
  Assign(row);

  bool unloadRequested = true;
  // With both chucks empty, the auxiliary pallet's task comes first and the job's pallet second,
  // both at priority 2 with the row's priority unset (a High row gets 3). ChuckSelector becomes 3,
  // ExpectedItem 1, and the load request time is stamped.
  EXPECT_EQ(TasksOf(inst->BuildLoadRequest(unloadRequested)),
            (std::vector<TTask>{{201, 45, 2, "ITS", 2}, {201, 3, 1, "EROWA", 2}}))
      << "the auxiliary pallet first";
  EXPECT_FALSE(unloadRequested);
  EXPECT_EQ(inst->ChuckSelector, 3);
  EXPECT_EQ(inst->ExpectedItem, 1);
  EXPECT_NE(inst->JobTimes.PalletLoadRequest, 0);

  // The whole handshake: one prepare, for the chuck the "Empty Chuck" rule picks.
  EXPECT_FALSE(inst->JobPalletsLoaded(true));
  EXPECT_EQ(comm->Prepares, (std::vector<std::pair<int16_t, bool>>{{2, false}}));
  EXPECT_EQ(inst->Status->RobotText(), "Request pallet 3");

  // The robot fills chuck 2; while it is in the machine nothing else is presented.
  inst->Status->Chuck2Item = 45;
  // While RobotInMachine is set, no further prepare is made. Once it clears, chuck 1 is prepared
  // and ChuckSelector narrows to 1.
  inst->MStatus().RobotInMachine = true;
  EXPECT_FALSE(inst->JobPalletsLoaded(false));
  EXPECT_EQ(comm->Prepares.size(), 1u);
  inst->MStatus().RobotInMachine = false;
  EXPECT_FALSE(inst->JobPalletsLoaded(false));
  EXPECT_EQ(comm->Prepares, (std::vector<std::pair<int16_t, bool>>{{2, false}, {1, false}}));
  EXPECT_EQ(inst->ChuckSelector, 1);
}

// From is the state before the request is built; Expected is the state it must move to.
struct TUnloadFirstCase {
  S From;
  S Expected;
};

class UnloadFirstTest : public JobHandling,
                        public ::testing::WithParamInterface<TUnloadFirstCase> {};

TEST_P(UnloadFirstTest, ChucksHoldingOtherPalletsAreEmptiedFirst) {
  const TJobRow row = Row(3, 1).Priority("High");
  AddJob(row);
  Assign(row);
  inst->Status->Chuck1Item = 8;
  inst->Status->Chuck2Item = 9;
  SetState(GetParam().From);
  bool unloadRequested = false;
  // Pallets 8 and 9 block both chucks, so chuck 2 is unloaded, then chuck 1, and only then is
  // pallet 3 loaded. The unload tasks stay at priority 2 while the load task takes the High row's
  // 3. unloadRequested is set.
  EXPECT_EQ(TasksOf(inst->BuildLoadRequest(unloadRequested)),
            (std::vector<TTask>{
                {202, 9, 2, "EROWA", 2}, {202, 8, 1, "EROWA", 2}, {201, 3, 1, "EROWA", 3}}));
  EXPECT_TRUE(unloadRequested);
  EXPECT_EQ(State(), GetParam().Expected);
  // With the robot at work in the machine (Loading) the machine is not asked to move.
  const std::vector<std::pair<int16_t, bool>> prepares =
      GetParam().Expected == S::Loading ? std::vector<std::pair<int16_t, bool>>{}
                                        : std::vector<std::pair<int16_t, bool>>{{2, true}};
  EXPECT_EQ(comm->Prepares, prepares) << "chuck 2 first, as \"Empty Chuck 2\" asks";
}

// From Ready the unit moves to Preparing and asks the machine to prepare chuck 2 for unloading.
// From Unloading it moves to Loading and asks nothing of the machine.
INSTANTIATE_TEST_SUITE_P(Handshake, UnloadFirstTest,
                         ::testing::Values(TUnloadFirstCase{S::Ready, S::Preparing},
                                           TUnloadFirstCase{S::Unloading, S::Loading}));

TEST_F(JobHandling, UnloadOrderFollowsEmptyChuck2) {
  inst->Props().EmptyChuck2 = false;
  inst->Status->Chuck1Item = 8;
  inst->Status->Chuck2Item = 9;
  TUnitRequest* request = NewUnitRequest();
  inst->BuildUnloadRequest(request);
  // With EmptyChuck2 off, chuck 1 is unloaded first, and the only prepare is chuck 1 with unload
  // set.
  EXPECT_EQ(TasksOf(request),
            (std::vector<TTask>{{202, 8, 1, "EROWA", 2}, {202, 9, 2, "EROWA", 2}}));
  EXPECT_EQ(comm->Prepares, (std::vector<std::pair<int16_t, bool>>{{1, true}}));
  EXPECT_EQ(inst->Status->RobotText(), "Request unload");
}

TEST(JobDurations, AreHoursMinutesAndSeconds) {
  const TDateTime from = EncodeDateTime(2024, 4, 3, 10, 0, 0);
  const TDateTime to = EncodeDateTime(2024, 4, 3, 11, 30, 5);
  // 10:00:00 to 11:30:05 is 5405 seconds. Taking 65 off leaves 5340 seconds, shown as 01:29:00;
  // with 0 the full span, 01:30:05, is shown. FormatSeconds shows negatives as zero and lets hours
  // pass 99, so 360000 seconds is 100:00:00.
  EXPECT_EQ(FormatElapsed(65, from, to), "01:29:00");
  EXPECT_EQ(FormatElapsed(0, from, to), "01:30:05");
  EXPECT_EQ(FormatSeconds(0), "00:00:00");
  EXPECT_EQ(FormatSeconds(-5), "00:00:00");
  EXPECT_EQ(FormatSeconds(360000), "100:00:00");
}

TEST_F(JobHandling, EndOfJobOutsideARunningJobIsIgnored) {
  // With no job, EndOfJob posts the "no job running" notice. With a job in CleanUp it posts the
  // "wrong status" notice and leaves the job at kJobAssigned.
  inst->EndOfJob();
  EXPECT_EQ(inst->Status->Message(0), "EOJ ignored - no job running");
  const TJobRow row = Row(3, 1);
  AddJob(row);
  Assign(row);
  SetState(S::CleanUp);
  inst->EndOfJob();
  EXPECT_EQ(inst->Status->Message(0), "EOJ ignored - wrong status");
  EXPECT_EQ(StatusOf(3, 1), kJobAssigned);
}

TEST_F(JobHandling, AbortByUserOfAJobNeverStartedLeavesItsTimesEmpty) {
  const TJobRow row = Row(3, 1);
  AddJob(row);
  Assign(row);
  SetState(S::Preparing);

  // The first No leaves the job in place. The later Yes clears the job and returns to Ready with
  // the job Failed. The job's times stay empty because it never started; the error text is the
  // current time, three spaces and the reason; and the history reads "Aborted".
  ui.Answer = false;
  inst->AbortByUser();
  ASSERT_EQ(ui.Questions.size(), 1u);
  EXPECT_NE(ui.Questions[0].find("Are you sure you want to abort this job?"), std::string::npos);
  EXPECT_NE(inst->Job, nullptr) << "answered No";

  ui.Answer = true;
  inst->AbortByUser();
  EXPECT_EQ(inst->Job, nullptr);
  EXPECT_EQ(State(), S::Ready);
  EXPECT_EQ(StatusOf(3, 1), kJobFailed);
  for (const char* column : {"Process_Time", "Machine_Time", "Error_Time"})
    EXPECT_EQ(QueueText(column, 3, 1), "") << column;
  EXPECT_EQ(QueueText("Error_Msg", 3, 1), DateTimeText(Now()) + "   Job aborted by user");
  EXPECT_EQ(HistoryResult(3, 1), "Aborted");
}

TEST_F(JobHandling, AbortOfAStartedJobWritesItsTimesAndClearsThemForTheNext) {
  const TJobRow row = Row(3, 1);
  AddJob(row);
  Assign(row);
  // Ten seconds pass between assignment and start, and ninety between start and abort. Machine
  // time is therefore 00:01:30, process time counted from assignment is 00:01:40, and error time
  // is 00:00:00.
  clock.Advance(10'000);
  ASSERT_TRUE(inst->StartJob());
  EXPECT_EQ(comm->CountOf("StartProgram"), 1);
  EXPECT_EQ(StatusOf(3, 1), kJobStarted);
  clock.Advance(90'000);
  inst->AbortJob(kAlarmFileMissingAtTransfer, "gone", true);
  EXPECT_EQ(QueueText("Machine_Time", 3, 1), "00:01:30");
  EXPECT_EQ(QueueText("Process_Time", 3, 1), "00:01:40");
  EXPECT_EQ(QueueText("Error_Time", 3, 1), "00:00:00");
  EXPECT_EQ(HistoryResult(3, 1), "Failed");
  EXPECT_EQ(State(), S::Ready);
  EXPECT_TRUE(inst->MRequests().LookForJob);
  EXPECT_EQ(inst->JobTimes.Start, 0);
  EXPECT_EQ(inst->JobTimes.End, 0) << "the next job starts with clean times";
}

TEST_F(JobHandling, RefusedStartFailsTheJobUnlessTheAlarmIsOnlyRecorded) {
  // Makes StartProgram fail. With no action set for the alarm, the unit goes to SystemError and
  // the job is failed and dropped.
  comm->StartAnswer = false;
  const TJobRow row = Row(3, 1);
  AddJob(row);
  Assign(row);
  EXPECT_FALSE(inst->StartJob());
  EXPECT_EQ(State(), S::SystemError);
  EXPECT_EQ(inst->MStatus().AlarmText(), "Job did not start");
  EXPECT_EQ(StatusOf(3, 1), kJobFailed);
  EXPECT_EQ(HistoryResult(3, 1), "Failed");
  EXPECT_EQ(inst->Job, nullptr);

  // Record only: the job stays, and the user restarts it from the beginning.
  SetAction(kAlarmJobDidNotStart, 1);
  inst->MStatus().LastAlarmCode = 0;
  SetState(S::Loaded);
  const TJobRow next = Row(4, 1);
  AddJob(next);
  Assign(next);
  // With the alarm's action set to 1, the refused start still gives SystemError, but the job stays
  // on the unit and stays assigned.
  EXPECT_FALSE(inst->StartJob());
  EXPECT_EQ(State(), S::SystemError);
  ASSERT_NE(inst->Job, nullptr);
  EXPECT_EQ(StatusOf(4, 1), kJobAssigned);

  // The restart question is asked; the job is kept and the unit returns to Ready with the reset
  // notice.
  inst->ResetByUser();
  ASSERT_EQ(ui.Questions.size(), 1u);
  EXPECT_EQ(ui.Questions[0],
            "Are you sure you want to restart\r\nthis job from the beginning?\r\n"
            "If the machine is cutting you should\r\nabort the job on the machine first.");
  EXPECT_NE(inst->Job, nullptr);
  EXPECT_EQ(State(), S::Ready);
  EXPECT_EQ(inst->Status->Message(0), "Job reset by user");
}

TEST_F(JobHandling, ResetOfAFailedJobRemovesIt) {
  const TJobRow row = Row(3, 1);
  AddJob(row);
  Assign(row);
  // A job whose loaded status is Failed gets the remove question instead. Reset drops the job,
  // flags JobChanged and returns to Ready.
  inst->Job->Job_Status = kJobFailed;  // as loaded
  SetState(S::SystemError);
  inst->ResetByUser();
  ASSERT_EQ(ui.Questions.size(), 1u);
  EXPECT_EQ(ui.Questions[0].rfind("Are you sure you want to remove\r\nthis job", 0), 0u);
  EXPECT_EQ(inst->Job, nullptr);
  EXPECT_TRUE(inst->MUpdates().JobChanged);
  EXPECT_EQ(State(), S::Ready);
}

// The question is open while the unit goes on: the job it named ends and the cycle claims
// the next, whose record may well take the old one's place in memory. The answer must not
// act on a job the person never saw.
TEST_F(JobHandling, AnAnswerActsOnlyOnTheJobItAskedAbout) {
  // Both commands run through the same member pointer, so each one meets the same change of job
  // while its question is open.
  const struct {
    const char* Name;
    void (TInst::*Command)();
  } cases[] = {{"abort", &TInst::AbortByUser}, {"reset", &TInst::ResetByUser}};
  SetCellMode(5);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Db().Execute("delete from JobQueue");
    Db().Execute("delete from JobList");
    ui.Questions.clear();
    const TJobRow asked = Row(3, 1);
    const TJobRow next = Row(4, 1);
    AddJob(asked);
    AddJob(next);
    Assign(asked);
    SetState(S::SystemError);
    const TJobInfo* askedRecord = inst->Job.get();
    bool samePlace = false;
    // Runs while the question is open: the asked-about job is aborted, one Step claims pallet 4's
    // job, and the state is set to Preparing. samePlace notes whether the new record took the old
    // one's address.
    ui.WhileAsked = [&] {
      inst->AbortJob(kAlarmFileMissingAtTransfer, "gone", true);
      ASSERT_EQ(State(), S::Ready);
      Step();
      ASSERT_NE(inst->Job, nullptr) << "the next job is claimed";
      samePlace = inst->Job.get() == askedRecord;
      SetState(S::Preparing);  // as the machine's answer to the prepare does
    };
    (inst.get()->*c.Command)();
    ui.WhileAsked = nullptr;
    ASSERT_EQ(ui.Questions.size(), 1u);
    EXPECT_EQ(ui.QuestionKinds.back(), TQuestionKind::Warning);
    // After the answer, the unit still holds pallet 4's job, still assigned, with no history row
    // and its state unchanged, so the answer acted on nothing.
    ASSERT_NE(inst->Job, nullptr);
    EXPECT_EQ(inst->Job->Pallet_Number, 4);
    EXPECT_EQ(StatusOf(4, 1), kJobAssigned);
    EXPECT_EQ(Number("select count(*) from JobHistory where Pallet_Number = 4"), 0);
    EXPECT_EQ(State(), S::Preparing) << "the new job's loading goes on";
    EXPECT_NE(inst->Status->Message(0), "Job reset by user");
    // samePlace is only recorded, because whether the address is reused depends on the allocator;
    // the checks above hold either way.
    RecordProperty(std::string(c.Name) + "SamePlace", samePlace ? "yes" : "no");
    // Dropped so that the next case starts with no job on the unit.
    inst->Job.reset();
  }
}

// A job message names 32-bit numbers; pallets and jobs are 16-bit. One that does not fit
// names no pallet here, and must not drop the cached status of the pallet it would be cut to.
TEST_F(JobHandling, AJobMessageDropsOnlyTheCachedStatusOfThePalletItNames) {
  AddJob(Row(3, 1));
  EXPECT_EQ(GetExtendedJobStatus(3, 1), kJobQueued);
  Db().Execute("update JobList set Job_Status = 7");
  // Cut to 16 bits, 65536 + 3 would become 3. After this message the cached kJobQueued stays even
  // though JobList now holds 7. Only the message naming pallet 3 itself lets the next read find
  // kJobCompleted.
  inst->DropJobStatus(TSystemMessage{kMsgNone, kCell, 65536 + 3, 1, 0});
  EXPECT_EQ(GetExtendedJobStatus(3, 1), kJobQueued) << "still the cached status";
  inst->DropJobStatus(TSystemMessage{kMsgNone, kCell, 3, 1, 0});
  EXPECT_EQ(GetExtendedJobStatus(3, 1), kJobCompleted);
}

}  // namespace
}  // namespace zv
