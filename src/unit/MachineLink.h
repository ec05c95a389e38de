// The machine link of a unit: the connection to its machine as the unit sees it, and the
// little the link needs of the unit in return.
//
// The link talks to the machine. It answers the unit's operations (true: done or accepted)
// and reports what the machine said or what happened to the line as events, handed to its
// owner the moment they arise. It never changes anything of the unit: every state, value
// and alarm that follows from an event or an answer is the unit's decision.
#pragma once

#include "config/Properties.h"
#include "platform/Clock.h"
#include "unit/Alarms.h"
#include "unit/States.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zv {

// The last value of each element the machine reports, read as a copy.
struct TMachineReport {
  std::string Result, Number, text_english, ErrorCode, ErrorMessage, Gravity1, Gravity2,
      MachineType, MachineName, RemoteControl_Suspended, MachineState, PCName, ControlConnected,
      ControlMode, MachineVersion, CurrentExecutionJob, Name, Diameter, SupervisionConnected,
      HMIVersion;
  bool Alarm = false;
};

// The machine message that tells of a program's progress (CYCLE START, JOB END, HOME).
inline constexpr int kProgressMessage = 4501;

// The commands whose replies the link reports.
enum class TMachineCommand : uint8_t { None, Select, Start, StatusRequest };

// What the machine said or what happened to the line, as plain values.
struct TMachineEvent {
  enum class TKind : uint8_t {
    MachineState,     // Text: the state the machine reported (upper case)
    MachineMessage,   // Number, Gravity, Text; StartTaken
    ProgramStop,      // Text: the machine's event (PROGRAMMEDSTOP, MANUALSTOP, POWERFAIL)
    CommandFinished,  // Command; Refused with Number and Text when the reply was an error
    ExecutionStart,
    ExecutionEnd,
    ProtocolLevel,    // Number: the highest protocol level the machine's broadcast offers
    BroadcastSeen,    // a fresh broadcast row of the machine was read
    BroadcastStale,   // the machine's broadcast row is too old: the machine is gone
    LineLost,         // the line is closed after a loss
    Initialised,      // both lines are open and logged in
    Connected,        // ... and read, the program directory reached: the machine is asked
    ConnectFailed,    // Text: why; a unit without a job is switched off by it
    InitFailed,       // the attempt ended without both lines open
    PasswordRefused,  // the machine password cannot be sent
    WriteFailed,      // a command could not be written (Number, Text: the alarm)
    Alarm,            // Number, Text: a failure of the link that the alarm policy handles
  };
  explicit TMachineEvent(TKind kind, std::string text = {}, int number = 0)
      : Kind(kind), Text(std::move(text)), Number(number) {}
  // A command's reply; `refused` with the machine's error code and text.
  static TMachineEvent Finished(TMachineCommand command, bool refused = false, int code = 0,
                                std::string text = {}) {
    TMachineEvent event(TKind::CommandFinished, std::move(text), code);
    event.Command = command;
    event.Refused = refused;
    return event;
  }

  TKind Kind;
  std::string Text;
  int Number = 0;
  std::string Gravity;
  TMachineCommand Command = TMachineCommand::None;
  bool Refused = false;
  // A program's end counts only once the machine took its START.
  bool StartTaken = false;
};

// The unit as its link sees it: the settings it reads, posting, and read-only answers about
// what the link's own rules look at. Events go back through OnMachineEvent.
class TMachineLinkOwner {
public:
  virtual ~TMachineLinkOwner() = default;

  virtual const TProperties& Settings() const = 0;
  // The machine's name, read under the unit's lock (the settings dialog swaps the settings).
  virtual std::string MachineName() const = 0;
  virtual int16_t CellNumber() const = 0;
  virtual int16_t UnitNumber() const = 0;
  // The unit's message line and history (historyOnly: not shown on the map item).
  virtual void Post(const std::string& text, bool historyOnly = false) = 0;
  virtual void Trace(const char* step) = 0;
  // The last word from the machine, as the windows show it.
  virtual void NoteCommunication(const std::string& text) = 0;

  virtual uint8_t State() const = 0;
  virtual bool SwitchedOn() const = 0;
  // A connection to the machine was made since the unit was switched on.
  virtual bool Initialised() const = 0;
  // Whether the machine is running a program (between ExecutionStart and ExecutionEnd).
  virtual bool ExecutionRunning() const = 0;
  virtual bool HasJob() const = 0;
  virtual int32_t JobPallet() const = 0;
  virtual int32_t JobNumber() const = 0;
  virtual std::string JobCommandFile() const = 0;
  // The job's other program files, "|"-separated as the job names them.
  virtual std::string JobFileList() const = 0;
  virtual int16_t JobStatus() const = 0;

