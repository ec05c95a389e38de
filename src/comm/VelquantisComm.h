// The connection of a unit to a Velquantis wire machine: two TCP connections (supervision and
// control) carrying small XML messages, the reports the machine sends back, the program
// files on the machine's share and the machine's broadcast row in the cell database.
//
// Threads: the unit's heartbeat drives everything (Connect, the messages, re-sending, the
// broadcast poll); the host's thread may run a program (Prepare button, the robot's stress
// test) and disconnect (power button); one receive thread per connection only queues what
// arrives. Each connection has its own mutex; the report fields, the last command and the
// first broadcast have theirs; Connect and Disconnect are serialised.
#pragma once

#include "comm/ClientHandleThread.h"
#include "comm/VqClient.h"
#include "platform/Clock.h"
#include "unit/MachineLink.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zv {

inline constexpr uint16_t kSupervisionPort = 49153;
inline constexpr uint16_t kControlPort = 49154;
// The secret the module logs in with (ORV.ini [Security] or the environment).
inline constexpr const char* kMachinePasswordKey = "Machine Password";
inline constexpr const char* kMachinePasswordEnv = "ZORVANE_MACHINE_PASSWORD";
inline constexpr const char* kDefaultMachinePassword = "quillmot";
// The account the program directory is connected with (ORV.ini [Security] or the
// environment; Windows only).
inline constexpr const char* kProgramShareUserKey = "Program Share User";
inline constexpr const char* kProgramShareUserEnv = "ZORVANE_SHARE_USER";
inline constexpr const char* kProgramSharePasswordKey = "Program Share Password";
inline constexpr const char* kProgramSharePasswordEnv = "ZORVANE_SHARE_PASSWORD";
inline constexpr const char* kDefaultProgramShareAccount = "brisk";
// What a lost connection reports.
inline constexpr const char* kDisconnectedText = "Disconnected.";
// A broadcast row older than this (whole seconds) tells that the machine is gone.
inline constexpr int64_t kBroadcastMaxAgeSeconds = 70;
// Write tries of a SELECT and of a re-send, and the pauses between them.
inline constexpr int kCommandWriteTries = 10;
inline constexpr int kRunProgramRetryMs = 250;
inline constexpr int kResendRetryMs = 500;
// The wait after a failed connection attempt: one beat at first, doubling up to its most.
inline constexpr int64_t kConnectFirstWaitMs = 500;
inline constexpr int64_t kConnectMostWaitMs = 10000;
// How long the cycle waits for one attempt (name lookup, both lines, program directory) before
// it counts as failed.
inline constexpr int kConnectAttemptLimitMs = 15000;
// XML nested deeper than this in one message is refused.
inline constexpr std::size_t kMaxXmlDepth = 64;

class TVelquantisComm : public TMachineComm {
public:
  explicit TVelquantisComm(TMachineLinkOwner& owner);
  ~TVelquantisComm() override;

  // --- the cycle's operations ---
  bool PrepareMachine(int16_t chuck, bool unload) override;
  bool Connect() override;
  // The rotary table: turn it for the current job (failed, alarm 9011, without the library's
  // "IndexTable"), then wait for it to report "Table indexed" (refused while it turns;
  // failed, alarm 9010, on its error).
  TLinkResult IndexTable() override;
  TLinkResult CheckRotary() override;
  // Refused with "Job error" for a job that failed meanwhile (its command file is copied
  // first).
  TLinkResult SendFiles() override;
  bool StartProgram() override;
  bool CleanUp() override;
  bool PrepareAndWait() override;

  // --- the beat's operations ---
  void Disconnect() override;
  void ServiceConnection() override;
  void HandleMachineMessages() override { HandleVqMessages(); }
  void PollBroadcast() override;
  void SendStatusQuery() override { RequestStatus(); }

  // --- connection (VelquantisComm.cpp) ---
  // Connecting runs on a thread of its own (name lookup, lines, program directory); `Connect`
  // starts it and, at later steps, takes its result. After a failed attempt the next waits
  // (one beat, doubling up to 10 s); a fresh broadcast row or a lost line ends the wait.
  void ResetConnectWait();
  int64_t ConnectWaitMs() const { return connectWaitMs_.load(); }
  // Whether an attempt was started whose result the next Connect has not yet taken.
  bool ConnectPending();
  void SendLogin(TVqClient& client);
  void ConnectionStatus(const std::string& text);
  // Whether both receive threads run (the unit hears the machine).
  bool Listening() const override;
  // Handles the queued bursts, a bounded share of them per call.
  void HandleVqMessages();
  // A message from either line: a keep-alive is answered, anything else posted and handled.
  void HandleLineMessage(uint8_t kind, const std::string& text);
  void ReplyToKeepAliveQuery();
  void ReplyToKeepAliveControl();
  void ResendLastCommand();
  // The re-send deadline on the module's monotonic clock (0: off).
  void EnableResendTimer();
  void DisableResendTimer() { resendDeadlineMs_ = 0; }
  bool ResendTimerEnabled() const { return resendDeadlineMs_.load() != 0; }

