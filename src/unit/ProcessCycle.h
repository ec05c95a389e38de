// The process cycle of a unit: one step of its state machine at a time, from connecting to
// the machine through job selection, loading, program transfer, the run and clean-up to the
// next job, and the simulation of a machine in demo mode.
//
// THE CYCLE'S MAP
//
// A unit's state is one byte, MStatus().State, with the values of TProcessState (States.h;
// the numbers below are those values). Every change goes through TMachineInst::SetState
// (Logging.cpp), which logs it, announces it to the windows and, on entering 6, 14 or 15,
// runs the alarm policy; the stress test's registration alone uses SetSimpleState. The
// heartbeat (PulseThread.cpp) runs TMachineInst::Beat every 500 ms (OrvInst.cpp):
//
//   A  the machine link's connection (a lost line is noticed here, an unanswered command is
//      sent again), the light, the requests (disconnect, move, status query, job ends);
//   B  the machine's messages, then one cycle step (TProcessCycle::ProcessMachine);
//   C  a second cycle step; a unit that went from 2 to 5 within the beat goes on to 11;
//      then the indexer is polled.
//
// A step does at most one piece of work and returns; a state that waits does nothing until
// its condition holds. States are also changed from outside the cycle: by the events the
// machine link reports (step A and B), by the robot's signals and the user's commands (host
// thread), by the alarm policy and by the demo simulation (DemoStep, first in every step).
//
// 1. Connecting. A unit without a job as a rule.
//
//                         fresh broadcast row                  switched on (next step)
//      Offline 0 ----------------------------------> Online 1 --------------------------+
//        ^                                                                              |
//        | line lost, a stale broadcast, a refused         the user's switch on         v
//        | connect (each without a job)             any state ----------------> Initializing 2
//        |                                                                              |
//      any state                                                                        |
//                                                                          Connect done |
//      any state --- line lost, a job current ---> Disconnected 7 --- Connect done ---->|
//                                                                                       v
//      Cycling unknown job 3 <---- RUN, SUSPEND, a reply without a job ---- Checking status 11
//        |                                                                              |
//        |                                     CLEAR: the indexer ready, or a job whose |
//        | CLEAR, no job                       loading goes on (status reply)           v
//        +----------------------------------------------------------------------------> Ready 5
//
// 2. The road of a job.
//
//      Ready 5 ----------------- the job's pallets already in the chucks ------------+
//        | a job claimed: its pallets asked of the robot, the prepare program sent   |
//        v                                                                           |
//      Preparing 16 ....... no HOME in two minutes (sent again after one): 14, 9027  |
//        | HOME                                                                      |
//        v                                                                           |
//      Prepared 17                                                                   |
//        | the robot asks to enter                                                   |
//        v                                                                           |
//      Loading 18                                                                    |
//        | the job's pallets seen in the chucks, the robot still in                  |
//        v                                                                           |
//      Loaded 19 <-------------------------------------------------------------------+
//        | the command file is a full path (a bare program name goes straight to 9)
//        v
//      Sending files 8
//        | the files are on the machine
//        v
//      Files sent 9 ----- robot out, rotary table in use -----> Indexing table 20
//        | robot out: SELECT, then START                          | the table indexed
//        v                                                        v
//      Running job 33 <------------ START -------------------- Table indexed 21
//        | JOB END, once the machine took the START     (a program stopped by an event
//        v                                               waits in Running 10 until RUN)
//      Clean-up 35
//        | probe results read, clean-up done
//        v
//      Done 42 --- the next job waits, the cell is not automatic, nothing to unload ---+
//        | unload now: "Prepare and Wait", another unit took the pallet's next job,    |
//        | or no job left and "Unload Last Pallet"                                     |
//        v                                                                             |
//      Preparing to unload 37 ... no HOME in two minutes: 14, 9027                     |
//        | HOME                                                                        |
//        v                                                                             |
//      Prepared to unload 38                                                           |
//        | the robot asks to enter                                                     |
//        v                                                                             |
//      Unloading 39                                                                    |
//        | the chucks asked for are empty                                              |
//        v                                                                             |
//      Unloaded 40                                                                     |
//        | robot out                                                                   |
//        v                                                                             |
//      Ready 5 <-----------------------------------------------------------------------+
//
//    A pallet dragged onto a chuck takes the same road without a job: 5 -> 16 -> 17 -> 18
//    -> 19 -> 5; one dragged off it: 5 -> 37 -> 38 -> 39 -> 40 -> 5.
//
// 3. Side states, entered from any state of the road.
//
//      System Error 14 ........... a failed step, a job that cannot go on, a machine alarm
//                                   (9000 to 9899: a request for 6 with such a code lands
//                                   here). Halted until the user resets (5, or 0 when off),
//                                   aborts or resets the job (5) or switches on (2, no
//                                   job), or until what the link hears moves it.
//      Machine Error 6 ........... asked for with a code outside 9000 to 9899 only; passive.
//      Waiting for alarm to be     the alarm action "record and stop" for a code outside
//      cleared 12 ................ 9000 to 9899; left when the machine is CLEAR (5, no job)
//                                   or RUN (33 with a job, else 3). Never entered from 14.
//      External Control Error 15 . the rotary table's library reports an error; passive.
//      Running 10 ................ the machine stopped the program for an event; passive.
//      Stress testing 41 ......... Ready while the unit's stress test is on; passive.
//      Held 36, 23 to 32 ......... never entered by this machine.
//
// TRANSITIONS AND THE FUNCTION THAT MAKES THEM
//
//   "a -> b": the function moves the unit from a to b; "(a) => b": it turns a request for a
//   into b; "any": every state the function may run in; "road": a state of the road that a
//   step works in. A code after the states is the alarm raised.
//
//   Process cycle (ProcessCycle.cpp, TProcessCycle::)
//   1 -> 2            ProcessMachine: the unit is switched on
//   road -> 14 9004   ProcessMachine: the status record's BadClamp flag (a bad pallet clamp)
//   2, 7 -> 11        Connect: the link's Connect answered done (demo: -> 5)
//   2, 7 -> 14 9102   Connect: it failed
//   11 -> 5           CheckStatus: demo only (a real machine's answer decides, below)
//   11 -> 14   9104   CheckStatus: the sixth failed data request in a row
//   3, 12 -> 14 9106  WaitForMachine: the sixth failed wait in a row
//   5 -> 3            SelectJob: no job, and the machine runs a program
//   5 -> 19           SelectJob: the job's pallets are already in the chucks
//   5 -> 5            SelectJob: the job's command file is missing (AbortJob 9014, go on)
//   16 -> 17, 37 -> 38 CheckPosition: the machine is open for the robot (never for this
//                     machine, which answers so only from 17 on: HOME moves it, below)
//   16, 37 -> 14 9027 WatchPrepare: the prepare program went unanswered twice (with a job
//                     through AbortCurrentJob)
//   16, 37 -> 14 9110 CheckPosition: it failed
//   18 -> 19          CheckLoaded: the job's pallets are in the chucks
//   18 -> 19 -> 5     CheckLoaded: the dragged pallet is in its chuck (no job)
//   18 -> 14   9115   CheckLoaded: the pallet is there but the robot is not in the machine
//   18 -> 14   9116   CheckLoaded: it failed
//   19 -> 9           TransferProgram: a bare program name, or demo
//   19 -> 8 -> 9      TransferProgram: the link's SendFiles answered done
//   19 -> 8 -> 5      TransferProgram: the command file is gone (AbortJob 9018, go on)
//   19 -> 8 -> 14     TransferProgram: 9119 SendFiles refused, 9120 it failed
//   8 -> 14           CheckTransfer: 9121 the transfer did not complete, 9122 it failed
//   9 -> 20           BeginJob: robot out, rotary table in use, IndexTable accepted
//   9 -> 15    9011   BeginJob: the rotary table's library has no IndexTable (then 14 9125)
//   9 -> 14           BeginJob: 9125 IndexTable refused, 9126 it failed
//   9 -> 33           BeginJob -> StartTheJob: robot out and TInst::StartJob done
//   20 -> 21 -> 33    CheckIndexing -> StartTheJob: the link's CheckRotary says indexed
//   20 -> 15   9010   CheckIndexing: the rotary table's library answers "Control error"
//   20 -> 14   9129   CheckIndexing: CheckRotary failed
//   39 -> 14   9029   CheckUnloaded: the chuck is empty but the robot is not in the machine
//   39 -> 40          CheckUnloaded: the chucks asked for are empty
//   40 -> 5           LeaveUnloaded: the robot is out
//   35 -> 42          CleanUp: the link's CleanUp answered done (demo: after 500 ms)
//   35 -> 14          CleanUp: 9035 reading the probe results failed, 9034 clean-up failed
//   42 -> 0           CompleteJob: the unit was switched off during the job
//   42 -> 5           DecideAfterJob: no unload now, and a next job waits, the cell is not
//                     automatic, "Unload Last Pallet" is off, or there is nothing to unload
//   42 -> 37          DecideAfterJob: unload now (PrepareMachine, or through
//                     TInst::BuildUnloadRequest for the last pallet)
//   other -> 14 9001  Unprocessed: a state without a step ("Unprocessed Command: ...")
//   demo              DemoStep: 9 -> 33, 16 -> 17, 33 -> 35 (EndOfJob), 35 -> 42, 37 -> 38
//
//   The unit (TInst:: and TMachineInst::)
//   5 -> 16 (39 -> 18) BuildLoadRequest: the chucks hold other pallets, unloads go first
//                     (JobHandling.cpp)
//   9, 21 -> 14       StartJob: 9141 the link's StartProgram refused, 9142 it failed
//                     (JobHandling.cpp)
//   33, 10 -> 35      EndOfJob: the job's end is recorded (JobHandling.cpp)
//   any -> 5 or 6/14  AbortJob: the job fails; go on to 5, or the alarm state with its code
//                     (JobHandling.cpp; AbortCurrentJob when a job is current)
//   any -> 14 -> 5    AbortByUser: AbortJob 9028, then Ready (JobHandling.cpp)
//   any -> 5          ResetByUser (JobHandling.cpp)
//   17 -> 18, 38 -> 39 ReadyForRobot: the robot asks to enter, access allowed and the
//                     machine idle (Robot.cpp)
//   any -> 14  9016   RobotSignalChanged: the robot left the machine too soon (Robot.cpp)
//   any -> 5 or 14    RobotSignalChanged: bad pallet clamp, 9004; with a job AbortJob and
//                     go on (Robot.cpp)
//   any -> 2          SwitchOn: refused with a current job, or a protocol level below 2
//                     outside demo mode (Operator.cpp)
//   any -> 0          SwitchOff: without a job; with one Done does it (Operator.cpp)
//   14 -> 5 or 0      ResetSystemError: 0 when the unit is off (Operator.cpp)
//   (6) => 14         SetState: a request for 6 with a code from 9000 to 9899 (Logging.cpp)
//   (5) => 41         SetState: a request for 5 while the unit's stress test is on
//   any -> 14, 12, 5  HandleAlarm -> RunAlarmAction: "record and stop" ends the job and goes
//                     to 14 for a machine alarm, else to 12; "record, abort and go on"
//                     ends it and goes to 5 (Logging.cpp)
//   2 -> 5 -> 11      BeatSteps: a unit that reached 5 from 2 within one beat (OrvInst.cpp)
//   any -> 14         CountStepFailure: the sixth failure in a row of beat step A (9052),
//                     B (9054) or C (9056) (OrvInst.cpp)
//   any -> 15         PollIndexer: the indexer reports an error (Inst.cpp)
//   5 -> 11           PollIndexer: the unit's indexer is not ready (Inst.cpp)
//   any -> 14  9050   SendMdcEvents: an MDC line could not be sent (MdcEvents.cpp)
//   any -> 41         ApplyConfiguration: the stress test is registered (Configuration.cpp,
//                     through the job owner's SetStateQuiet)
//
//   The unit's handling of its machine (MachineEvents.cpp): the link reports what the
//   machine said or what became of the line (TMachineEvent), TInst::HandleMachineEvent
//   decides, under the instance lock
//   any -> 7 (-> 0)   LineLost (step A); on to 0 without a job
//   any -> 0          BroadcastStale: the row is older than 70 s, without a job
//   0 -> 1            BroadcastSeen
//   2, 7 -> 0         ConnectFailed: the attempt was refused, without a job (switched off)
//   2, 7 -> 14 9005   InitFailed: not both lines up (the unit is switched off)
//   any -> 14  9008   WriteFailed: a command (SELECT, or its resend) could not be written
//   10 -> 33          MachineState RUN, or ExecutionStart, with a job
//   any -> 10         ProgramStop PROGRAMMEDSTOP or MANUALSTOP
//   any -> 14  9007   ProgramStop POWERFAIL ("Power Failure", asked for as 6)
//   16 -> 17, 37 -> 38 MachineMessage HOME
//   33, 10 -> 35      MachineMessage JOB END or JOB DONE (4501), once the START was taken
//   any -> 14, 12, 5  other machine messages, a refused command, a program directory that
//                     cannot be reached (Alarm): the alarm policy
//   any -> 33 or 3    CommandFinished STATUS_RQ, RUN: with a job it is resumed (ResumeJob),
//                     else 3 (not in 12)
//   11 -> 35, 14, 5   ... CLEAR with a job: its end was recorded (35), it had started (fails,
//                     9135), it had not started (5, its loading goes on)
//   any -> 3          ... any other reply without a job (not in 12)
//   and the checks the cycle asks for
//   any -> 16 or 37   TMachineInst::PrepareMachine: before the prepare program is sent (not
//                     in 18 or 39, nor in 17 or 38 when the machine is open already)
//   16, 37 -> 14 9027 PrepareMachine: the prepare program not sent, with a job: the job fails
//   11 -> 3           CheckMachineStatus: the machine state is RUN or SUSPEND
//   11 -> 5           CheckMachineStatus: CLEAR with the indexer ready
//   12 -> 2           WaitForMachine: the wait for an alarm clear finds the line gone
//   3, 12 -> 5        WaitForMachine: CLEAR, no job (12 only without an alarm)
//   3, 12 -> 33 or 3  WaitForMachine: RUN: with a job it is resumed, else 3
//
// WHAT HOLDS IN EACH STATE
//
//   0  Offline        Passive. No job, except after a reset of a system error on a unit
//                     switched off. Left by switching on (2) or a fresh broadcast row (1).
//   1  Online         Passive while the unit is off; on, the next step goes to 2.
//   2  Initializing   The unit is on; no job as a rule (switching on refuses with one; a
//                     unit in 12 that lost its line keeps its job). Each step calls Connect,
//                     whose attempt runs on a thread of its own.
//   7  Disconnected   The line is lost and a job is current (without one the unit is in 0).
//                     Beat step B does nothing; the second step tries Connect again.
//   11 Checking status After a connection: both lines up, the machine initialised and a
//                     STATUS_RQ asked for (sent at step A); or the indexer is not ready. The
//                     reply, or the machine state at each step's data request, decides.
//   3  Cycling unknown job  The machine runs a program that is not known to be ours. A job
//                     found current is resumed (33) when the machine reports RUN. Each step
//                     waits for the machine.
//   5  Ready          Entering sets LookForJob and, with the robot out and access allowed,
//                     clears the robot text. A job may be current (an interrupted loading, a
//                     claim just made): its loading is taken up again. Without a job, a
//                     program in progress sends the unit to 3. A claim whose answer was
//                     lost is settled before any other job is looked for.
//   16 Preparing      A job or a dragged pallet to load: ChuckSelector and ExpectedItem set
//                     (ExpectedItem 1 marks a job's load), the robot has its request. The
//                     prepare program's SELECT (START follows its SELECT_END) is the pending
//                     command, written again until the machine answers; without HOME it is
//                     sent again after a minute and has failed after two.
//   17 Prepared       Passive. The machine is open for the robot; the robot may enter.
//   18 Loading        The robot was let in (PrepareMachine does nothing now); the step
//                     waits for the chucks to hold the job's pallets or the dragged item.
//   19 Loaded         The job's pallets are in the chucks; the next step transfers its
//                     program.
//   8  Sending files  A job with a full-path command file. Only 9 may follow as a quiet
//                     state (SetSimpleState).
//   9  Files sent     A job; its program is on the machine. The step waits for the robot
//                     to leave before indexing or starting.
//   20 Indexing table A job; the rotary table is in use and turning for it.
//   21 Table indexed  Passes straight on to the start in the same step.
//   33 Running job    Passive. A job, started: its start time is set and its row marked
//                     started (a failed write is only logged). Its program's SELECT was
//                     written, START follows its SELECT_END; a JOB END counts only once the
//                     machine took the START (or the job was resumed). Hold time adds up
//                     while the machine is suspended.
//   10 Running        Passive. A program stopped by an event; its job, if any, stays
//                     current and may still end.
//   35 Clean-up       A job whose end is recorded (JobEnded(); stored, or its write retried
//                     at step A); the unit's job times are reset for the next job.
//   42 Done           The first step lets the job go (end events, LookForJob); after that
//                     no job. A pallet with other open jobs waits 2 s for other units.
//   37 Preparing to unload  No job as a rule; ChuckSelector names the chucks to empty,
//                     ExpectedItem is 0. The prepare program is pending and watched as in 16.
//   38 Prepared to unload  Passive. The machine is open; the robot may enter.
//   39 Unloading      The robot is in the machine; the step waits for the chucks named by
//                     ChuckSelector (1, 2, or 3 for both) to be empty.
//   40 Unloaded       The chucks are empty; the step waits for the robot to leave.
//   14 System Error   Halted. The alarm text and LastAlarmCode hold the alarm; a job may be
//                     current (its error time adds up). A request for 12 is ignored; a new
//                     machine alarm enters 14 afresh.
//   12 Waiting for alarm to be cleared  An alarm is current; each step waits for the
//                     machine. A job may be current (its error time adds up).
//   6  Machine Error  Passive. An alarm is current; a job may be (its error time adds up).
//   15 External Control Error  Passive. The rotary table's library reported an error.
//   41 Stress testing Passive. The robot's ready question prepares the chuck it names.
//
// WHERE THE UNIT'S CODE LIVES
//
//   TOrvInst, TMachineInst (OrvInst.h) and TInst (Inst.h) are one unit, its records are in
//   InstRecords.h, its machine link (TMachineComm, TMachineEvent, TMachineLinkOwner) in
//   MachineLink.h and its alarm codes in Alarms.h; the members' code is spread over these
//   files by subject:
//
//   OrvInst.cpp       construction of the general layers, system messages, the light, the
//                     CellStatus row, the beat (Beat, BeatSteps, CountStepFailure)
//   Inst.cpp          TInst itself: construction and Load, the configuration check, type
//                     names, MachineOpenForRobot, the beat's step B (ProcessMachineStep) and
//                     requests (ServiceRequests), Disconnect, StartOnline, the indexer
//   ProcessCycle.cpp  TProcessCycle: the steps of the states, job selection and claims, the
//                     end of a job, the demo simulation
//   JobHandling.cpp   the pallet handshake (JobPalletsLoaded, load and unload requests),
//                     StartJob, EndOfJob, AbortJob, the user's abort and reset, job ends
//                     kept and retried
//   Logging.cpp       messages, history, the log file, ExecSql, SetState and SetSimpleState,
//                     the alarm policy (HandleAlarm, RecordAlarm)
//   MachineEvents.cpp what follows from the machine: HandleMachineEvent, the status reply,
//                     PrepareMachine, CheckMachineStatus, WaitForMachine
//   Robot.cpp         the robot module: requests, signals, ReadyForRobot, the indexer's
//                     registration
//   Chucks.cpp        the chucks' contents, the magazine rows, "Set Chucks", drag and drop
//   Operator.cpp      the operator's commands: switch on and off, reset of a system error,
//                     the views
//   Configuration.cpp the configuration dialog's OK (ApplyConfiguration)
//   MdcEvents.cpp     the MDC events' codes and parameters and their sending
//   InstJobOwner.cpp  the unit as its jobs' owner (TInstJobOwner)
//   InstLinkOwner.cpp the unit as its machine link's owner (TInstLinkOwner)
//   InstRecords.cpp   the guarded texts of the status records
//   PulseThread.cpp   the heartbeat thread
//   States.cpp        the display texts of the states
//   Locks.cpp         the module-wide locks
#pragma once

