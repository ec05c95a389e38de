// Construction of the general layers, system-message handling, the light, the CellStatus
// row and the beat.
#include "unit/OrvInst.h"

#include "config/ConfigStore.h"
#include "db/CommonServices.h"
#include "db/DbAccess.h"
#include "jobs/JobQueue.h"
#include "platform/System.h"
#include "platform/TimeText.h"
#include "unit/Locks.h"
#include "unit/PulseThread.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace zv {

namespace {

const char* const kMissingRequiredValues = "Missing required values";

std::string JoinTrace(const std::vector<std::string>& trace) {
  std::string text;
  for (const auto& word : trace) {
    if (!text.empty()) text += ", ";
    text += word;
  }
  return text;
}

}  // namespace

// --- TOrvInst -------------------------------------------------------------------------------

TOrvInst::TOrvInst(int16_t cell, int16_t unit)
    : ComputerName(zv::ComputerName()), cell_(cell), unit_(unit) {
  MessageCursor = DateTimeToTimeStamp(Now());
  TDbLease lease = LeaseDatabase();
  Testing = GetConfigBool(lease.Db(), cell, unit, true, "Testing", "System");
  CellName = GetConfigText(lease.Db(), cell, 0, "", "Cell Name", "Robot");
}

TOrvInst::~TOrvInst() = default;

std::string TOrvInst::SessionName() const {
  std::string name = "ORV." + std::to_string(cell_) + "." + std::to_string(unit_);
  if (RestartCount.load() > 0) name += "." + std::to_string(RestartCount.load());
  return name;
}

TMessageParty TOrvInst::MessageParty() const {
  return TMessageParty{MessageKey.load(), ComputerName, cell_, unit_};
}

void TOrvInst::ReadCellUser() {
  TDbLease lease = LeaseDatabase();
  std::string user = GetCellUser(lease.Db(), ComputerName);
  Console = GetUserConsole(lease.Db(), user);
  std::lock_guard lock(userMutex_);
  userName_ = std::move(user);
}

std::string TOrvInst::CellUser() const {
  std::lock_guard lock(userMutex_);
  return userName_;
}

void TOrvInst::ReadCellModeBackground() {
  Background = GetCellMode() ? kBackgroundManual : kBackgroundNormal;
  Updates->BackgroundChanged = true;
}

void TOrvInst::HandleSystemMessages() {
  for (;;) {
    TSystemMessage message;
    {
      TDbLease lease = LeaseDatabase();
      message = GetSystemMessage(lease.Db(), MessageParty(), MessageCursor);
    }
    if (message.Message <= kMsgNone) break;
    ApplySystemMessage(message);
  }
}

void TOrvInst::ApplySystemMessage(const TSystemMessage& message) {
  switch (message.Message) {
    case kMsgCellUserChanged: ReadCellUser(); break;
    case kMsgShutdown: StopRequested = true; break;
    case kMsgRefresh: SystemRefresh(); break;
    default: break;
  }
}

// --- TMachineInst ---------------------------------------------------------------------------

TMachineInst::TMachineInst(int16_t cell, int16_t unit) : TOrvInst(cell, unit) {}

TMachineInst::~TMachineInst() {
  StopHeartbeat();
  FreeDynLib(robotHold_);
  TypeNames.clear();
  Chucks.clear();  // the chuck descriptions belong to the cell controller
}

void TMachineInst::StopHeartbeat() {
  if (!Pulse) return;
  StopRequested = true;
  Pulse->Join();
  Pulse.reset();
}

std::string TMachineInst::StateText() const {
  const uint8_t state = State();
  int16_t hint = MStatus().IndexHint.load();
  if (hint != 0) {
    switch (static_cast<TProcessState>(state)) {
      case TProcessState::Loading:
      case TProcessState::PreparingToUnload:
      case TProcessState::Unloading:
      case TProcessState::Unloaded: MStatus().IndexHint = 0; return "Indexing...";
      case TProcessState::Loaded: MStatus().IndexHint = 0; return "Indexed";
      default: break;
    }
  }
  return ProcessStateText(state);
}

