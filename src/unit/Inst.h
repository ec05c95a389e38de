// TInst: this module's machine unit, with its own record classes and the operations that
// depend on the wire-EDM machine and the indexer library.
#pragma once

#include "platform/UiServices.h"
#include "unit/InstJobOwner.h"
#include "unit/InstLinkOwner.h"
#include "unit/OrvInst.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zv {

struct TConfigurationEdit;

class TDragControl;
class TProcessCycle;

// A job's durations as text: hours (not limited to 24), minutes and seconds, two digits
// each at least; below 1 second "00:00:00".
std::string FormatSeconds(int64_t seconds);
// The whole seconds from `from` to `to`, less `less`, as FormatSeconds gives them.
std::string FormatElapsed(int64_t less, TDateTime from, TDateTime to);

// Makes the machine connection of a new unit. The unit owns only the interface it needs of
// its machine (TMachineComm); the host layer supplies the machine's own connection.
class TInst;
using TCommFactory = std::function<std::unique_ptr<TMachineComm>(TInst& unit)>;

class TInst : public TMachineInst {
public:
  // Without a factory the unit gets the base connection, which never reports work done.
  TInst(int16_t cell, int16_t unit, const TCommFactory& makeComm = nullptr);
  ~TInst() override;

  TProperties& Props() const { return static_cast<TProperties&>(*Properties); }
  TValues& Vals() const { return static_cast<TValues&>(*Values); }
  TRequests& Reqs() const { return static_cast<TRequests&>(*Requests); }

  // Loads the settings and the chuck contents, as the registry does before it keeps the
  // instance.
  void Load(TDatabase& db, bool demoOverride);

  bool MissingRequiredValues() override;
  void FillTypeNames() override;
  bool MachineOpenForRobot(int16_t argument) override;
  void ProcessMachineStep() override;
  void ServiceRequests() override;
  // Serves the Disconnect request: closes the machine connection and lets the rotary table go.
  void Disconnect() override;
  void PollIndexer() override;
  // One step of the process cycle (ProcessCycle.cpp).
  void ProcessMachine() override;
  TProcessCycle& Cycle() { return *cycle_; }
  // This unit as the owner of its jobs, and of its machine link.
  TJobOwner& JobOwner() { return jobOwner_; }
  TMachineLinkOwner& LinkOwner() { return linkOwner_; }

  // --- what the machine reports, and the cycle's checks of it (MachineEvents.cpp) ---
  // Decides what follows from an event of the machine link, under the instance lock.
  void HandleMachineEvent(const TMachineEvent& event);
  // Checking status: a machine that runs a program the unit does not know is followed, a
  // machine at rest with the rotary table ready makes the unit Ready.
  void CheckMachineStatus();
  // Cycling an unknown job, or waiting for an alarm to be cleared: follows the machine's
  // state until it is at rest or runs the unit's job again.
  void WaitForMachine();
  // Switches the unit on as the power button does; answers false, after showing why, when
  // the unit refuses.
  bool SwitchOn();
  void StartOnline() override;
  // Takes the unit off line as a failed connection does: the on-line flag cleared, the power
  // button released, the connection closed at the next beat.
  void TakeOffline();
  // The last word from the machine and when it came, as the windows show it.
  void NoteCommunication(const std::string& text);

  // --- the operator's commands, as the windows give them (Operator.cpp) ---
  // The power button's off. With a current job the person is asked first (false: kept on);
  // the job then finishes and the unit goes off line at its end, when Done asks for the
  // disconnect. Without a job the disconnect is asked for at once and the unit goes to 0.
  bool SwitchOff();
  // The alarm log's "Reset" of a system error: back to 5 when on, else 0.
  void ResetSystemError();
  // Remembers (and writes) whether the unit is shown by its compact view.
  void SetCompactView(bool compact);
  // Points the alarm log's query at this unit's alarms (its cell and display number), as
  // either view's "Alarms" does before showing the log.
  void FilterAlarmLog();
  // The configuration dialog's OK, every page (Configuration.cpp): checks the machine group,
  // saves the settings and the robot signal rows, registers or removes the stress test and,
  // when the chucks changed, rewrites the unit's magazine rows. Answers "" when applied,
  // else the message to show (nothing saved).
  std::string ApplyConfiguration(const TConfigurationEdit& edit);

