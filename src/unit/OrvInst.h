// The unit instance's two general layers: TOrvInst (what every cell unit has: identity,
// database session, messages, light, system-message cursor, history and alarm logging) and
// TMachineInst (what every machine unit has: machine connection, current job, chucks,
// robot module handle, the periodic beat). TInst (Inst.h) is this module's machine.
#pragma once

#include "config/Properties.h"
#include "db/Database.h"
#include "db/SystemMessages.h"
#include "jobs/JobOwner.h"
#include "links/MdcLink.h"
#include "platform/DynLib.h"
#include "records/Records.h"
#include "unit/InstRecords.h"
#include "unit/MachineLink.h"
#include "unit/States.h"

#include <zorvane/Zorvane.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zv {

class TJobInfo;
class TPulseThread;

inline constexpr uint32_t kBackgroundNormal = 0xFDFDFD;
inline constexpr uint32_t kBackgroundManual = 0xD9D9D9;

class TOrvInst {
public:
  TOrvInst(int16_t cell, int16_t unit);
  virtual ~TOrvInst();
  TOrvInst(const TOrvInst&) = delete;
  TOrvInst& operator=(const TOrvInst&) = delete;

  // Slot 0 and 1.
  virtual void SystemRefresh() {}
  virtual bool ExecuteAction(const std::string& action, const std::string& argument) {
    return false;
  }

  int16_t Cell() const { return cell_; }
  int16_t Unit() const { return unit_; }

  // Records (created by the most derived layer).
  std::unique_ptr<TOrvProperties> Properties;
  std::unique_ptr<TOrvStatus> Status;
  std::unique_ptr<TOrvValues> Values;
  std::unique_ptr<TOrvUpdates> Updates;
  std::unique_ptr<TOrvRequests> Requests;
  std::unique_ptr<TOrvTables> Tables;

  void* MapWindow = nullptr;
  void* CompactWindow = nullptr;
  std::atomic<uint8_t> LightColour{0};
  std::atomic<uint32_t> Background{kBackgroundNormal};

  // The heartbeat's own session and database (none while no heartbeat runs).
  std::unique_ptr<TSession> Session;
  TDatabase* Database = nullptr;

  TTimeStamp MessageCursor;
  std::atomic<int32_t> MessageKey{0};
  const std::string ComputerName;
  std::string CellName;
  std::string ActionsTable = "Actions";
  // The MDC link: the last event's code and the lines waiting for the heartbeat.
  TMdcLink Mdc;
  std::atomic<bool> Configured{false};
  std::atomic<int16_t> Console{0};
  std::atomic<uint16_t> RestartCount{0};
  bool Testing = true;
  std::atomic<bool> StatusDirty{true};
  std::atomic<bool> StopRequested{false};
  std::atomic<bool> HeartbeatDead{false};
  std::atomic<int16_t> Blink{9};
  int16_t HistoryMillisecond = 0;
  int16_t HistorySequence = 0;

  // Name of the heartbeat's session, connection and thread: "ORV.c.u", or "ORV.c.u.r"
  // after r restarts.
  std::string SessionName() const;
  // Who this unit is when it posts or reads system messages.
  TMessageParty MessageParty() const;

  // --- logging and history ---
  void LogMessage(const std::string& text, bool historyOnly = false);
  void WriteHistory(THistoryKind kind, const std::string& text);
  void SetRobotText(const std::string& text);
  void SetFlashText(const std::string& text);
  // Clears a flash text older than 5 seconds.
  void ExpireFlashText();
  // Runs one statement through the unit's statement executor: its own transaction unless
  // one is open; a failure is written to the log file and answered as text ("" = done).
  std::string ExecSql(const std::string& sql, const std::vector<TValue>& params = {});
  // Appends a stamped line to "torv.log"; answers false when it could not. Never throws:
  // it is what the last-resort handlers use.
  bool WriteLogFile(const std::string& text) noexcept;
  // True when the cell runs attended-manual (cell mode 4 or 6).
  bool GetCellMode();
  void ShowHistory(uint8_t tab);