  // What the machine said or what happened to the line; the unit decides what follows.
  virtual void OnMachineEvent(const TMachineEvent& event) = 0;
};

// The link's answer to an operation that may fail in a way the unit must act on.
struct TLinkResult {
  enum class TKind : uint8_t { Done, Refused, Failed };
  TKind Kind = TKind::Done;
  int Code = 0;
  std::string Text;

  static TLinkResult Done() { return {}; }
  static TLinkResult Refused(std::string text = {}) { return {TKind::Refused, 0, std::move(text)}; }
  static TLinkResult Failed(int code, std::string text) {
    return {TKind::Failed, code, std::move(text)};
  }
  bool IsDone() const { return Kind == TKind::Done; }
};

// The machine connection of a unit: a base class whose virtual operations the cycle calls
// (true = done or accepted; failures raise). The machine's own protocol implements it in
// src/comm/.
class TMachineComm {
public:
  explicit TMachineComm(TMachineLinkOwner& owner) : owner_(owner) {}
  virtual ~TMachineComm() = default;
  TMachineComm(const TMachineComm&) = delete;
  TMachineComm& operator=(const TMachineComm&) = delete;

  // Virtual operations in slot order. The ones a machine type must supply (PrepareMachine,
  // Connect, WaitForMachine, SendFiles, StartProgram, CleanUp, PrepareAndWait) answer false
  // here: a connection that does not supply them never reports the work done.
  //
  // PrepareMachine sends the program that presents `chuck` to the robot (the unit has
  // already entered Preparing or Preparing to unload).
  virtual bool PrepareMachine(int16_t chuck, bool unload) { return false; }
  virtual bool Connect() { return false; }
  // The unit's "Demo Mode".
  virtual bool IsDemo() { return owner_.Settings().DemoMode; }
  virtual bool IsRealMachine() { return !owner_.Settings().DemoMode; }
  virtual void RequestData() {}
  virtual void WaitForMachine() {}
  // A machine without a rotary table, door or probe has nothing to wait for.
  virtual TLinkResult IndexTable() { return TLinkResult::Done(); }
  virtual TLinkResult CheckRotary() { return TLinkResult::Done(); }
  virtual bool CloseDoor() { return true; }
  virtual bool CheckDoor() { return true; }
  // Refused with a text for the unit's alarm line when the job may not be sent.
  virtual TLinkResult SendFiles() { return TLinkResult::Refused(); }
  virtual bool CheckFileTransfer() { return true; }
  virtual bool StartProgram() { return false; }
  virtual bool Resume() { return true; }
  virtual bool CleanUp() { return false; }
  virtual bool PrepareAndWait() { return false; }
  // Whether the machine wants the pallet of `chuck` to stay when the cycle unloads.
  virtual bool KeepPalletLoaded(int16_t chuck) { return false; }
  virtual bool GetProbeResults() { return true; }

  // Closes the connection to the machine.
  virtual void Disconnect() {}
  // The beat's first step, outside the instance lock: handles a loss of the connection and
  // repeats a command the machine has not confirmed.
  virtual void ServiceConnection() {}
  // Drains the machine messages queued by the receive threads.
  virtual void HandleMachineMessages() {}
  // Polls the machine's broadcast messages (every 11th beat).
  virtual void PollBroadcast() {}
  // Sends the machine a status query.
  virtual void SendStatusQuery() {}

  // --- what the unit and its windows ask of the link besides the slots ---
  // Sends a program to the machine and selects it (the prepare program, a job's program,
  // the dialog's Run Program); false when it could not be written.
  virtual bool RunProgram(const std::string& path) { return false; }
  // The machine's last reported values (live data).
  virtual TMachineReport Report() const { return {}; }
  // Whether the unit hears its machine (both lines read); a link that cannot tell answers yes.
  virtual bool Listening() const { return true; }
  // The machine runs the current job's program: its end counts.
  virtual void NoteProgramResumed() {}
  // The first broadcast text seen since it was last cleared, and its clearing.
  virtual std::string FirstBroadcast() const { return {}; }
  virtual void ClearFirstBroadcast() {}

protected:
  TMachineLinkOwner& Owner() const { return owner_; }

private:
  TMachineLinkOwner& owner_;
};

}  // namespace zv
