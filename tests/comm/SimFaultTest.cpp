// A unit beating against the in-process machine simulator, with the simulator's faults: lost
// lines in the middle of a job and after it, stale broadcast rows, a machine that stops
// reading, floods the line, sends garbage, splits a reply or ignores a command. The module's
// clock is a manual one shared with the simulator (broadcast ages and re-send deadlines);
// sockets and beats run in real time.
#include "comm/SimUnitFixture.h"
#include "jobs/JobInfo.h"

#include <filesystem>
#include <fstream>
#include <functional>

namespace zv::test {
namespace {

using S = TProcessState;
namespace fs = std::filesystem;
using sim::TMachineSim;
using sim::TPortKind;

class TSimFaultTest : public TSimUnitTest {
protected:
  // A fresh row after a lost line: rows from before the loss no longer count.
  void FreshRow() {
    clock.Advance(1000);
    machine->WriteRowNow();
  }

  // From switched on and off line to Ready, as a cell starts.
  void BringOnline() {
    ASSERT_TRUE(BeatUntilState(S::Ready, 4 * kReplySeconds)) << StateCode(State());
  }
  // A job whose pallet is in the machine: the cycle sends its files and starts it.
  void LoadedJob() {
    AddJob(Row(1, 1).Command((jobs / "P1J1.ISO").string()));
    std::lock_guard lock(InstanceLock());
    Assign(Row(1, 1));
    inst->Status->Chuck1Item = 1;
    SetState(S::Loaded);
  }
  // Waits, without beating, until `done` holds; false when `seconds` passed first.
  static bool WaitFor(const std::function<bool()>& done, int seconds) {
    for (int waited = 0; waited < seconds * 1000; waited += 5) {
      if (done()) return true;
      SleepRealMs(5);
    }
    return done();
  }
  // The messages the machine received that hold `text`.
  int Count(const std::string& text) {
    int count = 0;
    for (const std::string& line : machine->Transcript())
      count += line.find(text) != std::string::npos;
    return count;
  }
  int Logins() {
    int logins = 0;
    for (const std::string& line : machine->Transcript())
      logins += line.find("<LOGIN>") != std::string::npos;
    return logins;
  }
};

TEST_F(TSimFaultTest, AJobRunsToItsEnd) {
  StartMachine();
  BringOnline();
  LoadedJob();
  ASSERT_TRUE(BeatUntilState(S::RunningJob, kReplySeconds));
  EXPECT_EQ(fs::file_size(share / "P1J1.ISO"), 13U + 4U);  // with the two blank lines
  ASSERT_TRUE(BeatUntil([&] { return !inst->Job; }, 6 * kReplySeconds)) << StateCode(State());
  EXPECT_EQ(StatusOf(1, 1), kJobCompleted);
  EXPECT_EQ(HistoryResult(1, 1), "Completed");
  EXPECT_FALSE(fs::exists(share / "P1J1.ISO"));
}

TEST_F(TSimFaultTest, ALineLostMidJobIsResumedAndTheJobCompletes) {
  StartMachine(8000);
  BringOnline();
  LoadedJob();
  ASSERT_TRUE(BeatUntil([&] { return machine->ProgramRunning(); }, 3 * kReplySeconds));
  machine->DropLines();
  ASSERT_TRUE(BeatUntilState(S::Disconnected, kReplySeconds));
  ASSERT_TRUE(inst->Job);
  FreshRow();
  ASSERT_TRUE(BeatUntilState(S::RunningJob, 3 * kReplySeconds)) << StateCode(State());
  EXPECT_TRUE(Posted("Resumed " + inst->Job->Describe()));
  ASSERT_TRUE(BeatUntil([&] { return !inst->Job; }, 8 * kReplySeconds)) << StateCode(State());
  EXPECT_EQ(HistoryResult(1, 1), "Completed");
  EXPECT_EQ(Logins(), 4);
}

TEST_F(TSimFaultTest, AJobThatEndedWhileTheLineWasDownFails) {
  StartMachine(4000);
  BringOnline();
  LoadedJob();
  ASSERT_TRUE(BeatUntil([&] { return machine->ProgramRunning(); }, 3 * kReplySeconds));
  ASSERT_TRUE(machine->EndRunDisconnected());
  ASSERT_TRUE(BeatUntilState(S::Disconnected, kReplySeconds));
  ASSERT_TRUE(machine->WaitForState(sim::kStateClear, std::chrono::seconds(10)));
  FreshRow();
  ASSERT_TRUE(BeatUntilState(S::SystemError, 3 * kReplySeconds)) << StateCode(State());
  EXPECT_EQ(AlarmRows(kAlarmJobEndedWhileDisconnected), 1);
  EXPECT_EQ(StatusOf(1, 1), kJobFailed);
}

TEST_F(TSimFaultTest, ALineLostAfterJobEndCleansUpOnce) {
  StartMachine();
  BringOnline();
  LoadedJob();
  ASSERT_TRUE(BeatUntil([&] { return machine->ProgramRunning(); }, 3 * kReplySeconds));
  // JOB END arrives and is handled, then the line goes before the clean-up is done.
  ASSERT_TRUE(machine->WaitForState(sim::kStateClear, std::chrono::seconds(10)));
  SleepRealMs(kReplySeconds * 1000);
  while (vq->Messages().Size() > 0) {
    std::lock_guard lock(InstanceLock());
    vq->HandleVqMessages();
  }
  ASSERT_EQ(State(), S::CleanUp);
  machine->DropLines();
  ASSERT_TRUE(BeatUntilState(S::Disconnected, kReplySeconds));
  FreshRow();
  ASSERT_TRUE(BeatUntil([&] { return !inst->Job; }, 6 * kReplySeconds)) << StateCode(State());
  EXPECT_EQ(Number("select count(*) from JobHistory where Status = 'Completed'"), 1);
  EXPECT_EQ(StatusOf(1, 1), kJobCompleted);
}

TEST_F(TSimFaultTest, AnIdleUnitComesBackAfterALostLineOrAStaleRow) {
  StartMachine();
  BringOnline();
  machine->DropLine(TPortKind::Control);
  ASSERT_TRUE(BeatUntilState(S::Offline, kReplySeconds));
  FreshRow();
  ASSERT_TRUE(BeatUntilState(S::Ready, 4 * kReplySeconds)) << StateCode(State());
  EXPECT_EQ(Logins(), 4);

  // Rows stop while the lines stay up: the unit goes off line, and the next fresh row
  // brings it back on the lines it has, with the receive threads it has.
  machine->StaleRow(true);
  clock.Advance(71'000);
  ASSERT_TRUE(BeatUntilState(S::Offline, 1));
  machine->StaleRow(false);
  FreshRow();
  ASSERT_TRUE(BeatUntilState(S::Ready, 4 * kReplySeconds)) << StateCode(State());
  EXPECT_TRUE(vq->Listening());
  EXPECT_EQ(Logins(), 4);
}

TEST_F(TSimFaultTest, ASilentMachineGetsItsCommandAgainAfterTheSendPause) {
  StartMachine();
  BringOnline();
  machine->IgnoreNextCommand();
  LoadedJob();
  ASSERT_TRUE(BeatUntilState(S::RunningJob, kReplySeconds));
  ASSERT_TRUE(BeatUntil([&] { return vq->ResendTimerEnabled(); }, 1));
  SleepRealMs(2 * kReplySeconds * 1000);  // nothing comes
  EXPECT_FALSE(machine->ProgramRunning());
  clock.Advance(45'000);
  ASSERT_TRUE(BeatUntil([&] { return machine->ProgramRunning(); }, 3 * kReplySeconds));
  EXPECT_TRUE(
      Posted("Ctrl RE-Send: <?xml version=\"1.0\"?><Command Name=\"SELECT\"><FileName>"
             "D:\\Programs\\P1J1.ISO</FileName></Command>[ETX]"));
  ASSERT_TRUE(BeatUntil([&] { return !inst->Job; }, 6 * kReplySeconds));
  EXPECT_EQ(HistoryResult(1, 1), "Completed");
}

TEST_F(TSimFaultTest, AReplySplitByAPauseFailsItsBurstsAndTheCommandIsSentAgain) {
  // The halves come well over the quiet period apart.
  StartMachine(2000, 60'000, 2500);
  BringOnline();
  machine->SplitNextReply();
  LoadedJob();
  // Neither half of the SELECT reply is a message: each fails the beat that handles it.
  const std::string failed = "(9054-Error loading machine values)";
  ASSERT_TRUE(BeatUntil(
      [&] { return Number("select count(*) from HistoryLog where Log_Text = ?", {failed}) == 2; },
      4 * kReplySeconds));
  EXPECT_TRUE(vq->ResendTimerEnabled());
  EXPECT_FALSE(machine->ProgramRunning());
  // The SELECT goes again after the send pause, and this time the reply is whole.
  clock.Advance(45'000);
  ASSERT_TRUE(BeatUntil([&] { return !inst->Job; }, 6 * kReplySeconds)) << StateCode(State());
  EXPECT_EQ(HistoryResult(1, 1), "Completed");
}

TEST_F(TSimFaultTest, SixGarbageBurstsInARowAreASystemError) {
  StartMachine(2000, 60'000);
  BringOnline();
  // Whatever the machine said at login has been heard.
  SleepRealMs(kReplySeconds * 1000);
  ASSERT_TRUE(BeatUntil([&] { return vq->Messages().Size() == 0; }, kReplySeconds));
  // Six bursts, each after the line was quiet, waiting for six beats in a row.
  for (int i = 0; i < 6; ++i) {
    machine->SendGarbage(TPortKind::Supervision);
    SleepRealMs(2000);
  }
  SleepRealMs(kReplySeconds * 1000);
  ASSERT_EQ(vq->Messages().Size(), 6U);
  for (int i = 0; i < 6; ++i) inst->Beat();
  EXPECT_EQ(State(), S::SystemError);
  EXPECT_EQ(Number("select count(*) from AlarmLog where Alarm_Code = 9054"), 1);
}

TEST_F(TSimFaultTest, AFloodingMachineLosesItsLineAndTheUnitComesBack) {
  StartMachine();
  BringOnline();
  machine->StartEndlessStream(TPortKind::Control);
  // A beat that cannot keep up (here: none runs) leaves the stream to the receive thread's
  // bound, which drops the line.
  std::size_t most = 0;
  ASSERT_TRUE(WaitFor(
      [&] {
        most = std::max(most, vq->Messages().HeldBytes(kControlKind));
        return !vq->ControlClient().Connected();
      },
      30));
  EXPECT_LE(most, kHeldLimitBytes);
  ASSERT_TRUE(BeatUntilState(S::Offline, 1)) << StateCode(State());
  EXPECT_TRUE(Posted("Too much input from the machine: the connection is dropped"));
  machine->StopEndlessStream();
  FreshRow();
  ASSERT_TRUE(BeatUntilState(S::Ready, 4 * kReplySeconds)) << StateCode(State());
}

TEST_F(TSimFaultTest, AWriteThatMeetsAResetLineIsALostLine) {
  StartMachine(2000, 600'000);  // keep-alive queries only when asked for
  BringOnline();
  ASSERT_TRUE(BeatUntil([&] { return vq->Messages().Size() == 0; }, kReplySeconds));
  machine->SendKeepAlive(TPortKind::Control);
  // The query is queued and its reader pauses between bursts when the machine resets the
  // line: only the beat's answer meets the reset.
  ASSERT_TRUE(WaitFor([&] { return vq->Messages().Size() > 0; }, 2 * kReplySeconds));
  machine->ResetLine(TPortKind::Control);
  inst->Beat();
  inst->Beat();
  EXPECT_EQ(State(), S::Offline);
  EXPECT_TRUE(Posted("Disconnected."));
  FreshRow();
  ASSERT_TRUE(BeatUntilState(S::Ready, 4 * kReplySeconds)) << StateCode(State());
}

TEST_F(TSimFaultTest, ACommandWhoseWriteDropsTheLineIsNotTriedAgain) {
  StartMachine(2000, 600'000);
  BringOnline();
  machine->ResetLine(TPortKind::Control);
  SleepRealMs(50);
  bool prepared = true;
  {
    std::lock_guard lock(InstanceLock());
    prepared = inst->PrepareMachine(1, false);
  }
  EXPECT_FALSE(prepared);
  EXPECT_EQ(AlarmRows(kAlarmSocketError), 1);
  EXPECT_EQ(Number("select count(*) from HistoryLog where Log_Text like 'Ctrl Send: %'"), 1);
  // The loss is handled as any lost line, and the unit comes back.
  ASSERT_TRUE(BeatUntilState(S::Offline, 1)) << StateCode(State());
  FreshRow();
  ASSERT_TRUE(BeatUntilState(S::Ready, 4 * kReplySeconds)) << StateCode(State());
}

TEST_F(TSimFaultTest, ACommandWaitingForItsReplyIsForgottenWithTheLine) {
  StartMachine();
  BringOnline();
  machine->IgnoreNextCommand();
  LoadedJob();
  ASSERT_TRUE(BeatUntil([&] { return Count("Name=\"SELECT\"") == 1; }, 2 * kReplySeconds));
  ASSERT_TRUE(vq->ResendTimerEnabled());
  // The machine stops reading, then restarts.
  machine->StopReading(true);
  machine->DropLines();
  machine->StopReading(false);
  ASSERT_TRUE(BeatUntilState(S::Disconnected, kReplySeconds));
  EXPECT_FALSE(vq->ResendTimerEnabled());
  clock.Advance(46'000);
  FreshRow();
  // After the reconnect the status reply decides.
  ASSERT_TRUE(
      BeatUntil([&] { return Logins() == 4 && vq->Messages().Size() == 0; }, 4 * kReplySeconds));
  ASSERT_TRUE(BeatUntil([&] { return State() != S::CheckingStatus; }, 2 * kReplySeconds));
  EXPECT_EQ(AlarmRows(kAlarmSocketError), 0);
  EXPECT_NE(State(), S::MachineError);
  EXPECT_EQ(Count("Name=\"SELECT\""), 1);
}

TEST_F(TSimFaultTest, AReplyBehindAFloodIsAwaitedAndTheJobRunsOnce) {
  StartMachine(500, 600'000);
  BringOnline();
  LoadedJob();
  ASSERT_TRUE(BeatUntil([&] { return Count("Name=\"SELECT\"") == 1; }, 2 * kReplySeconds));
  // START is answered behind 3 MB of small documents, in the same stream.
  machine->FloodBeforeNextReply(std::size_t{3'000'000});
  ASSERT_TRUE(BeatUntil([&] { return Count("Name=\"START\"") == 1; }, 2 * kReplySeconds));
  ASSERT_TRUE(WaitFor([&] { return vq->Messages().Size() > 0 || vq->ControlClient().Holding(); },
                      kReplySeconds));
  // The send pause passes while the flood waits to be handled.
  clock.Advance(46'000);
  ASSERT_TRUE(BeatUntil([&] { return !inst->Job; }, 8 * kReplySeconds)) << StateCode(State());
  EXPECT_EQ(Count("Name=\"START\""), 1);
  EXPECT_EQ(HistoryResult(1, 1), "Completed");
  EXPECT_EQ(Number("select count(*) from JobHistory where Status = 'Completed'"), 1);
  // The repeated document is posted once, not once a piece.
  EXPECT_LT(Number("select count(*) from LargeMessage"), 10);
}

TEST_F(TSimFaultTest, AMachineThatStopsReadingCannotHangTheUnit) {
  StartMachine();
  BringOnline();
  machine->StopReading(true);
  SetState(S::FilesSent);
  // Whatever the socket buffers take, a write that cannot finish gives up within its time.
  int runs = 0;
  const auto started = std::chrono::steady_clock::now();
  while (vq->RunProgram("D:\\Programs\\" + std::string(65'000, 'P') + ".ISO") && runs < 10'000)
    ++runs;
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_LT(took, std::chrono::seconds(30));
  EXPECT_EQ(State(), S::SystemError);
  EXPECT_EQ(AlarmRows(kAlarmSocketError), 1);
}

}  // namespace
}  // namespace zv::test
