// The machine simulator. Sockets, timers and the machine's state change on one io thread;
// the public calls hand their work to it and wait, so each call has taken effect when it
// returns. The broadcast row is written by a thread of its own, so that a busy cell
// database never holds up the connections.
#include "MachineSim.h"

#include "SimLink.h"
#include "db/CommonServices.h"
#include "platform/TimeText.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <future>
#include <random>
#include <stdexcept>

namespace zv::sim {

namespace {

using std::chrono::milliseconds;
using Tcp = asio::ip::tcp;

const char* const kDefaultMachinePassword = "quillmot";
// Small, so that a module whose writes are not read backs up soon.
constexpr int kReceiveBufferBytes = 32 * 1024;
// Size of the filler that StartEndlessStream hands to the link to repeat.
constexpr std::size_t kStreamChunkBytes = std::size_t{64} * 1024;
// The reply name used for messages that have no reply of their own, and for messages that are not
// XML.
constexpr const char* kGenericReply = "Reply";

// Returns 0 for anything that is not wholly a decimal int: "3" gives 3, while "3a", " 3" and ""
// give 0. HandleLogin then refuses 0 as below level 1.
int ParseLevel(const std::string& text) {
  int level = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, level);
  return ec == std::errc() && ptr == end ? level : 0;
}

// A program name as the controller accepts it: one file of its program folder.
bool IsPlainFileName(const std::string& name) {
  // Any "..", even inside a name such as "a..b", is refused along with path separators, drive
  // colons and control characters.
  if (name.empty() || name.find("..") != std::string::npos) return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    return c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20;
  });
}

// Picks the reply name for an error, so that a refused SELECT is answered as SELECT_END and not
// with the generic name.
std::string ReplyName(const TModuleMessage& message) {
  switch (message.Type) {
    case TModuleMessageType::Login: return "LOGIN_END";
    case TModuleMessageType::StatusRequest: return "STATUS_RQ_END";
    case TModuleMessageType::Select: return "SELECT_END";
    case TModuleMessageType::Start: return "START_END";
    default: return kGenericReply;
  }
}

}  // namespace

// One listening socket and at most one live link per port. LoggedIn goes back to false whenever
// the link is replaced or dropped.
struct TMachineSim::TPort {
  TPort(asio::io_context& io, TPortKind kind) : Acceptor(io), Kind(kind) {}
  Tcp::acceptor Acceptor;
  TPortKind Kind;
  std::shared_ptr<TSimLink> Link;
  bool LoggedIn = false;
};

// Tries up to 200 random 127.x.y.z addresses, with octets from 1 to 254, and returns the first one
// on which both ports can be bound. Each probe closes when its acceptor goes out of scope, so the
// ports are free again for Listen.
std::string PickLoopbackHost(uint16_t supervisionPort, uint16_t controlPort) {
  std::random_device random;
  std::uniform_int_distribution<int> octet(1, 254);
  asio::io_context io;
  for (int attempt = 0; attempt < 200; ++attempt) {
    std::string host = "127." + std::to_string(octet(random)) + "." +
                       std::to_string(octet(random)) + "." + std::to_string(octet(random));
    bool free = true;
    for (const uint16_t port : {supervisionPort, controlPort}) {
      Tcp::acceptor probe(io);
      asio::error_code ec;
      const Tcp::endpoint endpoint(asio::ip::make_address(host), port);
      probe.open(endpoint.protocol(), ec);
      if (!ec) probe.set_option(Tcp::acceptor::reuse_address(true), ec);
      if (!ec) probe.bind(endpoint, ec);
      if (ec) free = false;
    }
    if (free) return host;
  }
  throw std::runtime_error("no loopback address with both machine ports free");
}

// Nothing is opened here. Sockets, files and the password come with Start, and the state and
// control mode start from the settings.
TMachineSim::TMachineSim(TMachineSimSettings settings, TClock& clock,
                         std::unique_ptr<IBroadcastSink> sink)
    : settings_(std::move(settings)),
      clock_(clock),
      sink_(std::move(sink)),
      supervision_(std::make_unique<TPort>(io_, TPortKind::Supervision)),
      control_(std::make_unique<TPort>(io_, TPortKind::Control)),
      machineState_(settings_.MachineState),
      controlMode_(settings_.ControlMode) {}

TMachineSim::~TMachineSim() {
  // Stopping only fails when a thread cannot be joined; nothing is left to do about it then.
  try {
    Stop();
  } catch (...) {
  }
}

TMachineSim::TPort& TMachineSim::Port(TPortKind kind) {
  return kind == TPortKind::Supervision ? *supervision_ : *control_;
}

const TMachineSim::TPort& TMachineSim::Port(TPortKind kind) const {
  return kind == TPortKind::Supervision ? *supervision_ : *control_;
}

// --- life cycle ---------------------------------------------------------------------------