  // --- pallet handshake, job start and end (JobHandling.cpp) ---
  // True when the current job's pallets are in their chucks; with `makeRequests` it asks
  // the robot for what is missing.
  bool JobPalletsLoaded(bool makeRequests);
  // The robot request for the current job's missing pallets, after the unload tasks of
  // chucks that hold other pallets; sets the selector, the expected item and the state as
  // asking for them does. `unloadRequested` tells whether unload tasks went first.
  TUnitRequest* BuildLoadRequest(bool& unloadRequested);
  // Adds unload tasks for the chucks that must be emptied.
  void BuildUnloadRequest(TUnitRequest* request);
  bool StartJob();
  void EndOfJob();
  // Whether the current job's end has been recorded (the unit is cleaning up after it).
  bool JobEnded() const;
  void AbortJob(int code, const std::string& text, bool goOn);
  // The user's abort and reset of the current job. Each asks first and acts only when the
  // job it asked about is still current (the same claim number).
  void AbortByUser();
  void ResetByUser();
  // The alarm policy and the shut-down end the current job as failed.
  void AbortCurrentJob(int code, const std::string& text, bool goOn = false) override;
  // Counted up by every claim that makes a job current: the current job carries the latest
  // number. Set and read under the instance lock.
  uint64_t JobClaim = 0;
  void CountClaim() { ++JobClaim; }
  bool NextJobAvailable() override;
  // Job ends whose write to the queue failed are kept and tried again at step A of every
  // beat (RetryJobEnds); the sixth failed retry raises an alarm. At shut-down what is still
  // not stored goes to the log file.
  void RetryJobEnds();
  void SaveUnstoredWrites() noexcept override;
  // A restarted heartbeat first settles the work its predecessor left unanswered: the job
  // ends and the job claim whose COMMIT lost its answer.
  void SettleUnansweredWrites() override;

  // --- robot interface (Robot.cpp) ---
  // Queues a request for the robot module, which owns it once FlushRobotRequests hands it
  // over; a request that cannot be handed over is freed here.
  void SendRobotRequest(TUnitRequest* request);
  // A robot signal changed (reply may be null); the module writes only the reply's
  // documented bytes.
  void RobotSignalChanged(int32_t signal, bool flag, bool state, TRobotSignalReply* reply);
  // Whether the robot may enter the machine now.
  bool ReadyForRobot(int32_t argument);
  // Registers the unit with the indexer library (or clears "Rotary control" without one).
  void RegisterWithIndexer();
  // Tells the indexer library that the machine is connected (when the unit uses one).
  void ConnectIndexer();
  // Opens the indexer library's own window for this unit (the map item's indexer menu item;
  // the host's thread). Nothing without the library.
  void ShowIndexerDialog();

  // --- chucks, magazine and drag-and-drop (Chucks.cpp) ---
  void LoadMagazine();
  void PalletMoved(int32_t chuck, int32_t item, const std::string& chuckType) override;
  void SetChuckType(int chuck, const std::string& chuckType);
  bool ValidateItem(const std::string& text, std::string& chuckType);
  // The operator sets the chucks' contents by hand, a number box per chuck, placed at that
  // chuck's box on the screen when given.
  void SetChucks(std::optional<TScreenPoint> chuck1Box = std::nullopt,
                 std::optional<TScreenPoint> chuck2Box = std::nullopt);
  bool HasSeveralTypes(int chuck) const;
  TDragItem* StartDrag(TDragControl& source);
  bool AcceptDrop(TDragControl& source, const std::string& chuckTypeHint);
  int Drop(TDragControl& source, int targetChuck, const std::string& description);
  void EndDrag(TDragControl& source, TDragControl* target);

  // The indexer library is loaded and this unit's "Rotary control" is on; when not, the
  // cycle may not index the table.
  bool IndexerInUse();

private:
  void MachineStateChanged(const std::string& value);
  void ProgramStopped(const std::string& type);
  void MachineMessage(const TMachineEvent& message);
  // The machine's answer to a status query decides where a unit whose line was lost goes on.
  void StatusReply();
  // The machine runs the current job's program again.
  void ResumeJob();
  void SetExecutionRunning(bool running);

  struct TPendingJobEnd {
    std::unique_ptr<TJobInfo> Job;  // a copy, with the fields the write failed to store
    int16_t Status;
    std::string HistoryResult;  // the history row that waits for the write ("" none)
    TJobTimes Times;
    TDateTime End;
    int Retries;
    // The transaction of a write whose COMMIT went unanswered: asked about before the
    // write is tried again, so that an end the server did store is not written twice.
    std::string Xid;
  };
  // Whether a pending end's unanswered write was stored after all (true), is to be tried
  // again (false, Xid cleared), or cannot be known yet (nullopt).
  std::optional<bool> SettlePendingEnd(TPendingJobEnd& pending);
  // Stores the end of `job` (fields set by SetFinished), then its history row when one is
  // due; on failure keeps a copy pending.
  void StoreJobEnd(TJobInfo& job, int16_t status, const std::string& historyResult,
                   const TJobTimes& times, TDateTime end);

  std::vector<TPendingJobEnd> pendingEnds_;  // under the instance lock
  TInstJobOwner jobOwner_{*this};
  TInstLinkOwner linkOwner_{*this};
  std::unique_ptr<TProcessCycle> cycle_;
};

}  // namespace zv
