// The machine simulator: a wire-EDM controller's remote interface on one loopback address.
// It listens on the supervision and control ports, checks the module's LOGIN, answers
// STATUS_RQ, SELECT and START as a controller does, runs a program for a set time with the
// machine messages of a real run, sends keep-alive queries, keeps the machine's broadcast
// row fresh, and has switchable faults. Every public call may come from any thread.
#pragma once

#include "BroadcastSink.h"
#include "SimMessages.h"
#include "SimWire.h"
#include "platform/Clock.h"

#include <asio.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zv::sim {

inline constexpr uint16_t kSupervisionPort = 49153;
inline constexpr uint16_t kControlPort = 49154;

// Error codes of the simulated controller's replies.
inline constexpr int kErrorNotLoggedIn = 101;
inline constexpr int kErrorWrongPassword = 102;
inline constexpr int kErrorProtocolLevel = 103;
inline constexpr int kErrorNotXml = 110;
inline constexpr int kErrorUnknownCommand = 111;
inline constexpr int kErrorProgramNotFound = 201;
inline constexpr int kErrorBadFileName = 202;
inline constexpr int kErrorNoProgramSelected = 203;
inline constexpr int kErrorProgramRunning = 204;

inline constexpr const char* kStateClear = "CLEAR";
inline constexpr const char* kStateRun = "RUN";
inline constexpr const char* kStateSuspend = "SUSPEND";

struct TMachineSimSettings {
  std::string Host = "127.0.0.1";
  uint16_t SupervisionPort = kSupervisionPort;
  uint16_t ControlPort = kControlPort;
  std::string MachineName = "Zorvane 1";  // the key of the broadcast row
  std::string FilePath = "D:\\Programs";  // the machine's own program path, as SELECT names it
  std::string ProgramFolder;              // local folder holding the selectable programs
  std::string MacroPath;                  // the prepare program is MacroPath + Prepare
  std::string Prepare;
  int ProtocolLevelMax = 3;
  int KeepAliveMs = 3000;
  int RowEveryMs = 5000;
  int RunMs = 2000;
  // A split reply's second part follows after this: more than the module's quiet period.
  int SplitGapMs = 1600;
  std::string ControlMode = "FULL_REMOTE";
  std::string MachineState = kStateClear;
  std::string TranscriptFile;  // none when empty
  // A line per message received, its bytes exactly as they arrived (WireText); none when empty.
  std::string WireFile;
  // The broadcast row is written once, at Start, and the cell database left then: for a cell
  // whose database another computer's program writes meanwhile.
  bool RowOnce = false;
  // One line per connection event and command (never a password). Called with the
  // simulator's lock held: it must not call the simulator.
  std::function<void(const std::string&)> OnEvent;
};

// A loopback address 127.x.y.z on which both ports can be bound now, for simulators that
// run side by side.
std::string PickLoopbackHost(uint16_t supervisionPort = kSupervisionPort,
                             uint16_t controlPort = kControlPort);

class TSimLink;

class TMachineSim {
public:
  TMachineSim(TMachineSimSettings settings, TClock& clock, std::unique_ptr<IBroadcastSink> sink);
  ~TMachineSim();
  TMachineSim(const TMachineSim&) = delete;
  TMachineSim& operator=(const TMachineSim&) = delete;

  // Listens on both ports and writes a first fresh broadcast row; raises std::runtime_error
  // (a port that cannot be bound) or the sink's error. Once only.
  void Start();
  // Closes every connection and stops; also done by destruction.
  void Stop();