void TMachineSim::Start() {
  // The exclusive ioMutex_ holds back any OnIo call until the io thread runs and ioRunning_ is
  // set. started_ makes a second Start throw.
  std::unique_lock ioLock(ioMutex_);
  {
    std::lock_guard lock(mutex_);
    if (started_) throw std::runtime_error("the machine simulator was already started");
    started_ = true;
    if (!settings_.TranscriptFile.empty()) {
      transcriptFile_.open(settings_.TranscriptFile, std::ios::out | std::ios::trunc);
      if (!transcriptFile_)
        throw std::runtime_error("cannot write the transcript " + settings_.TranscriptFile);
    }
    if (!settings_.WireFile.empty()) {
      wireFile_.open(settings_.WireFile, std::ios::out | std::ios::trunc | std::ios::binary);
      if (!wireFile_)
        throw std::runtime_error("cannot write the wire record " + settings_.WireFile);
    }
  }
  // Read before listening; it is written only here and compared by HandleLogin on the io thread.
  password_ = GetSecret("Machine Password", "ZORVANE_MACHINE_PASSWORD", kDefaultMachinePassword);
  Listen(*supervision_, settings_.SupervisionPort);
  Listen(*control_, settings_.ControlPort);
  // The first row is written synchronously, before any connection is accepted, so a sink failure
  // makes Start throw.
  WriteRow();
  if (settings_.RowOnce) {
    // The sink's connection closes with it: nothing of the database is held from here on.
    std::lock_guard rowLock(rowMutex_);
    sink_.reset();
  }

  // The work guard keeps io_.run from returning when no handler is pending; Stop resets it so that
  // run ends after CloseAll.
  work_.emplace(io_.get_executor());
  Accept(TPortKind::Supervision);
  Accept(TPortKind::Control);
  ArmKeepAlive();
  ioThread_ = std::thread([this] { io_.run(); });
  ioRunning_ = true;
  // With RowOnce the sink is gone by now, so no row thread is started.
  if (!settings_.RowOnce) rowThread_ = std::thread([this] { RowLoop(); });
}

void TMachineSim::Stop() {
  std::unique_lock ioLock(ioMutex_);
  {
    std::lock_guard lock(mutex_);
    // stopped_ makes a second Stop, including the one from the destructor, return at once.
    if (stopped_) return;
    stopped_ = true;
  }
  // Wakes RowLoop and any waiting caller so that they see stopped_.
  changed_.notify_all();
  if (ioRunning_) {
    // Sockets and timers belong to the io thread, so CloseAll is posted there, unless the io
    // thread never ran.
    asio::post(io_, [this] { CloseAll(); });
    work_.reset();
    ioThread_.join();
    ioRunning_ = false;
  } else {
    CloseAll();
  }
  if (rowThread_.joinable()) rowThread_.join();
}

void TMachineSim::CloseAll() {
  std::lock_guard lock(mutex_);
  for (TPort* port : {supervision_.get(), control_.get()}) {
    asio::error_code ec;
    port->Acceptor.close(ec);
    if (port->Link) port->Link->Close();
    port->Link.reset();
    port->LoggedIn = false;
  }
  // Links still finishing a refusal or a reset are held only weakly in leaving_; any that are
  // still alive are closed here.
  for (const std::weak_ptr<TSimLink>& leaving : leaving_)
    if (const std::shared_ptr<TSimLink> link = leaving.lock()) link->Close();
  leaving_.clear();
  keepAliveTimer_.cancel();
  runTimer_.cancel();
  refuseTimer_.cancel();
  jobEndRepeatTimer_.cancel();
}

// Runs work at once when there is no io thread or when already on it, because posting from the io
// thread and waiting would never finish. Otherwise it posts and waits, so capturing by reference
// is fine. Holding the shared lock keeps Stop from joining the io thread while work is queued.
void TMachineSim::OnIo(const std::function<void()>& work) {
  std::shared_lock ioLock(ioMutex_);
  if (!ioRunning_ || io_.get_executor().running_in_this_thread()) {
    work();
    return;
  }
  std::promise<void> done;
  asio::post(io_, [&] {
    work();
    done.set_value();
  });
  done.get_future().wait();
}

// --- connections --------------------------------------------------------------------------

void TMachineSim::Listen(TPort& port, uint16_t portNumber) {
  // reuse_address lets ListenAgain bind the same ports right after RefuseFor closed them. The
  // small receive buffer is set before listen so that it applies to accepted connections.
  const std::string where = settings_.Host + ":" + std::to_string(portNumber);
  asio::error_code ec;
  const asio::ip::address address = asio::ip::make_address(settings_.Host, ec);
  if (ec) throw std::runtime_error("'" + settings_.Host + "' is not an IP address");
  const Tcp::endpoint endpoint(address, portNumber);
  port.Acceptor.open(endpoint.protocol(), ec);
  if (!ec) port.Acceptor.set_option(Tcp::acceptor::reuse_address(true), ec);
  if (!ec)
    port.Acceptor.set_option(asio::socket_base::receive_buffer_size(kReceiveBufferBytes), ec);
  if (!ec) port.Acceptor.bind(endpoint, ec);
  if (!ec) port.Acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) throw std::runtime_error("cannot listen on " + where + ": " + ec.message());
}