  // --- system messages ---
  // Reads the user logged on at this computer and the user's console rights.
  void ReadCellUser();
  // The user logged on at this computer, as last read (a copy: other threads ask for it).
  std::string CellUser() const;
  void ReadCellModeBackground();
  // Polls and applies every system message meant for this unit.
  void HandleSystemMessages();
  virtual void ApplySystemMessage(const TSystemMessage& message);

  // The history text of this unit's current state (overridden by the machine layer).
  virtual std::string StateText() const { return {}; }

protected:
  // Stopping units and units without a connection write no history.
  bool CanWriteHistory() const;

private:
  const int16_t cell_;
  const int16_t unit_;
  mutable std::mutex userMutex_;
  std::string userName_;
};

class TMachineInst : public TOrvInst {
public:
  TMachineInst(int16_t cell, int16_t unit);
  ~TMachineInst() override;

  TMachineStatus& MStatus() const { return static_cast<TMachineStatus&>(*Status); }
  TMachineValues& MValues() const { return static_cast<TMachineValues&>(*Values); }
  TMachineUpdates& MUpdates() const { return static_cast<TMachineUpdates&>(*Updates); }
  TMachineRequests& MRequests() const { return static_cast<TMachineRequests&>(*Requests); }
  TMachineProperties& MProperties() const { return static_cast<TMachineProperties&>(*Properties); }

  // Virtual operations, slots 2 to 15.
  virtual bool MissingRequiredValues() = 0;
  virtual void FillTypeNames() = 0;
  virtual bool MachineOpenForRobot(int16_t argument) = 0;
  virtual bool IsAvailable() { return true; }
  virtual void ProcessMachineStep() = 0;
  // One step of the process cycle; the beat's second step calls it outside the lock.
  virtual void ProcessMachine() = 0;
  virtual void ServiceRequests() = 0;
  virtual void Disconnect() = 0;
  virtual void Beat();
  virtual void PollIndexer() = 0;
  std::string StateText() const override;
  virtual void ComputeLight();
  virtual void Reserved13() {}
  virtual void PalletMoved(int32_t chuck, int32_t item, const std::string& chuckType) = 0;
  virtual void HandleJobMessage(const TSystemMessage& message);

  void ApplySystemMessage(const TSystemMessage& message) override;

  uint8_t State() const { return MStatus().State.load(); }
  void SetLight(uint8_t code);
  // Inserts or updates the unit's CellStatus row; clears StatusDirty.
  void WriteCellStatus();
  // The only way the cycle changes the state (see Logging.cpp for the rules).
  void SetState(uint8_t state, int code = 0, const std::string& text = {});
  void SetSimpleState(uint8_t state);
  // The alarm policy: the number becomes current, the alarm is recorded, then the unit's
  // alarm action runs, even when the record failed (the failure is passed on after it, and
  // the machine's repeat of the number writes the record still owed).
  void HandleAlarm(int code, const std::string& text);
  // Records an alarm: appends it to the job's error text and writes its AlarmLog row and
  // MDC stop event (WriteAlarmRecord); answers the text to show ("" when the unit has no
  // display number).
  std::string RecordAlarm(int code, const std::string& text, TJobInfo* job);
  // The AlarmLog row (at most once per code and second) and the MDC stop event.
  void WriteAlarmRecord(int code, const std::string& text, const TJobInfo* job);

  // Queues an MDC event: its configured code and, for the events that carry one, the
  // parameter its selector names, taken now (the job may be gone when the line leaves).
  void MdcSend(TMdcCode code, const TJobInfo* job);
  // Sends the queued MDC lines; called with no lock held, by the heartbeat after each beat
  // and as it ends. A line that could not be sent is posted and, with `raiseAlarm`, puts
  // the unit into state 14 with alarm 9050 afterwards (never inside the operation that
  // raised the event, which may be ending or assigning the very job the alarm would end).
  void SendMdcEvents(bool raiseAlarm = true);

  // Whether a next job is waiting for this unit (the light of an idle unit); the queue
  // layer answers it.
  virtual bool NextJobAvailable() { return false; }
  // Ends the current job as failed (alarm actions and shut-down); the process cycle
  // provides it.
  // With `goOn` the unit then goes to Ready and looks for the next job.
  virtual void AbortCurrentJob(int code, const std::string& text, bool goOn = false) {}
  // Switches the unit on when it is set to start on line; run once as its heartbeat starts.
  virtual void StartOnline() = 0;
  // Presents `chuck` to the robot (MachineEvents.cpp): enters Preparing (or Preparing to
  // unload) and has the machine run its prepare program; a prepare that cannot be sent ends
  // the job (9027). Nothing while the robot is at work in the machine or the chuck is open
  // for it already.
  bool PrepareMachine(int16_t chuck, bool unload);
  // Properties deny robot access: never for this machine.
  virtual bool RobotAccessDenied() const { return false; }