#include "platform/Clock.h"
#include "unit/Alarms.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace zv {

class TInst;
class TJobInfo;
class TProcess;

// How long a prepare program may go unanswered before it is sent again, and again before
// the prepare has failed.
inline constexpr int64_t kPrepareAnswerMs = 60'000;

class TProcessCycle {
public:
  explicit TProcessCycle(TInst& inst);
  ~TProcessCycle();
  TProcessCycle(const TProcessCycle&) = delete;
  TProcessCycle& operator=(const TProcessCycle&) = delete;

  // One step: the first test that applies does its work and ends the step. Failures with
  // a code of their own end in SystemError; anything else goes to the beat's counters.
  void ProcessMachine();

  // Adds the time since the last call to the running job's hold seconds (machine
  // suspended) and error seconds (states 6, 12 and 14), between its start and its end.
  void AccumulateJobTimes();

  // A job claim whose COMMIT went unanswered (the line to the database server broke) is
  // kept with its transaction and asked about before the unit looks for another job: a
  // claim the server stored makes the job the unit's, one it rolled back is forgotten.
  void SettleClaim();
  bool ClaimUnanswered() const { return unansweredClaim_ != nullptr; }

private:
  // Demo mode: counts down the simulated states and moves them on.
  void DemoStep();
  void StartDemoProgram();
  bool DemoProgramFinished();
  bool DemoCleanUpOver();