void TMachineSim::Accept(TPortKind kind) {
  Port(kind).Acceptor.async_accept([this, kind](const asio::error_code& ec, Tcp::socket socket) {
    {
      std::lock_guard lock(mutex_);
      // A closed acceptor, as after RefuseFor, ends the accept chain; ListenAgain starts a new
      // one.
      if (stopped_ || !Port(kind).Acceptor.is_open()) return;
    }
    if (ec == asio::error::operation_aborted) return;
    // Other accept errors are ignored and the accept is armed again.
    if (!ec) Attach(kind, std::move(socket));
    Accept(kind);
  });
}

void TMachineSim::Attach(TPortKind kind, Tcp::socket socket) {
  std::lock_guard lock(mutex_);
  const std::string letter = KindLetter(kind);
  // While a run ends off the line, each new connection is closed straight away; EndRun lifts this.
  if (offlineUntilRunEnds_) {
    asio::error_code ec;
    socket.close(ec);
    Note(letter + " connection refused: the machine is off the line until its program ends");
    return;
  }
  TPort& port = Port(kind);
  // Only one link per port: a new connection closes and replaces the old one.
  if (port.Link) {
    Note(letter + " connection replaced by a new one");
    port.Link->Close();
  }
  TSimLink::THandlers handlers;
  handlers.OnMessage = [this](const std::shared_ptr<TSimLink>& link, const std::string& text) {
    OnMessage(link, text);
  };
  handlers.OnLost = [this](const std::shared_ptr<TSimLink>& link, const std::string& why) {
    OnLost(link, why);
  };
  port.Link = std::make_shared<TSimLink>(std::move(socket), kind, std::move(handlers));
  port.LoggedIn = false;
  Note(letter + " connected from " + port.Link->Peer());
  // A link that connects while reading is stopped starts paused too.
  if (readingStopped_) port.Link->PauseReading(true);
  port.Link->Start();
  changed_.notify_all();
}

void TMachineSim::OnLost(const std::shared_ptr<TSimLink>& link, const std::string& why) {
  std::lock_guard lock(mutex_);
  TPort& port = Port(link->Kind());
  // A loss reported by a link that has since been replaced is ignored, so it cannot clear the
  // newer link.
  if (port.Link != link) return;
  port.Link.reset();
  port.LoggedIn = false;
  Note(std::string(KindLetter(link->Kind())) + " disconnected: " + why);
  changed_.notify_all();
}

// Callers hold mutex_ and run on the io thread.
void TMachineSim::CloseLine(TPortKind kind, const std::string& why) {
  TPort& port = Port(kind);
  if (!port.Link) return;
  port.Link->Close();
  port.Link.reset();
  port.LoggedIn = false;
  Note(std::string(KindLetter(kind)) + " line dropped: " + why);
  changed_.notify_all();
}

// --- what the module sends ----------------------------------------------------------------

void TMachineSim::OnMessage(const std::shared_ptr<TSimLink>& link, const std::string& text) {
  std::lock_guard lock(mutex_);
  const TPortKind kind = link->Kind();
  TPort& port = Port(kind);
  if (port.Link != link) return;
  // Every message is recorded, refused ones included, before it is parsed.
  RecordWire(kind, link->MessageBytes());
  Record(kind, TranscriptText(text));
  const TModuleMessage message = ParseModuleMessage(text);
  // LOGIN and malformed text are handled before the login check, so both are answered on a line
  // that is not logged in yet.
  if (message.Type == TModuleMessageType::Login) {
    HandleLogin(kind, message);
    return;
  }
  if (message.Type == TModuleMessageType::Malformed) {
    Note(std::string(KindLetter(kind)) + " message that is not XML");
    Refuse(kind, kGenericReply, kErrorNotXml, "The message is not XML");
    return;
  }
  if (!port.LoggedIn) {
    Note(std::string(KindLetter(kind)) + " " + message.Name + " before LOGIN refused");
    Refuse(kind, ReplyName(message), kErrorNotLoggedIn, "Not logged in");
    return;
  }
  HandleCommand(kind, message);
}

void TMachineSim::HandleLogin(TPortKind kind, const TModuleMessage& message) {
  const std::string letter = KindLetter(kind);
  const char* expected =
      kind == TPortKind::Supervision ? "ProtocolLevelSupervision" : "ProtocolLevelControl";
  const int level = ParseLevel(message.Level);
  if (message.Password != password_) {
    Note(letter + " LOGIN refused: wrong password");
    Refuse(kind, "LOGIN_END", kErrorWrongPassword, "Wrong password");
  } else if (message.LevelElement != expected || level < 1 || level > settings_.ProtocolLevelMax) {
    Note(letter + " LOGIN refused: protocol level '" + message.Level + "' in " +
         (message.LevelElement.empty() ? "no level element" : message.LevelElement));
    Refuse(kind, "LOGIN_END", kErrorProtocolLevel,
           "Protocol level not supported (highest " + std::to_string(settings_.ProtocolLevelMax) +
               ")");
  } else {
    Port(kind).LoggedIn = true;
    Note(letter + " LOGIN level " + std::to_string(level));
    Deliver(kind, OkReply("LOGIN_END"), true);
    changed_.notify_all();
    return;
  }
  // A refused login ends the connection once the refusal has been written.
  TPort& port = Port(kind);
  // The link leaves the port at once but stays in leaving_, so that CloseAll can still close it if
  // the refusal has not been sent by then. Expired entries are pruned first so that the list does
  // not grow.
  port.Link->CloseWhenSent();
  std::erase_if(leaving_, [](const std::weak_ptr<TSimLink>& gone) { return gone.expired(); });
  leaving_.push_back(port.Link);
  port.Link.reset();
  port.LoggedIn = false;
  changed_.notify_all();
}