  // Every message received, in order: "S " or "C " and the message's text.
  std::vector<std::string> Transcript() const;
  using TTranscriptTest = std::function<bool(const std::vector<std::string>&)>;
  // Waits until the test holds for the transcript; false when the time-out passed first.
  bool WaitForTranscript(const TTranscriptTest& test, std::chrono::milliseconds timeout) const;
  // Waits until at least `count` broadcast rows have been written since Start.
  bool WaitForRows(int count, std::chrono::milliseconds timeout) const;
  // Waits until the machine is in `state` (CLEAR, RUN, SUSPEND).
  bool WaitForState(const std::string& state, std::chrono::milliseconds timeout) const;
  int RowsWritten() const;
  // The module is connected on that port (logged in or not).
  bool ModuleConnected(TPortKind kind) const;
  bool LoggedIn(TPortKind kind) const;
  std::string MachineState() const;
  bool ProgramRunning() const;

  // On demand.
  void SendState(const std::string& state);  // reports the state and takes it on
  void SetMachineState(const std::string& state);
  void SetControlMode(const std::string& mode);
  void WriteRowNow();

  // Faults.
  void DropLine(TPortKind kind);
  void DropLines();
  // Silent, the machine sends nothing at all: no replies, reports or keep-alives.
  void GoSilent(bool silent);
  void StopReading(bool stopped);
  // Stale, the periodic row writes stop (WriteRowNow still writes).
  void StaleRow(bool stale);
  void SendGarbage(TPortKind kind);
  void SendBrokenXml(TPortKind kind);
  void SendDeepXml(TPortKind kind, int levels);
  // The next SELECT or START is answered with Result ERROR and has no effect.
  void FailNextCommand(int code, const std::string& text);
  // The next SELECT or START is not answered and has no effect.
  void IgnoreNextCommand();
  // The next reply (to a command or a status request) is sent in two parts, SplitGapMs apart.
  void SplitNextReply();
  // A machine message on the control connection; a gravity other than "W" (a warning) puts
  // the machine in alarm, so that STATUS_RQ replies say Alarm True until SendAlarm(false).
  void RaiseAlarmMessage(int number, const std::string& gravity, const std::string& text);
  // Reports Alarm True or False on the supervision connection; STATUS_RQ replies say the same.
  void SendAlarm(bool alarm);
  // PROGRAMMEDSTOP, MANUALSTOP or POWERFAIL, on the supervision connection.
  void SendEvent(const std::string& type);
  // Resets that port's connection (RST) at once, as a controller that restarts does.
  void ResetLine(TPortKind kind);
  // A keep-alive query on that port now.
  void SendKeepAlive(TPortKind kind);
  // The next reply on the control port comes behind `bytes` of small documents that ask
  // nothing, in the same stream.
  void FloodBeforeNextReply(std::size_t bytes);
  void StartEndlessStream(TPortKind kind);
  void StopEndlessStream();
  // Drops both lines and refuses the module until the running program has ended, so its end
  // is never delivered; the machine is CLEAR afterwards. False when no program runs.
  bool EndRunDisconnected();

  // Faults a fault plan draws (FaultPlan.h).
  // Drops both lines and stops listening for `span`: the module's connects are refused.
  void RefuseConnections(std::chrono::milliseconds span);
  // The controller restarts: both lines drop, a running program and the selection are lost,
  // the alarm is cleared, the machine is CLEAR, and connections are refused for `down`.
  void Restart(std::chrono::milliseconds down);
  // The next reply (to a command or a status request) is held back for `delay`; what is sent
  // after it waits behind it.
  void DelayNextReply(std::chrono::milliseconds delay);
  // The next program's JOB END is sent once more, `gap` after the first.
  void RepeatNextJobEnd(std::chrono::milliseconds gap);
  // A keep-alive query on that line, and the connection reset (RST) once it is written.
  void ResetAfterBurst(TPortKind kind);
  // One framed document of `bytes` bytes on that line, logged in or not.
  void SendOversized(TPortKind kind, std::size_t bytes);
  // One event line (OnEvent), in order with the simulator's own.
  void Tell(const std::string& text);

private:
  struct TRun {
    bool Prepare = false;
    bool Suspended = false;
    std::chrono::milliseconds Remaining{0};
    std::chrono::steady_clock::time_point Since;
    uint64_t Generation = 0;
  };
  struct TPort;