  // One handler per state (or group of states that behave alike).
  void Connect();          // Initializing, Disconnected
  void CheckStatus();      // CheckingStatus
  void WaitForMachine();   // CyclingUnknownJob, WaitingForAlarmClear
  void SelectJob();        // Ready
  void CheckPosition();    // Preparing, PreparingToUnload
  void WatchPrepare();     // the prepare program's answer, within CheckPosition
  void CheckLoaded();      // Loading
  void TransferProgram();  // Loaded with a job
  void CheckTransfer();    // SendingFiles
  void BeginJob();         // FilesSent, Loaded without a job
  void CheckIndexing();    // IndexingTable
  void CheckUnloaded();    // Unloading
  void LeaveUnloaded();    // Unloaded
  void CleanUp();          // CleanUp
  void CompleteJob();      // Done
  void Unprocessed();      // any other state

  // Takes the next job under the job-assignment lock; answers whether one became current.
  bool AssignJob();
  // Makes a claimed job the unit's current job.
  void TakeJob(std::unique_ptr<TJobInfo> job);
  void StartTheJob();
  // Whether the cell mode lets this unit take jobs (automatic: 5 or 6).
  bool CellModeAllowsJobs();
  // After a finished job: unload the chuck now, or look for the next job (and with "Unload
  // Last Pallet" ask the robot to empty the unit when there is none).
  void DecideAfterJob(int16_t chuck, bool unloadNow);
  // Whether the pallet has jobs not yet finished.
  bool PalletHasOpenJobs(int16_t pallet);
  // Whether another unit has a job of the pallet assigned or running.
  bool PalletAssignedElsewhere(int16_t pallet);
  void ForgetStaleDeadlines();
  void SendStartEvents(const TJobInfo& job);
  void SendEndEvents(const TJobInfo& job);
  bool ProgramInProgress() const;
  // A retried call failed: noted until the sixth time in a row, which raises the alarm.
  void CountFailure(int32_t& count, const std::exception& e, int code, const char* text);
  // An exception ends the step in SystemError: its message first, then the alarm.
  void Fail(const std::exception& e, int code, const char* text);

  TInst& inst_;
  std::unique_ptr<TJobInfo> unansweredClaim_;  // with the transaction that claimed it
  std::string unansweredClaimXid_;
  std::unique_ptr<TProcess> demoProcess_;
  int64_t demoStartMs_ = 0;
  // Hold and error time of the running job, in milliseconds, and when they were last
  // added to (monotonic); reset when a job with another start time runs.
  TDateTime runStart_ = 0;
  std::optional<int64_t> lastTickMs_;
  // Pauses of the cycle are deadlines on the monotonic clock that later steps check: a
  // step never sleeps, as it runs under the instance lock.
  struct TBusyCheck {
    int16_t Pallet;
    int16_t Chuck;
    int64_t Deadline;
  };
  std::optional<TBusyCheck> busyCheck_;
  std::optional<int64_t> cleanUpDeadline_;
  // The unanswered prepare program of Preparing or PreparingToUnload.
  struct TPrepareWatch {
    int64_t Deadline;
    bool SentAgain;
  };
  std::optional<TPrepareWatch> prepareWatch_;
  int64_t holdMs_ = 0;
  int64_t errorMs_ = 0;
};

}  // namespace zv