void TMachineSim::HandleCommand(TPortKind kind, const TModuleMessage& message) {
  const std::string letter = KindLetter(kind);
  switch (message.Type) {
    // A keep-alive answer needs no reply.
    case TModuleMessageType::KeepAliveAck: return;
    case TModuleMessageType::StatusRequest:
      // STATUS_RQ is taken only on supervision, and SELECT or START only on control; on the other
      // port each falls through to unknown command.
      if (kind != TPortKind::Supervision) break;
      Note(letter + " STATUS_RQ: " + machineState_);
      Deliver(kind, StatusReply(machineState_, alarm_), true);
      return;
    case TModuleMessageType::Select:
    case TModuleMessageType::Start:
      if (kind != TPortKind::Control) break;
      // ignoreNext_ wins over failNext_. Each is used up by one SELECT or START, and an ignored
      // command gets no reply at all.
      if (ignoreNext_) {
        ignoreNext_ = false;
        Note(letter + " " + message.Name + " ignored (fault)");
        return;
      }
      if (failNext_) {
        Note(letter + " " + message.Name + " answered with error " +
             std::to_string(failNext_->first) + " (fault)");
        Deliver(kind, ErrorReply(ReplyName(message), failNext_->first, failNext_->second), true);
        failNext_.reset();
        return;
      }
      if (message.Type == TModuleMessageType::Select) {
        HandleSelect(message.FileName);
      } else {
        HandleStart();
      }
      return;
    default: break;
  }
  Note(letter + " unknown command " + message.Name);
  Refuse(kind, ReplyName(message), kErrorUnknownCommand,
         "Unknown command " + message.Name + " on this connection");
}

void TMachineSim::HandleSelect(const std::string& fileName) {
  Note("C SELECT " + fileName);
  if (run_) {
    Deliver(TPortKind::Control,
            ErrorReply("SELECT_END", kErrorProgramRunning, "A program is running"), true);
    return;
  }
  // Cleared first, so a refused SELECT leaves no program selected.
  selected_.reset();
  // The prepare program is matched on its full path MacroPath + Prepare and is not looked up on
  // disk.
  if (!settings_.Prepare.empty() && fileName == settings_.MacroPath + settings_.Prepare) {
    selected_ = fileName;
    selectedIsPrepare_ = true;
    Deliver(TPortKind::Control, OkReply("SELECT_END"), true);
    return;
  }
  std::string prefix = settings_.FilePath;
  // For example, FilePath "D:\Jobs" becomes the prefix "D:\Jobs\", and "D:\Jobs\part1.nc" then
  // leaves the name "part1.nc".
  if (prefix.empty() || prefix.back() != '\\') prefix += '\\';
  int code = kErrorProgramNotFound;
  std::string error = "File not found: " + fileName;
  if (fileName.starts_with(prefix)) {
    const std::string name = fileName.substr(prefix.size());
    std::error_code ec;
    if (!IsPlainFileName(name)) {
      code = kErrorBadFileName;
      error = "Invalid file name: " + name;
    } else if (!settings_.ProgramFolder.empty() &&
               std::filesystem::is_regular_file(
                   std::filesystem::path(settings_.ProgramFolder) / name, ec)) {
      selected_ = fileName;
      selectedIsPrepare_ = false;
      Deliver(TPortKind::Control, OkReply("SELECT_END"), true);
      return;
    }
  }
  Note("C SELECT refused: " + error);
  Deliver(TPortKind::Control, ErrorReply("SELECT_END", code, error), true);
}

void TMachineSim::HandleStart() {
  const TPortKind control = TPortKind::Control;
  if (run_) {
    Deliver(control, ErrorReply("START_END", kErrorProgramRunning, "A program is running"), true);
    return;
  }
  if (!selected_) {
    Note("C START refused: no program selected");
    Deliver(control, ErrorReply("START_END", kErrorNoProgramSelected, "No program selected"), true);
    return;
  }
  Note("C START " + *selected_);
  // START_END is sent before StartRun, so the module sees the reply before ExecutionStart.
  Deliver(control, OkReply("START_END"), true);
  StartRun();
}

// --- a program run ------------------------------------------------------------------------