  std::unique_ptr<TMachineComm> Comm;
  std::unique_ptr<TJobInfo> Job;
  std::vector<const TChuckDescription*> Chucks;
  std::vector<std::string> TypeNames;
  // The robot module's handle as the cell controller set it (0: none).
  std::atomic<intptr_t> RobotModule{0};
  // Sets the robot module and looks up its ActionRequest once, here on the host's thread:
  // a heartbeat never looks up a symbol (that takes the loader's lock, which a host that
  // unloads the module holds while waiting for the heartbeats). The unit holds the robot
  // module loaded until it is set again or the unit is freed: units that outlive the host's
  // unload of this module (Windows) still hand it their requests.
  void SetRobotModule(TLibHandle handle);
  void SetRobotModule(TLibHandle handle, TActionRequestFn actionRequest);
  // Hands the queued robot requests to the robot module. Called with no lock held: the
  // heartbeat after each beat, the host's thread after a command that asks the robot. A
  // unit that is being stopped frees them instead.
  void FlushRobotRequests();
  std::atomic<int16_t> ExpectedItem{0};
  std::atomic<int16_t> ChuckSelector{0};
  int16_t CycleWord1 = 0;
  int16_t CycleWord2 = 0;
  std::atomic<int16_t> DemoCountdown{-1};
  int32_t RequestErrors = 0;
  int32_t ValueErrors = 0;
  int32_t StatusErrors = 0;
  int32_t DataRequestFailures = 0;
  int32_t MachineWaitFailures = 0;
  int64_t RobotInMs = 0;  // monotonic reading when the arm went in
  TJobTimes JobTimes;

  // The heartbeat thread that drives this unit (none before the first start).
  std::unique_ptr<TPulseThread> Pulse;
  // Asks the heartbeat to stop and waits for its end.
  void StopHeartbeat();
  // Marks the unit dead when its heartbeat could not start: the flag, and its light in the
  // cell status through the shared connection when that works.
  void MarkHeartbeatDead() noexcept;
  // Writes the dead sign (light -1) into the unit's CellStatus row through `db`.
  void WriteDeadMark(TDatabase& db);
  // Drops the cached extended status of the message's pallet, job and group.
  void DropJobStatus(const TSystemMessage& message);

  // Job ends not yet stored in the queue (the unit's step A retries them while any wait).
  std::atomic<int32_t> PendingJobEnds{0};
  // At shut-down: writes that could not be done go to the log file.
  virtual void SaveUnstoredWrites() noexcept {}
  // At a heartbeat's start: writes whose outcome was not heard are settled first.
  virtual void SettleUnansweredWrites() {}

  // Failures of a beat step: counted, noted in the history, and after the sixth in a row
  // the unit goes to state 14 with the step's alarm.
  void CountStepFailure(int32_t& counter, int alarm, const std::string& alarmText);

protected:
  // Requests for the robot module, queued under the instance lock by the cycle and sent
  // without it (FlushRobotRequests).
  struct TQueuedRequest {
    TActionRequestFn ActionRequest;
    TOwnedRequest Request;
  };
  std::mutex robotOutboxMutex_;
  TActionRequestFn robotActionRequest_ = nullptr;
  TLibHandle robotHold_ = 0;
  std::vector<TQueuedRequest> robotOutbox_;

private:
  // The beat's steps; Beat runs them, then hands over what they asked of the robot.
  void BeatSteps();
  // The unit's action for an alarm code, from the Actions table of the module's database.
  TAlarmAction AlarmAction(int code);
  void RunAlarmAction(TAlarmAction action, int code, const std::string& text);
  // The alarm number whose record could not be written when it was handled (0: none);
  // under the instance lock.
  int32_t alarmRecordOwed_ = 0;
};

}  // namespace zv