void TMachineInst::ApplySystemMessage(const TSystemMessage& message) {
  const int32_t code = message.Message;
  if (code == kMsgCellModeChanged) {
    ReadCellModeBackground();
    MRequests().LookForJob = true;
  } else if (code == kMsgUnitRequest) {
    // Messages carry no addressee: preparing chuck 1 here could disturb a machine that is
    // cutting, so this unit reads the request and leaves it.
  } else if (code > kMsgJobStatusBase && code < kMsgJobStatusBase + 99) {
    if (State() == StateCode(TProcessState::Ready)) {
      MRequests().LookForJob = true;
      HandleJobMessage(message);
    }
  } else {
    TOrvInst::ApplySystemMessage(message);
  }
}

void TMachineInst::HandleJobMessage(const TSystemMessage& message) {
  MRequests().LookForJob = true;
  DropJobStatus(message);
}

void TMachineInst::DropJobStatus(const TSystemMessage& message) {
  // Pallet and job numbers are 16-bit: a message naming another number has no entry here
  // (cut to 16 bits it would drop another pallet's).
  auto fits = [](int32_t n) {
    return n >= std::numeric_limits<int16_t>::min() && n <= std::numeric_limits<int16_t>::max();
  };
  if (!fits(message.Pallet) || !fits(message.Job)) return;
  DropExtendedStatus(static_cast<int16_t>(message.Pallet), static_cast<int16_t>(message.Job),
                     message.Group);
}

void TMachineInst::ComputeLight() {
  using S = TProcessState;
  const auto state = static_cast<S>(State());
  TLight light;
  switch (state) {
    case S::Offline:
    case S::Initializing: light = TLight::Off; break;
    case S::MachineError:
    case S::WaitingForAlarmClear:
    case S::SystemError:
    case S::ExternalControlError: light = TLight::Red; break;
    case S::Disconnected: light = TLight::Blocked; break;
    case S::Preparing:
    case S::Loading:
    case S::PreparingToLoadTool:
    case S::PreparingToUnloadTool:
    case S::PreparingToUnload:
    case S::Unloading: light = TLight::Yellow; break;
    case S::Prepared:
    case S::PreparedToLoadTool:
    case S::PreparedToUnloadTool:
    case S::PreparedToUnload: light = TLight::Robot; break;
    case S::Loaded:
    case S::Unloaded: light = MStatus().RobotInMachine ? TLight::Yellow : TLight::Green; break;
    default:
      if (!MValues().AccessOK) {
        light = TLight::Blocked;
        SetRobotText("blocked");
      } else if (state == S::RunningJob && MValues().MachineConditions[0]) {
        light = TLight::Robot;
      } else if (state != S::Ready) {
        light = TLight::Green;
      } else {
        light = NextJobAvailable() ? TLight::Green : TLight::Idle;
      }
      break;
  }
  SetLight(static_cast<uint8_t>(light));
}

void TMachineInst::SetLight(uint8_t code) {
  if (LightColour.exchange(code) == code) return;
  Updates->LightChanged = true;
  StatusDirty = true;
}

void TMachineInst::WriteCellStatus() {
  try {
    TDbLease lease = LeaseDatabase();
    TDatabase& db = lease.Db();
    const std::vector<TValue> key{int64_t{Cell()}, int64_t{Unit()}};
    bool exists = false;
    {
      TQuery q(db, "select Light_Color from CellStatus where Cell = ? and Unit = ?", key);
      exists = q.Open();
    }
    const int64_t light = LightColour.load();
    if (!exists) {
      db.Execute("insert into CellStatus (Cell, Unit, Status_Data, Light_Color) values(?, ?, ?, ?)",
                 {int64_t{Cell()}, int64_t{Unit()}, std::string(kUnitName), light});
    } else {
      // A reader in this process can follow the address to the live status record.
      const auto pointer = reinterpret_cast<std::uintptr_t>(Status.get());
      TBlob address(sizeof pointer);
      std::memcpy(address.data(), &pointer, sizeof pointer);
      db.Execute(
          "update CellStatus set Light_Color = ?, Status_Data = ? where Cell = ? and Unit = ?",
          {HeartbeatDead ? -light : light, address, int64_t{Cell()}, int64_t{Unit()}});
    }
  } catch (const std::exception&) {
    LogMessage("Error in WriteCellStatus");
  }
  StatusDirty = false;
}