void TMachineSim::StartRun() {
  // The generation goes up with each run, so a timer callback left over from an earlier run is
  // ignored by EndRun.
  run_ = TRun{selectedIsPrepare_, false, milliseconds(settings_.RunMs),
              std::chrono::steady_clock::now(), ++runGeneration_};
  machineState_ = kStateRun;
  changed_.notify_all();
  Deliver(TPortKind::Control, ExecutionReport("ExecutionStart"), false);
  // A prepare run sends no CYCLE START, and it ends with HOME instead of JOB END.
  if (!run_->Prepare)
    Deliver(TPortKind::Control, MachineMessage(kMessageProgramRun, kGravityWarning, "CYCLE START"),
            false);
  ArmRun();
}

void TMachineSim::ArmRun() {
  // Since is reset at each arming, so a suspend subtracts only the time run since the last resume.
  run_->Since = std::chrono::steady_clock::now();
  runTimer_.expires_after(run_->Remaining);
  runTimer_.async_wait([this, generation = run_->Generation](const asio::error_code& ec) {
    if (!ec) EndRun(generation);
  });
}

void TMachineSim::EndRun(uint64_t generation) {
  std::lock_guard lock(mutex_);
  // A run that was replaced, aborted or suspended does not end from this timer.
  if (!run_ || run_->Generation != generation || run_->Suspended) return;
  const bool prepare = run_->Prepare;
  run_.reset();
  machineState_ = kStateClear;
  // Nothing is kept for a module that is not connected: a real controller's reports are
  // gone when nobody listens.
  Deliver(TPortKind::Control,
          MachineMessage(kMessageProgramRun, kGravityWarning, prepare ? "HOME" : "JOB END"), false);
  Deliver(TPortKind::Control, ExecutionReport("ExecutionEnd"), false);
  Note(prepare ? "prepare program ended (HOME)" : "program ended (JOB END)");
  // The repeat applies only to a JOB END and is used up by one run.
  if (!prepare && repeatJobEndGap_) {
    jobEndRepeatTimer_.expires_after(*repeatJobEndGap_);
    repeatJobEndGap_.reset();
    jobEndRepeatTimer_.async_wait([this](const asio::error_code& ec) {
      if (!ec) RepeatJobEnd();
    });
  }
  if (offlineUntilRunEnds_) {
    offlineUntilRunEnds_ = false;
    Note("the program ended off the line; connections are accepted again");
  }
  changed_.notify_all();
}

void TMachineSim::ApplyState(const std::string& state) {
  if (run_) {
    // Suspend keeps what is left: for example, Remaining 10000 ms with 4000 ms run leaves 6000 ms,
    // and resuming arms the timer for those 6000 ms.
    if (state == kStateSuspend && !run_->Suspended) {
      const auto ran =
          std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - run_->Since);
      run_->Remaining = std::max(milliseconds(0), run_->Remaining - ran);
      run_->Suspended = true;
      runTimer_.cancel();
    } else if (state == kStateRun && run_->Suspended) {
      run_->Suspended = false;
      ArmRun();
    } else if (state == kStateClear) {
      run_.reset();
      runTimer_.cancel();
      Note("program aborted");
    }
  }
  // The state is stored in every case, with a run or without.
  machineState_ = state;
  changed_.notify_all();
}

// --- what the machine sends ---------------------------------------------------------------

void TMachineSim::Deliver(TPortKind kind, const std::string& body, bool reply) {
  TPort& port = Port(kind);
  // silent_ drops everything, and so does a line that is not logged in; nothing is queued for
  // later.
  if (silent_ || !port.Link || !port.LoggedIn) return;
  std::string bytes = MachineBytes(body);
  // A flood goes out before a control reply only. The other one-shots, delay and split, apply to
  // replies on either line; when both are armed, delay is used and split waits for the next reply.
  if (reply && kind == TPortKind::Control && floodNext_ > 0) {
    port.Link->Send(FillerStream(std::exchange(floodNext_, 0)));
    Note("C reply behind a flood (fault)");
  }
  if (reply && delayNextReply_) {
    const milliseconds delay = *delayNextReply_;
    delayNextReply_.reset();
    port.Link->Send(std::move(bytes), delay);
    Note(std::string(KindLetter(kind)) + " reply held back " + std::to_string(delay.count()) +
         " ms (fault)");
    return;
  }
  if (reply && splitNext_) {
    splitNext_ = false;
    // For example, 101 bytes go out as 50 now and 51 after SplitGapMs.
    const std::size_t half = bytes.size() / 2;
    port.Link->Send(bytes.substr(0, half));
    port.Link->Send(bytes.substr(half), milliseconds(settings_.SplitGapMs));
    Note(std::string(KindLetter(kind)) + " reply split in two (fault)");
    return;
  }
  port.Link->Send(std::move(bytes));
}

// Raw sends skip the login and silence checks, so faults reach lines that are not logged in.
void TMachineSim::SendRaw(TPortKind kind, std::string bytes) {
  TPort& port = Port(kind);
  if (port.Link) port.Link->Send(std::move(bytes));
}

void TMachineSim::Refuse(TPortKind kind, const std::string& name, int code,
                         const std::string& text) {
  // Error replies go through SendRaw, so that a line not yet logged in is still told why it was
  // refused; silence still suppresses them.
  if (!silent_) SendRaw(kind, MachineBytes(ErrorReply(name, code, text)));
}

