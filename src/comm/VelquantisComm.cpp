// Connecting to the machine, logging in, losing the connection, the receive side and the
// re-sending of unconfirmed commands.
#include "comm/VelquantisComm.h"

#include "comm/VqFraming.h"
#include "db/CommonServices.h"
#include "jobs/JobInfo.h"
#include "links/IndexerBinding.h"
#include "platform/NameResolver.h"
#include "platform/ProgramShare.h"
#include "platform/Text.h"
#include "platform/Thread.h"
#include "platform/UiServices.h"

#include <algorithm>
#include <chrono>
#include <exception>

namespace zv {

namespace {

// The events of a Connect, held until its lock is released (the connecting thread's own).
thread_local std::vector<TMachineEvent>* deferredEvents = nullptr;

std::vector<std::string> KeepAliveAck() { return MessageLines({"<KEEP_ALIVE_ACK/>"}); }

}  // namespace

// One connection attempt, run on its own thread: nothing in it holds a lock that the other
// units or the host's thread need. Its results are read once Done is set.
struct TVelquantisComm::TConnectAttempt {
  struct TLine {
    bool Tried = false;
    std::string Error;  // empty: connected
  };
  std::unique_ptr<TModuleThread> Thread;
  std::atomic<bool> Done{false};
  std::chrono::steady_clock::time_point Started = std::chrono::steady_clock::now();
  bool Cancelled = false;  // the unit disconnected meanwhile: the result is not used
  bool Abandoned = false;  // counted as failed for taking too long
  TLine Supervision, Control;
  bool ShareTried = false;
  int ShareCode = 0;
};

TVelquantisComm::TVelquantisComm(TMachineLinkOwner& owner) : TMachineComm(owner) {}

TVelquantisComm::~TVelquantisComm() {
  // An attempt still connecting ends within its lookup's and its connect's own time-outs.
  if (attempt_ && attempt_->Thread) attempt_->Thread->Join();
  // Wake the readers at once instead of waiting for their quiet period.
  supervision_.Shutdown();
  control_.Shutdown();
  supervisionThread_.reset();
  controlThread_.reset();
}

// --- connecting ------------------------------------------------------------------------------

namespace {

// Looks the host up and connects one line; answers the failure's text, empty when connected.
std::string ConnectLine(TVqClient& client, const std::string& host, uint16_t port) {
  try {
    // The lookup happens outside the client, so that closing the client never waits for it.
    const asio::ip::tcp::endpoint endpoint = NameResolver().Resolve(host, port).front();
    client.Connect(endpoint.address().to_string(), port);
    return {};
  } catch (const std::exception& e) {
    return e.what();
  }
}

}  // namespace

bool TVelquantisComm::Connect() {
  // The unit takes its events under its instance lock, and the cycle connects under that lock:
  // what connecting reports is handed over once the connect lock is free again, in order.
  std::vector<TMachineEvent> events;
  bool connected = false;
  {
    std::lock_guard lock(connectMutex_);
    deferredEvents = &events;
    try {
      connected = ConnectLocked();
    } catch (...) {
      deferredEvents = nullptr;
      throw;
    }
    deferredEvents = nullptr;
  }
  for (const TMachineEvent& event : events) Owner().OnMachineEvent(event);
  return connected;
}

bool TVelquantisComm::ConnectLocked() {
  TMachineLinkOwner& owner = Owner();
  if (attempt_) {
    if (!attempt_->Done.load()) {
      const auto waited = std::chrono::steady_clock::now() - attempt_->Started;
      if (!attempt_->Abandoned && !attempt_->Cancelled &&
          waited > std::chrono::milliseconds(kConnectAttemptLimitMs)) {
        attempt_->Abandoned = true;
        ConnectFailed("Connecting to " + owner.Settings().Host + " timed out");
      }
      return false;
    }
    std::unique_ptr<TConnectAttempt> attempt = std::move(attempt_);
    attempt->Thread->Join();
    if (!attempt->Cancelled && !attempt->Abandoned) return FinishConnect(*attempt);
    // Lines that an attempt nobody waits for any more opened are not this unit's.
    DisconnectLocked();
    if (attempt->Abandoned) return false;
  }
  if (UpperCase(Report().ControlMode) != "FULL_REMOTE") {
    owner.Post("Not in full remote mode");
    return false;
  }
  if (MonotonicMs() < nextAttemptMs_.load()) return false;
  // Receive threads that outlived their connection go before it is opened again: a
  // connection is never read by two threads.
  if (listening_ && !(supervision_.Connected() && control_.Connected())) DisconnectLocked();

  if (HoldsControlCharacter(
          GetSecret(kMachinePasswordKey, kMachinePasswordEnv, kDefaultMachinePassword))) {
    owner.Post("The machine password holds a control character: it cannot be sent");
    Emit(TMachineEvent(TMachineEvent::TKind::PasswordRefused));
    return false;
  }
  // Lines that are open already and no program directory to reach: nothing to wait for.
  if (supervision_.Connected() && control_.Connected() && !owner.Settings().MapNetworkDrive) {
    TConnectAttempt done;
    return FinishConnect(done);
  }
  StartConnectAttempt();
  return false;
}

void TVelquantisComm::Emit(const TMachineEvent& event) {
  if (deferredEvents != nullptr)
    deferredEvents->push_back(event);
  else
    Owner().OnMachineEvent(event);
}

bool TVelquantisComm::ConnectPending() {
  std::lock_guard lock(connectMutex_);
  return attempt_ != nullptr;
}

void TVelquantisComm::StartConnectAttempt() {
  TMachineLinkOwner& owner = Owner();
  auto attempt = std::make_unique<TConnectAttempt>();
  attempt->Supervision.Tried = !supervision_.Connected();
  attempt->Control.Tried = !control_.Connected();
  if (attempt->Supervision.Tried)
    owner.Post("Connecting to supervision port...");
  else if (attempt->Control.Tried)
    owner.Post("Connecting to control port...");
  attempt->ShareTried = owner.Settings().MapNetworkDrive;
  const std::string host = owner.Settings().Host;
  const std::string letter = owner.Settings().DriveLetter;
  const std::string share = LocalShare();
  // The account is a secret like the machine's password: never logged.
  const std::string user =
      GetSecret(kProgramShareUserKey, kProgramShareUserEnv, kDefaultProgramShareAccount);
  const std::string password =
      GetSecret(kProgramSharePasswordKey, kProgramSharePasswordEnv, kDefaultProgramShareAccount);
  TConnectAttempt& a = *attempt;
  a.Thread = TModuleThread::Start([this, &a, host, letter, share, user, password] {
    if (a.Supervision.Tried)
      a.Supervision.Error = ConnectLine(supervision_, host, kSupervisionPort);
    if (a.Supervision.Error.empty() && a.Control.Tried)
      a.Control.Error = ConnectLine(control_, host, kControlPort);
    if (a.ShareTried && a.Supervision.Error.empty() && a.Control.Error.empty())
      a.ShareCode = ConnectProgramShare(letter, share, user, password);
    a.Done = true;
  });
  attempt_ = std::move(attempt);
}

bool TVelquantisComm::FinishConnect(TConnectAttempt& attempt) {
  TMachineLinkOwner& owner = Owner();
  if (attempt.Supervision.Tried && !ConnectClient(supervision_, attempt.Supervision.Error,
                                                  "Unable to connect to supervision port"))
    return false;
  if (attempt.Control.Tried) {
    if (attempt.Supervision.Tried) owner.Post("Connecting to control port...");
    if (!ConnectClient(control_, attempt.Control.Error, "Unable to connect to control port"))
      return false;
  }
  if (!supervision_.Connected() || !control_.Connected()) {
    Emit(TMachineEvent(TMachineEvent::TKind::InitFailed));
    WaitBeforeNextAttempt();
    return false;
  }
  Emit(TMachineEvent(TMachineEvent::TKind::Initialised));
  owner.Post("Initialized");

  // Without the program directory the connections stay open for the next try.
  if (attempt.ShareTried && !ProgramShareResult(attempt.ShareCode)) {
    WaitBeforeNextAttempt();
    return false;
  }

  if (!listening_) StartThreads();
  resendIntervalMs_ = int64_t{owner.Settings().SendPause} * 1000;
  DisableResendTimer();
  ResetConnectWait();

  owner.Post("Requesting machine status");
  Emit(TMachineEvent(TMachineEvent::TKind::Connected));
  return true;
}

void TVelquantisComm::ConnectFailed(const std::string& reason) {
  if (Owner().HasJob()) {
    // A machine controller that restarts refuses for a moment: the job waits for it.
    Owner().Post(reason);
    WaitBeforeNextAttempt();
    return;
  }
  Emit(TMachineEvent(TMachineEvent::TKind::ConnectFailed, reason));
  // Switching the unit on again starts afresh.
  ResetConnectWait();
}

void TVelquantisComm::WaitBeforeNextAttempt() {
  const int64_t wait =
      std::min(connectWaitMs_.load() == 0 ? kConnectFirstWaitMs : 2 * connectWaitMs_.load(),
               kConnectMostWaitMs);
  connectWaitMs_ = wait;
  nextAttemptMs_ = MonotonicMs() + wait;
}

void TVelquantisComm::ResetConnectWait() {
  connectWaitMs_ = 0;
  nextAttemptMs_ = 0;
}

// --- the rotary table ------------------------------------------------------------------------

TLinkResult TVelquantisComm::IndexTable() {
  TMachineLinkOwner& owner = Owner();
  const TIndexerLink& indexer = Indexer().Link();
  if (!indexer.Exports().IndexTable)
    return TLinkResult::Failed(kAlarmIndexTableMissing, kIndexTableMissingText);
  if (!owner.HasJob()) return TLinkResult::Refused();
  return indexer.IndexTable(owner.CellNumber(), owner.UnitNumber(), owner.JobPallet(),
                            owner.JobNumber())
             ? TLinkResult::Done()
             : TLinkResult::Refused();
}

TLinkResult TVelquantisComm::CheckRotary() {
  const uint8_t answer = Indexer().Link().GetStatus(Owner().CellNumber(), Owner().UnitNumber());
  if (answer == ZV_INDEXER_CONTROL_ERROR)
    return TLinkResult::Failed(kAlarmRotaryTable, kRotaryTableErrorText);
  return answer == ZV_INDEXER_INDEXED ? TLinkResult::Done() : TLinkResult::Refused();
}

bool TVelquantisComm::ConnectClient(TVqClient& client, const std::string& error,
                                    const char* unable) {
  if (!error.empty()) {
    Owner().Post(error);
    ConnectFailed(unable);
    return false;
  }
  SendLogin(client);
  return true;
}

void TVelquantisComm::StartThreads() {
  supervisionThread_ =
      std::make_unique<TClientHandleThread>(supervision_, kSupervisionKind, messages_);
  Owner().Post("Supervision thread opened");
  controlThread_ = std::make_unique<TClientHandleThread>(control_, kControlKind, messages_);
  Owner().Post("Control thread opened");
  listening_ = true;
}

void TVelquantisComm::SendLogin(TVqClient& client) {
  const std::string level =
      client.Tag() == kControlKind ? "ProtocolLevelControl" : "ProtocolLevelSupervision";
  const std::string number = std::to_string(Owner().Settings().ProtocolLevel);
  const std::string password =
      GetSecret(kMachinePasswordKey, kMachinePasswordEnv, kDefaultMachinePassword);
  auto login = [&](const std::string& shown) {
    return std::vector<std::string>{
        kXmlDeclaration, "<LOGIN>", "  <Password>" + shown + "</Password>",
        "  <" + level + ">" + number + "</" + level + ">", std::string("</LOGIN>") + kEtx};
  };
  WriteLines(client, login(XmlEscape(password)));
  // The password never reaches the log.
  Owner().Post("Send: " + JoinedLines(login("********")), true);
}

bool TVelquantisComm::Listening() const { return listening_.load(); }

// --- losing the connection -------------------------------------------------------------------

void TVelquantisComm::ConnectionStatus(const std::string& text) {
  Owner().Post(text);
  if (text != kDisconnectedText) return;
  {
    std::lock_guard lock(reportMutex_);
    report_.ControlMode = "LOCAL";
  }
  // Only broadcast rows received after the loss count.
  broadcastStamp_ = Now();
  ResetConnectWait();
  Disconnect();
  Emit(TMachineEvent(TMachineEvent::TKind::LineLost, text));
}

void TVelquantisComm::Disconnect() {
  if (IsDemo()) return;
  std::lock_guard lock(connectMutex_);
  // An attempt under way is not waited for: what it opens is closed when it has ended.
  if (attempt_) attempt_->Cancelled = true;
  DisconnectLocked();
  // Only a drive that connecting maps is ended here: another one belongs to someone else.
  if (Owner().Settings().MapNetworkDrive) DisconnectProgramShare(Owner().Settings().DriveLetter);
}

void TVelquantisComm::DisconnectLocked() {
  // Shutting down wakes the readers; the sockets close once no reader is left in them.
  supervision_.Shutdown();
  control_.Shutdown();
  std::unique_ptr<TClientHandleThread> threads[] = {std::move(supervisionThread_),
                                                    std::move(controlThread_)};
  for (auto& thread : threads)
    if (thread) thread->RequestStop();
  for (auto& thread : threads) thread.reset();
  listening_ = false;
  supervision_.Close();
  control_.Close();
  // A command of the old connection is not repeated on the next one: after a reconnect the
  // status reply decides.
  DisableResendTimer();
  // What the old connection sent belongs to it.
  messages_.Discard(kSupervisionKind);
  messages_.Discard(kControlKind);
}

void TVelquantisComm::ServiceConnection() {
  std::string loss;
  {
    std::lock_guard lock(connectMutex_);
    for (TClientHandleThread* thread : {supervisionThread_.get(), controlThread_.get()}) {
      if (!thread) continue;
      std::string text = thread->TakeLoss();
      if (loss.empty()) loss = std::move(text);
    }
    // A write that dropped a line counts as the line lost, whether or not its reader saw it.
    const bool supervisionWrite = supervision_.TakeWriteLoss();
    const bool controlWrite = control_.TakeWriteLoss();
    if (loss.empty() && listening_ && (supervisionWrite || controlWrite)) loss = kDisconnectedText;
  }
  if (!loss.empty()) {
    if (loss != kDisconnectedText) Owner().Post(loss);
    ConnectionStatus(kDisconnectedText);
  }
  // The reply may be in what the machine sent and the beat has not handled yet.
  const int64_t deadline = resendDeadlineMs_.load();
  if (deadline != 0 && MonotonicMs() >= deadline && !InputWaiting()) ResendLastCommand();
}

bool TVelquantisComm::InputWaiting() const {
  return messages_.Size() > 0 || supervision_.Holding() || control_.Holding();
}

// --- receiving -------------------------------------------------------------------------------

void TVelquantisComm::HandleVqMessages() {
  // A backlog drains in a few beats, but the module-wide lock is held for a bounded time.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHandleBudgetMs);
  std::size_t handled = 0;
  while (handled < kPiecesPerBeat && std::chrono::steady_clock::now() < until) {
    const std::size_t pieces = HandleVqMessage(kPiecesPerBeat - handled);
    if (pieces == 0) return;
    handled += pieces;
  }
}

std::size_t TVelquantisComm::HandleVqMessage(std::size_t most) {
  TMachineLinkOwner& owner = Owner();
  owner.Trace("getmsg");
  std::optional<TVqMessage> message = messages_.Take();
  if (!message) return 0;
  owner.Trace("getline");
  std::vector<std::string> pieces = SplitPieces(message->Text);
  const std::string_view text = message->Text;
  if (text.substr(0, text.find(kEtx)) == "ERROR") owner.Trace("ERROR");
  owner.Trace("gettype");
  const uint8_t kind = message->Kind;
  // A long burst is handled a group of pieces at a time; the rest waits at the head of the
  // queue, so a piece that fails loses no more than the rest of its group.
  const std::size_t group = std::min(kPiecesPerCall, std::max<std::size_t>(most, 1));
  if (pieces.size() > group) {
    std::size_t cut = 0;
    for (std::size_t etx = 0; etx < group; ++etx) cut = message->Text.find(kEtx, cut) + 1;
    messages_.PushFront(kind, message->Text.substr(cut));
    pieces.resize(group);
  }
  owner.Trace("freemsg");
  message.reset();
  owner.Trace("delmsg");
  for (const std::string& piece : pieces) {
    owner.Trace("procline");
    if (piece.empty()) break;
    owner.Trace("gettoken");
    HandlePiece(kind, piece);
  }
  return pieces.size();
}

void TVelquantisComm::HandlePiece(uint8_t kind, const std::string& piece) {
  const bool demo = IsDemo();
  const bool open = demo || (kind == kSupervisionKind ? supervision_ : control_).Connected();
  if (!open) return;
  // A message glued to an unterminated one is still handled; the broken part's failure is
  // passed on once the rest has been.
  std::exception_ptr failure;
  for (const std::string& part : GluedParts(piece)) {
    try {
      HandleLineMessage(kind, part);
    } catch (const std::exception&) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

void TVelquantisComm::HandleLineMessage(uint8_t kind, const std::string& text) {
  const bool supervision = kind == kSupervisionKind;
  TMachineLinkOwner& owner = Owner();
  owner.Trace(supervision ? ">HandleQueryMessage" : ">HandleControlMessage");
  if (text.find("KEEP") != std::string::npos) {
    if (supervision)
      ReplyToKeepAliveQuery();
    else
      ReplyToKeepAliveControl();
  } else {
    owner.Post(std::string(supervision ? "Supr" : "Ctrl") + " Recv (" +
               std::to_string(text.size()) + "): " + std::string(PostedPiece(text)));
    HandleProgramMessages(text);
  }
  owner.Trace(supervision ? "<HandleQueryMessage" : "<HandleControlMessage");
}

void TVelquantisComm::ReplyToKeepAliveQuery() {
  if (IsDemo()) return;
  if (!WriteLines(supervision_, KeepAliveAck()))
    throw std::runtime_error("Unable to answer the supervision keep-alive");
}

void TVelquantisComm::ReplyToKeepAliveControl() {
  if (!WriteLines(control_, KeepAliveAck()) && !IsDemo())
    throw std::runtime_error("Unable to answer the control keep-alive");
  Owner().NoteCommunication("keep alive");
}

bool TVelquantisComm::WriteLines(TVqClient& client, const std::vector<std::string>& lines,
                                 std::string* failure) {
  return client.Write(WireBytes(lines), failure);
}

void TVelquantisComm::DiscardInput(uint8_t kind) {
  TVqClient& client = kind == kSupervisionKind ? supervision_ : control_;
  client.Discard();
  messages_.Discard(kind);
}

// --- re-sending ------------------------------------------------------------------------------

void TVelquantisComm::EnableResendTimer() {
  resendDeadlineMs_ = MonotonicMs() + std::max<int64_t>(resendIntervalMs_.load(), 1);
}

void TVelquantisComm::ResendLastCommand() {
  TMachineLinkOwner& owner = Owner();
  DisableResendTimer();
  const auto state = static_cast<TProcessState>(owner.State());
  if (state == TProcessState::MachineError || state == TProcessState::WaitingForAlarmClear ||
      state == TProcessState::SystemError)
    return;
  // Nothing to repeat on a line that is gone: the reconnect's status reply decides.
  if (!Listening() || !control_.Connected()) return;
  const std::vector<std::string> lines = LastControlMessage();
  for (int attempt = 0; attempt < kCommandWriteTries; ++attempt) {
    std::string failure;
    const bool written = WriteLines(control_, lines, &failure);
    owner.Post("Ctrl RE-Send: " + JoinedLines(lines), true);
    if (written) {
      EnableResendTimer();
      return;
    }
    owner.Post(failure);
    // A write that dropped the line cannot succeed again.
    if (!control_.Connected()) break;
    if (attempt + 1 < kCommandWriteTries) {
      UiServices().ProcessMessages();
      SleepRealMs(kResendRetryMs);
    }
  }
  Emit(TMachineEvent(TMachineEvent::TKind::WriteFailed, kSocketErrorText, kAlarmSocketError));
}

}  // namespace zv