void TMachineInst::WriteDeadMark(TDatabase& db) {
  db.Execute("update CellStatus set Light_Color = -1 where Cell = ? and Unit = ?",
             {int64_t{Cell()}, int64_t{Unit()}});
}

void TMachineInst::MarkHeartbeatDead() noexcept {
  HeartbeatDead = true;
  try {
    TDbLease lease = LeaseDatabase();
    WriteDeadMark(lease.Db());
  } catch (...) {
    // The flag is what the defibrillator looks at; the row is best effort.
  }
}

void TMachineInst::CountStepFailure(int32_t& counter, int alarm, const std::string& alarmText) {
  // The alarm may end the current job: under the lock, like every job end.
  std::lock_guard lock(InstanceLock());
  if (++counter > 5) {
    counter = 0;
    LogMessage(JoinTrace(Status->Trace()));
    SetState(StateCode(TProcessState::SystemError), alarm, alarmText);
  } else {
    WriteHistory(THistoryKind::Message, "(" + std::to_string(alarm) + "-" + alarmText + ")");
  }
}

void TMachineInst::Beat() {
  BeatSteps();
  FlushRobotRequests();
  SendMdcEvents();
}

void TMachineInst::BeatSteps() {
  TMachineStatus& status = MStatus();
  TMachineRequests& requests = MRequests();
  if (RobotAccessDenied()) {
    if (status.Enabled) LogMessage("No access to robot");
    return;
  }
  if (!Configured) {
    // The configuration dialog swaps the settings in under the instance lock. A unit not yet
    // configured never waits for that lock: while it is busy the check waits for the next
    // beat, so such a heartbeat still stops at once when asked to.
    std::unique_lock lock(InstanceLock(), std::try_to_lock);
    if (!lock.owns_lock()) return;
    if (MissingRequiredValues()) {
      if (status.Enabled) LogMessage(kMissingRequiredValues);
      return;
    }
    if (status.Message(0) == kMissingRequiredValues) LogMessage("Configuration complete");
    Configured = true;
  }
  ExpireFlashText();
  if (!status.Enabled && !requests.Disconnect && !Job && PendingJobEnds == 0) return;

  const uint8_t before = State();
  try {  // A: the machine connection, then pending requests
    Comm->ServiceConnection();
    if (requests.RecomputeLight.exchange(false)) {
      // An idle unit's light asks the queue with the unit's settings and type names.
      std::lock_guard lock(InstanceLock());
      ComputeLight();
    }
    if (requests.Disconnect.exchange(false)) Disconnect();
    const int16_t move = requests.Move.exchange(0);
    if (move != 0) PrepareMachine(static_cast<int16_t>(std::abs(move)), move < 0);
    ServiceRequests();
    RequestErrors = 0;
  } catch (const std::exception&) {
    CountStepFailure(RequestErrors, kAlarmRequestStep, "Error processing data requests");
    return;
  }
  try {  // B: machine messages and one cycle step
    status.ClearTrace();
    ProcessMachineStep();
    ValueErrors = 0;
  } catch (const std::exception&) {
    CountStepFailure(ValueErrors, kAlarmValueStep, "Error loading machine values");
    return;
  }
  try {  // C: a second cycle step
    if (status.Enabled || Job) {
      // Under the instance lock like the first step: the user's abort and reset and the
      // robot's bad-clamp report end the current job from the main thread under that lock,
      // and the cycle must never work on a job that is being freed.
      std::lock_guard lock(InstanceLock());
      ProcessMachine();
      StatusErrors = 0;
    } else {
      SetLight(0);
    }
  } catch (const std::exception&) {
    CountStepFailure(StatusErrors, kAlarmStatusStep, "Error processesing machine status");
    return;
  }
  if (State() != before) {
    if (before == StateCode(TProcessState::Initializing) &&
        State() == StateCode(TProcessState::Ready))
      SetState(StateCode(TProcessState::CheckingStatus));
    Updates->StateChanged = true;
  }
  PollIndexer();
}

}  // namespace zv