void TMachineSim::ArmKeepAlive() {
  keepAliveTimer_.expires_after(milliseconds(settings_.KeepAliveMs));
  keepAliveTimer_.async_wait([this](const asio::error_code& ec) {
    // A cancelled timer, as in CloseAll, ends the keep-alive chain.
    if (ec) return;
    SendKeepAlives();
    std::lock_guard lock(mutex_);
    // SendKeepAlives takes mutex_ itself, so it is taken again here only to check stopped_ before
    // rearming.
    if (!stopped_) ArmKeepAlive();
  });
}

void TMachineSim::SendKeepAlives() {
  std::lock_guard lock(mutex_);
  Deliver(TPortKind::Supervision, KeepAlive(), false);
  Deliver(TPortKind::Control, KeepAlive(), false);
}

// --- transcript and events ----------------------------------------------------------------

void TMachineSim::Record(TPortKind kind, const std::string& text) {
  std::string line = std::string(KindLetter(kind)) + " " + text;
  // Flushed on each line, so the file is complete even if the process ends abruptly.
  if (transcriptFile_.is_open()) transcriptFile_ << line << '\n' << std::flush;
  transcript_.push_back(std::move(line));
  changed_.notify_all();
}

void TMachineSim::RecordWire(TPortKind kind, const std::string& bytes) {
  if (wireFile_.is_open())
    wireFile_ << KindLetter(kind) << ' ' << WireText(bytes) << '\n' << std::flush;
}

void TMachineSim::Note(const std::string& text) {
  if (settings_.OnEvent) settings_.OnEvent(text);
}

std::vector<std::string> TMachineSim::Transcript() const {
  std::lock_guard lock(mutex_);
  return transcript_;
}

bool TMachineSim::WaitForTranscript(const TTranscriptTest& test, milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The predicate is checked under mutex_ each time changed_ is notified, so every change to the
  // transcript, state or row count must notify.
  return changed_.wait_for(lock, timeout, [&] { return test(transcript_); });
}

bool TMachineSim::WaitForRows(int count, milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return rowsWritten_ >= count; });
}

bool TMachineSim::WaitForState(const std::string& state, milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return machineState_ == state; });
}

int TMachineSim::RowsWritten() const {
  std::lock_guard lock(mutex_);
  return rowsWritten_;
}

bool TMachineSim::ModuleConnected(TPortKind kind) const {
  std::lock_guard lock(mutex_);
  return Port(kind).Link != nullptr;
}

bool TMachineSim::LoggedIn(TPortKind kind) const {
  std::lock_guard lock(mutex_);
  return Port(kind).LoggedIn;
}

std::string TMachineSim::MachineState() const {
  std::lock_guard lock(mutex_);
  return machineState_;
}

bool TMachineSim::ProgramRunning() const {
  std::lock_guard lock(mutex_);
  return run_.has_value();
}

// --- the broadcast row --------------------------------------------------------------------

TBroadcastRow TMachineSim::Row() const {
  // Callers hold mutex_; the time comes from the injected clock, not the system clock.
  return TBroadcastRow{settings_.MachineName, IsoDateTimeText(clock_.Now()),
                       BroadcastMessage(controlMode_, machineState_, settings_.ProtocolLevelMax)};
}

// The row is built under mutex_ but written under rowMutex_ alone, so a slow database does not
// hold up the io thread. The count goes up only after a successful write; errors propagate.
void TMachineSim::WriteRow() {
  TBroadcastRow row;
  {
    std::lock_guard lock(mutex_);
    row = Row();
  }
  {
    std::lock_guard rowLock(rowMutex_);
    // Written once (RowOnce): the database is no longer this simulator's to write.
    if (!sink_) return;
    sink_->Write(row);
  }
  std::lock_guard lock(mutex_);
  ++rowsWritten_;
  changed_.notify_all();
}

void TMachineSim::RowLoop() {
  std::unique_lock lock(mutex_);
  while (!stopped_) {
    // Rows are spaced RowEveryMs apart, counted from the end of the previous write.
    const auto due = std::chrono::steady_clock::now() + milliseconds(settings_.RowEveryMs);
    if (changed_.wait_until(lock, due, [this] { return stopped_; })) return;
    // A stale row is simply not written, so its Received time ages.
    if (staleRow_) continue;
    lock.unlock();
    std::string error;
    try {
      WriteRow();
    } catch (const std::exception& e) {
      error = e.what();
    }
    lock.lock();
    // A failed write is noted and retried at the next interval; the loop keeps going.
    if (!error.empty()) Note("broadcast row not written: " + error);
  }
}

// --- on demand ----------------------------------------------------------------------------

void TMachineSim::SendState(const std::string& state) {
  OnIo([&] {
    std::lock_guard lock(mutex_);
    ApplyState(state);
    // The state is applied first, so that a suspend, resume or clear affects the run before the
    // module hears of it.
    Deliver(TPortKind::Supervision, StateReport(state), false);
    Note("state " + state + " reported");
  });
}