  // Runs `work` on the io thread (at once when called there or before Start) and waits.
  void OnIo(const std::function<void()>& work);
  void Listen(TPort& port, uint16_t portNumber);
  void Accept(TPortKind kind);
  void Attach(TPortKind kind, asio::ip::tcp::socket socket);
  void OnMessage(const std::shared_ptr<TSimLink>& link, const std::string& text);
  void OnLost(const std::shared_ptr<TSimLink>& link, const std::string& why);
  void HandleLogin(TPortKind kind, const TModuleMessage& message);
  void HandleCommand(TPortKind kind, const TModuleMessage& message);
  void HandleSelect(const std::string& fileName);
  void HandleStart();
  void StartRun();
  void ArmRun();
  void EndRun(uint64_t generation);
  void ArmKeepAlive();
  void SendKeepAlives();
  // Sends a body to the module on that port; a reply may be the one to split.
  void Deliver(TPortKind kind, const std::string& body, bool reply);
  // Sends raw bytes on that port's connection, logged in or not, silent or not.
  void SendRaw(TPortKind kind, std::string bytes);
  void Refuse(TPortKind kind, const std::string& name, int code, const std::string& text);
  void CloseLine(TPortKind kind, const std::string& why);
  void CloseAll();
  void ApplyState(const std::string& state);
  void Record(TPortKind kind, const std::string& text);
  void RecordWire(TPortKind kind, const std::string& bytes);
  void Note(const std::string& text);
  TPort& Port(TPortKind kind);
  const TPort& Port(TPortKind kind) const;
  TBroadcastRow Row() const;
  void WriteRow();
  void RowLoop();
  // The fault plan's faults (io thread, lock held).
  void RefuseFor(std::chrono::milliseconds span, const std::string& why);
  void ListenAgain();
  void RepeatJobEnd();

  const TMachineSimSettings settings_;
  TClock& clock_;
  std::unique_ptr<IBroadcastSink> sink_;
  std::string password_;

  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::thread ioThread_;
  // Held shared by calls that wait for the io thread, exclusively while it starts or stops.
  std::shared_mutex ioMutex_;
  bool ioRunning_ = false;
  std::unique_ptr<TPort> supervision_;
  std::unique_ptr<TPort> control_;
  asio::steady_timer keepAliveTimer_{io_};
  asio::steady_timer runTimer_{io_};
  asio::steady_timer refuseTimer_{io_};
  asio::steady_timer jobEndRepeatTimer_{io_};

  // Guards everything below, and the ports' state, on every thread.
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool started_ = false;
  bool stopped_ = false;
  std::string machineState_;
  std::string controlMode_;
  bool alarm_ = false;
  std::optional<std::string> selected_;  // the selected program's full path
  bool selectedIsPrepare_ = false;
  std::optional<TRun> run_;
  uint64_t runGeneration_ = 0;
  bool silent_ = false;
  bool readingStopped_ = false;
  bool ignoreNext_ = false;
  bool splitNext_ = false;
  std::size_t floodNext_ = 0;
  std::optional<std::pair<int, std::string>> failNext_;
  bool offlineUntilRunEnds_ = false;
  // The fault plan's faults.
  bool refusing_ = false;
  std::optional<std::chrono::milliseconds> delayNextReply_;
  std::optional<std::chrono::milliseconds> repeatJobEndGap_;
  // Refused connections that close once their refusal is written.
  std::vector<std::weak_ptr<TSimLink>> leaving_;
  std::vector<std::string> transcript_;
  std::ofstream transcriptFile_;
  std::ofstream wireFile_;

  // The broadcast row: the sink is used by one thread at a time.
  std::mutex rowMutex_;
  std::thread rowThread_;
  bool staleRow_ = false;  // under mutex_
  int rowsWritten_ = 0;    // under mutex_
};

}  // namespace zv::sim