  // --- commands and reports (ProgramMessages.cpp) ---
  bool RunProgram(const std::string& path) override;
  void SendStart();
  void RequestStatus();
  void HandleProgramMessages(const std::string& text);
  void SetMachineField(const std::string& name, const std::string& value);
  TMachineReport Report() const override;
  std::vector<std::string> LastControlMessage() const;
  // The last command written on the control line, beside its text.
  TMachineCommand LastCommand() const;
  void NoteProgramResumed() override;

  // --- program files on the machine's share (ProgramTransfer.cpp) ---
  // Connects the program directory to the unit's drive letter (POSIX: the system mounts the
  // share, so this checks that it can be used); false, with an alarm, when it cannot.
  bool MapProgramDrive();
  // Copies one file to the machine's share (download) or back into the job's folder
  // (upload); false when the copy failed.
  bool TransferFile(const std::string& file, bool upload);
  // Deletes one file from the share; answers whether it is gone.
  bool DeleteProgramFile(const std::string& name);
  // The current job's program files sent beside its command file and not yet deleted.
  const std::vector<std::string>& JobFiles() const { return jobFiles_; }

  // --- broadcast (Broadcast.cpp) ---
  void HandleBroadcast(const std::string& text);
  std::string FirstBroadcast() const override;
  void ClearFirstBroadcast() override;
  TDateTime BroadcastStamp() const { return broadcastStamp_.load(); }

  TVqClient& SupervisionClient() { return supervision_; }
  TVqClient& ControlClient() { return control_; }
  // The bursts waiting for the beat (the receive threads fill it).
  TVqMessageQueue& Messages() { return messages_; }

private:
  // Hands an event to the unit, in the order the events arise (those of a Connect once its
  // lock is released).
  void Emit(const TMachineEvent& event);
  // Writes a line list to a connection; false, with the reason in `failure` when given, when
  // the write failed.
  bool WriteLines(TVqClient& client, const std::vector<std::string>& lines,
                  std::string* failure = nullptr);
  // Handles the oldest burst, at most `most` of its pieces (the rest goes back to the head
  // of the queue); answers how many pieces were taken (0: the queue was empty).
  std::size_t HandleVqMessage(std::size_t most);
  void HandlePiece(uint8_t kind, const std::string& piece);
  // Whether the machine has sent something the beat has not handled yet.
  bool InputWaiting() const;
  // Drops what a connection has sent and not been handled.
  void DiscardInput(uint8_t kind);
  struct TConnectAttempt;
  // Connect's work, under the connect lock.
  bool ConnectLocked();
  void StartConnectAttempt();
  bool FinishConnect(TConnectAttempt& attempt);
  bool ConnectClient(TVqClient& client, const std::string& error, const char* unable);
  // A failed attempt: with a job the unit stays on line and tries again after its wait;
  // without one the unit switches itself off, the reason on its message line.
  void ConnectFailed(const std::string& reason);
  void WaitBeforeNextAttempt();
  // Posts the program directory's connection result (0, "already assigned" or a failure
  // with its alarm); answers whether it can be used.
  bool ProgramShareResult(int code);
  void StartThreads();
  void DisconnectLocked();
  // Walks an XML message: each text element becomes a report field; raises on a text that is
  // not XML or nests too deeply. With `broadcast`, CommunicationProtocolLevelMax is read too.
  void WalkMessage(const std::string& text, bool broadcast);
  void HandleMachineMessage();
  void HandleReplies(const std::string& text);
  void HandleStateValue(const std::string& value);
  void HandleEvent(const std::string& type);
  // The machine's program directory as this computer reaches it: "File Path" on Windows,
  // the mounted "Local Program Path" on POSIX.
  std::string LocalShare() const;

  TVqClient supervision_{kSupervisionKind};
  TVqClient control_{kControlKind};
  TVqMessageQueue messages_;

  std::mutex connectMutex_;  // Connect and Disconnect, one at a time
  std::unique_ptr<TClientHandleThread> supervisionThread_;
  std::unique_ptr<TClientHandleThread> controlThread_;
  std::atomic<bool> listening_{false};
  std::unique_ptr<TConnectAttempt> attempt_;  // under connectMutex_
  std::atomic<int64_t> connectWaitMs_{0};     // 0: the last attempt did not fail
  std::atomic<int64_t> nextAttemptMs_{0};     // on the module's monotonic clock

  mutable std::mutex reportMutex_;
  TMachineReport report_;

  mutable std::mutex controlMessageMutex_;
  std::vector<std::string> lastControlMessage_;
  TMachineCommand lastCommand_ = TMachineCommand::None;
  // The job's program files sent with its command file, deleted again at its clean-up
  // (the heartbeat's only), and the pallet and job they belong to.
  std::vector<std::string> jobFiles_;
  std::pair<int32_t, int32_t> jobFilesOf_{0, 0};

  std::atomic<int64_t> resendDeadlineMs_{0};
  // Since the current program's SELECT: its START was written, and the machine took it
  // (START_END, ExecutionStart, CYCLE START after the START, or a running job resumed):
  // only then does a JOB END end the job.
  std::atomic<bool> startSent_{false};
  std::atomic<bool> startAccepted_{false};
  std::atomic<int64_t> resendIntervalMs_{45000};

  mutable std::mutex broadcastMutex_;
  std::string firstBroadcast_;
  std::atomic<TDateTime> broadcastStamp_{0};
  // The last Received text that could not be read (the beat's broadcast poll only).
  std::string unreadableReceived_;
};

}  // namespace zv