void TMachineSim::SetMachineState(const std::string& state) {
  OnIo([&] {
    std::lock_guard lock(mutex_);
    ApplyState(state);
  });
}

// Not routed through OnIo, because only the row reads the mode; it shows in the next row written.
void TMachineSim::SetControlMode(const std::string& mode) {
  std::lock_guard lock(mutex_);
  controlMode_ = mode;
}

// Written synchronously on the caller's thread; sink errors reach the caller.
void TMachineSim::WriteRowNow() { WriteRow(); }

// --- faults -------------------------------------------------------------------------------

void TMachineSim::DropLine(TPortKind kind) {
  OnIo([&] {
    std::lock_guard lock(mutex_);
    CloseLine(kind, "on demand");
  });
}

void TMachineSim::DropLines() {
  // Two separate round trips to the io thread, one line after the other.
  DropLine(TPortKind::Supervision);
  DropLine(TPortKind::Control);
}

void TMachineSim::GoSilent(bool silent) {
  std::lock_guard lock(mutex_);
  // Silence affects Deliver and Refuse only; raw fault sends still go out.
  silent_ = silent;
  Note(silent ? "silent (fault)" : "speaking again");
}

void TMachineSim::StopReading(bool stopped) {
  OnIo([&] {
    std::lock_guard lock(mutex_);
    // Also kept for links that connect later, through Attach.
    readingStopped_ = stopped;
    for (const TPort* port : {supervision_.get(), control_.get()})
      if (port->Link) port->Link->PauseReading(stopped);
    Note(stopped ? "reading stopped (fault)" : "reading again");
  });
}

void TMachineSim::StaleRow(bool stale) {
  std::lock_guard lock(mutex_);
  staleRow_ = stale;
  Note(stale ? "broadcast row goes stale (fault)" : "broadcast row kept fresh again");
}

void TMachineSim::SendGarbage(TPortKind kind) {
  OnIo([&] {
    std::lock_guard lock(mutex_);
    // Sent raw, so it reaches a line even before LOGIN.
    SendRaw(kind, GarbageText() + kEtxChar);
  });
}

void TMachineSim::SendBrokenXml(TPortKind kind) {
  OnIo([&] {
    std::lock_guard lock(mutex_);
    SendRaw(kind, MachineBytes(BrokenXml()));
  });
}

void TMachineSim::SendDeepXml(TPortKind kind, int levels) {
  OnIo([&] {
    std::lock_guard lock(mutex_);
    SendRaw(kind, MachineBytes(DeepXml(levels)));
  });
}

void TMachineSim::FailNextCommand(int code, const std::string& text) {
  std::lock_guard lock(mutex_);
  // The one-shot settings (fail, ignore, split, flood, delay, repeat) are only stored under
  // mutex_; a later command, reply or run end uses them up.
  failNext_ = std::make_pair(code, text);
}

void TMachineSim::IgnoreNextCommand() {
  std::lock_guard lock(mutex_);
  ignoreNext_ = true;
}

void TMachineSim::SplitNextReply() {
  std::lock_guard lock(mutex_);
  splitNext_ = true;
}

void TMachineSim::RaiseAlarmMessage(int number, const std::string& gravity,
                                    const std::string& text) {
  OnIo([&] {
    std::lock_guard lock(mutex_);
    // A warning is only a message; any other gravity puts the machine in alarm.
    if (gravity != kGravityWarning) alarm_ = true;
    Deliver(TPortKind::Control, MachineMessage(number, gravity, text), false);
    Note("alarm " + std::to_string(number) + " " + gravity + ": " + text);
  });
}

void TMachineSim::SendAlarm(bool alarm) {
  OnIo([&] {
    std::lock_guard lock(mutex_);
    alarm_ = alarm;
    Deliver(TPortKind::Supervision, AlarmReport(alarm), false);
    Note(alarm ? "alarm reported" : "alarm cleared");
  });
}

void TMachineSim::SendEvent(const std::string& type) {
  OnIo([&] {
    std::lock_guard lock(mutex_);
    Deliver(TPortKind::Supervision, EventReport(type), false);
    Note("event " + type);
  });
}

void TMachineSim::ResetLine(TPortKind kind) {
  OnIo([&] {
    std::lock_guard lock(mutex_);
    TPort& port = Port(kind);
    if (!port.Link) return;
    // The link is reset at once, without waiting for pending sends; ResetAfterBurst does it after
    // its query.
    port.Link->Reset();
    port.Link.reset();
    port.LoggedIn = false;
    Note(std::string(KindLetter(kind)) + " line reset (fault)");
    changed_.notify_all();
  });
}

void TMachineSim::SendKeepAlive(TPortKind kind) {
  OnIo([&] {
    std::lock_guard lock(mutex_);
    Deliver(kind, KeepAlive(), false);
  });
}

void TMachineSim::FloodBeforeNextReply(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  // Used only by the next control reply.
  floodNext_ = bytes;
}

void TMachineSim::StartEndlessStream(TPortKind kind) {
  OnIo([&] {
    std::lock_guard lock(mutex_);
    TPort& port = Port(kind);
    if (!port.Link) return;
    port.Link->StreamContinuously(FillerStream(kStreamChunkBytes));
    Note(std::string(KindLetter(kind)) + " endless stream (fault)");
  });
}

void TMachineSim::StopEndlessStream() {
  OnIo([&] {
    std::lock_guard lock(mutex_);
    for (const TPort* port : {supervision_.get(), control_.get()})
      if (port->Link) port->Link->StopStream();
  });
}

bool TMachineSim::EndRunDisconnected() {
  bool done = false;
  OnIo([&] {
    std::lock_guard lock(mutex_);
    // Returns false when no program runs, and then nothing changes.
    if (!run_) return;
    offlineUntilRunEnds_ = true;
    CloseLine(TPortKind::Supervision, "off the line until the program ends (fault)");
    CloseLine(TPortKind::Control, "off the line until the program ends (fault)");
    done = true;
  });
  return done;
}

// --- faults of a fault plan ---------------------------------------------------------------

void TMachineSim::RefuseFor(milliseconds span, const std::string& why) {
  // Callers hold mutex_ on the io thread. Closing the acceptors makes pending accepts see a closed
  // acceptor and stop rearming.
  CloseLine(TPortKind::Supervision, why);
  CloseLine(TPortKind::Control, why);
  for (TPort* port : {supervision_.get(), control_.get()}) {
    asio::error_code ec;
    port->Acceptor.close(ec);
  }
  refusing_ = true;
  Note("connections refused for " + std::to_string(span.count()) + " ms (fault)");
  refuseTimer_.expires_after(span);
  refuseTimer_.async_wait([this](const asio::error_code& ec) {
    if (!ec) ListenAgain();
  });
}

void TMachineSim::ListenAgain() {
  std::lock_guard lock(mutex_);
  // Stop or a second refusal window can make this call stale.
  if (stopped_ || !refusing_) return;
  refusing_ = false;
  try {
    Listen(*supervision_, settings_.SupervisionPort);
    Listen(*control_, settings_.ControlPort);
  } catch (const std::exception& e) {
    // If listening fails, the simulator stays unreachable; this is only noted.
    Note(std::string("cannot listen again: ") + e.what());
    return;
  }
  Accept(TPortKind::Supervision);
  Accept(TPortKind::Control);
  Note("connections accepted again");
}

void TMachineSim::RepeatJobEnd() {
  std::lock_guard lock(mutex_);
  Deliver(TPortKind::Control, MachineMessage(kMessageProgramRun, kGravityWarning, "JOB END"),
          false);
  Note("JOB END sent again (fault)");
}

void TMachineSim::RefuseConnections(milliseconds span) {
  OnIo([&] {
    std::lock_guard lock(mutex_);
    RefuseFor(span, "connections refused (fault)");
  });
}

void TMachineSim::Restart(milliseconds down) {
  OnIo([&] {
    std::lock_guard lock(mutex_);
    if (run_) Note("program lost in the restart");
    // A restart forgets the run, the selection, the alarm and every armed one-shot before
    // refusing.
    run_.reset();
    runTimer_.cancel();
    jobEndRepeatTimer_.cancel();
    selected_.reset();
    alarm_ = false;
    machineState_ = kStateClear;
    ignoreNext_ = false;
    splitNext_ = false;
    failNext_.reset();
    delayNextReply_.reset();
    repeatJobEndGap_.reset();
    RefuseFor(down, "the controller restarts (fault)");
  });
}

void TMachineSim::DelayNextReply(milliseconds delay) {
  std::lock_guard lock(mutex_);
  delayNextReply_ = delay;
}

void TMachineSim::RepeatNextJobEnd(milliseconds gap) {
  std::lock_guard lock(mutex_);
  repeatJobEndGap_ = gap;
}

void TMachineSim::ResetAfterBurst(TPortKind kind) {
  OnIo([&] {
    std::lock_guard lock(mutex_);
    TPort& port = Port(kind);
    if (!port.Link) return;
    // The keep-alive is queued first; ResetWhenSent resets the line only once the query has gone
    // out.
    port.Link->Send(MachineBytes(KeepAlive()));
    port.Link->ResetWhenSent();
    std::erase_if(leaving_, [](const std::weak_ptr<TSimLink>& gone) { return gone.expired(); });
    leaving_.push_back(port.Link);
    port.Link.reset();
    port.LoggedIn = false;
    Note(std::string(KindLetter(kind)) + " line reset after a keep-alive query (fault)");
    changed_.notify_all();
  });
}

void TMachineSim::SendOversized(TPortKind kind, std::size_t bytes) {
  OnIo([&] {
    std::lock_guard lock(mutex_);
    SendRaw(kind, MachineBytes(LargeReport(bytes)));
  });
}

// Taken under mutex_ so that the plan's event lines interleave whole with the simulator's own.
void TMachineSim::Tell(const std::string& text) {
  std::lock_guard lock(mutex_);
  Note(text);
}

}  // namespace zv::sim
